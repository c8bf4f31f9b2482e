// The ciphertext and switching-key sizes that docs/presets.md gives for each
// preset, against what the library writes for presets small enough to make
// keys for here: the records hold the computed polynomial bytes plus a header
// (and, for a key, per gadget digit its 1024-byte mask seed and the prime
// lists of its polynomials, under 2 kB together). Also the largest value each
// level reads back, against where the encoders and encryptors stop and what
// a decryption returns past it.

#include "../tools/PresetSizes.hpp"
#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

namespace Quelt::test {
namespace {

// A record's bytes beyond its polynomials: headers, counts, flags and the
// prime lists of its polynomials.
constexpr u64 kRecordOverhead = 1024;

u64 sizeOf(const auto &object) {
    std::stringstream stream;
    object.save(stream);
    return stream.str().size();
}

u64 keySize(const EvaluationKey &key) {
    std::stringstream stream;
    Serialize::save(stream, key);
    return stream.str().size();
}

// `digits` gadget digits, each adding a mask seed and list headers.
void expectRecord(u64 written, u64 computed, u64 digits) {
    EXPECT_GE(written, computed + digits * 1024);
    EXPECT_LT(written, computed + digits * 2048 + kRecordOverhead);
}

// A value a millionth inside and outside the bound.
constexpr double kPresetSizesInside = 1.0 - 1e-6, kPresetSizesOutside = 1.0 + 1e-6;

} // namespace

TEST(PresetSizesTest, OneSecretCiphertextAndKeyOfFX) {
    const auto ctx = makeContext(ParameterPreset::FX);
    const Parameter p(ParameterPreset::FX);
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    KeyPack pack(ctx);
    const KeyGenerator generator(ctx, sk, pack);
    generator.genEncKey();
    generator.genMultKey();
    generator.genLeftRotKey(1);
    CiphertextBase<EncryptionType::RLWE> ct(ctx, false, true);
    Encryptor(ctx).encrypt(Message(getLogFullSlots(ctx), 0.5), pack, ct);
    ASSERT_EQ(ct.getLevel(), p.encryption_level);
    expectRecord(sizeOf(ct), presets::ciphertextBytes(p), 0);
    expectRecord(keySize(*pack.getMultKey()), presets::switchingKeyBytes(p), p.gadget_rank);
    expectRecord(keySize(*pack.getLeftRotKey(1, 0)), presets::switchingKeyBytes(p), p.gadget_rank);
}

TEST(PresetSizesTest, MultiSecretCiphertextAndKey) {
    const ParameterPreset preset = ParameterPreset::FGbD12NS2L1;
    const auto ctx = makeContext(preset);
    const Parameter p(preset);
    ASSERT_EQ(p.num_secret, 2u);
    const SecretKeyBase<EncryptionType::MSRLWE> sk(ctx);
    KeyPack pack(ctx);
    KeyGenerator(ctx, sk, pack).genConjKey();
    CiphertextBase<EncryptionType::MSRLWE> ct(ctx, false, true);
    const Message m(getLogFullSlots(ctx), 0.25);
    Encryptor(ctx).encrypt(std::vector<Message>{m, m}, sk, ct);
    ASSERT_EQ(ct.getLevel(), p.encryption_level);
    expectRecord(sizeOf(ct), presets::ciphertextBytes(p), 0);
    expectRecord(keySize(*pack.getConjKey()), presets::switchingKeyBytes(p), p.gadget_rank);
}

// The guide's bound, from the compiled-in primes and scale factors of the
// preset, is the context's, and the encoder takes every message whose slots
// lie within it and refuses one just beyond, at every level of FX and of
// FGbD12NS1L1.
TEST(PresetSizesTest, ReadBackBoundIsWhereTheEncoderStops) {
    for (const ParameterPreset preset : {ParameterPreset::FX, ParameterPreset::FGbD12NS1L1}) {
        const auto ctx = makeContext(preset);
        SCOPED_TRACE(getParameterName(ctx));
        const ScaleFactors table(preset);
        const EnDecoder encoder(ctx);
        for (u64 level = 0; level < getLength(ctx); ++level) {
            SCOPED_TRACE(level);
            const std::optional<double> bound = presets::readBackBound(
                PrimeModuli::getChainPrimeList(preset), table.getFactors(), level);
            ASSERT_TRUE(bound.has_value());
            EXPECT_EQ(bound, presets::readBackBound(getPrimeList(ctx),
                                                    getDefaultScaleFactorList(ctx), level));
            const Message inside(getLogFullSlots(ctx), *bound * kPresetSizesInside);
            const Plaintext p = encoder.encode(inside, level, 0);
            EXPECT_NEAR(encoder.decode(p)[0].real(), inside[0].real(), *bound * 1e-9);
            expectThrowsMessage(
                [&] {
                    encoder.encode(Message(getLogFullSlots(ctx), -*bound * kPresetSizesOutside),
                                   level, 0);
                },
                "[embeddingToN] A scaled value lies outside the range its level can read back.");
        }
    }
}

// Past the bound an encrypted value wraps with no error: 40000 on FX, within
// level 1's bound, comes back from level 0 less q_0 / 2^sf[0] (twice the
// level-0 bound, about 65196).
TEST(PresetSizesTest, ValueBeyondTheLevelZeroBoundWrapsOnLevelDown) {
    const auto ctx = makeContext(ParameterPreset::FX);
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    const KeyPack pack(ctx);
    const HomEvaluator eval(ctx, pack);
    const double value = 40000.0;
    const double period = static_cast<double>(getPrimeList(ctx)[0]) /
                          std::pow(2.0, getDefaultScaleFactorList(ctx)[0]);
    ASSERT_GT(value, *presets::readBackBound(getPrimeList(ctx), getDefaultScaleFactorList(ctx), 0));
    CiphertextBase<EncryptionType::RLWE> ct(ctx, false, true);
    Encryptor(ctx).encrypt(Message(getLogFullSlots(ctx), value), sk, ct, 1, 0);
    Message back;
    Decryptor(ctx).decrypt(ct, sk, back);
    EXPECT_NEAR(back[0].real(), value, 1e-3);
    eval.levelDown(ct, 0, ct);
    Decryptor(ctx).decrypt(ct, sk, back);
    EXPECT_NEAR(back[0].real(), value - period, 1e-3);
}

// The LWE presets: the encryptor takes a value within the bound of its level
// and refuses one just beyond; the value decrypts back.
TEST(PresetSizesTest, LweReadBackBoundIsWhereTheEncryptorStops) {
    for (const LWE::ParameterPreset preset :
         {LWE::ParameterPreset::SD3, LWE::ParameterPreset::SS7}) {
        const auto ctx = LWE::makeContext(preset);
        const ScaleFactors table(preset);
        const LWE::SecretKey sk(ctx);
        for (u64 level = 0; level <= LWE::getEncryptionLevel(ctx); ++level) {
            SCOPED_TRACE(level);
            const std::optional<double> bound = presets::readBackBound(
                PrimeModuli::getPrimeList(preset), table.getFactors(), level);
            ASSERT_TRUE(bound.has_value());
            LWE::Ciphertext ct(ctx);
            LWE::Encryptor(ctx).encrypt(*bound * kPresetSizesInside, sk, ct, level, 0);
            double back = 0.0;
            LWE::Decryptor(ctx).decrypt(ct, sk, back);
            EXPECT_NEAR(back, *bound * kPresetSizesInside, *bound * 1e-9);
            expectThrowsMessage(
                [&] {
                    LWE::Encryptor(ctx).encrypt(-*bound * kPresetSizesOutside, sk, ct, level, 0);
                },
                "[encrypt] The value does not fit the modulus of its level");
        }
    }
}

} // namespace Quelt::test
