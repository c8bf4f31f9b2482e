// The loaders refuse what does not belong to their target. Every case is a
// file the test writes into a directory of its own; each row names the
// message the load now gives and checks that the target is as it was.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/SecretKey.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/ContextContent.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "keys/SecretKeyImpl.hpp"
#include "keys/Serialize.hpp"
#include "support/AllocationCounter.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyBundleTestSupport.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/LweTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Quelt;
using test::bytesOf;
using test::expectThrowsMessage;
using test::filledMultKey;
using test::filledRotKey;
using test::implOf;
using test::savedForm;

namespace {

constexpr const char *kLoaderRefusalVerifier =
    "[Verifier::load] Validation failed during deserializing objects.";

std::shared_ptr<ContextContent> loaderRefusalCtx() { return test::degree64FourPrimes(); }

// A refusal: the bytes of the file, and the message its load gives.
struct LoaderRefusalRow {
    std::string name;
    std::string bytes;
    std::string message;
};

// How a driver's load reads the file: as a stream, which gives a row's
// message alone, or through the path, which names the file after it (a
// verifier's row gives its whole message, file included).
enum class LoaderRefusalRead { Stream, Path };

// Writes each row's file into `dir`, runs `load` on it against a fresh target
// made by `make`, and checks the message and that `snapshot` of the target
// did not change. The load must also allocate no more than a small multiple
// of the file in the library's arrays.
template <typename Target>
void expectRefusals(const test::TempDirectory &dir, const std::vector<LoaderRefusalRow> &rows,
                    const std::function<Target()> &make,
                    const std::function<void(Target &, const std::string &)> &load,
                    const std::function<std::string(const Target &)> &snapshot,
                    LoaderRefusalRead read) {
    for (const LoaderRefusalRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.name);
        std::ofstream(path, std::ios::binary) << row.bytes;
        const bool named =
            read == LoaderRefusalRead::Path && row.message.rfind(kLoaderRefusalVerifier, 0) != 0;
        const std::string message = named ? test::withFile(row.message, path) : row.message;
        Target target = make();
        const std::string before = snapshot(target);
        const u64 allocated = test::alignedBytesDuring(
            [&] { expectThrowsMessage([&] { load(target, path); }, message); });
        EXPECT_LE(allocated, 16 * row.bytes.size() + (u64{1} << 16));
        EXPECT_EQ(snapshot(target), before);
    }
}

std::string packStream(const KeyPack &pack) {
    std::ostringstream out;
    pack.save(out);
    return out.str();
}

// A pack that holds keys of every kind the stream carries.
KeyPack heldPack() {
    KeyPack pack(loaderRefusalCtx());
    implOf(pack).installEncKey(test::generatedEncKey(loaderRefusalCtx()));
    implOf(pack).installMultKey(filledMultKey(loaderRefusalCtx(), 1));
    implOf(pack).tryEmplaceRotKey(3, filledRotKey(loaderRefusalCtx(), 3, 3));
    return pack;
}

// The stream of a pack in which `file` files a key.
std::string packStreamWith(const std::function<void(KeyPackImpl &)> &file) {
    const KeyPack pack(loaderRefusalCtx());
    file(implOf(pack));
    return packStream(pack);
}

// The stored form of one polynomial, written field by field.
std::string polynomialRecord(u64 degree, u64 chain, u64 size, u64 level,
                             const std::vector<u64> &primes, bool seeded) {
    std::string bytes = bytesOf(degree) + bytesOf(chain) + bytesOf(size) + bytesOf(level);
    bytes += std::string("\x01\x01", 2); // mod-up, NTT
    bytes += bytesOf(static_cast<u64>(primes.size()));
    for (const u64 p : primes)
        bytes += bytesOf(p);
    if (seeded)
        return bytes + std::string(1, '\0') + std::string(1024, '\x5a');
    const u64 words = size * degree;
    bytes += std::string(1, '\x01') + bytesOf(words);
    for (u64 i = 0; i < words; ++i)
        bytes += bytesOf(i % 97);
    return bytes;
}

// An evaluation-key record (without the byte-order byte) of one body and one
// mask.
std::string evaluationRecord(const std::string &body, const std::string &mask, char type) {
    return bytesOf(std::uint32_t{1}) + bytesOf(u64{0}) + std::string(1, type) + bytesOf(u64{0}) +
           bytesOf(u64{1}) + body + bytesOf(u64{1}) + mask;
}

std::vector<u64> manyPrimes() { return std::vector<u64>(32, (u64{1} << 50) - 27); }

} // namespace

// The whole-pack stream: each key must be of the kind of its place and, for
// a rotation key, of its index below the slot count (32 here).
TEST(LoaderRefusalTest, WholePackStream) {
    const test::TempDirectory dir("refuse_pack_stream");
    const auto keyOne = [] { return filledRotKey(loaderRefusalCtx(), 1, 7); };
    const std::vector<LoaderRefusalRow> rows = {
        {"rotation key 1 under index 5",
         packStreamWith([&](KeyPackImpl &p) { p.tryEmplaceRotKey(5, keyOne()); }),
         kLoaderRefusalVerifier},
        {"rotation key 1 under index 2",
         packStreamWith([&](KeyPackImpl &p) { p.tryEmplaceRotKey(2, keyOne()); }),
         kLoaderRefusalVerifier},
        {"rotation key 1 under index 0",
         packStreamWith([&](KeyPackImpl &p) { p.tryEmplaceRotKey(0, keyOne()); }),
         kLoaderRefusalVerifier},
        {"rotation key 1 under index 33 (beyond the slots)",
         packStreamWith([&](KeyPackImpl &p) { p.tryEmplaceRotKey(33, keyOne()); }),
         kLoaderRefusalVerifier},
        {"rotation key 1 under index 1 + 32", packStreamWith([&](KeyPackImpl &p) {
             p.tryEmplaceRotKey(33, filledRotKey(loaderRefusalCtx(), 33, 7));
         }),
         kLoaderRefusalVerifier},
        {"rotation key in the multiplication slot",
         packStreamWith([&](KeyPackImpl &p) { p.installMultKey(keyOne()); }),
         kLoaderRefusalVerifier},
        {"multiplication key in the conjugation slot", packStreamWith([&](KeyPackImpl &p) {
             p.installConjKey(filledMultKey(loaderRefusalCtx(), 2));
         }),
         kLoaderRefusalVerifier},
        {"multiplication key as rotation key 4", packStreamWith([&](KeyPackImpl &p) {
             p.tryEmplaceRotKey(4, filledMultKey(loaderRefusalCtx(), 2));
         }),
         kLoaderRefusalVerifier},
        {"rotation key of another context", packStreamWith([&](KeyPackImpl &p) {
             p.tryEmplaceRotKey(1, filledRotKey(test::degree64FivePrimes(), 1, 7));
         }),
         kLoaderRefusalVerifier},
        // 37 bytes: no fixed key, one rotation entry of index 1 whose key is
        // identifier 0, no encapsulation key. Held, it was an empty key that
        // every later look at rotation key 1 dereferenced.
        {"rotation entry without a key",
         std::string(1, '\x01') + std::string(12, '\0') + bytesOf(u64{1}) + bytesOf(u64{1}) +
             std::string(8, '\0'),
         kLoaderRefusalVerifier},
    };
    expectRefusals<KeyPack>(
        dir, rows, heldPack,
        [](KeyPack &pack, const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            pack.load(in);
        },
        packStream, LoaderRefusalRead::Stream);

    // Keys in their places load, and key 1 rotates by 1.
    KeyPack pack = heldPack();
    const std::string good =
        packStreamWith([&](KeyPackImpl &p) { p.tryEmplaceRotKey(1, keyOne()); });
    std::istringstream in(good);
    pack.load(in);
    EXPECT_EQ(pack.getLeftRotKey(1, 0)->getAux(), 1u);
    EXPECT_EQ(packStream(pack), good);
}

// Bundles made over a context take only what they were made for.
TEST(LoaderRefusalTest, KeyBundles) {
    const test::TempDirectory dir("refuse_bundles");
    const auto four = test::fourSecretContext();
    // Four secrets over other primes: another context of the same shape.
    static const auto otherFour = makeContext(6, 3, 42, 42, 42, 3, 1, 4);
    const auto filledMStoSS = [](const std::shared_ptr<ContextContent> &c, u64 seed) {
        MStoSSKeyBundle bundle(c);
        test::fillBundle(bundle, seed, true);
        return bundle;
    };
    const std::string good = test::savedBundle(filledMStoSS(four, 3));
    SStoMSKeyBundle sstoms(four);
    test::fillBundle(sstoms, 5, true);
    const auto elements = [](u64 count, const std::string &body) {
        return std::string(1, '\x01') + bytesOf(count) + body;
    };
    const std::vector<LoaderRefusalRow> rows = {
        {"an MStoSS bundle of another context", test::savedBundle(filledMStoSS(otherFour, 5)),
         KeyBundleMessages::kForeignKey},
        {"an SStoMS bundle", test::savedBundle(sstoms), KeyBundleMessages::kForeignKey},
        {"count 2 of 4", elements(2, good.substr(9)), KeyBundleMessages::kCountMismatch},
        {"four empty elements", elements(4, std::string(16, '\0')), KeyBundleMessages::kMissingKey},
        {"no element", elements(0, ""), KeyBundleMessages::kCountMismatch},
    };
    expectRefusals<MStoSSKeyBundle>(
        dir, rows, [&] { return filledMStoSS(four, 9); },
        [](MStoSSKeyBundle &bundle, const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            bundle.load(in);
        },
        [](const MStoSSKeyBundle &bundle) { return test::savedBundle(bundle); },
        LoaderRefusalRead::Stream);

    // The multi-secret switch bundle over the FX preset with four secrets:
    // its MStoSS part replaced by that of another context.
    static const auto fx = makeContext(ParameterPreset::FX);
    static const auto fxFour = makeContext(ParameterPreset::FX, "FXNS4", 4, false, false);
    const auto filledSwitch = [](u64 seed) {
        MultiSecretSwitchKeyBundle bundle(fx, fxFour);
        test::fillBundle(bundle.getMStoSSKeyBundle(), seed, true);
        test::fillBundle(bundle.getSStoMSBisectionKeyBundle().getSStoMSKeyBundle(), seed + 1, true);
        for (IncreaseNSKeyBundle &step :
             bundle.getSStoMSBisectionKeyBundle().getIncreaseNSKeyBundleVec())
            test::fillBundle(step, seed + 2, true);
        return bundle;
    };
    const MultiSecretSwitchKeyBundle own = filledSwitch(11);
    const std::string ownBytes = test::savedBundle(own);
    const std::size_t ownMStoSS = test::savedBundle(own.getMStoSSKeyBundle()).size();
    const std::vector<LoaderRefusalRow> switchRows = {
        {"an MStoSS part of another context",
         test::savedBundle(filledMStoSS(four, 12)) + ownBytes.substr(ownMStoSS),
         KeyBundleMessages::kForeignKey},
    };
    expectRefusals<MultiSecretSwitchKeyBundle>(
        dir, switchRows, [&] { return filledSwitch(13); },
        [](MultiSecretSwitchKeyBundle &bundle, const std::string &path) { bundle.load(path); },
        [](const MultiSecretSwitchKeyBundle &bundle) { return test::savedBundle(bundle); },
        LoaderRefusalRead::Path);

    // The bisection bundle: its step count is the one it was made for.
    const auto secrets = [](u64 n) { return makeContext(6, 3, 40, 40, 40, 3, 1, n); };
    const auto filledBisection = [&](u64 doublings, u64 seed) {
        std::vector<std::shared_ptr<ContextContent>> ms;
        for (u64 j = 1; j <= doublings; ++j)
            ms.push_back(secrets(u64{1} << j));
        SStoMSBisectionKeyBundle bundle(secrets(1), ms);
        test::fillBundle(bundle.getSStoMSKeyBundle(), seed, true);
        for (IncreaseNSKeyBundle &step : bundle.getIncreaseNSKeyBundleVec())
            test::fillBundle(step, seed + 1, true);
        return bundle;
    };
    const std::vector<LoaderRefusalRow> steps = {
        {"two steps into a bundle made for none", test::savedBundle(filledBisection(3, 4)),
         KeyBundleMessages::kCountMismatch},
        {"one step into a bundle made for none", test::savedBundle(filledBisection(2, 4)),
         KeyBundleMessages::kCountMismatch},
    };
    expectRefusals<SStoMSBisectionKeyBundle>(
        dir, steps, [&] { return filledBisection(1, 8); },
        [](SStoMSBisectionKeyBundle &bundle, const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            bundle.load(in);
        },
        [](const SStoMSBisectionKeyBundle &bundle) { return test::savedBundle(bundle); },
        LoaderRefusalRead::Stream);
}

// Keys read without a context (EvaluationKey() and the bundle made without
// one) check every shape before a seed is regenerated: a few hundred bytes
// that describe 512 MiB of seeded residues allocate next to nothing.
TEST(LoaderRefusalTest, SeedsAreRegeneratedOnlyForAConsistentRecord) {
    const test::TempDirectory dir("refuse_seeds");
    const u64 huge = u64{1} << 21;
    const std::string hugeSeed = polynomialRecord(huge, 1, 32, 0, manyPrimes(), true);
    const std::string smallStored = polynomialRecord(64, 1, 2, 0, {97, 193}, false);
    const std::string smallSeed = polynomialRecord(64, 1, 2, 0, {97, 193}, true);
    const auto key = [](const std::string &record) { return std::string(1, '\x01') + record; };
    const std::vector<LoaderRefusalRow> rows = {
        {"a seeded body and mask of 512 MiB", key(evaluationRecord(hugeSeed, hugeSeed, 'r')),
         EvaluationKey::kLoadSeeded},
        {"a small body and a seeded mask of 512 MiB",
         key(evaluationRecord(smallStored, hugeSeed, 'r')), EvaluationKey::kLoadShape},
        {"a seeded body", key(evaluationRecord(smallSeed, smallSeed, 'r')),
         EvaluationKey::kLoadSeeded},
    };
    using KeyPointer = std::shared_ptr<EvaluationKey>;
    expectRefusals<KeyPointer>(
        dir, rows, [] { return std::make_shared<EvaluationKey>(); },
        [](KeyPointer &k, const std::string &path) { Serialize::load(path, *k); },
        [](const KeyPointer &k) { return test::savedKey(*k); }, LoaderRefusalRead::Path);

    // The same records as bundle elements.
    std::vector<LoaderRefusalRow> bundleRows;
    for (const LoaderRefusalRow &row : rows)
        bundleRows.push_back({"bundle " + row.name,
                              std::string(1, '\x01') + bytesOf(u64{1}) +
                                  bytesOf(std::uint32_t{0x80000001}) + row.bytes.substr(1),
                              row.message});
    expectRefusals<IncreaseNSKeyBundle>(
        dir, bundleRows, [] { return IncreaseNSKeyBundle(); },
        [](IncreaseNSKeyBundle &bundle, const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            bundle.load(in);
        },
        [](const IncreaseNSKeyBundle &bundle) { return test::savedBundle(bundle); },
        LoaderRefusalRead::Stream);

    // A stored body with a seeded mask of its shape loads, the mask
    // regenerated from its seed.
    EvaluationKey loaded;
    std::istringstream in(key(evaluationRecord(smallStored, smallSeed, 'r')));
    Serialize::load(in, loaded);
    ASSERT_EQ(test::masksOf(loaded).size(), 1u);
    EXPECT_EQ(test::masksOf(loaded)[0].getData().size(), 128u);
}

// Key directory entries: only regular files are key files; list-form names
// parse strictly; indices at or beyond the slot count are not steps.
TEST(LoaderRefusalTest, KeyDirectoryEntries) {
    test::KeyDirectory dir("refuse_directory_entries");
    Serialize::save(dir.keyFile("RotKey4.bin"), *filledRotKey(loaderRefusalCtx(), 4, 4));
    std::filesystem::create_directory(dir.keyFile("RotKey9.bin"));
    std::filesystem::create_directory(dir.keyFile("MultKey.bin"));
    ASSERT_EQ(::mkfifo(dir.keyFile("RotKey7.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.keyFile("FuseRotKey7.bin").c_str(), 0600), 0);
    const auto directory = [&](const char *file) {
        return test::unusableKeyFile(dir.keyFile(file), "cannot be opened: it is a directory");
    };
    const auto pipe = [&](const char *file) {
        return test::unusableKeyFile(dir.keyFile(file),
                                     "cannot be opened: it is not a regular file");
    };
    const KeyPack pack(loaderRefusalCtx(), dir.dir());
    struct Case {
        const char *name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a directory as rotation key 9", [&] { pack.getLeftRotKey(9, 0); },
         test::missingLeftRotKey(9, directory("RotKey9.bin"))},
        {"a pipe as rotation key 7 (never blocks)", [&] { pack.getLeftRotKey(7, 0); },
         test::missingLeftRotKey(7, pipe("RotKey7.bin"))},
        {"a directory as the multiplication key", [&] { pack.getMultKey(); },
         test::missingKey("Failed to load the multiplication key", "genMultKey()",
                          directory("MultKey.bin"))},
        {"a pipe as fused key 7", [&] { pack.getFuseRotKey(7); },
         test::missingKey("Failed to load the fuse rotation key for index 7",
                          "genFuseRotKeyBundle()", pipe("FuseRotKey7.bin"))},
        {"Serialize::load of a directory",
         [&] {
             EvaluationKey key;
             Serialize::load(dir.keyFile("RotKey9.bin"), key);
         },
         "Cannot open file " + dir.keyFile("RotKey9.bin")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsMessage(c.call, c.message);
        EXPECT_TRUE(implOf(pack).getRotKeyList(true).empty());
        EXPECT_FALSE(pack.isMultKeyLoaded());
    }
    // The probes answer false; the scans take only the regular file.
    EXPECT_FALSE(pack.isLeftRotKeyFileAvailable(9));
    EXPECT_FALSE(pack.isLeftRotKeyFileAvailable(7));
    EXPECT_FALSE(implOf(pack).isMultKeyFileAvailable());
    EXPECT_EQ(implOf(pack).getRotKeyList(false), std::vector<u64>{4});

    // Stray names: leading zeros and numbers beyond 64 bits are no rotation
    // steps (no file of that name would be read for them).
    for (const char *name :
         {"RotKey04.bin", "RotKey99999999999999999999.bin", "RotKey.bin", "RotKey5Xbin"})
        dir.writeKeyFile(name, "");
    EXPECT_EQ(implOf(pack).getRotKeyList(false), std::vector<u64>{4});
    EXPECT_EQ(pack.getRotKeyDecomposition(8), (std::vector<u64>{4, 4}));
    // The unusable entries are named, ascending, with why no route takes them.
    expectThrowsMessage(
        [&] { pack.getRotKeyDecomposition(5); },
        test::unreachableRotation(5, 32) +
            test::leftOutOfRoutes(dir.keyFile("RotKey7.bin"), "it is not a regular file") +
            test::leftOutOfRoutes(dir.keyFile("RotKey9.bin"), "it is a directory"));
    // An index at or beyond the 32 slots is kept as it stands: 40 is a step
    // to 8; 32 moves nothing and is no step. (A new pack finds the new files.)
    for (const char *name : {"RotKey40.bin", "RotKey32.bin"})
        dir.writeKeyFile(name, "");
    const KeyPack fresh(loaderRefusalCtx(), dir.dir());
    auto files = implOf(fresh).getRotKeyList(false);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<u64>{4, 32, 40}));
    EXPECT_EQ(fresh.getRotKeyDecomposition(8), std::vector<u64>{40});
    EXPECT_EQ(fresh.getRotKeyDecomposition(12), (std::vector<u64>{40, 4}));
    // A directory under the name of a step the files give already (36 is 4
    // modulo 32) or of a multiple of the slots would add no route: it is not
    // named.
    for (const char *name : {"RotKey36.bin", "RotKey64.bin"})
        std::filesystem::create_directory(dir.keyFile(name));
    const KeyPack again(loaderRefusalCtx(), dir.dir());
    expectThrowsMessage(
        [&] { again.getRotKeyDecomposition(5); },
        test::unreachableRotation(5, 32) +
            test::leftOutOfRoutes(dir.keyFile("RotKey7.bin"), "it is not a regular file") +
            test::leftOutOfRoutes(dir.keyFile("RotKey9.bin"), "it is a directory"));
}

// loadMinRotKey: names that do not parse as the library writes them are
// skipped, and a number never wraps.
TEST(LoaderRefusalTest, ListFormNames) {
    const auto five = test::fiveDigitContext();
    test::KeyDirectory keys("refuse_list_keys");
    for (const u64 idx : {1, 2, 3})
        Serialize::save(keys.keyFile("RotKey" + std::to_string(idx) + ".bin"),
                        *filledRotKey(five, idx, idx));
    using Held = std::vector<std::pair<u64, u64>>;
    struct Case {
        const char *name;
        Held held; // index, recorded dnum
    };
    const std::vector<Case> cases = {
        {"RotKey99999999999999999999_1.bin", {}},
        {"RotKey1_99999999999999999999.bin", {}},
        {"RotKey_.bin", {}},
        {"RotKey2_3Xbin", {}},
        {"RotKey02_3.bin", {}},
        {"RotKey2_03.bin", {}},
        {"RotKey-1_2.bin", {}},
        {"RotKey33_2.bin", {}},
        {"RotKey2_3.bin", {{2, 3}}},
        // A dnum at or above the gadget rank (5) is recorded as asked and
        // cuts nothing.
        {"RotKey1_99999999999999.bin", {{1, 99999999999999}}},
        {"RotKey3_7.bin", {{3, 7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::KeyDirectory list("refuse_list_names");
        list.writeKeyFile(c.name, "");
        KeyPack pack(five, keys.dir());
        pack.setMinimalKeyLoad(true);
        pack.loadMinRotKey(list.dir());
        Held held;
        for (const u64 idx : implOf(pack).getRotKeyList(true)) {
            const auto key = pack.getLeftRotKey(idx, 1);
            held.emplace_back(idx, key->getDnum());
            EXPECT_EQ(test::masksOf(*key).size(), std::min<u64>(key->getDnum(), 5));
        }
        EXPECT_EQ(held, c.held);
    }
}

// A secret-key load that is refused draws nothing from the caller's
// generator (nor does one that succeeds).
TEST(LoaderRefusalTest, SecretKeysDrawNothing) {
    const test::TempDirectory dir("refuse_secret");
    const SecretKeyBase<EncryptionType::RLWE> secret(loaderRefusalCtx());
    std::ostringstream out;
    secret.save(out);
    const std::string good = out.str();
    // The one polynomial of sx is the record's tail: replace its residues by
    // a seed.
    const u64 size = getLength(loaderRefusalCtx()) + getNumTP(loaderRefusalCtx());
    const u64 header = 4 * 8 + 2 + 8 + size * 8;
    const u64 poly = header + 1 + 8 + size * getDegree(loaderRefusalCtx()) * 8;
    const std::string prefix = good.substr(0, good.size() - poly);
    const std::string seeded = prefix + good.substr(good.size() - poly, header) +
                               std::string(1, '\0') + std::string(1024, '\x11');
    std::string otherHash = good;
    otherHash[1 + 1 + 4 + 4] ^= 1;
    using Key = SecretKeyImpl<EncryptionType::RLWE>;
    const std::vector<LoaderRefusalRow> rows = {
        {"a seeded secret polynomial", seeded,
         test::withFile(Key::kLoadPolynomialShape, dir.file("a seeded secret polynomial"))},
        {"another context", otherHash,
         test::fileRefusal(dir.file("another context"),
                           "holds a secret key" +
                               test::ofAnotherContext(test::readLittle(otherHash, 10, 8),
                                                      "secret key",
                                                      loaderRefusalCtx()->getHash()))},
    };
    auto &generator = UniformRandomBitGenerator::getInstance();
    for (const LoaderRefusalRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.name);
        std::ofstream(path, std::ios::binary) << row.bytes;
        const std::string state = generator.getState();
        expectThrowsMessage([&] { SecretKeyBase<EncryptionType::RLWE>(loaderRefusalCtx(), path); },
                            row.message);
        EXPECT_EQ(generator.getState(), state);
    }
    const std::string state = generator.getState();
    std::istringstream in(good);
    const SecretKeyBase<EncryptionType::RLWE> loaded(loaderRefusalCtx(), in);
    EXPECT_EQ(generator.getState(), state);
}

namespace {

// A stored form with the 8-byte word that ends `fromEnd` bytes before the end
// set to `value`, or with that word's top byte flipped.
std::string withWordBeforeEnd(std::string bytes, std::size_t fromEnd, u64 value) {
    return bytes.replace(bytes.size() - fromEnd - 8, 8, bytesOf(value));
}
std::string withTopByteFlipped(std::string bytes, std::size_t fromEnd) {
    bytes[bytes.size() - fromEnd - 1] ^= 0x01;
    return bytes;
}

// A file the test writes, the loader that reads it (through the path unless
// `read` says otherwise) and the message the load gives; `valid`, the
// undamaged form, must load.
struct FileCase {
    std::string name;
    std::string valid;
    std::string bytes;
    std::function<void(const std::string &)> load;
    std::string message;
    LoaderRefusalRead read = LoaderRefusalRead::Path;
};

void expectFileRefusals(const test::TempDirectory &dir, const std::vector<FileCase> &cases) {
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case");
        if (!c.valid.empty()) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.valid;
            ASSERT_NO_THROW(c.load(path)) << "the undamaged form must load";
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // A read through the path names the file after a message that does
        // not name it already.
        const bool named =
            c.read == LoaderRefusalRead::Stream || c.message.find(path) != std::string::npos;
        expectThrowsMessage([&] { c.load(path); },
                            named ? c.message : test::withFile(c.message, path));
    }
}

using RlweCt = CiphertextBase<EncryptionType::RLWE>;
using MsrlweCt = CiphertextBase<EncryptionType::MSRLWE>;

// A ciphertext of `polys` polynomials whose residues are below their primes.
template <typename Ciphertext>
Ciphertext filledCiphertext(const std::shared_ptr<ContextContent> &c, u64 polys, u64 seed) {
    Ciphertext ct(c, false, true);
    ct.setNumPoly(polys);
    for (u64 i = 0; i < polys; ++i)
        test::fillResidues(ct.getPoly(i), seed + i);
    return ct;
}

// The stored form of a context file: byte order, preset, nine sizes.
std::string contextRecord(std::uint32_t preset, const std::vector<u64> &sizes) {
    std::string bytes = std::string(1, '\x01') + bytesOf(preset);
    for (const u64 size : sizes)
        bytes += bytesOf(size);
    return bytes;
}

constexpr const char *kResidue = "[Polynomial::load] A residue is not below its prime";

} // namespace

// Every stored residue is below its prime. One word set to 2^64 - 1, or a
// word with its top byte flipped (above 2^56, beyond any prime of these
// contexts), is refused by every loader of residues: keys, bundles, the
// whole pack, ciphertexts, plaintexts, secret keys and the LWE objects.
TEST(LoaderRefusalTest, ResiduesAboveTheirPrime) {
    const test::TempDirectory dir("refuse_residues");
    const u64 top = ~u64{0};

    const std::string mult = test::savedKey(*filledMultKey(loaderRefusalCtx(), 3));
    const auto loadMult = [](const std::string &path) {
        const auto key = makeEmptyMultKey(loaderRefusalCtx());
        Serialize::load(path, *key);
    };
    // A body word of the first digit, at limb 0: after the byte-order byte,
    // the code, hash, type, aux and body count, the polynomial header of six
    // primes (51 + 48 bytes).
    std::string firstBody = mult;
    firstBody[1 + 4 + 8 + 1 + 8 + 8 + 99 + 7] ^= 0x01;

    const auto four = test::fourSecretContext();
    MStoSSKeyBundle mstoss(four);
    test::fillBundle(mstoss, 5);
    IncreaseNSKeyBundle increase(four, 2);
    test::fillBundle(increase, 7);

    const RlweCt ct = filledCiphertext<RlweCt>(loaderRefusalCtx(), 2, 11);
    Plaintext pt(loaderRefusalCtx());
    test::fillResidues(pt.getMx(), 13);
    const auto fused = test::filledFuseRotKey(loaderRefusalCtx(), 17);
    const SecretKeyBase<EncryptionType::RLWE> secret(loaderRefusalCtx());
    const auto enc = test::generatedEncKey(loaderRefusalCtx());
    // The encryption key's body comes before its mask, which travels as a
    // seed: 1067 bytes and eight per prime of the chain's four.
    const std::size_t seededMask = 1067 + 8 * 4;

    const auto lweContext = test::lweContext(LWE::ParameterPreset::SD3);
    const LWE::SecretKey lweSecret(lweContext);
    LWE::Ciphertext lweCt(lweContext);
    LWE::Encryptor(lweContext).encrypt(0.25, lweSecret, lweCt);

    const std::vector<FileCase> cases = {
        {"a multiplication key, last word 2^64 - 1", mult, withWordBeforeEnd(mult, 0, top),
         loadMult, kResidue},
        {"a multiplication key, a body word above 2^56", mult, firstBody, loadMult, kResidue},
        {"a key without a context", mult, withWordBeforeEnd(mult, 0, top),
         [](const std::string &path) {
             EvaluationKey key;
             Serialize::load(path, key);
         },
         kResidue},
        {"an MStoSS bundle", test::savedBundle(mstoss),
         withWordBeforeEnd(test::savedBundle(mstoss), 0, top),
         [&](const std::string &path) {
             MStoSSKeyBundle bundle(four);
             std::ifstream in(path, std::ios::binary);
             bundle.load(in);
         },
         kResidue, LoaderRefusalRead::Stream},
        {"an IncreaseNS bundle without a context", test::savedBundle(increase),
         withTopByteFlipped(test::savedBundle(increase), 0),
         [](const std::string &path) {
             IncreaseNSKeyBundle bundle;
             std::ifstream in(path, std::ios::binary);
             bundle.load(in);
         },
         kResidue, LoaderRefusalRead::Stream},
        // The whole pack ends with the encapsulation key's identifier 0.
        {"the whole pack", packStream(heldPack()),
         withWordBeforeEnd(packStream(heldPack()), 4, top),
         [](const std::string &path) {
             KeyPack pack(loaderRefusalCtx());
             std::ifstream in(path, std::ios::binary);
             pack.load(in);
         },
         kResidue, LoaderRefusalRead::Stream},
        {"an encryption key", savedForm(*enc), withTopByteFlipped(savedForm(*enc), seededMask),
         [](const std::string &path) { EncryptionKey(loaderRefusalCtx()).load(path); }, kResidue},
        // The last word of a fused key lies in a temporary prime's limb.
        {"a fused rotation key", test::storedForm(*fused),
         withWordBeforeEnd(test::storedForm(*fused), 0, top),
         [](const std::string &path) {
             FuseRotationKey key(loaderRefusalCtx());
             Serialize::load(path, key);
         },
         kResidue},
        {"a ciphertext", savedForm(ct), withTopByteFlipped(savedForm(ct), 0),
         [](const std::string &path) { RlweCt(loaderRefusalCtx(), false, true).load(path); },
         kResidue},
        {"a plaintext", savedForm(pt), withTopByteFlipped(savedForm(pt), 0),
         [](const std::string &path) { Plaintext(loaderRefusalCtx()).load(path); }, kResidue},
        {"a secret key", savedForm(secret), withWordBeforeEnd(savedForm(secret), 0, top),
         [](const std::string &path) {
             SecretKeyBase<EncryptionType::RLWE>(loaderRefusalCtx(), path);
         },
         kResidue},
        {"an LWE ciphertext's body", savedForm(lweCt), withWordBeforeEnd(savedForm(lweCt), 0, top),
         [&](const std::string &path) { LWE::Ciphertext(lweContext).load(path); },
         "[LevelledElement::load] A residue is not below its prime"},
        {"an LWE secret key", savedForm(lweSecret), withTopByteFlipped(savedForm(lweSecret), 0),
         [&](const std::string &path) { LWE::SecretKey(lweContext, path); },
         "[LevelledVector::load] A residue is not below its prime"},
    };
    expectFileRefusals(dir, cases);

    // Read from a key directory, the key is refused before the pack holds it.
    test::KeyDirectory keys("refuse_residues_directory");
    keys.writeKeyFile("MultKey.bin", withWordBeforeEnd(mult, 0, top));
    const KeyPack pack(loaderRefusalCtx(), keys.dir());
    expectThrowsMessage(
        [&] { pack.getMultKey(); },
        test::missingKey("Failed to load the multiplication key", "genMultKey()",
                         test::unusableKeyFile(keys.keyFile("MultKey.bin"),
                                               std::string("cannot be read (") + kResidue + ")")));
    EXPECT_FALSE(pack.isMultKeyLoaded());
}

// Context files: the gadget rank and the number of secrets, which size every
// key, are bounded where the file is read, and a file must be a context
// record (exactly its 77 bytes, with the sizes of its preset).
TEST(LoaderRefusalTest, ContextFiles) {
    const test::TempDirectory dir("refuse_context_files");
    // CUSTOM (21): log_degree 6, encryption level 2, gadget rank, bit sizes
    // 40, 40, 40, chain length 3, rank 1, secrets.
    const auto custom = [](u64 gadgetRank, u64 secrets) {
        return contextRecord(21, {6, 2, gadgetRank, 40, 40, 40, 3, 1, secrets});
    };
    saveContextToFile(makeContext(ParameterPreset::FX), dir.file("fx"));
    const std::string fx = test::TempFile::contentsOf(dir.file("fx"));
    ASSERT_EQ(fx.size(), 77u);
    const std::string encKey = savedForm(*test::generatedEncKey(loaderRefusalCtx()));
    const auto load = [](const std::string &path) { makeContextFromFile(path); };
    const std::string notContext = "[makeContextFromFile] Not a context file: " + dir.file("case");
    std::string wrongDegree = fx;
    wrongDegree[5] = 17;
    const std::vector<FileCase> cases = {
        {"gadget rank 2^32", custom(3, 1), custom(u64{1} << 32, 1), load,
         "[Parameter] Invalid gadget_rank"},
        {"gadget rank 51", custom(3, 1), custom(51, 1), load, "[Parameter] Invalid gadget_rank"},
        {"2^40 secrets", custom(3, 1), custom(3, u64{1} << 40), load,
         "[Parameter] Invalid num_secret"},
        {"no secret", custom(3, 1), custom(3, 0), load, "[Parameter] Invalid num_secret"},
        {"an encryption-key file", fx, encKey, load, notContext},
        {"a byte after the record", fx, fx + std::string(1, '\0'), load, notContext},
        {"FX with the degree of FVa", fx, wrongDegree, load, notContext},
        {"a custom record whose level is not the chain's", custom(3, 1),
         contextRecord(21, {6, 7, 3, 40, 40, 40, 3, 1, 1}), load, notContext},
        {"an encryption-key file as an LWE context", "", encKey,
         [](const std::string &path) { LWE::makeContextFromFile(path); }, notContext},
    };
    expectFileRefusals(dir, cases);

    // At the bounds: 50 digits over a chain of 3 (the unused digits are empty)
    // and 256 secrets load.
    const std::string path = dir.file("bounds");
    std::ofstream(path, std::ios::binary) << custom(50, 256);
    const auto wide = makeContextFromFile(path);
    EXPECT_EQ(getGadgetRank(wide), 50u);
    EXPECT_EQ(getNumSecret(wide), 256u);
}

// Calls that met a failure of the platform or of a container report it as
// the library's RuntimeException.
TEST(LoaderRefusalTest, FailuresAreTheLibrarys) {
    const test::TempDirectory dir("refuse_paths");
    const std::string loop = dir.file("loop");
    std::filesystem::create_symlink(loop, loop);
    const std::string longPath = dir.file(std::string(5000, 'k'));
    const auto four = test::fourSecretContext();
    const auto two = makeContext(6, 3, 40, 40, 40, 3, 1, 2);
    IncreaseNSKeyBundle oneKey(four, 1);
    test::fillBundle(oneKey, 3);
    const std::vector<MsrlweCt> inputs = {filledCiphertext<MsrlweCt>(two, 3, 1),
                                          filledCiphertext<MsrlweCt>(two, 3, 7)};
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::string &path : {loop, longPath}) {
        const std::string name = path == loop ? "a loop of links: " : "5,000 characters: ";
        cases.push_back({name + "KeyPack(loaderRefusalCtx, dir)",
                         [=] { KeyPack(loaderRefusalCtx(), path); }, "Cannot find path " + path});
        cases.push_back({name + "setKeyDirPath",
                         [=] { KeyPack(loaderRefusalCtx()).setKeyDirPath(path); },
                         "Cannot find path " + path});
        cases.push_back({name + "save", [=] { KeyPack(loaderRefusalCtx()).save(path); },
                         "Cannot find path " + path});
        cases.push_back({name + "loadMinRotKey",
                         [=] { KeyPack(loaderRefusalCtx()).loadMinRotKey(path); },
                         "[Load Rotation Key] \"" + path + "/PK\" is not a directory"});
    }
    cases.push_back({"IncreaseNS with one key for two inputs",
                     [&] {
                         MsrlweCt out(four, false, true);
                         MultiSecretConverter().IncreaseNS(inputs, oneKey, out);
                     },
                     MultiSecretConverter::kIncreaseNSKeyMissing});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectThrowsMessage(c.call, c.message);
    }
}

// A message record allocates only as its slots arrive; a key directory's
// writer never opens a pipe; a ciphertext of more slots than N/2, or a
// multi-secret one of more bodies than secrets, is refused at load.
TEST(LoaderRefusalTest, SizesAndKindsAtLoad) {
    const test::TempDirectory dir("refuse_sizes");
    // 9 bytes that announce 2^20 slots (16 MiB): the archive's short read,
    // after no more than the first piece of the read was allocated.
    {
        const std::string path = dir.file("message");
        std::ofstream(path, std::ios::binary) << std::string(1, '\x01') + bytesOf(u64{1} << 20);
        Message m(std::vector<std::complex<double>>{1, 2, 3, 4});
        const std::string before = savedForm(m);
        const u64 allocated = test::alignedBytesDuring([&] {
            expectThrowsMessage<std::runtime_error>(
                [&] { m.load(path); },
                "Failed to read 16777216 bytes from input stream! Read 0. File: " + path);
        });
        EXPECT_LE(allocated, u64{1} << 16);
        EXPECT_EQ(savedForm(m), before);
    }

    // Log slots at offset 13 (byte order, hash, code): 6 is one above the 32
    // slots of degree 64.
    const RlweCt ct = filledCiphertext<RlweCt>(loaderRefusalCtx(), 2, 3);
    std::string manySlots = savedForm(ct);
    manySlots[13] = 6;
    Plaintext pt(loaderRefusalCtx());
    test::fillResidues(pt.getMx(), 5);
    std::string ptSlots = savedForm(pt);
    ptSlots[13] = 6;
    const auto four = test::fourSecretContext();
    const std::vector<FileCase> cases = {
        {"a ciphertext of 64 slots", savedForm(ct), manySlots,
         [](const std::string &path) { RlweCt(loaderRefusalCtx(), false, true).load(path); },
         "[Ciphertext] The stored log slot count exceeds the context's N/2 slots"},
        {"a plaintext of 64 slots", savedForm(pt), ptSlots,
         [](const std::string &path) { Plaintext(loaderRefusalCtx()).load(path); },
         "[Plaintext] The stored log slot count exceeds the context's N/2 slots"},
        // Four secrets: at most four bodies and the mask. Fewer are the
        // merge of fewer single-secret ciphertexts and load.
        {"four secrets, six polynomials", savedForm(filledCiphertext<MsrlweCt>(four, 2, 9)),
         savedForm(filledCiphertext<MsrlweCt>(four, 6, 9)),
         [&](const std::string &path) { MsrlweCt(four, false, true).load(path); },
         "[Ciphertext] The stored multi-secret ciphertext has more polynomials than the "
         "context's secrets and the mask"},
    };
    expectFileRefusals(dir, cases);

    // A pipe under a rotation key's name: save and saveList refuse it without
    // opening it (a write would wait for a reader for ever) and leave it.
    test::KeyDirectory keys("refuse_pipe");
    ASSERT_EQ(::mkfifo(keys.keyFile("RotKey3.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(keys.keyFile("RotKey3_0.bin").c_str(), 0600), 0);
    KeyPack pack(loaderRefusalCtx());
    implOf(pack).tryEmplaceRotKey(3, filledRotKey(loaderRefusalCtx(), 3, 3));
    expectThrowsMessage([&] { pack.save(keys.dir()); },
                        std::string(KeyPackImpl::kNotRegularKeyFile) + keys.keyFile("RotKey3.bin"));
    expectThrowsMessage([&] { pack.saveList(keys.dir()); },
                        std::string(KeyPackImpl::kNotRegularKeyFile) +
                            keys.keyFile("RotKey3_0.bin"));
    EXPECT_TRUE(std::filesystem::is_fifo(keys.keyFile("RotKey3.bin")));
    EXPECT_TRUE(std::filesystem::is_fifo(keys.keyFile("RotKey3_0.bin")));
}

namespace {

// The stored form of an LWE context file: byte order, preset, dimension,
// base and quantize bits, chain length.
std::string lweContextRecord(std::uint32_t preset, u64 dimension, u64 baseBits, u64 quantizeBits,
                             u64 chainLength) {
    return std::string(1, '\x01') + bytesOf(preset) + bytesOf(dimension) + bytesOf(baseBits) +
           bytesOf(quantizeBits) + bytesOf(chainLength);
}

// The header of a stored polynomial, as far as its reader judges it before
// anything else: degree, chain length, size, level, mod-up and NTT bytes.
std::string polynomialHeader(u64 degree, u64 chain, u64 size, u64 level, bool modUp) {
    return bytesOf(degree) + bytesOf(chain) + bytesOf(size) + bytesOf(level) +
           std::string(1, modUp ? '\x01' : '\x00') + std::string(1, '\x01');
}

// Degree 2^12 over eight primes and two temporary ones: one polynomial of
// the chain takes 256 KiB, far beyond what a refused record of a few dozen
// bytes may allocate.
std::shared_ptr<ContextContent> statedSizeRing() {
    static const auto context = makeContext(12, 8, 50, 40, 50, 4);
    return context;
}

// Dimension 2^14 over twenty primes: one vector takes 2.5 MiB (below the
// 4 MiB from which the host memory resource keeps freed blocks for reuse,
// which an allocation count would not see).
std::shared_ptr<LWE::ContextContent> statedSizeLwe() {
    static const auto context = LWE::makeContext(u64{1} << 14, 20, 60, 40);
    return context;
}

} // namespace

// A context file states sizes; it may state no larger a ring than the
// largest preset serves (2^17 x 40 words in a polynomial over the chain and
// the temporary primes) and no LWE dimension above its degree 2^17, so a
// file of a few dozen bytes never asks for gigabytes. The sizes are judged
// at the header, before anything is built; the sizes out of the custom
// ranges keep their messages.
TEST(LoaderRefusalTest, ContextFilesStateNoMoreThanThePresets) {
    const test::TempDirectory dir("refuse_stated_sizes");
    // CUSTOM (21): log_degree, encryption level, gadget rank, base, temporary
    // and quantize bits, chain length, rank 1, one secret.
    const auto custom = [](u64 logDegree, u64 gadgetRank, u64 chain) {
        return contextRecord(21, {logDegree, chain - 1, gadgetRank, 60, 60, 50, chain, 1, 1});
    };
    const std::string tooLarge = "[makeContextFromFile] The stored custom sizes exceed the largest "
                                 "preset: more than 2^17 x 40 words per polynomial over the chain "
                                 "and the temporary primes";
    const std::vector<LoaderRefusalRow> ringRows = {
        {"2^20 x 50 primes and 1 temporary", custom(20, 50, 50), tooLarge},
        {"2^20 x 50 primes and 50 temporary", custom(20, 1, 50), tooLarge},
        {"2^17 x 31 primes and 11 temporary", custom(17, 3, 31), tooLarge},
        {"2^20 x 4 primes and 2 temporary", custom(20, 2, 4), tooLarge},
        {"log_degree 2^40", custom(u64{1} << 40, 1, 3), "[Parameter] Invalid log_degree"},
        {"chain length 2^40", custom(12, 1, u64{1} << 40), "[Parameter] Invalid chain_length"},
    };
    using Ring = std::shared_ptr<ContextContent>;
    expectRefusals<Ring>(
        dir, ringRows, [] { return loaderRefusalCtx(); },
        [](Ring &ctx, const std::string &path) { ctx = makeContextFromFile(path); },
        [](const Ring &ctx) { return std::to_string(ctx->getHash()); }, LoaderRefusalRead::Path);

    // LWE: CUSTOM (2) with base 50 and quantize 40 bits.
    const std::string tooWide = "[makeContextFromFile] The stored LWE dimension exceeds 2^17, the "
                                "largest a context file may state";
    const std::vector<LoaderRefusalRow> lweRows = {
        {"dimension 2^28", lweContextRecord(2, u64{1} << 28, 50, 40, 1), tooWide},
        {"dimension 2^31", lweContextRecord(2, u64{1} << 31, 50, 40, 1), tooWide},
        {"dimension 2^40 x 32 primes", lweContextRecord(2, u64{1} << 40, 50, 40, 32), tooWide},
        {"dimension 2^17 + 1", lweContextRecord(2, (u64{1} << 17) + 1, 50, 40, 1), tooWide},
        {"dimension 2^60 x 50 primes", lweContextRecord(2, u64{1} << 60, 50, 40, 50),
         LWE::kVectorTooLargeMessage},
        {"chain length 51", lweContextRecord(2, 64, 50, 40, 51),
         "[Parameter] Invalid chain_length"},
    };
    using Lwe = std::shared_ptr<LWE::ContextContent>;
    expectRefusals<Lwe>(
        dir, lweRows, [] { return test::lweContext(LWE::ParameterPreset::SD3); },
        [](Lwe &ctx, const std::string &path) { ctx = LWE::makeContextFromFile(path); },
        [](const Lwe &ctx) { return std::to_string(ctx->getHash()); }, LoaderRefusalRead::Path);

    // At the bounds: degree 2^12 with 50 primes and 50 temporary ones, and
    // an LWE dimension of 2^17 over 50 primes (whose vectors take 50 MiB
    // each, as those of a ring ciphertext of degree 2^17 unpacked).
    const std::string path = dir.file("bounds");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << custom(12, 1, 50);
    const auto wide = makeContextFromFile(path);
    EXPECT_EQ(getLength(wide) + getNumTP(wide), 100u);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << lweContextRecord(2, u64{1} << 17, 50, 40, 50);
    const auto lwe = LWE::makeContextFromFile(path);
    EXPECT_EQ(LWE::getDimension(lwe), u64{1} << 17);
    EXPECT_EQ(LWE::getPrimeList(lwe).size(), 50u);
}

// Over a real context, a load reads and judges each header (verifier hash,
// object code, kind, counts, the polynomial's or vector's shape) before it
// allocates what the header states: a record refused at its header costs
// next to nothing, however large the context's objects.
TEST(LoaderRefusalTest, HeadersAreJudgedBeforeAllocation) {
    const test::TempDirectory dir("refuse_headers");
    const auto ring = statedSizeRing();
    const u64 hash = ring->getHash();
    const u64 n = getDegree(ring);
    const char *verifier = kLoaderRefusalVerifier;
    const std::string otherDegree = "[Polynomial::load] Degree does not match the context";

    // Ciphertexts, plaintexts and encryption keys, each with a first
    // polynomial of another degree (or chain length).
    const std::string ctHeader = bytesOf(hash) + bytesOf(std::uint32_t{3}) + bytesOf(u64{5}) +
                                 bytesOf(std::int32_t{0}) + bytesOf(std::uint32_t{0}) +
                                 bytesOf(u64{2});
    const std::vector<LoaderRefusalRow> ctRows = {
        {"a ciphertext polynomial of degree 2^13",
         std::string(1, '\x01') + ctHeader + polynomialHeader(2 * n, 8, 8, 7, false), otherDegree},
        {"a ciphertext of another context",
         std::string(1, '\x01') + bytesOf(hash + 1) + ctHeader.substr(8) +
             polynomialHeader(n, 8, 8, 7, false),
         test::fileRefusal(dir.file("a ciphertext of another context"),
                           "holds a ciphertext" +
                               test::ofAnotherContext(hash + 1, "ciphertext", hash))},
    };
    expectRefusals<RlweCt>(
        dir, ctRows, [&] { return filledCiphertext<RlweCt>(ring, 2, 3); },
        [](RlweCt &ct, const std::string &path) { ct.load(path); }, savedForm<RlweCt>,
        LoaderRefusalRead::Path);

    const std::vector<LoaderRefusalRow> ptRows = {
        {"a plaintext polynomial of degree 2^13",
         std::string(1, '\x01') + bytesOf(hash) + bytesOf(std::uint32_t{4}) + bytesOf(u64{5}) +
             bytesOf(std::int32_t{0}) + polynomialHeader(2 * n, 8, 8, 7, false),
         otherDegree},
    };
    expectRefusals<Plaintext>(
        dir, ptRows,
        [&] {
            Plaintext pt(ring);
            test::fillResidues(pt.getMx(), 5);
            return pt;
        },
        [](Plaintext &pt, const std::string &path) { pt.load(path); }, savedForm<Plaintext>,
        LoaderRefusalRead::Path);

    const std::vector<LoaderRefusalRow> encRows = {
        {"an encryption key body of chain length 9",
         std::string(1, '\x01') + bytesOf(std::uint32_t{0}) + bytesOf(hash) +
             polynomialHeader(n, 9, 9, 7, false),
         "[Polynomial::load] Chain length does not match the context"},
    };
    using Enc = std::shared_ptr<EncryptionKey>;
    expectRefusals<Enc>(
        dir, encRows, [&] { return test::generatedEncKey(ring); },
        [](Enc &key, const std::string &path) { key->load(path); },
        [](const Enc &key) { return savedForm(*key); }, LoaderRefusalRead::Path);

    // The whole pack: its first key, the encryption key, of object code 9
    // (17 bytes). The pack once made an empty encryption key of the context
    // before reading the record.
    const std::vector<LoaderRefusalRow> packRows = {
        {"an encryption key of code 9",
         std::string(1, '\x01') + bytesOf(std::uint32_t{0x80000001}) + bytesOf(std::uint32_t{9}) +
             bytesOf(hash),
         verifier},
        {"a multiplication key holding a rotation key's header",
         std::string(1, '\x01') + bytesOf(std::uint32_t{0}) + bytesOf(std::uint32_t{0x80000001}) +
             bytesOf(std::uint32_t{1}) + bytesOf(hash) + "r" + bytesOf(u64{1}) + bytesOf(u64{1}),
         verifier},
    };
    expectRefusals<KeyPack>(
        dir, packRows, [&] { return KeyPack(ring); },
        [](KeyPack &pack, const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            pack.load(in);
        },
        packStream, LoaderRefusalRead::Stream);

    // Key files of a key directory, each read on first use: a header of
    // another kind, index or object code. The pack once made the empty key
    // of the context (up to 2.5 MiB here) before reading its file.
    const test::KeyDirectory keys("refuse_header_keys");
    const auto evaluationHeader = [&](char type, u64 aux) {
        return std::string(1, '\x01') + bytesOf(std::uint32_t{1}) + bytesOf(hash) +
               std::string(1, type) + bytesOf(aux) + bytesOf(u64{1});
    };
    const std::string code9 = std::string(1, '\x01') + bytesOf(std::uint32_t{9}) + bytesOf(hash);
    const std::string fusedCode9 =
        std::string(1, '\x01') + bytesOf(hash) + bytesOf(std::uint32_t{9}) + bytesOf(hash);
    const std::vector<LoaderRefusalRow> fileRows = {
        {"MultKey.bin", evaluationHeader('r', 1),
         test::fileRefusal(keys.keyFile("MultKey.bin"),
                           "holds a rotation key, not a multiplication key")},
        {"ConjKey.bin", evaluationHeader('m', 0),
         test::fileRefusal(keys.keyFile("ConjKey.bin"),
                           "holds a multiplication key, not a conjugation key")},
        {"RotKey1.bin", evaluationHeader('r', 2),
         test::fileRefusal(keys.keyFile("RotKey1.bin"),
                           "holds the rotation key of index 2, not of index 1")},
        {"EncKey.bin", code9,
         test::fileRefusal(keys.keyFile("EncKey.bin"), "is not an encryption key")},
        {"FuseRotKey1.bin", fusedCode9,
         test::fileRefusal(keys.keyFile("FuseRotKey1.bin"), "is not a fused rotation key")},
    };
    using Files = std::shared_ptr<KeyPack>;
    expectRefusals<Files>(
        dir, fileRows, [&] { return std::make_shared<KeyPack>(ring, keys.dir()); },
        [&](Files &pack, const std::string &path) {
            const std::string name = std::filesystem::path(path).filename().string();
            std::filesystem::copy_file(path, keys.keyFile(name),
                                       std::filesystem::copy_options::overwrite_existing);
            if (name == "MultKey.bin")
                pack->getMultKey();
            else if (name == "ConjKey.bin")
                pack->getConjKey();
            else if (name == "RotKey1.bin")
                pack->getLeftRotKey(1, 0);
            else if (name == "EncKey.bin")
                pack->getEncKey();
            else
                pack->getFuseRotKey(1);
        },
        [](const Files &pack) {
            return std::to_string(pack->isEncKeyLoaded()) +
                   std::to_string(pack->isMultKeyLoaded()) +
                   std::to_string(pack->isConjKeyLoaded()) +
                   std::to_string(pack->isLeftRotKeyLoaded(1, 0)) +
                   std::to_string(implOf(*pack).isFuseRotKeyLoaded(1));
        },
        LoaderRefusalRead::Path);

    // LWE secret keys and ciphertexts over a context of 2.5 MiB vectors. The
    // key's loader once allocated its vector before reading the record, the
    // ciphertext's its mask before reading the mask's header.
    const auto lwe = statedSizeLwe();
    const u64 dimension = LWE::getDimension(lwe);
    std::ostringstream small;
    LWE::SecretKey(test::lweContext(LWE::ParameterPreset::SD3)).save(small);
    // Full form, not random: no seed, zero coefficients, then sx.
    const std::string fullHead =
        std::string(1, '\x01') + std::string(1, '\0') + bytesOf(std::uint32_t{1}) +
        bytesOf(lwe->getHash()) + bytesOf(std::uint32_t{2}) + std::string(1, '\0') +
        bytesOf(u64{0}) + bytesOf(dimension) + std::string(4 * dimension, '\0');
    const std::string otherDimension =
        "[LevelledVector::load] Dimension does not match the context";
    const std::vector<LoaderRefusalRow> lweKeyRows = {
        {"100 bytes of another context's key", small.str().substr(0, 100),
         test::fileRefusal(
             dir.file("100 bytes of another context's key"),
             "holds a secret key" +
                 test::ofAnotherContext(test::lweContext(LWE::ParameterPreset::SD3)->getHash(),
                                        "secret key", lwe->getHash()))},
        {"a seed-only record of code 3",
         std::string(1, '\x01') + std::string(1, '\0') + bytesOf(std::uint32_t{2}) +
             bytesOf(std::uint32_t{3}) + bytesOf(u64{UniformRandomBitGenerator::kStateBytes}) +
             std::string(UniformRandomBitGenerator::kStateBytes, '\0'),
         test::fileRefusal(dir.file("a seed-only record of code 3"), "is not a secret key")},
        {"a secret vector of dimension 7", fullHead + bytesOf(u64{7}) + bytesOf(u64{19}),
         otherDimension},
    };
    using LweKey = std::shared_ptr<LWE::SecretKey>;
    expectRefusals<LweKey>(
        dir, lweKeyRows, [] { return LweKey(); },
        [&](LweKey &key, const std::string &path) {
            key = std::make_shared<LWE::SecretKey>(lwe, path);
        },
        [](const LweKey &key) { return std::string(key ? "a key" : "none"); },
        LoaderRefusalRead::Path);

    const std::vector<LoaderRefusalRow> lweCtRows = {
        {"a mask of dimension 7",
         std::string(1, '\x01') + bytesOf(lwe->getHash()) + bytesOf(std::uint32_t{3}) +
             bytesOf(std::int32_t{0}) + bytesOf(u64{7}) + bytesOf(u64{19}) + bytesOf(u64{7 * 20}),
         otherDimension},
    };
    expectRefusals<LWE::Ciphertext>(
        dir, lweCtRows, [&] { return LWE::Ciphertext(lwe); },
        [](LWE::Ciphertext &ct, const std::string &path) { ct.load(path); },
        savedForm<LWE::Ciphertext>, LoaderRefusalRead::Path);
}
