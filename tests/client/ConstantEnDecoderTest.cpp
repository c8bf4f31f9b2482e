/*
 * Checks how a real constant is encoded into one residue per prime for a given level and rescale
 * counter. The magnitude is scaled by 2^e, where e is the scale factor of level minus counter,
 * then truncated and multiplied by the counter's top primes; it is reduced per prime, and a
 * negative constant is negated last. A reference formula is compared with the encoder on a
 * four-prime degree-64 context and on two LWE contexts. Hand-built cases cover zero, exact and
 * truncated values and a full counter, and a table of bad arguments fixes each refusal's message
 * and which check wins when several fail.
 */
#include "client/ConstantEnDecoder.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "context/ContextContent.hpp"
#include "lwe/LWEContext.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/ModularReference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

// A constant c whose scaled magnitude |c| 2^e is exactly `target` in double
// arithmetic, so that truncation sees the intended value.
double scaledTo(double target, double e) {
    // s is a power of two, so c * s usually equals target at once; otherwise c is nudged by at
    // most 8 ulps, up while the product falls short and toward zero while it is over.
    const double s = std::pow(2.0, e);
    double c = target / s;
    for (int i = 0; i < 8 && c * s != target; ++i)
        c = std::nextafter(c, c * s < target ? HUGE_VAL : 0.0);
    return c;
}

// floor(|c| 2^e) times q_l ... q_(l-r+1) modulo q, the sign applied last.
u64 expectedResidue(double c, double e, const std::vector<u64> &primes, u64 level, u64 r, u64 i) {
    const u64 q = primes[i];
    // The magnitude is truncated toward zero; u128 holds any scaled value the encoder accepts,
    // which is below 2^128.
    const auto truncated = static_cast<u128>(std::fabs(c) * std::pow(2.0, e));
    u64 x = static_cast<u64>(truncated % q);
    // j runs level, level - 1, ..., level - r + 1, giving r factors: level 3 with r 2 multiplies
    // by q3 q2, and r 0 multiplies by nothing. When prime i is one of the factors, primes[i] % q
    // is 0 and the whole residue becomes 0.
    for (u64 j = level; j + r > level; --j)
        x = static_cast<u64>(static_cast<u128>(x) * (primes[j] % q) % q);
    // The sign is applied after reduction, and a zero residue stays 0 rather than becoming q.
    return c < 0 && x != 0 ? q - x : x;
}

// getSize is the prime count of the whole chain (4 here, primes.size() for LWE), while the data
// holds one word per prime up to the level.
void expectShape(const LevelledElement &element, u64 level, u64 size) {
    EXPECT_EQ(element.getLevel(), level);
    EXPECT_EQ(element.getSize(), size);
    EXPECT_EQ(element.getData().size(), level + 1);
    EXPECT_FALSE(element.isModUp());
    EXPECT_EQ(element.getDevice(), kHostDevice);
}

} // namespace

TEST(ConstantEnDecoderTest, EdgeCasesOfTruncationSignAndCounter) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    const ConstantEnDecoder encoder(ctx);
    const std::vector<u64> primes = getPrimeList(ctx);
    const auto &sf = ctx->getScaleFactors();
    // Encodes, checks the shape against the four-prime chain and copies the residues so they can
    // be compared as a vector.
    auto residues = [&](double c, u64 level, int r) {
        const LevelledElement e = encoder.encodeConst(c, level, r);
        expectShape(e, level, 4);
        return std::vector<u64>(e.getData().begin(), e.getData().end());
    };
    // Every residue the same signed integer.
    auto all = [&](std::int64_t v, u64 level) {
        std::vector<u64> out;
        for (u64 i = 0; i <= level; ++i)
            out.push_back(signedResidueRef(v, primes[i]));
        return out;
    };
    const double e2 = sf.getScaleFactor(2);
    // Positive and negative zero both give zero in every limb, with or without a counter.
    for (double zero : {0.0, -0.0}) {
        EXPECT_EQ(residues(zero, 3, 0), all(0, 3));
        EXPECT_EQ(residues(zero, 3, 2), all(0, 3));
    }
    // The cases below rely on scaledTo reaching exactly 3 at scale factor 2, the factor read at
    // level 2 with counter 0.
    ASSERT_EQ(std::fabs(scaledTo(3.0, e2)) * std::pow(2.0, e2), 3.0);
    EXPECT_EQ(residues(scaledTo(3.0, e2), 2, 0), all(3, 2));
    EXPECT_EQ(residues(-scaledTo(3.0, e2), 2, 0), all(-3, 2));
    // 2.9 truncates to 2, and -2.9 gives -2 rather than -3, because the magnitude is truncated
    // before the sign is applied.
    EXPECT_EQ(residues(scaledTo(2.9, e2), 2, 0), all(2, 2));
    EXPECT_EQ(residues(-scaledTo(2.9, e2), 2, 0), all(-2, 2));

    // r = l: residue 0 is floor(|c| 2^sf[0]) q1 q2 q3 mod q0, the rest 0.
    const double e0 = sf.getScaleFactor(0);
    // At level 3 with counter 3 the scale factor is that of level 0, and 12345.75 truncates to
    // 12345.
    const double c = scaledTo(12345.75, e0);
    u128 top = 12345;
    // Only limb 0 is nonzero: each of limbs 1 to 3 has its own prime among the factors q1 q2 q3.
    for (u64 j = 1; j <= 3; ++j)
        top = top * primes[j] % primes[0];
    EXPECT_EQ(residues(c, 3, 3), (std::vector<u64>{static_cast<u64>(top), 0, 0, 0}));
    EXPECT_EQ(residues(-c, 3, 3), (std::vector<u64>{primes[0] - static_cast<u64>(top), 0, 0, 0}));

    // Every level and counter against the formula, for values of both signs.
    for (double v : {0.3, -0.7, 1e-5, -123.25})
        for (u64 level = 0; level < 4; ++level)
            for (int r = 0; r <= static_cast<int>(level); ++r) {
                // The factor comes from level - r: level 3 with r 1 reads the scale factor of
                // level 2.
                const double e = sf.getScaleFactor(level - r);
                const std::vector<u64> got = residues(v, level, r);
                for (u64 i = 0; i <= level; ++i)
                    EXPECT_EQ(got[i], expectedResidue(v, e, primes, level, r, i))
                        << v << " " << level << " " << r << " " << i;
            }
}

TEST(ConstantEnDecoderTest, LweContextsUseTheirOwnPrimesAndScales) {
    // Two LWE contexts, each checked against its own prime list and scale factors; the prime count
    // bounds the level.
    for (const auto &ctx :
         {LWE::makeContext(LWE::ParameterPreset::SD3), LWE::makeContext(64, 3, 50, 40)}) {
        const ConstantEnDecoder encoder(ctx);
        const std::vector<u64> primes = LWE::getPrimeList(ctx);
        const u64 length = primes.size();
        for (u64 level = 0; level < length; ++level)
            for (int r = 0; r <= static_cast<int>(level); ++r) {
                const double e = ctx->getScaleFactors().getScaleFactor(level - r);
                const LevelledElement got = encoder.encodeConst(-0.8125, level, r);
                expectShape(got, level, length);
                for (u64 i = 0; i <= level; ++i)
                    EXPECT_EQ(got[i], expectedResidue(-0.8125, e, primes, level, r, i))
                        << level << " " << r << " " << i;
            }
        // A level one past the last prime is refused.
        expectThrowsMessage([&] { encoder.encodeConst(1.0, length, 0); },
                            "[encode] The target level is greater than the maximum possible level");
    }
}

TEST(ConstantEnDecoderTest, ChecksLevelCounterScaleAndValue) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    const ConstantEnDecoder e(ctx);
    const char *level = "[encode] The target level is greater than the maximum possible level";
    const char *counter =
        "[encode] The target rescale counter should be less than or equal to the target level.";
    const char *negative = "Rescale counter should be greater than or equal to zero";
    const char *value = "[Modulus] makeInteger: the scaled value must be finite and below 2^128";
    struct Case {
        double c;
        u64 level;
        int r;
        const char *message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows with several wrong arguments fix the check order. NaN at level 4 reports the level, and
    // NaN with counter 5 reports the counter, so the value is checked last. -1e300 fails by
    // magnitude (scaled far above 2^128), not by its sign.
    const Case cases[] = {
        {1.0, 4, 0, level},   {1.0, ~u64{0}, 0, level}, {1.0, 1, 2, counter},
        {1.0, 0, 1, counter}, {1.0, 2, -1, negative},   {1.0, 2, INT32_MIN, negative},
        {nan, 2, 0, value},   {HUGE_VAL, 2, 0, value},  {-1e300, 2, 1, value},
        {nan, 4, -1, level},  {nan, 1, 5, counter},     {nan, 1, -1, negative},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.c << " " << c.level << " " << c.r);
        expectThrowsMessage([&] { e.encodeConst(c.c, c.level, c.r); }, c.message);
    }
    // FGbD12L1 has a scale factor at both of its levels (those of
    // FGbD12NS1L1, whose primes it holds).
    const ConstantEnDecoder lwe(LWE::makeContext(LWE::ParameterPreset::FGbD12L1));
    // Counter 1 at level 1 reads the scale factor of level 0, which this context also has.
    EXPECT_EQ(lwe.encodeConst(1.0, 1, 0).getLevel(), 1u);
    EXPECT_EQ(lwe.encodeConst(1.0, 1, 1).getLevel(), 1u);

    const char *null = "[Context] The context is null";
    // A null context of either kind is refused at construction.
    expectThrowsMessage([] { ConstantEnDecoder(std::shared_ptr<ContextContent>()); }, null);
    expectThrowsMessage([] { ConstantEnDecoder(std::shared_ptr<LWE::ContextContent>()); }, null);
}

} // namespace Quelt::test
