/*
 * Checks the bootstrapping constants. For each radix step, the encodings of the forward
 * (SlotToCoeff, V0) and inverse (CoeffToSlot, InvV0) DFT diagonals must sit at the expected level
 * and decode, within 1e-8, to stepDiagonals scaled by a root of the matching scale.
 * expectDecodesTo is the shared check for every encoding. The other tests cover several things:
 * lookups that throw std::out_of_range on unknown keys or devices, host copies that stay in place,
 * custom splits placed at chosen levels, and the constructor's refusals of bad inputs.
 */
#include "boot/BootConstants.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "arith/FFT.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootTestSupport.hpp"
#include "boot/DftMatrices.hpp"
#include "context/Polynomial.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace Quelt {
namespace {

using test::expectThrowsMessage;
using test::maxDistance;
using test::stepDiagonals;

// Each plaintext is checked against its message at the same index. It must be at `level`, carry
// the message's slot count, not be in mod-up form, and decode to within 1e-8 in maxDistance.
void expectDecodesTo(const std::shared_ptr<ContextContent> &ctx,
                     const std::vector<Plaintext> &plaintexts, u64 level,
                     const std::vector<Message> &expected) {
    const EnDecoder decoder(ctx);
    // ASSERT returns from the helper on a size mismatch, so the loop never indexes past the end of
    // `expected`.
    ASSERT_EQ(plaintexts.size(), expected.size());
    for (u64 k = 0; k < plaintexts.size(); ++k) {
        EXPECT_EQ(plaintexts[k].getLevel(), level);
        EXPECT_EQ(plaintexts[k].getLogSlots(), expected[k].getLogSlots());
        EXPECT_FALSE(plaintexts[k].getMx().isModUp());
        EXPECT_LT(maxDistance(decoder.decode(plaintexts[k]), expected[k]), 1e-8);
    }
}

} // namespace

TEST(BootConstantsEncodingsTest, FXEntriesDecodeToTheScaledDiagonals) {
    const auto &ctx = test::fxContext();
    const BootParameter bp(ctx);
    const u64 chain_length = getLength(ctx);
    // Full slots ({3, 2}), fewer slots ({3}: the C2S factor carries 2^-2)
    // and one slot pair ({1}: one step under a level cost of three).
    for (u64 log_slots : {5, 3, 1}) {
        SCOPED_TRACE(log_slots);
        const BootConstants constants(log_slots, ctx, bp);
        EXPECT_EQ(constants.getLogSlots(), log_slots);
        EXPECT_EQ(constants.getNumSlots(), u64{1} << log_slots);
        const RadixDecomposition rd(log_slots);
        // FX's level costs are both three, so each step of a transform carries the cube root of
        // its whole scale.
        const double s2c_factor = std::cbrt(bp.s2c_scale);
        // With fewer than the full 2^5 slots, the scale is divided by 2^(5 - log_slots) before the
        // root. For example, log_slots 3 gives cbrt(c2s_scale / 4).
        const double c2s_factor =
            std::cbrt(bp.c2s_scale / std::pow(2.0, 5.0 - static_cast<double>(log_slots)));
        // log_slots 5 splits into two steps {3, 2}; log_slots 3 and 1 each give a single step.
        for (u64 j = 0; j < rd.num_radices; ++j) {
            SCOPED_TRACE(j);
            const auto &v0 = constants.getV0(kHostDevice, j);
            // The index lookup and the (bit range, level) lookup must return the same object.
            // Forward step j lives at level j + 1.
            EXPECT_EQ(&v0, &constants.getV0(kHostDevice, rd.bit_ranges[j], j + 1));
            expectDecodesTo(ctx, v0, j + 1, stepDiagonals(log_slots, rd, j, false, s2c_factor));
            // Inverse steps count down from the top level: step 0 is at chain_length - 1 and step
            // 1 one below it.
            const u64 level = chain_length - 1 - j;
            const auto &inv = constants.getInvV0(kHostDevice, j);
            EXPECT_EQ(&inv, &constants.getInvV0(kHostDevice, rd.bit_ranges[j], level));
            expectDecodesTo(ctx, inv, level, stepDiagonals(log_slots, rd, j, true, c2s_factor));
        }
    }
}

TEST(BootConstantsEncodingsTest, LookUpsAndCopies) {
    const auto &ctx = test::fxContext();
    const BootParameter bp(ctx);
    // With log_slots 5 there are only steps 0 and 1, so index 2 is out of range.
    BootConstants constants(5, ctx, bp);
    const Device accelerator{Device::kCuda, 0};
    EXPECT_THROW(constants.getV0(kHostDevice, 2), std::out_of_range);
    EXPECT_THROW(constants.getInvV0(kHostDevice, 2), std::out_of_range);
    // Forward step {0, 3} is stored at level 1, so a lookup at level 2 fails. The inverse step is
    // at the top level, so level 23 fails too.
    EXPECT_THROW(constants.getV0(kHostDevice, {0, 3}, 2), std::out_of_range);
    EXPECT_THROW(constants.getInvV0(kHostDevice, {0, 3}, 23), std::out_of_range);
    // Nothing has been copied to the accelerator, so its lookups throw.
    EXPECT_THROW(constants.getV0(accelerator, 0), std::out_of_range);
    EXPECT_THROW(constants.getInvV0(accelerator, 1), std::out_of_range);
    // No custom element or messages exist yet for these bit ranges.
    EXPECT_THROW(constants.getRadixDecompElem({0, 3}), std::out_of_range);
    EXPECT_THROW(constants.getMsgV0({3, 5}), std::out_of_range);

    // Every copy is on the host already: nothing changes.
    const u64 *before = constants.getV0(kHostDevice, 0)[0].getMxData(0);
    EXPECT_TRUE(constants.isIn(kHostDevice));
    EXPECT_FALSE(constants.isIn(accelerator));
    constants.copyToIfNotExists(kHostDevice);
    constants.removeExceptV0(kHostDevice);
    constants.removeExceptInvV0(kHostDevice);
    EXPECT_TRUE(constants.isIn(kHostDevice));
    EXPECT_EQ(constants.getV0(kHostDevice, 0)[0].getMxData(0), before);
    // The default steps hold 8 and 7 diagonals respectively.
    EXPECT_EQ(constants.getV0(kHostDevice, 0).size(), 8u);
    EXPECT_EQ(constants.getV0(kHostDevice, 1).size(), 7u);
    EXPECT_EQ(constants.getInvV0(kHostDevice, 1).size(), 7u);
}

TEST(BootConstantsEncodingsTest, CustomSplits) {
    const auto &ctx = test::fxContext();
    BootParameter bp(ctx);
    BootConstants constants(5, ctx, bp);
    // The bit sizes {2, 3} are the split that the cumulative ends {2, 5} passed below describe.
    const RadixDecomposition rd(std::vector<u64>{2, 3});

    // Step j at levels[j]; the factor is the scale's root by the two steps.
    constants.generateDFTEncodingsForS2C(bp, {2, 5}, {4, 6}, 9.0);
    for (u64 j = 0; j < 2; ++j) {
        const u64 level = j == 0 ? 4 : 6;
        expectDecodesTo(ctx, constants.getV0(kHostDevice, rd.bit_ranges[j], level), level,
                        stepDiagonals(5, rd, j, false, 3.0));
    }
    // Regenerating replaces the entry instead of appending to it.
    constants.generateDFTEncodingsForS2C(bp, {2, 5}, {4, 6}, std::nullopt);
    expectDecodesTo(ctx, constants.getV0(kHostDevice, {0, 2}, 4), 4,
                    stepDiagonals(5, rd, 0, false, std::sqrt(bp.s2c_scale)));
    // The default entries are still there.
    EXPECT_EQ(constants.getV0(kHostDevice, 0).size(), 8u);

    // The element for bits 2..5 has radix 2^3 = 8 and stride 1.
    const RadixDecompositionElement &element = constants.getRadixDecompElem({2, 5});
    EXPECT_EQ(element.begin, 2u);
    EXPECT_EQ(element.end, 5u);
    EXPECT_EQ(element.radix, 8u);
    EXPECT_EQ(element.stride, 1u);
    EXPECT_EQ(element.baby_step, rd.baby_steps[1]);
    EXPECT_EQ(element.giant_step, rd.giant_steps[1]);
    EXPECT_EQ(element.baby_rot_indices, (std::vector<u64>{0, 1, 2, 3}));
    // Negative rotation amounts are stored as u64 values that wrap around, so -4 becomes 2^64 - 4.
    const u64 minus = static_cast<u64>(-4);
    const u64 minus8 = static_cast<u64>(-8);
    EXPECT_EQ(element.giant_rot_indices, (std::vector<u64>{minus8, minus, 0, 4}));

    constants.generateDFTMessagesForS2C(bp, {2, 5});
    const std::vector<std::vector<Message>> messages = constants.getMsgV0({2, 5});
    ASSERT_EQ(messages.size(), 2u);
    for (u64 j = 0; j < 2; ++j) {
        const std::vector<Message> expected =
            stepDiagonals(5, rd, j, false, std::sqrt(bp.s2c_scale));
        ASSERT_EQ(messages[j].size(), expected.size());
        for (u64 k = 0; k < expected.size(); ++k)
            EXPECT_EQ(maxDistance(messages[j][k], expected[k]), 0.0);
    }

    // Bad lists change nothing.
    expectThrowsMessage(
        [&] {
            // Three DFT sizes with only two levels are refused.
            constants.generateDFTEncodingsForS2C(bp, {1, 3, 5}, {1, 2}, {});
        },
        BootConstants::kLevelsMessage);
    // The refused size lists are: empty, ending before 5, decreasing, and running past 5.
    for (const std::vector<u64> &sizes : {std::vector<u64>{}, std::vector<u64>{2, 4},
                                          std::vector<u64>{3, 2, 5}, std::vector<u64>{2, 5, 6}}) {
        expectThrowsMessage(
            [&] {
                constants.generateDFTEncodingsForS2C(bp, sizes, {1, 2, 3}, {});
            },
            BootConstants::kDftSizesMessage);
        expectThrowsMessage([&] { constants.generateDFTMessagesForS2C(bp, sizes); },
                            BootConstants::kDftSizesMessage);
    }
    expectThrowsMessage(
        [&] {
            // A repeated end gives a radix of zero bits, which RadixDecomposition refuses.
            constants.generateDFTMessagesForS2C(bp, {2, 2, 5});
        },
        "[RadixDecomposition] Each radix has to be non-zero.");
    // None of the refused calls added an entry for bits {0, 1}.
    EXPECT_THROW(constants.getV0(kHostDevice, {0, 1}, 1), std::out_of_range);
}

TEST(BootConstantsEncodingsTest, FlagsAndRefusals) {
    const auto &ctx = test::fxContext();
    BootParameter bp(ctx);

    // An outsourced parameter makes no SlotToCoeff constants.
    bp.outsourced = true;
    // The CoeffToSlot side is still built: log_slots 2 is one step with 4 diagonals.
    const BootConstants outsourced(2, ctx, bp);
    EXPECT_THROW(outsourced.getV0(kHostDevice, 0), std::out_of_range);
    EXPECT_EQ(outsourced.getInvV0(kHostDevice, 0).size(), 4u);
    bp.outsourced = false;

    // FX allows at most 5 log slots, and the message ends with that limit.
    expectThrowsMessage([&] { BootConstants(6, ctx, bp); },
                        std::string(BootConstants::kLogSlotsTooLargeMessage) + "5");
    expectThrowsMessage([&] { BootConstants(2, nullptr, bp); }, "[Context] The context is null");

    struct Case {
        double s2c_scale, c2s_scale;
        u64 s2c_cost, c2s_cost;
        const char *message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case must be refused: a zero level cost on either side, or a scale that is NaN,
    // infinite, negative or zero.
    const Case cases[] = {
        {1.0, 1.0, 0, 3, BootConstants::kLevelCostMessage},
        {1.0, 1.0, 3, 0, BootConstants::kLevelCostMessage},
        {nan, 1.0, 3, 3, BootConstants::kScaleMessage},
        {1.0, inf, 3, 3, BootConstants::kScaleMessage},
        {-1.0, 1.0, 3, 3, BootConstants::kScaleMessage},
        {1.0, 0.0, 3, 3, BootConstants::kScaleMessage},
    };
    for (const Case &c : cases) {
        BootParameter bad = bp;
        bad.s2c_scale = c.s2c_scale;
        bad.c2s_scale = c.c2s_scale;
        bad.s2c_level_cost = c.s2c_cost;
        bad.c2s_level_cost = c.c2s_cost;
        expectThrowsMessage([&] { BootConstants(2, ctx, bad); }, c.message);
    }
    // A context that cannot bootstrap has no scales.
    const auto custom = Quelt::test::degree64FourPrimes();
    // degree64FourPrimes has no settings row, so both scales are 0 and are refused.
    expectThrowsMessage([&] { BootConstants(2, custom, BootParameter(custom)); },
                        BootConstants::kScaleMessage);
}

} // namespace Quelt
