// Where products land, preset by preset: the gap between the scale of a
// product at level l rescaled by q_l and the default scale of level l - 1,
// computed here from the scale factors and the primes, against what the
// public evaluator does with it (lands on scale, makes up a gap of -k bits by
// an exact product by 2^k, or refuses); the levels where products hold; and
// encrypted walks down every level of presets whose gaps are not all 0,
// decrypted against the plain products, on degree-64 copies of the presets
// (PresetMirror.hpp: their own primes and scale factors).

#include "eval/ProductWalk.hpp"

#include "Quelt/BlockMatMul.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/PresetMirror.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/Polynomial.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/ProductLanding.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

using walk::gapBits;
using walk::lowestLevelOf;
using walk::refusal;

std::vector<ParameterPreset> everyPreset() {
    std::vector<ParameterPreset> out;
    for (std::uint32_t v = 0; v <= kMaxParameterPresetValue; ++v)
        if (static_cast<ParameterPreset>(v) != ParameterPreset::CUSTOM)
            out.push_back(static_cast<ParameterPreset>(v));
    return out;
}

} // namespace

// Every level of every preset, from its scale factors and primes: on scale
// (|gap| below 1e-9 bits) a product keeps its rescale and a constant its
// encoding; a gap of -k bits (k an integer) is made up by 2^k and a constant
// is encoded 2^k higher; any other gap refuses a ciphertext product (the
// walks below check the evaluator's refusals) and encodes a constant 2^-gap
// lower; a level without a default scale, or above one without, has no gap.
TEST(ProductLandingTableTest, EveryPresetLevelLandsOrIsRefusedByItsGap) {
    std::uint64_t made_up = 0, refused = 0, unscaled = 0;
    for (const ParameterPreset preset : everyPreset()) {
        const Parameter p(preset);
        SCOPED_TRACE(p.name);
        const ScaleFactors scale_factors(preset);
        const std::vector<double> &factors = scale_factors.getFactors();
        const std::vector<std::uint64_t> &primes = PrimeModuli::getChainPrimeList(preset);
        for (std::uint64_t l = 1; l < p.chain_length; ++l) {
            SCOPED_TRACE(l);
            const std::optional<double> want = gapBits(factors, primes, l);
            if (!want) {
                ++unscaled;
                expectThrowsMessage([&] { productGap(scale_factors, primes, l); },
                                    kInvalidScaleFactorMessage);
                continue;
            }
            const ProductGap gap = productGap(scale_factors, primes, l);
            EXPECT_NEAR(gap.bits, *want, 1e-9);
            const double whole = std::round(*want);
            const bool integral = std::fabs(*want - whole) < 1e-6;
            if (std::fabs(*want) < 1e-9) {
                EXPECT_TRUE(gap.onScale());
                EXPECT_TRUE(gap.holds());
                EXPECT_EQ(gap.compensation(), 1.0);
            } else if (integral && whole < 0) {
                ++made_up;
                EXPECT_EQ(gap.makeUpBits(), static_cast<std::uint64_t>(-whole));
                EXPECT_TRUE(gap.holds());
                EXPECT_EQ(gap.compensation(), std::ldexp(1.0, static_cast<int>(-whole)));
            } else {
                ++refused;
                EXPECT_FALSE(gap.holds());
                EXPECT_NEAR(gap.compensation(), std::exp2(-*want), 1e-12 * std::exp2(-*want));
            }
        }
    }
    // The cleaning presets' step from 30- to 60-bit primes (and 28 to 59);
    // level 1 of FVb, FVc and FTa, whose one larger prime of the levels below
    // the bootstrap sits there; FTa's CoeffToSlot levels; every level of a
    // gap; the outsourcing companions' levels without a default scale.
    EXPECT_EQ(made_up, 8u);
    EXPECT_GT(refused, 100u);
    EXPECT_GT(unscaled, 50u);
}

// A gap that is not a number (a scale that is not known) neither lands nor
// is made up, and so is refused.
TEST(ProductLandingTableTest, AGapThatIsNotANumberHoldsNoProduct) {
    const ProductGap gap{std::nan("")};
    EXPECT_FALSE(gap.onScale());
    EXPECT_EQ(gap.makeUpBits(), 0u);
    EXPECT_FALSE(gap.holds());
}

// The evaluator's decision on a preset's context follows the gap: Kept
// whatever it is (the bootstrapper's roads), Landed as the table above.
TEST(ProductLandingTableTest, TheEvaluatorFollowsTheGap) {
    for (const ParameterPreset preset :
         {ParameterPreset::FTb, ParameterPreset::FGb, ParameterPreset::KAPLO_2_CLEANING,
          ParameterPreset::FGfO}) {
        const auto ctx = presetMirror(preset);
        SCOPED_TRACE(ctx->getParameter().name);
        const std::vector<double> &factors = ctx->getScaleFactors().getFactors();
        const std::vector<std::uint64_t> &primes = PrimeModuli::getChainPrimeList(preset);
        for (std::uint64_t l = 1; l < ctx->getParameter().chain_length; ++l) {
            SCOPED_TRACE(l);
            EXPECT_EQ(utils::requireProductLands(*ctx, l, ProductScale::Kept, "mult"), 0u);
            EXPECT_EQ(utils::landingCompensation(*ctx, l, ProductScale::Kept, "mult"), 1.0);
            const auto lands = [&] {
                return utils::requireProductLands(*ctx, l, ProductScale::Landed, "mult");
            };
            const std::optional<double> gap = gapBits(factors, primes, l);
            if (!gap) {
                const std::string named =
                    walk::unscaledRefusal("mult", preset, l, walk::missingScaleLevel(factors, l));
                expectThrowsMessage(lands, named);
                expectThrowsMessage(
                    [&] { utils::landingCompensation(*ctx, l, ProductScale::Landed, "mult"); },
                    named);
                continue;
            }
            const double whole = std::round(*gap);
            EXPECT_EQ(utils::landingCompensation(*ctx, l, ProductScale::Landed, "mult"),
                      productGap(*ctx, l).compensation());
            if (std::fabs(*gap - whole) > 1e-6)
                EXPECT_FALSE(thrownMessage(lands).empty());
            else if (whole > 0)
                expectThrowsMessage(lands, refusal("mult", preset, l, whole));
            else
                EXPECT_EQ(lands(), static_cast<std::uint64_t>(-whole));
        }
    }
}

// The lowest level where products hold up to the encryption level, preset
// by preset; FVb, FVc and FTa hold them on every level below it.
TEST(ProductLandingTableTest, ProductLevelsOfEveryPreset) {
    for (const ParameterPreset preset : everyPreset()) {
        SCOPED_TRACE(Parameter(preset).name);
        EXPECT_EQ(lowestProductLevel(preset).value_or(0), lowestLevelOf(preset));
    }
}

// The refusal names the operation, the level, the gap and where products
// hold; a preset whose encryption level holds none says so.
TEST(ProductLandingTableTest, RefusalsNameTheLevelTheGapAndWhereProductsHold) {
    expectThrowsMessage(
        [] {
            utils::requireProductLands(*presetMirror(ParameterPreset::FTb), 3, ProductScale::Landed,
                                       "square");
        },
        "[square] The product at level 3 would land 3 bits above the default scale of level 2; "
        "products on FTb hold from level 4 up to the encryption level 4");
    expectThrowsMessage(
        [] {
            utils::requireProductLands(*presetMirror(ParameterPreset::FGb), 13,
                                       ProductScale::Landed, "tensor");
        },
        "[tensor] The product at level 13 would land 16 bits above the default scale of level "
        "12; products on FGb hold from level 1 up to the encryption level 12");
    expectThrowsMessage(
        [] {
            utils::requireProductLands(*presetMirror(ParameterPreset::FGfSmall), 2,
                                       ProductScale::Landed, "mult");
        },
        "[mult] The product at level 2 would land 6 bits above the default scale of level 1; "
        "products on FGfSmall hold on no level up to the encryption level 3");
}

// Scales print as the shortest decimal that reads back as the same double,
// so that 2^<printed> is the scale; gaps with four significant digits, more
// where four would show a whole number for a gap that is not one.
TEST(ProductLandingTableTest, ScalesAndGapsPrintWithTheDigitsThatShowThem) {
    const std::vector<std::pair<double, std::string>> scales{
        {36.0, "36"},
        {33.000066509044984, "33.000066509044984"},
        {42.5, "42.5"},
        {-2.25, "-2.25"},
    };
    for (const auto &[bits, text] : scales) {
        EXPECT_EQ(scaleBitsText(bits), text);
        EXPECT_EQ(std::strtod(scaleBitsText(bits).c_str(), nullptr), bits);
    }
    const std::vector<std::pair<double, std::string>> gaps{
        {3.0, "3"},
        {-5.0, "5"},
        {3.0 + 1e-12, "3"},
        {1.5, "1.5"},
        {-0.000234127, "0.0002341"},
        {2.9999557385143731, "2.99996"},
        {5.0113432520610814, "5.011"},
        {7.0 - 3e-9, "6.999999997"},
    };
    for (const auto &[bits, text] : gaps)
        EXPECT_EQ(gapBitsText(bits), text) << bits;
}

// getLandingScaleFactor is sf[l] - d, the gap d computed here from the
// scale factors and the primes, on every level of every preset's copy that
// has a product to land (equal to the default where d is 0); it refuses
// level 0, levels beyond the chain and levels without a scale to land on.
TEST(ProductLandingTableTest, TheLandingScaleOfEveryLevel) {
    for (const ParameterPreset preset : everyPreset()) {
        const Parameter p(preset);
        if (p.chain_length < 2 || getEncryptionType(preset) == EncryptionType::MLWE)
            continue;
        const auto ctx = presetMirror(preset);
        SCOPED_TRACE(p.name);
        const std::vector<double> &factors = ctx->getScaleFactors().getFactors();
        const std::vector<std::uint64_t> &primes = PrimeModuli::getChainPrimeList(preset);
        for (std::uint64_t l = 1; l < p.chain_length; ++l) {
            SCOPED_TRACE(l);
            const std::optional<double> gap = gapBits(factors, primes, l);
            if (!gap) {
                expectThrowsMessage([&] { getLandingScaleFactor(ctx, l); },
                                    walk::unscaledRefusal("getLandingScaleFactor", preset, l,
                                                          walk::missingScaleLevel(factors, l)));
                continue;
            }
            const double landing = getLandingScaleFactor(ctx, l);
            EXPECT_NEAR(landing, factors[l] - *gap, 1e-9);
            if (std::fabs(*gap) < 1e-9) {
                EXPECT_EQ(landing, factors[l]);
            }
        }
        const std::string outside =
            "[getLandingScaleFactor] A product is made at a level from 1 (it lands on the level "
            "below) up to " +
            std::to_string(p.chain_length - 1);
        expectThrowsMessage([&] { getLandingScaleFactor(ctx, 0); }, outside);
        expectThrowsMessage([&] { getLandingScaleFactor(ctx, p.chain_length); }, outside);
    }
    expectThrowsMessage([] { getLandingScaleFactor(nullptr, 1); }, "[Context] The context is null");
}

namespace {

// ---- Encrypted walks ---------------------------------------------------------------

class ProductWalkTest : public ::testing::TestWithParam<ParameterPreset> {};

} // namespace

// The walk of ProductWalk.hpp on a degree-64 copy of the preset.
TEST_P(ProductWalkTest, EveryLevelDecryptsRightOrRefuses) {
    walk::walkDownEveryLevel(GetParam(), presetMirror(GetParam()), 20.0);
}

namespace {

// The level and the words of the limbs in use of a plaintext.
std::vector<std::uint64_t> productLandingPlainWords(const Plaintext &p) {
    const Polynomial &mx = p.getMx();
    std::vector<std::uint64_t> words{mx.getLevel()};
    words.insert(words.end(), mx.getLimb(0), mx.getLimb(0) + (mx.getLevel() + 1) * mx.getDegree());
    return words;
}

} // namespace

// The plaintext products follow the rule of the ciphertext ones: a constant
// lands the rescaled product on the default scale, two plaintexts land or
// are refused (out unchanged), on every level of the preset.
TEST_P(ProductWalkTest, PlaintextProductsLandOrAreRefused) {
    const ParameterPreset preset = GetParam();
    const auto ctx = presetMirror(preset);
    const HomEvaluator eval(ctx);
    const EnDecoder encoder(ctx);
    const std::vector<double> &factors = ctx->getScaleFactors().getFactors();
    const std::vector<std::uint64_t> &primes = PrimeModuli::getChainPrimeList(preset);
    std::mt19937_64 rng(0x9a1 + static_cast<std::uint64_t>(preset));
    const std::uint64_t log_slots = getLogFullSlots(ctx);
    for (std::uint64_t l = getEncryptionLevel(ctx); l >= 1; --l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const Message a = walk::polar(log_slots, rng, 0.0, 1.0);
        const Message b = walk::polar(log_slots, rng, 0.0, 1.0);
        const Plaintext pa = encoder.encode(a, l, 0);
        const Plaintext pb = encoder.encode(b, l, 0);
        Plaintext out(ctx);
        eval.mult(pa, walk::C(0.6, 0.3), out);
        EXPECT_EQ(out.getLevel(), l - 1);
        EXPECT_GT(precisionBits(encoder.decode(out),
                                walk::slotwise(
                                    a, a, [](walk::C x, walk::C) { return walk::C(0.6, 0.3) * x; }))
                      .mean,
                  20.0);
        const Message ab = walk::slotwise(a, b, [](walk::C x, walk::C y) { return x * y; });
        const double gap = *gapBits(factors, primes, l);
        if (gap > 0.5) {
            // The refusal advises the scale that lands the product.
            const std::string advice = "; a plaintext for a product at level " + std::to_string(l) +
                                       " takes the scale 2^{} (getLandingScaleFactor) or a whole "
                                       "number of bits below it";
            const std::vector<PrintedNumber> landing{factors[l] - gap};
            const std::vector<std::uint64_t> before = productLandingPlainWords(out);
            expectThrowsPattern([&] { eval.mult(pa, pb, out); },
                                refusal("mult", preset, l, gap) + advice, landing);
            expectThrowsPattern([&] { eval.square(pa, out); },
                                refusal("square", preset, l, gap) + advice, landing);
            EXPECT_EQ(productLandingPlainWords(out), before);
            continue;
        }
        eval.mult(pa, pb, out);
        EXPECT_GT(precisionBits(encoder.decode(out), ab).mean, 20.0);
    }
}

// Where products are made up (FTa's level 1, by 2^5), the landed products
// carry the words of the kept ones times 2^5, exactly, though the factor is
// taken in the product's own pass: a ciphertext times a plaintext, the
// tensor of two ciphertexts and the product of two plaintexts.
TEST(ProductLandingMadeUpTest, LandedProductsAreTheKeptOnesTimesThePower) {
    const auto ctx = presetMirror(ParameterPreset::FTa);
    constexpr std::uint64_t level = 1;
    ASSERT_EQ(productGap(*ctx, level).makeUpBits(), 5u);
    const PrimeModuli &chain = ctx->getPrimeModuli();
    const HomEvaluatorImpl impl(ctx);
    std::mt19937_64 rng(0xfa1);
    const auto uniform = [&] {
        walk::Ciphertext ct(ctx, false, true);
        ct.setLevel(level);
        for (std::uint64_t k = 0; k < ct.getNumPoly(); ++k)
            for (std::uint64_t i = 0; i <= level; ++i) {
                const std::uint64_t q = chain.getModulus(i).getPrime();
                std::uint64_t *limb = ct.getPoly(k).getLimb(i);
                for (std::uint64_t j = 0; j < ct.getPoly(k).getDegree(); ++j)
                    limb[j] = rng() % q;
            }
        return ct;
    };
    const walk::Ciphertext a = uniform(), b = uniform();
    const EnDecoder encoder(ctx);
    const Plaintext pa = encoder.encode(walk::polar(getLogFullSlots(ctx), rng, 0.0, 1.0), level, 0);
    const Plaintext pb = encoder.encode(walk::polar(getLogFullSlots(ctx), rng, 0.0, 1.0), level, 0);

    walk::Ciphertext landed(ctx, false, true), kept(ctx, false, true);
    impl.constants().multWithoutRescale(a, pa, landed, ProductScale::Landed);
    impl.constants().multWithoutRescale(a, pa, kept, ProductScale::Kept);
    impl.constants().multInteger(kept, 32, kept);
    EXPECT_EQ(ciphertextWords(landed), ciphertextWords(kept));

    impl.products().tensor(a, b, landed, ProductScale::Landed);
    impl.products().tensor(a, b, kept, ProductScale::Kept);
    impl.constants().multInteger(kept, 32, kept);
    EXPECT_EQ(ciphertextWords(landed), ciphertextWords(kept));

    Plaintext product(ctx);
    impl.plain().multWithoutRescale(pa, pb, product);
    Plaintext want(ctx);
    chain.hadamardMult(pa.getMx(), pb.getMx(), want.getMx());
    chain.constMult(want.getMx(), 32, want.getMx());
    EXPECT_EQ(productLandingPlainWords(product), productLandingPlainWords(want));
}

// A multi-secret ciphertext on the levels below FGbSSE's product levels: the
// message and the levelDownOne 1.0 are encoded at the landing scale.
TEST(ProductLandingMultiSecretTest, MessageProductsLandBelowTheProductLevels) {
    const auto ctx = presetMirror(ParameterPreset::FGbSSEMS2);
    const SchemeKeys<EncryptionType::MSRLWE> keys((reseed(), ctx));
    const HomEvaluator eval(ctx);
    std::mt19937_64 rng(0x55);
    const std::uint64_t log_slots = getLogFullSlots(ctx);
    for (std::uint64_t l = 3; l >= 1; --l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const Messages m{walk::polar(log_slots, rng, 0.0, 1.0)};
        const Message factor = walk::polar(log_slots, rng, 0.0, 1.0);
        const HomEvaluator::CiphertextMSRLWE ct = keys.encrypt(m, l);
        HomEvaluator::CiphertextMSRLWE out(ctx, false, true);
        eval.mult(ct, factor, out);
        const Messages want{
            walk::slotwise(m[0], factor, [](walk::C x, walk::C y) { return x * y; })};
        EXPECT_GT(precisionBits(keys.decrypt(out)[0], want[0]).mean, 25.0);
        eval.levelDownOne(ct, out);
        EXPECT_GT(precisionBits(keys.decrypt(out)[0], m[0]).mean, 25.0);
    }
}

// The matrix product with message diagonals encodes them itself: one
// diagonal (no rotation) on FGbSSE's levels below its product levels.
TEST(ProductLandingMatrixTest, MessageDiagonalsLandBelowTheProductLevels) {
    const auto ctx = presetMirror(ParameterPreset::FGbSSE);
    const walk::WalkKeys w(ctx);
    std::mt19937_64 rng(0x77);
    const std::uint64_t log_slots = getLogFullSlots(ctx);
    for (std::uint64_t l = 3; l >= 1; --l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const Message m = walk::polar(log_slots, rng, 0.0, 1.0);
        const std::vector<Message> diags{walk::polar(log_slots, rng, 0.0, 1.0)};
        walk::Ciphertext out(ctx, false, true);
        blockMatMul1DBSGS(w.eval, w.encrypt(m, l), diags, out, 1, 1, 1);
        EXPECT_EQ(out.getLevel(), l - 1);
        const Message want =
            walk::slotwise(m, diags[0], [](walk::C x, walk::C y) { return x * y; });
        EXPECT_GT(precisionBits(w.decrypt(out), want).mean, 25.0);
    }
}

// FTb's one product level, as docs/presets.md gives it: a product by a
// constant that is not an integer takes level 4 to level 3, where a product
// of two ciphertexts is refused; integer constants keep the level; the
// ciphertext product first, then the constant, holds.
TEST(ProductLandingFTbTest, ANonIntegerConstantTakesTheOneProductLevel) {
    const ParameterPreset preset = ParameterPreset::FTb;
    const walk::WalkKeys w(presetMirror(preset));
    std::mt19937_64 rng(0xf7b);
    const Message m = walk::polar(getLogFullSlots(w.ctx), rng, 0.0, 1.0);
    const walk::Ciphertext ct = w.encrypt(m, 4);
    walk::Ciphertext out(w.ctx, false, true);
    w.eval.multInteger(ct, 3, out);
    EXPECT_EQ(out.getLevel(), 4u);
    w.eval.mult(ct, walk::C(3.0, 0.0), out);
    EXPECT_EQ(out.getLevel(), 4u);

    w.eval.mult(ct, walk::C(0.5, 0.0), out);
    EXPECT_EQ(out.getLevel(), 3u);
    walk::Ciphertext refused(w.ctx, false, true);
    expectThrowsMessage([&] { w.eval.mult(out, out, refused); }, refusal("mult", preset, 3, 3.0));

    w.eval.mult(ct, ct, out);
    EXPECT_EQ(out.getLevel(), 3u);
    w.eval.mult(out, walk::C(0.5, 0.0), out);
    EXPECT_EQ(out.getLevel(), 2u);
    const Message want = walk::slotwise(m, m, [](walk::C x, walk::C y) { return 0.5 * x * y; });
    EXPECT_GT(precisionBits(w.decrypt(out), want).mean, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Presets, ProductWalkTest,
                         ::testing::Values(ParameterPreset::FTb, ParameterPreset::FGbSSE,
                                           ParameterPreset::KAPLO_2_CLEANING, ParameterPreset::FVb,
                                           ParameterPreset::FVc, ParameterPreset::FTa),
                         [](const ::testing::TestParamInfo<ParameterPreset> &info) {
                             return Parameter(info.param).name;
                         });

} // namespace Quelt::test
