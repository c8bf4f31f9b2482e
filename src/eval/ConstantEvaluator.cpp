// The products of ciphertexts with integers, the imaginary unit, complex
// constants, messages and plaintexts.

#include "eval/ConstantEvaluator.hpp"

#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/LevelledElement.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/Polynomial.hpp"
#include "context/ScaleFactors.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/EvaluatorDetail.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/Precondition.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace Quelt {

using i64 = std::int64_t;
using Complex = ConstantEvaluator::Complex;
using detail::forEachPoly;
using detail::prepareOutput;

namespace {

// A constant within this distance of a Gaussian integer (on each part) is
// multiplied as that integer: exactly, without using a level.
constexpr double kIntegerTolerance = 1e-8;
// 2^63: rounded parts must lie in [-2^63, 2^63) to be held as i64.
constexpr double kTwoTo63 = 9223372036854775808.0;

// A constant with an imaginary part is a product in the NTT slots (the
// imaginary unit is not one residue per prime): refused, before anything is
// written, for a ciphertext whose polynomials are not all in NTT form.
template <EncryptionType ET>
void requireNTTForComplex(const CiphertextBase<ET> &ct, const char *function) {
    utils::requireForm(utils::formOf(ct), utils::Form::NTT, function, "ciphertext");
}

// The constant encoder's refusal of a part that is NaN or infinite, raised
// before anything is decided on the value.
void refuseNonFinite(const PrimeModuli &chain, const std::complex<double> &c) {
    for (const double part : {c.real(), c.imag()})
        if (!std::isfinite(part))
            (void)chain.getModulus(0).makeInteger(part, 0.0);
}

} // namespace

ConstantEvaluator::ConstantEvaluator(const EvaluatorCore &core) : core_(core) {}

template <EncryptionType ET>
void ConstantEvaluator::multInteger(const CiphertextBase<ET> &ct, i64 k,
                                    CiphertextBase<ET> &out) const {
    utils::requireContext(*core_.context, ct, "multInteger", "ciphertext");
    steps::multIntegerChecked(core_.context, ct, k, out);
}

template <EncryptionType ET>
void ConstantEvaluator::multImagUnit(const CiphertextBase<ET> &ct, CiphertextBase<ET> &out) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "multImagUnit", "ciphertext");
    requireNTTForComplex(ct, "multImagUnit");
    const u64 level = ct.getLevel();
    const LevelledElement re(0, core_.context, ct.isModUp(), level);
    const LevelledElement im(1, core_.context, ct.isModUp(), level);
    steps::multConstant(core_.context->getPrimeModuli(), ct, re, &im, out);
    utils::copyMetaData(ct, out);
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void ConstantEvaluator::mult(const CiphertextBase<ET> &ct,
                                                                    const Complex &c,
                                                                    CiphertextBase<ET> &out,
                                                                    ProductScale scale) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "mult", "ciphertext");
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCounterNotZero);
    refuseNonFinite(core_.context->getPrimeModuli(), c);
    // std::round takes halves away from zero.
    const double re = std::round(c.real());
    const double im = std::round(c.imag());
    // The integer road serves a constant near a nonzero Gaussian integer (and
    // 0 itself); a nonzero constant that rounds to 0 would become 0 there, so
    // it is encoded like any other constant.
    const bool near_integer = std::fabs(c.real() - re) <= kIntegerTolerance &&
                              std::fabs(c.imag() - im) <= kIntegerTolerance;
    const bool vanishing = re == 0.0 && im == 0.0 && c != Complex(0.0, 0.0);
    if (!near_integer || vanishing) {
        if (ct.getLevel() == 0)
            throw RuntimeException(kLevelZero);
        if (c.imag() != 0.0)
            requireNTTForComplex(ct, "mult");
        multWithoutRescale(ct, c, out, scale, "mult");
        steps::rescaleChecked(core_.context->getPrimeModuli(), out);
        return;
    }
    // A Gaussian integer R + iI: exact, at the same level and counter.
    for (const double part : {re, im})
        if (!(part >= -kTwoTo63 && part < kTwoTo63))
            throw RuntimeException(kConstantOutOfLongRange);
    const auto real = static_cast<i64>(re);
    const auto imag = static_cast<i64>(im);
    if (imag == 0) {
        multInteger(ct, real, out);
        return;
    }
    // R x + I (i x) modulo each prime is the product with the residue of
    // R + I i, i the NTT image of X^(N/2): one pass, and the same words as
    // the integer products, the imaginary unit and the sum taken apart.
    requireNTTForComplex(ct, "mult");
    const LevelledElement real_residues(real, core_.context, ct.isModUp(), ct.getLevel());
    const LevelledElement imag_residues(imag, core_.context, ct.isModUp(), ct.getLevel());
    steps::multConstant(core_.context->getPrimeModuli(), ct, real_residues, &imag_residues, out);
    utils::copyMetaData(ct, out);
}

template <EncryptionType ET>
void ConstantEvaluator::multWithoutRescale(const CiphertextBase<ET> &ct, const Complex &c,
                                           CiphertextBase<ET> &out, ProductScale scale,
                                           const char *operation) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "multWithoutRescale", "ciphertext");
    const u64 level = ct.getLevel();
    if (level == 0)
        throw RuntimeException(kLevelZero);
    if (c.imag() != 0.0)
        requireNTTForComplex(ct, "multWithoutRescale");
    steps::multConstantUnrescaled(core_.context, ct, c, out, scale, operation);
}

template <EncryptionType ET>
void ConstantEvaluator::multWithoutRescale(const CiphertextBase<ET> &ct, const Plaintext &ptxt,
                                           CiphertextBase<ET> &out, ProductScale scale,
                                           const char *operation) const {
    utils::throwIfCoeff(ct);
    utils::requireNTTOperand(*core_.context, ct, "multWithoutRescale", "ciphertext");
    utils::requireNTTOperand(*core_.context, ptxt, "multWithoutRescale", "plaintext");
    if (ct.getRescaleCounter() != 0 || ptxt.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCountersNotZero);
    utils::checkPrecondition(ct, ptxt);
    // The product carries the plaintext's scale, that of its level, and
    // takes the lower level; the counter it sets stands for the scale of the
    // ciphertext's level.
    utils::requirePlaintextScale(*core_.context, ptxt, ct.getLevel(), kPlaintextBelow,
                                 kPlaintextOtherScale);
    const std::uint64_t make_up =
        utils::requirePlaintextProductLands(*core_.context, ptxt, ct.getLevel(), scale, operation);
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    const Polynomial &mx = ptxt.getMx();
    prepareOutput(ct, out, ct.getNumPoly(), &out == &ct);
    // Times 2^make_up in the same pass, exactly: the scale a default
    // plaintext's product lacks, before any rescale divides it.
    forEachPoly(
        ct, out,
        [&](const Polynomial &a, const Polynomial &b, Polynomial &oa, Polynomial &ob) {
            chain.hadamardMultTwo(a, b, mx, oa, ob, make_up);
        },
        [&](const Polynomial &a, Polynomial &oa) { chain.hadamardMult(a, mx, oa, make_up); });
    utils::copyMetaData(ct, out);
    out.setRescaleCounter(1);
}

template <EncryptionType ET>
void ConstantEvaluator::mult(const CiphertextBase<ET> &ct, const Plaintext &ptxt,
                             CiphertextBase<ET> &out, ProductScale scale) const {
    utils::throwIfCoeff(ct);
    utils::requireNTTOperand(*core_.context, ct, "mult", "ciphertext");
    utils::requireNTTOperand(*core_.context, ptxt, "mult", "plaintext");
    if (ct.getLevel() == 0 || ptxt.getLevel() == 0)
        throw RuntimeException(kLevelZero);
    if (ct.getRescaleCounter() != 0 || ptxt.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCountersNotZero);
    // A plaintext of another level, or one whose scale lands the product
    // nowhere (a scale chosen for another level, a plaintext moved by
    // levelDrop, a default one where the level's gap is positive), is
    // decoded at the scale it carries and encoded again at ct's level, at
    // the landing scale; any other lands by the rule of its scale
    // (multWithoutRescale).
    const bool elsewhere = ptxt.getLevel() != ct.getLevel();
    std::optional<Plaintext> reencoded;
    if (elsewhere || (scale == ProductScale::Landed &&
                      !utils::plaintextProductMakeUp(*core_.context, ptxt, ct.getLevel(), "mult")))
        reencoded = utils::encodeForProduct(
            core_.context, EnDecoder(core_.context).decode(ptxt), ct.getLevel(),
            utils::landingCompensation(*core_.context, ct.getLevel(), scale, "mult"));
    multWithoutRescale(ct, reencoded ? *reencoded : ptxt, out, scale, "mult");
    steps::rescaleChecked(core_.context->getPrimeModuli(), out);
}

template <EncryptionType ET>
void ConstantEvaluator::mult(const CiphertextBase<ET> &ct, const Message &msg,
                             CiphertextBase<ET> &out, ProductScale scale) const {
    utils::throwIfCoeff(ct);
    utils::requireNTTOperand(*core_.context, ct, "mult", "ciphertext");
    if (ct.getLevel() == 0)
        throw RuntimeException(kLevelZero);
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCounterNotZero);
    const Plaintext ptxt = utils::encodeForProduct(
        core_.context, msg, ct.getLevel(),
        utils::landingCompensation(*core_.context, ct.getLevel(), scale, "mult"));
    multWithoutRescale(ct, ptxt, out, scale, "mult");
    steps::rescaleChecked(core_.context->getPrimeModuli(), out);
}

// ---- Instantiations -------------------------------------------------------------

#define QUELT_CONSTANT_ALL_TYPES(ET)                                                               \
    template void ConstantEvaluator::multInteger(const CiphertextBase<ET> &, i64,                  \
                                                 CiphertextBase<ET> &) const;                      \
    template void ConstantEvaluator::multImagUnit(const CiphertextBase<ET> &,                      \
                                                  CiphertextBase<ET> &) const;                     \
    template void ConstantEvaluator::mult(const CiphertextBase<ET> &, const Message &,             \
                                          CiphertextBase<ET> &, ProductScale) const;               \
    template void ConstantEvaluator::mult(const CiphertextBase<ET> &, const Plaintext &,           \
                                          CiphertextBase<ET> &, ProductScale) const;               \
    template void ConstantEvaluator::multWithoutRescale(const CiphertextBase<ET> &,                \
                                                        const Complex &, CiphertextBase<ET> &,     \
                                                        ProductScale, const char *) const;         \
    template void ConstantEvaluator::multWithoutRescale(const CiphertextBase<ET> &,                \
                                                        const Plaintext &, CiphertextBase<ET> &,   \
                                                        ProductScale, const char *) const;

#define QUELT_CONSTANT_SINGLE_SECRET(ET)                                                           \
    template void ConstantEvaluator::mult(const CiphertextBase<ET> &, const Complex &,             \
                                          CiphertextBase<ET> &, ProductScale) const;

QUELT_CONSTANT_ALL_TYPES(EncryptionType::MLWE)
QUELT_CONSTANT_ALL_TYPES(EncryptionType::RLWE)
QUELT_CONSTANT_ALL_TYPES(EncryptionType::MSRLWE)
QUELT_CONSTANT_SINGLE_SECRET(EncryptionType::MLWE)
QUELT_CONSTANT_SINGLE_SECRET(EncryptionType::RLWE)

#undef QUELT_CONSTANT_ALL_TYPES
#undef QUELT_CONSTANT_SINGLE_SECRET

} // namespace Quelt
