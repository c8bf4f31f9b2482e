#pragma once

#include "Quelt/ParameterPreset.hpp"
#include "boot/BootConstantsCache.hpp"
#include "boot/BootParameter.hpp"
#include "foundation/WordArith.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace Quelt {

class ContextContent;
class HomEvaluatorImpl;

// The mode settings of a bootstrapper: minimal key-switching keys (fixed at
// construction), the min-key chains of CoeffToSlot alone, and the
// multiplication by mult_before_s2c inside SlotToCoeff on a full packed base
// modulus (also the modular reduction's option of that name).
struct BootModes {
    bool min_key = false;
    bool c2s_use_min_key = false;
    bool multiply_const_before_s2c = true;
};

// What every part of a bootstrapper reads: the context and the evaluator it
// runs on (whose key pack holds the keys), the context's bootstrapping
// settings, the mode settings, the DFT constants per log slot count, and the
// output evaluator, which receives the results of the roads that end on
// another chain (the outsourced road, the multi-secret fast removeI road, the
// extended forms of a small parameter; empty until an enable operation sets
// it). The bootstrapper owns it and alone changes the modes, the constants and
// the output evaluator; the parts hold it as a constant reference.
//
// Beside it, the arithmetic the roads share: the compensation of a modulus
// switch, integer multipliers as signed words, and rotation amounts reduced
// modulo the slot count.
struct BootCore {
    static constexpr const char *kArcsineDegreeMessage = "This arcsine_degree is not supported";
    static constexpr const char *kLevelBudgetMessage =
        "[Bootstrapper] The chain is too short for the levels a bootstrap consumes";
    static constexpr const char *kNoMultiSecretOutputEvaluatorMessage =
        "[Bootstrapper] The output evaluator is not set: run enableOutsourcing or "
        "enableFastRemoveIMSRLWE first";
    // What follows it: which contexts can set the output evaluator, and on
    // one with neither road (a context's name, kNeitherRoad) that
    // enableFastRemoveIMSRLWE sets it there too, reading nothing else
    // (kFastRemoveIMSRLWEOutputOnly).
    static constexpr const char *kOutputEvaluatorRule =
        ". The output evaluator comes from enableOutsourcing on a context with outsourced "
        "bootstrapping (isOutsourcedBootstrapSupported) or from enableFastRemoveIMSRLWE on one "
        "with re-remove-I (isReRemoveI)";
    static constexpr const char *kNeitherRoad = " has neither";
    static constexpr const char *kFastRemoveIMSRLWEOutputOnly =
        ", and there enableFastRemoveIMSRLWE sets it as well: without a fast removeI road to "
        "run, the bootstraps read only its last argument, the evaluator that receives the "
        "results (over the Interpolator's context, with its conjugation key), and none of its "
        "other arguments (ring-switch keys that hold no key serve)";
    static constexpr const char *kCompensationLevelMessage =
        "[computeModulusSwitchCompensation] The level exceeds the prime chain";
    static constexpr const char *kCompensationNotFiniteMessage =
        "[computeModulusSwitchCompensation] The modulus-switch compensation is not a finite "
        "number";
    static constexpr const char *kMultiplierMessage =
        "[Bootstrapper] An integer multiplier of the bootstrap does not fit in 63 bits";
    static constexpr const char *kFGfL7LowMessage =
        "[bootstrap] FGfL7Low does not bootstrap on its own chain: at its top levels a key-switch "
        "digit (ten 50-bit primes) is far larger than its six 61-bit temporary primes; bootstrap "
        "through its outsourcing companion FGfOL7Low (enableOutsourcing)";
    static constexpr const char *kFGfL7Message =
        "[bootstrap] FGfL7 does not bootstrap on its own chain: its modulus raise runs on its "
        "secret of weight 192, whose integer parts after the raise reach beyond the modular "
        "reduction's range K = 11.6 (some slots come back wrong); bootstrap through its "
        "outsourcing companion FGfOL7 (enableOutsourcing), whose raise runs on a sparse secret";

    // The settings of the context (what BootParameter's constructor throws),
    // the modes with `min_key`, and an empty constants cache (entry 0 only).
    BootCore(std::shared_ptr<ContextContent> context, std::shared_ptr<HomEvaluatorImpl> evaluator,
             bool min_key);
    BootCore(const BootCore &) = delete;
    BootCore &operator=(const BootCore &) = delete;

    // The level a full-slot bootstrap ends at: 12 on a small parameter, else
    // the chain length less the levels of the cosine, the pre-scaling, the
    // arcsine (kArcsineDegreeMessage for a degree other than 1, 3 or 7), the
    // two DFTs, the double angles and, with re-remove-I, two more
    // (kLevelBudgetMessage when they exceed the chain).
    u64 levelAfterFullSlotBootstrap() const;
    // The lowest level a slot-encoded input may enter at: 3, or 0 under
    // coefficient bootstrapping.
    u64 minLevelForBootstrap() const;
    // The output evaluator. When it is not set, throws
    // kNoMultiSecretOutputEvaluatorMessage + kOutputEvaluatorRule, then on a
    // context with neither outsourced bootstrapping nor re-remove-I "; " its
    // name + kNeitherRoad + kFastRemoveIMSRLWEOutputOnly, then a full stop.
    // Every form that asks for it there (the two-output and extended forms
    // of the multi-secret roads; bootstrapMStoSS refuses coefficient
    // bootstrapping before) runs with the evaluator that call sets.
    const HomEvaluatorImpl &requireOutputEvaluator() const;

    // prod(primes 0..level_a of ctx_a) / prod(primes 0..level_b of ctx_b) in
    // double precision: 1.0 times every prime of ctx_a, then divided by every
    // prime of ctx_b. Throws kCompensationLevelMessage for a level outside a
    // chain and kCompensationNotFiniteMessage when the running product or the
    // result is not finite.
    static double computeModulusSwitchCompensation(const std::shared_ptr<ContextContent> &ctx_a,
                                                   const std::shared_ptr<ContextContent> &ctx_b,
                                                   u64 level_a, u64 level_b);
    // An integer multiplier of the settings as the evaluator's signed word
    // (kMultiplierMessage above 2^63 - 1).
    static std::int64_t multiplier(u64 value);
    // 2^e as a signed word (kMultiplierMessage for e of 63 or more).
    static std::int64_t powerOfTwo(u64 e);
    // Every signed rotation amount reduced modulo the full slot count of ctx
    // (two's complement), so -1 becomes slots - 1.
    static std::vector<u64> convertFromSgnIdx(const std::vector<std::int64_t> &indices,
                                              const std::shared_ptr<ContextContent> &ctx);

    std::shared_ptr<ContextContent> context;
    std::shared_ptr<HomEvaluatorImpl> eval;
    BootParameter param;
    BootModes modes;
    BootConstantsCache constants;
    std::shared_ptr<HomEvaluatorImpl> output_eval;
};

// A set-up argument of a bootstrapper (a context, key, Interpolator or inner
// bootstrapper given to an enable operation) is read by a bootstrap at one
// secret count: `held` is the argument's, `needed` the one the road reads it
// at. Where they differ, throws before the road starts, naming the argument,
// the call it was given to and what the road does with it: kSetUpSecretsPrefix
// + argument + kSetUpSecretsGivenTo + call + kSetUpSecretsMiddle + role +
// ": the secret count differs (<held> and <needed>)".
inline constexpr const char *kSetUpSecretsPrefix = "[Bootstrapper] The ";
inline constexpr const char *kSetUpSecretsGivenTo = " given to ";
inline constexpr const char *kSetUpSecretsMiddle = " does not belong to this bootstrap, whose ";
void requireSetUpSecrets(u64 held, u64 needed, const char *argument, const char *call,
                         const char *role);

// Throws where a preset's own chain is known not to bootstrap to its
// precision (FGfL7Low, FGfL7, with BootCore's messages): their roads are the
// outsourced ones. Every road that raises the modulus on a bootstrapper's own
// chain calls it first.
void refuseUnreachedChain(ParameterPreset preset);

} // namespace Quelt
