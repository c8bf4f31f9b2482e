/*
 * Tests `CiphertextBase` for the RLWE, MLWE and MSRLWE encryption types against small and preset
 * contexts. The checks cover polynomial counts and limb sizes, level and rescale counter
 * validation, and NTT transforms that refuse mixed forms. They also cover deep copies and buffer
 * reuse on assignment, copying into another context or rebinding with `setContext`, save/load
 * round trips, and device placement. `sampleCiphertext` fills each polynomial with seeded residues
 * at a chosen level, and `allWords` flattens every polynomial, so whole-ciphertext equality can be
 * checked word by word.
 */
#include "Quelt/Ciphertext.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::degree64FourPrimes;
using Quelt::test::expectThrowsMessage;
using Quelt::test::fillResidues;
using Quelt::test::scaleDiffers;
using Quelt::test::withDetail;
using Quelt::test::withScalesOf;
using Quelt::test::wordsOf;

namespace {

using Rlwe = CiphertextBase<EncryptionType::RLWE>;
using Mlwe = CiphertextBase<EncryptionType::MLWE>;
using Msrlwe = CiphertextBase<EncryptionType::MSRLWE>;

// Expected error texts; `expectThrowsMessage` compares them exactly, so they must match the
// library's wording character for character.
constexpr const char *kCiphertextAboveLevel =
    "Rescale counter should be less than or equal to the level";
constexpr const char *kCiphertextNegative =
    "Rescale counter should be greater than or equal to zero";
constexpr const char *kSizeTooSmall = "The size of a ciphertext should be greater than 1";
constexpr const char *kIncompatible =
    "[setContext] Input context is not compatible with the ciphertext.";

// Degree of the `degree64FourPrimes` ring; expected array sizes are limbs times this value, for
// example level 2 holds 3 × 64 = 192 words.
constexpr std::uint64_t kCiphertextN = 64;

std::shared_ptr<ContextContent> ciphertextPresetContext(ParameterPreset preset) {
    return makeContext(preset);
}

// Collects the words of every polynomial in order, so a change to any polynomial, or to any limb
// of one, makes two results differ.
std::vector<std::vector<std::uint64_t>> allWords(const Rlwe &ct) {
    std::vector<std::vector<std::uint64_t>> words;
    for (std::uint64_t i = 0; i < ct.getNumPoly(); ++i)
        words.push_back(wordsOf(ct.getPoly(i)));
    return words;
}

// A ciphertext of the small context at level `level` with known residues.
Rlwe sampleCiphertext(std::uint64_t level, std::uint64_t seed = 1) {
    // The constructor flags are mod-up and then NTT form, as the shape test confirms; this sample
    // is a plain ciphertext in NTT form.
    Rlwe ct(degree64FourPrimes(), false, true);
    // The level is set before filling so only the limbs of that level are written; seeding with
    // seed + i gives each polynomial different residues.
    ct.setLevel(level);
    for (std::uint64_t i = 0; i < ct.getNumPoly(); ++i)
        fillResidues(ct.getPoly(i), seed + i);
    return ct;
}

} // namespace

TEST(CiphertextTest, NewCiphertextShapes) {
    const Rlwe rlwe(degree64FourPrimes(), false, true);
    EXPECT_EQ(rlwe.getNumPoly(), 2u);
    EXPECT_EQ(rlwe.getSize(), 2u);
    // With degree 64 there are 32 slots, and 2^5 = 32, so the log slot count is 5.
    EXPECT_EQ(rlwe.getLogSlots(), 5u);
    EXPECT_EQ(rlwe.getNumberOfSlots(), 32u);
    EXPECT_EQ(rlwe.getRescaleCounter(), 0);
    EXPECT_EQ(rlwe.getEncodingType(), EncodingType::SLOT);
    // A new ciphertext starts at the top of the four-prime chain, level 3.
    EXPECT_EQ(rlwe.getLevel(), 3u);
    EXPECT_FALSE(rlwe.isModUp());
    EXPECT_TRUE(rlwe.getPoly(1).isNTT());
    // Four limbs at level 3, 4 × 64 = 256 words.
    EXPECT_EQ(rlwe.getPoly(1).getData().size(), 4 * kCiphertextN);
    // `getPolyData(i, j)` points at limb j of polynomial i, an offset of j × N words: 128 for limb
    // 2.
    EXPECT_EQ(rlwe.getPolyData(1, 2), rlwe.getPoly(1).getData().begin() + 2 * kCiphertextN);
    EXPECT_TRUE(rlwe.getDevice().isHost());
    EXPECT_EQ(rlwe.getNumSecret(), 1u);
    EXPECT_EQ(rlwe.getParameterPreset(), ParameterPreset::CUSTOM);
    EXPECT_EQ(rlwe.getGadgetRank(), 2u);
    // Only polynomials 0 and 1 exist; index 2 is range-checked rather than read past the end.
    EXPECT_THROW((void)rlwe.getPoly(2), std::out_of_range);

    const Rlwe up(degree64FourPrimes(), true, false);
    EXPECT_TRUE(up.isModUp());
    EXPECT_FALSE(up.getPoly(0).isNTT());
    // A mod-up polynomial holds six limbs rather than the four of the chain, 6 × 64 = 384 words.
    EXPECT_EQ(up.getPoly(0).getData().size(), 6 * kCiphertextN);

    // Module LWE of rank 4: five polynomials of degree 64.
    const auto mlweContext = ciphertextPresetContext(ParameterPreset::SD3D6R2);
    const Mlwe mlwe(mlweContext, false, true);
    EXPECT_EQ(mlwe.getNumPoly(), 5u);
    EXPECT_EQ(mlwe.getLogSlots(), 5u);
    // The default level is always one below the chain length of the context.
    EXPECT_EQ(mlwe.getLevel(), getLength(mlweContext) - 1);
    EXPECT_EQ(mlwe.getParameterPreset(), ParameterPreset::SD3D6R2);

    // Two secrets: one body per secret and the mask, whatever the type says.
    const auto msContext = ciphertextPresetContext(ParameterPreset::FGbD12NS2L1);
    const Msrlwe ms(msContext, false, true);
    EXPECT_EQ(ms.getNumPoly(), 3u);
    EXPECT_EQ(ms.getNumSecret(), 2u);
    EXPECT_EQ(ms.getLogSlots(), 11u);
    Rlwe onMs(msContext, false, true);
    EXPECT_EQ(onMs.getNumPoly(), 3u);
    // Shrinking to two polynomials leaves one body, so the secret count follows the polynomial
    // count minus one.
    onMs.setNumPoly(2);
    EXPECT_EQ(onMs.getNumSecret(), 1u);

    const auto rlwePreset = ciphertextPresetContext(ParameterPreset::SD3);
    const Rlwe sd3(rlwePreset, false, true);
    EXPECT_EQ(sd3.getNumPoly(), 2u);
    EXPECT_EQ(sd3.getLogSlots(), 12u);

    // The refusal happens in the constructor, so no multi-secret MLWE ciphertext can exist.
    const auto multiSecretModule = genMultiSecretContext(mlweContext, "SD3D6R2NS2", 2);
    expectThrowsMessage([&] { Mlwe bad(multiSecretModule, false, true); },
                        "[Ciphertext] The format of multi-secret MLWE is currently not supported");
}

TEST(CiphertextTest, NumberOfPolynomials) {
    Rlwe ct = sampleCiphertext(2);
    // Both setters reject sizes below 2, and the count stays at 2 afterwards.
    expectThrowsMessage([&] { ct.setNumPoly(1); }, kSizeTooSmall);
    expectThrowsMessage([&] { ct.setSize(0); }, kSizeTooSmall);
    EXPECT_EQ(ct.getNumPoly(), 2u);
    ct.setNumPoly(3);
    ASSERT_EQ(ct.getNumPoly(), 3u);
    // An added polynomial takes the ciphertext's level and primes: 3 limbs at level 2, 3 × 64
    // words.
    EXPECT_EQ(ct.getPoly(2).getLevel(), 2u);
    EXPECT_EQ(ct.getPoly(2).getPrimes(), ct.getPoly(0).getPrimes());
    EXPECT_EQ(ct.getPoly(2).getData().size(), 3 * kCiphertextN);
    ct.setSize(2);
    EXPECT_EQ(ct.getNumPoly(), 2u);
}

TEST(CiphertextTest, LevelsAndRescaleCounterRules) {
    struct Case {
        std::uint64_t level;
        int value;
        const char *error; // nullptr: accepted
    };
    // The counter must lie in [0, level] for levels above 0. At level 0 only the lower bound is
    // checked here, so 5 passes and -1 fails.
    const Case cases[] = {
        {0, 5, nullptr},
        {0, 0, nullptr},
        {3, 3, nullptr},
        {3, 4, kCiphertextAboveLevel},
        {2, 3, kCiphertextAboveLevel},
        {3, -1, kCiphertextNegative},
        {0, -1, kCiphertextNegative},
    };
    for (const Case &c : cases) {
        Rlwe ct(degree64FourPrimes(), false, true);
        ct.setLevel(c.level);
        if (c.error) {
            // Tags any failure with the level and value of the case that produced it.
            SCOPED_TRACE(testing::Message() << c.level << " " << c.value);
            expectThrowsMessage([&] { ct.setRescaleCounter(c.value); }, c.error);
            // A refused value leaves the counter at its starting value of 0.
            EXPECT_EQ(ct.getRescaleCounter(), 0);
        } else {
            ct.setRescaleCounter(c.value);
            EXPECT_EQ(ct.getRescaleCounter(), c.value);
        }
    }

    Rlwe ct = sampleCiphertext(3);
    const auto primes = getPrimeList(degree64FourPrimes());
    // The current prime is the chain prime indexed by the level.
    EXPECT_EQ(ct.getCurrentPrime(), primes[3]);
    ct.setLevel(1);
    EXPECT_EQ(ct.getCurrentPrime(), primes[1]);
    EXPECT_EQ(ct.getPoly(0).getData().size(), 2 * kCiphertextN);
    // The scale factor is also read at the current level, here index 1.
    EXPECT_EQ(ct.getCurrentScaleFactor(),
              degree64FourPrimes()->getScaleFactors().getScaleFactor(1));
    // Lowering a single polynomial leaves them disagreeing, and `getLevel` refuses to pick one.
    ct.getPoly(1).setLevel(0);
    expectThrowsMessage([&] { (void)ct.getLevel(); }, "Polynomials have different levels");

    // `setLogSlots` stores 64 without complaint; the bound is enforced only when the slot count is
    // computed.
    ct.setLogSlots(64);
    expectThrowsMessage([&] { (void)ct.getNumberOfSlots(); },
                        "[Ciphertext] The log slot count must be below 64");
    ct.setEncodingType(EncodingType::COEFFICIENT);
    EXPECT_EQ(ct.getEncodingType(), EncodingType::COEFFICIENT);
}

TEST(CiphertextTest, TransformsCheckEveryPolynomialFirst) {
    Rlwe ct = sampleCiphertext(2);
    const auto ctx = degree64FourPrimes();
    // The expected transform: the chain's own, on a copy of each polynomial.
    std::vector<std::vector<std::uint64_t>> expected;
    // Expected values come from running the chain's own forward NTT on copies of the residues,
    // independently of the ciphertext method.
    for (std::uint64_t i = 0; i < 2; ++i) {
        Polynomial copy = ct.getPoly(i);
        // The copy is first flagged as coefficient form, since the sample holds polynomials
        // flagged as NTT.
        copy.setNTT(false);
        ctx->getPrimeModuli().forwardNTT<OutputModulusBoundValidator, 1>(
            copy, copy, OutputModulusBoundValidator(0, 3));
        expected.push_back(wordsOf(copy));
    }

    const auto before = allWords(ct);
    // Polynomial 0 in coefficient form, polynomial 1 already in NTT form.
    ct.getPoly(0).setNTT(false);
    expectThrowsMessage([&] { ct.forwardNTT(); }, "The polynomial is already in NTT form");
    EXPECT_FALSE(ct.getPoly(0).isNTT());
    EXPECT_EQ(allWords(ct), before);
    expectThrowsMessage([&] { ct.backwardNTT(); }, "The polynomial is already in iNTT form");
    EXPECT_TRUE(ct.getPoly(1).isNTT());
    EXPECT_EQ(allWords(ct), before);

    // With both polynomials in coefficient form the forward transform matches the independent
    // result, and the backward transform restores the original words.
    ct.getPoly(1).setNTT(false);
    ct.forwardNTT();
    EXPECT_EQ(allWords(ct), expected);
    EXPECT_TRUE(ct.getPoly(0).isNTT() && ct.getPoly(1).isNTT());
    ct.backwardNTT();
    EXPECT_EQ(allWords(ct), before);
    EXPECT_FALSE(ct.getPoly(0).isNTT() || ct.getPoly(1).isNTT());

    // Mod-up: the temporary limbs are transformed too, and come back.
    Rlwe up(ctx, true, false);
    for (std::uint64_t i = 0; i < 2; ++i)
        fillResidues(up.getPoly(i), 40 + i);
    const auto upBefore = allWords(up);
    up.forwardNTT();
    EXPECT_NE(allWords(up), upBefore);
    up.backwardNTT();
    EXPECT_EQ(allWords(up), upBefore);
}

TEST(CiphertextTest, CopiesAreDeep) {
    Rlwe a = sampleCiphertext(2);
    a.setRescaleCounter(2);
    a.setLogSlots(3);
    // Flipping one bit of the copy must leave the source unchanged, which shows the residue
    // storage is not shared.
    Rlwe b(a);
    EXPECT_EQ(allWords(b), allWords(a));
    EXPECT_EQ(b.getRescaleCounter(), 2);
    b.getPolyData(0, 0)[0] ^= 1;
    EXPECT_NE(allWords(b), allWords(a));

    Rlwe c(degree64FourPrimes(), false, true);
    // Assignment takes level 2 and log slots 3 from the source, replacing the level-3 defaults of
    // the target.
    c = a;
    EXPECT_EQ(allWords(c), allWords(a));
    EXPECT_EQ(c.getLogSlots(), 3u);
    EXPECT_EQ(c.getLevel(), 2u);
    // Moving from `c` keeps all residues intact in the new object.
    const Rlwe moved(std::move(c));
    EXPECT_EQ(allWords(moved), allWords(a));
}

TEST(CiphertextTest, CopyAssignmentOfTheSameShapeKeepsEveryBlock) {
    const Rlwe a = sampleCiphertext(2, 3);
    Rlwe b = sampleCiphertext(2, 9);
    // The addresses of the vector, each data block and each prime array are recorded to check that
    // assignment between equal shapes reuses them.
    const PolynomialVector *impl = &b.getPolyVector();
    std::vector<const std::uint64_t *> blocks, primes;
    for (std::uint64_t i = 0; i < b.getNumPoly(); ++i) {
        blocks.push_back(b.getPoly(i).getData().getData());
        primes.push_back(b.getPoly(i).getPrimes().data());
    }
    // Same level and polynomial count: the words are copied into the existing buffers, and no new
    // storage is allocated.
    b = a;
    EXPECT_EQ(allWords(b), allWords(a));
    EXPECT_EQ(&b.getPolyVector(), impl);
    for (std::uint64_t i = 0; i < b.getNumPoly(); ++i) {
        EXPECT_EQ(b.getPoly(i).getData().getData(), blocks[i]) << i;
        EXPECT_EQ(b.getPoly(i).getPrimes().data(), primes[i]) << i;
    }
}

TEST(CiphertextTest, CopyIntoAnotherContext) {
    // Degree 64 over degree64FourPrimes's four primes and a fifth, read at
    // its scale factors.
    const auto longer = makeContext(6, 5, 50, 40, 50, 2);
    const auto target = withScalesOf(longer, degree64FourPrimes());
    Rlwe source = sampleCiphertext(2, 7);
    source.setRescaleCounter(1);
    source.setLogSlots(4);
    source.setEncodingType(EncodingType::COEFFICIENT);

    // The copy rebinds to the target and keeps residues, level, counter, log slots, encoding and
    // NTT form.
    const Rlwe copy(target, source);
    EXPECT_EQ(copy.getContext(), target);
    EXPECT_EQ(copy.getPolyVector().getContext(), target);
    EXPECT_EQ(allWords(copy), allWords(source));
    EXPECT_EQ(copy.getLevel(), 2u);
    EXPECT_EQ(copy.getRescaleCounter(), 1);
    EXPECT_EQ(copy.getLogSlots(), 4u);
    EXPECT_EQ(copy.getEncodingType(), EncodingType::COEFFICIENT);
    EXPECT_TRUE(copy.getPoly(0).isNTT());
    // The polynomial's prime list is the target's first five primes, even though only three limbs
    // are in use at level 2.
    const auto primes = getPrimeList(target);
    EXPECT_EQ(copy.getPoly(0).getPrimes(),
              std::vector<std::uint64_t>(primes.begin(), primes.begin() + 5));

    // The residues mean other ring elements over other primes, and the
    // message another value at another scale factor.
    expectThrowsMessage([&] { Rlwe c(Quelt::test::degree64FivePrimes(), source); }, kIncompatible);
    // The longer context's own scale factors differ from the source chain's, starting at level 0,
    // and the message gives that detail.
    expectThrowsMessage([&] { Rlwe c(longer, source); },
                        withDetail(kIncompatible, scaleDiffers(0, degree64FourPrimes(), longer)));
    // A level the target chain cannot hold.
    Rlwe high(longer, false, true);
    EXPECT_EQ(high.getLevel(), 4u);
    // Level 4 exceeds the four-prime chain, whose top level is 3.
    expectThrowsMessage([&] { Rlwe c(degree64FourPrimes(), high); },
                        "The level of input ciphertext does not fit in current context");
    // Another degree, though the level would fit.
    const auto wider = makeContext(7, 4, 50, 40, 50, 2);
    // Degree 2^7 against the source's 2^6 is refused even though the level fits.
    expectThrowsMessage([&] { Rlwe c(wider, source); },
                        "[Ciphertext] The degree of input ciphertext does not match the context");
    // One polynomial only.
    Rlwe single = sampleCiphertext(1);
    // Resizing the vector directly bypasses the ciphertext setter's check, so the copy constructor
    // must catch the single polynomial itself.
    single.getPolyVector().setSize(1);
    expectThrowsMessage([&] { Rlwe c(target, single); }, kSizeTooSmall);
    // A counter that no longer fits the level it was lowered to.
    Rlwe lowered = sampleCiphertext(3);
    // `setLevel` does not recheck the counter, so a counter of 3 survives at level 1 until the
    // copy validates it.
    lowered.setRescaleCounter(3);
    lowered.setLevel(1);
    expectThrowsMessage([&] { Rlwe c(target, lowered); }, kCiphertextAboveLevel);
    // Mod-up ciphertexts need the same chain shape.
    const Rlwe up(degree64FourPrimes(), true, true);
    expectThrowsMessage([&] { Rlwe c(target, up); },
                        "[Ciphertext] A mod-up ciphertext needs a context "
                        "with the same chain length and temporary primes");
    const Rlwe upCopy(makeContext(6, 4, 50, 40, 50, 2), up);
    EXPECT_TRUE(upCopy.isModUp());
}

TEST(CiphertextTest, CopyOfAReloadedSeededPolynomialTakesOnlyTheLimbsInUse) {
    // A polynomial regenerated from its seed spans every prime of its chain,
    // whatever its level; a chain just long enough for the level takes it.
    Rlwe source = sampleCiphertext(3, 5);
    // Polynomial 1 is made seeded, so saving stores its seed rather than its words.
    populateUniformPoly(source.getPoly(1), true);
    source.setLevel(1);
    const auto shorter = withScalesOf(makeContext(6, 2, 50, 40, 50, 2), degree64FourPrimes());
    // Reference copy taken before the save, while polynomial 1 holds only the limbs of level 1.
    const Rlwe before(shorter, source);

    std::stringstream stream;
    source.save(stream);
    Rlwe reloaded(degree64FourPrimes(), false, true);
    reloaded.load(stream);
    ASSERT_TRUE(reloaded.getPoly(1).hasGerm());
    ASSERT_EQ(reloaded.getLevel(), 1u);
    // After reload the seeded polynomial spans all four limbs although the level is 1.
    ASSERT_EQ(reloaded.getPoly(1).getData().size(), 4 * kCiphertextN);

    // The two-prime chain takes only the two limbs level 1 uses, giving the same words as the copy
    // made before saving.
    const Rlwe after(shorter, reloaded);
    EXPECT_EQ(after.getLevel(), 1u);
    EXPECT_EQ(after.getPoly(1).getData().size(), 2 * kCiphertextN);
    EXPECT_EQ(allWords(after), allWords(before));

    // An array shorter than the limbs its level claims is refused.
    Rlwe truncated = sampleCiphertext(1);
    // One limb remains where level 1 needs two, so the copy refuses it.
    truncated.getPoly(1).getData().resize(kCiphertextN);
    expectThrowsMessage([&] { Rlwe c(shorter, truncated); },
                        "[Ciphertext] The input ciphertext does not hold the limbs of its level");
}

TEST(CiphertextTest, CopyRefusesOtherTransforms) {
    const auto plain = ciphertextPresetContext(ParameterPreset::SD3D6R2);
    // The flags make a cyclic-transform variant of the same preset under another name.
    const auto cyclic = makeContext(ParameterPreset::SD3D6R2, "SD3D6R2cyclic", 1, true, false);
    const Mlwe ct(plain, false, true);
    expectThrowsMessage(
        [&] { Mlwe c(cyclic, ct); },
        "[Ciphertext] The transform types of input ciphertext do not match the context");
    Mlwe rebound(plain, false, true);
    // `setContext` refuses it too, with the reason as detail, and keeps the old context.
    expectThrowsMessage([&] { rebound.setContext(cyclic); },
                        withDetail(kIncompatible, "the transform type differs"));
    EXPECT_EQ(rebound.getContext(), plain);
}

TEST(CiphertextTest, VerifierTellsTheCyclicRingFromItsPreset) {
    const auto plain = ciphertextPresetContext(ParameterPreset::SD3D6R2);
    const auto cyclic = makeContext(ParameterPreset::SD3D6R2, "SD3D6R2cyclic", 1, true, false);
    EXPECT_NE(cyclic->getHash(), plain->getHash());
    Mlwe saved(cyclic, false, true);
    // Zeroes the (level + 1) × N words from limb 0 of every polynomial, which covers all limbs in
    // use.
    for (std::uint64_t i = 0; i < saved.getNumPoly(); ++i)
        for (std::uint64_t w = 0; w < (saved.getLevel() + 1) * getDegree(cyclic); ++w)
            saved.getPolyData(i, 0)[w] = 0;
    std::stringstream stream;
    saved.save(stream);
    Mlwe target(plain, false, true);
    // The stream carries the cyclic context's identity, so loading into a plain-context ciphertext
    // fails validation, and the target keeps its context.
    expectThrowsMessage([&] { target.load(stream); },
                        "[Verifier::load] Validation failed during deserializing objects.");
    EXPECT_EQ(target.getContext(), plain);
}

TEST(CiphertextTest, SetContext) {
    const auto ctx = degree64FourPrimes();
    Rlwe ct = sampleCiphertext(3);
    const auto before = allWords(ct);

    // Rebinding to the identical context object changes nothing.
    ct.setContext(ctx); // the same object: nothing, whatever the level
    EXPECT_EQ(ct.getContext(), ctx);

    // Same sizes, one more prime: the first four primes agree, later ones
    // not. Its own scale factors differ from the shorter chain's; taken over,
    // the chain serves the ciphertext.
    const auto longerSizes = makeContext(6, 5, 50, 40, 50, 2);
    const auto shortPrimes = getPrimeList(ctx);
    const auto longPrimes = getPrimeList(longerSizes);
    ASSERT_TRUE(std::equal(shortPrimes.begin(), shortPrimes.begin() + 4, longPrimes.begin()));
    ASSERT_NE(shortPrimes, longPrimes);
    // A refused rebinding leaves the ciphertext on its old context.
    expectThrowsMessage([&] { ct.setContext(longerSizes); },
                        withDetail(kIncompatible, scaleDiffers(0, ctx, longerSizes)));
    EXPECT_EQ(ct.getContext(), ctx);
    const auto longer = withScalesOf(longerSizes, ctx);
    // With matching scale factors the longer chain is accepted; the polynomial vector follows, and
    // the residues stay untouched.
    ct.setContext(longer);
    EXPECT_EQ(ct.getContext(), longer);
    EXPECT_EQ(ct.getPolyVector().getContext(), longer);
    EXPECT_EQ(allWords(ct), before);

    // Back to the shorter chain: fits at level 3, not at level 4.
    ct.setContext(ctx);
    Rlwe top(longer, false, true);
    // Level 4 has no prime in the four-prime chain; after lowering to level 3 the same call
    // succeeds.
    expectThrowsMessage([&] { top.setContext(ctx); }, kIncompatible);
    EXPECT_EQ(top.getContext(), longer);
    top.setLevel(3);
    top.setContext(ctx);
    EXPECT_EQ(top.getPolyVector().getContext(), ctx);

    // Different primes at a level in use.
    expectThrowsMessage([&] { ct.setContext(Quelt::test::degree64FivePrimes()); }, kIncompatible);
    // A null context is refused with the same message as an incompatible one.
    expectThrowsMessage([&] { ct.setContext(nullptr); }, kIncompatible);

    // Presets of degree 2^13 and 2^6 share one prime list; the degree decides.
    const auto sd3 = ciphertextPresetContext(ParameterPreset::SD3);
    const auto sd3d6 = ciphertextPresetContext(ParameterPreset::SD3D6R2);
    ASSERT_EQ(getPrimeList(sd3), getPrimeList(sd3d6));
    Rlwe small(sd3d6, false, true);
    // Reduced to an RLWE shape, so the only mismatch left is degree 2^6 against 2^13.
    small.setNumPoly(2);
    expectThrowsMessage([&] { small.setContext(sd3); }, kIncompatible);
    EXPECT_EQ(small.getContext(), sd3d6);
}

TEST(CiphertextTest, DevicePlacement) {
    Rlwe ct = sampleCiphertext(1);
    const auto before = allWords(ct);
    // Host to host: moving or reallocating keeps every word.
    ct.to(kHostDevice);
    ct.allocate(kHostDevice);
    EXPECT_EQ(allWords(ct), before);
    EXPECT_TRUE(ct.getDevice().isHost());
    const Device accelerator{Device::kCuda, 0};
    // In this build both calls refuse an accelerator device, and the ciphertext stays on the host.
    expectThrowsMessage(
        [&] { ct.to(accelerator); },
        "Cannot support the function 'doAllocate' in the current build configuration");
    expectThrowsMessage(
        [&] { ct.allocate(accelerator); },
        "Cannot support the function 'doAllocate' in the current build configuration");
    EXPECT_TRUE(ct.getDevice().isHost());
}
