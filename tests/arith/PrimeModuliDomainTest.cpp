/*
 * Tests the prime chain's transforms and level changes against reference arithmetic. It covers
 * forward and backward NTTs and negacyclic products, rescale as rounded division by the top prime,
 * inverse rescale, centred lifting of one limb onto lower primes, a fused subtract-and-multiply
 * transform, the switching-key body, and the entry points that throw in this build. Each test
 * builds random or hand-set polynomials through fixture helpers such as randomPoly, fromValues,
 * transformed, inverted and limb. It then compares the chain's limbs with values from helpers such
 * as negacyclicProductRef, mulModRef and roundedDivision. Refused calls are checked for their
 * exact message and, where shown, for leaving the output as it was.
 */
#include "arith/PrimeModuliFixture.hpp"

#include "Quelt/Exception.hpp"
#include "support/ExpectThrow.hpp"

namespace Quelt::test {
namespace {

using DomainTest = PrimeModuliFixture;

// round(v / q) with the centred lift of v mod q (a remainder of exactly
// floor(q / 2) rounds down), reduced modulo m.
u128 roundedDivision(u128 v, u64 q, u128 m) {
    // The remainder is below q, so it fits in 64 bits. For q = 7 and v = 24, r = 3 and down = 3;
    // since 3 <= 7 / 2 = 3 the result stays 3, while v = 25 gives r = 4 and rounds up to 4.
    const u64 r = static_cast<u64>(v % q);
    const u128 down = v / q;
    // The reduction matters at the top end. With v = Q - 1 and Q = m q, the quotient is m - 1 with
    // remainder q - 1, which rounds up to m and so wraps to 0.
    return (r <= q / 2 ? down : down + 1) % m;
}

} // namespace

// The three limbs of a level-2 polynomial are checked one by one throughout this test.
TEST_F(DomainTest, TransformsRoundTripAndMultiplyNegacyclically) {
    const Polynomial a = randomPoly(2), b = randomPoly(2);
    const Polynomial ta = transformed(a);
    EXPECT_TRUE(ta.isNTT());
    const Polynomial back = inverted(ta);
    EXPECT_FALSE(back.isNTT());
    for (u64 i = 0; i <= 2; ++i)
        EXPECT_EQ(limb(back, i), limb(a, i));

    Polynomial prod(ctx(), false, false);
    // A pointwise product of two transformed operands, taken back to coefficient form, must equal
    // the negacyclic convolution on every limb.
    chain().hadamardMult(ta, transformed(b), prod);
    const Polynomial c = inverted(prod);
    for (u64 i = 0; i <= 2; ++i)
        EXPECT_EQ(limb(c, i), negacyclicProductRef(limb(a, i), limb(b, i), prime(i)));

    // A bounded validator changes the form of the chosen limbs only.
    Polynomial part(a);
    // The range {1, 2} selects limb 1 alone. Limb 1 must then match the full transform, while
    // limbs 0 and 2 keep their coefficient values.
    chain().forwardNTT<OutputModulusBoundValidator, 1>(part, part, {1, 2});
    EXPECT_TRUE(part.isNTT());
    EXPECT_EQ(limb(part, 0), limb(a, 0));
    EXPECT_EQ(limb(part, 1), limb(ta, 1));
    EXPECT_EQ(limb(part, 2), limb(a, 2));

    // Mod-up polynomials transform their temporary limbs as well.
    const Polynomial up = randomPoly(1, true);
    Polynomial tup(up);
    // The forward pass is bounded by {1, kL}, and the backward pass with AlwaysValidator and an
    // empty range covers every limb. The round trip is compared on limbs 0, 1 and the temporary
    // limb 3.
    chain().forwardNTT<ModUpOutputModulusBoundEvalValidator, 1>(up, tup, {1, kL});
    chain().backwardNTT<AlwaysValidator, 1>(tup, tup, {});
    for (u64 i : {0u, 1u, 3u})
        EXPECT_EQ(limb(tup, i), limb(up, i));
}

TEST_F(DomainTest, RescaleIsRoundedDivisionInBothForms) {
    // Inputs are drawn below the level-2 modulus, and results are compared modulo the level-1
    // modulus once the top prime is divided out.
    const u128 q2 = modulusQ(2), q1 = modulusQ(1);
    auto v = randomValues(q2);
    const u64 top = prime(2);
    // The tie rule: a remainder of floor(q/2) counts as positive, one more as
    // negative; also the extremes 0 and Q - 1.
    v[0] = static_cast<u128>(12345) * top + top / 2;
    v[1] = static_cast<u128>(12345) * top + top / 2 + 1;
    v[2] = 0;
    // Q - 1 rounds up to q1 and so reduces to 0. This goes through roundedDivision in the loop
    // below.
    v[3] = q2 - 1;
    // 7 top - 3 is 6 top plus a remainder of top - 3, above half, so it rounds to 7.
    v[4] = static_cast<u128>(7) * top - 3;
    const Polynomial a = fromValues(v, 2);

    Polynomial coeff(a);
    // Rescale drops the top limb in place: the level goes from 2 to 1 and the data shrinks to two
    // limbs.
    chain().rescale(coeff);
    EXPECT_EQ(coeff.getLevel(), 1u);
    EXPECT_FALSE(coeff.isNTT());
    EXPECT_EQ(coeff.getData().size(), 2 * kN);
    // The NTT-form rescale must keep the form and, once inverted, agree with the coefficient-form
    // result coefficient for coefficient.
    Polynomial ntt = transformed(a);
    chain().rescale(ntt);
    EXPECT_TRUE(ntt.isNTT());
    EXPECT_EQ(ntt.getLevel(), 1u);

    const auto r = values(coeff, 1), r_ntt = values(inverted(ntt), 1);
    for (u64 j = 0; j < kN; ++j) {
        EXPECT_TRUE(r[j] == roundedDivision(v[j], top, q1)) << j;
        EXPECT_TRUE(r_ntt[j] == r[j]) << j;
    }
    EXPECT_TRUE(r[0] == 12345);
    EXPECT_TRUE(r[1] == 12346);
    EXPECT_TRUE(r[2] == 0);
    EXPECT_TRUE(r[4] == 7);

    // The same small integer k q + r on every prime gives k.
    Polynomial small = fromValues(std::vector<u128>(kN, static_cast<u128>(99) * top + 5), 2);
    chain().rescale(small);
    EXPECT_EQ(limb(small, 0), std::vector<u64>(kN, 99));
    EXPECT_EQ(limb(small, 1), std::vector<u64>(kN, 99));
}

TEST_F(DomainTest, LevelChangesAtTheEndsOfTheChainThrow) {
    Polynomial bottom = randomPoly(0);
    const auto before = limb(bottom, 0);
    // Rescaling at level 0 is refused, and the limb must be left as it was.
    expectThrowsMessage([&] { chain().rescale(bottom); }, PrimeModuli::kRescaleBottomMessage);
    EXPECT_EQ(limb(bottom, 0), before);
    Polynomial top = randomPoly(kL - 1);
    // Raising from the top level kL - 1 is refused, and the level stays put.
    expectThrowsMessage([&] { chain().inverseRescale(top); },
                        "[PrimeModuli] Cannot raise the level past the top of the chain.");
    EXPECT_EQ(top.getLevel(), kL - 1);
}

TEST_F(DomainTest, InverseRescaleMultipliesByTheNextPrime) {
    const u128 q1 = modulusQ(1), q2 = modulusQ(2);
    const auto v = randomValues(q1);
    for (bool ntt : {false, true}) {
        Polynomial a = fromValues(v, 1);
        if (ntt)
            a = transformed(a);
        Polynomial raised(a);
        // Inverse rescale multiplies by prime(2). The new limb 2 is v prime(2) mod prime(2) = 0,
        // which is also zero in NTT form, and the form flag is kept.
        chain().inverseRescale(raised);
        EXPECT_EQ(raised.getLevel(), 2u);
        EXPECT_EQ(raised.isNTT(), ntt);
        EXPECT_EQ(limb(raised, 2), std::vector<u64>(kN, 0));
        const auto r = values(ntt ? inverted(raised) : raised, 2);
        for (u64 j = 0; j < kN; ++j)
            EXPECT_TRUE(r[j] == mulModWide(v[j], prime(2), q2));
        // The raised value is an exact multiple of prime(2), so rescaling it back has a zero
        // remainder and must restore limbs 0 and 1.
        chain().rescale(raised);
        for (u64 i = 0; i <= 1; ++i)
            EXPECT_EQ(limb(raised, i), limb(a, i));
    }
}

TEST_F(DomainTest, NormalizeModLiftsOneLimbCentred) {
    Polynomial in = randomPoly(2);
    const u64 src = prime(2);
    in.getLimb(2)[0] = src - 1;     // -1
    in.getLimb(2)[1] = 1;           // 1
    in.getLimb(2)[2] = src / 2;     // positive
    in.getLimb(2)[3] = src / 2 + 1; // negative
    Polynomial out(ctx(), false, true);
    // normalizeMod reads limb 2 of the input as a centred value in (-src/2, src/2] and writes it
    // to limbs 0 and 1 of the output at level 1.
    chain().normalizeMod(out, in, 2, 1);
    EXPECT_EQ(out.getLevel(), 1u);
    EXPECT_FALSE(out.isNTT());
    for (u64 i = 0; i <= 1; ++i) {
        const u64 q = prime(i);
        EXPECT_EQ(out.getLimb(i)[0], q - 1);
        EXPECT_EQ(out.getLimb(i)[1], 1u);
        EXPECT_EQ(out.getLimb(i)[2], (src / 2) % q);
        // src / 2 + 1 lies above half and stands for src / 2 + 1 - src. On each lower prime it
        // becomes the difference of the two residues.
        EXPECT_EQ(out.getLimb(i)[3], subModRef((src / 2 + 1) % q, src % q, q));
    }
    // Working in place is refused.
    expectThrowsMessage([&] { chain().normalizeMod(in, in, 2, 1); },
                        "[PrimeModuli] The output must be another object than the input.");
    Polynomial low = randomPoly(1);
    // A level-1 input has no limb 2 to read from, so it does not fit the chain.
    expectThrowsMessage([&] { chain().normalizeMod(out, low, 2, 1); },
                        "[PrimeModuli] The operand does not fit the prime chain.");
}

TEST_F(DomainTest, ForwardTransformWithSubtractionAndMultiplication) {
    Polynomial a = randomPoly(1);
    const Polynomial b = transformed(randomPoly(2));
    const Polynomial ta = transformed(a);
    const std::vector<u64> c = {17, 19};
    // On each limb in the range {0, 2} the result is (b - NTT(a)) times c[i], written back into a.
    // Only limbs 0 and 1 of the level-2 b are read, one constant per limb.
    chain().forwardNTTWithSubAndConstMult<OutputModulusBoundValidator, 1>(a, b, c.data(), a,
                                                                          {0, 2});
    EXPECT_TRUE(a.isNTT());
    for (u64 i = 0; i <= 1; ++i)
        for (u64 j = 0; j < kN; ++j)
            EXPECT_EQ(
                a.getLimb(i)[j],
                mulModRef(subModRef(b.getLimb(i)[j], ta.getLimb(i)[j], prime(i)), c[i], prime(i)));
}

// A switching-key body over the mod-up chain: the error is transformed limb
// by limb, and only the digit's base primes get the gadget term.
TEST_F(DomainTest, SwitchingKeyBodyTransformsTheErrorAndAddsTheDigitTerm) {
    // The top level is used so that every chain limb and the temporary limb take part.
    const u64 top = kL - 1;
    Polynomial error = randomPoly(top, true, false);
    const Polynomial mask = randomPoly(top, true, true), target = randomPoly(top, true, true);
    const Polynomial source = randomPoly(top, true, true);
    const Polynomial expected_error = transformed(error);
    // pmod and hatq are indexed by limb. The digit range {1, 3} puts the term pmod[i] hatq[i] on
    // limbs 1 and 2 only; hatq[2] = prime(2) - 1 checks a factor next to the modulus.
    const std::vector<u64> pmod = {3, 5, 7}, hatq = {11, 13, prime(2) - 1};
    Polynomial body(ctx(), true, false);
    // The error is transformed in place as a side effect, and the body is NTT(error) - mask target
    // + g source on every limb.
    chain().switchingKeyBody(error, mask, target, source, pmod.data(), hatq.data(), {1, 3}, body);
    EXPECT_TRUE(error.isNTT() && body.isNTT());
    EXPECT_EQ(error.getData().size(), expected_error.getData().size());
    for (u64 i = 0; i < kL + kK; ++i) {
        const u64 q = prime(i);
        // Limbs outside the digit, including 0 and the temporary limb, get no gadget term.
        const u64 g = i >= 1 && i < kL ? mulModRef(pmod[i], hatq[i], q) : 0;
        EXPECT_EQ(limb(error, i), limb(expected_error, i));
        for (u64 j = 0; j < kN; ++j) {
            const u64 want =
                addModRef(subModRef(expected_error.getLimb(i)[j],
                                    mulModRef(mask.getLimb(i)[j], target.getLimb(i)[j], q), q),
                          mulModRef(g, source.getLimb(i)[j], q), q);
            ASSERT_EQ(body.getLimb(i)[j], want) << "limb " << i << ", position " << j;
        }
    }

    // Every operand mod-up at one level, else nothing is written.
    Polynomial plain = randomPoly(top);
    Polynomial lower = randomPoly(top - 1, true, true);
    const std::vector<u64> before = limb(body, 0);
    // Target is not mod-up here, so the mod-up state check fires.
    expectThrowsMessage(
        [&] {
            chain().switchingKeyBody(error, mask, plain, source, pmod.data(), hatq.data(), {0, 1},
                                     body);
        },
        "Operands have different mod-up states.");
    // Source sits one level lower, so the level check fires.
    expectThrowsMessage(
        [&] {
            chain().switchingKeyBody(error, mask, target, lower, pmod.data(), hatq.data(), {0, 1},
                                     body);
        },
        "Operands have different levels.");
    // Neither refused call may have written to the body.
    EXPECT_EQ(limb(body, 0), before);
}

TEST_F(DomainTest, AcceleratorOnlyTransformsThrow) {
    Polynomial a = randomPoly(1, false, true);
    const std::vector<u64> c(3, 1);
    expectThrowsMessage(
        [&] {
            // This fused backward transform exists only for accelerators and throws on a host
            // build.
            chain().backwardNTTWithConstMult<OutputModulusBoundValidator, 1>(a, c.data(), a,
                                                                             {0, 2});
        },
        "Cannot support the function 'backwardNTTWithConstMult' in the "
        "current build configuration");
    // The output leaves the NTT form before the throw.
    EXPECT_FALSE(a.isNTT());
    expectThrowsMessage(
        [&] {
            // The raw-pointer overload refuses host memory outright.
            chain().forwardNTT<OutputModulusBoundValidator, 1>(kHostDevice, a.getLimb(0), 1,
                                                               {0, 1});
        },
        "GPU is expected");
    expectThrowsMessage(
        [&] {
            // With an accelerator device, the raw-pointer backward transform reaches its batch
            // entry and throws under that name.
            chain().backwardNTT<OutputModulusBoundValidator, 1>(Device(1, 0), nullptr, 1, {0, 1});
        },
        "Cannot support the function 'execiNttBatch' in the current build configuration");
}

} // namespace Quelt::test
