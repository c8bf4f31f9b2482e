// Loads of seeded ciphertext records at degree 2^16: what they allocate
// follows the file's size (CiphertextSeedTest shows it at 2^14).

#include "Quelt/Context.hpp"
#include "support/CiphertextRecords.hpp"

#include <gtest/gtest.h>

using namespace Quelt;

// A 126 KB record of 100 seeds over 24 primes would regenerate 1.26 GB if
// its seeds were regenerated as they are read.
TEST(CiphertextSeedSlowTest, SeededLoadsStayWithinTheirFileSize) {
    const auto ctx = makeContext(16, 24, 50, 40, 50, 4);
    test::expectSeededLoadsWithinTheirSize<EncryptionType::RLWE>(ctx, 1, 100);
    test::expectSeededLoadsWithinTheirSize<EncryptionType::MLWE>(ctx, 1, 100);
    test::expectSeededLoadsWithinTheirSize<EncryptionType::MSRLWE>(
        genMultiSecretContext(ctx, "Degree16NS16", 16), 2, 17);
}
