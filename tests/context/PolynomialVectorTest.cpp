/*
 * Tests PolynomialVector, whose getters for level, NTT state, modUp state and device throw a
 * message naming the field when its polynomials disagree, and std::out_of_range when it holds
 * none. setLevel and setSize reshape the polynomials in place. Bx copies hold one shared vector.
 */
#include "context/PolynomialVector.hpp"

#include "Quelt/Bx.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

using test::degree64ThreePrimes;
// Degree of the degree64ThreePrimes context; a polynomial's data is residues times this, e.g. 3 ×
// 64 = 192 words at level 2.
constexpr std::uint64_t kPolynomialVectorN = 64;

} // namespace

TEST(PolynomialVectorTest, AgreementChecksNameTheDisagreement) {
    PolynomialVector v(degree64ThreePrimes(), 2, false, true);
    EXPECT_EQ(v.getSize(), 2u);
    EXPECT_EQ(v.getLevel(), 2u);
    EXPECT_FALSE(v.isModUp());
    EXPECT_TRUE(v.isNTT());
    EXPECT_EQ(v.getDevice(), kHostDevice);

    // Each mismatch is undone before the next is made, so each check meets exactly one
    // disagreement.
    v.getPoly(1).setLevel(1);
    expectThrowsMessage([&] { v.getLevel(); }, "Polynomials have different levels");
    v.getPoly(1).setLevel(2);
    v.getPoly(1).setNTT(false);
    expectThrowsMessage([&] { v.isNTT(); }, "Polynomials have different NTT states");
    // The fresh polynomial differs only in modUp state from what the next check reads; NTT is true
    // like polynomial 0.
    v.getPoly(1) = Polynomial(degree64ThreePrimes(), true, true);
    expectThrowsMessage([&] { v.isModUp(); }, "Polynomials have different modUp states");
    // An empty array is the one kind a host-only build can place on another
    // device (pinned memory).
    v.getPoly(0).setData(DeviceSpecificArray<std::uint64_t>(0, Device{Device::kPinned, 0}));
    expectThrowsMessage([&] { v.getDevice(); }, "Polynomials are in different devices");
}

TEST(PolynomialVectorTest, EmptyVectorThrowsOutOfRangeButKnowsItsDegree) {
    PolynomialVector v(degree64ThreePrimes(), 0, false, false);
    EXPECT_EQ(v.getSize(), 0u);
    EXPECT_THROW(v.getLevel(), std::out_of_range);
    EXPECT_THROW(v.isModUp(), std::out_of_range);
    EXPECT_THROW(v.isNTT(), std::out_of_range);
    EXPECT_THROW(v.getDevice(), std::out_of_range);
    expectThrowsMessage<std::out_of_range>(
        [&] { v.getPoly(0); },
        "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)");
    // The degree and the growth come from the context.
    EXPECT_EQ(v.getDegree(), kPolynomialVectorN);
    // With no polynomial to copy, the new ones come out at level 2, not modUp and not NTT, with
    // three residues of 64 words.
    v.setSize(2);
    ASSERT_EQ(v.getSize(), 2u);
    EXPECT_EQ(v.getLevel(), 2u);
    EXPECT_FALSE(v.isModUp());
    EXPECT_FALSE(v.isNTT());
    EXPECT_EQ(v.getPoly(1).getData().size(), 3 * kPolynomialVectorN);
}

TEST(PolynomialVectorTest, SetLevelAndSetSize) {
    PolynomialVector plain(degree64ThreePrimes(), 2, false, false);
    // Level 1 keeps two residues, so each polynomial shrinks to 2 × 64 = 128 words.
    plain.setLevel(1);
    for (std::uint64_t i = 0; i < 2; ++i)
        EXPECT_EQ(plain.getPoly(i).getData().size(), 2 * kPolynomialVectorN);
    PolynomialVector up(degree64ThreePrimes(), 2, true, true);
    up.setLevel(1);
    EXPECT_EQ(up.getLevel(), 1u);
    // A modUp polynomial at level 1 holds four residues, 4 × 64 = 256 words.
    EXPECT_EQ(up.getPoly(0).getData().size(), 4 * kPolynomialVectorN);

    // A level beyond the chain is refused before any polynomial changes.
    expectThrowsMessage([&] { plain.setLevel(3); }, "[Polynomial] Level exceeds the prime chain");
    // The level is still 1, so the refused call left polynomials 0 and 1 untouched.
    EXPECT_EQ(plain.getLevel(), 1u);

    // Growing copies the shape of polynomial 0, not its germ or residues.
    up.getPoly(0).getGerm().emplace();
    // Only indices 2 and 3 are new; the loop below checks those.
    up.setSize(4);
    ASSERT_EQ(up.getSize(), 4u);
    for (std::uint64_t i = 2; i < 4; ++i) {
        const Polynomial &p = up.getPoly(i);
        EXPECT_EQ(p.getDegree(), kPolynomialVectorN);
        EXPECT_EQ(p.getChainLength(), 3u);
        EXPECT_EQ(p.getSize(), 4u);
        EXPECT_EQ(p.getLevel(), 1u);
        EXPECT_TRUE(p.isModUp());
        EXPECT_TRUE(p.isNTT());
        EXPECT_EQ(p.getPrimes(), up.getPoly(0).getPrimes());
        EXPECT_FALSE(p.hasGerm());
        EXPECT_EQ(p.getData().size(), 4 * kPolynomialVectorN);
        EXPECT_EQ(p.getDevice(), kHostDevice);
    }
    // Shrinking drops trailing polynomials, and size 0 is accepted.
    up.setSize(2);
    EXPECT_EQ(up.getSize(), 2u);
    up.setSize(0);
    EXPECT_EQ(up.getSize(), 0u);
}

TEST(PolynomialVectorTest, BxCopiesShareOneVector) {
    Bx bx(degree64ThreePrimes(), 3, false);
    ASSERT_EQ(bx.getData()->getSize(), 3u);
    EXPECT_TRUE(bx.getData()->isNTT());
    EXPECT_FALSE(bx.isModUp());
    EXPECT_EQ(bx.getLevel(), 2u);
    // The copy shares the vector, so a residue write or setLevel through either Bx shows in the
    // other.
    Bx copy = bx;
    bx.getData()->getPoly(2).getData()[7] = 1234;
    EXPECT_EQ(copy.getData()->getPoly(2).getData()[7], 1234u);
    copy.getData()->setLevel(0);
    EXPECT_EQ(bx.getLevel(), 0u);

    Bx up(degree64ThreePrimes(), 1, true);
    EXPECT_TRUE(up.isModUp());
    // A zero-size Bx forwards isModUp to an empty vector, which throws std::out_of_range.
    Bx empty(degree64ThreePrimes(), 0, false);
    EXPECT_THROW(empty.isModUp(), std::out_of_range);
}

} // namespace Quelt
