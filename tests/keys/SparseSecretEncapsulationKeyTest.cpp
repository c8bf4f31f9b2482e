/*
 * Checks that a sparse secret encapsulation key holds two evaluation-key parts over different
 * contexts, the DTS part over the sparse context and the STD part over the main one, and that
 * saving writes them as two back-to-back records. filledKey builds a key over both contexts and
 * fills each part from its own seed, while saved and loadKey pass a key through string streams
 * with the free save and load functions. The tests compare these bytes with each part's own record
 * and with Serialize's stream and file paths. They also check that a failed load, whether from
 * validation or a short read, leaves both parts of the target as they were.
 */
#include "Quelt/SparseSecretEncapsulationKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using test::bodiesOf;
using test::fillKey;
using test::keyWords;
using test::masksOf;
using test::savedKey;

namespace {

// Gadget ranks 2 (main) and 5 (sparse).
std::shared_ptr<ContextContent> sparseSecretEncapsulationKeyMainContext() {
    return Quelt::test::degree64FourPrimes();
}
std::shared_ptr<ContextContent> sparseSecretEncapsulationKeySparseContext() {
    return Quelt::test::fiveDigitContext();
}

// Writes the key into a string with the free save function, so two keys can be compared byte for
// byte.
std::string saved(const SparseSecretEncapsulationKey &key) {
    std::ostringstream out;
    save(key, out);
    return out.str();
}

// Reads the key from an in-memory copy of the bytes and lets any exception from load reach the
// caller, which the failure tests rely on.
void loadKey(SparseSecretEncapsulationKey &key, const std::string &bytes) {
    std::istringstream in(bytes);
    load(key, in);
}

std::unique_ptr<SparseSecretEncapsulationKey> filledKey(std::uint64_t seed) {
    auto key = makeEmptySparseSecretEncapsulationKey(sparseSecretEncapsulationKeyMainContext(),
                                                     sparseSecretEncapsulationKeySparseContext());
    fillKey(key->getDTSPart(), seed, true);
    // Seed + 100 gives the STD part words unlike the DTS part's, so a swapped or misplaced record
    // shows up in the word comparisons.
    fillKey(key->getSTDPart(), seed + 100, true);
    return key;
}

} // namespace

TEST(SparseSecretEncapsulationKeyTest, PartsLiveOverTheirOwnContexts) {
    auto key = makeEmptySparseSecretEncapsulationKey(sparseSecretEncapsulationKeyMainContext(),
                                                     sparseSecretEncapsulationKeySparseContext());
    const SparseSecretEncapsulationKey &constant = *key;
    EXPECT_EQ(constant.getDTSPart().getContext(), sparseSecretEncapsulationKeySparseContext());
    EXPECT_EQ(constant.getSTDPart().getContext(), sparseSecretEncapsulationKeyMainContext());
    EXPECT_EQ(key->getDTSPart().getType(), 's');
    EXPECT_EQ(key->getSTDPart().getType(), 's');
    EXPECT_EQ(key->getDTSPart().getGadgetRank(), 5u);
    EXPECT_EQ(bodiesOf(key->getDTSPart()).size(), 5u);
    EXPECT_EQ(key->getSTDPart().getGadgetRank(), 2u);
    EXPECT_EQ(bodiesOf(key->getSTDPart()).size(), 2u);

    // A default-built key has no context: its DTS part reports a null context and its STD part a
    // gadget rank of 0.
    SparseSecretEncapsulationKey blank;
    EXPECT_FALSE(blank.getDTSPart().getContext());
    EXPECT_EQ(blank.getSTDPart().getGadgetRank(), 0u);

    // After copyTo, each part holds one mask per gadget row on Device{0, 1}: 2 for STD and 5 for
    // DTS.
    key->copyTo(Device{0, 1});
    EXPECT_EQ(masksOf(key->getSTDPart(), Device{0, 1}).size(), 2u);
    EXPECT_EQ(masksOf(key->getDTSPart(), Device{0, 1}).size(), 5u);
    // Once removeExcept has dropped the other devices, getGadgetRank on either part throws
    // out_of_range from map::at.
    key->removeExcept(Device{0, 1});
    expectThrowsMessage<std::out_of_range>([&] { key->getDTSPart().getGadgetRank(); }, "map::at");
    expectThrowsMessage<std::out_of_range>([&] { key->getSTDPart().getGadgetRank(); }, "map::at");
}

TEST(SparseSecretEncapsulationKeyTest, FileIsTwoEvaluationKeyRecords) {
    auto key = filledKey(1);
    const std::string bytes = saved(*key);
    const std::string dts = savedKey(key->getDTSPart());
    const std::string stdPart = savedKey(key->getSTDPart());
    // The key's file is the DTS record followed by the STD record without its first byte, so one
    // leading byte serves both records.
    EXPECT_EQ(bytes, dts + stdPart.substr(1));
    // In each record the four bytes after the leading byte read 1 as a little-endian 32-bit value;
    // the STD copy lands at dts.size() because of the dropped byte.
    EXPECT_EQ(bytes.substr(1, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(dts.size(), 4), std::string("\x01\x00\x00\x00", 4));

    std::ostringstream viaSerialize;
    Serialize::save(viaSerialize, *key);
    EXPECT_EQ(viaSerialize.str(), bytes);

    auto loaded = makeEmptySparseSecretEncapsulationKey(
        sparseSecretEncapsulationKeyMainContext(), sparseSecretEncapsulationKeySparseContext());
    loadKey(*loaded, bytes);
    EXPECT_EQ(keyWords(loaded->getDTSPart()), keyWords(key->getDTSPart()));
    EXPECT_EQ(keyWords(loaded->getSTDPart()), keyWords(key->getSTDPart()));
    // Loading into a blank key also works: the DTS part ends up with the sparse context's hash and
    // the STD part with the saved words.
    SparseSecretEncapsulationKey blank;
    std::istringstream in(bytes);
    Serialize::load(in, blank);
    EXPECT_EQ(blank.getDTSPart().getContextHash(),
              sparseSecretEncapsulationKeySparseContext()->getHash());
    EXPECT_EQ(keyWords(blank.getSTDPart()), keyWords(key->getSTDPart()));

    Quelt::test::TempFile file("sse_key.bin");
    Serialize::save(file.path(), *key);
    EXPECT_EQ(file.read(), bytes);
    auto fromFile = makeEmptySparseSecretEncapsulationKey(
        sparseSecretEncapsulationKeyMainContext(), sparseSecretEncapsulationKeySparseContext());
    Serialize::load(file.path(), *fromFile);
    EXPECT_EQ(saved(*fromFile), bytes);
    // file.path() names a file, so no directory can exist under it, and opening for writing fails
    // with that path in the message.
    const std::string missing = file.path() + ".missing/key.bin";
    expectThrowsMessage([&] { Serialize::save(missing, *key); }, "Cannot open file " + missing);
}

TEST(SparseSecretEncapsulationKeyTest, ABadPartLeavesBothPartsUnchanged) {
    auto key = filledKey(1);
    const std::string bytes = saved(*key);
    // Offset in the file of the STD record's byte 1, the low byte of its 4-byte field holding 1.
    const std::size_t stdAt = savedKey(key->getDTSPart()).size();

    std::string badCode = bytes;
    // Only the STD record is damaged, so the unchanged target shows that the valid DTS record
    // before it was not kept either.
    badCode[stdAt] = 2;
    // The parts swapped: each record meets the other context's hash.
    const std::string swapped = savedKey(key->getSTDPart()) + savedKey(key->getDTSPart()).substr(1);
    for (const std::string &bad : {badCode, swapped}) {
        // Seed 7 gives the target words unlike the source, so the byte comparison after the throw
        // proves nothing was written.
        auto target = filledKey(7);
        const std::string before = saved(*target);
        expectThrowsMessage([&] { loadKey(*target, bad); },
                            "[Verifier::load] Validation failed during deserializing objects.");
        EXPECT_EQ(saved(*target), before);
    }
    auto target = filledKey(7);
    const std::string before = saved(*target);
    // Dropping the last 10 bytes cuts the STD record short; cereal throws on the short read and
    // the target keeps its bytes.
    EXPECT_THROW(loadKey(*target, bytes.substr(0, bytes.size() - 10)), cereal::Exception);
    EXPECT_EQ(saved(*target), before);
}
