#pragma once

#include "Quelt/ParameterPreset.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quelt {

class ContextContent;
class ScaleFactors;

// Where a product lands. Two operands at level l carry the default scale
// 2^sf[l] of their level; their product, rescaled by q_l, carries 2 sf[l] -
// log2(q_l). The gap is how far that lies above the default scale sf[l - 1]
// of level l - 1, in bits: 0 (up to the rounding of the factors) on custom
// contexts and wherever a preset's primes round to one size, an integer where
// the preset rules correct for a change of rounded prime size, and a fraction
// only between levels that an outsourcing companion takes from two different
// levels of its parent.
struct ProductGap {
    // Gaps within this many bits of 0 are the rounding of the factors'
    // arithmetic (some 1e-14 bits): the product lands on the default.
    static constexpr double kTolerance = 1e-9;
    // The largest k of makeUpBits: 2^k is a signed 64-bit integer.
    static constexpr std::uint64_t kMaxMakeUpBits = 62;

    double bits = 0.0;

    bool onScale() const;
    // k when the product lands k bits below the default (a gap of -k bits,
    // k an integer from 1 to kMaxMakeUpBits): an exact product by 2^k makes
    // it up. 0 otherwise.
    std::uint64_t makeUpBits() const;
    // The product lands on the default scale, directly or made up exactly.
    bool holds() const { return onScale() || makeUpBits() != 0; }
    // 2^-bits, exactly a power of two for an integral gap (1.0 on scale): a
    // constant or message multiplied by it and encoded at the level's
    // default scale is encoded at the scale that lands the product on the
    // default of the level below.
    double compensation() const;
};

// The gap of a product at `level` (1 .. chain length - 1). Throws
// "[ScaleFactors] The scale factor for given level is not valid" when `level`
// or `level - 1` has no default scale (a level-0 product has no gap: it is
// refused as such).
ProductGap productGap(const ScaleFactors &factors, const std::vector<std::uint64_t> &primes,
                      std::uint64_t level);
ProductGap productGap(const ContextContent &context, std::uint64_t level);

// The gap of a product at `level` (>= 1) that lands on a default scale. Throws,
// where `level` or the level below has no default scale (the outsourcing
// companions below their encryption level), "[<operation>] The product at
// level <l> cannot land on a default scale: level <k> has none; products on
// <preset> hold on no level up to the encryption level <E>" (the tail as in
// productOffScaleMessage).
ProductGap landingGap(const ContextContent &context, std::uint64_t level, const char *operation);

// log2 of the scale that lands a product at `level` with a factor at the
// default scale of its level: sf[level] - d (d the gap), sf[level - 1] +
// log2(q_level) - sf[level]. Throws landingGap's message.
double landingScaleBits(const ContextContent &context, std::uint64_t level, const char *operation);

// The message refusing a product at `level` of two factors at the default
// scale: "[<operation>] The product at level <l> would land <d> bits above
// (below) the default scale of level <l - 1>; products on <preset> hold from
// level <lo> up to the encryption level <E>" (or "...; products on <preset>
// hold on no level up to the encryption level <E>").
std::string productOffScaleMessage(const ContextContent &context, std::uint64_t level,
                                   double gap_bits, const char *operation);

// A log2 scale as a message prints it: the shortest decimal that reads back
// as the same double, so that 2^<text> passed to the encoder is this scale.
std::string scaleBitsText(double bits);
// The size of a gap in bits (its magnitude): a whole number within
// ProductGap's tolerance as an integer, any other with the significant
// digits that show how far it lies from every whole number (at least four).
std::string gapBitsText(double bits);

// The lowest level l >= 1 such that products hold on every level from l up
// to `top`; none when they do not hold at `top` (or top is 0). A level without
// a default scale, or whose level below has none, holds no product.
std::optional<std::uint64_t> lowestProductLevel(const ScaleFactors &factors,
                                                const std::vector<std::uint64_t> &primes,
                                                std::uint64_t top);
// The same up to the context's encryption level.
std::optional<std::uint64_t> lowestProductLevel(const ContextContent &context);
// The same for a preset (its own scale factors and prime list).
std::optional<std::uint64_t> lowestProductLevel(ParameterPreset preset);

} // namespace Quelt
