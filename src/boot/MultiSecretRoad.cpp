// The multi-secret and batch roads of bootstrapping on the bootstrapper's own
// chain: one MSRLWE ciphertext bootstrapped in the multi-secret ring and
// split into single-secret ciphertexts (MStoSS), and batches of RLWE
// ciphertexts packed into one MSRLWE ciphertext first. The modular reduction
// of every single-secret result runs through the caller's Interpolator.

#include "boot/MultiSecretRoad.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/FastRemoveIRoad.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <cstdint>
#include <utility>

namespace Quelt {

namespace {

using RingCiphertext = MultiSecretRoad::RingCiphertext;
using RingCiphertexts = MultiSecretRoad::RingCiphertexts;
using CiphertextMSRLWE = MultiSecretRoad::CiphertextMSRLWE;

const HomEvaluatorImpl &interpolatorEvaluator(const Interpolator &interp) {
    return *detail::HomEvaluatorAccess::impl(interp.getEval());
}

const std::shared_ptr<ContextContent> &interpolatorContext(const Interpolator &interp) {
    return detail::HomEvaluatorAccess::context(interp.getEval());
}

} // namespace

MultiSecretRoad::MultiSecretRoad(const BootCore &core, const BootTransforms &transforms,
                                 const FastRemoveIRoad &fast_remove_i)
    : core_(core), transforms_(transforms), fast_remove_i_(fast_remove_i) {}

void MultiSecretRoad::requireNonEmpty(const RingCiphertexts &in) {
    if (in.empty())
        throw RuntimeException(kEmptyBatchMessage);
}

void MultiSecretRoad::requireCount(const RingCiphertexts &results, u64 n) {
    if (results.size() != n)
        throw RuntimeException(kResultCountMessage);
}

const HomEvaluatorImpl &MultiSecretRoad::singleSecretEvaluator(const Interpolator &interp) const {
    if (isReRemoveI(core_.context))
        return core_.requireOutputEvaluator();
    return interpolatorEvaluator(interp);
}

// ---- MStoSS ------------------------------------------------------------------------------

CiphertextMSRLWE MultiSecretRoad::bootstrapMStoSSStepOne(const CiphertextMSRLWE &ct) const {
    const HomEvaluatorImpl &eval = *core_.eval;
    CiphertextMSRLWE out(ct);
    eval.levels().levelDown(ct, core_.minLevelForBootstrap(), out);
    eval.constants().multInteger(out, BootCore::multiplier(core_.param.mult_before_s2c), out);
    return out;
}

MultiSecretRoad::RingCiphertexts MultiSecretRoad::splitAndRemoveI(const CiphertextMSRLWE &t,
                                                                  const MStoSSKeyBundle &bundle,
                                                                  const Interpolator &interp,
                                                                  double scale) const {
    const HomEvaluatorImpl &eval = *core_.eval;
    CiphertextMSRLWE conj(t);
    eval.multiSecret().conjugateMSRLWE(t, conj);
    CiphertextMSRLWE re(t);
    eval.add(t, conj, re);
    CiphertextMSRLWE im(t);
    eval.sub(conj, t, im);
    eval.constants().multImagUnit(im, im);
    eval.levels().rescale(re);
    eval.levels().rescale(im);

    const MultiSecretConverter converter;
    const std::shared_ptr<ContextContent> &out_context = interpolatorContext(interp);
    RingCiphertexts a;
    RingCiphertexts b;
    converter.MStoSS(re, bundle, out_context, a);
    converter.MStoSS(im, bundle, out_context, b);
    requireCount(b, a.size());

    const HomEvaluatorImpl &ev = interpolatorEvaluator(interp);
    RingCiphertexts results;
    results.reserve(a.size());
    for (u64 i = 0; i < a.size(); ++i) {
        interp.removeI(a[i], a[i], scale);
        interp.removeI(b[i], b[i], scale);
        ev.constants().multImagUnit(b[i], b[i]);
        ev.add(b[i], a[i], b[i]);
        results.push_back(std::move(b[i]));
    }
    return results;
}

MultiSecretRoad::RingCiphertexts MultiSecretRoad::bootstrapMStoSSStepTwo(
    const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle, const Interpolator &interp,
    const std::shared_ptr<ContextContent> &out_context, double scale, bool conj_inv_output) const {
    refuseUnreachedChain(getParameterPreset(core_.context));
    // The state of the fast removeI road is read only at the end; a
    // bootstrapper without it is refused before the back half starts.
    if (isReRemoveI(core_.context))
        fast_remove_i_.requireMultiSecret(conj_inv_output);
    const std::int64_t before_c2s = BootCore::multiplier(core_.param.mult_before_c2s);
    const u64 s = ms.getLogSlots();
    const u64 full = getLogFullSlots(core_.context);
    const bool fused = isFuseModRaiseSupported(core_.context) && s == full;
    // A fused raise without its keys is refused before the back half starts.
    if (fused)
        transforms_.checkFusedKeys();
    const HomEvaluatorImpl &eval = *core_.eval;

    CiphertextMSRLWE t(ms);
    t.setEncodingType(EncodingType::SLOT);
    if (ms.getEncodingType() == EncodingType::SLOT && !isCoeffBoot(core_.context))
        transforms_.slotToCoeffMSRLWE(t, t);

    if (!fused) {
        transforms_.raiseToTop(t);
        // Sparse slots: the raised coefficients summed over the slot period.
        CiphertextMSRLWE rotated(t);
        for (u64 i = s; i < full; ++i) {
            eval.multiSecret().leftRotateMSRLWE(t, u64{1} << i, rotated);
            eval.add(t, rotated, t);
        }
        eval.constants().multInteger(t, before_c2s, t);
    } else {
        // Fused: the bodies over the fused prime set and the mask over the
        // whole chain, times mult_before_c2s; the first CoeffToSlot step
        // finishes the raise.
        transforms_.raiseFused(t);
    }
    transforms_.coeffToSlotMSRLWE(t, t);
    t.setLogSlots(s);

    if (!isReRemoveI(core_.context))
        return splitAndRemoveI(t, bundle, interp, scale);
    return fast_remove_i_.finishBootstrapMSRLWE(std::move(t), bundle, interp, out_context, scale,
                                                conj_inv_output);
}

MultiSecretRoad::RingCiphertexts MultiSecretRoad::bootstrapMStoSS(const CiphertextMSRLWE &ms,
                                                                  const MStoSSKeyBundle &bundle,
                                                                  const Interpolator &interp,
                                                                  double scale) const {
    // The fast removeI road reduces in the Interpolator's conjugate-invariant
    // context and brings the complex results back by halving the degree of
    // the complex evaluator's ring, which lands in the output evaluator's
    // context (the context the two-output form splits on), as on the batch
    // road; the Interpolator's context has no half-degree embedding.
    if (!isReRemoveI(core_.context))
        return bootstrapMStoSSStepTwo(bootstrapMStoSSStepOne(ms), bundle, interp,
                                      interpolatorContext(interp), scale, false);
    fast_remove_i_.requireMultiSecret(false);
    return bootstrapMStoSSStepTwo(bootstrapMStoSSStepOne(ms), bundle, interp,
                                  core_.requireOutputEvaluator().getContext(), scale, false);
}

MultiSecretRoad::RingCiphertexts
MultiSecretRoad::bootstrapMStoSSOptimized(const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle,
                                          const Interpolator &interp, double scale) const {
    if (!isDoubleHoistingSupported(core_.context))
        throw RuntimeException(kNoDoubleHoistingMessage);
    refuseUnreachedChain(getParameterPreset(core_.context));
    const std::int64_t before_c2s = BootCore::multiplier(core_.param.mult_before_c2s);
    const HomEvaluatorImpl &eval = *core_.eval;
    CiphertextMSRLWE t = bootstrapMStoSSStepOne(ms);
    transforms_.slotToCoeffMSRLWE(t, t);

    // The raise over every polynomial's own primes (no sparse secret here),
    // then folding of sparse slots.
    if (t.getPoly(0).isNTT())
        t.backwardNTT();
    transforms_.levelRecover(t, t, getLength(core_.context) - 1);
    t.forwardNTT();
    CiphertextMSRLWE rotated(t);
    for (u64 i = ms.getLogSlots(); i < getLogFullSlots(core_.context); ++i) {
        eval.multiSecret().leftRotateMSRLWE(t, u64{1} << i, rotated);
        eval.add(t, rotated, t);
    }

    eval.constants().multInteger(t, before_c2s, t);
    transforms_.coeffToSlotMSRLWEDoubleHoist(t, t);
    t.setLogSlots(ms.getLogSlots());
    return splitAndRemoveI(t, bundle, interp, scale);
}

// ---- Batches -------------------------------------------------------------------------------

void MultiSecretRoad::checkBatchBootstrappable(const RingCiphertexts &cts) const {
    requireNonEmpty(cts);
    const Parameter &parameter = core_.context->getParameter();
    for (const RingCiphertext &ct : cts) {
        if (ct.getEncodingType() == EncodingType::SLOT && ct.getLevel() < 3 &&
            !isCoeffBoot(core_.context))
            throw RuntimeException(kBatchLevelMessage);
        if (!parameter.batch_bootstrap)
            throw RuntimeException(kNoBatchBootstrapMessage);
        if (parameter.small_parameter && !isOutsourcedBootstrapSupported(core_.context))
            throw RuntimeException(kSmallNotOutsourcedMessage);
        if (ct.getRescaleCounter() != 0)
            throw RuntimeException(HomEvaluatorImpl::kRescaleCounterNotZero);
    }
}

MultiSecretRoad::PreparedBatch MultiSecretRoad::prepareBatch(const RingCiphertexts &in,
                                                             const Interpolator &interp,
                                                             bool conj_inv_output) const {
    checkBatchBootstrappable(in);
    const u64 k = getNumSecret(core_.context);
    if (k != 2 && k != 4 && k != 8 && k != 16)
        throw RuntimeException(kBatchNumberMessage);
    // The packed ciphertext goes through SlotToCoeff or not as a whole, by
    // the first input's encoding: a batch mixing slot and coefficient
    // encodings would give the others a wrong result.
    for (const RingCiphertext &c : in)
        if (c.getEncodingType() != in[0].getEncodingType())
            throw RuntimeException(kBatchEncodingsMessage);

    // Each input levelled down and times mult_before_s2c on e; a
    // coefficient-encoded input goes to level 0 through NTT form.
    const HomEvaluatorImpl &e = singleSecretEvaluator(interp);
    const std::int64_t before_s2c = BootCore::multiplier(core_.param.mult_before_s2c);
    RingCiphertexts prepared;
    prepared.reserve(in.size());
    for (const RingCiphertext &c : in) {
        RingCiphertext p(c);
        if (c.getEncodingType() == EncodingType::SLOT) {
            e.levels().levelDown(c, core_.minLevelForBootstrap(), p);
            e.constants().multInteger(p, before_s2c, p);
        } else {
            p.setEncodingType(EncodingType::SLOT);
            p.forwardNTT();
            e.levels().levelDown(p, 0, p);
            e.constants().multInteger(p, before_s2c, p);
            p.setEncodingType(EncodingType::COEFFICIENT);
        }
        prepared.push_back(std::move(p));
    }

    std::shared_ptr<ContextContent> out_context = e.getContext();
    if (conj_inv_output) {
        if (!conj_inv_output_context_)
            throw RuntimeException(kNoConjInvOutputMessage);
        // Only the fast removeI road reduces in a conjugate-invariant ring.
        // Without it the back half returns complex ciphertexts of the
        // Interpolator's context whatever is asked: on this chain they would
        // come back in place of conjugate-invariant results, and the
        // outsourced road would switch them, one level short of where it
        // takes them to be, into the conjugate-invariant context.
        if (!isReRemoveI(core_.context)) {
            if (isCoeffBoot(core_.context))
                throw RuntimeException(kCoeffBootConjInvMessage);
            throw RuntimeException(kConjInvOutputWithoutReRemoveIPrefix +
                                   core_.context->getParameter().name +
                                   kConjInvOutputWithoutReRemoveISuffix);
        }
        out_context = conj_inv_output_context_;
    }
    return {std::move(prepared), e, std::move(out_context)};
}

MultiSecretRoad::RingCiphertexts MultiSecretRoad::batchOnOwnChain(
    const RingCiphertexts &in, const RingCiphertexts &prepared,
    const MultiSecretSwitchKeyBundle &bundle, const Interpolator &interp,
    const std::shared_ptr<ContextContent> &out_context, double scale, bool conj_inv_output) const {
    const std::shared_ptr<ContextContent> &context = core_.context;
    const MultiSecretConverter converter;
    CiphertextMSRLWE ms(context, false, true);
    converter.SStoMSBisection(prepared, bundle.getSStoMSBisectionKeyBundle(), ms);
    RingCiphertexts results = bootstrapMStoSSStepTwo(ms, bundle.getMStoSSKeyBundle(), interp,
                                                     out_context, scale, conj_inv_output);
    if (!isCoeffBoot(context))
        return results;
    if (conj_inv_output)
        throw RuntimeException(kCoeffBootConjInvMessage);
    // Coefficient bootstrapping ends in slot form: SlotToCoeff of the
    // packed results brings the messages back to the coefficients.
    CiphertextMSRLWE packed(context, false, true);
    converter.SStoMSBisection(results, bundle.getSStoMSBisectionKeyBundle(), packed);
    transforms_.slotToCoeffMSRLWE(packed, packed);
    if (!isReRemoveI(context))
        converter.MStoSS(packed, bundle.getMStoSSKeyBundle(), interpolatorContext(interp), results);
    else
        converter.MStoSS(packed, bundle.getMStoSSKeyBundleComplex(), bundle.getSSContext(),
                         results);
    // Each result carries its input's message where the input held it:
    // in the slots, or in the coefficients of a coefficient-encoded input.
    requireCount(results, in.size());
    for (u64 i = 0; i < in.size(); ++i)
        results[i].setEncodingType(in[i].getEncodingType());
    return results;
}

} // namespace Quelt
