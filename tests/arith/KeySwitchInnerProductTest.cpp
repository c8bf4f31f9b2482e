/*
 * Tests the key-switching inner products of the prime-moduli chain against plain modular reference
 * sums. The routines covered are the two-output innerProduct, the multi-secret innerProductMSRLWE
 * and innerProductMSRLWEv2, frobeniusAndInnerProduct and the raw 128-bit kernel underneath. Each
 * test draws random residues on one shared static context, runs the operation, and compares every
 * limb with sums built from addModRef and mulModRef. Outputs are prefilled with a sentinel so
 * limbs the operation must skip can be shown untouched. The gadget test chains decomposition,
 * modUp, inner product and modDown into one exact key-switch round trip. The last test checks that
 * each bad input raises its exact message before any output changes.
 */
#include "arith/PrimeModuliInnerProduct.hpp"

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/FastBaseConv.hpp"
#include "arith/KeySwitchKernels.hpp"
#include "arith/NTT.hpp"
#include "arith/NumberTheoryUtils.hpp"
#include "arith/RNSDecomposeData.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "support/ExpectThrow.hpp"
#include "support/ModularReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Quelt {
namespace {

using test::u64;

// N of the shared context: every limb holds this many coefficients, and the tests count a
// polynomial's limbs by dividing its array size by it.
constexpr u64 kKeySwitchInnerProductN = 64;
// Marker written over whole outputs before a call; a limb that still holds it afterwards was not
// written, while a walked limb is compared with a real sum instead.
constexpr u64 kSentinel = 0x5A5A5A5A;

// Builds the whole message the build raises for an unsupported function, so the device cases
// compare full strings that differ only in the function name.
std::string keySwitchInnerProductUnsupported(const std::string &name) {
    return "Cannot support the function '" + name + "' in the current build configuration";
}

// L = 5 (digits {0, 1, 2} and {3, 4} with gadget rank 2), K = 3, N = 64.
const std::shared_ptr<ContextContent> &keySwitchInnerProductCtx() {
    // Function-local static: built on first use and then shared by every test in this file, so all
    // polynomials below come from one context.
    static const auto context = makeContext(6, 5, 40, 40, 40, 2);
    return context;
}
// Limb indices 0 .. kL - 1 are the ordinary primes and kL .. kL + kK - 1 the extended ones, as the
// walked-limb checks below assume.
const PrimeModuli &chain() { return keySwitchInnerProductCtx()->getPrimeModuli(); }
// Prime of limb i; every residue a helper writes is reduced by the prime of its own limb.
u64 prime(u64 i) { return chain().getModulus(i).getPrime(); }
// kL - 1 serves as the top level, and kL + kK as the limb count of a mod-up polynomial.
constexpr u64 kL = 5, kK = 3;

// A fixed seed makes every run draw the same residues, so a failure repeats; because all tests
// share the generator, the values a test sees depend on which tests ran before it.
std::mt19937_64 &rng() {
    static std::mt19937_64 r(20261210);
    return r;
}

// Random residues on every limb the array holds.
Polynomial randomPoly(bool mod_up, u64 level = kL - 1) {
    Polynomial p(keySwitchInnerProductCtx(), mod_up, true);
    p.setLevel(level);
    // The limb count comes from the array rather than from the level, so limbs above the level and
    // the extended limbs also get random residues, and a test can see whether an operation ignored
    // them.
    const u64 limbs = p.getData().size() / kKeySwitchInnerProductN;
    for (u64 i = 0; i < limbs; ++i)
        for (u64 c = 0; c < kKeySwitchInnerProductN; ++c)
            p.getLimb(i)[c] = rng()() % prime(i);
    return p;
}

// Sets every word to value regardless of the primes; used for sentinel outputs and for the
// unchanged-output check, where the value is never reduced.
Polynomial filled(bool mod_up, u64 level, u64 value) {
    Polynomial p(keySwitchInnerProductCtx(), mod_up, true);
    p.setLevel(level);
    std::fill(p.getData().begin(), p.getData().end(), value);
    return p;
}

// sum_k x_k,i y_k,i at every position of limb i.
std::vector<u64> expectedSum(const std::vector<Polynomial> &x, const std::vector<Polynomial> &y,
                             u64 i) {
    // Sums over every index of x, so y needs at least x.size() entries. For two terms at position
    // c, the result is (x0·y0 mod p_i + x1·y1 mod p_i) mod p_i, each product reduced before it is
    // added.
    std::vector<u64> s(kKeySwitchInnerProductN, 0);
    for (std::size_t k = 0; k < x.size(); ++k)
        for (u64 c = 0; c < kKeySwitchInnerProductN; ++c)
            s[c] = test::addModRef(
                s[c], test::mulModRef(x[k].getLimb(i)[c], y[k].getLimb(i)[c], prime(i)), prime(i));
    return s;
}

// Copies one limb into a vector so whole limbs compare in one EXPECT_EQ and gtest prints the
// differing coefficients.
std::vector<u64> limbOf(const Polynomial &p, u64 i) {
    return std::vector<u64>(p.getLimb(i), p.getLimb(i) + kKeySwitchInnerProductN);
}

} // namespace

// Checks that innerProduct writes out1 = Σ a_k b_k and out2 = Σ a_k c_k on walked limbs only.
// Terms are always mod-up at level 2, while the outputs are tried both mod-up and not, with one
// and with three terms.
TEST(KeySwitchInnerProductTest, SumsOverTheExtendedWalk) {
    for (bool mod_up : {true, false}) {
        for (u64 count : {u64{1}, u64{3}}) {
            const u64 level = 2;
            SCOPED_TRACE(::testing::Message() << "mod-up " << mod_up << " terms " << count);
            std::vector<Polynomial> a, b, c;
            for (u64 k = 0; k < count; ++k) {
                a.push_back(randomPoly(true, level));
                b.push_back(randomPoly(true, level));
                c.push_back(randomPoly(true, level));
            }
            // The term range is read through a const reference, while the two key ranges are
            // passed as mutable vectors.
            const std::vector<Polynomial> &a_const = a;
            Polynomial out1 = filled(mod_up, level, kSentinel);
            Polynomial out2 = filled(mod_up, level, kSentinel);
            chain().innerProduct(makePolyIter(a_const.begin()), makePolyIter(a_const.end()),
                                 makePolyIter(b.begin()), makePolyIter(c.begin()), out1, out2);
            // Limbs are counted from the output's array, so sentinel limbs above the level are
            // checked too.
            const u64 limbs = out1.getData().size() / kKeySwitchInnerProductN;
            for (u64 i = 0; i < limbs; ++i) {
                // With level 2 and a mod-up output, limbs 0, 1, 2 and 5, 6, 7 are walked and limbs
                // 3 and 4 keep the sentinel; without mod-up, only 0 .. 2 are walked.
                const bool walked = i <= level || (mod_up && i >= kL);
                if (walked) {
                    EXPECT_EQ(limbOf(out1, i), expectedSum(a, b, i)) << "limb " << i;
                    EXPECT_EQ(limbOf(out2, i), expectedSum(a, c, i)) << "limb " << i;
                } else {
                    EXPECT_EQ(limbOf(out1, i), std::vector<u64>(kKeySwitchInnerProductN, kSentinel))
                        << "limb " << i;
                    EXPECT_EQ(limbOf(out2, i), std::vector<u64>(kKeySwitchInnerProductN, kSentinel))
                        << "limb " << i;
                }
            }
            // The call keeps the level and mod-up flag that filled gave the output.
            EXPECT_EQ(out1.getLevel(), level);
            EXPECT_EQ(out1.isModUp(), mod_up);
        }
    }
}

// Plaintexts times ciphertext masks and bodies, through their accessors.
TEST(KeySwitchInnerProductTest, PlaintextAndCiphertextAccessors) {
    // Builds two plaintexts and two RLWE ciphertexts, copies known random residues into their
    // storage limb by limb, and keeps Polynomial copies as references.
    std::vector<Plaintext> plain;
    std::vector<CiphertextBase<EncryptionType::RLWE>> cipher;
    std::vector<Polynomial> m, bodies, masks;
    for (int k = 0; k < 2; ++k) {
        plain.emplace_back(keySwitchInnerProductCtx());
        cipher.emplace_back(keySwitchInnerProductCtx(), false, true);
        const Polynomial pm = randomPoly(false), body = randomPoly(false), mask = randomPoly(false);
        // Only kL limbs are copied, since these non-mod-up polynomials hold no extended limbs.
        for (u64 i = 0; i < kL; ++i) {
            std::copy(pm.getLimb(i), pm.getLimb(i) + kKeySwitchInnerProductN,
                      plain.back().getMxData(i));
            std::copy(body.getLimb(i), body.getLimb(i) + kKeySwitchInnerProductN,
                      cipher.back().getPolyData(0, i));
            std::copy(mask.getLimb(i), mask.getLimb(i) + kKeySwitchInnerProductN,
                      cipher.back().getPolyData(1, i));
        }
        m.push_back(pm);
        bodies.push_back(body);
        masks.push_back(mask);
    }
    const std::vector<Plaintext> &plain_const = plain;
    Polynomial out1(keySwitchInnerProductCtx(), false, true),
        out2(keySwitchInnerProductCtx(), false, true);
    // The expectations below pin down the accessors. Bodies were written to polynomial 0 and masks
    // to polynomial 1, and out1 must equal Σ m·mask, so the Ax iterator reaches index 1 and the Bx
    // iterator reaches index 0.
    chain().innerProduct(makeMxPolyIter(plain_const.begin()), makeMxPolyIter(plain_const.end()),
                         makeAxPolyIter(cipher.begin()), makeBxPolyIter(cipher.begin()), out1,
                         out2);
    for (u64 i = 0; i < kL; ++i) {
        EXPECT_EQ(limbOf(out1, i), expectedSum(m, masks, i));
        EXPECT_EQ(limbOf(out2, i), expectedSum(m, bodies, i));
    }
}

// The lazy kernel folds its 128-bit sums before they overflow: many terms of
// maximal residues modulo a prime just below 2^62.
TEST(KeySwitchInnerProductTest, KernelFoldsLongSums) {
    // Products of two residues below this prime reach almost 2^124, so an unreduced 128-bit sum
    // can hold only about 2^128 / 2^124 = 16 such products before it overflows.
    const u64 p = utils::seekPrimes(u64{1} << 62, 2, 1, true)[0];
    const Modulus modulus(8, p, NttType::NONE);
    const u64 count = 40;
    std::vector<std::vector<u64>> a(count, std::vector<u64>(8)), b = a, c = a;
    for (u64 k = 0; k < count; ++k)
        for (u64 i = 0; i < 8; ++i) {
            // Positions 0 and 1 multiply p - 1 by p - 1 in every term, the largest possible
            // product, and so stress the folding hardest. Positions 2 and 3 have only a maximal,
            // and 4 .. 7 are fully random.
            a[k][i] = i < 4 ? p - 1 : rng()() % p;
            b[k][i] = i < 2 ? p - 1 : rng()() % p;
            c[k][i] = rng()() % p;
        }
    // The kernel takes one raw row pointer per term for each of its three inputs.
    std::vector<const u64 *> pa, pb, pc;
    for (u64 k = 0; k < count; ++k) {
        pa.push_back(a[k].data());
        pb.push_back(b[k].data());
        pc.push_back(c[k].data());
    }
    // termsPerFold receives the largest single product, (p - 1)^2 as a 128-bit value, and returns
    // how many terms may be summed before a fold. The kernel receives that count explicitly.
    const u64 per_fold =
        keyswitch_kernels::termsPerFold(static_cast<unsigned __int128>(p - 1) * (p - 1));
    // Requiring fewer terms per fold than the 40 terms given ensures the long run below folds at
    // least once.
    EXPECT_LT(per_fold, count);
    // Without and with sums to add to (p - 1 - i and i: both ends of the
    // residues).
    for (u64 terms : {u64{5}, count})
        for (bool accumulate : {false, true}) {
            // Starting values differ from zero. With accumulate false the reference starts at 0,
            // so the kernel must overwrite them; with true it must add to them. Position 0 of out1
            // starts at p - 1, the largest residue.
            std::vector<u64> out1(8), out2(8);
            for (u64 i = 0; i < 8; ++i) {
                out1[i] = p - 1 - i;
                out2[i] = i;
            }
            // Passes 8 positions, the term count, the fold count and constants derived from the
            // modulus, and writes both sums in one pass.
            keyswitch_kernels::innerProductTwo(pa.data(), pb.data(), pc.data(), terms, per_fold,
                                               keyswitch_kernels::FoldConstants::of(modulus),
                                               out1.data(), out2.data(), 8, accumulate);
            for (u64 i = 0; i < 8; ++i) {
                // Reference: the optional start value plus each product reduced on its own, added
                // modulo p.
                u64 s1 = accumulate ? p - 1 - i : 0, s2 = accumulate ? i : 0;
                for (u64 k = 0; k < terms; ++k) {
                    s1 = test::addModRef(s1, test::mulModRef(a[k][i], b[k][i], p), p);
                    s2 = test::addModRef(s2, test::mulModRef(a[k][i], c[k][i], p), p);
                }
                EXPECT_EQ(out1[i], s1) << "accumulate " << accumulate;
                EXPECT_EQ(out2[i], s2) << "accumulate " << accumulate;
            }
        }
}

// Decompose a, raise the digits, multiply them by key parts that carry the
// gadget factor P (Q / Q_d) times s, sum, and divide by P again: the result
// is a s exactly, and the key parts without s give back a.
TEST(KeySwitchInnerProductTest, GadgetRoundTripGivesTheProduct) {
    // gadget supplies per-limb values, indexed by limb, of P, hat q and hat q inverse modulo each
    // prime, and conv supplies modUp, modDown and the digit width.
    const RNSDecomposeData gadget(keySwitchInnerProductCtx());
    const FastBaseConv conv(keySwitchInnerProductCtx());
    const u64 *p_mod = gadget.getPMod(kHostDevice);
    const u64 *hat_q = gadget.getHatQMod(kHostDevice);
    const u64 *hat_q_inv = gadget.getHatQInvMod(kHostDevice);
    // With kL = 5 split into digits {0, 1, 2} and {3, 4}, alpha is 3. Level 4 then gives 4 / 3 + 1
    // = 2 digits, level 3 also gives 2, and level 1 gives 1.
    const u64 alpha = conv.getPrimesPerDigit();
    auto ntt = [](u64 i) { return chain().getModulus(i).getNTT(); };

    // The levels cover a full chain, a partial second digit and a single digit.
    for (u64 level : {kL - 1, u64{3}, u64{1}}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        // a and s in coefficient form on limbs 0 .. level; s on every limb.
        Polynomial a = randomPoly(false, level);
        // Random residues are used as coefficient-form values; only the form flag changes.
        a.setNTT(false);
        Polynomial s = randomPoly(true);
        // Reducing below 2^20 and then copying limb 0 everywhere makes s one small integer
        // polynomial. As long as each prime exceeds 2^20, it has the same residue on every limb,
        // so products modulo different primes describe the same integer product.
        for (u64 j = 0; j < kL + kK; ++j)
            for (u64 c = 0; c < kKeySwitchInnerProductN; ++c)
                s.getLimb(j)[c] %= u64{1} << 20; // an integer polynomial, same at every prime
        for (u64 j = 0; j < kL + kK; ++j)
            for (u64 c = 0; c < kKeySwitchInnerProductN; ++c)
                s.getLimb(j)[c] = s.getLimb(0)[c];

        // The first decomposition step scales each limb 0 .. level by its hat q inverse. Copying a
        // keeps the level and form of the result.
        Polynomial decomposed = a;
        for (u64 i = 0; i <= level; ++i)
            chain().getModulus(i).constMult<1>(a.getLimb(i), hat_q_inv[i], decomposed.getLimb(i),
                                               kKeySwitchInnerProductN);
        // modUp returns one extended polynomial per digit, and the assertion checks the digit
        // count worked out above.
        const std::vector<Polynomial> digits = conv.modUp(decomposed);
        ASSERT_EQ(digits.size(), level / alpha + 1);

        std::vector<Polynomial> with_s, without_s;
        for (u64 d = 0; d < digits.size(); ++d) {
            Polynomial ks(keySwitchInnerProductCtx(), true, true),
                k1(keySwitchInnerProductCtx(), true, true);
            for (u64 j = 0; j < kL + kK; ++j) {
                // Digit d owns ordinary limb j when j / alpha == d. For alpha 3 and d 1, limbs 3
                // and 4 get P·hat q_j mod q_j, while limbs 0 .. 2 and extended limbs 5 .. 7 get 0.
                const bool own = j < kL && j / alpha == d;
                const u64 gadget_j = own ? test::mulModRef(p_mod[j], hat_q[j], prime(j)) : 0;
                // s is transformed on a copy, so the reference below still sees s in coefficient
                // form; the transform makes the per-position products in innerProduct the
                // negacyclic product.
                std::vector<u64> sj(s.getLimb(j), s.getLimb(j) + kKeySwitchInnerProductN);
                ntt(j)->computeForward<1>(sj.data());
                for (u64 c = 0; c < kKeySwitchInnerProductN; ++c) {
                    ks.getLimb(j)[c] = test::mulModRef(gadget_j, sj[c], prime(j));
                    // k1 carries only the gadget constant, so its sum rebuilds a itself and checks
                    // the decomposition without s.
                    k1.getLimb(j)[c] = gadget_j;
                }
            }
            with_s.push_back(std::move(ks));
            without_s.push_back(std::move(k1));
        }

        // Two mod-up outputs at the test level: poly 0 receives Σ digit·ks and poly 1 receives Σ
        // digit·k1.
        PolynomialVector sums(keySwitchInnerProductCtx(), 2, true, true);
        sums.setLevel(level);
        chain().innerProduct(makePolyIter(digits.begin()), makePolyIter(digits.end()),
                             makePolyIter(with_s.begin()), makePolyIter(without_s.begin()),
                             sums.getPoly(0), sums.getPoly(1));
        // Starts empty; modDown fills it, and the assertions require two polynomials in
        // coefficient form at the input level.
        PolynomialVector result(keySwitchInnerProductCtx(), 0, false, false);
        conv.modDown(sums, result, false);
        ASSERT_EQ(result.getSize(), 2u);
        for (u64 i = 0; i <= level; ++i) {
            const std::vector<u64> ai = limbOf(a, i);
            const std::vector<u64> si(s.getLimb(i), s.getLimb(i) + kKeySwitchInnerProductN);
            // Exact equality with the negacyclic product a·s mod q_i is required on every limb up
            // to the level.
            EXPECT_EQ(limbOf(result.getPoly(0), i), test::negacyclicProductRef(ai, si, prime(i)));
            EXPECT_EQ(limbOf(result.getPoly(1), i), ai);
        }
        EXPECT_FALSE(result.getPoly(0).isNTT());
        EXPECT_EQ(result.getLevel(), level);
    }
}

// Multi-secret key switching: body j sums the digits times the parts
// j stride + k of the secret-major key list, the last output the digits times
// the mask parts; outputs past the secrets are not touched. Fewer terms than
// the stride use the first parts of every secret.
TEST(KeySwitchInnerProductTest, MultiSecretSumsOverTheExtendedWalk) {
    // stride is the number of key parts per secret in the secret-major bodies list, which holds
    // secrets·stride entries.
    const u64 level = 2, stride = 3;
    for (bool mod_up : {true, false}) {
        for (u64 secrets : {u64{1}, u64{3}}) {
            for (u64 count : {u64{1}, stride}) {
                SCOPED_TRACE(::testing::Message() << "mod-up " << mod_up << " secrets " << secrets
                                                  << " terms " << count);
                std::vector<Polynomial> a, masks, bodies;
                for (u64 k = 0; k < count; ++k) {
                    a.push_back(randomPoly(true, level));
                    masks.push_back(randomPoly(true, level));
                }
                for (u64 t = 0; t < secrets * stride; ++t)
                    bodies.push_back(randomPoly(true, level));
                const std::vector<Polynomial> &a_const = a;
                // The output gets secrets + 2 polynomials: one body per secret, then the mask sum,
                // then one extra polynomial that must keep the sentinel. With 3 secrets and 1
                // term, out 0, 1 and 2 use bodies 0, 3 and 6, out 3 uses the masks, and out 4 is
                // untouched.
                PolynomialVector out(keySwitchInnerProductCtx(), secrets + 2, mod_up, true);
                out.setLevel(level);
                for (Polynomial &p : out.getPolys())
                    std::fill(p.getData().begin(), p.getData().end(), kSentinel);
                chain().innerProductMSRLWE(makePolyIter(a_const.begin()),
                                           makePolyIter(a_const.end()), makePolyIter(masks.begin()),
                                           makePolyIter(bodies.begin()), out, secrets, stride);
                const u64 limbs = out.getPoly(0).getData().size() / kKeySwitchInnerProductN;
                for (u64 i = 0; i < limbs; ++i) {
                    const bool walked = i <= level || (mod_up && i >= kL);
                    for (u64 j = 0; j <= secrets + 1; ++j) {
                        std::vector<u64> want(kKeySwitchInnerProductN, kSentinel);
                        // Body j sums over the slice [j·stride, j·stride + count), so with fewer
                        // terms than the stride, only the first parts of each secret count.
                        if (walked && j < secrets)
                            want = expectedSum(
                                a,
                                std::vector<Polynomial>(
                                    bodies.begin() + static_cast<std::ptrdiff_t>(j * stride),
                                    bodies.begin() +
                                        static_cast<std::ptrdiff_t>(j * stride + count)),
                                i);
                        else if (walked && j == secrets)
                            want = expectedSum(a, masks, i);
                        EXPECT_EQ(limbOf(out.getPoly(j), i), want) << "limb " << i << " poly " << j;
                    }
                }
            }
        }
    }
}

// Plaintexts times lists of polynomials, plain and after automorphisms; the
// automorphism of a term is checked against frobeniusMapInNTT.
TEST(KeySwitchInnerProductTest, PlaintextTimesPolynomialLists) {
    // Three plaintexts each pair with one list of rows polynomials, and every output row j must
    // equal Σ_k mx_k · lists[k][j].
    const u64 level = 3, rows = 3;
    for (bool mod_up : {false, true}) {
        SCOPED_TRACE(mod_up);
        std::vector<Plaintext> plain;
        std::vector<Polynomial> mx;
        std::vector<PolynomialVector> lists;
        for (int k = 0; k < 3; ++k) {
            // A plaintext over the whole extended basis when the lists are.
            plain.emplace_back(keySwitchInnerProductCtx());
            Polynomial p = randomPoly(mod_up, level);
            // The plaintext takes the whole polynomial, extended limbs included when mod_up, so it
            // can multiply the extended basis.
            plain.back().getMx() = p;
            mx.push_back(p);
            lists.emplace_back(keySwitchInnerProductCtx(), rows, mod_up, true);
            lists.back().setLevel(level);
            for (u64 j = 0; j < rows; ++j)
                lists.back().getPoly(j) = randomPoly(mod_up, level);
        }
        const std::vector<Plaintext> &plain_const = plain;
        PolynomialVector out(keySwitchInnerProductCtx(), rows, mod_up, true);
        out.setLevel(level);
        // The last argument rows - 1 is the highest output index written. All three rows are
        // checked below, and the shape case in MessagesInOrder rejects an index the output cannot
        // hold.
        chain().innerProductMSRLWEv2(makeMxPolyIter(plain_const.begin()),
                                     makeMxPolyIter(plain_const.end()),
                                     makeIxPolyIterBx(lists.begin()), out, rows - 1);
        // One exponent per term, all odd; 1 leaves its term's image equal to the input.
        const std::vector<u64> exponents = {5, 2 * kKeySwitchInnerProductN - 1, 1};
        PolynomialVector rotated(keySwitchInnerProductCtx(), rows, mod_up, true);
        rotated.setLevel(level);
        // Every term uses the same input list, lists[0]; term k applies exponent k to it before
        // multiplying by mx_k.
        chain().frobeniusAndInnerProduct(makeMxPolyIter(plain_const.begin()),
                                         makeMxPolyIter(plain_const.end()), lists[0], rotated,
                                         rows - 1, exponents);
        // Mod-up outputs hold kL + kK limbs and the others level + 1. At level 3 with mod-up,
        // limbs 0 .. 3 and 5 .. 7 are checked and limb 4 is skipped.
        const u64 limbs = mod_up ? kL + kK : level + 1;
        for (u64 j = 0; j < rows; ++j) {
            std::vector<Polynomial> column, images;
            for (u64 k = 0; k < 3; ++k) {
                column.push_back(lists[k].getPoly(j));
                Polynomial image(keySwitchInnerProductCtx(), mod_up, true);
                image.setLevel(level);
                // Builds the expected image of each row with the single-polynomial map, so the
                // fused routine is checked against it.
                chain().frobeniusMapInNTT<false>(lists[0].getPoly(j),
                                                 static_cast<std::int64_t>(exponents[k]), image);
                images.push_back(image);
            }
            for (u64 i = 0; i < limbs; ++i) {
                if (i > level && i < kL)
                    continue;
                EXPECT_EQ(limbOf(out.getPoly(j), i), expectedSum(mx, column, i))
                    << "limb " << i << " poly " << j;
                EXPECT_EQ(limbOf(rotated.getPoly(j), i), expectedSum(mx, images, i))
                    << "limb " << i << " poly " << j;
            }
        }
    }
}

TEST(KeySwitchInnerProductTest, MessagesInOrder) {
    // Extra devices for device_chain; the static chain is built once and reused by its cases.
    const Device kCuda{1, 0}, kPinned{3, 0}, kHostOne{0, 1};
    static const PrimeModuli device_chain(6, 5, 40, 40, 40, 2, {kCuda, kPinned});
    // Host-type devices keep a full-size array on that device, while other types get an empty
    // array, which is enough to reach the device checks.
    auto on = [](const Device &device, bool mod_up = true) {
        Polynomial p = randomPoly(mod_up);
        if (device != kHostDevice) {
            const u64 n = device.type == Device::kHost ? p.getData().size() : 0;
            p.setData(DeviceSpecificArray<u64>(n, device));
        }
        return p;
    };
    using Run = std::function<void()>;
    struct Case {
        const char *what;
        Run run;
        std::string message;
    };
    std::vector<Polynomial> none;
    const std::vector<Polynomial> one_const = {randomPoly(true)};
    std::vector<Polynomial> one = {randomPoly(true)};
    const std::vector<Polynomial> plain_terms = {randomPoly(false)};
    // Polynomials without host memory cannot be copied: build in place.
    auto single = [&](const Device &device) {
        std::vector<Polynomial> v;
        v.push_back(on(device));
        return v;
    };
    const std::vector<Polynomial> cuda_terms = single(kCuda);
    std::vector<Polynomial> cuda_keys = single(kCuda);
    const std::vector<Polynomial> pinned_terms = single(kPinned);
    std::vector<Polynomial> pinned_keys = single(kPinned);
    const std::vector<Polynomial> host_one_terms = single(kHostOne);
    std::vector<Polynomial> host_one_keys = single(kHostOne);
    const std::vector<Polynomial> &none_const = none;
    // Wraps innerProduct: a is the term range, and b and cc are the two key ranges.
    auto ip = [&](const PrimeModuli &c, const std::vector<Polynomial> &a,
                  std::vector<Polynomial> &b, std::vector<Polynomial> &cc, Polynomial &o1,
                  Polynomial &o2) {
        c.innerProduct(makePolyIter(a.begin()), makePolyIter(a.end()), makePolyIter(b.begin()),
                       makePolyIter(cc.begin()), o1, o2);
    };
    Polynomial up = randomPoly(true), up2 = randomPoly(true), plain = randomPoly(false);
    // low sits at level 1 to clash with up's level. wrong_size holds a single limb of host memory,
    // so its array does not match its shape.
    Polynomial low = randomPoly(true, 1), wrong_size(keySwitchInnerProductCtx(), true, true);
    wrong_size.setData(DeviceSpecificArray<u64>(kKeySwitchInnerProductN));
    // out holds 3 polynomials. mixed has its second polynomial at level 1, short_parts has one
    // polynomial fewer than row index 2 needs, and low_parts sits at level 1.
    PolynomialVector out(keySwitchInnerProductCtx(), 3, true, true);
    PolynomialVector mixed(keySwitchInnerProductCtx(), 2, true, true);
    mixed.getPoly(1).setLevel(1);
    std::vector<PolynomialVector> parts;
    parts.emplace_back(keySwitchInnerProductCtx(), 3, true, true);
    std::vector<PolynomialVector> short_parts;
    short_parts.emplace_back(keySwitchInnerProductCtx(), 2, true, true);
    std::vector<PolynomialVector> low_parts;
    low_parts.emplace_back(keySwitchInnerProductCtx(), 3, true, true);
    low_parts[0].setLevel(1);

    // Each case expects one exact message, and its name gives the input that is wrong. The same
    // accelerator input gives a CUDA-named message, while the pinned input names the host routine.
    const std::vector<Case> cases = {
        {"empty range", [&] { ip(chain(), none_const, one, one, up, up2); },
         kEmptyInnerProductMessage},
        {"levels", [&] { ip(chain(), one_const, one, one, up, low); },
         PrimeModuli::kDifferentLevelsMessage},
        {"mod-up", [&] { ip(chain(), one_const, one, one, up, plain); },
         PrimeModuli::kDifferentModUpMessage},
        {"devices", [&] { ip(chain(), one_const, cuda_keys, one, up, up2); },
         PrimeModuli::kDifferentDevicesMessage},
        {"device set", [&] { ip(chain(), host_one_terms, host_one_keys, host_one_keys, up, up2); },
         PrimeModuli::kUnsupportedDeviceMessage},
        {"accelerator", [&] { ip(device_chain, cuda_terms, cuda_keys, cuda_keys, up, up2); },
         keySwitchInnerProductUnsupported("innerProductCUDA")},
        {"pinned", [&] { ip(device_chain, pinned_terms, pinned_keys, pinned_keys, up, up2); },
         keySwitchInnerProductUnsupported("innerProduct")},
        {"shape", [&] { ip(chain(), one_const, one, one, up, wrong_size); },
         kInnerProductShapeMessage},
        {"term without temporary limbs", [&] { ip(chain(), plain_terms, one, one, up, up2); },
         kInnerProductTermMessage},
        {"multi-secret: output levels",
         [&] {
             chain().innerProductMSRLWE(makePolyIter(one_const.begin()),
                                        makePolyIter(one_const.end()), makePolyIter(one.begin()),
                                        makePolyIter(one.begin()), mixed, 1, 1);
         },
         "Polynomials have different levels"},
        {"multi-secret: empty",
         [&] {
             chain().innerProductMSRLWE(makePolyIter(none_const.begin()),
                                        makePolyIter(none_const.end()), makePolyIter(one.begin()),
                                        makePolyIter(one.begin()), out, 2, 1);
         },
         kEmptyInnerProductMessage},
        {"multi-secret: devices",
         [&] {
             chain().innerProductMSRLWE(
                 makePolyIter(one_const.begin()), makePolyIter(one_const.end()),
                 makePolyIter(cuda_keys.begin()), makePolyIter(one.begin()), out, 2, 1);
         },
         PrimeModuli::kDifferentDevicesMessage},
        {"multi-secret: accelerator",
         [&] {
             device_chain.innerProductMSRLWE(
                 makePolyIter(cuda_terms.begin()), makePolyIter(cuda_terms.end()),
                 makePolyIter(cuda_keys.begin()), makePolyIter(cuda_keys.begin()), out, 2, 1);
         },
         keySwitchInnerProductUnsupported("innerProductCUDA")},
        {"multi-secret: pinned",
         [&] {
             device_chain.innerProductMSRLWE(
                 makePolyIter(pinned_terms.begin()), makePolyIter(pinned_terms.end()),
                 makePolyIter(pinned_keys.begin()), makePolyIter(pinned_keys.begin()), out, 2, 1);
         },
         keySwitchInnerProductUnsupported("innerProductMSRLWE")},
        {"multi-secret: more terms than parts per secret",
         [&] {
             // One term with stride 0 exceeds the parts per secret.
             chain().innerProductMSRLWE(makePolyIter(one_const.begin()),
                                        makePolyIter(one_const.end()), makePolyIter(one.begin()),
                                        makePolyIter(one.begin()), out, 2, 0);
         },
         kInnerProductStrideMessage},
        {"multi-secret: too few outputs",
         [&] {
             // Three secrets need 3 bodies plus a mask sum, 4 outputs in all, but out holds 3.
             chain().innerProductMSRLWE(makePolyIter(one_const.begin()),
                                        makePolyIter(one_const.end()), makePolyIter(one.begin()),
                                        makePolyIter(one.begin()), out, 3, 1);
         },
         kInnerProductShapeMessage},
        {"multi-secret: term without temporary limbs",
         [&] {
             // Zero secrets reach the term check with a term that lacks extended limbs.
             chain().innerProductMSRLWE(makePolyIter(plain_terms.begin()),
                                        makePolyIter(plain_terms.end()), makePolyIter(one.begin()),
                                        makePolyIter(one.begin()), out, 0, 1);
         },
         kInnerProductTermMessage},
        {"v2: empty",
         [&] {
             chain().innerProductMSRLWEv2(makePolyIter(none_const.begin()),
                                          makePolyIter(none_const.end()),
                                          makeIxPolyIterBx(parts.begin()), out, 2);
         },
         kEmptyInnerProductMessage},
        {"v2: devices",
         [&] {
             chain().innerProductMSRLWEv2(makePolyIter(cuda_terms.begin()),
                                          makePolyIter(cuda_terms.end()),
                                          makeIxPolyIterBx(parts.begin()), out, 2);
         },
         PrimeModuli::kDifferentDevicesMessage},
        {"v2: pinned",
         [&] {
             std::vector<PolynomialVector> pinned_parts;
             pinned_parts.emplace_back(keySwitchInnerProductCtx(), 1, true, true);
             // Only the part's data moves to the pinned device, so that part alone decides the
             // device path.
             pinned_parts[0].getPoly(0).setData(DeviceSpecificArray<u64>(0, kPinned));
             device_chain.innerProductMSRLWEv2(makePolyIter(pinned_terms.begin()),
                                               makePolyIter(pinned_terms.end()),
                                               makeIxPolyIterBx(pinned_parts.begin()), out, 0);
         },
         keySwitchInnerProductUnsupported("innerProductMSRLWEv2")},
        {"v2: part lacks a polynomial",
         [&] {
             chain().innerProductMSRLWEv2(makePolyIter(one_const.begin()),
                                          makePolyIter(one_const.end()),
                                          makeIxPolyIterBx(short_parts.begin()), out, 2);
         },
         kInnerProductTermMessage},
        {"v2: part below the output level",
         [&] {
             chain().innerProductMSRLWEv2(makePolyIter(one_const.begin()),
                                          makePolyIter(one_const.end()),
                                          makeIxPolyIterBx(low_parts.begin()), out, 2);
         },
         PrimeModuli::kDifferentLevelsMessage},
        {"frobenius: input below the output level",
         [&] {
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), low_parts[0], out, 2,
                                              {5});
         },
         PrimeModuli::kDifferentLevelsMessage},
        {"v2: too few outputs",
         [&] {
             // Index 3 needs 4 output polynomials, but out holds 3.
             chain().innerProductMSRLWEv2(makePolyIter(one_const.begin()),
                                          makePolyIter(one_const.end()),
                                          makeIxPolyIterBx(parts.begin()), out, 3);
         },
         kInnerProductShapeMessage},
        {"frobenius: even exponent",
         [&] {
             // Even exponents are rejected; the valid calls above use only odd ones.
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), parts[0], out, 2, {4});
         },
         kInnerProductExponentMessage},
        {"frobenius: no exponent",
         [&] {
             // An empty exponent list is rejected with the same message as an even exponent.
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), parts[0], out, 2, {});
         },
         kInnerProductExponentMessage},
        {"frobenius: input lacks a polynomial",
         [&] {
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), short_parts[0], out, 2,
                                              {5});
         },
         kInnerProductTermMessage},
        {"frobenius: empty",
         [&] {
             chain().frobeniusAndInnerProduct(makePolyIter(none_const.begin()),
                                              makePolyIter(none_const.end()), parts[0], out, 2,
                                              {5});
         },
         kEmptyInnerProductMessage},
        {"frobenius: accelerator",
         [&] {
             PolynomialVector cuda_out(keySwitchInnerProductCtx(), 1, true, true);
             // An empty accelerator array on the only output is enough to select the CUDA path.
             cuda_out.getPoly(0).setData(DeviceSpecificArray<u64>(0, kCuda));
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), parts[0], cuda_out, 0,
                                              {5});
         },
         keySwitchInnerProductUnsupported("frobeniusAndInnerProductCUDA")},
        {"frobenius: pinned",
         [&] {
             PolynomialVector pinned_out(keySwitchInnerProductCtx(), 1, true, true);
             pinned_out.getPoly(0).setData(DeviceSpecificArray<u64>(0, kPinned));
             chain().frobeniusAndInnerProduct(makePolyIter(one_const.begin()),
                                              makePolyIter(one_const.end()), parts[0], pinned_out,
                                              0, {5});
         },
         keySwitchInnerProductUnsupported("frobeniusAndInnerProduct")},
    };
    // SCOPED_TRACE labels any failure with the case name, and expectThrowsMessage compares the
    // whole message.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::expectThrowsMessage(c.run, c.message);
    }
    // Checks come before any change: the outputs keep their residues.
    Polynomial keep = filled(true, kL - 1, 7), other = filled(true, 1, 7);
    test::expectThrowsMessage([&] { ip(chain(), one_const, one, one, keep, other); },
                              "Operands have different levels.");
    EXPECT_EQ(limbOf(keep, 0), std::vector<u64>(kKeySwitchInnerProductN, 7));
}

} // namespace Quelt
