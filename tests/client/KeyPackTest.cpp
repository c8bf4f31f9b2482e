/*
 * Tests KeyPack as a store of one context's encryption, multiplication, conjugation, rotation,
 * fused rotation and sparse encapsulation keys. Keys get in three ways: installed directly, read
 * lazily from a key directory's PK subfolder, or loaded from streams. Each test builds a fresh
 * pack and reaches the inner store through implOf. Expected keys are made with the filled*Key
 * helpers, and storedForm and keyWords compare keys by their saved bytes or words rather than by
 * pointer. Error cases compare whole messages, so the order of the pack's checks and the wording
 * of its refusals are part of what is tested.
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

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::thrownMessage;
using test::expectThrowsMessage;
using test::filledConjKey;
using test::filledMultKey;
using test::filledRotKey;
using test::implOf;
using test::KeyDirectory;
using test::keyWords;
using test::masksOf;
using test::storedForm;
using testing::StartsWith;

namespace {

// The stream loads report bytes that fail validation with this message alone, with no file or key
// named.
constexpr const char *kKeyPackVerifierMessage =
    "[Verifier::load] Validation failed during deserializing objects.";
// Thrown by every sparse encapsulation entry once there is a key to use and the pack has no sparse
// context.
constexpr const char *kNoSparseContext =
    "[KeyPack] The key pack was not constructed with a sparse context";

// Degree 64 (32 slots), gadget rank 2, two temporary primes.
std::shared_ptr<ContextContent> keyPackCtx() { return Quelt::test::degree64FourPrimes(); }
// Degree 64, gadget rank 5: room for rotation keys cut to 1 to 4 digits.
std::shared_ptr<ContextContent> keyPackFiveDigits() { return Quelt::test::fiveDigitContext(); }

// The rotation indices the store holds, as KeyPackImpl::getRotKeyList(true) reports them; tests
// compare this with the single reduced index a call should have read.
std::vector<std::uint64_t> keyPackHeldIndices(const KeyPack &pack) {
    return implOf(pack).getRotKeyList(true);
}

// Turns stored bytes into an input stream for the loads that take one.
std::istringstream streamOf(const std::string &bytes) { return std::istringstream(bytes); }

} // namespace

// Constructor checks run in this order: null context, then the directory, then sparse context
// support; a refused call leaves nothing on disk.
TEST(KeyPackTest, ConstructorChecksAndTheirOrder) {
    Quelt::test::TempDirectory root("keypack_ctor");
    const std::string missing = root.file("missing");
    const std::string noKeySubdirectory = root.path().string();
    const std::string file = root.file("plain");
    std::ofstream(file) << "x";
    KeyDirectory good("keypack_ctor_good");

    // The one-argument constructor still checks for a null context.
    expectThrowsMessage([] { KeyPack{std::shared_ptr<ContextContent>()}; },
                        "[Context] The context is null");
    // Custom contexts support no encapsulation.
    expectThrowsMessage(
        [] {
            // keyPackCtx paired with the five-prime context is not an encapsulation pair, so this
            // is refused before any directory is involved.
            KeyPack{keyPackCtx(), Quelt::test::degree64FivePrimes()};
        },
        "[KeyPack] context does not support sparse secret encapsulation");
    // A missing path, a regular file and an empty string all give the same short message, with the
    // path as given appended.
    for (const std::string &path : {missing, file, std::string()})
        expectThrowsMessage([&] { KeyPack{keyPackCtx(), path}; }, "Cannot find path " + path);
    // A folder that exists: what it must hold is said.
    expectThrowsMessage(
        [&] {
            // The root folder exists but has no PK child, so the longer message appears, naming
            // the expected PK path and the save call that creates it.
            KeyPack{keyPackCtx(), noKeySubdirectory};
        },
        "Cannot find path " + noKeySubdirectory +
            ". The folder exists but holds no \"PK\" subfolder: a key directory "
            "keeps its key files in " +
            noKeySubdirectory + "/PK, where KeyPack::save(dir) writes them.");
    // Nothing is created by a refused constructor.
    EXPECT_EQ(root.entries(), std::vector<std::string>{"plain"});
    // The directory is checked before the sparse context.
    expectThrowsMessage(
        [&] {
            // Both the directory and the context pair are bad here; the directory message wins, so
            // the path is checked first.
            KeyPack{keyPackCtx(), Quelt::test::degree64FivePrimes(), missing};
        },
        "Cannot find path " + missing);
    expectThrowsMessage(
        [&] {
            // With a good directory the same context pair now reaches its own refusal.
            KeyPack{keyPackCtx(), Quelt::test::degree64FivePrimes(), good.dir()};
        },
        "[KeyPack] context does not support sparse secret encapsulation");

    // Only a pack built with a directory records a key path; minimal key load starts off.
    const KeyPack pack(keyPackCtx(), good.dir());
    EXPECT_TRUE(implOf(pack).isKeyDirPathSet());
    EXPECT_FALSE(implOf(KeyPack(keyPackCtx())).isKeyDirPathSet());
    EXPECT_FALSE(KeyPack(keyPackCtx()).getMinimalKeyLoad());
}

// A copy shares the original's store: a key installed through the original's impl after the copy
// is visible from the copy.
TEST(KeyPackTest, CopiesShareOneStore) {
    const KeyPack pack(keyPackCtx());
    const KeyPack copy = pack;
    const auto key = filledMultKey(keyPackCtx(), 1);
    implOf(pack).installMultKey(key);
    EXPECT_EQ(copy.getMultKey(), key);
}

// Left members use idx AND 31, right members (32 - (idx AND 31)) AND 31.
TEST(KeyPackTest, RotationIndicesAreReducedModuloTheSlots) {
    // Only RotKey1.bin and RotKey31.bin exist, so each case must reduce to one of these two
    // indices to find a file.
    KeyDirectory dir("keypack_reduce");
    for (const std::uint64_t idx : {1, 31})
        Serialize::save(dir.keyFile("RotKey" + std::to_string(idx) + ".bin"),
                        *filledRotKey(keyPackCtx(), idx, idx));
    // call labels the failure, run makes the request, held is the one index the store should then
    // hold.
    struct Case {
        const char *call;
        std::function<void(KeyPack &)> run;
        std::uint64_t held;
    };
    // Traces with 32 slots: 33 AND 31 = 1; 63 AND 31 = 31; right 1 gives (32 - 1) AND 31 = 31;
    // right 95 gives 95 AND 31 = 31, then (32 - 31) AND 31 = 1.
    const std::vector<Case> cases = {
        {"loadLeftRotKey(33)", [](KeyPack &p) { p.loadLeftRotKey(33, 0); }, 1},
        {"getLeftRotKey(63)", [](KeyPack &p) { EXPECT_TRUE(p.getLeftRotKey(63, 0)); }, 31},
        {"loadRightRotKey(1)", [](KeyPack &p) { p.loadRightRotKey(1, 0); }, 31},
        {"getRightRotKey(1)", [](KeyPack &p) { EXPECT_TRUE(p.getRightRotKey(1, 0)); }, 31},
        {"getRightRotKey(95)", [](KeyPack &p) { EXPECT_TRUE(p.getRightRotKey(95, 0)); }, 1},
    };
    for (const Case &c : cases) {
        // A fresh pack per case, so the held list shows only what this call read.
        KeyPack pack(keyPackCtx(), dir.dir());
        c.run(pack);
        EXPECT_EQ(keyPackHeldIndices(pack), std::vector<std::uint64_t>{c.held}) << c.call;
        // Right requests are stored under the left index; getAux matching the held index shows
        // that index's own file was read.
        EXPECT_EQ(pack.getLeftRotKey(c.held, 0)->getAux(), c.held) << c.call;
    }

    // Index 0: both 0 and 32 reduce to it, on either side.
    KeyPack pack(keyPackCtx());
    // Index 0 has no file here, so the key comes from a stream; its third argument, 5, plays no
    // part in the checks.
    auto zero = streamOf(storedForm(*filledRotKey(keyPackCtx(), 0, 5)));
    // 32 AND 31 = 0, so the key is stored under 0.
    pack.loadLeftRotKey(32, zero, 0);
    EXPECT_EQ(keyPackHeldIndices(pack), std::vector<std::uint64_t>{0});
    // Right 0 gives (32 - 0) AND 31 = 0, and right 64 gives 64 AND 31 = 0, then (32 - 0) AND 31 =
    // 0; both find the key under 0.
    EXPECT_TRUE(pack.isRightRotKeyLoaded(0, 0));
    EXPECT_TRUE(pack.isLeftRotKeyLoaded(32, 0));
    EXPECT_TRUE(pack.isRightRotKeyLoaded(64, 0));
    EXPECT_FALSE(pack.isLeftRotKeyLoaded(1, 0));

    // File probes, fused keys and decompositions take the index as given.
    const KeyPack onDir(keyPackCtx(), dir.dir());
    EXPECT_TRUE(onDir.isLeftRotKeyFileAvailable(1));
    // No file RotKey33.bin exists, so false shows the probe does not reduce 33 to 1.
    EXPECT_FALSE(onDir.isLeftRotKeyFileAvailable(33));
    Serialize::save(dir.keyFile("FuseRotKey1.bin"), *test::filledFuseRotKey(keyPackCtx(), 7));
    // Likewise the fused key getter looks for FuseRotKey33.bin literally and finds none.
    EXPECT_FALSE(onDir.getFuseRotKey(33));
    EXPECT_TRUE(onDir.getFuseRotKey(1));
}

// Every key the pack loads lazily from its directory: held keys come back
// without another read, a missing file gives an empty pointer, a damaged one
// the reader's error and nothing held until it is repaired.
TEST(KeyPackTest, LazyLoadsFromTheKeyDirectory) {
    // One entry per key kind the pack reads lazily: file is the key file name and stored the bytes
    // written to it.
    struct Kind {
        const char *file;
        std::string stored;
        // The re-saved held key ("" when the getter gives none) and its
        // address.
        std::function<std::string(const KeyPack &)> get;
        // Gives the held key's address, so a test can tell whether the key was read again.
        std::function<const void *(const KeyPack &)> address;
        std::function<bool(const KeyPack &)> loaded;
        // The refusal's first sentence and the call that makes the key, and
        // the stream form of the same reader.
        std::string head;
        // The generator call named in the refusal message.
        std::string generator;
        // The stream reader, used only to learn the exact short-read message for the cut file.
        std::function<void(KeyPack &, std::istream &)> fromStream;
    };
    // Saves the held key back to bytes, or returns the empty string when there is none, so a
    // getter's result compares directly with the file's contents.
    const auto resaved = [](const auto &key) { return key ? storedForm(*key) : std::string(); };
    const std::vector<Kind> kinds = {
        {"EncKey.bin", storedForm(*test::generatedEncKey(keyPackCtx())),
         [&](const KeyPack &p) { return resaved(p.getEncKey()); },
         [](const KeyPack &p) -> const void * { return p.getEncKey().get(); },
         [](const KeyPack &p) { return p.isEncKeyLoaded(); }, "Failed to load the encryption key",
         "genEncKey()", [](KeyPack &p, std::istream &in) { p.loadEncKey(in); }},
        {"MultKey.bin", storedForm(*filledMultKey(keyPackCtx(), 10)),
         [&](const KeyPack &p) { return resaved(p.getMultKey()); },
         [](const KeyPack &p) -> const void * { return p.getMultKey().get(); },
         [](const KeyPack &p) { return p.isMultKeyLoaded(); },
         "Failed to load the multiplication key", "genMultKey()",
         [](KeyPack &p, std::istream &in) { p.loadMultKey(in); }},
        {"ConjKey.bin", storedForm(*filledConjKey(keyPackCtx(), 20)),
         [&](const KeyPack &p) { return resaved(p.getConjKey()); },
         [](const KeyPack &p) -> const void * { return p.getConjKey().get(); },
         [](const KeyPack &p) { return p.isConjKeyLoaded(); }, "Failed to load the conjugation key",
         "genConjKey()", [](KeyPack &p, std::istream &in) { p.loadConjKey(in); }},
        {"RotKey5.bin", storedForm(*filledRotKey(keyPackCtx(), 5, 30)),
         [&](const KeyPack &p) { return resaved(p.getLeftRotKey(5, 0)); },
         [](const KeyPack &p) -> const void * { return p.getLeftRotKey(5, 0).get(); },
         [](const KeyPack &p) { return p.isLeftRotKeyLoaded(5, 0); },
         "Failed to load the left rotation key for index 5", "genLeftRotKey(5)",
         [](KeyPack &p, std::istream &in) { p.loadLeftRotKey(5, in, 0); }},
        {"FuseRotKey5.bin", storedForm(*test::filledFuseRotKey(keyPackCtx(), 40)),
         [&](const KeyPack &p) { return resaved(p.getFuseRotKey(5)); },
         [](const KeyPack &p) -> const void * { return p.getFuseRotKey(5).get(); },
         [](const KeyPack &p) { return implOf(p).isFuseRotKeyLoaded(5); },
         "Failed to load the fuse rotation key for index 5", "genFuseRotKeyBundle()",
         [](KeyPack &, std::istream &in) {
             // For fused keys the reader is Serialize::load into a new FuseRotationKey of the same
             // context.
             FuseRotationKey key(keyPackCtx());
             Serialize::load(in, key);
         }},
    };
    // Each kind gets its own directory, so no file from an earlier kind is present.
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.file);
        KeyDirectory dir("keypack_lazy");
        const KeyPack pack(keyPackCtx(), dir.dir());
        // Before the file exists the getter returns empty rather than throwing, and nothing counts
        // as loaded.
        EXPECT_EQ(kind.get(pack), "");
        EXPECT_FALSE(kind.loaded(pack));

        dir.writeKeyFile(kind.file, kind.stored);
        // Writing the file after the pack is built is enough; the next get reads it.
        EXPECT_EQ(kind.get(pack), kind.stored);
        EXPECT_TRUE(kind.loaded(pack));
        const void *held = kind.address(pack);
        // A damaged file is not read again while the key is held.
        dir.writeKeyFile(kind.file, "damaged");
        // The same address shows the getter returned the held key without reading the damaged
        // file.
        EXPECT_EQ(kind.address(pack), held);

        // A file cut short: the key, the call that makes it, the file and
        // the archive's count of the bytes missing.
        const KeyPack fresh(keyPackCtx(), dir.dir());
        // Dropping the last 9 bytes makes the archive run short; this assumes every stored form is
        // longer than 9 bytes.
        const std::string cut = kind.stored.substr(0, kind.stored.size() - 9);
        dir.writeKeyFile(kind.file, cut);
        // Runs the stream reader on the same cut bytes to capture the exact archive message the
        // directory load is expected to embed.
        const std::string shortRead = test::shortReadOf(cut, [&](std::istream &in) {
            KeyPack other(keyPackCtx());
            kind.fromStream(other, in);
        });
        EXPECT_THAT(shortRead, StartsWith("Failed to read "));
        expectThrowsMessage(
            [&] { kind.get(fresh); },
            test::missingKey(kind.head, kind.generator,
                             test::cutShortKeyFile(dir.keyFile(kind.file), shortRead)));
        // A failed read leaves no key behind.
        EXPECT_FALSE(kind.loaded(fresh));
        // Once the file is repaired the same pack reads it, so a failure is not remembered between
        // calls.
        dir.writeKeyFile(kind.file, kind.stored);
        EXPECT_EQ(kind.get(fresh), kind.stored);
    }
    // Without a key directory no file is probed.
    const KeyPack bare(keyPackCtx());
    EXPECT_FALSE(bare.getMultKey());
    EXPECT_FALSE(bare.getLeftRotKey(5, 0));
    EXPECT_FALSE(implOf(bare).isMultKeyFileAvailable());
}

// Where the pack knows the context, a key stored for another context, of
// another kind or for another index is refused and nothing changes; a key
// held before a refused stream load stays.
TEST(KeyPackTest, RefusesKeysOfAnotherContextKindOrIndex) {
    // The five-prime context's hash serves as a foreign context identity stamped into otherwise
    // valid key bytes.
    const std::uint64_t foreignHash = Quelt::test::degree64FivePrimes()->getHash();
    const std::string mult = storedForm(*filledMultKey(keyPackCtx(), 1));
    const std::string conj = storedForm(*filledConjKey(keyPackCtx(), 2));
    const std::string rot3 = storedForm(*filledRotKey(keyPackCtx(), 3, 3));
    const std::string rot4 = storedForm(*filledRotKey(keyPackCtx(), 4, 4));
    const std::string enc = storedForm(*test::generatedEncKey(keyPackCtx()));
    // What the directory load adds after the message: what the file holds.
    const std::uint64_t ownHash = keyPackCtx()->getHash();
    // The tail the directory load adds for a foreign evaluation key, after naming the file.
    const std::string foreignEvaluationKey =
        "holds an evaluation key" + test::ofAnotherContext(foreignHash, "evaluation key", ownHash);
    struct Case {
        const char *what;
        const char *file;
        std::string bytes;
        std::string holds;
        // The getter or directory load for this case's slot, reporting whether a key came back.
        std::function<bool(KeyPack &)> fromDirectory; // true when a key came back
        std::function<void(KeyPack &, std::istream &)> fromStream;
        // Gives the address of the currently held key, to show a refused stream load changed
        // nothing.
        std::function<const void *(KeyPack &)> held;
    };
    const auto multFromStream = [](KeyPack &p, std::istream &in) { p.loadMultKey(in); };
    const auto conjFromStream = [](KeyPack &p, std::istream &in) { p.loadConjKey(in); };
    const auto rotFromStream = [](KeyPack &p, std::istream &in) { p.loadLeftRotKey(3, in, 0); };
    const auto encFromStream = [](KeyPack &p, std::istream &in) { p.loadEncKey(in); };
    const auto multHeld = [](KeyPack &p) -> const void * { return p.getMultKey().get(); };
    const auto conjHeld = [](KeyPack &p) -> const void * { return p.getConjKey().get(); };
    const auto rotHeld = [](KeyPack &p) -> const void * { return p.getLeftRotKey(3, 0).get(); };
    const auto encHeld = [](KeyPack &p) -> const void * { return p.getEncKey().get(); };
    const std::vector<Case> cases = {
        {"conjugation key as multiplication key", "MultKey.bin", conj,
         "holds a conjugation key, not a multiplication key",
         [](KeyPack &p) { return p.getMultKey() != nullptr; }, multFromStream, multHeld},
        {"multiplication key of another context", "MultKey.bin", test::withHash(mult, foreignHash),
         foreignEvaluationKey, [](KeyPack &p) { return p.getMultKey() != nullptr; }, multFromStream,
         multHeld},
        {"multiplication key as conjugation key", "ConjKey.bin", mult,
         "holds a multiplication key, not a conjugation key",
         [](KeyPack &p) { return p.getConjKey() != nullptr; }, conjFromStream, conjHeld},
        {"rotation key 4 as rotation key 3", "RotKey3.bin", rot4,
         "holds the rotation key of index 4, not of index 3",
         [](KeyPack &p) { return p.getLeftRotKey(3, 0) != nullptr; }, rotFromStream, rotHeld},
        {"multiplication key as rotation key", "RotKey3.bin", mult,
         "holds a multiplication key, not a rotation key",
         [](KeyPack &p) { return p.getLeftRotKey(3, 0) != nullptr; }, rotFromStream, rotHeld},
        {"rotation key of another context", "RotKey3.bin", test::withHash(rot3, foreignHash),
         foreignEvaluationKey, [](KeyPack &p) { return p.getLeftRotKey(3, 0) != nullptr; },
         rotFromStream, rotHeld},
        {"encryption key of another context", "EncKey.bin", test::withHash(enc, foreignHash),
         "holds an encryption key" + test::ofAnotherContext(foreignHash, "encryption key", ownHash),
         [](KeyPack &p) { return p.getEncKey() != nullptr; }, encFromStream, encHeld},
        {"encryption key as multiplication key", "MultKey.bin", enc,
         "holds an encryption key, not an evaluation key",
         [](KeyPack &p) { return p.getMultKey() != nullptr; }, multFromStream, multHeld},
    };
    // Correct bytes for each file name, used to check that a refusal leaves the slot free and to
    // seed the stream loads.
    const std::map<std::string, std::string> valid = {
        {"MultKey.bin", mult}, {"ConjKey.bin", conj}, {"RotKey3.bin", rot3}, {"EncKey.bin", enc}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KeyDirectory dir("keypack_refuse");
        // The wrong bytes go under the file name of the slot being tested.
        dir.writeKeyFile(c.file, c.bytes);
        KeyPack onDir(keyPackCtx(), dir.dir());
        // The directory path names the file and says what it holds instead, via fileRefusal.
        expectThrowsMessage([&] { c.fromDirectory(onDir); },
                            test::fileRefusal(dir.keyFile(c.file), c.holds));
        // After a refusal, correct bytes in the same file load on the same pack.
        dir.writeKeyFile(c.file, valid.at(c.file));
        EXPECT_TRUE(c.fromDirectory(onDir)) << "the refused key left something behind";

        KeyPack pack(keyPackCtx());
        auto good = streamOf(valid.at(c.file));
        // A held key is in place first, so the check below can see that it survives.
        c.fromStream(pack, good);
        const void *before = c.held(pack);
        auto bad = streamOf(c.bytes);
        // The stream path gives only the verifier message, not the detailed reason.
        expectThrowsMessage([&] { c.fromStream(pack, bad); }, kKeyPackVerifierMessage);
        EXPECT_EQ(c.held(pack), before);
    }
}

// A key of a copy of the context with another secret count (same identity
// hash, which its header passes) is refused by the key pack's loads and
// getters with the key's refusal naming both counts, and by the stream
// loads with the count message; the pack holds nothing afterwards.
TEST(KeyPackTest, RefusesKeysOfAnotherSecretCount) {
    const auto one = keyPackCtx();
    const auto four = test::multiSecretContext();
    // Both contexts must share one identity hash, so the header check passes and the secret count
    // check is what refuses.
    ASSERT_EQ(one->getHash(), four->getHash());
    const struct {
        const char *what;
        std::shared_ptr<ContextContent> ctx;
        std::shared_ptr<ContextContent> stored;
        std::string why;
    } sides[] = {
        {"four secrets in a context of one", one, four,
         "holds a key of 4 secrets; this context has 1"},
        {"one secret in a context of four", four, one,
         "holds a key of 1 secret; this context has 4"},
    };
    for (const auto &side : sides) {
        SCOPED_TRACE(side.what);
        KeyDirectory dir("keypack_secret_count");
        // Both files hold valid keys of the other context; only their secret count differs.
        dir.writeKeyFile("ConjKey.bin", storedForm(*filledConjKey(side.stored, 2)));
        dir.writeKeyFile("RotKey3.bin", storedForm(*filledRotKey(side.stored, 3, 3)));
        KeyPack pack(side.ctx, dir.dir());
        const struct {
            const char *entry;
            std::function<void()> call;
            std::string message;
        } entries[] = {
            {"loadConjKey", [&] { pack.loadConjKey(); },
             test::missingConjKey(test::unusableKeyFile(dir.keyFile("ConjKey.bin"), side.why))},
            {"getConjKey", [&] { pack.getConjKey(); },
             test::missingConjKey(test::unusableKeyFile(dir.keyFile("ConjKey.bin"), side.why))},
            {"loadLeftRotKey", [&] { pack.loadLeftRotKey(3, 0); },
             test::missingLeftRotKey(3,
                                     test::unusableKeyFile(dir.keyFile("RotKey3.bin"), side.why))},
            {"getRightRotKey",
             [&] { pack.getRightRotKey((std::uint64_t{1} << getLogFullSlots(side.ctx)) - 3, 0); },
             test::missingLeftRotKey(3,
                                     test::unusableKeyFile(dir.keyFile("RotKey3.bin"), side.why))},
        };
        // Each entry is a separate call on the same pack, so a refusal caches nothing that would
        // change the next entry's message.
        for (const auto &e : entries) {
            SCOPED_TRACE(e.entry);
            expectThrowsMessage(e.call, e.message);
        }
        EXPECT_FALSE(pack.isConjKeyLoaded());
        EXPECT_FALSE(pack.isLeftRotKeyLoaded(3, 0));
        auto conj = streamOf(dir.readKeyFile("ConjKey.bin"));
        // Stream loads of the same bytes throw EvaluationKey::kLoadCounts instead of the file
        // message.
        expectThrowsMessage([&] { pack.loadConjKey(conj); }, EvaluationKey::kLoadCounts);
        auto rot = streamOf(dir.readKeyFile("RotKey3.bin"));
        expectThrowsMessage([&] { pack.loadLeftRotKey(3, rot, 0); }, EvaluationKey::kLoadCounts);
        EXPECT_FALSE(pack.isConjKeyLoaded());
    }
}

// A second stream load of a held kind replaces the held key for every kind shown.
TEST(KeyPackTest, StreamLoadsReplaceHeldKeys) {
    KeyPack pack(keyPackCtx());
    const auto first = filledMultKey(keyPackCtx(), 1);
    const auto second = filledMultKey(keyPackCtx(), 2);
    auto in = streamOf(storedForm(*first));
    pack.loadMultKey(in);
    // Kept to check that a replacement installs a new object rather than writing into the one
    // already handed out.
    const auto handedOut = pack.getMultKey();
    in = streamOf(storedForm(*second));
    pack.loadMultKey(in);
    EXPECT_EQ(keyWords(*pack.getMultKey()), keyWords(*second));
    // A key handed out before is not changed by the replacement.
    EXPECT_EQ(keyWords(*handedOut), keyWords(*first));

    const auto enc1 = test::generatedEncKey(keyPackCtx());
    const auto enc2 = test::generatedEncKey(keyPackCtx());
    in = streamOf(storedForm(*enc1));
    pack.loadEncKey(in);
    in = streamOf(storedForm(*enc2));
    pack.loadEncKey(in);
    // Encryption keys are compared by stored bytes rather than by keyWords.
    EXPECT_EQ(storedForm(*pack.getEncKey()), storedForm(*enc2));

    in = streamOf(storedForm(*filledConjKey(keyPackCtx(), 3)));
    pack.loadConjKey(in);
    in = streamOf(storedForm(*filledConjKey(keyPackCtx(), 4)));
    pack.loadConjKey(in);
    EXPECT_EQ(keyWords(*pack.getConjKey()), keyWords(*filledConjKey(keyPackCtx(), 4)));

    // A key placed by the generator store is still replaced by a stream load; tryEmplaceRotKey
    // itself would keep the first.
    implOf(pack).tryEmplaceRotKey(7, filledRotKey(keyPackCtx(), 7, 5));
    in = streamOf(storedForm(*filledRotKey(keyPackCtx(), 7, 6)));
    pack.loadLeftRotKey(7, in, 0);
    EXPECT_EQ(keyWords(*pack.getLeftRotKey(7, 0)), keyWords(*filledRotKey(keyPackCtx(), 7, 6)));
}

TEST(KeyPackTest, EncapsulationKeyNeedsASparseContext) {
    KeyDirectory dir("keypack_sse");
    // keyPackCtx has no sparse pairing, so the pack has no sparse context.
    KeyPack pack(keyPackCtx(), dir.dir());
    // With no file, the getter returns empty and does not throw; the refusal comes only once there
    // is a key to load.
    EXPECT_FALSE(pack.getSparseSecretEncapsulationKey());
    EXPECT_FALSE(pack.isSparseSecretEncapsulationKeyLoaded());

    // A valid encapsulation key for the keyPackCtx and five-digit pair, with its two parts filled
    // with different values.
    auto key = makeEmptySparseSecretEncapsulationKey(keyPackCtx(), keyPackFiveDigits());
    test::fillKey(key->getDTSPart(), 1);
    test::fillKey(key->getSTDPart(), 2);
    const std::string stored = storedForm(*key);
    dir.writeKeyFile("SparseSecretEncapsulationKey.bin", stored);
    // The file probe does not need a sparse context and sees the file.
    EXPECT_TRUE(implOf(pack).isSparseSecretEncapsulationKeyFileAvailable());
    expectThrowsMessage([&] { pack.getSparseSecretEncapsulationKey(); }, kNoSparseContext);
    expectThrowsMessage([&] { pack.loadSparseSecretEncapsulationKey(); }, kNoSparseContext);
    auto in = streamOf(stored);
    expectThrowsMessage([&] { pack.loadSparseSecretEncapsulationKey(in); }, kNoSparseContext);
    // The generator's install path is refused the same way as the loads.
    expectThrowsMessage([&] { implOf(pack).installSparseSecretEncapsulationKey(std::move(key)); },
                        kNoSparseContext);
    EXPECT_FALSE(pack.isSparseSecretEncapsulationKeyLoaded());
}

// With minimal key load on, a rotation key is read with only the digits a
// request asks for, and read again when a request needs more.
TEST(KeyPackTest, MinimalKeyLoad) {
    KeyDirectory dir("keypack_minimal");
    // The five-digit context's full rotation key; the checks below count its digits by its masks.
    const auto full = filledRotKey(keyPackFiveDigits(), 3, 9);
    Serialize::save(dir.keyFile("RotKey3.bin"), *full);
    // Counts a key's digits as its mask count, or 0 when no key was returned.
    const auto digits = [](const std::shared_ptr<EvaluationKey> &key) {
        return key ? masksOf(*key).size() : 0;
    };

    {
        SCOPED_TRACE("off: the full key, whatever the request");
        KeyPack pack(keyPackFiveDigits(), dir.dir());
        pack.loadLeftRotKey(3, 2);
        // With minimal load off, the file is read whole and getDnum stays 0, whatever digit count
        // is requested.
        EXPECT_EQ(digits(pack.getLeftRotKey(3, 2)), 5u);
        EXPECT_EQ(pack.getLeftRotKey(3, 2)->getDnum(), 0u);
        for (std::uint64_t d = 0; d <= 6; ++d)
            EXPECT_TRUE(pack.isLeftRotKeyLoaded(3, d)) << d;
    }
    {
        SCOPED_TRACE("on: cut to the request, read again for more");
        KeyPack pack(keyPackFiveDigits(), dir.dir());
        pack.setMinimalKeyLoad(true);
        EXPECT_TRUE(pack.getMinimalKeyLoad());
        // With minimal load on, a request for 2 digits keeps only 2 masks and records 2 as the
        // key's dnum.
        pack.loadLeftRotKey(3, 2);
        const auto cut = pack.getLeftRotKey(3, 2);
        EXPECT_EQ(digits(cut), 2u);
        EXPECT_EQ(cut->getDnum(), 2u);
        // Bodies, then masks: the first two digits of each.
        const auto words = keyWords(*full);
        // keyWords lists the five bodies, then the five masks, so positions 0 and 1 are the first
        // bodies and 5 and 6 the first masks.
        EXPECT_EQ(keyWords(*cut), (std::vector{words[0], words[1], words[5], words[6]}));
        EXPECT_TRUE(pack.isLeftRotKeyLoaded(3, 1));
        EXPECT_TRUE(pack.isLeftRotKeyLoaded(3, 2));
        EXPECT_FALSE(pack.isLeftRotKeyLoaded(3, 3));
        // A request of 0 asks for every digit, which the 2-digit key cannot serve.
        EXPECT_FALSE(pack.isLeftRotKeyLoaded(3, 0)) << "0 asks for every digit";
        // A request for fewer digits than are held returns the same object without a read.
        EXPECT_EQ(pack.getLeftRotKey(3, 1), cut);
        // A request for more digits than are held reads the file again and replaces the held key.
        pack.loadLeftRotKey(3, 3);
        EXPECT_EQ(digits(pack.getLeftRotKey(3, 3)), 3u);
        EXPECT_EQ(digits(cut), 2u) << "a key handed out stays as it was";
        // Every digit: asked with 0 or with the gadget rank or more; the key
        // records the request (7 is kept as 7, nothing cut).
        for (const std::uint64_t d : {0, 5, 7}) {
            // A new pack per request, starting from a 2-digit load, so each getter must read again
            // to serve the request.
            KeyPack other(keyPackFiveDigits(), dir.dir());
            other.setMinimalKeyLoad(true);
            other.loadLeftRotKey(3, 2);
            const auto whole = other.getLeftRotKey(3, d);
            EXPECT_EQ(digits(whole), 5u) << d;
            // 0, 5 and 7 all keep all five masks, and each is recorded unchanged as the dnum.
            EXPECT_EQ(whole->getDnum(), d) << d;
            for (std::uint64_t e = 0; e <= 6; ++e)
                EXPECT_TRUE(other.isLeftRotKeyLoaded(3, e)) << d << " " << e;
        }
    }
    {
        SCOPED_TRACE("switched off after cut loads: a cut key counts as missing");
        KeyPack pack(keyPackFiveDigits(), dir.dir());
        pack.setMinimalKeyLoad(true);
        pack.loadLeftRotKey(3, 1);
        pack.setMinimalKeyLoad(false);
        // Once minimal load is off, a cut key no longer counts as loaded for any request, even the
        // one it was cut for.
        EXPECT_FALSE(pack.isLeftRotKeyLoaded(3, 1));
        EXPECT_EQ(digits(pack.getLeftRotKey(3, 1)), 5u);
    }
    {
        SCOPED_TRACE("stream loads are cut the same way");
        KeyPack pack(keyPackFiveDigits());
        pack.setMinimalKeyLoad(true);
        auto in = streamOf(storedForm(*full));
        // A stream load with minimal load on is cut to the given 4 digits, the same as a file
        // read.
        pack.loadLeftRotKey(3, in, 4);
        EXPECT_EQ(digits(pack.getLeftRotKey(3, 4)), 4u);
        EXPECT_FALSE(pack.isLeftRotKeyLoaded(3, 0));
    }
    {
        SCOPED_TRACE("a key file that holds fewer digits serves only what it holds");
        KeyDirectory cutDir("keypack_minimal_cut");
        auto cutKey = filledRotKey(keyPackFiveDigits(), 3, 9);
        // The file itself holds only 2 digits.
        cutKey->resizeDnumForRotkey(2);
        Serialize::save(cutDir.keyFile("RotKey3.bin"), *cutKey);
        KeyPack pack(keyPackFiveDigits(), cutDir.dir());
        // With minimal load off a whole key is needed, so the 2-digit file gives nothing.
        EXPECT_FALSE(pack.getLeftRotKey(3, 0));
        pack.setMinimalKeyLoad(true);
        EXPECT_EQ(digits(pack.getLeftRotKey(3, 2)), 2u);
        // With minimal load on, the file serves requests up to its 2 digits and gives nothing
        // above that.
        EXPECT_FALSE(pack.getLeftRotKey(3, 3));
    }
}

// Keys of a multi-secret context index their bodies with the gadget rank, so
// the pack keeps them whole.
TEST(KeyPackTest, MultiSecretRotationKeysStayWhole) {
    // A context with four secrets and the same hash as keyPackCtx; its rotation keys are kept
    // whole even with minimal load on.
    const auto multi = Quelt::test::multiSecretContext();
    KeyDirectory dir("keypack_multi");
    Serialize::save(dir.keyFile("RotKey3.bin"), *filledRotKey(multi, 3, 9));
    KeyPack pack(multi, dir.dir());
    pack.setMinimalKeyLoad(true);
    const auto key = pack.getLeftRotKey(3, 1);
    ASSERT_TRUE(key);
    // A request for 1 digit still gets all gadget-rank masks, with dnum 0, so any request counts
    // as loaded.
    EXPECT_EQ(masksOf(*key).size(), getGadgetRank(multi));
    EXPECT_EQ(key->getDnum(), 0u);
    EXPECT_TRUE(pack.isLeftRotKeyLoaded(3, 1));
    EXPECT_TRUE(pack.isLeftRotKeyLoaded(3, 0));

    // A request at or above the gadget rank is recorded, nothing cut.
    const std::uint64_t above = getGadgetRank(multi) + 3;
    KeyPack other(multi, dir.dir());
    other.setMinimalKeyLoad(true);
    const auto whole = other.getLeftRotKey(3, above);
    ASSERT_TRUE(whole);
    EXPECT_EQ(masksOf(*whole).size(), getGadgetRank(multi));
    EXPECT_EQ(whole->getDnum(), above);
    EXPECT_TRUE(other.isLeftRotKeyLoaded(3, 1));
    EXPECT_TRUE(other.isLeftRotKeyLoaded(3, 0));
}

// Generator stores differ: tryEmplace* keeps the first key and reports whether it inserted, while
// install* and insertOrReplace* overwrite.
TEST(KeyPackTest, KeyGeneratorStores) {
    const KeyPack pack(keyPackCtx());
    KeyPackImpl &impl = implOf(pack);
    const auto a = filledRotKey(keyPackCtx(), 5, 1);
    const auto b = filledRotKey(keyPackCtx(), 5, 2);
    EXPECT_TRUE(impl.tryEmplaceRotKey(5, a));
    EXPECT_FALSE(impl.tryEmplaceRotKey(5, b));
    EXPECT_EQ(pack.getLeftRotKey(5, 0), a);

    const auto m1 = filledMultKey(keyPackCtx(), 1);
    const auto m2 = filledMultKey(keyPackCtx(), 2);
    impl.installMultKey(m1);
    impl.installMultKey(m2);
    EXPECT_EQ(pack.getMultKey(), m2);
    const auto c = filledConjKey(keyPackCtx(), 3);
    impl.installConjKey(c);
    EXPECT_EQ(pack.getConjKey(), c);
    const auto e = test::generatedEncKey(keyPackCtx());
    impl.installEncKey(e);
    EXPECT_EQ(pack.getEncKey(), e);

    const auto f1 = test::filledFuseRotKey(keyPackCtx(), 1);
    const auto f2 = test::filledFuseRotKey(keyPackCtx(), 2);
    EXPECT_TRUE(impl.tryEmplaceFuseRotKey(4, f1));
    EXPECT_FALSE(impl.tryEmplaceFuseRotKey(4, f2));
    EXPECT_EQ(pack.getFuseRotKey(4), f1);
    impl.insertOrReplaceFuseRotKey(4, f2);
    EXPECT_EQ(pack.getFuseRotKey(4), f2);
    // insertOrReplaceFuseRotKey also inserts at an index not yet held.
    impl.insertOrReplaceFuseRotKey(6, f1);
    EXPECT_EQ(pack.getFuseRotKey(6), f1);
}

TEST(KeyPackTest, DevicesOfTheKeys) {
    // Device{0, 1} is the second device here; kHostDevice is where keys start.
    const Device second{0, 1};
    const KeyPack source(keyPackCtx());
    KeyPackImpl &impl = implOf(source);
    impl.installEncKey(test::generatedEncKey(keyPackCtx()));
    impl.installMultKey(filledMultKey(keyPackCtx(), 1));
    impl.installConjKey(filledConjKey(keyPackCtx(), 2));
    impl.tryEmplaceRotKey(3, filledRotKey(keyPackCtx(), 3, 3));
    impl.tryEmplaceFuseRotKey(3, test::filledFuseRotKey(keyPackCtx(), 4));

    KeyPack pack = source;
    // copyTo adds copies of evaluation keys on the target while keeping the host copies; the
    // encryption key stays on the host.
    pack.copyTo(second);
    EXPECT_EQ(pack.getEncKey()->getDevice(), kHostDevice) << "copyTo leaves the encryption key";
    for (const auto &key : {pack.getMultKey(), pack.getConjKey(), pack.getLeftRotKey(3, 0)}) {
        EXPECT_NO_THROW(key->getAxIter(second));
        EXPECT_NO_THROW(key->getAxIter(kHostDevice));
    }
    EXPECT_NO_THROW(pack.getFuseRotKey(3)->getPoly(second, 0));

    // to moves keys; lookups on the host then throw std::out_of_range, and the encryption key now
    // reports the target.
    pack.to(second);
    EXPECT_EQ(pack.getEncKey()->getDevice(), second);
    for (const auto &key : {pack.getMultKey(), pack.getConjKey(), pack.getLeftRotKey(3, 0)}) {
        EXPECT_NO_THROW(key->getBxIter(second));
        EXPECT_THROW(key->getBxIter(kHostDevice), std::out_of_range);
    }
    EXPECT_THROW(pack.getFuseRotKey(3)->getPoly(kHostDevice, 0), std::out_of_range);
    // The stream holds host lists only.
    std::ostringstream out;
    // Saving looks up host copies, so it throws once the keys have moved away.
    EXPECT_THROW(pack.save(out), std::out_of_range);

    // An accelerator: the device layer's message, the keys where they were.
    const Device accelerator{1, 0};
    for (const auto &move : std::vector<std::function<void()>>{[&] { pack.to(accelerator); },
                                                               [&] { pack.copyTo(accelerator); }}) {
        expectThrowsMessage(
            move, "Cannot support the function 'doAllocate' in the current build configuration");
        // After the refused move, keys are still on the second device and evaluation keys are
        // still reachable there.
        EXPECT_EQ(pack.getEncKey()->getDevice(), second);
        EXPECT_NO_THROW(pack.getMultKey()->getAxIter(second));
    }
}
