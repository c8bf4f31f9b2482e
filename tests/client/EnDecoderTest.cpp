/*
 * Exercises an encoder that turns vectors of complex slots, or of real coefficients, into
 * plaintext polynomials stored as one row of residues per prime of a modulus chain, and the
 * decoder that lifts those residues back to numbers. Round-trip tests run random inputs through
 * every level and rescale counter on three contexts and bound the error by the scale the value is
 * read at. Layout tests check the exact residues against independent references. Lift tests write
 * residues by hand and check the centred integers the decoder rebuilds. Failure tests fix which
 * message each bad input throws and which check wins when several fail, using helpers in the
 * anonymous namespace for contexts, random messages and row copies.
 */
#include "Quelt/EnDecoder.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/SecretKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "support/BigInteger.hpp"
#include "support/CrtReference.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/ModularReference.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using Complex = std::complex<double>;
using Context = std::shared_ptr<ContextContent>;

// N = 64: four primes (50 and 40 bits), two temporary primes.
Context ctx64() { return Quelt::test::degree64FourPrimes(); }
// N = 1024: six primes (55 and 45 bits), two temporary primes.
Context ctx1024() {
    // Built on the first call and then shared by every test and instantiation, so the prime chain
    // is generated once per run; C++ makes the initialisation of a function-local static
    // thread-safe.
    static const Context context = makeContext(10, 6, 55, 45, 55, 3);
    return context;
}
Context fx() {
    // Cached in the same way; the range test reads its bounds from this preset's primes and scales
    // at levels 0 and 12, so the preset needs at least 13 levels.
    static const Context context = makeContext(ParameterPreset::FX);
    return context;
}

// Index i counts along the whole prime list, so indices from the chain length up reach the
// temporary primes, as the mod-up test uses them.
u64 primeOf(const Context &ctx, u64 i) { return ctx->getPrimeModuli().getModulus(i).getPrime(); }
// Returns the base-2 logarithm of a level's scale factor; callers form the scale itself as 2
// raised to it, so a value of 40 gives a Delta of 2^40.
double logScaleOf(const Context &ctx, u64 index) {
    return ctx->getScaleFactors().getScaleFactor(index);
}

// n must be a power of two: the Message constructor takes a log slot count, and countr_zero equals
// log2 only then, so n = 32 gives 5. Every real and imaginary part is uniform in [-1, 1), so each
// slot has modulus below sqrt 2.
Message randomMessage(u64 n, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Message m(static_cast<u64>(std::countr_zero(n)));
    for (auto &slot : m)
        slot = {dist(rng), dist(rng)};
    return m;
}

// Row i holds the residues of all N coefficients modulo prime i; copying it into a vector lets
// whole rows be compared with EXPECT_EQ and printed on mismatch.
std::vector<u64> limbOf(const Plaintext &pt, u64 i) {
    const u64 n = pt.getMx().getDegree();
    return std::vector<u64>(pt.getMxData(i), pt.getMxData(i) + n);
}

// Rows 0..level and, when mod-up, the temporary rows, with the header.
void expectSamePlaintext(const Plaintext &a, const Plaintext &b) {
    // Asserted first because the loop reads a's level to pick rows; rows above the level are not
    // compared.
    ASSERT_EQ(a.getLevel(), b.getLevel());
    EXPECT_EQ(a.getLogSlots(), b.getLogSlots());
    EXPECT_EQ(a.getRescaleCounter(), b.getRescaleCounter());
    EXPECT_EQ(a.getMx().isNTT(), b.getMx().isNTT());
    // Asserted, so the temporary rows below are never compared against a plaintext that lacks
    // them.
    ASSERT_EQ(a.getMx().isModUp(), b.getMx().isModUp());
    for (u64 i = 0; i < a.getMx().getSize(); ++i)
        if (i <= a.getLevel() || (a.getMx().isModUp() && i >= a.getMx().getChainLength())) {
            EXPECT_EQ(limbOf(a, i), limbOf(b, i)) << "limb " << i;
        }
}

// Largest modulus of the slot-wise difference over a's slots; b needs at least a's size. Tests
// compare it with 0.0 to demand exactly equal decodes.
double maxDistance(const Message &a, const Message &b) {
    double d = 0;
    for (u64 j = 0; j < a.getSize(); ++j)
        d = std::max(d, std::abs(a[j] - b[j]));
    return d;
}

// The centred value of a residue modulo q, as decoding defines it.
double centred(u64 c, u64 q) {
    // Residues above floor(q/2) become c - q, so for q = 7 the residues 0..6 map to 0, 1, 2, 3,
    // -3, -2, -1; floor(q/2) itself stays positive.
    return c > q / 2 ? -static_cast<double>(q - c) : static_cast<double>(c);
}
// The same split for integers modulo a product of two primes; the conversion to double rounds
// magnitudes beyond 2^53, and the lift test compares against this rounded value.
double centred(u128 x, u128 q) {
    return x > q / 2 ? -static_cast<double>(q - x) : static_cast<double>(x);
}

// A coefficient-form plaintext at `level` whose every limb is zero.
Plaintext zeroPlaintext(const Context &ctx, u64 level) {
    // setLevel decides which rows decoding reads, and clearing the NTT flag makes the decoder take
    // the rows as coefficients; the fill covers every row, so rows a test does not write stay
    // zero.
    Plaintext pt(ctx);
    pt.setLevel(level);
    pt.getMx().setNTT(false);
    std::fill(pt.getMx().getData().begin(), pt.getMx().getData().end(), u64{0});
    return pt;
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

struct Shape {
    // Printed as the parameter's name, both in generated test names and in failure output.
    const char *name;
    // A function pointer rather than a context, so a context is built only when a test that uses
    // it runs, not when the suite is instantiated.
    Context (*context)();
};

// Found by the test framework through argument-dependent lookup; without it a parameter would
// print as raw bytes.
void PrintTo(const Shape &shape, std::ostream *os) { *os << shape.name; }

class EnDecoderRoundTripTest : public ::testing::TestWithParam<Shape> {};

} // namespace

TEST_P(EnDecoderRoundTripTest, EveryLevelCounterAndSlotCount) {
    const Context ctx = GetParam().context();
    const EnDecoder encoder(ctx);
    const u64 N = getDegree(ctx), L = getLength(ctx);
    // Fixed seeds keep every random input, and so every failure, reproducible.
    std::mt19937_64 rng(18);
    // One slot, two slots and the full N/2 slots: the smallest message, the smallest with more
    // than one slot, and the one that fills the ring.
    for (u64 n : {u64{1}, u64{2}, N / 2}) {
        const Message msg = randomMessage(n, rng);
        for (u64 level = 0; level < L; ++level)
            for (int r = 0; r <= static_cast<int>(level); ++r) {
                SCOPED_TRACE(testing::Message() << "n " << n << " level " << level << " r " << r);
                // encode returns NTT form, checked below, so decode has to undo both the NTT and
                // the slot transform.
                const Plaintext pt = encoder.encode(msg, level, r);
                EXPECT_EQ(pt.getLevel(), level);
                EXPECT_EQ(pt.getRescaleCounter(), r);
                EXPECT_EQ(pt.getNumberOfSlots(), n);
                EXPECT_TRUE(pt.getMx().isNTT());
                const Message out = encoder.decode(pt);
                ASSERT_EQ(out.getSize(), n);
                // Each of the 2n coefficients is off by at most 1/2 before the
                // scale is removed; the slot transform adds its own rounding.
                const double delta = std::pow(2.0, logScaleOf(ctx, level - r));
                // For n = 32 and a 40-bit scale the bound is 32 / 2^40, about 2.9e-11; the 1e-12
                // slack absorbs double rounding at the largest scales.
                EXPECT_LE(maxDistance(out, msg), static_cast<double>(n) / delta + 1e-12);
            }
    }
}

TEST_P(EnDecoderRoundTripTest, CoefficientsAtEveryLevelAndCounter) {
    const Context ctx = GetParam().context();
    const EnDecoder encoder(ctx);
    const u64 N = getDegree(ctx), L = getLength(ctx);
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> dist(-100.0, 100.0);
    // m = 2 is the fewest reals accepted, 8 a middle case and N fills every coefficient; twice the
    // slot count equals m, checked below.
    for (u64 m : {u64{2}, u64{8}, N}) {
        std::vector<double> values(m);
        for (double &v : values)
            v = dist(rng);
        for (u64 level = 0; level < L; ++level)
            for (int r = 0; r <= static_cast<int>(level); ++r) {
                SCOPED_TRACE(testing::Message() << "m " << m << " level " << level << " r " << r);
                // Without a slot transform each value is only scaled by 2^sf[level - r] and
                // rounded, so it comes back within half a unit at that scale.
                const Plaintext pt = encoder.encodeWithoutNTT(values, level, r);
                EXPECT_FALSE(pt.getMx().isNTT());
                EXPECT_EQ(2 * pt.getNumberOfSlots(), m);
                const std::vector<double> out = encoder.decodeWithoutFFT(pt);
                ASSERT_EQ(out.size(), m);
                const double delta = std::pow(2.0, logScaleOf(ctx, level - r));
                for (u64 k = 0; k < m; ++k)
                    EXPECT_NEAR(out[k], values[k], 0.5 / delta + 1e-13) << k;
            }
        // An explicit multiplier, in NTT form, back through the same divisor.
        const Plaintext pt = encoder.encodeWithScale(values, L - 1, 0x1p30, true);
        EXPECT_TRUE(pt.getMx().isNTT());
        // The bound 2^-31 is half of one unit at scale 2^30, the most that rounding to an integer
        // can lose.
        const std::vector<double> out = encoder.decodeWithoutFFTWithScale(pt, 0x1p30);
        for (u64 k = 0; k < m; ++k)
            EXPECT_NEAR(out[k], values[k], 0x1p-31 + 1e-13);
    }
}

// Each context gets both round-trip tests, named by the lambda from Shape::name, such as .../N64;
// the framework needs these names to be alphanumeric.
INSTANTIATE_TEST_SUITE_P(Contexts, EnDecoderRoundTripTest,
                         ::testing::Values(Shape{"N64", ctx64}, Shape{"N1024", ctx1024},
                                           Shape{"FX", fx}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// ---------------------------------------------------------------------------
// Layout and scale
// ---------------------------------------------------------------------------

} // namespace

// Integer slots through the inverse transform with multiplier 1: the rounded
// values land at j g (real parts) and N/2 + j g (imaginary parts). The
// expected integers were computed with 60-digit arithmetic from the
// definition a_k = (1/n) sum_j z_j w^(-k 5^j), w = exp(i pi / (2n)); none of
// the exact values lies within 0.2 (n = 4) or 6e-5 (n = 32) of a half.
TEST(EnDecoderLayoutTest, IntegerSlotsGiveKnownCoefficients) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    // Level 3 is the top of ctx64's four primes, so each check below runs over four rows.
    const u64 N = 64, level = 3;
    struct Case {
        std::vector<Complex> slots;
        std::vector<std::int64_t> re, im;
    };
    std::vector<Case> cases;
    cases.push_back(
        {{{-99, -78}, {14, 52}, {-72, 25}, {41, -2}}, {-29, -1, -58, -38}, {-1, -20, 22, 6}});
    Case full;
    for (int j = 0; j < 32; ++j)
        full.slots.emplace_back((j * 73) % 199 - 99, (j * 41) % 157 - 78);
    full.re = {-6, -4, -4, -6, 1,  -11, -12, -18, -7,  2, -8, -8, 4,   1, -7, -9,
               -8, 7,  -9, -6, 12, 11,  -4,  5,   -13, 1, 4,  -5, -20, 3, 1,  1};
    full.im = {-7, -10, 4, 5, 24,  -17, 1, -2, -20, 0,  4,  8,  -12, -10, 3, -8,
               0,  5,   2, 2, -15, 11,  1, 5,  -19, 13, -2, -4, -6,  21,  3, 10};
    cases.push_back(full);
    // One slot: no transform; halves round away from zero.
    cases.push_back({{{2.5, -2.5}}, {3}, {-3}});
    cases.push_back({{{-2.5, 0.49}}, {-3}, {0}});

    for (const Case &c : cases) {
        // gap = N / (2n) spreads the slots evenly: n = 4 gives gap 8, reals at 0, 8, 16, 24 and
        // imaginaries at 32, 40, 48, 56; n = 32 gives gap 1 and fills every coefficient; n = 1
        // puts the pair at 0 and 32.
        const u64 n = c.slots.size(), gap = N / (2 * n);
        SCOPED_TRACE(n);
        // A multiplier of 1 and no NTT leave the rounded integers themselves in every row, reduced
        // modulo that row's prime, with the counter at 0.
        const Plaintext pt = encoder.encodeWithScale(Message(c.slots), level, 1.0, false);
        EXPECT_FALSE(pt.getMx().isNTT());
        EXPECT_EQ(pt.getRescaleCounter(), 0);
        EXPECT_EQ(pt.getNumberOfSlots(), n);
        for (u64 i = 0; i <= level; ++i) {
            const u64 q = primeOf(ctx, i);
            std::vector<u64> expected(N, 0);
            for (u64 j = 0; j < n; ++j) {
                // Coefficients not named by a slot stay zero in every row; the reference maps each
                // signed integer to its residue modulo q.
                expected[j * gap] = signedResidueRef(c.re[j], q);
                expected[N / 2 + j * gap] = signedResidueRef(c.im[j], q);
            }
            EXPECT_EQ(limbOf(pt, i), expected) << "limb " << i;
        }
    }
}

// The plaintext polynomial evaluated at the roots zeta^(5^j), zeta =
// exp(i pi / N), gives Delta times slot j: the canonical embedding, checked
// without the library's transform.
TEST(EnDecoderLayoutTest, PolynomialEvaluatesToTheScaledSlots) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    const u64 N = 64;
    // A 2^30 scale keeps coefficients near 2^30 in size, far below half of row 0's prime, so
    // centring row 0 alone recovers them.
    const double delta = 0x1p30;
    std::mt19937_64 rng(7);
    for (u64 n : {u64{4}, N / 2}) {
        const Message msg = randomMessage(n, rng);
        // Level 1 with NTT off; only row 0 is read below.
        const Plaintext pt = encoder.encodeWithScale(msg, 1, delta, false);
        const std::vector<u64> row = limbOf(pt, 0);
        const u64 q = primeOf(ctx, 0);
        // exponent holds 5^j modulo 2N; zeta has order 2N, so reducing exponent times c modulo 2N
        // before forming the angle keeps the angle in [0, 2 pi) without changing the root.
        u64 exponent = 1;
        for (u64 j = 0; j < n; ++j) {
            // Long double accumulation keeps the rounding of 64 terms of size about 2^30 well
            // inside the tolerance.
            std::complex<long double> value = 0;
            for (u64 c = 0; c < N; ++c) {
                const long double angle = std::numbers::pi_v<long double> *
                                          static_cast<long double>((exponent * c) % (2 * N)) / N;
                value += static_cast<long double>(centred(row[c], q)) *
                         std::complex<long double>(std::cos(angle), std::sin(angle));
            }
            const Complex slot(static_cast<double>(value.real() / delta),
                               static_cast<double>(value.imag() / delta));
            // N coefficients rounded by at most 1/2 each.
            EXPECT_LE(std::abs(slot - msg[j]), (0.5 * N + 1) / delta) << n << " " << j;
            // For N = 64 the exponents run 1, 5, 25, 125, then 625 mod 128 = 113.
            exponent = exponent * 5 % (2 * N);
        }
    }
}

// Encoding with counter r multiplies row i by (q_(l-r+1) ... q_l) mod q_i,
// the factor computed here in 128 bits, on top of the scale 2^sf[l - r].
TEST(EnDecoderLayoutTest, RescaleCounterMultipliesByTheTopPrimes) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    std::mt19937_64 rng(11);
    const Message msg = randomMessage(8, rng);
    // Sixteen reals give eight slots' worth of coefficients, matching the eight-slot message, so
    // both input kinds cover the same plaintext shape.
    std::vector<double> reals(16);
    for (double &v : reals)
        v = std::uniform_real_distribution<double>(-5, 5)(rng);
    for (u64 level = 0; level < 4; ++level)
        for (int r = 0; r <= static_cast<int>(level); ++r) {
            SCOPED_TRACE(testing::Message() << "level " << level << " r " << r);
            // The baselines encode at the scale of level - r with no counter, so any difference
            // from the counted encodings is the prime factor checked below.
            const double delta = std::pow(2.0, logScaleOf(ctx, level - r));
            const Plaintext slots = encoder.encodeWithoutNTT(msg, level, r);
            const Plaintext slots_base = encoder.encodeWithScale(msg, level, delta, false);
            const Plaintext coeffs = encoder.encodeWithoutNTT(reals, level, r);
            const Plaintext coeffs_base = encoder.encodeWithScale(reals, level, delta, false);
            for (u64 i = 0; i <= level; ++i) {
                const u64 q = primeOf(ctx, i);
                u64 factor = 1;
                // j runs from level down to level - r + 1, multiplying r primes; r = 0 leaves
                // factor 1, and level 3 with r = 2 gives q_3 q_2 reduced modulo q_i.
                for (u64 j = level; j + r > level; --j)
                    factor = static_cast<u64>(static_cast<u128>(factor) * primeOf(ctx, j) % q);
                // When prime i is one of the multiplied primes its row is all zeros, as for rows 2
                // and 3 at level 3 with r = 2.
                if (i + r > level) {
                    EXPECT_EQ(factor, 0u);
                }
                // Each plaintext and its baseline go through one check, held as pointers so the
                // braced list copies no plaintexts.
                for (const auto &[pt, base] :
                     {std::pair{&slots, &slots_base}, std::pair{&coeffs, &coeffs_base}}) {
                    const std::vector<u64> got = limbOf(*pt, i), plain = limbOf(*base, i);
                    for (u64 k = 0; k < got.size(); ++k)
                        ASSERT_EQ(got[k], mulModRef(plain[k], factor, q)) << i << " " << k;
                }
            }
        }
}

TEST(EnDecoderLayoutTest, CustomLevelWritesTemporaryLimbsWhenModUp) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    // K from getNumTP counts the rows a mod-up plaintext adds to the L chain rows, as the size
    // check below shows.
    const u64 L = getLength(ctx), K = getNumTP(ctx);
    std::mt19937_64 rng(5);
    const Message msg = randomMessage(4, rng);
    for (u64 level : {u64{0}, u64{2}}) {
        // index picks the scale apart from the level: index 3 at level 0 encodes with the top
        // level's scale while using only row 0.
        for (u64 index : {u64{0}, u64{3}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " index " << index);
            const Plaintext base =
                encoder.encodeWithScale(msg, level, std::pow(2.0, logScaleOf(ctx, index)), false);
            // With mod-up off, the custom-level form must match encodeWithScale at 2^sf[index],
            // header and rows alike.
            const Plaintext plain = encoder.encodeWithoutNTTCustomLevel(msg, level, index, false);
            expectSamePlaintext(plain, base);
            const Plaintext up = encoder.encodeWithoutNTTCustomLevel(msg, level, index, true);
            EXPECT_TRUE(up.getMx().isModUp());
            EXPECT_FALSE(up.getMx().isNTT());
            EXPECT_EQ(up.getLevel(), level);
            EXPECT_EQ(up.getMx().getSize(), L + K);
            for (u64 i = 0; i <= level; ++i)
                EXPECT_EQ(limbOf(up, i), limbOf(base, i));
            // The temporary limbs hold the same integers (small enough to be
            // read back from limb 0).
            const std::vector<u64> row0 = limbOf(base, 0);
            // Temporary rows sit after the L chain rows, at indices L to L + K - 1.
            for (u64 t = L; t < L + K; ++t) {
                std::vector<u64> expected(row0.size());
                for (u64 c = 0; c < row0.size(); ++c)
                    expected[c] = signedResidueRef(
                        static_cast<__int128>(centred(row0[c], primeOf(ctx, 0))), primeOf(ctx, t));
                EXPECT_EQ(limbOf(up, t), expected) << "limb " << t;
            }
            // The transformed form is the chain's transform of the limbs in use.
            const Plaintext up_ntt = encoder.encodeCustomLevel(msg, level, index, true);
            // The expected rows come from the chain's own forwardNTT applied to a copy of the
            // mod-up coefficient form.
            Polynomial expected(up.getMx());
            ctx->getPrimeModuli().forwardNTT<ModUpOutputModulusBoundEvalValidator, 1>(
                expected, expected, {level, L});
            EXPECT_TRUE(up_ntt.getMx().isNTT());
            for (u64 i = 0; i < L + K; ++i)
                if (i <= level || i >= L) {
                    EXPECT_EQ(limbOf(up_ntt, i),
                              std::vector<u64>(expected.getLimb(i),
                                               expected.getLimb(i) + getDegree(ctx)));
                }
        }
    }
}

TEST(EnDecoderLayoutTest, VectorFormsEncodeElementByElement) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    std::mt19937_64 rng(3);
    // Slot counts 1, 32 and 4 in one vector show that elements need not share a size.
    const std::vector<Message> msgs = {randomMessage(1, rng), randomMessage(32, rng),
                                       randomMessage(4, rng)};
    // Level 2 and counter 1 apply to every element; the one-argument form uses the encryption
    // level, checked below.
    const auto pts = encoder.encode(msgs, 2, 1);
    const auto top = encoder.encode(msgs);
    // Level 1 with the scale of index 2 and mod-up on, for every element.
    const auto custom = encoder.encodeCustomLevel(msgs, 1, 2, true);
    ASSERT_EQ(pts.size(), 3u);
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(custom.size(), 3u);
    for (u64 k = 0; k < 3; ++k) {
        expectSamePlaintext(pts[k], encoder.encode(msgs[k], 2, 1));
        expectSamePlaintext(top[k], encoder.encode(msgs[k]));
        EXPECT_EQ(top[k].getLevel(), getEncryptionLevel(ctx));
        expectSamePlaintext(custom[k], encoder.encodeCustomLevel(msgs[k], 1, 2, true));
    }
    const auto decoded = encoder.decode(pts);
    ASSERT_EQ(decoded.size(), 3u);
    for (u64 k = 0; k < 3; ++k)
        EXPECT_EQ(maxDistance(decoded[k], encoder.decode(pts[k])), 0.0);
    // An empty vector encodes to an empty vector without throwing.
    EXPECT_TRUE(encoder.encode(std::vector<Message>{}).empty());
}

namespace {

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

} // namespace

// Level 0: one prime, split at floor(q0 / 2) (that value itself positive).
TEST(EnDecoderLiftTest, OnePrimeSplitsAtHalfTheBasePrime) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    const u64 q0 = primeOf(ctx, 0);
    // The split point and its neighbour, 0, 1, q0 - 1 (lifting to -1), a small positive value, and
    // one 98765 below q0 (lifting to -98765).
    const std::vector<u64> residues = {q0 / 2, q0 / 2 + 1, 0, 1, q0 - 1, 123456789, q0 - 98765};
    Plaintext pt = zeroPlaintext(ctx, 0);
    // Only the first seven coefficients are written; the rest stay zero from zeroPlaintext.
    for (u64 k = 0; k < residues.size(); ++k)
        pt.getMxData(0)[k] = residues[k];
    // A divisor of 1 returns the centred integers unchanged, all 64 of them.
    const std::vector<double> lifted = encoder.decodeWithoutFFTWithScale(pt, 1.0);
    ASSERT_EQ(lifted.size(), 64u);
    EXPECT_EQ(lifted[0], static_cast<double>(q0 / 2));
    // q0 is odd, so q0 / 2 + 1 lifts to -(q0 / 2): for q0 = 7 the residue 4 becomes -3.
    EXPECT_EQ(lifted[1], -static_cast<double>(q0 / 2));
    for (u64 k = 0; k < 64; ++k)
        EXPECT_EQ(lifted[k], k < residues.size() ? centred(residues[k], q0) : 0.0) << k;
    const std::vector<double> scaled = encoder.decodeWithoutFFTWithScale(pt, 4.0);
    // Coefficient 4 holds q0 - 1, which lifts to -1, and a divisor of 4 gives -0.25.
    EXPECT_EQ(scaled[4], -0.25);
}

// Higher levels: q0 and q1 only, split at floor(Q / 2); the limbs above are
// never read and the rescale counter is ignored.
TEST(EnDecoderLiftTest, TwoPrimesSplitAtHalfTheirProduct) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    const std::vector<u64> primes = getPrimeList(ctx);
    const u64 q0 = primes[0], q1 = primes[1];
    // Each prime fits in 64 bits, so their product fits in 128 bits with no reduction.
    const u128 Q = static_cast<u128>(q0) * q1;
    std::vector<u128> values = {
        Q / 2, Q / 2 + 1, 0, 1, Q - 1, static_cast<u128>(5) * q0, Q - static_cast<u128>(5) * q1};
    std::mt19937_64 rng(2);
    std::vector<std::pair<u64, u64>> residues;
    for (u128 x : values)
        residues.emplace_back(static_cast<u64>(x % q0), static_cast<u64>(x % q1));
    // Random residue pairs, their integer from the CRT oracle.
    while (residues.size() < 64) {
        const u64 a = rng() % q0, b = rng() % q1;
        residues.emplace_back(a, b);
        values.push_back(crtReconstruct({a, b}, primes, 2));
    }
    // Level 1 has exactly two rows; level 3 has two more and room for a counter, which the second
    // pass fills with noise.
    for (u64 level : {u64{1}, u64{3}}) {
        SCOPED_TRACE(level);
        Plaintext pt = zeroPlaintext(ctx, level);
        for (u64 k = 0; k < 64; ++k) {
            pt.getMxData(0)[k] = residues[k].first;
            pt.getMxData(1)[k] = residues[k].second;
        }
        const std::vector<double> clean = encoder.decodeWithoutFFTWithScale(pt, 1.0);
        EXPECT_EQ(clean[0], static_cast<double>(Q / 2));
        EXPECT_EQ(clean[1], -static_cast<double>(Q / 2));
        for (u64 k = 0; k < 64; ++k)
            EXPECT_EQ(clean[k], centred(values[k], Q)) << k;
        // Random residues in rows 2 and up plus counter 2 must leave the output exactly the same,
        // since only rows 0 and 1 are lifted; at level 1 this loop is empty and the counter stays
        // 0.
        for (u64 i = 2; i <= level; ++i)
            for (u64 k = 0; k < 64; ++k)
                pt.getMxData(i)[k] = rng() % primes[i];
        if (level >= 2)
            pt.setRescaleCounter(2);
        EXPECT_EQ(encoder.decodeWithoutFFTWithScale(pt, 1.0), clean);
    }
}

// Counter equal to the level: the value X q1 ... ql is rescaled l times and
// lifted with q0 alone, then divided by 2^sf[0].
TEST(EnDecoderLiftTest, FullCounterRescalesDownToTheBasePrime) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    const std::vector<u64> primes = getPrimeList(ctx);
    const u64 q0 = primes[0], level = 3;
    // The product of the three top primes exceeds 64 bits, hence the big integer.
    const BigInteger top = BigInteger::product({primes[1], primes[2], primes[3]});
    const std::vector<u64> xs = {q0 / 2, q0 / 2 + 1, 0, 1, q0 - 1, 77777};
    Plaintext pt = zeroPlaintext(ctx, level);
    for (u64 k = 0; k < xs.size(); ++k)
        for (u64 i = 0; i <= level; ++i)
            pt.getMxData(i)[k] = (BigInteger(xs[k]) * top).mod(primes[i]);
    pt.setRescaleCounter(static_cast<int>(level));
    Plaintext pt_ntt(pt);
    // A transformed copy of the same rows must decode to the same values as the coefficient form.
    ctx->getPrimeModuli().forwardNTT<AlwaysValidator, 1>(pt_ntt.getMx(), pt_ntt.getMx(), {});
    // The value is read at level 0's scale after the rescales, so each output is x centred modulo
    // q0 times 2^-sf[0].
    const double unit = std::pow(2.0, -logScaleOf(ctx, 0));
    for (const Plaintext *p : {&pt, &pt_ntt}) {
        const std::vector<double> out = encoder.decodeWithoutFFT(*p);
        for (u64 k = 0; k < 64; ++k)
            EXPECT_EQ(out[k], k < xs.size() ? centred(xs[k], q0) * unit : 0.0) << k;
    }
}

// A plaintext is read at the scale it carries: one encoded at 2^s divides
// its integers by 2^s, not by the default scale of its level, in both the
// slot and the coefficient forms, and keeps doing so through a copy.
TEST(EnDecoderLiftTest, AScaleOfItsOwnIsTheOneDecodingReads) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    const std::vector<double> values{0.5, -0.25, 3.0, 0.0, -1.0, 0.125, 2.5, -0.75};
    // A whole exponent, a fractional one (37.5, so the carried scale need not be a power of two)
    // and one a factor of 8 above level 2's own scale.
    for (const double bits : {20.0, 37.5, logScaleOf(ctx, 2) + 3.0}) {
        SCOPED_TRACE(bits);
        const Plaintext coeff = encoder.encodeWithScale(values, 2, std::exp2(bits), false);
        const std::vector<double> ints = encoder.decodeWithoutFFTWithScale(coeff, 1.0);
        // Passing a copy checks that the carried scale survives copying; the output must equal the
        // unscaled integers times 2^-bits exactly.
        const std::vector<double> read = encoder.decodeWithoutFFT(Plaintext(coeff));
        ASSERT_EQ(read.size(), ints.size());
        for (u64 k = 0; k < read.size(); ++k)
            EXPECT_EQ(read[k], ints[k] * std::exp2(-bits)) << k;
        std::mt19937_64 rng(29);
        const Message msg = randomMessage(16, rng);
        const Plaintext slots = encoder.encodeWithScale(msg, 2, std::exp2(bits), true);
        // Sixteen slots rounded at 2^bits bound the slot error by 16 times 2^-bits.
        EXPECT_LE(maxDistance(encoder.decode(slots), msg), 16.0 * std::exp2(-bits) + 1e-12);
    }
}

// Decoding reads the NTT flag: both forms give the same values, also when
// the counter forces rescaling.
TEST(EnDecoderLiftTest, TransformedAndCoefficientFormsDecodeAlike) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    std::mt19937_64 rng(13);
    const Message msg = randomMessage(16, rng);
    for (u64 level = 0; level < 4; ++level)
        for (int r = 0; r <= static_cast<int>(level); ++r) {
            SCOPED_TRACE(testing::Message() << "level " << level << " r " << r);
            // The same message, level and counter, encoded once in NTT form and once in
            // coefficient form.
            const Plaintext ntt = encoder.encode(msg, level, r);
            const Plaintext coeff = encoder.encodeWithoutNTT(msg, level, r);
            ASSERT_TRUE(ntt.getMx().isNTT());
            ASSERT_FALSE(coeff.getMx().isNTT());
            // Exact equality: the inverse transform must give back the very integers the
            // coefficient form holds.
            EXPECT_EQ(encoder.decodeWithoutFFT(ntt), encoder.decodeWithoutFFT(coeff));
            const double delta = std::pow(2.0, logScaleOf(ctx, level - r));
            // The round-trip bound n / Delta with n = 16 and Delta = 2^sf[level - r].
            EXPECT_LE(maxDistance(encoder.decode(coeff), msg), 16.0 / delta + 1e-12);
        }
}

TEST(EnDecoderLiftTest, DecodeOnAnotherDeviceReturnsThere) {
    const Context ctx = ctx64();
    const EnDecoder encoder(ctx);
    std::mt19937_64 rng(17);
    const Message msg = randomMessage(8, rng);
    const Plaintext pt = encoder.encode(msg, 2, 1);
    Plaintext moved(pt);
    // A host device other than kHostDevice, so the result's device shows where decoding placed it.
    const Device other{Device::kHost, 1};
    moved.to(other);
    // The decoded message lives on the plaintext's device, and decoding leaves the plaintext
    // there.
    const Message out = encoder.decode(moved);
    EXPECT_EQ(out.getDevice(), other);
    EXPECT_EQ(moved.getDevice(), other);
    Message back(out);
    // Moved back to the default host, the result equals decoding the unmoved plaintext exactly.
    back.to(kHostDevice);
    EXPECT_EQ(maxDistance(back, encoder.decode(pt)), 0.0);
}

namespace {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

constexpr const char *kEmpty = "[encode] Cannot encode a message of size 0";
// Each string is the text one check is expected to throw; expectThrowsMessage matches it against
// the caught exception.
constexpr const char *kNotPowerOfTwo = "[encode] The message size should be a power of two";
constexpr const char *kEnDecoderLevel =
    "[encode] The target level is greater than the maximum possible level";
constexpr const char *kTooLarge = "[encode] Message size is too large.";
constexpr const char *kCounter =
    "[encode] The target rescale counter should be less than or equal to the target level.";
constexpr const char *kEnDecoderNegative =
    "Rescale counter should be greater than or equal to zero";
constexpr const char *kBelowTwo = "[encode] Cannot encode a message with a size less than 2";
constexpr const char *kScaleFactor = "[ScaleFactors] The scale factor for given level is not valid";
constexpr const char *kDivisor =
    "[embeddingToN] The degree of polynomial should be divided by the size of message.";
constexpr const char *kValue = "[embeddingToN] A scaled value is not finite or too large.";
constexpr const char *kRange =
    "[embeddingToN] A scaled value lies outside the range its level can read back.";
constexpr const char *kScale =
    "[encodeWithScale] The scale should be a finite number of at least 1";
constexpr const char *kPolynomialLevel = "[Polynomial] Level exceeds the prime chain";
constexpr const char *kCounterAboveLevel =
    "Rescale counter should be less than or equal to the level";
constexpr const char *kDecodeSlots =
    "[decode] The log slot count of the plaintext is larger than the ring allows";

// One refused call: the name for the trace, the call, which captures the inputs by reference, and
// the message it must throw.
struct FailureCase {
    const char *name;
    std::function<void()> call;
    const char *message;
};

} // namespace

TEST(EnDecoderFailuresTest, EachCheckAloneThenWhichWins) {
    // N = 64, L = 4, K = 2: levels 0..3, slot counts up to 32, reals up to 64.
    const Context ctx = ctx64();
    const EnDecoder e(ctx);
    std::mt19937_64 rng(23);
    const Message good = randomMessage(4, rng);
    Message three = randomMessage(4, rng);
    // Shrinking a four-slot message to three gives a size that is not a power of two.
    three.resize(3);
    const Message empty;
    // 64 slots is N, twice the largest slot count of N/2 this context allows.
    const Message too_many = randomMessage(64, rng);
    Message nan_slot = good;
    nan_slot[1] = {std::numeric_limits<double>::quiet_NaN(), 0};
    Message huge_slot = good;
    // Scaled by a level's factor, 1e300 is far beyond what a coefficient can hold, so it fails
    // with the value message.
    huge_slot[2] = {1e300, 0};
    const std::vector<double> reals(8, 1.5), one(1, 1.0), none, reals3(3, 1.0), reals128(128, 1.0);
    std::vector<double> reals_inf = reals;
    reals_inf[5] = std::numeric_limits<double>::infinity();
    // Copies taken before the cases, compared afterwards with fresh ones to show that no refused
    // call changes its input.
    const std::vector<Message> inputs = {good, three, too_many, nan_slot, huge_slot};
    const std::vector<std::vector<double>> real_inputs = {reals, one, reals3, reals128, reals_inf};
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // For encode and encodeWithoutNTT the pairs fix the order: empty size, then power of two, then
    // level, then slot count, then counter, then values; a negative counter also beats a bad
    // value. For encodeWithScale, slot count beats level; levels from L + K fail in the encoder
    // and beat a bad scale, while levels L to L + K - 1 fail in the polynomial. Custom levels
    // check the level before the scale index, and indices 4 and 99 are refused as scale factors.
    const std::vector<FailureCase> cases = {
        // encode / encodeWithoutNTT of a message, each check alone.
        {"empty", [&] { e.encode(empty, 0, 0); }, kEmpty},
        {"three slots", [&] { e.encode(three, 0, 0); }, kNotPowerOfTwo},
        {"level L", [&] { e.encode(good, 4, 0); }, kEnDecoderLevel},
        {"level max", [&] { e.encodeWithoutNTT(good, ~u64{0}, 0); }, kEnDecoderLevel},
        {"N slots", [&] { e.encode(too_many, 3, 0); }, kTooLarge},
        {"counter above level", [&] { e.encode(good, 1, 2); }, kCounter},
        {"counter at level 0", [&] { e.encodeWithoutNTT(good, 0, 1); }, kCounter},
        {"negative counter", [&] { e.encode(good, 2, -1); }, kEnDecoderNegative},
        {"most negative counter", [&] { e.encodeWithoutNTT(good, 2, INT32_MIN); },
         kEnDecoderNegative},
        {"NaN slot", [&] { e.encode(nan_slot, 2, 1); }, kValue},
        {"huge slot", [&] { e.encode(huge_slot, 0, 0); }, kValue},
        // ... and in pairs: the earlier check wins.
        {"empty, level L", [&] { e.encode(empty, 4, 0); }, kEmpty},
        {"three slots, level L", [&] { e.encode(three, 4, 0); }, kNotPowerOfTwo},
        {"level L, N slots", [&] { e.encode(too_many, 4, 0); }, kEnDecoderLevel},
        {"N slots, counter", [&] { e.encode(too_many, 0, 1); }, kTooLarge},
        {"level L, counter", [&] { e.encode(good, 4, 5); }, kEnDecoderLevel},
        {"negative counter, NaN", [&] { e.encode(nan_slot, 1, -1); }, kEnDecoderNegative},

        // encodeWithScale of a message: no counter; the level check comes last.
        {"scale: empty", [&] { e.encodeWithScale(empty, 0, 1.0, true); }, kEmpty},
        {"scale: three", [&] { e.encodeWithScale(three, 0, 1.0, true); }, kNotPowerOfTwo},
        {"scale: N slots", [&] { e.encodeWithScale(too_many, 0, 1.0, false); }, kTooLarge},
        {"scale: level L + K", [&] { e.encodeWithScale(good, 6, 1.0, false); }, kEnDecoderLevel},
        {"scale: level L", [&] { e.encodeWithScale(good, 4, 1.0, false); }, kPolynomialLevel},
        {"scale: NaN", [&] { e.encodeWithScale(good, 1, nan, true); }, kScale},
        {"scale: infinite", [&] { e.encodeWithScale(good, 1, HUGE_VAL, true); }, kScale},
        {"scale: zero", [&] { e.encodeWithScale(good, 1, 0.0, true); }, kScale},
        {"scale: negative", [&] { e.encodeWithScale(good, 1, -1024.0, true); }, kScale},
        {"scale: vanishing", [&] { e.encodeWithScale(good, 1, 1e-300, true); }, kScale},
        {"scale: below one", [&] { e.encodeWithScale(good, 1, 0.5, false); }, kScale},
        {"scale: level L + K, zero", [&] { e.encodeWithScale(good, 6, 0.0, false); },
         kEnDecoderLevel},
        {"scale: N slots, level", [&] { e.encodeWithScale(too_many, 9, 1.0, false); }, kTooLarge},

        // Custom levels.
        {"custom: empty", [&] { e.encodeCustomLevel(empty, 0, 0, false); }, kEmpty},
        {"custom: three", [&] { e.encodeWithoutNTTCustomLevel(three, 0, 0, true); },
         kNotPowerOfTwo},
        {"custom: N slots", [&] { e.encodeCustomLevel(too_many, 0, 0, true); }, kTooLarge},
        {"custom: level L + K", [&] { e.encodeCustomLevel(good, 6, 0, true); }, kEnDecoderLevel},
        {"custom: level L", [&] { e.encodeCustomLevel(good, 4, 0, false); }, kPolynomialLevel},
        {"custom: level L, mod-up", [&] { e.encodeWithoutNTTCustomLevel(good, 5, 0, true); },
         kPolynomialLevel},
        {"custom: index of a temporary prime", [&] { e.encodeCustomLevel(good, 1, 4, true); },
         kScaleFactor},
        {"custom: index past the list", [&] { e.encodeWithoutNTTCustomLevel(good, 1, 99, false); },
         kScaleFactor},
        {"custom: level, index", [&] { e.encodeCustomLevel(good, 6, 99, false); }, kEnDecoderLevel},
        {"custom: NaN", [&] { e.encodeCustomLevel(nan_slot, 0, 0, false); }, kValue},

        // Vector forms stop at the first element that throws.
        {"vector: second element",
         [&] {
             // The error is the second element's, so encoding stopped there before the empty third
             // element.
             e.encode(std::vector<Message>{good, three, empty}, 0, 0);
         },
         kNotPowerOfTwo},
        {"vector: top level",
         [&] {
             // With no level the elements go to the top level, and the second, with N slots,
             // throws.
             e.encode(std::vector<Message>{good, too_many});
         },
         kTooLarge},
        {"vector: custom",
         [&] {
             // Both elements carry the scale index 99, and the call throws the scale-factor
             // message.
             e.encodeCustomLevel(std::vector<Message>{good, good}, 1, 99, false);
         },
         kScaleFactor},

        // Coefficient encoding.
        {"reals: level L", [&] { e.encodeWithoutNTT(reals, 4, 0); }, kEnDecoderLevel},
        {"reals: none", [&] { e.encodeWithoutNTT(none, 0, 0); }, kBelowTwo},
        {"reals: one", [&] { e.encodeWithoutNTT(one, 0, 0); }, kBelowTwo},
        {"reals: 2N", [&] { e.encodeWithoutNTT(reals128, 0, 0); }, kTooLarge},
        {"reals: counter", [&] { e.encodeWithoutNTT(reals, 1, 2); }, kCounter},
        {"reals: negative counter", [&] { e.encodeWithoutNTT(reals, 1, -3); }, kEnDecoderNegative},
        {"reals: three", [&] { e.encodeWithoutNTT(reals3, 1, 0); }, kDivisor},
        {"reals: infinite", [&] { e.encodeWithoutNTT(reals_inf, 1, 1); }, kValue},
        {"reals: level L, none", [&] { e.encodeWithoutNTT(none, 4, 0); }, kEnDecoderLevel},
        {"reals: one, counter", [&] { e.encodeWithoutNTT(one, 0, 1); }, kBelowTwo},
        {"reals: 2N, counter", [&] { e.encodeWithoutNTT(reals128, 0, 1); }, kTooLarge},
        {"reals: three, negative counter", [&] { e.encodeWithoutNTT(reals3, 0, -1); },
         kEnDecoderNegative},

        {"reals scale: none", [&] { e.encodeWithScale(none, 0, 1.0, true); }, kEmpty},
        {"reals scale: one", [&] { e.encodeWithScale(one, 0, 1.0, true); }, kBelowTwo},
        {"reals scale: 2N", [&] { e.encodeWithScale(reals128, 0, 1.0, true); }, kTooLarge},
        {"reals scale: level L + K", [&] { e.encodeWithScale(reals, 6, 1.0, true); },
         kEnDecoderLevel},
        {"reals scale: level L", [&] { e.encodeWithScale(reals, 5, 1.0, true); }, kPolynomialLevel},
        {"reals scale: three", [&] { e.encodeWithScale(reals3, 0, 1.0, false); }, kDivisor},
        {"reals scale: NaN", [&] { e.encodeWithScale(reals, 0, nan, false); }, kScale},
        {"reals scale: negative", [&] { e.encodeWithScale(reals, 0, -2.0, false); }, kScale},
        {"reals scale: below one", [&] { e.encodeWithScale(reals, 0, 0.999, false); }, kScale},
        {"reals scale: none, level", [&] { e.encodeWithScale(none, 9, 1.0, true); }, kEmpty},
        {"reals scale: 2N, level", [&] { e.encodeWithScale(reals128, 9, 1.0, true); }, kTooLarge},
    };
    // For reals the level comes first, then fewer than two values, then more than N, then the
    // counter, then whether the count divides N, then the values; with an explicit scale an empty
    // vector reports kEmpty instead of kBelowTwo, and size checks beat the level.
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsMessage(c.call, c.message);
    }

    // Rebuilt from the same variables after every call; memcmp compares bit patterns because the
    // NaN slot never equals itself under ==.
    const std::vector<Message> inputs_after = {good, three, too_many, nan_slot, huge_slot};
    for (u64 k = 0; k < inputs.size(); ++k) {
        ASSERT_EQ(inputs[k].getSize(), inputs_after[k].getSize());
        for (u64 j = 0; j < inputs[k].getSize(); ++j)
            EXPECT_TRUE(std::memcmp(&inputs[k][j], &inputs_after[k][j], sizeof(Complex)) == 0);
    }
    const std::vector<std::vector<double>> real_inputs_after = {reals, one, reals3, reals128,
                                                                reals_inf};
    // Plain == suffices for the reals, whose only non-finite value is infinity, which equals
    // itself.
    EXPECT_EQ(real_inputs, real_inputs_after);
}

// Values the decoder reads back from q_0 alone at level 0 and from q_0 q_1
// above: a message scaled beyond half of that is refused at encoding (and
// so at encryption), where the message is read after its rescales; the
// explicit-scale forms take what the level's primes hold. On FX (q_0 of 58
// bits, 42-bit scales) a constant message c lands on coefficient 0 as
// round(c 2^sf): 1% below the bound decodes, 1% above is refused.
TEST(EnDecoderFailuresTest, ValuesBeyondWhatTheirLevelReadsBackAreRefused) {
    const Context ctx = fx();
    const EnDecoder e(ctx);
    // Full slot count for this context; each row's constant message fills every slot.
    const u64 log_slots = getLogFullSlots(ctx);
    const double q0 = static_cast<double>(primeOf(ctx, 0));
    const double q1 = static_cast<double>(primeOf(ctx, 1));
    // The largest constant read back at `level` with the scale of `index`.
    auto largest = [&](u64 level, double log_scale) {
        // With q_0 of 58 bits and a 42-bit scale, level 0 holds constants between 2^14 and 2^15.
        return (level == 0 ? q0 : q0 * q1) / 2 * std::pow(2.0, -log_scale);
    };
    const double at0 = largest(0, logScaleOf(ctx, 0));
    const double at12 = largest(12, logScaleOf(ctx, 12));
    // kDecodes: encoding succeeds and the value decodes back; kHeld: encoding succeeds but the
    // value lies beyond what decoding reads, so it is not decoded; kRefused: encoding throws the
    // range message.
    enum Outcome { kDecodes, kHeld, kRefused };
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    const Encryptor encryptor(ctx);
    CiphertextBase<EncryptionType::RLWE> ct(ctx, false, true);
    const struct {
        const char *name;
        double value;
        std::function<Plaintext(const Message &)> encode;
        Outcome outcome;
    } rows[] = {
        {"level 0, below", 0.99 * at0, [&](const Message &m) { return e.encode(m, 0, 0); },
         kDecodes},
        {"level 0, above", 1.01 * at0, [&](const Message &m) { return e.encode(m, 0, 0); },
         kRefused},
        {"level 0, 1e6", 1e6, [&](const Message &m) { return e.encode(m, 0, 0); }, kRefused},
        {"level 12, below", 0.99 * at12, [&](const Message &m) { return e.encode(m, 12, 0); },
         kDecodes},
        {"level 12, above", 1.01 * at12, [&](const Message &m) { return e.encode(m, 12, 0); },
         kRefused},
        {"level 12, 1e20", 1e20, [&](const Message &m) { return e.encode(m, 12, 0); }, kRefused},
        // Read at level 0 after its one rescale.
        {"level 1 counter 1, below", 0.99 * at0,
         [&](const Message &m) { return e.encode(m, 1, 1); }, kDecodes},
        {"level 1 counter 1, above", 1.01 * at0,
         [&](const Message &m) { return e.encodeWithoutNTT(m, 1, 1); }, kRefused},
        {"level 1 counter 0, above level 0's range", 1.01 * at0,
         [&](const Message &m) { return e.encode(m, 1, 0); }, kDecodes},
        // Coefficient encoding.
        {"reals at level 0, above", 1.01 * at0,
         [&](const Message &m) {
             return e.encodeWithoutNTT(std::vector<double>(4, m[0].real()), 0, 0);
         },
         kRefused},
        // Explicit scales: what the level's primes hold, q_0 / 2 at level 0.
        {"scale 2^42 at level 0, above", 1.01 * at0,
         [&](const Message &m) { return e.encodeWithScale(m, 0, 0x1p42, true); }, kRefused},
        {"scale 2^42 at level 2, beyond q_0 q_1 / 2", 1.01 * largest(1, 42.0),
         [&](const Message &m) { return e.encodeWithScale(m, 2, 0x1p42, true); }, kHeld},
        // Encryption encodes first.
        {"encrypt at level 0, above", 1.01 * at0,
         [&](const Message &m) {
             encryptor.encrypt(m, sk, ct, 0, 0);
             return Plaintext(ctx);
         },
         kRefused},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The constant value in every slot; the range comment above places it on coefficient 0.
        const Message m(log_slots, Complex(row.value, 0.0));
        if (row.outcome == kRefused) {
            // Refused rows must throw the range message whether the row encodes directly, without
            // NTT, with reals or through encryption.
            expectThrowsMessage([&] { row.encode(m); }, kRange);
            continue;
        }
        const Plaintext p = row.encode(m);
        // Held rows show only that the explicit-scale form accepts a value up to what level 2's
        // primes hold; decoding reads just q_0 q_1 and would not return it.
        if (row.outcome == kHeld)
            continue;
        const Message back = e.decode(p);
        for (u64 j = 0; j < back.getSize(); ++j)
            EXPECT_NEAR(back[j].real(), row.value, 1e-9 * row.value) << j;
    }
}

TEST(EnDecoderFailuresTest, DecodingRefusesInconsistentPlaintexts) {
    const Context ctx = ctx64();
    const EnDecoder e(ctx);
    std::mt19937_64 rng(29);
    // Level 3, counter 2, four slots: a consistent plaintext the cases below alter one field at a
    // time.
    const Plaintext pt = e.encode(randomMessage(4, rng), 3, 2);

    // A later level change leaves the counter above the level.
    Plaintext dropped(pt);
    // Level 1 with counter 2 breaks counter at most level; decodeWithoutFFTWithScale does not read
    // the counter and still returns 8 values, two per slot.
    dropped.setLevel(1);
    expectThrowsMessage([&] { e.decode(dropped); }, kCounterAboveLevel);
    expectThrowsMessage([&] { e.decodeWithoutFFT(dropped); }, kCounterAboveLevel);
    EXPECT_EQ(e.decodeWithoutFFTWithScale(dropped, 1.0).size(), 8u);

    // 6 is one past the limit of 5 for N = 64; 63, 64 and the all-ones value reach or pass the
    // word width, and each is refused with the same message.
    for (u64 log_slots : {u64{6}, u64{63}, u64{64}, ~u64{0}}) {
        SCOPED_TRACE(log_slots);
        Plaintext wide(pt);
        wide.setLogSlots(log_slots);
        expectThrowsMessage([&] { e.decode(wide); }, kDecodeSlots);
        expectThrowsMessage([&] { e.decodeWithoutFFT(wide); }, kDecodeSlots);
        expectThrowsMessage([&] { e.decodeWithoutFFTWithScale(wide, 1.0); }, kDecodeSlots);
        // In the vector form only the second plaintext is wide, and the whole call throws.
        expectThrowsMessage([&] { e.decode(std::vector<Plaintext>{pt, wide}); }, kDecodeSlots);
    }
    // The divisor of decodeWithoutFFTWithScale: a finite number of at least
    // 1, checked before the plaintext.
    const char *const decodeScale =
        "[decodeWithoutFFTWithScale] The scale should be a finite number of at least 1";
    const double inf = std::numeric_limits<double>::infinity();
    // Zero of either sign, a negative, one half, the smallest subnormal, the largest double below
    // one, both infinities and NaN are all refused.
    for (const double scale : {0.0, -0.0, -4.0, 0.5, 0x1p-1074, 1.0 - 0x1p-53, inf, -inf,
                               std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(scale);
        expectThrowsMessage([&] { e.decodeWithoutFFTWithScale(pt, scale); }, decodeScale);
    }
    Plaintext wideAndZero(pt);
    wideAndZero.setLogSlots(6);
    // Both the log slot count and the divisor are bad here, and the divisor's message wins.
    expectThrowsMessage([&] { e.decodeWithoutFFTWithScale(wideAndZero, 0.0); }, decodeScale);
    const std::vector<double> unscaled = e.decodeWithoutFFTWithScale(pt, 1.0);
    const std::vector<double> halved = e.decodeWithoutFFTWithScale(pt, 2.0);
    ASSERT_EQ(halved.size(), unscaled.size());
    for (std::size_t i = 0; i < unscaled.size(); ++i)
        EXPECT_EQ(halved[i], unscaled[i] / 2) << i;

    // N/2 slots is the largest count.
    Plaintext full(pt);
    // 5 gives 2^5 = 32 slots, N/2 for N = 64, the largest count decoding accepts.
    full.setLogSlots(5);
    EXPECT_EQ(e.decode(full).getSize(), 32u);

    // A null context is refused by the constructor itself, before any encode or decode.
    expectThrowsMessage([] { EnDecoder(nullptr); }, "[Context] The context is null");
}

} // namespace Quelt::test
