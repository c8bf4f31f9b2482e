// Construction, negation, addition and subtraction of the evaluator.

#include "eval/HomEvaluatorImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "client/ConstantEnDecoder.hpp"
#include "context/ContextContent.hpp"
#include "context/LevelledElement.hpp"
#include "context/PlaintextScale.hpp"
#include "context/Polynomial.hpp"
#include "eval/EvaluatorDetail.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/Precondition.hpp"

#include <optional>
#include <string>
#include <utility>

namespace Quelt {

using detail::prepareOutput;

// ---- Construction ------------------------------------------------------------

HomEvaluatorImpl::HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context)
    : HomEvaluatorImpl(context, KeyPack(context)) {}

// Each constructor delegates to the one that takes a KeyPack, so the core and the parts are built
// in one place. Here the path only chooses how that pack is made.
HomEvaluatorImpl::HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context,
                                   const std::string &keyDirPath)
    : HomEvaluatorImpl(context, KeyPack(context, keyDirPath)) {}

// The order of the member declarations drives this list. core_ is declared first and so is built
// first; context_ then binds to core_.context. The parts declared after it are built from core_ by
// their default member initializers, in declaration order. plain_ takes the constructor's context
// argument directly.
HomEvaluatorImpl::HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context, KeyPack keyPack)
    : core_(context, std::move(keyPack)), context_(core_.context), plain_(context) {}

// ---- Negation, addition and subtraction ----------------------------------------

template <EncryptionType ET>
requires(ET !=
         EncryptionType::MSRLWE) void HomEvaluatorImpl::negate(const CiphertextBase<ET> &ct,
                                                               CiphertextBase<ET> &out) const {
    // The context check throws before prepareOutput, so a refused call leaves out as it was.
    utils::requireContext(*context_, ct, "negate", "ciphertext");
    // A reference to the context's prime chain, which does the residue arithmetic for every
    // polynomial below.
    const PrimeModuli &chain = context_->getPrimeModuli();
    // The aliasing flag tells prepareOutput that out is ct, so ct's storage is kept. A separate
    // out is shaped to ct's polynomial count, or replaced by a fresh ciphertext of ct's context.
    prepareOutput(ct, out, ct.getNumPoly(), &out == &ct);
    // Every polynomial is negated, not only polynomial 0 as in addToBody. For a ciphertext of two
    // polynomials, both are negated in turn.
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        chain.negate(ct.getPoly(i), out.getPoly(i));
    // The metadata is copied after the residues are written. When out is ct, this is a copy onto
    // itself.
    utils::copyMetaData(ct, out);
}

// Checks and the sum both live in steps::add, which takes the whole context so it can run the
// operand checks. This overload is instantiated for all three encryption types, MSRLWE included.
template <EncryptionType ET>
void HomEvaluatorImpl::add(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                           CiphertextBase<ET> &out) const {
    steps::add(context_, a, b, out);
}

template <EncryptionType ET>
void HomEvaluatorImpl::sub(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                           CiphertextBase<ET> &out) const {
    // Same path as add, with the subtraction done by steps::sub.
    steps::sub(context_, a, b, out);
}

template <EncryptionType ET>
void HomEvaluatorImpl::addWithoutCheck(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                                       CiphertextBase<ET> &out) const {
    // Only the prime chain is passed, so no context or form check can run. Callers must already
    // have matched the operands' levels and shapes.
    steps::addWithoutCheck(context_->getPrimeModuli(), a, b, out);
}

template <EncryptionType ET>
void HomEvaluatorImpl::subWithoutCheck(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                                       CiphertextBase<ET> &out) const {
    // The unchecked counterpart of sub, again reaching only the prime chain.
    steps::subWithoutCheck(context_->getPrimeModuli(), a, b, out);
}

// ---- Plain data added to the body ------------------------------------------------

template <EncryptionType ET>
void HomEvaluatorImpl::addToBody(const CiphertextBase<ET> &ct, const Polynomial &p,
                                 CiphertextBase<ET> &out, bool subtract) const {
    const PrimeModuli &chain = context_->getPrimeModuli();
    // Computed once and used twice: by prepareOutput, and to skip the copy of the other
    // polynomials.
    const bool aliased = &out == &ct;
    prepareOutput(ct, out, ct.getNumPoly(), aliased);
    // Only polynomial 0 takes p. For a ciphertext (b, a), out becomes (b + p, a), or (b - p, a)
    // when subtract is set.
    if (subtract)
        chain.sub(ct.getPoly(0), p, out.getPoly(0));
    else
        chain.add(ct.getPoly(0), p, out.getPoly(0));
    // When out is ct, polynomials 1 and above already hold ct's values, so the copy is skipped.
    if (!aliased)
        for (u64 i = 1; i < ct.getNumPoly(); ++i)
            out.getPoly(i) = ct.getPoly(i);
    // out takes ct's metadata, because p was encoded at ct's level and rescale counter.
    utils::copyMetaData(ct, out);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::add(const CiphertextBase<ET> &ct,
                                                                  const Complex &c,
                                                                  CiphertextBase<ET> &out) const {
    // Coefficient-encoded ciphertexts are refused before the context check.
    utils::throwIfCoeff(ct);
    utils::requireContext(*context_, ct, "add", "ciphertext");
    // The constant is encoded at ct's level and rescale counter, so its residues line up with ct's
    // limbs.
    const u64 level = ct.getLevel();
    const int counter = ct.getRescaleCounter();
    const ConstantEnDecoder encoder(context_);
    // The imaginary part only when it is not 0.0: a real constant is one
    // residue per prime.
    const LevelledElement re = encoder.encodeConst(c.real(), level, counter);
    // For c = 3 + 0i only re is encoded and the one-part constAdd is used. For c = 1 + 2i both
    // parts are encoded and the two-part overload is used.
    std::optional<LevelledElement> im;
    if (c.imag() != 0.0)
        im = encoder.encodeConst(c.imag(), level, counter);
    const PrimeModuli &chain = context_->getPrimeModuli();
    const bool aliased = &out == &ct;
    // The constant is only encoded once out is prepared, so an encoding failure leaves out
    // unchanged.
    prepareOutput(ct, out, ct.getNumPoly(), aliased);
    if (im)
        chain.constAdd(ct.getPoly(0), re, *im, out.getPoly(0));
    else
        chain.constAdd(ct.getPoly(0), re, out.getPoly(0));
    // As in addToBody, only polynomial 0 changes. The rest are copied unless out is ct.
    if (!aliased)
        for (u64 i = 1; i < ct.getNumPoly(); ++i)
            out.getPoly(i) = ct.getPoly(i);
    utils::copyMetaData(ct, out);
}

// These checks run here, so a refused call reports "sub" rather than the "add" it delegates to.
template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::sub(const CiphertextBase<ET> &ct,
                                                                  const Complex &c,
                                                                  CiphertextBase<ET> &out) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*context_, ct, "sub", "ciphertext");
    // Negating c negates both parts. For example, sub(ct, 2 - 1i) becomes add(ct, -2 + 1i), and a
    // real c stays real, so it still needs only one residue per prime.
    add(ct, -c, out);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::add(const CiphertextBase<ET> &ct,
                                                                  const Message &msg,
                                                                  CiphertextBase<ET> &out) const {
    utils::throwIfCoeff(ct);
    // The message is encoded in NTT form.
    utils::requireNTTOperand(*context_, ct, "add", "ciphertext");
    utils::checkPrecondition(ct, msg);
    // The message is encoded at ct's level and rescale counter, so the plaintext polynomial
    // matches ct's limbs.
    const Plaintext ptxt = EnDecoder(context_).encode(msg, ct.getLevel(), ct.getRescaleCounter());
    // Only the body takes the encoded polynomial. The flag picks addition.
    addToBody(ct, ptxt.getMx(), out, false);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::sub(const CiphertextBase<ET> &ct,
                                                                  const Message &msg,
                                                                  CiphertextBase<ET> &out) const {
    utils::throwIfCoeff(ct);
    utils::requireNTTOperand(*context_, ct, "sub", "ciphertext");
    utils::checkPrecondition(ct, msg);
    const Plaintext ptxt = EnDecoder(context_).encode(msg, ct.getLevel(), ct.getRescaleCounter());
    // This differs from add only in the flag passed to addToBody.
    addToBody(ct, ptxt.getMx(), out, true);
}

template <EncryptionType ET>
void HomEvaluatorImpl::addPlaintext(const CiphertextBase<ET> &ct, const Plaintext &ptxt,
                                    CiphertextBase<ET> &out, bool subtract) const {
    // The name chosen here appears in every error message, so the report names the public
    // operation.
    const char *function = subtract ? "sub" : "add";
    utils::requireContext(*context_, ct, function, "ciphertext");
    utils::requireContext(*context_, ptxt, function, "plaintext");
    // The ciphertext and the plaintext must share a form, because addToBody adds their polynomials
    // residue by residue.
    utils::requireSameForm(utils::formOf(ct), utils::formOf(ptxt), function, "ciphertext",
                           "plaintext");
    // Runs before any re-encoding, on the plaintext as given.
    utils::checkPrecondition(ct, ptxt);
    // A plaintext of another level is decoded at its scale and encoded again
    // at ct's level and counter, at ct's scale.
    std::optional<Plaintext> brought =
        detail::reencodeIfLevelDiffers(context_, ptxt, ct.getLevel(), ct.getRescaleCounter());
    // One at ct's level and counter (checked above) with a scale of its own
    // meets ct's, the default of the level both are read at, exactly, made
    // up by a power of two, or not at all.
    if (!brought)
        brought = utils::atDefaultScale(
            *context_, ptxt, function, "the ciphertext's",
            "a sum takes a plaintext at that scale or a whole number of bits below it "
            "(EnDecoder::encode at the ciphertext's level and rescale counter)");
    // When neither re-encoding nor the scale step produced a copy, the plaintext's own polynomial
    // is added.
    addToBody(ct, (brought ? *brought : ptxt).getMx(), out, subtract);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::add(const CiphertextBase<ET> &ct,
                                                                  const Plaintext &ptxt,
                                                                  CiphertextBase<ET> &out) const {
    // Only add refuses a coefficient-encoded ciphertext. sub goes straight to addPlaintext.
    utils::throwIfCoeff(ct);
    addPlaintext(ct, ptxt, out, false);
}

// Without the slot-encoding check: a coefficient-encoded ciphertext may lose
// a plaintext.
template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void HomEvaluatorImpl::sub(const CiphertextBase<ET> &ct,
                                                                  const Plaintext &ptxt,
                                                                  CiphertextBase<ET> &out) const {
    // addPlaintext still runs the context, form, precondition and scale checks.
    addPlaintext(ct, ptxt, out, true);
}

// ---- Instantiations -------------------------------------------------------------

#define QUELT_EVALUATOR_ALL_TYPES(ET)                                                              \
    template void HomEvaluatorImpl::add(const CiphertextBase<ET> &, const CiphertextBase<ET> &,    \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::sub(const CiphertextBase<ET> &, const CiphertextBase<ET> &,    \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::addWithoutCheck(                                               \
        const CiphertextBase<ET> &, const CiphertextBase<ET> &, CiphertextBase<ET> &) const;       \
    template void HomEvaluatorImpl::subWithoutCheck(                                               \
        const CiphertextBase<ET> &, const CiphertextBase<ET> &, CiphertextBase<ET> &) const;

// The overloads listed here carry the constraint ET != MSRLWE. Instantiating them for MSRLWE would
// fail that requires clause, so this macro is expanded only for MLWE and RLWE.
#define QUELT_EVALUATOR_SINGLE_SECRET(ET)                                                          \
    template void HomEvaluatorImpl::negate(const CiphertextBase<ET> &, CiphertextBase<ET> &)       \
        const;                                                                                     \
    template void HomEvaluatorImpl::add(const CiphertextBase<ET> &, const Complex &,               \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::sub(const CiphertextBase<ET> &, const Complex &,               \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::add(const CiphertextBase<ET> &, const Message &,               \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::sub(const CiphertextBase<ET> &, const Message &,               \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::add(const CiphertextBase<ET> &, const Plaintext &,             \
                                        CiphertextBase<ET> &) const;                               \
    template void HomEvaluatorImpl::sub(const CiphertextBase<ET> &, const Plaintext &,             \
                                        CiphertextBase<ET> &) const;

// Three types get ciphertext sums, two get the rest; for example, add(ct, Complex) exists for RLWE
// but not for MSRLWE. The private helpers addToBody and addPlaintext are instantiated implicitly
// through the public members of this file.
QUELT_EVALUATOR_ALL_TYPES(EncryptionType::MLWE)
QUELT_EVALUATOR_ALL_TYPES(EncryptionType::RLWE)
QUELT_EVALUATOR_ALL_TYPES(EncryptionType::MSRLWE)
QUELT_EVALUATOR_SINGLE_SECRET(EncryptionType::MLWE)
QUELT_EVALUATOR_SINGLE_SECRET(EncryptionType::RLWE)

#undef QUELT_EVALUATOR_ALL_TYPES
#undef QUELT_EVALUATOR_SINGLE_SECRET

} // namespace Quelt
