/*
 * Tests how a key pack is tied to a key directory. The constructor and setKeyDirPath check for, or
 * create, the "PK" subfolder. File probes report each key file. save and saveList write held keys
 * under fixed names. loadMinRotKey reads only the file names of a list directory and loads the
 * named rotation keys from the pack's own directory. implOf exposes the KeyPackImpl behind a pack,
 * so tests can install keys directly and read the stored path, while storedForm gives the
 * serialized bytes that written files are compared against.
 */
#include "Quelt/KeyPack.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "client/KeyPackImpl.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using test::cutKeyFile;
using test::cutShortKeyFile;
using test::expectThrowsMessage;
using test::filledConjKey;
using test::filledMultKey;
using test::filledRotKey;
using test::implOf;
using test::KeyDirectory;
using test::masksOf;
using test::missingLeftRotKey;
using test::shortReadOfKey;
using test::storedForm;
using test::unusableKeyFile;

namespace {

// Keys from the five-digit context are the ones cut to a digit count below; a whole rotation key
// there holds 5 masks, as digitsHeld reports for key 7.
std::shared_ptr<ContextContent> keyDirectoryCtx() { return Quelt::test::degree64FourPrimes(); }
std::shared_ptr<ContextContent> keyDirectoryFiveDigits() { return Quelt::test::fiveDigitContext(); }

// The exact refusal expected when a rotation-key scan finds no "PK" folder; for a pack with no key
// directory, dir is empty and the message names "/PK".
std::string notADirectory(const std::string &dir) {
    return "[Load Rotation Key] \"" + dir + "/PK\" is not a directory";
}

// Sorted copies make comparisons independent of directory iteration order and of the order in
// which keys were added.
std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> values) {
    std::sort(values.begin(), values.end());
    return values;
}

std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

TEST(KeyDirectoryTest, SetKeyDirPathCreatesTheKeySubdirectoryOnly) {
    Quelt::test::TempDirectory dir("keydir_set");
    // The constructor creates nothing and refuses a directory without "PK",
    // saying where the key files belong.
    const std::string root = dir.path().string();
    // Constructing on an existing folder without "PK" must throw and must not create the folder,
    // which the empty entry list checks next.
    expectThrowsMessage(
        [&] {
            KeyPack{keyDirectoryCtx(), root};
        },
        "Cannot find path " + root +
            ". The folder exists but holds no \"PK\" subfolder: a key directory keeps its key "
            "files in " +
            root + "/PK, where KeyPack::save(dir) writes them.");
    EXPECT_TRUE(dir.entries().empty());

    KeyPack pack(keyDirectoryCtx());
    // Unlike the constructor, setKeyDirPath creates "PK" itself; the following check expects it to
    // be the only entry made.
    pack.setKeyDirPath(dir.path().string());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"PK"});
    EXPECT_EQ(implOf(pack).getKeyDirPath(), dir.path().string());
    EXPECT_NO_THROW(KeyPack(keyDirectoryCtx(), dir.path().string()));

    // After a refused setKeyDirPath the old path must stay in force, so getMultKey is expected to
    // find this file under the first directory.
    Serialize::save(dir.file("PK/MultKey.bin"), *filledMultKey(keyDirectoryCtx(), 1));
    const std::string missing = dir.file("missing");
    // A missing path is refused without being created, as the exists check confirms.
    expectThrowsMessage([&] { pack.setKeyDirPath(missing); }, "Cannot find path " + missing);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(implOf(pack).getKeyDirPath(), dir.path().string());
    EXPECT_TRUE(pack.getMultKey());
}

TEST(KeyDirectoryTest, FileProbes) {
    KeyDirectory dir("keydir_probe");
    const KeyPack pack(keyDirectoryCtx(), dir.dir());
    const KeyPackImpl &impl = implOf(pack);
    // Each probe is paired with the file it should detect, so one loop covers every key kind,
    // including the rotation and fused-rotation files for index 12.
    const std::vector<std::pair<std::string, std::function<bool(const KeyPackImpl &)>>> probes = {
        {"EncKey.bin", [](const KeyPackImpl &p) { return p.isEncKeyFileAvailable(); }},
        {"MultKey.bin", [](const KeyPackImpl &p) { return p.isMultKeyFileAvailable(); }},
        {"ConjKey.bin", [](const KeyPackImpl &p) { return p.isConjKeyFileAvailable(); }},
        {"SparseSecretEncapsulationKey.bin",
         [](const KeyPackImpl &p) { return p.isSparseSecretEncapsulationKeyFileAvailable(); }},
        {"RotKey12.bin", [](const KeyPackImpl &p) { return p.isRotKeyFileAvailable(12); }},
        {"FuseRotKey12.bin", [](const KeyPackImpl &p) { return p.isFuseRotKeyFileAvailable(12); }},
    };
    const KeyPack bare(keyDirectoryCtx());
    for (const auto &[name, probe] : probes) {
        EXPECT_FALSE(probe(impl)) << name;
        // The content "any" is not a key, so a probe turning true shows it checks only that the
        // file exists, never its content.
        dir.writeKeyFile(name, "any");
        EXPECT_TRUE(probe(impl)) << name;
        // A pack built without a directory has nothing to probe, so it reports false even though
        // the file now exists.
        EXPECT_FALSE(probe(implOf(bare))) << name << ": no key directory, no probe";
    }
}

// The path is kept as given: "dir/" names files "dir//PK/...", the same
// files.
TEST(KeyDirectoryTest, ATrailingSlashNamesTheSameFiles) {
    KeyDirectory dir("keydir_slash");
    const auto key = filledMultKey(keyDirectoryCtx(), 4);
    const KeyPack writer(keyDirectoryCtx());
    implOf(writer).installMultKey(key);
    // Saving also records the path exactly as passed, trailing slash included, as the next check
    // expects.
    writer.save(dir.dir() + "/");
    EXPECT_EQ(implOf(writer).getKeyDirPath(), dir.dir() + "/");
    EXPECT_EQ(dir.readKeyFile("MultKey.bin"), storedForm(*key));

    // Loading through the slashed path must yield the same bytes the writer stored.
    const KeyPack reader(keyDirectoryCtx(), dir.dir() + "/");
    ASSERT_TRUE(reader.getMultKey());
    EXPECT_EQ(storedForm(*reader.getMultKey()), storedForm(*key));
}

TEST(KeyDirectoryTest, SaveWritesEveryHeldKeyInItsOrder) {
    const KeyPack pack(keyDirectoryCtx());
    KeyPackImpl &impl = implOf(pack);
    impl.installEncKey(test::generatedEncKey(keyDirectoryCtx()));
    impl.installMultKey(filledMultKey(keyDirectoryCtx(), 1));
    impl.installConjKey(filledConjKey(keyDirectoryCtx(), 2));
    // Rotation keys are added as 16, 1, 2 but are expected as RotKey1, RotKey2, RotKey16, so the
    // write order is numeric, not insertion order and not lexical.
    for (const std::uint64_t idx : {16, 1, 2})
        impl.tryEmplaceRotKey(idx, filledRotKey(keyDirectoryCtx(), idx, 10 + idx));
    // Fused keys are added as 5, 3 and written as 3, 5.
    for (const std::uint64_t idx : {5, 3})
        impl.tryEmplaceFuseRotKey(idx, test::filledFuseRotKey(keyDirectoryCtx(), 20 + idx));
    // The order of the writes; the encapsulation key would come between the
    // rotation and the fused keys.
    const std::vector<std::string> order = {"EncKey.bin",      "MultKey.bin",    "ConjKey.bin",
                                            "RotKey1.bin",     "RotKey2.bin",    "RotKey16.bin",
                                            "FuseRotKey3.bin", "FuseRotKey5.bin"};
    // The stored forms line up index by index with `order`, so the loop below can compare file i
    // with entry i.
    const std::vector<std::string> stored = {
        storedForm(*pack.getEncKey()),         storedForm(*pack.getMultKey()),
        storedForm(*pack.getConjKey()),        storedForm(*pack.getLeftRotKey(1, 0)),
        storedForm(*pack.getLeftRotKey(2, 0)), storedForm(*pack.getLeftRotKey(16, 0)),
        storedForm(*pack.getFuseRotKey(3)),    storedForm(*pack.getFuseRotKey(5))};

    {
        KeyDirectory dir("keydir_save");
        // Files of keys the pack does not hold stay; files of held keys are
        // replaced.
        dir.writeKeyFile("RotKey9.bin", "old nine");
        dir.writeKeyFile("MultKey.bin", "old mult");
        pack.save(dir.dir());
        std::vector<std::string> expected = order;
        expected.push_back("RotKey9.bin");
        EXPECT_EQ(dir.keyFiles(), sorted(expected));
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(dir.readKeyFile(order[i]), stored[i]) << order[i];
        EXPECT_EQ(dir.readKeyFile("RotKey9.bin"), "old nine");
    }
    // A target taken by a directory stops the save there: the files before it
    // are written, those after it are not.
    for (std::size_t blocked = 0; blocked < order.size(); ++blocked) {
        SCOPED_TRACE(order[blocked]);
        KeyDirectory dir("keydir_save_blocked");
        std::filesystem::create_directory(dir.keyFile(order[blocked]));
        expectThrowsMessage([&] { pack.save(dir.dir()); },
                            "Cannot open file " + dir.keyFile(order[blocked]));
        std::vector<std::string> expected(order.begin(),
                                          order.begin() + static_cast<std::ptrdiff_t>(blocked));
        expected.push_back(order[blocked]);
        EXPECT_EQ(dir.keyFiles(), sorted(expected));
    }
    // A missing directory: nothing written, the path unchanged.
    const std::string before = implOf(pack).getKeyDirPath();
    // A failed save leaves the recorded path as it was, whereas a successful save or saveList
    // moves it to the target.
    expectThrowsMessage([&] { pack.save("/nonexistent/keys"); },
                        "Cannot find path /nonexistent/keys");
    EXPECT_EQ(implOf(pack).getKeyDirPath(), before);
}

TEST(KeyDirectoryTest, SaveListNamesEachKeyWithItsDigits) {
    KeyDirectory dir("keydir_list");
    Serialize::save(dir.keyFile("RotKey3.bin"), *filledRotKey(keyDirectoryFiveDigits(), 3, 3));

    KeyPack full(keyDirectoryFiveDigits(), dir.dir());
    // A pack not in minimal load is expected to save this key as RotKey3_0.bin, matching what
    // getLeftRotKey(3, 0) returns, even though 2 digits were asked for.
    full.loadLeftRotKey(3, 2);
    Quelt::test::TempDirectory fullList("keydir_list_full");
    full.saveList(fullList.path().string());
    // saveList moves the pack's key directory to the list target.
    EXPECT_EQ(implOf(full).getKeyDirPath(), fullList.path().string());
    EXPECT_EQ(Quelt::test::TempFile::contentsOf(fullList.file("PK/RotKey3_0.bin")),
              storedForm(*full.getLeftRotKey(3, 0)));

    KeyPack minimal(keyDirectoryFiveDigits(), dir.dir());
    minimal.setMinimalKeyLoad(true);
    // In minimal load the file carries the requested digit count, RotKey3_2.bin, next to the
    // untouched RotKey3.bin.
    minimal.loadLeftRotKey(3, 2);
    minimal.saveList(dir.dir());
    EXPECT_EQ(dir.keyFiles(), (std::vector<std::string>{"RotKey3.bin", "RotKey3_2.bin"}));
    EXPECT_EQ(dir.readKeyFile("RotKey3_2.bin"), storedForm(*minimal.getLeftRotKey(3, 2)));
}

TEST(KeyDirectoryTest, RotationKeyFilesAreListedByTheirFullName) {
    KeyDirectory dir("keydir_scan");
    // Only exact "RotKey<digits>.bin" names count. Suffixes, case changes, a missing index, other
    // key kinds and an index with more digits than a 64-bit value can hold are all skipped without
    // error.
    const std::vector<std::pair<std::string, bool>> names = {
        {"RotKey3.bin", true},      {"RotKey17.bin", true},
        {"RotKey3_0.bin", false},   {"rotkey4.bin", false},
        {"RotKey5.bin.bak", false}, {"RotKey6xbin", false},
        {"RotKey.bin", false},      {"RotKey1234567890123456789012345.bin", false},
        {"FuseRotKey7.bin", false}, {"MultKey.bin", false},
    };
    for (const auto &[name, listed] : names)
        dir.writeKeyFile(name, "");
    const KeyPack pack(keyDirectoryCtx(), dir.dir());
    // With false, the list comes from scanning the directory; with true (below), it comes from the
    // held keys.
    EXPECT_EQ(sorted(implOf(pack).getRotKeyList(false)), (std::vector<std::uint64_t>{3, 17}));

    implOf(pack).tryEmplaceRotKey(9, filledRotKey(keyDirectoryCtx(), 9, 9));
    implOf(pack).tryEmplaceRotKey(2, filledRotKey(keyDirectoryCtx(), 2, 2));
    // Compared unsorted: held indices come back ascending (2, 9) although 9 was added first.
    EXPECT_EQ(implOf(pack).getRotKeyList(true), (std::vector<std::uint64_t>{2, 9}));

    // Nothing to scan: no key directory, or its key subdirectory gone.
    const KeyPack bare(keyDirectoryCtx());
    expectThrowsMessage([&] { implOf(bare).getRotKeyList(false); }, notADirectory(""));
    // Removing "PK" after construction makes the next scan refuse, naming the now missing folder.
    std::filesystem::remove_all(dir.path() / "PK");
    expectThrowsMessage([&] { implOf(pack).getRotKeyList(false); }, notADirectory(dir.dir()));
}

// Each test gets two fresh directories: keys_ holds whole keys 3 and 7, and list_ holds only empty
// list-form names. RotKey_1.bin and RotKey3.bin are not list-form names and are expected to be
// ignored.
class LoadMinRotKeyTest : public testing::Test {
protected:
    // The full keys 3 and 7 in `keys_`; a list naming 3 cut to 2 digits and 7
    // whole in `list_`.
    void SetUp() override {
        for (const std::uint64_t idx : {3, 7})
            Serialize::save(keys_.keyFile("RotKey" + std::to_string(idx) + ".bin"),
                            *filledRotKey(keyDirectoryFiveDigits(), idx, idx));
        list_.writeKeyFile("RotKey3_2.bin", "");
        // Digit count 0 in a list name means the whole key; key 7 is expected back with all 5
        // digits.
        list_.writeKeyFile("RotKey7_0.bin", "");
        list_.writeKeyFile("RotKey_1.bin", "");
        list_.writeKeyFile("RotKey3.bin", "");
    }

    KeyPack packOnKeys(bool minimal) const {
        KeyPack pack(keyDirectoryFiveDigits(), keys_.dir());
        pack.setMinimalKeyLoad(minimal);
        return pack;
    }

    // Pairs each held index with the mask count of its key, which equals the digits kept (3 cut to
    // 2, 7 whole at 5).
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> digitsHeld(const KeyPack &pack) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
        for (const std::uint64_t idx : implOf(pack).getRotKeyList(true))
            held.emplace_back(idx, masksOf(*implOf(pack).getRotKey(idx, 1)).size());
        return held;
    }

    KeyDirectory keys_{"keydir_min_keys"};
    KeyDirectory list_{"keydir_min_list"};
};

TEST_F(LoadMinRotKeyTest, LoadsTheListedKeysFromThePacksOwnDirectory) {
    using Held = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    KeyPack minimal = packOnKeys(true);
    minimal.loadMinRotKey(list_.dir());
    EXPECT_EQ(digitsHeld(minimal), (Held{{3, 2}, {7, 5}}));
    EXPECT_EQ(implOf(minimal).getRotKey(3, 2)->getDnum(), 2u);
    // Loading from a list reads keys from the pack's own directory and leaves the recorded path on
    // keys_.
    EXPECT_EQ(implOf(minimal).getKeyDirPath(), keys_.dir()) << "the list does not move the pack";

    // Without minimal load, listed digit counts are ignored and both keys load whole.
    KeyPack whole = packOnKeys(false);
    whole.loadMinRotKey(list_.dir());
    EXPECT_EQ(digitsHeld(whole), (Held{{3, 5}, {7, 5}}));

    // Names are parsed strictly: "RotKey3_2xbin" is not a list-form name.
    std::filesystem::rename(list_.keyFile("RotKey3_2.bin"), list_.keyFile("RotKey3_2xbin"));
    KeyPack anyDot = packOnKeys(true);
    anyDot.loadMinRotKey(list_.dir());
    // With the renamed file no longer a list-form name, only key 7 loads.
    EXPECT_EQ(digitsHeld(anyDot), (Held{{7, 5}}));
}

TEST_F(LoadMinRotKeyTest, SaveListThenLoadInANewPack) {
    KeyPack first = packOnKeys(true);
    first.loadLeftRotKey(3, 1);
    first.loadLeftRotKey(7, 4);
    // saveList into keys_ adds RotKey3_1.bin and RotKey7_4.bin beside the whole keys; a second
    // pack reads those names back.
    first.saveList(keys_.dir());
    KeyPack second = packOnKeys(true);
    second.loadMinRotKey(keys_.dir());
    using Held = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(digitsHeld(second), (Held{{3, 1}, {7, 4}}));
}

TEST_F(LoadMinRotKeyTest, RefusesBeforeLoadingAnything) {
    KeyPack pack = packOnKeys(true);
    const std::string missing = list_.file("missing");
    // Both refusals come before any key is read, so the bare pack still holds nothing afterwards.
    expectThrowsMessage([&] { pack.loadMinRotKey(missing); }, notADirectory(missing));

    KeyPack bare(keyDirectoryFiveDigits());
    expectThrowsMessage([&] { bare.loadMinRotKey(list_.dir()); },
                        "[loadMinRotKey] The key pack has no key directory");
    EXPECT_TRUE(implOf(bare).getRotKeyList(true).empty());

    // A listed key the key directory lacks, or cannot read (a directory
    // under the key file's name), is named with its file and the call that
    // makes it.
    list_.writeKeyFile("RotKey4_1.bin", "");
    const std::string file = keys_.keyFile("RotKey4.bin");
    expectThrowsMessage([&] { pack.loadMinRotKey(list_.dir()); },
                        "[loadMinRotKey] " +
                            missingLeftRotKey(4, "its key directory has no file " + file));
    // A directory under the key file's name makes the file unreadable instead of absent, which
    // gives a different message.
    std::filesystem::create_directory(file);
    const std::string directory =
        test::unusableKeyFile(file, "cannot be opened: it is a directory");
    expectThrowsMessage([&] { pack.loadMinRotKey(list_.dir()); },
                        "[loadMinRotKey] " + missingLeftRotKey(4, directory));
    // The failed loads leave no key held, including key 3, which precedes 4 in the list.
    EXPECT_TRUE(implOf(pack).getRotKeyList(true).empty());

    // A key the pack holds with fewer digits than listed is named so; one it
    // holds with the digits listed needs no file.
    list_.writeKeyFile("RotKey4_3.bin", "");
    std::filesystem::remove(list_.keyFile("RotKey4_1.bin"));
    std::istringstream cut(storedForm(*filledRotKey(keyDirectoryFiveDigits(), 4, 4)));
    // The pack now holds key 4 with 2 digits; the listed 3 exceeds that and is refused.
    pack.loadLeftRotKey(4, cut, 2);
    expectThrowsMessage([&] { pack.loadMinRotKey(list_.dir()); },
                        "[loadMinRotKey] " +
                            missingLeftRotKey(4, directory, "holds it with too few digits"));
    std::filesystem::remove(list_.keyFile("RotKey4_3.bin"));
    list_.writeKeyFile("RotKey4_2.bin", "");
    // Listed with 2 digits, the held key suffices. This succeeds even though RotKey4.bin is a
    // directory, so no file is opened.
    pack.loadMinRotKey(list_.dir());
    // Removes the name so the refusal cases below reach key 7.
    std::filesystem::remove(list_.keyFile("RotKey4_2.bin"));

    // A listed key whose file is cut short, or holds a key of another secret
    // count (of the context's two-secret copy, which has the same identity
    // hash), is named with its file, why and the call that makes it; the
    // key read before it (3) is not kept either.
    const std::string seven = keys_.keyFile("RotKey7.bin");
    // The file is already cut here, so the "cut short" case needs no write of its own. The
    // two-secret case runs second and overwrites the file.
    const std::string half = cutKeyFile(seven);
    const auto twoSecrets = genMultiSecretContext(keyDirectoryFiveDigits(), "FiveDigitsNS2", 2);
    const struct {
        const char *name;
        std::function<void()> write;
        std::string why;
    } refusals[] = {
        {"cut short", [] {},
         cutShortKeyFile(seven, shortReadOfKey(half, keyDirectoryFiveDigits()))},
        {"two secrets", [&] { Serialize::save(seven, *filledRotKey(twoSecrets, 7, 7)); },
         unusableKeyFile(seven, "holds a key of 2 secrets; this context has 1")},
    };
    // Each case uses a fresh pack and expects it to hold nothing afterwards, so key 3, read before
    // 7, is discarded when the load fails.
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        r.write();
        KeyPack fresh = packOnKeys(true);
        expectThrowsMessage([&] { fresh.loadMinRotKey(list_.dir()); },
                            "[loadMinRotKey] " + missingLeftRotKey(7, r.why));
        EXPECT_TRUE(implOf(fresh).getRotKeyList(true).empty());
    }
}
