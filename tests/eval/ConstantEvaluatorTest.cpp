// The constant part of the evaluator on its own, reached through
// HomEvaluatorImpl::constants() and built on a core without the evaluator:
// the exact products with integers and the
// imaginary unit, and products with constants decrypting to the scaled
// message at the level they use.

#include "eval/ConstantEvaluator.hpp"

#include "arith/PrimeModuli.hpp"
#include "client/ConstantEnDecoder.hpp"
#include "context/ContextContent.hpp"
#include "context/ScaleFactors.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/RingOperandsFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

using C = std::complex<double>;

struct ConstantEvaluatorTest : RingOperandsTest {
    const HomEvaluatorImpl impl{ctx()};
    const ConstantEvaluator &constants = impl.constants();
};

} // namespace

// Built on a core of its own, without the evaluator: a product with a
// constant (rescaled) and with an integer decrypt to the scaled message and
// give the evaluator's words.
TEST_F(ConstantEvaluatorTest, StandsAloneOnACore) {
    const EvaluatorCore core(ctx(), KeyPack(ctx()));
    const ConstantEvaluator alone(core);
    Ciphertext got(ctx(), false, true), want(ctx(), false, true);
    alone.mult(top, C(0.75, -0.25), got);
    constants.mult(top, C(0.75, -0.25), want);
    EXPECT_EQ(got.getLevel(), 2u);
    EXPECT_EQ(ciphertextWords(got), ciphertextWords(want));
    Messages scaled = x;
    for (auto &slot : scaled[0])
        slot *= C(0.75, -0.25);
    EXPECT_LE(largestSlotError(keys.decrypt(got), scaled), 1e-7);
    alone.multInteger(top, -3, got);
    constants.multInteger(top, -3, want);
    EXPECT_EQ(ciphertextWords(got), ciphertextWords(want));
    for (u64 i = 0; i < scaled[0].getSize(); ++i)
        scaled[0][i] = -3.0 * x[0][i];
    EXPECT_LE(largestSlotError(keys.decrypt(got), scaled), 1e-7);
}

TEST_F(ConstantEvaluatorTest, ImaginaryUnitTwiceIsNegation) {
    Ciphertext once(ctx(), false, true), twice(ctx(), false, true), negated(ctx(), false, true);
    constants.multImagUnit(top, once);
    constants.multImagUnit(once, twice);
    impl.negate(top, negated);
    EXPECT_EQ(ciphertextWords(twice), ciphertextWords(negated));
}

TEST_F(ConstantEvaluatorTest, IntegerProductsAreSums) {
    Ciphertext three(ctx(), false, true), sum(ctx(), false, true), product(ctx(), false, true);
    constants.multInteger(top, 3, three);
    impl.add(top, top, sum);
    impl.add(sum, top, sum);
    EXPECT_EQ(ciphertextWords(three), ciphertextWords(sum));
    // Gaussian integers take the exact path: 3.0 and 1.000000001 as integers,
    // -2 + i as -(2 ct) + i ct.
    constants.mult(top, C(3.0), product);
    EXPECT_EQ(ciphertextWords(product), ciphertextWords(three));
    constants.mult(top, C(1.000000001), product);
    EXPECT_EQ(ciphertextWords(product), ciphertextWords(top));
    Ciphertext twice(ctx(), false, true), imag(ctx(), false, true);
    constants.multInteger(top, 2, twice);
    impl.negate(twice, twice);
    constants.multImagUnit(top, imag);
    impl.addWithoutCheck(twice, imag, twice);
    constants.mult(top, C(-2.0, 1.0), product);
    EXPECT_EQ(ciphertextWords(product), ciphertextWords(twice));
    // At level 0 an integer costs nothing.
    constants.mult(bottom, C(2.0), product);
    constants.multInteger(bottom, 2, three);
    EXPECT_EQ(ciphertextWords(product), ciphertextWords(three));
}

TEST_F(ConstantEvaluatorTest, MultiplyingByZeroKeepsTheMetadata) {
    Ciphertext raised(ctx(), false, true), zero(ctx(), false, true);
    constants.multWithoutRescale(top, C(0.5), raised);
    raised.setLogSlots(4);
    constants.multInteger(raised, 0, zero);
    EXPECT_EQ(zero.getRescaleCounter(), 1);
    EXPECT_EQ(zero.getLogSlots(), 4u);
    EXPECT_EQ(zero.getLevel(), 3u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_TRUE(chain().isZero(zero.getPoly(i)));
}

// A constant other than a Gaussian integer uses a level; each product
// decrypts to the constant times the message. multWithoutRescale keeps the
// level with counter 1 until the rescale.
TEST_F(ConstantEvaluatorTest, ConstantsScaleTheMessageAtTheLevelTheyUse) {
    const struct {
        C c;
        u64 level;
    } cases[] = {{C(0.5), 2}, {C(-1.25, 0.75), 2}, {C(0.0, -0.5), 2}, {C(-3.0, 2.0), 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.c);
        Messages want = x;
        for (auto &slot : want.front())
            slot *= c.c;
        Ciphertext product = fresh(), unscaled = fresh();
        constants.mult(top, c.c, product);
        EXPECT_EQ(product.getLevel(), c.level);
        EXPECT_EQ(product.getRescaleCounter(), 0);
        EXPECT_LE(largestSlotError(keys.decrypt(product), want), 1e-7);
        constants.multWithoutRescale(top, c.c, unscaled);
        EXPECT_EQ(unscaled.getLevel(), 3u);
        EXPECT_EQ(unscaled.getRescaleCounter(), 1);
        impl.levels().rescale(unscaled);
        EXPECT_LE(largestSlotError(keys.decrypt(unscaled), want), 1e-7);
    }
}

// A constant within 1e-8 of a nonzero Gaussian integer takes the exact road;
// a nonzero constant that rounds to 0 is encoded like any other constant
// (one level), not multiplied as 0. The message is 1000 x, so that the
// product stands well above the noise; the error is measured relative to
// 1000 |c| (at scale 2^40 the constant 1e-9 itself holds about 10 bits: the
// floors are one bit below the measured precision).
TEST_F(ConstantEvaluatorTest, ConstantsThatRoundToZeroAreEncoded) {
    Messages big = x;
    for (auto &slot : big.front())
        slot *= 1000.0;
    const Ciphertext ct = keys.encrypt(big, 3);
    const struct {
        C c;
        u64 level;
        double floor_bits;
    } rows[] = {
        {C(1e-9), 2, 8},         {C(9e-9), 2, 11},       {C(-4e-9), 2, 10},
        {C(0.0, 1e-9), 2, 8},    {C(2e-9, -1e-9), 2, 9}, {C(1e-9, 3.0), 3, 41},
        {C(1.000000001), 3, 41},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.c);
        // The exact road takes the Gaussian integer itself.
        const C taken =
            row.level == 3 ? C(std::round(row.c.real()), std::round(row.c.imag())) : row.c;
        Messages want = big;
        for (auto &slot : want.front())
            slot *= taken;
        Ciphertext product = fresh();
        constants.mult(ct, row.c, product);
        EXPECT_EQ(product.getLevel(), row.level);
        const double bits =
            -std::log2(largestSlotError(keys.decrypt(product), want) / (1000.0 * std::abs(taken)));
        std::cout << "[ small constants ] " << row.c << ": " << bits << " bits\n";
        EXPECT_GE(bits, row.floor_bits);
    }
    // 0 itself is exact, at the same level.
    Ciphertext zero = fresh();
    constants.mult(top, C(0.0), zero);
    EXPECT_EQ(zero.getLevel(), 3u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_TRUE(chain().isZero(zero.getPoly(i)));
    // At level 0 a constant that rounds to 0 needs the level it lacks.
    expectThrowsMessage([&] { constants.mult(bottom, C(1e-9), zero); },
                        HomEvaluatorImpl::kLevelZero);
}

// A constant whose scaled magnitude the decoder cannot read back at the
// level it is read at (q_0 / 2 at level 0, q_0 q_1 / 2 above) is refused, in
// sums and products alike, before anything is written.
TEST_F(ConstantEvaluatorTest, ConstantsBeyondWhatTheirLevelReadsBackAreRefused) {
    const double q0 = static_cast<double>(chain().getModulus(0).getPrime());
    const double q1 = static_cast<double>(chain().getModulus(1).getPrime());
    const ScaleFactors &factors = ctx()->getScaleFactors();
    const double at0 = q0 / 2 * std::pow(2.0, -factors.getScaleFactor(0));
    // A product's constant is read at level 1 or above (its counter stays
    // below the level): beyond q_0 q_1 / 2, a constant of 2^49 at 2^40.
    const double at1 = q0 * q1 / 2 * std::pow(2.0, -factors.getScaleFactor(1));
    const double beyond1 = std::floor(1.01 * at1) + 0.5; // not an integer
    const char *range = ConstantEnDecoder::kDecodableMessage;
    Ciphertext out = keys.encrypt(y, 2);
    const auto before = ciphertextWords(out);
    for (const auto &[name, call] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"add at level 0", [&] { impl.add(bottom, C(1.01 * at0), out); }},
             {"sub at level 0", [&] { impl.sub(bottom, C(-1.01 * at0), out); }},
             {"add of an imaginary part", [&] { impl.add(bottom, C(0.5, 1.01 * at0), out); }},
             {"multWithoutRescale at level 1",
              [&] { constants.multWithoutRescale(low, C(beyond1), out); }},
             {"mult at level 1", [&] { constants.mult(low, C(beyond1), out); }},
         }) {
        SCOPED_TRACE(name);
        expectThrowsMessage(call, range);
        EXPECT_EQ(ciphertextWords(out), before);
    }
    // A scaled magnitude of 2^128 or more cannot be made an integer at all:
    // the conversion's own refusal, not the decoder's (just below it, the
    // decoder's).
    const double reach = std::ldexp(1.0, 128) * std::pow(2.0, -factors.getScaleFactor(3));
    const std::string unscalable =
        "[Modulus] makeInteger: the scaled value must be finite and below 2^128";
    for (const auto &row : std::vector<std::pair<double, std::string>>{
             {reach, unscalable}, {1e30, unscalable}, {0.99 * reach, range}, {1e20, range}}) {
        const double c = row.first;
        SCOPED_TRACE(c);
        expectThrowsMessage([&] { impl.add(top, C(c), out); }, row.second);
        EXPECT_EQ(ciphertextWords(out), before);
    }
    // Below the bound the sum decrypts; at level 1 the range is q_0 q_1 / 2.
    for (const auto &[ct, c] : {std::pair{&bottom, 0.99 * at0}, std::pair{&low, 1.01 * at0}}) {
        Ciphertext sum = fresh();
        impl.add(*ct, C(c), sum);
        Messages want = ct == &bottom ? x : y;
        for (auto &slot : want.front())
            slot += c;
        EXPECT_LE(largestSlotError(keys.decrypt(sum), want) / c, 1e-9);
    }
}

} // namespace Quelt::test
