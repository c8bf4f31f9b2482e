/*
 * Tests building SecretKeyBase keys of the three encryption types, either sampled from the shared
 * generator or built from caller coefficients. The helpers check that the coefficients are ternary
 * with exactly the Hamming weight in each block of rank x degree. They also check that every
 * polynomial of sx spans all primes at the top level in NTT and mod-up form, and inverts back to
 * the coefficients. Other tests pin a known answer for a two-secret key and check the weight and
 * shape refusals, which must leave the generator undrawn. The rest cover deep copies, moves,
 * assignment across contexts, and the index and device checks of the getters.
 */
#include "Quelt/SecretKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "keys/SecretKeyImpl.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using Quelt::test::expectThrowsMessage;

using test::coefficientsOf;
using test::recordedState;
using test::residuesOf;
using MlweKey = SecretKeyBase<EncryptionType::MLWE>;
using RlweKey = SecretKeyBase<EncryptionType::RLWE>;
using MsrlweKey = SecretKeyBase<EncryptionType::MSRLWE>;

constexpr const char *kRLWEShape = SecretKeyImpl<EncryptionType::RLWE>::kRLWEShape;
constexpr const char *kMLWEShape = SecretKeyImpl<EncryptionType::MLWE>::kMLWEShape;
constexpr const char *kWeight = "[sampleHWT] The Hamming weight cannot be met: more blocks than "
                                "entries, or a weight above the block length";

// Exactly h entries in {-1, +1} in every run of `run` coefficients, zeros
// elsewhere.
void expectWeightPerRun(const std::vector<int> &c, std::uint64_t run, std::uint64_t h) {
    // An ASSERT in a void helper returns early, so a length that is not a multiple of run stops
    // the check.
    ASSERT_EQ(c.size() % run, 0u);
    for (std::uint64_t start = 0; start < c.size(); start += run) {
        std::uint64_t nonzero = 0;
        for (std::uint64_t j = start; j < start + run; ++j) {
            ASSERT_TRUE(c[j] == 0 || c[j] == 1 || c[j] == -1) << j;
            nonzero += c[j] != 0;
        }
        EXPECT_EQ(nonzero, h) << "run at " << start;
    }
}

// Every polynomial of sx spans all base and temporary primes at the top
// level in NTT form, and its inverse transform gives, on every prime, the
// residues of its block of coefficients.
template <EncryptionType ET>
void expectSxMatchesCoefficients(const SecretKeyBase<ET> &key) {
    const auto &ctx = key.getContext();
    const std::uint64_t n = getDegree(ctx);
    const std::uint64_t primes = getLength(ctx) + getNumTP(ctx);
    const std::vector<int> c = coefficientsOf(key);
    // sx holds rank x numSecret polynomials.
    ASSERT_EQ(key.getSxVec().getSize(), getRank(ctx) * getNumSecret(ctx));
    for (std::uint64_t p = 0; p < key.getSxVec().getSize(); ++p) {
        Polynomial poly = key.getSx(p);
        ASSERT_TRUE(poly.isModUp());
        ASSERT_TRUE(poly.isNTT());
        ASSERT_EQ(poly.getLevel(), getLength(ctx) - 1);
        ASSERT_EQ(poly.getSize(), primes);
        // The inverse NTT runs in place and turns every limb back into plain coefficient residues.
        ctx->getPrimeModuli().template backwardNTT<AlwaysValidator, 1>(poly, poly,
                                                                       AlwaysValidator());
        for (std::uint64_t i = 0; i < primes; ++i) {
            const auto q = static_cast<std::int64_t>(poly.getPrime(i));
            for (std::uint64_t j = 0; j < n; ++j) {
                const std::int64_t v = c[p * n + j];
                // Reduces a signed coefficient into [0, q): with v = -1 and q = 7, -1 % 7 is -1,
                // and (-1 + 7) % 7 is 6.
                const auto expected = static_cast<std::uint64_t>((v % q + q) % q);
                ASSERT_EQ(poly.getLimb(i)[j], expected) << "poly " << p << " prime " << i;
            }
        }
    }
}

template <EncryptionType ET>
void checkSampledKeys(const std::shared_ptr<ContextContent> &ctx) {
    auto &gen = UniformRandomBitGenerator::getInstance();
    test::reseed();
    // The state read just before each constructor is the one that key records. Two consecutive
    // keys therefore record different states and draw different coefficients.
    const std::string before = gen.getState();
    const SecretKeyBase<ET> first(ctx);
    const std::string between = gen.getState();
    const SecretKeyBase<ET> second(ctx);

    // Each block of rank x degree coefficients must hold exactly getHammingWeight nonzeros.
    expectWeightPerRun(coefficientsOf(first), getRank(ctx) * getDegree(ctx), getHammingWeight(ctx));
    expectSxMatchesCoefficients(first);
    EXPECT_EQ(recordedState(first), before);
    EXPECT_EQ(recordedState(second), between);
    EXPECT_NE(between, before);
    EXPECT_NE(coefficientsOf(second), coefficientsOf(first));
    EXPECT_EQ(second.getContext(), ctx);
}

} // namespace

TEST(SecretKeyTest, SampledKeysOfEveryShape) {
    {
        SCOPED_TRACE("RLWE");
        checkSampledKeys<EncryptionType::RLWE>(test::degree64ThreePrimes());
    }
    {
        SCOPED_TRACE("MLWE of rank 4");
        checkSampledKeys<EncryptionType::MLWE>(test::rankFourContext());
    }
    {
        SCOPED_TRACE("MSRLWE with 2 secrets");
        checkSampledKeys<EncryptionType::MSRLWE>(test::twoSecretContext());
    }
    {
        SCOPED_TRACE("MSRLWE with 4 secrets");
        checkSampledKeys<EncryptionType::MSRLWE>(test::fourSecretContext());
    }
}

TEST(SecretKeyTest, KnownAnswerOfATwoSecretKey) {
    // From an independent replica of the generator (keyed BLAKE3 of block 0
    // under the seed {1, 2, 3, 4}) and of the fixed-weight sampler: two
    // blocks of 64, 43 nonzeros each.
    const std::string expected = "0+0-00-0-0-0+00-++-000---+--+-+++-++0++-0----0---+-0-0+0-+-+00+0"
                                 "0-0+-0--++0+0-0-+0+00+000000------++-+0++0-----0---++0+0+++-+0-+";
    // Reseeding puts the generator at a known start. The coefficients are compared as a string of
    // signs.
    test::reseed();
    const MsrlweKey key(test::twoSecretContext());
    std::string signs;
    for (const int c : coefficientsOf(key))
        signs += c > 0 ? '+' : c < 0 ? '-' : '0';
    EXPECT_EQ(signs, expected);
}

TEST(SecretKeyTest, HammingWeightEdges) {
    // Weight 0 gives the zero key; a weight above rank x N is refused before
    // anything is drawn.
    const auto zero = test::withParameter(test::degree64ThreePrimes(),
                                          [](Parameter &p) { p.hamming_weight = 0; });
    // Weight 0 gives all-zero coefficients, and every residue of sx is then zero too.
    const RlweKey key(zero);
    EXPECT_EQ(coefficientsOf(key), std::vector<int>(getDegree(zero), 0));
    expectSxMatchesCoefficients(key);

    const auto tooHeavy = test::withParameter(test::degree64ThreePrimes(),
                                              [](Parameter &p) { p.hamming_weight = 65; });
    // 65 exceeds the 64 entries of one rank-1 block. An unchanged peekWord shows the refusal comes
    // before any draw.
    const std::uint64_t next = test::peekWord();
    expectThrowsMessage([&] { RlweKey refused(tooHeavy); }, kWeight);
    EXPECT_EQ(test::peekWord(), next);
}

TEST(SecretKeyTest, FromCoefficientsMatchesASampledKey) {
    const auto check = [](const auto &sampled) {
        using Key = std::decay_t<decltype(sampled)>;
        std::vector<int> c = coefficientsOf(sampled);
        int *data = c.data();
        const Key made(sampled.getContext(), data);
        EXPECT_EQ(coefficientsOf(made), c);
        EXPECT_EQ(residuesOf(made), residuesOf(sampled));
        std::ostringstream out;
        expectThrowsMessage([&] { made.saveSeedOnly(out); },
                            "The secret key is not randomly generated");
        // The refusal leaves the stream empty.
        EXPECT_TRUE(out.str().empty());
    };
    check(RlweKey(test::degree64ThreePrimes()));
    check(MlweKey(test::rankFourContext()));
    check(MsrlweKey(test::twoSecretContext()));

    // Values beyond the ternary range are taken as they are.
    std::vector<int> wide(getDegree(test::degree64ThreePrimes()));
    for (std::size_t j = 0; j < wide.size(); ++j)
        wide[j] = static_cast<int>(j % 7) * (j % 2 == 0 ? 1000 : -1000);
    int *data = wide.data();
    const RlweKey key(test::degree64ThreePrimes(), data);
    EXPECT_EQ(coefficientsOf(key), wide);
    expectSxMatchesCoefficients(key);
}

TEST(SecretKeyTest, ShapeRules) {
    // 4 x 64 ones cover the largest shape used here, four polynomials of 64.
    std::vector<int> c(4 * 64, 1);
    int *data = c.data();
    int *null = nullptr;
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *message;
    };
    const std::vector<Case> refused = {
        {"random RLWE over rank 4", [] { RlweKey k(test::rankFourContext()); }, kRLWEShape},
        {"RLWE from coefficients over rank 4", [&] { RlweKey k(test::rankFourContext(), data); },
         kRLWEShape},
        {"RLWE from coefficients over two secrets",
         [&] { RlweKey k(test::twoSecretContext(), data); }, kRLWEShape},
        {"MLWE from coefficients over two secrets",
         [&] { MlweKey k(test::twoSecretContext(), data); }, kMLWEShape},
        {"null coefficients", [&] { RlweKey k(test::degree64ThreePrimes(), null); },
         SecretKeyImpl<EncryptionType::RLWE>::kNullCoefficients},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        // An unchanged peekWord shows each refusal comes before anything is drawn.
        const std::uint64_t next = test::peekWord();
        expectThrowsMessage(c.make, c.message);
        EXPECT_EQ(test::peekWord(), next);
    }

    // Accepted: MSRLWE from coefficients over any context, MLWE over rank 4,
    // and the random RLWE constructor over two secrets (one polynomial each).
    EXPECT_EQ(MsrlweKey(test::twoSecretContext(), data).getSxVec().getSize(), 2u);
    EXPECT_EQ(MsrlweKey(test::rankFourContext(), data).getSxVec().getSize(), 4u);
    EXPECT_EQ(MsrlweKey(test::fourSecretContext(), data).getSxVec().getSize(), 4u);
    EXPECT_EQ(MlweKey(test::rankFourContext(), data).getSxVec().getSize(), 4u);
    // The random RLWE constructor accepts two secrets and gives one polynomial each, with h
    // nonzeros per 64.
    const RlweKey twoSecrets(test::twoSecretContext());
    EXPECT_EQ(twoSecrets.getSxVec().getSize(), 2u);
    expectWeightPerRun(coefficientsOf(twoSecrets), 64, getHammingWeight(test::twoSecretContext()));
    expectSxMatchesCoefficients(twoSecrets);
}

TEST(SecretKeyTest, CopiesAreIndependent) {
    const auto ctx = test::degree64ThreePrimes();
    RlweKey key(ctx);
    const auto words = residuesOf(key);
    const auto coefficients = coefficientsOf(key);
    const std::string state = recordedState(key);

    RlweKey copy(key);
    // Changing the copy's residue and coefficient leaves the original as it was, so a copy is
    // deep.
    copy.getSx(0).getLimb(0)[0] ^= 1;
    copy.getCoefficients()[0] += 5;
    EXPECT_EQ(residuesOf(key), words);
    EXPECT_EQ(coefficientsOf(key), coefficients);

    // Assignment over a key of another context takes every field.
    RlweKey assigned(test::otherContext());
    // Assignment takes the context, residues, coefficients and recorded state, and later writes to
    // the target do not reach the source.
    assigned = key;
    EXPECT_EQ(assigned.getContext(), ctx);
    EXPECT_EQ(residuesOf(assigned), words);
    EXPECT_EQ(coefficientsOf(assigned), coefficients);
    EXPECT_EQ(recordedState(assigned), state);
    assigned.getSx(0).getLimb(1)[2] ^= 1;
    EXPECT_EQ(residuesOf(key), words);

    const RlweKey &self = key;
    // Self-assignment leaves the residues and coefficients intact.
    key = self;
    EXPECT_EQ(residuesOf(key), words);
    EXPECT_EQ(coefficientsOf(key), coefficients);

    // A move hands the data over; assigning into the moved-from key clones.
    RlweKey moved(std::move(copy));
    // NOLINTNEXTLINE: use after move on purpose
    expectThrowsMessage([&] { copy.getContext(); },
                        "[Pointer] The object has been moved from and holds no data.");
    copy = key;
    EXPECT_EQ(residuesOf(copy), words);
    EXPECT_EQ(moved.getCoefficients()[0], coefficients[0] + 5);
}

TEST(SecretKeyTest, GettersCheckTheirIndices) {
    const auto ctx = test::twoSecretContext();
    MsrlweKey key(ctx);
    const MsrlweKey &view = key;
    const std::uint64_t primes = getLength(ctx) + getNumTP(ctx);
    EXPECT_EQ(key.getContext(), ctx);
    // getSx returns the same object as the sx vector holds, through both the const and non-const
    // overloads.
    EXPECT_EQ(&key.getSx(1), &key.getSxVec().getPoly(1));
    EXPECT_EQ(&view.getSx(1), &view.getSxVec().getPoly(1));
    // getSxData(i, j) is limb j of polynomial i.
    EXPECT_EQ(view.getSxData(1, primes - 1), key.getSx(1).getLimb(primes - 1));
    // With two secrets, index 2 is out of range, as is a prime index equal to the prime count.
    EXPECT_THROW(key.getSx(2), std::out_of_range);
    EXPECT_THROW(view.getSx(2), std::out_of_range);
    EXPECT_THROW(view.getSxData(2, 0), std::out_of_range);
    EXPECT_THROW(view.getSxData(0, primes), std::out_of_range);

    EXPECT_EQ(key.getDevice(), kHostDevice);
    // to(kHostDevice) on a host key leaves it on the host.
    key.to(kHostDevice);
    EXPECT_EQ(key.getDevice(), kHostDevice);
    // Polynomials on different devices (an empty pinned array stands for one).
    key.getSx(1).setData(DeviceSpecificArray<std::uint64_t>(0, Device{Device::kPinned, 0}));
    expectThrowsMessage([&] { key.getDevice(); }, "Polynomials are in different devices");
}

} // namespace Quelt
