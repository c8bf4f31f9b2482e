// Modulus packing of LWE and MLWE ciphertexts into one MLWE or RLWE
// ciphertext, decrypted against the packed messages, and its refusals in
// order.

#include "Quelt/RingPacker.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "context/ContextContent.hpp"
#include "conversion/ConversionTestSupport.hpp"
#include "foundation/WordArith.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace Quelt::test {
namespace {

using RingCt = CiphertextBase<EncryptionType::RLWE>;
using ModuleCt = CiphertextBase<EncryptionType::MLWE>;
using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;
using MLWEKey = SecretKeyBase<EncryptionType::MLWE>;

// The packed errors are sums of one key-switching error per group and the
// inputs' own errors: far below 2^-16 of the scale on these contexts.
constexpr double kRingPackerModPackBound = 1.0 / (1 << 16);

// N LWE encryptions of the values.
std::vector<LWE::Ciphertext> encryptAll(const std::vector<double> &values,
                                        const LWE::SecretKey &sk) {
    // The encryptor is built from the key's own context, so each ciphertext is encrypted on the
    // same LWE parameters as the key it is later decrypted against.
    const LWE::Encryptor enc(sk.getContext());
    // Every slot is preallocated on the key's context so that encrypt writes into an existing
    // ciphertext; an empty values vector gives an empty result.
    std::vector<LWE::Ciphertext> cts(values.size(), LWE::Ciphertext(sk.getContext()));
    for (u64 i = 0; i < values.size(); ++i)
        enc.encrypt(values[i], sk, cts[i]);
    return cts;
}

// The returned pointers address elements of v, so they stay valid only while v lives and is not
// resized; modPack takes its inputs as such pointer vectors.
template <typename T>
std::vector<const T *> pointers(const std::vector<T> &v) {
    std::vector<const T *> p;
    for (const T &x : v)
        p.push_back(&x);
    return p;
}

// A thin wrapper over makeContext that gives every preset used by these tests one place to be
// built.
std::shared_ptr<ContextContent> ringPackerModPackPreset(ParameterPreset p) {
    return makeContext(p);
}

} // namespace

// Sixty-four LWE ciphertexts are packed into one MLWE ciphertext on the d6 context, and each
// decrypted coefficient i must match input i.
TEST(RingPackerModPackTest, LWEIntoModuleOfRankSixtyFour) {
    const auto d12 = ringPackerModPackPreset(ParameterPreset::FGbD12L0);
    const auto d6 = ringPackerModPackPreset(ParameterPreset::FGbD6R6L0);
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    const LWE::SecretKey in_sk(lwe);
    const MLWEKey out_sk(d6);
    // The generator runs on d12 rather than d6 because the later check at the wrong-degree case
    // requires the key context to have the output's degree times its rank over the output's
    // primes.
    const ModPackKeyBundle keys = KeyGenerator(d12).genModPackKeyBundle(in_sk, out_sk);
    // One key per LWE input: 64 inputs give 64 keys here.
    ASSERT_EQ(keys.getNumKeys(), 64U);
    const std::vector<double> v = uniformValues(64, 1);
    const std::vector<LWE::Ciphertext> ins = encryptAll(v, in_sk);
    ModuleCt out(d6, false, false);
    RingPacker().modPack(pointers(ins), keys, out);
    EXPECT_EQ(out.getEncodingType(), EncodingType::COEFFICIENT);
    // A packed result carries coefficient encoding and the full slot count of its output context.
    EXPECT_EQ(out.getLogSlots(), getLogFullSlots(d6));
    std::vector<double> got;
    Decryptor(d6).decrypt(out, out_sk, got);
    for (u64 i = 0; i < 64; ++i)
        ASSERT_NEAR(got[i], v[i], kRingPackerModPackBound) << i;
}

TEST(RingPackerModPackTest, LWEIntoRingOfTheSamePrimes) {
    // SD3: the LWE primes are the ring's first four.
    const auto ring = ringPackerModPackPreset(ParameterPreset::SD3);
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::SD3);
    const LWE::SecretKey in_sk(lwe);
    const RLWEKey out_sk(ring);
    const ModPackKeyBundle keys = KeyGenerator(ring).genModPackKeyBundle(in_sk, out_sk);
    // The SD3 LWE dimension is 32, and the bundle holds 32 keys.
    ASSERT_EQ(keys.getNumKeys(), 32U);
    // One LWE ciphertext per ring coefficient, so the value count equals the ring degree.
    const std::vector<double> v = uniformValues(getDegree(ring), 2);
    const std::vector<LWE::Ciphertext> ins = encryptAll(v, in_sk);
    RingCt out(ring, false, false);
    RingPacker().modPack(pointers(ins), keys, out);
    std::vector<double> got;
    Decryptor(ring).decrypt(out, out_sk, got);
    for (u64 i = 0; i < v.size(); ++i)
        ASSERT_NEAR(got[i], v[i], kRingPackerModPackBound) << i;
    // The result replaces the output whole, whatever state it was in: an
    // output in the mod-up state (whose limbs the copies cannot fill) gets
    // the same ciphertext.
    RingCt raised(ring, true, true);
    // Packing the same inputs with the same keys into a differently constructed output must give
    // byte-identical results, which shows the output's prior state does not leak into the result.
    RingPacker().modPack(pointers(ins), keys, raised);
    EXPECT_FALSE(raised.isModUp());
    EXPECT_EQ(streamBytes(raised), streamBytes(out));
}

// The output may be one of the inputs: they are read before it is replaced.
TEST(RingPackerModPackTest, OutputMayBeAnInput) {
    const auto d12 = ringPackerModPackPreset(ParameterPreset::FGbD12L0);
    const auto d6 = ringPackerModPackPreset(ParameterPreset::FGbD6R6L0);
    // The input and output keys are distinct keys on the same context, so the single key in the
    // bundle performs a real key switch rather than an identity.
    const MLWEKey in_sk(d6), out_sk(d6);
    const ModPackKeyBundle keys = KeyGenerator(d12).genModPackKeyBundle(in_sk, out_sk);
    ASSERT_EQ(keys.getNumKeys(), 1U);
    const std::vector<double> v = uniformValues(64, 4);
    ModuleCt ct(d6, false, false);
    Encryptor(d6).encrypt(v, in_sk, ct);
    // The same object is both the only input and the output, which exercises the aliasing case.
    RingPacker().modPack(std::vector<const ModuleCt *>{&ct}, keys, ct);
    std::vector<double> got;
    Decryptor(d6).decrypt(ct, out_sk, got);
    ASSERT_EQ(got.size(), 64U);
    for (u64 i = 0; i < 64; ++i)
        ASSERT_NEAR(got[i], v[i], kRingPackerModPackBound) << i;
}

TEST(RingPackerModPackTest, ModuleCiphertextsIntoRingAndModule) {
    const auto d12 = ringPackerModPackPreset(ParameterPreset::FGbD12L0);
    const auto d6 = ringPackerModPackPreset(ParameterPreset::FGbD6R6L0);
    const auto d8 = ringPackerModPackPreset(ParameterPreset::FGbD8R4L0);
    const KeyGenerator gen(d12);
    const MLWEKey in_sk(d6);
    const Encryptor enc(d6);
    struct Case {
        std::shared_ptr<ContextContent> out_ctx;
        u64 inputs, keys;
    };
    // The d12 case packs 64 MLWE inputs into an RLWE output, and the d8 case packs 4 inputs into
    // an MLWE output; each case also records how many keys its bundle should hold.
    for (const Case &c : {Case{d12, 64, 64}, Case{d8, 4, 4}}) {
        SCOPED_TRACE(getDegree(c.out_ctx));
        std::vector<std::vector<double>> values;
        std::vector<ModuleCt> ins(c.inputs, ModuleCt(d6, false, false));
        for (u64 i = 0; i < c.inputs; ++i) {
            values.push_back(uniformValues(64, 10 + i));
            enc.encrypt(values[i], in_sk, ins[i]);
        }
        const u64 N = getDegree(c.out_ctx);
        // A branch is needed because the output key and ciphertext types differ between RLWE and
        // MLWE.
        if (c.out_ctx == d12) {
            const RLWEKey out_sk(d12);
            const ModPackKeyBundle keys = gen.genModPackKeyBundle(in_sk, out_sk);
            ASSERT_EQ(keys.getNumKeys(), c.keys);
            RingCt out(d12, false, false);
            RingPacker().modPack(pointers(ins), keys, out);
            std::vector<double> got;
            Decryptor(d12).decrypt(out, out_sk, got);
            // Coefficients are interleaved: coefficient j comes from input j mod count at position
            // j / count. For example, with 64 inputs coefficient 65 is input 1, position 1; with 4
            // inputs it is input 1, position 16.
            for (u64 j = 0; j < N; ++j)
                ASSERT_NEAR(got[j], values[j % c.inputs][j / c.inputs], kRingPackerModPackBound)
                    << j;
        } else {
            const MLWEKey out_sk(c.out_ctx);
            const ModPackKeyBundle keys = gen.genModPackKeyBundle(in_sk, out_sk);
            ASSERT_EQ(keys.getNumKeys(), c.keys);
            ModuleCt out(c.out_ctx, false, false);
            RingPacker().modPack(pointers(ins), keys, out);
            std::vector<double> got;
            Decryptor(c.out_ctx).decrypt(out, out_sk, got);
            for (u64 j = 0; j < N; ++j)
                ASSERT_NEAR(got[j], values[j % c.inputs][j / c.inputs], kRingPackerModPackBound)
                    << j;
        }
    }
}

// Each refusal is triggered while every earlier check passes, so the expected message pins down
// the order in which modPack validates its arguments.
TEST(RingPackerModPackTest, ChecksInOrder) {
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::SD3); // dimension 32, 4 primes
    const auto ring64 = degree64ThreePrimes();                    // encryption level 2
    const LWE::SecretKey sk(lwe);
    const std::vector<LWE::Ciphertext> cts = encryptAll(uniformValues(64, 3), sk);
    const RingPacker packer;
    const std::string dimension =
        "[modPack] Total dimension of encrypting messages of input and output does not match";
    const std::string incompatible =
        "[modPack] Input or output ciphertexts is not compatible to the given modpack keys";

    RingCt out(ring64, false, false);
    // The bundles are built directly with a key count and hold no generated keys; only their count
    // and context are used by these refusals.
    const ModPackKeyBundle thirty_two(ring64, 32), thirty_three(ring64, 33);
    std::vector<const LWE::Ciphertext *> ins = pointers(cts);
    // Dropping the last input leaves 63 ciphertexts against a 64-degree output, so the dimension
    // check fires before the key count is looked at.
    std::vector<const LWE::Ciphertext *> fewer(ins.begin(), ins.end() - 1);
    expectThrowsMessage([&] { packer.modPack(fewer, thirty_two, out); }, dimension);
    // With the full 64 inputs the dimension matches, and 33 keys against 32 LWE dimensions fails
    // the key-compatibility check.
    expectThrowsMessage([&] { packer.modPack(ins, thirty_three, out); }, incompatible);
    // Rank 3 does not divide the dimension 32.
    const auto rank3 = withParameter(ring64, [](Parameter &p) { p.rank = 3; });
    ModuleCt out3(rank3, false, false);
    // Rank 3 gives rank plus one polynomials, which is four.
    ASSERT_EQ(out3.getNumPoly(), 4U);
    expectThrowsMessage([&] { packer.modPack(ins, thirty_two, out3); }, incompatible);

    // The counter is compared before the device.
    std::vector<LWE::Ciphertext> odd = cts;
    // The sixth input differs in both its rescale counter and its device so that the test can show
    // which of the two is reported first.
    odd[5].setRescaleCounter(1);
    odd[5].to(Device{0, 1});
    expectThrowsMessage([&] { packer.modPack(pointers(odd), thirty_two, out); },
                        "Two operands have different RescaleCounter");
    // Once the counter is restored, the device mismatch is the next refusal.
    odd[5].setRescaleCounter(0);
    expectThrowsMessage([&] { packer.modPack(pointers(odd), thirty_two, out); },
                        "Two operands are in different devices");

    // Level 3 against an output chain whose encryption level is 2.
    expectThrowsMessage([&] { packer.modPack(ins, thirty_two, out); },
                        "[modPack] The level of given ciphertext(s) is more than the level of max "
                        "encryption level of the output ciphertext");
    // Level 2 on another chain.
    std::vector<LWE::Ciphertext> lower = cts;
    // After this loop every input is at level 2, so the level check passes, and the mismatch
    // between the LWE chain and the output context then surfaces from setContext.
    for (auto &c : lower)
        c.setLevel(2);
    expectThrowsMessage([&] { packer.modPack(pointers(lower), thirty_two, out); },
                        "[setContext] Input context is not compatible with the ciphertext.");

    // MLWE inputs: count, keys, encoding.
    const auto d6 = ringPackerModPackPreset(ParameterPreset::FGbD6R6L0);
    const auto d12 = ringPackerModPackPreset(ParameterPreset::FGbD12L0);
    // These MLWE inputs are never encrypted; they need only the right count, context and
    // coefficient encoding for each call to reach the refusal under test.
    std::vector<ModuleCt> mins(64, ModuleCt(d6, false, false));
    for (auto &m : mins)
        m.setEncodingType(EncodingType::COEFFICIENT);
    RingCt rout(d12, false, false);
    const ModPackKeyBundle sixty_four(d12, 64), sixty_five(d12, 65);
    std::vector<const ModuleCt *> mptrs = pointers(mins);
    // Sixty-three inputs of degree 64 fall short of the d12 output's dimension.
    std::vector<const ModuleCt *> mfewer(mptrs.begin(), mptrs.end() - 1);
    expectThrowsMessage([&] { packer.modPack(mfewer, sixty_four, rout); }, dimension);
    expectThrowsMessage([&] { packer.modPack(mptrs, sixty_five, rout); }, incompatible);
    // One slot-encoded input among the 64 is enough to trigger the encoding refusal.
    mins[0].setEncodingType(EncodingType::SLOT);
    expectThrowsMessage([&] { packer.modPack(mptrs, sixty_four, rout); },
                        "The operand have to encode the message on its coefficients");
    // Keys of another degree than the output's times its rank.
    mins[0].setEncodingType(EncodingType::COEFFICIENT);
    // A bundle on d6 has the input's degree, not the output's degree times its rank, so the
    // key-switch context check rejects it.
    const ModPackKeyBundle wrong_degree(d6, 64);
    expectThrowsMessage([&] { packer.modPack(mptrs, wrong_degree, rout); },
                        "[mlweKeySwitch] The context of the modpack keys should have the output's "
                        "degree times its rank and the output's primes.");
    // Keys of the right degree over other primes.
    const ModPackKeyBundle other_primes(makeContext(12, 1, 50, 40, 50, 1), 64);
    // The degree matches here, so the refusal comes later, when the keys' primes fail to match the
    // output's in setContext.
    expectThrowsMessage([&] { packer.modPack(mptrs, other_primes, rout); },
                        "[setContext] Input context is not compatible with the ciphertext.");
}

} // namespace Quelt::test
