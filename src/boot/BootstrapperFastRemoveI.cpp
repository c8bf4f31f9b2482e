// The bootstrapper's enable operations of the fast removeI road: the road's
// own state (FastRemoveIRoad), the output evaluator of its multi-secret form,
// and the outsourced form that enables the road on the inner bootstrapper.

#include "Quelt/Exception.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Interpolator.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "eval/HomEvaluatorImpl.hpp"

namespace Quelt {

namespace {

// The results of the multi-secret roads are single-secret ciphertexts, which
// the output evaluator conjugates and sums with keys of one secret.
void requireSingleSecretOutput(const HomEvaluator &eval) {
    requireSecretCount(detail::HomEvaluatorAccess::context(eval)->getParameter().num_secret, 1,
                       BootstrapperImpl::kOutputEvaluatorSecrets);
}

} // namespace

void BootstrapperImpl::enableFastRemoveI(const std::shared_ptr<ContextContent> &ctx_embed,
                                         const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                         const RingSwitchKey &key, const RingSwitchKey &key_back,
                                         const Interpolator &interp) {
    fast_remove_i_.enable(ctx_embed, ctx_conj_inv, key, key_back, interp);
}

void BootstrapperImpl::enableFastRemoveIMSRLWE(const std::shared_ptr<ContextContent> &ctx_embed,
                                               const std::shared_ptr<ContextContent> &ctx_complex,
                                               const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                               const RingSwitchKey &key,
                                               const RingSwitchKey &key_back,
                                               const Interpolator &interp, const HomEvaluator &eval,
                                               const char *set_up) {
    requireSingleSecretOutput(eval);
    fast_remove_i_.enableMultiSecret(ctx_embed, ctx_complex, ctx_conj_inv, key, key_back, interp,
                                     set_up);
    core_.output_eval = detail::HomEvaluatorAccess::impl(eval);
}

void BootstrapperImpl::enableOutsourcedFastRemoveIMSRLWE(
    const std::shared_ptr<ContextContent> &ctx_outer,
    const std::shared_ptr<ContextContent> &ctx_embed,
    const std::shared_ptr<ContextContent> &ctx_complex,
    const std::shared_ptr<ContextContent> &ctx_conj_inv, const RingSwitchKey &key,
    const RingSwitchKey &key_back, const Interpolator &interp, const HomEvaluator &eval) {
    if (!inner_)
        throw RuntimeException(kNoInnerForFastRemoveIMessage);
    // The inner bootstrapper first: should it fail, this one is unchanged.
    inner_->enableFastRemoveIMSRLWE(ctx_embed, ctx_complex, ctx_conj_inv, key, key_back, interp,
                                    eval, FastRemoveIRoad::kEnableOutsourcedFastRemoveIMSRLWE);
    outsourced_.setOuterContext(ctx_outer);
    core_.output_eval = detail::HomEvaluatorAccess::impl(eval);
}

} // namespace Quelt
