#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "boot/ModularReduction.hpp"
#include "foundation/WordArith.hpp"

#include <utility>

namespace Quelt {

class BootTransforms;
class FastRemoveIRoad;
class HomEvaluatorImpl;
struct BootCore;

// One bootstrap of a ring ciphertext on the bootstrapper's own chain: the
// input levelled down (to 3, or 0 under coefficient bootstrapping), times
// mult_before_s2c, SlotToCoeff, the modulus raise to the top of the chain,
// folding of sparse slots, CoeffToSlot, the conjugate-and-add, one rescale
// and the modular reduction; on isReRemoveI contexts the complex road ends
// on the fast removeI road. A full-slot bootstrap ends at
// levelAfterFullSlotBootstrap(). Also the entry checks of a bootstrap and the
// roots-of-unity bootstrap. It runs on what it is built with: the core, the
// transforms and the fast removeI road. The outsourced road runs it on the
// inner bootstrapper; BootForms chooses between the two.
class BootPipeline {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;

    static constexpr const char *kBootLevelMessage =
        "[bootstrap] Level of ciphertext should be >= 3.";
    static constexpr const char *kBootSizeMessage = "[bootstrap] Size should be 2";
    static constexpr const char *kBootConstantsPrefix =
        "[bootstrap] Bootstrapping constants for log slots ";
    static constexpr const char *kCounterMessage = "The Operand should have rescale counter zero";
    static constexpr const char *kNoExtendedMessage =
        "This parameter does not support extended bootstrap";
    static constexpr const char *kExtendedLevelMessage =
        "[bootstrap extended] Level of ciphertext should be >= 4.";
    static constexpr const char *kExtendedSizeMessage = "[bootstrap extended] Size should be 2";
    static constexpr const char *kRealBootMessage =
        "Real bootstrap is not enabled for this parameter";
    static constexpr const char *kAliasedOutputsMessage =
        "[bootstrap] The real and the imaginary output must be two different ciphertexts";
    static constexpr const char *kDiscreteG10Message =
        "[bootstrap] Discrete_G10 returns half of its reduction's result (its level-0 scale is "
        "its whole 42-bit base prime and the multiplier 2 divides the amplitude): use "
        "Discrete_G10A";
    static constexpr const char *kSmallNoCoeffToSlotPrefix = "[bootstrap] ";
    static constexpr const char *kSmallNoCoeffToSlotMiddle =
        " is a small parameter and keeps no CoeffToSlot constants: bootstrap on its parent ";
    static constexpr const char *kSmallNoCoeffToSlotSuffix =
        " (or through enableOutsourcing where the preset outsources its bootstrap) and move the "
        "result to the small chain";

    // The three outlive the pipeline.
    BootPipeline(const BootCore &core, const BootTransforms &transforms,
                 const FastRemoveIRoad &fast_remove_i);
    BootPipeline(const BootPipeline &) = delete;
    BootPipeline &operator=(const BootPipeline &) = delete;

    // ---- Entry checks -------------------------------------------------------------

    // The entry checks of a bootstrap, in order: level (slot-encoded input
    // below 3 unless coefficient bootstrapping), two polynomials, constants of
    // the input's log slot count (none needed for 0), rescale counter 0.
    void checkBootstrappable(const RingCiphertext &ct) const;
    // The same for the extended bootstrap: the parameter's support, level 4
    // (1 under coefficient bootstrapping), two polynomials, counter 0.
    void checkExtendedBootstrappable(const RingCiphertext &ct) const;
    // The constants of log slot count s exist (none needed for 0), else
    // kBootConstantsPrefix + s + the cache's missing-constants suffix.
    void requireConstants(u64 s) const;
    // Roads measured far below their precision on the presets' own chains
    // and settings (kDiscreteG10Message), refused before any
    // work rather than returning wrong values.
    static void refuseUnreachedReduction(ParameterPreset preset);

    // ---- One bootstrap, without entry checks -----------------------------------------

    // The complex or the real road, the result times `scale`; keep_real keeps
    // the conjugate-invariant result of the fast removeI road.
    void bootstrapOnce(const RingCiphertext &in, RingCiphertext &out, bool complex, double scale,
                       bool keep_real) const;
    // The real and imaginary parts of the slots, each times `scale`, on the
    // level of the complex road's result. On isReRemoveI and isCoeffBoot
    // contexts they are the complex road's result split by conjugation.
    void bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                            RingCiphertext &out_imag, double scale) const;
    // Everything up to the conjugate-and-add: CoeffToSlot's result with one
    // rescale pending and the input's log slot count.
    RingCiphertext bootstrapExceptRemoveI(const RingCiphertext &in) const;
    // exp(2 pi i x)-style roots of the integer part of the raised input
    // (see evaluateExponential), one output or real and imaginary parts.
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out, double a) const;
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                 RingCiphertext &out_imag, double a) const;
    // The complex road on an isReRemoveI context. With keep_real out is the
    // conjugate-invariant ciphertext of [Re m, Im m]; otherwise the message
    // in this context (followed by slotToCoeff under coefficient
    // bootstrapping) with in's log slot count. Throws
    // FastRemoveIRoad::kFastRemoveINotEnabledMessage before any work unless
    // an enable operation ran.
    void fastRemoveIBootstrap(const RingCiphertext &in, RingCiphertext &out, double scale,
                              bool keep_real) const;

    // re = t + conj(t) and im = i (conj(t) - t) on eval: twice the real and
    // the imaginary parts, with t's rescale counter.
    static void splitParts(const HomEvaluatorImpl &eval, const RingCiphertext &t,
                           RingCiphertext &re, RingCiphertext &im);

    // ---- Modular reduction (on the core's evaluator and settings) ----------------

    // What the modular reduction runs on: the evaluator, the context, its
    // bootstrapping settings and the multiply-before-SlotToCoeff mode.
    ModReductionEnv modReductionEnv() const;
    // The reduction's removeI and evaluateExponential on that environment
    // (its other steps take modReductionEnv() directly).
    void removeI(const RingCiphertext &in, RingCiphertext &out, double scale) const;
    void evaluateExponential(const RingCiphertext &in, RingCiphertext &out, double a) const;

private:
    // t = bootstrapExceptRemoveI(in) split into t + conj(t) and
    // i (conj(t) - t), both rescaled.
    std::pair<RingCiphertext, RingCiphertext> rescaledParts(const RingCiphertext &in) const;
    // The two halves the complex road (without fast removeI) combines:
    // rescaledParts(in) reduced, each times `scale`. They are the
    // slots' real and imaginary parts, or under coefficient bootstrapping the
    // two halves of the message's coefficients in slots (SlotToCoeff of
    // re + i im gives the message).
    void reducedHalves(const RingCiphertext &in, RingCiphertext &re, RingCiphertext &im,
                       double scale) const;

    const BootCore &core_;
    const BootTransforms &transforms_;
    const FastRemoveIRoad &fast_remove_i_;
};

} // namespace Quelt
