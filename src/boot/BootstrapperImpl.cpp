/*
 * Builds a BootstrapperImpl: both public constructors delegate to the private one, which wires
 * every part over the shared core and then calls construct. construct refuses a context that
 * cannot bootstrap, and an outsourcing preset flagged for the sparse raise that has no sparse
 * companion. It then makes the constants and, where the context supports it, the fused raise. The
 * remaining methods keep one mode in step with the inner bootstrapper and install that inner
 * bootstrapper.
 */
#include "boot/BootstrapperImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <string>

namespace Quelt {

// With no companion context, the sparse checks are off.
BootstrapperImpl::BootstrapperImpl(const HomEvaluator &eval, bool min_key,
                                   std::optional<u64> log_slots)
    : BootstrapperImpl(eval, nullptr, min_key, log_slots, false) {}

BootstrapperImpl::BootstrapperImpl(const HomEvaluator &eval,
                                   const std::shared_ptr<ContextContent> &context_sparse,
                                   bool min_key, std::optional<u64> log_slots)
    : BootstrapperImpl(eval, context_sparse, min_key, log_slots, true) {}

// Members are built in their declaration order, which these initializers follow. Later parts take
// earlier ones by reference, so reordering the members in the header would hand some parts unbuilt
// objects.
BootstrapperImpl::BootstrapperImpl(const HomEvaluator &eval,
                                   const std::shared_ptr<ContextContent> &context_sparse,
                                   bool min_key, std::optional<u64> log_slots, bool sparse_checks)
    : core_(detail::HomEvaluatorAccess::context(eval), detail::HomEvaluatorAccess::impl(eval),
            min_key),
      sparse_raise_(core_.context, context_sparse), fused_raise_(core_.context, core_.eval),
      transforms_(core_, sparse_raise_, fused_raise_), fast_remove_i_(core_.context, core_.eval),
      pipeline_(core_, transforms_, fast_remove_i_),
      multi_secret_(core_, transforms_, fast_remove_i_), outsourced_(core_, transforms_),
      forms_(core_, pipeline_, multi_secret_, outsourced_) {
    construct(log_slots, sparse_checks);
}

BootstrapperImpl::~BootstrapperImpl() = default;

namespace {

// Whether the preset has a sparse-secret companion to raise the modulus with
// (a preset may carry the flag and serve only as another road's ring).
bool hasSparseCompanion(ParameterPreset preset) {
    // The lookup is called only for its throw: a RuntimeException means there is no companion, and
    // any other exception propagates.
    try {
        getSparseParameterPresetFor(preset);
        return true;
    } catch (const RuntimeException &) {
        return false;
    }
}

} // namespace

void BootstrapperImpl::construct(std::optional<u64> log_slots, bool sparse_checks) {
    const std::shared_ptr<ContextContent> &context = core_.context;
    if (!isBootstrappableParameter(context))
        throw RuntimeException(kNotBootstrappableMessage);
    const Parameter &parameter = context->getParameter();
    // An outsourcing companion flagged for the sparse-secret raise without a
    // sparse companion (KAPLO_3_BTS_OUTSOURCE_REAL) can never raise.
    if (parameter.outsourcing_parameter && parameter.sparse_secret_encapsulation &&
        parameter.preset != ParameterPreset::CUSTOM && !hasSparseCompanion(parameter.preset))
        throw RuntimeException(kNoSparseCompanionPrefix + parameter.name +
                               kNoSparseCompanionMiddle +
                               (parameter.parent_preset ? Parameter(*parameter.parent_preset).name
                                                        : std::string("another preset")));
    if (sparse_checks)
        sparse_raise_.checkCompanion();
    core_.constants.makeBootConstants(log_slots ? *log_slots : getLogFullSlots(context));
    // initFuseModRaise makes the full-slot constants itself, so it works even when log_slots chose
    // a smaller count.
    if (isFuseModRaiseSupported(context))
        initFuseModRaise();
}

// ---- Modes and the outsourced road -------------------------------------------------------

void BootstrapperImpl::setStatusUseMultiplyConstBeforeS2C(bool use) {
    core_.modes.multiply_const_before_s2c = use;
    // The inner bootstrapper's mode is written through its core_ directly rather than through its
    // setter.
    if (inner_)
        inner_->core_.modes.multiply_const_before_s2c = use;
}

void BootstrapperImpl::enableOutsourcing(const std::shared_ptr<BootstrapperImpl> &inner,
                                         const std::shared_ptr<HomEvaluatorImpl> &eval) {
    // Each part shares the ownership of the inner bootstrapper.
    outsourced_.enable(OutsourcedRoad::Inner{{inner, &inner->core_},
                                             {inner, &inner->pipeline_},
                                             {inner, &inner->multi_secret_}},
                       *eval);
    core_.output_eval = eval;
    inner_ = inner;
}

} // namespace Quelt
