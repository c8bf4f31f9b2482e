/*
 * Tests context files written by `saveContextToFile` and read by `makeContextFromFile`. A file is
 * one endianness flag byte, a 4-byte preset field and nine 8-byte fields. `contextFile` builds
 * expected bytes from a field list, and `appendLittle` and `appendBig` write the two byte orders.
 * The tests compare saved files byte for byte and check that reloads match the source in equality,
 * hash and prime list. They also check refusals of rings that cannot be saved, unopenable or
 * truncated files, and out-of-range fields. The fixture gives each test its own temporary
 * directory, so tests never read each other's files.
 */
#include "Quelt/Context.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"

#include <cereal/details/helpers.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;
using Quelt::test::withFile;

using Bytes = std::vector<unsigned char>;

// `readBytes` and `writeBytes` move raw files in and out of byte vectors, so tests can compare or
// forge exact file contents.
class ContextFileTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return temp_.file(name); }

    static Bytes readBytes(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeBytes(const std::string &file, const Bytes &bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // A directory of this test's own, removed with its files afterwards.
    const Quelt::test::TempDirectory temp_{
        std::string("context_file_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // `dir_` refers into `temp_`, declared just above, so `temp_` is initialized first and the
    // reference is valid.
    const std::filesystem::path &dir_ = temp_.path();
};

// Writes the low `width` bytes of `value`, least significant first; higher bytes are dropped.
void appendLittle(Bytes &bytes, u64 value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// Same bytes as `appendLittle`, most significant first.
void appendBig(Bytes &bytes, u64 value, int width) {
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// preset, log_degree, encryption_level, gadget_rank, log_bpsize, log_tpsize,
// log_qpsize, chain_length, rank, num_secret.
Bytes contextFile(const std::vector<u64> &fields, bool big_endian) {
    // Flag byte: 1 marks little-endian, 0 big-endian.
    Bytes bytes{static_cast<unsigned char>(big_endian ? 0 : 1)};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Only the preset field is 4 bytes; ten fields give 1 + 4 + 9 × 8 = 77 bytes.
        const int width = i == 0 ? 4 : 8;
        big_endian ? appendBig(bytes, fields[i], width) : appendLittle(bytes, fields[i], width);
    }
    return bytes;
}

} // namespace

TEST_F(ContextFileTest, PresetFileIsByteExactAndReloadsEqual) {
    const auto ctx = makeContext(ParameterPreset::FGb);
    saveContextToFile(ctx, path("fgb"));
    const Bytes bytes = readBytes(path("fgb"));
    ASSERT_EQ(bytes.size(), 77u);
    // A preset file carries its id, log degree, level, gadget rank and chain length, with the
    // three bit-size fields written as zeros.
    EXPECT_EQ(bytes, contextFile({3, 16, 12, 5, 0, 0, 0, 25, 1, 1}, false));
    const auto reloaded = makeContextFromFile(path("fgb"));
    EXPECT_TRUE(*reloaded == *ctx);
    EXPECT_EQ(reloaded->getHash(), ctx->getHash());
    EXPECT_EQ(getPrimeList(reloaded), getPrimeList(ctx));
}

TEST_F(ContextFileTest, CustomFileKeepsSizesRankAndSecrets) {
    const auto ctx = makeContext(10, 5, 50, 40, 51, 3, 1, 3);
    saveContextToFile(ctx, path("custom"));
    // Bit sizes in the order base, temporary, quantize.
    EXPECT_EQ(readBytes(path("custom")), contextFile({21, 10, 4, 3, 50, 51, 40, 5, 1, 3}, false));
    const auto reloaded = makeContextFromFile(path("custom"));
    EXPECT_TRUE(*reloaded == *ctx);
    EXPECT_EQ(reloaded->getHash(), ctx->getHash());
    EXPECT_EQ(getPrimeList(reloaded), getPrimeList(ctx));
    EXPECT_EQ(getNumSecret(reloaded), 3u);
    EXPECT_EQ(getLength(reloaded), 5u);
    EXPECT_EQ(getEncryptionLevel(reloaded), 4u);
}

TEST_F(ContextFileTest, MultiSecretVariantsReloadAsThePlainPreset) {
    const auto base = makeContext(ParameterPreset::FGbL0);
    const auto renamed = makeContext(ParameterPreset::FGbL0, "renamed", 4, false, false);
    const auto copy = genMultiSecretContext(base, "copy", 2);
    for (const auto &ctx : {renamed, copy}) {
        saveContextToFile(ctx, path("ms"));
        // Byte 69 is 1 + 4 + 8 × 8, the low byte of the tenth field, the secret count, in
        // little-endian order.
        EXPECT_EQ(readBytes(path("ms"))[69], static_cast<unsigned char>(getNumSecret(ctx)));
        const auto reloaded = makeContextFromFile(path("ms"));
        // The reload comes back as the plain preset with one secret, yet equality and hash still
        // match the saved variant.
        EXPECT_EQ(getParameterName(reloaded), "FGbL0");
        EXPECT_EQ(getNumSecret(reloaded), 1u);
        EXPECT_TRUE(*reloaded == *ctx);
        EXPECT_EQ(reloaded->getHash(), ctx->getHash());
    }
}

TEST_F(ContextFileTest, VariantsOfAnotherRingAreNotSaved) {
    const std::string message = "[saveContextToFile] A context with a doubled degree or cyclic "
                                "transforms cannot be saved to a context file";
    const auto doubled = makeContext(ParameterPreset::FGfO0, "doubled", 1, false, true);
    const auto cyclic = makeContext(ParameterPreset::FGfO0, "cyclic", 1, true, false);
    // A one-byte file is placed first so the test can see whether a refused save touched it.
    writeBytes(path("kept"), {42});
    expectThrowsMessage([&] { saveContextToFile(doubled, path("kept")); }, message);
    expectThrowsMessage([&] { saveContextToFile(cyclic, path("kept")); }, message);
    // Refused before the file is opened: the old contents stay.
    EXPECT_EQ(readBytes(path("kept")), Bytes{42});
    // A multi-secret copy of the cyclic context is refused the same way, and no file is created.
    expectThrowsMessage(
        [&] { saveContextToFile(genMultiSecretContext(cyclic, "c2", 2), path("new")); }, message);
    EXPECT_FALSE(std::filesystem::exists(path("new")));
}

TEST_F(ContextFileTest, BigEndianFilesAreRead) {
    // The same custom fields in big-endian order reload as the context built directly from those
    // sizes.
    writeBytes(path("be_custom"), contextFile({21, 10, 4, 3, 50, 51, 40, 5, 1, 2}, true));
    const auto custom = makeContextFromFile(path("be_custom"));
    const auto expected = makeContext(10, 5, 50, 40, 51, 3, 1, 2);
    EXPECT_TRUE(*custom == *expected);
    EXPECT_EQ(custom->getHash(), expected->getHash());
    EXPECT_EQ(getNumSecret(custom), 2u);

    writeBytes(path("be_preset"), contextFile({43, 16, 0, 1, 0, 0, 0, 1, 1, 1}, true));
    EXPECT_EQ(getParameterPreset(makeContextFromFile(path("be_preset"))), ParameterPreset::FGbL0);
}

TEST_F(ContextFileTest, OpeningAndShortFiles) {
    const auto ctx = makeContext(ParameterPreset::FGbL0);
    expectThrowsMessage([&] { makeContextFromFile(path("missing")); },
                        "Cannot open file " + path("missing"));
    // A directory path cannot be opened as an output file.
    expectThrowsMessage([&] { saveContextToFile(ctx, dir_.string()); },
                        "Cannot open file " + dir_.string());
    saveContextToFile(ctx, path("full"));
    Bytes bytes = readBytes(path("full"));
    // Dropping the final byte leaves 7 of the last field's 8 bytes; cereal's read error names the
    // file.
    bytes.resize(76);
    writeBytes(path("short"), bytes);
    expectThrowsMessage<cereal::Exception>(
        [&] { makeContextFromFile(path("short")); },
        "Failed to read 8 bytes from input stream! Read 7. File: " + path("short"));
    // The second argument lists device ids; asking for device 0 is refused.
    expectThrowsMessage([&] { makeContextFromFile(path("full"), {0}); },
                        "Invalid CUDA device ID: 0");
}

TEST_F(ContextFileTest, OutOfRangeContentsAreRefused) {
    writeBytes(path("preset"), contextFile({120, 16, 0, 1, 0, 0, 0, 1, 1, 1}, false));
    const std::string unsupported = "The input parameter preset is not yet supported.";
    expectThrowsMessage([&] { makeContextFromFile(path("preset")); },
                        withFile(unsupported, path("preset")));
    // Also refused is the largest value the 4-byte preset field can hold.
    writeBytes(path("preset_max"), contextFile({0xffffffff, 16, 0, 1, 0, 0, 0, 1, 1, 1}, false));
    expectThrowsMessage([&] { makeContextFromFile(path("preset_max")); },
                        withFile(unsupported, path("preset_max")));
    // Custom sizes: log_degree, chain_length, gadget_rank, rank and bit sizes
    // out of range. Every refusal names the file.
    const std::string degree = "[Parameter] Invalid log_degree";
    const std::string length = "[Parameter] Invalid chain_length";
    const std::string too_big = "[PrimeModuli] Prime size is too big. It should be < 62";
    // Each case changes one field of the valid custom row, so each message is due to that field
    // alone.
    const std::vector<std::pair<std::vector<u64>, std::string>> bad{
        {{21, 64, 4, 3, 50, 51, 40, 5, 1, 1}, degree},
        {{21, ~u64{0}, 4, 3, 50, 51, 40, 5, 1, 1}, degree},
        {{21, 10, 4, 3, 50, 51, 40, 0, 1, 1}, length},
        {{21, 10, 4, 3, 50, 51, 40, 51, 1, 1}, length},
        {{21, 10, 4, 0, 50, 51, 40, 5, 1, 1}, "[Parameter] Invalid gadget_rank"},
        {{21, 10, 4, 3, 50, 51, 40, 5, 2, 1},
         "[Parameter] custom parameter with rank > 1 is not supported."},
        {{21, 10, 4, 3, 70, 51, 40, 5, 1, 1}, too_big},
        {{21, 10, 4, 3, 50, 0, 40, 5, 1, 1},
         "[PrimeModuli] log_tpsize should be greater than log_qpsize + (log_bpsize - "
         "log_qpsize)/numTP"},
        {{21, 10, 4, 3, 50, 51, ~u64{0}, 5, 1, 1}, too_big},
        {{21, 10, 4, 3, 40, 51, 50, 5, 1, 1},
         "[PrimeModuli] Base prime should be greater than quantize primes"},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Names the failing case by its index.
        SCOPED_TRACE("case " + std::to_string(i));
        writeBytes(path("bad"), contextFile(bad[i].first, false));
        expectThrowsMessage([&] { makeContextFromFile(path("bad")); },
                            withFile(bad[i].second, path("bad")));
    }
    // A gadget rank beyond the chain length (up to 50) is in range: one
    // temporary prime. Beyond 50 every key would hold digits no chain fills.
    writeBytes(path("wide_gadget"), contextFile({21, 10, 4, 50, 50, 51, 40, 5, 1, 1}, false));
    EXPECT_EQ(getNumTP(makeContextFromFile(path("wide_gadget"))), 1u);
    writeBytes(path("wider_gadget"), contextFile({21, 10, 4, ~u64{0}, 50, 51, 40, 5, 1, 1}, false));
    expectThrowsMessage([&] { makeContextFromFile(path("wider_gadget")); },
                        withFile("[Parameter] Invalid gadget_rank", path("wider_gadget")));
}

} // namespace Quelt
