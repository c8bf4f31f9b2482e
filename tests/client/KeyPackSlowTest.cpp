/*
 * Checks a key pack built on a main context and its sparse companion at the full degree. It covers
 * which context pairs the constructors accept and reads rotation indices modulo the slot count. It
 * saves a sparse secret encapsulation key to a key directory and reads it back on first use. It
 * refuses that key when its stored form names the wrong context or kind. Each context is built
 * once and shared by every test.
 */
#include "Quelt/KeyPack.hpp"

#include "Quelt/Context.hpp"
#include "client/KeyPackImpl.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The sparse-secret pair exists only at degree 2^16: FGbSSE and its sparse
// companion SGb0.

using namespace Quelt;
using test::expectThrowsMessage;
using test::implOf;
using test::KeyDirectory;
using test::storedForm;

namespace {

// Builds the main context on the first call only, and every later call returns the same shared
// pointer, so identity comparisons against it hold across tests.
const std::shared_ptr<ContextContent> &keyPackMainContext() {
    static const auto context = makeContext(ParameterPreset::FGbSSE);
    return context;
}
const std::shared_ptr<ContextContent> &keyPackSparseContext() {
    static const auto context = makeContext(ParameterPreset::SGb0);
    return context;
}

} // namespace

TEST(KeyPackSparseTest, ConstructorChecks) {
    // The accepted pairing puts the main context first and its sparse companion second; each
    // refusal below breaks one of these positions.
    EXPECT_NO_THROW(KeyPack(keyPackMainContext(), keyPackSparseContext()));
    expectThrowsMessage(
        [] {
            KeyPack{keyPackMainContext(), keyPackMainContext()};
        },
        "[KeyPack] parameter of context and context_sparse does not match");
    expectThrowsMessage(
        [] {
            // With the sparse context in the main position, the refusal is about that context's
            // support for encapsulation, not about the pairing.
            KeyPack{keyPackSparseContext(), keyPackSparseContext()};
        },
        "[KeyPack] context does not support sparse secret encapsulation");
    KeyDirectory dir("keypack_sparse_ctor");
    EXPECT_NO_THROW(KeyPack(keyPackMainContext(), keyPackSparseContext(), dir.dir()));
    expectThrowsMessage(
        [&] {
            KeyPack{keyPackMainContext(), keyPackMainContext(), dir.dir()};
        },
        "[KeyPack] parameter of context and context_sparse does not match");
    // With both a mismatched pair and a missing directory, only the path is reported, so the
    // directory is checked before the pair.
    expectThrowsMessage(
        [&] {
            KeyPack{keyPackMainContext(), keyPackMainContext(), dir.dir() + "/none"};
        },
        "Cannot find path " + dir.dir() + "/none");
}

// N = 2^16: 32768 slots.
TEST(KeyPackSparseTest, IndicesAtTheFullDegree) {
    const KeyPack pack(keyPackMainContext());
    EXPECT_EQ(implOf(pack).getNumSlots(), 32768u);
    // Only left-rotation keys 0 and 1 are placed. The lookups below take indices modulo 32768 and
    // treat a right rotation by r as a left rotation by 32768 - r, so right 32767 finds left 1 and
    // left 32769 finds left 1.
    implOf(pack).tryEmplaceRotKey(0, makeEmptyRotKey(keyPackMainContext(), 0, 0));
    implOf(pack).tryEmplaceRotKey(1, makeEmptyRotKey(keyPackMainContext(), 1, 0));
    EXPECT_TRUE(pack.isLeftRotKeyLoaded(32769, 0));
    EXPECT_TRUE(pack.isRightRotKeyLoaded(32767, 0));
    EXPECT_TRUE(pack.isRightRotKeyLoaded(0, 0));
    EXPECT_TRUE(pack.isLeftRotKeyLoaded(32768, 0));
    // Right by 1 means left by 32767, which has no key.
    EXPECT_FALSE(pack.isRightRotKeyLoaded(1, 0));
}

// One encapsulation key through the key directory: saved, read on first
// use, and refused when its sparse part was stored for the main context.
TEST(KeyPackSparseTest, EncapsulationKeyThroughTheKeyDirectory) {
    KeyDirectory dir("keypack_sparse_sse");
    std::string stored;
    {
        const KeyPack writer(keyPackMainContext(), keyPackSparseContext());
        auto key =
            makeEmptySparseSecretEncapsulationKey(keyPackMainContext(), keyPackSparseContext());
        // The two parts get different fill arguments, and the stored form is taken before the key
        // is handed over, so the reloaded key can be matched byte for byte.
        test::fillKey(key->getDTSPart(), 1, true);
        test::fillKey(key->getSTDPart(), 2, true);
        stored = storedForm(*key);
        implOf(writer).installSparseSecretEncapsulationKey(std::move(key));
        writer.save(dir.dir());
        // Only the installed key produces a file, named after its kind.
        EXPECT_EQ(dir.keyFiles(), std::vector<std::string>{"SparseSecretEncapsulationKey.bin"});
    }
    const KeyPack reader(keyPackMainContext(), keyPackSparseContext(), dir.dir());
    // The first request reads the file from the directory; the repeat below returns the same
    // pointer, so the key is read once and kept.
    const auto loaded = reader.getSparseSecretEncapsulationKey();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getDTSPart().getContext(), keyPackSparseContext());
    EXPECT_EQ(storedForm(*loaded), stored);
    EXPECT_EQ(reader.getSparseSecretEncapsulationKey(), loaded);

    // Refused from a stream and from the directory: the sparse part stored
    // for the main context, or of another kind than 's' (the type letter
    // follows the object code and the hash).
    std::string otherKind = stored;
    otherKind[13] = 'm';
    struct Refused {
        std::string bytes;
        std::string holds; // what the directory load says the file holds
    };
    // Each refused form is tried twice. A stream load gives only the verifier's generic message,
    // while a directory load names the file and what it holds.
    const std::vector<Refused> refused = {
        {test::withHash(stored, keyPackMainContext()->getHash()),
         "holds an evaluation key" + test::ofAnotherContext(keyPackMainContext()->getHash(),
                                                            "evaluation key",
                                                            keyPackSparseContext()->getHash())},
        {otherKind, "holds a multiplication key, not a sparse secret encapsulation key"},
    };
    for (const Refused &r : refused) {
        const std::string &bytes = r.bytes;
        KeyPack refusing(keyPackMainContext(), keyPackSparseContext());
        std::istringstream in(bytes);
        expectThrowsMessage([&] { refusing.loadSparseSecretEncapsulationKey(in); },
                            "[Verifier::load] Validation failed during deserializing objects.");
        // A refused stream load leaves the key absent.
        EXPECT_FALSE(refusing.isSparseSecretEncapsulationKeyLoaded());

        KeyDirectory refusedDir("keypack_sparse_refused");
        refusedDir.writeKeyFile("SparseSecretEncapsulationKey.bin", bytes);
        const KeyPack onDir(keyPackMainContext(), keyPackSparseContext(), refusedDir.dir());
        // The directory pack constructs without complaint, and the refusal surfaces only when the
        // key is first requested.
        expectThrowsMessage(
            [&] { onDir.getSparseSecretEncapsulationKey(); },
            test::fileRefusal(refusedDir.keyFile("SparseSecretEncapsulationKey.bin"), r.holds));
        EXPECT_FALSE(onDir.isSparseSecretEncapsulationKeyLoaded());
    }
}
