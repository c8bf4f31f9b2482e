// Ring to LWE from presets of degree 2^16: decompose into the ring of degree
// 4096, then unPack into the LWE preset of that ring. The presets made for
// each other convert at their precision; a ring preset whose level-0 scale
// is not the LWE preset's is refused by decompose, which names the scale
// factors and the LWE preset made for the ring preset (or that there is
// none), and leaves its output as it was.

#include "Quelt/RingPacker.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "lwe/LWEParameter.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using RingCt = CiphertextBase<EncryptionType::RLWE>;
using RingKey = SecretKeyBase<EncryptionType::RLWE>;
using P = ParameterPreset;
using L = LWE::ParameterPreset;

constexpr const char *kIncompatible =
    "[setContext] Input context is not compatible with the ciphertext.";

struct Road {
    P ring;
    P small;
    L lwe;
    // Empty for a pair that converts.
    std::string note;
    // The level of the ring ciphertext, and the bits of precision the
    // conversion keeps at least (-log2 of the largest error).
    u64 level = 0;
    double floor_bits = 28.0;
};

} // namespace

TEST(RingToLWESlowTest, PairsConvertAndOtherScalesAreRefused) {
    const std::vector<Road> roads = {
        {P::FGb, P::FGbD12L0, L::FGbD12L0, ""},
        {P::Discrete_G8A, P::Discrete_G8A_D12L0, L::Discrete_G8A_LWE, ""},
        // FGbD12NS1L1 holds FGb's first two primes at FGb's scales, and
        // FGbD12L1 those of FGbD12NS1L1: the road runs at level 1.
        // Measured: 2^-35.2 (ring), 2^-36.7 (LWE).
        {P::FGb, P::FGbD12NS1L1, L::FGbD12L1, "", 1, 33.0},
        {P::FGbSSE, P::FGbD12L0, L::FGbD12L0, "No LWE preset is made for FGbSSE."},
        {P::FFF, P::FGbD12L0, L::FGbD12L0, "No LWE preset is made for FFF."},
        {P::FGxCOEFF, P::FGbD12L0, L::FGbD12L0, "No LWE preset is made for FGxCOEFF."},
        {P::FGbL7, P::FGbD12L0, L::FGbD12L0, "No LWE preset is made for FGbL7."},
        {P::Discrete_G10A, P::Discrete_G8A_D12L0, L::Discrete_G8A_LWE,
         "No LWE preset is made for Discrete_G10A."},
    };
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const Road &road : roads) {
        const auto ctx = makeContext(road.ring);
        const auto small = makeContext(road.small);
        const auto lwe = LWE::makeContext(road.lwe);
        SCOPED_TRACE(getParameterName(ctx));
        const RingKey sk(ctx);
        const RingKey sk_small(small);
        const RingSwitchKey key = KeyGenerator(ctx, sk).genDecomposeKey(ctx, sk_small);
        std::vector<double> values(getDegree(ctx));
        for (double &v : values)
            v = dist(rng);
        RingCt ct(ctx, false, false);
        Encryptor(ctx).encrypt(values, sk, ct, road.level, 0);
        RingCt out(small, false, false);
        for (u64 i = 0; i < out.getNumPoly(); ++i)
            fillResidues(out.getPoly(i), i + 1);
        std::vector<RingCt *> outs{&out};
        if (!road.note.empty()) {
            const auto before = ciphertextWords(out);
            expectThrowsMessage([&] { RingPacker().decompose(ct, key, outs); },
                                withDetail(kIncompatible, scaleDiffers(0, ctx, small)) + " " +
                                    road.note);
            EXPECT_EQ(ciphertextWords(out), before);
            continue;
        }
        // Class 0 of the message in the small ring, then its coefficient 0
        // as an LWE ciphertext.
        RingPacker().decompose(ct, key, outs);
        std::vector<double> got;
        Decryptor(small).decrypt(out, sk_small, got);
        const u64 m = getDegree(ctx) / getDegree(small);
        double error = 0.0;
        for (u64 j = 0; j < got.size(); ++j)
            error = std::max(error, std::abs(got[j] - values[j * m]));
        // Measured: 2^-35 (FGb), 2^-29.8 (Discrete_G8A).
        EXPECT_EQ(out.getLevel(), road.level);
        EXPECT_LT(error, std::exp2(-road.floor_bits));
        LWE::Ciphertext single(lwe);
        RingPacker().unPackOneOutput(out, single);
        EXPECT_EQ(single.getLevel(), road.level);
        double value = 0.0;
        LWE::Decryptor(lwe).decrypt(single, genLWESecretKeyAfterUnPack(lwe, sk_small), value);
        const double lwe_error = std::abs(value - values[0]);
        std::cout << getParameterName(ctx) << " to " << getParameterName(small) << " to "
                  << LWE::Parameter(road.lwe).name << " at level " << road.level << ": ring "
                  << -std::log2(error) << " bits, LWE " << -std::log2(lwe_error) << " bits\n";
        EXPECT_LT(lwe_error, std::exp2(-road.floor_bits));
    }
}

} // namespace Quelt::test
