// Rotations by indices without a key of their own, on a pack whose keys are
// in memory or in a key directory: routes are found over the held keys and
// the key files, found afresh when the keys change, and decrypt correctly.

#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "client/KeyPackImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using test::expectThrowsMessage;
using test::implOf;

namespace {

using Steps = std::vector<u64>;

constexpr double kKeyPackRoutesBound = 1e-6;
// The refusal of an unreachable left rotation by idx over the fixture's
// slots.
std::string keyPackRoutesUnreachable(u64 idx) {
    return test::unreachableRotation(idx, u64{1} << getLogFullSlots(test::fxContext()));
}

class KeyPackRoutesTest : public test::SchemeFixture {
protected:
    // Key files of the left rotations `indices` in a new key directory.
    void writeKeys(const test::KeyDirectory &dir, const std::vector<u64> &indices) const {
        KeyPack pack(context());
        const KeyGenerator generator(context(), secretKey(), pack);
        for (const u64 idx : indices)
            generator.genLeftRotKey(idx);
        pack.save(dir.dir());
    }

    static Message rotatedLeft(const Message &m, u64 idx) {
        Message out(m.getLogSlots());
        for (u64 i = 0; i < m.getSize(); ++i)
            out[i] = m[(i + idx) % m.getSize()];
        return out;
    }

    // Rotates an encryption of a random message left by idx with the pack
    // and compares the decryption with the rotated message.
    void expectRotates(const KeyPack &pack, u64 idx) {
        const HomEvaluator eval(context(), pack);
        const Message m = randomMessage();
        RingCiphertext out(context(), false, true);
        eval.leftRotate(encrypt(m), idx, out);
        EXPECT_LT(maxError(decrypt(out), rotatedLeft(m, idx)), kKeyPackRoutesBound) << idx;
    }
};

} // namespace

// A fresh pack on a directory with keys 1 and 4 only in files: rotating by 5
// takes the route [4, 1] from the files, loading its keys as it goes.
TEST_F(KeyPackRoutesTest, AFreshPackRoutesOverTheKeyFiles) {
    test::KeyDirectory dir("routes_files");
    writeKeys(dir, {1, 4});
    const KeyPack pack(context(), dir.dir());
    expectRotates(pack, 5);
    EXPECT_EQ(pack.getRotKeyDecomposition(5), (Steps{4, 1}));
    EXPECT_EQ(implOf(pack).getRotKeyList(true), (Steps{1, 4}));
    expectRotates(pack, 9);
}

// A first refused rotation does not stay refused: once a key is generated,
// read from a stream or written into the directory by a save, the next
// route is found over the new set.
TEST_F(KeyPackRoutesTest, RoutesFollowTheKeysAsTheyChange) {
    test::KeyDirectory dir("routes_change");
    KeyPack pack(context(), dir.dir());
    RingCiphertext out(context(), false, true);
    const HomEvaluator eval(context(), pack);
    expectThrowsMessage([&] { eval.leftRotate(encrypt(randomMessage()), 5, out); },
                        keyPackRoutesUnreachable(5));

    // Generated: key 3 alone reaches 5 by a long route, then key 5 makes it
    // one step.
    const KeyGenerator generator(context(), secretKey(), pack);
    generator.genLeftRotKey(3);
    expectRotates(pack, 5);
    const u64 longRoute = pack.getRotKeyDecomposition(5).size();
    EXPECT_GT(longRoute, 1u);
    generator.genLeftRotKey(2);
    EXPECT_EQ(pack.getRotKeyDecomposition(5), (Steps{3, 2}));
    expectRotates(pack, 5);

    // Read from a stream into another pack on the same directory.
    KeyPack other(context(), dir.dir());
    expectThrowsMessage([&] { other.getRotKeyDecomposition(7); }, keyPackRoutesUnreachable(7));
    std::stringstream stream;
    Serialize::save(stream, *pack.getLeftRotKey(3, 0));
    other.loadLeftRotKey(3, stream, 0);
    EXPECT_EQ(other.getRotKeyDecomposition(6), (Steps{3, 3}));
    expectRotates(other, 6);

    // The whole pack from a stream replaces the set: only key 2 is left.
    KeyPack two(context());
    KeyGenerator(context(), secretKey(), two).genLeftRotKey(2);
    std::stringstream whole;
    two.save(whole);
    other.load(whole);
    EXPECT_EQ(other.getRotKeyDecomposition(6), (Steps{2, 2, 2}));
    expectThrowsMessage([&] { other.getRotKeyDecomposition(7); }, keyPackRoutesUnreachable(7));

    // Saved into the directory: a pack on it routes over the files.
    pack.save(dir.dir());
    const KeyPack onFiles(context(), dir.dir());
    EXPECT_EQ(onFiles.getRotKeyDecomposition(5), (Steps{3, 2}));
    expectRotates(onFiles, 7);
}

// A key file of an index at or beyond the slot count is a step as it
// stands, holding the key of the index modulo the slot count: with files
// for 33, 7 and 73 (keys 1, 7 and 9) the route to 1 is [33], not 23 steps of
// 7, and the rotations through it read RotKey33.bin and decrypt. A file whose
// key is not that of its index modulo the slot count is refused when a
// route reads it.
TEST_F(KeyPackRoutesTest, KeyFilesBeyondTheSlotCountAreSteps) {
    const u64 slots = u64{1} << getLogFullSlots(context());
    ASSERT_EQ(slots, 32u);
    test::KeyDirectory dir("routes_beyond");
    writeKeys(dir, {1, 7, 9});
    std::filesystem::rename(dir.keyFile("RotKey1.bin"), dir.keyFile("RotKey33.bin"));
    std::filesystem::rename(dir.keyFile("RotKey9.bin"), dir.keyFile("RotKey73.bin"));
    const KeyPack pack(context(), dir.dir());
    EXPECT_EQ(pack.getRotKeyDecomposition(1), Steps{33});
    EXPECT_EQ(pack.getRotKeyDecomposition(2), (Steps{33, 33}));
    EXPECT_EQ(pack.getRotKeyDecomposition(9), Steps{73});
    for (const u64 idx : {1, 2, 9, 10, 16})
        expectRotates(pack, idx);
    // Read from RotKey33.bin, the key serves index 1.
    EXPECT_EQ(implOf(pack).getRotKeyList(true), (Steps{1, 7, 9}));

    test::KeyDirectory copies("routes_beyond_copies");
    writeKeys(copies, {4});
    std::filesystem::copy_file(copies.keyFile("RotKey4.bin"),
                               copies.keyFile("RotKey" + std::to_string(slots + 1) + ".bin"));
    const KeyPack misnamed(context(), copies.dir());
    EXPECT_EQ(misnamed.getRotKeyDecomposition(1), Steps{slots + 1});
    RingCiphertext out(context(), false, true);
    const HomEvaluator eval(context(), misnamed);
    expectThrowsMessage([&] { eval.leftRotate(encrypt(randomMessage()), 1, out); },
                        "[Verifier::load] Validation failed during deserializing objects. The "
                        "file " +
                            copies.keyFile("RotKey33.bin") +
                            " holds the rotation key of index 4, not of index 1.");
    EXPECT_EQ(implOf(misnamed).getRotKeyList(true), Steps{});
    expectRotates(misnamed, 8);
}

// A rotation key cut to one digit and read from a stream, with no file to
// read it whole from: a rotation at a level that needs more digits says so
// (not that the key was removed); one at level 4 needs one and works.
TEST_F(KeyPackRoutesTest, AKeyWithTooFewDigitsIsReportedAsSuch) {
    KeyPack full(context());
    KeyGenerator(context(), secretKey(), full).genLeftRotKey(3);
    std::stringstream stream;
    Serialize::save(stream, *full.getLeftRotKey(3, 0));
    KeyPack pack(context());
    pack.setMinimalKeyLoad(true);
    pack.loadLeftRotKey(3, stream, 1);
    ASSERT_EQ(pack.getLeftRotKey(3, 1)->getGadgetRank(), 1u);
    const HomEvaluator eval(context(), pack);
    const Message m = randomMessage();
    RingCiphertext out(context(), false, true);
    // The encryption level 12 needs 12 / 5 + 1 = 3 digits.
    expectThrowsMessage([&] { eval.leftRotate(encrypt(m), 3, out); },
                        "[Rotation Key] Rotation key 3 holds too few digits: 1 held, 3 needed");
    RingCiphertext low = encrypt(m);
    eval.levelDown(low, 4, low);
    eval.leftRotate(low, 3, out);
    EXPECT_LT(maxError(decrypt(out), rotatedLeft(m, 3)), kKeyPackRoutesBound);
}

// Minimal key load records the dnum asked for: cut below the gadget rank,
// whole at or above it; saveList names the files by it.
TEST_F(KeyPackRoutesTest, ListFormNamesRecordTheRequestedDnum) {
    test::KeyDirectory dir("routes_list_names");
    writeKeys(dir, {3, 5});
    const u64 rank = getGadgetRank(context());
    KeyPack pack(context(), dir.dir());
    pack.setMinimalKeyLoad(true);
    pack.loadLeftRotKey(3, 2);
    pack.loadLeftRotKey(5, rank + 2);
    EXPECT_EQ(pack.getLeftRotKey(5, 0)->getGadgetRank(), rank);
    test::KeyDirectory list("routes_list_out");
    pack.saveList(list.dir());
    const std::string five = "RotKey5_" + std::to_string(rank + 2) + ".bin";
    EXPECT_TRUE(std::filesystem::exists(list.keyFile("RotKey3_2.bin")));
    EXPECT_TRUE(std::filesystem::exists(list.keyFile(five)));
    // The key with every digit rotates correctly.
    expectRotates(pack, 5);

    auto key = makeEmptyRotKey(context(), 5, 0);
    key->resizeDnumForRotkey(rank + 2);
    EXPECT_EQ(key->getDnum(), rank + 2);
    EXPECT_EQ(key->getGadgetRank(), rank);
}
