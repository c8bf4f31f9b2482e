#include "Quelt/MemoryResource.hpp"

#include "Quelt/Exception.hpp"
#include "foundation/HostMemoryResourceOverride.hpp"

#include <atomic>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Whether AddressSanitizer instruments this build. gcc says so with
// __SANITIZE_ADDRESS__; clang (14 at least) defines no such macro and
// answers only __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define QUELT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELT_ADDRESS_SANITIZER 1
#endif
#endif

namespace Quelt {

namespace {

constexpr std::align_val_t kHostAlignment{32};

// Blocks of this size and more (polynomials and keys of the large rings) are
// aligned to the 2 MiB of a huge page and marked for transparent huge pages
// where the system offers them on request: first touches of fresh memory then
// fault 512 times less often, which dominates the making of large keys on
// virtual machines. The hint changes nothing else.
constexpr std::uint64_t kHugeBlockBytes = std::uint64_t{4} << 20;
constexpr std::align_val_t kHugeAlignment{std::size_t{2} << 20};

std::align_val_t hostAlignmentOf(std::uint64_t bytes) {
    return bytes >= kHugeBlockBytes ? kHugeAlignment : kHostAlignment;
}

// Freed large blocks kept for the next request of exactly their size. The
// large rings allocate and free polynomials and keys of a few repeating sizes
// again and again, and first touches of fresh pages (the kernel zeroing them)
// cost more than the arithmetic on virtual machines. At most kMaxKeptBytes
// are kept; a block that does not fit makes room by freeing the oldest kept
// ones. Under AddressSanitizer (gcc's or clang's) nothing is kept, so that
// every use after free stays visible. On the full-slot bootstrap of degree 2^16 the kept blocks
// cut the kernel's time from about 0.7 s to about 0.2 s per bootstrap and
// raise the process peak by 27 MiB (0.19 GiB after seven bootstraps).
class LargeBlockCache {
public:
    static constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{512} << 20;

    void *take(std::uint64_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
            if (it->bytes == bytes) {
                void *block = it->block;
                blocks_.erase(std::next(it).base());
                kept_ -= bytes;
                return block;
            }
        return nullptr;
    }

    // Keeps the block, or returns false when it is larger than the cache.
    bool keep(void *block, std::uint64_t bytes) {
        if (!kEnabled || bytes > kMaxKeptBytes)
            return false;
        std::vector<Entry> evicted;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            while (kept_ + bytes > kMaxKeptBytes) {
                evicted.push_back(blocks_.front());
                kept_ -= blocks_.front().bytes;
                blocks_.pop_front();
            }
            blocks_.push_back({block, bytes});
            kept_ += bytes;
        }
        for (const Entry &e : evicted)
            ::operator delete[](e.block, kHugeAlignment);
        return true;
    }

private:
#if defined(QUELT_ADDRESS_SANITIZER)
    static constexpr bool kEnabled = false;
#else
    static constexpr bool kEnabled = true;
#endif
    struct Entry {
        void *block;
        std::uint64_t bytes;
    };
    std::mutex mutex_;
    std::deque<Entry> blocks_;
    std::uint64_t kept_ = 0;
};

// Never destroyed: arrays of static objects may free their blocks during exit.
LargeBlockCache &largeBlockCache() {
    static auto *cache = new LargeBlockCache();
    return *cache;
}

std::atomic<MemoryResource *> &hostOverride() {
    static std::atomic<MemoryResource *> resource{nullptr};
    return resource;
}

} // namespace

void *HostMemoryResource::doAllocate(std::uint64_t bytes, CudaStreamView) {
    if (bytes == 0)
        return nullptr;
    if (bytes >= kHugeBlockBytes)
        if (void *kept = largeBlockCache().take(bytes))
            return kept;
    void *block = ::operator new[](bytes, hostAlignmentOf(bytes));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugeBlockBytes) {
        // Whole 2 MiB pages only; a refused hint is harmless.
        const std::uint64_t huge = static_cast<std::uint64_t>(kHugeAlignment);
        (void)madvise(block, bytes / huge * huge, MADV_HUGEPAGE);
    }
#endif
    return block;
}

void HostMemoryResource::doDeallocate(void *pointer, std::uint64_t bytes, CudaStreamView) {
    if (pointer != nullptr && bytes >= kHugeBlockBytes && largeBlockCache().keep(pointer, bytes))
        return;
    ::operator delete[](pointer, hostAlignmentOf(bytes));
}

void *CudaMemoryResource::doAllocate(std::uint64_t bytes, CudaStreamView) {
    if (bytes == 0)
        return nullptr;
    throwUnsupportedFunction("doAllocate");
}

void CudaMemoryResource::doDeallocate(void *, std::uint64_t, CudaStreamView) {}

void *PinnedMemoryResource::doAllocate(std::uint64_t bytes, CudaStreamView) {
    if (bytes == 0)
        return nullptr;
    throwUnsupportedFunction("doAllocate");
}

void PinnedMemoryResource::doDeallocate(void *, std::uint64_t, CudaStreamView) {}

MemoryResource *detail::exchangeHostMemoryResourceOverride(MemoryResource *resource) {
    return hostOverride().exchange(resource);
}

MemoryResource *getPerDeviceMemoryResource(const Device &device) {
    if (device.type == Device::kHost)
        if (MemoryResource *installed = hostOverride().load())
            return installed;
    // Never destroyed: arrays with static storage may release blocks during
    // process exit, after function-local statics would have been torn down.
    static auto *mr_map = new std::map<Device, std::unique_ptr<MemoryResource>>();
    static auto *m = new std::mutex();
    std::lock_guard<std::mutex> lock(*m);
    auto found = mr_map->find(device);
    if (found != mr_map->end())
        return found->second.get();
    std::unique_ptr<MemoryResource> resource;
    switch (device.type) {
    case Device::kHost:
        resource = std::make_unique<HostMemoryResource>();
        break;
    case Device::kCuda:
        resource = std::make_unique<CudaMemoryResource>();
        break;
    case Device::kPinned:
        resource = std::make_unique<PinnedMemoryResource>();
        break;
    default:
        throw RuntimeException("Cannot find a proper memory resource for the requested device.");
    }
    MemoryResource *raw = resource.get();
    mr_map->emplace(device, std::move(resource));
    return raw;
}

} // namespace Quelt
