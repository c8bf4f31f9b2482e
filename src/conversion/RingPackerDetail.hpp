#pragma once

// The checks that the ring packer's operations share.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "context/ContextMatch.hpp"
#include "conversion/RingSwitcher.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Quelt::detail {

inline constexpr const char *kCoefficientEncodingMessage =
    "The operand have to encode the message on its coefficients";
inline constexpr const char *kNullCiphertextMessage = "[RingPacker] A ciphertext is null.";

template <EncryptionType ET>
void checkCoefficientEncoded(const CiphertextBase<ET> &ct) {
    if (ct.getEncodingType() != EncodingType::COEFFICIENT)
        throw RuntimeException(kCoefficientEncodingMessage);
}

inline void checkNotNull(const void *p) {
    if (p == nullptr)
        throw RuntimeException(kNullCiphertextMessage);
}

inline constexpr const char *kRepeatedOutputMessage =
    "[RingPacker] An output ciphertext is listed more than once.";

// Each output of a list receives its own part; an object listed twice would
// keep only the last part written to it and silently lose the other.
template <typename T>
void checkDistinct(const std::vector<T *> &outs) {
    std::vector<const T *> sorted(outs.begin(), outs.end());
    std::sort(sorted.begin(), sorted.end(), std::less<const T *>());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw RuntimeException(kRepeatedOutputMessage);
}

// What every ciphertext the packer makes carries: the full log slot count
// of its context, the input's counter, coefficient encoding.
template <EncryptionType ET>
void setPackedMetaData(CiphertextBase<ET> &out, int rescale_counter) {
    out.setLogSlots(getLogFullSlots(out.getContext()));
    out.setRescaleCounter(rescale_counter);
    out.setEncodingType(EncodingType::COEFFICIENT);
}

// The polynomials of a conjugate-invariant conversion, whose degrees differ
// by design: both must hold the primes 0 .. level with equal values.
inline void checkPrimesAgree(const std::vector<std::uint64_t> &a,
                             const std::vector<std::uint64_t> &b, std::uint64_t level) {
    if (a.size() <= level || b.size() <= level)
        throw RuntimeException(RingSwitcher::kIncompatibleContextMessage);
    for (std::uint64_t i = 0; i <= level; ++i)
        if (a[i] != b[i])
            throw RuntimeException(RingSwitcher::kIncompatibleContextMessage);
}

// Coefficient-form residues of levels 0 .. level move between the two
// chains (of any degrees) only when the chains agree on those primes and
// scale factors (ContextMatch); otherwise RingSwitcher's context message,
// with what differs when it is a scale factor.
// "The LWE preset made for <ring preset> is <LWE preset>." or "No LWE preset
// is made for <ring preset>." (empty for a custom context).
std::string lwePresetNote(const std::shared_ptr<ContextContent> &ring);

template <typename A, typename B>
ContextDifference contextsDiffer(const std::shared_ptr<A> &a, const std::shared_ptr<B> &b,
                                 std::uint64_t level) {
    return compareContexts(a.get(), b.get(), ContextUse::coefficients(level));
}

template <typename A, typename B>
void checkContextsAgree(const std::shared_ptr<A> &a, const std::shared_ptr<B> &b,
                        std::uint64_t level) {
    const ContextDifference difference = contextsDiffer(a, b, level);
    if (difference)
        throw RuntimeException(difference.message(RingSwitcher::kIncompatibleContextMessage));
}

// checkContextsAgree for the roads from a ring preset towards LWE
// ciphertexts: a scale factor that differs also names the LWE preset made
// for the ring preset of `ring` (or that there is none).
template <typename B>
void checkTowardsLWE(const std::shared_ptr<ContextContent> &ring, const std::shared_ptr<B> &b,
                     std::uint64_t level) {
    const ContextDifference difference = contextsDiffer(ring, b, level);
    if (!difference)
        return;
    std::string message = difference.message(RingSwitcher::kIncompatibleContextMessage);
    const std::string note = lwePresetNote(ring);
    if (difference.kind == ContextDifference::Kind::SCALE && !note.empty())
        message += " " + note;
    throw RuntimeException(message);
}

} // namespace Quelt::detail
