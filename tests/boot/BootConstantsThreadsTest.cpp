/*
 * Exercises the bootstrapping parameters and constants from several threads at once. Every thread
 * must see the same cosine coefficients and the same host copies. Readers and writers run
 * interleaved, and the constants must end up unchanged apart from the custom messages that one
 * writer adds.
 */
#include "boot/BootConstants.hpp"

#include "boot/BootParameter.hpp"
#include "boot/BootTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Quelt {
namespace {

// Six threads, each running fifty rounds.
constexpr int kBootConstantsThreads = 6;
constexpr int kBootConstantsRounds = 50;

} // namespace

// Each thread builds its own BootParameter on the shared FX context. Every resulting coefficient
// list must equal the {7, 1} table entry of 32 coefficients.
TEST(BootParameterThreadsTest, ParametersBuiltAtOnce) {
    // The first threads to build parameters also fill the coefficient table.
    std::vector<std::vector<double>> coeffs(kBootConstantsThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBootConstantsThreads; ++t)
        threads.emplace_back(
            [&, t] { coeffs[t] = BootParameter(test::fxContext()).cosine_coeffs; });
    for (std::thread &thread : threads)
        thread.join();
    for (const std::vector<double> &c : coeffs)
        EXPECT_EQ(c, getCosineCoeff({7, 1}, 32));
}

TEST(BootConstantsThreadsTest, LookUpsAndCopiesAtOnce) {
    const auto &ctx = test::fxContext();
    const BootParameter bp(ctx);
    BootConstants constants(5, ctx, bp);
    // This pointer is used to prove that the host encodings are never reallocated by the writers.
    const u64 *first = constants.getV0(kHostDevice, 0)[0].getMxData(0);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kBootConstantsThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kBootConstantsRounds; ++round) {
                if (t % 2 == 0) {
                    // Readers: every step of both transforms, and the custom
                    // split's messages once they exist.
                    for (u64 j = 0; j < 2; ++j) {
                        // The default steps must always show 8 and 7 diagonals, whatever the
                        // writers are doing.
                        if (constants.getV0(kHostDevice, j).size() != (j == 0 ? 8u : 7u) ||
                            constants.getInvV0(kHostDevice, j).size() != (j == 0 ? 8u : 7u))
                            ++failures;
                    }
                    if (!constants.isIn(kHostDevice))
                        ++failures;
                    // std::out_of_range is tolerated only until thread 1 has generated the {2, 5}
                    // messages.
                    try {
                        if (constants.getMsgV0({2, 5}).size() != 2)
                            ++failures;
                    } catch (const std::out_of_range &) {
                        // Not generated yet.
                    }
                } else {
                    // Writers of the per-device copies, which find the host
                    // copies in place.
                    constants.copyToIfNotExists(kHostDevice);
                    constants.removeExceptV0(kHostDevice);
                    constants.removeExceptInvV0(kHostDevice);
                    // Only thread 1 regenerates, on rounds 0, 10, 20, 30 and 40.
                    if (t == 1 && round % 10 == 0)
                        constants.generateDFTMessagesForS2C(bp, {2, 5});
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(constants.isIn(kHostDevice));
    // The host data is the same buffer as before the threads ran.
    EXPECT_EQ(constants.getV0(kHostDevice, 0)[0].getMxData(0), first);
    EXPECT_EQ(constants.getMsgV0({2, 5}).size(), 2u);
}

} // namespace Quelt
