/*
 * Tests the level-aware arithmetic of the prime chain on single constants (`LevelledElement`) and
 * on vectors of residues (`LevelledVector`). The first fixture uses the ring context of
 * `PrimeModuliFixture`. The second builds one static LWE context of dimension 8, shared by all of
 * its tests, and draws limbs from a generator seeded with 99, so runs repeat exactly. Results are
 * checked residue by residue against the reference modular helpers or against values worked out by
 * hand. Failures are checked by their exact exception message.
 */
#include "arith/PrimeModuliFixture.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "lwe/LWEContext.hpp"
#include "support/ExpectThrow.hpp"

namespace Quelt::test {
namespace {

using LevelledArithTest = PrimeModuliFixture;

// Reads `count` residues straight from the raw data pointer, so `count` must not exceed the
// array's size.
std::vector<u64> levelledArithResidues(const LevelledElement &e, u64 count) {
    return std::vector<u64>(e.getData().getData(), e.getData().getData() + count);
}

} // namespace

TEST_F(LevelledArithTest, ElementArithmeticPerPrime) {
    // At level 2, `-5` is held as `q - 5` in each of the three residues.
    const LevelledElement a(-5, ctx(), false, 2), b(1234567, ctx(), false, 2);
    LevelledElement sum(ctx(), false), diff(ctx(), false), prod(ctx(), false), neg(ctx(), false);
    chain().add(a, b, sum);
    chain().sub(a, b, diff);
    chain().mult(a, b, prod);
    chain().negate(a, neg);
    EXPECT_EQ(sum.getLevel(), 2u);
    EXPECT_EQ(sum.getData().size(), 3u);
    for (u64 i = 0; i <= 2; ++i) {
        const u64 q = prime(i);
        // -5 + 1234567 = 1234562 is stored as is in every residue.
        EXPECT_EQ(sum.getData().getData()[i], 1234562u);
        // -5 - 1234567 = -1234572, which wraps to `q - 1234572`.
        EXPECT_EQ(diff.getData().getData()[i], q - 1234572);
        // -5 · 1234567 = -6172835, held as `q - 6172835`.
        EXPECT_EQ(prod.getData().getData()[i], q - 5 * 1234567);
        EXPECT_EQ(neg.getData().getData()[i], 5u);
    }
    const LevelledElement zero(0, ctx(), false, 2);
    chain().negate(zero, neg);
    // Negating zero must give 0 in each residue, not `q`.
    EXPECT_EQ(levelledArithResidues(neg, 3), std::vector<u64>(3, 0));

    // Mod-up elements walk every residue.
    const LevelledElement up_a(-2, ctx(), true, 1), up_b(3, ctx(), true, 1);
    LevelledElement up_out(ctx(), true);
    // A mod-up element at level 1 is still processed over all `kL + kK` residues: -2 · 3 = -6
    // gives `prime(i) - 6` everywhere.
    chain().mult(up_a, up_b, up_out);
    EXPECT_EQ(up_out.getLevel(), 1u);
    for (u64 i = 0; i < kL + kK; ++i)
        EXPECT_EQ(up_out.getData().getData()[i], prime(i) - 6);
}

TEST_F(LevelledArithTest, LevelsAreComparedBeforeDevices) {
    const LevelledElement a(1, ctx(), false, 2), b(1, ctx(), false, 1);
    LevelledElement c(1, ctx(), false, 2);
    // `c` keeps level 2 but its data is moved to device (1, 0), so it differs from `b` in both
    // level and device.
    c.getData() = DeviceSpecificArray<u64>(0, Device(1, 0));
    LevelledElement out(ctx(), false);
    // Levels 2 and 1, devices differ as well.
    expectThrowsMessage([&] { chain().add(c, b, out); }, "Operands have different levels.");
    // `a` and `c` share level 2, so only the device check can fail here.
    expectThrowsMessage([&] { chain().mult(a, c, out); }, "Operands are in different devices.");
}

TEST_F(LevelledArithTest, ElementRescaleRoundsToTheNearest) {
    const u64 top = prime(2);
    // k q + r for r on both sides of zero, and the tie q/2 (rounded down).
    for (auto [k, r, expected] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
             {1000, 17, 1000},
             {1000, -17, 1000},
             {-3, 5, -3},
             {7, static_cast<std::int64_t>(top / 2), 7}}) {
        // A negative value is shifted up by `modulusQ(2)` before reduction; its residues match the
        // signed value only because that modulus is a multiple of each of the first three primes.
        const u128 q = modulusQ(2);
        const __int128 value = static_cast<__int128>(k) * top + r;
        const u128 v = static_cast<u128>(value < 0 ? value + static_cast<__int128>(q) : value);
        LevelledElement e = element({static_cast<u64>(v % prime(0)), static_cast<u64>(v % prime(1)),
                                     static_cast<u64>(v % prime(2))},
                                    2);
        // Rescale divides by the top prime, rounds, and drops to level 1. For example, `(1000·top
        // - 17) / top` is just under 1000 and rounds up to 1000.
        chain().rescale(e);
        EXPECT_EQ(e.getLevel(), 1u);
        EXPECT_EQ(e.getData().size(), 2u);
        for (u64 i = 0; i <= 1; ++i)
            EXPECT_EQ(e.getData().getData()[i], expected < 0
                                                    ? prime(i) - static_cast<u64>(-expected)
                                                    : static_cast<u64>(expected));
    }
    LevelledElement bottom(4, ctx(), false, 0);
    // At level 0 there is nothing to divide by; the call throws and the level stays 0.
    expectThrowsMessage(
        [&] { chain().rescale(bottom); },
        "[PrimeModuli] Cannot rescale at level 0: there is no prime below the top one.");
    EXPECT_EQ(bottom.getLevel(), 0u);
}

namespace {

// `lwe()` keeps the context in a function-local static, so it is built once and shared by every
// test of this fixture.
class LevelledVectorArithTest : public ::testing::Test {
protected:
    static constexpr u64 kLevelledArithDim = 8;
    static const std::shared_ptr<LWE::ContextContent> &lwe() {
        static const auto context = LWE::makeContext(kLevelledArithDim, 5, 40, 38);
        return context;
    }
    static const PrimeModuli &chain() { return lwe()->getPrimeModuli(); }
    static u64 prime(u64 i) { return chain().getModulus(i).getPrime(); }
    std::mt19937_64 rng{99};

    // Fills every limb up to the context's top level, then lowers the level and truncates the data
    // to the first `level + 1` limbs of 8 words each.
    LevelledVector randomVector(u64 level) {
        LevelledVector v(lwe());
        for (u64 i = 0; i <= v.getLevel(); ++i) {
            const auto r = randomResidues(kLevelledArithDim, prime(i), rng);
            std::copy(r.begin(), r.end(), v.getLimb(i));
        }
        v.setLevel(level);
        v.getData().resize(kLevelledArithDim * (level + 1));
        return v;
    }
};

} // namespace

TEST_F(LevelledVectorArithTest, LimbwiseArithmetic) {
    const LevelledVector a = randomVector(3), b = randomVector(3);
    LevelledVector sum(lwe()), diff(lwe()), neg(lwe()), scaled(lwe());
    chain().add(a, b, sum);
    chain().sub(a, b, diff);
    chain().negate(a, neg);
    // -3 at level 3, so `constMult` multiplies limb `i` by `prime(i) - 3`.
    const LevelledElement c(-3, lwe(), 3);
    chain().constMult(a, c, scaled);
    EXPECT_EQ(sum.getLevel(), 3u);
    EXPECT_EQ(sum.getData().size(), 4 * kLevelledArithDim);
    for (u64 i = 0; i <= 3; ++i)
        for (u64 j = 0; j < kLevelledArithDim; ++j) {
            const u64 q = prime(i), x = a.getLimb(i)[j], y = b.getLimb(i)[j];
            EXPECT_EQ(sum.getLimb(i)[j], addModRef(x, y, q));
            EXPECT_EQ(diff.getLimb(i)[j], subModRef(x, y, q));
            EXPECT_EQ(neg.getLimb(i)[j], subModRef(0, x, q));
            EXPECT_EQ(scaled.getLimb(i)[j], mulModRef(x, q - 3, q));
        }
    const LevelledVector low = randomVector(2);
    expectThrowsMessage([&] { chain().add(a, low, sum); }, "Operands have different levels.");
    // The constant is at level 3 while `low` is at level 2, so `constMult` refuses as well.
    expectThrowsMessage([&] { chain().constMult(low, c, scaled); },
                        "Operands have different levels.");
}

TEST_F(LevelledVectorArithTest, InnerProductTakesTheLowerLevel) {
    const LevelledVector a = randomVector(2), b = randomVector(4);
    LevelledElement out(lwe());
    // The operands are at levels 2 and 4. The result takes level 2, and each residue is the sum
    // over `j` of `a·b` mod `prime(i)`.
    chain().innerProduct(a, b, out);
    EXPECT_EQ(out.getLevel(), 2u);
    for (u64 i = 0; i <= 2; ++i) {
        u64 expected = 0;
        for (u64 j = 0; j < kLevelledArithDim; ++j)
            expected = addModRef(expected, mulModRef(a.getLimb(i)[j], b.getLimb(i)[j], prime(i)),
                                 prime(i));
        EXPECT_EQ(out.getData().getData()[i], expected);
    }
}

TEST_F(LevelledVectorArithTest, RescaleAgreesWithTheElementRescale) {
    LevelledVector v = randomVector(3);
    std::vector<LevelledElement> columns;
    // Builds column `j` as a level-3 constant from the four limbs at that index, and rescales it
    // on its own as the reference.
    for (u64 j = 0; j < kLevelledArithDim; ++j) {
        LevelledElement e(0, lwe(), 3);
        for (u64 i = 0; i <= 3; ++i)
            e.getData().getData()[i] = v.getLimb(i)[j];
        chain().rescale(e);
        columns.push_back(std::move(e));
    }
    // Rescaling the whole vector must match the column-by-column element rescale and leave 3 limbs
    // of 8 words.
    chain().rescale(v);
    EXPECT_EQ(v.getLevel(), 2u);
    EXPECT_EQ(v.getData().size(), 3 * kLevelledArithDim);
    for (u64 i = 0; i <= 2; ++i)
        for (u64 j = 0; j < kLevelledArithDim; ++j)
            EXPECT_EQ(v.getLimb(i)[j], columns[j].getData().getData()[i]);
    LevelledVector bottom = randomVector(0);
    expectThrowsMessage(
        [&] { chain().rescale(bottom); },
        "[PrimeModuli] Cannot rescale at level 0: there is no prime below the top one.");
}

// The signed value of an element: centred modulo q_0 at level 0, modulo
// q_0 q_1 above, whatever the higher residues hold.
TEST_F(LevelledVectorArithTest, LiftToRealCentresOverOneOrTwoPrimes) {
    const u64 q0 = prime(0), q1 = prime(1);
    // Sets residues 0 through `level` from the signed value. Taking `% q` twice maps negatives
    // into [0, q).
    auto element = [&](__int128 value, u64 level) {
        LevelledElement e(0, lwe(), level);
        for (u64 i = 0; i <= level; ++i) {
            const auto q = static_cast<__int128>(prime(i));
            e.getData().getData()[i] = static_cast<u64>(((value % q) + q) % q);
        }
        // Residue 2 is overwritten with unrelated data, so the result depends only on residues 0
        // and 1.
        if (level >= 2)
            e.getData().getData()[2] = 12345; // never read
        return e;
    };
    const auto half0 = static_cast<__int128>(q0 / 2);
    const auto big_q = static_cast<__int128>(q0) * q1;
    const __int128 half = big_q / 2;
    // Cases cover both edges `±half0` at level 0 and values beyond `q0`, such as `q0 + 5`, that
    // need both primes. Levels 2 to 4 check that higher residues are ignored.
    const std::vector<std::pair<__int128, u64>> cases{
        {0, 0},      {1, 0},
        {-1, 0},     {half0, 0},
        {-half0, 0}, {0, 3},
        {-77, 1},    {half, 2},
        {-half, 3},  {half - 12345, 1},
        {q0 + 5, 1}, {-(static_cast<__int128>(q1) * 3 + 1), 4}};
    for (const auto &[value, level] : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<double>(value) << " at " << level);
        EXPECT_EQ(chain().liftToReal(element(value, level)), static_cast<double>(value));
    }
    // Just above half the modulus the value is read as negative.
    EXPECT_EQ(chain().liftToReal(element(half0 + 1, 0)), -static_cast<double>(q0 - q0 / 2 - 1));
    EXPECT_EQ(chain().liftToReal(element(half + 1, 1)), -static_cast<double>(big_q - half - 1));

    // Data on device (1, 0) makes `liftToReal` throw the build-configuration message.
    LevelledElement away(0, lwe(), 0);
    away.getData() = DeviceSpecificArray<u64>(0, Device(1, 0));
    expectThrowsMessage(
        [&] { chain().liftToReal(away); },
        "Cannot support the function 'liftToReal' in the current build configuration");
}

} // namespace Quelt::test
