#pragma once

// Vector versions of the element-wise kernels of Modulus, chosen at run time.
// Each takes the arguments of the Modulus member it serves (constants already
// reduced by the member where it reduces them) and writes the words the
// scalar loop writes.

#include "arith/Modulus.hpp"
#include "foundation/WordArith.hpp"

#include <cstdint>
#include <type_traits>

namespace Quelt::modulus_vector {

struct Kernels {
    void (*addVector)(const Modulus &m, u64 *out, const u64 *a, const u64 *b, u64 n);
    void (*subVector)(const Modulus &m, u64 *out, const u64 *a, const u64 *b, u64 n);
    void (*mulVector)(const Modulus &m, u64 *out, const u64 *a, const u64 *b, u64 n);
    // out[i] += a[i] b[i] over n words.
    void (*mulAddVector)(const Modulus &m, u64 *out, const u64 *a, const u64 *b, u64 n);
    void (*tensorVector)(const Modulus &m, u64 *d1, u64 *d2, u64 *d0, const u64 *a0, const u64 *a1,
                         const u64 *b0, const u64 *b1, u64 n);
    void (*innerProduct)(const Modulus &m, const u64 *a, const u64 *b, u64 *out, u64 n);
    // The Shoup products by w < p with companion wc, at index K - 1: reduced
    // below p (K = 1) or left below 2p (K = 2).
    void (*constMult[2])(const Modulus &m, const u64 *in, u64 w, u64 wc, u64 *out, u64 n);
    void (*subAndConstMult[2])(const Modulus &m, const u64 *a, const u64 *b, u64 w, u64 wc,
                               u64 *out, u64 n);
    // out[i] = e[i] - a[i] s[i] + t[i] w (Shoup, companion wc); t null
    // leaves the last term out.
    void (*switchingKeyBody)(const Modulus &m, u64 *out, const u64 *e, const u64 *a, const u64 *s,
                             const u64 *t, u64 w, u64 wc, u64 n);
    // The centred lift (v + d for v > half) times w; index 1 adds it to out.
    void (*normalizeModAndConstMult[2])(const Modulus &m, const u64 *in, u64 w, u64 wc, u64 half,
                                        u64 d, u64 *out, u64 n);
    // The centred lift (v + d for v > half) reduced below p: the Shoup
    // product by w = 1 (companion wc), then one conditional subtraction.
    void (*normalizeMod)(const Modulus &m, const u64 *in, u64 w, u64 wc, u64 half, u64 d, u64 *out,
                         u64 n);
    // Products times 2^s, over n words: out1 = a b 2^s and, unless out2 is
    // null, out2 = a c 2^s, in one pass (every input of a position read
    // before its outputs are written; a prepared block of a, see
    // kPow2Block, before the block's outputs); tensorPow2 is tensorVector
    // with every output times 2^s. w = 2^s mod p, with its Shoup companion
    // wc, serves where the path's Barrett product cannot take the factor.
    void (*mulPow2)(const Modulus &m, u64 *out1, u64 *out2, const u64 *a, const u64 *b,
                    const u64 *c, u64 s, u64 w, u64 wc, u64 n);
    void (*tensorPow2)(const Modulus &m, u64 *d1, u64 *d2, u64 *d0, const u64 *a0, const u64 *a1,
                       const u64 *b0, const u64 *b1, u64 s, u64 w, u64 wc, u64 n);
};

// Positions per block of prepared factors in the products times 2^s, on
// every path. Where the shared factor is first doubled or multiplied by
// 2^s mod p, that preparation is a chain of dependent steps ahead of the
// products of its position, and formed position by position it delays them
// past what the processor's window of pending instructions can hide: on a
// 61-bit prime the AVX-512 two-output product took about 1.35 ns per
// position with three doublings and 1.54 ns with the Shoup product, against
// 1.0 ns without a factor (AMD EPYC). Prepared a block ahead into a buffer
// on the stack, the chains of a block run side by side and the products read
// them from the first-level cache: 1.10 ns and 1.14 ns. Blocks of 64 to 256
// positions measure alike.
inline constexpr u64 kPow2Block = 128;

// Runs f(std::integral_constant<u64, v>{}) for v in [First, Last], nothing
// for any other v: the products times 2^s take their count of doublings as
// a constant, so that the doublings of each word unroll.
template <u64 First, u64 Last, typename F>
void withConstant(u64 v, const F &f) {
    if constexpr (First <= Last) {
        if (v == First)
            f(std::integral_constant<u64, First>{});
        else
            withConstant<First + 1, Last>(v, f);
    }
}

// The kernels of the active path for the prime p, or null when the scalar
// loops serve it.
const Kernels *select(u64 p);

} // namespace Quelt::modulus_vector
