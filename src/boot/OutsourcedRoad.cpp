// The outsourced road: its enable step with the checks of the inner
// bootstrapper and the output evaluator, and the ring and multi-secret
// bootstraps that run their middle on the inner bootstrapper.

#include "boot/OutsourcedRoad.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "arith/Modulus.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootPipeline.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/MultiSecretRoad.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "conversion/ModulusSwitcher.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

using RingCiphertexts = OutsourcedRoad::RingCiphertexts;

// One new RLWE ciphertext of `context` per entry of `results`, filled by the
// modulus switch of the entry at `level`.
RingCiphertexts switchModulusInto(const RingCiphertexts &results,
                                  const std::shared_ptr<ContextContent> &context, u64 level) {
    RingCiphertexts outputs;
    outputs.reserve(results.size());
    for (u64 i = 0; i < results.size(); ++i)
        outputs.emplace_back(context, false, true);
    ModulusSwitcher().switchModulus(results, outputs, level);
    return outputs;
}

} // namespace

OutsourcedRoad::OutsourcedRoad(const BootCore &core, const BootTransforms &transforms)
    : core_(core), transforms_(transforms) {}

// ---- Enabling --------------------------------------------------------------------------

void OutsourcedRoad::enable(Inner inner, const HomEvaluatorImpl &output) {
    if (!isOutsourcedBootstrapSupported(core_.context))
        throw RuntimeException(kNoOutsourcingMessage);
    const std::shared_ptr<ContextContent> &inner_context = inner.core->context;
    if (getParameterPreset(inner_context) !=
        getOutsourcingParameterPresetFor(getParameterPreset(core_.context)))
        throw RuntimeException(kOutsourcingMismatchMessage);
    const std::shared_ptr<ContextContent> &output_context = output.getContext();
    if (output_context->getParameter().small_parameter || getNumSecret(output_context) >= 2)
        throw RuntimeException(kOutputEvaluatorMessage);
    // The inner result is switched from the inner modulus at its output
    // level to the output chain's at its encryption level: where the first is
    // the smaller, the switch multiplies the inner bootstrap's error by the
    // ratio, which a few bits of slack cover and more do not.
    const double ratio = BootCore::computeModulusSwitchCompensation(
        inner_context, output_context, inner.core->levelAfterFullSlotBootstrap(),
        getEncryptionLevel(output_context));
    const double short_bits = -std::log2(ratio);
    if (short_bits > kMaxShortInnerModulusBits)
        throw RuntimeException(kShortInnerModulusPrefix + inner_context->getParameter().name +
                               kShortInnerModulusMiddle +
                               std::to_string(static_cast<long>(std::lround(short_bits))) +
                               kShortInnerModulusSuffix);
    inner_ = std::move(inner);
}

const OutsourcedRoad::Inner &OutsourcedRoad::requireInner() const {
    if (!isEnabled())
        throw RuntimeException(kNoInnerBootstrapperMessage);
    return inner_;
}

const OutsourcedRoad::Inner &OutsourcedRoad::requireInner(u64 secrets) const {
    const Inner &inner = requireInner();
    // The preset check of enable lets a multi-secret copy of the companion
    // through; its evaluator would switch the ciphertext's mask into another
    // number of bodies.
    requireSetUpSecrets(getNumSecret(inner.core->context), secrets, "inner bootstrapper",
                        "enableOutsourcing", kInnerRole);
    return inner;
}

const std::shared_ptr<ContextContent> &OutsourcedRoad::requireOutsourcedContext() const {
    if (!outsourced_context_)
        throw RuntimeException(kNoOutsourcedContextMessage);
    return outsourced_context_;
}

// ---- Ring roads ------------------------------------------------------------------------

struct OutsourcedRoad::Input {
    // The input as a coefficient-encoded level-0 ciphertext of the inner
    // context.
    RingCiphertext t;
    // The inner bootstrapper, and the level of the output evaluator's
    // context the result is switched down to.
    const Inner &inner;
    u64 level;
    // The ratio of the inner modulus at its output level to the output
    // modulus at `level`: the inner bootstrap scales its result by it so that
    // the modulus switch leaves the message at its own scale.
    double compensation;
};

OutsourcedRoad::Input OutsourcedRoad::input(const RingCiphertext &in) const {
    const Inner &inner = requireInner(1);
    const HomEvaluatorImpl &output = core_.requireOutputEvaluator();
    const bool slots = in.getEncodingType() == EncodingType::SLOT;
    const u64 target = slots && !isCoeffBoot(core_.context) ? 3 : 0;
    RingCiphertext t = in;
    if (target < in.getLevel()) {
        t.setEncodingType(EncodingType::SLOT);
        output.levels().levelDown(t, target, t);
    }
    // Into this bootstrapper's context for SlotToCoeff, then (out of NTT
    // form) into the inner one; both share the primes the ciphertext uses.
    const ModulusSwitcher switcher;
    RingCiphertext u(core_.context, false, true);
    switcher.embed(t, u);
    if (slots)
        transforms_.slotToCoeff(u, u);
    u.setEncodingType(EncodingType::COEFFICIENT);
    if (u.getPoly(0).isNTT())
        u.backwardNTT();
    RingCiphertext w(inner.core->context, false, true);
    switcher.embed(u, w);

    const u64 level = getEncryptionLevel(output.getContext());
    const double f = BootCore::computeModulusSwitchCompensation(
        inner.core->context, in.getContext(), inner.core->levelAfterFullSlotBootstrap(), level);
    return Input{std::move(w), inner, level, f};
}

void OutsourcedRoad::switchBack(const RingCiphertext &u, RingCiphertext &out, u64 level) const {
    RingCiphertext result(core_.requireOutputEvaluator().getContext(), false, true);
    ModulusSwitcher().switchModulus(u, result, level);
    out = std::move(result);
}

template <class Run>
void OutsourcedRoad::twoOutputs(const RingCiphertext &in, RingCiphertext &out_real,
                                RingCiphertext &out_imag, const Run &run) const {
    Input o = input(in);
    RingCiphertext a(o.inner.core->context, false, true);
    RingCiphertext b(o.inner.core->context, false, true);
    run(*o.inner.pipeline, o.t, a, b, o.compensation);
    switchBack(a, out_real, o.level);
    switchBack(b, out_imag, o.level);
}

void OutsourcedRoad::bootstrap(const RingCiphertext &in, RingCiphertext &out, bool complex,
                               double scale, bool keep_real) const {
    // Only the inner fast removeI road keeps a real part, a
    // conjugate-invariant result one level above the inner encryption level.
    // Every other inner road would hand back a result read one level off, and
    // that one cannot be switched back either: its prime at that level is the
    // output chain's prime one level up at another position, which the
    // modulus switch refuses. So the kept real part is refused before any
    // work.
    if (keep_real)
        throw RuntimeException(kKeepRealPrefix + requireInner().core->context->getParameter().name +
                               kKeepRealSuffix);
    Input o = input(in);
    RingCiphertext u(o.inner.core->context, false, true);
    o.inner.pipeline->bootstrapOnce(o.t, u, complex, scale * o.compensation, false);
    switchBack(u, out, o.level);
}

void OutsourcedRoad::bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                                        RingCiphertext &out_imag, double scale) const {
    twoOutputs(in, out_real, out_imag,
               [scale](const BootPipeline &inner, const RingCiphertext &t, RingCiphertext &a,
                       RingCiphertext &b,
                       double f) { inner.bootstrapTwoOutput(t, a, b, scale * f); });
}

void OutsourcedRoad::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out,
                                             double a) const {
    Input o = input(in);
    o.inner.pipeline->integerToRootsBootstrap(o.t, o.t, a * o.compensation);
    switchBack(o.t, out, o.level);
}

void OutsourcedRoad::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                             RingCiphertext &out_imag, double a) const {
    twoOutputs(in, out_real, out_imag,
               [a](const BootPipeline &inner, const RingCiphertext &t, RingCiphertext &re,
                   RingCiphertext &im,
                   double f) { inner.integerToRootsBootstrap(t, re, im, a * f); });
}

// ---- Multi-secret roads -----------------------------------------------------------------

void OutsourcedRoad::refuseUnswitchableConjInvOutput(
    const Interpolator &interp, u64 level_in, const std::shared_ptr<ContextContent> &out_context,
    u64 level_out) const {
    // The results are the Interpolator's (conjugate-invariant) ciphertexts at
    // level_in; the modulus switch keeps the primes both chains share from
    // the bottom up to the first that differs, removes the rest of the input
    // primes and adds the rest of the output primes. It cannot run when
    // nothing differs, when the output level is outside the output chain, or
    // when a prime it adds is one it removes (a prime the two chains hold at
    // different positions: FGfO's prime one level above its output level is
    // FGf's prime one level above its encryption level).
    const std::shared_ptr<ContextContent> &from =
        detail::HomEvaluatorAccess::context(interp.getEval());
    const std::vector<Modulus> &qs = from->getPrimeModuli().getModuli();
    const std::vector<Modulus> &ps = out_context->getPrimeModuli().getModuli();
    bool switchable = level_in < qs.size() && level_out < ps.size();
    u64 c = 0;
    while (switchable && c <= std::min(level_in, level_out) && qs[c].getPrime() == ps[c].getPrime())
        ++c;
    switchable = switchable && c <= std::min(level_in, level_out);
    for (u64 added = c; switchable && added <= level_out; ++added)
        for (u64 removed = c; switchable && removed <= level_in; ++removed)
            switchable = ps[added].getPrime() != qs[removed].getPrime();
    if (!switchable)
        throw RuntimeException(
            kConjInvOutputPrefix + requireInner().core->context->getParameter().name +
            kConjInvOutputMiddle + out_context->getParameter().name + kConjInvOutputSuffix);
}

RingCiphertexts OutsourcedRoad::bootstrapMStoSS(const CiphertextMSRLWE &ms,
                                                const MStoSSKeyBundle &bundle,
                                                const Interpolator &interp,
                                                const HomEvaluatorImpl &e, double scale) const {
    const Inner &inner = requireInner(getNumSecret(core_.context));
    const std::int64_t before_s2c = BootCore::multiplier(core_.param.mult_before_s2c);
    CiphertextMSRLWE t(ms.getContext(), false, true);
    CiphertextMSRLWE u(inner.core->context, false, true);
    if (ms.getEncodingType() == EncodingType::COEFFICIENT) {
        t = ms;
        e.constants().multInteger(t, before_s2c, t);
    } else {
        e.levels().levelDown(ms, core_.minLevelForBootstrap(), t);
        e.constants().multInteger(t, before_s2c, t);
        transforms_.slotToCoeffMSRLWE(t, t);
    }
    t.setEncodingType(EncodingType::COEFFICIENT);
    ModulusSwitcher().embed(t, u);

    const u64 level_inner = inner.core->levelAfterFullSlotBootstrap();
    const HomEvaluatorImpl &out_eval = core_.requireOutputEvaluator();
    const std::shared_ptr<ContextContent> &out_context = out_eval.getContext();
    const u64 level_out = getEncryptionLevel(out_context);
    const std::shared_ptr<ContextContent> &outer = requireOutsourcedContext();
    const double f =
        BootCore::computeModulusSwitchCompensation(outer, out_context, level_inner, level_out);
    const RingCiphertexts results =
        inner.multi_secret->bootstrapMStoSSStepTwo(u, bundle, interp, outer, scale * f, false);
    return switchModulusInto(results, out_context, level_out);
}

RingCiphertexts OutsourcedRoad::batchBootstrap(const RingCiphertexts &in, RingCiphertexts prepared,
                                               const MultiSecretSwitchKeyBundle &bundle,
                                               const Interpolator &interp,
                                               const HomEvaluatorImpl &e,
                                               const std::shared_ptr<ContextContent> &out_context,
                                               double scale, bool conj_inv_output) const {
    const Inner &inner = requireInner(getNumSecret(core_.context));
    // Conjugate-invariant results (asked for on re-remove-I contexts only,
    // MultiSecretRoad::prepareBatch refuses the others) sit one level above
    // the inner output level and come back one level above the output
    // encryption level.
    u64 level_inner = inner.core->levelAfterFullSlotBootstrap();
    u64 level_out = getEncryptionLevel(e.getContext());
    if (conj_inv_output) {
        ++level_inner;
        ++level_out;
        refuseUnswitchableConjInvOutput(interp, level_inner, out_context, level_out);
    }
    // The batch is packed over the single-secret context, taken to the
    // coefficients here and bootstrapped in the inner context.
    for (RingCiphertext &p : prepared)
        p.setContext(bundle.getSSContext());
    CiphertextMSRLWE packed(core_.context, false, true);
    MultiSecretConverter().SStoMSBisection(prepared, bundle.getSStoMSBisectionKeyBundle(), packed);
    if (in[0].getEncodingType() == EncodingType::SLOT)
        transforms_.slotToCoeffMSRLWE(packed, packed);
    packed.setEncodingType(EncodingType::COEFFICIENT);

    const std::shared_ptr<ContextContent> &outer = requireOutsourcedContext();
    const double f = BootCore::computeModulusSwitchCompensation(outer, in[0].getContext(),
                                                                level_inner, level_out);
    packed.setContext(inner.core->context);
    const RingCiphertexts results = inner.multi_secret->bootstrapMStoSSStepTwo(
        packed, bundle.getMStoSSKeyBundle(), interp, outer, scale * f, conj_inv_output);
    return switchModulusInto(results, out_context, level_out);
}

} // namespace Quelt
