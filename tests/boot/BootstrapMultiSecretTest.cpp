// The multi-secret and batch bootstrap roads at degree 64: every check of
// every entry point in order (the facade leaves the caller's output lists as
// they were after every throw), then the results: bootstrapMStoSS of 2 and 4
// secrets (and its hoisted form) and batch bootstraps of 2, 4, 8 and 16
// ciphertexts decrypt to their messages within a bit of the single-secret
// bootstrap's precision. Then the set-up: the output evaluator FX takes from
// enableFastRemoveIMSRLWE, and set-up arguments of another secret count,
// which the bootstraps refuse by name.

#include "Quelt/Bootstrapper.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootTestSupport.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "boot/MultiSecretFastRoad.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/WordArith.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using Impl = BootstrapperImpl;
using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
using Ciphertexts = std::vector<RingCiphertext>;
using MSRLWEKey = SecretKeyBase<EncryptionType::MSRLWE>;
using Change = std::function<void(Parameter &)>;

constexpr u64 kBootstrapMultiSecretLogSlots = 5; // FX: degree 64, 32 slots
constexpr u64 kBootstrapMultiSecretLevel = 12;   // FX's encryption level

// The single-secret side: FX, one key, an evaluator with its keys and the
// Interpolator over it.
struct SingleSecret {
    SingleSecret() : keys(fxContext()), pack(fxContext()) {
        const KeyGenerator generator(fxContext(), keys.key, pack);
        generator.genMultKey();
        generator.genConjKey();
        eval = std::make_unique<HomEvaluator>(fxContext(), pack);
        interp = std::make_unique<Interpolator>(*eval);
    }
    RingCiphertext encrypt(u64 level) const {
        std::mt19937_64 rng(level);
        return keys.encrypt(randomMessages(kBootstrapMultiSecretLogSlots, 1, rng), level);
    }
    SchemeKeys<EncryptionType::RLWE> keys;
    KeyPack pack;
    std::unique_ptr<HomEvaluator> eval;
    std::unique_ptr<Interpolator> interp;
};

const SingleSecret &single() {
    static const SingleSecret s;
    return s;
}

// An FX-shaped multi-secret context of `secrets` secrets (FX's flags, made by
// the multi-secret context constructor), with `change` applied to its
// parameter record when given: the flags no small preset has.
std::shared_ptr<ContextContent> fxSecrets(u64 secrets, const Change &change) {
    const auto ctx =
        makeContext(ParameterPreset::FX, "FXNS" + std::to_string(secrets), secrets, false, false);
    return change ? withParameter(ctx, change) : ctx;
}

// The multi-secret side: the contexts of 2, 4, ..., `secrets` secrets (all
// with `change`), a key over each, the bootstrapper over the last with its
// rotation and conjugation keys, the switch bundle from FX and a ciphertext.
struct MultiSecret {
    MultiSecret(u64 secrets, const Change &change) {
        for (u64 k = 2; k <= secrets; k *= 2) {
            contexts.push_back(fxSecrets(k, change));
            keys.emplace_back(contexts.back());
        }
        if (contexts.empty() || getNumSecret(contexts.back()) != secrets) {
            // A count that is not a power of two: one context, one key.
            contexts = {fxSecrets(secrets, change)};
            keys = {MSRLWEKey(contexts.back())};
        }
        const auto &ctx = contexts.back();
        pack = std::make_unique<KeyPack>(ctx);
        const KeyGenerator generator(ctx, keys.back(), *pack);
        generator.genConjKey();
        generator.genRotKeyBundle();
        generator.genRotKeysForBootstrap(kBootstrapMultiSecretLogSlots, false);
        eval = std::make_unique<HomEvaluator>(ctx, *pack);
        boot = std::make_unique<Bootstrapper>(*eval, false);
        if ((secrets & (secrets - 1)) == 0)
            bundle = std::make_unique<MultiSecretSwitchKeyBundle>(
                KeyGenerator(fxContext()).genMultiSecretSwitchKeyBundle(single().keys.key, keys));
        SchemeKeys<EncryptionType::MSRLWE> scheme(ctx);
        scheme.key = keys.back();
        std::mt19937_64 rng(secrets);
        ct = std::make_unique<MsCiphertext>(
            scheme.encrypt(randomMessages(kBootstrapMultiSecretLogSlots, secrets, rng),
                           kBootstrapMultiSecretLevel));
    }
    std::vector<std::shared_ptr<ContextContent>> contexts;
    std::vector<MSRLWEKey> keys;
    std::unique_ptr<KeyPack> pack;
    std::unique_ptr<HomEvaluator> eval;
    std::unique_ptr<Bootstrapper> boot;
    std::unique_ptr<MultiSecretSwitchKeyBundle> bundle;
    std::unique_ptr<MsCiphertext> ct;
};

// One setup per (secret count, flag), made once.
const MultiSecret &setup(u64 secrets, const std::string &flag = "") {
    static std::map<std::string, std::unique_ptr<MultiSecret>> setups;
    const std::string key = std::to_string(secrets) + flag;
    auto it = setups.find(key);
    if (it != setups.end())
        return *it->second;
    Change change;
    if (flag == "T")
        change = [](Parameter &p) { p.batch_bootstrap = true; };
    else if (flag == "TC")
        change = [](Parameter &p) {
            p.batch_bootstrap = true;
            p.coeff_boot = true;
        };
    else if (flag == "TM")
        change = [](Parameter &p) {
            p.batch_bootstrap = true;
            p.small_parameter = true;
        };
    else if (flag == "TR")
        change = [](Parameter &p) {
            p.batch_bootstrap = true;
            p.re_remove_i = true;
        };
    else if (flag == "C")
        change = [](Parameter &p) { p.coeff_boot = true; };
    else if (flag == "H")
        change = [](Parameter &p) { p.double_hoisting = true; };
    return *setups.emplace(key, std::make_unique<MultiSecret>(secrets, change)).first->second;
}

// n FX ciphertexts at `level`; coefficient-encoded ones in coefficient form.
Ciphertexts batch(u64 n, u64 level = kBootstrapMultiSecretLevel, bool coefficients = false) {
    Ciphertexts out;
    for (u64 i = 0; i < n; ++i) {
        RingCiphertext ct = single().encrypt(level);
        if (coefficients) {
            ct.setEncodingType(EncodingType::COEFFICIENT);
            ct.backwardNTT();
        }
        out.push_back(ct);
    }
    return out;
}

// The caller's output lists.
struct Lists {
    Ciphertexts out, re, im;
};

enum class Shape {
    Filled, // one ciphertext in each list (a wrong length for two results)
    Empty,
    Mixed // two in the real list, the imaginary list empty
};

Lists listsOf(Shape shape) {
    const RingCiphertext ct = single().encrypt(3);
    switch (shape) {
    case Shape::Filled:
        return {{ct}, {ct}, {ct}};
    case Shape::Mixed:
        return {{ct}, {ct, ct}, {}};
    case Shape::Empty:
        break;
    }
    return {};
}

void expectSameLists(const Ciphertexts &got, const Ciphertexts &want) {
    ASSERT_EQ(got.size(), want.size());
    for (u64 i = 0; i < got.size(); ++i)
        EXPECT_EQ(ciphertextWords(got[i]), ciphertextWords(want[i]));
}

struct BootstrapMultiSecretRow {
    std::string name;
    std::function<void(Lists &)> call;
    std::string message;
    Shape shape = Shape::Filled; // the output lists the call is given
};

void runRows(const std::vector<BootstrapMultiSecretRow> &rows) {
    for (const BootstrapMultiSecretRow &row : rows) {
        SCOPED_TRACE(row.name);
        const Lists before = listsOf(row.shape);
        Lists lists = before;
        expectThrowsMessage([&] { row.call(lists); }, row.message);
        expectSameLists(lists.out, before.out);
        expectSameLists(lists.re, before.re);
        expectSameLists(lists.im, before.im);
    }
}

const Interpolator &interp() { return *single().interp; }

// The state of the fast removeI road at degree 64: FX's double-degree and
// conjugate-invariant variants and empty ring-switch keys (on FX the
// bootstraps read none of them; the re-remove-I copies below stop at checks
// that come before they are read).
struct FastRemoveIState {
    std::shared_ptr<ContextContent> embed =
        makeContext(ParameterPreset::FX, "FXembed", 1, false, true);
    std::shared_ptr<ContextContent> real =
        makeContext(ParameterPreset::FX, "FXreal", 1, true, false);
    RingSwitchKey key{embed};
    RingSwitchKey key_back{embed};
};

const FastRemoveIState &fastRemoveI() {
    static const FastRemoveIState state;
    return state;
}

// A new bootstrapper of the setup with the multi-secret fast-removeI state
// (which also sets the output evaluator: FX's).
std::unique_ptr<Bootstrapper> enabled(const MultiSecret &s) {
    auto boot = std::make_unique<Bootstrapper>(*s.eval, false);
    const FastRemoveIState &f = fastRemoveI();
    boot->enableFastRemoveIMSRLWE(f.embed, fxContext(), f.real, f.key, f.key_back, interp(),
                                  *single().eval);
    return boot;
}

// The refusal of a form that needs the output evaluator on a bootstrapper
// without one: which contexts set it, then for `name`, a context with
// neither road, that enableFastRemoveIMSRLWE sets it there as well and what
// the bootstraps read of that call there.
std::string noOutputEvaluator(const std::string &name = "") {
    std::string text =
        "[Bootstrapper] The output evaluator is not set: run enableOutsourcing or "
        "enableFastRemoveIMSRLWE first. The output evaluator comes from enableOutsourcing on a "
        "context with outsourced bootstrapping (isOutsourcedBootstrapSupported) or from "
        "enableFastRemoveIMSRLWE on one with re-remove-I (isReRemoveI)";
    if (!name.empty())
        text += "; " + name +
                " has neither, and there enableFastRemoveIMSRLWE sets it as well: without a fast "
                "removeI road to run, the bootstraps read only its last argument, the evaluator "
                "that receives the results (over the Interpolator's context, with its "
                "conjugation key), and none of its other arguments (ring-switch keys that hold no "
                "key serve)";
    return text + ".";
}

// ---- MStoSS ------------------------------------------------------------------------------

} // namespace

TEST(BootstrapMultiSecretTest, MStoSSChecksInOrder) {
    const MultiSecret &two = setup(2);
    const MultiSecret &coeff = setup(2, "C");
    const MultiSecret &reRemove = setup(2, "TR");
    const MStoSSKeyBundle &keys = two.bundle->getMStoSSKeyBundle();
    const auto withOutput = enabled(two);
    const auto reEnabled = enabled(reRemove);
    // The single-secret enable operation leaves the complex evaluator unset.
    Bootstrapper ringOnly(*reRemove.eval, false);
    const FastRemoveIState &f = fastRemoveI();
    ringOnly.enableFastRemoveI(f.embed, f.real, f.key, f.key_back, interp());
    runRows({
        {"a bundle whose keys hold none, before any other check",
         [&](Lists &l) {
             const MStoSSKeyBundle empty(coeff.contexts.back());
             coeff.boot->bootstrapMStoSS(*coeff.ct, empty, interp(), l.out);
         },
         MultiSecretConverter::kMStoSSKeyMissing},
        {"coefficient bootstrapping refused before any work",
         [&](Lists &l) { coeff.boot->bootstrapMStoSS(*coeff.ct, keys, interp(), l.out); },
         BootForms::kMStoSSCoeffBootMessage},
        {"re-remove-I without the fast-removeI state",
         [&](Lists &l) { reRemove.boot->bootstrapMStoSS(*reRemove.ct, keys, interp(), l.out); },
         FastRemoveIRoad::kNoFastRemoveIStateMessage},
        {"two outputs, coefficient bootstrapping refused before the output evaluator",
         [&](Lists &l) { coeff.boot->bootstrapMStoSS(*coeff.ct, keys, interp(), l.re, l.im); },
         BootForms::kMStoSSCoeffBootMessage, Shape::Empty},
        {"two outputs, wrong length before the evaluator",
         [&](Lists &l) { two.boot->bootstrapMStoSS(*two.ct, keys, interp(), l.re, l.im); },
         BootForms::kAllocatedCountMessage},
        {"two outputs, empty lists, no output evaluator",
         [&](Lists &l) { two.boot->bootstrapMStoSS(*two.ct, keys, interp(), l.re, l.im); },
         noOutputEvaluator("FXNS2"), Shape::Empty},
        {"two outputs, one list filled to the length, no output evaluator",
         [&](Lists &l) { two.boot->bootstrapMStoSS(*two.ct, keys, interp(), l.re, l.im); },
         noOutputEvaluator("FXNS2"), Shape::Mixed},
        {"re-remove-I without the complex evaluator",
         [&](Lists &l) { ringOnly.bootstrapMStoSS(*reRemove.ct, keys, interp(), l.out); },
         FastRemoveIRoad::kNoComplexEvaluatorMessage},
        {"two outputs, wrong length with the output evaluator",
         [&](Lists &l) { withOutput->bootstrapMStoSS(*two.ct, keys, interp(), l.re, l.im); },
         BootForms::kAllocatedCountMessage},
        {"hoisted form without double hoisting",
         [&](Lists &l) { two.boot->bootstrapMStoSSOptimized(*two.ct, keys, interp(), l.out); },
         MultiSecretRoad::kNoDoubleHoistingMessage},
    });
}

namespace {

// ---- Batches -------------------------------------------------------------------------------

} // namespace

TEST(BootstrapMultiSecretTest, BatchChecksInOrder) {
    const MultiSecret &plain = setup(2);
    const MultiSecret &two = setup(2, "T");
    const MultiSecret &three = setup(3, "T");
    const MultiSecret &small = setup(2, "TM");
    const MultiSecret &reRemove = setup(2, "TR");
    const MultiSecretSwitchKeyBundle &bundle = *two.bundle;
    const Ciphertexts pair = batch(2);
    Ciphertexts lowSecond = pair;
    lowSecond[1] = single().encrypt(2);
    Ciphertexts counter = pair;
    counter[0] = ciphertextAt(fxContext(), kBootstrapMultiSecretLevel, 1);
    const Ciphertexts coefficients = batch(2, 3, true);
    const Ciphertexts mixed{pair[0], coefficients[1]};
    const Ciphertexts mixedBack{coefficients[0], pair[1]};

    // Conjugate-invariant results go to the context enableConjInvOutput set.
    Bootstrapper conjInv(*two.eval, false);
    conjInv.enableConjInvOutput(fastRemoveI().real);
    const Bootstrapper &fresh = *two.boot;
    const auto withOutput = enabled(two);
    const auto reEnabled = enabled(reRemove);

    runRows({
        {"a bundle whose keys hold none, before any other check",
         [&](Lists &l) {
             const MultiSecretSwitchKeyBundle empty(fxContext(), two.contexts.back());
             two.boot->batchBootstrap({}, empty, interp(), l.out, false);
         },
         MultiSecretConverter::kSStoMSKeyMissing},
        {"empty list",
         [&](Lists &l) { two.boot->batchBootstrap({}, bundle, interp(), l.out, false); },
         MultiSecretRoad::kEmptyBatchMessage},
        {"level before the batch flag",
         [&](Lists &l) { plain.boot->batchBootstrap(batch(2, 2), bundle, interp(), l.out, false); },
         MultiSecretRoad::kBatchLevelMessage},
        {"no batch bootstrap",
         [&](Lists &l) { plain.boot->batchBootstrap(pair, bundle, interp(), l.out, false); },
         MultiSecretRoad::kNoBatchBootstrapMessage},
        {"small parameter without outsourcing",
         [&](Lists &l) { small.boot->batchBootstrap(pair, bundle, interp(), l.out, false); },
         MultiSecretRoad::kSmallNotOutsourcedMessage},
        {"rescale counter",
         [&](Lists &l) { two.boot->batchBootstrap(counter, bundle, interp(), l.out, false); },
         BootPipeline::kCounterMessage},
        {"every input is checked",
         [&](Lists &l) { two.boot->batchBootstrap(lowSecond, bundle, interp(), l.out, false); },
         MultiSecretRoad::kBatchLevelMessage},
        {"three secrets",
         [&](Lists &l) { three.boot->batchBootstrap(batch(3), bundle, interp(), l.out, false); },
         MultiSecretRoad::kBatchNumberMessage},
        {"slot and coefficient encodings in one batch",
         [&](Lists &l) { two.boot->batchBootstrap(mixed, bundle, interp(), l.out, false); },
         MultiSecretRoad::kBatchEncodingsMessage},
        {"coefficient and slot encodings in one batch",
         [&](Lists &l) { two.boot->batchBootstrap(mixedBack, bundle, interp(), l.out, false); },
         MultiSecretRoad::kBatchEncodingsMessage},
        {"re-remove-I without the output evaluator",
         [&](Lists &l) { reRemove.boot->batchBootstrap(pair, bundle, interp(), l.out, false); },
         noOutputEvaluator()},
        {"conjugate-invariant output before enableConjInvOutput",
         [&](Lists &l) { fresh.batchBootstrap(pair, bundle, interp(), l.out, true); },
         MultiSecretRoad::kNoConjInvOutputMessage},
        {"two outputs, empty list first",
         [&](Lists &l) { two.boot->batchBootstrap({}, bundle, interp(), l.re, l.im); },
         MultiSecretRoad::kEmptyBatchMessage},
        {"two outputs, wrong length",
         [&](Lists &l) { two.boot->batchBootstrap(pair, bundle, interp(), l.re, l.im); },
         BootForms::kAllocatedCountMessage},
        {"two outputs, no output evaluator",
         [&](Lists &l) { two.boot->batchBootstrap(pair, bundle, interp(), l.re, l.im); },
         noOutputEvaluator("FXNS2"), Shape::Empty},
        {"two outputs, wrong length with the output evaluator",
         [&](Lists &l) { withOutput->batchBootstrap(pair, bundle, interp(), l.re, l.im); },
         BootForms::kAllocatedCountMessage},
        {"extended, empty list",
         [&](Lists &l) { two.boot->batchBootstrapExtended({}, bundle, interp(), l.out); },
         MultiSecretRoad::kEmptyBatchMessage},
        {"extended, level of the first input",
         [&](Lists &l) { two.boot->batchBootstrapExtended(batch(2, 3), bundle, interp(), l.out); },
         BootPipeline::kExtendedLevelMessage},
        {"extended, no output evaluator",
         [&](Lists &l) { two.boot->batchBootstrapExtended(pair, bundle, interp(), l.out); },
         noOutputEvaluator("FXNS2")},
        {"extended two outputs, empty list",
         [&](Lists &l) { two.boot->batchBootstrapExtended({}, bundle, interp(), l.re, l.im); },
         MultiSecretRoad::kEmptyBatchMessage},
        {"extended two outputs, wrong length",
         [&](Lists &l) { two.boot->batchBootstrapExtended(pair, bundle, interp(), l.re, l.im); },
         BootForms::kAllocatedCountMessage},
        {"extended two outputs, no output evaluator",
         [&](Lists &l) { two.boot->batchBootstrapExtended(pair, bundle, interp(), l.re, l.im); },
         noOutputEvaluator("FXNS2"), Shape::Empty},
    });
}

// The internal forms: the extended half form and the back half's checks of
// the fast-removeI state.
TEST(BootstrapMultiSecretTest, InternalForms) {
    const MultiSecret &two = setup(2, "T");
    const MultiSecret &reRemove = setup(2, "TR");
    const Impl impl(*two.eval, false, std::nullopt);
    const Impl reImpl(*reRemove.eval, false, std::nullopt);
    expectThrowsMessage(
        [&] { impl.getForms().batchBootstrapExtendedMultHalf({}, *two.bundle, interp()); },
        MultiSecretRoad::kEmptyBatchMessage);
    expectThrowsMessage(
        [&] { impl.getForms().batchBootstrapExtendedMultHalf(batch(2), *two.bundle, interp()); },
        noOutputEvaluator("FXNS2"));
    Impl withOutput(*two.eval, false, std::nullopt);
    const FastRemoveIState &f = fastRemoveI();
    withOutput.enableFastRemoveIMSRLWE(f.embed, fxContext(), f.real, f.key, f.key_back, interp(),
                                       *single().eval);
    // The back half checks the fast-removeI state before SlotToCoeff.
    expectThrowsMessage(
        [&] {
            reImpl.getMultiSecret().bootstrapMStoSSStepTwo(
                *reRemove.ct, two.bundle->getMStoSSKeyBundle(), interp(), fxContext(), 1.0, true);
        },
        FastRemoveIRoad::kNoFastRemoveIStateMessage);
}

namespace {

// ---- Results -----------------------------------------------------------------------------

// The precision in bits of the single-secret bootstrap of `m` (encrypted at
// level 3) on FX: the road the multi-secret ones are measured against.
Precision singleSecretBits(const Message &m) {
    RingCiphertext low(fxContext(), false, true);
    Encryptor(fxContext()).encrypt(m, fxBootKeys().secret_key, low, 3, 0);
    static const Bootstrapper boot(fxBootEval(), false);
    RingCiphertext out(fxContext(), false, true);
    boot.bootstrap(low, out, true);
    Message got;
    Decryptor(fxContext()).decrypt(out, fxBootKeys().secret_key, got);
    return precisionBits(got, m);
}

Message bootstrapMultiSecretDecryptSingle(const RingCiphertext &ct) {
    Message got;
    Decryptor(fxContext()).decrypt(ct, single().keys.key, got);
    return got;
}

// Every result against its message and against the single-secret road of the
// same message: the mean precision at most one bit lower, the minimum above
// 20 bits.
void expectRefreshed(const Ciphertexts &outs, const std::vector<Message> &messages,
                     const std::string &what) {
    ASSERT_EQ(outs.size(), messages.size());
    double worst_mean = std::numeric_limits<double>::infinity(), worst_min = worst_mean;
    double reference = 0.0;
    for (u64 i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].getContext(), fxContext());
        EXPECT_EQ(outs[i].getLevel(), kBootstrapMultiSecretLevel);
        const Precision got =
            precisionBits(bootstrapMultiSecretDecryptSingle(outs[i]), messages[i]);
        const Precision want = singleSecretBits(messages[i]);
        EXPECT_GE(got.mean, want.mean - 1.0);
        EXPECT_GT(got.min, 20.0);
        worst_mean = std::min(worst_mean, got.mean);
        worst_min = std::min(worst_min, got.min);
        reference = std::max(reference, want.mean);
    }
    std::cout << "[ FX ] " << what << ": mean " << worst_mean << " bits, min " << worst_min
              << " bits (single-secret mean up to " << reference << " bits)\n";
}

std::vector<Message> bootMessages(u64 count, u64 seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Message> out;
    for (u64 i = 0; i < count; ++i) {
        Message m(kBootstrapMultiSecretLogSlots);
        for (auto &slot : m)
            slot = {dist(rng), dist(rng)};
        out.push_back(std::move(m));
    }
    return out;
}

// The worst slot precision (bits) of the results of a two-output form, the
// real parts `re` and the imaginary parts `im` (each decrypted by
// `decrypt`), against the parts of their messages.
double partsBits(const Ciphertexts &re, const Ciphertexts &im, const std::vector<Message> &messages,
                 const std::function<Message(const RingCiphertext &)> &decrypt) {
    EXPECT_EQ(re.size(), messages.size());
    EXPECT_EQ(im.size(), messages.size());
    const auto part = [](const Message &m, bool imag) {
        Message out(m.getLogSlots());
        for (u64 j = 0; j < m.getSize(); ++j)
            out[j] = imag ? m[j].imag() : m[j].real();
        return out;
    };
    double worst = std::numeric_limits<double>::infinity();
    for (u64 i = 0; i < std::min({re.size(), im.size(), messages.size()}); ++i)
        worst = std::min({worst, precisionBits(decrypt(re[i]), part(messages[i], false)).min,
                          precisionBits(decrypt(im[i]), part(messages[i], true)).min});
    return worst;
}

} // namespace

TEST(BootstrapMultiSecretTest, MStoSSRefreshesEverySecret) {
    for (u64 secrets : {u64{2}, u64{4}}) {
        SCOPED_TRACE(secrets);
        const MultiSecret &s = setup(secrets);
        SchemeKeys<EncryptionType::MSRLWE> scheme(s.contexts.back());
        scheme.key = s.keys.back();
        const std::vector<Message> m = bootMessages(secrets, 40 + secrets);
        const MsCiphertext low = scheme.encrypt(m, 3);
        Ciphertexts outs;
        s.boot->bootstrapMStoSS(low, s.bundle->getMStoSSKeyBundle(), interp(), outs);
        expectRefreshed(outs, m, "bootstrapMStoSS of " + std::to_string(secrets) + " secrets");
    }
    // The hoisted road on a double-hoisting parameter.
    const MultiSecret &hoist = setup(2, "H");
    SchemeKeys<EncryptionType::MSRLWE> scheme(hoist.contexts.back());
    scheme.key = hoist.keys.back();
    const std::vector<Message> m = bootMessages(2, 50);
    Ciphertexts outs;
    hoist.boot->bootstrapMStoSSOptimized(scheme.encrypt(m, 3), hoist.bundle->getMStoSSKeyBundle(),
                                         interp(), outs);
    expectRefreshed(outs, m, "bootstrapMStoSSOptimized of 2 secrets");
}

TEST(BootstrapMultiSecretTest, BatchBootstrapRefreshesEveryInput) {
    for (u64 n : {u64{2}, u64{4}, u64{8}, u64{16}}) {
        SCOPED_TRACE(n);
        const MultiSecret &s = setup(n, "T");
        const std::vector<Message> m = bootMessages(n, 60 + n);
        Ciphertexts in;
        for (const Message &x : m) {
            in.push_back(single().keys.encrypt({x}, 3));
        }
        Ciphertexts outs;
        s.boot->batchBootstrap(in, *s.bundle, interp(), outs, false);
        expectRefreshed(outs, m, "batchBootstrap of " + std::to_string(n));
    }
}

// Fewer inputs than secrets, an odd count among them: one result per input,
// each its own message (the packing carries no body past the last input).
TEST(BootstrapMultiSecretTest, BatchBootstrapOfFewerInputsThanSecrets) {
    const struct { u64 inputs, secrets; } rows[] = {{3, 4}, {5, 8}};
    for (const auto &row : rows) {
        const std::string what = "batchBootstrap of " + std::to_string(row.inputs) + " into " +
                                 std::to_string(row.secrets) + " secrets";
        SCOPED_TRACE(what);
        const MultiSecret &s = setup(row.secrets, "T");
        const std::vector<Message> m = bootMessages(row.inputs, 80 + row.inputs);
        Ciphertexts in;
        for (const Message &x : m)
            in.push_back(single().keys.encrypt({x}, 3));
        Ciphertexts outs;
        s.boot->batchBootstrap(in, *s.bundle, interp(), outs, false);
        expectRefreshed(outs, m, what);
    }
}

// The extended batch bootstrap in its three forms, on a bootstrapper whose
// output evaluator comes from the multi-secret fast-removeI state (its
// ring-switch keys empty: the road of a context without re-remove-I never
// reads them). Each result is compared with what it should carry: the
// messages, half of them (the internal half form), and their real and
// imaginary parts; the two passes must gain bits over a single batch
// bootstrap.
TEST(BootstrapMultiSecretTest, BatchBootstrapExtendedForms) {
    const MultiSecret &two = setup(2, "T");
    const auto boot = enabled(two);
    Impl impl(*two.eval, false, std::nullopt);
    const FastRemoveIState &f = fastRemoveI();
    impl.enableFastRemoveIMSRLWE(f.embed, fxContext(), f.real, f.key, f.key_back, interp(),
                                 *single().eval);
    const std::vector<Message> m = bootMessages(2, 90);
    Ciphertexts in;
    for (const Message &x : m)
        in.push_back(single().keys.encrypt({x}, kBootstrapMultiSecretLevel));

    // The messages times `factor`, or their real or imaginary parts.
    enum class Part { All, Re, Im };
    const auto expected = [&](u64 i, double factor, Part part) {
        Message want = m[i];
        for (auto &slot : want) {
            if (part == Part::Re)
                slot = {slot.real(), 0.0};
            else if (part == Part::Im)
                slot = {slot.imag(), 0.0};
            slot *= factor;
        }
        return want;
    };
    Ciphertexts single_pass;
    boot->batchBootstrap(in, *two.bundle, interp(), single_pass, false);
    double single_bits = 0.0;
    for (u64 i = 0; i < 2; ++i)
        single_bits =
            std::max(single_bits,
                     precisionBits(bootstrapMultiSecretDecryptSingle(single_pass[i]), m[i]).mean);

    Ciphertexts one, re, im;
    boot->batchBootstrapExtended(in, *two.bundle, interp(), one);
    boot->batchBootstrapExtended(in, *two.bundle, interp(), re, im);
    const Ciphertexts half =
        impl.getForms().batchBootstrapExtendedMultHalf(in, *two.bundle, interp());
    const struct {
        const char *name;
        const Ciphertexts *outs;
        double factor;
        Part part;
    } rows[] = {
        {"one output", &one, 1.0, Part::All},
        {"half form", &half, 0.5, Part::All},
        {"real parts", &re, 1.0, Part::Re},
        {"imaginary parts", &im, 1.0, Part::Im},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.outs->size(), 2u);
        for (u64 i = 0; i < 2; ++i) {
            const Precision got = precisionBits(bootstrapMultiSecretDecryptSingle((*row.outs)[i]),
                                                expected(i, row.factor, row.part));
            EXPECT_GE(got.mean, single_bits + 3.0) << i;
            EXPECT_GT(got.min, 24.0) << i;
            std::cout << "[ FX ] batchBootstrapExtended, " << row.name << " " << i << ": mean "
                      << got.mean << " bits, min " << got.min << " bits (one pass " << single_bits
                      << ")\n";
        }
    }
}

namespace {

// A degree-64 copy of FTxCOEFF (coefficient bootstrapping and the batch flag)
// with `secrets` secrets: the preset's chain, levels and bootstrapping
// settings, the sparse-secret raise switched off (the ordinary raise serves
// at this degree). FX with the coefficient flag is no such parameter: its
// settings are not made for it, and the single-secret road fails on it too.
std::shared_ptr<ContextContent> coefficientMirror(u64 secrets) {
    const ParameterPreset preset = ParameterPreset::FTxCOEFF;
    Parameter p = secrets > 1 ? Parameter(preset, "FTxCOEFFNS" + std::to_string(secrets), secrets,
                                          false, false)
                              : Parameter(preset);
    p.log_degree = 6;
    p.degree = u64{1} << p.log_degree;
    p.num_slots = p.degree / 2;
    p.hamming_weight = 8;
    p.fuse_mod_raise = false;
    p.sparse_secret_encapsulation = false;
    const PrimeModuli chain(preset, p.chain_length + p.num_tp, p.degree, {}, false, false);
    return std::make_shared<ContextContent>(p, chain.getModuli(), ScaleFactors(preset),
                                            std::set<Device>{});
}

} // namespace

// The coefficient batch road: two ciphertexts bootstrapped together come out
// as the single-secret coefficient bootstrap leaves each (slot-encoded, at
// the encryption level, the same precision; low at this degree, as the
// settings are sized for 2^15).
TEST(BootstrapMultiSecretTest, CoefficientBatchBootstrapMatchesTheSingleSecretRoad) {
    const auto ss = coefficientMirror(1);
    const auto ms = coefficientMirror(2);
    const SecretKeyBase<EncryptionType::RLWE> sk(ss);
    KeyPack pack(ss);
    const MSRLWEKey msk(ms);
    KeyPack ms_pack(ms);
    // Rotation and conjugation keys on both sides, the multiplication key
    // for the single-secret reduction.
    const KeyGenerator generator(ss, sk, pack);
    const KeyGenerator ms_generator(ms, msk, ms_pack);
    generator.genMultKey();
    for (const KeyGenerator *g : {&generator, &ms_generator}) {
        g->genConjKey();
        g->genRotKeyBundle();
        g->genRotKeysForBootstrap(kBootstrapMultiSecretLogSlots, false);
    }
    const HomEvaluator eval(ss, pack);
    const Interpolator interpolator(eval);
    const Bootstrapper single_boot(eval, false);
    const HomEvaluator ms_eval(ms, ms_pack);
    const Bootstrapper batch_boot(ms_eval, false);
    const MultiSecretSwitchKeyBundle bundle =
        KeyGenerator(ss).genMultiSecretSwitchKeyBundle(sk, std::vector<MSRLWEKey>{msk});

    const std::vector<Message> m = bootMessages(2, 77);
    Ciphertexts in;
    std::vector<Precision> single;
    for (const Message &x : m) {
        RingCiphertext ct(ss, false, true);
        Encryptor(ss).encrypt(x, sk, ct, 0, 0);
        in.push_back(ct);
        RingCiphertext out(ss, false, true);
        single_boot.bootstrap(ct, out, true);
        Message got;
        Decryptor(ss).decrypt(out, sk, got);
        single.push_back(precisionBits(got, x));
    }
    Ciphertexts outs;
    batch_boot.batchBootstrap(in, bundle, interpolator, outs, false);
    ASSERT_EQ(outs.size(), 2u);
    for (u64 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].getEncodingType(), EncodingType::SLOT);
        EXPECT_EQ(outs[i].getLevel(), getEncryptionLevel(ss));
        Message got;
        Decryptor(ss).decrypt(outs[i], sk, got);
        const Precision p = precisionBits(got, m[i]);
        EXPECT_GE(p.mean, single[i].mean - 1.0);
        EXPECT_GT(p.mean, 9.0);
        std::cout << "[ FTxCOEFF at degree 64 ] coefficient batch bootstrap " << i << ": mean "
                  << p.mean << " bits (single-secret road " << single[i].mean << ")\n";
    }

    // Coefficient-encoded inputs come back with their values in the
    // coefficients, and say so.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-0.5, 0.5);
    std::vector<std::vector<double>> values(2, std::vector<double>(getDegree(ss)));
    Ciphertexts coefficients;
    for (std::vector<double> &v : values) {
        for (double &x : v)
            x = unit(rng);
        RingCiphertext ct(ss, false, true);
        Encryptor(ss).encrypt(v, sk, ct, 0, 0);
        coefficients.push_back(ct);
    }
    batch_boot.batchBootstrap(coefficients, bundle, interpolator, outs, false);
    ASSERT_EQ(outs.size(), 2u);
    for (u64 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(outs[i].getEncodingType(), EncodingType::COEFFICIENT);
        std::vector<double> got;
        Decryptor(ss).decrypt(outs[i], sk, got);
        ASSERT_EQ(got.size(), values[i].size());
        double worst = 0.0;
        for (u64 j = 0; j < got.size(); ++j)
            worst = std::max(worst, std::abs(got[j] - values[i][j]));
        // The slot road's precision: about 10 bits at this degree.
        EXPECT_LT(worst, std::ldexp(1.0, -7));
    }
}

// ---- The fast removeI roads of FGf ---------------------------------------------------------

// On a re-remove-I context, bootstrapMStoSS on the bootstrapper's own chain
// reduces in the Interpolator's conjugate-invariant context and returns its
// complex results in the output evaluator's context (FGf), as the batch road
// does; both forms decrypt to the messages.
TEST(BootstrapMultiSecretTest, MStoSSOnTheOwnChainTakesTheFastRoad) {
    const MultiSecretFastRoad own(false);
    const MStoSSKeyBundle &keys = own.bundle->getMStoSSKeyBundle();
    const auto decrypt = [&own](const RingCiphertext &ct) {
        EXPECT_EQ(ct.getContext(), own.ctx);
        return own.decrypt(ct);
    };
    Ciphertexts outs, re, im;
    own.boot->bootstrapMStoSS(*own.ms_ct, keys, *own.interp, outs);
    own.boot->bootstrapMStoSS(*own.ms_ct, keys, *own.interp, re, im);
    ASSERT_EQ(outs.size(), 2u);
    double worst = std::numeric_limits<double>::infinity();
    for (u64 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].getLevel(), getEncryptionLevel(own.ctx));
        worst = std::min(worst, precisionBits(decrypt(outs[i]), own.messages[i]).min);
    }
    const double worst_parts = partsBits(re, im, own.messages, decrypt);
    EXPECT_GT(worst, 20.0);
    EXPECT_GT(worst_parts, 20.0);
    std::cout << "[ FGf at degree 64 ] bootstrapMStoSS through the fast removeI road: worst slot "
              << worst << " bits; two outputs " << worst_parts << " bits\n";
}

// The outsourced batch road of FGf cannot return conjugate-invariant
// results: they leave FGfO one level above its output level, on the prime
// FGf holds at the level they come back to (one above its encryption level),
// which the modulus switch cannot keep at another position. Refused before
// any work, whichever context enableConjInvOutput set (FGfO's own
// conjugate-invariant context shares every prime up to that level instead);
// the complex results of the same batch come back.
TEST(BootstrapMultiSecretTest, OutsourcedBatchRefusesConjugateInvariantResults) {
    const MultiSecretFastRoad outsourced(true);
    const MultiSecretFastRoad &r = outsourced;
    const auto fgf_real = ringMirror(ParameterPreset::FGf, 1, Ring::ConjInv);
    const auto message = [](const std::string &output) {
        return std::string(OutsourcedRoad::kConjInvOutputPrefix) + "FGfONS2" +
               OutsourcedRoad::kConjInvOutputMiddle + output + OutsourcedRoad::kConjInvOutputSuffix;
    };
    std::mt19937_64 rng(70);
    const Messages m = randomMessages(MultiSecretFastRoad::kLogSlots, 2, rng);
    const Ciphertexts in = r.encrypt(m, 3);
    std::vector<BootstrapMultiSecretRow> rows;
    for (const auto &output : {fgf_real, r.real})
        rows.push_back({"conjugate-invariant results into " + output->getParameter().name,
                        [&r, &in, output](Lists &l) {
                            r.boot->enableConjInvOutput(output);
                            r.boot->batchBootstrap(in, *r.bundle, *r.interp, l.out, true);
                        },
                        message(output->getParameter().name)});
    runRows(rows);

    Ciphertexts outs;
    r.boot->batchBootstrap(in, *r.bundle, *r.interp, outs, false);
    ASSERT_EQ(outs.size(), 2u);
    for (u64 i = 0; i < 2; ++i) {
        Message got;
        Decryptor(r.ctx).decrypt(outs[i], *r.secret_key, got);
        EXPECT_GT(precisionBits(got, m[i]).min, 20.0);
    }
}

// On FGf's own chain conjugate-invariant batch results come as the
// Interpolator reduced them, in its context, whatever context
// enableConjInvOutput set: with FX or FGf's ring of twice the degree set, the
// very ciphertexts of the Interpolator's own context set.
TEST(BootstrapMultiSecretTest, OwnChainConjugateInvariantResultsStayInTheInterpolatorsContext) {
    const MultiSecretFastRoad own(false);
    std::mt19937_64 rng(71);
    Ciphertexts in;
    for (const Message &x : randomMessages(MultiSecretFastRoad::kLogSlots, 2, rng)) {
        RingCiphertext ct(own.ctx, false, true);
        Encryptor(own.ctx).encrypt(x, *own.secret_key, ct, 3, 0);
        in.push_back(ct);
    }
    const auto results = [&](const std::shared_ptr<ContextContent> &output) {
        own.boot->enableConjInvOutput(output);
        Ciphertexts outs;
        own.boot->batchBootstrap(in, *own.bundle, *own.interp, outs, true);
        return outs;
    };
    const Ciphertexts want = results(own.real);
    ASSERT_EQ(want.size(), 2u);
    for (const auto &output : {fxContext(), ringMirror(ParameterPreset::FGf, 1, Ring::Embed)}) {
        SCOPED_TRACE(output->getParameter().name);
        const Ciphertexts got = results(output);
        ASSERT_EQ(got.size(), 2u);
        for (u64 i = 0; i < 2; ++i) {
            EXPECT_EQ(got[i].getContext(), own.real);
            EXPECT_EQ(ciphertextWords(got[i]), ciphertextWords(want[i]));
        }
    }
}

// ---- Conjugate-invariant results without re-remove-I ---------------------------------------

namespace {

// A degree-64 outsourcing pair without re-remove-I for batches of two: FX
// with two secrets as FGe with outsourcing and the batch flag on, and FX with
// two secrets as FGeO with prime 12 replaced, as FxOutsourcing pairs the
// single-secret contexts. No keys: the calls below stop at the checks.
struct PlainOutsourcedPair {
    PlainOutsourcedPair()
        : outer(withParameter(makeContext(ParameterPreset::FX, "FGeNS2", 2, false, false),
                              [](Parameter &p) {
                                  p.preset = ParameterPreset::FGe;
                                  p.outsourced_bootstrap = true;
                                  p.batch_bootstrap = true;
                              })),
          inner(replacedPrime(makeContext(ParameterPreset::FX, "FGeONS2", 2, false, false), 12,
                              FxOutsourcing::kReplacedPrime,
                              [](Parameter &p) {
                                  p.preset = ParameterPreset::FGeO;
                                  p.outsourcing_parameter = true;
                              })),
          outer_eval(outer), inner_eval(inner), boot(outer_eval, false) {
        boot.enableOutsourcing(Bootstrapper(inner_eval, false), *single().eval);
    }
    // ctx with the prime of `level` replaced by `prime`, `change` applied.
    static std::shared_ptr<ContextContent> replacedPrime(const std::shared_ptr<ContextContent> &ctx,
                                                         u64 level, u64 prime,
                                                         const Change &change) {
        std::vector<Modulus> moduli = ctx->getPrimeModuli().getModuli();
        moduli.at(level) = Modulus(getDegree(ctx), prime, moduli.at(level).getNttType());
        Parameter parameter = ctx->getParameter();
        change(parameter);
        return std::make_shared<ContextContent>(parameter, moduli, ctx->getScaleFactors(),
                                                ctx->getDevices());
    }
    std::shared_ptr<ContextContent> outer, inner;
    HomEvaluator outer_eval, inner_eval;
    Bootstrapper boot;
};

} // namespace

// Only the fast removeI road reduces in a conjugate-invariant ring. Without
// re-remove-I the back half gives complex ciphertexts of the Interpolator's
// context whatever is asked: on the own chain they came back in place of
// conjugate-invariant results (of FX, not of the context asked for); on an
// outsourced pair they were switched, one level short of where the road
// takes them to be, into the context asked for, and came back there
// silently wrong (about 2^29 times the message into FX with prime 13
// replaced, a context whose primes the switch accepts). Both are refused
// before the bootstrap once enableConjInvOutput has run; a coefficient
// bootstrapping parameter with its own message, now before the bootstrap
// too.
TEST(BootstrapMultiSecretTest, ConjugateInvariantResultsNeedReRemoveI) {
    const MultiSecret &two = setup(2, "T");
    PlainOutsourcedPair pair;
    const auto fx13 = PlainOutsourcedPair::replacedPrime(fxContext(), 13, 0x2a0000000001ULL,
                                                         [](Parameter &p) { p.name = "FX13"; });
    const HomEvaluator coeff_eval(coefficientMirror(2));
    Bootstrapper coeff(coeff_eval, false);
    const auto message = [](const std::string &name) {
        return std::string(MultiSecretRoad::kConjInvOutputWithoutReRemoveIPrefix) + name +
               MultiSecretRoad::kConjInvOutputWithoutReRemoveISuffix;
    };
    const Ciphertexts in = batch(2, 3);
    std::vector<BootstrapMultiSecretRow> rows;
    for (const auto &output : {fastRemoveI().real, fxContext()})
        rows.push_back({"own chain, results into " + output->getParameter().name,
                        [&two, &in, output](Lists &l) {
                            Bootstrapper boot(*two.eval, false);
                            boot.enableConjInvOutput(output);
                            boot.batchBootstrap(in, *two.bundle, interp(), l.out, true);
                        },
                        message("FXNS2")});
    for (const auto &output : {fastRemoveI().real, fx13})
        rows.push_back({"outsourced to FGeONS2, results into " + output->getParameter().name,
                        [&pair, &two, &in, output](Lists &l) {
                            pair.boot.enableConjInvOutput(output);
                            pair.boot.batchBootstrap(in, *two.bundle, interp(), l.out, true);
                        },
                        message("FGeNS2")});
    rows.push_back({"coefficient bootstrapping",
                    [&coeff, &two](Lists &l) {
                        coeff.enableConjInvOutput(fastRemoveI().real);
                        coeff.batchBootstrap(batch(2, 0), *two.bundle, interp(), l.out, true);
                    },
                    MultiSecretRoad::kCoeffBootConjInvMessage});
    runRows(rows);
}

// ---- The output evaluator of the multi-secret roads ----------------------------------------

namespace {

// An evaluator over fxMultiSecret(secrets) with its conjugation key: one a
// caller may hand over as the output evaluator by mistake (the
// bootstrapper's own is such a one). Its keys would switch the single body of
// the roads' results into one body per secret.
const HomEvaluator &severalSecretEvaluator(u64 secrets) {
    struct Side {
        explicit Side(const std::shared_ptr<ContextContent> &ctx) : key(ctx), pack(ctx) {
            KeyGenerator(ctx, key, pack).genConjKey();
            eval = std::make_unique<HomEvaluator>(ctx, pack);
        }
        MSRLWEKey key;
        KeyPack pack;
        std::unique_ptr<HomEvaluator> eval;
    };
    static std::map<u64, std::unique_ptr<Side>> made;
    auto &slot = made[secrets];
    if (!slot)
        slot = std::make_unique<Side>(fxMultiSecret(secrets));
    return *slot->eval;
}

std::string outputEvaluatorSecrets(u64 secrets) {
    return "[Bootstrapper] The output evaluator must be over a context of one secret, as the "
           "results of the multi-secret roads are: the secret count differs (" +
           std::to_string(secrets) + " and 1)";
}

} // namespace

// The multi-secret roads give single-secret ciphertexts, which the output
// evaluator conjugates and sums for the two-output forms: enableFastRemoveIMSRLWE
// refuses an evaluator of 2 or 4 secrets and changes nothing. A bootstrapper
// without an output evaluator still has none, and one given FX's evaluator
// first keeps it: its two-output bootstrapMStoSS gives the real and the
// imaginary parts of every secret's message.
TEST(BootstrapMultiSecretTest, OutputEvaluatorOfSeveralSecretsIsRefused) {
    const MultiSecret &two = setup(2);
    const MultiSecret &batch_two = setup(2, "T");
    const FastRemoveIState &f = fastRemoveI();
    const MStoSSKeyBundle &keys = two.bundle->getMStoSSKeyBundle();
    SchemeKeys<EncryptionType::MSRLWE> scheme(two.contexts.back());
    scheme.key = two.keys.back();
    const std::vector<Message> m = bootMessages(2, 30);
    const MsCiphertext low = scheme.encrypt(m, 3);
    const Ciphertexts pair = batch(2);
    for (u64 secrets : {u64{2}, u64{4}}) {
        SCOPED_TRACE(std::to_string(secrets) + " secrets");
        const auto enable = [&](Bootstrapper &boot) {
            expectThrowsMessage(
                [&] {
                    boot.enableFastRemoveIMSRLWE(f.embed, fxContext(), f.real, f.key, f.key_back,
                                                 interp(), severalSecretEvaluator(secrets));
                },
                outputEvaluatorSecrets(secrets));
        };
        Bootstrapper fresh(*two.eval, false), fresh_batch(*batch_two.eval, false);
        enable(fresh);
        enable(fresh_batch);
        runRows({
            {"bootstrapMStoSS, two outputs",
             [&](Lists &l) { fresh.bootstrapMStoSS(low, keys, interp(), l.re, l.im); },
             noOutputEvaluator("FXNS2"), Shape::Empty},
            {"batchBootstrap, two outputs",
             [&](Lists &l) {
                 fresh_batch.batchBootstrap(pair, *batch_two.bundle, interp(), l.re, l.im);
             },
             noOutputEvaluator("FXNS2"), Shape::Empty},
        });

        const auto boot = enabled(two);
        enable(*boot);
        Ciphertexts re, im;
        boot->bootstrapMStoSS(low, keys, interp(), re, im);
        EXPECT_GT(partsBits(re, im, m, bootstrapMultiSecretDecryptSingle), 20.0);
    }
}

// The outsourced form runs the check in the inner bootstrapper before
// anything changes: refused with the bootstrapper's own evaluator (two
// secrets of FGf at degree 64), the road keeps FGf's, and its two-output
// batch bootstrap gives the parts of the messages.
TEST(BootstrapMultiSecretTest, OutsourcedOutputEvaluatorOfSeveralSecretsIsRefused) {
    const MultiSecretFastRoad r(true);
    expectThrowsMessage(
        [&] {
            r.boot->enableOutsourcedFastRemoveIMSRLWE(r.work_ss, r.ms_embed, r.ss_embed, r.ms_real,
                                                      *r.key, *r.key_back, *r.interp,
                                                      *r.ms_evals.front());
        },
        outputEvaluatorSecrets(2));
    std::mt19937_64 rng(71);
    const Messages m = randomMessages(MultiSecretFastRoad::kLogSlots, 2, rng);
    Ciphertexts re, im;
    r.boot->batchBootstrap(r.encrypt(m, 3), *r.bundle, *r.interp, re, im);
    EXPECT_GT(partsBits(re, im, m, [&r](const RingCiphertext &ct) { return r.decrypt(ct); }), 20.0);
}

// ---- The multi-secret set-up on FX ---------------------------------------------------------

// On FX (neither outsourced bootstrapping nor re-remove-I) the two-output
// bootstrapMStoSS runs with the output evaluator enableFastRemoveIMSRLWE sets,
// as its refusal without one says: with 2 and 4 secrets the real and the
// imaginary parts of every secret's message come back at FX's encryption
// level, within 2^-20 of the plain parts (measured: 1.0e-7 at most). The
// bootstraps read no other argument of that call there: its ring-switch keys
// hold no key, and a bootstrapper set up with contexts and ring-switch keys
// of several secrets and an Interpolator of two gives the very same
// ciphertexts.
TEST(BootstrapMultiSecretTest, TwoOutputMStoSSOnFXTakesTheOutputEvaluatorOfTheMultiSecretSetUp) {
    const FastRemoveIState &f = fastRemoveI();
    ASSERT_FALSE(f.key.holdsKey());
    ASSERT_FALSE(f.key_back.holdsKey());
    const Interpolator several(severalSecretEvaluator(2));
    const RingSwitchKey foreign(fxMultiSecret(4));
    for (u64 secrets : {u64{2}, u64{4}}) {
        const std::string name = "FXNS" + std::to_string(secrets);
        SCOPED_TRACE(name);
        const MultiSecret &s = setup(secrets);
        const MStoSSKeyBundle &keys = s.bundle->getMStoSSKeyBundle();
        SchemeKeys<EncryptionType::MSRLWE> scheme(s.contexts.back());
        scheme.key = s.keys.back();
        const std::vector<Message> m = bootMessages(secrets, 110 + secrets);
        const MsCiphertext low = scheme.encrypt(m, 3);
        runRows({{"without the output evaluator",
                  [&](Lists &l) { s.boot->bootstrapMStoSS(low, keys, interp(), l.re, l.im); },
                  noOutputEvaluator(name), Shape::Empty}});

        Ciphertexts re, im;
        enabled(s)->bootstrapMStoSS(low, keys, interp(), re, im);
        ASSERT_EQ(re.size(), secrets);
        ASSERT_EQ(im.size(), secrets);
        double worst = 0.0;
        for (u64 i = 0; i < secrets; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(re[i].getLevel(), kBootstrapMultiSecretLevel);
            EXPECT_EQ(im[i].getLevel(), kBootstrapMultiSecretLevel);
            const Message a = bootstrapMultiSecretDecryptSingle(re[i]);
            const Message b = bootstrapMultiSecretDecryptSingle(im[i]);
            ASSERT_EQ(a.getSize(), m[i].getSize());
            ASSERT_EQ(b.getSize(), m[i].getSize());
            for (u64 j = 0; j < m[i].getSize(); ++j)
                worst = std::max(
                    {worst, std::abs(a[j] - m[i][j].real()), std::abs(b[j] - m[i][j].imag())});
        }
        EXPECT_LT(worst, std::ldexp(1.0, -20));
        std::cout << "[ FX ] two-output bootstrapMStoSS of " << secrets
                  << " secrets with the output evaluator of enableFastRemoveIMSRLWE: max error "
                  << worst << "\n";

        Bootstrapper other(*s.eval, false);
        other.enableFastRemoveIMSRLWE(f.embed, fxMultiSecret(2), fxMultiSecret(4), foreign, foreign,
                                      several, *single().eval);
        Ciphertexts other_re, other_im;
        other.bootstrapMStoSS(low, keys, interp(), other_re, other_im);
        expectSameLists(other_re, re);
        expectSameLists(other_im, im);
    }
}

// ---- Set-up arguments of another secret count ----------------------------------------------

// The multi-secret fast removeI road of FGf (two secrets, degree 64) reads
// each argument of its set-up at one secret count: the embedding ring, its
// key and the conjugate-invariant ring at the bootstrapper's two, the ring
// of the complex results and the key back at one. Given one of another count
// (the ring of the complex results of two secrets is the case that came back
// as advice about switchKeyMSRLWE), every entry refuses before its back half,
// naming the argument and the call it was given to, and leaves its lists as
// they were. Conjugate-invariant results read neither the ring of the
// complex results nor the key back: with two secrets there, they are the
// ciphertexts of the right set-up. On the outsourced road the same names the
// outsourced set-up, and an inner bootstrapper of one secret is refused.
TEST(BootstrapMultiSecretTest, SetUpArgumentsOfAnotherSecretCountAreNamed) {
    const MultiSecretFastRoad own(false);
    const MultiSecretFastRoad out(true);
    const MStoSSKeyBundle &keys = own.bundle->getMStoSSKeyBundle();
    std::mt19937_64 rng(72);
    const Ciphertexts batch_in =
        own.encrypt(randomMessages(MultiSecretFastRoad::kLogSlots, 2, rng), 3);
    const std::string ms = "enableFastRemoveIMSRLWE";
    const std::string outsourced = "enableOutsourcedFastRemoveIMSRLWE";
    const std::string embed_role =
        "fast removeI road embeds the bootstrapped ciphertext in its ring";
    const std::string complex_role =
        "fast removeI road brings the single-secret results back in its ring";
    const std::string conj_role =
        "fast removeI road reduces the bootstrapped ciphertext in its ring";
    const std::string key_role = "fast removeI road switches the embedded ciphertext with it";
    const std::string back_role = "fast removeI road switches the results back with it";

    // The set-up of `r` with one argument replaced.
    struct SetUp {
        std::shared_ptr<ContextContent> embed, complex, conj_inv;
        const RingSwitchKey *key, *key_back;
    };
    const auto right = [](const MultiSecretFastRoad &r) {
        return SetUp{r.ms_embed, r.ss_embed, r.ms_real, r.key.get(), r.key_back.get()};
    };
    const auto ownWith = [&](const std::function<void(SetUp &)> &change) {
        SetUp u = right(own);
        change(u);
        auto boot = std::make_shared<Bootstrapper>(*own.ms_evals.front(), false);
        boot->enableFastRemoveIMSRLWE(u.embed, u.complex, u.conj_inv, *u.key, *u.key_back,
                                      *own.interp, *own.eval);
        return boot;
    };
    const auto complexOfTwo = ownWith([&](SetUp &u) { u.complex = own.ms_embed; });
    const struct {
        std::string argument;
        std::function<void(SetUp &)> change;
        std::string role;
        u64 held, needed;
    } arguments[] = {
        {"ctx_embed", [&](SetUp &u) { u.embed = own.ss_embed; }, embed_role, 1, 2},
        {"ctx_complex", [&](SetUp &u) { u.complex = own.ms_embed; }, complex_role, 2, 1},
        {"ctx_conj_inv", [&](SetUp &u) { u.conj_inv = own.real; }, conj_role, 1, 2},
        {"key", [&](SetUp &u) { u.key = own.key_back.get(); }, key_role, 1, 2},
        {"key_back", [&](SetUp &u) { u.key_back = own.key.get(); }, back_role, 2, 1},
    };
    std::vector<BootstrapMultiSecretRow> rows;
    for (const auto &a : arguments) {
        const auto boot = ownWith(a.change);
        const std::string message = setUpSecretsMessage(a.argument, ms, a.role, a.held, a.needed);
        rows.push_back({"bootstrapMStoSS, " + a.argument,
                        [&own, &keys, boot](Lists &l) {
                            boot->bootstrapMStoSS(*own.ms_ct, keys, *own.interp, l.out);
                        },
                        message});
        rows.push_back({"two-output bootstrapMStoSS, " + a.argument,
                        [&own, &keys, boot](Lists &l) {
                            boot->bootstrapMStoSS(*own.ms_ct, keys, *own.interp, l.re, l.im);
                        },
                        message, Shape::Empty});
        rows.push_back({"batchBootstrap, " + a.argument,
                        [&own, &batch_in, boot](Lists &l) {
                            boot->batchBootstrap(batch_in, *own.bundle, *own.interp, l.out, false);
                        },
                        message});
    }

    // Outsourced: the argument named by the outsourced set-up, and an inner
    // bootstrapper of one secret (its keys are never reached).
    const auto outer = [&out](const Bootstrapper &inner) {
        auto boot = std::make_shared<Bootstrapper>(*out.ms_evals.front(), false);
        boot->enableOutsourcing(inner, *out.eval);
        return boot;
    };
    const auto outsourcedComplex = outer(Bootstrapper(*out.ms_evals.back(), false));
    outsourcedComplex->enableOutsourcedFastRemoveIMSRLWE(out.work_ss, out.ms_embed, out.ms_embed,
                                                         out.ms_real, *out.key, *out.key_back,
                                                         *out.interp, *out.eval);
    const HomEvaluator single_inner(ringMirror(ParameterPreset::FGfO, 1, Ring::Main));
    const auto oneSecretInner = outer(Bootstrapper(single_inner, false));
    const std::string inner_message =
        setUpSecretsMessage("inner bootstrapper", "enableOutsourcing",
                            "outsourced road runs the middle of the bootstrap on it", 1, 2);
    rows.push_back({"outsourced bootstrapMStoSS, ctx_complex",
                    [&](Lists &l) {
                        outsourcedComplex->bootstrapMStoSS(
                            *out.ms_ct, out.bundle->getMStoSSKeyBundle(), *out.interp, l.out);
                    },
                    setUpSecretsMessage("ctx_complex", outsourced, complex_role, 2, 1)});
    rows.push_back({"outsourced bootstrapMStoSS, inner bootstrapper of one secret",
                    [&](Lists &l) {
                        oneSecretInner->bootstrapMStoSS(
                            *out.ms_ct, out.bundle->getMStoSSKeyBundle(), *out.interp, l.out);
                    },
                    inner_message});
    rows.push_back({"outsourced batchBootstrap, inner bootstrapper of one secret",
                    [&](Lists &l) {
                        oneSecretInner->batchBootstrap(out.encrypt(own.messages, 3), *out.bundle,
                                                       *out.interp, l.out, false);
                    },
                    inner_message});
    runRows(rows);

    // Conjugate-invariant results read neither ctx_complex nor key_back.
    const auto conjugateInvariant = [&](const Bootstrapper &boot) {
        Bootstrapper copy = boot;
        copy.enableConjInvOutput(own.real);
        Ciphertexts outs;
        copy.batchBootstrap(batch_in, *own.bundle, *own.interp, outs, true);
        return outs;
    };
    const Ciphertexts want = conjugateInvariant(*own.boot);
    ASSERT_EQ(want.size(), 2u);
    expectSameLists(conjugateInvariant(*complexOfTwo), want);
}

} // namespace Quelt::test
