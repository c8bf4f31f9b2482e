// One bootstrap of a ring ciphertext on the bootstrapper's own chain: the
// entry checks, SlotToCoeff, the modulus raise, folding of sparse slots,
// CoeffToSlot, the conjugate-and-add and the modular reduction, in the
// one-output and two-output forms, the fast removeI road's front half and the
// roots-of-unity bootstrap. The transforms themselves are BootTransforms'.

#include "boot/BootPipeline.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "boot/BootConstantsCache.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/FastRemoveIRoad.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace Quelt {

namespace {

using RingCiphertext = BootPipeline::RingCiphertext;

RingCiphertext emptyStageLike(const RingCiphertext &ct) {
    return RingCiphertext(ct.getContext(), false, true);
}

// t = t + conj(t), rescaled: twice the real parts after CoeffToSlot.
void addConjugateAndRescale(const HomEvaluatorImpl &eval, RingCiphertext &t) {
    RingCiphertext conj = emptyStageLike(t);
    eval.rotations().conjugate(t, conj);
    eval.add(t, conj, t);
    eval.levels().rescale(t);
}

} // namespace

BootPipeline::BootPipeline(const BootCore &core, const BootTransforms &transforms,
                           const FastRemoveIRoad &fast_remove_i)
    : core_(core), transforms_(transforms), fast_remove_i_(fast_remove_i) {}

void BootPipeline::splitParts(const HomEvaluatorImpl &eval, const RingCiphertext &t,
                              RingCiphertext &re, RingCiphertext &im) {
    RingCiphertext conj = emptyStageLike(t);
    eval.rotations().conjugate(t, conj);
    eval.add(t, conj, re);
    eval.sub(conj, t, im);
    eval.constants().multImagUnit(im, im);
}

// ---- Entry checks -------------------------------------------------------------------

void BootPipeline::requireConstants(u64 s) const {
    if (s != 0 && core_.constants.findBootConstants(s) == nullptr)
        throw RuntimeException(kBootConstantsPrefix + std::to_string(s) +
                               BootConstantsCache::kMissingConstantsSuffix);
}

void BootPipeline::checkBootstrappable(const RingCiphertext &ct) const {
    if (ct.getEncodingType() == EncodingType::SLOT && ct.getLevel() < 3 &&
        !isCoeffBoot(core_.context))
        throw RuntimeException(kBootLevelMessage);
    if (ct.getNumPoly() != 2)
        throw RuntimeException(kBootSizeMessage);
    requireConstants(ct.getLogSlots());
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kCounterMessage);
}

void BootPipeline::checkExtendedBootstrappable(const RingCiphertext &ct) const {
    if (!isExtendedBootstrapSupported(core_.context))
        throw RuntimeException(kNoExtendedMessage);
    if (ct.getLevel() < (isCoeffBoot(core_.context) ? 1u : 4u))
        throw RuntimeException(kExtendedLevelMessage);
    if (ct.getNumPoly() != 2)
        throw RuntimeException(kExtendedSizeMessage);
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kCounterMessage);
}

// The modular reduction of Discrete_G10 (half its result) on its own
// settings; the message gives the cause and the preset to take instead.
void BootPipeline::refuseUnreachedReduction(ParameterPreset preset) {
    if (preset == ParameterPreset::Discrete_G10)
        throw RuntimeException(kDiscreteG10Message);
}

// ---- One bootstrap ------------------------------------------------------------------

void BootPipeline::bootstrapOnce(const RingCiphertext &in, RingCiphertext &out, bool complex,
                                 double scale, bool keep_real) const {
    refuseUnreachedReduction(getParameterPreset(core_.context));
    const HomEvaluatorImpl &eval = *core_.eval;
    if (complex) {
        if (isReRemoveI(core_.context)) {
            fastRemoveIBootstrap(in, out, scale, keep_real);
            return;
        }
        RingCiphertext a = emptyStageLike(in);
        RingCiphertext b = emptyStageLike(in);
        reducedHalves(in, a, b, scale);
        eval.constants().multImagUnit(b, b);
        eval.add(b, a, out);
        if (isCoeffBoot(core_.context))
            transforms_.slotToCoeff(out, out);
        return;
    }
    if (isCoeffBoot(core_.context))
        throw RuntimeException(kRealBootMessage);
    RingCiphertext t = bootstrapExceptRemoveI(in);
    addConjugateAndRescale(eval, t);
    if (isReRemoveI(core_.context))
        eval.levels().levelDownOne(t, t);
    removeI(t, out, scale);
    if (isReRemoveI(core_.context))
        eval.rotations().killImag(out, out);
}

void BootPipeline::bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                                      RingCiphertext &out_imag, double scale) const {
    if (&out_real == &out_imag)
        throw RuntimeException(kAliasedOutputsMessage);
    refuseUnreachedReduction(getParameterPreset(core_.context));
    if (!isReRemoveI(core_.context) && !isCoeffBoot(core_.context)) {
        reducedHalves(in, out_real, out_imag, scale);
        return;
    }
    // The fast removeI road reduces in the conjugate-invariant ring, and
    // coefficient bootstrapping reduces the message's coefficients, which the
    // closing SlotToCoeff turns back into slots: the reduced halves are not
    // the slots' parts on either. The complex result at half the scale is
    // split by conjugation instead: t + conj(t) and i (conj(t) - t) are the
    // real and the imaginary parts times scale, on t's level.
    RingCiphertext t = emptyStageLike(in);
    bootstrapOnce(in, t, true, scale * 0.5, false);
    RingCiphertext re = emptyStageLike(in);
    RingCiphertext im = emptyStageLike(in);
    splitParts(*core_.eval, t, re, im);
    out_real = std::move(re);
    out_imag = std::move(im);
}

std::pair<RingCiphertext, RingCiphertext>
BootPipeline::rescaledParts(const RingCiphertext &in) const {
    const RingCiphertext t = bootstrapExceptRemoveI(in);
    std::pair<RingCiphertext, RingCiphertext> parts{emptyStageLike(in), emptyStageLike(in)};
    splitParts(*core_.eval, t, parts.first, parts.second);
    core_.eval->levels().rescale(parts.first);
    core_.eval->levels().rescale(parts.second);
    return parts;
}

void BootPipeline::reducedHalves(const RingCiphertext &in, RingCiphertext &re, RingCiphertext &im,
                                 double scale) const {
    auto [a, b] = rescaledParts(in);
    removeI(a, a, scale);
    removeI(b, b, scale);
    re = std::move(a);
    im = std::move(b);
}

RingCiphertext BootPipeline::bootstrapExceptRemoveI(const RingCiphertext &in) const {
    // A small parameter keeps no CoeffToSlot constants: its bootstrap runs
    // elsewhere (outsourced, or on the parent's chain).
    const Parameter &parameter = core_.context->getParameter();
    if (parameter.small_parameter)
        throw RuntimeException(kSmallNoCoeffToSlotPrefix + parameter.name +
                               kSmallNoCoeffToSlotMiddle +
                               (parameter.parent_preset ? Parameter(*parameter.parent_preset).name
                                                        : std::string("?")) +
                               kSmallNoCoeffToSlotSuffix);
    refuseUnreachedChain(parameter.preset);
    const u64 s = in.getLogSlots();
    const u64 full = getLogFullSlots(core_.context);
    const bool fused = isFuseModRaiseSupported(core_.context) && s == full;
    // The roads of the raise that are not built yet, and a fused raise
    // without its keys, refuse before any work.
    transforms_.checkRaise(fused);
    const std::int64_t before_s2c = BootCore::multiplier(core_.param.mult_before_s2c);
    const std::int64_t before_c2s = BootCore::multiplier(core_.param.mult_before_c2s);
    const bool full_packed = isFullPackedBaseModulus(core_.context);
    const HomEvaluatorImpl &eval = *core_.eval;

    RingCiphertext r = emptyStageLike(in);
    if (in.getEncodingType() == EncodingType::COEFFICIENT) {
        r = in;
        r.setEncodingType(EncodingType::SLOT);
        eval.levels().levelDown(r, 0, r);
        if (!full_packed)
            eval.constants().multInteger(r, before_s2c, r);
    } else {
        eval.levels().levelDown(in, core_.minLevelForBootstrap(), r);
        if (!full_packed)
            eval.constants().multInteger(r, before_s2c, r);
        if (!isCoeffBoot(core_.context))
            transforms_.slotToCoeff(r, r);
    }

    // The fused raise: the mask to level L + 1 and the bodies to the fused
    // prime set, times mult_before_c2s; the first CoeffToSlot step finishes
    // the raise. Full slots only, so nothing is folded.
    if (fused) {
        transforms_.raiseFused(r);
        transforms_.coeffToSlot(r, r);
        r.setLogSlots(s);
        return r;
    }

    // The ordinary raise: the level-0 residues lifted centred to every prime
    // (through the sparse secret where the context encapsulates it).
    transforms_.raiseToTop(r);

    // Sparse slots: the raised coefficients are summed over the slot period
    // so that CoeffToSlot of 2^s slots sees each slot's value once.
    RingCiphertext rotated = emptyStageLike(in);
    for (u64 i = s; i < full; ++i) {
        eval.rotations().leftRotate(r, u64{1} << i, rotated);
        eval.add(r, rotated, r);
    }
    eval.constants().multInteger(r, before_c2s, r);
    transforms_.coeffToSlot(r, r);
    r.setLogSlots(s);
    return r;
}

// ---- Roots of unity -------------------------------------------------------------------

void BootPipeline::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out,
                                           double a) const {
    RingCiphertext t = bootstrapExceptRemoveI(in);
    addConjugateAndRescale(*core_.eval, t);
    evaluateExponential(t, out, a);
}

void BootPipeline::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                           RingCiphertext &out_imag, double a) const {
    if (&out_real == &out_imag)
        throw RuntimeException(kAliasedOutputsMessage);
    auto [re, im] = rescaledParts(in);
    evaluateExponential(re, re, a);
    evaluateExponential(im, im, a);
    out_real = std::move(re);
    out_imag = std::move(im);
}

// ---- The fast removeI road ------------------------------------------------------------

void BootPipeline::fastRemoveIBootstrap(const RingCiphertext &in, RingCiphertext &out, double scale,
                                        bool keep_real) const {
    fast_remove_i_.requireRing();
    RingCiphertext r = fast_remove_i_.finishBootstrap(bootstrapExceptRemoveI(in), in.getLogSlots(),
                                                      scale, keep_real);
    if (!keep_real && isCoeffBoot(core_.context))
        transforms_.slotToCoeff(r, r);
    out = std::move(r);
}

// ---- Modular reduction ------------------------------------------------------------------

ModReductionEnv BootPipeline::modReductionEnv() const {
    return {*core_.eval, core_.context, core_.param,
            ModReductionOptions::fromContext(core_.context, core_.modes.multiply_const_before_s2c)};
}

void BootPipeline::removeI(const RingCiphertext &in, RingCiphertext &out, double scale) const {
    Quelt::removeI(modReductionEnv(), in, out, scale);
}

void BootPipeline::evaluateExponential(const RingCiphertext &in, RingCiphertext &out,
                                       double a) const {
    Quelt::evaluateExponential(modReductionEnv(), in, out, a);
}

} // namespace Quelt
