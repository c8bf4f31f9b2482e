// Unpacking into LWE and MLWE ciphertexts, decomposition and composition
// with ring-switch keys, the conjugate-invariant conversions, and every
// refusal in its order.

#include "Quelt/RingPacker.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/LWE/HomEvaluator.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/LevelledElement.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/Polynomial.hpp"
#include "conversion/ConversionTestSupport.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWEContext.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using RingCt = CiphertextBase<EncryptionType::RLWE>;
using ModuleCt = CiphertextBase<EncryptionType::MLWE>;
using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;
using MLWEKey = SecretKeyBase<EncryptionType::MLWE>;
using MsKey = SecretKeyBase<EncryptionType::MSRLWE>;

// A fresh encryption's error is a rounded Gaussian of width 3.2 times a
// ternary secret's spread, far below 2^20 units of the scale 2^sf (sf above
// 40 on every context below).
constexpr double kRingPackerBound = 1.0 / (1 << 20);

// A coefficient-encoded ciphertext of random words (coefficient form).
RingCt rawCiphertext(const std::shared_ptr<ContextContent> &ctx, u64 level, u64 seed) {
    // Seeding from the caller's seed makes each call reproducible, so two ciphertexts built with
    // different seeds hold different words and a stray write into one of them shows.
    std::mt19937_64 rng(seed);
    RingCt ct(ctx, false, false);
    // The level is set before filling because level L owns limbs 0 to L, which the loop below
    // walks with l <= level.
    ct.setLevel(level);
    // The coefficient flag lets unPack and decompose accept these words, since UnPackChecksInOrder
    // shows both refusing a slot-encoded operand.
    ct.setEncodingType(EncodingType::COEFFICIENT);
    // Polynomial 0 is the body and polynomial 1 the mask, the two polynomials a ring input holds.
    for (u64 p = 0; p < 2; ++p)
        for (u64 l = 0; l <= level; ++l) {
            // Each limb is reduced by its own prime, so every word is a valid residue of that
            // limb's modulus.
            const u64 q = ctx->getPrimeModuli().getModulus(l).getPrime();
            for (u64 j = 0; j < getDegree(ctx); ++j)
                ct.getPoly(p).getLimb(l)[j] = rng() % q;
        }
    return ct;
}

// Returns the additive inverse in [0, q): zero maps to zero rather than q. For example, with q =
// 17 and x = 5 it gives 12.
u64 negate(u64 x, u64 q) { return x == 0 ? 0 : q - x; }

// A function-local static is built once on first use and shared by every test, so the context's
// precomputation is paid once; 4096 LWE outputs match its degree below.
std::shared_ptr<ContextContent> d12() {
    static const auto ctx = makeContext(ParameterPreset::FGbD12L0);
    return ctx;
}
// The LWE context whose ciphertexts receive the unpacked outputs of d12() ciphertexts.
std::shared_ptr<LWE::ContextContent> lweD12() {
    static const auto ctx = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    return ctx;
}

// Degree 256, two base primes, two temporary primes; the small ring takes
// the same base primes at degree 64.
std::shared_ptr<ContextContent> large() {
    // Built once and shared in the same way as d12(); small() is derived from it, so both always
    // see the same prime chain.
    static const auto ctx = makeContext(8, 2, 50, 40, 50, 1);
    return ctx;
}
std::shared_ptr<ContextContent> small() {
    // Takes base primes 0 and 1 and temporary prime 2 of large(), which is why ring-switch keys
    // between the two rings can be generated.
    static const auto ctx = contextFromPrimes(large(), 6, {0, 1}, {2}, 1);
    return ctx;
}

// Every element starts as a copy of one empty LWE ciphertext over lweD12(), ready to be
// overwritten.
std::vector<LWE::Ciphertext> lweOutputs(u64 n) {
    return std::vector<LWE::Ciphertext>(n, LWE::Ciphertext(lweD12()));
}
// The pointers stay valid only while v is neither resized nor destroyed; each test keeps its
// vector alive and fixed for as long as it uses them.
std::vector<LWE::Ciphertext *> pointers(std::vector<LWE::Ciphertext> &v) {
    std::vector<LWE::Ciphertext *> p;
    for (auto &c : v)
        p.push_back(&c);
    return p;
}

} // namespace

// One real value per coefficient is encrypted so that unpacked output k can be checked against
// c[k]; afterwards unPackOneOutput must reproduce output 0 word for word.
TEST(RingPackerTest, UnPackToLWEDecryptsEveryCoefficient) {
    const RLWEKey sk(d12());
    const std::vector<double> c = uniformValues(4096, 1);
    RingCt ct(d12(), false, false);
    Encryptor(d12()).encrypt(c, sk, ct);
    std::vector<LWE::Ciphertext> outs = lweOutputs(4096);
    const RingPacker packer;
    // unPack takes one output pointer per ring coefficient, 4096 here, matching the count check
    // that UnPackChecksInOrder exercises.
    packer.unPack(ct, pointers(outs));
    // The LWE key is derived from the ring key; the outputs decrypt only under this derived key,
    // not under a freshly generated one.
    const LWE::SecretKey lwe_sk = genLWESecretKeyAfterUnPack(lweD12(), sk);
    const LWE::Decryptor dec(lweD12());
    for (u64 k = 0; k < 4096; ++k) {
        double v = 0;
        dec.decrypt(outs[k], lwe_sk, v);
        // ASSERT rather than EXPECT stops at the first bad index instead of reporting up to 4096
        // failures.
        ASSERT_NEAR(v, c[k], kRingPackerBound) << k;
    }
    LWE::Ciphertext one(lweD12());
    // unPackOneOutput writes only what unPack writes into output 0, so its level, rescale counter,
    // body and every mask word are compared with outs[0].
    packer.unPackOneOutput(ct, one);
    EXPECT_EQ(one.getLevel(), outs[0].getLevel());
    EXPECT_EQ(one.getRescaleCounter(), outs[0].getRescaleCounter());
    EXPECT_EQ(one.getBxData()[0], outs[0].getBxData()[0]);
    for (u64 t = 0; t < 4096; ++t)
        ASSERT_EQ(one.getAxData(0)[t], outs[0].getAxData(0)[t]);
}

// FGbD12L1 holds the two primes of FGbD12NS1L1 and its scale factors: a
// level-1 ring ciphertext unpacked into it decrypts at level 1 and, rescaled
// by the evaluator, at level 0.
TEST(RingPackerTest, UnPackFromTheTwoPrimeRingDecryptsAtLevelOne) {
    const auto ring = makeContext(ParameterPreset::FGbD12NS1L1);
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L1);
    // If the preset encrypted at another level, the test would not exercise the level-1 path its
    // name promises, so it stops here.
    ASSERT_EQ(getEncryptionLevel(ring), 1u);
    const RLWEKey sk(ring);
    const std::vector<double> c = uniformValues(4096, 7);
    RingCt ct(ring, false, false);
    Encryptor(ring).encrypt(c, sk, ct);
    ASSERT_EQ(ct.getLevel(), 1u);
    const LWE::SecretKey lwe_sk = genLWESecretKeyAfterUnPack(lwe, sk);
    const LWE::Decryptor dec(lwe);
    const RingPacker packer;
    // Index 0 goes through unPackOneOutput and the others through a full unPack, so both entry
    // points are checked at level 1; 2049 lies past the middle of the 4096 coefficients.
    for (const u64 k : {u64{0}, u64{1}, u64{2049}, u64{4095}}) {
        // Fresh outputs are built on each pass so that no output left over from an earlier pass
        // can satisfy the checks.
        std::vector<LWE::Ciphertext> outs(4096, LWE::Ciphertext(lwe));
        if (k == 0)
            packer.unPackOneOutput(ct, outs[0]);
        else
            packer.unPack(ct, pointers(outs));
        ASSERT_EQ(outs[k].getLevel(), 1u);
        double v = 0;
        dec.decrypt(outs[k], lwe_sk, v);
        EXPECT_NEAR(v, c[k], kRingPackerBound) << k;
        LWE::Ciphertext down(lwe);
        // Dropping to level 0 and decrypting again shows the value still lies within the same
        // bound after the evaluator's level change.
        LWE::HomEvaluator(lwe).levelDown(outs[k], 0, down);
        ASSERT_EQ(down.getLevel(), 0u);
        dec.decrypt(down, lwe_sk, v);
        EXPECT_NEAR(v, c[k], kRingPackerBound) << k;
    }
}

TEST(RingPackerTest, UnPackMaskFollowsTheNegacyclicRule) {
    // The rule on raw words: a'_k[t] = a[k - t] (t <= k), -a[N + k - t]
    // (t > k); for N = 4 and k = 1 that is (a_1, a_0, -a_3, -a_2).
    const auto four_ptr = LWE::makeContext(4, 1, 40, 40);
    const u64 q = four_ptr->getPrimeValues()[0];
    LevelledVector a(four_ptr), out(four_ptr);
    for (u64 t = 0; t < 4; ++t)
        a.getLimb(0)[t] = 10 + t;
    four_ptr->getPrimeModuli().conjugateInvert(a, out, 1);
    EXPECT_EQ(std::vector<u64>(out.getLimb(0), out.getLimb(0) + 4),
              (std::vector<u64>{11, 10, q - 13, q - 12}));

    const u64 N = 4096;
    // Random words instead of an encryption, so the rule is checked exactly on every word and not
    // only through decryption.
    const RingCt ct = rawCiphertext(d12(), 0, 2);
    std::vector<LWE::Ciphertext> outs = lweOutputs(N);
    RingPacker().unPack(ct, pointers(outs));
    const u64 p = getPrimeList(d12())[0];
    for (const u64 k : {u64{0}, u64{1}, u64{2047}, N - 1}) {
        // Output k's body is coefficient k of the input body, taken on the single limb of level 0.
        ASSERT_EQ(outs[k].getBxData()[0], ct.getPoly(0).getLimb(0)[k]);
        const u64 *a_in = ct.getPoly(1).getLimb(0);
        for (u64 t = 0; t < N; ++t)
            ASSERT_EQ(outs[k].getAxData(0)[t], t <= k ? a_in[k - t] : negate(a_in[N + k - t], p))
                << k << " " << t;
    }
}

TEST(RingPackerTest, UnPackToMLWEDecryptsEveryClass) {
    const auto module = makeContext(ParameterPreset::FGbD6R6L0);
    const RLWEKey sk(d12());
    const std::vector<double> c = uniformValues(4096, 3);
    RingCt ct(d12(), false, false);
    Encryptor(d12()).encrypt(c, sk, ct);
    // 64 outputs of 64 coefficients each cover all 4096 coefficients; 63 outputs are refused in
    // UnPackChecksInOrder.
    std::vector<ModuleCt> outs(64, ModuleCt(module, false, false));
    std::vector<ModuleCt *> ptrs;
    for (auto &o : outs)
        ptrs.push_back(&o);
    const RingPacker packer;
    packer.unPack(ct, ptrs);
    // As in the LWE case, the module key is derived from the ring key rather than generated on its
    // own.
    const MLWEKey mk = genMLWESecretKeyAfterUnPack(module, sk);
    const Decryptor dec(module);
    for (u64 i = 0; i < 64; ++i) {
        EXPECT_EQ(outs[i].getEncodingType(), EncodingType::COEFFICIENT);
        // The unpacked outputs come out coefficient-encoded with the module context's full log
        // slots.
        EXPECT_EQ(outs[i].getLogSlots(), getLogFullSlots(module));
        std::vector<double> v;
        dec.decrypt(outs[i], mk, v);
        ASSERT_EQ(v.size(), 64U);
        for (u64 j = 0; j < 64; ++j)
            ASSERT_NEAR(v[j], c[i + 64 * j], kRingPackerBound) << i << " " << j;
    }
    ModuleCt one(module, false, false);
    // The single-output form must match output 0 on every polynomial, which is rank + 1
    // polynomials for this module.
    packer.unPackOneOutput(ct, one);
    for (u64 p = 0; p < one.getNumPoly(); ++p)
        for (u64 j = 0; j < 64; ++j)
            ASSERT_EQ(one.getPoly(p).getLimb(0)[j], outs[0].getPoly(p).getLimb(0)[j]);
}

TEST(RingPackerTest, UnPackToRankTwoMasks) {
    // r = 2: output 0 has masks (A_0, X A_1), output 1 has (A_1, A_0).
    const auto big = makeContext(7, 2, 40, 40, 40, 1);
    const auto module =
        withParameter(contextFromPrimes(big, 6, {0, 1}, {2}, 1), [](Parameter &p) { p.rank = 2; });
    // Level 1, so both limbs are checked; the input's 128 coefficients split into even ones for
    // class 0 and odd ones for class 1.
    const RingCt ct = rawCiphertext(big, 1, 4);
    std::vector<ModuleCt> outs(2, ModuleCt(module, false, false));
    RingPacker().unPack(ct, std::vector<ModuleCt *>{&outs[0], &outs[1]});
    for (u64 l = 0; l <= 1; ++l) {
        const u64 q = getPrimeList(big)[l];
        const u64 *b = ct.getPoly(0).getLimb(l);
        const u64 *a = ct.getPoly(1).getLimb(l);
        for (u64 j = 0; j < 64; ++j) {
            const u64 A0 = a[2 * j], A1 = a[2 * j + 1];
            // X A_1: coefficient j is A_1[j - 1], the wrapped one negated.
            const u64 XA1 = j == 0 ? negate(a[2 * 63 + 1], q) : a[2 * (j - 1) + 1];
            // Bodies split the same way as the masks: output 0 takes the even coefficients and
            // output 1 the odd ones.
            ASSERT_EQ(outs[0].getPoly(0).getLimb(l)[j], b[2 * j]);
            ASSERT_EQ(outs[1].getPoly(0).getLimb(l)[j], b[2 * j + 1]);
            ASSERT_EQ(outs[0].getPoly(1).getLimb(l)[j], A0);
            ASSERT_EQ(outs[0].getPoly(2).getLimb(l)[j], XA1);
            ASSERT_EQ(outs[1].getPoly(1).getLimb(l)[j], A1);
            ASSERT_EQ(outs[1].getPoly(2).getLimb(l)[j], A0);
        }
    }
}

TEST(RingPackerTest, DecomposeThenComposeReturnsTheMessage) {
    const RLWEKey sk(large());
    const RLWEKey sk_small(small());
    const KeyGenerator gen(large(), sk);
    // The decompose key goes from large() to the small key, and the compose key below goes back,
    // both from one generator holding the large key.
    const RingSwitchKey down = gen.genDecomposeKey(large(), sk_small);
    const RingSwitchKey up = gen.genComposeKey(sk_small);
    const std::vector<double> c = uniformValues(256, 5);
    RingCt ct(large(), false, false);
    Encryptor(large()).encrypt(c, sk, ct);
    const RingPacker packer;
    const Decryptor dec_small(small()), dec_large(large());

    // 256 / 64 = 4 parts; part k takes the coefficients k + 4j, so j = 5 of part 2 is c[22].
    std::vector<RingCt> parts(4, RingCt(small(), false, false));
    std::vector<RingCt *> outs;
    for (auto &p : parts)
        outs.push_back(&p);
    packer.decompose(ct, down, outs);
    for (u64 k = 0; k < 4; ++k) {
        EXPECT_EQ(parts[k].getEncodingType(), EncodingType::COEFFICIENT);
        // Decomposition keeps the input level on every part.
        EXPECT_EQ(parts[k].getLevel(), ct.getLevel());
        std::vector<double> v;
        dec_small.decrypt(parts[k], sk_small, v);
        for (u64 j = 0; j < 64; ++j)
            ASSERT_NEAR(v[j], c[k + 4 * j], kRingPackerBound) << k << " " << j;
    }
    // One output: class 0 only.
    RingCt first(small(), false, false);
    std::vector<RingCt *> single = {&first};
    // A one-element list is accepted even though it is not 256 / 64 long, and it yields class 0
    // only.
    packer.decompose(ct, down, single);
    std::vector<double> v0;
    dec_small.decrypt(first, sk_small, v0);
    for (u64 j = 0; j < 64; ++j)
        ASSERT_NEAR(v0[j], c[4 * j], kRingPackerBound);

    RingCt back(large(), false, false);
    // The four parts are recomposed in class order, and decryption under the large key is held to
    // twice the single-switch bound, having passed through both keys.
    packer.compose({&parts[0], &parts[1], &parts[2], &parts[3]}, up, back);
    std::vector<double> v;
    dec_large.decrypt(back, sk, v);
    for (u64 i = 0; i < 256; ++i)
        ASSERT_NEAR(v[i], c[i], 2 * kRingPackerBound) << i;

    // One input is embedded: its coefficients at multiples of 4, zeros
    // elsewhere.
    RingCt embedded(large(), false, false);
    // The single-input case of compose is the counterpart of the single-output decompose above.
    packer.compose({&first}, up, embedded);
    dec_large.decrypt(embedded, sk, v);
    for (u64 i = 0; i < 256; ++i)
        ASSERT_NEAR(v[i], i % 4 == 0 ? c[i] : 0.0, 2 * kRingPackerBound) << i;
}

TEST(RingPackerTest, ConversionsRoundTripAndLeaveMetadata) {
    // The half context uses the three base primes of the full one, which is why limbs 0 to 2 line
    // up; its 32 coefficients against the full context's 64 are shown by the loops.
    const auto half = contextFromPrimes(degree64ThreePrimes(), 5, {0, 1, 2}, {3}, 3);
    const auto full = degree64ThreePrimes();
    const RingPacker packer;
    std::mt19937_64 rng(6);

    Plaintext p(half);
    for (u64 l = 0; l < 3; ++l)
        for (u64 j = 0; j < 32; ++j)
            p.getMx().getLimb(l)[j] = rng() >> 30;
    Plaintext wide(full);
    // The log slots set here on the output are expected to survive the conversion unchanged.
    wide.setLogSlots(2);
    packer.conversionToComplex(p, wide);
    EXPECT_EQ(wide.getLogSlots(), 2U);
    for (u64 l = 0; l < 3; ++l)
        for (u64 j = 0; j < 32; ++j) {
            ASSERT_EQ(wide.getMx().getLimb(l)[j], p.getMx().getLimb(l)[j]);
            // The value is mirrored: coefficient j and coefficient 63 - j both hold p[j]. For
            // example, p[0] lands at 0 and 63, and p[31] at 31 and 32.
            ASSERT_EQ(wide.getMx().getLimb(l)[63 - j], p.getMx().getLimb(l)[j]);
        }
    Plaintext back(half);
    back.setLogSlots(1);
    // Converting back keeps the first 32 coefficients, recovering p exactly; the output's log
    // slots of 1 stay as they were.
    packer.conversionToReal(wide, back);
    EXPECT_EQ(back.getLogSlots(), 1U);
    for (u64 l = 0; l < 3; ++l)
        for (u64 j = 0; j < 32; ++j)
            ASSERT_EQ(back.getMx().getLimb(l)[j], p.getMx().getLimb(l)[j]);
    // The words keep standing for their values: the scale a plaintext carries
    // goes with them, and a default one replaces what out carried.
    detail::PlaintextAccess::setScaleBits(p, 21.5);
    packer.conversionToComplex(p, wide);
    EXPECT_EQ(detail::PlaintextAccess::chosenScaleBits(wide), std::optional<double>(21.5));
    detail::PlaintextAccess::setDefaultScale(p);
    packer.conversionToComplex(p, wide);
    EXPECT_FALSE(detail::PlaintextAccess::chosenScaleBits(wide).has_value());
    detail::PlaintextAccess::setScaleBits(wide, 19.25);
    packer.conversionToReal(wide, back);
    EXPECT_EQ(detail::PlaintextAccess::chosenScaleBits(back), std::optional<double>(19.25));

    // Level 1 and rescale counter 1 on a coefficient-encoded input test which metadata crosses
    // over in the conversion.
    RingCt ct = rawCiphertext(half, 1, 7);
    ct.setRescaleCounter(1);
    RingCt ct_wide(full, false, false);
    ct_wide.setLogSlots(3);
    packer.conversionToComplex(ct, ct_wide);
    EXPECT_EQ(ct_wide.getLogSlots(), 3U);
    // The output keeps its own rescale counter and encoding type while the level follows the
    // input, as the expectations here show.
    EXPECT_EQ(ct_wide.getRescaleCounter(), 0);
    EXPECT_EQ(ct_wide.getEncodingType(), EncodingType::SLOT);
    EXPECT_EQ(ct_wide.getLevel(), 1U);
    RingCt ct_back(half, false, false);
    packer.conversionToReal(ct_wide, ct_back);
    EXPECT_EQ(ct_back.getEncodingType(), EncodingType::SLOT);
    // Both polynomials and both limbs of level 1 must return exactly to the input's first 32
    // words.
    for (u64 k = 0; k < 2; ++k)
        for (u64 l = 0; l <= 1; ++l)
            for (u64 j = 0; j < 32; ++j)
                ASSERT_EQ(ct_back.getPoly(k).getLimb(l)[j], ct.getPoly(k).getLimb(l)[j]);

    // A multi-secret ciphertext takes every polynomial along.
    const auto ms_half = contextFromPrimes(twoSecretContext(), 5, {0, 1, 2}, {3}, 3);
    CiphertextBase<EncryptionType::MSRLWE> ms_wide(twoSecretContext(), false, false);
    CiphertextBase<EncryptionType::MSRLWE> ms_out(ms_half, false, false);
    for (u64 k = 0; k < 3; ++k)
        for (u64 l = 0; l < 3; ++l)
            for (u64 j = 0; j < 64; ++j)
                ms_wide.getPoly(k).getLimb(l)[j] = k * 100 + j;
    packer.conversionToReal(ms_wide, ms_out);
    ASSERT_EQ(ms_out.getNumPoly(), 3U);
    // Polynomial 2, limb 2, coefficient 31 holds 2 * 100 + 31 = 231, so the third polynomial was
    // carried across and its lower half kept.
    EXPECT_EQ(ms_out.getPoly(2).getLimb(2)[31], 231U);

    // p is already over the half ring, so halving it again cannot fit back; each refusal names the
    // degree relation that was broken.
    expectThrowsMessage([&] { packer.conversionToReal(p, back); },
                        "Output degree should be half input degree.");
    expectThrowsMessage([&] { packer.conversionToComplex(wide, wide); },
                        "Output degree should be twice input degree.");
    RingCt untouched(full, false, false);
    // A half-ring ciphertext into a full-ring output is the wrong direction for conversionToReal.
    expectThrowsMessage([&] { packer.conversionToReal(ct, untouched); },
                        "Output degree should be half input degree.");
}

// The conversions copy words as they stand, so the output is in the input's
// form whatever its own flag was: a transform-form input must not come out
// flagged as coefficients (or the reverse), which would be read as noise.
TEST(RingPackerTest, ConversionsKeepTheFormOfTheWords) {
    const auto half = contextFromPrimes(degree64ThreePrimes(), 5, {0, 1, 2}, {3}, 3);
    const auto full = degree64ThreePrimes();
    const RingPacker packer;
    struct Case {
        const char *name;
        bool to_real;
        bool in_ntt;
        bool out_ntt;
    };
    // Four cases cover both directions with the input and output flags opposed, so the output's
    // own flag can never agree with the expected one by chance.
    for (const Case &c : {Case{"to real, transform into coefficients", true, true, false},
                          Case{"to real, coefficients into transform", true, false, true},
                          Case{"to complex, transform into coefficients", false, true, false},
                          Case{"to complex, coefficients into transform", false, false, true}}) {
        SCOPED_TRACE(c.name);
        // To-real goes from the 64-coefficient context to the 32-coefficient one; to-complex goes
        // the other way.
        const auto &in_ctx = c.to_real ? full : half;
        const auto &out_ctx = c.to_real ? half : full;
        RingCt in = rawCiphertext(in_ctx, 2, 12);
        for (u64 p = 0; p < 2; ++p)
            in.getPoly(p).setNTT(c.in_ntt);
        RingCt out(out_ctx, false, c.out_ntt);
        Plaintext pin(in_ctx), pout(out_ctx);
        // The plaintext takes the same words, and the same form, as the ciphertext's body.
        pin.getMx() = in.getPoly(0);
        // The plaintext output is given the opposite flag too, so the check below shows it was
        // overwritten.
        pout.getMx().setNTT(c.out_ntt);
        if (c.to_real) {
            packer.conversionToReal(in, out);
            packer.conversionToReal(pin, pout);
        } else {
            packer.conversionToComplex(in, out);
            packer.conversionToComplex(pin, pout);
        }
        // Plaintext and ciphertext outputs both carry the input's flag afterwards.
        EXPECT_EQ(pout.getMx().isNTT(), c.in_ntt);
        for (u64 p = 0; p < 2; ++p) {
            EXPECT_EQ(out.getPoly(p).isNTT(), c.in_ntt);
            for (u64 l = 0; l <= 2; ++l)
                for (u64 j = 0; j < 32; ++j)
                    ASSERT_EQ(out.getPoly(p).getLimb(l)[j], in.getPoly(p).getLimb(l)[j]);
        }
    }
}

// Every output of a list takes its own part; an object listed twice would
// keep only the last part written to it. The lists are refused before any
// output changes.
TEST(RingPackerTest, OutputsListedTwiceAreRefusedBeforeAnyWrite) {
    // The same message is expected from decompose and from both unPack targets.
    const std::string repeated = "[RingPacker] An output ciphertext is listed more than once.";
    const RingPacker packer;
    const RLWEKey sk(large());
    const RLWEKey sk_small(small());
    const RingSwitchKey down = KeyGenerator(large(), sk).genDecomposeKey(large(), sk_small);
    const RingCt first = rawCiphertext(large(), 1, 13), second = rawCiphertext(large(), 1, 14);
    std::vector<RingCt> parts(4, RingCt(small(), false, false));
    std::vector<RingCt *> part_ptrs{&parts[0], &parts[1], &parts[2], &parts[3]};
    // These earlier valid calls fill the outputs with real words, so any write by a refused call
    // would change the snapshots.
    packer.decompose(first, down, part_ptrs);

    const auto module = withParameter(contextFromPrimes(large(), 7, {0, 1}, {2}, 1),
                                      [](Parameter &p) { p.rank = 2; });
    std::vector<ModuleCt> classes(2, ModuleCt(module, false, false));
    packer.unPack(first, std::vector<ModuleCt *>{&classes[0], &classes[1]});

    const RingCt d12_first = rawCiphertext(d12(), 0, 15), d12_second = rawCiphertext(d12(), 0, 16);
    std::vector<LWE::Ciphertext> lwes = lweOutputs(4096);
    std::vector<LWE::Ciphertext *> lwe_ptrs = pointers(lwes);
    packer.unPack(d12_first, lwe_ptrs);

    struct Case {
        const char *name;
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"decompose",
         [&] {
             // parts[0] appears in the first and third slots; the list length of 4 is otherwise
             // valid.
             std::vector<RingCt *> outs{&parts[0], &parts[1], &parts[0], &parts[3]};
             packer.decompose(second, down, outs);
         }},
        {"unPack to module ciphertexts",
         [&] {
             // Both class pointers name classes[1].
             packer.unPack(second, std::vector<ModuleCt *>{&classes[1], &classes[1]});
         }},
        {"unPack to LWE ciphertexts",
         [&] {
             std::vector<LWE::Ciphertext *> outs = lwe_ptrs;
             // Output 7 is listed again in place of 4095, so index 4094 is snapshotted as an
             // untouched neighbour beside 0 and 7.
             outs[4095] = outs[7];
             packer.unPack(d12_second, outs);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> before;
        // Serialised bytes capture words and metadata together, so any change of either fails the
        // equality below.
        for (const RingCt &p : parts)
            before.push_back(streamBytes(p));
        for (const ModuleCt &m : classes)
            before.push_back(streamBytes(m));
        for (const u64 k : {u64{0}, u64{7}, u64{4094}})
            before.push_back(streamBytes(lwes[k]));
        expectThrowsMessage(c.call, repeated);
        std::vector<std::string> after;
        for (const RingCt &p : parts)
            after.push_back(streamBytes(p));
        for (const ModuleCt &m : classes)
            after.push_back(streamBytes(m));
        for (const u64 k : {u64{0}, u64{7}, u64{4094}})
            after.push_back(streamBytes(lwes[k]));
        // Equal snapshots show that each refused list was rejected before any of its outputs was
        // written.
        EXPECT_EQ(after, before);
    }
}

// A ring input holds a body and a mask, a module output rank + 1
// polynomials: another count is refused with the count held and the count
// RingPacker takes or writes, before any output changes. A longer input is
// an unrelinearised product, which relinearize takes while it is
// slot-encoded.
TEST(RingPackerTest, PolynomialCountsAreRefusedWithTheCountTaken) {
    const RingPacker packer;
    const RLWEKey sk(large());
    const RLWEKey sk_small(small());
    const KeyGenerator gen(large(), sk);
    const RingSwitchKey down = gen.genDecomposeKey(large(), sk_small);
    const RingSwitchKey up = gen.genComposeKey(sk_small);
    // Inputs of three polynomials, the third added as zero.
    auto longer = [](RingCt ct) {
        ct.setNumPoly(3);
        return ct;
    };
    const RingCt large_three = longer(rawCiphertext(large(), 1, 17));
    const RingCt small_two = rawCiphertext(small(), 1, 18);
    // Derived from small_two, so the two differ only in their polynomial count.
    const RingCt small_three = longer(small_two);
    const RingCt d12_three = longer(rawCiphertext(d12(), 0, 19));
    const auto module = withParameter(contextFromPrimes(large(), 7, {0, 1}, {2}, 1),
                                      [](Parameter &p) { p.rank = 2; });

    // Outputs of every kind, with words of their own.
    std::vector<RingCt> parts(4, rawCiphertext(small(), 1, 20));
    std::vector<RingCt *> part_ptrs{&parts[0], &parts[1], &parts[2], &parts[3]};
    RingCt part_three = longer(parts[0]);
    RingCt out = rawCiphertext(large(), 1, 21);
    RingCt three_out = longer(out);
    std::vector<ModuleCt> classes(2, ModuleCt(module, false, false));
    // Filling classes[1], while classes[0] stays fresh, lets a write to either show up in the
    // snapshots.
    for (u64 p = 0; p < 3; ++p)
        fillResidues(classes[1].getPoly(p), 25 + p);
    std::vector<ModuleCt *> class_ptrs{&classes[0], &classes[1]};
    // A copy reduced to two polynomials, one fewer than the rank + 1 = 3 that a rank-2 output
    // needs.
    ModuleCt short_class = classes[1];
    short_class.setNumPoly(2);
    std::vector<LWE::Ciphertext> lwes = lweOutputs(4096);
    std::vector<LWE::Ciphertext *> lwe_ptrs = pointers(lwes);
    // The LWE outputs get real words first, so a partial unPack before the refusal would be
    // detected.
    packer.unPack(rawCiphertext(d12(), 0, 22), lwe_ptrs);

    const std::string head =
        "[RingPacker] The ciphertext does not have the polynomial count of its kind. ";
    // Every input with three polynomials gets this one message, whichever operation receives it.
    const std::string product = head + "It holds 3 polynomials; RingPacker takes a ring "
                                       "ciphertext of 2 polynomials (relinearize a product "
                                       "first, while it is slot-encoded).";
    struct Case {
        const char *name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases{
        {"unPackOneOutput to LWE", [&] { packer.unPackOneOutput(d12_three, lwes[0]); }, product},
        {"unPack to LWE", [&] { packer.unPack(d12_three, lwe_ptrs); }, product},
        {"unPack to module ciphertexts", [&] { packer.unPack(large_three, class_ptrs); }, product},
        {"decompose", [&] { packer.decompose(large_three, down, part_ptrs); }, product},
        {"compose",
         [&] {
             // Only the second of four inputs is long, so all of them are checked, not just the
             // first.
             packer.compose({&small_two, &small_three, &small_two, &small_two}, up, out);
         },
         product},
        {"decompose into an output of three",
         [&] {
             std::vector<RingCt *> outs{&part_three};
             // A valid input, so the refusal can come only from the output's count.
             packer.decompose(rawCiphertext(large(), 1, 23), down, outs);
         },
         head + "It holds 3 polynomials; RingPacker writes a ring ciphertext of 2 polynomials "
                "(setNumPoly(2) reshapes it)."},
        {"compose into an output of three",
         [&] {
             packer.compose({&small_two, &small_two, &small_two, &small_two}, up, three_out);
         },
         head + "It holds 3 polynomials; RingPacker writes a ring ciphertext of 2 polynomials "
                "(setNumPoly(2) reshapes it)."},
        {"unPack into a module output of two",
         [&] { packer.unPackOneOutput(rawCiphertext(large(), 1, 24), short_class); },
         head + "It holds 2 polynomials; RingPacker writes a module ciphertext of rank 2 and "
                "rank + 1 = 3 polynomials (setNumPoly(3) reshapes it)."},
    };
    // Raw words of every ring and module output, including the misshapen ones, are compared before
    // and after each call.
    auto words = [&] {
        std::vector<std::vector<std::vector<u64>>> all;
        for (const RingCt &p : parts)
            all.push_back(ciphertextWords(p));
        for (const ModuleCt &m : classes)
            all.push_back(ciphertextWords(m));
        all.push_back(ciphertextWords(short_class));
        all.push_back(ciphertextWords(part_three));
        all.push_back(ciphertextWords(out));
        all.push_back(ciphertextWords(three_out));
        return all;
    };
    auto lwe_bytes = [&] {
        std::vector<std::string> bytes;
        // Three LWE outputs, the first two and the last, stand for the 4096 that unPack would
        // write.
        for (const u64 k : {u64{0}, u64{1}, u64{4095}})
            bytes.push_back(streamBytes(lwes[k]));
        return bytes;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = words();
        const auto lwe_before = lwe_bytes();
        expectThrowsMessage(c.call, c.message);
        EXPECT_EQ(words(), before);
        EXPECT_EQ(lwe_bytes(), lwe_before);
    }
}

// Each refused input differs from ct in one respect, so the message it draws shows which check
// fires while the others in the list are passed; the order is output count, encoding, level,
// context, then NTT form.
TEST(RingPackerTest, UnPackChecksInOrder) {
    const RingPacker packer;
    const std::string level_message = "[unPack] The level of given ciphertext is more than the "
                                      "level of max encryption level of the output ciphertext(s)";
    const std::string coefficients = "The operand have to encode the message on its coefficients";
    const std::string incompatible =
        "[setContext] Input context is not compatible with the ciphertext.";
    RingCt ct = rawCiphertext(d12(), 0, 8);
    // 4095 outputs for a 4096-coefficient input.
    std::vector<LWE::Ciphertext> few = lweOutputs(4095);
    expectThrowsMessage([&] { packer.unPack(ct, pointers(few)); },
                        "[unPack] Input Ciphertext degree should be equal to the number of output "
                        "LWE Ciphertexts");
    RingCt slots = ct;
    slots.setEncodingType(EncodingType::SLOT);
    LWE::Ciphertext one(lweD12());
    expectThrowsMessage([&] { packer.unPackOneOutput(slots, one); }, coefficients);
    // Level 1 of a two-prime ring against the one-prime LWE chain.
    const auto two = makeContext(12, 2, 50, 40, 50, 1);
    // Random words at level 1 of a two-prime ring, above the LWE context's single prime.
    const RingCt high = rawCiphertext(two, 1, 9);
    expectThrowsMessage([&] { packer.unPackOneOutput(high, one); }, level_message);
    // Level 0 of that ring: another prime.
    const RingCt other = rawCiphertext(two, 0, 9);
    expectThrowsMessage([&] { packer.unPackOneOutput(other, one); }, incompatible);
    RingCt ntt = ct;
    // Setting only the flags is enough to meet the form check while keeping every earlier check
    // passing.
    ntt.getPoly(0).setNTT(true);
    ntt.getPoly(1).setNTT(true);
    expectThrowsMessage([&] { packer.unPackOneOutput(ntt, one); },
                        "Polynomials should be of non-NTT form in ring switching.");

    const auto module = makeContext(ParameterPreset::FGbD6R6L0);
    // 63 outputs of 64 coefficients make 4032, short of 4096.
    std::vector<ModuleCt> mouts(63, ModuleCt(module, false, false));
    std::vector<ModuleCt *> mptrs;
    for (auto &o : mouts)
        mptrs.push_back(&o);
    expectThrowsMessage([&] { packer.unPack(ct, mptrs); },
                        "[unPack] Input Ciphertext degree should be equal to the sum of the degree "
                        "of output MLWE Ciphertexts");
    ModuleCt mone(module, false, false);
    // The module target repeats the encoding, level and context refusals in the same order as the
    // LWE target.
    expectThrowsMessage([&] { packer.unPackOneOutput(slots, mone); }, coefficients);
    expectThrowsMessage([&] { packer.unPackOneOutput(high, mone); }, level_message);
    expectThrowsMessage([&] { packer.unPackOneOutput(other, mone); }, incompatible);
}

TEST(RingPackerTest, DecomposeAndComposeCheckInOrder) {
    const RLWEKey sk(large());
    const RLWEKey sk_small(small());
    const KeyGenerator gen(large(), sk);
    const RingSwitchKey down = gen.genDecomposeKey(large(), sk_small);
    const RingPacker packer;
    const RingCt ct = rawCiphertext(large(), 1, 10);
    std::vector<RingCt> parts(4, RingCt(small(), false, false));
    std::vector<RingCt *> outs;
    for (auto &p : parts)
        outs.push_back(&p);

    const auto wider = makeContext(9, 2, 50, 40, 50, 1);
    // An output of another, wider ring whose degree does not divide the input degree.
    RingCt too_wide(wider, false, false);
    std::vector<RingCt *> wide_outs = {&too_wide};
    expectThrowsMessage([&] { packer.decompose(ct, down, wide_outs); },
                        "[decompose] Degree of output ciphertext(s) should divide of degree input "
                        "ciphertext");
    // Three outputs are neither the 4 that 256 / 64 needs nor the single-output case.
    std::vector<RingCt *> three(outs.begin(), outs.begin() + 3);
    const std::string count_message =
        "[decompose] The dimension of output ciphertext(s) should be equal to input ciphertext "
        "unless the case of extracting a single ciphertext";
    expectThrowsMessage([&] { packer.decompose(ct, down, three); }, count_message);
    std::vector<RingCt *> none;
    // An empty list is also refused with the count message, since zero is not the single-output
    // case.
    expectThrowsMessage([&] { packer.decompose(ct, down, none); }, count_message);
    RingCt slots = ct;
    slots.setEncodingType(EncodingType::SLOT);
    expectThrowsMessage([&] { packer.decompose(slots, down, outs); },
                        "The operand have to encode the message on its coefficients");
    // Only prime 0, so its highest level is 0 while ct sits at level 1.
    const auto low = contextFromPrimes(large(), 6, {0}, {2}, 1);
    RingCt low_out(low, false, false);
    std::vector<RingCt *> low_outs = {&low_out};
    expectThrowsMessage([&] { packer.decompose(ct, down, low_outs); },
                        "[decompose] The level of given ciphertext is more than the level of max "
                        "encryption level of the output ciphertext(s)");
    RingCt ntt = ct;
    // forwardNTT actually transforms the words, unlike the flag-only change in
    // UnPackChecksInOrder.
    ntt.forwardNTT();
    expectThrowsMessage([&] { packer.decompose(ntt, down, outs); },
                        "Polynomials should be of non-NTT form in ring switching.");
    // The same two primes in reverse order still count as an incompatible context.
    const auto swapped = contextFromPrimes(large(), 6, {1, 0}, {2}, 1);
    RingCt swapped_out(swapped, false, false);
    std::vector<RingCt *> swapped_outs = {&swapped_out};
    expectThrowsMessage([&] { packer.decompose(ct, down, swapped_outs); },
                        "[setContext] Input context is not compatible with the ciphertext.");

    // A switching key of a context of two secrets (the multi-secret copy of
    // the large ring) has a body part per secret; a ring ciphertext has one.
    const auto two_secrets = genMultiSecretContext(large(), "RingPackerNS2", 2);
    const MsKey ms_a(two_secrets), ms_b(two_secrets);
    const RingSwitchKey two_secret_key = KeyGenerator(two_secrets).genSwitchKeyMSRLWE(ms_a, ms_b);
    // The snapshot shows the secret-count refusal comes before anything is written to the parts.
    const std::string parts_before = streamBytes(parts[0]);
    expectThrowsMessage([&] { packer.decompose(ct, two_secret_key, outs); },
                        "[setContext] Input context is not compatible with the ciphertext. The "
                        "secret count differs (2 and 1).");
    EXPECT_EQ(streamBytes(parts[0]), parts_before);

    const RingSwitchKey up = gen.genComposeKey(sk_small);
    RingCt out(large(), false, false);
    // A valid small-ring input at level 1, from which each refused variant below differs in one
    // respect.
    const RingCt a = rawCiphertext(small(), 1, 11);
    RingCt wide_in(wider, false, false);
    expectThrowsMessage([&] { packer.compose({&wide_in}, up, out); },
                        "[compose] Degree of input ciphertext(s) should divide of degree output "
                        "ciphertext");
    expectThrowsMessage(
        [&] {
            // Two inputs are neither 256 / 64 = 4 nor the single embedding case.
            packer.compose(std::vector<const RingCt *>{&a, &a}, up, out);
        },
        "[compose] The dimension of input ciphertext(s) should be equal to output "
        "ciphertext unless the case of embedding a single ciphertext");
    RingCt a_slots = a;
    a_slots.setEncodingType(EncodingType::SLOT);
    expectThrowsMessage([&] { packer.compose({&a_slots}, up, out); },
                        "The operand have to encode the message on its coefficients");
    RingCt a_counter = a;
    a_counter.setRescaleCounter(1);
    expectThrowsMessage(
        [&] {
            // Three matching inputs and one with another rescale counter, so the comparison spans
            // the whole list.
            packer.compose({&a, &a, &a, &a_counter}, up, out);
        },
        "Two operands have different RescaleCounter");
    RingCt a_ntt = a;
    a_ntt.forwardNTT();
    expectThrowsMessage([&] { packer.compose({&a_ntt}, up, out); },
                        "Polynomials should be of non-NTT form in ring switching.");
    RingCt a_low = a;
    // Level 0 in one of four inputs is refused as a mixed level, and the snapshot confirms out was
    // not written.
    a_low.setLevel(0);
    const std::string out_before = streamBytes(out);
    expectThrowsMessage(
        [&] {
            packer.compose({&a, &a, &a_low, &a}, up, out);
        },
        "[compose] The input ciphertexts should be at one level");
    EXPECT_EQ(streamBytes(out), out_before);
    expectThrowsMessage(
        [&] {
            // Valid inputs with the two-secret key reach the key check, which must also leave out
            // unchanged.
            packer.compose({&a, &a, &a, &a}, two_secret_key, out);
        },
        "[setContext] Input context is not compatible with the ciphertext. The "
        "secret count differs (2 and 1).");
    EXPECT_EQ(streamBytes(out), out_before);
}

} // namespace Quelt::test
