// The key generator: every key kind against its defining identity over the
// integers, the draw order, where keys go in the pack, the bootstrapping
// rotation sets and every refusal.

#include "Quelt/KeyGenerator.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyPack.hpp"
#include "client/KeyGeneratorImpl.hpp"
#include "client/KeyGeneratorMessages.hpp"
#include "client/KeyPackImpl.hpp"
#include "keys/RingSwitchKeyAccess.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using namespace Quelt::test;

namespace {

using RLWEKey = SecretKeyBase<EncryptionType::RLWE>;
using MSRLWEKey = SecretKeyBase<EncryptionType::MSRLWE>;

// Degree 64 (32 slots), five base and quantize primes in two gadget digits of
// three and two primes, three temporary primes.
std::shared_ptr<ContextContent> custom() {
    // The function-local static builds this context once, so every test in the file shares one
    // context object; this matters because genSwitchKey compares context objects and refuses a key
    // made on another object of the same preset, as the Construction test shows.
    static const auto ctx = makeContext(6, 5, 40, 40, 40, 2);
    return ctx;
}
// The same primes with two secrets.
std::shared_ptr<ContextContent> twoSecrets() {
    // The two-secret context is derived from custom() and has the same primes, yet generators
    // refuse to mix it with custom() keys or packs (kKeyMismatch, kPackMismatch), so the two
    // contexts stay distinct objects throughout.
    static const auto ctx = genMultiSecretContext(custom(), "custom2", 2);
    return ctx;
}

// Half the degree is the slot count: 64 gives 32, the modulus for every rotation index below;
// reducedRule also masks with slots - 1, which is a reduction modulo the slot count only when it
// is a power of two.
std::uint64_t slotsOf(const std::shared_ptr<ContextContent> &ctx) { return getDegree(ctx) / 2; }

// Reads the rotation indices held by the pack through its implementation; the pack tests compare
// the result with ascending vectors such as {29, 31}.
std::vector<std::uint64_t> keyGeneratorHeldIndices(const KeyPack &pack) {
    return implOf(pack).getRotKeyList(true);
}

// One key kind of a single-secret generator: how it is made and fetched, and
// its source secret in terms of the target's coefficients.
struct KeyKind {
    const char *name;
    // Runs the generator and then fetches the new key from the pack the generator was built with.
    // A null result stops the kind at the ASSERT_TRUE in expectSingleSecretKinds.
    std::function<std::shared_ptr<EvaluationKey>(const KeyGenerator &, const KeyPack &)> make;
    // Gives the secret the key switches from, as a function of the target coefficients s and the
    // degree n. For example, conjugation on degree 64 uses the automorphism exponent 2 * 64 - 1 =
    // 127.
    std::function<Coefficients(const Coefficients &s, std::uint64_t n)> source;
};

// Only the right-rotation kind captures the slot count: a right rotation by 3 is checked as the
// left-rotation automorphism of slots - 3, which is 29 for 32 slots. That is the index the pack
// test later finds held after genRightRotKey(3).
std::vector<KeyKind> singleSecretKinds(std::uint64_t slots) {
    return {
        {"multiplication",
         [](const KeyGenerator &gen, const KeyPack &pack) {
             gen.genMultKey();
             return pack.getMultKey();
         },
         [](const Coefficients &s, std::uint64_t) { return negacyclicSquare(s); }},
        {"conjugation",
         [](const KeyGenerator &gen, const KeyPack &pack) {
             gen.genConjKey();
             return pack.getConjKey();
         },
         [](const Coefficients &s, std::uint64_t n) { return automorphism(s, 2 * n - 1); }},
        {"left rotation 1",
         [](const KeyGenerator &gen, const KeyPack &pack) {
             gen.genLeftRotKey(1);
             return pack.getLeftRotKey(1, 0);
         },
         [](const Coefficients &s, std::uint64_t n) {
             return automorphism(s, rotationExponent(n, 1));
         }},
        {"left rotation 13",
         [](const KeyGenerator &gen, const KeyPack &pack) {
             gen.genLeftRotKey(13);
             return pack.getLeftRotKey(13, 0);
         },
         [](const Coefficients &s, std::uint64_t n) {
             return automorphism(s, rotationExponent(n, 13));
         }},
        {"right rotation 3",
         [](const KeyGenerator &gen, const KeyPack &pack) {
             gen.genRightRotKey(3);
             return pack.getRightRotKey(3, 0);
         },
         [slots](const Coefficients &s, std::uint64_t n) {
             return automorphism(s, rotationExponent(n, slots - 3));
         }},
    };
}

// One generator and one pack serve every kind in turn, so each later kind is made while the
// earlier keys are already in the pack. The check runs the same way on any context passed in.
void expectSingleSecretKinds(const std::shared_ptr<ContextContent> &ctx) {
    const RLWEKey sk(ctx);
    const KeyPack pack(ctx);
    const KeyGenerator gen(ctx, sk, pack);
    const Coefficients s = secretCoefficients(sk);
    for (const KeyKind &kind : singleSecretKinds(slotsOf(ctx))) {
        SCOPED_TRACE(kind.name);
        const std::shared_ptr<EvaluationKey> key = kind.make(gen, pack);
        ASSERT_TRUE(key);
        // The switching identity is checked with the source given by the kind and the secret
        // itself as target; its result goes to expectDistinctErrors.
        expectDistinctErrors(
            expectSwitchingKeyIdentity(ctx, *key, kind.source(s, getDegree(ctx)), s));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Identities
// ---------------------------------------------------------------------------

TEST(KeyGeneratorIdentityTest, EveryKindOnTheCustomContext) { expectSingleSecretKinds(custom()); }

// The same five kinds on the FX preset, so the identities hold on a second set of parameters.
TEST(KeyGeneratorIdentityTest, EveryKindOnFX) { expectSingleSecretKinds(fxContext()); }

TEST(KeyGeneratorIdentityTest, SwitchKeysBetweenTwoSecrets) {
    const RLWEKey from(custom()), to(custom());
    // Built from the context alone, with no secret key or pack, which is enough for genSwitchKey
    // because both secrets are passed in.
    const KeyGenerator gen(custom());
    const RingSwitchKey key = gen.genSwitchKey(from, to);
    // The ring switch key wraps an EvaluationKey of type 'w'; the access helper exposes it, so the
    // identity can run with source from and target to.
    const EvaluationKey &inner = detail::RingSwitchKeyAccess::key(key);
    EXPECT_EQ(inner.getType(), 'w');
    expectMasksFromGerms(custom(), inner);
    expectDistinctErrors(expectSwitchingKeyIdentity(custom(), inner, secretCoefficients(from),
                                                    secretCoefficients(to)));
}

TEST(KeyGeneratorIdentityTest, MultiSecretKeys) {
    const auto ctx = twoSecrets();
    const std::uint64_t n = getDegree(ctx);
    const MSRLWEKey sk(ctx);
    const KeyPack pack(ctx);
    const KeyGenerator gen(ctx, sk, pack);
    const std::vector<Coefficients> s = {secretCoefficients(sk, 0), secretCoefficients(sk, 1)};
    // In the multi-secret case, each secret is mapped by the same automorphism exponent g, and the
    // identity covers both secrets together.
    auto mapped = [&](std::uint64_t g) {
        return std::vector<Coefficients>{automorphism(s[0], g), automorphism(s[1], g)};
    };

    gen.genConjKey();
    expectDistinctErrors(expectSwitchingKeyIdentity(ctx, *pack.getConjKey(), mapped(2 * n - 1), s));
    gen.genLeftRotKey(6);
    expectDistinctErrors(expectSwitchingKeyIdentity(ctx, *pack.getLeftRotKey(6, 0),
                                                    mapped(rotationExponent(n, 6)), s));

    const MSRLWEKey other(ctx);
    // The arguments run source first, then target: this key switches from the secrets of other to
    // those of sk.
    const RingSwitchKey key = gen.genSwitchKeyMSRLWE(other, sk);
    expectDistinctErrors(expectSwitchingKeyIdentity(
        ctx, detail::RingSwitchKeyAccess::key(key),
        {secretCoefficients(other, 0), secretCoefficients(other, 1)}, s));
}

TEST(KeyGeneratorIdentityTest, EncryptionKey) {
    // The encryption key is replayed on both the custom and the FX context, each with its own key
    // and pack.
    for (const auto &ctx : {custom(), fxContext()}) {
        const RLWEKey sk(ctx);
        const KeyPack pack(ctx);
        const KeyGenerator gen(ctx, sk, pack);
        expectEncryptionKeyReplays(ctx, sk, [&] {
            gen.genEncKey();
            return *pack.getEncKey();
        });
    }
}

// Masks are regenerated from their germs, and a key that went through save and load must equal the
// original word for word and still satisfy the identity.
TEST(KeyGeneratorIdentityTest, MasksRegenerateAndSavedKeysStillHold) {
    const RLWEKey sk(custom());
    const KeyPack pack(custom());
    const KeyGenerator gen(custom(), sk, pack);
    gen.genLeftRotKey(5);
    const std::shared_ptr<EvaluationKey> key = pack.getLeftRotKey(5, 0);
    expectMasksFromGerms(custom(), *key);

    std::stringstream stream;
    save(*key, stream);
    // The load target is built empty with the rotation type 'r' and index 5, so that load can fill
    // it.
    EvaluationKey loaded(custom(), 'r', 5, 0);
    load(loaded, stream);
    EXPECT_EQ(keyWords(loaded), keyWords(*key));
    const Coefficients s = secretCoefficients(sk);
    // The literal 64 is the degree of custom(), which makes this exponent the one for a left
    // rotation by 5 on that context.
    expectSwitchingKeyIdentity(custom(), loaded, automorphism(s, rotationExponent(64, 5)), s);
}

// ---------------------------------------------------------------------------
// Draw order
// ---------------------------------------------------------------------------

namespace {

// Replays the draws of a key made from the seed {9, 8, 7, 6}: the d mask
// seeds first, then one Gaussian error over all L + K primes per digit and
// secret (digit outer); rebuilds every body with plain modular arithmetic and
// the gadget factors from the prime values, for sources and targets given in
// NTT form, and compares it word for word.
void expectReplayedKey(const std::shared_ptr<ContextContent> &ctx, EvaluationKey &key,
                       const std::string &state_after, const std::vector<const Polynomial *> &from,
                       const std::vector<const Polynomial *> &to) {
    const std::uint64_t n = getDegree(ctx), length = getLength(ctx), d = getGadgetRank(ctx);
    const std::uint64_t secrets = from.size();
    const std::vector<std::uint64_t> primes = getPrimeList(ctx);
    auto &rng = UniformRandomBitGenerator::getInstance();
    // Setting the seed used before generation makes every draw below repeat the key's own draws in
    // the same order.
    rng.setSeed({9, 8, 7, 6});
    // The d germs are built before any error is sampled, which is the order in which the key
    // draws.
    std::vector<PolyGerm> germs(d);
    std::vector<Polynomial> errors; // digit-major, as drawn
    // Errors are stored digit-major at index j * secrets + k. With d = 2 and two secrets, the
    // order is (j0, k0), (j0, k1), (j1, k0), (j1, k1).
    for (std::uint64_t t = 0; t < d * secrets; ++t) {
        errors.emplace_back(ctx, true, false);
        RandomSampler().sampleGaussian(errors.back(), ctx);
        // Each error is moved into NTT form in place, because the masks, secrets and bodies
        // compared below are all in NTT form.
        ctx->getPrimeModuli().forwardNTT<AlwaysValidator, 1>(errors.back(), errors.back(),
                                                             AlwaysValidator());
    }
    // Equal states after the replay show that the key drew nothing beyond the seeds and errors
    // replayed here.
    EXPECT_EQ(rng.getState(), state_after) << "the key draws more than its seeds and errors";

    const auto &ax = masksOf(key);
    const auto &bx = bodiesOf(key);
    // Each digit holds ceil(length / d) primes. For custom(), (5 + 2 - 1) / 2 = 3, so digit 0
    // covers primes 0 to 2 and digit 1 covers primes 3 and 4. The primes at or beyond length fall
    // in no digit and get gadget 0.
    const std::uint64_t alpha = (length + d - 1) / d;
    for (std::uint64_t j = 0; j < d; ++j) {
        ASSERT_EQ(*ax[j].getGerm(), germs[j]);
        for (std::uint64_t i = 0; i < primes.size(); ++i) {
            const std::uint64_t q = primes[i];
            // P Q / Q_j modulo q_i on the primes of digit j.
            std::uint64_t gadget = 0;
            // The gadget factor is nonzero only on the primes of digit j; there it is the product
            // of every other prime in the list, temporary primes included. For example, with j = 1
            // and i = 3 it is the product of primes 0, 1, 2 and 5 onward, reduced mod q_3.
            if (i >= j * alpha && i < std::min((j + 1) * alpha, length)) {
                gadget = 1;
                for (std::uint64_t m = 0; m < primes.size(); ++m)
                    if (m < j * alpha || m >= std::min((j + 1) * alpha, length))
                        gadget = mulModRef(gadget, primes[m] % q, q);
            }
            for (std::uint64_t k = 0; k < secrets; ++k)
                for (std::uint64_t c = 0; c < n; ++c) {
                    // The expected body is e - a * s_to + gadget * s_from mod q, per coefficient.
                    // Bodies are stored secret-major at k * d + j, while errors are digit-major:
                    // with d = 2, secret 1 and digit 0 read body 2 and error 1.
                    const std::uint64_t as =
                        mulModRef(ax[j].getLimb(i)[c], to[k]->getLimb(i)[c], q);
                    const std::uint64_t expected =
                        addModRef(subModRef(errors[j * secrets + k].getLimb(i)[c], as, q),
                                  mulModRef(gadget, from[k]->getLimb(i)[c], q), q);
                    ASSERT_EQ(bx[k * d + j].getLimb(i)[c], expected)
                        << "secret " << k << ", digit " << j << ", prime " << i << ", coefficient "
                        << c;
                }
        }
    }
}

} // namespace

TEST(KeyGeneratorDrawsTest, ReplayRebuildsKeysWordForWord) {
    auto &rng = UniformRandomBitGenerator::getInstance();
    {
        const RLWEKey sk(custom());
        const KeyPack pack(custom());
        // The seed is set right before generation, so expectReplayedKey can start again from the
        // same seed and must end at the state taken in after.
        rng.setSeed({9, 8, 7, 6});
        KeyGenerator(custom(), sk, pack).genLeftRotKey(3);
        const std::string after = rng.getState();
        Polynomial source(custom(), true, true);
        // The source secret is the target mapped by the rotation-3 exponent in NTT form. The cast
        // is there because the map takes a signed exponent, and conjugation below passes -1.
        custom()->getPrimeModuli().frobeniusMapInNTT<false>(
            sk.getSx(0), static_cast<std::int64_t>(getPow(custom(), 3)), source);
        expectReplayedKey(custom(), *pack.getLeftRotKey(3, 0), after, {&source}, {&sk.getSx(0)});
    }
    // Two secrets: the errors go digit by digit, secret by secret.
    const auto ctx = twoSecrets();
    const MSRLWEKey sk(ctx);
    const KeyPack pack(ctx);
    rng.setSeed({9, 8, 7, 6});
    // A temporary generator suffices, because the key lands in the pack and only the pack is read
    // afterwards.
    KeyGenerator(ctx, sk, pack).genConjKey();
    const std::string after = rng.getState();
    std::vector<Polynomial> sources;
    for (std::uint64_t k = 0; k < 2; ++k) {
        sources.emplace_back(ctx, true, true);
        ctx->getPrimeModuli().frobeniusMapInNTT<false>(sk.getSx(k), -1, sources.back());
    }
    expectReplayedKey(ctx, *pack.getConjKey(), after, {&sources[0], &sources[1]},
                      {&sk.getSx(0), &sk.getSx(1)});
}

// ---------------------------------------------------------------------------
// Where keys go
// ---------------------------------------------------------------------------

TEST(KeyGeneratorPackTest, RotationKeysAreKeptFixedKeysReplaced) {
    const RLWEKey sk(fxContext());
    const KeyPack pack(fxContext());
    const KeyGenerator gen(fxContext(), sk, pack);

    gen.genRightRotKey(3);
    // A right rotation by 3 is stored as the left rotation 29, the same key that getLeftRotKey(29,
    // 0) returns.
    EXPECT_EQ(keyGeneratorHeldIndices(pack), std::vector<std::uint64_t>{29});
    const auto held = pack.getLeftRotKey(29, 0);
    gen.genLeftRotKey(29);
    // An index already held is not regenerated: the pack still returns the same shared pointer.
    EXPECT_EQ(pack.getLeftRotKey(29, 0), held);

    gen.genRotKeyIfNotExist(-1);
    gen.genRotKeyIfNotExist(32);
    gen.genRotKeyIfNotExist(0);
    // Amounts are reduced modulo 32: -1 adds 31, while 32 and 0 reduce to 0 and add nothing, so
    // only 31 joins 29.
    EXPECT_EQ(keyGeneratorHeldIndices(pack), (std::vector<std::uint64_t>{29, 31}));

    gen.genMultKey();
    const auto mult = pack.getMultKey();
    gen.genMultKey();
    // The fixed keys, unlike rotation keys, are replaced on every call, so each call leaves a new
    // pointer in the pack.
    EXPECT_NE(pack.getMultKey(), mult);
    gen.genConjKey();
    const auto conj = pack.getConjKey();
    gen.genConjKey();
    EXPECT_NE(pack.getConjKey(), conj);
    gen.genEncKey();
    const auto enc = pack.getEncKey();
    gen.genEncKey();
    EXPECT_NE(pack.getEncKey(), enc);
    // Ring switch keys stay out of the pack.
    gen.genSwitchKey(sk, sk);
    // The discarded ring switch key adds no rotation index to the pack.
    EXPECT_EQ(keyGeneratorHeldIndices(pack), (std::vector<std::uint64_t>{29, 31}));
}

TEST(KeyGeneratorPackTest, BundleEqualsKeysMadeOneByOne) {
    const RLWEKey sk(fxContext());
    const KeyPack bundled(fxContext()), single(fxContext());
    auto &rng = UniformRandomBitGenerator::getInstance();
    // The same seed before the bundle and before the one-by-one run makes the keys equal only if
    // the bundle draws in exactly this order.
    rng.setSeed({1, 1, 2, 3});
    KeyGenerator(fxContext(), sk, bundled).genRotKeyBundle();
    rng.setSeed({1, 1, 2, 3});
    // The bundle's draw order pairs each power of two with its negation modulo 32: 1, 31, 2, 30,
    // 4, 28, 8, 24, and 16 once, since 32 - 16 = 16.
    const std::vector<std::uint64_t> order = {1, 31, 2, 30, 4, 28, 8, 24, 16};
    const KeyGenerator one(fxContext(), sk, single);
    for (const std::uint64_t idx : order)
        one.genLeftRotKey(idx);
    EXPECT_EQ(keyGeneratorHeldIndices(bundled),
              (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 24, 28, 30, 31}));
    for (const std::uint64_t idx : order)
        EXPECT_EQ(keyWords(*bundled.getLeftRotKey(idx, 0)), keyWords(*single.getLeftRotKey(idx, 0)))
            << "index " << idx;

    // Held indices are skipped: a second bundle changes nothing.
    const auto first = bundled.getLeftRotKey(16, 0);
    // A new generator over a pack that already holds the bundle skips all nine indices, so key 16
    // keeps its pointer.
    KeyGenerator(fxContext(), sk, bundled).genRotKeyBundle();
    EXPECT_EQ(bundled.getLeftRotKey(16, 0), first);
}

TEST(KeyGeneratorPackTest, FlushStartsANewPack) {
    const RLWEKey sk(custom());
    const KeyPack pack(custom());
    // Not const, because flush changes the generator.
    KeyGenerator gen(custom(), sk, pack);
    gen.genLeftRotKey(1);
    gen.flush();
    gen.genLeftRotKey(2);
    // After flush, key 2 went somewhere other than the original pack, which still holds only key
    // 1.
    EXPECT_EQ(keyGeneratorHeldIndices(pack), std::vector<std::uint64_t>{1});

    KeyDirectory dir("keygen_flush");
    gen.save(dir.dir());
    // gen.save writes only what was made after the flush, so the only file is RotKey2.bin.
    EXPECT_EQ(dir.keyFiles(), std::vector<std::string>{"RotKey2.bin"});
}

// ---------------------------------------------------------------------------
// Bootstrapping sets
// ---------------------------------------------------------------------------

namespace {

// The amounts of the context's rule, reduced modulo the slots, 0 left out.
std::vector<std::uint64_t> reducedRule(const std::shared_ptr<ContextContent> &ctx,
                                       std::uint64_t log_slots, bool min_key) {
    std::set<std::uint64_t> out;
    // Negative amounts are cast and masked modulo the slot count, so -4 becomes 28 for 32 slots.
    // The set then sorts the results and drops duplicates and zeros.
    for (const std::int64_t a : getRotIndicesForBootstrap(ctx, log_slots, min_key, false))
        if (const std::uint64_t r = static_cast<std::uint64_t>(a) & (slotsOf(ctx) - 1); r != 0)
            out.insert(r);
    return std::vector<std::uint64_t>(out.begin(), out.end());
}

} // namespace

TEST(KeyGeneratorBootstrapTest, KeysOfFXAreTheReducedRuleSet) {
    const RLWEKey sk(fxContext());
    // Values from the written rule (a short script), for log_slots 3 and 5.
    const struct {
        std::uint64_t log_slots;
        bool min_key;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {3, false, {1, 2, 3, 8, 16, 28}},
        {3, true, {1, 8, 16, 28}},
        {5, false, {1, 2, 3, 4, 8, 12, 16, 28}},
        {5, true, {1, 4, 16, 28}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.log_slots << (c.min_key ? " min" : ""));
        // The rule itself must reduce to the written values, and generating keys on a fresh pack
        // must hold exactly that set.
        EXPECT_EQ(reducedRule(fxContext(), c.log_slots, c.min_key), c.expected);
        const KeyPack pack(fxContext());
        KeyGenerator(fxContext(), sk, pack).genRotKeysForBootstrap(c.log_slots, c.min_key);
        EXPECT_EQ(keyGeneratorHeldIndices(pack), c.expected);
    }

    // Held indices are skipped; the list form takes running totals.
    const KeyPack pack(fxContext());
    const KeyGenerator gen(fxContext(), sk, pack);
    gen.genLeftRotKey(3);
    const auto held = pack.getLeftRotKey(3, 0);
    // Index 3 is already held before the list form runs, so its key must survive; the resulting
    // set has 24 and not 12, unlike the log_slots 5 case.
    gen.genRotKeysForBootstrap(std::vector<std::uint64_t>{2, 5}, false);
    EXPECT_EQ(keyGeneratorHeldIndices(pack),
              (std::vector<std::uint64_t>{1, 2, 3, 4, 8, 16, 24, 28}));
    EXPECT_EQ(pack.getLeftRotKey(3, 0), held);
}

TEST(KeyGeneratorBootstrapTest, IndexFunctionMakesNoKey) {
    EXPECT_EQ(detail::bootstrapRotationIndices(fxContext(), 5, false, false),
              (std::vector<std::uint64_t>{1, 2, 3, 4, 8, 12, 16, 28}));
    // Minimal keys for CoeffToSlot alone: FX's SlotToCoeff and CoeffToSlot
    // use one split, so the full SlotToCoeff steps cover the set.
    EXPECT_EQ(detail::bootstrapRotationIndices(fxContext(), 5, false, true),
              detail::bootstrapRotationIndices(fxContext(), 5, false, false));
    EXPECT_EQ(detail::bootstrapRotationIndices(fxContext(), 5, true, true),
              detail::bootstrapRotationIndices(fxContext(), 5, true, false));
    // The list form with min_key true gives a smaller set than the full one, for example without 2
    // and 3.
    EXPECT_EQ(detail::bootstrapRotationIndices(fxContext(), std::vector<std::uint64_t>{2, 5}, true),
              (std::vector<std::uint64_t>{1, 4, 8, 16, 28}));
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST(KeyGeneratorErrorsTest, Construction) {
    const RLWEKey sk(custom());
    // Other sizes, and the same primes with two secrets.
    const RLWEKey otherSizes(Quelt::test::degree64FourPrimes());
    const RLWEKey twoSecretKey(twoSecrets());
    const MSRLWEKey multi(twoSecrets());

    expectThrowsMessage([] { KeyGenerator{std::shared_ptr<ContextContent>()}; },
                        "[Context] The context is null");
    // A key of another context with other sizes is refused at construction.
    expectThrowsMessage([&] { KeyGenerator(custom(), otherSizes); },
                        KeyGeneratorMessages::kKeyMismatch);
    // Matching primes are not enough: a single-secret key made on the two-secret context is still
    // a key mismatch.
    expectThrowsMessage([&] { KeyGenerator(custom(), twoSecretKey); },
                        KeyGeneratorMessages::kKeyMismatch);
    expectThrowsMessage([&] { KeyGenerator(custom(), multi, KeyPack(custom())); },
                        KeyGeneratorMessages::kKeyMismatch);
    // A pack of another context is refused with its own message, after the key has passed.
    expectThrowsMessage(
        [&] { KeyGenerator(custom(), sk, KeyPack(Quelt::test::degree64FourPrimes())); },
        KeyGeneratorMessages::kPackMismatch);
    expectThrowsMessage([&] { KeyGenerator(custom(), sk, KeyPack(twoSecrets())); },
                        KeyGeneratorMessages::kPackMismatch);
    // The key check comes before the sparse checks; custom contexts have no
    // encapsulation.
    expectThrowsMessage([&] { KeyGenerator(custom(), fxContext(), otherSizes); },
                        KeyGeneratorMessages::kKeyMismatch);
    expectThrowsMessage([&] { KeyGenerator(custom(), fxContext(), sk); },
                        KeyGeneratorMessages::kNoSparseSupport);
    expectThrowsMessage([&] { KeyGenerator(custom(), fxContext(), sk, KeyPack(custom())); },
                        KeyGeneratorMessages::kNoSparseSupport);

    // Another context object of the same preset passes the constructor, not
    // genSwitchKey, which wants the generator's own object.
    const auto fxAgain = makeContext(ParameterPreset::FX);
    const RLWEKey onAgain(fxAgain);
    // Construction accepts a key from a separate FX object; only genSwitchKey compares the
    // objects, whichever argument holds the foreign key.
    const KeyGenerator gen(fxContext(), onAgain);
    const RLWEKey onFx(fxContext());
    expectThrowsMessage([&] { gen.genSwitchKey(onAgain, onFx); },
                        KeyGeneratorMessages::kSwitchKeyContext);
    expectThrowsMessage([&] { gen.genSwitchKey(onFx, onAgain); },
                        KeyGeneratorMessages::kSwitchKeyContext);
    // A multi-secret context built again under another name is a different object from
    // twoSecrets(), so the switch key refuses it too.
    const MSRLWEKey multiAgain(genMultiSecretContext(custom(), "again", 2));
    expectThrowsMessage([&] { KeyGenerator(twoSecrets()).genSwitchKeyMSRLWE(multiAgain, multi); },
                        KeyGeneratorMessages::kSwitchKeyContext);
}

TEST(KeyGeneratorErrorsTest, Operations) {
    // This generator has no secret key, so every generating call must refuse, including index 0
    // and an empty list; the key check precedes those argument checks.
    const KeyGenerator none(custom());
    const std::uint64_t slots = slotsOf(custom());
    const std::vector<std::pair<const char *, std::function<void()>>> withoutKey = {
        {"genEncKey", [&] { none.genEncKey(); }},
        {"genMultKey", [&] { none.genMultKey(); }},
        {"genConjKey", [&] { none.genConjKey(); }},
        {"genLeftRotKey", [&] { none.genLeftRotKey(1); }},
        {"genLeftRotKey(0)", [&] { none.genLeftRotKey(0); }},
        {"genRightRotKey", [&] { none.genRightRotKey(1); }},
        {"genRotKeyIfNotExist", [&] { none.genRotKeyIfNotExist(0); }},
        {"genRotKeyBundle", [&] { none.genRotKeyBundle(); }},
        {"genRotKeysForBootstrap", [&] { none.genRotKeysForBootstrap(3, false); }},
        {"genRotKeysForBootstrap list",
         [&] { none.genRotKeysForBootstrap(std::vector<std::uint64_t>{}, false); }},
    };
    for (const auto &[name, call] : withoutKey) {
        SCOPED_TRACE(name);
        expectThrowsMessage(call, KeyGeneratorMessages::kNoDefaultKey);
    }
    // The right-rotation index is checked first.
    for (const std::uint64_t idx : {std::uint64_t{0}, slots, slots + 1})
        expectThrowsMessage([&] { none.genRightRotKey(idx); },
                            KeyGeneratorMessages::kWrongRotationIndex);

    const RLWEKey sk(custom());
    const KeyPack pack(custom());
    const KeyGenerator gen(custom(), sk, pack);
    // Left rotation, with a key present, rejects 0, the slot count and the largest word alike.
    for (const std::uint64_t idx : {std::uint64_t{0}, slots, ~std::uint64_t{0}})
        expectThrowsMessage([&] { gen.genLeftRotKey(idx); },
                            KeyGeneratorMessages::kWrongRotationIndex);
    // The context's rule speaks for the bootstrapping sets.
    expectThrowsMessage([&] { gen.genRotKeysForBootstrap(3, false); },
                        "The parameter dose not support bootstrap.");
    const std::string badList =
        "[getRotIndicesForBootstrap] The DFT sizes must be a non-empty, non-decreasing list";
    // An empty list and a decreasing list fail the list check; {3, 3} passes it and fails later,
    // in the radix split.
    expectThrowsMessage([&] { gen.genRotKeysForBootstrap(std::vector<std::uint64_t>{}, false); },
                        badList);
    expectThrowsMessage(
        [&] {
            gen.genRotKeysForBootstrap(std::vector<std::uint64_t>{3, 2}, false);
        },
        badList);
    expectThrowsMessage(
        [&] {
            gen.genRotKeysForBootstrap(std::vector<std::uint64_t>{3, 3}, false);
        },
        "[RadixDecomposition] Each radix has to be non-zero.");
    // None of the refused calls left a rotation key in the pack.
    EXPECT_TRUE(keyGeneratorHeldIndices(pack).empty());

    // A generator holds one kind of key; the other kind's path refuses.
    const MSRLWEKey multi(twoSecrets());
    const KeyGenerator multiGen(twoSecrets(), multi, KeyPack(twoSecrets()));
    // A multi-secret generator refuses encryption and multiplication keys with messages of their
    // own.
    expectThrowsMessage([&] { multiGen.genEncKey(); }, KeyGeneratorMessages::kEncKeyMultiSecret);
    expectThrowsMessage([&] { multiGen.genMultKey(); }, KeyGeneratorMessages::kMultKeyMultiSecret);
    // This generator constructs with a single-secret key on the two-secret context and its pack,
    // but rotation and conjugation then find no usable key.
    const KeyGenerator rlweOnTwo(twoSecrets(), RLWEKey(twoSecrets()), KeyPack(twoSecrets()));
    expectThrowsMessage([&] { rlweOnTwo.genConjKey(); }, KeyGeneratorMessages::kNoDefaultKey);
    expectThrowsMessage([&] { rlweOnTwo.genLeftRotKey(1); }, KeyGeneratorMessages::kNoDefaultKey);
    // The reverse pairing, a multi-secret key on a single-secret context, constructs as well, yet
    // all four calls refuse with kNoDefaultKey.
    const KeyGenerator multiOnOne(custom(), MSRLWEKey(custom()), KeyPack(custom()));
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { multiOnOne.genEncKey(); }, [&] { multiOnOne.genMultKey(); },
             [&] { multiOnOne.genConjKey(); }, [&] { multiOnOne.genLeftRotKey(1); }})
        expectThrowsMessage(call, KeyGeneratorMessages::kNoDefaultKey);
}

// A key whose lists do not hold the context's digits is refused before
// anything is drawn; the plain-mask block.
TEST(KeyGeneratorBlocksTest, KeyShapeCheckAndPlainMasks) {
    const auto ctx = Quelt::test::fiveDigitContext();
    const RLWEKey sk(ctx);
    const KeyPack pack(ctx);
    // The implementation is built directly over the pack's implementation, so the internal blocks
    // can be called alone.
    const KeyGeneratorImpl impl(ctx, sk, detail::KeyPackAccess::impl(pack));
    auto cut = makeEmptyRotKey(ctx, 1, 0);
    // The cut key's digit count no longer matches the context's gadget digits, which
    // genSwitchingKey must refuse.
    cut->resizeDnumForRotkey(2);
    auto &rng = UniformRandomBitGenerator::getInstance();
    const std::string before = rng.getState();
    expectThrowsMessage(
        [&] { impl.genSwitchingKey(ctx, impl.getDecomposeData(), sk.getSx(0), sk.getSx(0), *cut); },
        KeyGeneratorImplBase::kKeyShape);
    // An unchanged generator state proves the shape check runs before any draw.
    EXPECT_EQ(rng.getState(), before);

    // The plain-mask block samples uniformly, one mask after another, and
    // keeps no seed.
    auto key = makeEmptyRotKey(ctx, 1, 0);
    rng.setSeed({4, 4, 4, 4});
    // Setting the same seed before and after filling the masks lets the loop below draw the same
    // uniform polynomials, in mask order.
    impl.genSwitchingKeyAx(ctx, key->getAxIter(kHostDevice));
    rng.setSeed({4, 4, 4, 4});
    for (const Polynomial &mask : masksOf(*key)) {
        Polynomial expected(ctx, true, true);
        RandomSampler().sampleUniform(expected, ctx);
        // Masks from this block carry no germ, so they cannot be regenerated and must be kept
        // whole.
        EXPECT_FALSE(mask.hasGerm());
        EXPECT_EQ(Quelt::test::wordsOf(mask), Quelt::test::wordsOf(expected));
    }
}
