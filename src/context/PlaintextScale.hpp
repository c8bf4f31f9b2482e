#pragma once

// Bringing a plaintext to the scale of what it meets (a ciphertext in a sum
// or an encryption, another plaintext in a sum): exactly, by a power of two,
// or not at all.

#include <cstdint>
#include <optional>
#include <string>

namespace Quelt {

class ContextContent;
class Plaintext;

namespace utils {

// log2 of the default scale of `level`, NaN where the context has none (also
// for a negative level or one beyond the chain).
double defaultScaleBits(const ContextContent &context, std::int64_t level);

// 0 when values at the scale 2^from_bits already carry 2^to_bits (within
// ProductGap's tolerance, or neither scale known), k when they lie k whole
// bits below it (1 <= k <= ProductGap::kMaxMakeUpBits): a product by 2^k
// brings them there exactly. None otherwise: above it, a fraction of a bit
// off, or too far below.
std::optional<std::uint64_t> makeUpBits(double from_bits, double to_bits);

// The plaintext times 2^k, exactly (its integer, on every limb it holds), its
// recorded scale k bits higher. k = 0 leaves it as it is.
void makeUp(const ContextContent &context, Plaintext &ptxt, std::uint64_t k);

// The plaintext brought to the default scale of the level it is read at
// (level - counter), the scale a ciphertext carries: none when it is there
// already (a default plaintext), a copy times 2^k when it lies k whole bits
// below it. Any other scale throws RuntimeException
// scaleMismatchMessage(operation, "The plaintext", its scale, target, the
// default, " (the default scale of level <l>)", advice).
std::optional<Plaintext> atDefaultScale(const ContextContent &context, const Plaintext &ptxt,
                                        const char *operation, const std::string &target,
                                        const std::string &advice);

// "[<operation>] <subject>'s scale 2^<s> lies <x> bits above (below) <target>,
// 2^<t><note>; <advice>", the scales printed so that they read back exactly
// and the distance with the digits that show it (ProductGap.hpp).
std::string scaleMismatchMessage(const char *operation, const std::string &subject, double bits,
                                 const std::string &target, double target_bits,
                                 const std::string &note, const std::string &advice);

} // namespace utils

} // namespace Quelt
