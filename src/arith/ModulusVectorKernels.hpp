#pragma once

// The element-wise kernels of Modulus on eight lanes, written once for two
// kinds of arithmetic: Arith::Product (the Barrett product, fully reduced) and
// Arith::Shoup (the exact Shoup product of any word by a table constant). The
// including file defines QUELT_VECTOR_TARGET, the target attribute of its
// Arith, before including this header; each including file gets its own copy.
//
// Lengths need not be multiples of eight: the last few words are read and
// written through lane masks. Each vector of eight positions is read whole
// before it is written, so outputs may alias inputs position for position.

#include "arith/ModulusVector.hpp"
#include "arith/VectorLoop.hpp"

#include <array>
#include <cstddef>
#include <type_traits>

#if defined(__x86_64__)

#ifndef QUELT_VECTOR_TARGET
#error "QUELT_VECTOR_TARGET must name the target attribute of the including file"
#endif

namespace Quelt::modulus_vector {

namespace {

using avx512::add;
using avx512::forEachVector;
using avx512::load;
using avx512::Mask;
using avx512::reduceOnce;
using avx512::set1;
using avx512::store;
using avx512::sub;
using avx512::subtractMod;
using avx512::V;

template <class Arith>
struct VectorKernels {
    using Product = typename Arith::Product;
    using Shoup = typename Arith::Shoup;

    QUELT_VECTOR_TARGET static void addVector(const Modulus &m, u64 *out, const u64 *a,
                                              const u64 *b, u64 n) {
        const V p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            store(out + i, k, reduceOnce(add(load(a + i, k), load(b + i, k)), p));
        });
    }

    QUELT_VECTOR_TARGET static void subVector(const Modulus &m, u64 *out, const u64 *a,
                                              const u64 *b, u64 n) {
        const V p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            store(out + i, k, subtractMod(load(a + i, k), load(b + i, k), p));
        });
    }

    QUELT_VECTOR_TARGET static void mulVector(const Modulus &m, u64 *out, const u64 *a,
                                              const u64 *b, u64 n) {
        const Product c = Arith::product(m);
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            store(out + i, k, Arith::multiply(load(a + i, k), load(b + i, k), c));
        });
    }

    QUELT_VECTOR_TARGET static void mulAddVector(const Modulus &m, u64 *out, const u64 *a,
                                                 const u64 *b, u64 n) {
        const Product c = Arith::product(m);
        const V p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V ab = Arith::multiply(load(a + i, k), load(b + i, k), c);
            store(out + i, k, reduceOnce(add(load(out + i, k), ab), p));
        });
    }

    // The Karatsuba tensor of tensorVector modulo prime, with mul(x, y) the
    // product.
    template <typename Mul>
    QUELT_VECTOR_TARGET static void tensorLoop(u64 prime, u64 *d1, u64 *d2, u64 *d0, const u64 *a0,
                                               const u64 *a1, const u64 *b0, const u64 *b1, u64 n,
                                               const Mul &mul) {
        const V p = set1(prime);
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V x0 = load(a0 + i, k), x1 = load(a1 + i, k);
            const V y0 = load(b0 + i, k), y1 = load(b1 + i, k);
            const V high = mul(x1, y1);
            const V low = mul(x0, y0);
            const V s = reduceOnce(add(x0, x1), p);
            const V t = reduceOnce(add(y0, y1), p);
            const V u = mul(s, t);
            store(d1 + i, k, subtractMod(subtractMod(u, high, p), low, p));
            store(d2 + i, k, high);
            store(d0 + i, k, low);
        });
    }

    QUELT_VECTOR_TARGET static void tensorVector(const Modulus &m, u64 *d1, u64 *d2, u64 *d0,
                                                 const u64 *a0, const u64 *a1, const u64 *b0,
                                                 const u64 *b1, u64 n) {
        const Product c = Arith::product(m);
        tensorLoop(m.getPrime(), d1, d2, d0, a0, a1, b0, b1, n,
                   [&](V x, V y) QUELT_VECTOR_TARGET { return Arith::multiply(x, y, c); });
    }

    // The pre of products whose factor the Barrett product takes whole.
    struct KeepWord {
        QUELT_VECTOR_TARGET V operator()(V x) const { return x; }
    };

    // Runs body(pre, mul, prepares) for products times 2^s, as the scalar
    // ScalarPow2 (Modulus.cpp) forms them: pre(x) of a residue x is a
    // residue, and mul(pre(x), y) is x y 2^s mod p for y < p. By
    // word::pow2Split against the path's limit (Arith::kPow2Limit), mul takes
    // x shifted up by the split's shift, and pre doubles x modulo p for the
    // split's doublings while they are at most Arith::kPow2Doublings;
    // otherwise pre multiplies x by w = 2^s mod p (a Shoup product, reduced)
    // and mul is the plain product. prepares (a std::bool_constant) tells
    // whether pre changes its word. The lambdas hold copies of their
    // constants: captured by reference, they would be read from memory on
    // every position, as a store through a u64 pointer may change them.
    template <typename Body>
    QUELT_VECTOR_TARGET static void withPow2(const Modulus &m, u64 s, u64 w, u64 wc,
                                             const Body &body) {
        const Product f = Arith::product(m);
        const V p = set1(m.getPrime());
        const word::Pow2Split split = word::pow2Split(m.getPrimeLog(), s, Arith::kPow2Limit);
        if (split.doublings <= Arith::kPow2Doublings) {
            const V bits = set1(split.shift);
            const auto mul = [=](V x, V y) QUELT_VECTOR_TARGET {
                return Arith::multiply(_mm512_sllv_epi64(x, bits), y, f);
            };
            if (split.doublings == 0) {
                body(KeepWord{}, mul, std::false_type{});
                return;
            }
            withConstant<1, Arith::kPow2Doublings>(
                split.doublings, [&](auto doublings) QUELT_VECTOR_TARGET {
                    body(
                        [=](V x) QUELT_VECTOR_TARGET {
                            for (u64 j = 0; j < decltype(doublings)::value; ++j)
                                x = avx512::doubleMod(x, p);
                            return x;
                        },
                        mul, std::true_type{});
                });
            return;
        }
        const Shoup g = Arith::shoupConstant(m, w, wc);
        body([=](V x) QUELT_VECTOR_TARGET { return avx512::subIfAtLeast(Arith::shoup(x, g), p); },
             [=](V x, V y) QUELT_VECTOR_TARGET { return Arith::multiply(x, y, f); },
             std::true_type{});
    }

    // Runs loop(first, len, xs) over n positions, where xs[j] points at the
    // words of inputs[j] from position first, after pre: the inputs
    // themselves when pre keeps its word (one call), otherwise blocks of up
    // to kPow2Block words prepared just before the loop's positions read
    // them (see kPow2Block).
    template <std::size_t K, bool Prepares, typename Pre, typename Loop>
    QUELT_VECTOR_TARGET static void
    withPreparedFactors(u64 n, const std::array<const u64 *, K> &inputs, const Pre &pre,
                        std::bool_constant<Prepares>, const Loop &loop) {
        if constexpr (!Prepares) {
            loop(u64{0}, n, inputs);
        } else {
            alignas(64) u64 prepared[K][kPow2Block];
            std::array<const u64 *, K> xs{};
            for (u64 first = 0; first < n; first += kPow2Block) {
                const u64 len = n - first < kPow2Block ? n - first : kPow2Block;
                for (std::size_t j = 0; j < K; ++j) {
                    const u64 *in = inputs[j] + first;
                    u64 *to = prepared[j];
                    forEachVector(len, [=](u64 i, Mask k) QUELT_VECTOR_TARGET {
                        store(to + i, k, pre(load(in + i, k)));
                    });
                    xs[j] = prepared[j];
                }
                loop(first, len, xs);
            }
        }
    }

    QUELT_VECTOR_TARGET static void mulPow2(const Modulus &m, u64 *out1, u64 *out2, const u64 *a,
                                            const u64 *b, const u64 *c, u64 s, u64 w, u64 wc,
                                            u64 n) {
        withPow2(m, s, w, wc, [=](auto pre, auto mul, auto prepares) QUELT_VECTOR_TARGET {
            if (out2 == nullptr) {
                withPreparedFactors<1>(
                    n, {a}, pre, prepares,
                    [=](u64 first, u64 len, const auto &xs) QUELT_VECTOR_TARGET {
                        const u64 *factor = xs[0];
                        forEachVector(len, [=](u64 i, Mask k) QUELT_VECTOR_TARGET {
                            const V x = load(factor + i, k), y = load(b + first + i, k);
                            store(out1 + first + i, k, mul(x, y));
                        });
                    });
                return;
            }
            // a is prepared once for both products.
            withPreparedFactors<1>(
                n, {a}, pre, prepares, [=](u64 first, u64 len, const auto &xs) QUELT_VECTOR_TARGET {
                    const u64 *factor = xs[0];
                    forEachVector(len, [=](u64 i, Mask k) QUELT_VECTOR_TARGET {
                        const V x = load(factor + i, k);
                        const V y = load(b + first + i, k), z = load(c + first + i, k);
                        store(out1 + first + i, k, mul(x, y));
                        store(out2 + first + i, k, mul(x, z));
                    });
                });
        });
    }

    QUELT_VECTOR_TARGET static void tensorPow2(const Modulus &m, u64 *d1, u64 *d2, u64 *d0,
                                               const u64 *a0, const u64 *a1, const u64 *b0,
                                               const u64 *b1, u64 s, u64 w, u64 wc, u64 n) {
        const u64 prime = m.getPrime();
        withPow2(m, s, w, wc, [=](auto pre, auto mul, auto prepares) QUELT_VECTOR_TARGET {
            withPreparedFactors<2>(n, {a0, a1}, pre, prepares,
                                   [=](u64 first, u64 len, const auto &xs) QUELT_VECTOR_TARGET {
                                       tensorLoop(prime, d1 + first, d2 + first, d0 + first, xs[0],
                                                  xs[1], b0 + first, b1 + first, len, mul);
                                   });
        });
    }

    // A Shoup product lies below 2p < 2^63 for every input word, where the
    // unsigned minimum and the scalar sign-bit subtraction agree.
    template <int K>
    QUELT_VECTOR_TARGET static void constMult(const Modulus &m, const u64 *in, u64 w, u64 wc,
                                              u64 *out, u64 n) {
        const Shoup c = Arith::shoupConstant(m, w, wc);
        const V p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V r = Arith::shoup(load(in + i, k), c);
            store(out + i, k, K == 1 ? avx512::subIfAtLeast(r, p) : r);
        });
    }

    template <int K>
    QUELT_VECTOR_TARGET static void subAndConstMult(const Modulus &m, const u64 *a, const u64 *b,
                                                    u64 w, u64 wc, u64 *out, u64 n) {
        const Shoup c = Arith::shoupConstant(m, w, wc);
        const V p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V r = Arith::shoup(sub(add(p, load(a + i, k)), load(b + i, k)), c);
            store(out + i, k, K == 1 ? avx512::subIfAtLeast(r, p) : r);
        });
    }

    QUELT_VECTOR_TARGET static void switchingKeyBody(const Modulus &m, u64 *out, const u64 *e,
                                                     const u64 *a, const u64 *s, const u64 *t,
                                                     u64 w, u64 wc, u64 n) {
        const Product c = Arith::product(m);
        const V p = set1(m.getPrime());
        if (t == nullptr) {
            forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
                const V as = Arith::multiply(load(a + i, k), load(s + i, k), c);
                store(out + i, k, subtractMod(load(e + i, k), as, p));
            });
            return;
        }
        const Shoup g = Arith::shoupConstant(m, w, wc);
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V as = Arith::multiply(load(a + i, k), load(s + i, k), c);
            const V body = subtractMod(load(e + i, k), as, p);
            const V gadget = avx512::subIfAtLeast(Arith::shoup(load(t + i, k), g), p);
            store(out + i, k, reduceOnce(add(body, gadget), p));
        });
    }

    // x = v + d when v > half (the sign bit of half - v set), else v.
    template <bool Accumulate>
    QUELT_VECTOR_TARGET static void normalizeModAndConstMult(const Modulus &m, const u64 *in, u64 w,
                                                             u64 wc, u64 half, u64 d, u64 *out,
                                                             u64 n) {
        const Shoup c = Arith::shoupConstant(m, w, wc);
        const V halves = set1(half), lift = set1(d), twice_p = set1(m.getTwicePrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V v = load(in + i, k);
            const V x = _mm512_mask_add_epi64(v, _mm512_movepi64_mask(sub(halves, v)), v, lift);
            const V r = Arith::shoup(x, c);
            store(out + i, k, Accumulate ? reduceOnce(add(load(out + i, k), r), twice_p) : r);
        });
    }

    QUELT_VECTOR_TARGET static void normalizeMod(const Modulus &m, const u64 *in, u64 w, u64 wc,
                                                 u64 half, u64 d, u64 *out, u64 n) {
        const Shoup c = Arith::shoupConstant(m, w, wc);
        const V halves = set1(half), lift = set1(d), p = set1(m.getPrime());
        forEachVector(n, [&](u64 i, Mask k) QUELT_VECTOR_TARGET {
            const V v = load(in + i, k);
            const V x = _mm512_mask_add_epi64(v, _mm512_movepi64_mask(sub(halves, v)), v, lift);
            store(out + i, k, reduceOnce(Arith::shoup(x, c), p));
        });
    }

    static constexpr Kernels table() {
        return {&addVector,
                &subVector,
                &mulVector,
                &mulAddVector,
                &tensorVector,
                &Arith::innerProduct,
                {&constMult<1>, &constMult<2>},
                {&subAndConstMult<1>, &subAndConstMult<2>},
                &switchingKeyBody,
                {&normalizeModAndConstMult<false>, &normalizeModAndConstMult<true>},
                &normalizeMod,
                &mulPow2,
                &tensorPow2};
    }
};

} // namespace

} // namespace Quelt::modulus_vector

#endif
