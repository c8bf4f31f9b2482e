/*
 * Encrypts plaintexts, messages and real vectors into ciphertexts, either under the public
 * encryption key of a key pack (RLWE only) or under a secret key (RLWE and MLWE with one
 * plaintext, MSRLWE with one plaintext per secret). Each public method encodes its input if needed
 * and hands it to one of three workers: encryptWithKey, encryptWithSecret or encryptWithSecrets.
 * Each worker checks the level, the key and the plaintext against the encryptor's context, brings
 * the plaintext to the default scale unless a given scale is used, shapes the output, draws mask
 * and error, and folds in the key. Every check runs before `out` is reshaped, so a refused input
 * throws with `out` as it was. Slot-encoded results stay in NTT form. Real-vector results are
 * returned in coefficient form, unless an explicit-scale call asks for keepNTT.
 */
#include "Quelt/Encryptor.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyPack.hpp"
#include "arith/PrimeModuli.hpp"
#include "client/CryptoSupport.hpp"
#include "client/EncodeChecks.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/PlaintextScale.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/WordArith.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quelt {

namespace {

// Short name for the RLWE type used by the public-key signatures, which take RLWE only.
constexpr EncryptionType kRlwe = EncryptionType::RLWE;

// The tag of the refusals of encryption; without the encryption key it is
// followed by KeyPackImpl::fixedKeyMissing's message.
constexpr const char *kEncryptTag = "[encrypt] ";
// Thrown by encryptWithKey when the plaintext's level is above getEncryptionLevel of the context.
constexpr const char *kPublicKeyLevel =
    "[encrypt] Level of an input Plaintext cannot be greater than encryption level.";
// Thrown by both secret-key workers for the same level check.
constexpr const char *kSecretKeyLevel =
    "[encrypt] Level of an input Plaintext cannot be greater than encryption level";
// Thrown by secretCount when an MSRLWE call gets fewer inputs than the key has secrets. Extra
// inputs pass and are left unused.
constexpr const char *kTooFewInputs =
    "[encrypt] The vector size is less than the number of secret.";
// Thrown when the key's context disagrees, or when its polynomials do not reach the rows of the
// plaintext's level.
constexpr const char *kEncryptKeyMismatch =
    "[encrypt] The key does not match the context of the Encryptor";
// Thrown when the plaintext's context disagrees with the encryptor's, or when its polynomial lacks
// rows of its level.
constexpr const char *kPlaintextMismatch =
    "[encrypt] The plaintext does not match the context of the Encryptor";
// MSRLWE shapes one ciphertext at one level, so every plaintext must share the first one's level.
constexpr const char *kMixedLevels = "[encrypt] The plaintexts are not at one level";

// The pack's encryption key, from a pack of a context that agrees with the
// encryptor's on the ring and the whole chain. A key that holds none (its
// residues never written; all zero it would encrypt in the clear) is
// refused as a missing one, with the call that makes it and where the pack
// looked.
std::shared_ptr<EncryptionKey> takeEncryptionKey(const ContextContent &context,
                                                 const KeyPack &keyPack) {
    // The pack is reached through its implementation so that a missing key's refusal can name the
    // pack's key directory.
    const KeyPackImpl &pack = *detail::KeyPackAccess::impl(keyPack);
    // The match is asked for the whole chain length of the encryptor's parameter, not just the
    // plaintext's level, so a pack of a shorter chain is refused.
    requireContextMatch(pack.getContext().get(), &context,
                        ContextUse::keys(context.getParameter().chain_length), kEncryptKeyMismatch);
    // Held by shared_ptr, so the key stays alive for the whole encryption.
    std::shared_ptr<EncryptionKey> key = pack.getEncKey();
    pack.requireFixedKey(key, KeyPackImpl::kEncKey, kEncryptTag);
    return key;
}

// Used only on the public-key paths, to compare the input's device with the key's device.
void checkSameDevice(const Device &a, const Device &b) {
    if (a != b)
        throw RuntimeException(PrimeModuli::kDifferentDevicesMessage);
}

// The checks a plaintext passes before encryption at its level: on the host,
// encoded in a context that agrees with the encryptor's up to its level
// (scale factors included), over the context's primes, not spanning the temporary primes (the error it
// is added to does not), with a rescale counter the ciphertext can take (a
// plaintext whose level was lowered after its counter was set may carry one
// above its level).
void checkPlaintext(const ContextContent &context, const Plaintext &plaintext) {
    // The host check comes first, so the remaining checks read a host polynomial.
    detail::requireHost(plaintext.getDevice());
    // The mod-up flag is passed to the match so that a plaintext over the temporary primes is
    // matched with them. It is then refused below with the mod-up message instead of a context
    // mismatch.
    requireContextMatch(detail::PlaintextAccess::context(plaintext).get(), &context,
                        ContextUse::message(plaintext.getLevel(), plaintext.getMx().isModUp()),
                        kPlaintextMismatch);
    if (!detail::coversRows(plaintext.getMx(), context, plaintext.getLevel()))
        throw RuntimeException(kPlaintextMismatch);
    if (plaintext.getMx().isModUp())
        throw RuntimeException(PrimeModuli::kDifferentModUpMessage);
    // The counter is checked with the RLWE ciphertext's rule for every encryption type, since all
    // three workers call this.
    CiphertextImpl<EncryptionType::RLWE>::checkRescaleCounter(plaintext.getRescaleCounter(),
                                                              plaintext.getLevel());
}

// How an encryption takes its plaintext's scale: a ciphertext carries the
// default scale of the level it is read at, so a plaintext at a scale of its
// own is brought there (Default); the explicit-scale forms encrypt their
// plaintext at the scale they were given, read back with decryptWithScale
// (Given).
enum class ScaleUse { Default, Given };

// The plaintext made up to the default scale in a copy (utils::atDefaultScale)
// unless it is already there or taken at its given scale.
std::optional<Plaintext> atCiphertextScale(const ContextContent &context,
                                           const Plaintext &plaintext, ScaleUse use) {
    // No copy: the caller falls back to the plaintext as given.
    if (use == ScaleUse::Given)
        return std::nullopt;
    // Gives nothing when the plaintext already carries the default scale. The strings name the
    // operation and the scale in the refusal.
    return utils::atDefaultScale(
        context, plaintext, "encrypt", "the one a ciphertext carries",
        "encryption takes a plaintext at that scale or a whole number of bits below it "
        "(EnDecoder::encode)");
}

// A key of a context that agrees with the encryptor's on the ring, the
// primes of the level (and the number of secrets), whose first `count`
// secret polynomials cover the rows of the level.
template <EncryptionType ET>
void checkSecretKey(const ContextContent &context, const SecretKeyBase<ET> &secretKey, u64 count,
                    u64 level) {
    // The last field is set only for MSRLWE keys, so only there does the match also compare the
    // number of secrets.
    requireContextMatch(secretKey.getContext().get(), &context,
                        {level, false, false, ET == EncryptionType::MSRLWE}, kEncryptKeyMismatch);
    const PolynomialVector &sx = secretKey.getSxVec();
    // `count` is the rank for RLWE and MLWE, or the number of plaintexts for MSRLWE. A key with
    // more secret polynomials passes, and the extra ones are never read.
    if (sx.getSize() < count)
        throw RuntimeException(kEncryptKeyMismatch);
    for (u64 i = 0; i < count; ++i)
        if (!detail::coversRows(sx.getPoly(i), context, level))
            throw RuntimeException(kEncryptKeyMismatch);
}

// e = e + m in m's form (e drawn in that form), then e in NTT form.
void addPlaintext(const PrimeModuli &chain, Polynomial &e, const Plaintext &plaintext) {
    // `e` must have been sampled in m's form for this in-place sum to be meaningful.
    const Polynomial &m = plaintext.getMx();
    chain.add(e, m, e);
    // A coefficient-form sum is moved into NTT form over the level's rows, the form of the masks
    // it is combined with next.
    if (!m.isNTT())
        detail::forwardRows(chain, e, e.getLevel());
}

// The real-vector forms hand their result back in coefficient form.
template <EncryptionType ET>
void toCoefficientForm(CiphertextBase<ET> &out) {
    // Applied after the worker, which leaves every polynomial of `out` in NTT form.
    out.backwardNTT();
}

// Public-key encryption with a key taken from the pack (device checked).
void encryptWithKey(const std::shared_ptr<ContextContent> &context, const Plaintext &given,
                    const EncryptionKey &key, CiphertextBase<kRlwe> &out, EncodingType encoding,
                    ScaleUse use) {
    // The level is read before any scale make-up and sets the ciphertext's level.
    const u64 level = given.getLevel();
    if (level > getEncryptionLevel(context))
        throw RuntimeException(kPublicKeyLevel);
    // A key of a longer chain passes, as long as both polynomials reach the rows of this level.
    if (!detail::coversRows(key.getAx(), *context, level) ||
        !detail::coversRows(key.getBx(), *context, level))
        throw RuntimeException(kEncryptKeyMismatch);
    checkPlaintext(*context, given);
    const std::optional<Plaintext> made_up = atCiphertextScale(*context, given, use);
    // `made_up` lives to the end of the function, so the reference stays valid through the
    // sampling below.
    const Plaintext &plaintext = made_up ? *made_up : given;

    const PrimeModuli &chain = context->getPrimeModuli();
    // A fresh sampler per call; none is shared between encryptions.
    const RandomSampler sampler;
    // Two polynomials at the plaintext's level, carrying the made-up plaintext's slot count and
    // rescale counter.
    detail::shapeCiphertext(out, context, 2, level, plaintext.getLogSlots(),
                            plaintext.getRescaleCounter(), encoding);
    Polynomial &c0 = out.getPoly(0);
    Polynomial &c1 = out.getPoly(1);
    // Draw order v, e0, e1. The errors are drawn straight into the outputs:
    // c1 = e0, c0 = e1 + m, and the product adds a v and b v in one pass.
    Polynomial v = Polynomial::shapedLike(c0);
    // v is drawn in coefficient form and moved to NTT form before it multiplies the key.
    sampler.sampleZO(v, context);
    detail::forwardRows(chain, v, level);
    // The c1 error is drawn already in NTT form, since nothing is added to it before the product.
    detail::sampleGaussianRows(c1, context, true);
    // The c0 error follows the plaintext's form so that addPlaintext can add m directly.
    detail::sampleGaussianRows(c0, context, plaintext.getMx().isNTT());
    addPlaintext(chain, c0, plaintext);
    // By argument order, a pairs with c1 and b pairs with c0, giving c1 = e0 + a v and c0 = e1 + m
    // + b v.
    chain.hadamardMultTwoAndAdd(key.getAx(), key.getBx(), v, c1, c0);
}

// Secret-key encryption, RLWE and MLWE: c0 = e + m - sum ci s(i-1).
template <EncryptionType ET>
void encryptWithSecret(const std::shared_ptr<ContextContent> &context, const Plaintext &given,
                       const SecretKeyBase<ET> &secretKey, CiphertextBase<ET> &out,
                       EncodingType encoding, ScaleUse use) {
    // As with the public key, the given level bounds the encryption and sets the output's level.
    const u64 level = given.getLevel();
    if (level > getEncryptionLevel(context))
        throw RuntimeException(kSecretKeyLevel);
    // The rank comes from the key's context. Example: rank 2 gives c0, c1, c2 with c0 = e + m - c1
    // s0 - c2 s1.
    const u64 rank = getRank(secretKey.getContext());
    checkSecretKey(*context, secretKey, rank, level);
    checkPlaintext(*context, given);
    const std::optional<Plaintext> made_up = atCiphertextScale(*context, given, use);
    const Plaintext &plaintext = made_up ? *made_up : given;

    const PrimeModuli &chain = context->getPrimeModuli();
    const RandomSampler sampler;
    // rank + 1 polynomials: c0 first, then one mask per secret.
    detail::shapeCiphertext(out, context, rank + 1, level, plaintext.getLogSlots(),
                            plaintext.getRescaleCounter(), encoding);
    // Masks fill indices 1 to rank, with c0 left for the error and message.
    for (u64 i = 1; i <= rank; ++i)
        sampler.sampleUniform(out.getPoly(i), context);
    Polynomial &c0 = out.getPoly(0);
    // The error is drawn into c0 itself, in the plaintext's form, as on the public-key path.
    detail::sampleGaussianRows(c0, context, plaintext.getMx().isNTT());
    addPlaintext(chain, c0, plaintext);
    // The first product below writes `masked` whole, so it needs no zeroing before the others
    // accumulate into it.
    Polynomial masked = Polynomial::shapedLike(c0);
    chain.hadamardMult(out.getPoly(1), secretKey.getSx(0), masked);
    for (u64 i = 2; i <= rank; ++i)
        chain.hadamardMultAndAdd(out.getPoly(i), secretKey.getSx(i - 1), masked);
    // In place: c0 now holds e + m minus every mask times its secret.
    chain.sub(c0, masked, c0);
}

// MSRLWE: one plaintext per secret (exactly s of them), common mask last.
void encryptWithSecrets(const std::shared_ptr<ContextContent> &context,
                        std::span<const Plaintext> given,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out, EncodingType encoding,
                        ScaleUse use) {
    // The first plaintext sets the level, slot count and rescale counter of the whole ciphertext.
    const Plaintext &first = given.front();
    const u64 level = first.getLevel();
    if (level > getEncryptionLevel(context))
        throw RuntimeException(kSecretKeyLevel);
    for (const Plaintext &plaintext : given)
        if (plaintext.getLevel() != level)
            throw RuntimeException(kMixedLevels);
    // The caller has trimmed the inputs to the key's secret count, so this is the number of
    // secrets used.
    const u64 secrets = given.size();
    checkSecretKey(*context, secretKey, secrets, level);
    // Every plaintext is checked before any is copied or raised to the default scale.
    for (const Plaintext &plaintext : given)
        checkPlaintext(*context, plaintext);
    // Copies of the plaintexts only once one of them is made up.
    std::vector<Plaintext> made_up;
    // Copy on first need. Example: with three plaintexts where only the second is off-scale, all
    // three are copied when index 1 is reached and only made_up[1] is replaced.
    for (u64 i = 0; i < given.size(); ++i)
        if (std::optional<Plaintext> raised = atCiphertextScale(*context, given[i], use)) {
            if (made_up.empty())
                made_up.assign(given.begin(), given.end());
            made_up[i] = std::move(*raised);
        }
    // Either the originals or the copies; `made_up` outlives the span.
    const std::span<const Plaintext> plaintexts =
        made_up.empty() ? given : std::span<const Plaintext>(made_up);

    const PrimeModuli &chain = context->getPrimeModuli();
    // `secrets` ciphertext parts plus one mask, with the mask at the end rather than at index 1 as
    // for RLWE.
    detail::shapeCiphertext(out, context, secrets + 1, level, first.getLogSlots(),
                            first.getRescaleCounter(), encoding);
    Polynomial &mask = out.getPoly(secrets);
    // A single uniform mask is shared by every part.
    RandomSampler().sampleUniform(mask, context);
    Polynomial masked = Polynomial::shapedLike(mask);
    for (u64 i = 0; i < secrets; ++i) {
        Polynomial &ci = out.getPoly(i);
        detail::sampleGaussianRows(ci, context, plaintexts[i].getMx().isNTT());
        addPlaintext(chain, ci, plaintexts[i]);
        // `masked` is rewritten for each secret, so no sum carries over between parts.
        chain.hadamardMult(mask, secretKey.getSx(i), masked);
        // ci = e_i + m_i - mask s_i, each part paired with its own secret.
        chain.sub(ci, masked, ci);
    }
}

// The number of secrets of the key, checked against the number of inputs.
u64 secretCount(const SecretKeyBase<EncryptionType::MSRLWE> &secretKey, u64 inputs) {
    // The count comes from the key's context. More inputs than secrets are accepted, and callers
    // use only the first `secrets`.
    const u64 secrets = getNumSecret(secretKey.getContext());
    if (inputs < secrets)
        throw RuntimeException(kTooFewInputs);
    return secrets;
}

// encode(inputs[i]) for the first `count` inputs, in order.
template <typename T, typename Encode>
std::vector<Plaintext> encodeFirst(const std::vector<T> &inputs, u64 count, Encode encode) {
    // `count` never exceeds inputs.size(), since every caller first passes the inputs through
    // secretCount.
    std::vector<Plaintext> plaintexts;
    plaintexts.reserve(count);
    for (u64 i = 0; i < count; ++i)
        plaintexts.push_back(encode(inputs[i]));
    return plaintexts;
}

} // namespace

// A null context is refused here, because every method dereferences context_ without checking it
// again.
Encryptor::Encryptor(const std::shared_ptr<ContextContent> &context) : context_(context) {
    if (!context_)
        throw RuntimeException(kNullContextMessage);
}

// ---------------------------------------------------------------------------
// Public key
// ---------------------------------------------------------------------------

void Encryptor::encrypt(const Plaintext &plaintext, const KeyPack &keyPack,
                        CiphertextBase<kRlwe> &out) const {
    // Throws for a pack of another context or a pack without an encryption key, before the devices
    // are compared.
    const std::shared_ptr<EncryptionKey> key = takeEncryptionKey(*context_, keyPack);
    // The plaintext's device must equal the key's device. checkPlaintext then also requires the
    // host.
    checkSameDevice(plaintext.getDevice(), key->getDevice());
    encryptWithKey(context_, plaintext, *key, out, EncodingType::SLOT, ScaleUse::Default);
}

// The message is encoded without NTT, so c0's error is drawn in coefficient form and the sum is
// transformed once in addPlaintext.
void Encryptor::encrypt(const Message &message, const KeyPack &keyPack, CiphertextBase<kRlwe> &out,
                        u64 level, int rescaleCounter) const {
    const std::shared_ptr<EncryptionKey> key = takeEncryptionKey(*context_, keyPack);
    // The devices are compared before the message is encoded.
    checkSameDevice(message.getDevice(), key->getDevice());
    const Plaintext plaintext =
        EnDecoder(context_).encodeWithoutNTT(message, level, rescaleCounter);
    encryptWithKey(context_, plaintext, *key, out, EncodingType::SLOT, ScaleUse::Default);
}

void Encryptor::encrypt(const Message &message, const KeyPack &keyPack,
                        CiphertextBase<kRlwe> &out) const {
    // Defaults: the context's encryption level and a rescale counter of 0.
    encrypt(message, keyPack, out, getEncryptionLevel(context_), 0);
}

template <EncryptionType ET>
requires(ET ==
         EncryptionType::RLWE) void Encryptor::encryptWithScale(const std::vector<double> &values,
                                                                const KeyPack &keyPack,
                                                                CiphertextBase<ET> &out, u64 level,
                                                                double scale, bool keepNTT) const {
    // The vector's size is checked before anything is encoded or taken from the pack.
    detail::checkRealVectorSize(values.size());
    const Plaintext plaintext = EnDecoder(context_).encodeWithScale(values, level, scale, false);
    const std::shared_ptr<EncryptionKey> key = takeEncryptionKey(*context_, keyPack);
    checkSameDevice(plaintext.getDevice(), key->getDevice());
    // Given keeps the requested scale instead of moving to the default one, and the vector is
    // encoded in coefficients.
    encryptWithKey(context_, plaintext, *key, out, EncodingType::COEFFICIENT, ScaleUse::Given);
    // With keepNTT set, the result is left in the NTT form the worker produced.
    if (!keepNTT)
        toCoefficientForm(out);
}

// ---------------------------------------------------------------------------
// Secret key, RLWE and MLWE
// ---------------------------------------------------------------------------

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Encryptor::encrypt(const Plaintext &plaintext,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               CiphertextBase<ET> &out) const {
    // The secret-key paths compare no devices. checkPlaintext's host check is the only device
    // check here.
    encryptWithSecret(context_, plaintext, secretKey, out, EncodingType::SLOT, ScaleUse::Default);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Encryptor::encrypt(const Message &message,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               CiphertextBase<ET> &out, u64 level,
                                                               int rescaleCounter) const {
    // Encoded at the requested level and counter. The level is then checked against the encryption
    // level in the worker.
    const Plaintext plaintext =
        EnDecoder(context_).encodeWithoutNTT(message, level, rescaleCounter);
    encryptWithSecret(context_, plaintext, secretKey, out, EncodingType::SLOT, ScaleUse::Default);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Encryptor::encrypt(const Message &message,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               CiphertextBase<ET> &out) const {
    encrypt(message, secretKey, out, getEncryptionLevel(context_), 0);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Encryptor::encrypt(const std::vector<double> &values,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               CiphertextBase<ET> &out, u64 level,
                                                               int rescaleCounter) const {
    detail::checkRealVectorSize(values.size());
    // Encoded at the default scale, unlike encryptWithScale, and always returned in coefficient
    // form.
    const Plaintext plaintext = EnDecoder(context_).encodeWithoutNTT(values, level, rescaleCounter);
    encryptWithSecret(context_, plaintext, secretKey, out, EncodingType::COEFFICIENT,
                      ScaleUse::Default);
    toCoefficientForm(out);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void Encryptor::encrypt(const std::vector<double> &values,
                                                               const SecretKeyBase<ET> &secretKey,
                                                               CiphertextBase<ET> &out) const {
    // Same defaults as the message form: the encryption level and counter 0.
    encrypt(values, secretKey, out, getEncryptionLevel(context_), 0);
}

template <EncryptionType ET>
requires(ET ==
         EncryptionType::RLWE) void Encryptor::encryptWithScale(const std::vector<double> &values,
                                                                const SecretKeyBase<ET> &secretKey,
                                                                CiphertextBase<ET> &out, u64 level,
                                                                double scale, bool keepNTT) const {
    detail::checkRealVectorSize(values.size());
    // Same encoding as the public-key encryptWithScale, with the given scale kept by
    // ScaleUse::Given.
    const Plaintext plaintext = EnDecoder(context_).encodeWithScale(values, level, scale, false);
    encryptWithSecret(context_, plaintext, secretKey, out, EncodingType::COEFFICIENT,
                      ScaleUse::Given);
    if (!keepNTT)
        toCoefficientForm(out);
}

// ---------------------------------------------------------------------------
// Secret key, MSRLWE
// ---------------------------------------------------------------------------

void Encryptor::encrypt(const std::vector<Plaintext> &plaintexts,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out) const {
    // Plaintexts beyond the key's secret count are dropped by the span before any check.
    const u64 secrets = secretCount(secretKey, plaintexts.size());
    encryptWithSecrets(context_, std::span(plaintexts).first(secrets), secretKey, out,
                       EncodingType::SLOT, ScaleUse::Default);
}

void Encryptor::encrypt(const std::vector<Message> &messages,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out, u64 level,
                        int rescaleCounter) const {
    const u64 secrets = secretCount(secretKey, messages.size());
    const EnDecoder encoder(context_);
    const std::vector<Plaintext> plaintexts =
        encodeFirst(messages, secrets, [&](const Message &message) {
            return encoder.encodeWithoutNTT(message, level, rescaleCounter);
        });
    encryptWithSecrets(context_, plaintexts, secretKey, out, EncodingType::SLOT, ScaleUse::Default);
}

void Encryptor::encrypt(const std::vector<Message> &messages,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out) const {
    encrypt(messages, secretKey, out, getEncryptionLevel(context_), 0);
}

void Encryptor::encrypt(const std::vector<std::vector<double>> &values,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out, u64 level,
                        int rescaleCounter) const {
    const u64 secrets = secretCount(secretKey, values.size());
    const EnDecoder encoder(context_);
    // Each vector is encoded in coefficients at the default scale, and the result is always
    // returned in coefficient form.
    const std::vector<Plaintext> plaintexts =
        encodeFirst(values, secrets, [&](const std::vector<double> &vector) {
            return encoder.encodeWithoutNTT(vector, level, rescaleCounter);
        });
    encryptWithSecrets(context_, plaintexts, secretKey, out, EncodingType::COEFFICIENT,
                       ScaleUse::Default);
    toCoefficientForm(out);
}

void Encryptor::encrypt(const std::vector<std::vector<double>> &values,
                        const SecretKeyBase<EncryptionType::MSRLWE> &secretKey,
                        CiphertextBase<EncryptionType::MSRLWE> &out) const {
    encrypt(values, secretKey, out, getEncryptionLevel(context_), 0);
}

template <EncryptionType ET>
requires(ET == EncryptionType::MSRLWE) void Encryptor::encryptWithScale(
    const std::vector<std::vector<double>> &values, const SecretKeyBase<ET> &secretKey,
    CiphertextBase<ET> &out, u64 level, double scale, bool keepNTT) const {
    // Only the vectors that will be encoded have their sizes checked. Extra vectors are ignored
    // whole.
    const u64 secrets = secretCount(secretKey, values.size());
    for (u64 i = 0; i < secrets; ++i)
        detail::checkRealVectorSize(values[i].size());
    const EnDecoder encoder(context_);
    const std::vector<Plaintext> plaintexts =
        encodeFirst(values, secrets, [&](const std::vector<double> &vector) {
            // Every vector gets the same level and scale, and with Given that scale is kept in the
            // ciphertext.
            return encoder.encodeWithScale(vector, level, scale, false);
        });
    encryptWithSecrets(context_, plaintexts, secretKey, out, EncodingType::COEFFICIENT,
                       ScaleUse::Given);
    if (!keepNTT)
        toCoefficientForm(out);
}

// ---------------------------------------------------------------------------
// Instantiations
// ---------------------------------------------------------------------------

#define QUELT_ENCRYPTOR_SINGLE_SECRET(ET)                                                          \
    template void Encryptor::encrypt<ET>(const Plaintext &, const SecretKeyBase<ET> &,             \
                                         CiphertextBase<ET> &) const;                              \
    template void Encryptor::encrypt<ET>(const Message &, const SecretKeyBase<ET> &,               \
                                         CiphertextBase<ET> &, u64, int) const;                    \
    template void Encryptor::encrypt<ET>(const Message &, const SecretKeyBase<ET> &,               \
                                         CiphertextBase<ET> &) const;                              \
    template void Encryptor::encrypt<ET>(const std::vector<double> &, const SecretKeyBase<ET> &,   \
                                         CiphertextBase<ET> &, u64, int) const;                    \
    template void Encryptor::encrypt<ET>(const std::vector<double> &, const SecretKeyBase<ET> &,   \
                                         CiphertextBase<ET> &) const;

// Explicit instantiations of the single-secret forms for RLWE and MLWE. The requires clauses
// exclude MSRLWE, which has its own overloads.
QUELT_ENCRYPTOR_SINGLE_SECRET(EncryptionType::RLWE)
QUELT_ENCRYPTOR_SINGLE_SECRET(EncryptionType::MLWE)
#undef QUELT_ENCRYPTOR_SINGLE_SECRET

template void Encryptor::encryptWithScale<kRlwe>(const std::vector<double> &,
                                                 const SecretKeyBase<kRlwe> &,
                                                 CiphertextBase<kRlwe> &, u64, double, bool) const;
// The public-key explicit-scale form exists for RLWE only, matching encryptWithKey's output type.
template void Encryptor::encryptWithScale<kRlwe>(const std::vector<double> &, const KeyPack &,
                                                 CiphertextBase<kRlwe> &, u64, double, bool) const;
// The only MSRLWE template instantiated. The other MSRLWE methods are not templates.
template void Encryptor::encryptWithScale<EncryptionType::MSRLWE>(
    const std::vector<std::vector<double>> &, const SecretKeyBase<EncryptionType::MSRLWE> &,
    CiphertextBase<EncryptionType::MSRLWE> &, u64, double, bool) const;

} // namespace Quelt
