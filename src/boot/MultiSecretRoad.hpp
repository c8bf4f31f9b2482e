#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "foundation/WordArith.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace Quelt {

class BootTransforms;
class ContextContent;
class FastRemoveIRoad;
class HomEvaluatorImpl;
class Interpolator;
class MStoSSKeyBundle;
class MultiSecretSwitchKeyBundle;
struct BootCore;

// The multi-secret and batch roads on the bootstrapper's own chain. An MSRLWE
// ciphertext of k bodies is bootstrapped once in the multi-secret ring
// (multi-secret SlotToCoeff, raise, folding, multi-secret CoeffToSlot) and
// split into k single-secret ciphertexts, each reduced by the caller's
// Interpolator, whose evaluator's context is the context of the results (or
// finished by the fast removeI road on re-remove-I contexts). A batch of 2,
// 4, 8 or 16 RLWE ciphertexts is first packed into one MSRLWE ciphertext.
// The outsourced road runs the back half (bootstrapMStoSSStepTwo) on the
// inner bootstrapper; BootForms chooses between the roads.
//
// The road owns one piece of state, the context of conjugate-invariant
// results (empty until enableConjInvOutput); it runs on the core, the
// transforms and the fast removeI road it is built with. Nothing here takes
// a lock: enableConjInvOutput must not run while another thread bootstraps.
class MultiSecretRoad {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;
    using RingCiphertexts = std::vector<RingCiphertext>;

    static constexpr const char *kEmptyBatchMessage =
        "[bootstrap] The list of ciphertexts is empty";
    static constexpr const char *kBatchLevelMessage =
        "[bootstrap] Level of ciphertext should be >= 3.";
    static constexpr const char *kNoBatchBootstrapMessage =
        "[Bootstrap] This parameter does not support batch bootstrap";
    static constexpr const char *kSmallNotOutsourcedMessage =
        "[Bootstrap] This small param does not support outsourced bootstrap.";
    static constexpr const char *kNoDoubleHoistingMessage =
        "This parameter does not support double hoisting.";
    static constexpr const char *kBatchNumberMessage =
        "The input batch number of batchBootstrap is not supported yet.";
    static constexpr const char *kBatchEncodingsMessage =
        "[Bootstrap] The ciphertexts of a batch must share one encoding type";
    static constexpr const char *kNoConjInvOutputMessage =
        "[Bootstrapper] enableConjInvOutput must be performed in advance if you want to use the "
        "conjugate invariant  output.";
    static constexpr const char *kCoeffBootConjInvMessage =
        "[Bootstrap] C2S-first bootstrap does not support conjugate invariant output.";
    static constexpr const char *kConjInvOutputWithoutReRemoveIPrefix =
        "[batchBootstrap] conj_inv_output is not available on ";
    static constexpr const char *kConjInvOutputWithoutReRemoveISuffix =
        " (without re-remove-I its results are reduced as complex ciphertexts of the "
        "Interpolator's context, not conjugate-invariant ones of the context set by "
        "enableConjInvOutput): call batchBootstrap with conj_inv_output = false";
    static constexpr const char *kResultCountMessage =
        "[Bootstrapper] A batch bootstrap returned another number of ciphertexts than it was "
        "given";

    // The three outlive the road.
    MultiSecretRoad(const BootCore &core, const BootTransforms &transforms,
                    const FastRemoveIRoad &fast_remove_i);
    MultiSecretRoad(const MultiSecretRoad &) = delete;
    MultiSecretRoad &operator=(const MultiSecretRoad &) = delete;

    void enableConjInvOutput(const std::shared_ptr<ContextContent> &context) {
        conj_inv_output_context_ = context;
    }
    const std::shared_ptr<ContextContent> &getConjInvOutputContext() const {
        return conj_inv_output_context_;
    }

    // kEmptyBatchMessage for an empty list.
    static void requireNonEmpty(const RingCiphertexts &in);
    // kResultCountMessage unless results holds n ciphertexts.
    static void requireCount(const RingCiphertexts &results, u64 n);
    // The evaluator of the single-secret work: the output evaluator on
    // re-remove-I contexts (BootCore::requireOutputEvaluator's message
    // when unset), the Interpolator's evaluator otherwise.
    const HomEvaluatorImpl &singleSecretEvaluator(const Interpolator &interp) const;

    // ---- MStoSS -------------------------------------------------------------------

    // The first step of a multi-secret bootstrap: ct levelled down to 3 (0
    // under coefficient bootstrapping), times the integer mult_before_s2c.
    CiphertextMSRLWE bootstrapMStoSSStepOne(const CiphertextMSRLWE &ct) const;
    // The back half of every multi-secret road: SlotToCoeff of a
    // slot-encoded input, the raise (ordinary, through the sparse secret, or
    // fused), folding, CoeffToSlot, and the split into single-secret
    // ciphertexts reduced by the Interpolator (or the fast removeI road into
    // out_context, or conjugate-invariant results).
    RingCiphertexts bootstrapMStoSSStepTwo(const CiphertextMSRLWE &ms,
                                           const MStoSSKeyBundle &bundle,
                                           const Interpolator &interp,
                                           const std::shared_ptr<ContextContent> &out_context,
                                           double scale, bool conj_inv_output) const;
    // Both steps: k refreshed RLWE ciphertexts of the Interpolator's context
    // (of the output evaluator's on re-remove-I contexts, after the checks of
    // requireMultiSecret and BootCore::requireOutputEvaluator), one per body
    // of ms, in the order of the secrets, each times scale.
    RingCiphertexts bootstrapMStoSS(const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle,
                                    const Interpolator &interp, double scale) const;
    // The hoisted form, on double-hoisting contexts only.
    RingCiphertexts bootstrapMStoSSOptimized(const CiphertextMSRLWE &ms,
                                             const MStoSSKeyBundle &bundle,
                                             const Interpolator &interp, double scale) const;

    // ---- Batches ------------------------------------------------------------------

    // The entry checks of a batch bootstrap on every ciphertext, in order:
    // level, the parameter's batch support, small parameter without
    // outsourcing, rescale counter. Throws kEmptyBatchMessage for an empty
    // list.
    void checkBatchBootstrappable(const RingCiphertexts &cts) const;
    // A batch ready for its road: the inputs levelled down and times
    // mult_before_s2c on the single-secret evaluator (a coefficient-encoded
    // input through level 0 in NTT form), that evaluator, and the context of
    // the results.
    struct PreparedBatch {
        RingCiphertexts prepared;
        const HomEvaluatorImpl &eval;
        std::shared_ptr<ContextContent> out_context;
    };
    // The checks of a batch in order (checkBatchBootstrappable, the number
    // of secrets, one encoding for all, the single-secret evaluator, the
    // context of conjugate-invariant results when they are asked for, and
    // that the context has re-remove-I then: kCoeffBootConjInvMessage under
    // coefficient bootstrapping, otherwise kConjInvOutputWithoutReRemoveIPrefix
    // + the context's name + kConjInvOutputWithoutReRemoveISuffix), then the
    // prepared batch.
    PreparedBatch prepareBatch(const RingCiphertexts &in, const Interpolator &interp,
                               bool conj_inv_output) const;
    // The batch road on this chain: pack, back half, and under coefficient
    // bootstrapping the way back to the coefficients.
    RingCiphertexts batchOnOwnChain(const RingCiphertexts &in, const RingCiphertexts &prepared,
                                    const MultiSecretSwitchKeyBundle &bundle,
                                    const Interpolator &interp,
                                    const std::shared_ptr<ContextContent> &out_context,
                                    double scale, bool conj_inv_output) const;

private:
    // Conjugate split, two MStoSS into the Interpolator's context, removeI of
    // each part and recombination: one result per body of t.
    RingCiphertexts splitAndRemoveI(const CiphertextMSRLWE &t, const MStoSSKeyBundle &bundle,
                                    const Interpolator &interp, double scale) const;

    const BootCore &core_;
    const BootTransforms &transforms_;
    const FastRemoveIRoad &fast_remove_i_;
    std::shared_ptr<ContextContent> conj_inv_output_context_;
};

} // namespace Quelt
