// A ciphertext record names neither its kind nor the secret count of its
// context, and a context's multi-secret and module copies have its identity
// hash. A module ciphertext holds rank + 1 polynomials: its loads, saves and
// operations refuse another count, leaving their target or output as it was.
// A ring ciphertext holds any count from 2 up (a product holds one
// polynomial more per power of the secret until it is relinearised), so a
// record of another kind whose count the target accepts loads as the
// target's kind and is read under the wrong secrets: the cases below are
// those Quelt/Ciphertext.hpp lists, each shown as it behaves.

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/SecretKey.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using RingCt = CiphertextBase<EncryptionType::RLWE>;
using ModuleCt = CiphertextBase<EncryptionType::MLWE>;
using MsCt = CiphertextBase<EncryptionType::MSRLWE>;

// Loads `record` into `target`, which must refuse it with `message` and keep
// every word, count and field it had.
template <EncryptionType ET>
void expectLoadRefused(CiphertextBase<ET> &target, const std::string &record,
                       const std::string &message) {
    const CiphertextBase<ET> before = target;
    std::istringstream in(record);
    expectThrowsMessage([&] { target.load(in); }, message);
    EXPECT_EQ(ciphertextWords(target), ciphertextWords(before));
    EXPECT_EQ(target.getLogSlots(), before.getLogSlots());
    EXPECT_EQ(target.getRescaleCounter(), before.getRescaleCounter());
}

template <EncryptionType ET>
CiphertextBase<ET> loaded(const std::shared_ptr<ContextContent> &context,
                          const std::string &record) {
    CiphertextBase<ET> target(context, false, true);
    std::istringstream in(record);
    target.load(in);
    return target;
}

// A chain whose ring context, rank-4 module copy and 4-secret copy share one
// identity hash.
struct SharedHash {
    std::shared_ptr<ContextContent> chain = makeContext(6, 3, 40, 40, 40, 3);
    std::shared_ptr<ContextContent> rank4 = withParameter(chain, [](Parameter &p) { p.rank = 4; });
    std::shared_ptr<ContextContent> secrets4 = genMultiSecretContext(chain, "KindCountNS4", 4);
};

// FX with its multi-secret copies of 2 and 4 secrets (the identity hash of
// FX), a ring key and a key of 4 secrets.
class CiphertextKindCountTest : public SchemeFixture {
protected:
    static const std::vector<std::shared_ptr<ContextContent>> &copies() {
        static const auto made = genMultiSecretContextVector(context(), 2, "KindCount");
        return made;
    }
    static const SchemeKeys<EncryptionType::MSRLWE> &fourSecrets() {
        static const SchemeKeys<EncryptionType::MSRLWE> keys(copies()[1]);
        return keys;
    }

    const u64 level = 3;
    const Messages four = randomMessages(getLogFullSlots(context()), 4, rng);
    const MsCt ms = fourSecrets().encrypt(four, level);
};

TEST_F(CiphertextKindCountTest, ModuleCiphertextsHoldRankPlusOne) {
    const SharedHash h;
    ASSERT_EQ(h.rank4->getHash(), h.chain->getHash());
    ModuleCt module(h.rank4, false, true);
    for (u64 i = 0; i < module.getNumPoly(); ++i)
        fillResidues(module.getPoly(i), 7 + i);
    RingCt ring(h.chain, false, true);
    fillResidues(ring.getPoly(0), 3);
    RingCt product(h.chain, false, true);
    product.setNumPoly(3);
    const std::string stored = "[Ciphertext] The stored ciphertext holds ";
    expectLoadRefused(module, streamBytes(ring),
                      stored + "2 polynomials, which a module ciphertext of rank 4 never holds "
                               "(5): the record is a ring ciphertext (Ciphertext) or a "
                               "multi-secret ciphertext of 1 body (CiphertextMSRLWE)");
    expectLoadRefused(module, streamBytes(product),
                      stored + "3 polynomials, which a module ciphertext of rank 4 never holds "
                               "(5): the record is a ring product before relinearisation "
                               "(Ciphertext) or a multi-secret ciphertext of 2 bodies "
                               "(CiphertextMSRLWE)");

    // No module record is written that its load would refuse.
    ModuleCt short_module(h.rank4, false, true);
    short_module.setNumPoly(2);
    std::ostringstream out;
    expectThrowsMessage([&] { short_module.save(out); },
                        "[Ciphertext] The ciphertext to save holds 2 polynomials, which a module "
                        "ciphertext of rank 4 never holds (5)");
    EXPECT_TRUE(out.str().empty());

    // Nor does an operation read one.
    const auto module_ctx = rankFourContext();
    const u64 rank = getRank(module_ctx);
    ModuleCt module_short(module_ctx, false, true);
    module_short.setNumPoly(rank);
    ModuleCt module_out(module_ctx, false, true);
    fillResidues(module_out.getPoly(0), 9);
    const auto module_before = ciphertextWords(module_out);
    expectThrowsMessage([&] { HomEvaluator(module_ctx).negate(module_short, module_out); },
                        "[negate] The ciphertext holds " + std::to_string(rank) +
                            " polynomials, which a module ciphertext of rank " +
                            std::to_string(rank) + " never holds (" + std::to_string(rank + 1) +
                            ")");
    EXPECT_EQ(ciphertextWords(module_out), module_before);
}

// What a record cannot tell apart: each load below succeeds, and what it
// gives is read under the wrong secrets without an error.
TEST_F(CiphertextKindCountTest, RecordsOfAnotherKindLoadWhereTheirCountFits) {
    ASSERT_EQ(copies()[1]->getHash(), context()->getHash());
    ASSERT_EQ(ms.getNumPoly(), 5u);
    // The multi-secret record loads as what it is and decrypts right...
    EXPECT_LT(largestSlotError(fourSecrets().decrypt(
                                   loaded<EncryptionType::MSRLWE>(copies()[1], streamBytes(ms))),
                               four),
              0x1p-20);
    // ...and as a ring ciphertext of five polynomials, a sound ring product,
    // whose decryption is garbage.
    const RingCt as_ring = loaded<EncryptionType::RLWE>(context(), streamBytes(ms));
    EXPECT_EQ(as_ring.getNumPoly(), 5u);
    EXPECT_GT(largestSlotError({decrypt(as_ring)}, {four[0]}), 1.0);

    // A module record of rank 4 and a multi-secret record of 4 secrets load
    // as each other.
    const SharedHash h;
    ASSERT_EQ(h.secrets4->getHash(), h.chain->getHash());
    ModuleCt module(h.rank4, false, true);
    MsCt multi(h.secrets4, false, true);
    for (u64 i = 0; i < 5; ++i) {
        fillResidues(module.getPoly(i), 20 + i);
        fillResidues(multi.getPoly(i), 40 + i);
    }
    EXPECT_EQ(ciphertextWords(loaded<EncryptionType::MSRLWE>(h.secrets4, streamBytes(module))),
              ciphertextWords(module));
    EXPECT_EQ(ciphertextWords(loaded<EncryptionType::MLWE>(h.rank4, streamBytes(multi))),
              ciphertextWords(multi));

    // A 2-secret record in the 4-secret copy is a ciphertext of 2 bodies: its
    // split with the 4-secret bundle reads it under the other key's first
    // two secrets, where the same ciphertext in memory, with its own
    // context, is refused.
    const SchemeKeys<EncryptionType::MSRLWE> two_keys(copies()[0]);
    const Messages two = randomMessages(getLogFullSlots(context()), 2, rng);
    const MsCt two_ct = two_keys.encrypt(two, level);
    const MsCt in_four = loaded<EncryptionType::MSRLWE>(copies()[1], streamBytes(two_ct));
    EXPECT_EQ(in_four.getNumPoly(), 3u);
    const MStoSSKeyBundle bundle =
        KeyGenerator(context()).genMStoSSKeyBundle(fourSecrets().key, secretKey());
    std::vector<RingCt> split;
    MultiSecretConverter().MStoSS(in_four, bundle, context(), split);
    ASSERT_EQ(split.size(), 2u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_GT(largestSlotError({decrypt(split[i])}, {two[i]}), 1.0);
    expectThrowsMessage([&] { MultiSecretConverter().MStoSS(two_ct, bundle, context(), split); },
                        std::string(MultiSecretConverter::kMStoSSBundleContext) +
                            ": the secret count differs (4 and 2)");

    // A ring record is a multi-secret ciphertext of one body, which the
    // decryptor of 4 secrets refuses; a ring product of 3 polynomials is one
    // of 2 bodies, which a context of 2 secrets decrypts to garbage.
    const MsCt one_body =
        loaded<EncryptionType::MSRLWE>(copies()[1], streamBytes(encrypt(randomMessage())));
    EXPECT_EQ(one_body.getNumPoly(), 2u);
    expectThrowsMessage([&] { fourSecrets().decrypt(one_body); },
                        "[decrypt] Number of polynomials of MSRLWE ciphertext is invalid");
    RingCt product(context(), false, true);
    const Message x = randomMessage(), y = randomMessage();
    HomEvaluator(context(), keyPack()).tensor(encrypt(x), encrypt(y), product);
    ASSERT_EQ(product.getNumPoly(), 3u);
    const MsCt two_bodies = loaded<EncryptionType::MSRLWE>(copies()[0], streamBytes(product));
    EXPECT_EQ(two_bodies.getNumPoly(), 3u);
    const Messages garbage = two_keys.decrypt(two_bodies);
    Message xy = x;
    for (u64 i = 0; i < xy.getSize(); ++i)
        xy[i] = x[i] * y[i];
    EXPECT_GT(largestSlotError({garbage[0]}, {xy}), 1.0);
}

} // namespace
} // namespace Quelt::test
