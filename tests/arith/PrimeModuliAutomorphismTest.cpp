/*
 * Checks the chain's automorphisms: the Frobenius map a(X) -> a(X^k) on NTT-form polynomials, its
 * cached permutation tables, multiplication by monomials X^k, and conjugateInvert on LWE vectors.
 * Expected values come from the term-by-term helpers substitute and monomial, worked per prime in
 * coefficient form. NTT results are first brought back with the fixture's inverted. A second
 * fixture makes one small LWE context of dimension 16 on first use and shares it across its tests,
 * with random vectors from a fixed-seed generator.
 */
#include "arith/PrimeModuliFixture.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "lwe/LWEContext.hpp"
#include "support/ExpectThrow.hpp"

namespace Quelt::test {
namespace {

using AutomorphismTest = PrimeModuliFixture;

// a(X^k) modulo X^N + 1 and p, by substituting term by term.
std::vector<u64> substitute(const std::vector<u64> &a, std::int64_t k, u64 p) {
    const u64 n = a.size();
    const std::int64_t two_n = static_cast<std::int64_t>(2 * n);
    std::vector<u64> out(n, 0);
    for (u64 j = 0; j < n; ++j) {
        // The exponent j*k is taken into [0, 2N) even for negative k. With n = 4, j = 1 and k =
        // -1: (-1 % 8 + 8) % 8 = 7.
        const u64 e =
            static_cast<u64>(((static_cast<std::int64_t>(j) * k) % two_n + two_n) % two_n);
        // An exponent at or above N is folded back with a sign change, since X^N = -1. With n = 4,
        // e = 7 subtracts a[j] from out[3]. Adding into out[e] keeps the result correct even if
        // two terms land on one exponent.
        if (e < n)
            out[e] = addModRef(out[e], a[j], p);
        else
            out[e - n] = subModRef(out[e - n], a[j], p);
    }
    return out;
}

// X^k modulo X^N + 1 as N residues: X^(2N) = 1 and X^N = -1.
std::vector<u64> monomial(std::int64_t k, u64 n, u64 p) {
    const std::int64_t two_n = static_cast<std::int64_t>(2 * n);
    // Same reduction into [0, 2N). k = -1 gives e = 2N - 1, so X^-1 is stored as -X^(N-1), i.e. p
    // - 1 at index N - 1.
    const u64 e = static_cast<u64>((k % two_n + two_n) % two_n);
    std::vector<u64> m(n, 0);
    if (e < n)
        m[e] = 1;
    else
        m[e - n] = p - 1;
    return m;
}

} // namespace

// Every exponent here is odd. They include negatives, 2N - 1 and values past 2N, so the reduction
// modulo 2N is exercised.
TEST_F(AutomorphismTest, FrobeniusMapIsSubstitution) {
    const Polynomial a = randomPoly(2);
    const Polynomial ta = transformed(a);
    const std::int64_t two_n = 2 * kN;
    for (std::int64_t k : {std::int64_t{5}, std::int64_t{25}, std::int64_t{-1}, two_n - 1,
                           std::int64_t{-5}, 3 * two_n + 7, std::int64_t{1}}) {
        Polynomial out(ctx(), false, false);
        // The false template argument overwrites out; true adds into it, as the accumulating test
        // shows.
        chain().frobeniusMapInNTT<false>(ta, k, out);
        EXPECT_TRUE(out.isNTT());
        const Polynomial back = inverted(out);
        for (u64 i = 0; i <= 2; ++i)
            EXPECT_EQ(limb(back, i), substitute(limb(a, i), k, prime(i))) << "k = " << k;
    }
    // k = -1 reverses every limb, and 2N - 1 goes through the general table.
    Polynomial minus(ctx(), false, false), general(ctx(), false, false);
    // -1 and 2N - 1 are the same exponent modulo 2N, so both calls must agree. In NTT form either
    // one must equal the input slots in reverse order.
    chain().frobeniusMapInNTT<false>(ta, -1, minus);
    chain().frobeniusMapInNTT<false>(ta, two_n - 1, general);
    for (u64 i = 0; i <= 2; ++i) {
        EXPECT_EQ(limb(minus, i), limb(general, i));
        auto reversed = limb(ta, i);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(limb(minus, i), reversed);
    }
}

TEST_F(AutomorphismTest, TablesAreKeptPerExponentAndSharedByCopies) {
    const std::int64_t two_n = 2 * kN;
    // The table for 5 has kN entries. Exponents congruent to 5 modulo 2N, and a copy of the chain,
    // return the same shared pointer rather than an equal table.
    const auto table = chain().frobeniusTable(5);
    ASSERT_EQ(table->size(), kN);
    EXPECT_EQ(chain().frobeniusTable(5 + 3 * two_n), table);
    EXPECT_EQ(chain().frobeniusTable(5 - two_n), table);
    const PrimeModuli copy = chain();
    EXPECT_EQ(copy.frobeniusTable(5), table);
    EXPECT_NE(chain().frobeniusTable(7), table);
    // A permutation of the slots.
    std::vector<std::uint32_t> sorted = *table;
    std::sort(sorted.begin(), sorted.end());
    for (u64 j = 0; j < kN; ++j)
        EXPECT_EQ(sorted[j], j);
}

TEST_F(AutomorphismTest, AccumulatingFrobeniusMap) {
    const Polynomial a = randomPoly(2), b = randomPoly(2);
    Polynomial acc = transformed(b);
    // The accumulating form adds a(X^5) to acc, so after inversion each coefficient is b +
    // substitute(a, 5).
    chain().frobeniusMapInNTT<true>(transformed(a), 5, acc);
    const Polynomial back = inverted(acc);
    for (u64 i = 0; i <= 2; ++i) {
        const auto sub = substitute(limb(a, i), 5, prime(i));
        for (u64 j = 0; j < kN; ++j)
            EXPECT_EQ(back.getLimb(i)[j], addModRef(b.getLimb(i)[j], sub[j], prime(i)));
    }
    // k = 1 is an addition.
    Polynomial twice = transformed(b);
    const Polynomial tb = transformed(b);
    // k = 1 is the identity map, so accumulating tb onto a copy of tb doubles it. This is checked
    // directly on the NTT slots of limb 1.
    chain().frobeniusMapInNTT<true>(tb, 1, twice);
    for (u64 j = 0; j < kN; ++j)
        EXPECT_EQ(twice.getLimb(1)[j], addModRef(tb.getLimb(1)[j], tb.getLimb(1)[j], prime(1)));
}

TEST_F(AutomorphismTest, FrobeniusRefusesEvenExponentsAndAliasing) {
    Polynomial a = transformed(randomPoly(2));
    const auto before = limb(a, 0);
    // An even exponent and an aliased output are refused in both template forms. Limb 0 of a stays
    // unchanged.
    expectThrowsMessage([&] { chain().frobeniusMapInNTT<false>(a, 4, a); },
                        PrimeModuli::kEvenFrobeniusMessage);
    expectThrowsMessage([&] { chain().frobeniusMapInNTT<false>(a, 5, a); },
                        "[PrimeModuli] The output must be another object than the input.");
    expectThrowsMessage([&] { chain().frobeniusMapInNTT<true>(a, -1, a); },
                        "[PrimeModuli] The output must be another object than the input.");
    EXPECT_EQ(limb(a, 0), before);
}

TEST_F(AutomorphismTest, MonomialShiftsAnyExponent) {
    const Polynomial a = randomPoly(2);
    const std::int64_t n = kN;
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{13}, n - 1, n, n + 3,
                           2 * n - 1, std::int64_t{-1}, -n, -3 * n - 5, 1001 * n + 17}) {
        Polynomial out(ctx(), false, true);
        chain().multMonomial(a, out, k);
        EXPECT_FALSE(out.isNTT());
        EXPECT_EQ(out.getLevel(), 2u);
        for (u64 i = 0; i <= 2; ++i)
            EXPECT_EQ(limb(out, i),
                      negacyclicProductRef(limb(a, i), monomial(k, kN, prime(i)), prime(i)))
                << "k = " << k;
    }
    // X^(N/2) twice is -1.
    Polynomial half(ctx(), false, false), twice(ctx(), false, false), neg(ctx(), false, false);
    // X^(N/2) applied twice is X^N = -1, so the result must equal the negation.
    chain().multMonomial(a, half, n / 2);
    chain().multMonomial(half, twice, n / 2);
    chain().negate(a, neg);
    for (u64 i = 0; i <= 2; ++i)
        EXPECT_EQ(limb(twice, i), limb(neg, i));
    Polynomial self(a);
    expectThrowsMessage([&] { chain().multMonomial(self, self, 1); },
                        "[PrimeModuli] The output must be another object than the input.");
}

TEST_F(AutomorphismTest, NoHostPathForBatchedMonomials) {
    std::vector<const Polynomial *> ins;
    std::vector<Polynomial *> outs;
    // Even with empty vectors, the batched call throws in this build configuration.
    expectThrowsMessage(
        [&] { chain().multMonomialBatch(ins, outs, 1); },
        "Cannot support the function 'multMonomialBatch' in the current build configuration");
}

namespace {

class LweAutomorphismTest : public ::testing::Test {
protected:
    static constexpr u64 kPrimeModuliAutomorphismDim = 16;
    static const std::shared_ptr<LWE::ContextContent> &lwe() {
        // The context is built once on first use and shared by all tests of this fixture.
        static const auto context = LWE::makeContext(kPrimeModuliAutomorphismDim, 3, 40, 38);
        return context;
    }
    static const PrimeModuli &chain() { return lwe()->getPrimeModuli(); }
    // Fixed seed, so the random vectors are the same on every run.
    std::mt19937_64 rng{7};

    LevelledVector randomVector() {
        LevelledVector v(lwe());
        // Fills each limb from 0 to the vector's level with residues below that limb's prime.
        for (u64 i = 0; i <= v.getLevel(); ++i) {
            const auto r =
                randomResidues(kPrimeModuliAutomorphismDim, chain().getModulus(i).getPrime(), rng);
            std::copy(r.begin(), r.end(), v.getLimb(i));
        }
        return v;
    }
};

} // namespace

// For each k, the inner product of conjugateInvert(a, k) with s must equal coefficient k of the
// negacyclic product a*s, checked per prime.
TEST_F(LweAutomorphismTest, ConjugateInvertPairsWithTheSecretToOneProductCoefficient) {
    const LevelledVector a = randomVector(), s = randomVector();
    for (u64 k : {u64{0}, u64{5}, kPrimeModuliAutomorphismDim - 1}) {
        LevelledVector out(lwe());
        chain().conjugateInvert(a, out, k);
        LevelledElement dot(lwe());
        chain().innerProduct(out, s, dot);
        for (u64 i = 0; i <= 2; ++i) {
            const u64 q = chain().getModulus(i).getPrime();
            const std::vector<u64> av(a.getLimb(i), a.getLimb(i) + kPrimeModuliAutomorphismDim),
                sv(s.getLimb(i), s.getLimb(i) + kPrimeModuliAutomorphismDim);
            // Residue i of the inner product belongs to prime i.
            EXPECT_EQ(dot.getData().getData()[i], negacyclicProductRef(av, sv, q)[k]) << k;
        }
        if (k == kPrimeModuliAutomorphismDim - 1) { // only reversed, nothing negated
            for (u64 j = 0; j < kPrimeModuliAutomorphismDim; ++j)
                EXPECT_EQ(out.getLimb(0)[j], a.getLimb(0)[kPrimeModuliAutomorphismDim - 1 - j]);
        }
    }
    LevelledVector out(lwe());
    // k equal to the dimension is out of range and refused.
    expectThrowsMessage([&] { chain().conjugateInvert(a, out, kPrimeModuliAutomorphismDim); },
                        "[PrimeModuli] The index of conjugateInvert must be below the dimension.");
}

TEST_F(LweAutomorphismTest, BatchMatchesSingleCallsAndChecksItsOutputs) {
    const LevelledVector a = randomVector();
    std::vector<LevelledVector> storage(3, LevelledVector(lwe()));
    std::vector<LevelledVector *> outs = {&storage[0], &storage[1], &storage[2]};
    // outs[k] receives the same result as a single conjugateInvert with index k.
    chain().conjugateInvertBatch(a, outs);
    for (u64 k = 0; k < 3; ++k) {
        LevelledVector single(lwe());
        chain().conjugateInvert(a, single, k);
        for (u64 i = 0; i <= 2; ++i)
            EXPECT_TRUE(std::equal(single.getLimb(i),
                                   single.getLimb(i) + kPrimeModuliAutomorphismDim,
                                   storage[k].getLimb(i)));
    }
    // Seventeen outputs exceed the dimension of 16 and are refused. An output list holding a null
    // pointer gets the same message.
    std::vector<LevelledVector> many(kPrimeModuliAutomorphismDim + 1, LevelledVector(lwe()));
    std::vector<LevelledVector *> too_many;
    for (auto &v : many)
        too_many.push_back(&v);
    expectThrowsMessage([&] { chain().conjugateInvertBatch(a, too_many); },
                        "[PrimeModuli] conjugateInvertBatch takes at most as many outputs as the "
                        "dimension, none of them null.");
    std::vector<LevelledVector *> with_null = {&storage[0], nullptr};
    expectThrowsMessage([&] { chain().conjugateInvertBatch(a, with_null); },
                        "[PrimeModuli] conjugateInvertBatch takes at most as many outputs as the "
                        "dimension, none of them null.");
}

} // namespace Quelt::test
