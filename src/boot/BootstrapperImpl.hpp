#pragma once

#include "Quelt/RingSwitchKey.hpp"
#include "boot/BootConstantsCache.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootForms.hpp"
#include "boot/BootPipeline.hpp"
#include "boot/BootTransforms.hpp"
#include "boot/FastRemoveIRoad.hpp"
#include "boot/FusedRaiseRoad.hpp"
#include "boot/MultiSecretRoad.hpp"
#include "boot/OutsourcedRoad.hpp"
#include "boot/SparseSecretRaise.hpp"

#include <memory>
#include <optional>

namespace Quelt {

class ContextContent;
class HomEvaluator;
class HomEvaluatorImpl;
class Interpolator;

// The state behind a Bootstrapper (shared by its copies). It owns the core
// (context, evaluator, settings and modes, constants cache, output
// evaluator) and builds every part with the parts it uses, in one direction:
// the sparse-secret raise and the fused raise; the transforms on those; the
// fast removeI road; the pipeline on the transforms and that road; the
// multi-secret and batch roads on the same; the outsourced road on the
// transforms and the inner bootstrapper's pipeline and multi-secret road; and
// the forms on the pipeline and the roads. No part refers back to it. It
// drives the evaluator implementation of the HomEvaluator it was built from,
// so the keys it uses are that evaluator's key pack. See
// include/Quelt/Bootstrapper.hpp for the facade's contract.
//
// Nothing here takes a lock: the constants cache must not change while
// another thread bootstraps. BootConstants and the fused constants guard
// their per-device copies themselves.
class BootstrapperImpl {
public:
    static constexpr const char *kNotBootstrappableMessage =
        "The Parameter does not support bootstrap";
    static constexpr const char *kNoSparseCompanionPrefix = "[bootstrap] ";
    static constexpr const char *kNoSparseCompanionMiddle =
        " has no sparse-secret companion to raise its modulus with: bootstrap on ";
    static constexpr const char *kNoInnerForFastRemoveIMessage =
        "[Bootstrapper] There is no internal outsourced bootstrapper. Enable outsourcing first";
    // An output evaluator of the multi-secret roads over a context of
    // several secrets (what differs follows).
    static constexpr const char *kOutputEvaluatorSecrets =
        "[Bootstrapper] The output evaluator must be over a context of one secret, as the "
        "results of the multi-secret roads are";

    // Construction in this order: the settings of the context, the
    // bootstrappable check, the empty entry of log slot count 0, the constants
    // of log_slots (the full count when absent), and the fused constants on a
    // context that fuses the modulus raise.
    BootstrapperImpl(const HomEvaluator &eval, bool min_key, std::optional<u64> log_slots);
    // The same with the sparse-secret companion context (stored, with a key
    // switcher over it, before the bootstrappable check) and its three checks
    // right after the bootstrappable check.
    BootstrapperImpl(const HomEvaluator &eval,
                     const std::shared_ptr<ContextContent> &context_sparse, bool min_key,
                     std::optional<u64> log_slots);

    BootstrapperImpl(const BootstrapperImpl &) = delete;
    BootstrapperImpl &operator=(const BootstrapperImpl &) = delete;
    ~BootstrapperImpl();

    // ---- Core ------------------------------------------------------------------

    const BootCore &getCore() const { return core_; }
    const std::shared_ptr<ContextContent> &getContext() const { return core_.context; }
    const std::shared_ptr<HomEvaluatorImpl> &getEvaluator() const { return core_.eval; }
    const BootParameter &getBootParameter() const { return core_.param; }
    // The DFT constants per log slot count.
    BootConstantsCache &getConstants() { return core_.constants; }
    const BootConstantsCache &getConstants() const { return core_.constants; }
    u64 getLevelAfterFullSlotBootstrap() const { return core_.levelAfterFullSlotBootstrap(); }
    u64 getMinLevelForBootstrap() const { return core_.minLevelForBootstrap(); }

    // ---- Modes -------------------------------------------------------------------

    const BootModes &getModes() const { return core_.modes; }
    void setC2Suseminkey(bool use_min_key) { core_.modes.c2s_use_min_key = use_min_key; }
    // This bootstrapper's mode and its inner bootstrapper's.
    void setStatusUseMultiplyConstBeforeS2C(bool use);

    // ---- Parts ---------------------------------------------------------------------

    const SparseSecretRaise &getSparseRaise() const { return sparse_raise_; }
    // The fused-raise road: its prime set and constants (empty until
    // initFuseModRaise), its preparation and first CoeffToSlot step.
    const FusedRaiseRoad &getFusedRaise() const { return fused_raise_; }
    const BootTransforms &getTransforms() const { return transforms_; }
    const FastRemoveIRoad &getFastRemoveI() const { return fast_remove_i_; }
    const BootPipeline &getPipeline() const { return pipeline_; }
    MultiSecretRoad &getMultiSecret() { return multi_secret_; }
    const MultiSecretRoad &getMultiSecret() const { return multi_secret_; }
    const OutsourcedRoad &getOutsourced() const { return outsourced_; }
    const BootForms &getForms() const { return forms_; }

    // ---- Enabling the roads ----------------------------------------------------------

    // OutsourcedRoad::enable with inner's parts, then eval as the output
    // evaluator. A failure changes nothing.
    void enableOutsourcing(const std::shared_ptr<BootstrapperImpl> &inner,
                           const std::shared_ptr<HomEvaluatorImpl> &eval);
    // Builds the prime set {q_0, q_(L+1)} (L the chain length) and, per
    // device, the level-1 polynomials holding the residues of those two primes
    // of the first CoeffToSlot step's plaintexts at the full log slot count.
    // The full-slot constants are made first when they are absent. Throws the
    // prime set's messages, "[BootConstants] The fused modulus raise needs two
    // temporary primes", and what makeBootConstants throws.
    void initFuseModRaise();
    // FastRemoveIRoad::enable (BootstrapperFastRemoveI.cpp).
    void enableFastRemoveI(const std::shared_ptr<ContextContent> &ctx_embed,
                           const std::shared_ptr<ContextContent> &ctx_conj_inv,
                           const RingSwitchKey &key, const RingSwitchKey &key_back,
                           const Interpolator &interp);
    // kOutputEvaluatorSecrets unless eval's context has one secret (nothing
    // changes then), FastRemoveIRoad::enableMultiSecret (whose refusals at
    // the bootstraps name `set_up`, the call the caller made), then eval's
    // implementation as the output evaluator.
    void enableFastRemoveIMSRLWE(const std::shared_ptr<ContextContent> &ctx_embed,
                                 const std::shared_ptr<ContextContent> &ctx_complex,
                                 const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                 const RingSwitchKey &key, const RingSwitchKey &key_back,
                                 const Interpolator &interp, const HomEvaluator &eval,
                                 const char *set_up = FastRemoveIRoad::kEnableFastRemoveIMSRLWE);
    // On an outer bootstrapper of the outsourced road: the inner
    // bootstrapper's enableFastRemoveIMSRLWE with the remaining arguments,
    // then ctx_outer as the outsourced context and eval's implementation as
    // this bootstrapper's output evaluator. Throws
    // kNoInnerForFastRemoveIMessage without an inner bootstrapper; nothing
    // changes then.
    void enableOutsourcedFastRemoveIMSRLWE(const std::shared_ptr<ContextContent> &ctx_outer,
                                           const std::shared_ptr<ContextContent> &ctx_embed,
                                           const std::shared_ptr<ContextContent> &ctx_complex,
                                           const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                           const RingSwitchKey &key, const RingSwitchKey &key_back,
                                           const Interpolator &interp, const HomEvaluator &eval);

private:
    BootstrapperImpl(const HomEvaluator &eval,
                     const std::shared_ptr<ContextContent> &context_sparse, bool min_key,
                     std::optional<u64> log_slots, bool sparse_checks);
    // Steps 2 to 5 of construction; `sparse_checks` adds the three checks of
    // the sparse-secret companion after the bootstrappable check.
    void construct(std::optional<u64> log_slots, bool sparse_checks);

    BootCore core_;
    // The companion is set only by the sparse-secret constructors.
    SparseSecretRaise sparse_raise_;
    FusedRaiseRoad fused_raise_;
    BootTransforms transforms_;
    // The fast removeI road, empty until it is enabled.
    FastRemoveIRoad fast_remove_i_;
    BootPipeline pipeline_;
    MultiSecretRoad multi_secret_;
    // The outsourced road, empty until it is enabled.
    OutsourcedRoad outsourced_;
    BootForms forms_;
    // The inner bootstrapper of the outsourced road, for its modes and its
    // fast removeI road.
    std::shared_ptr<BootstrapperImpl> inner_;
};

} // namespace Quelt
