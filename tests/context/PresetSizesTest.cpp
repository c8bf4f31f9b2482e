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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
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

// Two plaintexts meet at the higher of their scales, so at level 0 their sum
// reads back by that scale's bound: on FX, 10000 encoded one bit above the
// default plus 10000 at the default is 20000 at twice the default scale,
// past its bound (half the default one, about 16299), and decodes as 20000
// less q_0 / 2^(sf[0] + 1); both at the default, the sum reads back.
TEST(PresetSizesTest, PlaintextSumAtLevelZeroReadsBackByTheHigherScale) {
    const auto ctx = makeContext(ParameterPreset::FX);
    const EnDecoder encoder(ctx);
    const HomEvaluator eval(ctx);
    const double sf0 = getDefaultScaleFactorList(ctx)[0];
    const double period = static_cast<double>(getPrimeList(ctx)[0]) / std::exp2(sf0 + 1);
    const Message half(getLogFullSlots(ctx), 10000.0);
    const Plaintext raised = encoder.encodeWithScale(half, 0, std::exp2(sf0 + 1), true);
    const Plaintext plain = encoder.encode(half, 0, 0);
    Plaintext sum(ctx);
    eval.add(raised, plain, sum);
    EXPECT_NEAR(encoder.decode(sum)[0].real(), 20000.0 - period, 1e-3);
    eval.add(plain, plain, sum);
    EXPECT_NEAR(encoder.decode(sum)[0].real(), 20000.0, 1e-3);
}

// The range docs/practical-notes.md gives for the bounds of levels 1 to the
// encryption level over every preset: from FTxCOEFF's 6.4e10 up to
// KAPLO_3_CLEANING's 2.5e27. Above FVb's 1.8e19 lie only the two cleaning
// presets (KAPLO_2_CLEANING's 1.2e27 and that one) and nine of the ten
// outsourcing companions, from Discrete_G8A_OBTS's 3.6e19 up to
// KAPLO_3_BTS_OUTSOURCE's 9.6e24. Figures as the guide writes them, two
// digits rounded down.
TEST(PresetSizesTest, ReadBackBoundsAboveLevelZeroAcrossThePresets) {
    struct Span {
        std::string name;
        double low = INFINITY, high = 0.0;
        bool outsourcing = false;
    };
    std::vector<Span> spans;
    for (u64 v = 0; v <= kMaxParameterPresetValue; ++v) {
        const auto preset = static_cast<ParameterPreset>(v);
        if (preset == ParameterPreset::CUSTOM)
            continue;
        const Parameter p(preset);
        const ScaleFactors table(preset);
        Span span{p.name, INFINITY, 0.0, p.outsourcing_parameter};
        for (u64 level = 1; level <= p.encryption_level; ++level)
            if (const std::optional<double> bound = presets::readBackBound(
                    PrimeModuli::getChainPrimeList(preset), table.getFactors(), level)) {
                span.low = std::min(span.low, *bound);
                span.high = std::max(span.high, *bound);
            }
        if (span.high > 0.0)
            spans.push_back(span);
    }
    const auto named = [&](const std::string &name) {
        const auto it =
            std::find_if(spans.begin(), spans.end(), [&](const Span &s) { return s.name == name; });
        EXPECT_NE(it, spans.end()) << name;
        return it == spans.end() ? Span{} : *it;
    };
    // A figure m e x of the notes (two digits rounded down): the bound lies
    // in [m, m + 0.1) times 10^x.
    const auto expectFigure = [](double bound, double m, int x, const std::string &what) {
        EXPECT_GE(bound, m * std::pow(10.0, x)) << what;
        EXPECT_LT(bound, (m + 0.1) * std::pow(10.0, x)) << what;
    };
    const auto lowest = std::min_element(
        spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.low < b.low; });
    const auto highest = std::max_element(
        spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.high < b.high; });
    EXPECT_EQ(lowest->name, "FTxCOEFF");
    expectFigure(lowest->low, 6.4, 10, "FTxCOEFF");
    EXPECT_EQ(highest->name, "KAPLO_3_CLEANING");
    expectFigure(highest->high, 2.5, 27, "KAPLO_3_CLEANING");
    expectFigure(named("KAPLO_2_CLEANING").high, 1.2, 27, "KAPLO_2_CLEANING");
    expectFigure(named("Discrete_G8A_OBTS").high, 3.6, 19, "Discrete_G8A_OBTS");
    expectFigure(named("KAPLO_3_BTS_OUTSOURCE").high, 9.6, 24, "KAPLO_3_BTS_OUTSOURCE");
    const double fvb = named("FVb").high;
    expectFigure(fvb, 1.8, 19, "FVb");

    std::set<std::string> above, companions_above;
    u64 companions = 0;
    for (const Span &s : spans) {
        companions += s.outsourcing ? 1 : 0;
        if (s.high <= fvb)
            continue;
        (s.outsourcing ? companions_above : above).insert(s.name);
    }
    EXPECT_EQ(above, (std::set<std::string>{"KAPLO_2_CLEANING", "KAPLO_3_CLEANING"}));
    EXPECT_EQ(companions, 10u);
    EXPECT_EQ(companions_above.size(), 9u);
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
