#pragma once

// The parts of a bootstrapper built on their own, without the bootstrapper,
// for the tests of one part. Each struct adds one layer to the ones below it,
// wired as the bootstrapper wires them: the core, the sparse-secret and fused
// raises and the transforms; then the fast removeI road and the pipeline;
// then the multi-secret road; then the outsourced road and the forms. Only
// what the bootstrapper's construction adds is left out: the constants (the
// tests make the ones they need) and the fused constants.

#include "Quelt/HomEvaluator.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootForms.hpp"
#include "boot/BootPipeline.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/FastRemoveIRoad.hpp"
#include "boot/FusedRaiseRoad.hpp"
#include "boot/MultiSecretRoad.hpp"
#include "boot/OutsourcedRoad.hpp"
#include "boot/SparseSecretRaise.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <memory>

namespace Quelt::test {

struct TransformParts {
    explicit TransformParts(const HomEvaluator &eval, bool min_key = false,
                            std::shared_ptr<ContextContent> context_sparse = nullptr)
        : core(detail::HomEvaluatorAccess::context(eval), detail::HomEvaluatorAccess::impl(eval),
               min_key),
          sparse_raise(core.context, std::move(context_sparse)),
          fused_raise(core.context, core.eval), transforms(core, sparse_raise, fused_raise) {}

    BootCore core;
    SparseSecretRaise sparse_raise;
    FusedRaiseRoad fused_raise;
    BootTransforms transforms;
};

struct PipelineParts : TransformParts {
    explicit PipelineParts(const HomEvaluator &eval, bool min_key = false,
                           std::shared_ptr<ContextContent> context_sparse = nullptr)
        : TransformParts(eval, min_key, std::move(context_sparse)),
          fast_remove_i(core.context, core.eval), pipeline(core, transforms, fast_remove_i) {}

    FastRemoveIRoad fast_remove_i;
    BootPipeline pipeline;
};

struct MultiSecretParts : PipelineParts {
    explicit MultiSecretParts(const HomEvaluator &eval, bool min_key = false)
        : PipelineParts(eval, min_key), multi_secret(core, transforms, fast_remove_i) {}

    MultiSecretRoad multi_secret;
};

struct AllParts : MultiSecretParts {
    explicit AllParts(const HomEvaluator &eval, bool min_key = false)
        : MultiSecretParts(eval, min_key), outsourced(core, transforms),
          forms(core, pipeline, multi_secret, outsourced) {}

    OutsourcedRoad outsourced;
    BootForms forms;
};

// The parts the outsourced road uses of an inner bootstrapper built as
// `parts`, each sharing its ownership.
inline OutsourcedRoad::Inner innerOf(const std::shared_ptr<MultiSecretParts> &parts) {
    return {{parts, &parts->core}, {parts, &parts->pipeline}, {parts, &parts->multi_secret}};
}

} // namespace Quelt::test
