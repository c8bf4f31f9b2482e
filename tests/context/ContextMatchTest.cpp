// The one rule for what belongs together (ContextMatch) and every entry that
// asks it. Objects made in one context and used with another are refused,
// their outputs left word for word as they were, wherever the two contexts
// read the object otherwise: another transform, other primes, another scale
// factor at a level the object carries, keys of another number of secrets.
// The pairs made to work together (a context and its multi-secret copies,
// shared primes read at equal scales) compute, checked by decryption; the
// modulus switch multiplies the message by the factor its header gives.
// Keys and bundles made by their constructors and never generated or loaded
// hold no key: every entry refuses them, their outputs left as they were,
// and save refuses them before writing anything; a key filled by hand holds
// what it was given. Fresh ciphertexts, plaintexts and LWE ciphertexts are
// zero: they compute as encryptions of zero and save only zeros.

#include "context/ContextMatch.hpp"

#include "Quelt/Bx.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/HomEvaluator.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingPacker.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SparseSecretEncapsulationKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "boot/SparseSecretSwitch.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/LevelledElement.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "conversion/RingSwitcher.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/KeySwitcher.hpp"
#include "keys/Serialize.hpp"
#include "lwe/LWEContext.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

using ContextMatchKind = ContextDifference::Kind;
using ModuleCt = CiphertextBase<EncryptionType::MLWE>;
using RingCt = CiphertextBase<EncryptionType::RLWE>;
using MsCt = CiphertextBase<EncryptionType::MSRLWE>;
using RingKey = SecretKeyBase<EncryptionType::RLWE>;
using MsKey = SecretKeyBase<EncryptionType::MSRLWE>;
using Ctx = std::shared_ptr<ContextContent>;
using Impl = HomEvaluatorImpl;

// Fresh encryptions at scales of 2^36 and more, one key switch or one
// product with a plaintext of slots below 1.
constexpr double kContextMatchBound = 1e-6;

// Lead sentence of every refusal that comes through setContext. The switchContext,
// copy-into-context, setContext and unPackOneOutput cases expect it, with the difference appended
// by withDetail.
constexpr const char *kIncompatible =
    "[setContext] Input context is not compatible with the ciphertext.";
// The detail compareContexts gives when the two contexts use different transforms. It is the
// expected detail for the cyclic ring and for the presets that share a prime.
constexpr const char *kTransform = "the transform type differs";

// Degree 64, three primes; the two share prime 0 (50 bits) and read it at
// scales of about 2^40 and 2^36.
const Ctx &forty() {
    // A function-local static, built on the first call and returned by reference after that. Each
    // call therefore gives the same shared_ptr, which lets `EXPECT_EQ(rebound.getContext(), a)`
    // compare contexts by pointer.
    static const Ctx ctx = makeContext(6, 3, 50, 40, 50, 1);
    return ctx;
}
// Differs from forty() only in the fourth argument. The rule rows expect SCALE between the two at
// level 0, NONE for a key there, and PRIMES at level 1.
const Ctx &thirtySix() {
    static const Ctx ctx = makeContext(6, 3, 50, 36, 50, 1);
    return ctx;
}
// The single-secret context of most entry tests; its multi-secret copies come from fxMultiSecret.
const Ctx &fx() {
    static const Ctx ctx = makeContext(ParameterPreset::FX);
    return ctx;
}
// FX's primes and scales in the conjugate-invariant ring.
const Ctx &fxCyclic() {
    // The "cyclic ring" rule row expects TRANSFORM against fx() at level 2, so these two differ in
    // transform only.
    static const Ctx ctx = makeContext(ParameterPreset::FX, "FXcyc", 1, true, false);
    return ctx;
}
// Two-secret copy of the cyclic ring. Ciphertexts made here differ from fxMultiSecret(2) in
// transform only, which gives the IncreaseNS input cases their kTransform detail.
const Ctx &fxCyclicTwoSecrets() {
    static const Ctx ctx = makeContext(ParameterPreset::FX, "FXcycNS2", 2, true, false);
    return ctx;
}

// Builds the HomEvaluator refusal lead. For example ("add", "plaintext") gives "[add] The
// plaintext does not match the context of the HomEvaluator", and withDetail then appends the
// difference.
std::string evaluatorSentence(const std::string &function, const std::string &operand) {
    return "[" + function + "] The " + operand + " does not match the context of the HomEvaluator";
}

// Rebuilds `key` in `ctx` from the same coefficients, so both contexts hold one secret. A refusal
// between them then comes from the context rule alone. Where the rule allows the pair, the twin
// decrypts what the other key encrypted.
template <EncryptionType ET>
SecretKeyBase<ET> twin(const Ctx &ctx, const SecretKeyBase<ET> &key) {
    // Only the coefficients cross over; the new key belongs to `ctx`.
    return SecretKeyBase<ET>(ctx, key.getCoefficients());
}

// Expected decryption of a slot-wise sum or product, used to check homomorphic results. `out`
// starts as a copy of `a` only to take its size, and every slot is then overwritten.
Message contextMatchSlotwise(const Message &a, const Message &b, bool product) {
    Message out = a;
    for (u64 i = 0; i < out.getSize(); ++i)
        out[i] = product ? a[i] * b[i] : a[i] + b[i];
    return out;
}

// ---- The rule ------------------------------------------------------------------------

} // namespace

// Each row compares an object's context with an owner's context for one kind of use. The row
// checks both the kind of difference and its detail text, which is empty for RING and PRIMES and
// filled for SCALE, SECRETS and TRANSFORM.
TEST(ContextMatchTest, RuleComparesWhatTheUseReads) {
    // Shared four-prime degree-64 context, the owner for most rows.
    const Ctx four = degree64FourPrimes();
    // Built separately with the same parameters as `four`. Its NONE row shows the rule compares
    // what the contexts hold, not whether they are one object.
    const Ctx fourAgain = makeContext(6, 4, 50, 40, 50, 2);
    // The multi-secret copy; the SECRETS detail "(4 and 1)" shows it has four secrets against
    // four's one.
    const Ctx fourSecrets = multiSecretContext();
    // The last argument gives four secrets, so two four-secret contexts read as bodies compare as
    // NONE.
    const Ctx fourSecretsAgain = makeContext(6, 4, 50, 40, 50, 2, 1, 4);
    // First argument 7 instead of 6, another degree; the rule reports RING.
    const Ctx wider = makeContext(7, 4, 50, 40, 50, 2);
    // Degree-256 ring whose primes feed `small`.
    const Ctx large = makeContext(8, 2, 50, 40, 50, 1);
    // Takes primes 0 and 1 of `large` at degree argument 6. Read as coefficients at level 1 the
    // pair is NONE, but read as a ring at the same level it is RING.
    const Ctx small = contextFromPrimes(large, 6, {0, 1}, {2}, 1);
    struct Row {
        const char *name;
        const ContextContent *object;
        const ContextContent *owner;
        ContextUse use;
        ContextMatchKind kind;
        std::string detail;
    };
    // The row with a braced use is the key read at level 0. It gives NONE where the message use at
    // the same level gives SCALE, because a key carries no scale. The multi-secret copy passes for
    // a ciphertext read with its mod-up flag, but keys and bodies read for its secrets refuse it.
    // A null object context reports RING.
    const std::vector<Row> rows = {
        {"one object", four.get(), four.get(), ContextUse::keys(4), ContextMatchKind::NONE, ""},
        {"one object, a level it lacks", four.get(), four.get(), ContextUse::message(4),
         ContextMatchKind::RING, ""},
        {"two constructions of one size", four.get(), fourAgain.get(), ContextUse::keys(4),
         ContextMatchKind::NONE, ""},
        {"multi-secret copy, a ciphertext", fourSecrets.get(), four.get(),
         ContextUse::message(3, true), ContextMatchKind::NONE, ""},
        {"multi-secret copy, keys", fourSecrets.get(), four.get(), ContextUse::keys(4),
         ContextMatchKind::SECRETS, "the secret count differs (4 and 1)"},
        {"multi-secret copy, bodies read for its secrets", fourSecrets.get(), four.get(),
         ContextUse::bodies(3), ContextMatchKind::SECRETS, "the secret count differs (4 and 1)"},
        {"bodies of one secret count", fourSecrets.get(), fourSecretsAgain.get(),
         ContextUse::bodies(3), ContextMatchKind::NONE, ""},
        {"shared prime 0 at level 0", forty().get(), thirtySix().get(), ContextUse::message(0),
         ContextMatchKind::SCALE, scaleDiffers(0, forty(), thirtySix())},
        {"shared prime 0, a key at level 0",
         forty().get(),
         thirtySix().get(),
         {0, false, false, false, true},
         ContextMatchKind::NONE,
         ""},
        {"shared prime 0 at level 1", forty().get(), thirtySix().get(), ContextUse::message(1),
         ContextMatchKind::PRIMES, ""},
        {"cyclic ring", fxCyclic().get(), fx().get(), ContextUse::message(2),
         ContextMatchKind::TRANSFORM, kTransform},
        {"another degree", four.get(), wider.get(), ContextUse::message(0), ContextMatchKind::RING,
         ""},
        {"another chain length, mod-up", four.get(), degree64FivePrimes().get(),
         ContextUse::message(0, true), ContextMatchKind::RING, ""},
        {"no context", nullptr, four.get(), ContextUse::message(0), ContextMatchKind::RING, ""},
        {"coefficients into a smaller ring", large.get(), small.get(), ContextUse::coefficients(1),
         ContextMatchKind::NONE, ""},
        {"a smaller ring as a ring", large.get(), small.get(), ContextUse::message(1),
         ContextMatchKind::RING, ""},
    };
    // One pass over the table. SCOPED_TRACE puts the row's name on any failure, since the cases
    // share one loop.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A default detail is the empty string, so the EXPECT_EQ on detail also checks that RING
        // and PRIMES carry no text.
        const ContextDifference d = compareContexts(row.object, row.owner, row.use);
        EXPECT_EQ(d.kind, row.kind);
        EXPECT_EQ(d.detail, row.detail);
    }

    // An LWE chain: the primes and scale factors of the levels in use.
    const Ctx ring = makeContext(ParameterPreset::FGbD12L0);
    // The LWE preset named like the ring preset, the one the ring's coefficients match.
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    // Another LWE preset, whose primes differ from the ring's. The check is expected to be PRIMES
    // whichever side is the object.
    const auto other_lwe = LWE::makeContext(LWE::ParameterPreset::Discrete_G8A_LWE);
    // A ring context compared with an LWE context reads only the primes and scales of the levels
    // in use, so level 0 matches.
    EXPECT_EQ(compareContexts(ring.get(), lwe.get(), ContextUse::coefficients(0)).kind,
              ContextMatchKind::NONE);
    EXPECT_EQ(compareContexts(lwe.get(), lwe.get(), ContextUse::coefficients(0)).kind,
              ContextMatchKind::NONE);
    EXPECT_EQ(compareContexts(ring.get(), other_lwe.get(), ContextUse::coefficients(0)).kind,
              ContextMatchKind::PRIMES);
    // Swapping object and owner gives the same PRIMES; the check holds in both directions.
    EXPECT_EQ(compareContexts(other_lwe.get(), ring.get(), ContextUse::coefficients(0)).kind,
              ContextMatchKind::PRIMES);
    // Level 1 is past what the LWE chain holds, so the rule reports RING rather than PRIMES.
    EXPECT_EQ(compareContexts(ring.get(), lwe.get(), ContextUse::coefficients(1)).kind,
              ContextMatchKind::RING);

    // Counts without a context object on one side.
    EXPECT_FALSE(compareSecretCounts(2, 2));
    // The detail names the object's count first and the owner's second: (4 and 1).
    const ContextDifference counts = compareSecretCounts(4, 1);
    EXPECT_EQ(counts.kind, ContextMatchKind::SECRETS);
    EXPECT_EQ(counts.detail, "the secret count differs (4 and 1)");
    // Equal counts pass without a throw. Unequal counts throw the sentence, a colon, and the
    // detail.
    EXPECT_NO_THROW(requireSecretCount(1, 1, "[f] The x does not match"));
    expectThrowsMessage([] { requireSecretCount(4, 1, "[f] The x does not match"); },
                        "[f] The x does not match: the secret count differs (4 and 1)");

    // The message: the sentence alone for another ring or other primes.
    const ContextDifference scale{ContextMatchKind::SCALE,
                                  "the scale of level 0 differs (2^40 and 2^36)"};
    // A sentence ending without a period takes the detail after a colon, as written.
    EXPECT_EQ(scale.message("[f] The x does not match"),
              "[f] The x does not match: the scale of level 0 differs (2^40 and 2^36)");
    // A sentence that ends with a period takes the detail as a second sentence, capitalised and
    // closed with its own period.
    EXPECT_EQ(scale.message("[f] Not compatible."),
              "[f] Not compatible. The scale of level 0 differs (2^40 and 2^36).");
    // PRIMES carries no detail, so the message is the sentence alone with nothing appended.
    EXPECT_EQ((ContextDifference{ContextMatchKind::PRIMES, ""}.message("[f] Not compatible.")),
              "[f] Not compatible.");
    // Level 1 between forty() and thirtySix() is PRIMES, so requireContextMatch throws the bare
    // sentence.
    expectThrowsMessage(
        [&] {
            requireContextMatch(forty(), thirtySix(), ContextUse::message(1),
                                "[f] Not compatible.");
        },
        "[f] Not compatible.");
}

namespace {

// ---- The entries -------------------------------------------------------------------

// The outputs that refused calls write to, with their words before.
struct ContextMatchOutputs {
    // Builds the outputs a refused call would write into: one ring and one multi-secret ciphertext
    // in the given contexts, two single-secret ciphertexts, a message of full slots and four
    // values of 0.25. Every polynomial is then filled with known words. A call that wrote
    // anything, even zeros, would show up in the snapshot.
    ContextMatchOutputs(const Ctx &ring, const Ctx &ms)
        : ring_ct(ring, false, true), ms_ct(ms, false, true), singles(2, RingCt(ring, false, true)),
          message(getLogFullSlots(ring)), values(4, 0.25) {
        // The seed rises with each polynomial, so no two polynomials hold the same words and a
        // swap between them would also show.
        u64 seed = 1;
        for (RingCt *ct : {&ring_ct, &singles[0], &singles[1]})
            for (u64 i = 0; i < ct->getNumPoly(); ++i)
                fillResidues(ct->getPoly(i), seed++);
        for (u64 i = 0; i < ms_ct.getNumPoly(); ++i)
            fillResidues(ms_ct.getPoly(i), seed++);
        for (u64 i = 0; i < message.getSize(); ++i)
            message[i] = {0.5, -0.25};
        // Taken only after all the filling, so expectUnchanged compares against the filled words.
        before = snapshot();
    }

    // Words of ring_ct, then ms_ct, then each single in order. The nesting is polynomial list,
    // then polynomial, then words.
    std::vector<std::vector<std::vector<u64>>> snapshot() const {
        std::vector<std::vector<std::vector<u64>>> words = {ciphertextWords(ring_ct),
                                                            ciphertextWords(ms_ct)};
        for (const RingCt &ct : singles)
            words.push_back(ciphertextWords(ct));
        return words;
    }
    // Checks the ciphertext words and that `singles` keeps its two entries, in case MStoSS resized
    // its output. It also checks message slot 0 and every value.
    void expectUnchanged() const {
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(singles.size(), 2u);
        // Only slot 0 of the message is compared, against the value the constructor wrote.
        EXPECT_EQ(message[0], std::complex<double>(0.5, -0.25));
        EXPECT_EQ(values, std::vector<double>(4, 0.25));
    }

    // Output for single-secret calls such as switchContext, add, encrypt and switchKey.
    RingCt ring_ct;
    // Output for multi-secret calls such as SStoMS and modDownBxAndSum.
    MsCt ms_ct;
    // Output vector for MStoSS.
    std::vector<RingCt> singles;
    // Target of refused decrypt and decode calls.
    Message message;
    // Target of coefficient decryption and source of encryptWithScale.
    std::vector<double> values;
    // The filled words recorded once by the constructor.
    std::vector<std::vector<std::vector<u64>>> before;
};

// One message encrypted at `level` in two contexts under one secret (the
// second context's key made from the first's coefficients), and encoded in
// each.
struct TwinObjects {
    // The members are initialised in declaration order, which the list follows. `twin_key` reads
    // `keys.key`, and `ct` needs `keys`, so `keys` must come first. `second_ct` starts as a fresh
    // ciphertext of `second` and is encrypted in the body.
    TwinObjects(const Ctx &first, const Ctx &second, u64 level, const Message &m)
        : keys(first), twin_key(twin(second, keys.key)), ct(keys.encrypt({m}, level)),
          second_ct(second, false, true), pt(EnDecoder(first).encode(m, level, 0)),
          second_pt(EnDecoder(second).encode(m, level, 0)) {
        // Encrypts the same message at the same level under the twin key. Both contexts then hold
        // one message under one secret, and only the context differs between `ct` and `second_ct`.
        Encryptor(second).encrypt(m, twin_key, second_ct, level, 0);
    }

    // Key of `first`, which also encrypts `ct`.
    SchemeKeys<EncryptionType::RLWE> keys;
    // Same coefficients as keys.key, in `second`.
    RingKey twin_key;
    // `ct` belongs to `first` and `second_ct` to `second`.
    RingCt ct, second_ct;
    // `m` encoded at `level` in each context.
    Plaintext pt, second_pt;
};

// Fixture with one fixed-seed generator, so the messages and values come out the same on every
// run.
class ContextMatchEntryTest : public testing::Test {
protected:
    // One random message that fills the context's slots.
    Message message(const Ctx &ctx) { return randomMessages(getLogFullSlots(ctx), 1, rng)[0]; }
    // One uniform value in [-1, 1) per coefficient, for coefficient-encoded encryptions.
    std::vector<double> reals(const Ctx &ctx) {
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<double> v(getDegree(ctx));
        for (double &x : v)
            x = dist(rng);
        return v;
    }

    // Shared by message and reals, so the order of their calls within a test decides the values
    // drawn.
    std::mt19937_64 rng{20261212};
};

} // namespace

// Objects of a context read at a scale of 2^40 used where prime 0 is read at
// 2^36: each would decrypt to 16 times its message.
TEST_F(ContextMatchEntryTest, SharedPrimesAtAnotherScaleAreRefused) {
    // Level-0 scale 2^40.
    const Ctx &a = forty();
    // Shares prime 0 with `a` and reads it at 2^36.
    const Ctx &b = thirtySix();
    const Message m = message(a);
    // Level 0 is the one level where the two contexts share a prime, so it is the only level where
    // the refusal is SCALE rather than PRIMES.
    const TwinObjects objects(a, b, 0, m);
    const SchemeKeys<EncryptionType::RLWE> &ka = objects.keys;
    const RingKey &kb = objects.twin_key;
    const RingCt &ct = objects.ct;
    const RingCt &ctB = objects.second_ct;
    const Plaintext &pt = objects.pt;
    // Coefficient-encoded ciphertext of `a`, for the coefficient-decryption case.
    RingCt coefficients(a, false, true);
    Encryptor(a).encrypt(reals(a), ka.key, coefficients, 0, 0);
    // Two-secret copy of `a`. Its ciphertext meets b in MStoSS, so the expected detail compares ms
    // with b.
    const Ctx ms = genMultiSecretContext(a, "FortyNS2", 2);
    const MsKey msKey(ms);
    // Bundle from the two-secret key to ka.key. It converts into a's single-secret context below
    // and is refused into b's.
    const MStoSSKeyBundle mstoss = KeyGenerator(a).genMStoSSKeyBundle(msKey, ka.key);
    MsCt msCt(ms, false, true);
    // Both secrets carry the same message m.
    Encryptor(ms).encrypt(Messages{m, m}, msKey, msCt, 0, 0);

    // The outputs live in b's context, the context each refused call is asked to use.
    ContextMatchOutputs out(b, genMultiSecretContext(b, "ThirtySixNS2", 2));
    RingCt rebound = ct;
    // One detail for every level-0 case between a and b.
    const std::string scale = scaleDiffers(0, a, b);
    // Each case names the entry, the call, and the full message expected. The detail is the same
    // scale difference whichever sentence leads it.
    const std::vector<ThrowCase> cases = {
        {"switchContext", [&] { HomEvaluator(a).switchContext(ct, out.ring_ct); },
         withDetail(kIncompatible, scale)},
        {"copy into the context", [&] { RingCt copy(b, ct); }, withDetail(kIncompatible, scale)},
        {"setContext", [&] { rebound.setContext(b); }, withDetail(kIncompatible, scale)},
        {"Decryptor", [&] { Decryptor(b).decrypt(ct, kb, out.message); },
         withDetail("[decrypt] The ciphertext does not match the context of the Decryptor", scale)},
        {"coefficient decryption", [&] { Decryptor(b).decrypt(coefficients, kb, out.values); },
         withDetail("[decrypt] The ciphertext does not match the context of the Decryptor", scale)},
        {"add", [&] { HomEvaluator(b).add(ctB, ct, out.ring_ct); },
         withDetail(evaluatorSentence("add", "second ciphertext"), scale)},
        {"multInteger", [&] { HomEvaluator(b).multInteger(ct, 3, out.ring_ct); },
         withDetail(evaluatorSentence("multInteger", "ciphertext"), scale)},
        {"plaintext operand", [&] { HomEvaluator(b).add(ctB, pt, out.ring_ct); },
         withDetail(evaluatorSentence("add", "plaintext"), scale)},
        {"decode", [&] { out.message = EnDecoder(b).decode(pt); },
         withDetail("[decode] The plaintext does not match the context of the EnDecoder", scale)},
        {"encrypt", [&] { Encryptor(b).encrypt(pt, kb, out.ring_ct); },
         withDetail("[encrypt] The plaintext does not match the context of the Encryptor", scale)},
        {"MStoSS into context_ss",
         [&] { MultiSecretConverter().MStoSS(msCt, mstoss, b, out.singles); },
         withDetail(MultiSecretConverter::kIncompatibleContext, scaleDiffers(0, ms, b))},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
    // A refused setContext keeps the original context.
    EXPECT_EQ(rebound.getContext(), a);

    // A key carries no scale: the twin key decrypts b's ciphertext, and the
    // conversion into a's own single-secret context computes.
    EXPECT_LE(largestSlotError({[&] {
                                   // Decryptor of b with the key of a: keys carry no scale, so the
                                   // rule lets the key through and the result is m.
                                   Message got;
                                   Decryptor(b).decrypt(ctB, ka.key, got);
                                   return got;
                               }()},
                               {m}),
              kContextMatchBound);
    // The output vector starts empty; MStoSS fills one single-secret ciphertext per secret.
    std::vector<RingCt> singles;
    // Into `a` itself, the context the bundle was made for, the conversion computes.
    MultiSecretConverter().MStoSS(msCt, mstoss, a, singles);
    ASSERT_EQ(singles.size(), 2u);
    // Only the second output is decrypted; both secrets carried m.
    EXPECT_LE(largestSlotError(ka.decrypt(singles[1]), {m}), kContextMatchBound);
}

// Two presets of degree 4096 sharing their first prime under other
// transforms (and scales): the transform tells them apart first.
TEST_F(ContextMatchEntryTest, PresetsSharingAPrimeAreRefused) {
    // Preset whose first prime equals that of the next preset.
    const Ctx f = makeContext(ParameterPreset::FGfD12L0);
    const Ctx k = makeContext(ParameterPreset::KAPLO_3_BTS_D12L0);
    // With prime 0 shared, the refusal cannot come from the primes at level 0. The transform is
    // the first difference the rule finds.
    ASSERT_EQ(getPrimeList(f)[0], getPrimeList(k)[0]);
    // Level 0 is the level of the shared prime.
    const TwinObjects objects(f, k, 0, message(f));
    const RingKey &kf = objects.keys.key;
    const RingKey &kk = objects.twin_key;
    const RingCt &ct = objects.ct;
    const RingCt &ctK = objects.second_ct;
    const Plaintext &pt = objects.pt;
    // Outputs in k's context, the context each refused call uses.
    ContextMatchOutputs out(k, genMultiSecretContext(k, "KNS2", 2));
    // Refused alike are a ciphertext or plaintext of f read in k, and f's key given to k's
    // Decryptor.
    const std::vector<ThrowCase> cases = {
        {"Decryptor, ciphertext", [&] { Decryptor(k).decrypt(ct, kk, out.message); },
         withDetail("[decrypt] The ciphertext does not match the context of the Decryptor",
                    kTransform)},
        {"Decryptor, key", [&] { Decryptor(k).decrypt(ctK, kf, out.message); },
         withDetail("[decrypt] The key does not match the context of the Decryptor", kTransform)},
        {"decode", [&] { out.message = EnDecoder(k).decode(pt); },
         withDetail("[decode] The plaintext does not match the context of the EnDecoder",
                    kTransform)},
        {"plaintext operand", [&] { HomEvaluator(k).add(ctK, pt, out.ring_ct); },
         withDetail(evaluatorSentence("add", "plaintext"), kTransform)},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
}

// FX and its conjugate-invariant variant: the same primes and scales, another
// ring.
TEST_F(ContextMatchEntryTest, TheCyclicRingOfThePrimesIsRefused) {
    // The plain ring of the pair.
    const Ctx &plain = fx();
    // Same primes and scales as `plain` in another ring.
    const Ctx &cyclic = fxCyclic();
    // Top level of plain. Every encryption in this test uses it, so the cyclic objects meet the
    // plain ones at an equal level.
    const u64 top = getEncryptionLevel(plain);
    const Message m = message(plain);
    // The plain and cyclic objects hold one message under one secret at the top level.
    const TwinObjects objects(plain, cyclic, top, m);
    const SchemeKeys<EncryptionType::RLWE> &keys = objects.keys;
    const RingKey &cyclicKey = objects.twin_key;
    const RingCt &ct = objects.ct;
    const RingCt &cyclicCt = objects.second_ct;
    const Plaintext &pt = objects.pt;
    const Plaintext &cyclicPt = objects.second_pt;
    KeyPack pack(plain);
    KeyGenerator(plain, keys.key, pack).genMultKey();
    // Generated in the cyclic ring, so the plain evaluator's switchKey must refuse it on the
    // transform.
    const RingSwitchKey cyclicSwitch =
        KeyGenerator(cyclic).genSwitchKey(cyclicKey, twin(cyclic, RingKey(plain)));

    // Two-secret copy of FX.
    const Ctx ms2 = fxMultiSecret(2);
    // Four-secret copy of FX.
    const Ctx ms4 = fxMultiSecret(4);
    const SchemeKeys<EncryptionType::MSRLWE> k2(ms2), k4(ms4);
    const KeyGenerator generator(plain);
    // Converts plain single-secret ciphertexts into two secrets. Given cyclic inputs it must
    // refuse them.
    const SStoMSKeyBundle sstoms = generator.genSStoMSKeyBundle(keys.key, k2.key);
    // Raises two secrets to four; refused when its inputs are cyclic.
    const IncreaseNSKeyBundle increase = generator.genIncreaseNSKeyBundle(k2.key, k4.key);
    // Two cyclic inputs, one per secret of ms2.
    const std::vector<RingCt> cyclicInputs = {cyclicCt, cyclicCt};
    // Start as fresh cyclic two-secret ciphertexts; the loop encrypts m under both secrets.
    std::vector<MsCt> cyclicMs(2, MsCt(fxCyclicTwoSecrets(), false, true));
    for (MsCt &c : cyclicMs)
        Encryptor(fxCyclicTwoSecrets())
            .encrypt(Messages{m, m}, twin(fxCyclicTwoSecrets(), k2.key), c, top, 0);

    // Outputs in plain and ms2, the contexts of the refused calls.
    ContextMatchOutputs out(plain, ms2);
    // Separate four-secret output for IncreaseNS, with its words recorded just below.
    MsCt out4(ms4, false, true);
    const auto out4_before = ciphertextWords(out4);
    // The transform refuses every mix: inputs, plaintext operands, keys, packs and switch keys.
    const std::vector<ThrowCase> cases = {
        {"SStoMS inputs", [&] { MultiSecretConverter().SStoMS(cyclicInputs, sstoms, out.ms_ct); },
         withDetail(MultiSecretConverter::kSStoMSInputContext, kTransform)},
        {"IncreaseNS inputs", [&] { MultiSecretConverter().IncreaseNS(cyclicMs, increase, out4); },
         withDetail(MultiSecretConverter::kIncreaseNSInputContext, kTransform)},
        {"add, plaintext", [&] { HomEvaluator(plain).add(ct, cyclicPt, out.ring_ct); },
         withDetail(evaluatorSentence("add", "plaintext"), kTransform)},
        {"mult, plaintext", [&] { HomEvaluator(plain).mult(ct, cyclicPt, out.ring_ct); },
         withDetail(evaluatorSentence("mult", "plaintext"), kTransform)},
        {"decode", [&] { out.message = EnDecoder(plain).decode(cyclicPt); },
         withDetail("[decode] The plaintext does not match the context of the EnDecoder",
                    kTransform)},
        {"Encryptor, plaintext", [&] { Encryptor(plain).encrypt(cyclicPt, keys.key, out.ring_ct); },
         withDetail("[encrypt] The plaintext does not match the context of the Encryptor",
                    kTransform)},
        {"Encryptor, secret key", [&] { Encryptor(plain).encrypt(pt, cyclicKey, out.ring_ct); },
         withDetail("[encrypt] The key does not match the context of the Encryptor", kTransform)},
        {"Encryptor, key pack", [&] { Encryptor(cyclic).encrypt(cyclicPt, pack, out.ring_ct); },
         withDetail("[encrypt] The key does not match the context of the Encryptor", kTransform)},
        {"Decryptor, key", [&] { Decryptor(plain).decrypt(ct, cyclicKey, out.message); },
         withDetail("[decrypt] The key does not match the context of the Decryptor", kTransform)},
        {"cyclic Decryptor, key",
         [&] { Decryptor(cyclic).decrypt(cyclicCt, keys.key, out.message); },
         withDetail("[decrypt] The key does not match the context of the Decryptor", kTransform)},
        {"HomEvaluator with the pack of the other", [&] { HomEvaluator(cyclic, pack); },
         withDetail(Impl::kKeyPackContext, kTransform)},
        {"switchKey", [&] { HomEvaluator(plain).switchKey(ct, cyclicSwitch, out.ring_ct, true); },
         withDetail(evaluatorSentence("switchKey", "key"), kTransform)},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
    // No refused IncreaseNS wrote into out4.
    EXPECT_EQ(ciphertextWords(out4), out4_before);

    // Each ring with its own objects computes.
    RingCt product(plain, false, true);
    // With the pack's multiplication key, a ciphertext times a plaintext of the same ring
    // computes.
    HomEvaluator(plain, pack).mult(ct, pt, product);
    // The product decrypts to m times m, slot by slot.
    EXPECT_LE(largestSlotError(keys.decrypt(product), {contextMatchSlotwise(m, m, true)}),
              kContextMatchBound);
    MsCt converted(ms2, false, true);
    // Plain inputs convert into two secrets, each decrypting to m.
    MultiSecretConverter().SStoMS({ct, ct}, sstoms, converted);
    EXPECT_LE(largestSlotError(k2.decrypt(converted), {m, m}), kContextMatchBound);
}

// Keys, bundles and packs of another number of secrets.
TEST_F(ContextMatchEntryTest, KeysOfAnotherSecretCountAreRefused) {
    // The single-secret context the bundles start from.
    const Ctx &single = fx();
    // Top level of the single-secret context; all encryptions here use it except the
    // forty()/thirtySix() ones.
    const u64 top = getEncryptionLevel(single);
    // Two-secret copy of FX.
    const Ctx ms2 = fxMultiSecret(2);
    // Four-secret copy of FX.
    const Ctx ms4 = fxMultiSecret(4);
    const SchemeKeys<EncryptionType::RLWE> keys(single);
    const SchemeKeys<EncryptionType::MSRLWE> k2(ms2), k4(ms4);
    const KeyGenerator generator(single);
    // Made for two secrets; refused with a four-secret output.
    const SStoMSKeyBundle toTwo = generator.genSStoMSKeyBundle(keys.key, k2.key);
    // Made for four secrets; refused with a two-secret output.
    const SStoMSKeyBundle toFour = generator.genSStoMSKeyBundle(keys.key, k4.key);
    const IncreaseNSKeyBundle increase = generator.genIncreaseNSKeyBundle(k2.key, k4.key);
    // Pack of the four-secret copy, refused by an evaluator of the single-secret context.
    KeyPack pack4(ms4);
    {
        // Writes into pack4. The block ends the generator before the pack is used.
        const KeyGenerator g4(ms4, k4.key, pack4);
        g4.genLeftRotKey(1);
        // Conjugation key, also written into pack4.
        g4.genConjKey();
    }
    const Message m = message(single);
    // Two single-secret inputs, one per secret of the two-secret output.
    const std::vector<RingCt> inputs = {keys.encrypt({m}, top), keys.encrypt({m}, top)};

    // The second input of IncreaseNS from the ring of other scales: the
    // multi-secret copies of forty() and thirtySix().
    const Ctx a2 = genMultiSecretContext(forty(), "FortyNS2", 2);
    // Four-secret copy of forty(), the output context for increaseA.
    const Ctx a4 = genMultiSecretContext(forty(), "FortyNS4", 4);
    const Ctx b2 = genMultiSecretContext(thirtySix(), "ThirtySixNS2", 2);
    // Keys of the two- and four-secret copies of forty().
    const SchemeKeys<EncryptionType::MSRLWE> ka2(a2), ka4(a4);
    // Built by forty()'s generator. Its second input of other scales gives the SCALE detail
    // between b2 and a4.
    const IncreaseNSKeyBundle increaseA =
        KeyGenerator(forty()).genIncreaseNSKeyBundle(ka2.key, ka4.key);
    // First input from forty()'s copy, second from thirtySix()'s copy, both at level 0 where the
    // scales differ.
    const std::vector<MsCt> mixedScales = {
        ka2.encrypt({m, m}, 0), SchemeKeys<EncryptionType::MSRLWE>(b2).encrypt({m, m}, 0)};
    // Second entry starts fresh in the cyclic two-secret copy and is encrypted next.
    std::vector<MsCt> mixedRings = {k2.encrypt({m, m}, top),
                                    MsCt(fxCyclicTwoSecrets(), false, true)};
    // Encrypted under the twin of k2.key, so only the ring differs from the first input.
    Encryptor(fxCyclicTwoSecrets())
        .encrypt(Messages{m, m}, twin(fxCyclicTwoSecrets(), k2.key), mixedRings[1], top, 0);
    // The second input is a four-secret ciphertext cut to two bodies.
    const std::vector<MsCt> mixedCounts = {k2.encrypt({m, m}, top),
                                           shortCiphertext(k4.encrypt({m, m, m, m}, top), 2)};

    // Outputs in the single-secret context and ms2.
    ContextMatchOutputs out(single, ms2);
    // out4 in FX's four-secret copy, and outA4 in forty()'s, for the IncreaseNS cases.
    MsCt out4(ms4, false, true), outA4(a4, false, true);
    const auto before4 = ciphertextWords(out4);
    const auto beforeA4 = ciphertextWords(outA4);
    // The secret-count details name the bundle's count first and the output's second: "(2 and 4)"
    // for toTwo into out4.
    const std::vector<ThrowCase> cases = {
        {"SStoMS, bundle of 2 into 4", [&] { MultiSecretConverter().SStoMS(inputs, toTwo, out4); },
         withDetail(MultiSecretConverter::kSStoMSBundleContext,
                    "the secret count differs (2 and 4)")},
        {"SStoMS, bundle of 4 into 2",
         [&] { MultiSecretConverter().SStoMS(inputs, toFour, out.ms_ct); },
         withDetail(MultiSecretConverter::kSStoMSBundleContext,
                    "the secret count differs (4 and 2)")},
        {"HomEvaluator with the pack of the 4-secret copy", [&] { HomEvaluator(single, pack4); },
         withDetail(Impl::kKeyPackContext, "the secret count differs (4 and 1)")},
        {"IncreaseNS, second input of another ring",
         [&] { MultiSecretConverter().IncreaseNS(mixedRings, increase, out4); },
         withDetail(MultiSecretConverter::kIncreaseNSInputContext, kTransform)},
        {"IncreaseNS, second input of other scales",
         [&] { MultiSecretConverter().IncreaseNS(mixedScales, increaseA, outA4); },
         withDetail(MultiSecretConverter::kIncreaseNSInputContext, scaleDiffers(0, b2, a4))},
        // Two bodies of the 4-secret copy: no more than the first input's
        // two, under other secrets.
        {"IncreaseNS, second input of the 4-secret copy",
         [&] { MultiSecretConverter().IncreaseNS(mixedCounts, increase, out4); },
         withDetail(MultiSecretConverter::kIncreaseNSInputSecrets,
                    "the secret count differs (4 and 2)")},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
    // No refused IncreaseNS wrote into out4.
    EXPECT_EQ(ciphertextWords(out4), before4);
    // No refused IncreaseNS wrote into outA4.
    EXPECT_EQ(ciphertextWords(outA4), beforeA4);

    // Each bundle into its own number of secrets computes, and the 4-secret
    // copy's pack rotates its own ciphertexts.
    MsCt two(ms2, false, true);
    // toTwo into its own two-secret output computes, each secret decrypting to m.
    MultiSecretConverter().SStoMS(inputs, toTwo, two);
    EXPECT_LE(largestSlotError(k2.decrypt(two), {m, m}), kContextMatchBound);
    MsCt four(ms4, false, true);
    // Two two-secret ciphertexts become four secrets, each decrypting to m.
    MultiSecretConverter().IncreaseNS({two, two}, increase, four);
    EXPECT_LE(largestSlotError(k4.decrypt(four), {m, m, m, m}), kContextMatchBound);
    MsCt rotated(ms4, false, true);
    // A left rotation by one: slot i takes m at (i + 1) modulo the slot count. With four slots,
    // slot 3 takes m[0].
    HomEvaluator(ms4, pack4).leftRotateMSRLWE(four, 1, rotated);
    // Expected result of the rotation.
    Message turned = m;
    for (u64 i = 0; i < turned.getSize(); ++i)
        turned[i] = m[(i + 1) % m.getSize()];
    EXPECT_LE(largestSlotError(k4.decrypt(rotated), {turned, turned, turned, turned}),
              kContextMatchBound);
}

// The polynomial lists of Bx handles take the checks of ciphertext operands.
TEST_F(ContextMatchEntryTest, BxOperandsAreCheckedAsCiphertexts) {
    // Two-secret copy of FX; its Bx lists are the operands under test.
    const Ctx ms = fxMultiSecret(2);
    // Working level. It leaves room for `below` and `lower` at level 2.
    const u64 level = 3;
    // Five primes at degree argument 6, another chain than FX. Its lists are refused with the bare
    // evaluator sentence, with no detail.
    const Ctx other = genMultiSecretContext(makeContext(6, 5, 50, 40, 50, 2), "OtherNS2", 2);
    const SchemeKeys<EncryptionType::MSRLWE> keys(ms);
    const SchemeKeys<EncryptionType::MSRLWE> otherKeys(other);
    // m and p fill the two secrets' slots.
    const Message m = message(ms), p = message(ms);
    // m under the first secret, p under the second.
    const MsCt ct = keys.encrypt({m, p}, level);
    // The same messages in the other chain.
    const MsCt otherCt = otherKeys.encrypt({m, p}, level);
    KeyPack pack(ms);
    // Rotation key by one for lazyLeftRotateMSRLWE.
    KeyGenerator(ms, keys.key, pack).genLeftRotKey(1);
    const HomEvaluator eval(ms, pack);

    // One polynomial for ax and two for bx, in each context; the split fills both.
    Bx ax(ms, 1, false), bx(ms, 2, false), otherAx(other, 1, false), otherBx(other, 2, false);
    // Splits ct into ax and bx of the evaluator's own context.
    eval.splitMSRLWECiphertext(ct, ax, bx);
    // Splits otherCt into the other chain's lists.
    HomEvaluator(other).splitMSRLWECiphertext(otherCt, otherAx, otherBx);
    // Plaintext at the level of bx, the operand that computes.
    const Plaintext pt = EnDecoder(ms).encode(p, level, 0);
    // One level below the list, for the kBxPlaintextBelow case.
    const Plaintext below = EnDecoder(ms).encode(p, level - 1, 0);
    // Same message encoded in the other chain.
    const Plaintext otherPt = EnDecoder(other).encode(p, level, 0);
    // Left in coefficient form; the product needs NTT form.
    const Plaintext coefficientPt = EnDecoder(ms).encodeWithoutNTT(p, level, 0);
    // bx copied, then each of its two polynomials turned back to coefficient form over limbs 0
    // through level. The range {0, level + 1} covers level + 1 limbs.
    Bx coefficientBx(ms, 2, false);
    *coefficientBx.getData() = *bx.getData();
    for (u64 i = 0; i < 2; ++i) {
        Polynomial &poly = coefficientBx.getData()->getPoly(i);
        ms->getPrimeModuli().backwardNTT<OutputModulusBoundValidator, 1>(poly, poly,
                                                                         {0, level + 1});
    }
    // bx copied and dropped one level, so add meets lists at two levels.
    Bx lower(ms, 2, false);
    *lower.getData() = *bx.getData();
    lower.getData()->setLevel(level - 1);
    MsCt rotated(ms, false, true);
    // Receives the switched parts of the rotation before their mod-down.
    Bx parts(ms, 2, true);
    // Lazy rotation: `rotated` and `parts` stay unfinished until modDownBxAndSum.
    eval.lazyLeftRotateMSRLWE(ct, 1, rotated, parts);
    MsCt rotatedLower(ms, false, true);
    // One level below `rotated`, so the parts and this ciphertext meet at two levels.
    eval.levelDownOne(rotated, rotatedLower);

    // The output starts as a copy of bx, and outBefore records it, so any write by a refused call
    // shows.
    Bx out(ms, 2, false);
    *out.getData() = *bx.getData();
    // Snapshot compared after the refusals.
    const PolynomialVector outBefore = *out.getData();
    // ms_ct serves as the refused modDownBxAndSum output.
    ContextMatchOutputs outputs(fx(), ms);
    // Checked are other chains, two levels, two forms, a plaintext below the list, and a
    // ciphertext a level lower than the parts.
    const std::vector<ThrowCase> cases = {
        {"add, list of another chain", [&] { eval.add(bx, otherBx, out); },
         evaluatorSentence("add", "second Bx")},
        {"add, lists at two levels", [&] { eval.add(bx, lower, out); },
         PrimeModuli::kDifferentLevelsMessage},
        {"add, lists in two forms", [&] { eval.add(bx, coefficientBx, out); },
         "[add] The second Bx is in coefficient form, the first Bx in NTT form"},
        {"product, plaintext of another chain", [&] { eval.multWithoutRescale(bx, otherPt, out); },
         evaluatorSentence("multWithoutRescale", "plaintext")},
        {"product, plaintext in coefficient form",
         [&] { eval.multWithoutRescale(bx, coefficientPt, out); },
         "[multWithoutRescale] The plaintext is in coefficient form; the operation needs NTT "
         "form"},
        {"product, list in coefficient form",
         [&] { eval.multWithoutRescale(coefficientBx, pt, out); },
         "[multWithoutRescale] The Bx is in coefficient form; the operation needs NTT form"},
        {"product, plaintext below the list", [&] { eval.multWithoutRescale(bx, below, out); },
         Impl::kBxPlaintextBelow},
        {"modDownBxAndSum, ciphertext one level lower",
         [&] { eval.modDownBxAndSum(parts, rotatedLower, outputs.ms_ct); },
         Impl::kBxLevelIncompatible},
        {"modDownBxAndSum, ciphertext of another chain",
         [&] { eval.modDownBxAndSum(parts, otherCt, outputs.ms_ct); },
         evaluatorSentence("modDownBxAndSum", "ciphertext")},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call changed how many polynomials `out` holds.
    EXPECT_EQ(out.getData()->getPolys().size(), outBefore.getPolys().size());
    for (u64 i = 0; i < 2; ++i)
        EXPECT_EQ(wordsOf(out.getData()->getPoly(i)), wordsOf(outBefore.getPoly(i)));
    // No refused call wrote into the other outputs.
    outputs.expectUnchanged();

    // The lists of the evaluator's own context compute: (ax, bx) p and the
    // sum with itself decrypt to m p and 2 m, the switched parts of a
    // rotation to the rotation.
    Bx productAx(ms, 1, false), productBx(ms, 2, false), sum(ms, 2, false), sumAx(ms, 1, false);
    // ax and bx times pt, unrescaled.
    eval.multWithoutRescale(ax, pt, productAx);
    eval.multWithoutRescale(bx, pt, productBx);
    // Starts from ct to keep its shape, then takes the two products.
    MsCt product = ct;
    eval.combineMSRLWECiphertext(productAx, productBx, product);
    // multWithoutRescale leaves the rescaling owed. The counter of 1 makes rescale divide once, so
    // the result decrypts to m p and p p.
    product.setRescaleCounter(1);
    eval.rescale(product);
    EXPECT_LE(largestSlotError(keys.decrypt(product), {contextMatchSlotwise(m, p, true),
                                                       contextMatchSlotwise(p, p, true)}),
              kContextMatchBound);
    // Doubling both lists gives 2 m and 2 p.
    eval.add(bx, bx, sum);
    eval.add(ax, ax, sumAx);
    MsCt doubled = ct;
    eval.combineMSRLWECiphertext(sumAx, sum, doubled);
    EXPECT_LE(largestSlotError(keys.decrypt(doubled), {contextMatchSlotwise(m, m, false),
                                                       contextMatchSlotwise(p, p, false)}),
              kContextMatchBound);
    MsCt finished(ms, false, true);
    // Completes the lazy rotation; both secrets come out rotated left by one.
    eval.modDownBxAndSum(parts, rotated, finished);
    Message turnedM = m, turnedP = p;
    // Builds the expected left rotation of m and p.
    for (u64 i = 0; i < m.getSize(); ++i) {
        turnedM[i] = m[(i + 1) % m.getSize()];
        turnedP[i] = p[(i + 1) % p.getSize()];
    }
    EXPECT_LE(largestSlotError(keys.decrypt(finished), {turnedM, turnedP}), kContextMatchBound);
}

namespace {

// ---- Keys that hold no key, objects never written ---------------------------------------

constexpr const char *kNoKey = "The key holds no key: generate or load it first";

// Runs `save` into a fresh stream and returns its bytes. If `save` throws, nothing is returned, so
// the caller's assignment never runs and its string keeps what it held.
std::string savedBytes(const std::function<void(std::ostream &)> &save) {
    std::ostringstream stream;
    save(stream);
    return stream.str();
}

} // namespace

// Each key and bundle as its constructor makes it, in the entry that uses it
// and in its save: refused with the entry's message for a missing key (or its
// own), outputs and streams left as they were.
TEST_F(ContextMatchEntryTest, KeysThatHoldNoKeyAreRefused) {
    // The single-secret context most keys and bundles here belong to.
    const Ctx &single = fx();
    // Top level of the single-secret context, used for the encryptions below.
    const u64 top = getEncryptionLevel(single);
    const Ctx ms2 = fxMultiSecret(2);
    const Ctx ms4 = fxMultiSecret(4);
    const SchemeKeys<EncryptionType::RLWE> keys(single);
    const SchemeKeys<EncryptionType::MSRLWE> k2(ms2);
    const Message m = message(single);
    // A real ciphertext, so each refusal comes from the key and not the operand.
    const RingCt ct = keys.encrypt({m}, top);
    const std::vector<RingCt> inputs = {ct, ct};
    // Two-secret input for MStoSS and IncreaseNS.
    const MsCt two = k2.encrypt({m, m}, top);

    // modPack: 64 LWE ciphertexts into a module of rank 64 (the keys over the
    // ring of degree 4096).
    const Ctx d12 = makeContext(ParameterPreset::FGbD12L0);
    // Output context of modPack.
    const Ctx d6 = makeContext(ParameterPreset::FGbD6R6L0);
    // LWE chain of the ring's preset, for the 64 inputs.
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    const LWE::SecretKey lweKey(lwe);
    // 64 inputs, one per rank of the module.
    std::vector<LWE::Ciphertext> lweCts(64, LWE::Ciphertext(lwe));
    for (LWE::Ciphertext &c : lweCts)
        LWE::Encryptor(lwe).encrypt(0.25, lweKey, c);
    // modPack takes pointers. These point into lweCts, which must outlive the call and must not
    // grow.
    std::vector<const LWE::Ciphertext *> lweIns;
    for (const LWE::Ciphertext &c : lweCts)
        lweIns.push_back(&c);
    // The packed output is filled with known words and recorded, so a write by the refused modPack
    // shows.
    ModuleCt packed(d6, false, false);
    for (u64 i = 0; i < packed.getNumPoly(); ++i)
        fillResidues(packed.getPoly(i), 100 + i);
    const auto packedBefore = ciphertextWords(packed);

    // decompose from degree 256 into degree 64 (a coefficient-encoded
    // ciphertext), with a ring switch key of the large ring.
    const Ctx large = makeContext(8, 2, 50, 40, 50, 1);
    // Degree-64 ring from large's primes 0 and 1, the output ring of decompose.
    const Ctx half = contextFromPrimes(large, 6, {0, 1}, {2}, 1);
    // Coefficient-encoded ciphertext of the large ring.
    RingCt coefficientCt(large, false, false);
    // Encrypted under a key made by its constructor, so only the switch key can be refused.
    Encryptor(large).encrypt(reals(large), RingKey(large), coefficientCt);
    // Constructed, never generated or loaded.
    const RingSwitchKey ringSwitch(single);
    // Constructed in the large ring, never generated or loaded.
    const RingSwitchKey largeSwitch(large);

    // Outputs in the single-secret context and ms2.
    ContextMatchOutputs out(single, ms2);
    MsCt out4(ms4, false, true);
    const auto before4 = ciphertextWords(out4);
    // Output of decompose in the small ring, filled with known words.
    RingCt small(half, false, false);
    // decompose writes through these pointers.
    std::vector<RingCt *> smalls = {&small};
    for (u64 i = 0; i < small.getNumPoly(); ++i)
        fillResidues(small.getPoly(i), 200 + i);
    const auto smallBefore = ciphertextWords(small);

    // Constructed and never generated, so it holds no key.
    const EvaluationKey multKey(single, 'm', 0, 0);
    KeyPack pack(single);
    // Stays as written if the save throws before savedBytes returns.
    std::string multKeyBytes = "untouched";
    // Every refused stream save writes here; it must stay empty.
    std::ostringstream sink;
    // RingSwitcher and modPack refuse with their own messages; the rest use the entry's message
    // for a missing key. The ModPackKeyBundle file save expects kSaveEmpty, so the key is checked
    // before the path is opened.
    const std::vector<ThrowCase> cases = {
        {"RingSwitchKey in switchKey",
         [&] { HomEvaluator(single).switchKey(ct, ringSwitch, out.ring_ct, true); },
         std::string("[switchKey] ") + kNoKey},
        {"RingSwitchKey in decompose",
         [&] { RingPacker().decompose(coefficientCt, largeSwitch, smalls); },
         RingSwitcher::kEmptyKeyMessage},
        {"SStoMSKeyBundle in SStoMS",
         [&] { MultiSecretConverter().SStoMS(inputs, SStoMSKeyBundle(ms2), out.ms_ct); },
         MultiSecretConverter::kSStoMSKeyMissing},
        {"MStoSSKeyBundle in MStoSS",
         [&] { MultiSecretConverter().MStoSS(two, MStoSSKeyBundle(ms2), single, out.singles); },
         MultiSecretConverter::kMStoSSKeyMissing},
        {"IncreaseNSKeyBundle in IncreaseNS",
         [&] {
             // The four-secret bundle with 2 as its second argument is as constructed.
             MultiSecretConverter().IncreaseNS({two, two}, IncreaseNSKeyBundle(ms4, 2), out4);
         },
         MultiSecretConverter::kIncreaseNSKeyMissing},
        {"ModPackKeyBundle in modPack",
         [&] { RingPacker().modPack(lweIns, ModPackKeyBundle(d12, 64), packed); },
         "[mlweKeySwitch] The modpack key bundle holds an empty key."},
        {"EvaluationKey saved",
         [&] { multKeyBytes = savedBytes([&](std::ostream &s) { Serialize::save(s, multKey); }); },
         EvaluationKey::kSaveEmpty},
        {"RingSwitchKey saved", [&] { ringSwitch.save(sink); }, EvaluationKey::kSaveEmpty},
        {"SStoMSKeyBundle saved", [&] { SStoMSKeyBundle(ms2).save(sink); },
         EvaluationKey::kSaveEmpty},
        {"ModPackKeyBundle saved to a file",
         [&] { ModPackKeyBundle(d12, 64).save("/nonexistent-dir/bundle.bin"); },
         EvaluationKey::kSaveEmpty},
        {"MultiSecretSwitchKeyBundle saved",
         [&] { MultiSecretSwitchKeyBundle(single, ms2).save(sink); }, EvaluationKey::kSaveEmpty},
        {"the key switcher with a key that holds none",
         [&] {
             // The switcher itself holds no key; only the one given to multEvalKey is checked.
             const KeySwitcher switcher(single);
             std::vector<Polynomial> digits;
             // Digits of the ciphertext's second polynomial, the input multEvalKey takes.
             switcher.modUpPQ(ct.getPoly(1), digits);
             // Constructed, so it holds no key.
             EvaluationKey empty(single, 'w', 0, 0);
             switcher.multEvalKey(digits, empty);
         },
         KeySwitcher::kKeyEmptyMessage},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
    // No refused IncreaseNS wrote into out4.
    EXPECT_EQ(ciphertextWords(out4), before4);
    // No refused modPack wrote into packed.
    EXPECT_EQ(ciphertextWords(packed), packedBefore);
    // No refused decompose wrote into small.
    EXPECT_EQ(ciphertextWords(small), smallBefore);
    // The refused mult-key save wrote nothing back.
    EXPECT_EQ(multKeyBytes, "untouched");
    // No refused save wrote a byte.
    EXPECT_TRUE(sink.str().empty());

    // Nothing saved, nothing to load: the pack still has no multiplication
    // key, and the product says so.
    std::istringstream nothing(multKeyBytes.substr(0, 0));
    // An empty stream has nothing to load, and the load throws.
    EXPECT_ANY_THROW(pack.loadMultKey(nothing));
    // The failed load left the pack without a multiplication key.
    EXPECT_FALSE(pack.isMultKeyLoaded());
    // So the product is refused for the missing multiplication key, and the outputs stay as they
    // were.
    expectThrowsMessage([&] { HomEvaluator(single, pack).mult(ct, ct, out.ring_ct); },
                        missingMultKey());
    out.expectUnchanged();

    // Which keys hold one: none of a constructor's, every generated one.
    EXPECT_FALSE(ringSwitch.holdsKey());
    // The evaluation key made by its constructor holds none either.
    EXPECT_FALSE(multKey.holdsKey());
    EXPECT_FALSE(SStoMSKeyBundle(ms2).holdsKeys());
    EXPECT_FALSE(MultiSecretSwitchKeyBundle(single, ms2).holdsKeys());
    // A generated bundle holds its keys.
    EXPECT_TRUE(KeyGenerator(single).genSStoMSKeyBundle(keys.key, k2.key).holdsKeys());
}

// A key handed out for writing holds what the caller wrote: a ring switch
// key copied limb by limb from a generated one switches as that one does,
// and one loaded from a saved key holds it.
TEST_F(ContextMatchEntryTest, AKeyFilledByHandHoldsWhatItWasGiven) {
    // The context every key here belongs to.
    const Ctx &ctx = fx();
    const u64 top = getEncryptionLevel(ctx);
    // Two independent secrets; the switch goes from `from` to `to`.
    const SchemeKeys<EncryptionType::RLWE> from(ctx), to(ctx);
    // The generated key whose words are copied by hand.
    const RingSwitchKey generated = KeyGenerator(ctx).genSwitchKey(from.key, to.key);
    ASSERT_TRUE(generated.holdsKey());
    // Constructed, so it holds no key until its words are written.
    RingSwitchKey byHand(ctx);
    const u64 degree = getDegree(ctx);
    // Limbs per gadget entry: the chain length plus the temporary primes.
    const u64 limbs = getLength(ctx) + getNumTP(ctx);
    // Copies `degree` words of every ax and bx limb for each gadget index. This covers every
    // polynomial the key holds, so byHand ends up word for word equal to `generated`.
    for (u64 i = 0; i < getGadgetRank(ctx); ++i)
        for (u64 j = 0; j < limbs; ++j) {
            std::copy_n(generated.getAxPolyData(i, j, kHostDevice), degree,
                        byHand.getAxPolyData(i, j, kHostDevice));
            std::copy_n(generated.getBxPolyData(i, j, kHostDevice), degree,
                        byHand.getBxPolyData(i, j, kHostDevice));
        }
    // Writing through the getters makes the key hold one.
    EXPECT_TRUE(byHand.holdsKey());
    std::stringstream stored;
    // A key filled by hand saves, since it holds a key.
    byHand.save(stored);
    RingSwitchKey loaded(ctx);
    // Loading the saved words makes this key hold one too.
    loaded.load(stored);
    EXPECT_TRUE(loaded.holdsKey());

    const Message m = message(ctx);
    const RingCt ct = from.encrypt({m}, top);
    // Both keys must switch exactly as the generated one would.
    for (const RingSwitchKey *key : {&byHand, &loaded}) {
        RingCt switched(ctx, false, true);
        // The switch takes the encryption under `from` to one under `to`.
        HomEvaluator(ctx).switchKey(ct, *key, switched, true);
        EXPECT_LE(largestSlotError(to.decrypt(switched), {m}), kContextMatchBound);
    }
}

// The encryption key, the fused rotation key and the sparse-secret
// encapsulation key as their constructors make them: their saves refuse them
// before a byte is written or a file made, and the entries that use them
// refuse them as missing keys, outputs left as they were.
TEST_F(ContextMatchEntryTest, EncryptionFusedAndEncapsulationKeysThatHoldNoKeyAreRefused) {
    // The context of the encryption and fused rotation keys.
    const Ctx &ctx = fx();
    // Top level, for the plaintext and encryptWithScale.
    const u64 top = getEncryptionLevel(ctx);
    const Message m = message(ctx);
    const Plaintext pt = EnDecoder(ctx).encode(m, top, 0);
    // Constructed only, so it holds no key.
    const EncryptionKey encKey(ctx);
    // Constructed only, so it holds no key.
    const FuseRotationKey fuseKey(ctx);
    // Main context of the sparse-secret encapsulation key.
    const Ctx main = sseNamedMain();
    // Sparse context of the sparse-secret encapsulation key.
    const Ctx sparse = sseNamedSparse();
    // Built with no key, for the save cases.
    const std::unique_ptr<SparseSecretEncapsulationKey> sseKey =
        makeEmptySparseSecretEncapsulationKey(main, sparse);

    // Packs holding keys their constructors made (nothing public installs
    // such a key; a stream load or the generator always fills it).
    const KeyPack pack(ctx);
    // Installs a constructed, empty encryption key through the implementation, so the Encryptor
    // meets a pack whose key holds none.
    detail::KeyPackAccess::impl(pack)->installEncKey(std::make_shared<EncryptionKey>(ctx));
    const KeyPack ssePack(main, sparse);
    // Likewise, an empty encapsulation key in the sparse-secret pack.
    detail::KeyPackAccess::impl(ssePack)->installSparseSecretEncapsulationKey(
        makeEmptySparseSecretEncapsulationKey(main, sparse));
    // Switcher of the sparse context, for switchKeyDTS.
    const KeySwitcher sparseSwitcher(sparse);
    // Switcher of the main context, for switchKeySTD.
    const KeySwitcher mainSwitcher(main);
    RingCt sseIn(main, false, true);
    // Input at level 0 for both switches.
    sseIn.setLevel(0);
    // Output filled with known words, recorded to show no switch wrote.
    RingCt sseOut(main, false, true);
    for (u64 i = 0; i < sseOut.getNumPoly(); ++i)
        fillResidues(sseOut.getPoly(i), 300 + i);
    const auto sseBefore = ciphertextWords(sseOut);

    // Outputs in FX and its two-secret copy.
    ContextMatchOutputs out(ctx, fxMultiSecret(2));
    std::ostringstream sink;
    const TempFile encFile("EmptyEncKey.bin");
    const TempFile fuseFile("EmptyFuseRotKey.bin");
    const TempFile sseFile("EmptySparseSecretEncapsulationKey.bin");
    // Saves through the member, the free function and Serialize, to streams and to files, all
    // refused for the empty key. Each Encryptor entry reports the missing encryption key.
    const std::vector<ThrowCase> cases = {
        {"EncryptionKey saved to a stream", [&] { encKey.save(sink); }, EncryptionKey::kSaveEmpty},
        {"EncryptionKey saved by the free save", [&] { save(encKey, sink); },
         EncryptionKey::kSaveEmpty},
        {"EncryptionKey saved to a file", [&] { encKey.save(encFile.path()); },
         EncryptionKey::kSaveEmpty},
        {"EncryptionKey encrypting a message",
         [&] { Encryptor(ctx).encrypt(m, pack, out.ring_ct); }, missingEncKey()},
        {"EncryptionKey encrypting a plaintext",
         [&] { Encryptor(ctx).encrypt(pt, pack, out.ring_ct); }, missingEncKey()},
        {"EncryptionKey encrypting real values",
         [&] { Encryptor(ctx).encryptWithScale(out.values, pack, out.ring_ct, top, 1024.0, true); },
         missingEncKey()},
        {"FuseRotationKey saved to a stream", [&] { Serialize::save(sink, fuseKey); },
         FuseRotationKey::kSaveEmpty},
        {"FuseRotationKey saved to a file", [&] { Serialize::save(fuseFile.path(), fuseKey); },
         FuseRotationKey::kSaveEmpty},
        {"SparseSecretEncapsulationKey saved to a stream", [&] { Serialize::save(sink, *sseKey); },
         SparseSecretEncapsulationKey::kSaveEmpty},
        {"SparseSecretEncapsulationKey saved by the free save", [&] { save(*sseKey, sink); },
         SparseSecretEncapsulationKey::kSaveEmpty},
        {"SparseSecretEncapsulationKey saved to a file",
         [&] { Serialize::save(sseFile.path(), *sseKey); },
         SparseSecretEncapsulationKey::kSaveEmpty},
        {"SparseSecretEncapsulationKey in switchKeyDTS",
         [&] { switchKeyDTS(main, sparseSwitcher, ssePack, sseIn, sseOut, false); },
         kNoSparseSecretEncapsulationKeyMessage},
        {"SparseSecretEncapsulationKey in switchKeySTD",
         [&] { switchKeySTD(mainSwitcher, ssePack, sseIn, sseOut, true); },
         kNoSparseSecretEncapsulationKeyMessage},
    };
    // Runs each case and checks that it throws the given message.
    expectCases(cases);
    // No refused call wrote into the outputs.
    out.expectUnchanged();
    // No refused switch wrote into sseOut.
    EXPECT_EQ(ciphertextWords(sseOut), sseBefore);
    // No refused stream save wrote a byte.
    EXPECT_TRUE(sink.str().empty());
    for (const TempFile *file : {&encFile, &fuseFile, &sseFile})
        EXPECT_FALSE(std::filesystem::exists(file->path())) << file->path();

    // None holds a key, and a refused use does not make one hold.
    EXPECT_FALSE(encKey.holdsKey());
    // The refused uses left the fused rotation key empty.
    EXPECT_FALSE(fuseKey.holdsKey());
    // The refused uses left the encapsulation key empty.
    EXPECT_FALSE(sseKey->holdsKey());
    // The installed keys stay empty after their refused uses.
    EXPECT_FALSE(pack.getEncKey()->holdsKey());
    EXPECT_FALSE(ssePack.getSparseSecretEncapsulationKey()->holdsKey());
    // A copy holds what its source holds.
    EXPECT_FALSE(EncryptionKey(encKey).holdsKey());
}

// Generated keys hold one, and so do their copies, their loads and keys
// filled by hand: they save, load and encrypt (or switch) as before.
TEST_F(ContextMatchEntryTest, GeneratedLoadedAndFilledKeysStillSaveLoadAndEncrypt) {
    // The context of the keys here.
    const Ctx &ctx = fx();
    const u64 top = getEncryptionLevel(ctx);
    // The secret whose encryptions the loaded keys must decrypt.
    const SchemeKeys<EncryptionType::RLWE> keys(ctx);
    const KeyPack generated(ctx);
    // Writes the encryption key into `generated`.
    KeyGenerator(ctx, keys.key, generated).genEncKey();
    const std::shared_ptr<EncryptionKey> encKey = generated.getEncKey();
    ASSERT_TRUE(encKey->holdsKey());
    std::stringstream stored;
    encKey->save(stored);
    // Reference bytes; every other key must save exactly these.
    const std::string bytes = stored.str();
    // Constructed, so it holds no key until the load.
    EncryptionKey loaded(ctx);
    EXPECT_FALSE(loaded.holdsKey());
    // Reads back the bytes just saved.
    loaded.load(stored);
    EXPECT_TRUE(loaded.holdsKey());
    EncryptionKey assigned(ctx);
    // Assignment carries the key over.
    assigned = loaded;
    EXPECT_TRUE(assigned.holdsKey());
    // So does a copy.
    EXPECT_TRUE(EncryptionKey(loaded).holdsKey());
    // A key filled through the getters that hand out its polynomials.
    EncryptionKey byHand(ctx);
    // std::as_const picks the read-only getter on the source, and the non-const getter of byHand
    // takes the copy.
    byHand.getAx() = std::as_const(*encKey).getAx();
    byHand.getBx() = std::as_const(*encKey).getBx();
    EXPECT_TRUE(byHand.holdsKey());

    const Message m = message(ctx);
    // The loaded, assigned and hand-filled keys each save the generated key's bytes. Each loads
    // into a fresh pack, encrypts at the top level, and decrypts to m under the original secret.
    for (const EncryptionKey *key : {&loaded, &assigned, &byHand}) {
        std::ostringstream again;
        key->save(again);
        EXPECT_EQ(again.str(), bytes);
        std::istringstream in(again.str());
        KeyPack pack(ctx);
        pack.loadEncKey(in);
        RingCt ct(ctx, false, true);
        Encryptor(ctx).encrypt(m, pack, ct);
        EXPECT_EQ(ct.getLevel(), top);
        EXPECT_LE(largestSlotError(keys.decrypt(ct), {m}), kContextMatchBound);
    }

    // A fused rotation key filled by hand holds its words through a save and
    // a load.
    FuseRotationKey fuseKey(ctx);
    // Fills polynomials 0 through getNumSecret, inclusive, with words from a fixed formula. No
    // polynomial is left zero, and they differ from one another.
    for (u64 i = 0; i <= getNumSecret(ctx); ++i) {
        Polynomial &poly = fuseKey.getPoly(kHostDevice, i);
        for (u64 w = 0; w < poly.getData().size(); ++w)
            poly.getData()[w] = (w * 7919 + i) % 1000003;
    }
    // Filling by hand makes the fused rotation key hold one.
    EXPECT_TRUE(fuseKey.holdsKey());
    std::stringstream fuseStored;
    Serialize::save(fuseStored, fuseKey);
    FuseRotationKey fuseLoaded(ctx);
    // Loads the saved words into a constructed key.
    Serialize::load(fuseStored, fuseLoaded);
    EXPECT_TRUE(fuseLoaded.holdsKey());
    // The load holds word for word what was saved.
    for (u64 i = 0; i <= getNumSecret(ctx); ++i)
        EXPECT_EQ(wordsOf(std::as_const(fuseLoaded).getPoly(kHostDevice, i)),
                  wordsOf(std::as_const(fuseKey).getPoly(kHostDevice, i)));

    // A generated encapsulation key holds one, and its load does; a key made
    // to receive a load (no polynomials) still writes its empty records.
    const Ctx main = sseNamedMain();
    // Sparse context of the encapsulation key.
    const Ctx sparse = sseNamedSparse();
    const RingKey sk(main);
    const KeyPack ssePack(main, sparse);
    // Generates the encapsulation key into ssePack.
    KeyGenerator(main, sparse, sk, ssePack).genSparseSecretEncapsulationKey();
    const auto sseKey = ssePack.getSparseSecretEncapsulationKey();
    ASSERT_TRUE(sseKey->holdsKey());
    // Receives the generated key's save.
    std::stringstream sseStored;
    Serialize::save(sseStored, *sseKey);
    // An empty key to receive the load.
    const auto sseLoaded = makeEmptySparseSecretEncapsulationKey(main, sparse);
    Serialize::load(sseStored, *sseLoaded);
    // The load makes the empty key hold one.
    EXPECT_TRUE(sseLoaded->holdsKey());
    std::ostringstream emptyRecords;
    // A default-constructed key, with no polynomials, still writes its records, so the stream is
    // not empty. This is unlike the empty keys refused above.
    Serialize::save(emptyRecords, SparseSecretEncapsulationKey());
    // Its empty records still make output.
    EXPECT_FALSE(emptyRecords.str().empty());
}

// Levels raised and polynomials added show zeros, never words the object
// was not given: a copy (whose array holds its limbs only) raised to the top,
// a limb dropped and raised again, a mod-up ciphertext, a third polynomial
// (which leaves the decryption as it was), a plaintext, an LWE ciphertext and
// a fresh Bx.
TEST_F(ContextMatchEntryTest, RaisedLevelsAndAddedPolynomialsHoldZero) {
    const Ctx &ctx = fx();
    const u64 top = getEncryptionLevel(ctx);
    // Words per limb.
    const u64 n = getDegree(ctx);
    ASSERT_GE(top, 2u);
    const SchemeKeys<EncryptionType::RLWE> keys(ctx);
    const Message m = message(ctx);
    // Checks that the limbs above `keep`, up to the polynomial's level, are all zero. With keep 1
    // and level 3 it checks limbs 2 and 3, words 2n up to 4n.
    const auto zeroAbove = [n](const Polynomial &p, u64 keep) {
        const std::vector<u64> words = wordsOf(p);
        return std::all_of(words.begin() + static_cast<std::ptrdiff_t>((keep + 1) * n),
                           words.begin() + static_cast<std::ptrdiff_t>((p.getLevel() + 1) * n),
                           [](u64 w) { return w == 0; });
    };
    // The first level + 1 limbs of the polynomial; level 0 gives words 0 up to n.
    const auto limbsUpTo = [n](const Polynomial &p, u64 level) {
        const std::vector<u64> words = wordsOf(p);
        return std::vector<u64>(words.begin(),
                                words.begin() + static_cast<std::ptrdiff_t>((level + 1) * n));
    };

    // Ciphertext at level 1; raised below, it must keep limbs 0 and 1.
    const RingCt low = keys.encrypt({m}, 1);
    RingCt raised = low;
    // The copy holds only its two limbs, so the raised limbs must come out zero.
    raised.setLevel(top);
    // Filled at the top level, dropped to 0, and raised again. The dropped limbs must come back as
    // zeros, not as the old words.
    RingCt again(ctx, false, true);
    for (u64 i = 0; i < again.getNumPoly(); ++i)
        fillResidues(again.getPoly(i), 400 + i);
    // Copy kept before the drop, for comparing limb 0.
    const RingCt filled = again;
    again.setLevel(0);
    again.setLevel(top);
    // A mod-up ciphertext, filled and then dropped and raised the same way.
    RingCt modUp(ctx, true, true);
    for (u64 i = 0; i < modUp.getNumPoly(); ++i)
        fillResidues(modUp.getPoly(i), 500 + i);
    // Kept to compare the temporary limbs.
    const RingCt modUpBefore = modUp;
    modUp.setLevel(0);
    modUp.setLevel(top);
    // Both polynomials of each ciphertext follow the same rules.
    for (u64 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The raised polynomial reports the top level.
        EXPECT_EQ(raised.getPoly(i).getLevel(), top);
        // Raising keeps the limbs the ciphertext had.
        EXPECT_EQ(limbsUpTo(raised.getPoly(i), 1), limbsUpTo(low.getPoly(i), 1));
        EXPECT_TRUE(zeroAbove(raised.getPoly(i), 1));
        // Limb 0 survives the drop and the raise.
        EXPECT_EQ(limbsUpTo(again.getPoly(i), 0), limbsUpTo(filled.getPoly(i), 0));
        EXPECT_TRUE(zeroAbove(again.getPoly(i), 0));
        EXPECT_TRUE(zeroAbove(modUp.getPoly(i), 0));
        // The temporary limbs of a mod-up polynomial stay.
        const std::vector<u64> words = wordsOf(modUp.getPoly(i));
        const std::vector<u64> before = wordsOf(modUpBefore.getPoly(i));
        // The temporary limbs begin after getLength limbs. The words from there to the end must
        // match the words before the drop.
        const auto tail = static_cast<std::ptrdiff_t>(getLength(ctx) * n);
        EXPECT_TRUE(std::equal(words.begin() + tail, words.end(), before.begin() + tail));
    }

    RingCt three = low;
    // The added third polynomial is zero, so the decryption is unchanged.
    three.setNumPoly(3);
    const std::vector<u64> added = wordsOf(three.getPoly(2));
    EXPECT_EQ(added, std::vector<u64>(added.size(), 0));
    EXPECT_LE(largestSlotError(keys.decrypt(three), {m}), kContextMatchBound);

    // Plaintext at level 0, raised to the top like the ciphertexts.
    Plaintext pt = EnDecoder(ctx).encode(m, 0, 0);
    const Plaintext ptLow = pt;
    pt.setLevel(top);
    // Limb 0 kept.
    EXPECT_EQ(limbsUpTo(pt.getMx(), 0), limbsUpTo(ptLow.getMx(), 0));
    // Limbs above 0 zero.
    EXPECT_TRUE(zeroAbove(pt.getMx(), 0));

    const auto lwe = LWE::makeContext(LWE::ParameterPreset::SD3);
    const LWE::SecretKey lweKey(lwe);
    LWE::Ciphertext lweCt(lwe);
    // Fresh encryption at the chain's top level.
    LWE::Encryptor(lwe).encrypt(0.25, lweKey, lweCt);
    const u64 lweTop = lweCt.getLevel();
    ASSERT_GT(lweTop, 0u);
    // Dropping to 0 leaves one level. Raising the copy back must zero the mask and body of levels
    // 1 through the top.
    lweCt.setLevel(0);
    LWE::Ciphertext lweRaised = lweCt;
    lweRaised.setLevel(lweTop);
    const u64 dim = lweRaised.getAx().getDimension();
    // Level 0 of the mask is kept.
    EXPECT_TRUE(std::equal(lweCt.getAxData(0), lweCt.getAxData(0) + dim, lweRaised.getAxData(0)));
    // Level 0 of the body is kept.
    EXPECT_EQ(lweRaised.getBxData()[0], lweCt.getBxData()[0]);
    // Levels 1 through the top must be zero in both body and mask.
    for (u64 i = 1; i <= lweTop; ++i) {
        EXPECT_EQ(lweRaised.getBxData()[i], 0u);
        EXPECT_TRUE(std::all_of(lweRaised.getAxData(i), lweRaised.getAxData(i) + dim,
                                [](u64 w) { return w == 0; }));
    }

    // A fresh Bx holds zero too.
    for (const bool modUpBx : {false, true}) {
        // Both the plain and the mod-up forms of a fresh Bx start at zero.
        const Bx fresh(ctx, 2, modUpBx);
        for (u64 i = 0; i < 2; ++i) {
            const std::vector<u64> words = wordsOf(fresh.getData()->getPoly(i));
            EXPECT_EQ(words, std::vector<u64>(words.size(), 0));
        }
    }
}

// Fresh ciphertexts and plaintexts hold zero: a fresh ciphertext decrypts to
// 0 and adds nothing, a fresh plaintext multiplies to 0, a fresh LWE
// ciphertext decrypts to 0 and its stored form carries zeros only.
TEST_F(ContextMatchEntryTest, FreshObjectsAreZero) {
    // The context of the fresh objects.
    const Ctx &ctx = fx();
    // Top level, the level of ct.
    const u64 top = getEncryptionLevel(ctx);
    const SchemeKeys<EncryptionType::RLWE> keys(ctx);
    const Message m = message(ctx);
    // The real ciphertext the fresh objects are combined with.
    const RingCt ct = keys.encrypt({m}, top);
    // The all-zero message with m's slot count, the expected result for fresh objects.
    Message zero = m;
    for (auto &slot : zero)
        slot = 0;

    // Fresh ciphertext; all its words are zero, and it decrypts to zero under any key.
    const RingCt fresh(ctx, false, true);
    for (u64 i = 0; i < fresh.getNumPoly(); ++i)
        EXPECT_EQ(wordsOf(fresh.getPoly(i)), std::vector<u64>(wordsOf(fresh.getPoly(i)).size(), 0));
    EXPECT_LE(largestSlotError(keys.decrypt(fresh), {zero}), kContextMatchBound);
    RingCt sum(ctx, false, true);
    RingCt lowered(ctx, false, true);
    // Brings the fresh ciphertext to ct's level so that add accepts it. The sum must still decrypt
    // to m.
    HomEvaluator(ctx).levelDown(fresh, top, lowered);
    HomEvaluator(ctx).add(ct, lowered, sum);
    EXPECT_LE(largestSlotError(keys.decrypt(sum), {m}), kContextMatchBound);

    // Fresh plaintext raised to the top.
    Plaintext freshPt(ctx);
    // Raised to the top level, and still zero.
    freshPt.setLevel(top);
    EXPECT_TRUE(freshPt.isZero());
    RingCt product(ctx, false, true);
    // Multiplying by the zero plaintext gives an encryption of zero.
    HomEvaluator(ctx).multWithoutRescale(ct, freshPt, product);
    EXPECT_LE(largestSlotError(keys.decrypt(product), {zero}), kContextMatchBound);

    // LWE chain for the fresh LWE ciphertext.
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    const LWE::Ciphertext freshLwe(lwe);
    // Starts at 1.0, so a decrypt that left it untouched would fail the check.
    double value = 1.0;
    // A fresh LWE ciphertext decrypts to exactly 0.0 under a fresh key.
    LWE::Decryptor(lwe).decrypt(freshLwe, LWE::SecretKey(lwe), value);
    EXPECT_EQ(value, 0.0);
    std::stringstream stored;
    freshLwe.save(stored);
    LWE::Ciphertext loaded(lwe);
    // `loaded` first holds an encryption of 0.5. The load must replace its mask with the all-zero
    // one that was saved.
    LWE::Encryptor(lwe).encrypt(0.5, LWE::SecretKey(lwe), loaded);
    loaded.load(stored);
    const auto &mask = loaded.getAx().getData();
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](u64 w) { return w == 0; }));
}

// Ring to LWE: the LWE chain reads the message at its own scale factors.
TEST_F(ContextMatchEntryTest, UnPackAtAnotherScaleNamesTheLWEPreset) {
    // The ring preset whose LWE preset has the same name.
    const Ctx ring = makeContext(ParameterPreset::FGbD12L0);
    // FGbD12L0's primes read at FGfD12L0's level-0 scale.
    const Ctx rescaled = withScalesOf(ring, makeContext(ParameterPreset::FGfD12L0));
    // LWE chain the unpacked output belongs to.
    const auto lwe = LWE::makeContext(LWE::ParameterPreset::FGbD12L0);
    // Key of the rescaled ring.
    const RingKey key(rescaled);
    // Coefficient-encoded input read at FGfD12L0's level-0 scale.
    RingCt ct(rescaled, false, false);
    Encryptor(rescaled).encrypt(reals(rescaled), key, ct, 0, 0);
    // Output in the LWE chain.
    LWE::Ciphertext out(lwe);
    // The message is the setContext sentence, the level-0 scale detail between the rescaled ring
    // and the LWE chain, and a sentence naming the LWE preset made for the ring.
    expectThrowsMessage(
        [&] { RingPacker().unPackOneOutput(ct, out); },
        withDetail(kIncompatible, scaleDiffers(0, getDefaultScaleFactorList(rescaled)[0],
                                               LWE::getDefaultScaleFactorList(lwe)[0])) +
            " The LWE preset made for FGbD12L0 is FGbD12L0.");
    // Read at its own scale factors, the ring's ciphertext unpacks.
    const RingKey ringKey(ring);
    // Coefficients of the ring's own encryption; value 0 is checked after unpacking.
    const std::vector<double> values = reals(ring);
    RingCt own(ring, false, false);
    Encryptor(ring).encrypt(values, ringKey, own, 0, 0);
    // Read at its own scale factors, the ring's ciphertext unpacks.
    RingPacker().unPackOneOutput(own, out);
    double value = 0;
    // The LWE key comes from the ring key through genLWESecretKeyAfterUnPack; the output decrypts
    // to the first coefficient.
    LWE::Decryptor(lwe).decrypt(out, genLWESecretKeyAfterUnPack(lwe, ringKey), value);
    EXPECT_NEAR(value, values[0], kContextMatchBound);
}

// The modulus switch applies no scale compensation: the message comes out
// multiplied by 2^(sf_in[l - r] - sf_out[level - r]) (P / Q) (Q_r / P_r), P
// the product of the output's primes from the first one the chains do not
// share up to level, Q that of the input's up to l, Q_r and P_r those of the
// r top primes of each level, r the rescale counter.
TEST_F(ContextMatchEntryTest, SwitchModulusMultipliesByTheScaleAndModulusRatio) {
    // One row per switch: the chains, the input and output levels, the rescale counter, and the
    // expected factor.
    struct Row {
        // Row name, shown by SCOPED_TRACE.
        const char *name;
        // Input chain.
        Ctx from;
        // Output chain.
        Ctx to;
        // Input level l.
        u64 level_in;
        // Output level.
        u64 level_out;
        // Rescale counter r.
        int counter;
        // log2 of the factor, about
        double log2_factor;
    };
    // Row one shares prime 0 and switches at level 1, so `shared` is 1. The factor is 2^(sf_in[1]
    // - sf_out[1]) times p[1] / q[1], and the row expects its log2 near 0. The third row keeps
    // level_in 1 and raises level_out to 2. That adds p[2] to P, and the row expects a log2 near
    // 36.
    const std::vector<Row> rows = {
        {"2^40 to 2^36, level 1", forty(), thirtySix(), 1, 1, 0, 0.0},
        {"2^36 to 2^40, level 1", thirtySix(), forty(), 1, 1, 0, 0.0},
        {"2^40 at level 1 to 2^36 at level 2", forty(), thirtySix(), 1, 2, 0, 36.0},
        {"2^40 to 2^36, level 2, one rescaling owed", forty(), thirtySix(), 2, 2, 1, 0.0},
    };
    // For each row, encrypt in `from`, switch into `to`, and decrypt under the twin key.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const SchemeKeys<EncryptionType::RLWE> keys(row.from);
        // The twin key decrypts the switched output, since switchModulus keeps the secret.
        const RingKey target = twin(row.to, keys.key);
        const Message m = message(row.from);
        // Encrypted at level_in with the row's rescale counter.
        const RingCt in = keys.encrypt({m}, row.level_in, row.counter);
        // Fresh output in `to`, at level_out after the switch.
        RingCt out(row.to, false, true);
        // The switch itself, into the row's output level.
        RingPacker().switchModulus(in, out, row.level_out);

        const std::vector<u64> q = getPrimeList(row.from);
        const std::vector<u64> p = getPrimeList(row.to);
        const u64 r = static_cast<u64>(row.counter);
        // Counts the leading primes the two chains share; P and Q start at the first one they do
        // not.
        u64 shared = 0;
        while (q[shared] == p[shared])
            ++shared;
        // Scale exponent difference, taken r levels down on each side.
        double factor = std::exp2(getDefaultScaleFactorList(row.from)[row.level_in - r] -
                                  getDefaultScaleFactorList(row.to)[row.level_out - r]);
        // P: the output's primes from `shared` through level_out.
        for (u64 i = shared; i <= row.level_out; ++i)
            factor *= static_cast<double>(p[i]);
        // Divides by Q: the input's primes from `shared` through level_in.
        for (u64 i = shared; i <= row.level_in; ++i)
            factor /= static_cast<double>(q[i]);
        // For each owed rescaling, the top input prime over the top output prime, stepping down
        // one level each time.
        for (u64 i = 0; i < r; ++i)
            factor *= static_cast<double>(q[row.level_in - i]) /
                      static_cast<double>(p[row.level_out - i]);
        // The computed factor must match the row's log2 within 0.01.
        EXPECT_NEAR(std::log2(factor), row.log2_factor, 0.01);
        Message got;
        // Decrypts the switched output under the twin key.
        Decryptor(row.to).decrypt(out, target, got);
        // Expected: each slot of m times the factor.
        Message want = m;
        for (auto &slot : want)
            slot *= factor;
        // The tolerance grows with the factor, since the error is multiplied along with the
        // message.
        EXPECT_LE(largestSlotError({got}, {want}), 1e-6 * std::max(1.0, factor));
    }
}

} // namespace Quelt::test
