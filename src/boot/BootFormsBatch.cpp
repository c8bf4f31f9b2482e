// The multi-secret and batch bootstraps a caller asks for: the choice between
// the multi-secret road on this chain and the outsourced road, and the
// two-output and extended forms.

#include "boot/BootForms.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootPipeline.hpp"
#include "boot/MultiSecretRoad.hpp"
#include "boot/OutsourcedRoad.hpp"
#include "context/ContextContent.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>

namespace Quelt {

namespace {

using RingCiphertext = BootForms::RingCiphertext;
using RingCiphertexts = BootForms::RingCiphertexts;

// The number of bodies an MSRLWE ciphertext carries (a short ciphertext
// carries fewer than its context has secrets).
u64 bodyCount(const BootForms::CiphertextMSRLWE &ct) { return ct.getNumPoly() - 1; }

} // namespace

// ---- Two-output lists ---------------------------------------------------------------------

void BootForms::checkAllocated(u64 n, const RingCiphertexts &out_real,
                               const RingCiphertexts &out_imag) const {
    // An empty list is filled with ciphertexts of the output evaluator's
    // context; then both lists must hold one entry per result. The results
    // are split on the output evaluator, so it is required before any work.
    if (out_real.empty() || out_imag.empty())
        core_.requireOutputEvaluator();
    for (const RingCiphertexts *list : {&out_real, &out_imag})
        if (!list->empty() && list->size() != n)
            throw RuntimeException(kAllocatedCountMessage);
    core_.requireOutputEvaluator();
}

BootForms::RingCiphertextPair
BootForms::splitOnOutputEvaluator(const RingCiphertexts &results) const {
    const HomEvaluatorImpl &ev = core_.requireOutputEvaluator();
    RingCiphertextPair parts;
    for (const RingCiphertext &r : results) {
        RingCiphertext re(r.getContext(), false, true);
        RingCiphertext im(r.getContext(), false, true);
        BootPipeline::splitParts(ev, r, re, im);
        parts.first.push_back(std::move(re));
        parts.second.push_back(std::move(im));
    }
    return parts;
}

// ---- MStoSS ------------------------------------------------------------------------------

RingCiphertexts BootForms::bootstrapMStoSS(const CiphertextMSRLWE &ms,
                                           const MStoSSKeyBundle &bundle,
                                           const Interpolator &interp, double scale) const {
    if (isCoeffBoot(core_.context))
        throw RuntimeException(kMStoSSCoeffBootMessage);
    if (!outsourced_.isEnabled())
        return multi_secret_.bootstrapMStoSS(ms, bundle, interp, scale);
    return outsourced_.bootstrapMStoSS(ms, bundle, interp,
                                       multi_secret_.singleSecretEvaluator(interp), scale);
}

BootForms::RingCiphertextPair BootForms::bootstrapMStoSS(const CiphertextMSRLWE &ms,
                                                         const MStoSSKeyBundle &bundle,
                                                         const Interpolator &interp,
                                                         const RingCiphertexts &out_real,
                                                         const RingCiphertexts &out_imag) const {
    // Refused as the one-output form refuses it, before the output
    // evaluator is asked for: no evaluator lets it run.
    if (isCoeffBoot(core_.context))
        throw RuntimeException(kMStoSSCoeffBootMessage);
    const u64 n = bodyCount(ms);
    checkAllocated(n, out_real, out_imag);
    const RingCiphertexts results = bootstrapMStoSS(ms, bundle, interp, 0.5);
    MultiSecretRoad::requireCount(results, n);
    return splitOnOutputEvaluator(results);
}

RingCiphertexts BootForms::bootstrapMStoSSOptimized(const CiphertextMSRLWE &ms,
                                                    const MStoSSKeyBundle &bundle,
                                                    const Interpolator &interp,
                                                    double scale) const {
    return multi_secret_.bootstrapMStoSSOptimized(ms, bundle, interp, scale);
}

// ---- Batches -------------------------------------------------------------------------------

RingCiphertexts BootForms::batchBootstrap(const RingCiphertexts &in,
                                          const MultiSecretSwitchKeyBundle &bundle,
                                          const Interpolator &interp, double scale,
                                          bool conj_inv_output) const {
    MultiSecretRoad::PreparedBatch batch = multi_secret_.prepareBatch(in, interp, conj_inv_output);
    if (!outsourced_.isEnabled())
        return multi_secret_.batchOnOwnChain(in, batch.prepared, bundle, interp, batch.out_context,
                                             scale, conj_inv_output);
    return outsourced_.batchBootstrap(in, std::move(batch.prepared), bundle, interp, batch.eval,
                                      batch.out_context, scale, conj_inv_output);
}

BootForms::RingCiphertextPair BootForms::batchBootstrap(const RingCiphertexts &in,
                                                        const MultiSecretSwitchKeyBundle &bundle,
                                                        const Interpolator &interp,
                                                        const RingCiphertexts &out_real,
                                                        const RingCiphertexts &out_imag) const {
    MultiSecretRoad::requireNonEmpty(in);
    checkAllocated(in.size(), out_real, out_imag);
    const RingCiphertexts results = batchBootstrap(in, bundle, interp, 0.5, false);
    MultiSecretRoad::requireCount(results, in.size());
    return splitOnOutputEvaluator(results);
}

RingCiphertexts BootForms::batchBootstrapExtendedPasses(const RingCiphertexts &in,
                                                        const MultiSecretSwitchKeyBundle &bundle,
                                                        const Interpolator &interp,
                                                        bool half) const {
    MultiSecretRoad::requireNonEmpty(in);
    pipeline_.checkExtendedBootstrappable(in[0]);
    const HomEvaluatorImpl &ev = core_.requireOutputEvaluator();
    const auto [e1, e2] = core_.param.extended_exponents;
    const std::int64_t up1 = BootCore::powerOfTwo(e1);
    const std::int64_t up2 = BootCore::powerOfTwo(e2);
    const int down = static_cast<int>(e1) + (half ? 1 : 0);

    // First pass: the messages scaled down by 2^e1 (2^(e1+1) for half),
    // bootstrapped and scaled back.
    RingCiphertexts a;
    a.reserve(in.size());
    for (const RingCiphertext &c : in) {
        RingCiphertext t(c);
        ev.constants().mult(c, std::complex<double>(std::ldexp(1.0, -down), 0.0), t);
        a.push_back(std::move(t));
    }
    RingCiphertexts first = batchBootstrap(a, bundle, interp, 1.0, false);
    MultiSecretRoad::requireCount(first, in.size());
    for (RingCiphertext &t : first)
        ev.constants().multInteger(t, up1, t);

    // Second pass: the remaining errors scaled up by 2^e2 over the full slot
    // count, bootstrapped and scaled back by the reduction's scale. In the
    // half form first[i] is in[i] / 2 plus the first pass's error e, so
    // in[i] - 2 first[i] = -2e: halved by the scale (2^-(e2+1)) it cancels e
    // in the sum; at 2^-e2 the sum would keep -e, 2^e1 times a plain
    // bootstrap's error.
    const u64 log_slots = in[0].getLogSlots();
    RingCiphertexts d;
    d.reserve(in.size());
    for (u64 i = 0; i < in.size(); ++i) {
        RingCiphertext t(in[i]);
        ev.sub(in[i], first[i], t);
        if (half)
            ev.sub(t, first[i], t);
        ev.constants().multInteger(t, up2, t);
        t.setLogSlots(getLogFullSlots(core_.context));
        d.push_back(std::move(t));
    }
    const int back = static_cast<int>(e2) + (half ? 1 : 0);
    RingCiphertexts second = batchBootstrap(d, bundle, interp, std::ldexp(1.0, -back), false);
    MultiSecretRoad::requireCount(second, in.size());
    for (u64 i = 0; i < in.size(); ++i) {
        second[i].setLogSlots(log_slots);
        ev.add(first[i], second[i], first[i]);
    }
    return first;
}

RingCiphertexts BootForms::batchBootstrapExtended(const RingCiphertexts &in,
                                                  const MultiSecretSwitchKeyBundle &bundle,
                                                  const Interpolator &interp) const {
    return batchBootstrapExtendedPasses(in, bundle, interp, false);
}

RingCiphertexts BootForms::batchBootstrapExtendedMultHalf(const RingCiphertexts &in,
                                                          const MultiSecretSwitchKeyBundle &bundle,
                                                          const Interpolator &interp) const {
    return batchBootstrapExtendedPasses(in, bundle, interp, true);
}

BootForms::RingCiphertextPair BootForms::batchBootstrapExtended(
    const RingCiphertexts &in, const MultiSecretSwitchKeyBundle &bundle, const Interpolator &interp,
    const RingCiphertexts &out_real, const RingCiphertexts &out_imag) const {
    MultiSecretRoad::requireNonEmpty(in);
    checkAllocated(in.size(), out_real, out_imag);
    const RingCiphertexts results = batchBootstrapExtendedMultHalf(in, bundle, interp);
    MultiSecretRoad::requireCount(results, in.size());
    return splitOnOutputEvaluator(results);
}

} // namespace Quelt
