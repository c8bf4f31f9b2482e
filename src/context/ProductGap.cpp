/*
 * Measures how far, in bits, the product of two default-scale operands at a level lands from the
 * default scale of the level below. It also decides whether that gap is zero or a whole-bit
 * shortfall that an exact product by 2^k makes up. Every gap is computed by gapOf, so productGap,
 * holdsAt and the landing helpers give the same value for the same level. lowestProductLevel walks
 * down from a top level while products hold, and its answer ends every refusal message through
 * whereProductsHold. landingGap first checks that both the level and the one below it have a
 * default scale, and landingScaleBits then subtracts the gap from the level's scale factor.
 */
#include "context/ProductGap.hpp"

#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"

#include "Quelt/Exception.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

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
    // A zero factor marks a level with no default scale. The size checks keep both level and level
    // - 1 inside the two lists before either is indexed.
    if (level == 0 || level >= factors.size() || level >= primes.size() || factors[level] == 0.0 ||
        factors[level - 1] == 0.0)
        return false;
    return gapOf(factors[level], factors[level - 1], primes[level]).holds();
}

std::vector<std::uint64_t> primesOf(const ContextContent &context) {
    std::vector<std::uint64_t> primes;
    // Primes are pushed in modulus order, so index i is the prime of level i, as holdsAt expects.
    for (const Modulus &modulus : context.getPrimeModuli().getModuli())
        primes.push_back(modulus.getPrime());
    return primes;
}

} // namespace

bool ProductGap::onScale() const { return std::fabs(bits) <= kTolerance; }

std::uint64_t ProductGap::makeUpBits() const {
    // With bits = -3, k is 3 and passes all three checks. With bits = -2.5, k is 3 but lies 0.5
    // from -bits, so the result is 0. With bits = +2, k is -2, so the result is 0: a product that
    // lands above the default cannot be made up by multiplying.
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
    // An integral gap goes through ldexp, so bits = 3 gives exactly 0.125 and bits = -2 gives
    // exactly 4. Any other gap uses exp2, which rounds.
    const double k = std::round(bits);
    if (std::fabs(bits - k) <= kTolerance)
        return std::ldexp(1.0, -static_cast<int>(k));
    return std::exp2(-bits);
}

ProductGap productGap(const ScaleFactors &factors, const std::vector<std::uint64_t> &primes,
                      std::uint64_t level) {
    const double below = factors.getScaleFactor(level - 1);
    // at() throws std::out_of_range when level is past the end of the prime list.
    return gapOf(factors.getScaleFactor(level), below, primes.at(level));
}

ProductGap productGap(const ContextContent &context, std::uint64_t level) {
    const ScaleFactors &factors = context.getScaleFactors();
    const double below = factors.getScaleFactor(level - 1);
    return gapOf(factors.getScaleFactor(level), below,
                 context.getPrimeModuli().getModulus(level).getPrime());
}

namespace {

// "products on <preset> hold from level <lo> up to the encryption level <E>"
// (or "... hold on no level ...").
std::string whereProductsHold(const ContextContent &context) {
    const Parameter &parameter = context.getParameter();
    const std::string top = std::to_string(parameter.encryption_level);
    const std::string head = "products on " + parameter.name;
    const std::optional<std::uint64_t> lowest = lowestProductLevel(context);
    if (lowest)
        return head + " hold from level " + std::to_string(*lowest) +
               " up to the encryption level " + top;
    return head + " hold on no level up to the encryption level " + top;
}

bool hasDefaultScale(const std::vector<double> &factors, std::uint64_t level) {
    return level < factors.size() && factors[level] != 0.0;
}

} // namespace

ProductGap landingGap(const ContextContent &context, std::uint64_t level, const char *operation) {
    const std::vector<double> &factors = context.getScaleFactors().getFactors();
    // A product at level 0 has no level to land on; the callers refuse it
    // first, and its landing level is reported as level 0's own.
    const std::uint64_t below = level == 0 ? 0 : level - 1;
    // The level below is checked first, so when both levels lack a scale the message names the
    // lower one. For level 0 both checks name level 0.
    for (const std::uint64_t needed : {below, level})
        if (!hasDefaultScale(factors, needed))
            throw RuntimeException(
                std::string("[") + operation + "] The product at level " + std::to_string(level) +
                " cannot land on a default scale: level " + std::to_string(needed) + " has none; " +
                whereProductsHold(context));
    return productGap(context, level);
}

double landingScaleBits(const ContextContent &context, std::uint64_t level, const char *operation) {
    const ProductGap gap = landingGap(context, level, operation);
    // With sf[l] = 40 and a gap of -1, the landing scale is 41 bits.
    return context.getScaleFactors().getScaleFactor(level) - gap.bits;
}

std::string productOffScaleMessage(const ContextContent &context, std::uint64_t level,
                                   double gap_bits, const char *operation) {
    return std::string("[") + operation + "] The product at level " + std::to_string(level) +
           " would land " + gapBitsText(gap_bits) + (gap_bits > 0 ? " bits above" : " bits below") +
           " the default scale of level " + std::to_string(level - 1) + "; " +
           whereProductsHold(context);
}

std::string scaleBitsText(double bits) {
    char text[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double. If the write fails, the result is "?".
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, bits);
    if (written.ec != std::errc())
        return "?";
    return std::string(text, written.ptr);
}

std::string gapBitsText(double bits) {
    const double size = std::fabs(bits);
    char text[64];
    // A size such as 3.0000000001 lies within the tolerance of 3, so it prints as "3".
    if (std::fabs(size - std::round(size)) <= ProductGap::kTolerance) {
        std::snprintf(text, sizeof text, "%.0f", std::round(size));
        return text;
    }
    // Four significant digits, more where those would print a whole number
    // for a gap that is not one.
    for (int digits = 4; digits <= 17; ++digits) {
        // A size of 2.00001 prints as "2" at four and five digits, which reads back as a whole
        // number. At six digits it prints as "2.00001", which is returned. If even 17 digits look
        // whole, scaleBitsText gives the text instead.
        std::snprintf(text, sizeof text, "%.*g", digits, size);
        const double shown = std::strtod(text, nullptr);
        if (std::fabs(shown - std::round(shown)) > ProductGap::kTolerance)
            return text;
    }
    return scaleBitsText(size);
}

std::optional<std::uint64_t> lowestProductLevel(const ScaleFactors &factors,
                                                const std::vector<std::uint64_t> &primes,
                                                std::uint64_t top) {
    const std::vector<double> &list = factors.getFactors();
    if (!holdsAt(list, primes, top))
        return std::nullopt;
    std::uint64_t lowest = top;
    // The walk stops at level 1, because holdsAt never holds at level 0. It also stops at the
    // first level that fails, so the result is the bottom of the unbroken run that ends at top.
    while (lowest > 1 && holdsAt(list, primes, lowest - 1))
        --lowest;
    return lowest;
}

std::optional<std::uint64_t> lowestProductLevel(const ContextContent &context) {
    return lowestProductLevel(context.getScaleFactors(), primesOf(context),
                              context.getParameter().encryption_level);
}

std::optional<std::uint64_t> lowestProductLevel(ParameterPreset preset) {
    // The scale factors, prime list and encryption level are all built from the preset alone,
    // without a context.
    return lowestProductLevel(ScaleFactors(preset), PrimeModuli::getChainPrimeList(preset),
                              Parameter(preset).encryption_level);
}

} // namespace Quelt
