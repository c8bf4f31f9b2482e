// The sparse-secret companion of a bootstrapper on its own, on the degree-128
// pair whose sparse context shares the main context's prime 0: the checks of
// the companion in order, the refusals without one, and the switch onto the
// sparse secret, which the main context's switch back undoes.

#include "boot/SparseSecretRaise.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "boot/SparseSecretSwitch.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "eval/KeySwitcher.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using Ciphertext = CiphertextBase<EncryptionType::RLWE>;
using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;

// Encrypts at level 0 with scale 2^30; the round-trip test decrypts with the same scale.
Ciphertext sparseSecretRaiseEncryptAtLevelZero(const RLWEKey &sk,
                                               const std::vector<double> &values) {
    Ciphertext ct(sseNamedMain(), false, true);
    Encryptor(sseNamedMain()).encryptWithScale(values, sk, ct, 0, std::ldexp(1.0, 30), true);
    return ct;
}

bool sameWords(const Polynomial &a, const Polynomial &b) {
    // Counts (level + 1) · degree words from limb 0: at level 0 and degree 128 that is 128 words.
    // The level check makes both sides the same length.
    const u64 n = (a.getLevel() + 1) * a.getDegree();
    return a.getLevel() == b.getLevel() && std::equal(a.getLimb(0), a.getLimb(0) + n, b.getLimb(0));
}

} // namespace

TEST(SparseSecretRaiseTest, CheckCompanionChecksInOrder) {
    struct Case {
        std::string name;
        std::shared_ptr<ContextContent> main;
        std::shared_ptr<ContextContent> sparse;
        const char *message;
    };
    // Each case is built to fail at a different check, and the expected message shows which check
    // ran first.
    const std::vector<Case> cases = {
        {"no sparse-secret encapsulation", degree64ThreePrimes(), sseNamedSparse(),
         SparseSecretRaise::kNoSparseSecretMessage},
        {"another preset than the sparse companion", sseNamedMain(), sseNamedMain(),
         SparseSecretRaise::kSparsePresetMismatchMessage},
        {"two secrets against one", genMultiSecretContext(sseNamedMain(), "SseRaiseMain2", 2),
         sseNamedSparse(), SparseSecretRaise::kSparseNumSecretMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SparseSecretRaise raise(c.main, c.sparse);
        expectThrowsMessage([&] { raise.checkCompanion(); }, c.message);
    }
    // A matching pair passes every check, and the sparse context given to the constructor is
    // returned as is.
    const SparseSecretRaise raise(sseNamedMain(), sseNamedSparse());
    raise.checkCompanion();
    EXPECT_EQ(raise.getSparseContext(), sseNamedSparse());
}

TEST(SparseSecretRaiseTest, WithoutACompanionEverySwitchIsRefused) {
    // A null sparse context is accepted at construction and refused only when a switch is
    // requested.
    const SparseSecretRaise raise(sseNamedMain(), nullptr);
    EXPECT_EQ(raise.getSparseContext(), nullptr);
    expectThrowsMessage([&] { (void)raise.requireSwitcher(); },
                        SparseSecretRaise::kNoSparseContextMessage);
    const RLWEKey sk(sseNamedMain());
    const KeyPack pack(sseNamedMain(), sseNamedSparse());
    Ciphertext ct = sparseSecretRaiseEncryptAtLevelZero(sk, std::vector<double>(4, 0.5));
    // A copy taken before the call shows that the refusal changes nothing.
    const Ciphertext before(ct);
    expectThrowsMessage([&] { raise.toSparse(ct, pack); },
                        SparseSecretRaise::kNoSparseContextMessage);
    // The polynomial keeps its NTT form and its words, so the refusal comes before any conversion.
    EXPECT_TRUE(ct.getPoly(0).isNTT());
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        EXPECT_TRUE(sameWords(ct.getPoly(i), before.getPoly(i))) << i;
}

TEST(SparseSecretRaiseTest, ToSparseThenBackDecryptsToTheInput) {
    const RLWEKey sk(sseNamedMain());
    const KeyPack pack(sseNamedMain(), sseNamedSparse());
    // Puts the encapsulation key into the pack; without it the switch is refused, as in the
    // Refusals test.
    KeyGenerator(sseNamedMain(), sseNamedSparse(), sk, pack).genSparseSecretEncapsulationKey();
    // One value per coefficient of the degree.
    std::vector<double> values(getDegree(sseNamedMain()));
    for (u64 j = 0; j < values.size(); ++j)
        values[j] = std::cos(static_cast<double>(j));
    Ciphertext ct = sparseSecretRaiseEncryptAtLevelZero(sk, values);

    const SparseSecretRaise raise(sseNamedMain(), sseNamedSparse());
    // After toSparse the ciphertext still belongs to the main context and its first polynomial has
    // left NTT form; switchKeySTD with the main switcher then switches it back.
    raise.toSparse(ct, pack);
    EXPECT_EQ(ct.getContext(), sseNamedMain());
    EXPECT_FALSE(ct.getPoly(0).isNTT());
    switchKeySTD(KeySwitcher(sseNamedMain()), pack, ct, ct, true);

    std::vector<double> decrypted;
    Decryptor(sseNamedMain()).decryptWithScale(ct, sk, decrypted, std::ldexp(1.0, 30), true);
    ASSERT_EQ(decrypted.size(), values.size());
    for (u64 j = 0; j < values.size(); ++j)
        EXPECT_NEAR(decrypted[j], values[j], 1e-5) << j;
}

} // namespace Quelt::test
