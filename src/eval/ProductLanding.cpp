#include "eval/ProductLanding.hpp"

#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Quelt::utils {

namespace {

// The number with three decimals, or none for an integer.
std::string bitsNumber(double bits) {
    const double whole = std::round(bits);
    char text[32];
    if (std::fabs(bits - whole) <= ProductGap::kTolerance)
        std::snprintf(text, sizeof text, "%.0f", whole);
    else
        std::snprintf(text, sizeof text, "%.3f", bits);
    return text;
}

// The gap's size in bits.
std::string bitsText(double bits) { return bitsNumber(std::fabs(bits)); }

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

std::string productOffScaleMessage(const ContextContent &context, std::uint64_t level,
                                   double gap_bits, const char *operation) {
    return std::string("[") + operation + "] The product at level " + std::to_string(level) +
           " would land " + bitsText(gap_bits) + (gap_bits > 0 ? " bits above" : " bits below") +
           " the default scale of level " + std::to_string(level - 1) + "; " +
           whereProductsHold(context);
}

ProductGap landingGap(const ContextContent &context, std::uint64_t level, const char *operation) {
    const std::vector<double> &factors = context.getScaleFactors().getFactors();
    // A product at level 0 has no level to land on; the callers refuse it
    // first, and its landing level is reported as level 0's own.
    const std::uint64_t below = level == 0 ? 0 : level - 1;
    for (const std::uint64_t needed : {below, level})
        if (!hasDefaultScale(factors, needed))
            throw RuntimeException(
                std::string("[") + operation + "] The product at level " + std::to_string(level) +
                " cannot land on a default scale: level " + std::to_string(needed) + " has none; " +
                whereProductsHold(context));
    return productGap(context, level);
}

namespace {

// The landing of a product at `level` with gap `gap` whose plaintext
// factors lie `excess` bits above their level's default scale in all (none:
// every factor at the default): 0 on scale, k to make up, else the refusal.
std::uint64_t makeUpOrRefuse(const ContextContent &context, std::uint64_t level,
                             const ProductGap &gap, std::optional<double> excess, double plain_bits,
                             const char *operation) {
    const ProductGap lands{gap.bits + excess.value_or(0.0)};
    if (lands.onScale())
        return 0;
    if (const std::uint64_t k = lands.makeUpBits())
        return k;
    if (!excess)
        throw RuntimeException(productOffScaleMessage(context, level, gap.bits, operation));
    const std::string l = std::to_string(level);
    throw RuntimeException(std::string("[") + operation + "] The product at level " + l +
                           " with a plaintext at the scale 2^" + bitsNumber(plain_bits) +
                           " would land " + bitsText(lands.bits) +
                           (lands.bits > 0 ? " bits above" : " bits below") +
                           " the default scale of level " + std::to_string(level - 1) +
                           "; a plaintext for a product at level " + l + " takes the scale 2^" +
                           bitsNumber(context.getScaleFactors().getScaleFactor(level) - gap.bits));
}

// How far the plaintext's scale lies above the default of `level`; none for
// a plaintext at the default scale of its level.
std::optional<double> excessOf(const ContextContent &context, const Plaintext &ptxt,
                               std::uint64_t level) {
    if (!detail::PlaintextAccess::chosenScaleBits(ptxt))
        return std::nullopt;
    return detail::PlaintextAccess::scaleBits(ptxt) -
           context.getScaleFactors().getScaleFactor(level);
}

} // namespace

std::uint64_t requireProductLands(const ContextContent &context, std::uint64_t level,
                                  ProductScale scale, const char *operation) {
    if (scale == ProductScale::Kept)
        return 0;
    return makeUpOrRefuse(context, level, landingGap(context, level, operation), std::nullopt, 0.0,
                          operation);
}

std::uint64_t requirePlaintextProductLands(const ContextContent &context, const Plaintext &ptxt,
                                           std::uint64_t level, ProductScale scale,
                                           const char *operation) {
    if (scale == ProductScale::Kept || level == 0)
        return 0;
    const ProductGap gap = landingGap(context, level, operation);
    return makeUpOrRefuse(context, level, gap, excessOf(context, ptxt, level),
                          detail::PlaintextAccess::scaleBits(ptxt), operation);
}

std::uint64_t requirePlaintextsLand(const ContextContent &context, const Plaintext &a,
                                    const Plaintext &b, std::uint64_t level,
                                    const char *operation) {
    const ProductGap gap = landingGap(context, level, operation);
    const std::optional<double> excess_a = excessOf(context, a, level);
    const std::optional<double> excess_b = excessOf(context, b, level);
    if (!excess_a && !excess_b)
        return makeUpOrRefuse(context, level, gap, std::nullopt, 0.0, operation);
    // Named by the factor off the default scale (the first where both are).
    const Plaintext &named = excess_a ? a : b;
    return makeUpOrRefuse(context, level, gap, excess_a.value_or(0.0) + excess_b.value_or(0.0),
                          detail::PlaintextAccess::scaleBits(named), operation);
}

double landingCompensation(const ContextContent &context, std::uint64_t level, ProductScale scale,
                           const char *operation) {
    if (scale == ProductScale::Kept)
        return 1.0;
    return landingGap(context, level, operation).compensation();
}

Message scaledMessage(Message msg, double factor) {
    for (auto &slot : msg)
        slot *= factor;
    return msg;
}

Plaintext encodeForProduct(const std::shared_ptr<ContextContent> &context, const Message &msg,
                           std::uint64_t level, double factor) {
    const EnDecoder encoder(context);
    if (factor == 1.0)
        return encoder.encode(msg, level, 0);
    Plaintext ptxt = encoder.encode(scaledMessage(msg, factor), level, 0);
    detail::PlaintextAccess::setScaleBits(ptxt, context->getScaleFactors().getScaleFactor(level) +
                                                    std::log2(factor));
    return ptxt;
}

} // namespace Quelt::utils
