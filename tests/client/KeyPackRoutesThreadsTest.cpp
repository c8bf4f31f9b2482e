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
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Quelt;

namespace {

class KeyPackRoutesThreadsTest : public test::SchemeFixture {
protected:
    // A small context of degree 64 keeps many rotations cheap: a
    // secret of it, and a random message on its 32 slots encrypted under it.
    const std::shared_ptr<ContextContent> small = test::degree64FourPrimes();
    const SecretKeyBase<EncryptionType::RLWE> smallSecret{small};
    const Message smallMessage = randomMessage();
    const RingCiphertext smallCiphertext = [this] {
        RingCiphertext ct(small, false, true);
        Encryptor(small).encrypt(smallMessage, smallSecret, ct);
        return ct;
    }();
};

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
// the key was stored.
TEST_F(KeyPackRoutesThreadsTest, RotationsMeetKeysBeingGenerated) {
    const SecretKeyBase<EncryptionType::RLWE> &secret = smallSecret;
    const Message &m = smallMessage;
    const RingCiphertext &ct = smallCiphertext;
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

// A key directory with the keys of the steps 1, 2, 4, 8 and 16 reaches every
// amount of the 32 slots. Two threads rotate by every amount in turn while a
// third, over and over, reads the keys of the other amounts from streams (so
// that routes run through them, or the amount's own key serves) and then
// replaces the whole pack from a stream that holds no rotation key. Each
// rotation meets the pack in one of its states and runs on keys of that
// state, or on the key files: every rotation decrypts to the rotated message
// and none is refused.
TEST_F(KeyPackRoutesThreadsTest, RotationsMeetWholePackLoads) {
    constexpr int kCycles = 6000;
    const u64 slots = smallMessage.getSize();
    ASSERT_EQ(slots, u64{32});
    test::KeyDirectory dir("routes_whole_pack");
    std::vector<u64> streamed;
    std::vector<std::string> keyStreams;
    std::string emptyPack;
    {
        KeyPack files(small);
        KeyPack others(small);
        const KeyGenerator generator(small, smallSecret, files);
        const KeyGenerator otherGenerator(small, smallSecret, others);
        for (u64 idx = 1; idx < slots; ++idx) {
            if ((idx & (idx - 1)) == 0) {
                generator.genLeftRotKey(idx);
                continue;
            }
            otherGenerator.genLeftRotKey(idx);
            streamed.push_back(idx);
            keyStreams.push_back(test::storedForm(*others.getLeftRotKey(idx, 0)));
        }
        files.save(dir.dir());
        std::ostringstream out;
        KeyPack(small).save(out);
        emptyPack = out.str();
    }
    KeyPack pack(small, dir.dir());
    const HomEvaluator eval(small, pack);
    std::atomic<bool> loading{true};
    // Per thread: the first failure and how many there were.
    std::vector<std::string> failures(3);
    std::vector<u64> failed(3, 0);
    std::vector<u64> rotations(3, 0);
    test::runTogether(3, [&](int t) {
        const auto fail = [&](const std::string &what) {
            if (failed[t]++ == 0)
                failures[t] = what;
        };
        if (t == 2) {
            try {
                for (int cycle = 0; cycle < kCycles; ++cycle) {
                    for (int k = 0; k < 4; ++k) {
                        const std::size_t which =
                            (static_cast<std::size_t>(cycle) * 4 + k) % streamed.size();
                        std::istringstream in(keyStreams[which]);
                        pack.loadLeftRotKey(streamed[which], in, 0);
                    }
                    std::istringstream in(emptyPack);
                    pack.load(in);
                }
            } catch (const std::exception &e) {
                fail(std::string("load: ") + e.what());
            }
            loading.store(false);
            return;
        }
        const Decryptor decrypting(small);
        RingCiphertext out(small, false, true);
        Message got;
        for (u64 idx = 1 + static_cast<u64>(t) * 7; loading.load(); idx = idx % (slots - 1) + 1) {
            try {
                eval.leftRotate(smallCiphertext, idx, out);
                decrypting.decrypt(out, smallSecret, got);
                if (maxError(got, rotatedLeft(smallMessage, idx)) > 1e-6)
                    fail("wrong rotation by " + std::to_string(idx));
            } catch (const std::exception &e) {
                fail("rotation by " + std::to_string(idx) + ": " + e.what());
            }
            ++rotations[t];
        }
    });
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t) + ": " + std::to_string(failed[t]) +
                     " failures in " + std::to_string(rotations[t]) + " rotations");
        EXPECT_EQ(failures[t], "");
    }
}
