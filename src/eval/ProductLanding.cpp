#include "eval/ProductLanding.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ProductGap.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace Quelt::utils {

namespace {

// The gap's size in bits: an integer where it is one, else three decimals.
std::string bitsText(double bits) {
    const double size = std::fabs(bits);
    const double whole = std::round(size);
    char text[32];
    if (std::fabs(size - whole) <= ProductGap::kTolerance)
        std::snprintf(text, sizeof text, "%.0f", whole);
    else
        std::snprintf(text, sizeof text, "%.3f", size);
    return text;
}

} // namespace

std::string productOffScaleMessage(const ContextContent &context, std::uint64_t level,
                                   double gap_bits, const char *operation) {
    const Parameter &parameter = context.getParameter();
    const std::string top = std::to_string(parameter.encryption_level);
    std::string message = std::string("[") + operation + "] The product at level " +
                          std::to_string(level) + " would land " + bitsText(gap_bits) +
                          (gap_bits > 0 ? " bits above" : " bits below") +
                          " the default scale of level " + std::to_string(level - 1) +
                          "; products on " + parameter.name;
    const std::optional<std::uint64_t> lowest = lowestProductLevel(context);
    if (lowest)
        return message + " hold from level " + std::to_string(*lowest) +
               " up to the encryption level " + top;
    return message + " hold on no level up to the encryption level " + top;
}

std::uint64_t requireProductLands(const ContextContent &context, std::uint64_t level,
                                  ProductScale scale, const char *operation) {
    if (scale == ProductScale::Kept)
        return 0;
    const ProductGap gap = productGap(context, level);
    if (gap.onScale())
        return 0;
    if (const std::uint64_t k = gap.makeUpBits())
        return k;
    throw RuntimeException(productOffScaleMessage(context, level, gap.bits, operation));
}

double landingCompensation(const ContextContent &context, std::uint64_t level, ProductScale scale) {
    if (scale == ProductScale::Kept)
        return 1.0;
    return productGap(context, level).compensation();
}

Message scaledMessage(Message msg, double factor) {
    for (auto &slot : msg)
        slot *= factor;
    return msg;
}

} // namespace Quelt::utils
