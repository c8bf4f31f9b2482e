/*
 * Tests the multi-secret (MSRLWE) evaluation path: splitting a ciphertext into mask and bodies and
 * joining them again, rotations in single, hoisted, lazy and light forms, conjugation, rotation
 * sums, inner products, and adding a modDown of a bx to the bodies. Most tests run on two
 * contexts, of two and three secrets, through a parameterized fixture that reaches one key set per
 * context, built once in function statics. Results are checked word for word against another route
 * to the same value (the facade against the member, a stand-alone build against the evaluator,
 * hoisted against single), and by decryption error against a bound. The refusal tests expect each
 * bad operand to be named by a set message, in a fixed order, with outputs left as they were; the
 * key-file tests save a pack, spoil one file and expect every rotation entry to name it.
 */
#include "eval/MultiSecretEvaluator.hpp"
#include "Quelt/Bx.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/ConstantEvaluator.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/LevelEvaluator.hpp"
#include "eval/RotationEvaluator.hpp"
#include "foundation/WordArith.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/ModularReference.hpp"
#include "support/MultiSecretTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
using Impl = HomEvaluatorImpl;

// Both accessors return the support contexts by reference, so the fixture's parameter compares
// equal, as a shared pointer, to one of them in multiSecretEvaluatorKeysOf.
const std::shared_ptr<ContextContent> &twoSecrets() { return msTwoSecrets(); }
const std::shared_ptr<ContextContent> &multiSecretEvaluatorThreeSecrets() {
    return msThreeSecrets();
}

// The number of full slots, 2^logFullSlots; with a log of 9 it is 512. A rotation by this amount
// moves no slot.
u64 multiSecretEvaluatorHalfDegree(const std::shared_ptr<ContextContent> &multiSecretEvaluatorCtx) {
    return u64{1} << getLogFullSlots(multiSecretEvaluatorCtx);
}

// A multi-secret key with a pack holding the conjugation key and the
// rotation keys of 1, 2 and N/2 - 1 (3 is reached through 1 and 2).
struct MultiSecretEvaluatorMsKeys {
    // The body runs after both members are built, in declaration order (scheme, then pack), so the
    // generator can read scheme.key and write into pack. Rotation by 3 gets no key of its own, so
    // the tests that rotate by 3 need a route through 1 and 2.
    explicit MultiSecretEvaluatorMsKeys(
        const std::shared_ptr<ContextContent> &multiSecretEvaluatorCtx)
        : scheme(multiSecretEvaluatorCtx), pack(multiSecretEvaluatorCtx) {
        const KeyGenerator generator(multiSecretEvaluatorCtx, scheme.key, pack);
        generator.genConjKey();
        for (u64 idx :
             {u64{1}, u64{2}, multiSecretEvaluatorHalfDegree(multiSecretEvaluatorCtx) - 1})
            generator.genLeftRotKey(idx);
    }
    // Declared before pack, so it is built first; the generator in the constructor body needs
    // both.
    SchemeKeys<EncryptionType::MSRLWE> scheme;
    KeyPack pack;
};

// Keys are built on first use and kept for the whole run. The two-secret context gets its own set;
// any other context, whatever it is, gets the three-secret set.
const MultiSecretEvaluatorMsKeys &
multiSecretEvaluatorKeysOf(const std::shared_ptr<ContextContent> &multiSecretEvaluatorCtx) {
    if (multiSecretEvaluatorCtx == twoSecrets()) {
        static const MultiSecretEvaluatorMsKeys keys(twoSecrets());
        return keys;
    }
    static const MultiSecretEvaluatorMsKeys keys(multiSecretEvaluatorThreeSecrets());
    return keys;
}

// Fresh encryptions carry an error of about 21 sqrt(N) / 2^40 per slot; sums
// of two stay far below this bound.
constexpr double kMultiSecretEvaluatorBound = 1e-6;
// Every fixture encryption is at this level; the inner-product test also uses the level below it,
// so it must stay at least 1.
constexpr u64 kMultiSecretEvaluatorLevel = 3;

// A bitwise comparison of every word of the two ciphertexts, not of decrypted values, so any
// difference in rounding fails.
void expectSame(const MsCiphertext &a, const MsCiphertext &b) {
    EXPECT_EQ(ciphertextWords(a), ciphertextWords(b));
}

// Parameterized by context; ctx_ is taken from GetParam when the fixture is built, and each test
// gets a fresh fixture and so the same random sequence.
class HomEvaluatorMultiSecretTest : public testing::TestWithParam<std::shared_ptr<ContextContent>> {
protected:
    const std::shared_ptr<ContextContent> &multiSecretEvaluatorCtx() const { return ctx_; }
    u64 secrets() const { return getNumSecret(ctx_); }
    u64 half() const { return multiSecretEvaluatorHalfDegree(ctx_); }
    const MultiSecretEvaluatorMsKeys &keys() const { return multiSecretEvaluatorKeysOf(ctx_); }

    // One message vector per secret, drawn from the fixture's seeded generator, so two calls in
    // one test give different messages.
    Messages messages() { return randomMessages(getLogFullSlots(ctx_), secrets(), rng_); }
    // The counter defaults to 0; the modDown test passes 1 so the bx and the ciphertext share a
    // counter.
    MsCiphertext encrypt(const Messages &m, int counter = 0) const {
        return keys().scheme.encrypt(m, kMultiSecretEvaluatorLevel, counter);
    }
    // A ciphertext with a coefficient-encoded message, and one carrying a
    // polynomial more than the context's secrets.
    MsCiphertext coefficientEncoded() {
        // Only the encoding tag changes; the words stay those of a slot-encoded encryption, so
        // refusals of this operand test the tag alone.
        MsCiphertext ct = encrypt(messages());
        ct.setEncodingType(EncodingType::COEFFICIENT);
        return ct;
    }
    // A full ciphertext holds secrets + 1 polynomials (the bodies and the mask); this one holds
    // secrets + 2, one too many.
    MsCiphertext oversized() {
        MsCiphertext ct = encrypt(messages());
        ct.setNumPoly(secrets() + 2);
        return ct;
    }
    // The size the refusals expect, secrets + 1; with two secrets it is "3".
    std::string sizeText() const { return std::to_string(secrets() + 1); }
    // A ciphertext of the other context over the same primes (two secrets
    // for three, three for two) with as many bodies as it can share with
    // this context: two, a short one of three secrets beside the full one
    // of two. Its bodies stand for the other context's secrets.
    const std::shared_ptr<ContextContent> &otherContext() const {
        // Two secrets pick the three-secret context and three pick the two-secret one; both share
        // the same primes.
        return secrets() == 2 ? multiSecretEvaluatorThreeSecrets() : twoSecrets();
    }
    // Encrypted with the other context's keys and cut to two polynomials by shortCiphertext, so
    // its secret count is the other context's.
    MsCiphertext ofOtherSecrets() {
        const auto &other = multiSecretEvaluatorKeysOf(otherContext()).scheme;
        return shortCiphertext(
            other.encrypt(randomMessages(getLogFullSlots(ctx_), other.secrets(), rng_),
                          kMultiSecretEvaluatorLevel),
            2);
    }
    // The operand check's refusal of such a ciphertext.
    std::string otherSecretsText(const std::string &function) const {
        // The other context's count comes first; with this context of two secrets the text ends
        // "(3 and 2)".
        return "[" + function +
               "] The ciphertext does not match the context of the HomEvaluator: the secret count "
               "differs (" +
               std::to_string(getNumSecret(otherContext())) + " and " + std::to_string(secrets()) +
               ")";
    }

    // The fixed seed makes every test's messages the same from run to run.
    std::shared_ptr<ContextContent> ctx_ = GetParam();
    std::mt19937_64 rng_{20261211};
};

} // namespace

// The suffix names each instance by its secret count, giving "2Secrets" and "3Secrets".
INSTANTIATE_TEST_SUITE_P(Contexts, HomEvaluatorMultiSecretTest,
                         testing::Values(twoSecrets(), multiSecretEvaluatorThreeSecrets()),
                         [](const auto &info) {
                             return std::to_string(getNumSecret(info.param)) + "Secrets";
                         });

// No key pack is needed: splitting and combining move polynomials and switch no key.
TEST_P(HomEvaluatorMultiSecretTest, SplitThenCombineRestoresTheCiphertext) {
    const HomEvaluator eval(multiSecretEvaluatorCtx());
    const MsCiphertext full = encrypt(messages());
    // A short ciphertext: the first body and the mask.
    MsCiphertext shortened = full;
    // The mask sits at index secrets(), after the bodies; this copies it to index 1 so that the
    // short form holds body 0 then the mask.
    shortened.getPoly(1) = full.getPoly(secrets());
    shortened.setNumPoly(2);
    // Runs once on the full ciphertext (k = secrets) and once on the short one (k = 1).
    for (const MsCiphertext *ct : std::vector<const MsCiphertext *>{&full, &shortened}) {
        const u64 k = ct->getNumSecret();
        SCOPED_TRACE(k);
        Bx ax(multiSecretEvaluatorCtx(), 1, false);
        // ax takes the single mask polynomial, bx the k bodies.
        Bx bx(multiSecretEvaluatorCtx(), k, false);
        eval.splitMSRLWECiphertext(*ct, ax, bx);
        // After the split, ax holds the mask, polynomial k of the input.
        EXPECT_EQ(QueltTest::wordsOf(ax.getData()->getPoly(0)), QueltTest::wordsOf(ct->getPoly(k)));
        MsCiphertext back = *ct;
        // Every polynomial of back is cleared, from its first limb over its whole data, so the
        // combine must write each word to give back the input.
        for (u64 i = 0; i <= k; ++i)
            std::fill(back.getPoly(i).getLimb(0),
                      back.getPoly(i).getLimb(0) + back.getPoly(i).getData().size(), 0);
        eval.combineMSRLWECiphertext(ax, bx, back);
        expectSame(back, *ct);
    }
    // Bx of zero polynomials, of one, and of one body fewer than secrets, to set off the size
    // refusals of split and combine.
    Bx none(multiSecretEvaluatorCtx(), 0, false);
    Bx one(multiSecretEvaluatorCtx(), 1, false);
    Bx shortBodies(multiSecretEvaluatorCtx(), secrets() - 1, false);
    MsCiphertext out = full;
    // Each case expects its own message; both split cases share kSplitShort, both combine cases
    // kCombineShort.
    expectCases({
        {"split, no mask", [&] { eval.splitMSRLWECiphertext(full, none, one); }, Impl::kSplitShort},
        {"split, a body short", [&] { eval.splitMSRLWECiphertext(full, one, shortBodies); },
         Impl::kSplitShort},
        {"combine, no mask", [&] { eval.combineMSRLWECiphertext(none, shortBodies, out); },
         Impl::kCombineShort},
        {"combine, a body short", [&] { eval.combineMSRLWECiphertext(one, shortBodies, out); },
         Impl::kCombineShort},
    });
    // out began as a copy of full; the refused combines must leave it so.
    expectSame(out, full);
}

// The evaluator and the member are built with no key pack, so any step that needed a key would
// throw.
TEST_P(HomEvaluatorMultiSecretTest, IdentitiesCopyWithoutAKey) {
    // No key at all: every identity completes without one.
    const HomEvaluator eval(multiSecretEvaluatorCtx());
    // An evaluator object used only to reach the member MultiSecretEvaluator, which sees the index
    // without the facade's reduction.
    const Impl owner(multiSecretEvaluatorCtx());
    const MultiSecretEvaluator &ms = owner.multiSecret();
    const Messages m = messages();
    const MsCiphertext ct = encrypt(m);
    const u64 slots = ct.getNumberOfSlots();
    // Fixture ciphertexts fill all slots, so the slot count is the half degree.
    ASSERT_EQ(slots, half());
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);

    // 0 and the slot count both leave every slot in place, and the member treats both as a copy.
    for (u64 idx : {u64{0}, half()}) {
        SCOPED_TRACE(idx);
        ms.leftRotateMSRLWE(ct, idx, out);
        expectSame(out, ct);
        EXPECT_LE(largestSlotError(keys().scheme.decrypt(out), m), kMultiSecretEvaluatorBound);
        ms.rightRotateMSRLWE(ct, idx, out);
        expectSame(out, ct);
        // The facade reduces modulo the slot count before the member sees it.
        eval.leftRotateMSRLWE(ct, idx + slots, out);
        // The facade reduces idx + slots modulo the slot count, to idx, before the member runs.
        expectSame(out, ct);
    }

    // Hoisted by zeros: copies, outs replaced by one per index.
    std::vector<MsCiphertext> outs(5, ct);
    // outs held five entries; after a hoisted call with three indices it holds three, so outputs
    // are replaced, not appended.
    eval.leftRotateMSRLWE(ct, {0, half(), 0}, outs);
    ASSERT_EQ(outs.size(), 3u);
    for (const MsCiphertext &o : outs)
        expectSame(o, ct);

    // Lazy rotations by 0: ct copied, bx left as it was; the chain forms copy bx_in.
    Bx bx(multiSecretEvaluatorCtx(), secrets(), true);
    // A snapshot of bx, to check later that identities leave it alone or copy it.
    const PolynomialVector bx_before = *bx.getData();
    eval.lazyLeftRotateMSRLWE(ct, slots, out, bx);
    expectSame(out, ct);
    EXPECT_EQ(bx.getData()->getSize(), secrets());
    // Starts with one polynomial; the chain form by 0 resizes it to secrets and copies bx_in into
    // it.
    Bx chained(multiSecretEvaluatorCtx(), 1, true);
    eval.lazyLeftRotateMSRLWE(ct, bx, 0, out, chained);
    expectSame(out, ct);
    ASSERT_EQ(chained.getData()->getSize(), secrets());
    for (u64 i = 0; i < secrets(); ++i)
        EXPECT_EQ(QueltTest::wordsOf(chained.getData()->getPoly(i)),
                  QueltTest::wordsOf(bx_before.getPoly(i)));
    // bx is both bx_in and the output; by the slot count the words must come out as they went in.
    eval.lazyLeftRotateMSRLWE(ct, bx, slots, out, bx); // bx_in is bx
    for (u64 i = 0; i < secrets(); ++i)
        EXPECT_EQ(QueltTest::wordsOf(bx.getData()->getPoly(i)),
                  QueltTest::wordsOf(bx_before.getPoly(i)));
    // The member's chain form of the lazy right rotation copies bx_in for 0 and for the half
    // degree alike.
    for (u64 idx : {u64{0}, half()}) {
        PolynomialVector copy(multiSecretEvaluatorCtx(), 1, true, true);
        ms.lazyRightRotateMSRLWE(ct, *bx.getData(), idx, out, copy);
        expectSame(out, ct);
        ASSERT_EQ(copy.getSize(), secrets());
        EXPECT_EQ(QueltTest::wordsOf(copy.getPoly(0)), QueltTest::wordsOf(bx_before.getPoly(0)));
        // The four-argument member form, with no bx_in, refuses both 0 and the half degree with
        // kLazyRightZero.
        expectThrowsMessage([&] { ms.lazyRightRotateMSRLWE(ct, idx, out, copy); },
                            Impl::kLazyRightZero);
    }

    // Light rotation by 0: the mask copied, bx resized to k (from shorter
    // and longer lists).
    for (u64 size : {u64{0}, secrets() + 2}) {
        // The light forms take only the mask, as a one-polynomial Bx.
        Bx a_in(multiSecretEvaluatorCtx(), 1, false);
        a_in.getData()->getPoly(0) = ct.getPoly(secrets());
        Bx a_out(multiSecretEvaluatorCtx(), 1, false);
        Bx light(multiSecretEvaluatorCtx(), size, true);
        // A rotation by the half degree is an identity: the mask is copied and light is resized to
        // secrets, from zero or from secrets + 2 polynomials.
        eval.lightLeftRotateMSRLWE(a_in, half(), a_out, light);
        EXPECT_EQ(QueltTest::wordsOf(a_out.getData()->getPoly(0)),
                  QueltTest::wordsOf(ct.getPoly(secrets())));
        EXPECT_EQ(light.getData()->getSize(), secrets());
        // The chain form resizes from empty and copies bx's words into it.
        Bx lightChain(multiSecretEvaluatorCtx(), 0, true);
        eval.lightLeftRotateMSRLWE(a_in, bx, 0, a_out, lightChain);
        ASSERT_EQ(lightChain.getData()->getSize(), secrets());
        EXPECT_EQ(QueltTest::wordsOf(lightChain.getData()->getPoly(0)),
                  QueltTest::wordsOf(bx_before.getPoly(0)));
    }
}

// The facade reduces by the operand's own slot count, not by the half degree.
TEST_P(HomEvaluatorMultiSecretTest, FacadeReducesByTheOperandsSlotCount) {
    // A ciphertext of half the full slots: a rotation by its slot count is a
    // copy, where the member alone (modulo N/2) would need a key.
    const HomEvaluator eval(multiSecretEvaluatorCtx());
    const Impl owner(multiSecretEvaluatorCtx());
    const MultiSecretEvaluator &ms = owner.multiSecret();
    MsCiphertext ct = encrypt(messages());
    // One log step fewer than full, so slots is half of the half degree.
    ct.setLogSlots(getLogFullSlots(multiSecretEvaluatorCtx()) - 1);
    const u64 slots = ct.getNumberOfSlots();
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    eval.leftRotateMSRLWE(ct, slots, out);
    expectSame(out, ct);
    Bx bx(multiSecretEvaluatorCtx(), secrets(), true);
    // 3 * slots reduces to 0 modulo the operand's slot count, so this is a copy too.
    eval.lazyLeftRotateMSRLWE(ct, 3 * slots, out, bx);
    expectSame(out, ct);
    eval.lazyLeftRotateMSRLWE(ct, bx, slots, out, bx);
    expectSame(out, ct);
    // The member reduces only modulo the half degree, so slots is a real rotation, and with no key
    // it has no route: the message names slots and the half degree.
    expectThrowsMessage(
        [&] { ms.leftRotateMSRLWE(ct, slots, out); },
        unreachableRotation(slots, multiSecretEvaluatorHalfDegree(multiSecretEvaluatorCtx())));
    // The lazy member form finds no key for slots and names it as missing.
    expectThrowsMessage([&] { ms.lazyLeftRotateMSRLWE(ct, slots, out, *bx.getData()); },
                        missingLeftRotKey(slots));
}

// Built on a core and the parts it uses, without the evaluator: a rotation
// (3 through the held keys of 1 and 2) and a rotation sum decrypt to the
// moved slots and give the evaluator's words.
TEST_P(HomEvaluatorMultiSecretTest, StandsAloneOnACoreAndItsParts) {
    // Built in dependency order: the level and constant parts on the core, rotations on those, and
    // the multi-secret part on the core, levels and rotations. Each part refers to the ones before
    // it, so all must live as long as it does.
    const EvaluatorCore core(multiSecretEvaluatorCtx(), keys().pack);
    const LevelEvaluator levels(core);
    const ConstantEvaluator constants(core);
    const RotationEvaluator rotations(core, levels, constants);
    const MultiSecretEvaluator alone(core, levels, rotations);
    const Impl impl(multiSecretEvaluatorCtx(), keys().pack);
    const Messages m = messages();
    const MsCiphertext ct = encrypt(m);
    // The left rotation of each secret's message: slot j takes slot (j + idx) mod size. With 512
    // slots and idx 3, slot 0 takes 3 and slot 510 takes 1.
    auto moved = [&](u64 idx) {
        Messages want = m;
        for (u64 k = 0; k < want.size(); ++k)
            for (u64 j = 0; j < want[k].getSize(); ++j)
                want[k][j] = m[k][(j + idx) % want[k].getSize()];
        return want;
    };
    MsCiphertext got(multiSecretEvaluatorCtx(), false, true),
        want(multiSecretEvaluatorCtx(), false, true);
    // The pack holds no key of 3, so this runs through the keys of 1 and 2.
    alone.leftRotateMSRLWE(ct, 3, got);
    impl.multiSecret().leftRotateMSRLWE(ct, 3, want);
    expectSame(got, want);
    // A looser bound than kMultiSecretEvaluatorBound, since the rotations go through key switches.
    EXPECT_LE(largestSlotError(keys().scheme.decrypt(got), moved(3)), 1e-5);
    const std::vector<MsCiphertext> cts = {ct, ct};
    // The sum of ct rotated by 1 and ct rotated by 2, checked against the evaluator's words and
    // against the sum of the two moved messages.
    alone.rotSumMSRLWE(cts, {1, 2}, got);
    impl.multiSecret().rotSumMSRLWE(cts, {1, 2}, want);
    expectSame(got, want);
    Messages sum = moved(1);
    const Messages two = moved(2);
    for (u64 k = 0; k < sum.size(); ++k)
        for (u64 j = 0; j < sum[k].getSize(); ++j)
            sum[k][j] += two[k][j];
    EXPECT_LE(largestSlotError(keys().scheme.decrypt(got), sum), 1e-5);
}

// The evaluator has no key pack: both amounts are identities, so the sum needs no key.
TEST_P(HomEvaluatorMultiSecretTest, RotationSumOfZerosIsTheSum) {
    const HomEvaluator eval(multiSecretEvaluatorCtx());
    const Messages a = messages();
    const Messages b = messages();
    const MsCiphertext ca = encrypt(a);
    const MsCiphertext cb = encrypt(b);
    std::vector<MsCiphertext> cts = {ca, cb};
    // cts[1] is both the second term and the output; the result must still be the sum of a and b.
    eval.rotSumMSRLWE(cts, {0, half()}, cts[1]); // out may be an input
    Messages want = a;
    for (u64 k = 0; k < secrets(); ++k)
        for (u64 j = 0; j < want[k].getSize(); ++j)
            want[k][j] += b[k][j];
    EXPECT_LE(largestSlotError(keys().scheme.decrypt(cts[1]), want), kMultiSecretEvaluatorBound);
}

// No key pack: modDownBxAndSum divides and adds, and switches no key.
TEST_P(HomEvaluatorMultiSecretTest, ModDownOfTheBxIsAddedToTheBodies) {
    // bx_i = P pt_i over the extended basis (zero on the temporary primes) is
    // exactly divisible by P, so body i decrypts to m_i + pt_i.
    const Impl owner(multiSecretEvaluatorCtx());
    const MultiSecretEvaluator &ms = owner.multiSecret();
    const EnDecoder encoder(multiSecretEvaluatorCtx());
    const Messages m = messages();
    const Messages p = messages();
    // The plaintexts of p share this counter with the ciphertext, so the bodies and the bx line up
    // in scale.
    const int counter = 1;
    const MsCiphertext ct = encrypt(m, counter);
    const u64 length = getLength(multiSecretEvaluatorCtx());
    const std::vector<u64> primes = multiSecretEvaluatorCtx()->getPrimeValues();
    // One polynomial per secret over the extended basis, at the ciphertext's level.
    PolynomialVector bx(multiSecretEvaluatorCtx(), secrets(), true, true);
    bx.setLevel(kMultiSecretEvaluatorLevel);
    for (u64 k = 0; k < secrets(); ++k) {
        const Plaintext pt = encoder.encode(p[k], kMultiSecretEvaluatorLevel, counter);
        Polynomial &poly = bx.getPoly(k);
        std::fill(poly.getLimb(0), poly.getLimb(0) + poly.getData().size(), 0);
        // For each base prime q_i up to the level, p_mod is P mod q_i, where P is the product of
        // the primes from index length on (the temporary primes); with two of them, p_a and p_b,
        // p_mod = (p_a mod q_i)(p_b mod q_i) mod q_i.
        for (u64 i = 0; i <= kMultiSecretEvaluatorLevel; ++i) {
            u64 p_mod = 1;
            for (u64 t = length; t < primes.size(); ++t)
                p_mod = mulModRef(p_mod, primes[t] % primes[i], primes[i]);
            // Each limb of body i becomes P times the plaintext modulo q_i; the limbs of the
            // temporary primes stay zero from the fill above.
            for (u64 j = 0; j < getDegree(multiSecretEvaluatorCtx()); ++j)
                poly.getLimb(i)[j] = mulModRef(pt.getMxData(i)[j], p_mod, primes[i]);
        }
    }
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    // Dividing P pt_i by P gives pt_i exactly, so the output keeps level and counter and each body
    // decrypts to m_i + p_i.
    ms.modDownBxAndSum(bx, ct, out);
    EXPECT_EQ(out.getRescaleCounter(), counter);
    EXPECT_EQ(out.getLevel(), kMultiSecretEvaluatorLevel);
    Messages want = m;
    for (u64 k = 0; k < secrets(); ++k)
        for (u64 j = 0; j < want[k].getSize(); ++j)
            want[k][j] += p[k][j];
    EXPECT_LE(largestSlotError(keys().scheme.decrypt(out), want), kMultiSecretEvaluatorBound);

    // One polynomial fewer than secrets must be refused, with out unchanged.
    PolynomialVector fewer = bx;
    fewer.setSize(secrets() - 1);
    const MsCiphertext before = out;
    expectThrowsMessage([&] { ms.modDownBxAndSum(fewer, ct, out); }, Impl::kBxSizeIncompatible);
    expectSame(out, before);
}

namespace {

// ---- Every key switch: its checks in order, outputs untouched -------------------

} // namespace

// The rotation's three forms compute the same words: the hoisted one (the
// digits of the mask rotated), the lazy one once its bx is divided by P and
// added, and the single one; a right rotation is the left one by N/2 - idx.
TEST_P(HomEvaluatorMultiSecretTest, HoistedAndLazyRotationsEqualTheSingleOne) {
    // The pack holds the keys of 1, 2 and half - 1, so each index below is reachable.
    const Impl owner(multiSecretEvaluatorCtx(), keys().pack);
    const MultiSecretEvaluator &ms = owner.multiSecret();
    const MsCiphertext ct = encrypt(messages());
    // 0 checks the hoisted identity; half - 1 is the amount a right rotation by 1 becomes.
    const std::vector<u64> idxs = {1, 0, 2, half() - 1};
    std::vector<MsCiphertext> hoisted;
    ms.leftRotateMSRLWE(ct, idxs, hoisted);
    ASSERT_EQ(hoisted.size(), idxs.size());
    for (u64 i = 0; i < idxs.size(); ++i) {
        SCOPED_TRACE(idxs[i]);
        MsCiphertext single(multiSecretEvaluatorCtx(), false, true);
        ms.leftRotateMSRLWE(ct, idxs[i], single);
        expectSame(hoisted[i], single);
        // The lazy forms by 0 are covered in the identity test, where a bx is copied, not added.
        if (idxs[i] == 0)
            continue;
        MsCiphertext lazy(multiSecretEvaluatorCtx(), false, true),
            done(multiSecretEvaluatorCtx(), false, true);
        PolynomialVector bx(multiSecretEvaluatorCtx(), secrets(), true, true);
        // The lazy rotation leaves its key-switched part in bx; modDownBxAndSum divides it by P
        // and adds it, which must give the single rotation's words.
        ms.lazyLeftRotateMSRLWE(ct, idxs[i], lazy, bx);
        ms.modDownBxAndSum(bx, lazy, done);
        expectSame(done, single);
    }
    MsCiphertext right(multiSecretEvaluatorCtx(), false, true);
    // Right by 1 is left by half - 1, which is hoisted[3].
    ms.rightRotateMSRLWE(ct, 1, right);
    expectSame(right, hoisted[3]);
}

// keyless and eval differ only in the key pack; cases that need a missing key use keyless, the
// others eval.
TEST_P(HomEvaluatorMultiSecretTest, RotationsRefuseBadOperandsInOrder) {
    const HomEvaluator keyless(multiSecretEvaluatorCtx());
    const HomEvaluator eval(multiSecretEvaluatorCtx(), keys().pack);
    const Impl owner(multiSecretEvaluatorCtx(), keys().pack);
    const MultiSecretEvaluator &ms = owner.multiSecret();
    const MsCiphertext ct = encrypt(messages());
    const MsCiphertext coeff = coefficientEncoded();
    const MsCiphertext wide = oversized();
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    const MsCiphertext before = out;
    // Two entries holding ct: the hoisted refusals must leave both count and words alone.
    std::vector<MsCiphertext> outs(2, ct);
    expectCases({
        {"left, coefficients", [&] { eval.leftRotateMSRLWE(coeff, 1, out); },
         utils::kCoeffEncodedMessage},
        {"left, unreachable", [&] { keyless.leftRotateMSRLWE(ct, 1, out); },
         unreachableRotation(1, multiSecretEvaluatorHalfDegree(multiSecretEvaluatorCtx()))},
        {"right, coefficients", [&] { ms.rightRotateMSRLWE(coeff, 1, out); },
         utils::kCoeffEncodedMessage},
        {"hoisted, coefficients", [&] { eval.leftRotateMSRLWE(coeff, {1}, outs); },
         utils::kCoeffEncodedMessage},
        {"hoisted, size", [&] { eval.leftRotateMSRLWE(wide, {1}, outs); },
         Impl::kMsHoistedSize + sizeText()},
        {"hoisted, key",
         [&] {
             // 0 needs no key, but 3 has no key of its own: the hoisted form names it as missing
             // rather than going through 1 and 2.
             eval.leftRotateMSRLWE(ct, {0, 3}, outs);
         },
         test::missingLeftRotKey(3)},
        {"conjugate, coefficients", [&] { eval.conjugateMSRLWE(coeff, out); },
         utils::kCoeffEncodedMessage},
        {"conjugate, key", [&] { keyless.conjugateMSRLWE(ct, out); }, test::missingConjKey()},
    });
    // No refused call may write its output.
    expectSame(out, before);
    ASSERT_EQ(outs.size(), 2u);
    expectSame(outs[1], ct);
}

// A key file that cannot be used is named alike by every multi-secret
// rotation and the conjugation, as the key pack names it: the key, the call
// that makes it again, the file and why: cut short, a directory under its
// name, removed after the route table named it (the entries that take
// routes say so), or holding a key of a copy of the context with another
// secret count (same identity hash). Every refusal leaves the outputs as
// they were.
TEST_P(HomEvaluatorMultiSecretTest, AKeyFileThatCannotBeUsedIsNamedByEveryRotation) {
    // out starts as ct, so after each refusal it must still equal ct.
    const MsCiphertext ct = encrypt(messages());
    MsCiphertext out = ct;
    std::vector<MsCiphertext> outs;
    // Bx for the lazy and light entries; mask holds the ciphertext's mask, maskOut a copy of it,
    // so a write to maskOut shows.
    Bx bx(multiSecretEvaluatorCtx(), secrets(), true);
    Bx mask(multiSecretEvaluatorCtx(), 1, false);
    mask.getData()->getPoly(0) = ct.getPoly(secrets());
    Bx maskOut = mask;
    Bx lightBx(multiSecretEvaluatorCtx(), 0, true);
    // `route`: the amount has no key of its own, so that a directory under
    // the key's name leaves no step; `table`: a missing key is looked for
    // through the route table.
    const struct {
        // The entry's name in traces.
        const char *entry;
        // The file the spoiled key is stored in.
        const char *file;
        // Set where the amount has no key of its own, so no directory case is run for it.
        bool route;
        // Set where a missing key is looked for through the route table, which spoilKeyFile uses
        // to build the expected message.
        bool table;
        // Calls one rotation entry on the given evaluator.
        std::function<void(const HomEvaluator &)> call;
    } entries[] = {
        {"leftRotateMSRLWE", "RotKey1.bin", false, true,
         [&](const HomEvaluator &e) { e.leftRotateMSRLWE(ct, 1, out); }},
        {"through a route", "RotKey1.bin", true, true,
         [&](const HomEvaluator &e) { e.leftRotateMSRLWE(ct, 3, out); }},
        {"hoisted", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e) { e.leftRotateMSRLWE(ct, {1}, outs); }},
        {"rotSumMSRLWE", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e) { e.rotSumMSRLWE({ct}, {1}, out); }},
        {"lazy", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e) { e.lazyLeftRotateMSRLWE(ct, 1, out, bx); }},
        {"light", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e) { e.lightLeftRotateMSRLWE(mask, 1, maskOut, lightBx); }},
        {"conjugateMSRLWE", "ConjKey.bin", false, false,
         [&](const HomEvaluator &e) { e.conjugateMSRLWE(ct, out); }},
    };
    // The other secret count: three beside two, two beside three.
    const u64 others = secrets() == 2 ? 3 : 2;
    // A copy of this context with another secret count; the assertion below checks that its
    // identity hash is the same, so only the secret count tells the keys apart.
    const std::shared_ptr<ContextContent> copy =
        genMultiSecretContext(multiSecretEvaluatorCtx(), "MsCopy", others);
    ASSERT_EQ(copy->getHash(), multiSecretEvaluatorCtx()->getHash());
    KeyPack ofOthers(copy);
    // Keys made with a fresh secret of the copy, into their own pack, for the OtherCount case.
    const KeyGenerator generator(copy, SecretKeyBase<EncryptionType::MSRLWE>(copy), ofOthers);
    generator.genLeftRotKey(1);
    generator.genConjKey();
    // This context's own keys of rotation 1 and conjugation, saved for every other case.
    KeyPack source(multiSecretEvaluatorCtx());
    const KeyGenerator own(multiSecretEvaluatorCtx(), keys().scheme.key, source);
    own.genLeftRotKey(1);
    own.genConjKey();

    // Each kind of unusable file against each entry; a directory under the key's name is skipped
    // for the route entry.
    for (const UnusableKeyFile bad : kUnusableKeyFiles) {
        for (const auto &e : entries) {
            if (bad == UnusableKeyFile::Directory && e.route)
                continue;
            SCOPED_TRACE(std::string(e.entry) + ", " + unusableKeyFileName(bad));
            // A fresh directory per case; inside the loop this name hides the fixture's keys() and
            // stands for the directory.
            const KeyDirectory keys("ms_rotate_unusable_" + std::to_string(secrets()));
            (bad == UnusableKeyFile::OtherCount ? ofOthers : source).save(keys.dir());
            // The pack reads keys from the directory that was just written.
            KeyPack pack(multiSecretEvaluatorCtx(), keys.dir());
            // Spoils the named file and returns the message every entry must throw.
            const std::string message = spoilKeyFile(bad, keys, pack, e.file, e.table, others);
            // A new evaluator per case on the spoiled pack.
            const HomEvaluator eval(multiSecretEvaluatorCtx(), pack);
            expectThrowsMessage([&] { e.call(eval); }, message);
            expectSame(out, ct);
            EXPECT_EQ(wordsOf(maskOut.getData()->getPoly(0)), wordsOf(mask.getData()->getPoly(0)));
        }
    }
    // The hoisted entry was refused each time, so outs never got an entry.
    EXPECT_TRUE(outs.empty());
}

// leftRotateMSRLWE on two and four secrets (FX): a rotation key file that
// cannot be opened (a directory in place of RotKey1.bin, beside the files of
// 2 and 4) is no step of the routes. A rotation no route reaches names it
// after the pack's unreachable message, the output left as it was; the
// rotation by 1 names it as the file of its key; a route that avoids it
// computes; and with the advice followed on the same pack (the key
// generated into it, or a key file in place of the directory) the refused
// rotation computes.
TEST(MultiSecretRoutesTest, ARotationNoRouteReachesNamesTheKeyFileLeftOut) {
    // Messages come from this fixed seed, not from the fixture.
    std::mt19937_64 rng(20260312);
    for (const u64 secrets : {u64{2}, u64{4}}) {
        // FX contexts of two and four secrets, each with keys of 1, 2 and 4.
        const std::shared_ptr<ContextContent> ctx = fxMultiSecret(secrets);
        const u64 slots = multiSecretEvaluatorHalfDegree(ctx);
        const SchemeKeys<EncryptionType::MSRLWE> scheme(ctx);
        KeyPack source(ctx);
        const KeyGenerator generator(ctx, scheme.key, source);
        for (const u64 idx : {1, 2, 4})
            generator.genLeftRotKey(idx);
        // The stored form of key 1, kept to write back over the directory later.
        const std::string rotKey1 = storedForm(*source.getLeftRotKey(1, 0));
        const Messages m = randomMessages(getLogFullSlots(ctx), secrets, rng);
        const MsCiphertext ct = scheme.encrypt(m, kMultiSecretEvaluatorLevel);
        // Two ways of following the advice, each run on a fresh directory.
        const struct {
            const char *what;
            std::function<void(const KeyDirectory &, const KeyPack &)> follow;
        } advice[] = {
            {"key generated",
             [&](const KeyDirectory &, const KeyPack &pack) {
                 // Gives 3 a key of its own in the same pack, so the spoiled key of 1 is no longer
                 // needed.
                 KeyGenerator(ctx, scheme.key, pack).genLeftRotKey(3);
             }},
            {"key file in place of the directory",
             [&](const KeyDirectory &keys, const KeyPack &) {
                 // Puts key 1's stored form back in place of the directory.
                 replaceKeyFile(keys, "RotKey1.bin", rotKey1);
             }},
        };
        for (const auto &a : advice) {
            SCOPED_TRACE(std::to_string(secrets) + " secrets, " + a.what);
            // Each advice entry starts from a fresh copy of the saved keys.
            const KeyDirectory keys("ms_rotate_left_out");
            source.save(keys.dir());
            KeyPack pack(ctx, keys.dir());
            // The message the rotation by 1 must throw when RotKey1.bin is a directory.
            const std::string direct =
                spoilKeyFile(UnusableKeyFile::Directory, keys, pack, "RotKey1.bin", true, 0);
            const HomEvaluator eval(ctx, pack);
            MsCiphertext out = ct;
            // 3 was reached through 1 and 2; with 1 unusable no route is left, and the message
            // adds the file left out of the routes and why.
            expectThrowsMessage(
                [&] { eval.leftRotateMSRLWE(ct, 3, out); },
                unreachableRotation(3, slots) +
                    leftOutOfRoutes(keys.keyFile("RotKey1.bin"), "it is a directory"));
            expectSame(out, ct);
            expectThrowsMessage([&] { eval.leftRotateMSRLWE(ct, 1, out); }, direct);
            expectSame(out, ct);
            // 6 = 2 + 4 avoids the key of 1 and still computes.
            eval.leftRotateMSRLWE(ct, 6, out);
            EXPECT_LT(largestSlotError(scheme.decrypt(out), slotsRotated(m, 6)),
                      kMultiSecretEvaluatorBound);
            // Follows the advice on the same pack; the rotation by 3 must then compute without a
            // new evaluator.
            a.follow(keys, pack);
            eval.leftRotateMSRLWE(ct, 3, out);
            EXPECT_LT(largestSlotError(scheme.decrypt(out), slotsRotated(m, 3)),
                      kMultiSecretEvaluatorBound);
        }
    }
}

// Key switch, single-operand refusals of other secrets, and rotation-sum refusals, in the order
// the checks run.
TEST_P(HomEvaluatorMultiSecretTest, SwitchesAndSumsRefuseBadOperandsInOrder) {
    const HomEvaluator keyless(multiSecretEvaluatorCtx());
    const HomEvaluator eval(multiSecretEvaluatorCtx(), keys().pack);
    // A generator with no key pack, used only to make the switch key.
    const KeyGenerator generator(multiSecretEvaluatorCtx());
    const SecretKeyBase<EncryptionType::MSRLWE> other(multiSecretEvaluatorCtx());
    // A switch key from the fixture's secret to a new one of the same context.
    const RingSwitchKey switchKey = generator.genSwitchKeyMSRLWE(keys().scheme.key, other);
    const MsCiphertext ct = encrypt(messages());
    const MsCiphertext coeff = coefficientEncoded();
    const MsCiphertext wide = oversized();
    // A short ciphertext of the other context's secrets.
    const MsCiphertext foreign = ofOtherSecrets();
    // Half the slots of ct, so a sum of ct and sparse mixes slot counts.
    MsCiphertext sparse = ct;
    sparse.setLogSlots(ct.getLogSlots() - 1);
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    const MsCiphertext before = out;
    using List = std::vector<MsCiphertext>;
    expectCases({
        {"switch, coefficients", [&] { eval.switchKeyMSRLWE(coeff, switchKey, out); },
         utils::kCoeffEncodedMessage},
        {"switch, size", [&] { eval.switchKeyMSRLWE(wide, switchKey, out); },
         Impl::kSizeShouldBe + sizeText()},
        // A single operand of other secrets would be switched with this
        // context's keys: every key switch refuses it.
        {"switch, other secrets", [&] { eval.switchKeyMSRLWE(foreign, switchKey, out); },
         otherSecretsText("switchKeyMSRLWE")},
        {"rotation, other secrets", [&] { eval.leftRotateMSRLWE(foreign, 1, out); },
         otherSecretsText("leftRotateMSRLWE")},
        {"hoisted rotation, other secrets",
         [&] {
             // out is copied into outs and back, so a write by the refused hoisted call would show
             // in out.
             List outs{out};
             eval.leftRotateMSRLWE(foreign, std::vector<std::uint64_t>{1}, outs);
             out = outs[0];
         },
         otherSecretsText("leftRotateMSRLWE")},
        {"conjugation, other secrets", [&] { eval.conjugateMSRLWE(foreign, out); },
         otherSecretsText("conjugateMSRLWE")},
        {"lazy rotation, other secrets",
         [&] {
             // A bx of secrets polynomials, built in the lambda: only the operand's secret count
             // should be refused.
             Bx bx(multiSecretEvaluatorCtx(), secrets(), true);
             eval.lazyLeftRotateMSRLWE(foreign, 1, out, bx);
         },
         otherSecretsText("lazyLeftRotateMSRLWE")},
        {"sum, empty", [&] { eval.rotSumMSRLWE(List{}, {}, out); }, Impl::kMsRotSumEmpty},
        {"sum, coefficients",
         [&] {
             eval.rotSumMSRLWE(List{coeff, ct}, {1, 1}, out);
         },
         utils::kCoeffEncodedMessage},
        // The keys switch this context's secrets and the sum is labelled
        // with it, with rotations or without.
        {"sum, second term of other secrets",
         [&] {
             // The first term is good; the second is of other secrets and must still be refused.
             eval.rotSumMSRLWE(List{ct, foreign}, {1, 1}, out);
         },
         otherSecretsText("rotSumMSRLWE")},
        {"sum, terms of other secrets, no rotation",
         [&] {
             // No rotation needs a key, yet terms of other secrets are refused.
             eval.rotSumMSRLWE(List{foreign, foreign}, {0, 0}, out);
         },
         otherSecretsText("rotSumMSRLWE")},
        {"sum, operands",
         [&] {
             eval.rotSumMSRLWE(List{ct, sparse}, {1, 1}, out);
         },
         utils::kDifferentLogSlotsMessage},
        {"sum, size",
         [&] {
             eval.rotSumMSRLWE(List{ct, wide}, {1, 1}, out);
         },
         Impl::kMsRotSumSize + sizeText()},
        {"sum, lengths",
         [&] {
             eval.rotSumMSRLWE(List{ct, ct}, {1}, out);
         },
         Impl::kMsRotSumSizes},
        {"sum, key",
         [&] {
             // The index 0 term needs no key; the index 1 term needs the key of 1, which keyless
             // lacks.
             keyless.rotSumMSRLWE(List{ct, ct}, {0, 1}, out);
         },
         test::missingLeftRotKey(1)},
    });
    // Every refused call must leave out as it was built.
    expectSame(out, before);
}

// Refusals of the lazy forms, with and without bx_in, and of the light forms, in check order.
TEST_P(HomEvaluatorMultiSecretTest, LazyAndLightRotationsRefuseBadOperandsInOrder) {
    const HomEvaluator keyless(multiSecretEvaluatorCtx());
    const HomEvaluator eval(multiSecretEvaluatorCtx(), keys().pack);
    const MsCiphertext ct = encrypt(messages());
    const MsCiphertext coeff = coefficientEncoded();
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    Bx bx(multiSecretEvaluatorCtx(), secrets(), true);
    // One polynomial fewer than secrets, for the short bx cases.
    Bx shortBx(multiSecretEvaluatorCtx(), secrets() - 1, true);
    Bx mask(multiSecretEvaluatorCtx(), 1, false);
    mask.getData()->getPoly(0) = ct.getPoly(secrets());
    Bx maskOut(multiSecretEvaluatorCtx(), 1, false);
    // A Bx of no polynomials, refused as a mask.
    Bx empty(multiSecretEvaluatorCtx(), 0, false);
    Bx lightBx(multiSecretEvaluatorCtx(), 0, true);
    // Passed as both output mask and bx, which the light form refuses.
    Bx holder(multiSecretEvaluatorCtx(), 1, true);
    // A copy brought to coefficient form, so its mask is not in NTT form.
    MsCiphertext coeffForm = ct;
    coeffForm.backwardNTT();
    Bx coeffMask(multiSecretEvaluatorCtx(), 1, false);
    coeffMask.getData()->getPoly(0) = coeffForm.getPoly(secrets());
    // A ring of another degree.
    const Bx foreignMask(
        makeContext(getLogFullSlots(multiSecretEvaluatorCtx()) + 2, 3, 40, 40, 40, 3), 1, true);
    // foreignMask is built on a context of log degree logFullSlots + 2, twice this context's
    // degree, since the full slots are half the degree.
    expectCases({
        {"lazy, coefficients", [&] { eval.lazyLeftRotateMSRLWE(coeff, 1, out, bx); },
         utils::kCoeffEncodedMessage},
        {"lazy, bx short", [&] { eval.lazyLeftRotateMSRLWE(ct, 1, out, shortBx); },
         Impl::kLazyBxShort},
        {"lazy, key", [&] { keyless.lazyLeftRotateMSRLWE(ct, 1, out, bx); }, missingLeftRotKey(1)},
        {"lazy chain, coefficients", [&] { eval.lazyLeftRotateMSRLWE(coeff, bx, 1, out, bx); },
         utils::kCoeffEncodedMessage},
        {"lazy chain, bx_in short", [&] { eval.lazyLeftRotateMSRLWE(ct, shortBx, 1, out, bx); },
         Impl::kLazyBxShort},
        {"lazy chain, bx short", [&] { eval.lazyLeftRotateMSRLWE(ct, bx, 1, out, shortBx); },
         Impl::kLazyBxShort},
        {"lazy chain, key", [&] { keyless.lazyLeftRotateMSRLWE(ct, bx, 1, out, bx); },
         missingLeftRotKey(1)},
        {"light, no mask", [&] { eval.lightLeftRotateMSRLWE(empty, 1, maskOut, lightBx); },
         Impl::kBxNoPolynomial},
        {"light, mask of another ring",
         [&] { eval.lightLeftRotateMSRLWE(foreignMask, 1, maskOut, lightBx); },
         "[lightLeftRotateMSRLWE] The mask Bx does not match the context of the HomEvaluator"},
        {"light, mask in coefficient form",
         [&] { eval.lightLeftRotateMSRLWE(coeffMask, 1, maskOut, lightBx); },
         "[lightLeftRotateMSRLWE] The mask Bx is in coefficient form; the operation needs NTT "
         "form"},
        {"light chain, mask in coefficient form",
         [&] { eval.lightLeftRotateMSRLWE(coeffMask, bx, 1, maskOut, lightBx); },
         "[lightLeftRotateMSRLWE] The mask Bx is in coefficient form; the operation needs NTT "
         "form"},
        {"light, mask in bx", [&] { eval.lightLeftRotateMSRLWE(mask, 1, holder, holder); },
         Impl::kLightMaskInBx},
        {"light, key", [&] { keyless.lightLeftRotateMSRLWE(mask, 1, maskOut, lightBx); },
         missingLeftRotKey(1)},
        {"light chain, bx_in short",
         [&] { eval.lightLeftRotateMSRLWE(mask, shortBx, 1, maskOut, lightBx); },
         Impl::kLightBxShort},
        {"light chain, key", [&] { keyless.lightLeftRotateMSRLWE(mask, bx, 1, maskOut, lightBx); },
         missingLeftRotKey(1)},
    });
}

// Each case passes a plaintext range and a ciphertext iterator of the same count.
TEST_P(HomEvaluatorMultiSecretTest, InnerProductRefusesBadOperandsInOrder) {
    const HomEvaluator eval(multiSecretEvaluatorCtx(), keys().pack);
    const EnDecoder encoder(multiSecretEvaluatorCtx());
    const MsCiphertext ct = encrypt(messages());
    // One level below the plaintexts in pts.
    MsCiphertext lower = ct;
    lower.setLevel(kMultiSecretEvaluatorLevel - 1);
    // Two plaintexts at the ciphertexts' level with counter 0: the good weights.
    const std::vector<Plaintext> pts = {
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 0),
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 0)};
    // The first weight is one level below the ciphertexts.
    const std::vector<Plaintext> below = {
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel - 1, 0),
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 0)};
    // The second weight is encoded without the NTT, so it is in coefficient form.
    const std::vector<Plaintext> unscaled = {
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 0),
        encoder.encodeWithoutNTT(messages()[0], kMultiSecretEvaluatorLevel, 0)};
    const std::vector<MsCiphertext> good = {ct, ct};
    const std::vector<MsCiphertext> wide = {ct, oversized()};
    const std::vector<MsCiphertext> coeff = {ct, coefficientEncoded()};
    // Terms at two levels, for the level check.
    const std::vector<MsCiphertext> levels = {ct, lower};
    // Plaintexts a level above the ciphertexts, whose scale is not theirs.
    const std::vector<MsCiphertext> lowered = {lower, lower};
    // Terms of the other context, whose bodies the sum would carry under
    // this context's secrets.
    const std::vector<MsCiphertext> others = {ofOtherSecrets(), ofOtherSecrets()};
    // A term or a weight that owes a rescaling: the sum's counter 1 stands
    // for the product of two counter-0 scales only.
    const MsCiphertext counted = encrypt(messages(), 1);
    // The second term has counter 1.
    const std::vector<MsCiphertext> counted_cts = {ct, counted};
    // The second weight has counter 1.
    const std::vector<Plaintext> counted_pts = {
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 0),
        encoder.encode(messages()[0], kMultiSecretEvaluatorLevel, 1)};
    MsCiphertext out(multiSecretEvaluatorCtx(), false, true);
    const MsCiphertext before = out;
    // With two secrets the text is kMsInnerProductLength, "3", kMsInnerProductLengthNow, "4".
    const std::string length = Impl::kMsInnerProductLength + sizeText() +
                               Impl::kMsInnerProductLengthNow + std::to_string(secrets() + 2);
    // An empty range (begin to begin) is refused first.
    expectCases({
        {"empty", [&] { eval.innerProductMSRLWE(pts.begin(), pts.begin(), good.begin(), out); },
         Impl::kMsInnerProductEmpty},
        {"length", [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), wide.begin(), out); },
         length},
        {"coefficients",
         [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), coeff.begin(), out); },
         utils::kCoeffEncodedMessage},
        {"levels", [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), levels.begin(), out); },
         "Operands have different levels."},
        {"terms of other secrets",
         [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), others.begin(), out); },
         otherSecretsText("innerProductMSRLWE")},
        {"plaintext in coefficient form",
         [&] { eval.innerProductMSRLWE(unscaled.begin(), unscaled.end(), good.begin(), out); },
         "[innerProductMSRLWE] The plaintext is in coefficient form; the operation needs NTT "
         "form"},
        {"plaintext below",
         [&] { eval.innerProductMSRLWE(below.begin(), below.end(), good.begin(), out); },
         "[innerProductMSRLWE] A plaintext is below the level of the ciphertexts"},
        {"plaintext above with another scale",
         [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), lowered.begin(), out); },
         "[innerProductMSRLWE] A plaintext is above the level of the ciphertexts with another "
         "scale"},
        {"ciphertext counter",
         [&] { eval.innerProductMSRLWE(pts.begin(), pts.end(), counted_cts.begin(), out); },
         Impl::kRescaleCountersNotZero},
        {"plaintext counter",
         [&] {
             eval.innerProductMSRLWE(counted_pts.begin(), counted_pts.end(), good.begin(), out);
         },
         Impl::kRescaleCountersNotZero},
    });
    expectSame(out, before);
}

// A preset context of two secrets, with only the key of rotation 1.
TEST(HomEvaluatorMultiSecretPresetTest, FGbD12NS2L1RotationMovesTheSlots) {
    static const auto multiSecretEvaluatorCtx = makeContext(ParameterPreset::FGbD12NS2L1);
    SchemeKeys<EncryptionType::MSRLWE> scheme(multiSecretEvaluatorCtx);
    KeyPack pack(multiSecretEvaluatorCtx);
    KeyGenerator(multiSecretEvaluatorCtx, scheme.key, pack).genLeftRotKey(1);
    std::mt19937_64 rng(7);
    const Messages m = randomMessages(getLogFullSlots(multiSecretEvaluatorCtx), 2, rng);
    // Encrypted at the context's encryption level, not at the fixture's level.
    const MsCiphertext ct = scheme.encrypt(m, getEncryptionLevel(multiSecretEvaluatorCtx));
    const HomEvaluator eval(multiSecretEvaluatorCtx, pack);
    MsCiphertext out(multiSecretEvaluatorCtx, false, true);
    // A rotation by the slot count is reduced to 0 by the facade: a copy.
    eval.leftRotateMSRLWE(ct, ct.getNumberOfSlots(), out);
    expectSame(out, ct);
    EXPECT_LE(largestSlotError(scheme.decrypt(out), m), kMultiSecretEvaluatorBound);
    // Uses the key of 1 directly; the looser bound covers the key switch.
    eval.leftRotateMSRLWE(ct, 1, out);
    Messages want = m;
    for (u64 k = 0; k < want.size(); ++k)
        for (u64 j = 0; j < want[k].getSize(); ++j)
            want[k][j] = m[k][(j + 1) % want[k].getSize()];
    EXPECT_LE(largestSlotError(scheme.decrypt(out), want), 1e-5);
}

} // namespace Quelt::test
