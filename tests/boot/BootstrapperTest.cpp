/*
 * Tests the bootstrapper over the small FX context: its constructor checks, building and looking
 * up constants by log slot count, placing constants on a device, level queries, the BootCore
 * helpers, wiring an outsourced road and sharing modes between copies. Most tests reuse one
 * evaluator over FX, so that context and evaluator are built only once. Cases that must throw are
 * kept as tables of a name, a builder and the expected message, and each runs under SCOPED_TRACE
 * so a failure names its case.
 */
#include "Quelt/Bootstrapper.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "boot/BootConstants.hpp"
#include "boot/BootTestSupport.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using i64 = std::int64_t;
using test::ciphertextAt;
using test::expectThrowsMessage;
using test::fxContext;
using test::RingCiphertext;

// A function-local static, built on the first call and then shared by every test that calls this
// function.
const HomEvaluator &fxEval() {
    static const HomEvaluator eval(fxContext());
    return eval;
}

// ---- Construction ---------------------------------------------------------------

struct ConstructionCase {
    // The name is shown by SCOPED_TRACE, build runs the construction inside expectThrowsMessage,
    // and message is the exact text it must throw.
    const char *name;
    std::function<void()> build;
    std::string message;
};

} // namespace

// Both custom-context cases, the plain one and the sparse one, must fail as not bootstrappable.
// The last case passes FX as its own sparse companion and is refused because FX has no
// sparse-secret encapsulation.
TEST(BootstrapperTest, ConstructorChecksInOrder) {
    const std::vector<ConstructionCase> cases = {
        {"custom context",
         [] {
             const HomEvaluator eval(test::degree64ThreePrimes());
             Bootstrapper boot(eval, false);
         },
         BootstrapperImpl::kNotBootstrappableMessage},
        {"custom context, sparse form",
         [] {
             const HomEvaluator eval(test::degree64ThreePrimes());
             Bootstrapper boot(eval, fxContext(), u64{1}, false);
         },
         BootstrapperImpl::kNotBootstrappableMessage},
        {"no sparse-secret encapsulation", [] { Bootstrapper boot(fxEval(), fxContext(), false); },
         SparseSecretRaise::kNoSparseSecretMessage},
    };
    for (const ConstructionCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsMessage(c.build, c.message);
    }
}

namespace {

// ---- Constants --------------------------------------------------------------------

} // namespace

// Log slots 0 reports ready even with an empty cache, as the BootCore test below shows. Log slots
// 5 is FX's full count, which the default constructor builds, and 3 was never built.
TEST(BootstrapperTest, DefaultConstructorMakesFullSlotConstants) {
    const Bootstrapper boot(fxEval(), false);
    EXPECT_TRUE(boot.isBootstrapReady(0));
    EXPECT_TRUE(boot.isBootstrapReady(5));
    EXPECT_FALSE(boot.isBootstrapReady(3));
}

// FX's full log slot count is 5. Both makeBootConstants and the constructor refuse 6 with the same
// message, and the refused call leaves nothing ready at 6.
TEST(BootstrapperTest, LogSlotsAboveFullNamesTheFullCount) {
    Bootstrapper boot(fxEval(), u64{0}, false);
    expectThrowsMessage([&] { boot.makeBootConstants(6); },
                        "[makeBootConstants] log_slots should not exceed 5");
    expectThrowsMessage([&] { Bootstrapper b(fxEval(), u64{6}, false); },
                        "[makeBootConstants] log_slots should not exceed 5");
    EXPECT_FALSE(boot.isBootstrapReady(6));
}

// Constants exist only for log slots 3. In these cases {}, {1, 2} and {2} are refused as
// mismatches for 3, while {1, 3} and {1, 2, 3} are accepted in the next test. A list for log slots
// 4 fails on the missing constants, not on its contents.
TEST(BootstrapperTest, ListFormsCheckTheirArguments) {
    Bootstrapper boot(fxEval(), u64{3}, false);
    const std::string mismatch = BootConstantsCache::kDftSizesMismatchMessage;
    expectThrowsMessage([&] { boot.makeBootConstants(3, {}); }, mismatch);
    expectThrowsMessage([&] { boot.makeBootConstants(3, {1, 2}); }, mismatch);
    expectThrowsMessage([&] { boot.getMessageV0Diagonals(3, {}); }, mismatch);
    expectThrowsMessage([&] { boot.getMessageV0Diagonals(3, {2}); }, mismatch);
    expectThrowsMessage(
        [&] {
            boot.makeBootConstants(4, {2, 4});
        },
        "Bootstrapping constants for log slots 4 do not exist.");
    expectThrowsMessage([&] { boot.getMessageV0Diagonals(4, {4}); },
                        "Bootstrapping constants for log slots 4 do not exist.");
    expectThrowsMessage([&] { boot.makeBootConstants(0, {0}); },
                        "Bootstrapping constants for log slots 0 do not exist.");
    // Three steps, two levels.
    expectThrowsMessage(
        [&] {
            // Three DFT steps need three levels, and two are given.
            boot.makeBootConstants(3, {1, 2, 3}, {1, 2}, std::nullopt);
        },
        BootConstants::kLevelsMessage);
    // A scale that would reach the encoder as NaN or infinity.
    for (const double scale : {std::nan(""), HUGE_VAL, 0.0, -1.0})
        expectThrowsMessage(
            [&] {
                // NaN, infinity, zero and a negative scale are all refused before the encoder is
                // reached.
                boot.makeBootConstants(3, {1, 3}, {1, 2}, scale);
            },
            BootConstants::kScaleMessage);
}

// The second call shows a per-step level list with an explicit scale of 0.5. getMessageV0Diagonals
// gives one vector per step, so {1, 3} yields 2 vectors, and each message holds 2^3 = 8 entries.
TEST(BootstrapperTest, ListFormsBuildTheGivenSplit) {
    Bootstrapper boot(fxEval(), u64{3}, false);
    boot.makeBootConstants(3, {1, 3});
    boot.makeBootConstants(3, {1, 2, 3}, {2, 3, 4}, 0.5);
    const std::vector<std::vector<Message>> diagonals = boot.getMessageV0Diagonals(3, {1, 3});
    ASSERT_EQ(diagonals.size(), 2u);
    for (const std::vector<Message> &step : diagonals) {
        ASSERT_FALSE(step.empty());
        EXPECT_EQ(step.front().getSize(), 8u);
    }
}

// Only log slots 5 has constants, so every load and remove call for 3 names the missing slot
// count. For 5 all five calls succeed, and the constants stay ready afterwards.
TEST(BootstrapperTest, PlacementNeedsTheConstants) {
    Bootstrapper boot(fxEval(), u64{5}, false);
    const std::string missing = "Bootstrapping constants for log slots 3 do not exist.";
    expectThrowsMessage([&] { boot.loadBootConstants(3, kHostDevice); }, missing);
    expectThrowsMessage([&] { boot.loadS2CConstants(3, kHostDevice); }, missing);
    expectThrowsMessage([&] { boot.loadC2SConstants(3, kHostDevice); }, missing);
    expectThrowsMessage([&] { boot.removeExceptS2CConstants(3, kHostDevice); }, missing);
    expectThrowsMessage([&] { boot.removeExceptC2SConstants(3, kHostDevice); }, missing);
    boot.loadBootConstants(5, kHostDevice);
    boot.loadS2CConstants(5, kHostDevice);
    boot.loadC2SConstants(5, kHostDevice);
    boot.removeExceptS2CConstants(5, kHostDevice);
    boot.removeExceptC2SConstants(5, kHostDevice);
    EXPECT_TRUE(boot.isBootstrapReady(5));
}

namespace {

// ---- Levels -----------------------------------------------------------------------

} // namespace

// FX shares FGb's chain, and both give 12 after a full-slot bootstrap with a minimum of 3.
TEST(BootstrapperTest, LevelsOfFX) {
    const Bootstrapper boot(fxEval(), u64{1}, false);
    EXPECT_EQ(boot.getLevelAfterFullSlotBootstrap(), 12u);
    EXPECT_EQ(boot.getMinLevelForBootstrap(), 3u);
}

// The core on its own: the settings of the context, the modes, an empty
// constants cache, no output evaluator; the level queries of a coefficient
// bootstrap and a re-remove-I context; the multipliers of the roads.
TEST(BootCoreTest, StandsAloneOverTheEvaluatorsContext) {
    // The core is built directly, without a Bootstrapper. The final true shows up as
    // modes.min_key, while c2s_use_min_key stays off.
    BootCore core(fxContext(), detail::HomEvaluatorAccess::impl(fxEval()), true);
    EXPECT_EQ(core.context, fxContext());
    EXPECT_TRUE(core.modes.min_key);
    EXPECT_FALSE(core.modes.c2s_use_min_key);
    EXPECT_TRUE(core.modes.multiply_const_before_s2c);
    EXPECT_TRUE(core.constants.isBootstrapReady(0));
    EXPECT_FALSE(core.constants.isBootstrapReady(5));
    EXPECT_EQ(core.levelAfterFullSlotBootstrap(), 12u);
    EXPECT_EQ(core.minLevelForBootstrap(), 3u);
    // FX has neither road that sets it; the multi-secret enable operation
    // sets it there as well.
    expectThrowsMessage([&] { (void)core.requireOutputEvaluator(); },
                        std::string(BootCore::kNoMultiSecretOutputEvaluatorMessage) +
                            BootCore::kOutputEvaluatorRule + "; FX has neither" +
                            BootCore::kFastRemoveIMSRLWEOutputOnly + ".");
    // Once output_eval is set, requireOutputEvaluator returns that same evaluator object.
    core.output_eval = core.eval;
    EXPECT_EQ(&core.requireOutputEvaluator(), core.eval.get());

    // Two more levels with re-remove-I; a coefficient bootstrap enters at 0.
    const auto flagged = test::withParameter(fxContext(), [](Parameter &p) {
        p.re_remove_i = true;
        p.coeff_boot = true;
    });
    // With re_remove_i the level after a full-slot bootstrap drops from 12 to 10, and coeff_boot
    // lowers the minimum entry level to 0.
    const BootCore other(flagged, core.eval, false);
    EXPECT_EQ(other.levelAfterFullSlotBootstrap(), 10u);
    EXPECT_EQ(other.minLevelForBootstrap(), 0u);

    // Both helpers must fit in i64: 2^62 passes, while 2^63 overflows and throws the same message.
    EXPECT_EQ(BootCore::multiplier(8), 8);
    EXPECT_EQ(BootCore::powerOfTwo(62), i64{1} << 62);
    expectThrowsMessage([] { (void)BootCore::multiplier(u64{1} << 63); },
                        BootCore::kMultiplierMessage);
    expectThrowsMessage([] { (void)BootCore::powerOfTwo(63); }, BootCore::kMultiplierMessage);
}

namespace {

// ---- Helpers --------------------------------------------------------------------------

} // namespace

// Indices are reduced into 0..31. For example -3 + 32 = 29, -1 gives 31, 32 and -32 both give 0,
// and 33 gives 1.
TEST(BootstrapperTest, ConvertFromSgnIdxReducesModuloTheSlotCount) {
    // FX has 32 slots.
    EXPECT_EQ(BootCore::convertFromSgnIdx({-3, 5, -1, 0, 32, -32, 33}, fxContext()),
              (std::vector<u64>{29, 5, 31, 0, 0, 0, 1}));
    EXPECT_TRUE(BootCore::convertFromSgnIdx({}, fxContext()).empty());
}

TEST(BootstrapperTest, ModulusSwitchCompensationMatchesTheExactRatio) {
    // The expected values are the exact ratios of the prime products (FX has
    // FGb's chain), rounded to double.
    const auto &other = test::rankFourContext(); // SD3D6R2, chain length 4
    // The contexts are held by pointer because fxContext() and rankFourContext() return references
    // to shared contexts. Each case switches from a at level_a to b at level_b.
    struct Case {
        const std::shared_ptr<ContextContent> *a;
        const std::shared_ptr<ContextContent> *b;
        u64 level_a;
        u64 level_b;
        double expected;
    };
    const std::vector<Case> cases = {
        {&fxContext(), &other, 6, 3, 0x1.fffd9840cdf49p+139},
        {&other, &fxContext(), 3, 2, 0x1.ffff58c02b975p+27},
        {&fxContext(), &fxContext(), 9, 2, 0x1.fffb88043f9ccp+293},
        {&other, &other, 3, 3, 1.0},
    };
    // The comparison is made as a ratio to 1 within 1e-14, so a rounding difference in the last
    // bits of the double is tolerated. The same context at the same level gives exactly 1.0.
    for (const Case &c : cases) {
        const double got =
            BootCore::computeModulusSwitchCompensation(*c.a, *c.b, c.level_a, c.level_b);
        EXPECT_NEAR(got / c.expected, 1.0, 1e-14) << c.level_a << " " << c.level_b;
    }
}

TEST(BootstrapperTest, ModulusSwitchCompensationRefusesWhatDoubleCannotHold) {
    // Primes 0..20 of FX multiply past 2^1024 before the division brings the
    // ratio (about 2^289) back into range.
    expectThrowsMessage(
        [&] { BootCore::computeModulusSwitchCompensation(fxContext(), fxContext(), 20, 15); },
        BootCore::kCompensationNotFiniteMessage);
    const auto &other = test::rankFourContext();
    // Level 4 is refused for the chain-length-4 context whether it is the source or the target.
    expectThrowsMessage(
        [&] { BootCore::computeModulusSwitchCompensation(other, fxContext(), 4, 0); },
        BootCore::kCompensationLevelMessage);
    expectThrowsMessage(
        [&] { BootCore::computeModulusSwitchCompensation(fxContext(), other, 0, 4); },
        BootCore::kCompensationLevelMessage);
}

namespace {

// ---- Modes ------------------------------------------------------------------------

} // namespace

// FX has no outsourcing road, so both overloads stop at the first check, the one for a missing
// road.
TEST(BootstrapperTest, EnableOutsourcingChecksInOrder) {
    Bootstrapper fx(fxEval(), u64{1}, false);
    const Bootstrapper inner(fxEval(), u64{1}, false);
    expectThrowsMessage([&] { fx.enableOutsourcing(inner); },
                        OutsourcedRoad::kNoOutsourcingMessage);
    expectThrowsMessage([&] { fx.enableOutsourcing(inner, fxEval()); },
                        OutsourcedRoad::kNoOutsourcingMessage);
}

// The bootstrapper hands its road the inner bootstrapper's parts and keeps
// the evaluator as its output evaluator; the multiplication mode before
// SlotToCoeff reaches the inner bootstrapper as well.
TEST(BootstrapperTest, EnableOutsourcingWiresTheRoad) {
    // FxOutsourcing supplies an outer evaluator together with an inner evaluator that its road
    // accepts.
    const test::FxOutsourcing pair;
    const auto inner = std::make_shared<BootstrapperImpl>(*pair.inner_eval, false, std::nullopt);
    const auto boot = std::make_shared<BootstrapperImpl>(pair.outer_eval, false, std::nullopt);
    EXPECT_FALSE(boot->getOutsourced().isEnabled());
    const std::shared_ptr<HomEvaluatorImpl> output =
        detail::HomEvaluatorAccess::impl(pair.outer_eval);
    // The road holds the inner bootstrapper's own core, pipeline and multi-secret parts, which the
    // address checks below confirm. It is not given copies of them.
    boot->enableOutsourcing(inner, output);
    EXPECT_EQ(boot->getOutsourced().getInner().core.get(), &inner->getCore());
    EXPECT_EQ(boot->getOutsourced().getInner().pipeline.get(), &inner->getPipeline());
    EXPECT_EQ(boot->getOutsourced().getInner().multi_secret.get(), &inner->getMultiSecret());
    EXPECT_EQ(boot->getCore().output_eval, output);
    // A setting made on the outer bootstrapper reaches the inner one because their cores are
    // shared.
    boot->setStatusUseMultiplyConstBeforeS2C(false);
    EXPECT_FALSE(inner->getModes().multiply_const_before_s2c);
}

// A copy shares the modes and the constants cache, so settings and constants made after copying
// are visible through the copy.
TEST(BootstrapperTest, ModeSettingsAreSharedByCopies) {
    Bootstrapper boot(fxEval(), u64{1}, false);
    EXPECT_FALSE(boot.getC2Suseminkey());
    EXPECT_TRUE(boot.getStatusUseMultiplyConstBeforeS2C());
    const Bootstrapper copy = boot;
    boot.setC2Suseminkey(true);
    boot.setStatusUseMultiplyConstBeforeS2C(false);
    EXPECT_TRUE(copy.getC2Suseminkey());
    EXPECT_FALSE(copy.getStatusUseMultiplyConstBeforeS2C());
    boot.makeBootConstants(2);
    EXPECT_TRUE(copy.isBootstrapReady(2));
    EXPECT_EQ(copy.getContext(), fxContext());
}

} // namespace Quelt
