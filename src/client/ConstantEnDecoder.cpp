/*
 * Builds the per-prime residues of a scaled real constant for a ring or an LWE context; the
 * context sits in a variant, and std::visit sends both kinds to one template. That template checks
 * the level and rescale counter and refuses a constant whose scaled magnitude exceeds what
 * decoding recovers at level - r. It then writes each residue as makeInteger's integer times a
 * product of top primes. encodeConst and encodeFactor differ only in whether that prime product
 * holds r primes or none.
 */
#include "client/ConstantEnDecoder.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "arith/PrimeModuli.hpp"
#include "client/EncodeChecks.hpp"
#include "context/ContextContent.hpp"
#include "context/RescaleCounter.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWEContext.hpp"

#include <cmath>
#include <vector>

namespace Quelt {

namespace {

template <typename Context>
const std::shared_ptr<Context> &checkedEncoderContext(const std::shared_ptr<Context> &context) {
    if (!context)
        throw RuntimeException(kNullContextMessage);
    return context;
}

u64 chainLength(const std::shared_ptr<ContextContent> &context) { return getLength(context); }
// An LWE context accepts levels 0 through its encryption level; for encryption level 3, levels
// 0..3 pass the level check.
u64 chainLength(const std::shared_ptr<LWE::ContextContent> &context) {
    return LWE::getEncryptionLevel(context) + 1;
}

// The constant at `level` scaled by 2^sf[level - r], times the top r primes
// of the level when with_primes.
template <typename Context>
LevelledElement encodeConstant(const std::shared_ptr<Context> &context, double value, u64 level,
                               int r, bool with_primes) {
    // The order of checks fixes which error a bad call sees: a negative r passes the r > level
    // check and is refused by isValidRescaleCounter.
    detail::checkEncodeLevel(level, chainLength(context));
    detail::checkEncodeRescaleCounter(r, level);
    RescaleCounter::isValidRescaleCounter(r);
    // The cast follows the sign check, so a negative r never wraps to a huge counter.
    const u64 counter = static_cast<u64>(r);
    // level - counter never underflows because r <= level was checked; for level 5 and r = 2 the
    // scale factor of level 3 is used.
    const double logScale = context->getScaleFactors().getScaleFactor(level - counter);
    const PrimeModuli &chain = context->getPrimeModuli();
    // A value that does not scale to a finite integer below 2^128 is left to
    // makeInteger's refusal.
    const double scaled = std::fabs(value) * std::pow(2.0, logScale);
    // The cast to u128 is taken only for finite values below 2^128, since it is undefined
    // otherwise; NaN, infinity and larger values fall through to makeInteger, which throws.
    // Example: |value| = 1.5 at logScale 40 compares 1.5 * 2^40 with the decodable magnitude at
    // level - r.
    if (std::isfinite(scaled) && scaled < 0x1p128 &&
        static_cast<u128>(scaled) > chain.decodableMagnitude(level - counter))
        throw RuntimeException(ConstantEnDecoder::kDecodableMessage);
    // With a count of 0 (encodeFactor), no top primes are included in any of the level + 1
    // factors.
    const std::vector<u64> factors = chain.topPrimeProducts(level, with_primes ? counter : 0);

    // The ring element's constructor takes an extra flag that the LWE one lacks, so if constexpr
    // selects the call at compile time.
    LevelledElement element = [&] {
        if constexpr (std::is_same_v<Context, ContextContent>)
            return LevelledElement(context, false);
        else
            return LevelledElement(context);
    }();
    element.setLevel(level);
    element.getData().resize(level + 1);
    for (u64 i = 0; i <= level; ++i) {
        const Modulus &modulus = chain.getModulus(i);
        // makeInteger scales by 2^logScale and reduces modulo q_i; barrettProduct then multiplies
        // in that prime's factor modulo q_i.
        element[i] = modulus.barrettProduct(modulus.makeInteger(value, logScale), factors[i]);
    }
    return element;
}

} // namespace

ConstantEnDecoder::ConstantEnDecoder(const std::shared_ptr<ContextContent> &context)
    : context_(checkedEncoderContext(context)) {}

ConstantEnDecoder::ConstantEnDecoder(const std::shared_ptr<LWE::ContextContent> &context)
    : context_(checkedEncoderContext(context)) {}

LevelledElement ConstantEnDecoder::encodeConst(const double &value, u64 level, int r) const {
    return std::visit(
        [&](const auto &context) { return encodeConstant(context, value, level, r, true); },
        context_);
}

LevelledElement ConstantEnDecoder::encodeFactor(const double &value, u64 level, int r) const {
    return std::visit(
        [&](const auto &context) { return encodeConstant(context, value, level, r, false); },
        context_);
}

} // namespace Quelt
