/*
 * Tests MultipleDevice, a map from devices to values with operations that copy a value to another
 * device, take one from any device, or trim the map to one entry, and also DeviceSpecificArray2D,
 * a row-major table over one array. Values are single word arrays, complex arrays or lists of word
 * arrays. The tests check where each copy lands, that every element of a list moves to the target
 * device, which device a copy is taken from, and that failed calls leave the map unchanged.
 */
#include "Quelt/MultipleDevice.hpp"
#include "foundation/DeviceSpecificArray2D.hpp"
#include "support/ExpectThrow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;

namespace {

using MultipleDeviceWords = DeviceSpecificArray<std::uint64_t>;
// A list of per-device parts, standing in for lists of polynomials: moving it
// moves every element.
using WordLists = std::vector<MultipleDeviceWords>;

// This message is thrown by copyFromAnyDeviceTo and removeExcept on a map with no entries.
const char *const kEmptyMap = "Value-device map is empty.";

// Builds a word array on the given device; only host devices can hold elements in this build.
MultipleDeviceWords words(std::initializer_list<std::uint64_t> values,
                          const Device &device = kHostDevice) {
    MultipleDeviceWords array(values.size(), device);
    std::uint64_t i = 0;
    for (auto v : values)
        array[i++] = v;
    return array;
}

std::vector<std::uint64_t> contents(const MultipleDeviceWords &array) {
    return {array.begin(), array.end()};
}

// Builds a two-part list, the first part holding the given words and the second holding 99, both
// on the given device, so a test can check that each part moved.
WordLists list(std::initializer_list<std::uint64_t> first, const Device &device) {
    WordLists value;
    value.push_back(words(first, device));
    value.push_back(words({99}, device));
    return value;
}

} // namespace

// Only the word-array map starts with an empty host entry; the complex and list maps start with
// none.
TEST(MultipleDeviceTest, DefaultMapsOfWordsHoldAnEmptyHostEntry) {
    MultipleDevice<MultipleDeviceWords> tables;
    EXPECT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables.at(kHostDevice).size(), 0u);
    EXPECT_EQ(tables.at(kHostDevice).getDevice(), kHostDevice);

    EXPECT_EQ(MultipleDevice<DeviceSpecificArray<std::complex<double>>>().size(), 0u);
    EXPECT_EQ(MultipleDevice<WordLists>().size(), 0u);
}

TEST(MultipleDeviceTest, AtOfAnAbsentDeviceThrowsAndReleasesTheLock) {
    MultipleDevice<MultipleDeviceWords> tables;
    // at() on an absent device throws std::out_of_range with the std::map message, for both the
    // mutable and the const overload.
    expectThrowsMessage<std::out_of_range>([&] { tables.at(Device{0, 1}); }, "map::at");
    const auto &constant = tables;
    expectThrowsMessage<std::out_of_range>([&] { constant.at(Device{1, 0}); }, "map::at");
    // The map still answers: a lock left held would deadlock here.
    tables.set(Device{0, 1}, words({1}));
    EXPECT_EQ(tables.size(), 2u);
}

TEST(MultipleDeviceTest, CopyToCopiesMovesAndReplaces) {
    MultipleDevice<MultipleDeviceWords> tables;
    tables.set(kHostDevice, words({1, 2, 3}));
    // copyTo makes a distinct copy placed on the target device.
    tables.copyTo(kHostDevice, Device{0, 1});
    const MultipleDeviceWords &copy = tables.at(Device{0, 1});
    EXPECT_EQ(copy.getDevice(), (Device{0, 1}));
    EXPECT_EQ(contents(copy), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_NE(copy.getData(), tables.at(kHostDevice).getData());

    tables.at(kHostDevice)[0] = 10;
    // Copying again replaces the target entry instead of adding another one.
    tables.copyTo(kHostDevice, Device{0, 1});
    EXPECT_EQ(contents(tables.at(Device{0, 1})), (std::vector<std::uint64_t>{10, 2, 3}));
    EXPECT_EQ(tables.size(), 2u);

    expectThrowsMessage<std::out_of_range>(
        [&] {
            // A missing source throws map::at.
            tables.copyTo(Device{0, 5}, kHostDevice);
        },
        "map::at");
    // No accelerator: the move fails and the map stays as it was.
    expectThrowsMessage(
        [&] {
            // With a non-empty source the accelerator allocation fails, and with an empty source
            // the accelerator copy fails; neither call adds an entry.
            tables.copyTo(kHostDevice, Device{1, 0});
        },
        "Cannot support the function 'doAllocate' in the current build configuration");
    MultipleDevice<MultipleDeviceWords> empty_tables;
    expectThrowsMessage(
        [&] {
            empty_tables.copyTo(kHostDevice, Device{1, 0});
        },
        kNotSupportedBuildCuda);
    EXPECT_EQ(tables.size(), 2u);
    EXPECT_FALSE(tables.contains(Device{1, 0}));
    EXPECT_EQ(empty_tables.size(), 1u);
}

// For complex tables a host target is skipped. Copying from an absent {0, 4} does not throw, and
// copying from a present {0, 1} to the host adds nothing, while a copy to {0, 2} works.
TEST(MultipleDeviceTest, ComplexTablesSkipTheHostTarget) {
    MultipleDevice<DeviceSpecificArray<std::complex<double>>> roots;
    roots.copyTo(Device{0, 4}, kHostDevice);
    EXPECT_EQ(roots.size(), 0u);
    roots.set(Device{0, 1}, DeviceSpecificArray<std::complex<double>>(2, Device{0, 1}));
    roots.copyTo(Device{0, 1}, kHostDevice);
    EXPECT_FALSE(roots.contains(kHostDevice));
    roots.copyTo(Device{0, 1}, Device{0, 2});
    EXPECT_EQ(roots.at(Device{0, 2}).size(), 2u);
}

TEST(MultipleDeviceTest, CopyFromAnyDeviceToTakesTheSmallestDevice) {
    MultipleDevice<WordLists> parts;
    // An empty map throws and stays empty.
    expectThrowsMessage([&] { parts.copyFromAnyDeviceTo(kHostDevice); }, kEmptyMap);
    EXPECT_EQ(parts.size(), 0u);

    parts.set(Device{0, 2}, list({2}, Device{0, 2}));
    parts.set(Device{0, 1}, list({1}, Device{0, 1}));
    const auto *present = parts.at(Device{0, 2})[0].getData();
    // A target that is already present is left as it is, block included.
    parts.copyFromAnyDeviceTo(Device{0, 2});
    EXPECT_EQ(parts.at(Device{0, 2})[0].getData(), present);

    // Otherwise the copy comes from the smallest device. {0, 1} sorts before {0, 2} since id 1 <
    // 2, so the copy holds 1, and both parts of the list move to {0, 5}.
    parts.copyFromAnyDeviceTo(Device{0, 5});
    const WordLists &copied = parts.at(Device{0, 5});
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(contents(copied[0]), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(copied[0].getDevice(), (Device{0, 5}));
    EXPECT_EQ(copied[1].getDevice(), (Device{0, 5}));

    // Devices order by id first: the pinned device {3, 0} comes before {0, 1}.
    parts.set(Device{3, 0}, WordLists{});
    // With the empty list on {3, 0} as the source, the new entry is an empty list.
    parts.copyFromAnyDeviceTo(Device{0, 6});
    EXPECT_TRUE(parts.at(Device{0, 6}).empty());
}

TEST(MultipleDeviceTest, RemoveExceptKeepsExactlyOneEntry) {
    MultipleDevice<WordLists> parts;
    expectThrowsMessage([&] { parts.removeExcept(kHostDevice); }, kEmptyMap);

    parts.set(Device{0, 2}, list({2}, Device{0, 2}));
    parts.set(Device{0, 1}, list({1}, Device{0, 1}));
    const auto *kept = parts.at(Device{0, 2})[0].getData();
    // When the kept device is present, its value stays in place and every other entry is removed.
    parts.removeExcept(Device{0, 2});
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts.at(Device{0, 2})[0].getData(), kept);

    parts.set(Device{0, 1}, list({1}, Device{0, 1}));
    // When the kept device is absent, the value is copied from the smallest device, {0, 1}, to {0,
    // 3}, and then only {0, 3} remains.
    parts.removeExcept(Device{0, 3});
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(contents(parts.at(Device{0, 3})[0]), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(parts.at(Device{0, 3})[0].getDevice(), (Device{0, 3}));
}

TEST(MultipleDeviceTest, ResetToLeavesOneEntry) {
    MultipleDevice<WordLists> parts;
    parts.resetTo(Device{0, 2}, list({2}, Device{0, 2}));
    parts.set(kHostDevice, list({1}, kHostDevice));
    parts.set(Device{0, 3}, list({3}, Device{0, 3}));
    // resetTo drops every entry, here three of them, and leaves only the given one.
    parts.resetTo(kHostDevice, list({4}, kHostDevice));
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(contents(parts.at(kHostDevice)[0]), (std::vector<std::uint64_t>{4}));
    EXPECT_FALSE(parts.contains(Device{0, 2}));
}

TEST(DeviceSpecificArray2DTest, RowMajorLayout) {
    DeviceSpecificArray2D<std::uint64_t> table(2, 3);
    EXPECT_EQ(table.rows(), 2u);
    EXPECT_EQ(table.columns(), 3u);
    EXPECT_EQ(table.array().size(), 6u);
    for (std::uint64_t r = 0; r < 2; ++r)
        for (std::uint64_t c = 0; c < 3; ++c)
            table.at(r, c) = 10 * r + c;
    // Element (r, c) lives at index r * columns + c, so (1, 1) is index 4 and holds 11.
    EXPECT_EQ(table.array()[4], 11u);
    EXPECT_EQ(table.row(1)[2], 12u);
    // Moving the table to another host id keeps its contents.
    table.to(Device{0, 1});
    EXPECT_EQ(table.getDevice(), (Device{0, 1}));
    EXPECT_EQ(table.at(1, 0), 10u);
    expectThrowsMessage(
        [] {
            // 2^32 rows times 2^32 columns is 2^64 elements, more than the array accepts.
            DeviceSpecificArray2D<std::uint64_t> t(std::uint64_t{1} << 32, std::uint64_t{1} << 32);
        },
        "[DeviceSpecificArray] Requested size is too large.");
}
