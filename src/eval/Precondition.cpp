/*
 * Implements the entry checks that the header declares. It compares operand metadata (log slots,
 * rescale counter, device, encoding), sorts polynomial sets into NTT, coefficient or mixed form,
 * and tests whether operands and keys fit the evaluator's context. A context check has two steps.
 * requireSameContext compares the parameters through compareContexts, then fitsContext checks each
 * polynomial's limb layout. requireNTTOperand runs the context check before the form check, so a
 * foreign operand reports the context mismatch first. The templated checks are explicitly
 * instantiated at the end for the three encryption types.
 */
#include "eval/Precondition.hpp"

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"
#include "client/CryptoSupport.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"

#include <string>
#include <vector>

namespace Quelt::utils {

namespace {

// The checks the three forms share, in their order: log slots, then (when
// the second operand has one) the rescale counter, then the device.
template <EncryptionType ET>
void checkSlotsCounterDevice(const CiphertextBase<ET> &ct, std::uint64_t log_slots,
                             const int *counter, const Device &device) {
    // The first mismatch wins, so an operand that differs in log slots, counter and device reports
    // only the log slot message.
    if (ct.getLogSlots() != log_slots)
        throw RuntimeException(kDifferentLogSlotsMessage);
    // A null counter skips this check; the Message form passes nullptr because a message has no
    // rescale counter.
    if (counter && ct.getRescaleCounter() != *counter)
        throw RuntimeException(kDifferentRescaleCounterMessage);
    if (ct.getDevice() != device)
        throw RuntimeException(kDifferentDevicesMessage);
}

// Gives the word used in form messages; MIXED and any unlisted value both print "mixed".
const char *formName(Form form) {
    switch (form) {
    case Form::NTT:
        return "NTT";
    case Form::COEFFICIENT:
        return "coefficient";
    default:
        return "mixed";
    }
}

// Example: three polynomials with three in NTT give NTT, with none give COEFFICIENT, and with one
// give MIXED. A count of zero equals an NTT count of zero, so an empty set is NTT.
Form formOfFlags(u64 ntt_count, u64 count) {
    if (ntt_count == count)
        return Form::NTT;
    return ntt_count == 0 ? Form::COEFFICIENT : Form::MIXED;
}

// The residues of p are over the context's ring and primes on every limb in
// use: limbs 0..level (with an array that holds them), and in mod-up form the
// temporary limbs of the context's chain.
bool fitsContext(const Polynomial &p, const ContextContent &context) {
    // The level must lie below the context's chain length; with chain length 5, levels 0 to 4 pass
    // and 5 fails.
    const u64 length = context.getParameter().chain_length;
    if (p.getLevel() >= length || !detail::coversRows(p, context, p.getLevel()))
        return false;
    // A polynomial not in mod-up form needs only its base limbs, which coversRows has already
    // checked.
    if (!p.isModUp())
        return true;
    const PrimeModuli &chain = context.getPrimeModuli();
    // In mod-up form the chain length must equal the context's. The size may not exceed the
    // context's prime count, and the primes array must hold an entry for every limb.
    if (p.getChainLength() != length || p.getSize() > chain.getNumPrimes() ||
        p.getPrimes().size() < p.getSize())
        return false;
    // The loop starts at chain_length, so it compares only the temporary limbs, each against the
    // context's prime of the same index.
    for (u64 i = length; i < p.getSize(); ++i)
        if (p.getPrimes()[i] != chain.getModulus(i).getPrime())
            return false;
    return true;
}

// Example: ("mult", "ciphertext") gives "[mult] The ciphertext does not match the context of the
// HomEvaluator".
std::string mismatchSentence(const char *function, const char *operand) {
    return std::string("[") + function + "] The " + operand +
           " does not match the context of the HomEvaluator";
}

// The residue checks call this without a difference, so their message is built from a default
// ContextDifference.
[[noreturn]] void throwContextMismatch(const char *function, const char *operand,
                                       const ContextDifference &difference = {}) {
    throw RuntimeException(difference.message(mismatchSentence(function, operand)));
}

// The one rule for an operand made in `own` and read by an operation of
// `context` as `use` says (ContextUse::message at its level for most).
void requireSameContext(const ContextContent *own, const ContextContent &context,
                        const ContextUse &use, const char *function, const char *operand) {
    // The difference converts to true only when the contexts disagree for the given use.
    const ContextDifference difference = compareContexts(own, &context, use);
    if (difference)
        throwContextMismatch(function, operand, difference);
}

} // namespace

// Counts the polynomials in NTT form and lets formOfFlags decide.
template <EncryptionType ET>
Form formOf(const CiphertextBase<ET> &ct) {
    u64 ntt = 0;
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        ntt += ct.getPoly(i).isNTT() ? 1 : 0;
    return formOfFlags(ntt, ct.getNumPoly());
}

// A plaintext has one polynomial, so its form is NTT or COEFFICIENT, never MIXED.
Form formOf(const Plaintext &ptxt) { return formOfFlags(ptxt.getMx().isNTT() ? 1 : 0, 1); }

Form formOf(const PolynomialVector &list) {
    u64 ntt = 0;
    for (const Polynomial &p : list.getPolys())
        ntt += p.isNTT() ? 1 : 0;
    // An empty list has an NTT count of zero and a size of zero, so it counts as NTT form.
    return formOfFlags(ntt, list.getSize());
}

// Example: requireForm(MIXED, NTT, "rotate", "ciphertext") throws "[rotate] The ciphertext is in
// mixed form; the operation needs NTT form".
void requireForm(Form form, Form needed, const char *function, const char *operand) {
    if (form != needed)
        throw RuntimeException(std::string("[") + function + "] The " + operand + " is in " +
                               formName(form) + " form; the operation needs " + formName(needed) +
                               " form");
}

// The message names the second operand first, then the first, both with their forms.
void requireSameForm(Form first_form, Form second_form, const char *function, const char *first,
                     const char *second) {
    if (first_form != second_form)
        throw RuntimeException(std::string("[") + function + "] The " + second + " is in " +
                               formName(second_form) + " form, the " + first + " in " +
                               formName(first_form) + " form");
}

template <EncryptionType ET>
void requireContext(const ContextContent &context, const CiphertextBase<ET> &ct,
                    const char *function, const char *operand) {
    // A count its kind never holds is a ciphertext of another kind, whose
    // polynomials would be read under the wrong secret.
    if constexpr (ET != EncryptionType::MSRLWE)
        if (ct.getContext())
            requirePolyCount<ET>(*ct.getContext(), ct.getNumPoly(), function, operand);
    // A ciphertext keeps its polynomials over its own context's chain.
    const ContextContent *own = ct.getContext().get();
    // The same context object skips both the parameter comparison and the residue checks. The
    // polynomial count check above still runs for non-MSRLWE kinds.
    if (own == &context)
        return;
    // The level and the mod-up flag come from polynomial 0 and stand for the whole ciphertext in
    // the context comparison.
    requireSameContext(own, context, ContextUse::message(ct.getLevel(), ct.getPoly(0).isModUp()),
                       function, operand);
    // Every polynomial is checked after the comparison, not only the first.
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        if (!fitsContext(ct.getPoly(i), context))
            throwContextMismatch(function, operand);
}

// A plaintext has no shortcut for an identical context; it is always compared and checked.
void requireContext(const ContextContent &context, const Plaintext &ptxt, const char *function,
                    const char *operand) {
    // The plaintext's level and mod-up flag both come from its one polynomial mx.
    const Polynomial &mx = ptxt.getMx();
    requireSameContext(detail::PlaintextAccess::context(ptxt).get(), context,
                       ContextUse::message(mx.getLevel(), mx.isModUp()), function, operand);
    if (!fitsContext(mx, context))
        throwContextMismatch(function, operand);
}

void requireContext(const ContextContent &context, const PolynomialVector &list,
                    const char *function, const char *operand) {
    // An empty list returns before getPoly(0) is read.
    if (list.getSize() == 0)
        return;
    requireSameContext(list.getContext().get(), context,
                       ContextUse::message(list.getLevel(), list.getPoly(0).isModUp()), function,
                       operand);
    for (const Polynomial &p : list.getPolys())
        if (!fitsContext(p, context))
            throwContextMismatch(function, operand);
}

template <EncryptionType ET>
void requireNTTOperand(const ContextContent &context, const CiphertextBase<ET> &ct,
                       const char *function, const char *operand) {
    // The context comes first, so an operand from another context that is also in the wrong form
    // reports the context mismatch.
    requireContext(context, ct, function, operand);
    requireForm(formOf(ct), Form::NTT, function, operand);
}

void requireNTTOperand(const ContextContent &context, const Plaintext &ptxt, const char *function,
                       const char *operand) {
    requireContext(context, ptxt, function, operand);
    requireForm(formOf(ptxt), Form::NTT, function, operand);
}

void requireNTTOperand(const ContextContent &context, const PolynomialVector &list,
                       const char *function, const char *operand) {
    requireContext(context, list, function, operand);
    requireForm(formOf(list), Form::NTT, function, operand);
}

void requireSecretsOperand(const ContextContent &context,
                           const CiphertextBase<EncryptionType::MSRLWE> &ct, const char *function,
                           const char *operand) {
    requireNTTOperand(context, ct, function, operand);
    // A second comparison, this time of the bodies at the ciphertext's level; it runs only after
    // the context and NTT checks pass.
    requireSameContext(ct.getContext().get(), context, ContextUse::bodies(ct.getLevel()), function,
                       operand);
}

void requireRingKeys(const ContextContent &context, const char *function, const char *operand,
                     const char *multi_secret_form) {
    // A ring ciphertext has one secret; a context with one secret gives no difference, so the
    // function returns.
    const ContextDifference difference = compareSecretCounts(1, context.getParameter().num_secret);
    if (!difference)
        return;
    // With a null multi_secret_form, the message gives the generic advice in place of naming an
    // alternative operation.
    const std::string advice =
        multi_secret_form
            ? std::string("; use ") + multi_secret_form +
                  " on a multi-secret ciphertext of its secrets"
            : std::string("; multi-secret ciphertexts are multiplied only by constants, messages "
                          "and plaintexts");
    throw RuntimeException(difference.message(mismatchSentence(function, operand)) + advice);
}

void requirePlaintextScale(const ContextContent &context, const Plaintext &ptxt, u64 level,
                           const char *below, const char *other_scale) {
    // Example: with level 3, a plaintext at level 2 throws `below`. One at level 5 passes only
    // when factors[5] equals factors[3]. A level at or past the factor table's size throws
    // other_scale.
    const u64 own = ptxt.getLevel();
    if (own < level)
        throw RuntimeException(below);
    const std::vector<double> &factors = context.getScaleFactors().getFactors();
    if (own > level && !(own < factors.size() && factors[own] == factors[level]))
        throw RuntimeException(other_scale);
}

template <EncryptionType ET>
void throwIfCoeff(const CiphertextBase<ET> &ct) {
    // Coefficient-encoded ciphertexts are refused; the message wants the message encoded on the
    // slots.
    if (ct.getEncodingType() == EncodingType::COEFFICIENT)
        throw RuntimeException(kCoeffEncodedMessage);
}

template <EncryptionType ET>
void checkPrecondition(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b) {
    // b's counter is copied into a local so that its address can be passed as the optional
    // counter.
    const int counter = b.getRescaleCounter();
    checkSlotsCounterDevice(a, b.getLogSlots(), &counter, b.getDevice());
    // The encoding is compared only after slots, counter and device all match.
    if (a.getEncodingType() != b.getEncodingType())
        throw RuntimeException(kDifferentEncodingMessage);
}

template <EncryptionType ET>
void checkPrecondition(const CiphertextBase<ET> &ct, const Plaintext &ptxt) {
    // A plaintext supplies slots, counter and device, but no encoding comparison is made.
    const int counter = ptxt.getRescaleCounter();
    checkSlotsCounterDevice(ct, ptxt.getLogSlots(), &counter, ptxt.getDevice());
}

template <EncryptionType ET>
void checkPrecondition(const CiphertextBase<ET> &ct, const Message &msg) {
    checkSlotsCounterDevice(ct, msg.getLogSlots(), nullptr, msg.getDevice());
}

template <EncryptionType ET>
void copyMetaData(const CiphertextBase<ET> &src, CiphertextBase<ET> &dst) {
    // Only these three fields are copied; dst keeps its own level, device and polynomials.
    dst.setLogSlots(src.getLogSlots());
    dst.setRescaleCounter(src.getRescaleCounter());
    dst.setEncodingType(src.getEncodingType());
}

void requireKeyContext(const ContextContent &context, const EvaluationKey &key,
                       const char *function) {
    // Keys are compared over the context's full chain length, not over any operand's level.
    requireSameContext(key.getContext().get(), context,
                       ContextUse::keys(context.getParameter().chain_length), function, "key");
}

// Both a null pointer and a key that holds nothing throw the caller's message.
void throwIfNotLoaded(const std::shared_ptr<EvaluationKey> &key, const std::string &message) {
    if (!key || !key->holdsKey())
        throw RuntimeException(message);
}

// Unlike throwIfNotLoaded, this check takes a reference, so the key always exists, and it builds
// its message from the function name.
void requireHeldKey(const EvaluationKey &key, const char *function) {
    if (!key.holdsKey())
        throw RuntimeException("[" + std::string(function) +
                               "] The key holds no key: generate or load it first");
}

// Explicit instantiations let the template definitions in this file serve callers in other files
// for each listed encryption type.
#define QUELT_INSTANTIATE_PRECONDITION(ET)                                                         \
    template void throwIfCoeff(const CiphertextBase<ET> &);                                        \
    template void checkPrecondition(const CiphertextBase<ET> &, const CiphertextBase<ET> &);       \
    template void checkPrecondition(const CiphertextBase<ET> &, const Plaintext &);                \
    template void checkPrecondition(const CiphertextBase<ET> &, const Message &);                  \
    template void copyMetaData(const CiphertextBase<ET> &, CiphertextBase<ET> &);                  \
    template Form formOf(const CiphertextBase<ET> &);                                              \
    template void requireContext(const ContextContent &, const CiphertextBase<ET> &, const char *, \
                                 const char *);                                                    \
    template void requireNTTOperand(const ContextContent &, const CiphertextBase<ET> &,            \
                                    const char *, const char *);

// One instantiation per encryption type: MLWE, RLWE and MSRLWE.
QUELT_INSTANTIATE_PRECONDITION(EncryptionType::MLWE)
QUELT_INSTANTIATE_PRECONDITION(EncryptionType::RLWE)
QUELT_INSTANTIATE_PRECONDITION(EncryptionType::MSRLWE)

#undef QUELT_INSTANTIATE_PRECONDITION

} // namespace Quelt::utils
