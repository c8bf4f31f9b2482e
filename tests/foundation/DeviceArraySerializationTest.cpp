/*
 * Checks how DeviceSpecificArray is written to and read from cereal's portable binary archives: a
 * byte-order byte, an 8-byte element count, then the raw elements. The helpers build arrays and
 * hand-made byte streams in either byte order, save through a fresh output archive and load
 * through a fresh input archive, so each test can compare exact bytes or exact contents. The tests
 * cover round trips in both orders, the device and stream a loaded array ends with, the refusal to
 * save non-host arrays, and loads from short or oversized streams, which must throw and leave the
 * target as it was.
 */
#include "foundation/DeviceArraySerialization.hpp"
#include "support/ExpectThrow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;

namespace {

using Bytes = std::vector<unsigned char>;

// Saves one array and returns the stream's bytes. The archive lives in its own block, so it is
// destroyed before str() is taken. The leading byte records the byte order, 1 for little endian
// and 0 for big endian, as the hand-built streams below spell out.
template <typename T>
std::string saveToString(const DeviceSpecificArray<T> &array,
                         cereal::PortableBinaryOutputArchive::Options options =
                             cereal::PortableBinaryOutputArchive::Options::Default()) {
    std::ostringstream stream(std::ios::binary);
    {
        cereal::PortableBinaryOutputArchive archive(stream, options);
        archive(array);
    }
    return stream.str();
}

// Loads through a fresh input archive, which reads the byte-order byte first and turns later
// fields into host order when the orders differ.
template <typename T>
void loadFromString(const std::string &bytes, DeviceSpecificArray<T> &array) {
    std::istringstream stream(bytes, std::ios::binary);
    cereal::PortableBinaryInputArchive archive(stream);
    archive(array);
}

std::string toString(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Appends `value` as `width` bytes, most significant first.
void putBigEndian(Bytes &out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// Appends value as width bytes, least significant first; for example 0xfffffffe with width 4 gives
// fe ff ff ff, the bytes of the int -2.
void putLittleEndian(Bytes &out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Copies the double's 8 bytes into an integer, so putBigEndian can write the value bit for bit.
std::uint64_t deviceArraySerializationBitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

// Builds the expected short-read message from byte totals; for example 4 elements with only 3
// present give shortRead(32, 24).
std::string shortRead(std::uint64_t asked, std::uint64_t read) {
    return "Failed to read " + std::to_string(asked) + " bytes from input stream! Read " +
           std::to_string(read);
}

// Builds a host array sized by the list and holding exactly its values.
template <typename T>
DeviceSpecificArray<T> makeArray(std::initializer_list<T> values) {
    DeviceSpecificArray<T> array(values.size());
    std::uint64_t i = 0;
    for (const T &v : values)
        array[i++] = v;
    return array;
}

// Copies the elements up to size() into a vector, so whole arrays can be compared with EXPECT_EQ.
template <typename T>
std::vector<T> contents(const DeviceSpecificArray<T> &array) {
    return std::vector<T>(array.begin(), array.end());
}

} // namespace

// For {1, -2} as int the expected bytes are the flag 1, the count 2 in 8 bytes, then 1 and
// 0xfffffffe in 4 bytes each, with no padding and no capacity field.
TEST(DeviceArraySerializationTest, WritesCountThenRawElements) {
    Bytes expected{1};
    putLittleEndian(expected, 2, 8);
    putLittleEndian(expected, 1, 4);
    putLittleEndian(expected, 0xfffffffe, 4);
    EXPECT_EQ(saveToString(makeArray<int>({1, -2})), toString(expected));

    // An empty array is only the flag and a zero count.
    Bytes empty{1};
    putLittleEndian(empty, 0, 8);
    EXPECT_EQ(saveToString(DeviceSpecificArray<std::uint64_t>(0)), toString(empty));

    // Only the size is written, not the capacity.
    auto words = makeArray<std::uint64_t>({7, 8, 9});
    // The size drops to 1 while the capacity stays 3, so only the 7 may appear.
    words.resize(1);
    Bytes one{1};
    putLittleEndian(one, 1, 8);
    putLittleEndian(one, 7, 8);
    EXPECT_EQ(saveToString(words), toString(one));
}

TEST(DeviceArraySerializationTest, RoundTripsInBothByteOrders) {
    using Options = cereal::PortableBinaryOutputArchive::Options;
    // Each byte order must restore the same values, including ~0, the smallest int, -0.0 and
    // 1e300, where any byte mix-up would show.
    for (const auto &options : {Options::LittleEndian(), Options::BigEndian()}) {
        const auto words = makeArray<std::uint64_t>({0, 1, 0x0123456789abcdefULL, ~0ULL});
        DeviceSpecificArray<std::uint64_t> w;
        loadFromString(saveToString(words, options), w);
        EXPECT_EQ(contents(w), contents(words));

        const auto ints = makeArray<int>({-1, 0, 2147483647, -2147483647 - 1});
        DeviceSpecificArray<int> i;
        loadFromString(saveToString(ints, options), i);
        EXPECT_EQ(contents(i), contents(ints));

        const auto complexes = makeArray<std::complex<double>>({{1.5, -2.25}, {-0.0, 1e300}});
        DeviceSpecificArray<std::complex<double>> c;
        loadFromString(saveToString(complexes, options), c);
        EXPECT_EQ(contents(c), contents(complexes));
    }
}

// Loading replaces the target whatever device it had: the result sits on the default host device,
// keeps the target's stream, and gets capacity exactly 3 even where the target started with 10.
TEST(DeviceArraySerializationTest, LoadedArrayIsAnExactHostArray) {
    const std::string bytes = saveToString(makeArray<std::uint64_t>({4, 5, 6}));
    const CudaStreamView stream{7};
    for (const Device device : {kHostDevice, Device{0, 1}, Device{1, 0}}) {
        // Non-host targets can only be made empty in this build, so they start at size 0.
        DeviceSpecificArray<std::uint64_t> target(device.isHost() ? 10 : 0, device, stream);
        loadFromString(bytes, target);
        EXPECT_EQ(target.getDevice(), kHostDevice);
        EXPECT_EQ(target.getStream(), stream);
        EXPECT_EQ(target.capacity(), 3u);
        EXPECT_EQ(contents(target), (std::vector<std::uint64_t>{4, 5, 6}));
    }
}

// A hand-built big-endian stream (flag 0): the count and every element must come out in host order
// after the load.
TEST(DeviceArraySerializationTest, BigEndianStreamsAreConvertedPerElement) {
    Bytes words{0};
    putBigEndian(words, 2, 8);
    putBigEndian(words, 0x0102030405060708ULL, 8);
    putBigEndian(words, 1, 8);
    DeviceSpecificArray<std::uint64_t> w;
    loadFromString(toString(words), w);
    EXPECT_EQ(contents(w), (std::vector<std::uint64_t>{0x0102030405060708ULL, 1}));

    Bytes ints{0};
    putBigEndian(ints, 3, 8);
    putBigEndian(ints, 0xfffffffe, 4);
    putBigEndian(ints, 0x01020304, 4);
    putBigEndian(ints, 0x80000000, 4);
    DeviceSpecificArray<int> i;
    loadFromString(toString(ints), i);
    EXPECT_EQ(contents(i), (std::vector<int>{-2, 0x01020304, -2147483647 - 1}));

    // Each double is reversed on its own: real and imaginary keep their places.
    Bytes complexes{0};
    putBigEndian(complexes, 2, 8);
    // 3.0e-310 is a subnormal double, so its bits must also survive the swap unchanged.
    for (double part : {1.5, -2.25, 3.0e-310, -7.0})
        putBigEndian(complexes, deviceArraySerializationBitsOf(part), 8);
    DeviceSpecificArray<std::complex<double>> c;
    loadFromString(toString(complexes), c);
    EXPECT_EQ(contents(c), (std::vector<std::complex<double>>{{1.5, -2.25}, {3.0e-310, -7.0}}));
}

// Only host arrays can be saved: an accelerator array fails with the accelerator-build message, a
// pinned one with the unsupported 'save' message.
TEST(DeviceArraySerializationTest, NonHostArraysCannotBeSaved) {
    DeviceSpecificArray<std::uint64_t> cuda(0, Device{1, 0});
    expectThrowsMessage([&] { saveToString(cuda); }, kNotSupportedBuildCuda);
    DeviceSpecificArray<int> pinned(0, Device{3, 0});
    expectThrowsMessage([&] { saveToString(pinned); },
                        "Cannot support the function 'save' in the current build configuration");
}

// Each case writes the flag, the count cut to count_bytes bytes, then words_present words; the
// load must throw the listed message while the target keeps its block, size, stream and values.
TEST(DeviceArraySerializationTest, BadStreamsLeaveTheArrayUnchanged) {
    struct Case {
        const char *name;
        std::uint64_t count;
        std::uint64_t words_present; // complete 8-byte words after the count
        std::uint64_t count_bytes;   // bytes of the count present
        std::string message;
    };
    // 2^59 elements are 2^62 bytes, still taken as a size, so the load reads until the stream runs
    // out. 2^60 elements (2^63 bytes) and more are refused before any read, and with 2^61 + 1
    // elements the byte size 8 * (2^61 + 1) wraps to 8, which must still be caught.
    const std::uint64_t limit = std::uint64_t{1} << 59; // 2^62 bytes: read piecewise
    const Case cases[] = {
        {"empty stream after the byte-order byte", 0, 0, 0, shortRead(8, 0)},
        {"truncated count", 0, 0, 3, shortRead(8, 3)},
        {"one element short", 4, 3, 8, shortRead(32, 24)},
        {"no elements", 2, 0, 8, shortRead(16, 0)},
        {"count far beyond the stream", limit, 2, 8, shortRead(limit * 8, 16)},
        {"byte size beyond any stream", std::uint64_t{1} << 60, 2, 8, detail::kStoredCountTooLarge},
        {"byte size wraps around", (std::uint64_t{1} << 61) + 1, 2, 8,
         detail::kStoredCountTooLarge},
        {"largest count", ~std::uint64_t{0}, 0, 8, detail::kStoredCountTooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes{1};
        putLittleEndian(bytes, c.count, 8);
        // Truncating here cuts the count itself: resizing to 1 + 3 keeps the flag and three count
        // bytes.
        bytes.resize(1 + c.count_bytes);
        for (std::uint64_t k = 0; k < c.words_present; ++k)
            putLittleEndian(bytes, 100 + k, 8);

        auto target = makeArray<std::uint64_t>({1, 2, 3});
        // A non-default stream lets the test see that a failed load does not reset it.
        target.to(target.getDevice(), CudaStreamView{5});
        const auto *block = target.getData();
        const std::string message = c.message;
        expectThrowsMessage<std::exception>([&] { loadFromString(toString(bytes), target); },
                                            message);
        EXPECT_EQ(target.getData(), block);
        EXPECT_EQ(target.size(), 3u);
        EXPECT_EQ(target.getStream(), CudaStreamView{5});
        EXPECT_EQ(contents(target), (std::vector<std::uint64_t>{1, 2, 3}));
    }
}

TEST(DeviceArraySerializationTest, LargeArraysAreReadPiecewise) {
    // Just above the size read in one piece, so the piecewise path is used.
    const std::uint64_t count = detail::kDirectReadBytes / 8 + 3;
    DeviceSpecificArray<std::uint64_t> source(count);
    for (std::uint64_t k = 0; k < count; ++k)
        source[k] = k * 0x9e3779b97f4a7c15ULL;
    const std::string bytes = saveToString(source);

    DeviceSpecificArray<std::uint64_t> loaded;
    loadFromString(bytes, loaded);
    ASSERT_EQ(loaded.size(), count);
    EXPECT_EQ(loaded.capacity(), count);
    EXPECT_EQ(std::memcmp(loaded.getData(), source.getData(), count * 8), 0);

    // A stream cut in the second piece reports the totals of the whole array.
    const std::string cut = bytes.substr(0, bytes.size() - 20);
    DeviceSpecificArray<std::uint64_t> target(1);
    target[0] = 77;
    // With 20 bytes missing from the end, the message gives the whole array's byte count as asked
    // and count * 8 - 20 as read, and the target keeps its one element.
    expectThrowsMessage<cereal::Exception>([&] { loadFromString(cut, target); },
                                           shortRead(count * 8, count * 8 - 20));
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0], 77u);
}
