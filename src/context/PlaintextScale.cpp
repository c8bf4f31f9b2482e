/*
 * Turns the context's per-level scale factors into default log2 scales and brings a plaintext to
 * the default of the level it is read at. atDefaultScale takes the chosen scale, compares it with
 * the default of level - counter through makeUpBits, and then does one of three things. It returns
 * nothing when they match, returns a copy multiplied by 2^k through makeUp, or throws with
 * scaleMismatchMessage.
 */
#include "context/PlaintextScale.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace Quelt::utils {

// A factor of 0.0 marks a level without a default scale; it is reported as NaN, like a level
// outside the factor list.
double defaultScaleBits(const ContextContent &context, std::int64_t level) {
    const std::vector<double> &factors = context.getScaleFactors().getFactors();
    if (level < 0 || static_cast<std::uint64_t>(level) >= factors.size() ||
        factors[static_cast<std::size_t>(level)] == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return factors[static_cast<std::size_t>(level)];
}

std::optional<std::uint64_t> makeUpBits(double from_bits, double to_bits) {
    // Two unknown scales count as equal; otherwise a NaN would fail every comparison below.
    if (std::isnan(from_bits) && std::isnan(to_bits))
        return 0;
    // A positive distance means the plaintext lies above the target. For example, from 40 to 42
    // bits gives -2, which ProductGap reports as k = 2.
    const ProductGap distance{from_bits - to_bits};
    if (distance.onScale())
        return 0;
    if (const std::uint64_t k = distance.makeUpBits())
        return k;
    return std::nullopt;
}

void makeUp(const ContextContent &context, Plaintext &ptxt, std::uint64_t k) {
    if (k == 0)
        return;
    const double bits = detail::PlaintextAccess::scaleBits(ptxt);
    // Multiplies every limb in place by 2^k. The new scale is recorded afterwards, and
    // setScaleBits drops the chosen value if it now equals the default.
    context.getPrimeModuli().constMult(ptxt.getMx(), std::uint64_t{1} << k, ptxt.getMx());
    detail::PlaintextAccess::setScaleBits(ptxt, bits + static_cast<double>(k));
}

std::optional<Plaintext> atDefaultScale(const ContextContent &context, const Plaintext &ptxt,
                                        const char *operation, const std::string &target,
                                        const std::string &advice) {
    const std::optional<double> &chosen = detail::PlaintextAccess::chosenScaleBits(ptxt);
    // A plaintext at the default scale needs no change.
    if (!chosen)
        return std::nullopt;
    // For example, a plaintext at level 5 with counter 1 is read at level 4.
    const std::int64_t reads_at = static_cast<std::int64_t>(ptxt.getLevel()) -
                                  static_cast<std::int64_t>(ptxt.getRescaleCounter());
    const double standard = defaultScaleBits(context, reads_at);
    const std::optional<std::uint64_t> k = makeUpBits(*chosen, standard);
    if (!k)
        throw RuntimeException(scaleMismatchMessage(
            operation, "The plaintext", *chosen, target, standard,
            " (the default scale of level " + std::to_string(reads_at) + ")", advice));
    // A chosen scale within tolerance of the default also needs no change.
    if (*k == 0)
        return std::nullopt;
    // The copy leaves the caller's plaintext as it was.
    std::optional<Plaintext> made_up(ptxt);
    makeUp(context, *made_up, *k);
    return made_up;
}

std::string scaleMismatchMessage(const char *operation, const std::string &subject, double bits,
                                 const std::string &target, double target_bits,
                                 const std::string &note, const std::string &advice) {
    // The sign of the gap picks "above" or "below"; the gap is always printed through gapBitsText.
    const double off = bits - target_bits;
    return std::string("[") + operation + "] " + subject + "'s scale 2^" + scaleBitsText(bits) +
           " lies " + gapBitsText(off) + (off > 0 ? " bits above " : " bits below ") + target +
           ", 2^" + scaleBitsText(target_bits) + note + "; " + advice;
}

} // namespace Quelt::utils
