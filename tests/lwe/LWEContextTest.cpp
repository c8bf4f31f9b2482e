/*
 * Checks how LWE contexts are built, compared, saved to files and loaded back. Preset contexts are
 * checked against a table of expected dimensions, levels, prime lists and hashes. Custom contexts
 * are built from a dimension, a chain length and two prime bit sizes, and each refused input is
 * matched by its exact message. The file tests write a context with saveContextToFile, compare the
 * bytes against the layout lweFile builds, and read them back with makeContextFromFile, checking
 * equality and hash. Each file test works in a temporary directory of its own, held by the
 * fixture.
 */
#include "Quelt/LWE/Context.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "lwe/LWEContext.hpp"
#include "lwe/LWEParameter.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"

#include <cereal/details/helpers.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quelt::LWE {
namespace {

using Quelt::test::expectThrowsMessage;
using Quelt::test::withFile;

using Bytes = std::vector<unsigned char>;

// Hashes and factors computed independently from the prime lists.
struct PresetCase {
    ParameterPreset preset;
    // level is the encryption level, which in every row is one less than the number of primes
    // listed.
    u64 dimension, level;
    // The base prime comes first, followed by the quantize primes.
    std::vector<u64> primes;
    u64 hash;
};

// The table is built once, on the first call, and is returned by reference.
const std::vector<PresetCase> &presetCases() {
    static const std::vector<PresetCase> cases{
        {ParameterPreset::SS7,
         1024,
         7,
         {1125899902124033, 4398044938241, 4398021869569, 4398021345281, 4398018723841,
          4398010859521, 4398007713793, 4398006140929},
         0x46f127cb33526a12ULL},
        {ParameterPreset::SD3,
         32,
         3,
         {140737487306753, 2199020634113, 2199013294081, 2199010148353},
         0x72525cdf9a76976cULL},
        {ParameterPreset::FGbD12L0, 4096, 0, {288230376147386369}, 0x87641f65d24aedc7ULL},
        {ParameterPreset::FGbD12L1,
         4096,
         1,
         {288230376147386369, 4398044938241},
         0xc654ba628a047ed5ULL},
        {ParameterPreset::Discrete_G8A_LWE, 4096, 0, {35184372744193}, 0x4265a4de54d843c8ULL},
    };
    return cases;
}

} // namespace

TEST(LWEContextTest, PresetContexts) {
    for (const PresetCase &c : presetCases()) {
        // Each failure is labelled with the preset's numeric value, so a failing row can be told
        // apart inside the loop.
        SCOPED_TRACE("LWE preset " + std::to_string(static_cast<std::uint32_t>(c.preset)));
        const auto ctx = makeContext(c.preset);
        EXPECT_EQ(getDimension(ctx), c.dimension);
        EXPECT_EQ(getEncryptionLevel(ctx), c.level);
        EXPECT_EQ(getSecurityLevel(ctx), SecurityLevel::SL128);
        EXPECT_EQ(getPrimeList(ctx), c.primes);
        EXPECT_EQ(ctx->getHash(), c.hash);
        // LWE contexts report no NTT form for any of their primes.
        for (const auto &modulus : ctx->getPrimeModuli().getModuli())
            EXPECT_EQ(modulus.getNttType(), NttType::NONE);
    }
}

// SS7 has eight primes and eight factors, one per level, and its last two factors are equal.
TEST(LWEContextTest, DefaultScaleFactors) {
    const std::vector<double> ss7 = getDefaultScaleFactorList(makeContext(ParameterPreset::SS7));
    const std::vector<double> expected{41.99986946420326, 41.99993447412777, 41.99996319546043,
                                       41.99997747013495, 41.99998417751299, 41.99998624132283,
                                       41.99998675727543, 41.99998675727543};
    // ASSERT rather than EXPECT, so the loop below never indexes past a shorter list.
    ASSERT_EQ(ss7.size(), 8u);
    for (u64 l = 0; l < 8; ++l)
        EXPECT_NEAR(ss7[l], expected[l], 1e-12);
    // FGbD12L0 takes the ring preset's first factor.
    EXPECT_EQ(
        getDefaultScaleFactorList(makeContext(ParameterPreset::FGbD12L0)),
        std::vector<double>{ScaleFactors(static_cast<Quelt::ParameterPreset>(44)).getFactors()[0]});
    // FGbD12L1 takes the two factors of the ring preset FGbD12NS1L1, whose
    // primes it holds; level 0's is FGbD12L0's.
    const std::vector<double> l1 =
        getDefaultScaleFactorList(makeContext(ParameterPreset::FGbD12L1));
    // The whole list must match, not just its length.
    EXPECT_EQ(l1, ScaleFactors(Quelt::ParameterPreset::FGbD12NS1L1).getFactors());
    ASSERT_EQ(l1.size(), 2u);
    EXPECT_EQ(l1[0], ScaleFactors(static_cast<Quelt::ParameterPreset>(44)).getFactors()[0]);
    EXPECT_NE(l1[1], 0.0);
}

// The arguments are dimension, chain length, base prime bits and quantize prime bits, in that
// order. A chain length of 3 gives three primes and encryption level 2.
TEST(LWEContextTest, CustomContexts) {
    const auto ctx = makeContext(64, 3, 50, 40);
    EXPECT_EQ(getPrimeList(ctx),
              (std::vector<u64>{1125899906842597, 1099511627689, 1099511627609}));
    EXPECT_EQ(ctx->getHash(), 0xd77269a2a3547db1ULL);
    EXPECT_EQ(getDimension(ctx), 64u);
    EXPECT_EQ(getEncryptionLevel(ctx), 2u);
    EXPECT_EQ(getDefaultScaleFactorList(ctx).size(), 3u);
    // The default factor of the last level is exactly log2 of that level's prime, the third entry
    // in the list above.
    EXPECT_EQ(getDefaultScaleFactorList(ctx)[2], std::log2(1099511627609.0));
    EXPECT_EQ(makeContext(1024, 2, 46, 45)->getHash(), 0x007f8b59713a37e6ULL);
    // A chain length of 50 is the largest accepted (51 is refused below), which gives level 49.
    EXPECT_EQ(getEncryptionLevel(makeContext(16, 50, 50, 40)), 49u);
}

TEST(LWEContextTest, RefusedSizesAndDevices) {
    expectThrowsMessage([] { makeContext(64, 51, 50, 40); }, "[Parameter] Invalid chain_length");
    expectThrowsMessage([] { makeContext(64, 0, 50, 40); }, "[Parameter] Invalid chain_length");
    expectThrowsMessage([] { makeContext(0, 2, 50, 40); }, "[Parameter] Invalid dimension");
    // 62-bit primes are refused, so 61 bits is the widest size accepted.
    expectThrowsMessage([] { makeContext(64, 2, 62, 40); },
                        "[PrimeModuli] Prime size is too big. It should be < 62");
    // Even with valid sizes, the base prime must be wider than the quantize primes.
    expectThrowsMessage([] { makeContext(64, 2, 40, 50); },
                        "[PrimeModuli] Base prime should be greater than quantize primes");
    expectThrowsMessage([] { makeContext(64, 2, 40, 35); },
                        "[PrimeModuli] Quantize primes should be greater than or equal to 36 bit");
    // A preset context given the device list {0} is refused with that device's ID in the message.
    expectThrowsMessage([] { makeContext(ParameterPreset::SS7, {0}); },
                        "Invalid CUDA device ID: 0");
    expectThrowsMessage([] { makeContext(ParameterPreset::CUSTOM); },
                        "Need to specify some parameters in order to use CUSTOM parameters.");
    expectThrowsMessage([] { makeContext(static_cast<ParameterPreset>(6)); },
                        "The input parameter preset is not yet supported.");
    // A null context pointer reaches the accessors as a thrown message, not as a dereference.
    const std::shared_ptr<ContextContent> none;
    expectThrowsMessage([&] { getDimension(none); }, kNullContextMessage);
}

TEST(LWEContextTest, Equality) {
    const auto ss7 = makeContext(ParameterPreset::SS7);
    EXPECT_TRUE(*ss7 == *makeContext(ParameterPreset::SS7));
    EXPECT_TRUE(*ss7 != *makeContext(ParameterPreset::SD3));
    const auto three = makeContext(64, 3, 50, 40);
    const auto four = makeContext(64, 4, 50, 40);
    // Chain lengths 3 and 4 compare equal under == and != while their hashes differ, so the hash
    // also covers the chain length.
    EXPECT_TRUE(*three == *four);
    EXPECT_FALSE(*three != *four);
    EXPECT_NE(three->getHash(), four->getHash());
    // A change of base prime bits, or of dimension on the next line, makes contexts unequal.
    EXPECT_TRUE(*three != *makeContext(64, 3, 51, 40));
    EXPECT_TRUE(*three != *makeContext(128, 3, 50, 40));
    // != is checked both ways between a custom context and a preset one.
    EXPECT_TRUE(*three != *ss7);
    EXPECT_TRUE(*ss7 != *three);
}

namespace {

class LWEContextFileTest : public ::testing::Test {
protected:
    // Every file a test names lies in that test's own temporary directory.
    std::string path(const std::string &name) const { return temp_.file(name); }
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
    static Bytes readBytes(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Truncates on open, so rewriting the same name in a loop leaves no bytes from a longer
    // earlier write.
    static void writeBytes(const std::string &file, const Bytes &bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // A directory of this test's own, removed with its files afterwards.
    const Quelt::test::TempDirectory temp_{
        std::string("lwe_context_file_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // Declared after temp_, so it is bound only once temp_ exists; swapping the two members would
    // bind it to an unbuilt object.
    const std::filesystem::path &dir_ = temp_.path();
};

// preset, dimension, base_bits, quantize_bits, chain_length.
Bytes lweFile(const std::vector<u64> &fields, bool big_endian) {
    // The first byte is the byte-order flag: 0 for big-endian fields, 1 for little-endian.
    Bytes bytes{static_cast<unsigned char>(big_endian ? 0 : 1)};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The preset field takes 4 bytes and every other field 8, so five fields make 1 + 4 + 4 ×
        // 8 = 37 bytes.
        const int width = i == 0 ? 4 : 8;
        for (int k = 0; k < width; ++k) {
            // For a big-endian preset field (width 4), k = 0 gives shift 24, so the most
            // significant byte is written first.
            const int shift = 8 * (big_endian ? width - 1 - k : k);
            // The cast keeps only the low byte of the shifted value.
            bytes.push_back(static_cast<unsigned char>(fields[i] >> shift));
        }
    }
    return bytes;
}

} // namespace

TEST_F(LWEContextFileTest, PresetFileIsByteExactAndReloadsEqual) {
    const auto ctx = makeContext(ParameterPreset::SS7);
    saveContextToFile(ctx, path("ss7"));
    const Bytes bytes = readBytes(path("ss7"));
    ASSERT_EQ(bytes.size(), 37u);
    // A preset is saved as its preset number with zero bit sizes; SS7 is stored as preset 0 with
    // dimension 1024 and chain length 8.
    EXPECT_EQ(bytes, lweFile({0, 1024, 0, 0, 8}, false));
    const auto reloaded = makeContextFromFile(path("ss7"));
    EXPECT_TRUE(*reloaded == *ctx);
    EXPECT_EQ(reloaded->getHash(), ctx->getHash());
}

TEST_F(LWEContextFileTest, CustomFileReloadsTheSamePrimes) {
    const auto ctx = makeContext(64, 3, 50, 40);
    saveContextToFile(ctx, path("custom"));
    // Custom contexts are saved under preset 2 with all four of their sizes.
    EXPECT_EQ(readBytes(path("custom")), lweFile({2, 64, 50, 40, 3}, false));
    const auto reloaded = makeContextFromFile(path("custom"));
    EXPECT_TRUE(*reloaded == *ctx);
    EXPECT_EQ(reloaded->getHash(), ctx->getHash());
    EXPECT_EQ(getPrimeList(reloaded), getPrimeList(ctx));
}

TEST_F(LWEContextFileTest, BigEndianShortAndInvalidFiles) {
    writeBytes(path("be"), lweFile({2, 64, 50, 40, 3}, true));
    // The big-endian file loads to the same hash as the little-endian custom context in the
    // previous test.
    EXPECT_EQ(makeContextFromFile(path("be"))->getHash(), 0xd77269a2a3547db1ULL);
    writeBytes(path("be_preset"), lweFile({1, 0, 0, 0, 0}, true));
    // Preset 1 takes its dimension of 32 from the preset, not from the zero stored in the file.
    EXPECT_EQ(getDimension(makeContextFromFile(path("be_preset"))), 32u);

    Bytes bytes = lweFile({0, 1024, 0, 0, 8}, false);
    // One byte short: the last field cannot be read in full, and the read throws cereal's
    // exception.
    bytes.pop_back();
    writeBytes(path("short"), bytes);
    EXPECT_THROW(makeContextFromFile(path("short")), cereal::Exception);
    expectThrowsMessage([&] { makeContextFromFile(path("missing")); },
                        "Cannot open file " + path("missing"));
    // The directory itself cannot be opened as a file for writing.
    expectThrowsMessage(
        [&] { saveContextToFile(makeContext(ParameterPreset::SD3), dir_.string()); },
        "Cannot open file " + dir_.string());

    writeBytes(path("preset"), lweFile({9, 1024, 0, 0, 8}, false));
    expectThrowsMessage(
        [&] { makeContextFromFile(path("preset")); },
        withFile("The input parameter preset is not yet supported.", path("preset")));
    const std::string length = "[Parameter] Invalid chain_length";
    const std::string too_big = "[PrimeModuli] Prime size is too big. It should be < 62";
    for (const auto &[bad, message] :
         {std::pair{std::vector<u64>{2, 64, 50, 40, 0}, length},
          std::pair{std::vector<u64>{2, 0, 50, 40, 3},
                    std::string("[Parameter] Invalid dimension")},
          std::pair{std::vector<u64>{2, 64, 50, 40, 51}, length},
          std::pair{std::vector<u64>{2, 64, 99, 40, 3}, too_big},
          std::pair{std::vector<u64>{2, 64, 50, ~u64{0}, 3}, too_big}}) {
        writeBytes(path("bad"), lweFile(bad, false));
        expectThrowsMessage([&] { makeContextFromFile(path("bad")); },
                            withFile(message, path("bad")));
    }
}

TEST_F(LWEContextFileTest, DimensionsWhoseVectorsCannotExistAreRefused) {
    // A dimension of 2^63 with two primes makes a vector of 2^64 words, which
    // a 64-bit count reads as 0: refused before any prime is sought or any
    // word drawn.
    auto &generator = UniformRandomBitGenerator::getInstance();
    // The generator state is saved to show that a refusal here consumes no random words.
    const std::string state = generator.getState();
    writeBytes(path("huge"), lweFile({2, u64{1} << 63, 50, 40, 2}, false));
    // The file is still the usual 37 bytes; only the value of the dimension makes it invalid.
    ASSERT_EQ(readBytes(path("huge")).size(), 37u);
    expectThrowsMessage([&] { makeContextFromFile(path("huge")); },
                        withFile(kVectorTooLargeMessage, path("huge")));
    // A dimension of 2^62 + 1 with four primes needs 2^64 + 4 words, which wraps to 4, and is
    // refused in the same way.
    expectThrowsMessage([] { makeContext((u64{1} << 62) + 1, 4, 50, 40); }, kVectorTooLargeMessage);
    EXPECT_EQ(generator.getState(), state);
}

// A context file states an LWE dimension of at most 2^17, the largest ring
// degree of a preset; a context of a wider dimension is refused before its
// file is opened (the file could not be read back), and one at the bound
// makes the round trip.
TEST_F(LWEContextFileTest, SavedDimensionsAreThoseAFileMayState) {
    expectThrowsMessage(
        [&] { saveContextToFile(makeContext((u64{1} << 17) + 1, 2, 50, 40), path("wide")); },
        "[saveContextToFile] An LWE context of dimension above 2^17 cannot be "
        "saved to a context file");
    // The refusal comes before the file is created.
    EXPECT_FALSE(std::filesystem::exists(path("wide")));
    // A dimension of exactly 2^17 with chain length 50 and 60-bit base primes saves and reloads to
    // the same hash.
    const auto ctx = makeContext(u64{1} << 17, 50, 60, 40);
    saveContextToFile(ctx, path("bound"));
    EXPECT_EQ(readBytes(path("bound")), lweFile({2, u64{1} << 17, 60, 40, 50}, false));
    EXPECT_EQ(makeContextFromFile(path("bound"))->getHash(), ctx->getHash());
}

} // namespace Quelt::LWE
