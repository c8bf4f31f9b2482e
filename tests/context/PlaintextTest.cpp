/*
 * Exercises Plaintext over the degree-64, four-prime test context: its starting shape, the
 * rescale-counter bounds against the level, level changes, zero checks, deep copies and its stored
 * record. Two helpers support most of the tests. saved turns a plaintext into its stored bytes,
 * and snapshot captures every field a load can change, so whole states can be compared before and
 * after an operation. samplePlaintext builds one fixed plaintext at level 2 that the copy and
 * storage tests share. The storage tests assemble the expected record field by field, patch fields
 * at fixed byte offsets, and check that every refused load leaves the target as it was.
 */
#include "Quelt/Plaintext.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/Polynomial.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::bytesOf;
using Quelt::test::degree64FourPrimes;
using Quelt::test::expectThrowsMessage;
using Quelt::test::fillResidues;
using Quelt::test::wordsOf;

namespace {

// Exact messages thrown by setRescaleCounter and by a failed header check on load; several tests
// below pass them to expectThrowsMessage.
constexpr const char *kPlaintextAboveLevel =
    "Rescale counter should be less than or equal to the level";
constexpr const char *kPlaintextNegative =
    "Rescale counter should be greater than or equal to zero";
constexpr const char *kPlaintextVerifier =
    "[Verifier::load] Validation failed during deserializing objects.";

// Ring degree of the test contexts. Each limb holds N words, so a plaintext at level l carries (l
// + 1) N words: 4 N at the top level 3, and 3 N at level 2.
constexpr std::uint64_t kPlaintextN = 64;

// Goes through the stream overload of save, so tests can compare the record byte for byte or patch
// it at fixed offsets.
std::string saved(const Plaintext &pt) {
    std::ostringstream out;
    pt.save(out);
    return out.str();
}

// Everything a load could change.
struct Snapshot {
    std::uint64_t logSlots;
    int counter;
    std::uint64_t level;
    bool ntt;
    std::vector<std::uint64_t> words;
    // The defaulted comparison covers the whole residue vector, so a single flipped bit in any
    // word makes two snapshots differ.
    bool operator==(const Snapshot &) const = default;
};
// Reads only public getters; the chosen scale is not included and is checked separately through
// PlaintextAccess.
Snapshot snapshot(const Plaintext &pt) {
    return {pt.getLogSlots(), pt.getRescaleCounter(), pt.getLevel(), pt.getMx().isNTT(),
            wordsOf(pt.getMx())};
}

// A plaintext at level 2 with known residues, log slot count 4 and counter 1.
Plaintext samplePlaintext() {
    Plaintext pt(degree64FourPrimes());
    // The level is dropped first because the counter set below must not exceed the level. It also
    // means the residues fill only the three remaining limbs, the 3 N words StoredFormIsByteExact
    // expects.
    pt.levelDrop(2);
    fillResidues(pt.getMx(), 5);
    pt.setLogSlots(4);
    pt.setRescaleCounter(1);
    return pt;
}

} // namespace

TEST(PlaintextTest, NewPlaintextsSitAtTheTopLevel) {
    const auto ctx = degree64FourPrimes();
    const Plaintext pt(ctx);
    // The default log slot count is 5, so getNumberOfSlots gives 2^5 = 32, which here equals N /
    // 2.
    EXPECT_EQ(pt.getLogSlots(), 5u);
    EXPECT_EQ(pt.getNumberOfSlots(), 32u);
    EXPECT_EQ(pt.getRescaleCounter(), 0);
    EXPECT_EQ(pt.getLevel(), 3u);
    EXPECT_TRUE(pt.getMx().isNTT());
    EXPECT_FALSE(pt.getMx().isModUp());
    EXPECT_EQ(pt.getMx().getData().size(), 4 * kPlaintextN);
    // Limbs are stored back to back, limb-major, so limb 2 begins 2 N words into the data array.
    EXPECT_EQ(pt.getMxData(2), pt.getMx().getData().begin() + 2 * kPlaintextN);
    EXPECT_TRUE(pt.getDevice().isHost());

    // A mod-up plaintext adds two limbs beyond the four chain limbs (size 6, 6 N words) but keeps
    // the level at 3.
    const Plaintext up(ctx, true);
    EXPECT_TRUE(up.getMx().isModUp());
    EXPECT_EQ(up.getMx().getSize(), 6u);
    EXPECT_EQ(up.getMx().getData().size(), 6 * kPlaintextN);
    EXPECT_EQ(up.getLevel(), 3u);

    Plaintext wide(ctx);
    // setLogSlots stores 64 without complaint. Only getNumberOfSlots refuses it, because 2^64 does
    // not fit in a 64-bit count.
    wide.setLogSlots(64);
    expectThrowsMessage([&] { (void)wide.getNumberOfSlots(); },
                        "[Plaintext] The log slot count must be below 64");
    // A null context pointer is refused when the plaintext is constructed.
    expectThrowsMessage([] { Plaintext p(std::shared_ptr<ContextContent>{}); },
                        "[Context] The context is null");
}

TEST(PlaintextTest, RescaleCounterRules) {
    struct Case {
        std::uint64_t level;
        int value;
        const char *error; // nullptr: accepted
    };
    // A value is accepted exactly when 0 <= value <= level; for example, level 3 takes 3 but
    // refuses 4 and -1.
    const Case cases[] = {
        {0, 0, nullptr},
        {0, 1, kPlaintextAboveLevel},
        {3, 3, nullptr},
        {3, 4, kPlaintextAboveLevel},
        {3, -1, kPlaintextNegative},
        {2, -5, kPlaintextNegative},
    };
    for (const Case &c : cases) {
        Plaintext pt(degree64FourPrimes());
        pt.levelDrop(c.level);
        // Each case starts from counter 0, so a refused set can be checked to leave 0 behind.
        pt.setRescaleCounter(0);
        if (c.error) {
            SCOPED_TRACE(testing::Message() << c.level << " " << c.value);
            expectThrowsMessage([&] { pt.setRescaleCounter(c.value); }, c.error);
            EXPECT_EQ(pt.getRescaleCounter(), 0);
        } else {
            pt.setRescaleCounter(c.value);
            EXPECT_EQ(pt.getRescaleCounter(), c.value);
        }
    }
}

TEST(PlaintextTest, LevelDropAndSetLevel) {
    Plaintext pt(degree64FourPrimes());
    fillResidues(pt.getMx(), 1);
    const std::vector<std::uint64_t> before = wordsOf(pt.getMx());

    pt.levelDrop(3); // the current level: nothing happens
    EXPECT_EQ(wordsOf(pt.getMx()), before);
    // Going from level 3 to 1 discards limbs 2 and 3. levelDrop only ever lowers the level, so the
    // request for 2 that follows is refused and the level stays at 1.
    pt.levelDrop(1);
    expectThrowsMessage([&] { pt.levelDrop(2); },
                        "[level drop] target level is greater than level of Plaintext.");
    EXPECT_EQ(pt.getLevel(), 1u);
    pt.levelDrop(0);
    EXPECT_EQ(pt.getLevel(), 0u);
    // Dropping keeps the lowest limbs, so at level 0 only limb 0 remains, which is exactly the
    // first N words of the original data.
    EXPECT_EQ(wordsOf(pt.getMx()),
              std::vector<std::uint64_t>(before.begin(), before.begin() + kPlaintextN));

    // setLevel may go up (the new limbs are zero) and checks no counter.
    pt.setLevel(2);
    EXPECT_EQ(pt.getLevel(), 2u);
    EXPECT_EQ(pt.getMx().getData().size(), 3 * kPlaintextN);
    EXPECT_EQ(std::vector<std::uint64_t>(pt.getMx().getData().begin(),
                                         pt.getMx().getData().begin() + kPlaintextN),
              std::vector<std::uint64_t>(before.begin(), before.begin() + kPlaintextN));
    // Counter 2 is valid at level 2 and survives the move to level 0, even though it is then above
    // the level.
    pt.setRescaleCounter(2);
    pt.setLevel(0);
    EXPECT_EQ(pt.getRescaleCounter(), 2);
}

TEST(PlaintextTest, IsZeroLooksAtTheLimbsInUse) {
    Plaintext pt(degree64FourPrimes());
    // At level 1 only limbs 0 and 1 are in use, and the zeroing fill below covers both.
    pt.levelDrop(1);
    std::fill(pt.getMx().getData().begin(), pt.getMx().getData().end(), 0);
    EXPECT_TRUE(pt.isZero());
    // The last word of limb 1 is the highest word still in use, so setting it alone is enough to
    // make isZero false.
    pt.getMxData(1)[kPlaintextN - 1] = 1;
    EXPECT_FALSE(pt.isZero());
}

TEST(PlaintextTest, CopiesAreDeep) {
    Plaintext a = samplePlaintext();
    Plaintext b(a);
    EXPECT_EQ(snapshot(b), snapshot(a));
    // Changing b must leave a alone, which shows the copy owns separate residue storage.
    b.getMxData(0)[0] ^= 1;
    EXPECT_NE(snapshot(b), snapshot(a));

    Plaintext c(degree64FourPrimes());
    // c starts at the top level with different contents, so assignment has to replace both its
    // shape and its words.
    c = a;
    EXPECT_EQ(snapshot(c), snapshot(a));
    const Plaintext moved(std::move(c));
    EXPECT_EQ(snapshot(moved), snapshot(a));
}

TEST(PlaintextTest, CopyAssignmentOfTheSameShapeKeepsEveryBlock) {
    const Plaintext a = samplePlaintext();
    Plaintext b = samplePlaintext();
    fillResidues(b.getMx(), 11);
    // The addresses of the polynomial, its data block and its prime vector are recorded before
    // assignment. Filling with 11 first makes b's words differ, so the assignment has to copy
    // contents into the existing storage rather than swap pointers.
    const Polynomial *impl = &b.getMx();
    const std::uint64_t *block = b.getMx().getData().getData();
    const std::uint64_t *primes = b.getMx().getPrimes().data();
    b = a;
    EXPECT_EQ(snapshot(b), snapshot(a));
    EXPECT_EQ(&b.getMx(), impl);
    EXPECT_EQ(b.getMx().getData().getData(), block);
    EXPECT_EQ(b.getMx().getPrimes().data(), primes);
}

TEST(PlaintextTest, StoredFormIsByteExact) {
    const auto ctx = degree64FourPrimes();
    const Plaintext pt = samplePlaintext();
    const std::string bytes = saved(pt);
    const std::vector<std::uint64_t> primes = pt.getMx().getPrimes();
    const std::vector<std::uint64_t> chain = getPrimeList(ctx);
    // levelDrop shortens the data but not the prime list, so the record stores c = 4 primes next
    // to only 3 N words.
    ASSERT_EQ(primes, std::vector<std::uint64_t>(chain.begin(), chain.begin() + 4));
    const std::vector<std::uint64_t> words = wordsOf(pt.getMx());
    ASSERT_EQ(words.size(), 3 * kPlaintextN);
    // 76 + 8 c + 8 w with c = 4 primes in the list and w = 3 N words.
    ASSERT_EQ(bytes.size(), 76u + 8 * 4 + 8 * 3 * kPlaintextN);

    // Record layout: byte-order byte 1, then the 8-byte context hash, then a uint32 object code of
    // 4 at offset 9.
    std::string expected = "\x01" + bytesOf(ctx->getHash()) + bytesOf(std::uint32_t{4});
    // The log slot count (uint64, 4) sits at offset 13 and the int32 rescale counter (1) at offset
    // 21. The polynomial starts at 25 and does not repeat the byte-order byte.
    expected += bytesOf(std::uint64_t{4}) + bytesOf(std::int32_t{1});
    // Polynomial header words: degree N at 25, chain length 4, size 4, and level 2.
    expected += bytesOf(kPlaintextN) + bytesOf(std::uint64_t{4}) + bytesOf(std::uint64_t{4}) +
                bytesOf(std::uint64_t{2});
    // The mod-up byte is 0 and the NTT byte is 1.
    expected += std::string("\x00\x01", 2);
    expected += bytesOf(std::uint64_t{4});
    for (const std::uint64_t p : primes)
        expected += bytesOf(p);
    // A 1 marks residues stored as an array, followed by the word count 3 N and the words
    // themselves: 67 + 9 = 76 fixed bytes, plus 8 c for the primes and 8 w for the words.
    expected += "\x01" + bytesOf(std::uint64_t{3 * kPlaintextN});
    for (const std::uint64_t w : words)
        expected += bytesOf(w);
    EXPECT_EQ(Quelt::test::firstDifference(bytes, expected), std::string::npos);
    // The object code's low byte follows the 1-byte flag and the 8-byte hash.
    EXPECT_EQ(bytes[9], 4);
}

// A plaintext at a scale of its own is stored as the default record with
// object code 6 and its log2 scale (an 8-byte double) after the counter, and
// loads back with it; the default record stays code 4 byte for byte (above).
TEST(PlaintextTest, StoredFormKeepsAScaleOfItsOwn) {
    const auto ctx = degree64FourPrimes();
    const Plaintext plain = samplePlaintext();
    // Read at level 2 - 1 = 1 once its rescale is paid.
    const double own = getDefaultScaleFactorList(ctx)[1];
    // Both records are derived from the same plain sample, so they differ only by the scale field
    // and the object code.
    Plaintext scaled = plain;
    detail::PlaintextAccess::setScaleBits(scaled, own + 0.75);
    std::string expected = saved(plain);
    // The 4-byte object code at offset 9 changes from 4 to 6.
    expected.replace(9, 4, bytesOf(std::uint32_t{6}));
    // The 8-byte scale is inserted at 25, right after the counter, which pushes the polynomial 8
    // bytes further on.
    expected.insert(25, bytesOf(own + 0.75));
    const std::string bytes = saved(scaled);
    EXPECT_EQ(Quelt::test::firstDifference(bytes, expected), std::string::npos);

    Plaintext back(ctx);
    std::istringstream in(bytes);
    back.load(in);
    // Since snapshot omits the scale, the residues, shape and counter are compared here and the
    // scale is checked on the next line.
    EXPECT_EQ(snapshot(back), snapshot(plain));
    EXPECT_EQ(detail::PlaintextAccess::chosenScaleBits(back), std::optional<double>(own + 0.75));
    // A default plaintext read into it takes the default again.
    std::istringstream plain_in(saved(plain));
    // Loading a code-4 record into a plaintext that holds a chosen scale clears that scale.
    back.load(plain_in);
    EXPECT_FALSE(detail::PlaintextAccess::chosenScaleBits(back).has_value());

    // A code-6 record whose scale is the default loads as a default one.
    std::string at_default = expected;
    at_default.replace(25, 8, bytesOf(own));
    std::istringstream default_in(at_default);
    back.load(default_in);
    EXPECT_FALSE(detail::PlaintextAccess::chosenScaleBits(back).has_value());
    // Giving the default scale records none: the record is code 4.
    Plaintext given = plain;
    detail::PlaintextAccess::setScaleBits(given, own);
    EXPECT_EQ(saved(given), saved(plain));

    // Scales no plaintext carries are refused, the target unchanged.
    Plaintext target(ctx);
    // Giving the target its own scale of 7.5 lets the loop show that a refused load keeps that
    // scale as well.
    detail::PlaintextAccess::setScaleBits(target, 7.5);
    const Snapshot before = snapshot(target);
    // The bad values are NaN, both infinities, and values just past each end of the accepted -1100
    // .. 1100 range of log2 scales.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1100.5, -1100.5}) {
        SCOPED_TRACE(bad);
        std::string bytes_bad = expected;
        bytes_bad.replace(25, 8, bytesOf(bad));
        std::istringstream bad_in(bytes_bad);
        expectThrowsMessage([&] { target.load(bad_in); },
                            "[Plaintext] The stored scale is not finite or lies outside "
                            "2^-1100 .. 2^1100");
        EXPECT_EQ(snapshot(target), before);
        EXPECT_EQ(detail::PlaintextAccess::chosenScaleBits(target), std::optional<double>(7.5));
    }
}

TEST(PlaintextTest, ReadsAHandMadeBigEndianForm) {
    const auto ctx = degree64FourPrimes();
    const std::vector<std::uint64_t> primes = Plaintext(ctx).getMx().getPrimes();
    // Byte-order byte 0 selects big-endian, and every multi-byte field after it is written
    // reversed.
    std::string bytes(1, '\x00');
    bytes += bytesOf(ctx->getHash(), true) + bytesOf(std::uint32_t{4}, true);
    bytes += bytesOf(std::uint64_t{3}, true) + bytesOf(std::int32_t{0}, true);
    bytes += bytesOf(kPlaintextN, true) + bytesOf(std::uint64_t{4}, true) +
             bytesOf(std::uint64_t{4}, true) + bytesOf(std::uint64_t{0}, true);
    bytes += std::string("\x00\x00", 2); // coefficient form
    bytes += bytesOf(std::uint64_t{4}, true);
    for (const std::uint64_t p : primes)
        bytes += bytesOf(p, true);
    // One limb of N words suits level 0, while the prime list still names all four chain primes.
    bytes += "\x01" + bytesOf(kPlaintextN, true);
    for (std::uint64_t j = 0; j < kPlaintextN; ++j)
        bytes += bytesOf(j * 3 + 1, true);

    Plaintext pt(degree64FourPrimes());
    std::istringstream in(bytes);
    pt.load(in);
    // The big-endian values come back as they were written: log slots 3, counter 0, level 0,
    // coefficient form.
    EXPECT_EQ(pt.getLogSlots(), 3u);
    EXPECT_EQ(pt.getRescaleCounter(), 0);
    EXPECT_EQ(pt.getLevel(), 0u);
    EXPECT_FALSE(pt.getMx().isNTT());
    ASSERT_EQ(pt.getMx().getData().size(), kPlaintextN);
    for (std::uint64_t j = 0; j < kPlaintextN; ++j)
        EXPECT_EQ(pt.getMxData(0)[j], j * 3 + 1);
}

TEST(PlaintextTest, RoundTripsThroughStreamsAndFiles) {
    const Plaintext pt = samplePlaintext();
    Plaintext fromStream(degree64FourPrimes());
    std::istringstream in(saved(pt));
    fromStream.load(in);
    EXPECT_EQ(snapshot(fromStream), snapshot(pt));

    const Quelt::test::TempFile file("plaintext.bin");
    pt.save(file.path());
    // The target starts as mod-up, but the load takes its shape from the record, which is not
    // mod-up.
    Plaintext fromFile(degree64FourPrimes(), true);
    fromFile.load(file.path());
    EXPECT_EQ(snapshot(fromFile), snapshot(pt));
    EXPECT_FALSE(fromFile.getMx().isModUp());

    // A mod-up plaintext, and one stored as its seed.
    Plaintext up(degree64FourPrimes(), true);
    // This fills all six limbs of the mod-up polynomial, so the round trip carries the temporary
    // limbs too.
    fillResidues(up.getMx(), 9);
    Plaintext upBack(degree64FourPrimes());
    std::istringstream upIn(saved(up));
    upBack.load(upIn);
    EXPECT_EQ(snapshot(upBack), snapshot(up));
    EXPECT_TRUE(upBack.getMx().isModUp());

    Plaintext seeded(degree64FourPrimes());
    populateUniformPoly(seeded.getMx(), true);
    const std::string seededBytes = saved(seeded);
    // The seeded record is 25 header bytes, then 5 header words and 4 primes, the two flag bytes
    // plus the germ flag, and 1024 germ bytes in place of the residue array.
    EXPECT_EQ(seededBytes.size(), 25u + 8 * (5 + 4) + 3 + 1024);
    Plaintext seededBack(degree64FourPrimes());
    std::istringstream seededIn(seededBytes);
    seededBack.load(seededIn);
    EXPECT_EQ(snapshot(seededBack), snapshot(seeded));
    EXPECT_TRUE(seededBack.getMx().hasGerm());

    // This path lies under a directory that does not exist, so both save and load fail to open it
    // and report the full path in their message.
    const std::string missing = file.path() + ".missing/x.bin";
    expectThrowsMessage([&] { pt.save(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { fromFile.load(missing); }, "Cannot open file " + missing);
}

TEST(PlaintextTest, RefusedLoadsLeaveThePlaintextUnchanged) {
    const std::string good = saved(samplePlaintext());
    Plaintext target(degree64FourPrimes());
    fillResidues(target.getMx(), 77);
    const Snapshot before = snapshot(target);

    const auto attempt = [&](const std::string &bytes) {
        std::istringstream in(bytes);
        target.load(in);
    };
    const auto patched = [&](std::size_t offset, const std::string &value) {
        std::string bytes = good;
        bytes.replace(offset, value.size(), value);
        return bytes;
    };

    // Header: another context, another object code.
    Plaintext foreign(Quelt::test::degree64FivePrimes());
    std::istringstream foreignIn(good);
    // A five-prime context has a different hash, so the header check fails before anything is read
    // into foreign.
    expectThrowsMessage([&] { foreign.load(foreignIn); }, kPlaintextVerifier);
    // Offset 9 holds the object code; changing it to 3 also fails the header check.
    expectThrowsMessage([&] { attempt(patched(9, bytesOf(std::uint32_t{3}))); },
                        kPlaintextVerifier);
    // Counter above the level (2) or negative.
    expectThrowsMessage([&] { attempt(patched(21, bytesOf(std::int32_t{3}))); },
                        kPlaintextAboveLevel);
    // Offset 21 is the counter: 3 exceeds the record's level of 2, and -1 is negative.
    expectThrowsMessage([&] { attempt(patched(21, bytesOf(std::int32_t{-1}))); },
                        kPlaintextNegative);
    // A polynomial that does not fit the context: another degree.
    expectThrowsMessage([&] { attempt(patched(25, bytesOf(std::uint64_t{128}))); },
                        "[Polynomial::load] Degree does not match the context");
    // Cut short: inside the log slot count, and inside the residues.
    expectThrowsMessage<cereal::Exception>([&] { attempt(good.substr(0, 17)); },
                                           "Failed to read 8 bytes from input stream! Read 4");
    // Removing the last byte cuts into the final residue word, so the read fails at the very end
    // of the record.
    EXPECT_THROW(attempt(good.substr(0, good.size() - 1)), cereal::Exception);
    // One check after all attempts: none of the failed loads altered the target.
    EXPECT_EQ(snapshot(target), before);
}
