#include "foundation/ThreadSafe.hpp"

#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

using namespace Quelt;

// Writers that all find a key absent insert it once between them: whoever
// comes second after seeing it absent keeps the first entry; whoever saw it
// present replaces it.
TEST(ThreadSafeMapThreadsTest, OneInsertionPerKey) {
    for (int round = 0; round < 20; ++round) {
        ThreadSafeMap<std::uint64_t, int> map;
        std::atomic<int> insertions{0};
        Quelt::test::runTogether(8, [&](int t) {
            for (std::uint64_t key = 0; key < 16; ++key) {
                const auto [value, inserted] =
                    t % 2 == 0 ? map.try_emplace_or_replace(key, t) : map.try_emplace(key, t);
                if (inserted) {
                    ++insertions;
                    EXPECT_EQ(value, t);
                }
            }
        });
        EXPECT_EQ(insertions.load(), 16);
        EXPECT_EQ(map.size(), 16u);
    }
}

// Once a writer waits, new readers wait behind it, however long the readers
// before it stay: a writer is never held back by readers that come after it.
// A reader stays inside until a newcomer has been refused the shared lock
// (which with a lock that lets readers past a waiting writer never happens;
// the newcomer gives up after many tries); a reader that comes after the
// refusal finds the writer's value.
TEST(ThreadSafeMapThreadsTest, WaitingWriterGoesBeforeNewReaders) {
    constexpr int kTries = 1'000'000;
    ThreadSafeMap<std::uint64_t, int> map;
    map.try_emplace(0, 0);
    std::atomic<int> stage{0};
    bool refused = false;
    int seen = -1;
    Quelt::test::runTogether(3, [&](int t) {
        if (t == 0) {
            map.read([&](const ThreadSafeMap<std::uint64_t, int>::Map &) {
                stage.store(1);
                while (stage.load() < 3)
                    std::this_thread::yield();
            });
        } else if (t == 1) {
            while (stage.load() < 1)
                std::this_thread::yield();
            stage.store(2);
            map.write([](ThreadSafeMap<std::uint64_t, int>::Map &m) { m[0] = 1; });
        } else {
            while (stage.load() < 2)
                std::this_thread::yield();
            for (int i = 0; i < kTries && !refused; ++i) {
                if (map.mutex().try_lock_shared()) {
                    map.mutex().unlock_shared();
                    std::this_thread::yield();
                } else {
                    refused = true;
                }
            }
            stage.store(3);
            seen = map.find(0).value_or(-1);
        }
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(seen, 1);
}
