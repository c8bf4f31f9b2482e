/*
 * Tests LWE::SecretKey on the SD3 context: sampled keys, keys from given coefficients, and two
 * stored forms. The full record holds the coefficients and sx; the seed-only record holds the
 * generator state the key was sampled from. fullRecord and seedOnlyRecord write the expected bytes
 * by hand, so saves are checked byte for byte in both byte orders. loadKey feeds bytes back
 * through the stream constructor. A load must leave the shared generator as it was, and a damaged
 * record must throw its own message without touching the generator.
 */
#include "Quelt/LWE/SecretKey.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/Random.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/LweTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

// A namespace of their own: the LWE names below must not hide the ring
// names of other test files compiled in the same unity batch.
namespace Quelt::test::lwe_tests {
namespace {

using LWE::ParameterPreset;
using LWE::SecretKey;
using Quelt::test::bytesOf;
using Quelt::test::TempFile;

// The full record stores this context hash at byte 6; the seed-only record carries no hash.
constexpr u64 kLWESecretKeySD3Hash = 0x72525cdf9a76976cULL;
constexpr u64 kLWESecretKeyDim = 32; // SD3
// SD3's four primes in limb order; the full record lists every coefficient's residue under each
// prime, and the top level of sx is 4 - 1 = 3.
const std::vector<u64> kSD3Primes = {140737487306753, 2199020634113, 2199013294081, 2199010148353};

std::shared_ptr<LWE::ContextContent> lWESecretKeySd3() { return lweContext(ParameterPreset::SD3); }

// The length comes from the dimension of sx, not from a count kept beside the array.
std::vector<int> coefficientsOf(const SecretKey &key) {
    const u64 n = key.getSx().getDimension();
    return std::vector<int>(key.getCoefficients(), key.getCoefficients() + n);
}

// Coefficients -16 .. 15 of a key from given values.
std::vector<int> givenCoefficients() {
    std::vector<int> c(kLWESecretKeyDim);
    // Negative entries exercise the q - |c| residues and the unsigned 32-bit form (-1 becomes
    // 0xFFFFFFFF); entries beyond ±1 show that given keys are not held to ternary values.
    std::iota(c.begin(), c.end(), -16);
    return c;
}

SecretKey givenKey(const std::vector<int> &c) {
    // const_cast only because the constructor takes int *; GivenCoefficientsAreCopied checks that
    // the key keeps its own copy.
    int *data = const_cast<int *>(c.data());
    return SecretKey(lWESecretKeySd3(), data);
}

// Every limb of sx holds the coefficients modulo its prime.
void expectResiduesOf(const SecretKey &key, const std::vector<int> &c) {
    const std::vector<u64> primes = LWE::getPrimeList(key.getContext());
    const LevelledVector &sx = key.getSx();
    // sx must sit at the top level, one below the prime count, with one limb of dimension entries
    // per prime.
    ASSERT_EQ(sx.getLevel(), primes.size() - 1);
    ASSERT_EQ(sx.getData().size(), primes.size() * c.size());
    for (u64 i = 0; i < primes.size(); ++i)
        for (u64 j = 0; j < c.size(); ++j) {
            const u64 q = primes[i];
            // A negative coefficient is stored as q - |c|, so -16 becomes q - 16 in each limb.
            const u64 expected = c[j] < 0 ? q - static_cast<u64>(-c[j]) : static_cast<u64>(c[j]);
            ASSERT_EQ(sx.getLimb(i)[j], expected) << "limb " << i << " entry " << j;
        }
}

// The state record of a generator seeded with kTestSeed and not yet drawn
// from, written by hand.
std::string freshState(bool big = false) {
    // A byte-order flag (1 little-endian, 0 big), then six 64-bit words: 1 + 48 = 49 bytes, the
    // length the loader demands.
    std::string s(1, big ? '\0' : '\1');
    for (u64 w : {1, 2, 3, 4, 0, 0})
        s += bytesOf<u64>(w, big);
    return s;
}

std::string fullRecord(const std::vector<int> &c, bool big) {
    // Layout with SD3 offsets: order flag 0, option presence 1, option 1 at 2, hash at 6, code 2
    // at 14, random flag at 18, seed length at 19, coefficient count at 27, 32 four-byte
    // coefficients from 35. Then sx from 163: dimension, level 3 at 171, entry count 128 at 179
    // and 4 x 32 residues from 187, 1211 bytes in all.
    std::string r(1, big ? '\0' : '\1');
    r += std::string(1, '\0') + bytesOf<std::uint32_t>(1, big);
    r += bytesOf<u64>(kLWESecretKeySD3Hash, big) + bytesOf<std::uint32_t>(2, big);
    r += std::string(1, '\0') + bytesOf<u64>(0, big); // not random, no seed
    r += bytesOf<u64>(kLWESecretKeyDim, big);
    for (int v : c)
        r += bytesOf<std::uint32_t>(static_cast<std::uint32_t>(v), big);
    r += bytesOf<u64>(kLWESecretKeyDim, big) + bytesOf<u64>(3, big) +
         bytesOf<u64>(4 * kLWESecretKeyDim, big);
    for (u64 q : kSD3Primes)
        for (int v : c)
            r += bytesOf<u64>(v < 0 ? q - static_cast<u64>(-v) : static_cast<u64>(v), big);
    return r;
}

// Order flag, option presence, option 2 (seed only), code 2 at 6, state length at 10, then the
// state: 1 + 1 + 4 + 4 + 8 + 49 = 67 bytes.
std::string seedOnlyRecord(const std::string &state, bool big) {
    std::string r(1, big ? '\0' : '\1');
    r += std::string(1, '\0') + bytesOf<std::uint32_t>(2, big) + bytesOf<std::uint32_t>(2, big);
    r += bytesOf<u64>(state.size(), big) + state;
    return r;
}

// Each load builds a fresh SD3 context, so a record is checked against the context's hash rather
// than against the saving key's object.
SecretKey loadKey(const std::string &bytes) {
    std::istringstream in(bytes);
    return SecretKey(lWESecretKeySd3(), in);
}

} // namespace

TEST(LWESecretKeyTest, SampledKeysHaveTheWeightOfTheirContext) {
    for (auto [preset, weight] :
         std::vector<std::pair<ParameterPreset, u64>>{{ParameterPreset::SD3, 21},
                                                      {ParameterPreset::SS7, 683},
                                                      {ParameterPreset::FGbD12L0, 2731}}) {
        SCOPED_TRACE(static_cast<int>(preset));
        const SecretKey key(lweContext(preset));
        const std::vector<int> c = coefficientsOf(key);
        EXPECT_EQ(c.size(), LWE::getDimension(key.getContext()));
        // Exactly the context's weight of entries is nonzero, each -1 or 1, so SD3 has 21 of 32.
        EXPECT_EQ(static_cast<u64>(std::count_if(c.begin(), c.end(), [](int v) { return v != 0; })),
                  weight);
        EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](int v) { return v >= -1 && v <= 1; }));
        expectResiduesOf(key, c);
        EXPECT_EQ(key.getDevice(), kHostDevice);
    }
    // Sampling needs a context; a null one is refused with the context's message.
    expectThrowsMessage([] { SecretKey key(nullptr); }, "[Context] The context is null");
}

TEST(LWESecretKeyTest, GivenCoefficientsAreCopied) {
    std::vector<int> c = givenCoefficients();
    const SecretKey key = givenKey(c);
    // Changing the caller's vector after construction leaves the key as it was, so the constructor
    // copied the values.
    c[0] = 7;
    expectResiduesOf(key, givenCoefficients());
    EXPECT_EQ(coefficientsOf(key), givenCoefficients());

    SecretKey copy = key;
    // Writing through the copy's array leaves the original unchanged, so copies do not share
    // coefficients.
    copy.getCoefficients()[1] = 99;
    EXPECT_EQ(coefficientsOf(key), givenCoefficients());

    int *null = nullptr;
    expectThrowsMessage([&] { SecretKey(lWESecretKeySd3(), null); },
                        "[Secret Key] The coefficients are null");
    const TempFile file("lwe_not_random");
    // A key from given coefficients has no generator state, so both seed-only paths throw, and
    // saveSeedOnly leaves no file behind.
    expectThrowsMessage([&] { seedRecord(key); }, "The secret key is not randomly generated");
    expectThrowsMessage([&] { key.saveSeedOnly(file.path()); },
                        "The secret key is not randomly generated");
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST(LWESecretKeyTest, FullRecordIsByteExactInBothByteOrders) {
    const std::vector<int> c = givenCoefficients();
    const SecretKey key = givenKey(c);
    const std::string little = fullRecord(c, false);
    // Saving writes little-endian whatever order the record was loaded from; a big-endian record
    // yields the same coefficients and saves back as the little-endian bytes.
    EXPECT_EQ(streamBytes(key), little);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const SecretKey loaded = loadKey(fullRecord(c, big));
        EXPECT_EQ(coefficientsOf(loaded), c);
        EXPECT_EQ(streamBytes(loaded), little);
    }
}

TEST(LWESecretKeyTest, SeedOnlyRecordIsByteExactAndReloadsTheSameKey) {
    // After this reseed the key's stored state must equal freshState, the state before the key
    // drew anything.
    reseed();
    const SecretKey key(lWESecretKeySd3());
    const std::string little = seedOnlyRecord(freshState(), false);
    ASSERT_EQ(little.size(), 67u);
    EXPECT_EQ(seedRecord(key), little);

    // The full record of the sampled key carries the same state as its seed.
    const std::string full = streamBytes(key);
    // In a sampled key's full record the seed length (49) starts right after the random flag at
    // 18, and the state follows it.
    EXPECT_EQ(full.substr(19, 8 + 49), bytesOf<u64>(49) + freshState());

    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // Reloading on a generator far from the seed's state.
        setSeed({9, 9, 9, 9});
        const std::string state = UniformRandomBitGenerator::getInstance().getState();
        const std::uint64_t next = peekWord();
        const SecretKey reloaded = loadKey(seedOnlyRecord(freshState(), big));
        EXPECT_EQ(streamBytes(reloaded), full);
        // Loading from the seed samples from the stored state without advancing or replacing the
        // shared generator: its state and next output match those taken before the load.
        EXPECT_EQ(UniformRandomBitGenerator::getInstance().getState(), state);
        EXPECT_EQ(UniformRandomBitGenerator::getInstance()(), next);
    }
}

TEST(LWESecretKeyTest, RoundTripsThroughStreamsAndFiles) {
    reseed();
    const SecretKey key(lWESecretKeySd3());
    const std::string full = streamBytes(key);
    // A file holds exactly the stream bytes, and both files reload to the same full record.
    const TempFile file("lwe_secret_key"), seed_file("lwe_secret_key_seed");
    key.save(file.path());
    key.saveSeedOnly(seed_file.path());
    EXPECT_EQ(file.read(), full);
    EXPECT_EQ(seed_file.read(), seedRecord(key));
    EXPECT_EQ(streamBytes(SecretKey(lWESecretKeySd3(), file.path())), full);
    EXPECT_EQ(streamBytes(SecretKey(lWESecretKeySd3(), seed_file.path())), full);
    EXPECT_EQ(streamBytes(loadKey(full)), full);

    const std::string missing = "/nonexistent-directory/sk.bin";
    // A path that cannot be opened throws a message naming it.
    expectThrowsMessage([&] { SecretKey(lWESecretKeySd3(), missing); },
                        "Cannot open file " + missing);
}

TEST(LWESecretKeyTest, DamagedRecordsAreRefusedAndTheGeneratorIsKept) {
    const std::string full = fullRecord(givenCoefficients(), false);
    const std::string seed = seedOnlyRecord(freshState(), false);
    // Returns a lazy builder that writes `field` over the same number of bytes at `at`, so only
    // that field differs from the valid record.
    auto edited = [](const std::string &record, std::size_t at, const std::string &field) {
        return [=] {
            std::string r = record;
            r.replace(at, field.size(), field);
            return r;
        };
    };
    // Offsets in the SD3 full record as fullRecord lays it out.
    constexpr std::size_t kFlagAt = 18, kCountAt = 27, kSxDimensionAt = 163, kSxLevelAt = 171;
    const std::string kValidation =
        "[Verifier::load] Validation failed during deserializing objects.";
    const std::string kOption = "[load SecretKey] Invalid serialize option";
    struct Case {
        const char *name;
        std::function<std::string()> record;
        std::string message; // empty: a short read
    };
    // Options 0 and 3 fall outside 1 (full) and 2 (seed only). A wrong hash or code fails the
    // verifier. Flag 1 with seed length 0 is a mismatch. Count 33 and sx dimension 64 disagree
    // with SD3's 32, and level 2 sits below the top level 3. A cut record ends inside a field and
    // is refused by cereal itself.
    const std::vector<Case> cases{
        {"option absent", edited(full, 1, std::string(1, '\1')), kOption},
        {"option byte 3", edited(full, 1, std::string(1, '\3')), kOption},
        {"option 0", edited(full, 2, bytesOf<std::uint32_t>(0)), kOption},
        {"option 3", edited(full, 2, bytesOf<std::uint32_t>(3)), kOption},
        {"hash", edited(full, 6, bytesOf<u64>(kLWESecretKeySD3Hash ^ 1)), kValidation},
        {"code", edited(full, 14, bytesOf<std::uint32_t>(3)), kValidation},
        {"random flag", edited(full, kFlagAt, std::string(1, '\2')),
         "[load SecretKey] The stored random flag is neither 0 nor 1"},
        {"seed missing", edited(full, kFlagAt, std::string(1, '\1')),
         "[load SecretKey] The stored seed length does not match the random flag"},
        {"coefficient count", edited(full, kCountAt, bytesOf<u64>(kLWESecretKeyDim + 1)),
         "[load SecretKey] The stored coefficient count does not match the context"},
        {"sx dimension", edited(full, kSxDimensionAt, bytesOf<u64>(kLWESecretKeyDim * 2)),
         "[LevelledVector::load] Dimension does not match the context"},
        {"sx below the top", edited(full, kSxLevelAt, bytesOf<u64>(2)),
         "[load SecretKey] The stored sx is not at the top level"},
        {"full record cut", [&] { return full.substr(0, full.size() - 3); }, ""},
        {"seed-only code", edited(seed, 6, bytesOf<std::uint32_t>(3)), kValidation},
        {"state length", edited(seed, 10, bytesOf<u64>(48)),
         "[load SecretKey] The stored generator state does not have 49 bytes"},
        {"seed-only record cut", [&] { return seed.substr(0, seed.size() - 1); }, ""},
    };
    // A generator state found in none of the records, so a refused load that touched the generator
    // would show up below.
    setSeed({5, 6, 7, 8});
    const std::string state = UniformRandomBitGenerator::getInstance().getState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.empty())
            EXPECT_THROW(loadKey(c.record()), cereal::Exception);
        else
            expectThrowsMessage([&] { loadKey(c.record()); }, c.message);
        // Each refusal leaves the generator's state as it was, even when part of the record had
        // already been read.
        EXPECT_EQ(UniformRandomBitGenerator::getInstance().getState(), state);
    }
    // As in the ring schemes' records, only the lowest bit of the option's
    // flag byte counts: 2 says present.
    EXPECT_EQ(streamBytes(loadKey(edited(full, 1, std::string(1, '\2'))())), full);
}

} // namespace Quelt::test::lwe_tests
