/*
 * Tests for Message, a resizable array of complex double slots whose constructors accept only
 * power-of-two slot counts. The file covers several areas: sizes at construction, rejected sizes,
 * the exact saved byte form, loading in either byte order, failed loads that leave the message as
 * it was, deep copies, moves, and device placement. The saved form is one byte that pairs with the
 * byte order of the data, an 8-byte slot count, then 16 bytes per slot. The helpers flatten a
 * message into a vector or a saved string, and build raw images in either byte order for the load
 * tests.
 */
#include "Quelt/Message.hpp"

#include "Quelt/Exception.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using Complex = std::complex<double>;

namespace {

constexpr const char *kNotPowerOfTwo = "[Message] The size of message must be a power of two";

// Copies the slots through begin and end so that whole contents can be compared with one EXPECT_EQ
// against a vector.
std::vector<Complex> slotsOf(const Message &m) { return std::vector<Complex>(m.begin(), m.end()); }

// Saves into a binary string stream and returns the bytes, so that tests can compare the exact
// saved form.
std::string saveToString(const Message &m) {
    std::ostringstream out(std::ios::binary);
    m.save(out);
    return out.str();
}

// Appends the word as 8 bytes, least significant first; 4 becomes 04 followed by seven zero bytes.
void appendLittle(std::string &bytes, std::uint64_t word) {
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
}
// Appends the word as 8 bytes, most significant first; 3 becomes seven zero bytes followed by 03.
void appendBig(std::string &bytes, std::uint64_t word) {
    for (int i = 7; i >= 0; --i)
        bytes.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
}

using Quelt::test::LimitedBuffer;
using Quelt::test::TempFile;

// Four slots, a power of two, so the log slot count is 2. The -0.0 and 1e300 entries end up in the
// byte-exact test, which compares raw bit patterns.
const std::vector<Complex> kFour = {{1.5, -2.0}, {0.25, 3.0}, {-0.0, 1e300}, {-7.125, 0.5}};

} // namespace

TEST(MessageTest, ConstructorsAndSizes) {
    // A default message is empty, with size 0 and log slot count 0, and lives on the host.
    Message empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getLogSlots(), 0u);
    EXPECT_EQ(empty.getDevice(), kHostDevice);
    // An empty vector gives an empty message rather than the power-of-two error.
    EXPECT_TRUE(Message(std::vector<Complex>{}).isEmpty());

    // One slot is 2^0, so the log slot count is 0.
    Message one(std::vector<Complex>{{2.0, 3.0}});
    EXPECT_EQ(one.getSize(), 1u);
    EXPECT_EQ(one.getLogSlots(), 0u);
    EXPECT_EQ(one[0], Complex(2.0, 3.0));

    Message four(kFour);
    EXPECT_FALSE(four.isEmpty());
    EXPECT_EQ(four.getLogSlots(), 2u);
    EXPECT_EQ(slotsOf(four), kFour);
    EXPECT_EQ(four.end() - four.begin(), 4);

    // The (count, value) constructor takes a log count: 3 gives 2^3 = 8 slots, 0 gives 1 slot, and
    // 5 gives 32 slots.
    Message filled(3, Complex(0.5, -1.0));
    EXPECT_EQ(filled.getSize(), 8u);
    EXPECT_EQ(slotsOf(filled), std::vector<Complex>(8, Complex(0.5, -1.0)));
    EXPECT_EQ(Message(0, Complex(1.0, 1.0)).getSize(), 1u);
    EXPECT_EQ(Message(std::uint64_t{5}).getSize(), 32u);

    // Resize accepts 6, which is not a power of two, and keeps the first four slots. The log slot
    // count stays floor(log2 6) = 2.
    four.resize(6);
    EXPECT_EQ(four.getSize(), 6u);
    EXPECT_EQ(four.getLogSlots(), 2u);
    EXPECT_EQ(four[3], kFour[3]);
    // Slots nobody wrote are zero, so a fresh or grown message never hands
    // out (or saves) old heap contents. A block of the same size was just
    // filled and freed, so a reused block would show.
    EXPECT_EQ(four[4], Complex());
    EXPECT_EQ(four[5], Complex());
    { Message(std::uint64_t{5}, Complex(7.0, -7.0)); }
    EXPECT_EQ(slotsOf(Message(std::uint64_t{5})), std::vector<Complex>(32));
}

TEST(MessageTest, RefusesBadSizes) {
    // 3, 6 and 12 are not powers of two. 64 is refused by Message itself because 1 << 64 does not
    // fit, while 60 passes that check and fails in the array.
    for (std::size_t n : {3u, 6u, 12u})
        expectThrowsMessage([&] { Message m{std::vector<Complex>(n)}; }, kNotPowerOfTwo);
    expectThrowsMessage([] { Message m(std::uint64_t{64}); },
                        "[Message] The log slot count must be below 64");
    // 2^60 slots of 16 bytes do not fit in 64 bits of bytes.
    expectThrowsMessage([&] { Message m(std::uint64_t{60}); },
                        "[DeviceSpecificArray] Requested size is too large.");
}

TEST(MessageTest, FileFormIsByteExact) {
    Message m(kFour);
    // Leading byte 0x01 goes with little-endian data; the big-endian test below uses 0x00.
    std::string expected(1, '\x01');
    appendLittle(expected, 4);
    for (const Complex &c : kFour) {
        char raw[16];
        std::memcpy(raw, &c, 16); // real part then imaginary part
        expected.append(raw, 16);
    }
    // The expected bytes come from native memcpy, so the test stops unless the host is
    // little-endian.
    ASSERT_EQ(std::endian::native, std::endian::little);
    EXPECT_EQ(saveToString(m), expected);

    TempFile file("exact");
    m.save(file.path());
    EXPECT_EQ(file.read(), expected);

    // The saved size is 9 header bytes plus 16 per slot; log 5 gives 9 + 16 * 32 = 521.
    for (std::uint64_t log : {0u, 1u, 5u}) {
        const std::string bytes = saveToString(Message(log, Complex(1.0, 2.0)));
        EXPECT_EQ(bytes.size(), 9 + 16 * (std::uint64_t{1} << log));
        EXPECT_EQ(bytes[0], '\x01');
    }
    // An empty message saves only the header: the byte 0x01 and a zero count.
    EXPECT_EQ(saveToString(Message()), std::string("\x01\0\0\0\0\0\0\0\0", 9));
}

TEST(MessageTest, RoundTripsThroughStreamsAndFiles) {
    const Message source(kFour);
    // The target starts with 4 slots of 9+9i; loading must replace them all.
    Message target(2, Complex(9.0, 9.0));
    std::istringstream in(saveToString(source));
    target.load(in);
    EXPECT_EQ(slotsOf(target), kFour);

    TempFile file("roundtrip");
    source.save(file.path());
    Message fromFile;
    fromFile.load(file.path());
    EXPECT_EQ(slotsOf(fromFile), kFour);
    // Loading by path gives a host message.
    EXPECT_EQ(fromFile.getDevice(), kHostDevice);
}

// A stored count of 3 is loaded as is, even though the constructors would refuse it; the log slot
// count becomes floor(log2 3) = 1.
TEST(MessageTest, LoadsAnyStoredCount) {
    std::string bytes(1, '\x01');
    appendLittle(bytes, 3);
    for (int i = 0; i < 3; ++i) {
        const Complex c(i, -i);
        char raw[16];
        std::memcpy(raw, &c, 16);
        bytes.append(raw, 16);
    }
    Message m;
    std::istringstream in(bytes);
    m.load(in);
    EXPECT_EQ(m.getSize(), 3u);
    EXPECT_EQ(m.getLogSlots(), 1u);
    EXPECT_EQ(m[2], Complex(2.0, -2.0));
}

TEST(MessageTest, ReadsBigEndianFiles) {
    // Writer of the other byte order: byte 0, count and every double reversed,
    // each double on its own so real and imaginary parts keep their places.
    const std::vector<Complex> slots = {{1.0, -2.5}, {3.75, 1e-300}, {-0.5, 6.0}};
    // Leading byte 0x00 marks the big-endian image.
    std::string bytes(1, '\x00');
    appendBig(bytes, slots.size());
    for (const Complex &c : slots) {
        appendBig(bytes, std::bit_cast<std::uint64_t>(c.real()));
        appendBig(bytes, std::bit_cast<std::uint64_t>(c.imag()));
    }
    TempFile file("bigendian");
    file.write(bytes);
    // Starts with four slots so the test also shows the load replacing them with three.
    Message m(kFour);
    m.load(file.path());
    EXPECT_EQ(slotsOf(m), slots);
}

TEST(MessageTest, FailedLoadsLeaveTheMessageUnchanged) {
    // 1 + 8 + 4 * 16 = 73 bytes. Each truncated image fails at a different read: 5 bytes leave 4
    // of the 8 count bytes, 9 bytes leave none of the 64 slot bytes, and 70 bytes leave 61 of
    // them.
    const std::string good = saveToString(Message(kFour)); // 73 bytes
    struct Case {
        std::string bytes;
        std::string message;
    };
    std::string hugeCount(1, '\x01');
    // 2^40 slots of 16 bytes ask for 2^44 = 17592186044416 bytes, and only 64 follow the header.
    appendLittle(hugeCount, std::uint64_t{1} << 40); // far more than the stream holds
    hugeCount += good.substr(9);
    std::string overflowCount(1, '\x01');
    // 2^60 * 16 = 2^64, which wraps to 0 in 64 bits, so this case expects a size error rather than
    // a short read.
    appendLittle(overflowCount, std::uint64_t{1} << 60); // 16 x count wraps
    const Case cases[] = {
        {"", "Failed to read 1 bytes from input stream! Read 0"},
        {good.substr(0, 5), "Failed to read 8 bytes from input stream! Read 4"},
        {good.substr(0, 9), "Failed to read 64 bytes from input stream! Read 0"},
        {good.substr(0, 70), "Failed to read 64 bytes from input stream! Read 61"},
        {hugeCount, "Failed to read 17592186044416 bytes from input stream! Read 64"},
    };
    const std::vector<Complex> before = {{4.0, 4.5}, {-1.0, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TempFile file("truncated");
        file.write(c.bytes);
        Message m(before);
        const Complex *data = m.begin();
        // The path form names the file after the archive's message.
        expectThrowsMessage<cereal::Exception>([&] { m.load(file.path()); },
                                               c.message + ". File: " + file.path());
        std::istringstream stream(c.bytes);
        expectThrowsMessage<cereal::Exception>([&] { m.load(stream); }, c.message);
        EXPECT_EQ(slotsOf(m), before);
        // An unchanged begin pointer shows the failed load kept the original block, not just equal
        // values.
        EXPECT_EQ(m.begin(), data);
    }

    Message m(before);
    std::istringstream in(overflowCount);
    expectThrowsMessage([&] { m.load(in); },
                        "[DeviceSpecificArray] Stored element count is too large.");
    EXPECT_EQ(slotsOf(m), before);
}

TEST(MessageTest, ReportsUnopenableFilesAndShortWrites) {
    const std::string missing = "/nonexistent-quelt-dir/message.bin";
    Message m(kFour);
    expectThrowsMessage([&] { m.load(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { m.save(missing); }, "Cannot open file " + missing);
    EXPECT_EQ(slotsOf(m), kFour);

    // The expected message means the 1 leading byte fit and then only 4 of the 8 count bytes did.
    LimitedBuffer buffer(5);
    std::ostream out(&buffer);
    expectThrowsMessage<cereal::Exception>([&] { m.save(out); },
                                           "Failed to write 8 bytes to output stream! Wrote 4");
}

TEST(MessageTest, CopiesAreDeep) {
    Message source(kFour);
    Message copy(source);
    EXPECT_NE(copy.begin(), source.begin());
    copy[0] = Complex(100.0, 0.0);
    EXPECT_EQ(slotsOf(source), kFour);
    source[1] = Complex(-100.0, 0.0);
    EXPECT_EQ(copy[1], kFour[1]);

    // Copy assignment reuses a large enough block of the target.
    Message target(3, Complex());
    const Complex *block = target.begin();
    target = source;
    EXPECT_EQ(target.begin(), block);
    EXPECT_EQ(slotsOf(target), slotsOf(source));

    // Assigning through a const reference to itself must keep the contents.
    const auto &alias = target;
    target = alias;
    EXPECT_EQ(slotsOf(target), slotsOf(source));
}

TEST(MessageTest, MovesHandTheSlotsOver) {
    Message source(kFour);
    const Complex *data = source.begin();
    Message moved(std::move(source));
    EXPECT_EQ(moved.begin(), data);
    EXPECT_EQ(slotsOf(moved), kFour);
    // A moved-from message refuses to be used rather than dereference nothing.
    expectThrowsMessage([&] { (void)source.getSize(); },
                        "[Pointer] The object has been moved from and holds no data.");
    expectThrowsMessage([&] { (void)Message(source); },
                        "[Pointer] The object has been moved from and holds no data.");

    // A moved-from message can be assigned to again, and the block moves back without a copy.
    source = std::move(moved);
    EXPECT_EQ(source.begin(), data);
    Message target(1, Complex());
    target = std::move(source);
    EXPECT_EQ(target.begin(), data);
    EXPECT_EQ(slotsOf(target), kFour);
}

TEST(MessageTest, DevicePlacement) {
    Message m(kFour);
    const Complex *data = m.begin();
    // Allocating on or moving to the device the message already uses keeps the same block.
    m.allocate(kHostDevice);
    m.to(kHostDevice);
    EXPECT_EQ(m.begin(), data);
    EXPECT_EQ(slotsOf(m), kFour);

    // Accelerator memory does not exist in this build; the slots stay put.
    expectThrowsMessage(
        [&] {
            m.allocate(Device{Device::kCuda, 0});
        },
        "Cannot support the function 'doAllocate' in the current build configuration");
    expectThrowsMessage(
        [&] {
            m.to(Device{Device::kCuda, 0});
        },
        "Cannot support the function 'doAllocate' in the current build configuration");
    EXPECT_EQ(m.getDevice(), kHostDevice);
    EXPECT_EQ(slotsOf(m), kFour);

    // An empty message moves to any device without an allocation; saving it
    // from there needs a host copy.
    Message empty;
    empty.allocate(Device{Device::kCuda, 0});
    EXPECT_EQ(empty.getDevice(), (Device{Device::kCuda, 0}));
    std::ostringstream out;
    expectThrowsMessage([&] { empty.save(out); }, "Not supported. Build with QUELT_CUDA flag.");
    // Loading always gives a host message.
    std::istringstream in(saveToString(m));
    // Loading into a message placed on another device still succeeds from a host stream.
    empty.load(in);
    EXPECT_EQ(empty.getDevice(), kHostDevice);
    EXPECT_EQ(slotsOf(empty), kFour);
}
