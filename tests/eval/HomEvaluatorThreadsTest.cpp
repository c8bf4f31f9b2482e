/*
 * Runs one chain of additions, constant and plaintext products, a subtraction and a level drop on
 * four ciphertexts, first one job after another on one thread, then on four threads sharing one
 * evaluator, ciphertext and plaintext, and requires equal words per job. Each job writes only its
 * own outputs, so any difference points to shared state.
 */
#include "Quelt/HomEvaluator.hpp"

#include "Quelt/EnDecoder.hpp"
#include "Quelt/Plaintext.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/PolyTestSupport.hpp"
#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <vector>

namespace Quelt::test {
namespace {

using HomEvaluatorWords = std::vector<std::vector<std::uint64_t>>;

} // namespace

// Four threads share one evaluator, one plaintext and one ciphertext operand
// and write to outputs of their own; each gets, word for word, what the same
// calls give on one thread.
TEST(HomEvaluatorThreadsTest, SharedEvaluatorGivesTheSingleThreadResults) {
    const auto &ctx = degreeTenContext();
    reseed();
    const SchemeKeys<EncryptionType::RLWE> keys(ctx);
    const HomEvaluator evaluator(ctx);
    // A fixed seed makes the shared message and the four inputs the same on every run.
    std::mt19937_64 rng(3);
    const Messages shared_message = randomMessages(getLogFullSlots(ctx), 1, rng);
    const Ciphertext shared = keys.encrypt(shared_message, 3);
    const Plaintext pt = EnDecoder(ctx).encode(shared_message.front(), 3, 0);
    constexpr int kThreads = 4;
    std::vector<Ciphertext> inputs;
    for (int t = 0; t < kThreads; ++t)
        inputs.push_back(keys.encrypt(randomMessages(getLogFullSlots(ctx), 1, rng), 3));

    // Each job reads shared data only through the const evaluator, shared and pt, and writes only
    // its own four outputs.
    const auto job = [&](int t) {
        const Ciphertext &in = inputs[static_cast<std::size_t>(t)];
        Ciphertext sum(ctx, false, true), scaled(ctx, false, true), product(ctx, false, true),
            lowered(ctx, false, true);
        HomEvaluatorWords words;
        // Every round repeats the same calls on the same inputs, so the outputs are overwritten
        // with equal values and only the last round's words are kept.
        for (int round = 0; round < 8; ++round) {
            evaluator.add(in, shared, sum);
            evaluator.mult(sum, std::complex<double>(2.5, -0.5), scaled);
            evaluator.mult(in, pt, product);
            // product is both operand and output here, as lowered is in the next two calls.
            evaluator.sub(scaled, product, product);
            evaluator.levelDown(in, 1, lowered);
            evaluator.add(lowered, shared, lowered);
            evaluator.multInteger(lowered, -7, lowered);
        }
        for (const Ciphertext *ct : {&sum, &product, &lowered})
            for (auto &row : ciphertextWords(*ct))
                words.push_back(row);
        return words;
    };
    // Each job runs alone first, giving the single-thread reference.
    std::vector<HomEvaluatorWords> alone;
    for (int t = 0; t < kThreads; ++t)
        alone.push_back(job(t));
    std::vector<HomEvaluatorWords> together(kThreads);
    QueltTest::runTogether(kThreads,
                           [&](int t) { together[static_cast<std::size_t>(t)] = job(t); });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(together[static_cast<std::size_t>(t)], alone[static_cast<std::size_t>(t)]) << t;
}

} // namespace Quelt::test
