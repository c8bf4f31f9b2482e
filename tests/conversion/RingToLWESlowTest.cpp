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
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
};

} // namespace

TEST(RingToLWESlowTest, PairsConvertAndOtherScalesAreRefused) {
    const std::vector<Road> roads = {
        {P::FGb, P::FGbD12L0, L::FGbD12L0, ""},
        {P::Discrete_G8A, P::Discrete_G8A_D12L0, L::Discrete_G8A_LWE, ""},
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
        Encryptor(ctx).encrypt(values, sk, ct, 0, 0);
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
        EXPECT_LT(error, std::exp2(-28.0));
        LWE::Ciphertext single(lwe);
        RingPacker().unPackOneOutput(out, single);
        double value = 0.0;
        LWE::Decryptor(lwe).decrypt(single, genLWESecretKeyAfterUnPack(lwe, sk_small), value);
        EXPECT_LT(std::abs(value - values[0]), std::exp2(-28.0));
    }
}

} // namespace Quelt::test
