/*
 * Runs KeyPack calls from many threads at once through runTogether, which starts the given number
 * of threads and passes each one its index. The checks cover these cases: a lazy read is shared by
 * every concurrent request; minimal loads give each caller at least its digits; racing
 * tryEmplaceRotKey calls for one index have exactly one winner; readers never see a half-replaced
 * key; mixed loads, inserts and host moves leave every key findable; first decompositions match a
 * single-threaded reference; and a whole-pack save stays constant while readers run. Most tests
 * repeat for several rounds with fresh packs to give races more chances.
 */
#include "Quelt/KeyPack.hpp"

#include "client/KeyPackImpl.hpp"
#include "keys/Serialize.hpp"
#include "support/DataObjects.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::runTogether;
using test::filledMultKey;
using test::filledRotKey;
using test::implOf;
using test::KeyDirectory;
using test::keyWords;
using test::masksOf;
using test::storedForm;

namespace {

std::shared_ptr<ContextContent> packContext() { return Quelt::test::degree64FourPrimes(); }
std::shared_ptr<ContextContent> keyPackFiveDigits() { return Quelt::test::fiveDigitContext(); }

// Serializes the whole pack to a string; used both as an expected stream and as input to load.
std::string savedPack(const KeyPack &pack) {
    std::ostringstream out;
    pack.save(out);
    return out.str();
}

} // namespace

// Sixteen requests for one key that is not held read its file once: all get
// the one key.
TEST(KeyPackThreadsTest, OneMissingKeyIsLoadedOnce) {
    KeyDirectory dir("keypack_threads_once");
    Serialize::save(dir.keyFile("RotKey5.bin"), *filledRotKey(packContext(), 5, 5));
    for (int round = 0; round < 10; ++round) {
        const KeyPack pack(packContext(), dir.dir());
        std::vector<std::shared_ptr<EvaluationKey>> got(16);
        // With 32 slots, 5 + 32t reduces to 5 for every thread, so all sixteen ask for the one
        // key, and all must get the same object.
        runTogether(16, [&](int t) { got[t] = pack.getLeftRotKey(5 + 32 * t, 0); });
        ASSERT_TRUE(got[0]);
        for (const auto &key : got)
            EXPECT_EQ(key, got[0]) << "round " << round;
    }
}

// With minimal key load, each request gets at least the digits it asked
// for; a key with too few digits is read again and replaced.
TEST(KeyPackThreadsTest, ConcurrentMinimalLoadsGiveEachItsDigits) {
    KeyDirectory dir("keypack_threads_minimal");
    Serialize::save(dir.keyFile("RotKey5.bin"), *filledRotKey(keyPackFiveDigits(), 5, 5));
    for (int round = 0; round < 10; ++round) {
        KeyPack pack(keyPackFiveDigits(), dir.dir());
        pack.setMinimalKeyLoad(true);
        std::vector<std::shared_ptr<EvaluationKey>> got(16);
        // Threads ask for 1, 2 or 3 digits by t % 3; a short key may be read again and replaced,
        // but each caller keeps what it got.
        runTogether(16, [&](int t) { got[t] = pack.getLeftRotKey(5, 1 + t % 3); });
        for (int t = 0; t < 16; ++t) {
            ASSERT_TRUE(got[t]) << t;
            EXPECT_GE(masksOf(*got[t]).size(), static_cast<std::size_t>(1 + t % 3)) << t;
        }
        // After the race, a request for 3 digits gets a key of exactly 3, since minimal load cuts
        // to the request.
        EXPECT_EQ(masksOf(*pack.getLeftRotKey(5, 3)).size(), 3u);
    }
}

TEST(KeyPackThreadsTest, ConcurrentInsertsOfRotationKeys) {
    const KeyPack pack(packContext());
    std::vector<std::shared_ptr<EvaluationKey>> own(8);
    for (int t = 0; t < 8; ++t)
        own[t] = filledRotKey(packContext(), 7, 100 + t);
    std::vector<int> inserted(8, 0);
    runTogether(8, [&](int t) {
        // Disjoint indices, then one index for all.
        for (std::uint64_t k = 0; k < 3; ++k) {
            // Thread t takes 8 + 3t to 10 + 3t, covering 8 to 31 with no overlap and no reduction;
            // with index 7 that makes 25 held.
            const std::uint64_t idx = 8 + 3 * t + k;
            EXPECT_TRUE(implOf(pack).tryEmplaceRotKey(idx, filledRotKey(packContext(), idx, idx)));
        }
        // All eight threads race for index 7 with distinct keys; only the winner's tryEmplace
        // returns true, and the pack must then hold that thread's key.
        inserted[t] = implOf(pack).tryEmplaceRotKey(7, own[t]);
    });
    EXPECT_EQ(implOf(pack).getRotKeyList(true).size(), 25u);
    int winners = 0;
    for (int t = 0; t < 8; ++t)
        if (inserted[t] != 0) {
            ++winners;
            EXPECT_EQ(pack.getLeftRotKey(7, 0), own[t]);
        }
    EXPECT_EQ(winners, 1);
}

// Readers of a fixed key while a writer replaces it (by the key generator's
// store, a stream load or a whole-pack load) always get a whole key.
TEST(KeyPackThreadsTest, ReadersSeeWholeKeysWhileTheyAreReplaced) {
    const auto a = filledMultKey(packContext(), 1);
    const auto b = filledMultKey(packContext(), 2);
    const auto wordsA = keyWords(*a);
    const auto wordsB = keyWords(*b);
    const std::string storedA = storedForm(*a);
    const std::string storedB = storedForm(*b);
    const KeyPack packA(packContext());
    implOf(packA).installMultKey(a);
    const KeyPack packB(packContext());
    implOf(packB).installMultKey(b);
    const std::string wholeA = savedPack(packA);
    const std::string wholeB = savedPack(packB);

    // Writer 0 uses the generator store, writer 1 a stream load, writer 2 a whole-pack load;
    // thread 0 alternates a and b while six threads read.
    for (int writer = 0; writer < 3; ++writer) {
        KeyPack pack(packContext());
        implOf(pack).installMultKey(a);
        std::atomic<int> torn{0};
        runTogether(7, [&](int t) {
            for (int i = 0; i < 60; ++i) {
                if (t == 0) {
                    const bool first = i % 2 == 0;
                    if (writer == 0) {
                        implOf(pack).installMultKey(filledMultKey(packContext(), first ? 1 : 2));
                    } else if (writer == 1) {
                        std::istringstream in(first ? storedA : storedB);
                        pack.loadMultKey(in);
                    } else {
                        std::istringstream in(first ? wholeA : wholeB);
                        pack.load(in);
                    }
                } else {
                    const auto key = pack.getMultKey();
                    const auto words = keyWords(*key);
                    // Any key whose words are neither a's nor b's would be a mix of the two.
                    if (words != wordsA && words != wordsB)
                        ++torn;
                }
            }
        });
        EXPECT_EQ(torn.load(), 0) << "writer " << writer;
    }
}

// Loads, checks, inserts and moves to the host at once.
TEST(KeyPackThreadsTest, MixedUse) {
    KeyDirectory dir("keypack_threads_mixed");
    for (std::uint64_t idx = 1; idx < 6; ++idx)
        Serialize::save(dir.keyFile("RotKey" + std::to_string(idx) + ".bin"),
                        *filledRotKey(packContext(), idx, idx));
    Serialize::save(dir.keyFile("MultKey.bin"), *filledMultKey(packContext(), 1));
    Serialize::save(dir.keyFile("FuseRotKey1.bin"), *test::filledFuseRotKey(packContext(), 1));
    const std::string conj = storedForm(*test::filledConjKey(packContext(), 2));
    KeyPack pack(packContext(), dir.dir());
    std::atomic<int> missing{0};
    runTogether(8, [&](int t) {
        for (int i = 0; i < 40; ++i) {
            // idx cycles through 1 to 5, each of which has a RotKey file.
            const std::uint64_t idx = 1 + (t + i) % 5;
            switch (t % 4) {
            case 0:
                if (!pack.getLeftRotKey(idx, 0) || !pack.getMultKey() || !pack.getFuseRotKey(1))
                    ++missing;
                break;
            case 1:
                pack.isLeftRotKeyLoaded(idx, 0);
                // 32 - idx as a right index reduces to left idx, so it loads the same files the
                // getters of case 0 use.
                pack.loadRightRotKey(32 - idx, 0);
                pack.isMultKeyLoaded();
                break;
            case 2: {
                const std::uint64_t fresh = 10 + t * 40 + i % 20;
                // fresh % 32 can land on an index that is already held; tryEmplace then keeps the
                // existing key.
                implOf(pack).tryEmplaceRotKey(fresh % 32,
                                              filledRotKey(packContext(), fresh % 32, fresh));
                std::istringstream in(conj);
                pack.loadConjKey(in);
                break;
            }
            default:
                if (i % 2 == 0)
                    pack.to(kHostDevice);
                else
                    pack.copyTo(kHostDevice);
                break;
            }
        }
    });
    // No getter ever came back empty, however the other threads' work interleaved.
    EXPECT_EQ(missing.load(), 0);
    for (std::uint64_t idx = 1; idx < 6; ++idx)
        EXPECT_TRUE(pack.isLeftRotKeyLoaded(idx, 0));
}

TEST(KeyPackThreadsTest, ConcurrentFirstDecompositionsAgree) {
    const KeyPack reference(packContext());
    for (const std::uint64_t idx : {1, 4, 31})
        implOf(reference).tryEmplaceRotKey(idx, filledRotKey(packContext(), idx, idx));
    for (int round = 0; round < 10; ++round) {
        const KeyPack pack(packContext());
        for (const std::uint64_t idx : {1, 4, 31})
            implOf(pack).tryEmplaceRotKey(idx, reference.getLeftRotKey(idx, 0));
        std::vector<std::vector<std::uint64_t>> got(8);
        // Threads ask for 5, 8, ..., 26, each compared with the reference pack's single-threaded
        // answer.
        runTogether(8, [&](int t) { got[t] = pack.getRotKeyDecomposition(5 + 3 * t); });
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(got[t], reference.getRotKeyDecomposition(5 + 3 * t)) << t;
    }
}

// A whole-pack save while other threads read keys writes the same stream
// every time.
TEST(KeyPackThreadsTest, WholePackSaveWhileReadersRun) {
    KeyDirectory dir("keypack_threads_save");
    Serialize::save(dir.keyFile("RotKey3.bin"), *filledRotKey(packContext(), 3, 3));
    const KeyPack pack(packContext(), dir.dir());
    implOf(pack).installMultKey(filledMultKey(packContext(), 1));
    implOf(pack).tryEmplaceRotKey(2, filledRotKey(packContext(), 2, 2));
    // Reads RotKey3 before the expected stream is taken, so readers only request keys already
    // held.
    pack.getLeftRotKey(3, 0);
    const std::string expected = savedPack(pack);
    std::atomic<int> differing{0};
    runTogether(6, [&](int t) {
        for (int i = 0; i < 30; ++i) {
            if (t == 0) {
                if (savedPack(pack) != expected)
                    ++differing;
            } else {
                pack.getMultKey();
                pack.getLeftRotKey(2 + i % 2, 0);
                pack.isLeftRotKeyLoaded(3, 0);
            }
        }
    });
    EXPECT_EQ(differing.load(), 0);
    KeyPack loaded(packContext());
    std::istringstream in(expected);
    loaded.load(in);
    // Loading the saved stream into a new pack and saving again gives the same bytes.
    EXPECT_EQ(savedPack(loaded), expected);
}
