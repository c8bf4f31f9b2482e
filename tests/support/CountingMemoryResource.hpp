#pragma once

// Counts the host blocks the library's arrays take while a CountingScope is
// alive: the bytes handed out in total, those still outstanding, and the most
// outstanding at once (the peak an operation reaches in the library's
// arrays, whatever it frees on the way).

#include "Quelt/MemoryResource.hpp"
#include "foundation/HostMemoryResourceOverride.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace Quelt::test {

struct HostBlockCounts {
    std::uint64_t total = 0, live = 0, peak = 0;
};

// Passes every block on to the host resource and counts the ones it hands
// out. A block handed out before the counts were last reset is passed back
// without changing them.
class CountingResource final : public MemoryResource {
public:
    void *doAllocate(std::uint64_t bytes, CudaStreamView stream) override {
        void *block = host_.doAllocate(bytes, stream);
        if (block != nullptr)
            blocks_[block] = bytes;
        counts_.total += bytes;
        counts_.live += bytes;
        counts_.peak = std::max(counts_.peak, counts_.live);
        return block;
    }
    void doDeallocate(void *pointer, std::uint64_t bytes, CudaStreamView stream) override {
        const auto counted = blocks_.find(pointer);
        if (counted != blocks_.end()) {
            counts_.live -= counted->second;
            blocks_.erase(counted);
        }
        host_.doDeallocate(pointer, bytes, stream);
    }

    void reset() {
        counts_ = {};
        blocks_.clear();
    }
    const HostBlockCounts &counts() const { return counts_; }

private:
    HostMemoryResource host_;
    HostBlockCounts counts_;
    std::unordered_map<void *, std::uint64_t> blocks_;
};

// Counts the host blocks allocated during its life, in one resource that is
// never destroyed (it outlives every block it hands out). Not for use while
// other threads allocate.
class CountingScope {
public:
    CountingScope() : counting_(resource()), previous_(nullptr) {
        counting_->reset();
        previous_ = detail::exchangeHostMemoryResourceOverride(counting_);
    }
    ~CountingScope() { detail::exchangeHostMemoryResourceOverride(previous_); }
    CountingScope(const CountingScope &) = delete;
    CountingScope &operator=(const CountingScope &) = delete;

    const HostBlockCounts &counts() const { return counting_->counts(); }

private:
    static CountingResource *resource() {
        static auto *counting = new CountingResource();
        return counting;
    }

    CountingResource *counting_;
    MemoryResource *previous_;
};

} // namespace Quelt::test
