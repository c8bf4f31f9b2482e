#include "Quelt/Bx.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

// Keys switch with an error far below the FX scale (2^40 and more): after a
// rotation or a conjugation the slots stay within 2^-20 of the plain result.
constexpr double kHomEvaluatorRotateBound = 0x1p-20;

Message homEvaluatorRotateRotatedLeft(const Message &m, u64 idx) {
    Message out = m;
    const u64 n = m.getSize();
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(idx % n), out.end());
    return out;
}

Message conjugated(const Message &m) {
    Message out = m;
    for (auto &slot : out)
        slot = std::conj(slot);
    return out;
}

void expectSameWords(const CiphertextBase<EncryptionType::RLWE> &a,
                     const CiphertextBase<EncryptionType::RLWE> &b) {
    ASSERT_EQ(a.getNumPoly(), b.getNumPoly());
    EXPECT_EQ(a.getLevel(), b.getLevel());
    EXPECT_EQ(a.getLogSlots(), b.getLogSlots());
    EXPECT_EQ(a.getRescaleCounter(), b.getRescaleCounter());
    for (u64 i = 0; i < a.getNumPoly(); ++i)
        EXPECT_EQ(wordsOf(a.getPoly(i)), wordsOf(b.getPoly(i))) << "polynomial " << i;
}

class HomEvaluatorRotateTest : public SchemeFixture {
protected:
    static u64 homEvaluatorRotateHalfDegree() { return u64{1} << getLogFullSlots(context()); }
};

} // namespace

TEST_F(HomEvaluatorRotateTest, LeftAndRightRotationsMoveTheSlots) {
    const u64 half = homEvaluatorRotateHalfDegree();
    const HomEvaluator eval(context(), rotationPack({1, 3, half - 1, half - 3}));
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    for (u64 idx : {u64{1}, u64{3}, half - 1}) {
        SCOPED_TRACE(idx);
        RingCiphertext left(context(), false, true);
        eval.leftRotate(ct, idx, left);
        EXPECT_LT(maxError(decrypt(left), homEvaluatorRotateRotatedLeft(m, idx)),
                  kHomEvaluatorRotateBound);
        EXPECT_EQ(left.getLevel(), ct.getLevel());
        EXPECT_EQ(left.getLogSlots(), ct.getLogSlots());
        // Right by idx is left by N/2 - idx, word for word.
        RingCiphertext right(context(), false, true);
        eval.rightRotate(ct, half - idx, right);
        expectSameWords(right, left);
    }
}

TEST_F(HomEvaluatorRotateTest, TheFacadeReducesAmountsModuloTheSlotCount) {
    const u64 half = homEvaluatorRotateHalfDegree();
    const HomEvaluator eval(context(), rotationPack({1}));
    const RingCiphertext ct = encrypt(randomMessage());
    RingCiphertext by1(context(), false, true), byMore(context(), false, true);
    eval.leftRotate(ct, 1, by1);
    eval.leftRotate(ct, half + 1, byMore);
    expectSameWords(byMore, by1);
    // A whole turn, and zero, copy the input exactly without a key.
    const HomEvaluator keyless(context());
    for (u64 idx : {u64{0}, half}) {
        RingCiphertext copy(context(), false, true);
        keyless.leftRotate(ct, idx, copy);
        expectSameWords(copy, ct);
        keyless.rightRotate(ct, idx, copy);
        expectSameWords(copy, ct);
    }
    // Messages reduce by their own size: log slots 3 rotated by 9 moves by 1.
    const Message small = [] {
        Message m(3);
        for (u64 i = 0; i < 8; ++i)
            m[i] = {double(i), -double(i)};
        return m;
    }();
    Message out;
    eval.leftRotate(small, 9, out);
    EXPECT_EQ(maxError(out, homEvaluatorRotateRotatedLeft(small, 1)), 0.0);
}

TEST_F(HomEvaluatorRotateTest, RotationsCompose) {
    const HomEvaluator eval(context(), rotationPack({3, 5, 8}));
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    RingCiphertext twice(context(), false, true), once(context(), false, true);
    eval.leftRotate(ct, 3, twice);
    eval.leftRotate(twice, 5, twice);
    eval.leftRotate(ct, 8, once);
    EXPECT_LT(maxError(decrypt(twice), homEvaluatorRotateRotatedLeft(m, 8)),
              kHomEvaluatorRotateBound);
    EXPECT_LT(maxError(decrypt(twice), decrypt(once)), kHomEvaluatorRotateBound);
}

TEST_F(HomEvaluatorRotateTest, MissingKeysAreRotatedThroughHeldOnes) {
    // Power-of-two keys only: 5 and 13 are reached through their sums.
    std::vector<u64> powers;
    for (u64 k = 1; k < homEvaluatorRotateHalfDegree(); k *= 2)
        powers.push_back(k);
    const HomEvaluator eval(context(), rotationPack(powers));
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    for (u64 idx : {u64{5}, u64{13}}) {
        SCOPED_TRACE(idx);
        RingCiphertext out(context(), false, true);
        eval.leftRotate(ct, idx, out);
        EXPECT_LT(maxError(decrypt(out), homEvaluatorRotateRotatedLeft(m, idx)),
                  kHomEvaluatorRotateBound);
        // In place as well.
        RingCiphertext same = ct;
        eval.leftRotate(same, idx, same);
        expectSameWords(same, out);
    }
}

TEST_F(HomEvaluatorRotateTest, RefusalsInTheirOrder) {
    const HomEvaluator keyless(context());
    const RingCiphertext ct = encrypt(randomMessage());
    RingCiphertext out(context(), false, true);
    const RingCiphertext before = out;

    RingCiphertext coefficients = ct;
    coefficients.setEncodingType(EncodingType::COEFFICIENT);
    coefficients.setNumPoly(3); // both rules broken: the encoding is reported
    expectThrowsMessage([&] { keyless.leftRotate(coefficients, 1, out); },
                        utils::kCoeffEncodedMessage);
    expectThrowsMessage([&] { keyless.conjugate(coefficients, out); }, utils::kCoeffEncodedMessage);
    RingCiphertext three = ct;
    three.setNumPoly(3);
    expectThrowsMessage([&] { keyless.leftRotate(three, 1, out); }, HomEvaluatorImpl::kSizeNotTwo);
    expectThrowsMessage([&] { keyless.conjugate(three, out); }, HomEvaluatorImpl::kSizeNotTwo);
    // No key and no route: the key pack's message; no conjugation key.
    const u64 slots = u64{1} << getLogFullSlots(context());
    expectThrowsMessage([&] { keyless.leftRotate(ct, 1, out); },
                        test::unreachableRotation(1, slots));
    // A right rotation by k is the left rotation by slots - k.
    expectThrowsMessage([&] { keyless.rightRotate(ct, 1, out); },
                        test::unreachableRotation(slots - 1, slots));
    expectThrowsMessage([&] { keyless.conjugate(ct, out); }, test::missingConjKey());
    // Only a key of 2: odd amounts are out of reach.
    const HomEvaluator evens(context(), rotationPack({2}));
    expectThrowsMessage([&] { evens.leftRotate(ct, 1, out); }, test::unreachableRotation(1, slots));
    // Inside a rotate-reduce: the amount that has no route is named.
    expectThrowsMessage([&] { evens.leftRotateReduce(ct, 3, 2, out); },
                        test::unreachableRotation(3, slots));
    expectSameWords(out, before);
}

// A key file that cannot be used is named alike by every entry that reads
// it, as the key pack names it: the key, the call that makes it again, the
// file and why: cut short (with the archive's count of the bytes missing),
// a directory under its name, removed after the route table named it (the
// entries that take routes say so), or holding a key of the two-secret copy
// of the context (same identity hash). Every refusal leaves the output as
// it was. (A directory is no key file for the routes, which then have no
// step: ARotationNoRouteReachesNamesTheKeyFileLeftOut.)
TEST_F(HomEvaluatorRotateTest, AKeyFileThatCannotBeUsedIsNamedByEveryEntry) {
    const RingCiphertext ct = encrypt(randomMessage());
    const u64 slots = u64{1} << getLogFullSlots(context());
    std::vector<RingCiphertext> outs;
    using Call = std::function<void(const HomEvaluator &, RingCiphertext &)>;
    // `route`: the amount has no key of its own, so that a directory under
    // the key's name leaves no step; `table`: a missing key is looked for
    // through the route table.
    const struct {
        const char *entry;
        const char *file;
        bool route;
        bool table;
        Call call;
    } entries[] = {
        {"leftRotate", "RotKey1.bin", false, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.leftRotate(ct, 1, out); }},
        {"rightRotate", "RotKey1.bin", false, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.rightRotate(ct, slots - 1, out); }},
        {"leftRotate through a route", "RotKey1.bin", true, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.leftRotate(ct, 3, out); }},
        {"rightRotate through a route", "RotKey1.bin", true, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.rightRotate(ct, 1, out); }},
        {"leftRotateReduce", "RotKey1.bin", false, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.leftRotateReduce(ct, 1, 2, out); }},
        {"rightRotateReduce through a route", "RotKey1.bin", true, true,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.rightRotateReduce(ct, 1, 2, out); }},
        {"hoisted", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e, RingCiphertext &) { e.leftRotate(ct, {1}, outs); }},
        {"rotSum", "RotKey1.bin", false, false,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.rotSum({ct}, {1}, out); }},
        {"conjugate", "ConjKey.bin", false, false,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.conjugate(ct, out); }},
        {"killImag", "ConjKey.bin", false, false,
         [&](const HomEvaluator &e, RingCiphertext &out) { e.killImag(ct, out); }},
    };
    const std::shared_ptr<ContextContent> twoSecrets = genMultiSecretContext(context(), "FXNS2", 2);
    ASSERT_EQ(twoSecrets->getHash(), context()->getHash());
    KeyPack ofTwoSecrets(twoSecrets);
    const KeyGenerator generator(twoSecrets, SecretKeyBase<EncryptionType::MSRLWE>(twoSecrets),
                                 ofTwoSecrets);
    generator.genLeftRotKey(1);
    generator.genConjKey();
    const KeyPack source = rotationPack({1});

    for (const UnusableKeyFile bad : kUnusableKeyFiles) {
        for (const auto &e : entries) {
            if (bad == UnusableKeyFile::Directory && e.route)
                continue;
            SCOPED_TRACE(std::string(e.entry) + ", " + unusableKeyFileName(bad));
            const KeyDirectory keys("rotate_unusable");
            (bad == UnusableKeyFile::OtherCount ? ofTwoSecrets : source).save(keys.dir());
            KeyPack pack(context(), keys.dir());
            const std::string message = spoilKeyFile(bad, keys, pack, e.file, e.table, 2);
            const HomEvaluator eval(context(), pack);
            expectRefusedKeepingOutput([&](RingCiphertext &out) { e.call(eval, out); }, message);
        }
    }
    EXPECT_TRUE(outs.empty());
}

// A rotation key file that cannot be opened (here a directory in place of
// RotKey1.bin, beside the files of 2 and 4) is no step of the routes. A
// rotation no route reaches then names it after the pack's unreachable
// message, whatever entry asks, the output left word for word as it was;
// the rotation by 1 itself names it as the file of its key. Routes that
// avoid it compute. With the advice followed on the same pack (the key
// generated into it, or a key file in place of the directory) the refused
// rotation computes. A table of the held keys alone names no file.
TEST_F(HomEvaluatorRotateTest, ARotationNoRouteReachesNamesTheKeyFileLeftOut) {
    const u64 slots = homEvaluatorRotateHalfDegree();
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    const KeyPack source = rotationPack({1, 2, 4});
    const std::string rotKey1 = storedForm(*source.getLeftRotKey(1, 0));
    const auto plus = [](const Message &a, const Message &b) {
        Message sum = a;
        for (u64 i = 0; i < sum.getSize(); ++i)
            sum[i] += b[i];
        return sum;
    };
    // A pack on a key directory of the source's keys, RotKey1.bin a
    // directory; the refusal of the rotation by 1 comes back in `direct`.
    struct Spoiled {
        explicit Spoiled(const KeyPack &source) {
            source.save(keys.dir());
            direct = spoilKeyFile(UnusableKeyFile::Directory, keys, pack, "RotKey1.bin", true, 0);
        }
        const KeyDirectory keys{"rotate_left_out"};
        KeyPack pack{context(), keys.dir()};
        std::string direct;
        std::string leftOut() const {
            return leftOutOfRoutes(keys.keyFile("RotKey1.bin"), "it is a directory");
        }
    };
    using Call = std::function<void(const HomEvaluator &, RingCiphertext &)>;
    // `amount`: the left rotation no route reaches.
    const struct {
        const char *entry;
        Call call;
        u64 amount;
        Message want;
    } refused[] = {
        {"leftRotate", [&](const HomEvaluator &e, RingCiphertext &o) { e.leftRotate(ct, 3, o); }, 3,
         rotatedLeft(m, 3)},
        {"rightRotate", [&](const HomEvaluator &e, RingCiphertext &o) { e.rightRotate(ct, 1, o); },
         slots - 1, rotatedLeft(m, slots - 1)},
        {"leftRotateReduce",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.leftRotateReduce(ct, 3, 2, o); }, 3,
         plus(m, rotatedLeft(m, 3))},
        {"rightRotateReduce",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.rightRotateReduce(ct, 1, 2, o); },
         slots - 1, plus(m, rotatedLeft(m, slots - 1))},
    };
    const struct {
        const char *what;
        std::function<void(const Spoiled &, u64)> follow;
    } advice[] = {
        {"key generated",
         [&](const Spoiled &spoiled, u64 amount) {
             KeyGenerator(context(), secretKey(), spoiled.pack).genLeftRotKey(amount);
         }},
        {"key file in place of the directory",
         [&](const Spoiled &spoiled, u64) {
             replaceKeyFile(spoiled.keys, "RotKey1.bin", rotKey1);
         }},
    };
    for (const auto &r : refused) {
        for (const auto &a : advice) {
            SCOPED_TRACE(std::string(r.entry) + ", " + a.what);
            const Spoiled spoiled(source);
            const HomEvaluator eval(context(), spoiled.pack);
            expectRefusedKeepingOutput([&](RingCiphertext &out) { r.call(eval, out); },
                                       unreachableRotation(r.amount, slots) + spoiled.leftOut());
            a.follow(spoiled, r.amount);
            RingCiphertext out(context(), false, true);
            r.call(eval, out);
            EXPECT_LT(maxError(decrypt(out), r.want), kHomEvaluatorRotateBound);
        }
    }

    Spoiled spoiled(source);
    const HomEvaluator eval(context(), spoiled.pack);
    expectRefusedKeepingOutput([&](RingCiphertext &out) { eval.leftRotate(ct, 1, out); },
                               spoiled.direct);
    const struct {
        const char *entry;
        Call call;
        Message want;
    } computed[] = {
        {"leftRotate by 4",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.leftRotate(ct, 4, o); },
         rotatedLeft(m, 4)},
        {"leftRotate by 6",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.leftRotate(ct, 6, o); },
         rotatedLeft(m, 6)},
        {"rightRotate by slots - 6",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.rightRotate(ct, slots - 6, o); },
         rotatedLeft(m, 6)},
        {"leftRotateReduce by 2",
         [&](const HomEvaluator &e, RingCiphertext &o) { e.leftRotateReduce(ct, 2, 4, o); },
         plus(plus(m, rotatedLeft(m, 2)), plus(rotatedLeft(m, 4), rotatedLeft(m, 6)))},
    };
    for (const auto &c : computed) {
        SCOPED_TRACE(c.entry);
        RingCiphertext out(context(), false, true);
        c.call(eval, out);
        EXPECT_LT(maxError(decrypt(out), c.want), kHomEvaluatorRotateBound);
    }
    // KeyPack::getRotKeyDecomposition takes the same route and says the
    // same; a table built from the held keys alone names no file.
    expectThrowsMessage([&] { spoiled.pack.getRotKeyDecomposition(3); },
                        unreachableRotation(3, slots) + spoiled.leftOut());
    spoiled.pack.computeRotationKeyDecomposition(true);
    expectThrowsMessage([&] { spoiled.pack.getRotKeyDecomposition(3); },
                        unreachableRotation(3, slots));
}

// A hoisted rotation or a conjugation without its key names the call that
// makes the key and where the pack looked: the file of its key directory,
// and a held key of fewer digits than the ciphertext's level needs.
TEST_F(HomEvaluatorRotateTest, AMissingKeyNamesItsMakerAndItsFile) {
    const KeyDirectory keys("rotate_missing");
    const HomEvaluator onDirectory(context(), KeyPack(context(), keys.dir()));
    const RingCiphertext ct = encrypt(randomMessage());
    std::vector<RingCiphertext> outs;
    RingCiphertext out(context(), false, true);
    expectThrowsMessage(
        [&] {
            onDirectory.leftRotate(ct, {0, 2}, outs);
        },
        missingLeftRotKey(2, "its key directory has no file " + keys.keyFile("RotKey2.bin")));
    expectThrowsMessage(
        [&] { onDirectory.conjugate(ct, out); },
        missingConjKey("its key directory has no file " + keys.keyFile("ConjKey.bin")));

    // One digit of the key, where the ciphertext's level needs three: read
    // from a stream under minimal key load, or from a key file that holds
    // no more.
    const std::shared_ptr<EvaluationKey> oneDigit = rotationPack({2}).getLeftRotKey(2, 0);
    std::stringstream stored;
    Serialize::save(stored, *oneDigit);
    KeyPack cut(context());
    cut.setMinimalKeyLoad(true);
    cut.loadLeftRotKey(2, stored, 1);
    const HomEvaluator onCut(context(), cut);
    expectThrowsMessage(
        [&] { onCut.leftRotate(ct, {2}, outs); },
        missingLeftRotKey(2, "has no key directory", "holds it with too few digits"));
    oneDigit->resizeDnumForRotkey(1);
    Serialize::save(keys.keyFile("RotKey2.bin"), *oneDigit);
    KeyPack cutFile(context(), keys.dir());
    cutFile.setMinimalKeyLoad(true);
    const HomEvaluator onCutFile(context(), cutFile);
    expectThrowsMessage(
        [&] { onCutFile.leftRotate(ct, {2}, outs); },
        missingLeftRotKey(2, "the file " + keys.keyFile("RotKey2.bin") + " holds too few digits",
                          "holds it with too few digits"));
    EXPECT_TRUE(outs.empty());
}

TEST_F(HomEvaluatorRotateTest, ConjugationAndKillImag) {
    const HomEvaluator eval(context(), keyPack());
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    RingCiphertext conj(context(), false, true);
    eval.conjugate(ct, conj);
    EXPECT_LT(maxError(decrypt(conj), conjugated(m)), kHomEvaluatorRotateBound);
    eval.conjugate(conj, conj);
    EXPECT_LT(maxError(decrypt(conj), m), kHomEvaluatorRotateBound);

    Message imaginary = m;
    for (auto &slot : imaginary)
        slot = {0.0, slot.imag()};
    const RingCiphertext ict = encrypt(imaginary);
    RingCiphertext real(context(), false, true);
    eval.killImag(ict, real);
    EXPECT_EQ(real.getLevel(), ict.getLevel() - 1);
    EXPECT_EQ(real.getRescaleCounter(), 0);
    Message zeros = imaginary;
    for (auto &slot : zeros)
        slot = {0.0, 0.0};
    EXPECT_LT(maxError(decrypt(real), zeros), kHomEvaluatorRotateBound);
    eval.killImag(ct, real);
    Message want = m;
    for (auto &slot : want)
        slot = {slot.real(), 0.0};
    EXPECT_LT(maxError(decrypt(real), want), kHomEvaluatorRotateBound);
}

TEST_F(HomEvaluatorRotateTest, SwitchKeyReencryptsUnderTheTargetSecret) {
    const RingSecretKey other(context());
    const RingSwitchKey key = KeyGenerator(context()).genSwitchKey(secretKey(), other);
    const HomEvaluator eval(context());
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    RingCiphertext ntt(context(), false, true), coeff(context(), false, true);
    eval.switchKey(ct, key, ntt, true);
    Message got;
    decryptor.decrypt(ntt, other, got);
    EXPECT_LT(maxError(got, m), kHomEvaluatorRotateBound);
    // The coefficient form: both polynomials are the inverse transforms of
    // the NTT-form result.
    eval.switchKey(ct, key, coeff, false);
    EXPECT_FALSE(coeff.getPoly(0).isNTT());
    EXPECT_FALSE(coeff.getPoly(1).isNTT());
    const PrimeModuli &chain = context()->getPrimeModuli();
    for (u64 i = 0; i < 2; ++i) {
        Polynomial back = coeff.getPoly(i);
        chain.forwardNTT<OutputModulusBoundValidator, 1>(
            back, back, OutputModulusBoundValidator(0, back.getLevel() + 1));
        EXPECT_EQ(wordsOf(back), wordsOf(ntt.getPoly(i))) << "polynomial " << i;
    }
    RingCiphertext three = ct;
    three.setNumPoly(3);
    expectThrowsMessage([&] { eval.switchKey(three, key, ntt, true); },
                        HomEvaluatorImpl::kSizeNotTwo);
}

TEST_F(HomEvaluatorRotateTest, PlainRotationsArePermutations) {
    const HomEvaluator eval(context());
    const Message m = randomMessage();
    const Plaintext pt = encoder.encode(m, 3, 0);
    Plaintext out(context());
    eval.leftRotate(pt, 5, out);
    EXPECT_LT(maxError(encoder.decode(out), homEvaluatorRotateRotatedLeft(m, 5)),
              kHomEvaluatorRotateBound);
    Plaintext same = pt;
    eval.leftRotate(same, 5, same);
    EXPECT_EQ(wordsOf(same.getMx()), wordsOf(out.getMx()));
    eval.rightRotate(out, 5, out);
    EXPECT_EQ(wordsOf(out.getMx()), wordsOf(pt.getMx()));

    // Messages: [a, b, c, d] left by 1 is [b, c, d, a], right by 1 [d, a, b, c].
    Message abcd(2);
    for (u64 i = 0; i < 4; ++i)
        abcd[i] = {double(i), 0.0};
    Message left, right;
    eval.leftRotate(abcd, 1, left);
    eval.rightRotate(abcd, 1, right);
    for (u64 i = 0; i < 4; ++i) {
        EXPECT_EQ(left[i].real(), double((i + 1) % 4));
        EXPECT_EQ(right[i].real(), double((i + 3) % 4));
    }
    eval.leftRotate(abcd, 1, abcd);
    EXPECT_EQ(maxError(abcd, left), 0.0);

    // Polynomial lists: every polynomial rotated, also in place.
    const RingCiphertext ct = encrypt(m);
    const PolynomialVector &list = ct.getPolyVector();
    const HomEvaluatorImpl impl(context());
    const RotationEvaluator &rotations = impl.rotations();
    PolynomialVector rotated = list;
    rotations.leftRotate(list, 7, rotated);
    PolynomialVector in_place = list;
    rotations.leftRotate(in_place, 7, in_place);
    for (u64 i = 0; i < list.getSize(); ++i) {
        Polynomial want = Polynomial::shapedLike(list.getPoly(i));
        rotations.rotatePoly(list.getPoly(i), 7, want);
        EXPECT_EQ(wordsOf(rotated.getPoly(i)), wordsOf(want));
        EXPECT_EQ(wordsOf(in_place.getPoly(i)), wordsOf(want));
    }
}

TEST_F(HomEvaluatorRotateTest, RotSumAddsRotatedCiphertextsWithOneDivision) {
    const u64 half = homEvaluatorRotateHalfDegree();
    const HomEvaluator eval(context(), rotationPack({1, 3, 7}));
    const std::vector<Message> ms = {randomMessage(), randomMessage(), randomMessage(),
                                     randomMessage()};
    std::vector<RingCiphertext> cts;
    for (const Message &m : ms)
        cts.push_back(encrypt(m));
    // Zero and non-zero amounts mixed; half + 3 is 3, and 0 - 1 is N/2 - 1
    // (not held: no route through other keys is taken).
    const std::vector<u64> idxs = {1, 0, half + 3, 7};
    Message want = ms[0];
    for (auto &slot : want)
        slot = {0.0, 0.0};
    for (u64 i = 0; i < ms.size(); ++i) {
        const Message r = homEvaluatorRotateRotatedLeft(ms[i], idxs[i] % half);
        for (u64 k = 0; k < want.getSize(); ++k)
            want[k] += r[k];
    }
    RingCiphertext out(context(), false, true);
    eval.rotSum(cts, idxs, out);
    EXPECT_LT(maxError(decrypt(out), want), kHomEvaluatorRotateBound);
    EXPECT_EQ(out.getLevel(), cts[0].getLevel());
    // out may be one of the inputs.
    std::vector<RingCiphertext> aliased = cts;
    eval.rotSum(aliased, idxs, aliased[0]);
    expectSameWords(aliased[0], out);

    // All amounts zero: the plain sum, word for word.
    RingCiphertext plain(context(), false, true), sum = cts[0];
    eval.rotSum(cts, {0, 0, half, 0}, plain);
    for (u64 i = 1; i < cts.size(); ++i)
        eval.add(sum, cts[i], sum);
    expectSameWords(plain, sum);

    // Refusals leave out as it was.
    const RingCiphertext before = out;
    expectThrowsMessage([&] { eval.rotSum({}, {}, out); }, HomEvaluatorImpl::kRotSumEmpty);
    expectThrowsMessage([&] { eval.rotSum(cts, {1, 3}, out); }, HomEvaluatorImpl::kRotSumSizes);
    expectThrowsMessage(
        [&] {
            eval.rotSum(cts, {1, 0, 3, ~u64{0}}, out);
        },
        test::missingLeftRotKey(half - 1));
    std::vector<RingCiphertext> three = cts;
    three[2].setNumPoly(3);
    expectThrowsMessage([&] { eval.rotSum(three, idxs, out); }, HomEvaluatorImpl::kSizeNotTwo);
    expectSameWords(out, before);
}

namespace {

// The sum over j < n of the message rotated by j * gap, term by term.
Message plainRotateSum(const Message &m, u64 gap, u64 n, bool left) {
    const u64 size = m.getSize();
    Message sum = m;
    for (auto &slot : sum)
        slot = {0.0, 0.0};
    for (u64 j = 0; j < std::max<u64>(n, 1); ++j) {
        const u64 shift = (j * gap) % size;
        const Message r = homEvaluatorRotateRotatedLeft(m, left ? shift : (size - shift) % size);
        for (u64 k = 0; k < size; ++k)
            sum[k] += r[k];
    }
    return sum;
}

} // namespace

TEST_F(HomEvaluatorRotateTest, RotateReduceSumsTheRotatedCopies) {
    std::vector<u64> powers;
    for (u64 k = 1; k < homEvaluatorRotateHalfDegree(); k *= 2)
        powers.push_back(k);
    for (u64 k = 1; k < homEvaluatorRotateHalfDegree(); k *= 2)
        powers.push_back(homEvaluatorRotateHalfDegree() - k);
    const HomEvaluator eval(context(), rotationPack(powers));
    const Message m = randomMessage(0.01);
    const RingCiphertext ct = encrypt(m);
    for (u64 gap : {u64{1}, u64{3}})
        for (u64 n : {0, 1, 2, 3, 5, 6, 7, 11, 12, 20}) { // 20 x 3 > N/2
            SCOPED_TRACE("gap " + std::to_string(gap) + ", n " + std::to_string(n));
            for (bool left : {true, false}) {
                RingCiphertext out(context(), false, true);
                Message plain;
                if (left) {
                    eval.leftRotateReduce(ct, gap, n, out);
                    eval.leftRotateReduce(m, gap, n, plain);
                } else {
                    eval.rightRotateReduce(ct, gap, n, out);
                    eval.rightRotateReduce(m, gap, n, plain);
                }
                const Message want = plainRotateSum(m, gap, n, left);
                EXPECT_LT(maxError(plain, want), 1e-12);
                EXPECT_LT(maxError(decrypt(out), want), kHomEvaluatorRotateBound);
                EXPECT_EQ(out.getLevel(), ct.getLevel());
            }
        }
}

namespace {

// The left-rotation keys (indices modulo S = N/2) that docs/practical-notes.md
// gives for leftRotateReduce(ct, gap, n): for n = 2^k the keys of gap 2^i,
// 2^i < n; for n = 3 2^k those of gap 2^i, 2^i <= 2^k. Empty for other n.
std::set<u64> rotateReduceDocumentedKeys(u64 gap, u64 n, u64 slots) {
    std::set<u64> keys;
    const bool power = std::has_single_bit(n);
    const bool three_powers = n % 3 == 0 && std::has_single_bit(n / 3);
    if (!power && !three_powers)
        return keys;
    const u64 top = power ? n - 1 : n / 3;
    for (u64 p = 1; p <= top; p *= 2)
        if ((gap * p) % slots != 0)
            keys.insert((gap * p) % slots);
    return keys;
}

} // namespace

// The rotations of leftRotateReduce are the ones the guide names: with every
// key of FX in a key directory, a fresh pack loads exactly the keys the
// reduction uses. For n = 2^k and 3 2^k that is the documented set; for any
// other n, each gap 2^i (2^i < n) once, left (its key) or right (the key of
// S - gap 2^i), and the left rotation by (n - 2^v) gap, 2^v the lowest power
// of two dividing n: never more.
TEST_F(HomEvaluatorRotateTest, RotateReduceLoadsTheDocumentedKeys) {
    const u64 slots = homEvaluatorRotateHalfDegree();
    const TempDirectory temp("rotate_reduce_keys");
    std::vector<u64> every;
    for (u64 idx = 1; idx < slots; ++idx)
        every.push_back(idx);
    rotationPack(every).save(temp.path().string());
    const Message m = randomMessage(0.01);
    const RingCiphertext ct = encrypt(m);
    for (const u64 gap : {u64{1}, u64{3}})
        for (const u64 n : {2, 4, 8, 16, 3, 6, 12, 24, 5, 7, 9, 10, 11, 13, 14, 15}) {
            SCOPED_TRACE("gap " + std::to_string(gap) + ", n " + std::to_string(n));
            const KeyPack pack(context(), temp.path().string());
            const HomEvaluator eval(context(), pack);
            RingCiphertext out(context(), false, true);
            eval.leftRotateReduce(ct, gap, n, out);
            EXPECT_LT(maxError(decrypt(out), plainRotateSum(m, gap, n, true)),
                      kHomEvaluatorRotateBound);
            std::set<u64> loaded;
            for (u64 idx = 1; idx < slots; ++idx)
                if (pack.isLeftRotKeyLoaded(idx, 0))
                    loaded.insert(idx);
            const std::set<u64> exact = rotateReduceDocumentedKeys(gap, n, slots);
            if (!exact.empty()) {
                EXPECT_EQ(loaded, exact);
                continue;
            }
            const u64 lowest = n & (~n + 1);
            std::set<u64> allowed;
            const u64 last = ((n - lowest) * gap) % slots;
            if (last != 0) {
                EXPECT_TRUE(loaded.count(last)) << "no key for (n - 2^v) gap = " << last;
                allowed.insert(last);
            }
            for (u64 p = 1; p < n; p *= 2) {
                const u64 amount = (gap * p) % slots;
                if (amount == 0)
                    continue;
                EXPECT_TRUE(loaded.count(amount) || loaded.count(slots - amount))
                    << "neither direction of " << amount;
                allowed.insert(amount);
                allowed.insert(slots - amount);
            }
            for (const u64 idx : loaded)
                EXPECT_TRUE(allowed.count(idx)) << "an undocumented key " << idx;
        }
}

} // namespace Quelt::test
