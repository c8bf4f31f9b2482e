/*
 * Decrypts ciphertexts of three encryption types with a secret key and, on request, decodes the
 * results into slot messages or real coefficient values. Each public method first checks the
 * ciphertext's encoding type, then hands off to a file-local routine. That routine checks the
 * polynomial count and then runs checkOperands on context, key, level and rescale counter.
 * NttOperands then gives every polynomial in NTT form, and the routine combines them with the
 * key's polynomials by products and row additions into a fresh plaintext at the ciphertext's
 * level. partialDecrypt instead writes a two-polynomial ciphertext whose first polynomial carries
 * the key product plus fresh Gaussian noise.
 */
#include "Quelt/Decryptor.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "client/CryptoSupport.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/PlaintextImpl.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/WordArith.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

// Short names for the encryption types, used in the signatures and explicit instantiations below.
constexpr EncryptionType Rlwe = EncryptionType::RLWE;
constexpr EncryptionType Msrlwe = EncryptionType::MSRLWE;

constexpr const char *kNeedsSlots = "The operand have to encode the message on its slots";
constexpr const char *kNeedsCoefficients =
    "The operand have to encode the message on its coefficients";
// Raised when a ciphertext's polynomial count differs from the one its type requires: rank + 1 for
// MLWE, secrets + 1 for MSRLWE.
constexpr const char *kMLWECount = "[decrypt] Number of polynomials of MLWE ciphertext is invalid";
constexpr const char *kMSRLWECount =
    "[decrypt] Number of polynomials of MSRLWE ciphertext is invalid";
constexpr const char *kPartialSize = "[partialDecrypt] Size of Ciphertext should be 2";
constexpr const char *kCiphertextMismatch =
    "[decrypt] The ciphertext does not match the context of the Decryptor";
constexpr const char *kKeyMismatch =
    "[decrypt] The key does not match the context of the Decryptor";
constexpr const char *kPartialCiphertextMismatch =
    "[partialDecrypt] The ciphertext does not match the context of the Decryptor";
constexpr const char *kPartialKeyMismatch =
    "[partialDecrypt] The key does not match the context of the Decryptor";

// Only two encodings are told apart: any required type other than SLOT reports the coefficient
// message.
template <EncryptionType ET>
void requireCiphertextEncoding(const CiphertextBase<ET> &ciphertext, EncodingType encoding) {
    if (ciphertext.getEncodingType() != encoding)
        throw RuntimeException(encoding == EncodingType::SLOT ? kNeedsSlots : kNeedsCoefficients);
}

// The messages of the shared operand checks of one operation.
struct MismatchMessages {
    // Thrown when the ciphertext fails a context or row check.
    const char *ciphertext;
    // Thrown when the key fails a context check, has too few polynomials or lacks rows.
    const char *key;
};
// One message set per operation, so the same checks name decrypt or partialDecrypt in their
// errors.
constexpr MismatchMessages kDecryptMessages{kCiphertextMismatch, kKeyMismatch};
constexpr MismatchMessages kPartialMessages{kPartialCiphertextMismatch, kPartialKeyMismatch};

// The checks every decryption makes after its own: one level and device, the
// host, the ciphertext made in a context that agrees with the decryptor's up
// to its level (scale factors included) and the key in one that agrees on the
// ring and primes (and, for several secrets, their count), every polynomial
// over the context's primes 0..level, the first `keyPolys` secret polynomials
// as well, and a rescale counter the output (a plaintext, or for partial
// decryption a ciphertext) can carry at that level. Returns the level.
template <EncryptionType ET>
u64 checkOperands(const ContextContent &context, const CiphertextBase<ET> &ciphertext,
                  const SecretKeyBase<ET> &secretKey, u64 keyPolys,
                  const MismatchMessages &messages, bool makesPlaintext) {
    // Reads polynomial 0 below, so the caller must have checked the polynomial count first; every
    // caller does so before calling.
    const u64 level = ciphertext.getLevel();
    detail::requireHost(ciphertext.getDevice());
    requireContextMatch(ciphertext.getContext().get(), &context,
                        ContextUse::message(level, ciphertext.getPoly(0).isModUp()),
                        messages.ciphertext);
    requireContextMatch(secretKey.getContext().get(), &context,
                        {level, false, false, ET == EncryptionType::MSRLWE}, messages.key);
    // Every ciphertext polynomial is checked, including the further powers of a product
    // ciphertext.
    for (const Polynomial &poly : ciphertext.getPolyVector().getPolys())
        if (!detail::coversRows(poly, context, level))
            throw RuntimeException(messages.ciphertext);
    const PolynomialVector &sx = secretKey.getSxVec();
    // A key may hold more polynomials than needed, and only the first keyPolys are checked; fewer
    // throws the key message.
    if (sx.getSize() < keyPolys)
        throw RuntimeException(messages.key);
    for (u64 i = 0; i < keyPolys; ++i)
        if (!detail::coversRows(sx.getPoly(i), context, level))
            throw RuntimeException(messages.key);
    // The counter goes to the output, which must accept it at this level (a
    // ciphertext whose level was lowered after its counter was set may carry
    // one above its level).
    if (makesPlaintext)
        PlaintextImpl::checkRescaleCounter(ciphertext.getRescaleCounter(), level);
    else
        CiphertextImpl<ET>::checkRescaleCounter(ciphertext.getRescaleCounter(), level);
    // Callers use this as the level of every row range and of the output.
    return level;
}

// The polynomials of a ciphertext in NTT form over rows 0..level: those
// already in NTT form are read in place, the others are transformed on
// copies.
class NttOperands {
public:
    // Holds pointers into the given vector and into copies_, so it must not outlive polys.
    NttOperands(const PolynomialVector &polys, const PrimeModuli &chain, u64 level) {
        // Room for every polynomial keeps copies_ from reallocating, so the pointers in polys_ to
        // its elements stay valid; without it a later push_back could leave them dangling.
        copies_.reserve(polys.getSize());
        for (const Polynomial &poly : polys.getPolys()) {
            if (poly.isNTT()) {
                polys_.push_back(&poly);
                continue;
            }
            copies_.push_back(poly);
            // Only rows 0..level of the copy are transformed, the rows every later product reads.
            detail::forwardRows(chain, copies_.back(), level);
            polys_.push_back(&copies_.back());
        }
    }

    // The index is not bounded; callers index below the count they checked.
    const Polynomial &operator[](u64 i) const { return *polys_[i]; }
    u64 size() const { return polys_.size(); }

private:
    std::vector<Polynomial> copies_;
    std::vector<const Polynomial *> polys_;
};

// p = p + c over rows 0..level (either may span the temporary primes).
void addRows(const PrimeModuli &chain, Polynomial &p, const Polynomial &c, u64 level) {
    // The row range is half-open: level 2 gives rows 0, 1 and 2.
    chain.add<OutputModulusBoundValidator>(p, c, p, {0, level + 1});
}

// A plaintext of the context to decrypt into: the level first, then the
// rescale counter (checked against it beforehand).
template <EncryptionType ET>
Plaintext makeOutput(const std::shared_ptr<ContextContent> &context,
                     const CiphertextBase<ET> &ciphertext, u64 level) {
    Plaintext plaintext(context);
    plaintext.setLevel(level);
    plaintext.setLogSlots(ciphertext.getLogSlots());
    // checkOperands has already checked this counter for a plaintext at this level (makesPlaintext
    // true).
    plaintext.setRescaleCounter(ciphertext.getRescaleCounter());
    return plaintext;
}

// RLWE with 2 or more polynomials by Horner's rule in s, MLWE as c0 + sum ci
// s(i-1). The encoding type is the caller's to check.
template <EncryptionType ET>
Plaintext decryptSingle(const std::shared_ptr<ContextContent> &context,
                        const CiphertextBase<ET> &ciphertext, const SecretKeyBase<ET> &secretKey) {
    // RLWE uses only the first secret polynomial, whatever the count of ciphertext polynomials.
    u64 keyPolys = 1;
    if constexpr (ET == EncryptionType::MLWE) {
        // MLWE needs one key polynomial per rank and one more ciphertext polynomial for the body
        // c0.
        keyPolys = getRank(ciphertext.getContext());
        if (ciphertext.getNumPoly() != keyPolys + 1)
            throw RuntimeException(kMLWECount);
    } else {
        // A body and a mask at the least; a product's further polynomials
        // are the coefficients of the further powers of s.
        requirePolyCount<ET>(*context, ciphertext.getNumPoly(), "decrypt", "ciphertext");
    }
    const u64 level =
        checkOperands(*context, ciphertext, secretKey, keyPolys, kDecryptMessages, true);

    const PrimeModuli &chain = context->getPrimeModuli();
    // Built only after the checks, so the row transforms never run on a refused operand.
    const NttOperands c(ciphertext.getPolyVector(), chain, level);
    Plaintext plaintext = makeOutput(context, ciphertext, level);
    Polynomial &p = plaintext.getMx();
    const u64 n = c.size();
    if constexpr (ET == EncryptionType::RLWE) {
        const Polynomial &s = secretKey.getSx(0);
        // Horner starts from the highest power: with n = 3, p = c2 s.
        chain.hadamardMult(c[n - 1], s, p);
        // Counts j from n - 2 down to 0; testing before decrementing stops at 0 without the
        // unsigned value wrapping.
        for (u64 j = n - 1; j-- > 0;) {
            addRows(chain, p, c[j], level);
            // For n = 3: j = 1 gives p = (c2 s + c1) s, then j = 0 only adds c0, giving c0 + c1 s
            // + c2 s^2.
            if (j > 0)
                chain.hadamardMult(p, s, p);
        }
    } else {
        // For rank 2 (n = 3) this builds c1 s0 + c2 s1, and c0 is added after the loop.
        chain.hadamardMult(c[1], secretKey.getSx(0), p);
        for (u64 i = 2; i < n; ++i)
            chain.hadamardMultAndAdd(c[i], secretKey.getSx(i - 1), p);
        addRows(chain, p, c[0], level);
    }
    return plaintext;
}

// The number of secrets of a multi-secret ciphertext and its level, after
// the polynomial count and the shared checks.
struct MultiSecretShape {
    // The number of secrets: the ciphertext holds this many bodies plus one shared mask.
    u64 secrets;
    // The ciphertext level returned by checkOperands.
    u64 level;
};
MultiSecretShape checkMultiSecret(const ContextContent &context,
                                  const CiphertextBase<Msrlwe> &ciphertext,
                                  const SecretKeyBase<Msrlwe> &secretKey) {
    const u64 secrets = getNumSecret(ciphertext.getContext());
    // With 3 secrets the ciphertext must hold 4 polynomials, the last being the shared one.
    if (ciphertext.getNumPoly() != secrets + 1)
        throw RuntimeException(kMSRLWECount);
    return {secrets,
            checkOperands(context, ciphertext, secretKey, secrets, kDecryptMessages, true)};
}

// Plaintext i = ci + cs si, i = 0..s-1.
std::vector<Plaintext> decryptPerSecret(const std::shared_ptr<ContextContent> &context,
                                        const CiphertextBase<Msrlwe> &ciphertext,
                                        const SecretKeyBase<Msrlwe> &secretKey) {
    // The count and shared checks run before any transform.
    const auto [secrets, level] = checkMultiSecret(*context, ciphertext, secretKey);

    const PrimeModuli &chain = context->getPrimeModuli();
    const NttOperands c(ciphertext.getPolyVector(), chain, level);
    std::vector<Plaintext> plaintexts;
    plaintexts.reserve(secrets);
    // Each plaintext is made afresh with the ciphertext's level, log slots and rescale counter.
    for (u64 i = 0; i < secrets; ++i) {
        Plaintext plaintext = makeOutput(context, ciphertext, level);
        // The last polynomial is shared: with 2 secrets, plaintext 0 is c0 + c2 s0 and plaintext 1
        // is c1 + c2 s1.
        chain.hadamardMult(c[secrets], secretKey.getSx(i), plaintext.getMx());
        addRows(chain, plaintext.getMx(), c[i], level);
        plaintexts.push_back(std::move(plaintext));
    }
    return plaintexts;
}

// cs + sum ci si.
Plaintext decryptGeneral(const std::shared_ptr<ContextContent> &context,
                         const CiphertextBase<Msrlwe> &ciphertext,
                         const SecretKeyBase<Msrlwe> &secretKey) {
    const auto [secrets, level] = checkMultiSecret(*context, ciphertext, secretKey);

    const PrimeModuli &chain = context->getPrimeModuli();
    const NttOperands c(ciphertext.getPolyVector(), chain, level);
    Plaintext plaintext = makeOutput(context, ciphertext, level);
    Polynomial &p = plaintext.getMx();
    // Here the roles turn around: the first polynomials are paired with the secrets and the last
    // one is added alone, so 2 secrets give c0 s0 + c1 s1 + c2.
    chain.hadamardMult(c[0], secretKey.getSx(0), p);
    for (u64 i = 1; i < secrets; ++i)
        chain.hadamardMultAndAdd(c[i], secretKey.getSx(i), p);
    addRows(chain, p, c[secrets], level);
    return plaintext;
}

} // namespace

// Every method reads the context without checking it again, so a null one is refused here.
Decryptor::Decryptor(const std::shared_ptr<ContextContent> &context) : context_(context) {
    if (!context_)
        throw RuntimeException(kNullContextMessage);
}

// ---------------------------------------------------------------------------
// RLWE and MLWE
// ---------------------------------------------------------------------------

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Decryptor::decrypt(const CiphertextBase<ET> &ciphertext,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               Plaintext &out) const {
    // A plaintext result requires slot encoding, like the Message form.
    requireCiphertextEncoding(ciphertext, EncodingType::SLOT);
    out = decryptSingle(context_, ciphertext, secretKey);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Decryptor::decrypt(const CiphertextBase<ET> &ciphertext,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               Message &out) const {
    requireCiphertextEncoding(ciphertext, EncodingType::SLOT);
    // The plaintext built here is only an argument to decode; the caller receives the decoded
    // message.
    out = EnDecoder(context_).decode(decryptSingle(context_, ciphertext, secretKey));
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Decryptor::decrypt(const CiphertextBase<ET> &ciphertext,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               std::vector<double> &out) const {
    // Coefficient encoding decodes to real values without the FFT.
    requireCiphertextEncoding(ciphertext, EncodingType::COEFFICIENT);
    out = EnDecoder(context_).decodeWithoutFFT(decryptSingle(context_, ciphertext, secretKey));
}

template <EncryptionType ET>
requires(ET == EncryptionType::RLWE) void Decryptor::decryptWithScale(
    const CiphertextBase<ET> &ciphertext, const SecretKeyBase<ET> &secretKey,
    std::vector<double> &out, double scale, bool /*nttForm*/) const {
    requireCiphertextEncoding(ciphertext, EncodingType::COEFFICIENT);
    // The caller's scale replaces the context's scale factors in the division; the NTT flag is not
    // read.
    out = EnDecoder(context_).decodeWithoutFFTWithScale(
        decryptSingle(context_, ciphertext, secretKey), scale);
}

template <EncryptionType ET>
requires(ET == EncryptionType::RLWE) void Decryptor::torusDecryptWithScale(
    const CiphertextBase<ET> &ciphertext, const SecretKeyBase<ET> &secretKey,
    std::vector<double> &out, double scale, double t) const {
    std::vector<double> values;
    // The decrypted values are divided by scale before the shift below.
    decryptWithScale(ciphertext, secretKey, values, scale, false);
    // A t of 0 leaves the values as decoded; this also avoids dividing by zero.
    if (t != 0.0) {
        // With t = 4 the threshold is -0.125, so a value of -0.2 becomes 0.8, while -0.1 stays.
        const double threshold = -0.5 / t;
        for (double &value : values)
            if (value < threshold)
                value += 1.0;
    }
    // Out is assigned only here, so it is left unchanged when decryption throws.
    out = std::move(values);
}

void Decryptor::partialDecrypt(const CiphertextBase<Rlwe> &ciphertext,
                               const SecretKeyBase<Rlwe> &secretKey,
                               CiphertextBase<Rlwe> &out) const {
    requireCiphertextEncoding(ciphertext, EncodingType::SLOT);
    // Only body and mask are allowed: the result keeps the mask and replaces the body.
    if (ciphertext.getNumPoly() != 2)
        throw RuntimeException(kPartialSize);
    // The counter is checked for a ciphertext output, not a plaintext.
    const u64 level = checkOperands(*context_, ciphertext, secretKey, 1, kPartialMessages, false);

    // The output may be the input: read from a copy then.
    const CiphertextBase<Rlwe> *input = &ciphertext;
    // shapeCiphertext reshapes out before the inputs are read, and NttOperands may point at input
    // polynomials in place. When out is the input, the operands must come from this copy, or the
    // writes to d0 would clobber c0 and c1 before they are used.
    std::optional<CiphertextBase<Rlwe>> copy;
    if (&out == &ciphertext)
        input = &copy.emplace(ciphertext);
    const PrimeModuli &chain = context_->getPrimeModuli();
    const NttOperands c(input->getPolyVector(), chain, level);
    // Fresh Gaussian noise over rows 0..level on the host, added to the body below.
    const Polynomial e = detail::makeSampleGaussian(context_, level, kHostDevice, true);
    // Out gets two polynomials at the level, with the input's log slots, rescale counter and
    // encoding type.
    detail::shapeCiphertext(out, context_, 2, level, input->getLogSlots(),
                            input->getRescaleCounter(), input->getEncodingType());
    Polynomial &d0 = out.getPoly(0);
    // The body becomes c1 s + c0 + e, in NTT form like its operands.
    chain.hadamardMult(c[1], secretKey.getSx(0), d0);
    addRows(chain, d0, c[0], level);
    addRows(chain, d0, e, level);
    // The first level + 1 limbs are copied as one run of words: level 2 with degree 65536 copies 3
    // * 65536 = 196608 words of the NTT-form mask.
    const u64 words = (level + 1) * chain.getDegree();
    std::copy_n(c[1].getLimb(0), words, out.getPoly(1).getLimb(0));
}

// ---------------------------------------------------------------------------
// MSRLWE
// ---------------------------------------------------------------------------

void Decryptor::decrypt(const CiphertextBase<Msrlwe> &ciphertext,
                        const SecretKeyBase<Msrlwe> &secretKey, std::vector<Plaintext> &out) const {
    // This form makes no encoding check: the plaintexts are returned as decrypted, one per secret.
    out = decryptPerSecret(context_, ciphertext, secretKey);
}

void Decryptor::decrypt(const CiphertextBase<Msrlwe> &ciphertext,
                        const SecretKeyBase<Msrlwe> &secretKey, std::vector<Message> &out) const {
    requireCiphertextEncoding(ciphertext, EncodingType::SLOT);
    // Each per-secret plaintext is decoded through the FFT into its own message, in secret order.
    out = EnDecoder(context_).decode(decryptPerSecret(context_, ciphertext, secretKey));
}

void Decryptor::decrypt(const CiphertextBase<Msrlwe> &ciphertext,
                        const SecretKeyBase<Msrlwe> &secretKey,
                        std::vector<std::vector<double>> &out) const {
    requireCiphertextEncoding(ciphertext, EncodingType::COEFFICIENT);
    // One decoder serves every secret's plaintext.
    const EnDecoder decoder(context_);
    std::vector<std::vector<double>> values;
    for (const Plaintext &plaintext : decryptPerSecret(context_, ciphertext, secretKey))
        values.push_back(decoder.decodeWithoutFFT(plaintext));
    // Filled in a local vector first, so out is left unchanged if any step throws.
    out = std::move(values);
}

template <EncryptionType ET>
requires(ET == EncryptionType::MSRLWE) void Decryptor::decryptWithScale(
    const CiphertextBase<ET> &ciphertext, const SecretKeyBase<ET> &secretKey,
    std::vector<std::vector<double>> &out, double scale, bool /*nttForm*/) const {
    // The caller's scale divides every secret's values; the NTT flag is not read.
    requireCiphertextEncoding(ciphertext, EncodingType::COEFFICIENT);
    const EnDecoder decoder(context_);
    std::vector<std::vector<double>> values;
    for (const Plaintext &plaintext : decryptPerSecret(context_, ciphertext, secretKey))
        values.push_back(decoder.decodeWithoutFFTWithScale(plaintext, scale));
    out = std::move(values);
}

void Decryptor::generalDecrypt(const CiphertextBase<Msrlwe> &ciphertext,
                               const SecretKeyBase<Msrlwe> &secretKey, Plaintext &out) const {
    // One plaintext combining all secrets, with no encoding check.
    out = decryptGeneral(context_, ciphertext, secretKey);
}

void Decryptor::generalDecryptWithScale(const CiphertextBase<Msrlwe> &ciphertext,
                                        const SecretKeyBase<Msrlwe> &secretKey,
                                        std::vector<double> &out, double scale,
                                        bool /*nttForm*/) const {
    // The general decryption is decoded as real coefficients divided by the caller's scale.
    requireCiphertextEncoding(ciphertext, EncodingType::COEFFICIENT);
    out = EnDecoder(context_).decodeWithoutFFTWithScale(
        decryptGeneral(context_, ciphertext, secretKey), scale);
}

// ---------------------------------------------------------------------------
// Instantiations
// ---------------------------------------------------------------------------

#define QUELT_DECRYPTOR_SINGLE_SECRET(ET)                                                          \
    template void Decryptor::decrypt<ET>(const CiphertextBase<ET> &, const SecretKeyBase<ET> &,    \
                                         Plaintext &) const;                                       \
    template void Decryptor::decrypt<ET>(const CiphertextBase<ET> &, const SecretKeyBase<ET> &,    \
                                         Message &) const;                                         \
    template void Decryptor::decrypt<ET>(const CiphertextBase<ET> &, const SecretKeyBase<ET> &,    \
                                         std::vector<double> &) const;

// The three decrypt forms are emitted for RLWE and MLWE only; MSRLWE has its own non-template
// overloads.
QUELT_DECRYPTOR_SINGLE_SECRET(EncryptionType::RLWE)
QUELT_DECRYPTOR_SINGLE_SECRET(EncryptionType::MLWE)
#undef QUELT_DECRYPTOR_SINGLE_SECRET

template void Decryptor::decryptWithScale<Rlwe>(const CiphertextBase<Rlwe> &,
                                                const SecretKeyBase<Rlwe> &, std::vector<double> &,
                                                double, bool) const;
// The torus form is emitted for RLWE alone, like its RLWE-only decryptWithScale.
template void Decryptor::torusDecryptWithScale<Rlwe>(const CiphertextBase<Rlwe> &,
                                                     const SecretKeyBase<Rlwe> &,
                                                     std::vector<double> &, double, double) const;
// The MSRLWE scale form, returning one vector of values per secret.
template void Decryptor::decryptWithScale<Msrlwe>(const CiphertextBase<Msrlwe> &,
                                                  const SecretKeyBase<Msrlwe> &,
                                                  std::vector<std::vector<double>> &, double,
                                                  bool) const;

} // namespace Quelt
