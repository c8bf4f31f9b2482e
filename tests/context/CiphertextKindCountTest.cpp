// A ciphertext record does not name its kind: a multi-secret ciphertext of a
// context's multi-secret copy (which has the context's identity hash) is
// stored exactly as a ring ciphertext of that context. The polynomial count
// tells them apart: a ring ciphertext holds 2 polynomials, or 3 from a tensor
// product until it is relinearised, and a module ciphertext one per part of
// its secret and one more. Loads and every entry that reads a ring or module
// ciphertext refuse another count, leaving their target or output as it was;
// the records they take decrypt right.

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/RingPacker.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SecretKey.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

using RingCt = CiphertextBase<EncryptionType::RLWE>;
using ModuleCt = CiphertextBase<EncryptionType::MLWE>;
using MsCt = CiphertextBase<EncryptionType::MSRLWE>;

std::string ringCountClause(std::uint64_t count) {
    return "holds " + std::to_string(count) +
           " polynomials, which a ring ciphertext never holds (2, or 3 from a tensor product "
           "until it is relinearised)";
}

std::string ringCount(const std::string &function, const std::string &operand,
                      std::uint64_t count) {
    return "[" + function + "] The " + operand + " " + ringCountClause(count);
}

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

TEST_F(CiphertextKindCountTest, RecordsOfAnotherKindAreRefusedAtLoad) {
    ASSERT_EQ(copies()[1]->getHash(), context()->getHash());
    ASSERT_EQ(ms.getNumPoly(), 5u);
    // The multi-secret record loads as what it is and decrypts right.
    MsCt loaded(copies()[1], false, true);
    std::istringstream in(streamBytes(ms));
    loaded.load(in);
    EXPECT_LT(largestSlotError(fourSecrets().decrypt(loaded), four), 0x1p-20);

    // Into a ring ciphertext of the context it is refused.
    RingCt ring = encrypt(randomMessage());
    expectLoadRefused(ring, streamBytes(ms),
                      "[Ciphertext] The stored ciphertext " + ringCountClause(5) +
                          ": the record is a multi-secret ciphertext of 4 bodies "
                          "(CiphertextMSRLWE) or a module ciphertext of rank 4 "
                          "(CiphertextMLWE)");

    // Module ciphertexts over a custom chain whose ring and rank-4 contexts
    // share their identity hash.
    const auto chain = makeContext(6, 3, 40, 40, 40, 3);
    const auto rank4 = withParameter(chain, [](Parameter &p) { p.rank = 4; });
    ASSERT_EQ(chain->getHash(), rank4->getHash());
    ModuleCt module(rank4, false, true);
    for (u64 i = 0; i < module.getNumPoly(); ++i)
        fillResidues(module.getPoly(i), 7 + i);
    RingCt ring_of_chain(chain, false, true);
    fillResidues(ring_of_chain.getPoly(0), 3);
    expectLoadRefused(ring_of_chain, streamBytes(module),
                      "[Ciphertext] The stored ciphertext " + ringCountClause(5) +
                          ": the record is a multi-secret ciphertext of 4 bodies "
                          "(CiphertextMSRLWE) or a module ciphertext of rank 4 "
                          "(CiphertextMLWE)");
    const std::string module_clause = "[Ciphertext] The stored ciphertext holds 2 polynomials, "
                                      "which a module ciphertext of rank 4 never holds (5): the "
                                      "record is a ring ciphertext (Ciphertext) or a multi-secret "
                                      "ciphertext of 1 body (CiphertextMSRLWE)";
    expectLoadRefused(module, streamBytes(ring_of_chain), module_clause);
    RingCt product(chain, false, true);
    product.setNumPoly(3);
    expectLoadRefused(module, streamBytes(product),
                      "[Ciphertext] The stored ciphertext holds 3 polynomials, which a module "
                      "ciphertext of rank 4 never holds (5): the record is a ring product before "
                      "relinearisation (Ciphertext) or a multi-secret ciphertext of 2 bodies "
                      "(CiphertextMSRLWE)");

    // The other way, a ring record is a multi-secret ciphertext of one body,
    // which the decryptor refuses: it wants one body per secret.
    MsCt short_ms(copies()[1], false, true);
    std::istringstream ring_in(streamBytes(encrypt(randomMessage())));
    short_ms.load(ring_in);
    EXPECT_EQ(short_ms.getNumPoly(), 2u);
    expectThrowsMessage([&] { fourSecrets().decrypt(short_ms); },
                        "[decrypt] Number of polynomials of MSRLWE ciphertext is invalid");

    // No record is written that a load of its kind would refuse.
    RingCt long_ring = encrypt(randomMessage());
    long_ring.setNumPoly(5);
    std::ostringstream out;
    expectThrowsMessage([&] { long_ring.save(out); },
                        "[Ciphertext] The ciphertext to save " + ringCountClause(5));
    EXPECT_TRUE(out.str().empty());
    ModuleCt short_module(rank4, false, true);
    short_module.setNumPoly(2);
    expectThrowsMessage([&] { short_module.save(out); },
                        "[Ciphertext] The ciphertext to save holds 2 polynomials, which a module "
                        "ciphertext of rank 4 never holds (5)");
    EXPECT_TRUE(out.str().empty());
}

// The bodies and mask of the 4-secret ciphertext in a ring ciphertext of FX:
// every entry that reads it refuses, where Horner's rule in s and the key
// switches of a ring ciphertext would read the bodies as powers of s.
TEST_F(CiphertextKindCountTest, EveryEntryRefusesARingCiphertextOfFivePolynomials) {
    RingCt five(context(), false, true);
    five.setNumPoly(5);
    for (u64 i = 0; i < 5; ++i)
        five.getPoly(i) = ms.getPoly(i);
    five.setLevel(level);
    RingCt ct3(context(), false, true);
    encryptor.encrypt(randomMessage(), keyPack(), ct3, level, 0);
    const HomEvaluator eval(context(), keyPack());
    const Message msg = randomMessage();
    const Plaintext pt = encoder.encode(msg, level, 0);
    const std::vector<Plaintext> pts = {pt};
    const std::vector<RingCt> fives = {five};
    const RingSwitchKey switch_key = KeyGenerator(context()).genSwitchKey(secretKey(), secretKey());
    const std::complex<double> c(0.5, 0.25);
    const std::string all = "ciphertext", first = "first ciphertext", second = "second ciphertext";
    struct Row {
        std::string name;
        std::function<void(RingCt &)> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"negate", [&](RingCt &o) { eval.negate(five, o); }, ringCount("negate", all, 5)},
        {"add", [&](RingCt &o) { eval.add(five, ct3, o); }, ringCount("add", first, 5)},
        {"add, second", [&](RingCt &o) { eval.add(ct3, five, o); }, ringCount("add", second, 5)},
        {"sub", [&](RingCt &o) { eval.sub(five, ct3, o); }, ringCount("sub", first, 5)},
        {"add a constant", [&](RingCt &o) { eval.add(five, c, o); }, ringCount("add", all, 5)},
        {"sub a constant", [&](RingCt &o) { eval.sub(five, c, o); }, ringCount("sub", all, 5)},
        {"add a message", [&](RingCt &o) { eval.add(five, msg, o); }, ringCount("add", all, 5)},
        {"add a plaintext", [&](RingCt &o) { eval.add(five, pt, o); }, ringCount("add", all, 5)},
        {"mult by a constant", [&](RingCt &o) { eval.mult(five, c, o); },
         ringCount("mult", all, 5)},
        {"mult by a message", [&](RingCt &o) { eval.mult(five, msg, o); },
         ringCount("mult", all, 5)},
        {"mult by a plaintext", [&](RingCt &o) { eval.mult(five, pt, o); },
         ringCount("mult", all, 5)},
        {"multWithoutRescale by a constant",
         [&](RingCt &o) { eval.multWithoutRescale(five, c, o); },
         ringCount("multWithoutRescale", all, 5)},
        {"multWithoutRescale by a plaintext",
         [&](RingCt &o) { eval.multWithoutRescale(five, pt, o); },
         ringCount("multWithoutRescale", all, 5)},
        {"multImagUnit", [&](RingCt &o) { eval.multImagUnit(five, o); },
         ringCount("multImagUnit", all, 5)},
        {"multInteger", [&](RingCt &o) { eval.multInteger(five, 3, o); },
         ringCount("multInteger", all, 5)},
        {"levelDown", [&](RingCt &o) { eval.levelDown(five, 1, o); },
         ringCount("levelDown", all, 5)},
        {"levelDownOne", [&](RingCt &o) { eval.levelDownOne(five, o); },
         ringCount("levelDownOne", all, 5)},
        {"tensor", [&](RingCt &o) { eval.tensor(five, ct3, o); }, ringCount("tensor", first, 5)},
        {"relinearize", [&](RingCt &o) { eval.relinearize(five, o); },
         ringCount("relinearize", all, 5)},
        {"mult", [&](RingCt &o) { eval.mult(five, ct3, o); }, ringCount("mult", first, 5)},
        {"square", [&](RingCt &o) { eval.square(five, o); }, "Size > 2 is not supported yet"},
        {"leftRotate", [&](RingCt &o) { eval.leftRotate(five, 1, o); }, "Size should be 2"},
        {"conjugate", [&](RingCt &o) { eval.conjugate(five, o); }, "Size should be 2"},
        {"killImag", [&](RingCt &o) { eval.killImag(five, o); }, "Size should be 2"},
        {"rotSum", [&](RingCt &o) { eval.rotSum(fives, {1}, o); }, "Size should be 2"},
        {"leftRotateReduce", [&](RingCt &o) { eval.leftRotateReduce(five, 1, 2, o); },
         ringCount("leftRotateReduce", all, 5)},
        {"switchKey", [&](RingCt &o) { eval.switchKey(five, switch_key, o, true); },
         ringCount("switchKey", all, 5)},
        {"innerProduct",
         [&](RingCt &o) { eval.innerProduct(pts.cbegin(), pts.cend(), fives.cbegin(), o); },
         "Size should be 2"},
        {"decrypt",
         [&](RingCt &) {
             Message out;
             decryptor.decrypt(five, secretKey(), out);
         },
         ringCount("decrypt", all, 5)},
        {"decrypt into a plaintext",
         [&](RingCt &) {
             Plaintext out(context());
             decryptor.decrypt(five, secretKey(), out);
         },
         ringCount("decrypt", all, 5)},
        {"partialDecrypt", [&](RingCt &o) { decryptor.partialDecrypt(five, secretKey(), o); },
         "[partialDecrypt] Size of Ciphertext should be 2"},
        {"conversionToReal", [&](RingCt &o) { RingPacker().conversionToReal(five, o); },
         ringCount("conversionToReal", all, 5)},
        {"conversionToComplex", [&](RingCt &o) { RingPacker().conversionToComplex(five, o); },
         ringCount("conversionToComplex", all, 5)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        expectRefusedKeepingOutput(row.call, row.message);
    }
    // A module ciphertext of another count, on an evaluator of its context.
    const auto module_ctx = rankFourContext();
    const u64 rank = getRank(module_ctx);
    ModuleCt module_short(module_ctx, false, true);
    module_short.setNumPoly(rank);
    ModuleCt module_out(module_ctx, false, true);
    fillResidues(module_out.getPoly(0), 9);
    const auto module_before = ciphertextWords(module_out);
    const HomEvaluator module_eval(module_ctx);
    const std::string module_clause = "[negate] The ciphertext holds " + std::to_string(rank) +
                                      " polynomials, which a module ciphertext of rank " +
                                      std::to_string(rank) + " never holds (" +
                                      std::to_string(rank + 1) + ")";
    expectThrowsMessage([&] { module_eval.negate(module_short, module_out); }, module_clause);
    EXPECT_EQ(ciphertextWords(module_out), module_before);

    // The operations in place keep their operand.
    RingCt counted = five;
    counted.setRescaleCounter(1);
    for (const auto &entry : std::vector<std::pair<std::string, std::function<void(RingCt &)>>>{
             {"rescale", [&](RingCt &t) { eval.rescale(t); }},
             {"inverseRescale", [&](RingCt &t) { eval.inverseRescale(t); }}}) {
        SCOPED_TRACE(entry.first);
        RingCt target = counted;
        expectThrowsMessage([&] { entry.second(target); }, ringCount(entry.first, all, 5));
        EXPECT_EQ(ciphertextWords(target), ciphertextWords(counted));
    }
}

} // namespace
} // namespace Quelt::test
