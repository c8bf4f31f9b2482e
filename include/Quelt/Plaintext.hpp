#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/Pointer.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Quelt {

class ContextContent;
class Polynomial;
class PlaintextImpl;

namespace detail {
struct PlaintextAccess;
}

// An encoded message: one polynomial mx of the context's ring (normally in NTT
// form), the log2 of the slot count of the message it encodes, and the number
// of rescalings it still owes. The level, mod-up state, NTT state and device
// are those of mx.
//
// A plaintext also knows the scale its values were encoded at, read once its
// owed rescalings are paid (at level - counter): the default scale of that
// level (EnDecoder::encode, a decryption) or the one
// EnDecoder::encodeWithScale and the custom-level encodings gave it. Copies,
// files (save and load) and levelDrop keep it; decoding reads the values at
// it, and the evaluator's products, sums and constants and the encryptor
// honour it or refuse it (HomEvaluator.hpp, Encryptor.hpp). setLevel,
// setRescaleCounter and the residues that getMx and getMxData hand out change
// what the plaintext holds without it: they keep the scale it records (the
// default one stays the default of the new level - counter), so that the
// encoder and the decryptor can shape a plaintext with them before they fill
// it.
//
// Copies are deep and share the context; a move hands the data over and
// leaves the source usable only as the target of an assignment.
class Plaintext {
public:
    // A plaintext at the top level of the context (chain length - 1), in NTT
    // form, with rescale counter 0 and the full slot count N/2; every residue
    // is 0 (the encoding of zero), so a plaintext never shows words it was
    // not given. With modUp, mx also spans the temporary primes.
    // Throws RuntimeException "[Context] The context is null" for a null
    // context.
    explicit Plaintext(const std::shared_ptr<ContextContent> &context);
    Plaintext(const std::shared_ptr<ContextContent> &context, bool modUp);

    Plaintext(const Plaintext &other);
    Plaintext(Plaintext &&other) noexcept;
    Plaintext &operator=(const Plaintext &other);
    Plaintext &operator=(Plaintext &&other) noexcept;
    ~Plaintext();

    // The log slot count is stored without a check. getNumberOfSlots gives
    // 2^logSlots and throws RuntimeException "[Plaintext] The log slot count
    // must be below 64" when that does not fit in 64 bits.
    void setLogSlots(std::uint64_t logSlots);
    std::uint64_t getLogSlots() const;
    std::uint64_t getNumberOfSlots() const;

    Polynomial &getMx();
    const Polynomial &getMx() const;
    // First word of the limb of prime index i of mx; no range check.
    std::uint64_t *getMxData(std::uint64_t i) const;

    std::uint64_t getLevel() const;
    // Sets the level of mx; unless mx is mod-up its array becomes
    // (level + 1) x N words, and limbs gained hold zero (a limb dropped
    // earlier does not come back). The rescale counter is not checked, and
    // the recorded scale is kept as it is (levelDrop, by contrast, keeps the
    // value). Throws RuntimeException when the level is not below the chain
    // length (mx unchanged).
    void setLevel(std::uint64_t level);
    // Drops the limbs above `level` without rescaling: the encoded integer,
    // and so its value and scale, stay as they were (which the products
    // taken as they are then see where the lower level's default scale is
    // another; mult encodes such a plaintext again). Throws RuntimeException
    // "[level drop] target level is greater than level of Plaintext." when
    // level is above the current level; the current level changes nothing.
    void levelDrop(std::uint64_t level);

    int getRescaleCounter() const;
    // Throws RuntimeException "Rescale counter should be less than or equal to
    // the level" when value exceeds the level (level 0 included) and "Rescale
    // counter should be greater than or equal to zero" when it is negative;
    // the counter is unchanged then. The recorded scale is kept as it is.
    void setRescaleCounter(int value);

    // True when every limb mx uses is zero.
    bool isZero() const;

    const Device &getDevice() const;
    // Moves the residues to a device (contents kept).
    void to(const Device &device);
    // Fresh storage on a device unless mx is already there (contents dropped).
    void allocate(const Device &device);

    // Plaintext form: byte-order byte, the context's identity hash (8 bytes),
    // object code 4 (4 bytes), log slot count (8), rescale counter (4, signed),
    // then mx in the polynomial form. A plaintext at a scale of its own
    // (not the default of level - counter) is stored with object code 6 and
    // its scale, log2 as an 8-byte IEEE double, between the counter and mx;
    // a load gives it back, and a plaintext at the default scale keeps the
    // code-4 record byte for byte. The previous release wrote every plaintext
    // as the code-4 record, one at a scale of its own too, without that
    // scale: such a file loads without an error as a plaintext at the default
    // scale, so its values come back (and compute) times 2^(s - d), s its
    // scale and d the default one (0.1 encoded one bit above the default
    // decodes as 0.2). Encode such a plaintext again and save it again.
    // The path forms throw RuntimeException "Cannot open file <path>", and a
    // file that cannot be written "Cannot write file <path>"; short reads,
    // and short writes to a stream, raise cereal::Exception (a
    // std::runtime_error, see Quelt/Exception.hpp).
    //
    // Loading reads the whole record first and changes the plaintext only
    // when all of it is sound: the identity hash must be this plaintext's
    // context's and the code 4 or 6 (else RuntimeException "[Verifier::load]
    // Validation failed during deserializing objects."), the log slot count
    // must be at most log2(N/2) ("[Plaintext] The stored log slot count
    // exceeds the context's N/2 slots"), a stored scale finite and within
    // 2^-1100 .. 2^1100 ("[Plaintext] The stored scale is not finite or lies
    // outside 2^-1100 .. 2^1100"), the rescale counter must obey
    // setRescaleCounter's rule, and mx must fit the context (degree, chain,
    // primes, level, array length, residues below their primes). On any
    // failure the plaintext is unchanged. The context is never replaced.
    // mx's residues are allocated only once its header has passed its checks.
    void save(const std::string &path) const;
    void save(std::ostream &stream) const;
    void load(const std::string &path);
    void load(std::istream &stream);

private:
    friend struct detail::PlaintextAccess;
    explicit Plaintext(std::unique_ptr<PlaintextImpl> impl);

    Pointer<PlaintextImpl> impl_;
};

} // namespace Quelt
