#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/EncodingType.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/Pointer.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Quelt {

class ContextContent;
class Polynomial;
class PolynomialVector;
template <EncryptionType ET>
class CiphertextImpl;

namespace detail {
struct CiphertextAccess;
}

// An encrypted message: a vector of polynomials over the context's prime
// chain, the log2 of the message's slot count, the number of rescalings it
// still owes and its encoding type. The template argument names the scheme:
// MLWE (c0 followed by one polynomial per part of the secret), RLWE (c0, c1,
// ..., c(n-1), decrypting to c0 + c1 s + ... + c(n-1) s^(n-1): two
// polynomials, and one more for each further power of s that a tensor
// product leaves until it is relinearised), MSRLWE (one body per secret, the
// shared mask last). The level, mod-up state, NTT state and device are those
// the polynomials share.
//
// A ring ciphertext holds 2 polynomials or more and a module ciphertext
// rank + 1 of its context: every operation that reads one of another count
// (the evaluator's, the decryptor's, save, the ring conversions) refuses it:
// "[<operation>] The ciphertext holds <n> polynomials, which a ring
// ciphertext never holds (2 or more)" ("... which a module ciphertext of
// rank <k> never holds (<k + 1>)"). The setters (setNumPoly, and the
// constructor on a context of several secrets, which gives rank x secrets +
// 1 whatever the type) do not check it: an output is reshaped by the
// operation that writes it.
//
// What a ciphertext file cannot tell apart. A record names neither its kind
// nor the secret count of its context, and a context's multi-secret and
// module copies have its identity hash, so a load takes any record of the
// right shape: a multi-secret or module record loads as a ring ciphertext
// (a ring ciphertext of any count from 2 up is sound); a module record of
// rank k and a multi-secret record of k secrets (k + 1 polynomials each)
// load as each other; a multi-secret record made in a context of fewer
// secrets loads into a copy of more secrets as a ciphertext of fewer bodies
// (which the same ciphertext in memory, with its own context, would not
// pass); a ring record loads as a multi-secret ciphertext of one body, and a
// ring product of 3 polynomials as one of 2 bodies. Such a ciphertext is read
// under the wrong secrets: it decrypts, splits or computes to garbage without
// an error wherever its count is one the target accepts (the decryptor
// refuses a multi-secret ciphertext only when its bodies are fewer than its
// context's secrets). Load each file as the kind, and into the context, it
// was saved with: keep the context file (or the preset and copy) beside it.
//
// Copies are deep and share the context; a move hands the data over and
// leaves the source usable only as the target of an assignment.
template <EncryptionType ET>
class CiphertextBase {
public:
    // A ciphertext of rank x number-of-secrets + 1 polynomials (both read
    // from the context, whatever ET), at the top level of the chain, with
    // rescale counter 0, slot encoding and the full slot count N/2; every
    // residue is 0 (an encryption of zero under any key), so a ciphertext
    // never shows, uses or saves words it was not given. Pass modUp = false
    // and isNTT = true for an
    // ordinary ciphertext (what Encryptor and HomEvaluator outputs are;
    // they replace the whole ciphertext anyway). modUp = true gives the
    // polynomials the temporary primes too (the intermediate form of key
    // switching); isNTT = false leaves them in coefficient form (as the
    // ring conversions and coefficient-encoded encryption use). Throws RuntimeException "[Ciphertext] The format
    // of multi-secret MLWE is currently not supported" for a context of rank
    // above 1 with several secrets.
    CiphertextBase(const std::shared_ptr<ContextContent> &context, bool modUp, bool isNTT);

    // A copy of other placed into context: the residues of the limbs in use
    // (limbs 0..level, or the whole mod-up layout) word for word, the level,
    // log slot count, rescale counter, encoding type, mod-up and NTT state of
    // other, with the new context's prime list. The residues and the message
    // keep their meaning only when the new context agrees with other's on
    // the ring, the primes and the scale factors of levels 0..level (and the
    // temporary primes of a mod-up ciphertext). Throws RuntimeException,
    // before building anything:
    //   "The size of a ciphertext should be greater than 1" (one polynomial);
    //   "The level of input ciphertext does not fit in current context";
    //   "[Ciphertext] The degree of input ciphertext does not match the
    //    context";
    //   "[Ciphertext] A mod-up ciphertext needs a context with the same chain
    //    length and temporary primes";
    //   "[Ciphertext] The input ciphertext does not hold the limbs of its
    //    level" (a polynomial whose array is shorter than its limbs in use);
    //   "[Ciphertext] The transform types of input ciphertext do not match
    //    the context" (over the primes in use);
    //   "[setContext] Input context is not compatible with the ciphertext."
    //    for other primes in use, followed by " The scale of level <l>
    //    differs (2^<a> and 2^<b>)." for a scale factor (other's first);
    //   the rescale-counter messages of setRescaleCounter;
    //   the vector's messages when other's polynomials disagree.
    CiphertextBase(const std::shared_ptr<ContextContent> &context, const CiphertextBase &other);

    CiphertextBase(const CiphertextBase &other);
    CiphertextBase(CiphertextBase &&other) noexcept;
    CiphertextBase &operator=(const CiphertextBase &other);
    CiphertextBase &operator=(CiphertextBase &&other) noexcept;
    ~CiphertextBase();

    const std::shared_ptr<ContextContent> &getContext() const;
    // Rebinds the ciphertext (and its polynomial vector) to another context
    // that serves it equally: nothing when it is the same context object;
    // otherwise the new context must have the same degree, a chain with more
    // than `level` base and quantize primes, the same prime values and
    // transform types at every prime the polynomials use (for a mod-up
    // ciphertext also the same temporary primes) and the same scale factors
    // at levels 0..level. Else throws RuntimeException "[setContext] Input
    // context is not compatible with the ciphertext." (followed by " The
    // transform type differs." or " The scale of level <l> differs (2^<a>
    // and 2^<b>)." when the ring and the primes agree) and changes nothing.
    // The polynomials are not touched.
    void setContext(const std::shared_ptr<ContextContent> &context);

    ParameterPreset getParameterPreset() const;
    std::uint64_t getGadgetRank() const;

    std::uint64_t getNumPoly() const;
    std::uint64_t getSize() const { return getNumPoly(); }
    // n <= 1 throws RuntimeException "The size of a ciphertext should be
    // greater than 1". Added polynomials take polynomial 0's shape and hold
    // zero; removed ones are freed.
    void setNumPoly(std::uint64_t n);
    void setSize(std::uint64_t n) { setNumPoly(n); }

    // Polynomial i; std::out_of_range when i >= getNumPoly().
    Polynomial &getPoly(std::uint64_t i);
    const Polynomial &getPoly(std::uint64_t i) const;
    PolynomialVector &getPolyVector();
    const PolynomialVector &getPolyVector() const;
    // First word of the limb of prime index j of polynomial i; no range check.
    std::uint64_t *getPolyData(std::uint64_t i, std::uint64_t j) const;

    // The log slot count is stored without a check. getNumberOfSlots gives
    // 2^logSlots and throws RuntimeException "[Ciphertext] The log slot count
    // must be below 64" when that does not fit in 64 bits.
    std::uint64_t getLogSlots() const;
    void setLogSlots(std::uint64_t logSlots);
    std::uint64_t getNumberOfSlots() const;

    // The polynomials' common level ("Polynomials have different levels" when
    // they disagree).
    std::uint64_t getLevel() const;
    // Every polynomial takes the level; arrays of polynomials not in mod-up
    // form become (level + 1) x N words. Limbs gained by a rise hold zero
    // (a limb dropped earlier does not come back). The rescale counter is
    // not checked. A level not below the chain length throws and changes
    // nothing.
    void setLevel(std::uint64_t level);

    // The context's number of secrets, at most getNumPoly() - 1.
    std::uint64_t getNumSecret() const;
    // The value of the chain prime whose index is the level.
    std::uint64_t getCurrentPrime() const;
    // The context's default scale factor (log2) of the level; throws
    // RuntimeException "[ScaleFactors] The scale factor for given level is not
    // valid" when the level has none.
    double getCurrentScaleFactor() const;
    bool isModUp() const;

    int getRescaleCounter() const;
    // Throws RuntimeException "Rescale counter should be less than or equal to
    // the level" when value exceeds a level other than 0 (at level 0 any
    // non-negative value is accepted), and "Rescale counter should be greater
    // than or equal to zero" when value is negative; nothing changes then.
    void setRescaleCounter(int value);

    EncodingType getEncodingType() const;
    void setEncodingType(EncodingType type);

    // Every polynomial into (out of) NTT form over the limbs it uses. Every
    // polynomial is checked first: one already in NTT form (coefficient form)
    // throws RuntimeException "The polynomial is already in NTT form" ("The
    // polynomial is already in iNTT form") and no polynomial is transformed.
    void forwardNTT();
    void backwardNTT();

    // The polynomials' common device ("Polynomials are in different devices"
    // when they disagree).
    Device getDevice() const;
    // Moves every polynomial's residues to the device.
    void to(const Device &device);
    // Fresh storage on the device for every polynomial not already there;
    // contents are not kept.
    void allocate(const Device &device);

    // Ciphertext form: byte-order byte, the context's identity hash (8
    // bytes), object code 3 (4), log slot count (8), rescale counter (4,
    // signed), encoding type (4), polynomial count (8), then every polynomial
    // in the polynomial form (a seeded polynomial as its seed). The path forms
    // throw RuntimeException "Cannot open file <path>", and a file that cannot
    // be written (a full disk) "Cannot write file <path>"; short reads, and
    // short writes to a stream, raise cereal::Exception (a
    // std::runtime_error, see Quelt/Exception.hpp).
    //
    // Saving a ring or module ciphertext of a count its kind never holds
    // (see above) throws "[Ciphertext] The ciphertext to save holds <n>
    // polynomials, which ..." and writes nothing.
    //
    // A record holds seeds only in the uniformly random masks of its kind:
    // polynomial 1 of a ring ciphertext, polynomials 1 to rank of a module
    // one, the last polynomial of a multi-secret one. A load judges the whole
    // record (counts, and which polynomials are seeds) before it regenerates
    // any seed, so that it holds about the record's size and the masks'
    // polynomials at most, and refuses a seed anywhere else: "[Ciphertext]
    // The stored ciphertext holds a seed in polynomial 0: a ring ciphertext
    // holds one only in its mask (polynomial 1)" ("... a module ciphertext of
    // rank 4 holds seeds only in its masks (polynomials 1 to 4)", "... a
    // multi-secret ciphertext of 4 bodies holds one only in its mask
    // (polynomial 4)"); the path form adds ". File: <path>". Saving writes a
    // seed only for a mask whose seed still regenerates its residues (an
    // operation into its own operand writes over a loaded mask and keeps its
    // seed); any other polynomial is written as its residues.
    //
    // Loading reads the whole record first and changes the ciphertext only
    // when all of it is sound: the hash must be this ciphertext's context's
    // and the code 3 (else RuntimeException "[Verifier::load] Validation
    // failed during deserializing objects."), the encoding type 0 or 1, a
    // log slot count at most log2(N/2) ("[Ciphertext] The stored log slot
    // count exceeds the context's N/2 slots"), at least two polynomials (for
    // MSRLWE at most the context's secrets plus one: "[Ciphertext] The stored
    // multi-secret ciphertext has more polynomials than the context's secrets
    // and the mask"), each fitting the context (degree, chain, primes, level,
    // array length, residues below their primes) and all sharing one level,
    // mod-up state and NTT state (else the vector's messages), a rescale
    // counter that setRescaleCounter would accept at that level, and for MLWE
    // rank + 1 polynomials ("[Ciphertext] The stored ciphertext holds 2
    // polynomials, which a module ciphertext of rank 4 never holds (5): the
    // record is a ring ciphertext (Ciphertext) or a multi-secret ciphertext of
    // 1 body (CiphertextMSRLWE)"). Records of another kind of a count the target
    // accepts load as the target's kind (see "What a ciphertext file cannot
    // tell apart" above). On any failure the ciphertext is unchanged. The
    // context is never replaced; the loaded polynomials are on the host. A
    // polynomial's residues are allocated only once its header has passed its
    // checks.
    void save(const std::string &path) const;
    void save(std::ostream &stream) const;
    void load(const std::string &path);
    void load(std::istream &stream);

private:
    friend struct detail::CiphertextAccess;

    explicit CiphertextBase(std::unique_ptr<CiphertextImpl<ET>> impl);

    Pointer<CiphertextImpl<ET>> impl_;
};

extern template class CiphertextBase<EncryptionType::MLWE>;
extern template class CiphertextBase<EncryptionType::RLWE>;
extern template class CiphertextBase<EncryptionType::MSRLWE>;

} // namespace Quelt
