#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "foundation/WordArith.hpp"

#include <memory>
#include <vector>

namespace Quelt {

class BootPipeline;
class BootTransforms;
class ContextContent;
class HomEvaluatorImpl;
class Interpolator;
class MStoSSKeyBundle;
class MultiSecretRoad;
class MultiSecretSwitchKeyBundle;
struct BootCore;

// The outsourced road of a bootstrapper over a context with outsourced
// bootstrapping: SlotToCoeff runs here, the rest of the bootstrap on the
// inner bootstrapper over the outsourcing companion's chain (its pipeline,
// or the back half of its multi-secret road), and the results are switched
// down to the output evaluator's chain (BootCore::output_eval), the
// compensation of that switch applied by the inner bootstrap. The road holds
// the inner bootstrapper's parts and the outer context of the outsourced
// multi-secret fast removeI road; it runs on the core and the transforms it
// is built with.
//
// Empty until enable runs. Nothing here takes a lock: enabling must not run
// while another thread bootstraps.
class OutsourcedRoad {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;
    using RingCiphertexts = std::vector<RingCiphertext>;

    static constexpr const char *kNoOutsourcingMessage =
        "[Bootstrapper] The parameter does not support outsourced bootstrap";
    static constexpr const char *kOutsourcingMismatchMessage =
        "[Bootstrapper] The parameter and input outsourcing parameter does not match";
    static constexpr const char *kOutputEvaluatorMessage =
        "[Bootstrapper] The parameter of the input HomEvaluator should be single secret and not "
        "small";
    // The most bits the inner modulus of an outsourced road may fall short
    // of the output chain's (a larger shortfall is refused by enable).
    static constexpr double kMaxShortInnerModulusBits = 8.0;
    static constexpr const char *kShortInnerModulusPrefix =
        "[Bootstrapper] The outsourced road through ";
    static constexpr const char *kShortInnerModulusMiddle =
        " returns its result from a modulus smaller than the output chain's at its encryption "
        "level by ";
    static constexpr const char *kShortInnerModulusSuffix =
        " bits, which the switch back multiplies the error by: bootstrap on the preset's own "
        "chain";
    static constexpr const char *kNoInnerBootstrapperMessage =
        "[Bootstrapper] The outsourced bootstrap needs the inner bootstrapper: run "
        "enableOutsourcing first";
    static constexpr const char *kNoOutsourcedContextMessage =
        "[Bootstrapper] The outsourced context is not set: run enableOutsourcedFastRemoveIMSRLWE "
        "first";
    static constexpr const char *kKeepRealPrefix =
        "[halfBoot] keep_real is not available on the road outsourced to ";
    static constexpr const char *kKeepRealSuffix =
        " (its result cannot come back one level above the encryption level): call halfBoot "
        "with keep_real = false";
    static constexpr const char *kConjInvOutputPrefix =
        "[batchBootstrap] conj_inv_output is not available on the road outsourced to ";
    static constexpr const char *kConjInvOutputMiddle =
        " (its conjugate-invariant results cannot be switched back one level above the "
        "encryption level onto the chain of ";
    static constexpr const char *kConjInvOutputSuffix =
        ", the context set by enableConjInvOutput): call batchBootstrap with conj_inv_output = "
        "false";

    // The inner bootstrapper as the road uses it: its core (context and
    // output level), its pipeline and its multi-secret road. The pointers
    // share the ownership of the inner bootstrapper, so dropping the caller's
    // handle leaves nothing dangling.
    struct Inner {
        std::shared_ptr<const BootCore> core;
        std::shared_ptr<const BootPipeline> pipeline;
        std::shared_ptr<const MultiSecretRoad> multi_secret;
    };

    // The two outlive the road.
    OutsourcedRoad(const BootCore &core, const BootTransforms &transforms);
    OutsourcedRoad(const OutsourcedRoad &) = delete;
    OutsourcedRoad &operator=(const OutsourcedRoad &) = delete;

    // Checks, in this order, that the context supports outsourced
    // bootstrapping (kNoOutsourcingMessage), that the inner preset is its
    // outsourcing companion (kOutsourcingMismatchMessage), that output's
    // context is single-secret and not small (kOutputEvaluatorMessage) and
    // that the inner modulus at its output level falls short of the output
    // chain's at its encryption level by at most kMaxShortInnerModulusBits
    // (kShortInnerModulus*); then stores inner. A failure changes nothing.
    // The bootstrapper makes `output` its output evaluator.
    void enable(Inner inner, const HomEvaluatorImpl &output);
    // The outer context of the outsourced multi-secret fast removeI road.
    void setOuterContext(std::shared_ptr<ContextContent> ctx_outer) {
        outsourced_context_ = std::move(ctx_outer);
    }

    bool isEnabled() const { return inner_.pipeline != nullptr; }
    // The inner bootstrapper's parts (all null until enable).
    const Inner &getInner() const { return inner_; }
    // The same, refused with kNoInnerBootstrapperMessage until enable.
    const Inner &requireInner() const;
    // The same for a bootstrap whose ciphertext carries `secrets` secrets
    // (one on the ring roads, the bootstrapper's on the multi-secret ones):
    // an inner bootstrapper of another count is refused with
    // requireSetUpSecrets (kInnerRole), before any work.
    const Inner &requireInner(u64 secrets) const;
    static constexpr const char *kInnerRole =
        "outsourced road runs the middle of the bootstrap on it";
    // The outer context (kNoOutsourcedContextMessage when it is not set).
    const std::shared_ptr<ContextContent> &requireOutsourcedContext() const;
    const std::shared_ptr<ContextContent> &getOutsourcedContext() const {
        return outsourced_context_;
    }

    // ---- Ring roads ---------------------------------------------------------------
    //
    // No entry checks; kNoInnerBootstrapperMessage, the inner bootstrapper's
    // secret count (one) and the output evaluator's message come before any
    // work.

    // The inner pipeline's bootstrapOnce. keep_real is refused first
    // (kKeepRealPrefix + inner name + kKeepRealSuffix): a kept real part
    // would come back one level above the inner encryption level, which the
    // switch back cannot take.
    void bootstrap(const RingCiphertext &in, RingCiphertext &out, bool complex, double scale,
                   bool keep_real) const;
    void bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                            RingCiphertext &out_imag, double scale) const;
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out, double a) const;
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                 RingCiphertext &out_imag, double a) const;

    // ---- Multi-secret roads -----------------------------------------------------

    // MStoSS: levelled down (or a coefficient-encoded input as it is) and
    // times mult_before_s2c on e (the single-secret evaluator), SlotToCoeff
    // here, the back half on the inner bootstrapper, the results switched
    // onto the output evaluator's chain.
    RingCiphertexts bootstrapMStoSS(const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle,
                                    const Interpolator &interp, const HomEvaluatorImpl &e,
                                    double scale) const;
    // A prepared batch (MultiSecretRoad::prepareBatch, on e) packed over the
    // single-secret context, taken to the coefficients here, the back half on
    // the inner bootstrapper, the results switched into out_context.
    // Conjugate-invariant results (conj_inv_output) leave the inner road one
    // level above its output level and are switched to one level above the
    // output encryption level; where the modulus switch cannot take them
    // there (FGfO's prime at the level they leave is FGf's prime at the level
    // they come back to), the call is refused before any work with kConjInvOutputPrefix
    // + inner name + kConjInvOutputMiddle + out_context's name +
    // kConjInvOutputSuffix.
    RingCiphertexts batchBootstrap(const RingCiphertexts &in, RingCiphertexts prepared,
                                   const MultiSecretSwitchKeyBundle &bundle,
                                   const Interpolator &interp, const HomEvaluatorImpl &e,
                                   const std::shared_ptr<ContextContent> &out_context, double scale,
                                   bool conj_inv_output) const;

private:
    // Throws the conj_inv_output refusal above unless the Interpolator's
    // ciphertexts at level_in can be switched onto out_context at level_out.
    void refuseUnswitchableConjInvOutput(const Interpolator &interp, u64 level_in,
                                         const std::shared_ptr<ContextContent> &out_context,
                                         u64 level_out) const;
    // What every ring form shares before the inner bootstrap.
    struct Input;
    // The input levelled down by the output evaluator (to 3 when it is
    // slot-encoded, 0 under coefficient bootstrapping or for a coefficient
    // input), SlotToCoeff here for a slot-encoded input, then marked
    // coefficient-encoded, out of NTT form and written over the inner
    // context; with the compensation of the modulus switch back to the
    // encryption level of the output evaluator.
    Input input(const RingCiphertext &in) const;
    // The inner result switched down to `level` of the output evaluator's
    // context.
    void switchBack(const RingCiphertext &u, RingCiphertext &out, u64 level) const;
    // run(t, a, b, compensation) on the inner bootstrapper, then both results
    // switched back into out_real and out_imag.
    template <class Run>
    void twoOutputs(const RingCiphertext &in, RingCiphertext &out_real, RingCiphertext &out_imag,
                    const Run &run) const;

    const BootCore &core_;
    const BootTransforms &transforms_;
    Inner inner_;
    // The outer context of the outsourced multi-secret fast removeI road.
    std::shared_ptr<ContextContent> outsourced_context_;
};

} // namespace Quelt
