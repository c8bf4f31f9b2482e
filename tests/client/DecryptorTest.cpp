/*
 * Tests the decryptor on RLWE, MLWE and two-secret RLWE ciphertexts. Random ciphertexts are built
 * row by row, so each result can be checked against negacyclic products of the secret's
 * coefficient rows in either polynomial form. Partial decryption is checked against one Gaussian
 * error redrawn from the same reseeded generator state. Real-valued paths are checked for the
 * torus rule and for equal results from coefficient and NTT form, and every refusal is tabled with
 * its message and must leave all outputs unchanged. A last fixture changes one residue of a stored
 * ciphertext or of a conjugation key and finds in which limbs, and after which operations, the
 * change reaches the decrypted values.
 */
#include "Quelt/Decryptor.hpp"

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/ModularReference.hpp"
#include "support/PolyTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

// Writes rows 0..level into p.
void setRows(Polynomial &p, const Rows &rows) {
    // Row i goes into limb i. Only rows.size() limbs (level + 1 in this file) are written.
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::copy(rows[i].begin(), rows[i].end(), p.getLimb(i));
}

// A ciphertext of `count` polynomials at `level` with uniform residues, in
// coefficient form, with log slot count 3 and rescale counter 1; their rows
// are returned in `rows`.
template <EncryptionType ET>
CiphertextBase<ET> randomCiphertext(const Context &ctx, u64 count, u64 level,
                                    std::vector<Rows> &rows, std::mt19937_64 &rng) {
    // The rows are kept in coefficient form, before any NTT, so callers can build expected values
    // from them with negacyclic products.
    CiphertextBase<ET> ct(ctx, false, false);
    ct.setNumPoly(count);
    ct.setLevel(level);
    ct.setLogSlots(3);
    ct.setRescaleCounter(1);
    rows.clear();
    for (u64 k = 0; k < count; ++k) {
        Rows r;
        // One row per limb, each of uniform residues below that limb's prime.
        for (u64 i = 0; i <= level; ++i)
            r.push_back(randomResidues(getDegree(ctx), primeAt(ctx, i), rng));
        setRows(ct.getPoly(k), r);
        rows.push_back(r);
    }
    return ct;
}

// The same ciphertext with every polynomial in NTT form.
template <EncryptionType ET>
CiphertextBase<ET> inNTTForm(CiphertextBase<ET> ct) {
    // Takes a copy, so the caller's ciphertext stays in coefficient form.
    ct.forwardNTT();
    return ct;
}

void expectPlaintext(const Context &ctx, const Plaintext &pt, const Rows &expected, u64 level) {
    EXPECT_EQ(pt.getLevel(), level);
    EXPECT_EQ(pt.getLogSlots(), 3u);
    EXPECT_EQ(pt.getRescaleCounter(), 1);
    // Whatever the input's form, the plaintext comes out in NTT form and takes level, log slots 3
    // and counter 1 from the ciphertext. Its coefficient rows are compared with rows built from
    // the coefficient-form ciphertext.
    EXPECT_TRUE(pt.getMx().isNTT());
    EXPECT_FALSE(pt.getMx().isModUp());
    EXPECT_EQ(coefficientRows(ctx, pt.getMx(), level), expected);
}

// ---------------------------------------------------------------------------
// What each layout decrypts to, against negacyclic products of the secret's
// integer coefficients
// ---------------------------------------------------------------------------

} // namespace

// RLWE of two and of three polynomials: c0 + c1 s and c0 + c1 s + c2 s^2,
// whether the polynomials come in coefficient or in NTT form.
TEST(DecryptorProductsTest, Ring) {
    const Context ctx = degree64ThreePrimes();
    const RlweKey sk(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(30);
    // Level 1 gives two limbs, so every expected row is built over primes 0 and 1 only.
    const u64 level = 1;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    const Rows s = secretRows(sk, 0, level);
    // Two polynomials give c0 + c1 s; a third adds c2 s^2, computed as (c2 s) s.
    for (const u64 count : {2u, 3u}) {
        std::vector<Rows> c;
        const Ciphertext ct = randomCiphertext<EncryptionType::RLWE>(ctx, count, level, c, rng);
        Rows expected = addRows(c[0], ringMulRows(c[1], s, primes), primes);
        if (count == 3)
            expected =
                addRows(expected, ringMulRows(ringMulRows(c[2], s, primes), s, primes), primes);
        // The coefficient-form copy and the NTT-form copy must both decrypt to the same expected
        // rows.
        for (const Ciphertext &input : {ct, inNTTForm(ct)}) {
            Plaintext pt(ctx);
            dec.decrypt(input, sk, pt);
            expectPlaintext(ctx, pt, expected, level);
        }
    }
}

// MLWE of rank 4: c0 + c1 s0 + ... + c4 s3.
TEST(DecryptorProductsTest, Module) {
    const Context ctx = rankFourContext();
    const MlweKey sk(ctx);
    std::mt19937_64 rng(31);
    const u64 level = 2;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    std::vector<Rows> c;
    // Rank 4 takes 5 polynomials: c0 and one mask for each secret polynomial.
    const MlweCiphertext ct = randomCiphertext<EncryptionType::MLWE>(ctx, 5, level, c, rng);
    // Mask i is paired with secret row i - 1: c0 + c1 s0 + c2 s1 + c3 s2 + c4 s3.
    Rows expected = c[0];
    for (u64 i = 1; i <= 4; ++i)
        expected =
            addRows(expected, ringMulRows(c[i], secretRows(sk, i - 1, level), primes), primes);
    for (const MlweCiphertext &input : {ct, inNTTForm(ct)}) {
        Plaintext pt(ctx);
        Decryptor(ctx).decrypt(input, sk, pt);
        expectPlaintext(ctx, pt, expected, level);
    }
}

// Two secrets: per secret (c0 + c2 s0, c1 + c2 s1), in general form c2 + c0
// s0 + c1 s1; either encoding type is accepted.
TEST(DecryptorProductsTest, MultiSecret) {
    const Context ctx = twoSecretVariant();
    const MsKey sk(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(32);
    const u64 level = 2;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    const Rows s0 = secretRows(sk, 0, level);
    const Rows s1 = secretRows(sk, 1, level);
    std::vector<Rows> c;
    MsCiphertext ct = randomCiphertext<EncryptionType::MSRLWE>(ctx, 3, level, c, rng);
    // In the per-secret layout c2 is the shared mask and c0, c1 are the bodies; in the general
    // layout c2 is the body and c0, c1 are the masks.
    const Rows first = addRows(c[0], ringMulRows(c[2], s0, primes), primes);
    const Rows second = addRows(c[1], ringMulRows(c[2], s1, primes), primes);
    const Rows general =
        addRows(c[2], addRows(ringMulRows(c[0], s0, primes), ringMulRows(c[1], s1, primes), primes),
                primes);
    // The encoding type is switched on the same ciphertext; neither value stops the plaintext
    // paths.
    for (const EncodingType encoding : {EncodingType::SLOT, EncodingType::COEFFICIENT}) {
        ct.setEncodingType(encoding);
        for (const MsCiphertext &input : {ct, inNTTForm(ct)}) {
            std::vector<Plaintext> pts;
            dec.decrypt(input, sk, pts);
            // One plaintext per secret.
            ASSERT_EQ(pts.size(), 2u);
            expectPlaintext(ctx, pts[0], first, level);
            expectPlaintext(ctx, pts[1], second, level);
            Plaintext pt(ctx);
            dec.generalDecrypt(input, sk, pt);
            expectPlaintext(ctx, pt, general, level);
        }
    }
}

namespace {

// ---------------------------------------------------------------------------
// Partial decryption
// ---------------------------------------------------------------------------

} // namespace

// (c1 s + c0 + e, c1) with one Gaussian e drawn after the checks; c1 and the
// encoding type carry over, and the output may be the input.
TEST(DecryptorTest, PartialDecrypt) {
    const Context ctx = degree64ThreePrimes();
    const RlweKey sk(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(33);
    const u64 level = 1;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    Message msg(getLogFullSlots(ctx));
    for (auto &slot : msg)
        slot = {0.1, -0.1};
    Ciphertext ct(ctx, false, true);
    // Level 1 with rescale counter 1, which the partial result must keep.
    enc.encrypt(msg, sk, ct, level, 1);
    const std::string input = streamBytes(ct);
    auto &gen = UniformRandomBitGenerator::getInstance();

    // reseed fixes the generator state, so the error drawn inside partialDecrypt can be drawn
    // again below.
    reseed();
    // The output starts in another context and must come back in ctx.
    Ciphertext d(otherContext(), false, false);
    dec.partialDecrypt(ct, sk, d);
    const std::string after = gen.getState();
    // The input ciphertext is left byte for byte as it was.
    EXPECT_EQ(streamBytes(ct), input);

    // From the same seed, one Gaussian polynomial at the same level must leave the generator in
    // the state partialDecrypt left. That shows the call drew exactly this one error.
    reseed();
    Polynomial e(ctx, false, false);
    e.setLevel(level);
    RandomSampler().sampleGaussian(e, ctx);
    EXPECT_EQ(gen.getState(), after) << "partial decryption draws more than one error";
    // The error is sampled in coefficient form; the NTT on limbs 0..level lets it be added to the
    // ciphertext's NTT-form rows.
    ctx->getPrimeModuli().forwardNTT<OutputModulusBoundValidator, 1>(e, e, {0, level + 1});
    const Rows c0 = rowsOf(ct.getPoly(0), level);
    const Rows c1 = rowsOf(ct.getPoly(1), level);
    // mulRows multiplies pointwise, which is the product of NTT-form rows: expected = c1 s + c0 +
    // e.
    const Rows expected =
        addRows(addRows(mulRows(c1, rowsOf(sk.getSx(0), level), primes), c0, primes),
                rowsOf(e, level), primes);
    EXPECT_EQ(d.getContext(), ctx);
    EXPECT_EQ(d.getNumPoly(), 2u);
    EXPECT_EQ(d.getLevel(), level);
    EXPECT_EQ(d.getLogSlots(), ct.getLogSlots());
    EXPECT_EQ(d.getRescaleCounter(), 1);
    EXPECT_EQ(d.getEncodingType(), EncodingType::SLOT);
    EXPECT_EQ(rowsOf(d.getPoly(0), level), expected);
    // The second polynomial carries over unchanged.
    EXPECT_EQ(rowsOf(d.getPoly(1), level), c1);

    // d0 - (c0 + c1 s) is the one small error.
    Plaintext pt(ctx);
    // The full decryption c0 + c1 s may differ from d0 only by the small error e, within the
    // helper's bound of 21.
    dec.decrypt(ct, sk, pt);
    expectSmallDifference(ctx, d.getPoly(0), pt.getMx(), level, 21);

    // Into the input itself.
    reseed();
    // Reseeding makes the call draw the same e, so with input and output as one object the result
    // must equal d byte for byte.
    dec.partialDecrypt(ct, sk, ct);
    EXPECT_EQ(streamBytes(ct), streamBytes(d));
}

namespace {

// ---------------------------------------------------------------------------
// Real values
// ---------------------------------------------------------------------------

// A ciphertext without error of values scaled by `scale`: (m - c1 s, c1) in
// NTT form with a uniform c1, coefficient encoding.
Ciphertext exactCiphertext(const Context &ctx, const RlweKey &sk, const std::vector<double> &values,
                           double scale, u64 level) {
    // The encoded plaintext gives the NTT-form rows of m at the requested scale.
    const Plaintext m = EnDecoder(ctx).encodeWithScale(values, level, scale, true);
    const std::vector<u64> primes = primesUpTo(ctx, level);
    Ciphertext ct(ctx, false, true);
    ct.setLevel(level);
    ct.setLogSlots(m.getLogSlots());
    ct.setEncodingType(EncodingType::COEFFICIENT);
    // A uniform c1 with c0 = m - c1 s makes c0 + c1 s equal m exactly. Decoding then carries no
    // encryption error.
    RandomSampler().sampleUniform(ct.getPoly(1), ctx);
    setRows(ct.getPoly(0),
            subRows(rowsOf(m.getMx(), level),
                    mulRows(rowsOf(ct.getPoly(1), level), rowsOf(sk.getSx(0), level), primes),
                    primes));
    return ct;
}

} // namespace

// Values below -0.5 / t move up by one; -0.5 itself stays.
TEST(DecryptorTest, TorusRule) {
    const Context ctx = degree64ThreePrimes();
    const RlweKey sk(ctx);
    const Decryptor dec(ctx);
    const double scale = std::pow(2.0, 30);
    // At level 1 and scale 2^30, -0.5 is represented exactly.
    const Ciphertext ct = exactCiphertext(ctx, sk, {-0.6, -0.5, 0.25, -0.75}, scale, 1);
    std::vector<double> values;
    dec.decryptWithScale(ct, sk, values, scale, true);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_NEAR(values[0], -0.6, 1e-9);
    // With the flag set, plain decryption keeps negative values: -0.6 is near -0.6 and -0.5 is
    // exactly -0.5.
    EXPECT_EQ(values[1], -0.5);

    struct Case {
        double t;
        std::vector<double> expected;
    };
    // The threshold is -0.5 / t. For t 1 it is -0.5, so -0.6 becomes 0.4, -0.75 becomes 0.25, and
    // -0.5 stays. For t 2 it is -0.25, so -0.5 also moves, to 0.5. For t 0 it is minus infinity
    // and nothing moves.
    for (const Case &c : {Case{1.0, {0.4, -0.5, 0.25, 0.25}}, Case{2.0, {0.4, 0.5, 0.25, 0.25}},
                          Case{0.0, {-0.6, -0.5, 0.25, -0.75}}}) {
        SCOPED_TRACE(c.t);
        dec.torusDecryptWithScale(ct, sk, values, scale, c.t);
        ASSERT_EQ(values.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(values[i], c.expected[i], 1e-9) << i;
    }
    // The boundary is checked exactly, not within 1e-9: with t 1, -0.5 stays -0.5.
    dec.torusDecryptWithScale(ct, sk, values, scale, 1.0);
    EXPECT_EQ(values[1], -0.5);
}

// A coefficient-encoded ciphertext gives the same values whether its
// polynomials are in coefficient or in NTT form, through every path and with
// either NTT-form flag; the input is never changed. The same holds for slot
// encoding.
TEST(DecryptorTest, EitherFormDecryptsAlike) {
    const Context ctx = degree64ThreePrimes();
    const RlweKey sk(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    const double scale = std::pow(2.0, 30);
    const std::vector<double> values = {0.5, -0.25, 0.125, 0.0, -0.5, 0.25, 0.75, -0.125};

    Ciphertext coefficient(ctx, false, true);
    // A vector of reals encrypts with coefficient encoding, here at level 1 and counter 0.
    enc.encrypt(values, sk, coefficient, 1, 0);
    const Ciphertext ntt = inNTTForm(coefficient);
    std::vector<std::vector<double>> results;
    // std::as_const makes both pointers const Ciphertext *, so the braced list has one element
    // type.
    for (const Ciphertext *ct : {&std::as_const(coefficient), &ntt}) {
        const std::string record = streamBytes(*ct);
        std::vector<double> out;
        dec.decrypt(*ct, sk, out);
        results.push_back(out);
        for (const bool flag : {false, true}) {
            // Scale 2^40 is only compared across the two forms, never against the input values.
            dec.decryptWithScale(*ct, sk, out, std::pow(2.0, 40), flag);
            results.push_back(out);
        }
        dec.torusDecryptWithScale(*ct, sk, out, std::pow(2.0, 40), 1.0);
        results.push_back(out);
        // Comparing with the record shows that no path changed the input, not even its form.
        EXPECT_EQ(streamBytes(*ct), record);
    }
    // Each form adds four results in the same order, so result i of coefficient form pairs with
    // result i + 4 of NTT form.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(results[i], results[i + 4]) << "path " << i;
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(results[0][i], values[i], 1e-9);

    // Slot encoding in coefficient form.
    Message msg(2);
    for (u64 i = 0; i < 4; ++i)
        msg[i] = {0.1 * static_cast<double>(i), -0.05};
    Ciphertext slots(ctx, false, true);
    enc.encrypt(msg, sk, slots);
    Ciphertext slotsInCoefficients = slots;
    // The same slot ciphertext moved to coefficient form must decrypt to exactly the same message.
    slotsInCoefficients.backwardNTT();
    Message a, b;
    dec.decrypt(slots, sk, a);
    dec.decrypt(slotsInCoefficients, sk, b);
    ASSERT_EQ(a.getSize(), 4u);
    for (u64 i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], b[i]);

    // Several secrets.
    const Context ms = twoSecretVariant();
    const MsKey msKey(ms);
    const Decryptor msDec(ms);
    MsCiphertext msCoefficient(ms, false, true);
    // Both secrets encrypt the same values at level 1, scale 2^30.
    Encryptor(ms).encryptWithScale({values, values}, msKey, msCoefficient, 1, scale, false);
    const MsCiphertext msNtt = inNTTForm(msCoefficient);
    std::vector<std::vector<std::vector<double>>> perSecret;
    std::vector<std::vector<double>> general;
    for (const MsCiphertext *ct : {&std::as_const(msCoefficient), &msNtt}) {
        std::vector<std::vector<double>> out;
        msDec.decrypt(*ct, msKey, out);
        perSecret.push_back(out);
        // Per form this adds three per-secret results (plain, then flag false and true) and two
        // general results (one per flag).
        for (const bool flag : {false, true}) {
            msDec.decryptWithScale(*ct, msKey, out, scale, flag);
            perSecret.push_back(out);
            std::vector<double> one;
            msDec.generalDecryptWithScale(*ct, msKey, one, scale, flag);
            general.push_back(one);
        }
    }
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(perSecret[i], perSecret[i + 3]) << "path " << i;
    // general[0] and [2] are flag false, [1] and [3] flag true, from the two forms.
    EXPECT_EQ(general[0], general[2]);
    EXPECT_EQ(general[1], general[3]);
    ASSERT_EQ(perSecret[1].size(), 2u);
    // perSecret[1] is coefficient form with flag false; the second secret's values are checked
    // within 1e-7.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(perSecret[1][1][i], values[i], 1e-7);
}

// Outputs are replaced whole: the per-secret list ends with exactly s
// plaintexts, a plaintext of another context becomes one of this context.
TEST(DecryptorTest, OutputsAreReplacedWhole) {
    const Context ctx = twoSecretVariant();
    const MsKey sk(ctx);
    MsCiphertext ct(ctx, false, true);
    Message msg(1);
    msg[0] = {0.1, 0.2};
    msg[1] = {-0.1, 0.0};
    Encryptor(ctx).encrypt({msg, msg}, sk, ct, 1, 0);

    // Five plaintexts of another context: the list is cut to the secret count, and each entry is
    // rebuilt in ctx at the ciphertext's level.
    std::vector<Plaintext> pts(5, Plaintext(otherContext()));
    Decryptor(ctx).decrypt(ct, sk, pts);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].getMx().getDegree(), getDegree(ctx));
    EXPECT_EQ(pts[1].getLevel(), 1u);

    Plaintext pt(otherContext(), true);
    // The general output starts in another context and must come back in ctx, not mod-up, at level
    // 1.
    Decryptor(ctx).generalDecrypt(ct, sk, pt);
    EXPECT_EQ(pt.getMx().getDegree(), getDegree(ctx));
    EXPECT_FALSE(pt.getMx().isModUp());
    EXPECT_EQ(pt.getLevel(), 1u);
}

namespace {

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

const Device kDecryptorPinned{Device::kPinned, 0};

} // namespace

// Every refusal, with its message; none changes the output.
TEST(DecryptorTest, RefusalsLeaveTheOutputUnchanged) {
    const Context ctx = fxContext();
    const RlweKey sk(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(34);
    Message msg(getLogFullSlots(ctx));
    for (auto &slot : msg)
        slot = {0.25, -0.125};
    Ciphertext slots(ctx, false, true);
    // A slot ciphertext at level 2 with counter 0; the vector of reals below gives a
    // coefficient-encoded one.
    enc.encrypt(msg, sk, slots, 2, 0);
    Ciphertext coefficients(ctx, false, true);
    enc.encrypt(std::vector<double>{0.1, 0.2, 0.3, 0.4}, sk, coefficients, 2, 0);
    Ciphertext three = slots;
    // Bad shapes are made from valid copies: a third polynomial, polynomials at two levels, and
    // one or both polynomials' data moved to a pinned device as an empty array.
    three.setNumPoly(3);
    Ciphertext mixedLevels = slots;
    mixedLevels.getPoly(1).setLevel(1);
    Ciphertext mixedDevices = slots;
    mixedDevices.getPoly(1).setData(DeviceSpecificArray<std::uint64_t>(0, kDecryptorPinned));
    Ciphertext elsewhere = slots;
    for (u64 i = 0; i < 2; ++i)
        elsewhere.getPoly(i).setData(DeviceSpecificArray<std::uint64_t>(0, kDecryptorPinned));
    Ciphertext bottomCounter(ctx, false, true);
    enc.encrypt(msg, sk, bottomCounter, 0, 0);
    // Counter 1 at level 0 here, and below counter 2 after only the level field is lowered to 1;
    // both break counter at most level.
    bottomCounter.setRescaleCounter(1);
    Ciphertext lowered(ctx, false, true);
    enc.encrypt(msg, sk, lowered, 2, 2);
    lowered.setLevel(1);
    const Context small = degree64ThreePrimes();
    const RlweKey foreignKey(small);
    Ciphertext foreign(small, false, true);
    // A key and a ciphertext of another prime chain.
    Encryptor(small).encrypt(msg, foreignKey, foreign, 2, 0);

    const Context mlweCtx = rankFourContext();
    const MlweKey mlweKey(mlweCtx);
    MlweCiphertext mlwe(mlweCtx, false, true);
    Encryptor(mlweCtx).encrypt(msg, mlweKey, mlwe, 1, 0);
    MlweCiphertext mlweShort = mlwe;
    // Rank 4 needs 5 polynomials, so 3 and 6 are both refused.
    mlweShort.setNumPoly(3);
    MlweCiphertext mlweLong = mlwe;
    mlweLong.setNumPoly(6);
    MlweCiphertext mlweCoefficients(mlweCtx, false, true);
    Encryptor(mlweCtx).encrypt(std::vector<double>{0.1, 0.2}, mlweKey, mlweCoefficients, 1, 0);

    const Context msCtx = twoSecretVariant();
    const MsKey msKey(msCtx);
    // A single-secret key from the other context; the two-secret decryptor reports the mismatch
    // with both counts, 1 and 2.
    const MsKey oneSecretKey(small);
    const Decryptor msDec(msCtx);
    Message msMsg(1, {0.1, 0.1});
    MsCiphertext msSlots(msCtx, false, true);
    Encryptor(msCtx).encrypt({msMsg, msMsg}, msKey, msSlots, 1, 0);
    MsCiphertext msCoefficients(msCtx, false, true);
    Encryptor(msCtx).encrypt(std::vector<std::vector<double>>{{0.1, 0.2}, {0.3, 0.4}}, msKey,
                             msCoefficients, 1, 0);
    MsCiphertext msFour = msSlots;
    // Two secrets need 3 polynomials; 4 is refused.
    msFour.setNumPoly(4);

    // The outputs, holding a result each.
    Plaintext pt(ctx);
    // Every output first holds a valid result, so a refusal that wrote to it would change the
    // snapshot.
    dec.decrypt(slots, sk, pt);
    Message message;
    dec.decrypt(slots, sk, message);
    std::vector<double> real;
    dec.decrypt(coefficients, sk, real);
    Ciphertext partial(ctx, false, true);
    dec.partialDecrypt(slots, sk, partial);
    std::vector<Plaintext> pts;
    msDec.decrypt(msSlots, msKey, pts);
    std::vector<Message> messages;
    msDec.decrypt(msSlots, msKey, messages);
    std::vector<std::vector<double>> reals;
    msDec.decrypt(msCoefficients, msKey, reals);
    // Serialises every output and every list size into one string, compared before and after each
    // refusal.
    auto snapshot = [&] {
        std::string all = streamBytes(pt) + streamBytes(partial);
        for (const Plaintext &p : pts)
            all += streamBytes(p);
        auto add = [&](const Message &m) {
            for (const auto &slot : m)
                all += std::to_string(slot.real()) + "," + std::to_string(slot.imag()) + ";";
        };
        add(message);
        for (const Message &m : messages)
            add(m);
        for (const double v : real)
            all += std::to_string(v) + ";";
        for (const auto &r : reals)
            for (const double v : r)
                all += std::to_string(v) + ";";
        return all + std::to_string(pts.size()) + std::to_string(messages.size()) +
               std::to_string(reals.size());
    };
    const std::string before = snapshot();

    const char *const needsSlots = "The operand have to encode the message on its slots";
    const char *const needsCoefficients =
        "The operand have to encode the message on its coefficients";
    const char *const mlweCount = "[decrypt] Number of polynomials of MLWE ciphertext is invalid";
    const char *const msCount = "[decrypt] Number of polynomials of MSRLWE ciphertext is invalid";
    const char *const keyMismatch = "[decrypt] The key does not match the context of the Decryptor";
    const char *const ciphertextMismatch =
        "[decrypt] The ciphertext does not match the context of the Decryptor";
    const char *const scaleBelowOne =
        "[decodeWithoutFFTWithScale] The scale should be a finite number of at least 1";
    const double scale = std::pow(2.0, 30);
    struct Row {
        const char *what;
        std::function<void()> call;
        std::string message;
    };
    // Each row names the message expected. The last row, a slot ciphertext with scale 0, reports
    // the encoding, so the encoding is checked before the scale.
    const std::vector<Row> rows = {
        {"coefficients to plaintext", [&] { dec.decrypt(coefficients, sk, pt); }, needsSlots},
        {"coefficients to message", [&] { dec.decrypt(coefficients, sk, message); }, needsSlots},
        {"coefficients, partial", [&] { dec.partialDecrypt(coefficients, sk, partial); },
         needsSlots},
        {"module coefficients to plaintext",
         [&] { Decryptor(mlweCtx).decrypt(mlweCoefficients, mlweKey, pt); }, needsSlots},
        {"several secrets, coefficients to messages",
         [&] { msDec.decrypt(msCoefficients, msKey, messages); }, needsSlots},
        {"slots to values", [&] { dec.decrypt(slots, sk, real); }, needsCoefficients},
        {"slots with scale", [&] { dec.decryptWithScale(slots, sk, real, scale, false); },
         needsCoefficients},
        {"slots, torus", [&] { dec.torusDecryptWithScale(slots, sk, real, scale, 1.0); },
         needsCoefficients},
        {"several secrets, slots to values", [&] { msDec.decrypt(msSlots, msKey, reals); },
         needsCoefficients},
        {"several secrets, slots with scale",
         [&] { msDec.decryptWithScale(msSlots, msKey, reals, scale, false); }, needsCoefficients},
        {"several secrets, slots, general with scale",
         [&] { msDec.generalDecryptWithScale(msSlots, msKey, real, scale, false); },
         needsCoefficients},
        {"module of 3 polynomials", [&] { Decryptor(mlweCtx).decrypt(mlweShort, mlweKey, pt); },
         mlweCount},
        {"module of 6 polynomials", [&] { Decryptor(mlweCtx).decrypt(mlweLong, mlweKey, message); },
         mlweCount},
        {"several secrets, 4 polynomials", [&] { msDec.decrypt(msFour, msKey, pts); }, msCount},
        {"several secrets, 4 polynomials, messages",
         [&] { msDec.decrypt(msFour, msKey, messages); }, msCount},
        {"several secrets, 4 polynomials, general",
         [&] { msDec.generalDecrypt(msFour, msKey, pt); }, msCount},
        {"partial of 3 polynomials", [&] { dec.partialDecrypt(three, sk, partial); },
         "[partialDecrypt] Size of Ciphertext should be 2"},
        {"polynomials at two levels", [&] { dec.decrypt(mixedLevels, sk, pt); },
         "Polynomials have different levels"},
        {"polynomials on two devices", [&] { dec.decrypt(mixedDevices, sk, pt); },
         "Polynomials are in different devices"},
        {"ciphertext elsewhere", [&] { dec.decrypt(elsewhere, sk, pt); },
         "Not supported. Build with QUELT_CUDA flag."},
        {"counter above level 0", [&] { dec.decrypt(bottomCounter, sk, message); },
         "Rescale counter should be less than or equal to the level"},
        {"counter above the level, partial", [&] { dec.partialDecrypt(lowered, sk, partial); },
         "Rescale counter should be less than or equal to the level"},
        {"key of other primes", [&] { dec.decrypt(slots, foreignKey, pt); }, keyMismatch},
        {"ciphertext of other primes", [&] { dec.decrypt(foreign, sk, pt); }, ciphertextMismatch},
        {"key of other primes, partial", [&] { dec.partialDecrypt(slots, foreignKey, partial); },
         "[partialDecrypt] The key does not match the context of the Decryptor"},
        {"ciphertext of other primes, partial", [&] { dec.partialDecrypt(foreign, sk, partial); },
         "[partialDecrypt] The ciphertext does not match the context of the Decryptor"},
        {"key short of a secret", [&] { msDec.decrypt(msSlots, oneSecretKey, pts); },
         std::string(keyMismatch) + ": the secret count differs (1 and 2)"},
        // The decoder's divisor: a finite number of at least 1.
        {"scale 0", [&] { dec.decryptWithScale(coefficients, sk, real, 0.0, false); },
         scaleBelowOne},
        {"scale 0, torus", [&] { dec.torusDecryptWithScale(coefficients, sk, real, 0.0, 1.0); },
         scaleBelowOne},
        {"several secrets, scale 0.5",
         [&] { msDec.decryptWithScale(msCoefficients, msKey, reals, 0.5, true); }, scaleBelowOne},
        {"several secrets, general, NaN scale",
         [&] {
             // A NaN scale fails the finite half of the scale rule.
             msDec.generalDecryptWithScale(msCoefficients, msKey, real,
                                           std::numeric_limits<double>::quiet_NaN(), true);
         },
         scaleBelowOne},
        {"slots with scale 0", [&] { dec.decryptWithScale(slots, sk, real, 0.0, false); },
         needsCoefficients},
    };
    // The rows run one after another, and each must leave the snapshot as it was before any of
    // them.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        expectThrowsMessage(row.call, row.message);
        EXPECT_EQ(snapshot(), before);
    }
    // A null context is refused at construction.
    expectThrowsMessage([] { Decryptor d(nullptr); }, "[Context] The context is null");
}

namespace {

// ---------------------------------------------------------------------------
// A changed residue of a stored ciphertext
// ---------------------------------------------------------------------------

class DecryptorChangedResidueTest : public SchemeFixture {};

} // namespace

// A residue of a stored ciphertext changed to another value below its prime
// loads without an error. A decryption reads the first two primes only: a
// change shows there in limbs 0 and 1 alone. A change in a higher limb k
// stays in its limb through the operations that work limb by limb and
// through key switches (a rotation, a conjugation, the relinearisation of a
// product), which carry it over as it is with no more than their own noise;
// it goes when the limb is cut off (levelDown to a level below k - 1 keeps
// the limbs up to the target's next one only), and it shows once a rescale
// divides by q_k: levelDown to level k - 1, a product at level k, a
// bootstrap of a ciphertext that still holds the limb (it rescales down to
// level 0).
TEST_F(DecryptorChangedResidueTest, ShowsOnceARescaleDividesByItsPrime) {
    // Keys for every operation in the table: product, conjugation, rotation by 1 and bootstrap.
    KeyPack pack(context());
    const KeyGenerator generator(context(), secretKey(), pack);
    generator.genMultKey();
    generator.genConjKey();
    generator.genLeftRotKey(1);
    generator.genRotKeysForBootstrap(getLogFullSlots(context()), true);
    const HomEvaluator eval(context(), pack);
    const Bootstrapper boot(eval, true);
    const RingCiphertext ct = encrypt(randomMessage());
    const u64 top = ct.getLevel();
    // Limb 5 and the top limb must lie inside the ciphertext and above every limb the bootstrap
    // case can show, because min level + 1 < 5.
    ASSERT_GT(top, 5u);
    ASSERT_LT(boot.getMinLevelForBootstrap() + 1, 5u);

    using Operation = std::function<RingCiphertext(const RingCiphertext &, u64)>;
    // An out-of-place levelDown, so the copy passed in stays as it is.
    const auto levelDownTo = [&](const RingCiphertext &c, u64 level) {
        RingCiphertext out(context(), false, true);
        eval.levelDown(c, level, out);
        return out;
    };
    const struct {
        const char *name;
        Operation operation;
        std::function<bool(u64 limb)> shows;
    } cases[] = {
        {"decryption", [](const RingCiphertext &c, u64) { return c; },
         [](u64 limb) { return limb < 2; }},
        {"levelDown to the limb's level",
         [&](const RingCiphertext &c, u64 limb) { return levelDownTo(c, limb); },
         [](u64 limb) { return limb < 2; }},
        {"levelDown to the level below the limb's",
         [&](const RingCiphertext &c, u64 limb) {
             // Limb 0 has no level below it, so level 0 is used; for every limb the change then
             // shows.
             return levelDownTo(c, limb == 0 ? 0 : limb - 1);
         },
         [](u64) { return true; }},
        {"levelDown that cuts the limb off",
         [&](const RingCiphertext &c, u64 limb) { return levelDownTo(c, limb < 2 ? 0 : limb - 2); },
         [](u64 limb) { return limb < 2; }},
        {"conjugation",
         [&](const RingCiphertext &c, u64) {
             RingCiphertext out(context(), false, true);
             eval.conjugate(c, out);
             return out;
         },
         [](u64 limb) { return limb < 2; }},
        {"rotation",
         [&](const RingCiphertext &c, u64) {
             RingCiphertext out(context(), false, true);
             eval.leftRotate(c, 1, out);
             return out;
         },
         [](u64 limb) { return limb < 2; }},
        {"product of two ciphertexts, rescaled by the top prime",
         [&](const RingCiphertext &c, u64) {
             RingCiphertext out(context(), false, true);
             // The changed ciphertext times the intact one; the product is rescaled by the top
             // prime, so a change in the top limb shows too.
             eval.mult(c, ct, out);
             return out;
         },
         [&](u64 limb) { return limb < 2 || limb == top; }},
        {"bootstrap from the lowest level, after a levelDown from the top",
         [&](const RingCiphertext &c, u64) {
             RingCiphertext out(context(), false, true);
             // The input is first levelled down to the bootstrap's minimum level, so only limbs up
             // to that level + 1 can reach the result.
             boot.bootstrap(levelDownTo(c, boot.getMinLevelForBootstrap()), out, true);
             return out;
         },
         [&](u64 limb) { return limb <= boot.getMinLevelForBootstrap() + 1; }},
    };
    // Residue index 3 of the chosen limb; adding q / 2 mod q gives a different value that is still
    // below q.
    const u64 word = 3;
    for (const u64 poly : {u64{0}, u64{1}})
        for (const u64 limb : {u64{0}, u64{1}, u64{2}, u64{5}, top}) {
            SCOPED_TRACE("polynomial " + std::to_string(poly) + ", limb " + std::to_string(limb));
            RingCiphertext changed = ct;
            const u64 q = getPrimeList(context())[limb];
            u64 &residue = changed.getPoly(poly).getLimb(limb)[word];
            residue = (residue + q / 2) % q;
            std::stringstream stored;
            // A save and load round trip: load accepts the changed residue.
            changed.save(stored);
            RingCiphertext loaded(context(), false, true);
            ASSERT_NO_THROW(loaded.load(stored));
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                // The same operation runs on the changed and on the intact ciphertext. A change
                // that shows moves some value by more than 1; otherwise the results agree within
                // 1e-9.
                const double error =
                    maxError(decrypt(c.operation(loaded, limb)), decrypt(c.operation(ct, limb)));
                if (c.shows(limb))
                    EXPECT_GT(error, 1.0);
                else
                    EXPECT_LT(error, 1e-9);
            }
        }
}

// A residue of a switching key changed to another value below its prime
// passes into the result of every key switch with the key: through a
// temporary prime's limb it shows at once, through limb k of the chain it
// lands in limb k of the result, where it behaves as a ciphertext's change
// above (limbs 0 and 1 show at once, a higher one after a rescale by q_k, a
// limb above the ciphertext's level is not used).
TEST_F(DecryptorChangedResidueTest, KeyResidueLandsInTheSameLimbOfTheResult) {
    // chain is the chain length; indices chain and chain + 1 of the prime list reach the key's
    // extra limbs past the chain.
    const RingCiphertext ct = encrypt(randomMessage());
    const u64 top = ct.getLevel();
    const u64 chain = getLength(context());
    // Limb top + 8 must exist in the key yet lie above the ciphertext's level, so it is never
    // read.
    ASSERT_LT(top + 8, chain);
    // Conjugates, then levels down in place; at level top the levelDown leaves the level as it is.
    const auto conjugated = [&](const KeyPack &pack, u64 level) {
        const HomEvaluator eval(context(), pack);
        RingCiphertext out(context(), false, true);
        eval.conjugate(ct, out);
        eval.levelDown(out, level, out);
        return decrypt(out);
    };
    // An unchanged pack, the reference for every case.
    const KeyPack intact = rotationPack({});
    const struct {
        u64 limb;
        bool at_once;
        bool after_rescale;
    } cases[] = {{0, true, true},        {1, true, true},         {2, false, true},
                 {top, false, true},     {top + 8, false, false}, {chain, true, true},
                 {chain + 1, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE("limb " + std::to_string(c.limb));
        // A fresh pack per case, so each case changes exactly one residue of the key.
        const KeyPack pack = rotationPack({});
        // The body polynomial of the conjugation key.
        Polynomial &body = *pack.getConjKey()->getBxIter(Device());
        const u64 q = getPrimeList(context())[c.limb];
        u64 &residue = body.getLimb(c.limb)[3];
        residue = (residue + q / 2) % q;
        // Level k - 1 for a limb of the ciphertext, else level 0.
        const u64 below = c.limb >= 1 && c.limb <= top ? c.limb - 1 : 0;
        // At the top level only limbs 0 and 1 and the limbs past the chain show.
        const double at_once = maxError(conjugated(pack, top), conjugated(intact, top));
        // Levelling down to k - 1 divides by q_k, so a change in limb k of the chain shows; limb
        // top + 8 is levelled down to 0 and still never shows.
        const double rescaled = maxError(conjugated(pack, below), conjugated(intact, below));
        if (c.at_once)
            EXPECT_GT(at_once, 1.0);
        else
            EXPECT_LT(at_once, 1e-9);
        if (c.after_rescale)
            EXPECT_GT(rescaled, 1.0);
        else
            EXPECT_LT(rescaled, 1e-9);
    }
}

} // namespace Quelt::test
