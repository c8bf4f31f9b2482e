// Eight threads rotating on one fresh pack whose keys are only files: the
// route table is built once, over the key files, and every rotation decrypts
// correctly. Eight threads that generate rotation keys while the others
// rotate by them: a key that arrives between a rotation's look for it and its
// question to the route table is used, never reported removed.

#include "Quelt/Exception.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "client/KeyPackImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/SchemeFixture.hpp"
#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quelt;

namespace {

class KeyPackRoutesThreadsTest : public test::SchemeFixture {};

} // namespace

TEST_F(KeyPackRoutesThreadsTest, EightThreadsRouteOverTheKeyFiles) {
    test::KeyDirectory dir("routes_threads");
    {
        KeyPack pack(context());
        const KeyGenerator generator(context(), secretKey(), pack);
        generator.genLeftRotKey(1);
        generator.genLeftRotKey(4);
        pack.save(dir.dir());
    }
    const Message m = randomMessage();
    const RingCiphertext ct = encrypt(m);
    const u64 slots = m.getSize();
    for (int round = 0; round < 5; ++round) {
        const KeyPack pack(context(), dir.dir());
        const HomEvaluator eval(context(), pack);
        std::vector<Message> got(8);
        std::vector<std::string> failures(8);
        test::runTogether(8, [&](int t) {
            try {
                RingCiphertext out(context(), false, true);
                eval.leftRotate(ct, 5 + static_cast<u64>(t % 2) * 4, out);
                decryptor.decrypt(out, secretKey(), got[t]);
            } catch (const std::exception &e) {
                failures[t] = e.what();
            }
        });
        for (int t = 0; t < 8; ++t) {
            SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
            ASSERT_EQ(failures[t], "");
            const u64 idx = 5 + static_cast<u64>(t % 2) * 4;
            double worst = 0;
            for (u64 i = 0; i < slots; ++i)
                worst = std::max(worst, std::abs(got[t][i] - m[(i + idx) % slots]));
            EXPECT_LT(worst, 1e-6);
        }
    }
}

// Every index 1 .. 31 of the 32 slots, twice over, gets a round with a pack
// of its own, so that no route reaches the index before its key is there.
// One of eight threads generates the key (with a key generator and a pack of
// its own, while the others wait), then all start together: seven rotate by
// the index over and over (refused as unreachable while the key is missing)
// and the eighth stores the key in the round's pack, as a key generator
// stores it. Each rotator goes on until it has rotated once after the key
// was stored. Every rotation that works decrypts to the rotated message, and
// the only refusal is the unreachable one of a rotation that began before
// the key was stored. (A context of six primes at degree 64 keeps the many
// rotations cheap.)
TEST_F(KeyPackRoutesThreadsTest, RotationsMeetKeysBeingGenerated) {
    const auto small = test::degree64FourPrimes();
    const SecretKeyBase<EncryptionType::RLWE> secret(small);
    const Message m = randomMessage();
    RingCiphertext ct(small, false, true);
    Encryptor(small).encrypt(m, secret, ct);
    const u64 slots = m.getSize();
    ASSERT_EQ(slots, u64{1} << getLogFullSlots(small));
    struct Round {
        Round(const std::shared_ptr<ContextContent> &c, u64 index)
            : idx(index), pack(c), eval(c, pack) {}
        u64 idx;
        KeyPack pack;
        HomEvaluator eval;
        std::atomic<bool> stored{false};
    };
    std::vector<std::unique_ptr<Round>> rounds;
    for (int pass = 0; pass < 2; ++pass)
        for (u64 idx = 1; idx < slots; ++idx)
            rounds.push_back(std::make_unique<Round>(small, idx));
    constexpr int kThreads = 8;
    std::barrier next(kThreads);
    std::vector<std::string> failures(kThreads);
    test::runTogether(kThreads, [&](int t) {
        const Decryptor decrypting(small);
        RingCiphertext out(small, false, true);
        for (u64 r = 0; r < rounds.size(); ++r) {
            Round &round = *rounds[r];
            const bool generates = r % kThreads == static_cast<u64>(t);
            std::shared_ptr<EvaluationKey> key;
            next.arrive_and_wait();
            if (generates) {
                KeyPack own(small);
                KeyGenerator(small, secret, own).genLeftRotKey(round.idx);
                key = own.getLeftRotKey(round.idx, 0);
            }
            next.arrive_and_wait();
            if (generates) {
                test::implOf(round.pack).tryEmplaceRotKey(round.idx, key);
                round.stored.store(true);
                continue;
            }
            for (bool rotated = false; !rotated && failures[t].empty();) {
                const bool storedBefore = round.stored.load();
                try {
                    round.eval.leftRotate(ct, round.idx, out);
                    Message got;
                    decrypting.decrypt(out, secret, got);
                    if (maxError(got, rotatedLeft(m, round.idx)) > 1e-6)
                        failures[t] = "wrong rotation by " + std::to_string(round.idx);
                    rotated = storedBefore;
                } catch (const RuntimeException &e) {
                    if (storedBefore ||
                        std::string(e.what()) != test::unreachableRotation(round.idx, slots))
                        failures[t] = "rotation by " + std::to_string(round.idx) + ": " + e.what();
                }
            }
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(failures[t], "");
    }
}
