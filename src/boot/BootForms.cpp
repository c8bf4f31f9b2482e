// The ring bootstraps a caller asks for: the entry checks, the choice between
// the pipeline on this chain and the outsourced road, and the two-output,
// half and extended forms.

#include "boot/BootForms.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootPipeline.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/OutsourcedRoad.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <cmath>
#include <complex>
#include <cstdint>

namespace Quelt {

namespace {

using RingCiphertext = BootForms::RingCiphertext;

// A fresh ciphertext on the input's context. The extended forms use it for scratch values and for
// the outputs of each pass.
RingCiphertext emptyFormLike(const RingCiphertext &ct) {
    return RingCiphertext(ct.getContext(), false, true);
}

// The encoding the entry point takes, else its message.
void requireEncoding(const RingCiphertext &ct, EncodingType type, const char *message) {
    if (ct.getEncodingType() != type)
        throw RuntimeException(message);
}

} // namespace

BootForms::BootForms(const BootCore &core, const BootPipeline &pipeline,
                     const MultiSecretRoad &multi_secret, const OutsourcedRoad &outsourced)
    : core_(core), pipeline_(pipeline), multi_secret_(multi_secret), outsourced_(outsourced) {}

// ---- The road of one bootstrap ------------------------------------------------------------

void BootForms::bootstrapOnce(const RingCiphertext &in, RingCiphertext &out, bool complex,
                              double scale, bool keep_real) const {
    // Without outsourcing, the pipeline on this chain runs. The outsourced road first refuses the
    // presets whose reduction falls short.
    if (!outsourced_.isEnabled()) {
        pipeline_.bootstrapOnce(in, out, complex, scale, keep_real);
        return;
    }
    BootPipeline::refuseUnreachedReduction(getParameterPreset(core_.context));
    outsourced_.bootstrap(in, out, complex, scale, keep_real);
}

void BootForms::bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                                   RingCiphertext &out_imag, double scale) const {
    if (!outsourced_.isEnabled()) {
        pipeline_.bootstrapTwoOutput(in, out_real, out_imag, scale);
        return;
    }
    // On the outsourced road the aliasing of the two outputs is checked here, before the preset
    // check. The pipeline branch passes the outputs on unchanged.
    if (&out_real == &out_imag)
        throw RuntimeException(BootPipeline::kAliasedOutputsMessage);
    BootPipeline::refuseUnreachedReduction(getParameterPreset(core_.context));
    outsourced_.bootstrapTwoOutput(in, out_real, out_imag, scale);
}

void BootForms::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out,
                                        double a) const {
    if (outsourced_.isEnabled())
        outsourced_.integerToRootsBootstrap(in, out, a);
    else
        pipeline_.integerToRootsBootstrap(in, out, a);
}

void BootForms::integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                        RingCiphertext &out_imag, double a) const {
    // Aliased outputs are refused before either road is chosen.
    if (&out_real == &out_imag)
        throw RuntimeException(BootPipeline::kAliasedOutputsMessage);
    if (outsourced_.isEnabled())
        outsourced_.integerToRootsBootstrap(in, out_real, out_imag, a);
    else
        pipeline_.integerToRootsBootstrap(in, out_real, out_imag, a);
}

// ---- Entry points ---------------------------------------------------------------------

void BootForms::bootstrap(const RingCiphertext &in, RingCiphertext &out, bool complex) const {
    // The encoding is checked before bootstrappability, so a coefficient-encoded input reports
    // kSlotEncodedMessage.
    requireEncoding(in, EncodingType::SLOT, BootTransforms::kSlotEncodedMessage);
    pipeline_.checkBootstrappable(in);
    // The one-output entry always runs at scale 1.0 and without keep_real.
    bootstrapOnce(in, out, complex, 1.0, false);
}

void BootForms::bootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                          RingCiphertext &out_imag, double scale) const {
    requireEncoding(in, EncodingType::SLOT, BootTransforms::kSlotEncodedMessage);
    pipeline_.checkBootstrappable(in);
    bootstrapTwoOutput(in, out_real, out_imag, scale);
}

void BootForms::halfBoot(const RingCiphertext &in, RingCiphertext &out, bool complex,
                         bool keep_real) const {
    // A half bootstrap takes only coefficient-encoded input; it then runs on the same road as a
    // full bootstrap.
    requireEncoding(in, EncodingType::COEFFICIENT, kCoeffEncodedMessage);
    pipeline_.checkBootstrappable(in);
    bootstrapOnce(in, out, complex, 1.0, keep_real);
}

void BootForms::halfBoot(const RingCiphertext &in, RingCiphertext &out_real,
                         RingCiphertext &out_imag) const {
    requireEncoding(in, EncodingType::COEFFICIENT, kCoeffEncodedMessage);
    pipeline_.checkBootstrappable(in);
    bootstrapTwoOutput(in, out_real, out_imag, 1.0);
}

// ---- Extended forms ---------------------------------------------------------------------

const HomEvaluatorImpl &BootForms::extendedEvaluator(const RingCiphertext &in) const {
    // Both passes need their constants: the input's log slot count, then the
    // full count. Checked here so that a missing entry is reported before any
    // output changes.
    for (const u64 s : {in.getLogSlots(), getLogFullSlots(core_.context)})
        pipeline_.requireConstants(s);
    // Only a small parameter switches to the output evaluator, and only after the constants check,
    // so a missing entry is reported before a missing evaluator.
    if (!core_.context->getParameter().small_parameter)
        return *core_.eval;
    if (!core_.output_eval)
        throw RuntimeException(kNoOutputEvaluatorMessage);
    return *core_.output_eval;
}

void BootForms::bootstrapExtended(const RingCiphertext &in, RingCiphertext &out,
                                  bool complex) const {
    requireEncoding(in, EncodingType::SLOT, BootTransforms::kSlotEncodedMessage);
    pipeline_.checkExtendedBootstrappable(in);
    const HomEvaluatorImpl &ev = extendedEvaluator(in);
    const auto [e1, e2] = core_.param.extended_exponents;
    // The powers are computed before any output is written, so an exponent of 63 or more throws
    // kMultiplierMessage first.
    const std::int64_t up1 = BootCore::powerOfTwo(e1);
    const std::int64_t up2 = BootCore::powerOfTwo(e2);

    // First pass: the message scaled down by 2^e1, bootstrapped and scaled
    // back; its error is then 2^e1 times smaller relative to the message.
    RingCiphertext t = emptyFormLike(in);
    // With e1 = 10 the input is multiplied by 2^-10 = 1/1024. It is bootstrapped in place and then
    // multiplied by the integer 1024.
    ev.constants().mult(in, std::complex<double>(std::ldexp(1.0, -static_cast<int>(e1)), 0.0), t);
    bootstrapOnce(t, t, complex, 1.0, false);
    ev.constants().multInteger(t, up1, t);

    // Second pass: the remaining error scaled up by 2^e2, over the full slot
    // count, bootstrapped and scaled back by the reduction's scale.
    RingCiphertext d = emptyFormLike(in);
    // d = in - t is the error the first pass left, which is then scaled up by 2^e2.
    ev.sub(in, t, d);
    ev.constants().multInteger(d, up2, d);
    const u64 log_slots = d.getLogSlots();
    // The second pass runs over the full slot count with the complex road. Its scale of 2^-e2
    // undoes the scaling up, and the slot count is restored afterwards so the sum keeps the
    // input's slot count.
    d.setLogSlots(getLogFullSlots(core_.context));
    bootstrapOnce(d, d, true, std::ldexp(1.0, -static_cast<int>(e2)), false);
    d.setLogSlots(log_slots);
    // The output is the first-pass result plus the corrected error.
    ev.add(t, d, out);
}

void BootForms::bootstrapExtended(const RingCiphertext &in, RingCiphertext &out_real,
                                  RingCiphertext &out_imag) const {
    // Aliased outputs are refused before any pass starts.
    if (&out_real == &out_imag)
        throw RuntimeException(BootPipeline::kAliasedOutputsMessage);
    pipeline_.checkExtendedBootstrappable(in);
    const HomEvaluatorImpl &ev = extendedEvaluator(in);
    const auto [e1, e2] = core_.param.extended_exponents;
    const std::int64_t up2 = BootCore::powerOfTwo(e2);
    BootCore::powerOfTwo(e1);

    RingCiphertext a = emptyFormLike(in);
    ev.constants().mult(in, std::complex<double>(std::ldexp(1.0, -static_cast<int>(e1)), 0.0), a);
    RingCiphertext p = emptyFormLike(in);
    RingCiphertext q = emptyFormLike(in);
    // Adding each part to its conjugate doubles it. With a scale of 2^(e1-1), for example 512 for
    // e1 = 10, the parts therefore return 2^e1 times larger, which undoes the scaling down by
    // 2^-e1.
    bootstrapTwoOutput(a, p, q, std::ldexp(1.0, static_cast<int>(e1) - 1));
    RingCiphertext conj = emptyFormLike(in);
    ev.rotations().conjugate(p, conj);
    ev.add(p, conj, p);
    ev.rotations().conjugate(q, conj);
    ev.add(q, conj, q);
    // a, no longer needed as the scaled input, is reused to hold p + i*q, the complex value that
    // the first pass recovered.
    ev.constants().multImagUnit(q, a);
    ev.add(p, a, a);

    RingCiphertext d = emptyFormLike(in);
    // The remaining error is taken from the original input, not from the scaled-down copy.
    ev.sub(in, a, d);
    ev.constants().multInteger(d, up2, d);
    const u64 log_slots = d.getLogSlots();
    d.setLogSlots(getLogFullSlots(core_.context));
    RingCiphertext r = emptyFormLike(in);
    RingCiphertext i = emptyFormLike(in);
    bootstrapTwoOutput(d, r, i, std::ldexp(1.0, -static_cast<int>(e2)));
    // Only the two results get the input's slot count back; d is not read again.
    r.setLogSlots(log_slots);
    i.setLogSlots(log_slots);
    // Each output is its first-pass part plus the matching part of the second pass.
    ev.add(p, r, out_real);
    ev.add(q, i, out_imag);
}

} // namespace Quelt
