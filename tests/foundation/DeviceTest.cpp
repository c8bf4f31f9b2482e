/*
 * Tests the device descriptor, streams, per-device memory resources and the accelerator helpers on
 * a build without accelerator support. Devices are {type, id} pairs ordered by id first. Each
 * device gets one shared memory resource chosen by its type, and the tests check host block
 * alignment, the reuse of large freed host blocks, and that accelerator and pinned resources only
 * serve zero-byte requests. The accelerator helpers answer as if no accelerator existed, and the
 * copying helpers throw.
 */
#include "Quelt/Device.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/MemoryResource.hpp"
#include "support/ExpectThrow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

// The AddressSanitizer runtime's question whether an address is poisoned:
// a null function unless the program links that runtime.
extern "C" int __asan_address_is_poisoned(const volatile void *address) __attribute__((weak));

using namespace Quelt;
using Quelt::test::expectThrowsMessage;

namespace {
// These are the exact messages for an unknown device type and for an allocation this build cannot
// serve.
const char *const kDeviceNoResource =
    "Cannot find a proper memory resource for the requested device.";
const char *const kDeviceDoAllocate =
    "Cannot support the function 'doAllocate' in the current build configuration";
} // namespace

// Ordering compares id first, then type. {1, 0} < {0, 1} holds because id 0 < 1, while {1, 2} <
// {0, 2} fails because the ids tie and type 1 > 0. Negative values order below zero.
TEST(DeviceTest, OrdersByIdThenType) {
    struct Case {
        Device a, b;
        bool less;
    };
    const Case cases[] = {
        {{1, 0}, {0, 1}, true},  {{0, 0}, {1, 0}, true},  {{0, 0}, {0, 0}, false},
        {{0, 1}, {1, 0}, false}, {{3, 0}, {0, 1}, true},  {{0, -1}, {0, 0}, true},
        {{-1, 0}, {0, 0}, true}, {{1, 2}, {0, 2}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.a < c.b, c.less)
            << c.a.type << "," << c.a.id << " < " << c.b.type << "," << c.b.id;
        EXPECT_EQ(std::less<Device>()(c.a, c.b), c.less);
    }
    // std::set uses the same order, so {0, 0} comes first.
    const std::set<Device> devices{{0, 1}, {1, 0}, {0, 0}, {3, 0}};
    EXPECT_EQ(*devices.begin(), (Device{0, 0}));
    EXPECT_TRUE((Device{1, 2} == Device{1, 2}));
    EXPECT_TRUE((Device{1, 2} != Device{2, 1}));
}

// The default stream has handle 0, and a default-built CudaStream views that same stream.
TEST(DeviceTest, StreamsAreNullHandles) {
    EXPECT_EQ(getDefaultStream().handle, 0u);
    CudaStream stream;
    EXPECT_EQ(stream.view(), getDefaultStream());
}

// The same device always gets back the same resource, and another host id gets a different one.
// The resource's class follows the device type.
TEST(MemoryResourceTest, OneResourcePerDeviceOfItsKind) {
    EXPECT_EQ(getPerDeviceMemoryResource({0, 6}), getPerDeviceMemoryResource({0, 6}));
    EXPECT_NE(getPerDeviceMemoryResource({0, 0}), getPerDeviceMemoryResource({0, 6}));

    EXPECT_NE(dynamic_cast<HostMemoryResource *>(getPerDeviceMemoryResource({0, 0})), nullptr);
    EXPECT_NE(dynamic_cast<CudaMemoryResource *>(getPerDeviceMemoryResource({1, 0})), nullptr);
    EXPECT_NE(dynamic_cast<PinnedMemoryResource *>(getPerDeviceMemoryResource({3, 0})), nullptr);
}

TEST(MemoryResourceTest, UnknownDeviceTypesHaveNoResource) {
    for (int type : {2, 4, -1, 100})
        expectThrowsMessage(
            [type] {
                getPerDeviceMemoryResource(Device{type, 0});
            },
            kDeviceNoResource);
}

TEST(MemoryResourceTest, LargeHostBlocksAreKeptForTheSameSize) {
    // A freed block of 4 MiB or more serves the next request of exactly its
    // size; other sizes get blocks of their own. Blocks stay writable to the
    // last byte. Under AddressSanitizer nothing is kept: the freed block is
    // really freed, so that a use after free is reported. The sanitizer is
    // found by its runtime, not by a compiler's macro (clang defines none).
    const bool sanitized = __asan_address_is_poisoned != nullptr;
    MemoryResource *host = getPerDeviceMemoryResource({0, 0});
    // This is 4 MiB plus 4096 bytes, so the block falls in the kept range. The write at bytes - 1
    // checks that the whole block is usable.
    const std::uint64_t bytes = (std::uint64_t{4} << 20) + 4096;
    auto *first = static_cast<unsigned char *>(host->doAllocate(bytes, getDefaultStream()));
    first[bytes - 1] = 1;
    host->doDeallocate(first, bytes, getDefaultStream());
    if (sanitized) {
        // Under the sanitizer, both ends of the freed block must be poisoned.
        EXPECT_EQ(__asan_address_is_poisoned(first), 1);
        EXPECT_EQ(__asan_address_is_poisoned(first + bytes - 1), 1);
    }
    // A request 8 bytes larger must not get the kept block, while the next request of exactly the
    // same size must.
    auto *other = static_cast<unsigned char *>(host->doAllocate(bytes + 8, getDefaultStream()));
    auto *again = static_cast<unsigned char *>(host->doAllocate(bytes, getDefaultStream()));
    if (!sanitized) {
        EXPECT_NE(other, first);
        EXPECT_EQ(again, first);
    }
    other[bytes + 7] = 2;
    again[bytes - 1] = 3;
    host->doDeallocate(other, bytes + 8, getDefaultStream());
    host->doDeallocate(again, bytes, getDefaultStream());
}

// Zero bytes gives null, and null can be handed back. Sizes from 1 to 1000 each get a 32-byte
// aligned block that is writable to its last byte.
TEST(MemoryResourceTest, HostBlocksAreAlignedAndZeroGivesNull) {
    MemoryResource *host = getPerDeviceMemoryResource({0, 0});
    EXPECT_EQ(host->doAllocate(0, getDefaultStream()), nullptr);
    host->doDeallocate(nullptr, 0, getDefaultStream());
    for (std::uint64_t bytes : {1, 7, 32, 33, 1000}) {
        void *block = host->doAllocate(bytes, getDefaultStream());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 32, 0u) << bytes;
        static_cast<unsigned char *>(block)[bytes - 1] = 1;
        host->doDeallocate(block, bytes, getDefaultStream());
    }
    // Blocks of 4 MiB and more start on a 2 MiB (huge page) boundary; both
    // sides of the bound are handed back with the size they were made with.
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    for (std::uint64_t bytes : {4 * kMiB - 1, 4 * kMiB, 9 * kMiB + 5}) {
        void *block = host->doAllocate(bytes, getDefaultStream());
        ASSERT_NE(block, nullptr);
        // 4 MiB - 1 falls below the bound and needs only 32-byte alignment; 4 MiB and 9 MiB + 5
        // need 2 MiB.
        const std::uint64_t alignment = bytes >= 4 * kMiB ? 2 * kMiB : 32;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << bytes;
        static_cast<unsigned char *>(block)[bytes - 1] = 1;
        host->doDeallocate(block, bytes, getDefaultStream());
    }
}

// Accelerator and pinned resources return null for zero bytes and throw for 1 or 4096 bytes.
TEST(MemoryResourceTest, AcceleratorAndPinnedGiveNullOnlyForZeroBytes) {
    for (const Device device : {Device{1, 0}, Device{3, 0}}) {
        MemoryResource *resource = getPerDeviceMemoryResource(device);
        EXPECT_EQ(resource->doAllocate(0, getDefaultStream()), nullptr);
        // A pinned block that is really null would let an array with a size
        // point nowhere, so both kinds refuse every non-zero request.
        for (std::uint64_t bytes : {1, 4096})
            expectThrowsMessage([&] { resource->doAllocate(bytes, getDefaultStream()); },
                                kDeviceDoAllocate);
        resource->doDeallocate(nullptr, 0, getDefaultStream());
    }
}

// Without accelerator support, the helpers report no devices, device 0 and zero memory, and
// setting a device or pushing labels has no effect. The current accelerator device stays {1, 0}
// even after asking for id 5.
TEST(CudaToolsTest, HostOnlyAnswers) {
    EXPECT_FALSE(CudaTools::isAvailable());
    EXPECT_EQ(CudaTools::cudaGetDeviceCount(), 0);
    EXPECT_EQ(CudaTools::cudaGetDevice(), 0);
    CudaTools::cudaSetDevice(3);
    CudaTools::cudaDeviceSynchronize();
    CudaTools::nvtxPush("label");
    CudaTools::nvtxPop();
    EXPECT_EQ(CudaTools::getCudaMemoryInfo(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    EXPECT_EQ(getCurrentCudaDevice(), (Device{1, 0}));
    setCurrentCudaDevice(5);
    EXPECT_EQ(getCurrentCudaDevice(), (Device{1, 0}));
    EXPECT_EQ(CudaTools::cudaGetDevice(), 0);
}

TEST(CudaToolsTest, CollectsAcceleratorIds) {
    // Only devices of type 1 give their ids: {1, 2} and {1, 0} give {0, 2}, while host and pinned
    // devices are skipped.
    EXPECT_EQ(deviceSet2CudaDeviceIds({{0, 0}, {1, 2}, {1, 0}, {3, 0}}), (std::set<int>{0, 2}));
    EXPECT_TRUE(deviceSet2CudaDeviceIds({}).empty());
    EXPECT_TRUE(deviceSet2CudaDeviceIds({{0, 0}, {3, 1}, {0, 4}}).empty());
}

TEST(CudaToolsTest, UnsupportedOperationsAndCopies) {
    EXPECT_EQ(unsupportedFunctionMessage("addCUDA"),
              "Cannot support the function 'addCUDA' in the current build configuration");
    expectThrowsMessage([] { throwUnsupportedFunction("save"); },
                        "Cannot support the function 'save' in the current build configuration");
    std::uint64_t a = 1, b = 2;
    // Both copy helpers throw without writing, so b keeps 2.
    expectThrowsMessage([&] { heteroDeviceCopy(&a, 8, &b, getDefaultStream()); },
                        kNotSupportedBuildCuda);
    expectThrowsMessage([&] { deviceToDeviceCopy(0, &a, 8, 1, &b, getDefaultStream()); },
                        kNotSupportedBuildCuda);
    EXPECT_EQ(b, 2u);
    // The constant is the exact text matched by the earlier tests.
    EXPECT_STREQ(kNotSupportedBuildCuda, "Not supported. Build with QUELT_CUDA flag.");
}
