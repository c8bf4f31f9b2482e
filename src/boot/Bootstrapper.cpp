/*
 * Forwards each public Bootstrapper call to the BootstrapperImpl held in impl_, handing it to the
 * part that serves it. The constants cache makes, loads and removes DFT constants, BootForms runs
 * the bootstrap variants, BootTransforms runs the standalone SlotToCoeff calls, and the
 * implementation itself enables the roads and sets the modes. The constructors differ only in
 * whether a sparse-secret companion context and a log slot count are given; an absent count
 * reaches the implementation as std::nullopt. The multi-secret and batch calls first check that
 * their key bundles hold keys, so a missing key fails before any bootstrap work starts.
 */
#include "Quelt/Bootstrapper.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "eval/HomEvaluatorImpl.hpp"

namespace Quelt {

namespace {

// A bundle made by its constructor and never generated or loaded holds no
// keys; it is refused, with the conversions' messages for a missing key,
// before any work.
void requireKeys(const MStoSSKeyBundle &bundle) {
    if (!bundle.holdsKeys())
        throw RuntimeException(MultiSecretConverter::kMStoSSKeyMissing);
}

void requireKeys(const MultiSecretSwitchKeyBundle &bundle) {
    // The checks go from the inside out: first the SS-to-MS bundle nested in the bisection bundle,
    // then the bisection bundle, then the outer bundle. When several layers are empty, the
    // innermost missing one names the error.
    const SStoMSBisectionKeyBundle &bisection = bundle.getSStoMSBisectionKeyBundle();
    if (!bisection.getSStoMSKeyBundle().holdsKeys())
        throw RuntimeException(MultiSecretConverter::kSStoMSKeyMissing);
    if (!bisection.holdsKeys())
        throw RuntimeException(MultiSecretConverter::kIncreaseNSKeyMissing);
    if (!bundle.holdsKeys())
        throw RuntimeException(MultiSecretConverter::kMStoSSKeyMissing);
}

} // namespace

// With no log slot count, BootstrapperImpl::construct makes constants for the full slot count of
// the evaluator's context.
Bootstrapper::Bootstrapper(const HomEvaluator &eval, bool min_key)
    : impl_(std::make_shared<BootstrapperImpl>(eval, min_key, std::nullopt)) {}

// Here the constants are made for log_slots instead of the full count.
Bootstrapper::Bootstrapper(const HomEvaluator &eval, u64 log_slots, bool min_key)
    : impl_(std::make_shared<BootstrapperImpl>(eval, min_key, log_slots)) {}

// Passing a companion context selects the implementation constructor that also runs the companion
// checks, right after the bootstrappable check.
Bootstrapper::Bootstrapper(const HomEvaluator &eval,
                           const std::shared_ptr<ContextContent> &context_sparse, bool min_key)
    : impl_(std::make_shared<BootstrapperImpl>(eval, context_sparse, min_key, std::nullopt)) {}

Bootstrapper::Bootstrapper(const HomEvaluator &eval,
                           const std::shared_ptr<ContextContent> &context_sparse, u64 log_slots,
                           bool min_key)
    : impl_(std::make_shared<BootstrapperImpl>(eval, context_sparse, min_key, log_slots)) {}

// Only asks the cache and makes no constants, so a false result is not changed by this call.
bool Bootstrapper::isBootstrapReady(u64 log_slots) const {
    return impl_->getConstants().isBootstrapReady(log_slots);
}

void Bootstrapper::makeBootConstants(u64 log_slots) {
    impl_->getConstants().makeBootConstants(log_slots);
}

void Bootstrapper::makeBootConstants(u64 log_slots, const std::vector<u64> &log_dft_sizes) {
    // Without explicit levels, the cache gets the levels {1, 2, 3} and no scale. The four-argument
    // form makes the same call with caller-chosen values.
    impl_->getConstants().makeBootConstants(log_slots, log_dft_sizes, {1, 2, 3}, std::nullopt);
}

void Bootstrapper::makeBootConstants(u64 log_slots, const std::vector<u64> &log_dft_sizes,
                                     const std::vector<u64> &levels, std::optional<double> scale) {
    impl_->getConstants().makeBootConstants(log_slots, log_dft_sizes, levels, scale);
}

std::vector<std::vector<Message>>
Bootstrapper::getMessageV0Diagonals(u64 log_slots, const std::vector<u64> &log_dft_sizes) {
    return impl_->getConstants().getMessageV0Diagonals(log_slots, log_dft_sizes);
}

// The three load calls and the two remove calls below all forward to the cache with the same log
// slot count and device.
void Bootstrapper::loadBootConstants(u64 log_slots, const Device &device) {
    impl_->getConstants().loadBootConstants(log_slots, device);
}
void Bootstrapper::loadS2CConstants(u64 log_slots, const Device &device) {
    impl_->getConstants().loadS2CConstants(log_slots, device);
}
void Bootstrapper::loadC2SConstants(u64 log_slots, const Device &device) {
    impl_->getConstants().loadC2SConstants(log_slots, device);
}
void Bootstrapper::removeExceptS2CConstants(u64 log_slots, const Device &device) {
    impl_->getConstants().removeExceptS2CConstants(log_slots, device);
}
void Bootstrapper::removeExceptC2SConstants(u64 log_slots, const Device &device) {
    impl_->getConstants().removeExceptC2SConstants(log_slots, device);
}

u64 Bootstrapper::getLevelAfterFullSlotBootstrap() const {
    return impl_->getLevelAfterFullSlotBootstrap();
}
u64 Bootstrapper::getMinLevelForBootstrap() const { return impl_->getMinLevelForBootstrap(); }

// Each bootstrap variant is served by BootForms, and its complex flag, scale or keep_real flag
// passes through unchanged.
void Bootstrapper::bootstrap(const Ciphertext &in, Ciphertext &out, bool complex) const {
    impl_->getForms().bootstrap(in, out, complex);
}
void Bootstrapper::bootstrap(const Ciphertext &in, Ciphertext &out_real, Ciphertext &out_imag,
                             double scale) const {
    impl_->getForms().bootstrap(in, out_real, out_imag, scale);
}
void Bootstrapper::bootstrapExtended(const Ciphertext &in, Ciphertext &out, bool complex) const {
    impl_->getForms().bootstrapExtended(in, out, complex);
}
void Bootstrapper::bootstrapExtended(const Ciphertext &in, Ciphertext &out_real,
                                     Ciphertext &out_imag) const {
    impl_->getForms().bootstrapExtended(in, out_real, out_imag);
}
void Bootstrapper::halfBoot(const Ciphertext &in, Ciphertext &out, bool complex,
                            bool keep_real) const {
    impl_->getForms().halfBoot(in, out, complex, keep_real);
}
void Bootstrapper::halfBoot(const Ciphertext &in, Ciphertext &out_real,
                            Ciphertext &out_imag) const {
    impl_->getForms().halfBoot(in, out_real, out_imag);
}
void Bootstrapper::slotToCoeff(const Ciphertext &in, Ciphertext &out) const {
    impl_->getTransforms().levelDownAndSlotToCoeff(in, out);
}
void Bootstrapper::slotToCoeffSingleStep(const Ciphertext &in, Ciphertext &out,
                                         std::pair<u64, u64> range) const {
    impl_->getTransforms().slotToCoeffSingleStep(in, out, range);
}
// The multi-secret single step throws when the input and output devices differ. On a
// small-parameter bootstrapper it first embeds an input of another context into the output's
// context (see BootTransforms::slotToCoeffSingleStepMSRLWE).
void Bootstrapper::slotToCoeffSingleStepMSRLWE(const HomEvaluator::CiphertextMSRLWE &in,
                                               HomEvaluator::CiphertextMSRLWE &out,
                                               std::pair<u64, u64> range) const {
    impl_->getTransforms().slotToCoeffSingleStepMSRLWE(in, out, range);
}
void Bootstrapper::integerToRootsBootstrap(const Ciphertext &in, Ciphertext &out) const {
    // The integer-to-roots forms fix the scale to 1.0.
    impl_->getForms().integerToRootsBootstrap(in, out, 1.0);
}
void Bootstrapper::integerToRootsBootstrap(const Ciphertext &in, Ciphertext &out_real,
                                           Ciphertext &out_imag) const {
    impl_->getForms().integerToRootsBootstrap(in, out_real, out_imag, 1.0);
}

// The multi-secret forms replace the caller's lists only once the
// implementation has returned, so a failure leaves them as they were.
void Bootstrapper::bootstrapMStoSS(const CiphertextMSRLWE &in, const MStoSSKeyBundle &bundle,
                                   const Interpolator &interp, std::vector<Ciphertext> &out) const {
    // A bundle without keys throws kMStoSSKeyMissing here, before the forms run, and out is left
    // untouched.
    requireKeys(bundle);
    // The forms get the scale 1.0, and their returned list replaces out.
    out = impl_->getForms().bootstrapMStoSS(in, bundle, interp, 1.0);
}
void Bootstrapper::bootstrapMStoSS(const CiphertextMSRLWE &in, const MStoSSKeyBundle &bundle,
                                   const Interpolator &interp, std::vector<Ciphertext> &out_real,
                                   std::vector<Ciphertext> &out_imag) const {
    requireKeys(bundle);
    // The caller's lists are passed in and also received back as a pair, which is unpacked and
    // moved into them after the call returns.
    auto [re, im] = impl_->getForms().bootstrapMStoSS(in, bundle, interp, out_real, out_imag);
    out_real = std::move(re);
    out_imag = std::move(im);
}
void Bootstrapper::bootstrapMStoSSOptimized(const CiphertextMSRLWE &in,
                                            const MStoSSKeyBundle &bundle,
                                            const Interpolator &interp,
                                            std::vector<Ciphertext> &out) const {
    // Same key check and fixed scale 1.0 as bootstrapMStoSS, but on the forms' optimized entry.
    requireKeys(bundle);
    out = impl_->getForms().bootstrapMStoSSOptimized(in, bundle, interp, 1.0);
}
void Bootstrapper::batchBootstrap(const std::vector<Ciphertext> &in,
                                  const MultiSecretSwitchKeyBundle &bundle,
                                  const Interpolator &interp, std::vector<Ciphertext> &out,
                                  bool conj_inv_output) const {
    // A MultiSecretSwitchKeyBundle needs keys in all three layers checked by requireKeys before
    // batch bootstrapping begins.
    requireKeys(bundle);
    // conj_inv_output is forwarded, and the scale is fixed to 1.0.
    out = impl_->getForms().batchBootstrap(in, bundle, interp, 1.0, conj_inv_output);
}
void Bootstrapper::batchBootstrap(const std::vector<Ciphertext> &in,
                                  const MultiSecretSwitchKeyBundle &bundle,
                                  const Interpolator &interp, std::vector<Ciphertext> &out_real,
                                  std::vector<Ciphertext> &out_imag) const {
    requireKeys(bundle);
    auto [re, im] = impl_->getForms().batchBootstrap(in, bundle, interp, out_real, out_imag);
    out_real = std::move(re);
    out_imag = std::move(im);
}
void Bootstrapper::batchBootstrapExtended(const std::vector<Ciphertext> &in,
                                          const MultiSecretSwitchKeyBundle &bundle,
                                          const Interpolator &interp,
                                          std::vector<Ciphertext> &out) const {
    requireKeys(bundle);
    // This extended single-list form passes no scale to the forms at all.
    out = impl_->getForms().batchBootstrapExtended(in, bundle, interp);
}
void Bootstrapper::batchBootstrapExtended(const std::vector<Ciphertext> &in,
                                          const MultiSecretSwitchKeyBundle &bundle,
                                          const Interpolator &interp,
                                          std::vector<Ciphertext> &out_real,
                                          std::vector<Ciphertext> &out_imag) const {
    requireKeys(bundle);
    auto [re, im] =
        impl_->getForms().batchBootstrapExtended(in, bundle, interp, out_real, out_imag);
    out_real = std::move(re);
    out_imag = std::move(im);
}

void Bootstrapper::enableOutsourcing(const Bootstrapper &inner, const HomEvaluator &eval) {
    // inner's implementation is shared rather than rebuilt, and eval's implementation becomes this
    // bootstrapper's output evaluator.
    impl_->enableOutsourcing(inner.impl_, detail::HomEvaluatorAccess::impl(eval));
}
void Bootstrapper::enableOutsourcing(const Bootstrapper &inner) {
    // Without a separate evaluator, this bootstrapper's own evaluator becomes the output
    // evaluator.
    impl_->enableOutsourcing(inner.impl_, impl_->getEvaluator());
}

void Bootstrapper::enableConjInvOutput(const std::shared_ptr<ContextContent> &context) {
    // Goes straight to the multi-secret road for the given context; nothing is checked at this
    // level.
    impl_->getMultiSecret().enableConjInvOutput(context);
}

void Bootstrapper::enableFastRemoveI(const std::shared_ptr<ContextContent> &ctx_embed,
                                     const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                     const RingSwitchKey &key, const RingSwitchKey &key_back,
                                     const Interpolator &interp) {
    impl_->enableFastRemoveI(ctx_embed, ctx_conj_inv, key, key_back, interp);
}
void Bootstrapper::enableFastRemoveIMSRLWE(const std::shared_ptr<ContextContent> &ctx_embed,
                                           const std::shared_ptr<ContextContent> &ctx_complex,
                                           const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                           const RingSwitchKey &key, const RingSwitchKey &key_back,
                                           const Interpolator &interp, const HomEvaluator &eval) {
    // set_up keeps its default here, so later refusals at the bootstraps name this call. The
    // outsourced form passes its own call name instead.
    impl_->enableFastRemoveIMSRLWE(ctx_embed, ctx_complex, ctx_conj_inv, key, key_back, interp,
                                   eval);
}
void Bootstrapper::enableOutsourcedFastRemoveIMSRLWE(
    const std::shared_ptr<ContextContent> &ctx_outer,
    const std::shared_ptr<ContextContent> &ctx_embed,
    const std::shared_ptr<ContextContent> &ctx_complex,
    const std::shared_ptr<ContextContent> &ctx_conj_inv, const RingSwitchKey &key,
    const RingSwitchKey &key_back, const Interpolator &interp, const HomEvaluator &eval) {
    // Needs enableOutsourcing first. Without an inner bootstrapper it throws, and neither
    // bootstrapper changes.
    impl_->enableOutsourcedFastRemoveIMSRLWE(ctx_outer, ctx_embed, ctx_complex, ctx_conj_inv, key,
                                             key_back, interp, eval);
}

// The setter goes through the implementation while the getter reads the modes directly. Unlike
// setStatusUseMultiplyConstBeforeS2C, this mode is not copied to an inner bootstrapper.
void Bootstrapper::setC2Suseminkey(bool use_min_key) { impl_->setC2Suseminkey(use_min_key); }
bool Bootstrapper::getC2Suseminkey() const { return impl_->getModes().c2s_use_min_key; }
void Bootstrapper::setStatusUseMultiplyConstBeforeS2C(bool use) {
    impl_->setStatusUseMultiplyConstBeforeS2C(use);
}
bool Bootstrapper::getStatusUseMultiplyConstBeforeS2C() const {
    return impl_->getModes().multiply_const_before_s2c;
}

std::shared_ptr<ContextContent> Bootstrapper::getContext() const { return impl_->getContext(); }

} // namespace Quelt
