// The precision of fresh ciphertexts of FTb (degree 2^15) and FGb (2^16)
// that docs/presets.md gives: full slots of uniform values in [-1, 1] (both
// parts), encrypted at the encryption level with the public or the secret
// key, decrypted; the bits of a slot are -log2 |decrypted - message| of its
// complex value, the measure of the bootstrap precision tables.

#include "Quelt/Encryptor.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

namespace Quelt::test {

// Three messages per key; the mean is over every slot of the three, the
// worst over all of them. The means hold to a few hundredths of a bit from
// key set to key set (and would read one bit higher averaged over the parts
// apart); the worst slot varies by some 0.5 bits, and its floor lies 0.4 bits
// below the lowest the guide gives.
TEST(EncryptorPrecisionSlowTest, FreshCiphertextsOfFTbAndFGb) {
    const struct {
        ParameterPreset preset;
        bool public_key;
        double mean, worst_floor;
    } cases[] = {
        {ParameterPreset::FTb, true, 20.6, 16.4},
        {ParameterPreset::FTb, false, 27.2, 24.5},
        {ParameterPreset::FGb, true, 25.6, 21.3},
        {ParameterPreset::FGb, false, 32.7, 30.0},
    };
    for (const auto &c : cases) {
        const auto ctx = makeContext(c.preset);
        const std::string what =
            getParameterName(ctx) + (c.public_key ? ", public key" : ", secret key");
        SCOPED_TRACE(what);
        const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
        KeyPack pack(ctx);
        KeyGenerator(ctx, sk, pack).genEncKey();
        double mean = 0.0, worst = INFINITY;
        const int messages = 3;
        for (int t = 0; t < messages; ++t) {
            std::mt19937_64 rng(7 + t);
            std::uniform_real_distribution<double> unit(-1.0, 1.0);
            Message m(getLogFullSlots(ctx));
            for (auto &slot : m)
                slot = {unit(rng), unit(rng)};
            CiphertextBase<EncryptionType::RLWE> ct(ctx, false, true);
            if (c.public_key)
                Encryptor(ctx).encrypt(m, pack, ct);
            else
                Encryptor(ctx).encrypt(m, sk, ct);
            ASSERT_EQ(ct.getLevel(), getEncryptionLevel(ctx));
            Message got;
            Decryptor(ctx).decrypt(ct, sk, got);
            const Precision p = precisionBits(got, m);
            mean += p.mean / messages;
            worst = std::min(worst, p.min);
        }
        std::cout << "[ precision ] " << what << ": mean " << mean << ", worst " << worst << "\n";
        EXPECT_NEAR(mean, c.mean, 0.15);
        EXPECT_GE(worst, c.worst_floor);
    }
}

} // namespace Quelt::test
