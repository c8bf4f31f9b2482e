/*
 * Checks the context factory and its free getters against fixed expectations: custom chains built
 * from bit sizes must yield given primes, identity hashes and default scale factors, and presets
 * must report their record fields and flag predicates. Equality and hashing are tested apart: the
 * hash follows the prime list, the degree and the ring variant, while operator== ignores names and
 * secret counts. Multi-secret copies and vectors change the name and secret count but keep the
 * source hash. Bootstrap rotation sets are compared with sets derived by hand from radix splits,
 * and each refusal path is matched by its exact exception message.
 */
#include "Quelt/Context.hpp"

#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

// Casts a raw number to the enum so that presets can be reached by value; the factory tests also
// use it to pass a value past the last supported preset.
ParameterPreset contextPreset(std::uint32_t value) { return static_cast<ParameterPreset>(value); }

// Custom chains, identity hashes and default scale factors computed
// independently (prime search, hash and plain rule in another language).
struct CustomCase {
    // The makeContext arguments in call order. In every case the prime count is chain_length plus
    // ceil(chain_length / gadget_rank). For example, the first case has 5 + ceil(5/3) = 5 + 2 = 7
    // primes.
    u64 log_degree, chain_length, log_bpsize, log_qpsize, log_tpsize, gadget_rank;
    // Chain order: one log_bpsize-bit base prime, then chain_length - 1 primes of log_qpsize bits,
    // then the temporary primes of log_tpsize bits.
    std::vector<u64> primes;
    u64 hash;
    // There is one factor per chain level, so the size is chain_length. In each case every value
    // sits just under log_qpsize.
    std::vector<double> factors;
};

// The function-local static is built once on first use and returned by reference, so every test
// shares one table.
const std::vector<CustomCase> &customCases() {
    static const std::vector<CustomCase> cases{
        {10,
         5,
         50,
         40,
         50,
         3,
         {1125899906826241, 1099511592961, 1099511590913, 1099511560193, 1099511556097,
          1125899906820097, 1125899906738177},
         0x7e50e92e035bcb48ULL,
         {39.99999974471459, 39.999999849516506, 39.99999990057385, 39.9999999059483,
          39.9999999059483}},
        {10,
         3,
         45,
         45,
         45,
         3,
         {35184371884033, 35184371961857, 35184371986433, 35184372060161},
         0xfef563f80ec411daULL,
         {44.99999999680896, 44.99999999580125, 44.99999999580125}},
        {10,
         4,
         45,
         45,
         50,
         2,
         {35184372060161, 35184371986433, 35184371961857, 35184371884033, 1125899906826241,
          1125899906820097},
         0x21fb90fb7bad6488ULL,
         {44.99999998102149, 44.99999998841137, 44.99999999160245, 44.99999999160245}},
        {6,
         3,
         50,
         50,
         50,
         3,
         {1125899906826241, 1125899906837633, 1125899906839937, 1125899906840833},
         0xa33b5b67b37f8568ULL,
         {49.9999999999995, 49.999999999996554, 49.999999999996554}},
    };
    return cases;
}

} // namespace

TEST(ContextIdentityTest, CustomContextsMatchIndependentHashes) {
    for (const CustomCase &c : customCases()) {
        SCOPED_TRACE("log_degree " + std::to_string(c.log_degree) + ", L " +
                     std::to_string(c.chain_length));
        // Positional custom form: log_degree, chain_length, log_bpsize, log_qpsize, log_tpsize,
        // gadget_rank.
        const auto ctx = makeContext(c.log_degree, c.chain_length, c.log_bpsize, c.log_qpsize,
                                     c.log_tpsize, c.gadget_rank);
        EXPECT_EQ(getPrimeList(ctx), c.primes);
        EXPECT_EQ(ctx->getHash(), c.hash);
        // The hash helper must give the same value from the expected primes and N = 2^log_degree,
        // for example 1024 for log_degree 10. This ties the stored hash to exactly those two
        // inputs.
        EXPECT_EQ(utils::computeContextHash(c.primes, u64{1} << c.log_degree), c.hash);
        const std::vector<double> factors = getDefaultScaleFactorList(ctx);
        ASSERT_EQ(factors.size(), c.factors.size());
        for (u64 l = 0; l < factors.size(); ++l)
            EXPECT_NEAR(factors[l], c.factors[l], 1e-12) << "level " << l;
        // Temporary primes have no factor; custom contexts have no corrections.
        const ScaleFactors &all = ctx->getScaleFactors();
        // The stored factor table spans every prime, temporary ones included, while the default
        // list above stops at chain_length.
        ASSERT_EQ(all.getFactors().size(), c.primes.size());
        // Entries from index chain_length onward belong to temporary primes and must be zero. In
        // the first case these are indices 5 and 6.
        for (u64 l = c.chain_length; l < c.primes.size(); ++l)
            EXPECT_EQ(all.getFactors()[l], 0.0);
        for (std::int64_t correction : all.getCorrections())
            EXPECT_EQ(correction, 0);
    }
}

TEST(ContextIdentityTest, PresetHashCoversEveryPrimeAndTheDegree) {
    const auto ctx = makeContext(ParameterPreset::FGb);
    const auto &primes = PrimeModuli::getPrimeList(ParameterPreset::FGb);
    // Degree 65536 reproduces the stored hash; the same primes with 32768 must not, so the degree
    // is part of the hash input.
    EXPECT_EQ(ctx->getHash(), utils::computeContextHash(primes, 65536));
    EXPECT_NE(ctx->getHash(), utils::computeContextHash(primes, 32768));
}

TEST(ContextGettersTest, FGbRecordAndChain) {
    const auto ctx = makeContext(ParameterPreset::FGb);
    EXPECT_EQ(getLogFullSlots(ctx), 15u);
    EXPECT_EQ(getDegree(ctx), 65536u);
    EXPECT_EQ(getRank(ctx), 1u);
    EXPECT_EQ(getNumSecret(ctx), 1u);
    EXPECT_EQ(getLength(ctx), 25u);
    EXPECT_EQ(getNumTP(ctx), 5u);
    EXPECT_EQ(getGadgetRank(ctx), 5u);
    EXPECT_EQ(getEncryptionLevel(ctx), 12u);
    EXPECT_EQ(getRemoveIBeginLevel(ctx), 0u);
    EXPECT_EQ(getRemoveIEndLevel(ctx), 0u);
    EXPECT_EQ(getGapLevel(ctx), 0u);
    EXPECT_EQ(getHammingWeight(ctx), 192u);
    EXPECT_EQ(getSecurityLevel(ctx), SecurityLevel::SL128);
    EXPECT_EQ(getParameterPreset(ctx), ParameterPreset::FGb);
    EXPECT_EQ(getParameterName(ctx), "FGb");
    EXPECT_EQ(getPrimeList(ctx), PrimeModuli::getPrimeList(ParameterPreset::FGb));
    // 30 primes = 25 chain levels + 5 temporary primes, matching getLength and getNumTP above.
    EXPECT_EQ(getPrimeList(ctx).size(), 30u);
    const std::vector<double> factors = getDefaultScaleFactorList(ctx);
    // The default list must equal exactly the first getLength (25) entries of the stored table, so
    // the temporary-prime tail is never handed out.
    EXPECT_EQ(factors, std::vector<double>(ctx->getScaleFactors().getFactors().begin(),
                                           ctx->getScaleFactors().getFactors().begin() + 25));
}

TEST(ContextGettersTest, PredicatesFollowTheFlags) {
    using Predicate = bool (*)(const std::shared_ptr<ContextContent> &);
    // Order matters: entry i of each expected vector below is the result of predicates[i].
    const Predicate predicates[] = {isBootstrappableParameter,
                                    isExtendedBootstrapSupported,
                                    isSparseSecretEncapsulationSupported,
                                    isDoubleHoistingSupported,
                                    isFuseModRaiseSupported,
                                    isCoeffBoot,
                                    isReRemoveI,
                                    isOutsourcedBootstrapSupported,
                                    isFullPackedBaseModulus,
                                    isAutomaticGapResolve};
    struct Case {
        ParameterPreset preset;
        std::vector<bool> expected;
    };
    // FGf: B X S T F R O; Discrete_G8A: B S F O P G; FFFMS: B X S H; FGCa: B S T C R.
    const Case cases[] = {
        {ParameterPreset::FGf, {true, true, true, false, true, false, true, true, false, false}},
        {contextPreset(80), {true, false, true, false, true, false, false, true, true, true}},
        {ParameterPreset::FFFMS,
         {true, true, true, true, false, false, false, false, false, false}},
        {contextPreset(74), {true, false, true, false, false, true, true, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("preset " + std::to_string(static_cast<std::uint32_t>(c.preset)));
        const auto ctx = makeContext(c.preset);
        // std::size works on the built-in array, so the loop covers all ten predicates; each
        // expected vector must also have ten entries.
        for (std::size_t i = 0; i < std::size(predicates); ++i)
            EXPECT_EQ(predicates[i](ctx), c.expected[i]) << "predicate " << i;
    }
    const auto fgf = makeContext(ParameterPreset::FGf);
    // Unlike FGb, which reports 0 for both, FGf sets a nonzero RemoveI window, beginning at level
    // 21 and ending at level 13.
    EXPECT_EQ(getRemoveIBeginLevel(fgf), 21u);
    EXPECT_EQ(getRemoveIEndLevel(fgf), 13u);
}

TEST(ContextGettersTest, PowersOfFiveModuloTwiceTheDegree) {
    // N = 2^6 = 64, so powers are reduced modulo 2N = 128.
    const auto ctx = makeContext(6, 2, 50, 40, 50, 2);
    // N = 64: 5^j mod 128.
    const u64 expected[] = {1, 5, 25, 125, 113, 53, 9, 45};
    // Trace: 5^3 = 125 < 128 stays; 5^4 = 625 - 4*128 = 113; 5^5 = 565 mod 128 = 53.
    for (u64 j = 0; j < 8; ++j)
        EXPECT_EQ(getPow(ctx, j), expected[j]);
    u64 last = 1;
    // Recomputes 5^31 mod 128 by repeated multiplication, which stays far below u64 range because
    // each step reduces.
    for (u64 j = 0; j < 31; ++j)
        last = last * 5 % 128;
    EXPECT_EQ(getPow(ctx, 31), last);
    // Index 31 is the last accepted, so the table holds 32 = N/2 entries; 32 and the all-ones
    // index are both refused by the bounds check rather than wrapping.
    expectThrowsMessage([&] { getPow(ctx, 32); },
                        "[getPow] The index is outside the table of powers");
    expectThrowsMessage([&] { getPow(ctx, ~u64{0}); },
                        "[getPow] The index is outside the table of powers");
}

TEST(ContextGettersTest, OutsourcingContextsHaveNoDefaultFactorsBelowTheirEncryptionLevel) {
    const auto ctx = makeContext(ParameterPreset::FGfO);
    // FGfO has no default factors below its encryption level, so the call throws instead of
    // returning a partial list.
    expectThrowsMessage([&] { getDefaultScaleFactorList(ctx); }, kInvalidScaleFactorMessage);
    // The whole-copy preset keeps 23 factors but hands out its one level.
    const auto g8 = makeContext(ParameterPreset::Discrete_G8A_L0);
    EXPECT_EQ(g8->getScaleFactors().getFactors().size(), 23u);
    // The stored table keeps 23 factors, but the default list has only one entry.
    EXPECT_EQ(getDefaultScaleFactorList(g8).size(), 1u);
}

TEST(ContextGettersTest, NullContextIsRefused) {
    // An empty shared_ptr; each entry point must check it and throw before dereferencing.
    const std::shared_ptr<ContextContent> none;
    expectThrowsMessage([&] { getDegree(none); }, kNullContextMessage);
    expectThrowsMessage([&] { getPrimeList(none); }, kNullContextMessage);
    expectThrowsMessage([&] { genMultiSecretContext(none, "x", 2); }, kNullContextMessage);
    expectThrowsMessage([&] { getRotIndicesForBootstrap(none, 4, false, false); },
                        kNullContextMessage);
}

TEST(ContextFactoriesTest, DevicesAndParameterFailures) {
    // Device IDs 0 and -1 are both refused with the ID echoed in the message; the empty list at
    // the end is accepted.
    expectThrowsMessage([] { makeContext(ParameterPreset::FGbL0, {0}); },
                        "Invalid CUDA device ID: 0");
    expectThrowsMessage([] { makeContext(ParameterPreset::FGbL0, {-1}); },
                        "Invalid CUDA device ID: -1");
    expectThrowsMessage([] { makeContext(ParameterPreset::CUSTOM); },
                        "Need to specify some parameters in order to use CUSTOM parameters.");
    expectThrowsMessage([] { makeContext(contextPreset(120)); },
                        "The input parameter preset is not yet supported.");
    // log_degree 5 is refused, while 6 is the smallest degree built successfully in this file.
    expectThrowsMessage([] { makeContext(5, 3, 50, 40, 50, 3); }, "[Parameter] Invalid log_degree");
    // The seventh argument is the rank; custom parameters accept only rank 1.
    expectThrowsMessage([] { makeContext(10, 3, 50, 40, 50, 3, 2); },
                        "[Parameter] custom parameter with rank > 1 is not supported.");
    // Prime bit sizes must be strictly below 62, so a 62-bit base prime is refused.
    expectThrowsMessage([] { makeContext(10, 3, 62, 40, 50, 3); },
                        "[PrimeModuli] Prime size is too big. It should be < 62");
    const auto host_only = makeContext(ParameterPreset::FGbL0, {});
    EXPECT_TRUE(host_only->getDevices().empty());
}

TEST(ContextFactoriesTest, CustomFormsDefaultRankAndSecrets) {
    // The seventh and eighth arguments are rank and number of secrets; leaving out the eighth
    // gives 1 secret.
    const auto three = makeContext(6, 3, 50, 40, 50, 3, 1, 3);
    EXPECT_EQ(getNumSecret(three), 3u);
    EXPECT_EQ(getRank(three), 1u);
    EXPECT_EQ(getParameterPreset(three), ParameterPreset::CUSTOM);
    EXPECT_EQ(getParameterName(three), "CUSTOM");
    EXPECT_EQ(getNumSecret(makeContext(6, 3, 50, 40, 50, 3, 1)), 1u);
    // With chain_length 3 the encryption level is 2, the top level; gadget rank 3 over 3 levels
    // gives ceil(3/3) = 1 temporary prime.
    EXPECT_EQ(getEncryptionLevel(three), 2u);
    EXPECT_EQ(getNumTP(three), 1u);
}

TEST(ContextEqualityTest, PresetsCustomSizesAndRings) {
    const auto fgb = makeContext(ParameterPreset::FGb);
    // Arguments after the preset: name, secret count, then two flags. Later tests pass true in the
    // fourth position for the cyclic variant and true in the fifth for the doubled degree.
    const auto fgb_ms = makeContext(ParameterPreset::FGb, "other", 4, false, false);
    EXPECT_EQ(getParameterName(fgb_ms), "other");
    EXPECT_EQ(getNumSecret(fgb_ms), 4u);
    // The name and secret count differ, yet the contexts compare equal and share a hash. Both
    // operators are checked, so != must stay the negation of ==.
    EXPECT_TRUE(*fgb == *fgb_ms);
    EXPECT_FALSE(*fgb != *fgb_ms);
    EXPECT_EQ(fgb->getHash(), fgb_ms->getHash());
    EXPECT_TRUE(*fgb != *makeContext(ParameterPreset::FGbL7));

    // Four and five levels with gadget rank 3 both have two temporary primes.
    const auto short_chain = makeContext(6, 4, 50, 40, 50, 3);
    const auto long_chain = makeContext(6, 5, 50, 40, 50, 3);
    const auto other_gadget = makeContext(6, 4, 50, 40, 50, 4);
    // Four and five levels compare equal despite different hashes, because their prime lists
    // differ. A change in gadget rank, degree (7 instead of 6) or log_tpsize (51 instead of 50)
    // breaks equality.
    EXPECT_TRUE(*short_chain == *long_chain);
    EXPECT_NE(short_chain->getHash(), long_chain->getHash());
    EXPECT_TRUE(*short_chain != *other_gadget);
    EXPECT_TRUE(*short_chain != *makeContext(7, 4, 50, 40, 50, 3));
    EXPECT_TRUE(*short_chain != *makeContext(6, 4, 50, 40, 51, 3));
    EXPECT_TRUE(*short_chain != *fgb);
    // Both directions against FGb are checked, so comparing custom with preset contexts must be
    // symmetric.
    EXPECT_TRUE(*fgb != *short_chain);
}

TEST(ContextEqualityTest, DoubleDegreeAndCyclicVariantsAreOtherRings) {
    // FGfO0 has primes = 1 mod 4N, so both variants can be built.
    const auto plain = makeContext(ParameterPreset::FGfO0);
    const auto doubled = makeContext(ParameterPreset::FGfO0, "doubled", 2, false, true);
    const auto cyclic = makeContext(ParameterPreset::FGfO0, "cyclic", 2, true, false);
    const auto renamed = makeContext(ParameterPreset::FGfO0, "renamed", 2, false, false);
    // The doubled variant has twice the degree of the base preset.
    EXPECT_EQ(getDegree(doubled), 2 * getDegree(plain));
    EXPECT_TRUE(*plain != *doubled);
    EXPECT_TRUE(*doubled != *plain);
    EXPECT_TRUE(*plain != *cyclic);
    EXPECT_TRUE(*cyclic != *plain);
    EXPECT_TRUE(*plain == *renamed);
    // Same primes and degree, but the cyclic ring gets an identity of its own,
    // which its multi-secret copies keep.
    EXPECT_NE(cyclic->getHash(), plain->getHash());
    EXPECT_EQ(renamed->getHash(), plain->getHash());
    // A multi-secret copy of the cyclic context keeps the cyclic hash, not the plain one.
    EXPECT_EQ(genMultiSecretContext(cyclic, "cyclic4", 4)->getHash(), cyclic->getHash());
    // Every prime's NTT type must match the ring: conjugate-invariant for cyclic, negacyclic for
    // doubled, and the 4N variant for the plain preset.
    for (NttType type : cyclic->getNttTypes())
        EXPECT_EQ(type, NttType::CONJUGATE_INVARIANT);
    for (NttType type : doubled->getNttTypes())
        EXPECT_EQ(type, NttType::NEGACYCLIC);
    for (NttType type : plain->getNttTypes())
        EXPECT_EQ(type, NttType::NEGACYCLIC_SQUARE_4N);
}

TEST(ContextMultiSecretTest, CopiesKeepPrimesAndHash) {
    const auto ctx = makeContext(ParameterPreset::FGbL0);
    const auto copy = genMultiSecretContext(ctx, "renamed", 3);
    EXPECT_EQ(getParameterName(copy), "renamed");
    EXPECT_EQ(getNumSecret(copy), 3u);
    EXPECT_EQ(getParameterPreset(copy), ParameterPreset::FGbL0);
    EXPECT_EQ(getPrimeList(copy), getPrimeList(ctx));
    EXPECT_EQ(copy->getHash(), ctx->getHash());
    // The copy keeps the whole factor table, not just the prime list.
    EXPECT_EQ(copy->getScaleFactors().getFactors(), ctx->getScaleFactors().getFactors());
    EXPECT_TRUE(*copy == *ctx);
}

TEST(ContextMultiSecretTest, VectorNamesAndSecretCounts) {
    const auto sse = makeContext(6, 2, 50, 40, 50, 2);
    // A count of 0 returns an empty vector rather than throwing.
    EXPECT_TRUE(genMultiSecretContextVector(sse, 0, "").empty());
    const auto three = genMultiSecretContextVector(sse, 3, "");
    ASSERT_EQ(three.size(), 3u);
    for (u64 i = 0; i < 3; ++i) {
        // Entry i holds 2 << i secrets: 2, 4 and 8 for three entries. All entries keep the source
        // hash.
        EXPECT_EQ(getNumSecret(three[i]), u64{2} << i);
        EXPECT_EQ(three[i]->getHash(), sse->getHash());
    }
    // The name is the source name, then "NS", the secret count and the suffix; here the suffix is
    // empty, giving "CUSTOMNS8".
    EXPECT_EQ(getParameterName(three[2]), "CUSTOMNS8");
    // At 64 the last count would be 2 << 63, which does not fit in u64; the call is refused
    // instead.
    expectThrowsMessage([&] { genMultiSecretContextVector(sse, 64, ""); },
                        "[genMultiSecretContextVector] The number of contexts is too large");
}

TEST(ContextMultiSecretTest, VectorOfFGbSSE) {
    const auto ctx = makeContext(ParameterPreset::FGbSSE);
    const auto named = genMultiSecretContextVector(ctx, 2, "x");
    ASSERT_EQ(named.size(), 2u);
    // The suffix "x" is appended after the count, giving FGbSSE + NS + 2 + x.
    EXPECT_EQ(getParameterName(named[0]), "FGbSSENS2x");
    EXPECT_EQ(getParameterName(named[1]), "FGbSSENS4x");
    EXPECT_EQ(getNumSecret(named[1]), 4u);
}

// Expected sets derived by hand from the radix steps: the default split of
// log_slots, strides 2^(S - l_0), then division by each radix, baby counts
// 2^ceil(l_0/2) and 2^(floor(l_i/2)+1), and the giant amounts k * stride * baby.
TEST(ContextBootstrapRotationsTest, FGbFullSlots) {
    const auto ctx = makeContext(ParameterPreset::FGb);
    // {5, 5, 5}: strides 1024, 32, 1; baby 8, 8, 8; giant 4, 8, 8. No folding.
    const std::set<std::int64_t> expected{
        -16384, -8192, -1024, -768, -512, -256, -32,  -24,  -16,  -8,   0,    1,    2,
        3,      4,     5,     6,    7,    8,    16,   24,   32,   64,   96,   128,  160,
        192,    224,   256,   512,  768,  1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192};
    // Trace with log_slots 15: the first stride is 2^(15-5) = 1024, baby rotations 1024..7168 and
    // giant 8*1024 = 8192. Stride 32 gives 32..224 and 256. Stride 1 gives 1..7 and 8, 16, 24.
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, 15, false, false), expected);
    // {4, 4, 4} in minimal-key mode, then folding by 4096, 8192 and 16384.
    const std::set<std::int64_t> min_key{-1024, -128, -8, 1, 8, 16, 128, 256, 4096, 8192, 16384};
    // The third argument selects minimal-key mode. In both sets here the folding amounts are
    // powers of two from 2^log_slots up to 16384.
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, 12, true, false), min_key);
    // log_slots 21 is refused by the radix decomposition before any rotation is computed.
    expectThrowsMessage([&] { getRotIndicesForBootstrap(ctx, 21, false, false); },
                        "[RadixDecomposition] log_slots value is too large");
}

TEST(ContextBootstrapRotationsTest, OutsourcedFGfKeepsOnlySlotToCoeff) {
    const auto ctx = makeContext(ParameterPreset::FGf);
    // SlotToCoeff {4, 3, 3} minimal: strides 64, 8, 1; folding 2^10 .. 2^14.
    const std::set<std::int64_t> expected{-256, -32,  -4,   1,    4,    8,    32,
                                          64,   1024, 2048, 4096, 8192, 16384};
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, 10, true, false), expected);
    const std::set<std::int64_t> folding_only{1024, 2048, 4096, 8192, 16384};
    // With the fourth argument true, only the folding rotations remain; the SlotToCoeff amounts
    // are dropped.
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, 10, false, true), folding_only);
}

TEST(ContextBootstrapRotationsTest, FusedContextsSkipTheFirstCoeffToSlotStep) {
    // FGbSSE: CoeffToSlot {6, 3, 3, 3} from step 1 adds -64 and -4 to FGb's set.
    const auto sse = makeContext(ParameterPreset::FGbSSE);
    const std::set<std::int64_t> expected{
        -16384, -8192, -1024, -768, -512, -256, -64,  -32,  -24,  -16,  -8,   -4,   0,   1,
        2,      3,     4,     5,    6,    7,    8,    16,   24,   32,   64,   96,   128, 160,
        192,    224,   256,   512,  768,  1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192};
    EXPECT_EQ(getRotIndicesForBootstrap(sse, 15, false, false), expected);
    // Discrete_G8A_OBTS: CoeffToSlot {4, 4, 3, 4}.
    const auto obts = makeContext(contextPreset(82));
    const std::set<std::int64_t> obts_expected{-1024, -256, -64,  -32,  -8,   -4,  1,
                                               4,     8,    16,   32,   64,   128, 512,
                                               1024,  2048, 4096, 8192, 16384};
    // The fused context is checked here in minimal-key mode with log_slots 9.
    EXPECT_EQ(getRotIndicesForBootstrap(obts, 9, true, false), obts_expected);
}

TEST(ContextBootstrapRotationsTest, RefusedContexts) {
    // FGbL0 is not bootstrappable. The same refusal applies to the doubled FGfO0 variant below.
    expectThrowsMessage(
        [] { getRotIndicesForBootstrap(makeContext(ParameterPreset::FGbL0), 4, false, false); },
        "The parameter dose not support bootstrap.");
    const auto doubled = makeContext(ParameterPreset::FGfO0, "x", 1, false, true);
    expectThrowsMessage([&] { getRotIndicesForBootstrap(doubled, 4, false, false); },
                        "The parameter dose not support bootstrap.");
}

TEST(ContextBootstrapRotationsTest, FusedContextOfAnotherDegreeIsRefused) {
    // A double-degree multi-secret variant keeps the fused flag.
    const auto doubled = makeContext(ParameterPreset::FGf, "x", 2, false, true);
    // The doubled variant keeps the fused flag, so it passes the bootstrap check but fails the
    // degree check for fused contexts.
    expectThrowsMessage([&] { getRotIndicesForBootstrap(doubled, 4, false, false); },
                        "Currently, FuseModRaise is only supported for degree 2^16");
}

TEST(ContextBootstrapRotationsTest, ListFormFromRunningTotals) {
    const auto ctx = makeContext(ParameterPreset::FGbL0);
    const std::set<std::int64_t> expected{
        -16384, -12288, -8192, -4096, -512, -256, -64,  -32,  -8,   -4,   0,
        1,      2,      3,     4,     8,    16,   24,   32,   64,   128,  192,
        256,    512,    1024,  1536,  2048, 2560, 3072, 3584, 4096, 8192, 12288};
    // The list holds running totals: 6, 9, 12, 15 give radices 6, 3, 3, 3, summing to log_slots
    // 15.
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, std::vector<u64>{6, 9, 12, 15}, false), expected);
    const std::set<std::int64_t> min_key{-4096, -256, -32, -4, 1, 4, 8, 32, 64, 256, 512};
    EXPECT_EQ(getRotIndicesForBootstrap(ctx, std::vector<u64>{6, 9, 12, 15}, true), min_key);
    // An empty list is refused, as is a decreasing one such as 6 then 3.
    expectThrowsMessage(
        [&] { getRotIndicesForBootstrap(ctx, std::vector<u64>{}, false); },
        "[getRotIndicesForBootstrap] The DFT sizes must be a non-empty, non-decreasing list");
    expectThrowsMessage(
        [&] {
            getRotIndicesForBootstrap(ctx, std::vector<u64>{6, 3, 20}, false);
        },
        "[getRotIndicesForBootstrap] The DFT sizes must be a non-empty, non-decreasing list");
    expectThrowsMessage(
        [&] {
            // An equal neighbour passes the order check, but its difference 6 - 6 = 0 is a zero
            // radix, which the decomposition refuses.
            getRotIndicesForBootstrap(ctx, std::vector<u64>{6, 6}, false);
        },
        "[RadixDecomposition] Each radix has to be non-zero.");
}

} // namespace Quelt

namespace Quelt {

TEST(ContextPresetsTest, EveryPresetBuildsItsContext) {
    // Values 0 through 119 are tried, skipping 21; value 120 is refused by the factory test above.
    for (std::uint32_t v = 0; v <= 119; ++v) {
        if (v == 21)
            continue;
        SCOPED_TRACE("preset " + std::to_string(v));
        const auto ctx = makeContext(contextPreset(v));
        // Parameter built from the same preset supplies the reference degree, chain length,
        // temporary-prime count and re_remove_i flag.
        const Parameter parameter(contextPreset(v));
        EXPECT_EQ(getParameterPreset(ctx), contextPreset(v));
        EXPECT_EQ(getDegree(ctx), parameter.degree);
        EXPECT_EQ(getLength(ctx), parameter.chain_length);
        const std::vector<u64> primes = getPrimeList(ctx);
        // Every preset's prime list is its chain plus its temporary primes, and the hash is
        // recomputed from that list and the degree.
        EXPECT_EQ(primes.size(), parameter.chain_length + parameter.num_tp);
        EXPECT_EQ(ctx->getHash(), utils::computeContextHash(primes, parameter.degree));
        // Presets with re_remove_i use the 4N negacyclic NTT on every prime; all others use the
        // plain negacyclic one.
        const NttType expected =
            parameter.re_remove_i ? NttType::NEGACYCLIC_SQUARE_4N : NttType::NEGACYCLIC;
        for (NttType type : ctx->getNttTypes())
            EXPECT_EQ(type, expected);
    }
}

} // namespace Quelt
