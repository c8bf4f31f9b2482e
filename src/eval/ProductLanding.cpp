/*
 * Decides whether the scale of a product lands on the default scale of the level below, and by
 * which exact power of two it must be made up to do so. Each check asks landingGap for the level's
 * gap and adds how far any plaintext factor sits above its level's default. It then hands the sum
 * to makeUpBits, which gives k or nothing. Refusals are RuntimeExceptions built from
 * productOffScaleMessage or refuseLanding, most of them ending with landingAdvice.
 * landInnerProduct, landingCompensation and encodeForProduct apply the same rule to sums of
 * plaintext terms and to constants the evaluator encodes itself.
 */
#include "eval/ProductLanding.hpp"

#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/PlaintextScale.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace Quelt::utils {

namespace {

// How far the plaintext's scale lies above the default of `level`; none for
// a plaintext at the default scale of its level.
std::optional<double> excessOf(const ContextContent &context, const Plaintext &ptxt,
                               std::uint64_t level) {
    // A plaintext without a scale of its own sits on its level's default, so it adds no excess.
    if (!detail::PlaintextAccess::chosenScaleBits(ptxt))
        return std::nullopt;
    // Example: a plaintext recorded at 2^42 at a level whose default is 2^40 has an excess of 2.
    return detail::PlaintextAccess::scaleBits(ptxt) -
           context.getScaleFactors().getScaleFactor(level);
}

// 0 on scale, k to make up, none for a product with gap `gap` whose
// plaintext factors lie `excess` bits above their level's default in all: the
// product lands where the sum of both sits on the default or whole bits below.
std::optional<std::uint64_t> landing(const ProductGap &gap, double excess) {
    // The gap and the excess add because the scales of both factors multiply in the product.
    return makeUpBits(gap.bits + excess, 0.0);
}

// The refusal of a product at `level` whose plaintext factors lie `excess`
// bits above their default in all (none: every factor at the default), the
// one named at the scale 2^plain_bits.
[[noreturn]] void refuseLanding(const ContextContent &context, std::uint64_t level,
                                const ProductGap &gap, std::optional<double> excess,
                                double plain_bits, bool reencoding, const char *operation) {
    // The advice is built first so that both refusals end with it.
    const std::string advice = landingAdvice(context, level, reencoding);
    // With every factor on its default there is no plaintext scale to name, and the refusal takes
    // the plain off-scale wording.
    if (!excess)
        throw RuntimeException(productOffScaleMessage(context, level, gap.bits, operation) + "; " +
                               advice);
    // off is signed, and its sign alone chooses "above" or "below": -0.5 reads as below.
    const double off = gap.bits + *excess;
    throw RuntimeException(
        std::string("[") + operation + "] The product at level " + std::to_string(level) +
        " with a plaintext at the scale 2^" + scaleBitsText(plain_bits) + " would land " +
        gapBitsText(off) + (off > 0 ? " bits above" : " bits below") +
        " the default scale of level " + std::to_string(level - 1) + "; " + advice);
}

} // namespace

std::uint64_t requireProductLands(const ContextContent &context, std::uint64_t level,
                                  ProductScale scale, const char *operation) {
    // Kept returns before landingGap is called, so a level without a default scale is not refused
    // here.
    if (scale == ProductScale::Kept)
        return 0;
    const ProductGap gap = landingGap(context, level, operation);
    // A ciphertext product has no plaintext excess, so the level's own gap decides alone.
    if (const std::optional<std::uint64_t> k = landing(gap, 0.0))
        return *k;
    throw RuntimeException(productOffScaleMessage(context, level, gap.bits, operation));
}

std::optional<std::uint64_t> plaintextProductMakeUp(const ContextContent &context,
                                                    const Plaintext &ptxt, std::uint64_t level,
                                                    const char *operation) {
    const ProductGap gap = landingGap(context, level, operation);
    return landing(gap, excessOf(context, ptxt, level).value_or(0.0));
}

std::uint64_t requirePlaintextProductLands(const ContextContent &context, const Plaintext &ptxt,
                                           std::uint64_t level, ProductScale scale,
                                           const char *operation) {
    // Level 0 returns 0 without a lookup, because its product cannot be rescaled and the rescale
    // refuses it later.
    if (scale == ProductScale::Kept || level == 0)
        return 0;
    const ProductGap gap = landingGap(context, level, operation);
    // excess stays optional so that refuseLanding can tell a default plaintext from a chosen one,
    // while the landing test reads none as 0.
    const std::optional<double> excess = excessOf(context, ptxt, level);
    if (const std::optional<std::uint64_t> k = landing(gap, excess.value_or(0.0)))
        return *k;
    refuseLanding(context, level, gap, excess, detail::PlaintextAccess::scaleBits(ptxt), true,
                  operation);
}

std::uint64_t requirePlaintextsLand(const ContextContent &context, const Plaintext &a,
                                    const Plaintext &b, std::uint64_t level,
                                    const char *operation) {
    const ProductGap gap = landingGap(context, level, operation);
    const std::optional<double> excess_a = excessOf(context, a, level);
    const std::optional<double> excess_b = excessOf(context, b, level);
    // The sum is none only when both factors are on their default. With a at +1 and b on its
    // default, the excess is 1.
    const std::optional<double> excess =
        excess_a || excess_b
            ? std::optional<double>(excess_a.value_or(0.0) + excess_b.value_or(0.0))
            : std::nullopt;
    if (const std::optional<std::uint64_t> k = landing(gap, excess.value_or(0.0)))
        return *k;
    // Named by the factor off the default scale (the first where both are).
    const Plaintext &named = excess_a ? a : b;
    refuseLanding(context, level, gap, excess, detail::PlaintextAccess::scaleBits(named), false,
                  operation);
}

std::string landingAdvice(const ContextContent &context, std::uint64_t level, bool reencoding) {
    const std::string text =
        "a plaintext for a product at level " + std::to_string(level) + " takes the scale 2^" +
        scaleBitsText(landingScaleBits(context, level, "getLandingScaleFactor")) +
        " (getLandingScaleFactor) or a whole number of bits below it";
    return reencoding ? text + "; mult encodes any other plaintext again at that scale" : text;
}

InnerProductLanding landInnerProduct(const ContextContent &context,
                                     std::vector<Plaintext>::const_iterator first,
                                     std::vector<Plaintext>::const_iterator last,
                                     std::uint64_t level, ProductScale scale,
                                     const char *operation) {
    InnerProductLanding result;
    if (scale == ProductScale::Kept)
        return result;
    std::vector<std::uint64_t> make_up;
    for (auto term = first; term != last; ++term)
        make_up.push_back(requirePlaintextProductLands(context, *term, level, scale, operation));
    // On an empty range all_of is true without calling the lambda, so front() is never read, and
    // shared becomes 0 below.
    const bool shared = std::all_of(make_up.begin(), make_up.end(),
                                    [&](std::uint64_t k) { return k == make_up.front(); });
    if (shared) {
        result.shared = make_up.empty() ? 0 : make_up.front();
        return result;
    }
    // Terms made up by different powers: each plaintext is made up in a
    // copy (times its 2^k, exactly).
    result.copies.assign(first, last);
    for (std::size_t i = 0; i < result.copies.size(); ++i)
        makeUp(context, result.copies[i], make_up[i]);
    return result;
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
    // A factor of 1 skips both the scaling and setScaleBits, so the plaintext keeps the scale the
    // encoder gave it.
    if (factor == 1.0)
        return encoder.encode(msg, level, 0);
    Plaintext ptxt = encoder.encode(scaledMessage(msg, factor), level, 0);
    // Recording sf[level] + log2(factor) lets excessOf see the offset. With a default of 40 bits
    // and a factor of 2, the plaintext records 41 bits, an excess of 1.
    detail::PlaintextAccess::setScaleBits(ptxt, context->getScaleFactors().getScaleFactor(level) +
                                                    std::log2(factor));
    return ptxt;
}

} // namespace Quelt::utils
