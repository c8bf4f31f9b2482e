// The counts, the secret keys after unpacking, embedding and the
// conjugate-invariant form, and the modulus-switch compensation.

#include "Quelt/RingPacker.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/LWE/Context.hpp"
#include "context/ContextContent.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Quelt::test {
namespace {

using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;
using MSRLWEKey = SecretKeyBase<EncryptionType::MSRLWE>;

// Every ring built here takes primes 0, 1 and 2 of `from` at degree 2^log_degree, so keys of
// different degrees share one prime chain. Passing twoSecretContext() gives the two-secret form
// used below.
std::shared_ptr<ContextContent>
ringPackingUtilsRing(u64 log_degree,
                     const std::shared_ptr<ContextContent> &from = degree64ThreePrimes()) {
    return contextFromPrimes(from, log_degree, {0, 1, 2}, {3}, 3);
}

template <EncryptionType ET>
std::vector<int> coefficients(const SecretKeyBase<ET> &key, u64 count) {
    // Copies `count` coefficients with no bound check, so count must not exceed the number of
    // coefficients the key holds.
    const int *c = key.getCoefficients();
    return std::vector<int>(c, c + count);
}

template <EncryptionType ET>
SecretKeyBase<ET> keyOf(const std::shared_ptr<ContextContent> &ctx, std::vector<int> c) {
    // The vector is taken by value, so the pointer handed to the constructor refers to this call's
    // own copy, even when the caller passes a braced list.
    int *data = c.data();
    return SecretKeyBase<ET>(ctx, data);
}

} // namespace

TEST(RingPackingUtilsTest, Counts) {
    const auto d12 = makeContext(ParameterPreset::FGbD12L0);
    const auto d6 = makeContext(ParameterPreset::FGbD6R6L0);
    // 4096 = 2^12: unpacking the degree-4096 ring yields one LWE ciphertext per coefficient.
    EXPECT_EQ(getNumCiphertextsAfterUnPack(d12), 4096U);
    // 4096 / 64 = 64 degree-64 pieces, and composing and mod-packing count the same 64 in the
    // other direction.
    EXPECT_EQ(getNumCiphertextsAfterFullDecompose(d12, d6), 64U);
    EXPECT_EQ(getNumCiphertextsToFullCompose(d6, d12), 64U);
    EXPECT_EQ(getNumCiphertextsToModPack(d6, d12), 64U);
    // The LWE dimension (32) is not read.
    EXPECT_EQ(getNumCiphertextsToModPack(LWE::makeContext(LWE::ParameterPreset::SD3), d12), 4096U);
}

TEST(RingPackingUtilsTest, SecretKeysAfterUnPack) {
    const std::vector<int> s = {1, -1, 0, 1, 1, 0, -1, -1};
    const auto eight = ringPackingUtilsRing(3);
    const RLWEKey sk = keyOf<EncryptionType::RLWE>(eight, s);

    // Rank 2 over degree 4 gives dimension 8, which is the key's degree.
    const auto module = withParameter(ringPackingUtilsRing(2), [](Parameter &p) { p.rank = 2; });
    const auto mlwe = genMLWESecretKeyAfterUnPack(module, sk);
    // The module key interleaves. Component 0 takes the even coefficients s0, s2, s4, s6 = 1, 0,
    // 1, -1, and component 1 takes the odd ones s1, s3, s5, s7 = -1, 1, 0, -1.
    EXPECT_EQ(coefficients(mlwe, 8), (std::vector<int>{1, 0, 1, -1, -1, 1, 0, -1}));
    // Rank 1 over degree 4 is dimension 4, not 8, so the call is refused.
    expectThrowsMessage([&] { genMLWESecretKeyAfterUnPack(ringPackingUtilsRing(2), sk); },
                        "[genMLWESecretKeyAfterUnPack] Input SecretKey degree should be equal to "
                        "the dimension(degree * rank) of MLWE context.");

    const auto lwe = genLWESecretKeyAfterUnPack(LWE::makeContext(8, 2, 50, 40), sk);
    // At dimension 8 the LWE key is the ring key's coefficients unchanged.
    EXPECT_EQ(std::vector<int>(lwe.getCoefficients(), lwe.getCoefficients() + 8), s);
    expectThrowsMessage([&] { genLWESecretKeyAfterUnPack(LWE::makeContext(16, 2, 50, 40), sk); },
                        "[genLWESecretKeyAfterUnPack] Input SecretKey degree should be equal to "
                        "the dimension of LWE context.");
}

TEST(RingPackingUtilsTest, EmbedAndConjugateInvariantKeys) {
    const RLWEKey two = keyOf<EncryptionType::RLWE>(ringPackingUtilsRing(1), {1, -1});
    // Embedding degree 2 into degree 8 puts coefficient i at i * 4: 1 at index 0, -1 at index 4,
    // and zeros elsewhere.
    EXPECT_EQ(coefficients(genEmbedSecretKey(ringPackingUtilsRing(3), two), 8),
              (std::vector<int>{1, 0, 0, 0, -1, 0, 0, 0}));
    const RLWEKey four = keyOf<EncryptionType::RLWE>(ringPackingUtilsRing(2), {1, -1, 0, 1});
    // The first half is the key as given. The second half holds 0 at index 4 and -s_j at index 8 -
    // j, so s1 = -1, s2 = 0 and s3 = 1 land as 1, 0 and -1 at indices 7, 6 and 5.
    EXPECT_EQ(coefficients(genConjInvSecretKey(ringPackingUtilsRing(3), four), 8),
              (std::vector<int>{1, -1, 0, 1, 0, -1, 0, 1}));

    // Two secrets: each block on its own.
    const auto small = ringPackingUtilsRing(1, twoSecretContext());
    const auto big = ringPackingUtilsRing(2, twoSecretContext());
    // Two degree-2 secrets, {1, -1} and {0, 1}, stored one after the other.
    const MSRLWEKey ms = keyOf<EncryptionType::MSRLWE>(small, {1, -1, 0, 1});
    // Each secret is embedded at stride 2 into its own degree-4 block, giving {1, 0, -1, 0} and
    // {0, 0, 1, 0}.
    EXPECT_EQ(coefficients(genEmbedSecretKey(big, ms), 8),
              (std::vector<int>{1, 0, -1, 0, 0, 0, 1, 0}));
    // The single-secret invariant rule runs per block: {1, -1} becomes {1, -1, 0, 1} and {0, 1}
    // becomes {0, 1, 0, -1}.
    EXPECT_EQ(coefficients(genConjInvSecretKey(big, ms), 8),
              (std::vector<int>{1, -1, 0, 1, 0, 1, 0, -1}));

    // n must divide N; the secret counts must agree; 2n for the invariant
    // form.
    expectThrowsMessage([&] { genEmbedSecretKey(ringPackingUtilsRing(1), four); },
                        "[genEmbedSecretKey] The degree of the secret key should divide the degree "
                        "of the context.");
    // Degree 2 divides 8, so this call gets past divisibility and reaches the secret-count check:
    // a two-secret key into a one-secret ring.
    expectThrowsMessage(
        [&] {
            genEmbedSecretKey(ringPackingUtilsRing(3),
                              keyOf<EncryptionType::MSRLWE>(small, {1, 0, 0, 1}));
        },
        "[genEmbedSecretKey] The context should have the secret key's number of secrets.");
    expectThrowsMessage([&] { genConjInvSecretKey(ringPackingUtilsRing(4), four); },
                        "The degree of context_ci should be equal to twice degree of sk");
}

TEST(RingPackingUtilsTest, ModulusSwitchCompensation) {
    const auto fx = makeContext(ParameterPreset::FX);
    EXPECT_EQ(computeModulusSwitchCompensation(fx, fx, 12, 12), 1.0);
    const std::vector<u64> p = getPrimeList(fx);
    // Dropping from level 13 to 12 scales by the prime at index 13, the one removed; going up from
    // 3 to 4 divides by the prime at index 4.
    EXPECT_DOUBLE_EQ(computeModulusSwitchCompensation(fx, fx, 13, 12), static_cast<double>(p[13]));
    EXPECT_DOUBLE_EQ(computeModulusSwitchCompensation(fx, fx, 3, 4),
                     1.0 / static_cast<double>(p[4]));
    // Level 25 lies past the prime chain and is refused.
    expectThrowsMessage([&] { computeModulusSwitchCompensation(fx, fx, 25, 0); },
                        "[computeModulusSwitchCompensation] The level exceeds the prime chain");
}

} // namespace Quelt::test
