/*
 * Checks how RadixDecomposition splits 2^log_slots slots into radix steps, and what it derives
 * from that split: log-radices, radices, strides, baby and giant step counts and bit ranges, each
 * compared against tables worked out by hand. Further tests check invariants that hold for every
 * default split from 1 to 20. They also check the rotation amounts each baby and giant step asks
 * for, with and without min-key mode, and that those amounts together reach every diagonal offset
 * of a step. The remaining tests drive setBabyStep, the constructors and initRadices with bad
 * input, expecting exact messages and, where an object already exists, no change to it.
 */
#include "boot/RadixDecomposition.hpp"

#include "Quelt/Exception.hpp"
#include "support/ExpectThrow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using U64s = std::vector<std::uint64_t>;
using I64s = std::vector<std::int64_t>;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(RadixDecompositionTest, DefaultSplits) {
    // In each row, log_slots 5 gives log-radices {3, 2}, so the radices are 8 and 4. The stride of
    // a step is the product of the radices after it: 4, then 1. Step 0 splits its radix 8 as 4
    // baby by 2 giant, while step 1 splits twice its radix, 8, as 4 by 2.
    struct Case {
        std::uint64_t log_slots;
        U64s log_radices, strides, babies, giants;
    };
    // Worked out by hand from the split rule and the baby/giant formulas.
    const Case cases[] = {
        {1, {1}, {1}, {2}, {1}},
        {4, {4}, {1}, {4}, {4}},
        {5, {3, 2}, {4, 1}, {4, 4}, {2, 2}},
        {7, {4, 3}, {8, 1}, {4, 4}, {4, 4}},
        {8, {3, 3, 2}, {32, 4, 1}, {4, 4, 4}, {2, 4, 2}},
        {11, {4, 4, 3}, {128, 8, 1}, {4, 8, 4}, {4, 4, 4}},
        {14, {5, 4, 5}, {512, 32, 1}, {8, 8, 8}, {4, 4, 8}},
        {15, {5, 5, 5}, {1024, 32, 1}, {8, 8, 8}, {4, 8, 8}},
        {20, {7, 7, 6}, {8192, 64, 1}, {16, 16, 16}, {8, 16, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log_slots);
        const RadixDecomposition d(c.log_slots);
        EXPECT_EQ(d.num_radices, c.log_radices.size());
        EXPECT_EQ(d.log_radices, c.log_radices);
        EXPECT_EQ(d.strides, c.strides);
        EXPECT_EQ(d.baby_steps, c.babies);
        EXPECT_EQ(d.giant_steps, c.giants);
        // Radices and bit ranges are rebuilt from the log-radices. For example, {3, 2} gives
        // radices {8, 4} and ranges (0, 3), (3, 5), each range starting where the previous one
        // ended.
        U64s radices;
        Ranges ranges;
        std::uint64_t begin = 0;
        for (std::uint64_t l : c.log_radices) {
            radices.push_back(std::uint64_t{1} << l);
            ranges.emplace_back(begin, begin + l);
            begin += l;
        }
        EXPECT_EQ(d.radices, radices);
        EXPECT_EQ(d.bit_ranges, ranges);
    }

    // The default constructor, a log_slots of 0 and an empty list all give a decomposition with no
    // steps and every vector empty.
    for (const RadixDecomposition &empty :
         {RadixDecomposition(), RadixDecomposition(0), RadixDecomposition(U64s{})}) {
        EXPECT_EQ(empty.num_radices, 0u);
        EXPECT_TRUE(empty.log_radices.empty() && empty.radices.empty() && empty.strides.empty() &&
                    empty.baby_steps.empty() && empty.giant_steps.empty() &&
                    empty.bit_ranges.empty());
    }
}

TEST(RadixDecompositionTest, ExplicitLogRadices) {
    // Strides multiply the later radices: 8*8*8 = 512, 8*8 = 64, 8, 1. Step 0 has 8*8 = 64 baby
    // times giant, equal to its radix, while each later step has 4*4 = 16, twice its radix 8.
    const RadixDecomposition d(U64s{6, 3, 3, 3});
    EXPECT_EQ(d.num_radices, 4u);
    EXPECT_EQ(d.radices, (U64s{64, 8, 8, 8}));
    EXPECT_EQ(d.strides, (U64s{512, 64, 8, 1}));
    EXPECT_EQ(d.baby_steps, (U64s{8, 4, 4, 4}));
    EXPECT_EQ(d.giant_steps, (U64s{8, 4, 4, 4}));
    EXPECT_EQ(d.bit_ranges, (Ranges{{0, 6}, {6, 9}, {9, 12}, {12, 15}}));

    // A copy carries the derived strides and bit ranges as well, not only the log-radices.
    const RadixDecomposition copy(d);
    EXPECT_EQ(copy.strides, d.strides);
    EXPECT_EQ(copy.bit_ranges, d.bit_ranges);
}

TEST(RadixDecompositionTest, InvariantsOfEveryDefaultSplit) {
    for (std::uint64_t log_slots = 1; log_slots <= 20; ++log_slots) {
        SCOPED_TRACE(log_slots);
        const RadixDecomposition d(log_slots);
        std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < d.num_radices; ++i) {
            EXPECT_GE(d.log_radices[i], 1u);
            sum += d.log_radices[i];
            // Baby times giant equals the radix on the first step and twice the radix on every
            // later one; for log_slots 15 that is 8*4 = 32, then 8*8 = 64.
            EXPECT_EQ(d.baby_steps[i] * d.giant_steps[i], (i == 0 ? 1 : 2) * d.radices[i]);
        }
        EXPECT_EQ(sum, log_slots);
        // The last step moves by one slot, and the first stride times the first radix spans all
        // slots; for log_slots 15, 1024*32 = 32768 = 2^15.
        EXPECT_EQ(d.strides.back(), 1u);
        EXPECT_EQ(d.strides.front() * d.radices.front(), std::uint64_t{1} << log_slots);
    }
}

TEST(RadixDecompositionTest, RotationAmountsOfEachStep) {
    const RadixDecomposition d(15); // strides 1024, 32, 1; babies 8; giants 4, 8, 8
    // Baby amounts are k*stride for k from 0 to the baby count minus 1, while min-key mode asks
    // only for the stride itself.
    EXPECT_EQ(d.getRotIndicesForBabyStep(0, false),
              (I64s{0, 1024, 2048, 3072, 4096, 5120, 6144, 7168}));
    EXPECT_EQ(d.getRotIndicesForBabyStep(1, false), (I64s{0, 32, 64, 96, 128, 160, 192, 224}));
    EXPECT_EQ(d.getRotIndicesForBabyStep(2, false), (I64s{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d.getRotIndicesForBabyStep(0, true), (I64s{1024}));
    EXPECT_EQ(d.getRotIndicesForBabyStep(2, true), (I64s{1}));

    // Giant amounts are j*stride*babies for j in [-g/2, g/2). Step 0 has s*b = 1024*8 = 8192 with
    // g = 4, giving -16384 to 8192, and step 1 has s*b = 256 with g = 8, giving -1024 to 768.
    EXPECT_EQ(d.getRotIndicesForGiantStep(0, false), (I64s{-16384, -8192, 0, 8192}));
    EXPECT_EQ(d.getRotIndicesForGiantStep(1, false),
              (I64s{-1024, -768, -512, -256, 0, 256, 512, 768}));
    EXPECT_EQ(d.getRotIndicesForGiantStep(2, false), (I64s{-32, -24, -16, -8, 0, 8, 16, 24}));
    // Step 0 never gets the third min-key amount; later steps with g > 2 do.
    EXPECT_EQ(d.getRotIndicesForGiantStep(0, true), (I64s{1024, -8192}));
    // For step 1, s = 32 and s*b = 256, so the min-key amounts are 32, -256 and 256.
    EXPECT_EQ(d.getRotIndicesForGiantStep(1, true), (I64s{32, -256, 256}));
    EXPECT_EQ(d.getRotIndicesForGiantStep(2, true), (I64s{1, -8, 8}));

    // A later step with g = 4 (s = 8, b = 8): {-2sb, -sb, 0, sb}; min key {s, -sb, sb}.
    const RadixDecomposition eleven(11);
    EXPECT_EQ(eleven.getRotIndicesForGiantStep(1, false), (I64s{-128, -64, 0, 64}));
    EXPECT_EQ(eleven.getRotIndicesForGiantStep(1, true), (I64s{8, -64, 64}));

    // A later step with g = 2 (s = 1, b = 4): no third min-key amount.
    const RadixDecomposition five(5);
    // log_slots 5 splits as {3, 2}, so step 1 has radix 4, stride 1, 4 babies and 2 giants, and j
    // runs over -1 and 0 only.
    EXPECT_EQ(five.getRotIndicesForGiantStep(1, false), (I64s{-4, 0}));
    EXPECT_EQ(five.getRotIndicesForGiantStep(1, true), (I64s{1, -4}));

    // g = 1 gives {0} in both modes.
    const RadixDecomposition one(1);
    // log_slots 1 has one step of radix 2 with 2 babies and a single giant, so the babies alone
    // cover offsets 0 and 1.
    EXPECT_EQ(one.getRotIndicesForGiantStep(0, false), (I64s{0}));
    EXPECT_EQ(one.getRotIndicesForGiantStep(0, true), (I64s{0}));
    EXPECT_EQ(one.getRotIndicesForBabyStep(0, false), (I64s{0, 1}));
}

TEST(RadixDecompositionTest, BabyAndGiantAmountsCoverTheDiagonals) {
    // Every diagonal offset d*s of a step is one baby amount plus one giant
    // amount: d in [-radix/2, radix/2) for step 0, [-radix, radix) later.
    for (std::uint64_t log_slots = 1; log_slots <= 20; ++log_slots) {
        const RadixDecomposition d(log_slots);
        for (std::uint64_t i = 0; i < d.num_radices; ++i) {
            // A multiset is used so that an offset reached by two baby-giant pairs appears twice
            // and fails the comparison.
            std::multiset<std::int64_t> sums;
            for (std::int64_t giant : d.getRotIndicesForGiantStep(i, false))
                for (std::int64_t baby : d.getRotIndicesForBabyStep(i, false))
                    sums.insert(giant + baby);
            const auto s = static_cast<std::int64_t>(d.strides[i]);
            const auto r = static_cast<std::int64_t>(d.radices[i]);
            // For log_slots 15, step 0, giants -16384 to 8192 by 8192 plus babies 0 to 7168 by
            // 1024 give each k*1024 for k in [-16, 16) exactly once; the reach there is 32/2 = 16.
            const std::int64_t reach = i == 0 ? r / 2 : r;
            // A single giant step (only a first step of log-radix 1) reaches
            // [0, radix) instead, the same offsets modulo the radix.
            const std::int64_t first = d.giant_steps[i] == 1 ? 0 : -reach;
            std::multiset<std::int64_t> expected;
            for (std::int64_t k = first; k < first + 2 * reach; ++k)
                expected.insert(k * s);
            EXPECT_EQ(sums, expected) << log_slots << " step " << i;
        }
    }
}

TEST(RadixDecompositionTest, SetBabyStep) {
    RadixDecomposition d(15);
    // On step 0 the giant count becomes radix over baby, 32/32 = 1, and both giant modes shrink to
    // the single amount 0.
    d.setBabyStep(0, 32);
    EXPECT_EQ(d.baby_steps[0], 32u);
    EXPECT_EQ(d.giant_steps[0], 1u);
    EXPECT_EQ(d.getRotIndicesForGiantStep(0, false), (I64s{0}));
    EXPECT_EQ(d.getRotIndicesForGiantStep(0, true), (I64s{0}));

    // On later steps the giant count is twice the radix over the baby count: 64/2 = 32 and 64/1 =
    // 64.
    d.setBabyStep(1, 2);
    EXPECT_EQ(d.baby_steps[1], 2u);
    EXPECT_EQ(d.giant_steps[1], 32u);
    d.setBabyStep(2, 1);
    EXPECT_EQ(d.giant_steps[2], 64u);

    // A snapshot is taken so the failing calls below can be shown to leave the baby and giant
    // counts unchanged.
    const RadixDecomposition before = d;
    expectThrowsMessage([&] { d.setBabyStep(3, 4); },
                        "[setBabyStep] idx must be less than num_radices");
    // 0, 3 (not a divisor of 32) and 64 (larger than the radix) are all refused with the same
    // message naming the radix.
    for (std::uint64_t bad : {0u, 3u, 64u})
        expectThrowsMessage([&] { d.setBabyStep(1, bad); },
                            "[setBabyStep] baby_step must divide the radix 32");
    EXPECT_EQ(d.baby_steps, before.baby_steps);
    EXPECT_EQ(d.giant_steps, before.giant_steps);

    // A default-built object has no steps, so even index 0 is out of range.
    RadixDecomposition empty;
    expectThrowsMessage([&] { empty.setBabyStep(0, 1); },
                        "[setBabyStep] idx must be less than num_radices");
}

TEST(RadixDecompositionTest, RefusesBadLogRadices) {
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // zeroAt22nd has the same 22 entries as twentyTwoOnes, but its expected message shows that a
    // zero entry is reported ahead of the count.
    U64s twentyTwoOnes(22, 1);
    U64s zeroAt22nd(22, 1);
    zeroAt22nd[21] = 0;
    struct Case {
        U64s list;
        const char *message;
    };
    // These rows fix which check fires: a zero entry wins over too many entries, and a sum over
    // 20, such as 21 ones or a single 21, gives the log_slots message.
    const Case cases[] = {
        {{3, 0, 2}, "[RadixDecomposition] Each radix has to be non-zero."},
        {twentyTwoOnes, "[RadixDecomposition] The number of radices is too large."},
        {zeroAt22nd, "[RadixDecomposition] Each radix has to be non-zero."},
        {U64s(21, 1), "[RadixDecomposition] log_slots value is too large"},
        {{21}, "[RadixDecomposition] log_slots value is too large"},
        {{64}, "[RadixDecomposition] log_slots value is too large"},
        // Would wrap to 20 in a plain 64-bit sum.
        {{huge, 21}, "[RadixDecomposition] log_slots value is too large"},
    };
    for (const Case &c : cases) {
        expectThrowsMessage([&] { RadixDecomposition d(c.list); }, c.message);
        // initRadices on an already built object must throw and leave its earlier split of
        // log_slots 4 in place.
        RadixDecomposition d(4);
        expectThrowsMessage([&] { d.initRadices(c.list); }, c.message);
        EXPECT_EQ(d.log_radices, U64s{4});
        EXPECT_EQ(d.strides, U64s{1});
    }
    // Twenty ones sum to exactly 20, which is accepted, while the 21-one row above is refused.
    EXPECT_NO_THROW(RadixDecomposition(U64s(20, 1)));
    // The log_slots constructor refuses 21 and above with the same message, up to the largest
    // 64-bit value.
    for (std::uint64_t log_slots : {21ull, 64ull, 0xffffffffffffffffull})
        expectThrowsMessage([&] { RadixDecomposition d(log_slots); },
                            "[RadixDecomposition] log_slots value is too large");
}

TEST(RadixDecompositionTest, RefusesStepsOutOfRange) {
    // log_slots 7 splits into two steps (see DefaultSplits), so index 2 is past the end for both
    // getters.
    const RadixDecomposition d(7);
    expectThrowsMessage([&] { (void)d.getRotIndicesForBabyStep(2, false); },
                        "[getRotIndicesForBabyStep] idx must be less than num_radices");
    expectThrowsMessage([&] { (void)d.getRotIndicesForGiantStep(2, true); },
                        "[getRotIndicesForGiantStep] idx must be less than num_radices");
    expectThrowsMessage([&] { (void)RadixDecomposition().getRotIndicesForBabyStep(0, true); },
                        "[getRotIndicesForBabyStep] idx must be less than num_radices");
}
