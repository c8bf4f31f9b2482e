/*
 * Tests the two serialized records of SecretKeyBase for RLWE, MLWE and MSRLWE keys. The full
 * record carries the context hash, the generator state the key was sampled from, the coefficients
 * and every polynomial of sx. The seed-only record carries just that state and is resampled on
 * load for the receiving context. Expected bytes are built field by field with head and bytesOf,
 * including a big-endian variant, and compared with what the keys write. Other tests patch or cut
 * records at known offsets, check the message each load raises, and check that seed-only loads
 * leave the shared singleton generator where they found it.
 */
#include "Quelt/SecretKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "keys/SecretKeyImpl.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

using Quelt::test::bytesOf;
using test::coefficientsOf;
using test::fullRecord;
using test::residuesOf;
using test::seedRecord;
using MlweKey = SecretKeyBase<EncryptionType::MLWE>;
using RlweKey = SecretKeyBase<EncryptionType::RLWE>;
using MsrlweKey = SecretKeyBase<EncryptionType::MSRLWE>;
using RlweImpl = SecretKeyImpl<EncryptionType::RLWE>;

// Message of the record verifier, raised when a stream load meets a wrong object code or context
// hash.
constexpr const char *kSecretKeyFileVerifier =
    "[Verifier::load] Validation failed during deserializing objects.";
constexpr const char *kInvalidOption = "[load SecretKey] Invalid serialize option";
constexpr std::uint64_t kStateBytes = UniformRandomBitGenerator::kStateBytes;

template <typename Key>
Key loaded(const std::shared_ptr<ContextContent> &ctx, const std::string &bytes) {
    std::istringstream in(bytes);
    return Key(ctx, in);
}

template <EncryptionType ET>
void expectSameKey(const SecretKeyBase<ET> &a, const SecretKeyBase<ET> &b) {
    EXPECT_EQ(coefficientsOf(a), coefficientsOf(b));
    EXPECT_EQ(residuesOf(a), residuesOf(b));
    // The full record also carries the random flag and the recorded state.
    EXPECT_EQ(fullRecord(a), fullRecord(b));
}

// The leading fields of a record: byte order, option flag and option, type.
std::string head(std::uint8_t absent, std::optional<std::uint32_t> option, std::uint32_t type) {
    std::string bytes = "\x01";
    bytes += static_cast<char>(absent);
    if (option)
        bytes += bytesOf(*option);
    return bytes + bytesOf(type);
}

std::string secretKeyFilePatched(std::string bytes, std::size_t offset, const std::string &value) {
    // Overwrites value.size() bytes in a copy, so the record length and every later offset stay
    // put.
    return bytes.replace(offset, value.size(), value);
}

// ---------------------------------------------------------------------------
// Layouts and round trips
// ---------------------------------------------------------------------------

} // namespace

TEST(SecretKeyFileTest, SeedOnlyRecordFieldByField) {
    auto &gen = UniformRandomBitGenerator::getInstance();
    test::reseed();
    // Read before the key is built, because the key records the state it starts sampling from.
    const std::string state = gen.getState();
    const RlweKey key(test::degree64ThreePrimes());
    const std::string expected =
        head(0, 2, 1) + bytesOf(std::uint32_t{2}) + bytesOf(std::uint64_t{kStateBytes}) + state;
    EXPECT_EQ(expected.size(), 71u);
    EXPECT_EQ(seedRecord(key), expected);
}

namespace {

template <EncryptionType ET>
void checkFullRecordLayout(const std::shared_ptr<ContextContent> &ctx) {
    auto &gen = UniformRandomBitGenerator::getInstance();
    const std::string state = gen.getState();
    const SecretKeyBase<ET> key(ctx);
    const std::string bytes = fullRecord(key);
    const std::uint64_t n = getDegree(ctx);
    const std::uint64_t count = test::secretCoefficientCount(ctx);
    const std::uint64_t polys = count / n;
    const std::uint64_t length = getLength(ctx);
    const std::uint64_t primes = length + getNumTP(ctx);
    // The 96 bytes are: 10 of head, 8 of hash, 4 of code, 1 random flag, 8 of seed length, 49 of
    // state and two 8-byte counts. Each polynomial adds 51 bytes of header plus 8 x primes x (n +
    // 1). For degree64ThreePrimes (64 coefficients, one polynomial, 4 primes) that is 96 + 256 +
    // 51 + 2080 = 2483.
    EXPECT_EQ(bytes.size(), 96 + 4 * count + polys * (51 + 8 * primes * (n + 1)));

    std::string expected = head(0, 1, static_cast<std::uint32_t>(ET)) + bytesOf(ctx->getHash()) +
                           bytesOf(std::uint32_t{2}) + "\x01" + bytesOf(kStateBytes) + state;
    expected += bytesOf(count);
    for (const int c : coefficientsOf(key))
        expected += bytesOf(std::int32_t{c});
    expected += bytesOf(polys);
    // The first polynomial whole: header, primes, no seed, residues.
    const Polynomial &first = key.getSx(0);
    // The level is written as length - 1, the top level.
    expected += bytesOf(n) + bytesOf(length) + bytesOf(primes) + bytesOf(length - 1);
    // These are the mod-up and NTT flags, which the context test patches at offsets 384 and 385.
    expected += std::string("\x01\x01", 2) + bytesOf(primes);
    for (const std::uint64_t q : getPrimeList(ctx))
        expected += bytesOf(q);
    expected += "\x01" + bytesOf(primes * n);
    for (const std::uint64_t w : first.getData())
        expected += bytesOf(w);
    // Only the prefix through the first polynomial is compared; npos means it matches byte for
    // byte.
    EXPECT_EQ(Quelt::test::firstDifference(bytes.substr(0, expected.size()), expected),
              std::string::npos);
}

} // namespace

TEST(SecretKeyFileTest, FullRecordLayoutForEveryShape) {
    checkFullRecordLayout<EncryptionType::RLWE>(test::degree64ThreePrimes());
    checkFullRecordLayout<EncryptionType::MLWE>(test::rankFourContext());
    checkFullRecordLayout<EncryptionType::MSRLWE>(test::fourSecretContext());
}

namespace {

template <typename Key>
void checkRoundTrips(const std::shared_ptr<ContextContent> &ctx, const Quelt::test::TempFile &file,
                     bool fromCoefficients = true) {
    const std::string &path = file.path();
    // Each call samples a fresh key from the shared generator, so one file is reused with
    // different contents.
    const Key key(ctx);
    const std::string full = fullRecord(key);
    expectSameKey(loaded<Key>(ctx, full), key);
    expectSameKey(loaded<Key>(ctx, seedRecord(key)), key);

    key.save(path);
    EXPECT_EQ(file.read(), full);
    expectSameKey(Key(ctx, path), key);
    key.saveSeedOnly(path);
    // The seed-only file is 71 bytes for every context, since it holds only the state.
    EXPECT_EQ(std::filesystem::file_size(path), 71u);
    expectSameKey(Key(ctx, path), key);
    // Passed as false for RLWE over two secrets, where the coefficient constructor refuses the
    // shape.
    if (!fromCoefficients)
        return;

    // A key made from coefficients: random flag 0, no seed; it stays that way.
    std::vector<int> c = coefficientsOf(key);
    int *data = c.data();
    const Key made(ctx, data);
    const std::string madeBytes = fullRecord(made);
    // Bytes 22 to 30 are the random flag and the 8-byte seed length, both zero. No state follows,
    // so the record is kStateBytes shorter.
    EXPECT_EQ(madeBytes.substr(22, 9), std::string(9, '\0'));
    EXPECT_EQ(madeBytes.size(), full.size() - kStateBytes);
    const Key reloaded = loaded<Key>(ctx, madeBytes);
    expectSameKey(reloaded, made);
    // Rebuilding sx from the same coefficients gives the sampled key's residues exactly.
    EXPECT_EQ(residuesOf(reloaded), residuesOf(key));
    std::ostringstream out;
    // A key loaded from a non-random record stays non-random and refuses the seed-only form.
    expectThrowsMessage([&] { reloaded.saveSeedOnly(out); }, RlweImpl::kNotRandom);
}

} // namespace

TEST(SecretKeyFileTest, RoundTripsOfBothFormsForEveryType) {
    const Quelt::test::TempFile file("secret_key.bin");
    checkRoundTrips<RlweKey>(test::degree64ThreePrimes(), file);
    checkRoundTrips<RlweKey>(test::twoSecretContext(), file, false);
    checkRoundTrips<MlweKey>(test::rankFourContext(), file);
    checkRoundTrips<MsrlweKey>(test::twoSecretContext(), file);
    checkRoundTrips<MsrlweKey>(test::fourSecretContext(), file);
}

TEST(SecretKeyFileTest, SeedOnlyRecordSamplesForTheReceivingContext) {
    auto &gen = UniformRandomBitGenerator::getInstance();
    const auto check = [&](const auto &key, const std::shared_ptr<ContextContent> &other) {
        using Key = std::decay_t<decltype(key)>;
        const std::string bytes = seedRecord(key);
        // The state sits in the last kStateBytes of a seed-only record. Setting the generator to
        // it makes `expected` the key that loading should sample for `other`.
        gen.setState(bytes.substr(bytes.size() - kStateBytes));
        const Key expected(other);
        const Key reloaded = loaded<Key>(other, bytes);
        EXPECT_EQ(reloaded.getContext(), other);
        // The coefficient count follows the receiving context, not the one that wrote the record.
        EXPECT_EQ(coefficientsOf(reloaded).size(), test::secretCoefficientCount(other));
        expectSameKey(reloaded, expected);
    };
    // Another degree; more secrets (each block of h nonzeros).
    check(RlweKey(test::degree64ThreePrimes()), test::otherContext());
    check(MsrlweKey(test::twoSecretContext()), test::fourSecretContext());
}

TEST(SecretKeyFileTest, SaveSeedOnlyOfAKeyFromCoefficientsWritesNothing) {
    std::vector<int> c(64, 0);
    int *data = c.data();
    const RlweKey key(test::degree64ThreePrimes(), data);
    const Quelt::test::TempFile file("secret_key_not_random.bin");
    expectThrowsMessage([&] { key.saveSeedOnly(file.path()); }, RlweImpl::kNotRandom);
    // The refusal comes before the file is opened, so no file is left behind.
    EXPECT_FALSE(std::filesystem::exists(file.path()));

    // The adaptor refuses other options before it writes a field.
    const RlweImpl impl(test::degree64ThreePrimes());
    for (const std::optional<std::uint32_t> option :
         {std::optional<std::uint32_t>(3), std::optional<std::uint32_t>(0),
          std::optional<std::uint32_t>()}) {
        std::ostringstream out;
        // Options 3, 0 and none are refused after only the byte-order byte has been written.
        const detail::CerealAdaptor<const RlweImpl> adaptor(&impl, option);
        expectThrowsMessage([&] { Serialize::save(out, adaptor); },
                            "[save SecretKey] Invalid serialize option");
        EXPECT_EQ(out.str(), "\x01");
    }

    // A path under a directory that does not exist is refused by both save and the loading
    // constructor.
    const std::string missing = file.path() + ".missing/key.bin";
    expectThrowsMessage([&] { key.save(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { RlweKey k(test::degree64ThreePrimes(), missing); },
                        "Cannot open file " + missing);
}

TEST(SecretKeyFileTest, ReadsTheOtherByteOrder) {
    // A full record as a big-endian host writes it: every number reversed,
    // the recorded state (a string) as it is.
    const auto ctx = test::twoSecretContext();
    const MsrlweKey key(ctx);
    const std::string little = fullRecord(key);
    // The state sits at offset 31, after 10 bytes of head, 8 of hash, 4 of code, 1 flag byte and 8
    // of length.
    const std::string state = little.substr(31, kStateBytes);
    const std::uint64_t n = getDegree(ctx);
    const std::uint64_t length = getLength(ctx);
    const std::uint64_t primes = length + getNumTP(ctx);

    // A first byte of 0 marks the big-endian order; the flag byte follows.
    std::string big(1, '\0');
    big += '\0' + bytesOf(std::uint32_t{1}, true) + bytesOf(std::uint32_t{2}, true);
    big += bytesOf(ctx->getHash(), true) + bytesOf(std::uint32_t{2}, true) + "\x01";
    big += bytesOf(kStateBytes, true) + state;
    big += bytesOf(test::secretCoefficientCount(ctx), true);
    for (const int c : coefficientsOf(key))
        big += bytesOf(std::int32_t{c}, true);
    // twoSecretContext gives an MSRLWE key two polynomials.
    big += bytesOf(std::uint64_t{2}, true);
    for (const Polynomial &poly : key.getSxVec().getPolys()) {
        big += bytesOf(n, true) + bytesOf(length, true) + bytesOf(primes, true) +
               bytesOf(length - 1, true) + std::string("\x01\x01", 2) + bytesOf(primes, true);
        for (const std::uint64_t q : getPrimeList(ctx))
            big += bytesOf(q, true);
        big += "\x01" + bytesOf(primes * n, true);
        for (const std::uint64_t w : poly.getData())
            big += bytesOf(w, true);
    }
    // The two records must be the same length, since only the byte order differs.
    ASSERT_EQ(big.size(), little.size());
    expectSameKey(loaded<MsrlweKey>(ctx, big), key);
}

namespace {

// ---------------------------------------------------------------------------
// The generator around seed-only loads
// ---------------------------------------------------------------------------

} // namespace

TEST(SecretKeyFileTest, SeedOnlyLoadsLeaveTheCallersStreamAsItWas) {
    auto &gen = UniformRandomBitGenerator::getInstance();
    test::reseed();
    const std::string good = seedRecord(RlweKey(test::degree64ThreePrimes()));
    const auto tooHeavy = test::withParameter(test::degree64ThreePrimes(),
                                              [](Parameter &p) { p.hamming_weight = 65; });

    // One draw moves the generator off its seeded start. The next four words are recorded and the
    // state restored, so the loop can check both the state and the draws that follow.
    gen.setSeed({5, 6, 7, 8});
    gen();
    const std::string before = gen.getState();
    std::array<std::uint64_t, 4> next{};
    for (auto &w : next)
        w = gen();
    gen.setState(before);

    struct Case {
        const char *name;
        std::shared_ptr<ContextContent> ctx;
        std::string bytes;
        const char *message; // nullptr: the load succeeds
    };
    const std::vector<Case> cases = {
        {"a good record", test::degree64ThreePrimes(), good, nullptr},
        {"a weight the context cannot meet", tooHeavy, good,
         "[sampleHWT] The Hamming weight cannot be met: more blocks than entries, or a weight "
         "above the block length"},
        {"another object code", test::degree64ThreePrimes(),
         secretKeyFilePatched(good, 10, bytesOf(std::uint32_t{3})), kSecretKeyFileVerifier},
        {"a short state", test::degree64ThreePrimes(),
         secretKeyFilePatched(good, 14, bytesOf(std::uint64_t{48})), RlweImpl::kLoadStateLength},
        {"a cut state", test::degree64ThreePrimes(), good.substr(0, 40), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        if (c.message != nullptr)
            expectThrowsMessage([&] { RlweKey k(c.ctx, in); }, c.message);
        else if (c.bytes.size() < good.size())
            EXPECT_THROW(RlweKey k(c.ctx, in), cereal::Exception);
        else
            RlweKey k(c.ctx, in);
        // Every case, whether it loads or throws, must put the generator back to the state it had
        // before.
        EXPECT_EQ(gen.getState(), before);
    }
    // The draws after all the loads must still be those recorded before them.
    for (const std::uint64_t w : next)
        EXPECT_EQ(gen(), w);
}

namespace {

// ---------------------------------------------------------------------------
// Refused records
// ---------------------------------------------------------------------------

} // namespace

TEST(SecretKeyFileTest, TypeAndOptionMessages) {
    const std::string state = UniformRandomBitGenerator::getInstance().getState();
    // The object code 2, the state length and the state, appended to heads of every type and
    // option.
    const std::string seedTail = bytesOf(std::uint32_t{2}) + bytesOf(kStateBytes) + state;
    const char *const typeMessages[] = {
        "[load SecretKey] The serialized secret key is not for MLWE encryption.",
        "[load SecretKey] The serialized secret key is not for RLWE encryption.",
        "[load SecretKey] The serialized secret key is not for MSRLWE encryption."};
    // A record of each other type, in either form, names the receiving type.
    for (std::uint32_t receiving = 0; receiving < 3; ++receiving) {
        for (std::uint32_t stored = 0; stored < 3; ++stored) {
            if (stored == receiving)
                continue;
            // Option 3 also yields the type message, so the type is checked before the option.
            for (const std::uint32_t option : {1u, 2u, 3u}) {
                const std::string bytes = head(0, option, stored) + seedTail;
                std::istringstream in(bytes);
                const auto attempt = [&] {
                    const auto &ctx = test::fourSecretContext();
                    if (receiving == 0)
                        MlweKey k(ctx, in);
                    else if (receiving == 1)
                        RlweKey k(ctx, in);
                    else
                        MsrlweKey k(ctx, in);
                };
                SCOPED_TRACE(testing::Message() << receiving << " " << stored << " " << option);
                expectThrowsMessage(attempt, typeMessages[receiving]);
            }
        }
    }

    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    const std::vector<Case> cases = {
        // With the flag absent no option is read: the next u32 is the type.
        {"flag absent", head(1, std::nullopt, 1) + seedTail, kInvalidOption},
        {"flag absent, wrong type", head(1, std::nullopt, 2) + seedTail, typeMessages[1]},
        {"flag 3 (lowest bit set)", head(3, std::nullopt, 1) + seedTail, kInvalidOption},
        {"option 3", head(0, 3, 1) + seedTail, kInvalidOption},
        {"option 0", head(0, 0, 1) + seedTail, kInvalidOption},
        {"seed-only form, object code 0", head(0, 2, 1) + bytesOf(std::uint32_t{0}),
         kSecretKeyFileVerifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        expectThrowsMessage([&] { RlweKey k(test::degree64ThreePrimes(), in); }, c.message);
    }
    // Only the lowest bit of the flag counts: 2 says present.
    std::istringstream in(head(2, 2, 1) + seedTail);
    // Flag 2 has its lowest bit clear, so the option is present. The record loads and the stream
    // is consumed to its end.
    RlweKey accepted(test::degree64ThreePrimes(), in);
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(SecretKeyFileTest, FullRecordChecksAgainstTheContext) {
    const auto ctx = test::degree64ThreePrimes();
    const RlweKey key(ctx);
    const std::string good = fullRecord(key);
    // Offsets: hash 10, code 18, random flag 22, seed length 23, seed 31,
    // coefficient count 80, coefficients 88, polynomial count 344, the first
    // polynomial at 352 (level at 376, flags at 384 and 385, array at 427).
    ASSERT_EQ(good.size(), 2483u);
    // 2^62, a length or count far beyond the 2483-byte record.
    const std::uint64_t huge = std::uint64_t{1} << 62;

    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    // Keeps the first 22 bytes, sets the flag to 0 and the seed length to 0, then resumes at
    // offset 80. This drops the stored state.
    const std::string withoutSeed = secretKeyFilePatched(good.substr(0, 23), 22, "\x00") +
                                    bytesOf(std::uint64_t{0}) + good.substr(80);
    const std::vector<Case> cases = {
        {"another hash", secretKeyFilePatched(good, 10, bytesOf(ctx->getHash() + 1)),
         kSecretKeyFileVerifier},
        {"object code 3", secretKeyFilePatched(good, 18, bytesOf(std::uint32_t{3})),
         kSecretKeyFileVerifier},
        {"random flag 2", secretKeyFilePatched(good, 22, "\x02"), RlweImpl::kLoadRandomFlag},
        {"random without a seed", secretKeyFilePatched(withoutSeed, 22, "\x01"),
         RlweImpl::kLoadSeedLength},
        {"a seed without random", secretKeyFilePatched(good, 22, std::string(1, '\0')),
         RlweImpl::kLoadSeedLength},
        {"a huge seed length", secretKeyFilePatched(good, 23, bytesOf(huge)),
         RlweImpl::kLoadSeedLength},
        {"a coefficient count of 63", secretKeyFilePatched(good, 80, bytesOf(std::uint64_t{63})),
         RlweImpl::kLoadCoefficientCount},
        {"a huge coefficient count", secretKeyFilePatched(good, 80, bytesOf(huge)),
         RlweImpl::kLoadCoefficientCount},
        {"no polynomial", secretKeyFilePatched(good, 344, bytesOf(std::uint64_t{0})),
         RlweImpl::kLoadPolynomialCount},
        {"a huge polynomial count", secretKeyFilePatched(good, 344, bytesOf(huge)),
         RlweImpl::kLoadPolynomialCount},
        {"a polynomial below the top level",
         secretKeyFilePatched(good, 376, bytesOf(std::uint64_t{1})),
         RlweImpl::kLoadPolynomialShape},
        {"a polynomial in coefficient form", secretKeyFilePatched(good, 385, std::string(1, '\0')),
         RlweImpl::kLoadPolynomialShape},
        {"a polynomial not in mod-up form", secretKeyFilePatched(good, 384, std::string(1, '\0')),
         "[Polynomial::load] Size does not match the context"},
        {"a huge array", secretKeyFilePatched(good, 427, bytesOf(huge)),
         "[Polynomial::load] Array length does not match the header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        expectThrowsMessage([&] { RlweKey k(ctx, in); }, c.message);
    }

    // Another context's record; an RLWE seed-only record over rank 4.
    std::istringstream other(fullRecord(RlweKey(test::otherContext())));
    // The other context's record is refused on its hash. A seed-only record has no hash, so the
    // rank-4 load reaches resampling and hits kRLWEShape.
    expectThrowsMessage([&] { RlweKey k(ctx, other); }, kSecretKeyFileVerifier);
    std::istringstream rankFour(seedRecord(key));
    expectThrowsMessage([&] { RlweKey k(test::rankFourContext(), rankFour); },
                        RlweImpl::kRLWEShape);
}

TEST(SecretKeyFileTest, CutRecordsNameTheShortRead) {
    const auto ctx = test::degree64ThreePrimes();
    const RlweKey key(ctx);
    const std::string full = fullRecord(key);
    const std::string seed = seedRecord(key);
    struct Case {
        std::string bytes;
        const char *message;
    };
    // Each message names the bytes asked for and how many remained. The 4-byte cut leaves 2 for
    // the option word, and 12 leaves 2 of the hash. 50 leaves 19 of the state at 31, and 100
    // leaves 12 of the 256 coefficient bytes at 88. 400 leaves 6 of the 32-byte prime list at 394,
    // and 1000 leaves 565 of the 2048-byte array at 435. 30 bytes of the seed-only record leave 8
    // of its state at 22.
    const std::vector<Case> cases = {
        {"", "Failed to read 1 bytes from input stream! Read 0"},
        {full.substr(0, 1), "Failed to read 1 bytes from input stream! Read 0"},
        {full.substr(0, 4), "Failed to read 4 bytes from input stream! Read 2"},
        {full.substr(0, 12), "Failed to read 8 bytes from input stream! Read 2"},
        {full.substr(0, 50), "Failed to read 49 bytes from input stream! Read 19"},
        {full.substr(0, 100), "Failed to read 256 bytes from input stream! Read 12"},
        {full.substr(0, 400), "Failed to read 32 bytes from input stream! Read 6"},
        {full.substr(0, 1000), "Failed to read 2048 bytes from input stream! Read 565"},
        {full.substr(0, full.size() - 1), "Failed to read 2048 bytes from input stream! Read 2047"},
        {seed.substr(0, 30), "Failed to read 49 bytes from input stream! Read 8"},
    };
    const Quelt::test::TempFile file("secret_key_cut.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::istringstream in(c.bytes);
        expectThrowsMessage<cereal::Exception>([&] { RlweKey k(ctx, in); }, c.message);
        // From a file, the file follows the archive's message.
        file.write(c.bytes);
        // A path load appends ". File: " and the path to the archive's message.
        expectThrowsMessage<cereal::Exception>([&] { RlweKey k(ctx, file.path()); },
                                               c.message + std::string(". File: ") + file.path());
    }
}

// From a file, a record of another context or kind names the file and what
// it holds.
TEST(SecretKeyFileTest, RefusedFilesSayWhatTheyHold) {
    const auto ctx = test::degree64ThreePrimes();
    const Quelt::test::TempFile file("secret_key_refused.bin");
    file.write(fullRecord(RlweKey(test::otherContext())));
    // The message names both hashes through ofAnotherContext.
    expectThrowsMessage([&] { RlweKey k(ctx, file.path()); },
                        Quelt::test::fileRefusal(
                            file.path(), "holds a secret key" + Quelt::test::ofAnotherContext(
                                                                    test::otherContext()->getHash(),
                                                                    "secret key", ctx->getHash())));
    // A seed-only record whose code is that of a ciphertext: a code with no
    // context hash beside it says only that the record is not a secret key.
    std::string seed = seedRecord(RlweKey(ctx));
    // In a seed-only record the object code is followed by the 8-byte state length and the 49-byte
    // state, so it sits 61 bytes from the end.
    const std::size_t code = seed.size() - 4 - 8 - 49;
    ASSERT_EQ(Quelt::test::readLittle(seed, code, 4), 2u);
    seed.replace(code, 4, bytesOf(std::uint32_t{3}));
    file.write(seed);
    expectThrowsMessage([&] { RlweKey k(ctx, file.path()); },
                        Quelt::test::fileRefusal(file.path(), "is not a secret key"));
    std::istringstream stream(seed);
    // The stream form of the same record gives only the generic verifier message.
    expectThrowsMessage([&] { RlweKey k(ctx, stream); }, kSecretKeyFileVerifier);
}

} // namespace Quelt
