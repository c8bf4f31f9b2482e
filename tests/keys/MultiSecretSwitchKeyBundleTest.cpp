/*
 * Tests the key bundles that move ciphertexts between a single-secret context and contexts with 2,
 * 4 or 8 secrets: the bisection bundle (one SStoMS bundle plus a chain of IncreaseNS steps) and
 * MultiSecretSwitchKeyBundle, which pairs it with MStoSS keys. Cached helpers hand out one shared
 * context per secret count, and fill helpers give every part of a bundle its own seeded keys. The
 * tests check which contexts each constructor accepts and where keys land, the exact saved byte
 * layout, and that a refused or cut load leaves a bundle unchanged. They also check that generated
 * keys survive save and load and still merge and split real ciphertexts.
 */
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/SecretKey.hpp"
#include "context/ContextContent.hpp"
#include "foundation/WordArith.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyBundleTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using QueltTest::bytesOf;
using test::fillBundle;
using test::keyOf;
using test::loadBundle;
using test::recordOf;
using test::savedBundle;

namespace {

using ContextList = std::vector<std::shared_ptr<ContextContent>>;

// Degree 64, one base prime and one temporary prime: copies of one chain
// with 1, 2, 3, 4 and 8 secrets.
std::shared_ptr<ContextContent> secrets(u64 n) {
    // Built once on the first call and reused by every derived context, so all counts share one
    // chain.
    static const auto base = makeContext(6, 1, 40, 40, 40, 1);
    static std::map<u64, std::shared_ptr<ContextContent>> made;
    // operator[] inserts an empty pointer for a new count, which the check below fills; later
    // calls return the same pointer, so tests can compare contexts by pointer equality.
    auto &ctx = made[n];
    if (!ctx)
        ctx = n == 1 ? base : genMultiSecretContext(base, "NS" + std::to_string(n), n);
    return ctx;
}

// FX (degree 64) and its variants with n secrets.
std::shared_ptr<ContextContent> fx(u64 n) {
    // Same caching as secrets(), so fx(n) is one object per n and EXPECT_EQ on it compares
    // identity.
    static std::map<u64, std::shared_ptr<ContextContent>> made;
    auto &ctx = made[n];
    if (!ctx)
        ctx = n == 1 ? makeContext(ParameterPreset::FX)
                     : makeContext(ParameterPreset::FX, "FXMS", n, false, false);
    return ctx;
}

// Steps are taken by reference so the bundle itself is filled; each gets a distinct seed.
void fillAll(SStoMSBisectionKeyBundle &b, u64 seed) {
    fillBundle(b.getSStoMSKeyBundle(), seed);
    // The seed advances before each use: with seed 1 the first step gets 1001 and the second 2001.
    for (IncreaseNSKeyBundle &step : b.getIncreaseNSKeyBundleVec())
        fillBundle(step, seed += 1000);
}

void fillAll(MultiSecretSwitchKeyBundle &b, u64 seed) {
    fillBundle(b.getMStoSSKeyBundle(), seed);
    // The offset keeps the bisection's seeds apart from the seed used for the MStoSS keys.
    fillAll(b.getSStoMSBisectionKeyBundle(), seed + 10000);
}

// Each key record in a stream is preceded by this 32-bit identifier, encoded by bytesOf.
std::string multiSecretSwitchKeyBundleId(std::uint32_t value) { return bytesOf(value); }

} // namespace

TEST(SStoMSBisectionKeyBundleTest, FromAListOfContexts) {
    // Contexts must start at two secrets and double; the SStoMS keys go into the first one, and
    // each further context adds one IncreaseNS step.
    const ContextList ms = {secrets(2), secrets(4), secrets(8)};
    const SStoMSBisectionKeyBundle b(secrets(1), ms);
    EXPECT_EQ(b.getSSContext(), secrets(1));
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(b.getMSContext(i), ms[i]);
    ASSERT_EQ(b.getSStoMSKeyBundle().getNumKeys(), 2u);
    EXPECT_EQ(b.getSStoMSKeyBundle().getSStoMSKey(1)->getContext(), ms[0]);
    // Three contexts give two steps: 2 to 4 and 4 to 8.
    ASSERT_EQ(b.getIncreaseNSKeyBundleVec().size(), 2u);
    // Step i switches into context i + 1: its keys hold that context's
    // bodies, as the key generator makes them.
    for (u64 i = 0; i < 2; ++i) {
        ASSERT_EQ(b.getIncreaseNSKeyBundle(i).getNumKeys(), 2u);
        EXPECT_EQ(b.getIncreaseNSKeyBundle(i).getIncreaseNSKey(1)->getContext(), ms[i + 1]);
        EXPECT_EQ(b.getIncreaseNSKeyBundle(i).getIncreaseNSKey(1)->getType(), 'i');
    }
    // Steps and contexts are indexed from zero, so index 2 of two steps and index 3 of three
    // contexts are out of range.
    EXPECT_THROW(b.getIncreaseNSKeyBundle(2), std::out_of_range);
    EXPECT_THROW(b.getMSContext(3), std::out_of_range);

    // One context of two secrets: no step.
    const SStoMSBisectionKeyBundle one(secrets(1), {secrets(2)});
    EXPECT_TRUE(one.getIncreaseNSKeyBundleVec().empty());
    EXPECT_EQ(one.getSStoMSKeyBundle().getNumKeys(), 2u);

    // Each list breaks the chain: empty, a single-secret entry, starting at four, skipping four, a
    // repeated two, and an extra eight after eight.
    const std::vector<ContextList> mismatched = {
        {},
        {secrets(1)},
        {secrets(4), secrets(8)},
        {secrets(2), secrets(8)},
        {secrets(2), secrets(2), secrets(8)},
        {secrets(2), secrets(4), secrets(8), secrets(8)},
    };
    for (const ContextList &list : mismatched) {
        // Two lists share size 2, so the trace alone does not tell those two apart.
        SCOPED_TRACE(list.size());
        expectThrowsMessage([&] { SStoMSBisectionKeyBundle(secrets(1), list); },
                            SStoMSBisectionKeyBundle::kContextMismatch);
    }
}

TEST(SStoMSBisectionKeyBundleTest, FromOnePresetContext) {
    const auto ms = fx(8);
    // From one preset context the bundle derives the single-secret preset context and every halved
    // count below the given one.
    const SStoMSBisectionKeyBundle b(ms);
    EXPECT_EQ(getNumSecret(b.getSSContext()), 1u);
    EXPECT_EQ(getParameterPreset(b.getSSContext()), ParameterPreset::FX);
    EXPECT_EQ(getParameterName(b.getMSContext(0)), "FXMSNS2.000000");
    EXPECT_EQ(getParameterName(b.getMSContext(1)), "FXMSNS4.000000");
    EXPECT_EQ(getNumSecret(b.getMSContext(0)), 2u);
    EXPECT_EQ(getNumSecret(b.getMSContext(1)), 4u);
    // The last context is the very pointer passed in, not a rebuilt copy.
    EXPECT_EQ(b.getMSContext(2), ms);
    // The first merge goes into the two-secret context.
    EXPECT_EQ(b.getSStoMSKeyBundle().getNumKeys(), 2u);
    EXPECT_EQ(b.getSStoMSKeyBundle().getSStoMSKey(0)->getContext(), b.getMSContext(0));
    ASSERT_EQ(b.getIncreaseNSKeyBundleVec().size(), 2u);
    EXPECT_EQ(b.getIncreaseNSKeyBundle(1).getIncreaseNSKey(0)->getContext(), b.getMSContext(2));

    const SStoMSBisectionKeyBundle two(fx(2));
    EXPECT_EQ(two.getMSContext(0), fx(2));
    EXPECT_TRUE(two.getIncreaseNSKeyBundleVec().empty());

    // One secret leaves nothing to merge into.
    expectThrowsMessage([] { SStoMSBisectionKeyBundle(fx(1)); },
                        SStoMSBisectionKeyBundle::kContextMismatch);
    // secrets(4) comes from a custom chain with no preset, so the smaller contexts cannot be
    // derived from it.
    expectThrowsMessage([] { SStoMSBisectionKeyBundle(secrets(4)); },
                        "Need to specify some parameters in order to use CUSTOM parameters.");
}

TEST(SStoMSBisectionKeyBundleTest, StreamForm) {
    SStoMSBisectionKeyBundle b(secrets(1), {secrets(2), secrets(4)});
    fillAll(b, 1);
    const auto &sstoms = b.getSStoMSKeyBundle();
    const auto &step = b.getIncreaseNSKeyBundle(0);
    // Identifiers continue from the SStoMS keys into the step's keys.
    const std::string bytes = savedBundle(b);
    // Layout traced: a leading byte 1, u64 2 keys, ids 0x80000001 and 0x80000002 with their
    // records, then u64 1 step, u64 2 keys in it, and ids 0x80000003 and 0x80000004.
    EXPECT_EQ(bytes,
              std::string(1, '\1') + bytesOf(u64{2}) + multiSecretSwitchKeyBundleId(0x80000001) +
                  recordOf(*sstoms.getSStoMSKey(0)) + multiSecretSwitchKeyBundleId(0x80000002) +
                  recordOf(*sstoms.getSStoMSKey(1)) + bytesOf(u64{1}) + bytesOf(u64{2}) +
                  multiSecretSwitchKeyBundleId(0x80000003) + recordOf(*step.getIncreaseNSKey(0)) +
                  multiSecretSwitchKeyBundleId(0x80000004) + recordOf(*step.getIncreaseNSKey(1)));

    // A record of the bundle's own shape replaces the keys; the contexts stay
    // those of the construction.
    SStoMSBisectionKeyBundle same(secrets(1), {secrets(2), secrets(4)});
    fillAll(same, 5);
    // Loaded keys come back without a context of their own, as the next check shows.
    loadBundle(b, savedBundle(same));
    EXPECT_EQ(savedBundle(b), savedBundle(same));
    EXPECT_FALSE(b.getIncreaseNSKeyBundle(0).getIncreaseNSKey(0)->getContext());
    EXPECT_EQ(b.getMSContext(1), secrets(4));

    // Two steps into a bundle made for one (and one into a bundle made for
    // two) are refused: the bundle takes only what it was made for.
    SStoMSBisectionKeyBundle big(secrets(1), {secrets(2), secrets(4), secrets(8)});
    fillAll(big, 7);
    const std::string bigBytes = savedBundle(big);
    const std::string sameBytes = savedBundle(b);
    // big holds two steps and b one, so the step counts differ and b keeps its previous bytes.
    test::expectThrowsMessage([&] { loadBundle(b, bigBytes); }, KeyBundleMessages::kCountMismatch);
    EXPECT_EQ(savedBundle(b), sameBytes);
    const std::string bigBefore = savedBundle(big);
    test::expectThrowsMessage([&] { loadBundle(big, sameBytes); },
                              KeyBundleMessages::kCountMismatch);
    EXPECT_EQ(savedBundle(big), bigBefore);

    // A cut stream changes nothing.
    SStoMSBisectionKeyBundle target(secrets(1), {secrets(2), secrets(4)});
    fillAll(target, 3);
    const std::string before = savedBundle(target);
    // big's bytes carry two steps and are cut short, so this load fails either way; the target
    // keeps its bytes and its single step.
    EXPECT_THROW(loadBundle(target, bigBytes.substr(0, bigBytes.size() - 3)), std::exception);
    EXPECT_EQ(savedBundle(target), before);
    EXPECT_EQ(target.getIncreaseNSKeyBundleVec().size(), 1u);
    // A damaged step count is refused before anything more is read.
    const std::string sstomsBytes = savedBundle(target.getSStoMSKeyBundle());
    // A count of 2^60 against the expected 1 is rejected as a mismatch, leaving the bundle as
    // before.
    test::expectThrowsMessage([&] { loadBundle(target, sstomsBytes + bytesOf(u64{1} << 60)); },
                              KeyBundleMessages::kCountMismatch);
    EXPECT_EQ(savedBundle(target), before);
}

TEST(MultiSecretSwitchKeyBundleTest, TwoAndFourContexts) {
    // The two-context form puts one MStoSS key per secret in the multi-secret context (four here)
    // and builds the bisection up to it, one step from 2 to 4.
    MultiSecretSwitchKeyBundle two(fx(1), fx(4));
    EXPECT_EQ(two.getSSContext(), fx(1));
    EXPECT_EQ(two.getMSContext(), fx(4));
    EXPECT_EQ(two.getMStoSSKeyBundle().getNumKeys(), 4u);
    EXPECT_EQ(two.getMStoSSKeyBundle().getMStoSSKey(3)->getContext(), fx(4));
    EXPECT_EQ(two.getSStoMSBisectionKeyBundle().getIncreaseNSKeyBundleVec().size(), 1u);
    // Only the four-context form makes the 'complex' bundle; asking for it here throws.
    expectThrowsMessage([&] { two.getMStoSSKeyBundleComplex(); },
                        MultiSecretSwitchKeyBundle::kNoComplexBundle);

    // Here the last two contexts decide the MStoSS bundle: two keys in fx(2) and a one-key
    // 'complex' bundle in fx(1), while the bisection still reaches fx(4).
    MultiSecretSwitchKeyBundle four(fx(1), fx(4), fx(1), fx(2));
    EXPECT_EQ(four.getMStoSSKeyBundle().getNumKeys(), 2u);
    EXPECT_EQ(four.getMStoSSKeyBundle().getMStoSSKey(0)->getContext(), fx(2));
    EXPECT_EQ(four.getSStoMSBisectionKeyBundle().getMSContext(1), fx(4));
    ASSERT_EQ(four.getMStoSSKeyBundleComplex().getNumKeys(), 1u);
    EXPECT_EQ(four.getMStoSSKeyBundleComplex().getMStoSSKey(0)->getContext(), fx(1));

    // A single-secret target has no two-secret context to start the chain.
    expectThrowsMessage([] { MultiSecretSwitchKeyBundle(fx(1), fx(1)); },
                        SStoMSBisectionKeyBundle::kContextMismatch);
}

TEST(MultiSecretSwitchKeyBundleTest, StreamAndFileForms) {
    MultiSecretSwitchKeyBundle two(fx(1), fx(4));
    MultiSecretSwitchKeyBundle four(fx(1), fx(4), fx(1), fx(4));
    fillAll(two, 5);
    // Both get seed 5, so their saved keys match and the comparison below isolates what is left
    // out of the stream.
    fillAll(four, 5);
    fillBundle(four.getMStoSSKeyBundleComplex(), 99);
    const std::string bytes = savedBundle(two);
    // Neither contexts nor the 'complex' bundle are written.
    EXPECT_EQ(savedBundle(four), bytes);
    const auto &mstoss = two.getMStoSSKeyBundle();
    std::string mstossBytes = savedBundle(mstoss);
    // The stream starts with the MStoSS bundle exactly as it saves on its own, followed by the
    // bisection.
    EXPECT_EQ(bytes.substr(0, mstossBytes.size()), mstossBytes);

    // Loading drops the 'complex' bundle and the keys' contexts, yet saving again gives the same
    // bytes.
    loadBundle(four, bytes);
    expectThrowsMessage([&] { four.getMStoSSKeyBundleComplex(); },
                        MultiSecretSwitchKeyBundle::kNoComplexBundle);
    EXPECT_FALSE(four.getMStoSSKeyBundle().getMStoSSKey(0)->getContext());
    EXPECT_EQ(savedBundle(four), bytes);

    const QueltTest::TempFile file("multi_secret_switch_bundle");
    two.save(file.path());
    EXPECT_EQ(file.read(), bytes);
    MultiSecretSwitchKeyBundle target(fx(1), fx(4), fx(1), fx(4));
    // A failed load leaves even the 'complex' bundle.
    EXPECT_THROW(loadBundle(target, bytes.substr(0, bytes.size() / 2)), std::exception);
    EXPECT_EQ(target.getMStoSSKeyBundleComplex().getNumKeys(), 1u);
    target.load(file.path());
    EXPECT_EQ(savedBundle(target), bytes);
    // Moving the keys to the host device leaves their saved form unchanged.
    target.to(kHostDevice);
    EXPECT_EQ(savedBundle(target), bytes);

    // Save and load both report a missing directory with the same message and path.
    const std::string missing = "/nonexistent-dir/bundle";
    expectThrowsMessage([&] { two.save(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { target.load(missing); }, "Cannot open file " + missing);
}

// Generated bundles, saved and loaded into bundles made by the constructors,
// round-trip at 2, 4 and 8 secrets (degree 64), and the loaded keys work:
// the bisection merges one single-secret ciphertext per secret into one that
// decrypts, body by body, to the inputs' messages under the multi-secret key,
// and MStoSS splits it back into ciphertexts that decrypt to them under the
// single secret.
TEST(MultiSecretSwitchKeyBundleTest, GeneratedBundlesRoundTripAndWork) {
    using RingKey = SecretKeyBase<EncryptionType::RLWE>;
    using MultiKey = SecretKeyBase<EncryptionType::MSRLWE>;
    using Ring = CiphertextBase<EncryptionType::RLWE>;
    using Multi = CiphertextBase<EncryptionType::MSRLWE>;
    const RingKey ss(fx(1));
    KeyPack pack(fx(1));
    // One single-secret key and its key pack drive all generation below.
    const KeyGenerator kg(fx(1), ss, pack);
    const u64 logSlots = getLogFullSlots(fx(1));
    // Slot j of message i is (0.01(i+1), -0.002j); for i = 1, j = 3 that is (0.02, -0.006), so
    // each input differs from the others.
    const auto message = [&](u64 i) {
        Message m(logSlots);
        for (u64 j = 0; j < m.getSize(); ++j)
            m[j] = {0.01 * static_cast<double>(i + 1), -0.002 * static_cast<double>(j)};
        return m;
    };
    // Largest complex distance over all slots, compared below against 1e-6.
    const auto worst = [](const Message &got, const Message &want) {
        double w = 0;
        for (u64 j = 0; j < want.getSize(); ++j)
            w = std::max(w, std::abs(got[j] - want[j]));
        return w;
    };
    for (const u64 secrets : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(secrets) + " secrets");
        std::vector<MultiKey> ms;
        // Keys for each doubling up to the target: at 8 secrets that is fx(2), fx(4) and fx(8).
        for (u64 n = 2; n <= secrets; n *= 2)
            ms.emplace_back(fx(n));
        const MultiSecretSwitchKeyBundle made = kg.genMultiSecretSwitchKeyBundle(ss, ms);
        // The two-context constructor gives the shape a generated bundle needs, so the load must
        // succeed and round-trip byte for byte.
        MultiSecretSwitchKeyBundle loaded(fx(1), fx(secrets));
        ASSERT_NO_THROW(loadBundle(loaded, savedBundle(made)));
        EXPECT_EQ(savedBundle(loaded), savedBundle(made));
        std::vector<std::shared_ptr<ContextContent>> contexts;
        for (const MultiKey &key : ms)
            contexts.push_back(key.getContext());
        // A bisection built from the keys' own contexts must accept the standalone generated
        // bisection.
        SStoMSBisectionKeyBundle bisection(fx(1), contexts);
        const SStoMSBisectionKeyBundle generated = kg.genSStoMSBisectionKeyBundle(ss, ms);
        ASSERT_NO_THROW(loadBundle(bisection, savedBundle(generated)));
        EXPECT_EQ(savedBundle(bisection), savedBundle(generated));

        std::vector<Ring> inputs;
        // One single-secret ciphertext per secret, each holding a different message.
        for (u64 i = 0; i < secrets; ++i) {
            inputs.emplace_back(fx(1), false, true);
            Encryptor(fx(1)).encrypt(message(i), ss, inputs.back());
        }
        const MultiSecretConverter converter;
        // Both the bisection inside the loaded bundle and the standalone one must merge correctly.
        for (const SStoMSBisectionKeyBundle *keys :
             {&loaded.getSStoMSBisectionKeyBundle(), &bisection}) {
            Multi merged(fx(secrets), false, true);
            converter.SStoMSBisection(inputs, *keys, merged);
            std::vector<Message> got;
            // The last key is the one for the full secret count; decryption yields one message per
            // input.
            Decryptor(fx(secrets)).decrypt(merged, ms.back(), got);
            ASSERT_EQ(got.size(), secrets);
            for (u64 i = 0; i < secrets; ++i)
                EXPECT_LT(worst(got[i], message(i)), 1e-6) << "body " << i;

            std::vector<Ring> split;
            // Splitting uses the loaded MStoSS keys and returns to fx(1), one ciphertext per
            // secret, each decrypting under the original single secret.
            converter.MStoSS(merged, loaded.getMStoSSKeyBundle(), fx(1), split);
            ASSERT_EQ(split.size(), secrets);
            for (u64 i = 0; i < secrets; ++i) {
                Message back;
                Decryptor(fx(1)).decrypt(split[i], ss, back);
                EXPECT_LT(worst(back, message(i)), 1e-6) << "output " << i;
            }
        }
    }
}
