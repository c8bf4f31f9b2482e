/*
 * Holds the bootstrapper's error texts as static constexpr C strings in three groups, plus one
 * numeric limit, kMaxShortInnerModulusBits. BootstrapperMessages inherits all three groups, so a
 * class deriving from it reaches each constant without qualification. Because the groups are
 * separate bases, a name declared in two of them would make that lookup ambiguous and fail to
 * compile, so every name must stay unique across the groups. Some texts are pieces (Prefix,
 * Middle, Suffix) that end or begin with a space, so a value put between them stays a separate
 * word.
 */
#pragma once

namespace Quelt {

// The messages a bootstrapper throws and the one limit its outsourced road
// checks, in three groups below. BootstrapperMessages gathers them and
// BootstrapperImpl derives from it, so every text reads as
// BootstrapperImpl::kSomething as well; the parts it owns name them through
// BootstrapperMessages.

// Construction (BootstrapperImpl.cpp), the constants (BootConstantsCache),
// levels, the outsourced road and the entry checks of a batch.
struct BootSetupMessages {
    static constexpr const char *kNotBootstrappableMessage =
        "The Parameter does not support bootstrap";
    static constexpr const char *kNoSparseSecretMessage =
        "[Bootstrapper] context does not support sparse secret encapsulation";
    static constexpr const char *kSparsePresetMismatchMessage =
        "[Bootstrapper] parameter of context and context_sparse does not match";
    static constexpr const char *kSparseNumSecretMessage =
        "[Bootstrapper] The num_secret of subparameter for SSE does not match to the original's";
    // Ends in a space, so a slot limit appended after it reads as its own word.
    static constexpr const char *kLogSlotsTooLargeMessage =
        "[makeBootConstants] log_slots should not exceed ";
    // Read with kFusedSparseSlotsSuffix. The log slot count goes between the two pieces, and the
    // suffix's leading space separates the count from "on".
    static constexpr const char *kFusedSparseSlotsMessage =
        "[Bootstrapper] Sparse-slot bootstrapping needs the full log slot count ";
    static constexpr const char *kFusedSparseSlotsSuffix = " on this parameter";
    static constexpr const char *kDftSizesMismatchMessage =
        "[makeBootConstants] log_slots should be equal to the last element of log_dft_sizes";
    // The prefix ends and the suffix begins with a space. For log slots 5, the joined text reads
    // "Bootstrapping constants for log slots 5 do not exist."
    static constexpr const char *kMissingConstantsPrefix = "Bootstrapping constants for log slots ";
    static constexpr const char *kMissingConstantsSuffix = " do not exist.";
    static constexpr const char *kArcsineDegreeMessage = "This arcsine_degree is not supported";
    static constexpr const char *kLevelBudgetMessage =
        "[Bootstrapper] The chain is too short for the levels a bootstrap consumes";
    static constexpr const char *kCompensationLevelMessage =
        "[computeModulusSwitchCompensation] The level exceeds the prime chain";
    // The two adjacent literals are joined into one string at compile time. The word break comes
    // from the trailing space of the first literal.
    static constexpr const char *kCompensationNotFiniteMessage =
        "[computeModulusSwitchCompensation] The modulus-switch compensation is not a finite "
        "number";
    static constexpr const char *kNoOutsourcingMessage =
        "[Bootstrapper] The parameter does not support outsourced bootstrap";
    static constexpr const char *kOutsourcingMismatchMessage =
        "[Bootstrapper] The parameter and input outsourcing parameter does not match";
    static constexpr const char *kOutputEvaluatorMessage =
        "[Bootstrapper] The parameter of the input HomEvaluator should be single secret and not "
        "small";
    static constexpr const char *kEmptyBatchMessage =
        "[bootstrap] The list of ciphertexts is empty";
    // This is the same text as kBootLevelMessage in BootPipelineMessages under a different name,
    // so the text alone does not tell which check threw it.
    static constexpr const char *kBatchLevelMessage =
        "[bootstrap] Level of ciphertext should be >= 3.";
    static constexpr const char *kNoBatchBootstrapMessage =
        "[Bootstrap] This parameter does not support batch bootstrap";
    static constexpr const char *kSmallNotOutsourcedMessage =
        "[Bootstrap] This small param does not support outsourced bootstrap.";
};

// The bootstrap pipeline and its transforms (BootPipeline, BootTransforms):
// entry checks, the presets whose roads are refused, level recovery,
// SlotToCoeff, the outsourced and extended forms, the raise through the
// sparse secret and the fast removeI road.
struct BootPipelineMessages {
    static constexpr const char *kBootLevelMessage =
        "[bootstrap] Level of ciphertext should be >= 3.";
    static constexpr const char *kBootSizeMessage = "[bootstrap] Size should be 2";
    // Differs from kMissingConstantsPrefix only by its "[bootstrap] " tag. This group declares no
    // suffix of its own.
    static constexpr const char *kBootConstantsPrefix =
        "[bootstrap] Bootstrapping constants for log slots ";
    static constexpr const char *kCounterMessage = "The Operand should have rescale counter zero";
    static constexpr const char *kNoExtendedMessage =
        "This parameter does not support extended bootstrap";
    // The extended form asks for level 4 or more, one level above the 3 that kBootLevelMessage
    // asks of plain bootstrap.
    static constexpr const char *kExtendedLevelMessage =
        "[bootstrap extended] Level of ciphertext should be >= 4.";
    static constexpr const char *kExtendedSizeMessage = "[bootstrap extended] Size should be 2";
    static constexpr const char *kSlotEncodedMessage =
        "The operand have to encode the message on its slots";
    static constexpr const char *kCoeffEncodedMessage =
        "The operand have to encode the message on its coefficients";
    static constexpr const char *kRealBootMessage =
        "Real bootstrap is not enabled for this parameter";
    static constexpr const char *kRecoverNTTMessage =
        "[levelRecover] Input should be non-NTT form.";
    // Differs from kRecoverLevelMessage only by its final period, which keeps the two checks'
    // texts distinguishable.
    static constexpr const char *kRecoverPolyLevelMessage = "[levelRecover] Level should be zero.";
    static constexpr const char *kRecoverLevelMessage = "[levelRecover] Level should be zero";
    static constexpr const char *kRecoverCounterMessage =
        "[levelRecover] RescaleCounter should be zero";
    static constexpr const char *kFGfL7LowMessage =
        "[bootstrap] FGfL7Low does not bootstrap on its own chain: at its top levels a key-switch "
        "digit (ten 50-bit primes) is far larger than its six 61-bit temporary primes; bootstrap "
        "through its outsourcing companion FGfOL7Low (enableOutsourcing)";
    static constexpr const char *kFGfL7Message =
        "[bootstrap] FGfL7 does not bootstrap on its own chain: its modulus raise runs on its "
        "secret of weight 192, whose integer parts after the raise reach beyond the modular "
        "reduction's range K = 11.6 (some slots come back wrong); bootstrap through its "
        "outsourcing companion FGfOL7 (enableOutsourcing), whose raise runs on a sparse secret";
    // The most bits the inner modulus of an outsourced road may fall short
    // of the output chain's (a larger shortfall is refused by
    // enableOutsourcing).
    static constexpr double kMaxShortInnerModulusBits = 8.0;
    // This is the first of three pieces. The preset name follows this prefix, then
    // kShortInnerModulusMiddle, the shortfall in bits, and kShortInnerModulusSuffix. The spaces at
    // the joints keep the words apart.
    static constexpr const char *kShortInnerModulusPrefix =
        "[Bootstrapper] The outsourced road through ";
    static constexpr const char *kShortInnerModulusMiddle =
        " returns its result from a modulus smaller than the output chain's at its encryption "
        "level by ";
    // The shortfall is counted in bits, so n bits scale the error by 2^n. At the 8-bit limit
    // above, the switch back multiplies the error by 2^8 = 256, the largest factor
    // enableOutsourcing lets through.
    static constexpr const char *kShortInnerModulusSuffix =
        " bits, which the switch back multiplies the error by: bootstrap on the preset's own "
        "chain";
    static constexpr const char *kDiscreteG10Message =
        "[bootstrap] Discrete_G10 returns half of its reduction's result (its level-0 scale is "
        "its whole 42-bit base prime and the multiplier 2 divides the amplitude): use "
        "Discrete_G10A";
    // A preset name goes after this prefix, then kNoSparseCompanionMiddle, then the name of the
    // parameter to bootstrap on. The middle ends in "on " for that name, and no suffix follows it.
    static constexpr const char *kNoSparseCompanionPrefix = "[bootstrap] ";
    static constexpr const char *kNoSparseCompanionMiddle =
        " has no sparse-secret companion to raise its modulus with: bootstrap on ";
    // Four pieces surround two names. The small parameter's name goes after this prefix, and its
    // parent's name goes after kSmallNoCoeffToSlotMiddle, which ends in a space.
    // kSmallNoCoeffToSlotSuffix, opening with a space, closes the sentence.
    static constexpr const char *kSmallNoCoeffToSlotPrefix = "[bootstrap] ";
    static constexpr const char *kSmallNoCoeffToSlotMiddle =
        " is a small parameter and keeps no CoeffToSlot constants: bootstrap on its parent ";
    static constexpr const char *kSmallNoCoeffToSlotSuffix =
        " (or through enableOutsourcing where the preset outsources its bootstrap) and move the "
        "result to the small chain";
    // The outsourced preset's name goes between this prefix and kKeepRealSuffix, whose leading
    // space keeps it apart from the name.
    static constexpr const char *kKeepRealPrefix =
        "[halfBoot] keep_real is not available on the road outsourced to ";
    static constexpr const char *kKeepRealSuffix =
        " (its result cannot come back one level above the encryption level): call halfBoot "
        "with keep_real = false";
    // Ends in ">= " so that the required level, appended as a number, completes the sentence.
    static constexpr const char *kSlotToCoeffLevelMessage =
        "[slotToCoeff] Level of ciphertext should be >= ";
    static constexpr const char *kDifferentDevicesMessage = "Operands are in different devices.";
    static constexpr const char *kNoOutputEvaluatorMessage =
        "[Bootstrapper] The extended bootstrap on a small parameter needs the output evaluator: "
        "run enableOutsourcing first";
    static constexpr const char *kNoInnerBootstrapperMessage =
        "[Bootstrapper] The outsourced bootstrap needs the inner bootstrapper: run "
        "enableOutsourcing first";
    static constexpr const char *kAliasedOutputsMessage =
        "[bootstrap] The real and the imaginary output must be two different ciphertexts";
    static constexpr const char *kDiagonalCountMessage =
        "[Bootstrapper] A radix step has fewer diagonals than its baby and giant counts need";
    // This is the same text as dft::kStepShapeMessage, which dft::checkStep throws when the baby
    // or giant count is zero, or when a step after the first has fewer than two baby steps. In
    // that last case block 0 of the step would have b - 1 = 0 diagonals.
    static constexpr const char *kStepShapeMessage =
        "[Bootstrapper] A radix step needs positive baby and giant counts, and at least two baby "
        "steps after the first step";
    // A value below 2^63 also fits a signed 64-bit integer, so the limit holds for both signed and
    // unsigned storage.
    static constexpr const char *kMultiplierMessage =
        "[Bootstrapper] An integer multiplier of the bootstrap does not fit in 63 bits";

    // The raise through the sparse secret (SparseSecretRaise).
    static constexpr const char *kNoSparseContextMessage =
        "[Bootstrapper] The sparse-secret modulus raise needs the bootstrapper built with the "
        "sparse-secret context";

    // Enabling the fast removeI road (BootstrapperFastRemoveI.cpp).
    static constexpr const char *kNoInnerForFastRemoveIMessage =
        "[Bootstrapper] There is no internal outsourced bootstrapper. Enable outsourcing first";
};

// The multi-secret and batch roads and their DFTs (MultiSecretRoad).
struct BootMultiSecretMessages {
    static constexpr const char *kMStoSSCoeffBootMessage =
        "bootstrapMStoSS is not supported for C2S-first bootstrap parameters";
    static constexpr const char *kNoDoubleHoistingMessage =
        "This parameter does not support double hoisting.";
    static constexpr const char *kBatchNumberMessage =
        "The input batch number of batchBootstrap is not supported yet.";
    static constexpr const char *kBatchEncodingsMessage =
        "[Bootstrap] The ciphertexts of a batch must share one encoding type";
    static constexpr const char *kNoConjInvOutputMessage =
        "[Bootstrapper] enableConjInvOutput must be performed in advance if you want to use the "
        "conjugate invariant  output.";
    // Pairs with kNoConjInvOutputMessage. That text asks for enableConjInvOutput first, while this
    // one refuses conjugate invariant output on C2S-first parameters altogether.
    static constexpr const char *kCoeffBootConjInvMessage =
        "[Bootstrap] C2S-first bootstrap does not support conjugate invariant output.";
    static constexpr const char *kAllocatedCountMessage =
        "[Bootstrapper] The number of allocated ciphertexts is not equal to the input ciphertexts";
    // Names two enabling calls, either of which sets the output evaluator for the multi-secret
    // roads. kNoOutputEvaluatorMessage in the pipeline group names only enableOutsourcing.
    static constexpr const char *kNoMultiSecretOutputEvaluatorMessage =
        "[Bootstrapper] The output evaluator is not set: run enableOutsourcing or "
        "enableFastRemoveIMSRLWE first";
    static constexpr const char *kNoComplexEvaluatorMessage =
        "[Bootstrapper] The complex evaluator is not set: run enableFastRemoveIMSRLWE first";
    static constexpr const char *kNoFastRemoveIStateMessage =
        "[Bootstrapper] The fast removeI state is not set: run enableFastRemoveIMSRLWE first";
    static constexpr const char *kNoOutsourcedContextMessage =
        "[Bootstrapper] The outsourced context is not set: run enableOutsourcedFastRemoveIMSRLWE "
        "first";
    // Covers a batch bootstrap whose result count differs from its input count. It is a separate
    // check from kAllocatedCountMessage, which compares the allocated outputs with the inputs.
    static constexpr const char *kResultCountMessage =
        "[Bootstrapper] A batch bootstrap returned another number of ciphertexts than it was "
        "given";

    // The multi-secret DFTs.
    static constexpr const char *kSmallContextOutputMessage =
        "[bootstrap] ctxt_out should have the same context as bootstrapper";
};

// Carries no data, since every member of its bases is static constexpr. A class deriving from it
// therefore gains names only, and a text added to any one group becomes reachable through this
// struct without editing it.
struct BootstrapperMessages : BootSetupMessages, BootPipelineMessages, BootMultiSecretMessages {};

} // namespace Quelt
