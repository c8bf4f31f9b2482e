#pragma once

// How the evaluator's products treat their scale (context/ProductGap.hpp
// says where a product lands).

#include "Quelt/Message.hpp"

#include <cstdint>
#include <string>

namespace Quelt {

class ContextContent;

// Kept: the product keeps the scale the arithmetic gives it, 2 sf[l] -
// log2(q_l) once rescaled by q_l; the bootstrapper's roads, which compensate
// for the scale on their own (levelDown's corrections, SlotToCoeff's and
// CoeffToSlot's constants, the modular reduction's double-angle step), take
// this. Landed: the product lands on the default scale of level l - 1, or is
// refused before anything is written; the public operations take this. A
// constant or message the evaluator encodes itself is encoded at the scale
// that lands the product (the level's default times ProductGap's
// compensation); a ciphertext product that would land k bits below the
// default is multiplied by 2^k, exactly, before its rescale; one that would
// land above it (or a fraction of a bit off) is refused.
enum class ProductScale { Kept, Landed };

namespace utils {

// The message refusing a ciphertext product at `level`: "[<operation>] The
// product at level <l> would land <d> bits above (below) the default scale of
// level <l - 1>; products on <preset> hold from level <lo> up to the
// encryption level <E>" (or "...; products on <preset> hold on no level up to
// the encryption level <E>").
std::string productOffScaleMessage(const ContextContent &context, std::uint64_t level,
                                   double gap_bits, const char *operation);

// For a ciphertext product at `level` (>= 1) under `scale`: 0 when it keeps
// its scale or lands on the default, k when an exact product by 2^k lands
// it. Throws productOffScaleMessage for any other gap, and "[ScaleFactors]
// The scale factor for given level is not valid" when `level` or the level
// below has no default scale.
std::uint64_t requireProductLands(const ContextContent &context, std::uint64_t level,
                                  ProductScale scale, const char *operation);

// The factor by which a constant or message is multiplied before it is
// encoded at the default scale of `level` (>= 1) for a product under
// `scale`: 1.0 when kept or on scale. Throws as requireProductLands for a
// level without a default scale.
double landingCompensation(const ContextContent &context, std::uint64_t level, ProductScale scale);

// msg times the factor, slot by slot (exact for a power of two).
Message scaledMessage(Message msg, double factor);

} // namespace utils

} // namespace Quelt
