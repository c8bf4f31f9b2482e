// The key switches of sparse-secret encapsulation on a degree-128 pair whose
// sparse context shares the main context's prime 0: dense to sparse then
// back decrypts to the input (one secret and two), and the refusals.

#include "boot/SparseSecretSwitch.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "eval/KeySwitcher.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include "support/EvaluatorTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quelt;
using namespace Quelt::test;

namespace {

using Ciphertext = CiphertextBase<EncryptionType::RLWE>;
using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;

// Named accessors for the shared test contexts, so each use below reads as main or sparse.
std::shared_ptr<ContextContent> sparseSecretSwitchMainContext() { return sseNamedMain(); }
std::shared_ptr<ContextContent> sparseSecretSwitchSparseContext() { return sseNamedSparse(); }

// Bundles a secret, a key pack and one switcher per context: dense to sparse uses sparseSwitcher
// and the way back uses mainSwitcher. The pack starts without an encapsulation key, which the
// Refusals test relies on.
struct Pair {
    RLWEKey sk{sparseSecretSwitchMainContext()};
    KeyPack pack{sparseSecretSwitchMainContext(), sparseSecretSwitchSparseContext()};
    KeySwitcher sparseSwitcher{sparseSecretSwitchSparseContext()};
    KeySwitcher mainSwitcher{sparseSecretSwitchMainContext()};
};

Ciphertext sparseSecretSwitchEncryptAtLevelZero(const RLWEKey &sk,
                                                const std::vector<double> &values) {
    // Level-0 encryption at scale 2^30, matching the scale passed to decryptWithScale.
    Ciphertext ct(sparseSecretSwitchMainContext(), false, true);
    Encryptor(sparseSecretSwitchMainContext())
        .encryptWithScale(values, sk, ct, 0, std::ldexp(1.0, 30), true);
    return ct;
}

} // namespace

TEST(SparseSecretSwitchTest, DenseToSparseAndBackDecryptsToTheInput) {
    Pair pair;
    // Must run before switchKeyDTS; without it both switches are refused, as shown in Refusals.
    KeyGenerator(sparseSecretSwitchMainContext(), sparseSecretSwitchSparseContext(), pair.sk,
                 pair.pack)
        .genSparseSecretEncapsulationKey();
    std::vector<double> values(getDegree(sparseSecretSwitchMainContext()));
    for (u64 j = 0; j < values.size(); ++j)
        values[j] = std::sin(static_cast<double>(j));
    Ciphertext ct = sparseSecretSwitchEncryptAtLevelZero(pair.sk, values);
    // Saved so the test can confirm that both switches keep the slot count.
    const u64 logSlots = ct.getLogSlots();

    // Takes the main context and the sparse switcher and works in place. The result stays in the
    // main context, with polynomial 0 out of NTT form.
    switchKeyDTS(sparseSecretSwitchMainContext(), pair.sparseSwitcher, pair.pack, ct, ct, false);
    EXPECT_EQ(ct.getContext(), sparseSecretSwitchMainContext());
    EXPECT_FALSE(ct.getPoly(0).isNTT());
    EXPECT_EQ(ct.getLogSlots(), logSlots);
    // Switching back restores NTT form on both polynomials and leaves the level at 0.
    switchKeySTD(pair.mainSwitcher, pair.pack, ct, ct, true);
    EXPECT_TRUE(ct.getPoly(0).isNTT());
    EXPECT_TRUE(ct.getPoly(1).isNTT());
    EXPECT_EQ(ct.getLogSlots(), logSlots);
    EXPECT_EQ(ct.getLevel(), 0u);

    std::vector<double> decrypted;
    Decryptor(sparseSecretSwitchMainContext())
        .decryptWithScale(ct, pair.sk, decrypted, std::ldexp(1.0, 30), true);
    ASSERT_EQ(decrypted.size(), values.size());
    for (u64 j = 0; j < values.size(); ++j)
        EXPECT_NEAR(decrypted[j], values[j], 1e-5) << j;
}

TEST(SparseSecretSwitchTest, Refusals) {
    Pair pair;
    Ciphertext ct = sparseSecretSwitchEncryptAtLevelZero(pair.sk, std::vector<double>(4, 0.5));
    // A copy with three polynomials, used to trip the size check of both switches.
    Ciphertext three(ct);
    three.setNumPoly(3);
    Ciphertext out(ct);
    // The pack has no encapsulation key here either, yet the size message is the one thrown, so
    // the size check runs before the key check.
    expectThrowsMessage(
        [&] {
            switchKeyDTS(sparseSecretSwitchMainContext(), pair.sparseSwitcher, pair.pack, three,
                         out, false);
        },
        "[switchKeyDTS] ctxt size should be 2");
    expectThrowsMessage([&] { switchKeySTD(pair.mainSwitcher, pair.pack, three, out, true); },
                        "[switchKeySTD] ctxt size should be 2");
    // No encapsulation key in the pack.
    expectThrowsMessage(
        [&] {
            // A correctly sized ciphertext gets past the size check and then fails because the
            // pack has no encapsulation key.
            switchKeyDTS(sparseSecretSwitchMainContext(), pair.sparseSwitcher, pair.pack, ct, out,
                         false);
        },
        kNoSparseSecretEncapsulationKeyMessage);
    expectThrowsMessage([&] { switchKeySTD(pair.mainSwitcher, pair.pack, ct, out, true); },
                        kNoSparseSecretEncapsulationKeyMessage);
}

// The multi-secret forms: dense to sparse and back decrypts to the input
// under every secret; the size check comes first.
TEST(SparseSecretSwitchTest, MultiSecretFormsDecryptToTheInput) {
    // Two-secret copies of both contexts; their ciphertexts carry three polynomials, so the size
    // check expects 3.
    const auto main = genMultiSecretContext(sparseSecretSwitchMainContext(), "SseMain2", 2);
    const auto sparse = genMultiSecretContext(sparseSecretSwitchSparseContext(), "SseSparse2", 2);
    SchemeKeys<EncryptionType::MSRLWE> scheme(main);
    const KeyPack pack(main, sparse);
    KeyGenerator(main, sparse, scheme.key, pack).genSparseSecretEncapsulationKey();
    const KeySwitcher sparseSwitcher(sparse), mainSwitcher(main);
    std::mt19937_64 rng(5);
    const Messages m = randomMessages(getLogFullSlots(main), 2, rng);
    CiphertextBase<EncryptionType::MSRLWE> ct = scheme.encrypt(m, 0);
    // Cut down to two polynomials so the size check refuses it before any key use.
    CiphertextBase<EncryptionType::MSRLWE> two(ct);
    two.setNumPoly(2);
    expectThrowsMessage([&] { switchKeyDTS(main, sparseSwitcher, pack, two, ct, false); },
                        "[switchKeyDTS] ctxt size should be 3");
    switchKeyDTS(main, sparseSwitcher, pack, ct, ct, false);
    EXPECT_EQ(ct.getContext(), main);
    EXPECT_FALSE(ct.getPoly(0).isNTT());
    switchKeySTD(mainSwitcher, pack, ct, ct, true);
    // The last polynomial of the three is back in NTT form after the return switch.
    EXPECT_TRUE(ct.getPoly(2).isNTT());
    EXPECT_EQ(ct.getLevel(), 0u);
    // The largest error over all slots of both secrets' messages.
    const double error = largestSlotError(scheme.decrypt(ct), m);
    RecordProperty("largest_error_log2", std::to_string(std::log2(error)));
    // Measured: 2^-31.3.
    EXPECT_LE(error, 0x1p-20);
}
