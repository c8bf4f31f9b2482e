// The evaluator's operations on plain data: messages against hand-written
// std::complex loops, plaintexts through decode(op(encode(m))) against the
// same arithmetic on messages, their refusals in order, and the polynomial
// list operations against prime-wise sums and products.

#include "Quelt/Bx.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/PlainChecks.hpp"
#include "eval/PlainEvaluator.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using C = std::complex<double>;

// Three groups of checks cover the evaluator's plain-data operations. Message operations are
// compared bit for bit against std::complex formulas, both into a fresh output and in place, and
// then their refusals are checked with the output left as it was. Plaintext checks share one
// fixture encoder and evaluator: they encode random messages, run each operation, decode, and
// bound the slot error while also checking the result's level and rescale counter. Polynomial-list
// checks compare Bx sums and products limb by limb against residue arithmetic modulo each limb's
// prime, using 128-bit intermediates.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN never compares equal under operator==, so slots holding it are checked through their bit
// patterns instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit patterns, so that NaN parts and signed zeros compare exactly.
std::vector<u64> plainOperationsBitsOf(const Message &m) {
    // Each slot gives two words, real then imaginary, so a difference in slot count also shows up
    // as a difference in vector length.
    std::vector<u64> bits;
    for (const C &slot : m) {
        bits.push_back(std::bit_cast<u64>(slot.real()));
        bits.push_back(std::bit_cast<u64>(slot.imag()));
    }
    return bits;
}

// The header fields and the words of every limb in use of a plaintext.
std::vector<u64> plainOperationsPlainWords(const Plaintext &p) {
    const Polynomial &mx = p.getMx();
    // The counter is cast to u64 only so it can sit in the same word list; the NTT flag becomes 0
    // or 1.
    std::vector<u64> words = {p.getLevel(), static_cast<u64>(p.getRescaleCounter()),
                              p.getLogSlots(), mx.isNTT() ? 1u : 0u};
    // This reads (level + 1) * degree words starting at limb 0 as one run, covering limbs
    // 0..level; at degree 64 and level 5 that is 384 words.
    words.insert(words.end(), mx.getLimb(0), mx.getLimb(0) + (mx.getLevel() + 1) * mx.getDegree());
    return words;
}

// ---- Messages --------------------------------------------------------------------

// Finite slots, infinities, NaN parts and signed zeros.
Message specialMessage() {
    // The last slot has parts near the double range, so its products and squares overflow to
    // infinity, which makes overflow part of the bitwise comparison.
    return Message(std::vector<C>{{1.5, -2.25},
                                  {kInf, 0.0},
                                  {kInf, kInf},
                                  {kNaN, 1.0},
                                  {-0.0, 0.0},
                                  {0.0, -kInf},
                                  {3.0, kNaN},
                                  {-1e300, 1e300}});
}

} // namespace

TEST(PlainMessageTest, EveryOperationIsTheStdComplexLoop) {
    const HomEvaluator evaluator(degree64ThreePrimes());
    const Message x = specialMessage();
    Message y = x;
    // Reversing pairs each slot with a different special value: slot 0 {1.5, -2.25} meets {-1e300,
    // 1e300}, and slot 3 {NaN, 1} meets {-0.0, 0.0}.
    std::reverse(y.begin(), y.end());
    // The constant has an infinite imaginary part, so every slot in the constant rows meets an
    // infinity.
    const C c(0.5, kInf);
    using Unary = std::function<void(const Message &, Message &)>;
    // Each row pairs an evaluator call with its per-slot reference formula; single-operand
    // formulas ignore their second argument.
    const std::vector<std::pair<Unary, std::function<C(C, C)>>> rows = {
        {[&](const Message &m, Message &o) { evaluator.negate(m, o); }, [](C a, C) { return -a; }},
        {[&](const Message &m, Message &o) { evaluator.add(m, c, o); },
         [&](C a, C) { return a + c; }},
        {[&](const Message &m, Message &o) { evaluator.sub(m, c, o); },
         [&](C a, C) { return a - c; }},
        {[&](const Message &m, Message &o) { evaluator.add(m, y, o); },
         [](C a, C b) { return a + b; }},
        {[&](const Message &m, Message &o) { evaluator.sub(m, y, o); },
         [](C a, C b) { return a - b; }},
        {[&](const Message &m, Message &o) { evaluator.mult(m, c, o); },
         [&](C a, C) { return c * a; }},
        {[&](const Message &m, Message &o) { evaluator.mult(m, y, o); },
         [](C a, C b) { return a * b; }},
        {[&](const Message &m, Message &o) { evaluator.square(m, o); },
         [](C a, C) { return a * a; }},
        {[&](const Message &m, Message &o) { evaluator.multImagUnit(m, o); },
         [](C a, C) { return a * C(0.0, 1.0); }},
        {[&](const Message &m, Message &o) { evaluator.conjugate(m, o); },
         [](C a, C) { return C(a.real(), -a.imag()); }},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The reference is built slot by slot with plain std::complex arithmetic on the same x and
        // y the evaluator sees.
        Message want(x.getLogSlots());
        for (u64 i = 0; i < x.getSize(); ++i)
            want[i] = rows[r].second(x[i], y[i]);
        // A default-constructed output forces the operation to size the result itself.
        Message fresh;
        rows[r].first(x, fresh);
        EXPECT_EQ(plainOperationsBitsOf(fresh), plainOperationsBitsOf(want)) << r;
        Message in_place = x;
        // Input and output are the same object here, so the operation must give identical bits
        // even while it overwrites what it reads.
        rows[r].first(in_place, in_place);
        EXPECT_EQ(plainOperationsBitsOf(in_place), plainOperationsBitsOf(want)) << r;
    }
    // The language's rules for infinite parts: an infinite factor times a
    // non-zero finite one stays infinite instead of turning into NaN.
    Message product;
    // The naive formula would give inf·1 − inf·0 = inf − NaN, which is NaN, in the real part; the
    // check fails if the product's magnitude is not infinite.
    evaluator.mult(Message(std::vector<C>{{kInf, kInf}}), C(1.0, 0.0), product);
    EXPECT_TRUE(std::isinf(std::abs(product[0])));
}

TEST(PlainMessageTest, OutputTakesTheOperandsSizeAndDevice) {
    // PlainEvaluator is used directly here rather than through HomEvaluator.
    const PlainEvaluator evaluator(degree64ThreePrimes());
    const Message a(std::vector<C>{{1.0, 2.0}});
    Message empty;
    // An empty output takes its size, one slot, from the operand.
    evaluator.add(a, a, empty);
    ASSERT_EQ(empty.getSize(), 1u);
    EXPECT_EQ(empty[0], C(2.0, 4.0));
    EXPECT_EQ(empty.getDevice(), a.getDevice());
    // One output is too large and one sits on another device; each must end with the operand's
    // size and device.
    Message larger(5);
    Message other_device(2);
    other_device.to(Device(Device::kHost, 1));
    for (Message *out : {&larger, &other_device}) {
        evaluator.conjugate(a, *out);
        EXPECT_EQ(out->getSize(), 1u);
        EXPECT_EQ(out->getDevice(), a.getDevice());
        EXPECT_EQ((*out)[0], C(1.0, -2.0));
    }
}

TEST(PlainMessageTest, RefusalsInOrder) {
    const PlainEvaluator evaluator(degree64ThreePrimes());
    // The counts here are log slots, so three holds 8 slots and four holds 16.
    const Message three(3), four(4);
    Message on_other(3);
    on_other.to(Device(Device::kHost, 1));
    Message oversized(3);
    // After the resize the log slots still match, 3 against 3, but the sizes are 8 against 9; the
    // expected refusal shows the size check reports the same logSlots message.
    oversized.resize(9); // log slots 3, but nine slots
    // Every slot is filled with 7+7i so that any write made before a refusal would change the bits
    // checked at the end.
    Message out(3, C(7.0, 7.0));
    const Message untouched = out;
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // The third case differs in both devices and log slots yet expects the logSlots message, so
    // slots are checked before devices; only the fourth case reaches the device check.
    const std::vector<Case> cases = {
        {[&] { evaluator.add(three, four, out); }, "Two operands have different logSlots"},
        {[&] { evaluator.sub(three, oversized, out); }, "Two operands have different logSlots"},
        {[&] { evaluator.mult(on_other, four, out); }, "Two operands have different logSlots"},
        {[&] { evaluator.mult(three, on_other, out); }, "Two operands are in different devices"},
    };
    for (const Case &c : cases)
        expectThrowsMessage(c.call, c.message);
    // None of the refused calls wrote to the output.
    EXPECT_EQ(plainOperationsBitsOf(out), plainOperationsBitsOf(untouched));
}

namespace {

// ---- Plaintexts ------------------------------------------------------------------

// FX: degree 64, 32 slots, a long chain of 40-bit scales.
struct PlainPlaintextTest : ::testing::Test {
    // The fixed seed 5 makes the messages repeatable; x and y are drawn one after the other from
    // the same generator, so they differ.
    PlainPlaintextTest() : encoder(fxContext()), evaluator(fxContext()) {
        std::mt19937_64 rng(5);
        x = randomMessages(getLogFullSlots(fxContext()), 1, rng)[0];
        y = randomMessages(getLogFullSlots(fxContext()), 1, rng)[0];
    }
    // The counter defaults to 0, which is the fresh-encoding case most tests use.
    Plaintext encode(const Message &m, u64 level, int counter = 0) const {
        return encoder.encode(m, level, counter);
    }
    // This builds a reference message by applying f to a copy, slot by slot.
    Message apply(const Message &m, const std::function<C(C)> &f) const {
        Message out = m;
        for (C &slot : out)
            slot = f(slot);
        return out;
    }
    // Level 5 leaves room both for products, which drop one level, and for inverseRescale, which
    // raises one.
    static constexpr u64 kLevel = 5;
    // The absolute error allowed on any decoded slot is 2^-20.
    static constexpr double kBound = 0x1p-20;

    EnDecoder encoder;
    HomEvaluator evaluator;
    Message x, y;
};

} // namespace

// decode(op(encode(x), encode(y))) = op(x, y), with the result's level and
// counter; also with x encoded at a scale of its own two bits below the
// default (sums raise it to y's, products make it up), into an output that
// carried another scale before.
TEST_F(PlainPlaintextTest, DecodedResultsMatchMessageArithmetic) {
    const C c(0.75, -0.5);
    struct Row {
        std::string name;
        std::function<void(const Plaintext &, const Plaintext &, Plaintext &)> run;
        std::function<C(C, C)> slot;
        // levels_used is how far the result must sit below kLevel, and counter is the expected
        // rescale counter; multWithoutRescale keeps the level with counter 1, whereas mult drops
        // one level and leaves counter 0.
        u64 levels_used;
        int counter;
    };
    const std::vector<Row> rows = {
        {"negate", [&](auto &p, auto &, auto &o) { evaluator.negate(p, o); },
         [](C a, C) { return -a; }, 0, 0},
        {"add constant", [&](auto &p, auto &, auto &o) { evaluator.add(p, c, o); },
         [&](C a, C) { return a + c; }, 0, 0},
        {"add real", [&](auto &p, auto &, auto &o) { evaluator.add(p, C(-0.25), o); },
         [](C a, C) { return a - 0.25; }, 0, 0},
        {"sub constant", [&](auto &p, auto &, auto &o) { evaluator.sub(p, c, o); },
         [&](C a, C) { return a - c; }, 0, 0},
        {"add", [&](auto &p, auto &q, auto &o) { evaluator.add(p, q, o); },
         [](C a, C b) { return a + b; }, 0, 0},
        {"sub", [&](auto &p, auto &q, auto &o) { evaluator.sub(p, q, o); },
         [](C a, C b) { return a - b; }, 0, 0},
        {"multWithoutRescale constant",
         [&](auto &p, auto &, auto &o) { evaluator.multWithoutRescale(p, c, o); },
         [&](C a, C) { return c * a; }, 0, 1},
        {"mult constant", [&](auto &p, auto &, auto &o) { evaluator.mult(p, c, o); },
         [&](C a, C) { return c * a; }, 1, 0},
        {"mult 2.0", [&](auto &p, auto &, auto &o) { evaluator.mult(p, C(2.0), o); },
         [](C a, C) { return 2.0 * a; }, 1, 0},
        {"multWithoutRescale",
         [&](auto &p, auto &q, auto &o) { evaluator.multWithoutRescale(p, q, o); },
         [](C a, C b) { return a * b; }, 0, 1},
        {"mult", [&](auto &p, auto &q, auto &o) { evaluator.mult(p, q, o); },
         [](C a, C b) { return a * b; }, 1, 0},
        {"square", [&](auto &p, auto &, auto &o) { evaluator.square(p, o); },
         [](C a, C) { return a * a; }, 1, 0},
        {"multImagUnit", [&](auto &p, auto &, auto &o) { evaluator.multImagUnit(p, o); },
         [](C a, C) { return a * C(0.0, 1.0); }, 0, 0},
        {"multInteger 1", [&](auto &p, auto &, auto &o) { evaluator.multInteger(p, 1, o); },
         [](C a, C) { return a; }, 0, 0},
        {"multInteger -1", [&](auto &p, auto &, auto &o) { evaluator.multInteger(p, -1, o); },
         [](C a, C) { return -a; }, 0, 0},
        {"multInteger -5", [&](auto &p, auto &, auto &o) { evaluator.multInteger(p, -5, o); },
         [](C a, C) { return -5.0 * a; }, 0, 0},
        {"multInteger 7", [&](auto &p, auto &, auto &o) { evaluator.multInteger(p, 7, o); },
         [](C a, C) { return 7.0 * a; }, 0, 0},
        {"multInteger 0", [&](auto &p, auto &, auto &o) { evaluator.multInteger(p, 0, o); },
         [](C, C) { return C(0.0); }, 0, 0},
        {"conjugate", [&](auto &p, auto &, auto &o) { evaluator.conjugate(p, o); },
         [](C a, C) { return std::conj(a); }, 0, 0},
    };
    // own is used as a log2 scale through exp2, so own - 2.0 gives a scale four times below the
    // default.
    const double own = getDefaultScaleFactorList(fxContext())[kLevel];
    // q is encoded once at the default scale and serves as the second operand in every row.
    const Plaintext q = encode(y, kLevel);
    double largest = 0.0;
    for (const Row &row : rows)
        for (const bool own_scale : {false, true}) {
            const Plaintext p = own_scale
                                    ? encoder.encodeWithScale(x, kLevel, std::exp2(own - 2.0), true)
                                    : encode(x, kLevel);
            // The expected message is rebuilt for each row and scale variant from the row's slot
            // formula.
            Message want(x.getLogSlots());
            for (u64 i = 0; i < x.getSize(); ++i)
                want[i] = row.slot(x[i], y[i]);
            for (const bool in_place : {false, true}) {
                // The output starts at a scale 32 times the default, so a stale scale left in it
                // would show up as a large decoding error.
                Plaintext out = encoder.encodeWithScale(y, kLevel, std::exp2(own + 5.0), true);
                if (in_place) {
                    // For the in-place variant, out copies p and then serves as both the first
                    // operand and the output.
                    out = p;
                    row.run(out, q, out);
                } else {
                    row.run(p, q, out);
                }
                // The level, counter and slot count are checked on every variant before the
                // decoded values are compared.
                EXPECT_EQ(out.getLevel(), kLevel - row.levels_used) << row.name;
                EXPECT_EQ(out.getRescaleCounter(), row.counter) << row.name;
                EXPECT_EQ(out.getLogSlots(), x.getLogSlots()) << row.name;
                const double error = largestSlotError({encoder.decode(out)}, {want});
                EXPECT_LT(error, kBound)
                    << row.name << " in place " << in_place << " own scale " << own_scale;
                largest = std::max(largest, error);
            }
        }
    // This records log2 of the worst error over all rows and variants; for example, a worst error
    // of 2^-30 records -30.
    RecordProperty("largest_error_log2", std::to_string(std::log2(largest)));
}

// A plaintext at a scale of its own keeps it through rotations, a raise and
// its rescale, and a copy to another level (relevel reads it there).
TEST_F(PlainPlaintextTest, AScaleOfItsOwnSurvivesRotationsAndRescales) {
    const double own = getDefaultScaleFactorList(fxContext())[kLevel];
    // The exponent own + 3.5 is not an integer, so the scale cannot coincide with any power-of-two
    // default.
    const Plaintext p = encoder.encodeWithScale(x, kLevel, std::exp2(own + 3.5), true);
    Message left = x;
    // Rotating the reference left by one gives left[i] = x[i + 1], with x[0] moving to the end.
    std::rotate(left.begin(), left.begin() + 1, left.end());
    Plaintext out(fxContext());
    evaluator.leftRotate(p, 1, out);
    EXPECT_LT(largestSlotError({encoder.decode(out)}, {left}), kBound);
    // Rotating right by one in place undoes the left rotation, so the result decodes to x again.
    evaluator.rightRotate(out, 1, out);
    EXPECT_LT(largestSlotError({encoder.decode(out)}, {x}), kBound);
    // Raising the level must not change the decoded value.
    evaluator.inverseRescale(out);
    EXPECT_LT(largestSlotError({encoder.decode(out)}, {x}), kBound);
    evaluator.rescale(out);
    // Rescaling right after inverseRescale must restore p exactly, header words and limbs alike,
    // not just approximately.
    EXPECT_EQ(plainOperationsPlainWords(out), plainOperationsPlainWords(p));
    EXPECT_LT(largestSlotError({encoder.decode(out)}, {x}), kBound);
    // The relevel reads p rather than out, so the own scale has to be carried to level 2.
    evaluator.relevel(p, 2, out);
    EXPECT_LT(largestSlotError({encoder.decode(out)}, {x}), kBound);
}

TEST_F(PlainPlaintextTest, LevelsAndRelevel) {
    Plaintext p = encode(x, kLevel);
    Plaintext raised = p;
    evaluator.inverseRescale(raised);
    // Raising the level by one also sets the counter to 1.
    EXPECT_EQ(raised.getLevel(), kLevel + 1);
    EXPECT_EQ(raised.getRescaleCounter(), 1);
    evaluator.rescale(raised);
    EXPECT_EQ(plainOperationsPlainWords(raised), plainOperationsPlainWords(p));

    // top is the highest level of the chain; the targets fall below, at and above kLevel.
    const u64 top = getLength(fxContext()) - 1;
    for (const u64 target : {u64{2}, kLevel, u64{12}, top}) {
        Plaintext out(fxContext());
        evaluator.relevel(p, target, out);
        EXPECT_EQ(out.getLevel(), target);
        EXPECT_LT(largestSlotError({encoder.decode(out)}, {x}), kBound) << target;
    }
    // A counter travels along.
    Plaintext counted(fxContext());
    // Multiplying without a rescale leaves counter 1 at level 5; the relevel to 3 must keep that
    // counter and the decoded 0.5·x.
    evaluator.multWithoutRescale(p, C(0.5), counted);
    Plaintext releveled(fxContext());
    evaluator.relevel(counted, 3, releveled);
    EXPECT_EQ(releveled.getRescaleCounter(), 1);
    EXPECT_LT(
        largestSlotError({encoder.decode(releveled)}, {apply(x, [](C a) { return 0.5 * a; })}),
        kBound);
}

TEST_F(PlainPlaintextTest, RefusalsInOrder) {
    // p4 and p0 differ from p5 in level only, while q5 shares p5's level but holds y.
    const Plaintext p5 = encode(x, 5), q5 = encode(y, 5), p4 = encode(x, 4), p0 = encode(x, 0);
    Plaintext counted = encode(x, 5, 1);
    // Level 1 with counter 1; the case that uses it expects a multWithoutRescale by a constant to
    // be refused.
    const Plaintext full = encode(x, 1, 1); // counter equal to the level
    // This holds log slots 3, i.e. 8 slots, against the fixture's full 32.
    Plaintext fewer_slots = encode(Message(3, C(0.5)), 5);
    Plaintext elsewhere = q5;
    elsewhere.to(Device(Device::kHost, 1));
    // The highest level of the chain, used for the inverseRescale refusal.
    const Plaintext top = encode(x, getLength(fxContext()) - 1);
    // out is at level 7 and is compared word for word after all the refusals.
    Plaintext out = encode(y, 7);
    const Plaintext untouched = out;
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    const std::string levels = "Operands have different levels.";
    const std::string slots = "Two operands have different logSlots";
    const std::string counters = "Two operands have different RescaleCounter";
    const std::string devices = "Two operands are in different devices";
    const std::string zero = "The level of the operand is zero";
    const std::string counter_zero = "The Operands should have rescale counter zero";
    // Where a pair breaks two rules, the case name states which refusal wins: for sums the order
    // is levels, slots, counters, devices, and for products it is level zero, levels, counters,
    // slots; a NaN or infinite constant is refused when scaling it to an integer.
    const std::vector<Case> cases = {
        {"add levels before slots", [&] { evaluator.add(p4, fewer_slots, out); }, levels},
        {"sub slots before counters", [&] { evaluator.sub(counted, fewer_slots, out); }, slots},
        {"add counters", [&] { evaluator.add(p5, counted, out); }, counters},
        {"add devices", [&] { evaluator.add(p5, elsewhere, out); }, devices},
        {"multWithoutRescale constant at 0", [&] { evaluator.multWithoutRescale(p0, C(2.0), out); },
         zero},
        {"mult constant at 0", [&] { evaluator.mult(p0, C(2.0), out); }, zero},
        {"multWithoutRescale constant, counter above the level",
         [&] { evaluator.multWithoutRescale(full, C(2.0), out); },
         "Rescale counter should be less than or equal to the level"},
        {"mult constant counter", [&] { evaluator.mult(counted, C(2.0), out); },
         "The Operand should have rescale counter zero"},
        {"add NaN", [&] { evaluator.add(p5, C(kNaN, 0.0), out); },
         "[Modulus] makeInteger: the scaled value must be finite and below 2^128"},
        {"mult infinite imaginary part", [&] { evaluator.mult(p5, C(1.0, kInf), out); },
         "[Modulus] makeInteger: the scaled value must be finite and below 2^128"},
        {"product level 0 before levels", [&] { evaluator.mult(p0, p5, out); }, zero},
        {"product levels before counters", [&] { evaluator.multWithoutRescale(p4, counted, out); },
         levels},
        {"product counters before slots", [&] { evaluator.mult(counted, fewer_slots, out); },
         counter_zero},
        {"product slots", [&] { evaluator.multWithoutRescale(p5, fewer_slots, out); }, slots},
        {"square counter", [&] { evaluator.square(counted, out); }, counter_zero},
        {"relevel above the chain", [&] { evaluator.relevel(p5, getLength(fxContext()), out); },
         "[relevel] target_level too big"},
        {"relevel counter above target", [&] { evaluator.relevel(counted, 0, out); },
         "Rescale counter should be less than or equal to the level"},
    };
    // Each call must throw with exactly the listed message.
    for (const Case &c : cases)
        expectThrowsMessage(c.call, c.message);
    // No refused call changed any header field or limb word of out.
    EXPECT_EQ(plainOperationsPlainWords(out), plainOperationsPlainWords(untouched));

    Plaintext in_place = p5;
    // A counter of 0 means there is nothing to rescale.
    expectThrowsMessage([&] { evaluator.rescale(in_place); },
                        "[rescale] Rescale Counter of the Plaintext is zero or less");
    Plaintext bottom = encode(x, 0, 0);
    // Both the level and the counter are zero here, yet the level message is expected, so rescale
    // checks the level first.
    expectThrowsMessage([&] { evaluator.rescale(bottom); }, zero);
    Plaintext highest = top;
    // At the top of the chain there is no higher level to raise into.
    expectThrowsMessage([&] { evaluator.inverseRescale(highest); },
                        "[inverseRescale] Cannot inverseRescale when the level is greater than "
                        "or equal to the maximum level");
    // The failed rescale left the plaintext unchanged.
    EXPECT_EQ(plainOperationsPlainWords(in_place), plainOperationsPlainWords(p5));
}

namespace {

// ---- Polynomial lists --------------------------------------------------------------

// Mod-up polynomials of the small context with residues from a seed.
PolynomialVector modUpList(u64 count, u64 seed) {
    const auto &ctx = degree64FourPrimes();
    // The check at 435 expects every polynomial of these lists to be mod-up.
    PolynomialVector list(ctx, count, true, true);
    for (u64 i = 0; i < count; ++i)
        QueltTest::fillResidues(list.getPoly(i), seed + i);
    return list;
}

// The limbs a mod-up polynomial uses: 0..level and the temporary ones.
std::vector<u64> usedLimbs(const Polynomial &p) {
    std::vector<u64> limbs;
    // The limbs strictly between the level and the chain length are skipped; for instance, with
    // level 1, chain length 4 and size 6 the list is 0, 1, 4, 5.
    for (u64 i = 0; i < p.getSize(); ++i)
        if (i <= p.getLevel() || i >= p.getChainLength())
            limbs.push_back(i);
    return limbs;
}

} // namespace

TEST(PlainPolynomialListTest, SumsAndProductsArePrimeWise) {
    const auto &ctx = degree64FourPrimes();
    const HomEvaluator evaluator(ctx);
    const u64 n = getDegree(ctx);
    const PolynomialVector three = modUpList(3, 10), two = modUpList(2, 20);
    // The plaintext's residues come from a seed of its own, 99, so they differ from both lists.
    Plaintext p(ctx, true);
    QueltTest::fillResidues(p.getMx(), 99);
    // Both orders are tried: the sum must always hold three polynomials, whichever list comes
    // first.
    for (const bool longer_first : {true, false}) {
        // out starts with one polynomial, so add must resize it to three.
        Bx a(ctx, 0, true), b(ctx, 0, true), out(ctx, 1, false);
        *a.getData() = longer_first ? three : two;
        *b.getData() = longer_first ? two : three;
        evaluator.add(a, b, out);
        const PolynomialVector &sum = *out.getData();
        ASSERT_EQ(sum.getSize(), 3u);
        for (u64 k = 0; k < 3; ++k) {
            ASSERT_TRUE(sum.getPoly(k).isModUp());
            for (const u64 i : usedLimbs(three.getPoly(k))) {
                // Only limbs in use are compared, each against its own prime.
                const u64 q = three.getPoly(k).getPrime(i);
                for (u64 j = 0; j < n; ++j) {
                    u64 want = three.getPoly(k).getLimb(i)[j];
                    // Only the first two polynomials have a partner; the third must equal the
                    // longer list's polynomial unchanged.
                    if (k < 2)
                        want = static_cast<u64>(
                            (static_cast<unsigned __int128>(want) + two.getPoly(k).getLimb(i)[j]) %
                            q);
                    ASSERT_EQ(sum.getPoly(k).getLimb(i)[j], want) << k << " " << i << " " << j;
                }
            }
        }
    }
    Bx list(ctx, 0, true), product(ctx, 0, true);
    *list.getData() = three;
    evaluator.multWithoutRescale(list, p, product);
    // This in-place call runs after the first product, so product was computed from the unmodified
    // list.
    evaluator.multWithoutRescale(list, p, list); // in place
    for (const Bx *result : {&product, &list}) {
        ASSERT_EQ(result->getData()->getSize(), 3u);
        for (u64 k = 0; k < 3; ++k)
            for (const u64 i : usedLimbs(three.getPoly(k))) {
                const u64 q = three.getPoly(k).getPrime(i);
                for (u64 j = 0; j < n; ++j)
                    ASSERT_EQ(result->getData()->getPoly(k).getLimb(i)[j],
                              static_cast<u64>(
                                  static_cast<unsigned __int128>(three.getPoly(k).getLimb(i)[j]) *
                                  p.getMx().getLimb(i)[j] % q));
            }
    }
    Bx hollow(ctx, 1, true);
    // Resetting the data pointer leaves a Bx with no polynomial list, which add must refuse.
    hollow.getData().reset();
    expectThrowsMessage([&] { evaluator.add(hollow, list, product); },
                        "[Bx] The handle holds no polynomial list.");
}

} // namespace Quelt::test
