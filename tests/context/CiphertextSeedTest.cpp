// Seeds in stored ciphertexts: a record holds seeds only in the uniformly
// random masks of its kind, and a load judges the whole record before it
// regenerates any seed, so that what it allocates follows the file's size.

#include "Quelt/Ciphertext.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"
#include "support/ByteStreams.hpp"
#include "support/CiphertextRecords.hpp"
#include "support/DataObjects.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using namespace Quelt::test;

namespace {

using u64 = std::uint64_t;

const std::string kSeedAt = "[Ciphertext] The stored ciphertext holds a seed in polynomial ";
const std::string kRingMask = ": a ring ciphertext holds one only in its mask (polynomial 1)";
const std::string kModuleMasks =
    ": a module ciphertext of rank 4 holds seeds only in its masks (polynomials 1 to 4)";

enum class Kind { Ring, Module, Multi };

struct SeedCase {
    const char *name;
    Kind kind;
    u64 count;
    std::set<u64> seeded;
    u64 level;
    std::string message; // empty: the record loads
};

// Everything a load may change.
template <EncryptionType ET>
std::vector<std::vector<u64>> stateOf(const CiphertextBase<ET> &ct) {
    std::vector<std::vector<u64>> state = {
        {ct.getLogSlots(), static_cast<u64>(ct.getRescaleCounter()), ct.getLevel()}};
    for (u64 i = 0; i < ct.getNumPoly(); ++i) {
        state.push_back(wordsOf(ct.getPoly(i)));
        state.back().push_back(ct.getPoly(i).hasGerm() ? 1 : 0);
    }
    return state;
}

template <EncryptionType ET>
void expectSeedCase(const std::shared_ptr<ContextContent> &ctx, const SeedCase &c) {
    const SeededCiphertext<ET> stored = seededCiphertext<ET>(ctx, c.count, c.seeded, c.level);
    CiphertextBase<ET> target(ctx, false, true);
    for (u64 i = 0; i < target.getNumPoly(); ++i)
        fillResidues(target.getPoly(i), 50 + i);
    const auto before = stateOf(target);
    const auto load = [&] {
        std::istringstream in(stored.record);
        target.load(in);
    };

    if (c.message.empty()) {
        load();
        EXPECT_TRUE(stateOf(target) == stateOf(stored.ct));
        // Written again as it was read.
        EXPECT_EQ(savedForm(target), stored.record);
        return;
    }
    expectThrowsMessage(load, c.message);
    EXPECT_TRUE(stateOf(target) == before);
    const TempFile file("seeded_ciphertext.bin");
    file.write(stored.record);
    expectThrowsMessage([&] { target.load(file.path()); }, withFile(c.message, file.path()));
    EXPECT_TRUE(stateOf(target) == before);
}

} // namespace

TEST(CiphertextSeedTest, SeedsOnlyInTheMasksOfTheKind) {
    // The ring context has four primes, the module one (rank 4) four, the
    // multi-secret one (four secrets) three.
    const std::vector<SeedCase> cases = {
        {"ring, the mask", Kind::Ring, 2, {1}, 3, ""},
        {"ring, the mask below the top level", Kind::Ring, 2, {1}, 1, ""},
        {"ring, no seed", Kind::Ring, 2, {}, 3, ""},
        {"ring, the body", Kind::Ring, 2, {0}, 3, kSeedAt + "0" + kRingMask},
        {"ring, both", Kind::Ring, 2, {0, 1}, 2, kSeedAt + "0" + kRingMask},
        {"ring product, polynomial 1", Kind::Ring, 3, {1}, 3, ""},
        {"ring product, polynomial 2", Kind::Ring, 3, {1, 2}, 3, kSeedAt + "2" + kRingMask},
        {"module, every mask", Kind::Module, 5, {1, 2, 3, 4}, 3, ""},
        {"module, one mask", Kind::Module, 5, {3}, 1, ""},
        {"module, the body", Kind::Module, 5, {0}, 3, kSeedAt + "0" + kModuleMasks},
        {"module, all", Kind::Module, 5, {0, 1, 2, 3, 4}, 3, kSeedAt + "0" + kModuleMasks},
        {"multi-secret, the mask", Kind::Multi, 5, {4}, 2, ""},
        {"multi-secret, a body",
         Kind::Multi,
         5,
         {3, 4},
         2,
         kSeedAt + "3: a multi-secret ciphertext of 4 bodies holds one only in its mask "
                   "(polynomial 4)"},
        {"multi-secret, all",
         Kind::Multi,
         5,
         {0, 1, 2, 3, 4},
         2,
         kSeedAt + "0: a multi-secret ciphertext of 4 bodies holds one only in its mask "
                   "(polynomial 4)"},
        {"multi-secret of 2 bodies, the mask", Kind::Multi, 3, {2}, 0, ""},
        {"multi-secret of 2 bodies, a body",
         Kind::Multi,
         3,
         {1},
         2,
         kSeedAt + "1: a multi-secret ciphertext of 2 bodies holds one only in its mask "
                   "(polynomial 2)"},
        {"multi-secret of 1 body, the body",
         Kind::Multi,
         2,
         {0},
         2,
         kSeedAt + "0: a multi-secret ciphertext of 1 body holds one only in its mask "
                   "(polynomial 1)"},
    };
    for (const SeedCase &c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.kind) {
        case Kind::Ring:
            expectSeedCase<EncryptionType::RLWE>(degree64FourPrimes(), c);
            break;
        case Kind::Module:
            expectSeedCase<EncryptionType::MLWE>(rankFourContext(), c);
            break;
        case Kind::Multi:
            expectSeedCase<EncryptionType::MSRLWE>(fourSecretContext(), c);
            break;
        }
    }
}

namespace {

// Replaces every mask of an encryption under `key` (in NTT form) by a
// polynomial regenerated from a fresh seed and moves the bodies along, so
// that the ciphertext still decrypts to what it did: a body b with mask a
// and secret s becomes b + (a - a') s for the new mask a'. The masks are
// polynomials 1 to rank of a ring or module ciphertext (against secret
// polynomials 0 to rank - 1 and body 0), the last of a multi-secret one
// (against secret i and body i).
template <EncryptionType ET>
void seedMasks(CiphertextBase<ET> &ct, const SecretKeyBase<ET> &key) {
    const u64 count = ct.getNumPoly();
    const u64 level = ct.getLevel();
    const std::vector<u64> primes = primesUpTo(ct.getContext(), level);
    const bool multi = ET == EncryptionType::MSRLWE;
    for (u64 mask = multi ? count - 1 : 1; mask < count; ++mask) {
        Polynomial seeded = ct.getPoly(mask);
        populateUniformPoly(seeded, true);
        const Rows shift = subRows(rowsOf(ct.getPoly(mask), level), rowsOf(seeded, level), primes);
        for (u64 body = 0; body < (multi ? count - 1 : 1); ++body) {
            Polynomial &b = ct.getPoly(body);
            ASSERT_TRUE(b.isNTT() && seeded.isNTT());
            const Rows moved = addRows(
                rowsOf(b, level),
                mulRows(shift, rowsOf(key.getSx(multi ? body : mask - 1), level), primes), primes);
            for (u64 i = 0; i <= level; ++i)
                std::copy(moved[i].begin(), moved[i].end(), b.getLimb(i));
        }
        ct.getPoly(mask) = seeded;
    }
}

template <EncryptionType ET>
CiphertextBase<ET> encrypted(const std::vector<Message> &messages, const SecretKeyBase<ET> &key) {
    CiphertextBase<ET> ct(key.getContext(), false, true);
    const Encryptor encryptor(key.getContext());
    if constexpr (ET == EncryptionType::MSRLWE)
        encryptor.encrypt(messages, key, ct);
    else
        encryptor.encrypt(messages.at(0), key, ct);
    return ct;
}

// The largest distance between a slot of the decryption and the slot of the
// message it should be.
template <EncryptionType ET>
double decryptionError(const CiphertextBase<ET> &ct, const SecretKeyBase<ET> &key,
                       const std::vector<Message> &want) {
    const Decryptor decryptor(key.getContext());
    std::vector<Message> got(1);
    if constexpr (ET == EncryptionType::MSRLWE)
        decryptor.decrypt(ct, key, got);
    else
        decryptor.decrypt(ct, key, got[0]);
    if (got.size() != want.size())
        return INFINITY;
    double worst = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k].getSize() != want[k].getSize())
            return INFINITY;
        for (u64 i = 0; i < got[k].getSize(); ++i)
            worst = std::max(worst, std::abs(got[k][i] - want[k][i]));
    }
    return worst;
}

// An encryption of random messages whose masks are seeds, saved by the
// library, loads into the same polynomials and seeds (and is written again
// byte for byte) and decrypts to the messages.
template <EncryptionType ET>
void expectSeededEncryptionRoundTrip(const std::shared_ptr<ContextContent> &ctx, u64 messages) {
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> slot(-1.0, 1.0);
    std::vector<Message> values(messages, Message(getLogFullSlots(ctx)));
    for (Message &m : values)
        for (auto &v : m)
            v = {slot(random), slot(random)};
    const SecretKeyBase<ET> key(ctx);
    CiphertextBase<ET> ct = encrypted(values, key);
    seedMasks(ct, key);
    ASSERT_LT(decryptionError(ct, key, values), 1e-6);

    const std::string record = savedForm(ct);
    CiphertextBase<ET> loaded(ctx, false, true);
    std::istringstream in(record);
    loaded.load(in);
    EXPECT_TRUE(stateOf(loaded) == stateOf(ct));
    EXPECT_EQ(savedForm(loaded), record);
    EXPECT_LT(decryptionError(loaded, key, values), 1e-6);

    // An addition into its own operand writes the masks in place and keeps
    // their seeds, which no longer regenerate them: they are written as their
    // residues.
    HomEvaluator(ctx).add(loaded, loaded, loaded);
    std::vector<Message> doubled = values;
    for (Message &m : doubled)
        for (auto &v : m)
            v *= 2.0;
    CiphertextBase<ET> again(ctx, false, true);
    std::istringstream sum(savedForm(loaded));
    again.load(sum);
    for (u64 i = 0; i < again.getNumPoly(); ++i)
        EXPECT_FALSE(again.getPoly(i).hasGerm());
    EXPECT_LT(decryptionError(again, key, doubled), 1e-6);
}

} // namespace

TEST(CiphertextSeedTest, SeededEncryptionsRoundTripAndDecrypt) {
    expectSeededEncryptionRoundTrip<EncryptionType::RLWE>(degree64FourPrimes(), 1);
    expectSeededEncryptionRoundTrip<EncryptionType::MLWE>(rankFourContext(), 1);
    expectSeededEncryptionRoundTrip<EncryptionType::MSRLWE>(fourSecretContext(), 4);
}

TEST(CiphertextSeedTest, SavesNoSeedALoadWouldRefuse) {
    // Seeds outside the mask, in memory, are written as their residues.
    const SeededCiphertext<EncryptionType::RLWE> seeded =
        seededCiphertext<EncryptionType::RLWE>(degree64FourPrimes(), 3, {0, 1, 2}, 2);
    CiphertextBase<EncryptionType::RLWE> loaded(degree64FourPrimes(), false, true);
    std::istringstream in(savedForm(seeded.ct));
    loaded.load(in);
    for (u64 i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.getPoly(i).hasGerm(), i == 1);
        EXPECT_EQ(wordsOf(loaded.getPoly(i)), wordsOf(seeded.ct.getPoly(i)));
    }
}

// A 123 KB record of 100 seeds at degree 2^14 over 20 primes would
// regenerate 262 MB if its seeds were regenerated as they are read.
TEST(CiphertextSeedTest, SeededLoadsStayWithinTheirFileSize) {
    const auto ctx = makeContext(14, 20, 50, 40, 50, 4);
    expectSeededLoadsWithinTheirSize<EncryptionType::RLWE>(ctx, 1, 100);
    expectSeededLoadsWithinTheirSize<EncryptionType::MLWE>(ctx, 1, 100);
    expectSeededLoadsWithinTheirSize<EncryptionType::MSRLWE>(
        genMultiSecretContext(ctx, "Degree14NS16", 16), 2, 17);
}
