/*
 * Checks FastBaseConv, the basis conversion between base primes and temporary primes, against
 * exact big-integer arithmetic. Small chains of degree-16 negacyclic moduli are built once per
 * shape and cached. The tests compare the hat tables, modUpLimbs and modDownLimbs with CRT
 * oracles, probe the signed conversion kernel's folding on 62-bit primes, and check that bad
 * chains and levels are refused by message. A second part runs the polynomial and vector wrappers
 * on two cached contexts, checking that they match the limb routines and report device, shape and
 * aliasing errors.
 */
#include "arith/FastBaseConv.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyBundle.hpp"
#include "arith/KeySwitchKernels.hpp"
#include "arith/NTT.hpp"
#include "arith/NumberTheoryUtils.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/RNSDecomposeData.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "support/BigInteger.hpp"
#include "support/ExpectThrow.hpp"
#include "support/ModularReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

using test::BigInteger;
using test::u64;

// Ring degree of every test chain; primes are sought 1 modulo 2 * kDegree = 32.
constexpr u64 kDegree = 16;

// L primes below 2^base_bits followed by K below 2^tp_bits, all 1 mod 2N.
// The default sizes keep the oracles fast and put base and temporary primes
// on both sides of each other's halves.
std::vector<Modulus> fastBaseConvMakeChain(u64 L, u64 K, unsigned base_bits = 28,
                                           unsigned tp_bits = 30) {
    // Base primes come first, then temporaries, so index L is the first temporary everywhere
    // below.
    std::vector<Modulus> moduli;
    for (u64 p : utils::seekPrimes(u64{1} << base_bits, 2 * kDegree, L, true))
        moduli.emplace_back(kDegree, p, NttType::NEGACYCLIC);
    for (u64 p : utils::seekPrimes(u64{1} << tp_bits, 2 * kDegree, K, true))
        moduli.emplace_back(kDegree, p, NttType::NEGACYCLIC);
    return moduli;
}

std::vector<u64> primesOf(const std::vector<Modulus> &moduli) {
    std::vector<u64> primes;
    for (const auto &m : moduli)
        primes.push_back(m.getPrime());
    return primes;
}

// Lifts a residue to the symmetric range: for q = 7, residues 0 to 3 stay as they are and 4
// becomes -3.
BigInteger centred(u64 r, u64 q) {
    return r <= q / 2 ? BigInteger(r) : BigInteger(r) - BigInteger(q);
}

// Transforms one limb of kDegree words to NTT form in place.
void forward(const Modulus &m, u64 *limb) { m.getNTT()->computeForward<1>(limb); }

struct Shape {
    // L base primes, K temporary primes, dnum the gadget rank, and level the highest base prime in
    // use.
    u64 L, K, dnum, level;
    unsigned base_bits = 28, tp_bits = 30;
};

// alpha = 2; partial top digit (alpha = 3, L = 5); a level below the top of a
// digit (the top digit reaches prime 4 of [3, 6)); alpha = 1; K = 1; a single
// digit covering the chain; 60- and 61-bit primes.
const Shape kShapes[] = {{4, 2, 2, 3}, {5, 2, 2, 4}, {6, 2, 2, 4},
                         {3, 2, 3, 2}, {4, 1, 2, 3}, {3, 1, 3, 1},
                         {3, 3, 1, 2}, {4, 2, 2, 0}, {5, 2, 2, 4, 60, 61}};

// Chains are built once per shape: the transforms of large primes take a
// while to set up.
const std::vector<Modulus> &chainOf(const Shape &s) {
    // std::map keeps element references valid across inserts, so a returned chain stays usable
    // while later shapes are added.
    static std::map<std::vector<u64>, std::vector<Modulus>> cache;
    // The bit sizes are part of the key, so the 28/30-bit and 60/61-bit chains with L = 5 and K =
    // 2 stay apart.
    const std::vector<u64> key = {s.L, s.K, s.base_bits, s.tp_bits};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, fastBaseConvMakeChain(s.L, s.K, s.base_bits, s.tp_bits)).first;
    return it->second;
}

} // namespace

TEST(FastBaseConvTest, TableIdentities) {
    for (const Shape &s : kShapes) {
        const auto &moduli = chainOf(s);
        const auto q = primesOf(moduli);
        FastBaseConv conv(moduli, s.L, s.dnum);
        const u64 alpha = conv.getPrimesPerDigit();
        // Primes per digit is the rounded-up quotient; L = 5 and dnum = 2 give 3.
        ASSERT_EQ(alpha, (s.L + s.dnum - 1) / s.dnum);
        ASSERT_EQ(conv.getNumAllPrimes(), s.L + s.K);
        const auto &hat_inv = conv.getDigitHatInvModQ();
        const auto &hat = conv.getDigitHatModQP();
        ASSERT_EQ(hat.rows(), s.L);
        ASSERT_EQ(hat.columns(), s.L + s.K);
        for (u64 i = 0; i < s.L; ++i) {
            // The digit of prime i starts at the multiple of alpha at or below i and ends alpha
            // primes later or at L; with alpha = 3, L = 5 and i = 4 it is [3, 5).
            const u64 begin = i / alpha * alpha, end = std::min(begin + alpha, s.L);
            std::vector<u64> others;
            for (u64 m = begin; m < end; ++m)
                if (m != i)
                    others.push_back(q[m]);
            const BigInteger hat_value = BigInteger::product(others);
            // (Q_d / q_i) times its stored inverse is 1 modulo q_i.
            EXPECT_EQ(test::mulModRef(hat_value.mod(q[i]), hat_inv[i], q[i]), 1u);
            for (u64 j = 0; j < s.L + s.K; ++j) {
                // Entries for primes inside i's own digit are not checked.
                if (j < begin || j >= end) {
                    EXPECT_EQ(hat.at(i, j), hat_value.mod(q[j])) << i << " " << j;
                }
            }
        }
        std::vector<u64> temporary(q.begin() + s.L, q.end());
        const BigInteger P = BigInteger::product(temporary);
        for (u64 m = 0; m < s.K; ++m) {
            // p_hat is P / p_m; its stored inverse modulo p_m and its residues modulo each base
            // prime are checked.
            const BigInteger p_hat = P.divideExact(temporary[m]);
            EXPECT_EQ(
                test::mulModRef(p_hat.mod(temporary[m]), conv.getPHatInvModP()[m], temporary[m]),
                1u);
            for (u64 j = 0; j < s.L; ++j)
                EXPECT_EQ(conv.getPHatModQ().at(m, j), p_hat.mod(q[j]));
        }
        // P times the stored inverse must be 1 modulo each base prime.
        for (u64 i = 0; i < s.L; ++i)
            EXPECT_EQ(test::mulModRef(P.mod(q[i]), conv.getPInvModQ()[i], q[i]), 1u);
    }
}

TEST(FastBaseConvTest, ModUpMatchesExactDigits) {
    std::mt19937_64 rng(7);
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(::testing::Message()
                     << "L " << s.L << " K " << s.K << " dnum " << s.dnum << " level " << s.level);
        const auto &moduli = chainOf(s);
        const auto q = primesOf(moduli);
        FastBaseConv conv(moduli, s.L, s.dnum);
        const u64 N = kDegree, l = s.level, alpha = conv.getPrimesPerDigit();
        const u64 LK = s.L + s.K;
        const u64 D = conv.getNumDigits(l);
        // Only digits with a prime at or below the level are converted: alpha = 3 and level 4 give
        // 4 / 3 + 1 = 2.
        ASSERT_EQ(D, l / alpha + 1);

        std::vector<u64> coeff((l + 1) * N);
        for (u64 i = 0; i <= l; ++i)
            for (u64 c = 0; c < N; ++c)
                coeff[i * N + c] = rng() % q[i];
        std::vector<u64> ntt_form = coeff;
        for (u64 i = 0; i <= l; ++i)
            forward(moduli[i], ntt_form.data() + i * N);

        // Outputs start filled with 0xAAAA so that any write to a limb the routine should skip
        // shows up.
        std::vector<std::vector<u64>> from_coeff(D, std::vector<u64>(LK * N, 0xAAAA));
        std::vector<std::vector<u64>> from_ntt(D, std::vector<u64>(LK * N, 0xAAAA));
        std::vector<u64 *> outs_c, outs_n;
        for (u64 d = 0; d < D; ++d) {
            outs_c.push_back(from_coeff[d].data());
            outs_n.push_back(from_ntt[d].data());
        }
        // The same digits are produced from coefficient-form and NTT-form copies of the input; the
        // bool tells the routine which form it receives.
        conv.modUpLimbs(coeff.data(), l, false, outs_c.data());
        conv.modUpLimbs(ntt_form.data(), l, true, outs_n.data());

        for (u64 d = 0; d < D; ++d) {
            const u64 begin = d * alpha, end = std::min(begin + alpha, s.L);
            std::vector<u64> digit_primes(q.begin() + begin, q.begin() + end);
            const BigInteger Qd = BigInteger::product(digit_primes);
            for (u64 c = 0; c < N; ++c) {
                // X_d = sum over the digit's primes up to the level of the
                // centred [a_m (Q_d/q_m)^-1]_{q_m} times Q_d/q_m.
                BigInteger X;
                // Only the digit's primes at or below the level contribute; in the last digit of L
                // = 5, alpha = 3, level 4, that is primes 3 and 4.
                for (u64 m = begin; m < std::min(end, l + 1); ++m) {
                    const BigInteger hat = Qd.divideExact(q[m]);
                    const u64 t = test::mulModRef(coeff[m * N + c],
                                                  test::invModRef(hat.mod(q[m]), q[m]), q[m]);
                    X = X + centred(t, q[m]) * hat;
                }
                for (u64 j = 0; j < LK; ++j) {
                    // Base limbs above the level get no expected value; the oracle writes every
                    // other limb, temporaries included.
                    if (j > l && j < s.L)
                        continue;
                    from_coeff[d][j * N + c] = X.mod(q[j]); // expected, coefficient form
                }
            }
            for (u64 j = 0; j < LK; ++j) {
                if (j > l && j < s.L) {
                    // Limbs above the level are left alone.
                    for (u64 c = 0; c < N; ++c)
                        EXPECT_EQ(from_ntt[d][j * N + c], 0xAAAAu);
                    continue;
                }
                std::vector<u64> expected(from_coeff[d].begin() + j * N,
                                          from_coeff[d].begin() + (j + 1) * N);
                // The expected limb is transformed before the comparison, so modUpLimbs writes its
                // digits in NTT form whatever form the input had.
                forward(moduli[j], expected.data());
                std::vector<u64> got(from_ntt[d].begin() + j * N,
                                     from_ntt[d].begin() + (j + 1) * N);
                EXPECT_EQ(got, expected) << "digit " << d << " limb " << j;
            }
        }
        // The coefficient-form input gives the same outputs (checked limb by
        // limb against the NTT-form run, since from_coeff now holds the oracle).
        std::vector<std::vector<u64>> again(D, std::vector<u64>(LK * N, 0xAAAA));
        std::vector<u64 *> outs_a;
        for (u64 d = 0; d < D; ++d)
            outs_a.push_back(again[d].data());
        conv.modUpLimbs(coeff.data(), l, false, outs_a.data());
        // Equality with from_ntt includes the untouched 0xAAAA limbs, so the coefficient-form run
        // must skip the same limbs.
        EXPECT_EQ(again, from_ntt);
    }
}

TEST(FastBaseConvTest, ModDownDividesByP) {
    std::mt19937_64 rng(11);
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(::testing::Message() << "L " << s.L << " K " << s.K << " level " << s.level);
        const auto &moduli = chainOf(s);
        const auto q = primesOf(moduli);
        FastBaseConv conv(moduli, s.L, s.dnum);
        const u64 N = kDegree, l = s.level, L = s.L, K = s.K, LK = L + K;

        // Limbs strictly between the level and L stay zero and are never transformed; the oracle
        // below reads only limbs up to the level and the temporaries.
        std::vector<u64> coeff(LK * N, 0);
        for (u64 j = 0; j < LK; ++j) {
            if (j > l && j < L)
                continue;
            for (u64 c = 0; c < N; ++c)
                coeff[j * N + c] = rng() % q[j];
        }
        // Extreme residues at the first positions: 0, the largest, and the
        // halves where the centred lift changes sign.
        for (u64 j = L; j < LK; ++j) {
            coeff[j * N + 0] = 0;
            coeff[j * N + 1] = q[j] - 1;
            coeff[j * N + 2] = q[j] / 2;
            coeff[j * N + 3] = q[j] / 2 + 1;
        }
        // The routine's input is in NTT form in both runs below.
        std::vector<u64> in = coeff;
        for (u64 j = 0; j < LK; ++j)
            if (j <= l || j >= L)
                forward(moduli[j], in.data() + j * N);

        std::vector<u64> used_primes;
        for (u64 j = 0; j <= l; ++j)
            used_primes.push_back(q[j]);
        for (u64 j = L; j < LK; ++j)
            used_primes.push_back(q[j]);
        std::vector<u64> temporary(q.begin() + L, q.end());
        const BigInteger P = BigInteger::product(temporary);

        std::vector<u64> expected((l + 1) * N);
        for (u64 c = 0; c < N; ++c) {
            std::vector<u64> residues;
            for (u64 j = 0; j <= l; ++j)
                residues.push_back(coeff[j * N + c]);
            for (u64 j = L; j < LK; ++j)
                residues.push_back(coeff[j * N + c]);
            // A is the exact integer with these residues modulo every used prime.
            const BigInteger A = BigInteger::fromResidues(residues, used_primes);
            BigInteger X;
            // X is the centred fast conversion of A's temporary residues; each term is congruent
            // to A modulo its own temporary prime and to 0 modulo the others, so X matches A
            // modulo P.
            for (u64 m = 0; m < K; ++m) {
                const BigInteger hat = P.divideExact(temporary[m]);
                const u64 t = test::mulModRef(coeff[(L + m) * N + c],
                                              test::invModRef(hat.mod(temporary[m]), temporary[m]),
                                              temporary[m]);
                X = X + centred(t, temporary[m]) * hat;
            }
            // A - X is a multiple of P, so each division is exact and v = (A - X) / P, which is
            // then reduced modulo each base prime up to the level.
            BigInteger v = A - X;
            for (u64 p : temporary)
                v = v.divideExact(p);
            for (u64 i = 0; i <= l; ++i)
                expected[i * N + c] = v.mod(q[i]);
        }

        // The input stays in NTT form; the last argument chooses the output form, so the oracle is
        // transformed only for the NTT run.
        for (bool ntt : {false, true}) {
            std::vector<u64> out((l + 1) * N, 0);
            conv.modDownLimbs(in.data(), l, out.data(), ntt);
            std::vector<u64> want = expected;
            if (ntt)
                for (u64 i = 0; i <= l; ++i)
                    forward(moduli[i], want.data() + i * N);
            EXPECT_EQ(out, want) << "ntt " << ntt;
        }
    }
}

// The conversion kernel on the largest primes: sums of more products than
// one 128-bit accumulator holds are folded on the way, every output is below
// 4p and congruent to the exact sum.
TEST(FastBaseConvTest, ConversionKernelFoldsLongSums) {
    namespace kk = keyswitch_kernels;
    // Sixteen primes below 2^62: the first up to nine serve as sources and primes[9] to primes[15]
    // as the seven targets, so the two index ranges do not overlap.
    const std::vector<u64> primes = utils::seekPrimes(u64{1} << 62, 2, 16, true);
    std::mt19937_64 rng(13);
    const u64 n = 6;
    // The bound passed is one signed product, (q / 2 + 1) * q for the first prime; a result below
    // 9 makes the nine-source case fold at least once.
    const u64 per_fold =
        kk::signedTermsPerFold(static_cast<unsigned __int128>(primes[0] / 2 + 1) * primes[0]);
    EXPECT_GE(per_fold, 1u);
    EXPECT_LT(per_fold, 9u);
    for (u64 count : {u64{1}, u64{5}, u64{9}}) {
        // Each count runs with the computed fold length and with a fold every two terms, so the
        // folding path runs even for five sources.
        for (u64 terms_per_fold : {per_fold, u64{2}}) {
            std::vector<std::vector<u64>> limbs(count, std::vector<u64>(n));
            std::vector<const std::int64_t *> sources;
            u64 largest = 0;
            for (u64 m = 0; m < count; ++m) {
                const u64 q = primes[m];
                largest = std::max(largest, q);
                // The first three coefficients are q - 1, q / 2 + 1 and q / 2, the residues at the
                // edges of the centred lift; the rest are random.
                for (u64 c = 0; c < n; ++c)
                    limbs[m][c] = c == 0 ? q - 1 : c == 1 ? q / 2 + 1 : c == 2 ? q / 2 : rng() % q;
                kk::centredLift(limbs[m].data(), q, n);
                // centredLift rewrites the limb in place as signed values, so the same words are
                // read as int64 here and in the oracle.
                sources.push_back(reinterpret_cast<const std::int64_t *>(limbs[m].data()));
            }
            // Seven targets: converted four, two and one at a time.
            const u64 num_targets = 7;
            std::vector<std::vector<std::int64_t>> factors(num_targets,
                                                           std::vector<std::int64_t>(count));
            std::vector<std::vector<u64>> outs(num_targets, std::vector<u64>(n));
            std::vector<kk::ConversionTarget> targets;
            for (u64 t = 0; t < num_targets; ++t) {
                const u64 p = primes[9 + t];
                // Target 0 uses the largest factor, p - 1, for every source, the worst case for
                // the accumulator.
                for (u64 m = 0; m < count; ++m)
                    factors[t][m] = static_cast<std::int64_t>(t == 0 ? p - 1 : rng() % p);
                // The target modulus needs no transform; only its fold constants and bias are
                // taken.
                const Modulus modulus(8, p, NttType::NONE);
                targets.push_back({factors[t].data(), kk::FoldConstants::of(modulus),
                                   kk::foldBias(p), outs[t].data()});
            }
            // largest / 2 + 1 bounds the magnitude of every lifted source value.
            kk::convertBlock(sources.data(), count, largest / 2 + 1, targets.data(), targets.size(),
                             terms_per_fold, 0, n);
            for (u64 t = 0; t < num_targets; ++t) {
                const u64 p = primes[9 + t];
                for (u64 c = 0; c < n; ++c) {
                    BigInteger sum;
                    for (u64 m = 0; m < count; ++m) {
                        const auto v = static_cast<std::int64_t>(limbs[m][c]);
                        sum = sum + BigInteger::fromSigned(v) *
                                        BigInteger(static_cast<u64>(factors[t][m]));
                    }
                    // Outputs are only partly reduced: each is below 4p and congruent to the exact
                    // signed sum modulo p.
                    EXPECT_LT(outs[t][c], 4 * p);
                    EXPECT_EQ(outs[t][c] % p, sum.mod(p)) << count << " " << t << " " << c;
                }
            }
        }
    }
}

TEST(FastBaseConvTest, RefusesUnusableChains) {
    const auto moduli = fastBaseConvMakeChain(3, 2);
    const std::vector<Modulus> no_tp(moduli.begin(), moduli.begin() + 3);
    std::vector<Modulus> without_transform = moduli;
    // Prime 4 is the second temporary prime, rebuilt here without a transform.
    without_transform[4] = Modulus(kDegree, moduli[4].getPrime(), NttType::NONE);
    // The cases refuse an empty base, gadget rank 0, a chain without temporaries, a base that
    // takes all five primes, and a temporary prime without an NTT.
    struct Case {
        std::vector<Modulus> chain;
        u64 L, dnum;
        const char *message;
    } cases[] = {
        {moduli, 0, 1, FastBaseConv::kNoBasePrimeMessage},
        {moduli, 3, 0, FastBaseConv::kNoGadgetRankMessage},
        {no_tp, 3, 1, FastBaseConv::kNoTemporaryPrimeMessage},
        {moduli, 5, 1, FastBaseConv::kNoTemporaryPrimeMessage},
        {without_transform, 3, 1, FastBaseConv::kNoTransformMessage},
    };
    for (const Case &c : cases) {
        expectThrowsMessage([&] { FastBaseConv conv(c.chain, c.L, c.dnum); }, c.message);
    }
    // With L = 3 the levels run from 0 to 2, so level 3 is refused by both routines.
    FastBaseConv conv(moduli, 3, 2);
    std::vector<u64> buffer(5 * kDegree * 2);
    u64 *outs[2] = {buffer.data(), buffer.data() + 5 * kDegree};
    expectThrowsMessage([&] { conv.modUpLimbs(buffer.data(), 3, true, outs); },
                        "[FastBaseConv] The level is outside the chain.");
    expectThrowsMessage([&] { conv.modDownLimbs(buffer.data(), 3, buffer.data(), true); },
                        "[FastBaseConv] The level is outside the chain.");
}

} // namespace Quelt

// ---- Polynomial level, on contexts ------------------------------------------

namespace Quelt {
namespace {

// Text of the error for a function this build does not provide; the tests compare it whole.
std::string fastBaseConvUnsupported(const std::string &name) {
    return "Cannot support the function '" + name + "' in the current build configuration";
}

// Runs f and returns the text of any std::exception it throws, or "no exception", so that messages
// can be compared with EXPECT_EQ.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no exception";
}

// L = 5 with gadget rank 2 (alpha = 3, K = 3); L = 3 with gadget rank 3
// (alpha = 1, K = 1).
const std::shared_ptr<ContextContent> &wideContext() {
    // A function-local static: one context per process, built on the first call.
    static const auto ctx = makeContext(6, 5, 40, 40, 40, 2);
    return ctx;
}
const std::shared_ptr<ContextContent> &narrowContext() {
    static const auto ctx = makeContext(6, 3, 40, 40, 40, 3);
    return ctx;
}

Polynomial randomPolynomial(const std::shared_ptr<ContextContent> &ctx, bool mod_up, u64 level,
                            std::mt19937_64 &rng) {
    Polynomial p(ctx, mod_up, true);
    p.setLevel(level);
    const u64 N = p.getDegree();
    // Every limb present is filled, the temporaries too when mod_up is set; limb i is reduced by
    // prime i of the context.
    for (u64 i = 0; i < p.getData().size() / N; ++i)
        for (u64 c = 0; c < N; ++c)
            p.getLimb(i)[c] = rng() % ctx->getPrimeModuli().getModulus(i).getPrime();
    return p;
}

} // namespace

TEST(FastBaseConvTest, PolynomialFormsFollowTheLimbForms) {
    std::mt19937_64 rng(3);
    for (const auto *ctx : {&wideContext(), &narrowContext()}) {
        const FastBaseConv conv(*ctx);
        const u64 L = getLength(*ctx), LK = L + getNumTP(*ctx), N = getDegree(*ctx);
        EXPECT_EQ(conv.getNumBasePrimes(), L);
        EXPECT_EQ(conv.getNumAllPrimes(), LK);
        EXPECT_EQ(conv.getPrimesPerDigit(), (L + getGadgetRank(*ctx) - 1) / getGadgetRank(*ctx));
        // A level below the top, so that the digits skip base limbs and the comparisons must leave
        // those limbs out.
        const u64 level = L - 2;
        const Polynomial a = randomPolynomial(*ctx, false, level, rng);
        const std::vector<Polynomial> digits = conv.modUp(a);
        ASSERT_EQ(digits.size(), conv.getNumDigits(level));
        std::vector<std::vector<u64>> expected(digits.size(), std::vector<u64>(LK * N));
        std::vector<u64 *> outs;
        for (auto &e : expected)
            outs.push_back(e.data());
        // The limb routine on the same input gives the reference; it is told that the input is in
        // NTT form.
        conv.modUpLimbs(a.getLimb(0), level, true, outs.data());
        for (u64 d = 0; d < digits.size(); ++d) {
            EXPECT_TRUE(digits[d].isModUp());
            EXPECT_TRUE(digits[d].isNTT());
            EXPECT_EQ(digits[d].getLevel(), level);
            for (u64 j = 0; j < LK; ++j) {
                // Only limbs up to the level and the temporary limbs are compared, since the
                // others are not written.
                if (j <= level || j >= L) {
                    EXPECT_TRUE(std::equal(digits[d].getLimb(j), digits[d].getLimb(j) + N,
                                           expected[d].data() + j * N));
                }
            }
        }

        // modDown of one polynomial, into a plain output and into itself.
        const Polynomial up = randomPolynomial(*ctx, true, level, rng);
        std::vector<u64> want((level + 1) * N);
        conv.modDownLimbs(up.getLimb(0), level, want.data(), false);
        Polynomial plain(*ctx, false, true);
        // Written into a fresh polynomial, the result is sized to level + 1 limbs and marked
        // neither NTT nor mod-up.
        conv.modDown(up, plain, false);
        EXPECT_EQ(plain.getLevel(), level);
        EXPECT_FALSE(plain.isNTT());
        EXPECT_FALSE(plain.isModUp());
        EXPECT_EQ(plain.getData().size(), (level + 1) * N);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), plain.getLimb(0)));
        Polynomial self = up;
        // In place, the first level + 1 limbs receive the result while the polynomial keeps its
        // mod-up flag.
        conv.modDown(self, self, false);
        EXPECT_TRUE(self.isModUp());
        EXPECT_FALSE(self.isNTT());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), self.getLimb(0)));

        // The vector form converts every polynomial and sizes the output.
        PolynomialVector in(*ctx, 0, true, true);
        in.getPolys().push_back(up);
        in.getPolys().push_back(randomPolynomial(*ctx, true, level, rng));
        // The output starts with five polynomials and is resized to the input's two.
        PolynomialVector out(*ctx, 5, false, false);
        conv.modDown(in, out, true);
        ASSERT_EQ(out.getSize(), 2u);
        for (u64 k = 0; k < 2; ++k) {
            std::vector<u64> w((level + 1) * N);
            conv.modDownLimbs(in.getPoly(k).getLimb(0), level, w.data(), true);
            EXPECT_TRUE(std::equal(w.begin(), w.end(), out.getPoly(k).getLimb(0)));
            EXPECT_TRUE(out.getPoly(k).isNTT());
        }
    }
}

TEST(FastBaseConvTest, PolynomialMessages) {
    std::mt19937_64 rng(5);
    const auto &ctx = wideContext();
    const FastBaseConv conv(ctx);
    const Device kCuda{1, 0}, kPinned{3, 0};
    // A polynomial whose data is a zero-length array on the given device, which reaches device
    // dispatch without real data.
    auto emptyOn = [&](const Device &device, bool mod_up) {
        Polynomial p(ctx, mod_up, true);
        p.setData(DeviceSpecificArray<u64>(0, device));
        return p;
    };
    const Polynomial up = randomPolynomial(ctx, true, 4, rng);
    const Polynomial plain_in = randomPolynomial(ctx, false, 4, rng);
    Polynomial out(ctx, false, true);
    Polynomial other_context(narrowContext(), true, true);

    // The device is checked before the shape: empty data on the two non-host devices reports the
    // unsupported function, and only on the host does the empty data fail the shape check.
    EXPECT_EQ(messageOf([&] { conv.modUp(emptyOn(kCuda, false)); }),
              fastBaseConvUnsupported("modUpGPUImpl"));
    EXPECT_EQ(messageOf([&] { conv.modUp(emptyOn(kPinned, false)); }),
              fastBaseConvUnsupported("modUp"));
    EXPECT_EQ(messageOf([&] { conv.modUp(emptyOn(kHostDevice, false)); }),
              FastBaseConv::kInputShapeMessage);
    EXPECT_EQ(messageOf([&] { conv.modUp(Polynomial(narrowContext(), false, true)); }),
              FastBaseConv::kInputShapeMessage);
    EXPECT_EQ(messageOf([&] { conv.modDown(emptyOn(kCuda, true), out, true); }),
              fastBaseConvUnsupported("modDownGPUImpl"));
    EXPECT_EQ(messageOf([&] { conv.modDown(emptyOn(kPinned, true), out, true); }),
              fastBaseConvUnsupported("modDown"));
    // A plain input has no temporary limbs to read.
    EXPECT_EQ(messageOf([&] { conv.modDown(plain_in, out, true); }),
              FastBaseConv::kInputShapeMessage);
    // An output from the narrow context does not fit the wide context's conversion.
    EXPECT_EQ(messageOf([&] { conv.modDown(up, other_context, true); }),
              FastBaseConv::kOutputShapeMessage);

    PolynomialVector empty(ctx, 0, true, true);
    PolynomialVector untouched(ctx, 3, false, true);
    // An empty input throws std::out_of_range before the output is touched, so the output keeps
    // its three polynomials.
    EXPECT_THROW(conv.modDown(empty, untouched, true), std::out_of_range);
    EXPECT_EQ(untouched.getSize(), 3u);
    PolynomialVector on_cuda(ctx, 1, true, true);
    on_cuda.getPoly(0).setData(DeviceSpecificArray<u64>(0, kCuda));
    PolynomialVector resized(ctx, 3, false, true);
    EXPECT_EQ(messageOf([&] { conv.modDown(on_cuda, resized, true); }),
              fastBaseConvUnsupported("modDownGPUImpl"));
    // Here the output is resized to the input's size before the device failure is reported.
    EXPECT_EQ(resized.getSize(), 1u);
    // An output that is another polynomial's input (out[0] is in[1]).
    std::vector<Polynomial> chain_of_three = {up, up, up};
    EXPECT_EQ(messageOf([&] {
                  // Two inputs starting at element 0 and outputs starting at element 1 make out[0]
                  // and in[1] the same object.
                  conv.modDownCPUImpl(chain_of_three.data(), 2, chain_of_three.data() + 1, true);
              }),
              FastBaseConv::kSharedOutputMessage);

    // modPackKeySwitch has no host implementation.
    const ModPackKeyBundle keys(ctx, 0);
    const Polynomial on_cuda_poly = emptyOn(kCuda, false);
    // Empty lists, null entries and mixed devices are refused before dispatch; only a list on one
    // device reaches the unsupported host or GPU path.
    EXPECT_EQ(messageOf([&] { conv.modPackKeySwitch({}, keys, 1); }),
              FastBaseConv::kEmptyOperandMessage);
    EXPECT_EQ(messageOf([&] {
                  conv.modPackKeySwitch({&up, nullptr}, keys, 1);
              }),
              FastBaseConv::kNullOperandMessage);
    EXPECT_EQ(messageOf([&] {
                  conv.modPackKeySwitch({&up, &on_cuda_poly}, keys, 1);
              }),
              FastBaseConv::kOperandDevicesMessage);
    EXPECT_EQ(messageOf([&] { conv.modPackKeySwitch({&up}, keys, 1); }),
              fastBaseConvUnsupported("modPackKeySwitch"));
    EXPECT_EQ(messageOf([&] { conv.modPackKeySwitch({&on_cuda_poly}, keys, 1); }),
              fastBaseConvUnsupported("modPackKeySwitchGPUImpl"));
}

TEST(FastBaseConvTest, RefusesContextsWithoutTemporaryPrimesOrGadgetRank) {
    const auto &base = narrowContext();
    expectThrowsMessage([&] { FastBaseConv(std::shared_ptr<ContextContent>()); },
                        "[Context] The context is null");
    const std::vector<Modulus> &all = base->getPrimeModuli().getModuli();
    Parameter no_tp = base->getParameter();
    // Setting num_tp to 0 and keeping only the three base moduli leaves the context without
    // temporaries.
    no_tp.num_tp = 0;
    const std::vector<Modulus> base_only(all.begin(), all.begin() + 3);
    const auto without_tp = std::make_shared<ContextContent>(
        no_tp, base_only, base->getScaleFactors(), std::set<Device>{});
    EXPECT_EQ(messageOf([&] { FastBaseConv conv(without_tp); }),
              FastBaseConv::kNoTemporaryPrimeMessage);
    Parameter no_rank = base->getParameter();
    no_rank.gadget_rank = 0;
    // Gadget rank 0 is refused by both FastBaseConv and RNSDecomposeData, each with its own
    // message.
    const auto without_rank =
        std::make_shared<ContextContent>(no_rank, all, base->getScaleFactors(), std::set<Device>{});
    EXPECT_EQ(messageOf([&] { FastBaseConv conv(without_rank); }),
              FastBaseConv::kNoGadgetRankMessage);
    EXPECT_EQ(messageOf([&] { RNSDecomposeData data(without_rank); }),
              RNSDecomposeData::kNoGadgetRankMessage);
}

} // namespace Quelt
