#include "context/ProductGap.hpp"

#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"

#include <cmath>

namespace Quelt {

namespace {

// 2 sf[l] - log2(q_l) - sf[l - 1], the first difference as the scale rules
// compute it (one fused multiply-subtract), so that a plain chain gives 0
// exactly.
ProductGap gapOf(double factor, double factor_below, std::uint64_t prime) {
    return {std::fma(2.0, factor, -utils::log2Prime(prime)) - factor_below};
}

// Whether products at `level` hold, a level without a default scale (or
// whose level below has none) holding none.
bool holdsAt(const std::vector<double> &factors, const std::vector<std::uint64_t> &primes,
             std::uint64_t level) {
    if (level == 0 || level >= factors.size() || level >= primes.size() || factors[level] == 0.0 ||
        factors[level - 1] == 0.0)
        return false;
    return gapOf(factors[level], factors[level - 1], primes[level]).holds();
}

std::vector<std::uint64_t> primesOf(const ContextContent &context) {
    std::vector<std::uint64_t> primes;
    for (const Modulus &modulus : context.getPrimeModuli().getModuli())
        primes.push_back(modulus.getPrime());
    return primes;
}

} // namespace

bool ProductGap::onScale() const { return std::fabs(bits) <= kTolerance; }

std::uint64_t ProductGap::makeUpBits() const {
    const double k = std::round(-bits);
    // Written so that a NaN gap (a scale that is not known) makes up nothing.
    if (!(k >= 1.0 && k <= static_cast<double>(kMaxMakeUpBits) &&
          std::fabs(-bits - k) <= kTolerance))
        return 0;
    return static_cast<std::uint64_t>(k);
}

double ProductGap::compensation() const {
    if (onScale())
        return 1.0;
    const double k = std::round(bits);
    if (std::fabs(bits - k) <= kTolerance)
        return std::ldexp(1.0, -static_cast<int>(k));
    return std::exp2(-bits);
}

ProductGap productGap(const ScaleFactors &factors, const std::vector<std::uint64_t> &primes,
                      std::uint64_t level) {
    const double below = factors.getScaleFactor(level - 1);
    return gapOf(factors.getScaleFactor(level), below, primes.at(level));
}

ProductGap productGap(const ContextContent &context, std::uint64_t level) {
    const ScaleFactors &factors = context.getScaleFactors();
    const double below = factors.getScaleFactor(level - 1);
    return gapOf(factors.getScaleFactor(level), below,
                 context.getPrimeModuli().getModulus(level).getPrime());
}

std::optional<std::uint64_t> lowestProductLevel(const ScaleFactors &factors,
                                                const std::vector<std::uint64_t> &primes,
                                                std::uint64_t top) {
    const std::vector<double> &list = factors.getFactors();
    if (!holdsAt(list, primes, top))
        return std::nullopt;
    std::uint64_t lowest = top;
    while (lowest > 1 && holdsAt(list, primes, lowest - 1))
        --lowest;
    return lowest;
}

std::optional<std::uint64_t> lowestProductLevel(const ContextContent &context) {
    return lowestProductLevel(context.getScaleFactors(), primesOf(context),
                              context.getParameter().encryption_level);
}

std::optional<std::uint64_t> lowestProductLevel(ParameterPreset preset) {
    return lowestProductLevel(ScaleFactors(preset), PrimeModuli::getChainPrimeList(preset),
                              Parameter(preset).encryption_level);
}

} // namespace Quelt
