/*
 * Tests the Encryptor with ring, module and multi-secret keys. Round trips encrypt at chosen
 * levels and rescale counters, decrypt, and bound the gap to a fresh encoding by the error the
 * encryption adds. Draw-order tests reseed the shared random generator, repeat the same sampler
 * calls by hand, and require the same polynomials and the same generator state afterward. Other
 * tests cover the coefficient-encoded real-vector forms, a reused output, plaintexts at a scale of
 * their own, a missing encryption key, and each refusal, where the output must stay byte for byte
 * as it was.
 */
#include "Quelt/Encryptor.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/Polynomial.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

// The largest error a Gaussian draw of width 3.2 can give.
constexpr std::int64_t kErrorBound = 21;

// The error of public-key encryption: |v e| <= 21 N, |e0 s| <= 21 h, |e1| <= 21.
std::int64_t publicKeyBound(const Context &ctx) {
    // Adds the three terms of the bound above; for example, N = 64 and a Hamming weight of 32 give
    // 21 * (64 + 32 + 1) = 2037.
    return kErrorBound * static_cast<std::int64_t>(getDegree(ctx) + getHammingWeight(ctx) + 1);
}

// Reads the scale factor, in bits, at level - counter and raises 2 to it. For example, level 3
// with counter 2 reads the entry for level 1. The counter must not exceed the level, or the
// unsigned subtraction wraps; countersOf keeps to this.
double deltaOf(const Context &ctx, u64 level, int counter) {
    return std::pow(2.0, ctx->getScaleFactors().getScaleFactor(level - static_cast<u64>(counter)));
}

// Levels worth a round trip: all of them up to the encryption level when
// there are few, otherwise the ends and the middle.
std::vector<u64> levelsOf(const Context &ctx) {
    // Either branch ends at the encryption level, so every round trip below stays within what the
    // encryptor accepts.
    const u64 top = getEncryptionLevel(ctx);
    // An encryption level of 3 gives 0, 1, 2, 3. An encryption level of 12 gives 0, 1, 6, 12.
    // Because top > 4 in the second branch, top / 2 is at least 2, so no level repeats.
    if (top <= 4) {
        std::vector<u64> levels;
        for (u64 l = 0; l <= top; ++l)
            levels.push_back(l);
        return levels;
    }
    return {0, 1, top / 2, top};
}

// Rescale counters 0 and, where the level allows, 2.
std::vector<int> countersOf(u64 level) {
    // Level 1 gives {0, 1}, since min caps the counter at the level, and level 5 gives {0, 2}.
    // Level 0 allows only counter 0, because a counter above the level is refused (see the refusal
    // rows).
    return level == 0 ? std::vector<int>{0}
                      : std::vector<int>{0, static_cast<int>(std::min<u64>(level, 2))};
}

// Values in [-0.2, 0.2]: after scaling they stay below half of the base
// prime even where the scale factor equals its size.
Message randomMessage(const Context &ctx, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> dist(-0.2, 0.2);
    Message m(getLogFullSlots(ctx));
    for (auto &slot : m)
        slot = {dist(rng), dist(rng)};
    return m;
}
// Real values for coefficient encoding, drawn from the same range so the same headroom below the
// base prime holds.
std::vector<double> randomValues(u64 count, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> dist(-0.2, 0.2);
    std::vector<double> values(count);
    for (double &v : values)
        v = dist(rng);
    return values;
}

// ASSERT stops at the first slot out of tolerance, so a bad encoding reports one slot and its
// index rather than every slot.
void expectSlotsNear(const Message &got, const Message &want, double tolerance) {
    ASSERT_EQ(got.getSize(), want.getSize());
    for (u64 i = 0; i < got.getSize(); ++i)
        ASSERT_LE(std::abs(got[i] - want[i]), tolerance) << "slot " << i;
}
void expectValuesNear(const std::vector<double> &got, const std::vector<double> &want,
                      double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_LE(std::abs(got[i] - want[i]), tolerance) << "value " << i;
}

// Checks every header field and the form of each polynomial. The NTT flag is passed separately
// because encryptWithScale can keep NTT form for coefficient encoding.
template <EncryptionType ET>
void expectShape(const CiphertextBase<ET> &ct, u64 polys, u64 level, int counter, u64 logSlots,
                 EncodingType encoding, bool ntt) {
    EXPECT_EQ(ct.getNumPoly(), polys);
    EXPECT_EQ(ct.getLevel(), level);
    EXPECT_EQ(ct.getRescaleCounter(), counter);
    EXPECT_EQ(ct.getLogSlots(), logSlots);
    EXPECT_EQ(ct.getEncodingType(), encoding);
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        EXPECT_EQ(ct.getPoly(i).isNTT(), ntt) << "polynomial " << i;
}

// The plaintext a coefficient-encoded ciphertext decrypts to (the decryptor
// hands out plaintexts of slot-encoded ciphertexts only; the product does not
// depend on the encoding type).
template <EncryptionType ET>
Plaintext decryptedPolynomial(const Decryptor &dec, CiphertextBase<ET> ct,
                              const SecretKeyBase<ET> &sk) {
    // ct is taken by value, so relabelling it here leaves the caller's ciphertext
    // coefficient-encoded.
    ct.setEncodingType(EncodingType::SLOT);
    Plaintext pt(ct.getContext());
    dec.decrypt(ct, sk, pt);
    return pt;
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

// Tolerance of decoded slots: the n slots sum at most n coefficients of the
// error (and the half that decoding may round), over the scale.
double slotTolerance(const Context &ctx, std::int64_t bound, double delta) {
    // For example, N = 64, bound 21 and delta 2^30 give 64 * 21.5 / 2^30, about 1.3e-6.
    return static_cast<double>(getDegree(ctx)) * (static_cast<double>(bound) + 0.5) / delta;
}

// A message and a real vector encrypted with a ring or module secret key at
// `level` with `counter`, each decrypted again: rank + 1 polynomials, the
// decryption differs from the encoding by one small integer polynomial, and
// decoding gives the values back within that error.
template <EncryptionType ET>
void expectSecretKeyRoundTrip(const Context &ctx, const SecretKeyBase<ET> &sk, u64 level,
                              int counter, std::mt19937_64 &rng) {
    SCOPED_TRACE(testing::Message() << "level " << level << ", counter " << counter);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    const EnDecoder coder(ctx);
    // One mask per rank plus c0: a ring key gives 2 polynomials and a rank-4 module key gives 5.
    const u64 polys = getRank(ctx) + 1;
    const double delta = deltaOf(ctx, level, counter);
    // One output serves both encryptions. The second call must overwrite the slot encoding and NTT
    // form left by the first.
    CiphertextBase<ET> ct(ctx, false, true);
    Plaintext pt(ctx);

    const Message msg = randomMessage(ctx, rng);
    enc.encrypt(msg, sk, ct, level, counter);
    expectShape(ct, polys, level, counter, getLogFullSlots(ctx), EncodingType::SLOT, true);
    dec.decrypt(ct, sk, pt);
    // Decryption minus a fresh encoding at the same level and counter leaves only the Gaussian
    // error e, so each coefficient's difference must stay within kErrorBound.
    expectSmallDifference(ctx, pt.getMx(), coder.encode(msg, level, counter).getMx(), level,
                          kErrorBound);
    Message out;
    dec.decrypt(ct, sk, out);
    expectSlotsNear(out, msg, slotTolerance(ctx, kErrorBound, delta));

    // One value per ring coefficient, the full degree, so the header below records the full-slot
    // count.
    const std::vector<double> values = randomValues(getDegree(ctx), rng);
    enc.encrypt(values, sk, ct, level, counter);
    expectShape(ct, polys, level, counter, getLogFullSlots(ctx), EncodingType::COEFFICIENT, false);
    expectSmallDifference(ctx, decryptedPolynomial(dec, ct, sk).getMx(),
                          coder.encodeWithoutNTT(values, level, counter).getMx(), level,
                          kErrorBound);
    std::vector<double> real;
    dec.decrypt(ct, sk, real);
    // Each value comes from one coefficient, so the tolerance lacks the factor N of the slot case.
    expectValuesNear(real, values, (kErrorBound + 0.5) / delta);
}

} // namespace

// Ring keys, with the secret key and with the public key, at every level up
// to the encryption level and with rescale counters.
TEST(EncryptorRoundTripTest, Ring) {
    std::mt19937_64 rng(20);
    // Three contexts of differing degree and level structure; each runs every selected level and
    // counter with both key kinds.
    for (const Context &ctx : {degree64ThreePrimes(), degreeTenContext(), fxContext()}) {
        SCOPED_TRACE(getDegree(ctx));
        // Holds a secret key and a pack with its encryption key; both halves of the loop use the
        // same pair, so the public-key result decrypts with the secret key.
        const PublicKeys keys(ctx);
        const Encryptor enc(ctx);
        const Decryptor dec(ctx);
        const EnDecoder coder(ctx);
        const u64 logSlots = getLogFullSlots(ctx);
        Ciphertext ct(ctx, false, true);
        Plaintext pt(ctx);
        Message out;
        std::vector<double> real;
        for (const u64 level : levelsOf(ctx)) {
            for (const int counter : countersOf(level)) {
                // The secret-key half draws from the same rng, so the messages of the public-key
                // half depend on it running first.
                expectSecretKeyRoundTrip(ctx, keys.secretKey, level, counter, rng);

                SCOPED_TRACE(testing::Message()
                             << "public key, level " << level << ", counter " << counter);
                const double delta = deltaOf(ctx, level, counter);
                const Message msg = randomMessage(ctx, rng);
                enc.encrypt(msg, keys.pack, ct, level, counter);
                // Public-key encryption yields two polynomials, c0 and c1.
                expectShape(ct, 2, level, counter, logSlots, EncodingType::SLOT, true);
                dec.decrypt(ct, keys.secretKey, pt);
                expectSmallDifference(ctx, pt.getMx(), coder.encode(msg, level, counter).getMx(),
                                      level, publicKeyBound(ctx));
                dec.decrypt(ct, keys.secretKey, out);
                expectSlotsNear(out, msg, slotTolerance(ctx, publicKeyBound(ctx), delta));
            }
            // The public key takes real vectors with an explicit scale.
            const double scale = std::pow(2.0, 30);
            // The header records log2(count / 2) for real vectors. N / 2 values therefore give one
            // less than the full-slot count, and 4 values give 1.
            const std::vector<double> values = randomValues(getDegree(ctx) / 2, rng);
            // false leaves the result in coefficient form, as the expectShape below requires, and
            // keeps counter 0.
            enc.encryptWithScale(values, keys.pack, ct, level, scale, false);
            expectShape(ct, 2, level, 0, logSlots - 1, EncodingType::COEFFICIENT, false);
            expectSmallDifference(ctx, decryptedPolynomial(dec, ct, keys.secretKey).getMx(),
                                  coder.encodeWithScale(values, level, scale, false).getMx(), level,
                                  publicKeyBound(ctx));
            dec.decryptWithScale(ct, keys.secretKey, real, scale, false);
            // The explicit scale replaces delta, so with scale 2^30 the tolerance is
            // publicKeyBound / 2^30 plus half a unit over the scale.
            expectValuesNear(real, values, (publicKeyBound(ctx) + 0.5) / scale);
        }
    }
}

// Module keys of rank 4: rank + 1 polynomials, decrypting to c0 + sum ci
// s(i-1).
TEST(EncryptorRoundTripTest, Module) {
    std::mt19937_64 rng(21);
    const Context ctx = rankFourContext();
    // A module secret key for the rank-four context; the shared secret-key round trip checks rank
    // + 1 polynomials and decryption with all four secret parts.
    const MlweKey sk(ctx);
    for (const u64 level : levelsOf(ctx))
        for (const int counter : countersOf(level))
            expectSecretKeyRoundTrip(ctx, sk, level, counter, rng);
}

// Two secrets sharing one mask: each decrypts its own message.
TEST(EncryptorRoundTripTest, MultiSecret) {
    std::mt19937_64 rng(22);
    const Context ctx = twoSecretVariant();
    const MsKey sk(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    const EnDecoder coder(ctx);
    // Three polynomials: one per secret and the mask they share, which is the last one.
    MsCiphertext ct(ctx, false, true);
    std::vector<Plaintext> pts;
    std::vector<Message> outs;
    std::vector<std::vector<double>> reals;
    for (const u64 level : levelsOf(ctx)) {
        for (const int counter : countersOf(level)) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", counter " << counter);
            const double delta = deltaOf(ctx, level, counter);
            // One message per secret; encryption takes them in the order of the secrets.
            const std::vector<Message> msgs = {randomMessage(ctx, rng), randomMessage(ctx, rng)};
            enc.encrypt(msgs, sk, ct, level, counter);
            expectShape(ct, 3, level, counter, getLogFullSlots(ctx), EncodingType::SLOT, true);
            // Decryption resizes the output vectors to one entry per secret, as the size checks
            // confirm.
            dec.decrypt(ct, sk, pts);
            ASSERT_EQ(pts.size(), 2u);
            dec.decrypt(ct, sk, outs);
            ASSERT_EQ(outs.size(), 2u);
            for (u64 i = 0; i < 2; ++i) {
                expectSmallDifference(ctx, pts[i].getMx(),
                                      coder.encode(msgs[i], level, counter).getMx(), level,
                                      kErrorBound);
                expectSlotsNear(outs[i], msgs[i], slotTolerance(ctx, kErrorBound, delta));
            }

            // 32 values per secret, fewer than the degree but a power of two, so coefficient
            // encoding accepts them.
            const std::vector<std::vector<double>> values = {randomValues(32, rng),
                                                             randomValues(32, rng)};
            enc.encrypt(values, sk, ct, level, counter);
            EXPECT_EQ(ct.getEncodingType(), EncodingType::COEFFICIENT);
            // Coefficient encoding leaves the ciphertext in coefficient form, checked on the first
            // polynomial and on the shared mask.
            EXPECT_FALSE(ct.getPoly(0).isNTT() || ct.getPoly(2).isNTT());
            dec.decrypt(ct, sk, pts);
            dec.decrypt(ct, sk, reals);
            ASSERT_EQ(reals.size(), 2u);
            for (u64 i = 0; i < 2; ++i) {
                expectSmallDifference(ctx, pts[i].getMx(),
                                      coder.encodeWithoutNTT(values[i], level, counter).getMx(),
                                      level, kErrorBound);
                expectValuesNear(reals[i], values[i], (kErrorBound + 0.5) / delta);
            }
        }
    }
}

namespace {

// ---------------------------------------------------------------------------
// Draw orders
// ---------------------------------------------------------------------------

// A polynomial of the context at `level` filled by one sampler call.
Polynomial drawn(const Context &ctx, u64 level,
                 void (RandomSampler::*sample)(Polynomial &, const Context &) const) {
    // Each call builds a fresh sampler. The tests compare the shared generator's state after these
    // calls, so successive calls must take the draws in the order encryption takes them.
    Polynomial p(ctx, false, false);
    // The level is set before sampling so the draw covers the same primes as a ciphertext at that
    // level.
    p.setLevel(level);
    (RandomSampler().*sample)(p, ctx);
    return p;
}

Rows nttRows(const Context &ctx, Polynomial p, u64 level) {
    // p is a copy, so the in-place forward NTT over primes 0 through level leaves the caller's
    // polynomial in coefficient form.
    ctx->getPrimeModuli().forwardNTT<OutputModulusBoundValidator, 1>(p, p, {0, level + 1});
    return rowsOf(p, level);
}

// e + m in m's form, then in NTT form.
Rows errorPlusMessage(const Context &ctx, const Polynomial &e, const Plaintext &m, u64 level) {
    const std::vector<u64> primes = primesUpTo(ctx, level);
    // A message already in NTT form is added directly to the transformed error.
    if (m.getMx().isNTT())
        return addRows(nttRows(ctx, e, level), rowsOf(m.getMx(), level), primes);
    // Otherwise e and m are added in coefficient form, written over limbs 0 through level of a
    // copy of e, and then transformed. This follows encryption, which adds a coefficient-form
    // message before its NTT.
    Polynomial sum(e);
    const Rows rows = addRows(rowsOf(e, level), rowsOf(m.getMx(), level), primes);
    for (u64 i = 0; i <= level; ++i)
        std::copy(rows[i].begin(), rows[i].end(), sum.getLimb(i));
    return nttRows(ctx, sum, level);
}

} // namespace

// Public key: v (ternary), e0, e1 in this order; c1 = a v + e0 and c0 = b v +
// e1 + m, with plaintexts in NTT form and in coefficient form.
TEST(EncryptorDrawOrderTest, PublicKey) {
    const Context ctx = degree64ThreePrimes();
    const PublicKeys keys(ctx);
    const std::shared_ptr<EncryptionKey> key = keys.pack.getEncKey();
    const Encryptor enc(ctx);
    const EnDecoder coder(ctx);
    std::mt19937_64 rng(23);
    const Message msg = randomMessage(ctx, rng);
    // Level 1 with counter 1 in the encodings below exercises a nonzero rescale counter on both
    // plaintext forms.
    const u64 level = 1;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    // The process-wide generator. Its state string is the mark that encryption and the manual
    // replay must both reach.
    auto &gen = UniformRandomBitGenerator::getInstance();
    for (const Plaintext &m :
         {coder.encode(msg, level, 1), coder.encodeWithoutNTT(msg, level, 1)}) {
        SCOPED_TRACE(m.getMx().isNTT() ? "NTT form" : "coefficient form");
        // Reseeding before encryption and again before the replay makes both start from the same
        // generator state.
        reseed();
        Ciphertext ct(ctx, false, true);
        enc.encrypt(m, keys.pack, ct);
        // Recorded right after encryption; any extra or missing draw in the replay leaves a
        // different state and fails the check below.
        const std::string after = gen.getState();

        reseed();
        // The order v, e0, e1 matters: swapping two calls would give each polynomial another part
        // of the stream.
        const Polynomial v = drawn(ctx, level, &RandomSampler::sampleZO);
        const Polynomial e0 = drawn(ctx, level, &RandomSampler::sampleGaussian);
        const Polynomial e1 = drawn(ctx, level, &RandomSampler::sampleGaussian);
        EXPECT_EQ(gen.getState(), after) << "encryption draws more than v, e0 and e1";
        // Products and sums are formed limb by limb in NTT form, modulo each prime up to the
        // level, as the ciphertext stores them.
        const Rows vRows = nttRows(ctx, v, level);
        const Rows c1 = addRows(mulRows(rowsOf(key->getAx(), level), vRows, primes),
                                nttRows(ctx, e0, level), primes);
        const Rows c0 = addRows(mulRows(rowsOf(key->getBx(), level), vRows, primes),
                                errorPlusMessage(ctx, e1, m, level), primes);
        // Both plaintext forms must give slot encoding with NTT-form polynomials and carry the
        // plaintext's counter and slot count.
        expectShape(ct, 2, level, 1, m.getLogSlots(), EncodingType::SLOT, true);
        EXPECT_EQ(rowsOf(ct.getPoly(0), level), c0);
        EXPECT_EQ(rowsOf(ct.getPoly(1), level), c1);
    }
}

namespace {

// Secret key: the masks c1..ck on their own, then e; c0 = e + m - sum ci
// s(i-1).
template <EncryptionType ET>
void expectSecretKeyDraws(const Context &ctx) {
    const SecretKeyBase<ET> sk(ctx);
    const Encryptor enc(ctx);
    const EnDecoder coder(ctx);
    std::mt19937_64 rng(24);
    const Message msg = randomMessage(ctx, rng);
    const u64 level = 1;
    const u64 rank = getRank(ctx);
    const std::vector<u64> primes = primesUpTo(ctx, level);
    auto &gen = UniformRandomBitGenerator::getInstance();
    for (const Plaintext &m :
         {coder.encode(msg, level, 0), coder.encodeWithoutNTT(msg, level, 0)}) {
        SCOPED_TRACE(m.getMx().isNTT() ? "NTT form" : "coefficient form");
        reseed();
        CiphertextBase<ET> ct(ctx, false, true);
        enc.encrypt(m, sk, ct);
        const std::string after = gen.getState();

        reseed();
        std::vector<Rows> masks;
        // All rank masks are drawn, uniformly, before the single error e.
        for (u64 i = 0; i < rank; ++i)
            masks.push_back(rowsOf(drawn(ctx, level, &RandomSampler::sampleUniform), level));
        const Polynomial e = drawn(ctx, level, &RandomSampler::sampleGaussian);
        EXPECT_EQ(gen.getState(), after) << "encryption draws more than the masks and e";
        Rows c0 = errorPlusMessage(ctx, e, m, level);
        // c0 starts as e + m and loses each mask times its secret part: mask i pairs with secret
        // polynomial i and is stored as ciphertext polynomial i + 1.
        for (u64 i = 0; i < rank; ++i)
            c0 = subRows(c0, mulRows(masks[i], rowsOf(sk.getSx(i), level), primes), primes);
        // Counter 0 comes from the encodings above, and the slot count from the plaintext.
        expectShape(ct, rank + 1, level, 0, m.getLogSlots(), EncodingType::SLOT, true);
        EXPECT_EQ(rowsOf(ct.getPoly(0), level), c0);
        for (u64 i = 0; i < rank; ++i)
            EXPECT_EQ(rowsOf(ct.getPoly(i + 1), level), masks[i]) << "mask " << i + 1;
    }
}

} // namespace

TEST(EncryptorDrawOrderTest, SecretKey) {
    expectSecretKeyDraws<EncryptionType::RLWE>(degree64ThreePrimes());
    expectSecretKeyDraws<EncryptionType::MLWE>(rankFourContext());
}

// Several secrets: the common mask (last polynomial) first, then e_i per
// secret in order; c_i = e_i + m_i - mask s_i. A plaintext beyond the number
// of secrets is not used.
TEST(EncryptorDrawOrderTest, MultiSecret) {
    const Context ctx = twoSecretVariant();
    const MsKey sk(ctx);
    const Encryptor enc(ctx);
    const EnDecoder coder(ctx);
    std::mt19937_64 rng(25);
    const u64 level = 2;
    const std::vector<u64> primes = primesUpTo(ctx, level);
    // One plaintext in each form, and a third that must be ignored.
    const std::vector<Plaintext> pts = {coder.encode(randomMessage(ctx, rng), level, 1),
                                        coder.encodeWithoutNTT(randomMessage(ctx, rng), level, 1),
                                        coder.encode(randomMessage(ctx, rng), level, 0)};
    auto &gen = UniformRandomBitGenerator::getInstance();
    reseed();
    MsCiphertext ct(ctx, false, true);
    enc.encrypt(pts, sk, ct);
    const std::string after = gen.getState();
    // Byte record of the three-plaintext result, compared below with an encryption of only the
    // first two.
    const std::string record = streamBytes(ct);

    reseed();
    // The mask is drawn first, then one error per secret in order; the replay reaches the same
    // state only in this order.
    const Rows mask = rowsOf(drawn(ctx, level, &RandomSampler::sampleUniform), level);
    const Polynomial e0 = drawn(ctx, level, &RandomSampler::sampleGaussian);
    const Polynomial e1 = drawn(ctx, level, &RandomSampler::sampleGaussian);
    EXPECT_EQ(gen.getState(), after);
    expectShape(ct, 3, level, 1, getLogFullSlots(ctx), EncodingType::SLOT, true);
    // The mask is the last polynomial; polynomial i holds e_i + m_i - mask s_i for secret i.
    EXPECT_EQ(rowsOf(ct.getPoly(2), level), mask);
    EXPECT_EQ(rowsOf(ct.getPoly(0), level),
              subRows(errorPlusMessage(ctx, e0, pts[0], level),
                      mulRows(mask, rowsOf(sk.getSx(0), level), primes), primes));
    EXPECT_EQ(rowsOf(ct.getPoly(1), level),
              subRows(errorPlusMessage(ctx, e1, pts[1], level),
                      mulRows(mask, rowsOf(sk.getSx(1), level), primes), primes));

    reseed();
    // Same seed with only the first two plaintexts: equal bytes show the third plaintext added
    // neither draws nor words.
    enc.encrypt(std::vector<Plaintext>(pts.begin(), pts.begin() + 2), sk, ct);
    EXPECT_EQ(streamBytes(ct), record);
}

namespace {

// ---------------------------------------------------------------------------
// Forms and outputs
// ---------------------------------------------------------------------------

} // namespace

// Real vectors: two values are enough; the result has coefficient encoding in
// coefficient form, or in NTT form when encryptWithScale is told to keep it.
TEST(EncryptorTest, RealVectorForms) {
    const Context ctx = degree64ThreePrimes();
    const PublicKeys keys(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    const double scale = std::pow(2.0, 30);
    Ciphertext ct(ctx, false, true);
    std::vector<double> real;

    // Two values, the smallest accepted count, at the default encryption level: log slots 0,
    // counter 0, coefficient form.
    enc.encrypt(std::vector<double>{0.125, -0.0625}, keys.secretKey, ct);
    expectShape(ct, 2, getEncryptionLevel(ctx), 0, 0, EncodingType::COEFFICIENT, false);
    dec.decrypt(ct, keys.secretKey, real);
    expectValuesNear(real, {0.125, -0.0625}, 1e-9);

    // keep selects the form of the result, and decryptWithScale is given the same flag so it reads
    // the form it got.
    for (const bool keep : {true, false}) {
        enc.encryptWithScale({0.5, -0.25, 0.75, 0.0}, keys.secretKey, ct, 1, scale, keep);
        expectShape(ct, 2, 1, 0, 1, EncodingType::COEFFICIENT, keep);
        dec.decryptWithScale(ct, keys.secretKey, real, scale, keep);
        // The secret-key error is at most 21 over a scale of 2^30, about 2e-8, well inside 1e-7.
        expectValuesNear(real, {0.5, -0.25, 0.75, 0.0}, 1e-7);
        enc.encryptWithScale({0.5, -0.25, 0.75, 0.0}, keys.pack, ct, 1, scale, keep);
        expectShape(ct, 2, 1, 0, 1, EncodingType::COEFFICIENT, keep);
        dec.decryptWithScale(ct, keys.secretKey, real, scale, keep);
        expectValuesNear(real, {0.5, -0.25, 0.75, 0.0}, (publicKeyBound(ctx) + 0.5) / scale);
    }

    // Several secrets: only the first s vectors count; each of them gets the
    // size checks.
    const Context ms = twoSecretVariant();
    const MsKey msKey(ms);
    MsCiphertext msCt(ms, false, true);
    std::vector<std::vector<double>> reals;
    // The third vector has three values, not a power of two. It lies beyond the two secrets, so
    // its size is never checked and no exception is thrown.
    Encryptor(ms).encryptWithScale({{0.5, 0.25}, {-0.5, 0.125}, {1.0, 2.0, 3.0}}, msKey, msCt, 2,
                                   scale, true);
    // Two values per secret give log slots 0; keep = true leaves NTT form.
    expectShape(msCt, 3, 2, 0, 0, EncodingType::COEFFICIENT, true);
    Decryptor(ms).decryptWithScale(msCt, msKey, reals, scale, true);
    ASSERT_EQ(reals.size(), 2u);
    expectValuesNear(reals[0], {0.5, 0.25}, 1e-7);
    expectValuesNear(reals[1], {-0.5, 0.125}, 1e-7);
}

// Whatever the output held before (coefficient encoding, another context,
// three polynomials, the temporary primes, a seed), the result is that of a
// fresh ciphertext, and the encoding type is written by every form.
TEST(EncryptorTest, ReusedOutputIsReplacedWhole) {
    const Context ctx = degree64ThreePrimes();
    const PublicKeys keys(ctx);
    const Encryptor enc(ctx);
    std::mt19937_64 rng(26);
    const Plaintext pt = EnDecoder(ctx).encode(randomMessage(ctx, rng), 1, 1);

    // Reference bytes from a fresh output under a fixed seed, one for each key kind, since the two
    // paths draw differently.
    reseed();
    Ciphertext fresh(ctx, false, true);
    enc.encrypt(pt, keys.secretKey, fresh);
    const std::string expected = streamBytes(fresh);
    reseed();
    enc.encrypt(pt, keys.pack, fresh);
    const std::string expectedPublic = streamBytes(fresh);

    Ciphertext coefficient(ctx, false, true);
    enc.encrypt(std::vector<double>{0.1, 0.2, 0.3, 0.4}, keys.secretKey, coefficient);
    // Built on another context with the other pair of constructor flags, and widened to three
    // polynomials.
    Ciphertext foreign(otherContext(), true, false);
    foreign.setNumPoly(3);
    Ciphertext seeded(ctx, false, true);
    // Gives polynomial 1 a seed that a fresh ciphertext lacks; encryption must drop it.
    seeded.getPoly(1).getGerm().emplace();
    for (Ciphertext *out : {&coefficient, &foreign, &seeded}) {
        // Each trial starts from an unchanged copy, and the public-key trial copies again, so one
        // encryption's output never becomes the next one's input.
        Ciphertext copy = *out;
        reseed();
        enc.encrypt(pt, keys.secretKey, copy);
        EXPECT_EQ(copy.getEncodingType(), EncodingType::SLOT);
        EXPECT_EQ(copy.getContext(), ctx);
        // Equal bytes under the same seed show that nothing from the earlier contents survives:
        // not the encoding, the context, the polynomial count or the seed.
        EXPECT_EQ(streamBytes(copy), expected);
        copy = *out;
        reseed();
        enc.encrypt(pt, keys.pack, copy);
        EXPECT_EQ(streamBytes(copy), expectedPublic);
    }
}

// A plaintext at a scale of its own k whole bits below the default is
// encrypted as its integer times 2^k, the default plaintext of that integer
// (the same words under the same draws); one above the default or a
// fraction of a bit off is refused, with the scales it has and needs, and
// the output is left as it was. The explicit-scale forms encrypt at the
// scale they are given.
TEST(EncryptorTest, APlaintextAtAScaleOfItsOwnMeetsTheDefault) {
    const Context ctx = degree64ThreePrimes();
    const PublicKeys keys(ctx);
    const Encryptor enc(ctx);
    const EnDecoder coder(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(62);
    const Message msg = randomMessage(ctx, rng);
    // own is the default scale, in bits, of level 1; below is encoded three whole bits under it.
    const double own = getDefaultScaleFactorList(ctx)[1];
    const Plaintext below = coder.encodeWithScale(msg, 1, std::exp2(own - 3.0), true);
    // Its integer times 8, recorded at the default scale.
    Plaintext times8 = below;
    // Multiplying every word by 8 = 2^3 brings the integer up to the default scale.
    ctx->getPrimeModuli().constMult(times8.getMx(), 8, times8.getMx());
    // Only the recorded scale changes to the default; the words are already those of the default
    // plaintext.
    detail::PlaintextAccess::setDefaultScale(times8);
    for (const bool public_key : {false, true}) {
        SCOPED_TRACE(public_key ? "public key" : "secret key");
        const auto encrypt = [&](const Plaintext &pt, Ciphertext &out) {
            reseed();
            if (public_key)
                enc.encrypt(pt, keys.pack, out);
            else
                enc.encrypt(pt, keys.secretKey, out);
        };
        Ciphertext got(ctx, false, true);
        Ciphertext want(ctx, false, true);
        encrypt(below, got);
        encrypt(times8, want);
        // Equal bytes under the same seed show that encryption scaled below up by 8 itself.
        EXPECT_EQ(streamBytes(got), streamBytes(want));
        Message out;
        dec.decrypt(got, keys.secretKey, out);
        expectSlotsNear(out, msg, 1e-6);

        // +1 is a whole bit above and -0.5 half a bit below; both are refused. With own = 30, for
        // example, +1 gives the message "scale 2^31 lies 1 bits above ... 2^30".
        for (const double off : {1.0, -0.5}) {
            const Plaintext refused = coder.encodeWithScale(msg, 1, std::exp2(own + off), true);
            const std::string before = streamBytes(got);
            expectThrowsPattern(
                [&] { encrypt(refused, got); },
                std::string("[encrypt] The plaintext's scale 2^{} lies {} bits ") +
                    (off > 0 ? "above" : "below") +
                    " the one a ciphertext carries, 2^{} (the default scale of level 1); "
                    "encryption takes a plaintext at that scale or a whole number of bits below "
                    "it (EnDecoder::encode)",
                {own + off, std::fabs(off), own});
            // The refused call must leave the earlier ciphertext's bytes as they were.
            EXPECT_EQ(streamBytes(got), before);
        }
    }
}

// Without the encryption key every public-key encryption names the call
// that makes the key and where the pack looked (the file of its key
// directory, or that it has none), leaving the output word for word as it
// was; with the advice followed on the same pack (the key generated into
// it, or its file written into the key directory) the same call encrypts,
// and the result decrypts to what was encrypted.
TEST(EncryptorTest, AMissingEncryptionKeyNamesItsMakerAndItsFile) {
    const Context ctx = degree64ThreePrimes();
    const PublicKeys keys(ctx);
    const Encryptor enc(ctx);
    const Decryptor dec(ctx);
    std::mt19937_64 rng(71);
    const Message msg = randomMessage(ctx, rng);
    const Plaintext pt = EnDecoder(ctx).encode(msg, 1, 0);
    const std::vector<double> values = {0.5, -0.25, 0.75, 0.0};
    const double scale = std::pow(2.0, 30);
    // The key's stored bytes, available to the helper so the advice of writing the file into the
    // key directory can be followed.
    const std::string stored = storedForm(*keys.pack.getEncKey());
    const auto decryptsToMsg = [&](const Ciphertext &ct) {
        Message out;
        dec.decrypt(ct, keys.secretKey, out);
        expectSlotsNear(out, msg, 1e-6);
    };
    // One row per public-key form, each paired with the decryption check that fits its output.
    const struct {
        const char *name;
        std::function<void(const KeyPack &, Ciphertext &)> encrypt;
        std::function<void(const Ciphertext &)> check;
    } entries[] = {
        {"plaintext", [&](const KeyPack &p, Ciphertext &o) { enc.encrypt(pt, p, o); },
         decryptsToMsg},
        {"message", [&](const KeyPack &p, Ciphertext &o) { enc.encrypt(msg, p, o); },
         decryptsToMsg},
        {"message at a level",
         [&](const KeyPack &p, Ciphertext &o) { enc.encrypt(msg, p, o, 1, 0); }, decryptsToMsg},
        {"real values at a scale",
         [&](const KeyPack &p, Ciphertext &o) {
             enc.encryptWithScale(values, p, o, 1, scale, false);
         },
         [&](const Ciphertext &ct) {
             std::vector<double> real;
             dec.decryptWithScale(ct, keys.secretKey, real, scale, false);
             expectValuesNear(real, values, (publicKeyBound(ctx) + 0.5) / scale);
         }},
    };
    // A valid ciphertext as the starting output, so an untouched output can be told from a cleared
    // or partly written one.
    Ciphertext filled(ctx, false, true);
    enc.encrypt(pt, keys.secretKey, filled);
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.name);
        // For each pack lacking the key, the helper gives the place it looked and `follow`, which
        // generates the key into the pack or writes its file.
        forEachPackWithoutKey(
            ctx, "EncKey.bin", stored,
            [&](const KeyPack &p) { KeyGenerator(ctx, keys.secretKey, p).genEncKey(); },
            [&](const KeyPack &pack, const std::string &where,
                const std::function<void()> &follow) {
                // A fresh copy per pack, so each refusal is checked against the same prior bytes.
                Ciphertext out = filled;
                expectThrowsMessage([&] { entry.encrypt(pack, out); }, missingEncKey(where));
                EXPECT_EQ(streamBytes(out), streamBytes(filled));
                follow();
                // The same pack object is used again after follow, so it must find the key now in
                // place.
                entry.encrypt(pack, out);
                entry.check(out);
            });
    }
}

namespace {

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

const Device kEncryptorPinned{Device::kPinned, 0};

// A copy of the plaintext whose polynomial is on another device (an empty
// pinned array stands for one).
Plaintext onOtherDevice(Plaintext pt) {
    // An empty pinned array puts the polynomial's data on another device; its length does not
    // matter, since the device check refuses it.
    pt.getMx().setData(DeviceSpecificArray<std::uint64_t>(0, kEncryptorPinned));
    return pt;
}

} // namespace

// Every refusal, with its message; none changes the output.
TEST(EncryptorTest, RefusalsLeaveTheOutputUnchanged) {
    // FX: encryption level 12 below the top level 24.
    const Context ctx = fxContext();
    // The encryption level; top + 1 is the first level refused.
    const u64 top = getEncryptionLevel(ctx);
    const PublicKeys keys(ctx);
    const Encryptor enc(ctx);
    const EnDecoder coder(ctx);
    std::mt19937_64 rng(27);
    const Message msg = randomMessage(ctx, rng);
    const Plaintext pt = coder.encode(msg, 3, 0);
    const Plaintext above = coder.encode(msg, top + 1, 0);
    const KeyPack empty(ctx);
    const PublicKeys pinnedKeys(ctx);
    // Both key polynomials are moved to the pinned device, so public-key calls find operands on
    // two devices.
    pinnedKeys.pack.getEncKey()->getAx().setData(
        DeviceSpecificArray<std::uint64_t>(0, kEncryptorPinned));
    pinnedKeys.pack.getEncKey()->getBx().setData(
        DeviceSpecificArray<std::uint64_t>(0, kEncryptorPinned));
    const PublicKeys foreignKeys(degree64ThreePrimes());
    // A secret key from a context of another degree, refused as not matching.
    const RlweKey wideKey(otherContext());
    const Plaintext foreignPt =
        EnDecoder(degree64ThreePrimes()).encode(randomMessage(degree64ThreePrimes(), rng));
    // A mod-up plaintext, refused because its mod-up state differs from the ciphertext's.
    const Plaintext modUp = coder.encodeCustomLevel(msg, 2, 2, true);
    // Encoded at level 3 with counter 3, then lowered to level 2, so its counter exceeds its
    // level.
    Plaintext lowered = coder.encode(msg, 3, 3);
    lowered.setLevel(2);

    const Context msCtx = twoSecretVariant();
    const MsKey msKey(msCtx);
    const Encryptor msEnc(msCtx);
    const EnDecoder msCoder(msCtx);
    const Plaintext msPt = msCoder.encode(randomMessage(msCtx, rng), 1, 0);
    const Message msMsg = randomMessage(msCtx, rng);
    // Two secrets on a context of another degree, so the key does not match msCtx.
    const MsKey foreignMsKey(genMultiSecretContext(degreeTenContext(), "TenNS2", 2));

    Ciphertext out(ctx, false, true);
    enc.encrypt(pt, keys.secretKey, out);
    // The bytes every refused call must leave unchanged; the shared out is checked after each row.
    const std::string record = streamBytes(out);
    MsCiphertext msOut(msCtx, false, true);
    msEnc.encrypt({msPt, msPt}, msKey, msOut);
    const std::string msRecord = streamBytes(msOut);

    const std::string noKey = missingEncKey();
    const char *const devices = "Operands are in different devices.";
    // The public- and secret-key level messages differ only in the final period, so each is listed
    // on its own.
    const char *const publicLevel =
        "[encrypt] Level of an input Plaintext cannot be greater than encryption level.";
    const char *const secretLevel =
        "[encrypt] Level of an input Plaintext cannot be greater than encryption level";
    const char *const count = "[encrypt] The vector size is less than the number of secret.";
    const char *const belowTwo = "[encode] Cannot encode a message with a size less than 2";
    const char *const notPowerOfTwo = "[encode] The message size should be a power of two";
    const char *const keyMismatch = "[encrypt] The key does not match the context of the Encryptor";
    const char *const plaintextMismatch =
        "[encrypt] The plaintext does not match the context of the Encryptor";
    // The secret-key path with a plaintext off the host reports the build requirement, while the
    // public-key path reports the device mismatch.
    const char *const notHost = "Not supported. Build with QUELT_CUDA flag.";
    const double scale = std::pow(2.0, 30);
    const std::vector<double> three = {0.1, 0.2, 0.3};

    struct Row {
        const char *what;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no key, plaintext", [&] { enc.encrypt(pt, empty, out); }, noKey},
        {"no key, message", [&] { enc.encrypt(msg, empty, out); }, noKey},
        {"no key, message at a level", [&] { enc.encrypt(msg, empty, out, 1, 0); }, noKey},
        {"no key, explicit scale",
         [&] {
             enc.encryptWithScale({0.1, 0.2}, empty, out, 1, scale, false);
         },
         noKey},
        {"key elsewhere, plaintext", [&] { enc.encrypt(pt, pinnedKeys.pack, out); }, devices},
        {"key elsewhere, message", [&] { enc.encrypt(msg, pinnedKeys.pack, out); }, devices},
        {"plaintext elsewhere, public key", [&] { enc.encrypt(onOtherDevice(pt), keys.pack, out); },
         devices},
        {"plaintext elsewhere, secret key",
         [&] { enc.encrypt(onOtherDevice(pt), keys.secretKey, out); }, notHost},
        {"level, public key", [&] { enc.encrypt(above, keys.pack, out); }, publicLevel},
        {"level, public key, message", [&] { enc.encrypt(msg, keys.pack, out, top + 1, 0); },
         publicLevel},
        {"level, secret key", [&] { enc.encrypt(above, keys.secretKey, out); }, secretLevel},
        {"level, secret key, message", [&] { enc.encrypt(msg, keys.secretKey, out, top + 1, 0); },
         secretLevel},
        {"level, secret key, values",
         [&] {
             enc.encrypt(std::vector<double>{0.1, 0.2}, keys.secretKey, out, top + 1, 0);
         },
         secretLevel},
        {"level, explicit scale",
         [&] {
             enc.encryptWithScale({0.1, 0.2}, keys.secretKey, out, top + 1, scale, false);
         },
         secretLevel},
        {"no values", [&] { enc.encrypt(std::vector<double>{}, keys.secretKey, out); }, belowTwo},
        {"one value", [&] { enc.encrypt(std::vector<double>{0.1}, keys.secretKey, out); },
         belowTwo},
        {"three values", [&] { enc.encrypt(three, keys.secretKey, out); }, notPowerOfTwo},
        {"one value, explicit scale",
         [&] { enc.encryptWithScale({0.1}, keys.secretKey, out, 1, scale, false); }, belowTwo},
        {"three values, explicit scale",
         [&] { enc.encryptWithScale(three, keys.secretKey, out, 1, scale, false); }, notPowerOfTwo},
        {"three values, explicit scale, public key",
         [&] { enc.encryptWithScale(three, keys.pack, out, 1, scale, false); }, notPowerOfTwo},
        {"key of other primes, public", [&] { enc.encrypt(pt, foreignKeys.pack, out); },
         keyMismatch},
        {"key of other primes, secret", [&] { enc.encrypt(pt, foreignKeys.secretKey, out); },
         keyMismatch},
        {"key of another degree", [&] { enc.encrypt(pt, wideKey, out); }, keyMismatch},
        {"plaintext of other primes, public", [&] { enc.encrypt(foreignPt, keys.pack, out); },
         plaintextMismatch},
        {"plaintext of other primes, secret", [&] { enc.encrypt(foreignPt, keys.secretKey, out); },
         plaintextMismatch},
        {"mod-up plaintext", [&] { enc.encrypt(modUp, keys.secretKey, out); },
         "Operands have different mod-up states."},
        {"rescale counter above the level", [&] { enc.encrypt(lowered, keys.pack, out); },
         "Rescale counter should be less than or equal to the level"},
    };
    // Rows run in order on the same out, so a row that wrote anything would fail its own check and
    // every later one.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        expectThrowsMessage(row.call, row.message);
        EXPECT_EQ(streamBytes(out), record);
    }

    // Each row gives fewer inputs than secrets, a bad size in an input the secrets use, mixed
    // levels or a foreign key.
    const std::vector<Row> msRows = {
        {"one plaintext", [&] { msEnc.encrypt(std::vector<Plaintext>{msPt}, msKey, msOut); },
         count},
        {"one message", [&] { msEnc.encrypt(std::vector<Message>{msMsg}, msKey, msOut); }, count},
        {"one message at a level",
         [&] { msEnc.encrypt(std::vector<Message>{msMsg}, msKey, msOut, 1, 0); }, count},
        {"one vector",
         [&] {
             msEnc.encrypt(std::vector<std::vector<double>>{{0.1, 0.2}}, msKey, msOut);
         },
         count},
        {"one vector, explicit scale",
         [&] {
             msEnc.encryptWithScale({{0.1, 0.2}}, msKey, msOut, 1, scale, false);
         },
         count},
        {"second vector of one value",
         [&] {
             msEnc.encrypt(std::vector<std::vector<double>>{{0.1, 0.2}, {0.1}}, msKey, msOut);
         },
         belowTwo},
        {"second vector of three values, explicit scale",
         [&] {
             msEnc.encryptWithScale({{0.1, 0.2}, three}, msKey, msOut, 1, scale, false);
         },
         notPowerOfTwo},
        {"plaintexts at two levels",
         [&] {
             msEnc.encrypt({msPt, msCoder.encode(msMsg, 2, 0)}, msKey, msOut);
         },
         "[encrypt] The plaintexts are not at one level"},
        {"key of other primes",
         [&] {
             msEnc.encrypt({msPt, msPt}, foreignMsKey, msOut);
         },
         keyMismatch},
    };
    // The multi-secret output gets the same check: unchanged after each refusal.
    for (const Row &row : msRows) {
        SCOPED_TRACE(row.what);
        expectThrowsMessage(row.call, row.message);
        EXPECT_EQ(streamBytes(msOut), msRecord);
    }
}

TEST(EncryptorTest, NullContext) {
    // Both the encryptor and a key pack refuse a null context at construction, with the same
    // message.
    expectThrowsMessage([] { Encryptor enc(nullptr); }, "[Context] The context is null");
    expectThrowsMessage([] { KeyPack pack(nullptr); }, "[Context] The context is null");
}

} // namespace Quelt::test
