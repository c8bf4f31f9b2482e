/*
 * Tests `LevelledElement` constants, `LevelledVector` and `RescaleCounter`. It checks the size and
 * level of zero constants, the residues of signed 64-bit values at each level, and the bounds on
 * levels. It also checks the serialised form, including that a refused load of damaged bytes
 * leaves the target's saved bytes unchanged. The ring cases use the degree-64, three-prime context
 * from the test support. The LWE cases use a small context of dimension 16 with three primes,
 * built once through a function-local static.
 */
#include "context/LevelledElement.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "context/ContextContent.hpp"
#include "context/RescaleCounter.hpp"
#include "lwe/LWEContext.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

using test::degree64ThreePrimes;
using test::kSmallPrimes;

std::shared_ptr<LWE::ContextContent> smallLweContext() {
    static const auto ctx = LWE::makeContext(16, 3, 45, 40);
    return ctx;
}

// value mod q in [0, q), computed in 128-bit arithmetic.
std::uint64_t residueOf(std::int64_t value, std::uint64_t q) {
    // Computed in 128 bits so `INT64_MIN` and `q` fit. `%` truncates toward zero, so a negative
    // remainder gets `q` added: -1 gives `q - 1`.
    const __int128 r = static_cast<__int128>(value) % static_cast<__int128>(q);
    return static_cast<std::uint64_t>(r < 0 ? r + q : r);
}

std::vector<std::uint64_t> levelledElementToVector(const DeviceSpecificArray<std::uint64_t> &a) {
    return {a.begin(), a.end()};
}

} // namespace

TEST(LevelledElementTest, ZeroConstants) {
    // Three chain primes plus one temporary prime. A plain zero sits at top level 2 with 3
    // residues, and a mod-up zero at level 3 with 4.
    const LevelledElement plain(degree64ThreePrimes(), false);
    EXPECT_EQ(plain.getSize(), 3u);
    EXPECT_EQ(plain.getLevel(), 2u);
    EXPECT_EQ(levelledElementToVector(plain.getData()), std::vector<std::uint64_t>(3, 0));
    const LevelledElement up(degree64ThreePrimes(), true);
    EXPECT_EQ(up.getSize(), 4u);
    EXPECT_EQ(up.getLevel(), 3u);
    EXPECT_TRUE(up.isModUp());
    EXPECT_EQ(levelledElementToVector(up.getData()), std::vector<std::uint64_t>(4, 0));
}

TEST(LevelledElementTest, ResiduesOfSignedValues) {
    const std::int64_t q0 = static_cast<std::int64_t>(kSmallPrimes[0]);
    const std::int64_t q1 = static_cast<std::int64_t>(kSmallPrimes[1]);
    // The values include exact multiples of primes, whose residue must be 0, and both ends of the
    // 64-bit range.
    const std::int64_t values[] = {0,       5,      -1,        -3,        -q0,
                                   -2 * q1, q1 + 7, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (const std::int64_t v : values) {
        SCOPED_TRACE(v);
        for (std::uint64_t level = 0; level < 3; ++level) {
            const LevelledElement e(v, degree64ThreePrimes(), false, level);
            EXPECT_EQ(e.getSize(), 3u);
            EXPECT_EQ(e.getLevel(), level);
            ASSERT_EQ(e.getData().size(), level + 1);
            // The array holds only `level + 1` residues, but its capacity stays at 3, room for
            // every chain prime.
            EXPECT_EQ(e.getData().capacity(), 3u);
            for (std::uint64_t i = 0; i <= level; ++i)
                EXPECT_EQ(e[i], residueOf(v, kSmallPrimes[i]));
        }
        // Mod-up: every residue, also above the level and for the temporary prime.
        const LevelledElement up(v, degree64ThreePrimes(), true, 1);
        EXPECT_EQ(up.getLevel(), 1u);
        ASSERT_EQ(up.getData().size(), 4u);
        for (std::uint64_t i = 0; i < 4; ++i)
            EXPECT_EQ(up[i], residueOf(v, kSmallPrimes[i]));
    }
    EXPECT_EQ(LevelledElement(-q0, degree64ThreePrimes(), false, 0)[0], 0u);
    EXPECT_EQ(LevelledElement(-2 * q1, degree64ThreePrimes(), false, 1)[1], 0u);
    EXPECT_EQ(LevelledElement(-1, degree64ThreePrimes(), false, 2)[2], kSmallPrimes[2] - 1);
}

TEST(LevelledElementTest, LevelOutsideTheChainIsRefused) {
    const char *message = "[LevelledElement] Level exceeds the prime chain";
    // Levels 3 (plain) and 4 (mod-up) are one past the chain. `~0ULL` checks that a huge level
    // cannot wrap round when the size is computed. The LWE case at level 3 is refused the same
    // way.
    expectThrowsMessage([] { LevelledElement(1, degree64ThreePrimes(), false, 3); }, message);
    expectThrowsMessage([] { LevelledElement(1, degree64ThreePrimes(), true, 4); }, message);
    expectThrowsMessage([] { LevelledElement(1, degree64ThreePrimes(), false, ~0ULL); }, message);
    expectThrowsMessage([] { LevelledElement(1, smallLweContext(), 3); }, message);
    LevelledElement e(7, degree64ThreePrimes(), false, 2);
    // A refused `setLevel` leaves the level at 2.
    expectThrowsMessage([&] { e.setLevel(3); }, message);
    EXPECT_EQ(e.getLevel(), 2u);
}

TEST(LevelledElementTest, SerialisedFormRoundTrips) {
    const LevelledElement e(-9, degree64ThreePrimes(), false, 1);
    const std::string bytes = test::saveToString(e);
    // byte-order byte, 17 header bytes, the array's count and two words
    ASSERT_EQ(bytes.size(), 1 + 17 + 8 + 2 * 8);
    // The word at offset 1 is the size, 3; the word at offset 9 is the level, 1; byte 17 is the
    // mod-up flag, 0.
    EXPECT_EQ(test::getWord(bytes, 1), 3u);
    EXPECT_EQ(test::getWord(bytes, 9), 1u);
    EXPECT_EQ(bytes[17], 0);
    LevelledElement f(degree64ThreePrimes(), true);
    // The target starts as mod-up. Loading replaces its flag, level and residues with the saved
    // ones.
    test::loadFromString(f, bytes, degree64ThreePrimes());
    EXPECT_EQ(f.getSize(), 3u);
    EXPECT_EQ(f.getLevel(), 1u);
    EXPECT_FALSE(f.isModUp());
    EXPECT_EQ(levelledElementToVector(f.getData()), levelledElementToVector(e.getData()));

    const LevelledElement up(-9, degree64ThreePrimes(), true, 2);
    LevelledElement g(degree64ThreePrimes(), false);
    test::loadFromString(g, test::saveToString(up), degree64ThreePrimes());
    EXPECT_TRUE(g.isModUp());
    EXPECT_EQ(levelledElementToVector(g.getData()), levelledElementToVector(up.getData()));
}

TEST(LevelledElementTest, LoadRefusesFormsThatDoNotFitTheContext) {
    const std::string good =
        test::saveToString(LevelledElement(-9, degree64ThreePrimes(), false, 1));
    // Each case writes a new value into one field of the saved level-1 constant. Size 4 without
    // the mod-up flag, or flag 1 with size 3, breaks the rule that mod-up means one extra prime.
    // An array count of 1 or 4 does not equal the `level + 1 = 2` residues.
    const test::DamagedField cases[] = {
        {"size", 1, 8, 4, "[LevelledElement::load] Size does not match the context"},
        {"mod-up without the temporary prime", 17, 1, 1,
         "[LevelledElement::load] Size does not match the context"},
        {"flag byte", 17, 1, 2, "[LevelledElement::load] Invalid flag byte"},
        {"level", 9, 8, 3, "[LevelledElement::load] Level exceeds the prime chain"},
        {"huge level", 9, 8, ~0ULL, "[LevelledElement::load] Level exceeds the prime chain"},
        {"residues below the level missing", 18, 8, 1,
         "[LevelledElement::load] Array length does not match the header"},
        {"more residues than primes", 18, 8, 4,
         "[LevelledElement::load] Array length does not match the header"},
        {"huge array", 18, 8, ~0ULL,
         "[LevelledElement::load] Array length does not match the header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = c.appliedTo(good);
        // The target differs from anything `good` would load, so unchanged saved bytes show that
        // nothing was partly written.
        LevelledElement target(5, degree64ThreePrimes(), true, 2);
        const std::string before = test::saveToString(target);
        expectThrowsMessage([&] { test::loadFromString(target, bad, degree64ThreePrimes()); },
                            c.message);
        EXPECT_EQ(test::saveToString(target), before);
    }
    LevelledElement target(5, degree64ThreePrimes(), false, 2);
    const std::string before = test::saveToString(target);
    // Input cut short fails inside the archive with `cereal::Exception` rather than a Quelt
    // message, and again the target is unchanged.
    EXPECT_THROW(
        test::loadFromString(target, good.substr(0, good.size() - 3), degree64ThreePrimes()),
        cereal::Exception);
    EXPECT_EQ(test::saveToString(target), before);
}

TEST(LevelledElementTest, LweConstants) {
    const auto ctx = smallLweContext();
    const std::vector<std::uint64_t> primes = LWE::getPrimeList(ctx);
    ASSERT_EQ(primes.size(), 3u);

    const LevelledElement zero(ctx);
    EXPECT_EQ(zero.getSize(), 3u);
    EXPECT_EQ(zero.getLevel(), 2u);
    EXPECT_FALSE(zero.isModUp());
    EXPECT_EQ(levelledElementToVector(zero.getData()), std::vector<std::uint64_t>(3, 0));
    const std::string bytes = test::saveToString(zero);
    EXPECT_EQ(bytes[17], 0);

    // Unlike a ring constant, this LWE constant at level 1 keeps all 3 residues in its array.
    const LevelledElement e(INT64_MIN, ctx, 1);
    EXPECT_EQ(e.getLevel(), 1u);
    ASSERT_EQ(e.getData().size(), 3u);
    for (std::uint64_t i = 0; i <= 1; ++i)
        EXPECT_EQ(e[i], residueOf(INT64_MIN, primes[i]));

    LevelledElement f(ctx);
    test::loadFromString(f, test::saveToString(e), ctx);
    EXPECT_EQ(f.getLevel(), 1u);
    EXPECT_EQ(f[1], e[1]);

    // LWE constants are never mod-up.
    std::string modUp = test::saveToString(e);
    // Setting flag byte 17 to 1 marks the bytes as mod-up, which an LWE context refuses.
    modUp[17] = 1;
    expectThrowsMessage([&] { test::loadFromString(f, modUp, ctx); },
                        "[LevelledElement::load] Invalid flag byte");
    // A ring context's constant does not fit an LWE context of another length.
    LevelledElement g(ctx);
    // A ring mod-up constant (size 4) is rejected in the LWE context at the flag check.
    expectThrowsMessage(
        [&] {
            test::loadFromString(
                g, test::saveToString(LevelledElement(degree64ThreePrimes(), true)), ctx);
        },
        "[LevelledElement::load] Invalid flag byte");
}

TEST(LevelledElementTest, LevelledVectorShapeAndForm) {
    const auto ctx = smallLweContext();
    LevelledVector v(ctx);
    EXPECT_EQ(v.getDimension(), 16u);
    EXPECT_EQ(v.getLevel(), 2u);
    // 16 dimensions times 3 limbs at level 2 gives 48 words.
    ASSERT_EQ(v.getData().size(), 48u);
    for (std::uint64_t k = 0; k < 48; ++k)
        v.getData()[k] = k * 3;
    const std::string bytes = test::saveToString(v);
    // One byte-order byte, a 16-byte header (dimension at 1, level at 9), the 8-byte array count
    // at 17, then 48 words.
    ASSERT_EQ(bytes.size(), 1 + 16 + 8 + 48 * 8);

    LevelledVector w(ctx);
    test::loadFromString(w, bytes, ctx);
    EXPECT_EQ(levelledElementToVector(w.getData()), levelledElementToVector(v.getData()));

    // The count must be exactly `dimension · (level + 1)`. 47 leaves a partial limb, 32 holds only
    // two limbs while the level is 2, and `~0ULL` checks a huge count.
    const test::DamagedField cases[] = {
        {"dimension", 1, 8, 17, "[LevelledVector::load] Dimension does not match the context"},
        {"level", 9, 8, 3, "[LevelledVector::load] Level exceeds the prime chain"},
        {"partial limb", 17, 8, 47,
         "[LevelledVector::load] Array length does not match the header"},
        {"limbs in use missing", 17, 8, 32,
         "[LevelledVector::load] Array length does not match the header"},
        {"huge array", 17, 8, ~0ULL,
         "[LevelledVector::load] Array length does not match the header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = c.appliedTo(bytes);
        LevelledVector target(ctx);
        // Filling the target with 1 makes an unchanged target distinguishable from one that was
        // zeroed or partly loaded.
        std::fill(target.getData().begin(), target.getData().end(), 1);
        const std::string before = test::saveToString(target);
        expectThrowsMessage([&] { test::loadFromString(target, bad, ctx); }, c.message);
        EXPECT_EQ(test::saveToString(target), before);
    }
}

TEST(LevelledElementTest, RescaleCounterIsNeverNegative) {
    const char *message = "Rescale counter should be greater than or equal to zero";
    RescaleCounter counter(0);
    EXPECT_EQ(counter.getValue(), 0);
    counter.setValue(3);
    EXPECT_EQ(counter.getValue(), 3);
    // A refused `setValue(-1)` keeps the earlier value 3.
    expectThrowsMessage([&] { counter.setValue(-1); }, message);
    EXPECT_EQ(counter.getValue(), 3);
    // The constructor and the static check apply the same bound: `INT_MIN` and -1 are refused, and
    // 0 is accepted.
    expectThrowsMessage([] { RescaleCounter(INT_MIN); }, message);
    expectThrowsMessage([] { RescaleCounter::isValidRescaleCounter(-1); }, message);
    EXPECT_NO_THROW(RescaleCounter::isValidRescaleCounter(0));
}

} // namespace Quelt
