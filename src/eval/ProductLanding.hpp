#pragma once

// How the evaluator's products treat their scale (context/ProductGap.hpp
// says where a product lands).

#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quelt {

class ContextContent;
struct ProductGap;

// Kept: the product keeps the scale the arithmetic gives it, 2 sf[l] -
// log2(q_l) once rescaled by q_l; the bootstrapper's roads, which compensate
// for the scale on their own (levelDown's corrections, SlotToCoeff's and
// CoeffToSlot's constants, the modular reduction's double-angle step), take
// this. Landed: the product lands on the default scale of level l - 1, or is
// refused before anything is written; the public operations take this. A
// constant or message the evaluator encodes itself is encoded at the scale
// that lands the product (the level's default times ProductGap's
// compensation). A product of two ciphertexts, or with a plaintext (whose
// scale is the default of its level or the one it was encoded at), that
// would land k bits below the default is multiplied by 2^k, exactly, before
// its rescale; one that would land above it (or a fraction of a bit off) is
// refused.
enum class ProductScale { Kept, Landed };

namespace utils {

// For a ciphertext product at `level` (>= 1) under `scale`: 0 when it keeps
// its scale or lands on the default, k when an exact product by 2^k lands
// it. Throws productOffScaleMessage for any other gap, and landingGap's
// message for a level without a default scale.
std::uint64_t requireProductLands(const ContextContent &context, std::uint64_t level,
                                  ProductScale scale, const char *operation);

// The landing of the product of a ciphertext at `level` (>= 1, counter 0, on
// the default scale of its level) with a plaintext (counter 0, at `level` or
// above it with the same scale factor), whose scale is the default of its
// level or the one it was encoded at (PlaintextImpl): the product lands by
// the sum of the level's gap and the plaintext's distance from the default.
// 0 when it lands as it is, k when an exact product by 2^k lands it, none
// when the plaintext's scale lands it nowhere. Throws landingGap's message
// for a level without a default scale.
std::optional<std::uint64_t> plaintextProductMakeUp(const ContextContent &context,
                                                    const Plaintext &ptxt, std::uint64_t level,
                                                    const char *operation);

// plaintextProductMakeUp under `scale` (0 when kept, and at level 0, whose
// product cannot be rescaled, which the rescale refuses), refusing a
// plaintext that lands nowhere: a plaintext at a scale of its own with
// "[<operation>] The product at level <l> with a plaintext at the scale 2^<s>
// would land <d> bits above (below) the default scale of level <l - 1>; " and
// a default one with productOffScaleMessage and "; ", each followed by
// landingAdvice (with mult's re-encoding).
std::uint64_t requirePlaintextProductLands(const ContextContent &context, const Plaintext &ptxt,
                                           std::uint64_t level, ProductScale scale,
                                           const char *operation);

// The same for a product of two plaintexts at `level` (counter 0), by the sum
// of both distances; the refusals name the factor off the default scale (the
// first where both are) and give landingAdvice without mult's re-encoding.
std::uint64_t requirePlaintextsLand(const ContextContent &context, const Plaintext &a,
                                    const Plaintext &b, std::uint64_t level, const char *operation);

// "a plaintext for a product at level <l> takes the scale 2^<t>
// (getLandingScaleFactor) or a whole number of bits below it", t printed so
// that 2^t passed to EnDecoder::encodeWithScale lands, followed by "; mult
// encodes any other plaintext again at that scale" when `reencoding`.
std::string landingAdvice(const ContextContent &context, std::uint64_t level, bool reencoding);

// The exponents that land the terms of an inner product at `level` under
// `scale` (requirePlaintextProductLands, term by term; none when kept), and
// the terms' plaintexts made up in copies where they differ: `shared` is the
// one power every term needs (0 when none or kept), to be applied to the sum
// once; otherwise `copies` holds every plaintext times its own power.
struct InnerProductLanding {
    std::uint64_t shared = 0;
    std::vector<Plaintext> copies;
};
InnerProductLanding landInnerProduct(const ContextContent &context,
                                     std::vector<Plaintext>::const_iterator first,
                                     std::vector<Plaintext>::const_iterator last,
                                     std::uint64_t level, ProductScale scale,
                                     const char *operation);

// The factor by which a constant or message is multiplied before it is
// encoded at the default scale of `level` (>= 1) for a product under
// `scale` that lands on level - 1: 1.0 when kept or on scale. Throws
// landingGap's message for a level without a default scale.
double landingCompensation(const ContextContent &context, std::uint64_t level, ProductScale scale,
                           const char *operation);

// msg times the factor, slot by slot (exact for a power of two).
Message scaledMessage(Message msg, double factor);

// The plaintext of msg times `factor` at `level`, counter 0, in NTT form:
// msg at the scale 2^sf[level] times factor, which the plaintext records as
// its own (the default where factor is 1), so that a product takes it as it
// is. The encoder's messages pass through.
Plaintext encodeForProduct(const std::shared_ptr<ContextContent> &context, const Message &msg,
                           std::uint64_t level, double factor);

} // namespace utils

} // namespace Quelt
