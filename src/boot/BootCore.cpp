// The state every part of a bootstrapper reads, its level queries, and the
// arithmetic the bootstrap roads share.

#include "boot/BootCore.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/Parameter.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace Quelt {

// The members are built in declaration order. `param(context)` and `constants(context, param)`
// therefore read the member `context` after the argument has been moved into it, and `constants`
// receives an already built `param`. Reordering the fields would hand them a moved-from pointer or
// an unbuilt parameter.
BootCore::BootCore(std::shared_ptr<ContextContent> context_in,
                   std::shared_ptr<HomEvaluatorImpl> evaluator, bool min_key)
    : context(std::move(context_in)), eval(std::move(evaluator)), param(context), modes{min_key},
      constants(context, param) {}

u64 BootCore::minLevelForBootstrap() const { return isCoeffBoot(context) ? 0 : 3; }

u64 BootCore::levelAfterFullSlotBootstrap() const {
    const Parameter &parameter = context->getParameter();
    if (parameter.small_parameter)
        return 12;
    // The arcsine degree sets the levels it uses: degree 1 uses 0, degree 3 uses 2, degree 7 uses
    // 3.
    u64 arcsine_levels = 0;
    switch (param.arcsine_degree) {
    case 1:
        arcsine_levels = 0;
        break;
    case 3:
        arcsine_levels = 2;
        break;
    case 7:
        arcsine_levels = 3;
        break;
    default:
        throw RuntimeException(kArcsineDegreeMessage);
    }
    // For example, cosine_log_blocks 3, pre-scaling on, degree 3, num_double_angle 2 and
    // re-remove-I on give 3 + 1 + 2 + 7 + 2 + 2 = 17, so a chain of length 24 ends at level 7.
    const u64 consumed = param.cosine_log_blocks + (param.scale_before_remove_i ? 1 : 0) +
                         arcsine_levels + 7 + param.num_double_angle +
                         2 * (isReRemoveI(context) ? 1 : 0);
    // The check comes before the subtraction because the unsigned difference would wrap around if
    // the levels exceeded the chain.
    if (consumed > parameter.chain_length)
        throw RuntimeException(kLevelBudgetMessage);
    return parameter.chain_length - consumed;
}

const HomEvaluatorImpl &BootCore::requireOutputEvaluator() const {
    if (output_eval)
        return *output_eval;
    // The message is built in parts; the clause about a context with neither road is added only
    // when both of the capability checks below fail.
    std::string message = std::string(kNoMultiSecretOutputEvaluatorMessage) + kOutputEvaluatorRule;
    // Without re-remove-I the roads reduce every result on the
    // Interpolator's evaluator and use no fast removeI state: the
    // multi-secret enable operation serves there only to set the output
    // evaluator.
    if (!isOutsourcedBootstrapSupported(context) && !isReRemoveI(context))
        message +=
            "; " + context->getParameter().name + kNeitherRoad + kFastRemoveIMSRLWEOutputOnly;
    throw RuntimeException(message + ".");
}

double BootCore::computeModulusSwitchCompensation(const std::shared_ptr<ContextContent> &ctx_a,
                                                  const std::shared_ptr<ContextContent> &ctx_b,
                                                  u64 level_a, u64 level_b) {
    if (level_a >= getLength(ctx_a) || level_b >= getLength(ctx_b))
        throw RuntimeException(kCompensationLevelMessage);
    const std::vector<u64> primes_a = getPrimeList(ctx_a);
    const std::vector<u64> primes_b = getPrimeList(ctx_b);
    double ratio = 1.0;
    // Every prime of ctx_a is multiplied in first, with a check after each step, so an overflow to
    // infinity is reported as soon as it happens. For example, level_a 1 and level_b 0 give p0 *
    // p1 / q0.
    for (u64 i = 0; i <= level_a; ++i) {
        ratio *= static_cast<double>(primes_a[i]);
        if (!std::isfinite(ratio))
            throw RuntimeException(kCompensationNotFiniteMessage);
    }
    for (u64 i = 0; i <= level_b; ++i)
        ratio /= static_cast<double>(primes_b[i]);
    // The ratio is checked once more after the divisions, before it is returned.
    if (!std::isfinite(ratio))
        throw RuntimeException(kCompensationNotFiniteMessage);
    return ratio;
}

std::int64_t BootCore::multiplier(u64 value) {
    // The largest accepted value is 2^63 - 1; a value of 2^63 or more throws rather than turning
    // negative in the cast.
    if (value > static_cast<u64>(std::numeric_limits<std::int64_t>::max()))
        throw RuntimeException(kMultiplierMessage);
    return static_cast<std::int64_t>(value);
}

std::int64_t BootCore::powerOfTwo(u64 e) {
    // Shifting 1 left by 63 would overflow a signed word, so the largest power returned is 2^62.
    if (e >= 63)
        throw RuntimeException(kMultiplierMessage);
    return std::int64_t{1} << e;
}

std::vector<u64> BootCore::convertFromSgnIdx(const std::vector<std::int64_t> &indices,
                                             const std::shared_ptr<ContextContent> &ctx) {
    // The slot count is a power of two, so masking with slots - 1 reduces modulo it. With a log
    // full slot count of 15 the mask is 32767: -1 casts to all ones and becomes 32767, and 32771
    // becomes 3.
    const u64 mask = (u64{1} << getLogFullSlots(ctx)) - 1;
    std::vector<u64> out;
    out.reserve(indices.size());
    for (const std::int64_t index : indices)
        out.push_back(static_cast<u64>(index) & mask);
    return out;
}

void requireSetUpSecrets(u64 held, u64 needed, const char *argument, const char *call,
                         const char *role) {
    // The comparison gives a difference only when the counts differ; its message then takes the
    // assembled prefix that names the argument, the call and the role.
    const ContextDifference difference = compareSecretCounts(held, needed);
    if (difference)
        throw RuntimeException(difference.message(std::string(kSetUpSecretsPrefix) + argument +
                                                  kSetUpSecretsGivenTo + call +
                                                  kSetUpSecretsMiddle + role));
}

void refuseUnreachedChain(ParameterPreset preset) {
    if (preset == ParameterPreset::FGfL7Low)
        throw RuntimeException(BootCore::kFGfL7LowMessage);
    if (preset == ParameterPreset::FGfL7)
        throw RuntimeException(BootCore::kFGfL7Message);
}

} // namespace Quelt
