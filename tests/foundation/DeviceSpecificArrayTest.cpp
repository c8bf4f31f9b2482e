/*
 * Tests DeviceSpecificArray, a typed array bound to a device and a stream, on a build with host
 * memory only. valueOf gives each index a distinct value for each element type, fill writes those
 * values from an offset, and holds checks them, so each test can tell which elements survived a
 * resize, copy, move, device change or failed call. The typed test runs over eight element types.
 * The other tests use fixed types and tables of cases for copy assignment, device changes and
 * copyDataFrom, and compare block addresses to see when storage is kept and when it is replaced.
 */
#include "Quelt/DeviceSpecificArray.hpp"
#include "support/ExpectThrow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <limits>
#include <utility>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;

namespace {

// These are the exact messages thrown by the array and the memory resources, and the tests match
// them in full.
const char *const kDeviceSpecificArrayDoAllocate =
    "Cannot support the function 'doAllocate' in the current build configuration";
const char *const kDeviceSpecificArrayNoResource =
    "Cannot find a proper memory resource for the requested device.";
const char *const kTooLarge = "[DeviceSpecificArray] Requested size is too large.";

// A Device is {type, id}: type 0 is host, and {0, 0} is the default host, so kHost1 is a second
// host id. Type 1 is the accelerator and type 3 is pinned memory, matching the resource classes
// checked in the device tests.
const Device kHost1{0, 1};
const Device kCuda{1, 0};
const Device kDeviceSpecificArrayPinned{3, 0};
const CudaStreamView kOtherStream{42};

// The pointer values are made-up addresses that are only stored and compared, never dereferenced.
// The bool values alternate, so neighbouring elements differ.
template <typename T>
T valueOf(std::uint64_t i) {
    if constexpr (std::is_same_v<T, bool>)
        return i % 2 == 1;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x1000 + 8 * i));
    else if constexpr (std::is_same_v<T, std::complex<double>>)
        return T(static_cast<double>(i) + 0.5, -static_cast<double>(i));
    else
        return static_cast<T>(i * 3 + 1);
}

// Writes valueOf(i + offset) to every element up to size(); an offset such as 100 keeps a target's
// old values apart from a source's.
template <typename T>
void fill(DeviceSpecificArray<T> &array, std::uint64_t offset = 0) {
    for (std::uint64_t i = 0; i < array.size(); ++i)
        array[i] = valueOf<T>(i + offset);
}

// Returns true when the first count elements hold valueOf(i + offset). count may be below size, so
// slots that were never set are not checked.
template <typename T>
bool holds(const DeviceSpecificArray<T> &array, std::uint64_t count, std::uint64_t offset = 0) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (!(array[i] == valueOf<T>(i + offset)))
            return false;
    return true;
}

template <typename T>
class DeviceSpecificArrayTypedTest : public ::testing::Test {};

using ElementTypes = ::testing::Types<std::uint64_t, std::uint64_t *, double, std::complex<double>,
                                      int, bool, unsigned __int128, __int128>;

} // namespace

TYPED_TEST_SUITE(DeviceSpecificArrayTypedTest, ElementTypes);

TYPED_TEST(DeviceSpecificArrayTypedTest, SizesCapacityAndExactGrowth) {
    using T = TypeParam;
    // A zero-size array allocates nothing: it has null data and zero byte capacity on the default
    // host.
    DeviceSpecificArray<T> empty(0);
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.capacityInBytes(), 0u);
    EXPECT_EQ(empty.getDevice(), kHostDevice);

    DeviceSpecificArray<T> array(5);
    EXPECT_EQ(array.size(), 5u);
    EXPECT_EQ(array.sizeInBytes(), 5 * sizeof(T));
    EXPECT_EQ(array.capacity(), 5u);
    EXPECT_EQ(array.capacityInBytes(), 5 * sizeof(T));
    // Host blocks start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.getData()) % 32, 0u);
    fill(array);

    // Shrinking keeps the block; growing back within it shows the old elements.
    T *block = array.getData();
    array.resize(2);
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(array.capacity(), 5u);
    array.resize(5);
    EXPECT_EQ(array.getData(), block);
    EXPECT_TRUE(holds(array, 5));

    // Growth past the capacity is exact and keeps the leading elements.
    array.resize(3);
    array.resize(7);
    EXPECT_NE(array.getData(), block);
    EXPECT_EQ(array.capacity(), 7u);
    EXPECT_EQ(array.capacityInBytes(), 7 * sizeof(T));
    // Only 3 are checked because the earlier resize to 3 set the size, so elements 3 to 6 of the
    // new block were never copied.
    EXPECT_TRUE(holds(array, 3));

    // Copies take the source's size, not its capacity.
    array.resize(4);
    // After resize(4), element 3 is one of those uncopied slots, so the copy is checked only on
    // its first 3.
    DeviceSpecificArray<T> copy(array);
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.capacity(), 4u);
    EXPECT_TRUE(holds(copy, 3));
    // A write to the copy must not show in the source, because the copy has its own block.
    copy[0] = valueOf<T>(9);
    EXPECT_TRUE(array[0] == valueOf<T>(0));
}

TEST(DeviceSpecificArrayTest, OversizedRequestsAreRefused) {
    // huge * 8 is exactly 2^64, so the byte size would overflow. Both the constructor and resize
    // must refuse it, and the failed resize must keep the block, size and values.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 8 + 1;
    expectThrowsMessage([] { DeviceSpecificArray<std::uint64_t> a(huge); }, kTooLarge);
    DeviceSpecificArray<std::uint64_t> array(2);
    fill(array);
    const auto *block = array.getData();
    expectThrowsMessage([&] { array.resize(huge); }, kTooLarge);
    EXPECT_EQ(array.getData(), block);
    EXPECT_EQ(array.size(), 2u);
    EXPECT_TRUE(holds(array, 2));
}

// Copy assignment reuses the target's block only when it is big enough and already on the source's
// device and stream; otherwise it makes a new block of exactly the source's size. In every case
// the target takes the source's device, stream and size.
TEST(DeviceSpecificArrayTest, CopyAssignmentReusesOrReplacesTheBlock) {
    struct Case {
        const char *name;
        std::uint64_t target_size;
        Device target_device;
        CudaStreamView target_stream;
        std::uint64_t source_size;
        bool keeps_block;
    };
    const Case cases[] = {
        {"smaller, same device and stream", 6, kHostDevice, {}, 4, true},
        {"equal size", 4, kHostDevice, {}, 4, true},
        {"smaller, other stream", 6, kHostDevice, kOtherStream, 4, false},
        {"smaller, other host id", 6, kHost1, {}, 4, false},
        {"larger", 3, kHostDevice, {}, 4, false},
        {"empty source", 3, kHostDevice, {}, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSpecificArray<std::uint64_t> source(c.source_size);
        fill(source);
        DeviceSpecificArray<std::uint64_t> target(c.target_size, c.target_device, c.target_stream);
        // Offset 100 marks the target's own values, so holds can only pass on copied ones.
        fill(target, 100);
        const auto *old_block = target.getData();
        const auto old_capacity = target.capacity();
        target = source;
        EXPECT_EQ(target.size(), c.source_size);
        EXPECT_TRUE(holds(target, c.source_size));
        EXPECT_EQ(target.getDevice(), source.getDevice());
        EXPECT_EQ(target.getStream(), source.getStream());
        if (c.keeps_block) {
            EXPECT_EQ(target.getData(), old_block);
            EXPECT_EQ(target.capacity(), old_capacity);
        } else {
            EXPECT_NE(target.getData(), old_block);
            EXPECT_EQ(target.capacity(), c.source_size);
        }
    }

    DeviceSpecificArray<std::uint64_t> self(3);
    fill(self);
    const auto *block = self.getData();
    auto &alias = self;
    // Self-assignment through an alias must keep the block and the values.
    self = alias;
    EXPECT_EQ(self.getData(), block);
    EXPECT_TRUE(holds(self, 3));
}

// Move construction takes the block, device and stream, and leaves the source as an empty
// default-host array on the default stream.
TEST(DeviceSpecificArrayTest, MovesLeaveAnEmptyHostArray) {
    DeviceSpecificArray<int> source(3, kHost1, kOtherStream);
    fill(source);
    const int *block = source.getData();
    DeviceSpecificArray<int> moved(std::move(source));
    EXPECT_EQ(moved.getData(), block);
    EXPECT_EQ(moved.getDevice(), kHost1);
    EXPECT_EQ(moved.getStream(), kOtherStream);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(source.getDevice(), kHostDevice);
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.getData(), nullptr);
    EXPECT_EQ(source.getStream(), getDefaultStream());

    DeviceSpecificArray<int> other(5);
    const int *other_block = other.getData();
    // Move assignment swaps the two arrays: moved ends up with other's former block and size 5.
    other = std::move(moved);
    EXPECT_EQ(other.getData(), block);
    EXPECT_EQ(other.getDevice(), kHost1);
    EXPECT_EQ(moved.getData(), other_block);
    EXPECT_EQ(moved.size(), 5u);
}

// to() on the same device only switches the stream and keeps the block. to() onto another host id
// copies the size's worth of elements into a new block of exactly that capacity and resets the
// stream to the default.
TEST(DeviceSpecificArrayTest, ToMovesBetweenHostIdsAndKeepsBlockOnSameDevice) {
    DeviceSpecificArray<double> array(6);
    fill(array);
    const double *block = array.getData();
    array.to(kHostDevice, kOtherStream);
    EXPECT_EQ(array.getData(), block);
    EXPECT_EQ(array.getStream(), kOtherStream);

    array.resize(4);
    array.to(kHost1);
    EXPECT_NE(array.getData(), block);
    EXPECT_EQ(array.getDevice(), kHost1);
    EXPECT_EQ(array.getStream(), getDefaultStream());
    EXPECT_EQ(array.capacity(), 4u);
    EXPECT_TRUE(holds(array, 4));
}

TEST(DeviceSpecificArrayTest, NonHostDevicesFailWithoutChangingTheArray) {
    // Accelerator and pinned arrays can only be empty in this build.
    DeviceSpecificArray<std::uint64_t> cuda_empty(0, kCuda);
    EXPECT_EQ(cuda_empty.getDevice(), kCuda);
    EXPECT_EQ(cuda_empty.getData(), nullptr);
    expectThrowsMessage([] { DeviceSpecificArray<std::uint64_t> a(1, kCuda); },
                        kDeviceSpecificArrayDoAllocate);
    expectThrowsMessage([] { DeviceSpecificArray<std::uint64_t> a(1, kDeviceSpecificArrayPinned); },
                        kDeviceSpecificArrayDoAllocate);
    // Device type 2 has no memory resource, so even a size-0 array on it cannot be made.
    expectThrowsMessage(
        [] {
            DeviceSpecificArray<std::uint64_t> a(0, Device{2, 0});
        },
        kDeviceSpecificArrayNoResource);
    // The failed resize leaves the empty array at size 0.
    expectThrowsMessage([&] { cuda_empty.resize(2); }, kDeviceSpecificArrayDoAllocate);
    EXPECT_EQ(cuda_empty.size(), 0u);

    struct Case {
        const char *name;
        std::uint64_t size;
        Device target;
        const char *message;
    };
    // A non-empty array fails at allocation on the target, an empty one gets the accelerator-build
    // message instead, and an unknown type fails on the missing resource. Each failure must leave
    // the host array as it was.
    const Case cases[] = {
        {"non-empty to accelerator", 3, kCuda, kDeviceSpecificArrayDoAllocate},
        {"non-empty to pinned", 3, kDeviceSpecificArrayPinned, kDeviceSpecificArrayDoAllocate},
        {"empty to accelerator", 0, kCuda, kNotSupportedBuildCuda},
        {"empty to pinned", 0, kDeviceSpecificArrayPinned, kNotSupportedBuildCuda},
        {"unknown device type", 3, Device{2, 0}, kDeviceSpecificArrayNoResource},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSpecificArray<std::uint64_t> array(c.size);
        fill(array);
        const auto *block = array.getData();
        expectThrowsMessage([&] { array.to(c.target); }, c.message);
        EXPECT_EQ(array.getData(), block);
        EXPECT_EQ(array.getDevice(), kHostDevice);
        EXPECT_EQ(array.size(), c.size);
        EXPECT_TRUE(holds(array, c.size));
    }

    // Copying an empty accelerator array needs an accelerator copy.
    expectThrowsMessage([&] { DeviceSpecificArray<std::uint64_t> copy(cuda_empty); },
                        kNotSupportedBuildCuda);
    DeviceSpecificArray<std::uint64_t> target(2);
    fill(target);
    // The failed copy assignment must leave the target on the host with its own values.
    expectThrowsMessage([&] { target = cuda_empty; }, kNotSupportedBuildCuda);
    EXPECT_EQ(target.getDevice(), kHostDevice);
    EXPECT_TRUE(holds(target, 2));
}

// copyDataFrom copies only between host devices, whatever their ids; any pair with an accelerator
// or pinned side throws the accelerator-build message.
TEST(DeviceSpecificArrayTest, CopyDataFromFollowsTheDevicePairRule) {
    struct Case {
        Device target, source;
        bool copies;
    };
    const Case cases[] = {
        {kHostDevice, kHostDevice, true},
        {kHostDevice, kHost1, true},
        {kHost1, kHostDevice, true},
        {kHostDevice, kCuda, false},
        {kCuda, kHostDevice, false},
        {kCuda, kCuda, false},
        {kCuda, Device{1, 1}, false},
        {kHostDevice, kDeviceSpecificArrayPinned, false},
        {kDeviceSpecificArrayPinned, kHostDevice, false},
        {kCuda, kDeviceSpecificArrayPinned, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.target.type) + "," + std::to_string(c.target.id) + " <- " +
                     std::to_string(c.source.type) + "," + std::to_string(c.source.id));
        // Non-host arrays must be empty in this build, so the failing pairs use size 0 on each
        // non-host side.
        const std::uint64_t n = c.copies ? 3 : 0;
        DeviceSpecificArray<int> source(n, c.source);
        DeviceSpecificArray<int> target(c.target.isHost() ? 5 : 0, c.target);
        fill(source);
        fill(target, 50);
        if (c.copies) {
            // Copies the source's 3 elements over the target's first 3. The target keeps size 5,
            // and its element 3 stays valueOf(53) from the fill with offset 50.
            target.copyDataFrom(source);
            EXPECT_EQ(target.size(), 5u);
            EXPECT_TRUE(holds(target, 3));
            EXPECT_EQ(target[3], valueOf<int>(53));
        } else {
            expectThrowsMessage([&] { target.copyDataFrom(source, getDefaultStream()); },
                                kNotSupportedBuildCuda);
        }
    }

    DeviceSpecificArray<int> small(2), large(3);
    fill(small, 10);
    fill(large);
    // The source's 3 elements exceed the target's capacity of 2, so the call throws and the target
    // keeps its values.
    expectThrowsMessage([&] { small.copyDataFrom(large); },
                        DeviceSpecificArray<int>::kBlockTooSmall);
    EXPECT_TRUE(holds(small, 2, 10));
    // Within the capacity, even past the size, the copy is allowed.
    small.resize(1);
    large.resize(2);
    small.copyDataFrom(large);
    EXPECT_EQ(small.size(), 1u);
    // Growing back within the capacity shows the second copied element, which was written past the
    // old size.
    small.resize(2);
    EXPECT_TRUE(holds(small, 2));
}
