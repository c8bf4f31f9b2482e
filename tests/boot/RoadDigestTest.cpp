// Word-for-word digests of the bootstrap roads that need other contexts than
// FX (whose roads are in OutputDigestTest.cpp), each on the smallest context
// that runs it: degree-64 copies of the presets (PresetMirror.hpp) for the
// sparse-secret raise, the fast removeI road, coefficient bootstrapping and a
// full packed base modulus; a degree-64 outsourcing pair, plain and with the
// inner fast removeI road; FX with 2 and 4 secrets for the multi-secret and
// batch roads; and two-secret copies of FGf for the multi-secret fast removeI
// roads, on FGf's own chain and outsourced to FGfO. Every key set is drawn
// after reseeding and every input under its own seed, so a run reproduces
// every word, on every kernel path.

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/RingPacker.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SecretKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/FastRoadKeys.hpp"
#include "boot/MultiSecretFastRoad.hpp"
#include "boot/OutputDigest.hpp"
#include "boot/PresetBootKeys.hpp"
#include "boot/PresetMirror.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {
namespace {

using Ciphertext = HomEvaluator::Ciphertext;
using Ciphertexts = std::vector<Ciphertext>;
using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
using MSRLWEKey = SecretKeyBase<EncryptionType::MSRLWE>;
using RingSecretKey = SecretKeyBase<EncryptionType::RLWE>;

// The message of `seed` on 2^log_slots slots, both parts uniform in [-1, 1]
// (the imaginary parts 0 when `real`).
Message messageOf(u64 seed, u64 log_slots, bool real = false) {
    // The message generator is local and seeded from `seed` alone, so the message does not depend
    // on any draws made earlier in the run.
    std::mt19937_64 rng(seed);
    return randomBootMessage(rng, log_slots, 1.0, real);
}

// Reseeds the shared UniformRandomBitGenerator instance from `seed` and fixed words, so the draws
// of the next encryption depend only on `seed` and not on what was drawn before.
void seedEncryption(u64 seed) {
    UniformRandomBitGenerator::getInstance().setSeed({seed, 7, 11, 13});
}

// The message of `seed` on every slot of the keys' context, encrypted at
// `level` with their secret key under its own seed.
template <class Keys>
Ciphertext inputOf(const Keys &keys, u64 seed, u64 level, bool real = false) {
    // Draws one message value per slot of the context; `real` passes through so the imaginary
    // parts come out zero.
    const Message m = messageOf(seed, getLogFullSlots(keys.ctx), real);
    // Seeding comes after the message is built and right before encrypting, so nothing drawn in
    // between can shift the encryption's draws.
    seedEncryption(seed);
    Ciphertext ct(keys.ctx, false, true);
    // `Keys` only needs ctx and secret_key members, which lets a local aggregate of references
    // stand in for a full key set, as MultiSecretFastRemoveIRoads does.
    Encryptor(keys.ctx).encrypt(m, keys.secret_key, ct, level, 0);
    return ct;
}

// Values uniform in [-1/2, 1/2] in the coefficients, encrypted at level 0 in
// coefficient form under the seed.
template <class Keys>
Ciphertext coefficientInputOf(const Keys &keys, u64 seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-0.5, 0.5);
    // Draws one value per coefficient, getDegree(keys.ctx) of them, which is 64 on the degree-64
    // copies.
    std::vector<double> values(getDegree(keys.ctx));
    for (double &x : values)
        x = unit(rng);
    seedEncryption(seed);
    Ciphertext ct(keys.ctx, false, true);
    // Uses the vector-of-doubles overload of encrypt at level 0, the level coefficient
    // bootstrapping starts from.
    Encryptor(keys.ctx).encrypt(values, keys.secret_key, ct, 0, 0);
    return ct;
}

// `value` after the calling thread's generator is reseeded: the keys made
// from it next are the same on every run.
template <class T>
const T &reseeded(const T &value) {
    // Meant for constructor initializer lists: the reseed runs while the first member is
    // initialized, so every member and key drawn after it starts from the fixed state. Reordering
    // the member declarations would move the draws.
    reseed();
    return value;
}

// Keys made right after reseeding (the contexts are made before).
template <class Keys, class... Args>
std::unique_ptr<Keys> seededKeys(const Args &...args) {
    // The arguments are fully built before the reseed runs, so only the key construction draws
    // from the fresh state.
    reseed();
    return std::make_unique<Keys>(args...);
}

// A degree-64 copy of a preset with the copy of its sparse companion where
// it has one.
std::unique_ptr<PresetBootKeys> mirrorKeys(ParameterPreset preset) {
    // The mirror contexts are built here, before seededKeys reseeds, so their construction cannot
    // shift the key draws.
    const auto ctx = presetMirror(preset);
    // A sparse companion is built only when the mirrored context supports sparse secret
    // encapsulation; otherwise the keys get nullptr.
    const auto sparse =
        isSparseSecretEncapsulationSupported(ctx)
            ? presetMirror(getSparseParameterPresetFor(preset), {6, 4, false, false, ""})
            : nullptr;
    return seededKeys<PresetBootKeys>(ctx, sparse, nullptr);
}

// The one-output, two-output and coefficient-input forms of a bootstrapper
// over `keys`, named after `prefix`; `real` and `extended` add those forms.
template <class Keys>
void addRingForms(DigestCases<> &cases, const std::string &prefix, const Keys &keys,
                  const Bootstrapper &boot, bool real, bool extended) {
    // Pointers are captured, not references, because each lambda is copied into a std::function
    // stored in `cases` and runs later inside expectDigests. `keys` and `boot` must therefore
    // outlive `cases`.
    const Keys *k = &keys;
    const Bootstrapper *b = &boot;
    const auto blank = [k] { return Ciphertext(k->ctx, false, true); };
    // The name is the prefix plus the form; for example, "FGd " + "complex" gives "FGd complex",
    // which must match a key in the expected digest list.
    const auto add = [&cases, &prefix](const char *name, std::function<Ciphertexts()> run) {
        cases.push_back({prefix + name, std::move(run)});
    };
    // Each form encrypts under its own seed (1 to 6), so the forms' inputs differ and none depends
    // on the order in which the cases run.
    add("complex", [k, b, blank] {
        Ciphertext out = blank();
        b->bootstrap(inputOf(*k, 1, 3), out, true);
        return Ciphertexts{out};
    });
    add("two outputs", [k, b, blank] {
        Ciphertext re = blank(), im = blank();
        b->bootstrap(inputOf(*k, 2, 3), re, im, 1.0);
        return Ciphertexts{re, im};
    });
    add("slotToCoeff and halfBoot", [k, b, blank] {
        Ciphertext c = blank(), out = blank(), re = blank(), im = blank();
        // Both halfBoot calls start from the same c, and the intermediate c is digested too.
        b->slotToCoeff(inputOf(*k, 3, 3), c);
        b->halfBoot(c, out, true, false);
        b->halfBoot(c, re, im);
        return Ciphertexts{c, out, re, im};
    });
    if (real)
        add("real", [k, b, blank] {
            Ciphertext out = blank();
            // Seed 4 with `real` set gives an input whose imaginary parts are zero, bootstrapped
            // with the last flag false.
            b->bootstrap(inputOf(*k, 4, 3, true), out, false);
            return Ciphertexts{out};
        });
    if (extended)
        add("extended", [k, b, blank] {
            Ciphertext out = blank(), re = blank(), im = blank();
            // The extended forms start from level 4 rather than 3, and seeds 5 and 6 give the two
            // calls separate inputs.
            b->bootstrapExtended(inputOf(*k, 5, 4), out, true);
            b->bootstrapExtended(inputOf(*k, 6, 4), re, im);
            return Ciphertexts{out, re, im};
        });
}

} // namespace

TEST(RoadDigestTest, SparseSecretRaise) {
    // mirrorKeys builds the degree-64 FGd copy together with its sparse companion.
    const auto keys = mirrorKeys(ParameterPreset::FGd);
    const auto boot = keys->bootstrapper();
    DigestCases<> cases;
    addRingForms(cases, "FGd ", *keys, *boot, true, true);
    // The expected names are exactly those addRingForms builds with the prefix "FGd " and both
    // extra forms switched on.
    expectDigests(cases, {
                             {"FGd complex", 0x933733c5c2749ce7ULL},
                             {"FGd two outputs", 0x61b26c02c00be244ULL},
                             {"FGd slotToCoeff and halfBoot", 0x3dbd73493b1e00eeULL},
                             {"FGd real", 0xaf36ebd467a1e321ULL},
                             {"FGd extended", 0x9d651d386520cfdbULL},
                         });
}

// FGSb (sparse secret, re-remove-I): the complex forms take the fast removeI
// road, which can keep the conjugate-invariant result.
TEST(RoadDigestTest, FastRemoveI) {
    const FastRoadKeys::Contexts contexts = FastRoadKeys::mirrorContexts(ParameterPreset::FGSb);
    // The keys are drawn right after a reseed from the mirrored FGSb contexts; the three numbers
    // go to FastRoadKeys as they stand.
    const auto keys = seededKeys<FastRoadKeys>(contexts, u64{5}, u64{8}, u64{16});
    const auto boot = keys->bootstrapper();
    DigestCases<> cases;
    addRingForms(cases, "FGSb ", *keys, *boot, true, true);
    // This follows the same slotToCoeff path as the third form, but with seed 7 and the last
    // halfBoot flag true. The lambda takes the locals by reference, which holds because
    // expectDigests runs within this test body.
    cases.emplace_back("FGSb halfBoot keeping the real part", [&] {
        Ciphertext c(keys->ctx, false, true), kept(keys->ctx, false, true);
        boot->slotToCoeff(inputOf(*keys, 7, 3), c);
        boot->halfBoot(c, kept, true, true);
        return Ciphertexts{kept};
    });
    expectDigests(cases, {
                             {"FGSb complex", 0x3dd7b6c81745c6afULL},
                             {"FGSb two outputs", 0xbd71b210c651fc21ULL},
                             {"FGSb slotToCoeff and halfBoot", 0x745e27fdbf617565ULL},
                             {"FGSb real", 0xbeb198ed145c4006ULL},
                             {"FGSb extended", 0xceed859262b919faULL},
                             {"FGSb halfBoot keeping the real part", 0xf856913d7c012fc1ULL},
                         });
}

// Coefficient bootstrapping: the slots' message from level 0 (CoeffToSlot
// first, SlotToCoeff last), through the sparse secret (FTxCOEFF) and through
// the sparse secret and the fast removeI road (FGCa).
TEST(RoadDigestTest, CoefficientBootstrapping) {
    const auto keys = mirrorKeys(ParameterPreset::FTxCOEFF);
    const auto boot = keys->bootstrapper();
    // A second, separate key set on the FGCa fast-road contexts, drawn after its own reseed.
    const FastRoadKeys::Contexts contexts = FastRoadKeys::mirrorContexts(ParameterPreset::FGCa);
    const auto fast = seededKeys<FastRoadKeys>(contexts, u64{5}, u64{8}, u64{16});
    const auto fast_boot = fast->bootstrapper();
    DigestCases<> cases = {
        {"FTxCOEFF complex",
         [&] {
             Ciphertext out(keys->ctx, false, true);
             // The input is encrypted at level 0, since this road starts there.
             boot->bootstrap(inputOf(*keys, 1, 0), out, true);
             return Ciphertexts{out};
         }},
        {"FTxCOEFF two outputs",
         [&] {
             // The complex result at half the scale, split by conjugation.
             Ciphertext re(keys->ctx, false, true), im(keys->ctx, false, true);
             boot->bootstrap(inputOf(*keys, 2, 0), re, im, 1.0);
             return Ciphertexts{re, im};
         }},
        {"FTxCOEFF halfBoot",
         [&] {
             Ciphertext out(keys->ctx, false, true);
             Ciphertext re(keys->ctx, false, true), im(keys->ctx, false, true);
             // One coefficient-encoded input feeds both halfBoot forms, so the two results come
             // from the same ciphertext.
             const Ciphertext in = coefficientInputOf(*keys, 4);
             boot->halfBoot(in, out, true, false);
             boot->halfBoot(in, re, im);
             return Ciphertexts{out, re, im};
         }},
        {"FGCa fast removeI two outputs",
         [&] {
             Ciphertext re(fast->ctx, false, true), im(fast->ctx, false, true);
             // Same call shape as the FTxCOEFF two-output case, but on the fast road's keys,
             // context and bootstrapper.
             fast_boot->bootstrap(inputOf(*fast, 5, 0), re, im, 1.0);
             return Ciphertexts{re, im};
         }},
        {"FGCa fast removeI complex",
         [&] {
             Ciphertext out(fast->ctx, false, true);
             fast_boot->bootstrap(inputOf(*fast, 3, 0), out, true);
             return Ciphertexts{out};
         }},
    };
    expectDigests(cases, {
                             {"FTxCOEFF complex", 0xe3ddee417c22239fULL},
                             {"FTxCOEFF two outputs", 0xa91e67c06b304fa1ULL},
                             {"FTxCOEFF halfBoot", 0x3da665ede1eb375bULL},
                             {"FGCa fast removeI two outputs", 0x1218fdc3ae4ff0bfULL},
                             {"FGCa fast removeI complex", 0x2e243137f255ece7ULL},
                         });
}

// Discrete_G8: the multiplier before SlotToCoeff is applied inside it, or
// not at all when the mode is off.
TEST(RoadDigestTest, FullPackedBaseModulus) {
    const auto keys = mirrorKeys(ParameterPreset::Discrete_G8);
    const auto boot = keys->bootstrapper();
    DigestCases<> cases = {
        {"Discrete_G8 complex and real",
         [&] {
             Ciphertext out(keys->ctx, false, true), real(keys->ctx, false, true);
             boot->bootstrap(inputOf(*keys, 1, 3), out, true);
             boot->bootstrap(inputOf(*keys, 2, 3, true), real, false);
             return Ciphertexts{out, real};
         }},
        {"Discrete_G8 without the multiplication before SlotToCoeff",
         [&] {
             // A second bootstrapper over the same keys has the mode turned off, so the first
             // case's bootstrapper keeps its default setting whatever order the cases run in.
             const auto other = keys->bootstrapper();
             other->setStatusUseMultiplyConstBeforeS2C(false);
             Ciphertext out(keys->ctx, false, true);
             other->bootstrap(inputOf(*keys, 3, 3), out, true);
             return Ciphertexts{out};
         }},
    };
    expectDigests(cases, {
                             {"Discrete_G8 complex and real", 0x6e35237f8a2c627bULL},
                             {"Discrete_G8 without the multiplication before SlotToCoeff",
                              0xad47b870deff6e7cULL},
                         });
}

// The outsourced road through a degree-64 pair: FX as FGe (outer) and FX as
// FGeO with prime 12 replaced (inner, see FxOutsourcing), one secret; then a
// copy of FGf whose inner FGfO takes the fast removeI road.
TEST(RoadDigestTest, OutsourcedRoads) {
    // The test context's parameters are changed so its preset and name read FGe and outsourced
    // bootstrapping is on.
    const auto outer_ctx = withParameter(fxContext(), [](Parameter &p) {
        p.preset = ParameterPreset::FGe;
        p.name = "FGe";
        p.outsourced_bootstrap = true;
    });
    const auto inner_ctx = FxOutsourcing::innerContext();
    const auto outer = seededKeys<PresetBootKeys>(outer_ctx, nullptr, nullptr);
    // The inner key set is given the outer set's secret key, and its draws start from a reseed
    // made after the outer set was built.
    const auto inner = seededKeys<PresetBootKeys>(inner_ctx, nullptr, &outer->secret_key);
    const auto boot = outer->bootstrapper();
    // Outsourcing is enabled before any case runs, so every "FX pair" case goes through the inner
    // bootstrapper.
    boot->enableOutsourcing(*inner->bootstrapper());

    const auto fgf = mirrorKeys(ParameterPreset::FGf);
    // The FGf secret's coefficients are handed to the FGfO fast-road keys, so both sides are built
    // from that one secret.
    const std::vector<int> secret = PresetBootKeys::coefficients(fgf->secret_key);
    const FastRoadKeys::Contexts contexts = FastRoadKeys::mirrorContexts(ParameterPreset::FGfO);
    const auto fgfo = seededKeys<FastRoadKeys>(contexts, u64{5}, u64{8}, u64{16}, &secret);
    const auto fast_boot = fgf->bootstrapper();
    // The FGf copy's bootstrapper sends its inner work to FGfO's fast-road bootstrapper.
    fast_boot->enableOutsourcing(*fgfo->bootstrapper());

    DigestCases<> cases;
    addRingForms(cases, "FX pair ", *outer, *boot, true, true);
    cases.emplace_back("FX pair integerToRootsBootstrap", [&] {
        Ciphertext out(outer_ctx, false, true), re(outer_ctx, false, true),
            im(outer_ctx, false, true);
        // Both integerToRootsBootstrap forms take seed 8 with real input, so they start from the
        // same ciphertext.
        boot->integerToRootsBootstrap(inputOf(*outer, 8, 3, true), out);
        boot->integerToRootsBootstrap(inputOf(*outer, 8, 3, true), re, im);
        return Ciphertexts{out, re, im};
    });
    cases.emplace_back("FGf through FGfO fast removeI complex", [&] {
        Ciphertext out(fgf->ctx, false, true);
        fast_boot->bootstrap(inputOf(*fgf, 9, 3), out, true);
        return Ciphertexts{out};
    });
    cases.emplace_back("FGf through FGfO fast removeI two outputs", [&] {
        Ciphertext re(fgf->ctx, false, true), im(fgf->ctx, false, true);
        fast_boot->bootstrap(inputOf(*fgf, 10, 3), re, im, 1.0);
        return Ciphertexts{re, im};
    });
    expectDigests(cases, {
                             {"FX pair complex", 0x63632c3f1f76104cULL},
                             {"FX pair two outputs", 0x1304350d382f94aaULL},
                             {"FX pair slotToCoeff and halfBoot", 0x8bd0c25fc92efb59ULL},
                             {"FX pair real", 0x37198d6b6ec27f31ULL},
                             {"FX pair extended", 0x716842ac04204a44ULL},
                             {"FX pair integerToRootsBootstrap", 0xa9fde4c05f17aabdULL},
                             {"FGf through FGfO fast removeI complex", 0xf6e4cbed59e8e381ULL},
                             {"FGf through FGfO fast removeI two outputs", 0x214bde664f26f8b7ULL},
                         });
}

namespace {

// ---- Multi-secret and batch roads ---------------------------------------------------------

constexpr u64 kRoadDigestLogSlots = 5; // FX: 32 slots

// The single-secret side: a key of `ctx` with its multiplication and
// conjugation keys (and with `rotations` its rotation keys and those of
// bootstrapping), an evaluator and the Interpolator over it.
struct SingleSide {
    // ctx is initialized through reseeded first, so secret_key and pack, declared after it, are
    // drawn from the reseeded generator.
    explicit SingleSide(const std::shared_ptr<ContextContent> &context, bool rotations = false)
        : ctx(reseeded(context)), secret_key(ctx), pack(ctx) {
        const KeyGenerator generator(ctx, secret_key, pack);
        generator.genMultKey();
        generator.genConjKey();
        // Rotation keys are made only on request, and the bootstrap rotation keys cover
        // kRoadDigestLogSlots = 5.
        if (rotations) {
            generator.genRotKeyBundle();
            generator.genRotKeysForBootstrap(kRoadDigestLogSlots, false);
        }
        // The evaluator is built only after every requested key is in `pack`.
        eval = std::make_unique<HomEvaluator>(ctx, pack);
        interp = std::make_unique<Interpolator>(*eval);
    }
    // The message of `seed` encrypted at `level`.
    Ciphertext encrypt(u64 seed, u64 level) const {
        const Message m = messageOf(seed, kRoadDigestLogSlots);
        seedEncryption(seed);
        Ciphertext ct(ctx, false, true);
        Encryptor(ctx).encrypt(m, secret_key, ct, level, 0);
        return ct;
    }
    // Encrypts n inputs with consecutive seeds; for example, batch(1, 2, 3) encrypts seeds 1 and 2
    // at level 3.
    Ciphertexts batch(u64 first_seed, u64 n, u64 level) const {
        Ciphertexts out;
        for (u64 i = 0; i < n; ++i)
            out.push_back(encrypt(first_seed + i, level));
        return out;
    }

    std::shared_ptr<ContextContent> ctx;
    RingSecretKey secret_key;
    KeyPack pack;
    std::unique_ptr<HomEvaluator> eval;
    std::unique_ptr<Interpolator> interp;
};

// The multi-secret side over `contexts` (of 2, 4, ... secrets, the last the
// bootstrapper's): a key per context, the last context's conjugation,
// rotation and bootstrap rotation keys, the bootstrapper and the switch
// bundle from the single-secret side.
struct MultiSide {
    // contexts is the only member in the initializer list, so the reseed happens before any key
    // below is drawn.
    MultiSide(const SingleSide &single, const std::vector<std::shared_ptr<ContextContent>> &all)
        : contexts(reseeded(all)) {
        // One multi-secret key is made per context, in the order given; only the last context gets
        // conjugation and rotation keys.
        for (const auto &c : contexts)
            keys.emplace_back(c);
        const auto &ctx = contexts.back();
        pack = std::make_unique<KeyPack>(ctx);
        const KeyGenerator generator(ctx, keys.back(), *pack);
        generator.genConjKey();
        generator.genRotKeyBundle();
        generator.genRotKeysForBootstrap(kRoadDigestLogSlots, false);
        eval = std::make_unique<HomEvaluator>(ctx, *pack);
        boot = std::make_unique<Bootstrapper>(*eval, false);
        // The switch bundle is generated over the single-secret context from the single secret key
        // and every multi-secret key, and is drawn last, after the evaluation keys.
        bundle = std::make_unique<MultiSecretSwitchKeyBundle>(
            KeyGenerator(single.ctx).genMultiSecretSwitchKeyBundle(single.secret_key, keys));
    }
    // The messages of `seed` (one per secret) encrypted at `level`.
    MsCiphertext encrypt(u64 seed, u64 level) const {
        std::mt19937_64 rng(seed);
        // One message per secret of the last context, all drawn from the single generator seeded
        // with `seed`.
        const Messages m = randomMessages(kRoadDigestLogSlots, getNumSecret(contexts.back()), rng);
        seedEncryption(seed);
        MsCiphertext ct(contexts.back(), false, true);
        Encryptor(contexts.back()).encrypt(m, keys.back(), ct, level, 0);
        return ct;
    }

    std::vector<std::shared_ptr<ContextContent>> contexts;
    std::vector<MSRLWEKey> keys;
    std::unique_ptr<KeyPack> pack;
    std::unique_ptr<HomEvaluator> eval;
    std::unique_ptr<Bootstrapper> boot;
    std::unique_ptr<MultiSecretSwitchKeyBundle> bundle;
};

// FX with 2, 4, ..., `secrets` secrets, `change` applied to each.
std::vector<std::shared_ptr<ContextContent>>
fxSecrets(u64 secrets, const std::function<void(Parameter &)> &change) {
    std::vector<std::shared_ptr<ContextContent>> out;
    // k doubles from 2, so secrets 4 gives contexts of 2 and 4 secrets, and secrets 2 gives one
    // context.
    for (u64 k = 2; k <= secrets; k *= 2) {
        const auto ctx =
            makeContext(ParameterPreset::FX, "FXNS" + std::to_string(k), k, false, false);
        // With no change given, the preset context is used as made.
        out.push_back(change ? withParameter(ctx, change) : ctx);
    }
    return out;
}

// A bootstrapper over the side's evaluator whose output evaluator is the
// single side's, set by the multi-secret fast removeI enable operation with
// empty ring-switch keys (a context without re-remove-I never reads them).
std::unique_ptr<Bootstrapper> withOutputEvaluator(const MultiSide &side, const SingleSide &single) {
    // These are function-local statics, so both contexts are made on the first call and shared by
    // every later call.
    static const auto embed = makeContext(ParameterPreset::FX, "FXembed", 1, false, true);
    static const auto real = makeContext(ParameterPreset::FX, "FXreal", 1, true, false);
    // A fresh bootstrapper over the side's evaluator, so side.boot itself is not touched by the
    // enable call below.
    auto boot = std::make_unique<Bootstrapper>(*side.eval, false);
    boot->enableFastRemoveIMSRLWE(embed, single.ctx, real, RingSwitchKey(embed),
                                  RingSwitchKey(embed), *single.interp, *single.eval);
    return boot;
}

} // namespace

TEST(RoadDigestTest, MultiSecretRoads) {
    // One single side serves all three multi sides; each multi side reseeds before drawing its own
    // keys.
    const SingleSide single(fxContext());
    const MultiSide two(single, fxSecrets(2, nullptr));
    const MultiSide four(single, fxSecrets(4, nullptr));
    // The same two-secret contexts with double_hoisting set, for the optimized MStoSS road.
    const MultiSide hoisting(single, fxSecrets(2, [](Parameter &p) { p.double_hoisting = true; }));
    const auto two_out = withOutputEvaluator(two, single);
    // A bootstrapper over the two-secret evaluator for 5 log slots, used only by the single-step
    // calls below.
    Bootstrapper steps(*two.eval, kRoadDigestLogSlots, false);
    // The values 1, 3 and 5 are the endpoints of the three single steps in the MSRLWE case.
    steps.makeBootConstants(kRoadDigestLogSlots, {1, 3, 5});
    const Interpolator &interp = *single.interp;
    DigestCases<> cases = {
        {"bootstrapMStoSS of 2 secrets",
         [&] {
             Ciphertexts out;
             // The MStoSS bundle is taken out of the side's switch bundle, and the single side's
             // interpolator is passed in.
             two.boot->bootstrapMStoSS(two.encrypt(1, 3), two.bundle->getMStoSSKeyBundle(), interp,
                                       out);
             return out;
         }},
        {"bootstrapMStoSS of 4 secrets from the top level",
         [&] {
             Ciphertexts out;
             // The four-secret input starts at the test context's top encryption level instead of
             // level 3.
             four.boot->bootstrapMStoSS(four.encrypt(2, getEncryptionLevel(fxContext())),
                                        four.bundle->getMStoSSKeyBundle(), interp, out);
             return out;
         }},
        {"bootstrapMStoSS two outputs",
         [&] {
             Ciphertexts re, im;
             two_out->bootstrapMStoSS(two.encrypt(3, 3), two.bundle->getMStoSSKeyBundle(), interp,
                                      re, im);
             // Real parts go first, then imaginary parts, in one list, so a single digest covers
             // both.
             re.insert(re.end(), im.begin(), im.end());
             return re;
         }},
        {"bootstrapMStoSSOptimized",
         [&] {
             Ciphertexts out;
             hoisting.boot->bootstrapMStoSSOptimized(
                 hoisting.encrypt(4, 3), hoisting.bundle->getMStoSSKeyBundle(), interp, out);
             return out;
         }},
    };
    DigestCases<EncryptionType::MSRLWE> ms_cases = {
        {"slotToCoeffSingleStepMSRLWE",
         [&] {
             // Each output feeds the next call, and the pairs (3, 5), (1, 3), (0, 1) together
             // cover 0 to 5, each starting where the next one ends.
             std::vector<MsCiphertext> outs(3, MsCiphertext(two.contexts.back(), false, true));
             steps.slotToCoeffSingleStepMSRLWE(two.encrypt(5, 3), outs[0], {3, 5});
             steps.slotToCoeffSingleStepMSRLWE(outs[0], outs[1], {1, 3});
             steps.slotToCoeffSingleStepMSRLWE(outs[1], outs[2], {0, 1});
             return outs;
         }},
    };
    expectDigests(cases,
                  {
                      {"bootstrapMStoSS of 2 secrets", 0xd23ad0c7b4c6ac9fULL},
                      {"bootstrapMStoSS of 4 secrets from the top level", 0x35381d408450c2ecULL},
                      {"bootstrapMStoSS two outputs", 0x89bd958605714e30ULL},
                      {"bootstrapMStoSSOptimized", 0xf0790c18fdd6f36bULL},
                  });
    // MSRLWE results are checked through their own DigestCases type.
    expectDigests(ms_cases, {{"slotToCoeffSingleStepMSRLWE", 0xcc8a4197aae2c99fULL}});
}

TEST(RoadDigestTest, BatchRoads) {
    const SingleSide single(fxContext());
    // Every context of both batch sides gets batch_bootstrap set.
    const auto batchFlag = [](Parameter &p) { p.batch_bootstrap = true; };
    const MultiSide two(single, fxSecrets(2, batchFlag));
    const MultiSide four(single, fxSecrets(4, batchFlag));
    const auto two_out = withOutputEvaluator(two, single);
    const Interpolator &interp = *single.interp;
    const u64 top = getEncryptionLevel(fxContext());
    DigestCases<> cases = {
        {"batchBootstrap of 2",
         [&] {
             Ciphertexts out;
             // Two single-secret inputs (seeds 1 and 2) are bootstrapped through the two-secret
             // side.
             two.boot->batchBootstrap(single.batch(1, 2, 3), *two.bundle, interp, out, false);
             return out;
         }},
        {"batchBootstrap of 4 and of 3 into 4 secrets",
         [&] {
             Ciphertexts out, three;
             // Four top-level inputs fill the four-secret side, then three inputs (seeds 7 to 9)
             // form a batch shorter than the secret count.
             four.boot->batchBootstrap(single.batch(3, 4, top), *four.bundle, interp, out, false);
             four.boot->batchBootstrap(single.batch(7, 3, 3), *four.bundle, interp, three, false);
             out.insert(out.end(), three.begin(), three.end());
             return out;
         }},
        {"batchBootstrap of coefficient-encoded inputs",
         [&] {
             Ciphertexts out;
             // Coefficient-encoded inputs (seeds 10 and 11) go through the same two-secret batch
             // road.
             two.boot->batchBootstrap(
                 {coefficientInputOf(single, 10), coefficientInputOf(single, 11)}, *two.bundle,
                 interp, out, false);
             return out;
         }},
        {"batchBootstrap two outputs",
         [&] {
             Ciphertexts re, im;
             two_out->batchBootstrap(single.batch(12, 2, 3), *two.bundle, interp, re, im);
             re.insert(re.end(), im.begin(), im.end());
             return re;
         }},
        {"batchBootstrapExtended",
         [&] {
             Ciphertexts out, re, im;
             // The extended forms take top-level inputs, seeds 14–15 for the single output and
             // 16–17 for the split output.
             two_out->batchBootstrapExtended(single.batch(14, 2, top), *two.bundle, interp, out);
             two_out->batchBootstrapExtended(single.batch(16, 2, top), *two.bundle, interp, re, im);
             out.insert(out.end(), re.begin(), re.end());
             out.insert(out.end(), im.begin(), im.end());
             return out;
         }},
    };
    expectDigests(cases,
                  {
                      {"batchBootstrap of 2", 0x49360d1231143f54ULL},
                      {"batchBootstrap of 4 and of 3 into 4 secrets", 0xc5b5d2b5d93ce607ULL},
                      {"batchBootstrap of coefficient-encoded inputs", 0x3b358e3c371bbd48ULL},
                      {"batchBootstrap two outputs", 0x0bcd42685c29c6cfULL},
                      {"batchBootstrapExtended", 0x29c29cc316e9a49cULL},
                  });
}

// A degree-64 copy of FTxCOEFF (coefficient bootstrapping, the batch flag):
// the single-secret road needs its rotation keys as well.
TEST(RoadDigestTest, CoefficientBatchRoad) {
    // The single side runs over a one-secret ring mirror with rotation keys, and the multi side
    // over the two-secret mirror.
    const SingleSide single(ringMirror(ParameterPreset::FTxCOEFF, 1, Ring::Main), true);
    const MultiSide two(single, {ringMirror(ParameterPreset::FTxCOEFF, 2, Ring::Main)});
    const Interpolator &interp = *single.interp;
    DigestCases<> cases = {
        {"coefficient batchBootstrap of slot-encoded inputs",
         [&] {
             Ciphertexts out;
             // Slot-encoded inputs at level 0, seeds 1 and 2.
             two.boot->batchBootstrap(single.batch(1, 2, 0), *two.bundle, interp, out, false);
             return out;
         }},
        {"coefficient batchBootstrap of coefficient-encoded inputs",
         [&] {
             Ciphertexts out;
             two.boot->batchBootstrap(
                 {coefficientInputOf(single, 3), coefficientInputOf(single, 4)}, *two.bundle,
                 interp, out, false);
             return out;
         }},
    };
    expectDigests(
        cases,
        {
            {"coefficient batchBootstrap of slot-encoded inputs", 0xbae6b751d6c947b8ULL},
            {"coefficient batchBootstrap of coefficient-encoded inputs", 0x9f4e0b82f1b0e26aULL},
        });
}

// ---- Multi-secret fast removeI roads ------------------------------------------------------
TEST(RoadDigestTest, MultiSecretFastRemoveIRoads) {
    // Two fixtures are built: one on FGf's own chain and one outsourced to FGfO, chosen by the
    // constructor flag.
    const MultiSecretFastRoad own(false);
    const MultiSecretFastRoad outsourced(true);
    // inputOf only reads ctx and secret_key, so a local aggregate of references to the fixture's
    // members stands in for a key set. Each call yields the inputs of seed and seed + 1.
    const auto two = [](const MultiSecretFastRoad &road, u64 seed, u64 level) {
        struct Keys {
            const std::shared_ptr<ContextContent> &ctx;
            const RingSecretKey &secret_key;
        } keys{road.ctx, *road.secret_key};
        return Ciphertexts{inputOf(keys, seed, level), inputOf(keys, seed + 1, level)};
    };
    DigestCases<> cases;
    // The loop adds the same three batch cases to both fixtures, with names prefixed by the
    // fixture.
    for (const auto &[name, road] : {std::pair{std::string("FGf "), &own},
                                     std::pair{std::string("FGf through FGfO "), &outsourced}}) {
        // r points at own or outsourced, which live for the whole test, so the lambdas capture
        // that pointer rather than the loop's binding.
        const MultiSecretFastRoad *r = road;
        cases.push_back({name + "batchBootstrap", [r, two] {
                             Ciphertexts out;
                             // Seeds 1–2 at level 3 here; the later cases use 3–4 at level 3, then
                             // 5–6 and 7–8 at level 4 for the extended forms.
                             r->boot->batchBootstrap(two(*r, 1, 3), *r->bundle, *r->interp, out,
                                                     false);
                             return out;
                         }});
        cases.push_back({name + "batchBootstrap two outputs", [r, two] {
                             Ciphertexts re, im;
                             r->boot->batchBootstrap(two(*r, 3, 3), *r->bundle, *r->interp, re, im);
                             re.insert(re.end(), im.begin(), im.end());
                             return re;
                         }});
        cases.push_back(
            {name + "batchBootstrapExtended", [r, two] {
                 Ciphertexts out, re, im;
                 r->boot->batchBootstrapExtended(two(*r, 5, 4), *r->bundle, *r->interp, out);
                 r->boot->batchBootstrapExtended(two(*r, 7, 4), *r->bundle, *r->interp, re, im);
                 out.insert(out.end(), re.begin(), re.end());
                 out.insert(out.end(), im.begin(), im.end());
                 return out;
             }});
    }
    cases.push_back({"FGf batchBootstrap of conjugate-invariant results", [&] {
                         // enableConjInvOutput changes own.boot, and it stays enabled for every
                         // own case that runs after this one.
                         own.boot->enableConjInvOutput(own.real);
                         Ciphertexts out;
                         own.boot->batchBootstrap(two(own, 9, 3), *own.bundle, *own.interp, out,
                                                  true);
                         return out;
                     }});
    cases.push_back({"FGf bootstrapMStoSS", [&] {
                         Ciphertexts out;
                         // The fixture's prepared multi-secret ciphertext is the input, so both
                         // MStoSS cases of a fixture start from the same ciphertext.
                         own.boot->bootstrapMStoSS(*own.ms_ct, own.bundle->getMStoSSKeyBundle(),
                                                   *own.interp, out);
                         return out;
                     }});
    cases.push_back({"FGf bootstrapMStoSS two outputs", [&] {
                         Ciphertexts re, im;
                         own.boot->bootstrapMStoSS(*own.ms_ct, own.bundle->getMStoSSKeyBundle(),
                                                   *own.interp, re, im);
                         re.insert(re.end(), im.begin(), im.end());
                         return re;
                     }});
    cases.push_back({"FGf through FGfO bootstrapMStoSS", [&] {
                         Ciphertexts out;
                         outsourced.boot->bootstrapMStoSS(*outsourced.ms_ct,
                                                          outsourced.bundle->getMStoSSKeyBundle(),
                                                          *outsourced.interp, out);
                         return out;
                     }});
    cases.push_back({"FGf through FGfO bootstrapMStoSS two outputs", [&] {
                         Ciphertexts re, im;
                         outsourced.boot->bootstrapMStoSS(*outsourced.ms_ct,
                                                          outsourced.bundle->getMStoSSKeyBundle(),
                                                          *outsourced.interp, re, im);
                         re.insert(re.end(), im.begin(), im.end());
                         return re;
                     }});
    expectDigests(cases,
                  {
                      {"FGf batchBootstrap", 0x06042e7dae19e229ULL},
                      {"FGf batchBootstrap two outputs", 0x96d40ff50c488d2cULL},
                      {"FGf batchBootstrapExtended", 0xc50860a3e1b9270fULL},
                      {"FGf through FGfO batchBootstrap", 0xb6900d163862d035ULL},
                      {"FGf through FGfO batchBootstrap two outputs", 0xd28f68b9b6a1e192ULL},
                      {"FGf through FGfO batchBootstrapExtended", 0xc8b2a159385cf9b4ULL},
                      {"FGf batchBootstrap of conjugate-invariant results", 0x4064db9f4ee1e917ULL},
                      {"FGf bootstrapMStoSS", 0x34feed5d76c74750ULL},
                      {"FGf bootstrapMStoSS two outputs", 0xbfdc06b77482193bULL},
                      {"FGf through FGfO bootstrapMStoSS", 0x85f9beece39f0f0eULL},
                      {"FGf through FGfO bootstrapMStoSS two outputs", 0x46325617d1766b9cULL},
                  });
}

} // namespace Quelt::test
