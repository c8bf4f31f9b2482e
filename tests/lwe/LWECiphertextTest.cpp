/*
 * Tests the LWE ciphertext of the SD3 preset: a mask with one limb of 32 words per level, a body
 * with one word per level, and a rescale counter kept between 0 and the level. patterned fills
 * every word from its limb, index and a seed, and handWrittenRecord spells out the saved record of
 * patterned(1, 1) byte by byte, with the k...At constants marking its field offsets. The tests
 * cover level changes, counter rules, device checks, deep copies, the order of the precondition
 * checks, byte-exact saving in either byte order, and stream and file round trips. They also check
 * that every refused or short record leaves the ciphertext it was loaded into unchanged.
 */
#include "Quelt/LWE/Ciphertext.hpp"

#include "Quelt/Exception.hpp"
#include "lwe/LWEPrecondition.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/LweTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// A namespace of their own: the LWE names below must not hide the ring
// names of other test files compiled in the same unity batch.
namespace Quelt::test::lwe_tests {
namespace {

using LWE::Ciphertext;
using LWE::ParameterPreset;
using Quelt::test::bytesOf;
using Quelt::test::TempFile;

// Expected context hash of the SD3 preset, written into bytes 1 to 8 of each record.
constexpr u64 kLWECiphertextSD3Hash = 0x72525cdf9a76976cULL;
// A level-L mask holds (L + 1) times this many words.
constexpr u64 kLWECiphertextDim = 32; // SD3

std::shared_ptr<LWE::ContextContent> lWECiphertextSd3() { return lweContext(ParameterPreset::SD3); }

// An SD3 ciphertext at `level` with counter `counter`: mask residue j of limb
// i is 1000 i + j + seed, body residue i is 11 (i + 1) + seed.
Ciphertext patterned(u64 level, int counter, u64 seed = 1) {
    // The ciphertext starts at the context's top level and is then set to level, so the loops
    // write only limbs 0 to level, which exist.
    Ciphertext ct(lWECiphertextSd3());
    ct.setLevel(level);
    for (u64 i = 0; i <= level; ++i) {
        for (u64 j = 0; j < kLWECiphertextDim; ++j)
            ct.getAxData(i)[j] = 1000 * i + j + seed;
        ct.getBxData()[i] = 11 * (i + 1) + seed;
    }
    // Set after setLevel, since the counter is checked against the level in force.
    ct.setRescaleCounter(counter);
    return ct;
}

// The record of patterned(1, 1) written by hand, in either byte order.
std::string handWrittenRecord(bool big) {
    // Byte 0 is the byte-order flag, 1 for little-endian and 0 for big-endian, and the fields that
    // follow use that order.
    std::string r(1, big ? '\0' : '\1');
    // Hash, then the code field holding 3, then rescale counter 1.
    r += bytesOf<u64>(kLWECiphertextSD3Hash, big) + bytesOf<std::uint32_t>(3, big) +
         bytesOf<std::int32_t>(1, big);
    // Mask header: dimension 32, level 1, and a count of 64 words for two limbs.
    r += bytesOf<u64>(kLWECiphertextDim, big) + bytesOf<u64>(1, big) +
         bytesOf<u64>(2 * kLWECiphertextDim, big);
    // Limb 0 words are j + 1 and limb 1 words are 1001 + j, as patterned writes them with seed 1.
    for (u64 i = 0; i <= 1; ++i)
        for (u64 j = 0; j < kLWECiphertextDim; ++j)
            r += bytesOf<u64>(1000 * i + j + 1, big);
    // Body header: size 4, level 1, flag byte 0 and count 2.
    r += bytesOf<u64>(4, big) + bytesOf<u64>(1, big) + std::string(1, '\0') + bytesOf<u64>(2, big);
    // Body words 11 × 1 + 1 = 12 and 11 × 2 + 1 = 23.
    r += bytesOf<u64>(12, big) + bytesOf<u64>(23, big);
    return r;
}

// Offsets of the record of a level-1 SD3 ciphertext.
constexpr std::size_t kCodeAt = 9, kCounterAt = 13, kDimensionAt = 17, kMaskLevelAt = 25,
                      kMaskCountAt = 33, kMaskWordsAt = 41, kBodySizeAt = 553, kBodyLevelAt = 561,
                      kBodyFlagAt = 569, kBodyCountAt = 570, kRecordSize = 594;

// Overwrites field.size() bytes at offset at without changing the record's length, so the later
// offsets stay valid.
void put(std::string &bytes, std::size_t at, const std::string &field) {
    bytes.replace(at, field.size(), field);
}

} // namespace

TEST(LWECiphertextTest, FreshCiphertextAndLevels) {
    Ciphertext ct(lWECiphertextSd3());
    // A fresh ciphertext sits at level 3, with 4 × 32 mask words and 4 body words.
    EXPECT_EQ(ct.getLevel(), 3u);
    EXPECT_EQ(ct.getRescaleCounter(), 0);
    EXPECT_EQ(ct.getDevice(), kHostDevice);
    EXPECT_EQ(ct.getAx().getDimension(), kLWECiphertextDim);
    EXPECT_EQ(ct.getAx().getData().size(), 4 * kLWECiphertextDim);
    EXPECT_EQ(ct.getBx().getSize(), 4u);
    EXPECT_EQ(ct.getContext(), lWECiphertextSd3());

    ct = patterned(3, 0);
    // Dropping to level 0 keeps the residues of prime 0; growing again gives
    // zero limbs, never words the ciphertext does not hold.
    ct.setLevel(0);
    EXPECT_EQ(ct.getLevel(), 0u);
    EXPECT_EQ(ct.getAx().getData().size(), kLWECiphertextDim);
    EXPECT_EQ(ct.getBx().getData().size(), 1u);
    // Word 5 of limb 0 is 1000 × 0 + 5 + 1 = 6 from patterned.
    EXPECT_EQ(ct.getAxData(0)[5], 6u);
    EXPECT_THROW(ct.getAxData(1), std::out_of_range);
    ct.setLevel(3);
    EXPECT_EQ(ct.getAxData(0)[5], 6u);
    EXPECT_EQ(ct.getAxData(3)[7], 0u);
    EXPECT_EQ(ct.getBxData()[2], 0u);

    // Level 4 would need a fifth limb; the call throws and the level stays 3.
    expectThrowsMessage([&] { ct.setLevel(4); }, "[LWE Ciphertext] Level exceeds the prime chain");
    EXPECT_EQ(ct.getLevel(), 3u);
    EXPECT_THROW(ct.getAxData(4), std::out_of_range);

    expectThrowsMessage([] { Ciphertext(nullptr); }, "[Context] The context is null");
}

TEST(LWECiphertextTest, RescaleCounterRules) {
    Ciphertext ct = patterned(2, 0);
    ct.setRescaleCounter(2);
    EXPECT_EQ(ct.getRescaleCounter(), 2);
    // At level 2 the counter may be 0, 1 or 2; both refused values leave it at 2.
    expectThrowsMessage([&] { ct.setRescaleCounter(3); },
                        "Rescale counter should be less than or equal to the level");
    expectThrowsMessage([&] { ct.setRescaleCounter(-1); },
                        "Rescale counter should be greater than or equal to zero");
    EXPECT_EQ(ct.getRescaleCounter(), 2);
    // The comparison is signed and holds at level 0 too.
    ct.setLevel(0);
    expectThrowsMessage([&] { ct.setRescaleCounter(1); },
                        "Rescale counter should be less than or equal to the level");
    ct.setRescaleCounter(0);

    // Mask and body at different levels: every level-reading call refuses.
    ct.getAx().setLevel(1);
    expectThrowsMessage([&] { ct.getLevel(); }, "Operands have different levels.");
    expectThrowsMessage([&] { ct.setRescaleCounter(0); }, "Operands have different levels.");
}

TEST(LWECiphertextTest, DevicesAndCopies) {
    const Ciphertext original = patterned(3, 1);
    // The copy owns its words and counter: changing them leaves the original with word 1 (1000 × 0
    // + 0 + 1) and counter 1.
    Ciphertext copy = original;
    copy.getAxData(0)[0] = 999;
    copy.setRescaleCounter(0);
    EXPECT_EQ(original.getAxData(0)[0], 1u);
    EXPECT_EQ(original.getRescaleCounter(), 1);

    // Moving to and allocating on the device already in use keep the edited word 999.
    copy.to(kHostDevice);
    copy.allocate(kHostDevice);
    EXPECT_EQ(copy.getAxData(0)[0], 999u);

    // An empty accelerator array is the one that can exist in this build.
    copy.getAx().getData() = DeviceSpecificArray<u64>(0, Device(1, 0));
    // The mask now reports Device(1, 0) and the body the host, so asking for a single device
    // throws.
    expectThrowsMessage([&] { copy.getDevice(); }, "Operands are in different devices.");
}

// Two operands with different counters and devices: the counters are
// compared first.
TEST(LWECiphertextTest, PreconditionComparesCountersBeforeDevices) {
    const Ciphertext host = patterned(1, 0);
    Ciphertext away = patterned(1, 1);
    away.getAx().getData() = DeviceSpecificArray<u64>(0, Device(1, 0));
    away.getBx().getData() = DeviceSpecificArray<u64>(0, Device(1, 0));
    // Both the counters (0 and 1) and the devices differ, and the counter message shows that
    // counters are checked first.
    expectThrowsMessage([&] { utils::checkPrecondition(host, away); },
                        "Two operands have different RescaleCounter");
    away.setRescaleCounter(0);
    expectThrowsMessage([&] { utils::checkPrecondition(host, away); },
                        "Two operands are in different devices");
    // The words differ through seed 7 and the check still passes, so the precondition does not
    // compare values.
    EXPECT_NO_THROW(utils::checkPrecondition(host, patterned(1, 0, 7)));
}

TEST(LWECiphertextTest, RecordIsByteExactInBothByteOrders) {
    const Ciphertext ct = patterned(1, 1);
    const std::string little = handWrittenRecord(false);
    ASSERT_EQ(little.size(), kRecordSize);
    // The saved record of patterned(1, 1) equals the 594-byte little-endian hand-written one.
    EXPECT_EQ(streamBytes(ct), little);

    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // The target starts at level 3 with other words, so the load must replace the level,
        // counter and words; saving it again gives the little-endian bytes whichever order was
        // read.
        Ciphertext loaded = patterned(3, 0, 5);
        std::istringstream in(handWrittenRecord(big));
        loaded.load(in);
        EXPECT_EQ(loaded.getLevel(), 1u);
        EXPECT_EQ(loaded.getRescaleCounter(), 1);
        EXPECT_EQ(streamBytes(loaded), little);
    }
}

TEST(LWECiphertextTest, RoundTripsThroughStreamsAndFiles) {
    for (u64 level : {0u, 2u, 3u}) {
        // Levels 0, 2 and 3 get counters 0, 1 and 1 and seeds 3, 5 and 6.
        const Ciphertext ct = patterned(level, static_cast<int>(level / 2), level + 3);
        const std::string bytes = streamBytes(ct);
        Ciphertext from_stream(lWECiphertextSd3());
        std::istringstream in(bytes);
        from_stream.load(in);
        EXPECT_EQ(streamBytes(from_stream), bytes);

        const TempFile file("lwe_ciphertext_" + std::to_string(level));
        ct.save(file.path());
        EXPECT_EQ(file.read(), bytes);
        Ciphertext from_file(lWECiphertextSd3());
        from_file.load(file.path());
        EXPECT_EQ(streamBytes(from_file), bytes);
    }
    // A path under a missing directory makes opening fail for both reading and writing, with the
    // path in the message.
    const std::string missing = "/nonexistent-directory/ct.bin";
    Ciphertext ct(lWECiphertextSd3());
    expectThrowsMessage([&] { ct.load(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { ct.save(missing); }, "Cannot open file " + missing);
}

TEST(LWECiphertextTest, RecordOfAnotherContextIsRefused) {
    // SS7 limbs hold 1024 words each; its record carries a hash other than SD3's, so the load is
    // refused and the target keeps its bytes.
    Ciphertext ss7(lweContext(ParameterPreset::SS7));
    ss7.setLevel(0);
    for (u64 j = 0; j < 1024; ++j)
        ss7.getAxData(0)[j] = j;
    ss7.getBxData()[0] = 5;
    Ciphertext target = patterned(2, 1, 9);
    const std::string before = streamBytes(target);
    std::istringstream in(streamBytes(ss7));
    expectThrowsMessage([&] { target.load(in); },
                        "[Verifier::load] Validation failed during deserializing objects.");
    EXPECT_EQ(streamBytes(target), before);
}

// Each damaged record gives its message, and the ciphertext loaded into keeps
// every byte it had.
TEST(LWECiphertextTest, DamagedRecordsLeaveTheCiphertextUnchanged) {
    const std::string good = handWrittenRecord(false);
    struct Case {
        const char *name;
        std::function<std::string()> record;
        std::string message; // empty: a short read
    };
    // Returns a maker that copies the good record and overwrites one field, so each case starts
    // from the valid 594 bytes.
    auto edited = [&](std::size_t at, const std::string &field) {
        return [=] {
            std::string r = good;
            put(r, at, field);
            return r;
        };
    };
    // A mask of three limbs for a level-1 ciphertext.
    auto threeLimbMask = [&] {
        // Keeps level 1 but writes a count of 96 words: the two real limbs, 32 zero words, then
        // the untouched body. The count agrees with the words present, so the ciphertext's own
        // level check is what refuses it.
        std::string r = good.substr(0, kMaskCountAt) + bytesOf<u64>(3 * kLWECiphertextDim) +
                        good.substr(kMaskWordsAt, 2 * kLWECiphertextDim * 8) +
                        std::string(kLWECiphertextDim * 8, '\0') + good.substr(kBodySizeAt);
        return r;
    };
    // Mask level 4 passes SD3's top level 3, body size 5 differs from the fresh size 4, body level
    // 0 differs from the mask's level 1, and counter 2 exceeds level 1.
    const std::vector<Case> cases{
        {"hash", edited(1, bytesOf<u64>(kLWECiphertextSD3Hash + 1)),
         "[Verifier::load] Validation failed during deserializing objects."},
        {"code", edited(kCodeAt, bytesOf<std::uint32_t>(2)),
         "[Verifier::load] Validation failed during deserializing objects."},
        {"dimension", edited(kDimensionAt, bytesOf<u64>(kLWECiphertextDim - 1)),
         "[LevelledVector::load] Dimension does not match the context"},
        {"mask level", edited(kMaskLevelAt, bytesOf<u64>(4)),
         "[LevelledVector::load] Level exceeds the prime chain"},
        {"mask count", edited(kMaskCountAt, bytesOf<u64>(2 * kLWECiphertextDim - 1)),
         "[LevelledVector::load] Array length does not match the header"},
        {"mask longer than its level", threeLimbMask,
         "[LWE Ciphertext] The stored mask array does not match its level"},
        {"body size", edited(kBodySizeAt, bytesOf<u64>(5)),
         "[LevelledElement::load] Size does not match the context"},
        {"body mod-up", edited(kBodyFlagAt, std::string(1, '\1')),
         "[LevelledElement::load] Invalid flag byte"},
        {"body count", edited(kBodyCountAt, bytesOf<u64>(5)),
         "[LevelledElement::load] Array length does not match the header"},
        {"body level", edited(kBodyLevelAt, bytesOf<u64>(0)), "Operands have different levels."},
        {"counter above level", edited(kCounterAt, bytesOf<std::int32_t>(2)),
         "Rescale counter should be less than or equal to the level"},
        {"negative counter", edited(kCounterAt, bytesOf<std::int32_t>(-1)),
         "Rescale counter should be greater than or equal to zero"},
        {"cut in the header", [&] { return good.substr(0, 6); }, ""},
        {"cut in the mask", [&] { return good.substr(0, kMaskWordsAt + 100); }, ""},
        {"cut in the body", [&] { return good.substr(0, kRecordSize - 1); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Level 3, counter 2 and seed 40 differ from the record in level, counter and words, so
        // any partial load would change the saved bytes.
        Ciphertext target = patterned(3, 2, 40);
        const std::string before = streamBytes(target);
        std::istringstream in(c.record());
        // An empty message marks a short read, which cereal reports with its own exception type.
        if (c.message.empty())
            EXPECT_THROW(target.load(in), cereal::Exception);
        else
            expectThrowsMessage([&] { target.load(in); }, c.message);
        EXPECT_EQ(streamBytes(target), before);
    }
    Ciphertext target(lWECiphertextSd3());
    std::istringstream in(good.substr(0, kMaskWordsAt + 100));
    // The 64 mask words are read in one 512-byte read (64 × 8), so a record cut 100 bytes into
    // them reports reading 100 of 512.
    expectThrowsMessage<cereal::Exception>([&] { target.load(in); },
                                           "Failed to read 512 bytes from input stream! "
                                           "Read 100");
}

} // namespace Quelt::test::lwe_tests
