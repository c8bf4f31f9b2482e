/*
 * Decides whether an object of one context may be used with another. Each side, a ring or an LWE
 * context, is read into a Chain view. compare then checks in a fixed order the levels and ring,
 * the temporary layout, transform types, prime values, scale factors and secret count, and returns
 * the first difference. The four public overloads share compareOrNull, which handles null and
 * identical pointers and narrows the check where an LWE chain takes part. The require functions
 * turn a difference into a RuntimeException whose text ContextDifference::message builds.
 */
#include "context/ContextMatch.hpp"

#include "Quelt/Exception.hpp"
#include "arith/Modulus.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWEContext.hpp"

#include <cstdio>
#include <vector>

namespace Quelt {

namespace {

using Kind = ContextDifference::Kind;

// What the rule reads of a ring or an LWE context.
struct Chain {
    // Like factors, a reference into the context: a Chain is built and read within one comparison
    // and must not outlive the contexts.
    const PrimeModuli &moduli;
    // Base and quantize primes; the temporary ones follow them.
    u64 length;
    const std::vector<double> &factors;
    // 0 for an LWE chain, whose secrets are set to 1.
    u64 degree;
    u64 secrets;
    // An LWE chain has no degree and no transforms.
    bool lwe;
};

Chain chainOf(const ContextContent &c) {
    const Parameter &p = c.getParameter();
    return {c.getPrimeModuli(), p.chain_length, c.getScaleFactors().getFactors(),
            p.degree,           p.num_secret,   false};
}

Chain chainOf(const LWE::ContextContent &c) {
    return {c.getPrimeModuli(),
            c.getParameter().chain_length,
            c.getScaleFactors().getFactors(),
            0,
            1,
            true};
}

// Past the end of a list a factor reads 0.0, so a level that one list lacks and the other holds
// compares as a SCALE difference.
double factorAt(const std::vector<double> &factors, u64 level) {
    return level < factors.size() ? factors[level] : 0.0;
}

// %.17g prints enough digits that two unequal doubles never print alike.
std::string scaleDetail(u64 level, double a, double b) {
    char text[160];
    std::snprintf(text, sizeof text, "the scale of level %llu differs (2^%.17g and 2^%.17g)",
                  static_cast<unsigned long long>(level), a, b);
    return text;
}

std::string countDetail(u64 a, u64 b) {
    return "the secret count differs (" + std::to_string(a) + " and " + std::to_string(b) + ")";
}

// Whether `differs` holds for a prime index the use reads: 0 .. level, and
// the temporary primes.
template <typename Differs>
bool anyIndexInUse(const Chain &a, const ContextUse &use, Differs differs) {
    // Inclusive of use.level. compare has already made use.level lower than both chain lengths,
    // and with temporary it has made both chains equal in length and prime count, so every index
    // is valid on b too.
    for (u64 i = 0; i <= use.level; ++i)
        if (differs(i))
            return true;
    if (use.temporary)
        for (u64 i = a.length; i < a.moduli.getNumPrimes(); ++i)
            if (differs(i))
                return true;
    return false;
}

ContextDifference compare(const Chain &a, const Chain &b, const ContextUse &use) {
    // For a chain of 5 levels, use.level 5 gives RING: the object would need a level that chain
    // lacks.
    if ((use.ring && a.degree != b.degree) || use.level >= a.length || use.level >= b.length)
        return {Kind::RING, ""};
    if (use.temporary &&
        (a.length != b.length || a.moduli.getNumPrimes() != b.moduli.getNumPrimes()))
        return {Kind::RING, ""};
    const auto modulus = [](const Chain &c, u64 i) -> const Modulus & {
        return c.moduli.getModulus(i);
    };
    // Transform types matter only where the same ring is in use; ring switching and LWE chains
    // skip them.
    if (use.ring && anyIndexInUse(a, use, [&](u64 i) {
            return modulus(a, i).getNttType() != modulus(b, i).getNttType();
        }))
        return {Kind::TRANSFORM, "the transform type differs"};
    if (anyIndexInUse(a, use,
                      [&](u64 i) { return modulus(a, i).getPrime() != modulus(b, i).getPrime(); }))
        return {Kind::PRIMES, ""};
    if (use.scales)
        for (u64 l = 0; l <= use.level; ++l) {
            const double x = factorAt(a.factors, l);
            const double y = factorAt(b.factors, l);
            // Equal as each context computes them: two constructions of one
            // preset give the same doubles.
            if (x != y)
                return {Kind::SCALE, scaleDetail(l, x, y)};
        }
    // Checked last, so a secret count is named only when everything before it agrees.
    if (use.secrets && a.secrets != b.secrets)
        return {Kind::SECRETS, countDetail(a.secrets, b.secrets)};
    return {};
}

template <typename A, typename B>
ContextDifference compareOrNull(const A *object, const B *owner, const ContextUse &use) {
    // A missing context on either side matches nothing.
    if (object == nullptr || owner == nullptr)
        return {Kind::RING, ""};
    const Chain a = chainOf(*object);
    const Chain b = chainOf(*owner);
    // One context object agrees with itself wherever it holds the levels.
    if (static_cast<const void *>(object) == static_cast<const void *>(owner))
        return use.level < b.length ? ContextDifference{} : ContextDifference{Kind::RING, ""};
    if (!a.lwe && !b.lwe)
        return compare(a, b, use);
    // Only the levels in use where an LWE chain takes part: it has no ring,
    // temporary primes or secrets to compare.
    return compare(a, b, {use.level, use.scales, false, false, false});
}

void throwIfDiffers(const ContextDifference &difference, const char *sentence) {
    if (difference)
        throw RuntimeException(difference.message(sentence));
}

} // namespace

// RING and PRIMES carry no detail and give the sentence alone. After a full stop the detail
// becomes a sentence of its own by moving its first letter to upper case, which assumes it starts
// lower case, as each detail built here does. For example, "The key does not match." and "the
// secret count differs (4 and 1)" give "The key does not match. The secret count differs (4 and
// 1)."
std::string ContextDifference::message(const std::string &sentence) const {
    if (detail.empty())
        return sentence;
    if (!sentence.empty() && sentence.back() == '.')
        return sentence + " " + static_cast<char>(detail.front() - 'a' + 'A') + detail.substr(1) +
               ".";
    return sentence + ": " + detail;
}

ContextDifference compareContexts(const ContextContent *object, const ContextContent *owner,
                                  const ContextUse &use) {
    return compareOrNull(object, owner, use);
}

ContextDifference compareContexts(const ContextContent *object, const LWE::ContextContent *owner,
                                  const ContextUse &use) {
    return compareOrNull(object, owner, use);
}

ContextDifference compareContexts(const LWE::ContextContent *object, const ContextContent *owner,
                                  const ContextUse &use) {
    return compareOrNull(object, owner, use);
}

ContextDifference compareContexts(const LWE::ContextContent *object,
                                  const LWE::ContextContent *owner, const ContextUse &use) {
    return compareOrNull(object, owner, use);
}

// Compares counts alone, with no context needed; equal counts give NONE.
ContextDifference compareSecretCounts(u64 object, u64 expected) {
    if (object == expected)
        return {};
    return {Kind::SECRETS, countDetail(object, expected)};
}

// A message is built only when the contexts differ.
void requireContextMatch(const ContextContent *object, const ContextContent *owner,
                         const ContextUse &use, const char *sentence) {
    throwIfDiffers(compareContexts(object, owner, use), sentence);
}

void requireSecretCount(u64 object, u64 expected, const char *sentence) {
    throwIfDiffers(compareSecretCounts(object, expected), sentence);
}

} // namespace Quelt
