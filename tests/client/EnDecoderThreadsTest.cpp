/*
 * Checks that encoding gives the same result when one EnDecoder is used from several threads at
 * once. Each thread encodes the same messages at the same levels and rescale counters. Its words
 * and header fields must equal those of a run on a single thread.
 */
#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"
#include "context/Polynomial.hpp"
#include "foundation/WordArith.hpp"
#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace Quelt::test {
namespace {

// The words of a plaintext with its header, for comparison across threads.
struct EncodedWords {
    // The header fields sit beside the words so that a thread with the right coefficients but a
    // wrong level, slot count or counter still fails the comparison.
    u64 level, log_slots, counter;
    std::vector<u64> data;
    bool operator==(const EncodedWords &) const = default;
};

EncodedWords encodedWordsOf(const Plaintext &pt) {
    const auto &data = pt.getMx().getData();
    return {pt.getLevel(), pt.getLogSlots(), static_cast<u64>(pt.getRescaleCounter()),
            std::vector<u64>(data.getData(), data.getData() + data.size())};
}

} // namespace

// One encoder shared by four threads gives every thread the words that a
// single thread gets.
TEST(EnDecoderThreadsTest, SharedEncoderGivesTheSameWords) {
    const auto ctx = makeContext(10, 6, 55, 45, 55, 3);
    const EnDecoder encoder(ctx);
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Message> msgs;
    // Log slot counts 0, 6 and 9 cover a one-slot message as well as larger ones.
    for (u64 log_slots : {0, 6, 9}) {
        Message m(log_slots);
        for (auto &slot : m)
            slot = {dist(rng), dist(rng)};
        msgs.push_back(m);
    }
    // Each call makes nine encodings: three messages at levels 0, 2 and 4, with counter level / 2,
    // so counters 0, 1 and 2.
    auto work = [&] {
        std::vector<EncodedWords> out;
        for (const Message &m : msgs)
            for (u64 level = 0; level < 6; level += 2)
                out.push_back(
                    encodedWordsOf(encoder.encode(m, level, static_cast<int>(level / 2))));
        return out;
    };
    // The main thread builds the reference before any worker starts, so workers only read the
    // encoder and the messages.
    const std::vector<EncodedWords> reference = work();
    std::vector<std::vector<EncodedWords>> results(4);
    // Each thread writes only its own entry of results, so no two threads write the same vector.
    QueltTest::runTogether(4, [&](int t) { results[static_cast<u64>(t)] = work(); });
    for (const auto &r : results)
        EXPECT_TRUE(r == reference);
}

} // namespace Quelt::test
