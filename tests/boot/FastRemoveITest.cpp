#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "boot/BootTestSupport.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "boot/FastRemoveIRoad.hpp"
#include "boot/FastRemoveITestSupport.hpp"
#include "boot/FastRoadKeys.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

// The fast removeI road built on its own over FX (degree 64) and its
// double-degree and conjugate-invariant variants: its enable operations, its
// masks and its refusals; then the bootstrapper's enable operations that
// forward to it. The road runs in whole bootstraps in RoadDigestTest and
// FastRemoveISlowTest.

namespace Quelt::test {
namespace {

using Complex = std::complex<double>;

class FastRemoveITest : public SchemeFixture {
protected:
    static const std::shared_ptr<ContextContent> &embedContext() {
        static const auto ctx = makeContext(ParameterPreset::FX, "FXembed", 1, false, true);
        return ctx;
    }
    static const std::shared_ptr<ContextContent> &conjInvContext() {
        static const auto ctx = makeContext(ParameterPreset::FX, "FXreal", 1, true, false);
        return ctx;
    }

    // The road of a bootstrapper over eval, without the bootstrapper.
    FastRemoveIRoad road() const {
        return FastRemoveIRoad(context(), detail::HomEvaluatorAccess::impl(eval));
    }

    const HomEvaluator eval{context(), keyPack()};
    const Interpolator interp{eval};
    const RingSwitchKey key{embedContext()};
    const RingSwitchKey key_back{embedContext()};
};

} // namespace

TEST_F(FastRemoveITest, EnableStoresTheStateAndMakesTheMasks) {
    FastRemoveIRoad fast = road();
    EXPECT_TRUE(fast.getMasks().empty());
    EXPECT_FALSE(fast.getEmbedEvaluator());
    fast.enable(embedContext(), conjInvContext(), key, key_back, interp);
    EXPECT_EQ(fast.getConjInvContext(), conjInvContext());
    ASSERT_TRUE(fast.getEmbedEvaluator());
    EXPECT_EQ(fast.getEmbedEvaluator()->getContext(), embedContext());
    EXPECT_NE(fast.getEmbedEvaluator(), detail::HomEvaluatorAccess::impl(eval));
    ASSERT_TRUE(fast.getInterpolator());
    EXPECT_EQ(&fast.getInterpolator()->getEval(), &interp.getEval());
    EXPECT_FALSE(fast.getComplexEvaluator());

    // Mask 0: 1 on the first half of the embedding ring's N slots, -i on
    // the second, at the remove-I begin level; mask 1: 1 and +i at the end
    // level. Only the host holds them.
    const std::vector<Plaintext> &masks = fast.getMasks();
    ASSERT_EQ(masks.size(), 2u);
    const EnDecoder decoder(embedContext());
    const u64 n = u64{1} << getLogFullSlots(embedContext());
    EXPECT_EQ(n, getDegree(context()));
    for (u64 k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(masks[k].getMx().getDegree(), 2 * getDegree(context()));
        EXPECT_EQ(masks[k].getLevel(),
                  k == 0 ? getRemoveIBeginLevel(context()) : getRemoveIEndLevel(context()));
        const Message m = decoder.decode(masks[k]);
        ASSERT_EQ(m.getSize(), n);
        const Complex second(0.0, k == 0 ? -1.0 : 1.0);
        for (u64 i = 0; i < n; ++i)
            ASSERT_LT(std::abs(m[i] - (i < n / 2 ? Complex(1.0) : second)), 1e-9) << i;
    }
    ASSERT_EQ(fast.getMasksByDevice().size(), 1u);
    const std::vector<Plaintext> &host = fast.getMasksByDevice().at(kHostDevice);
    ASSERT_EQ(host.size(), 2u);
    for (u64 k = 0; k < 2; ++k)
        EXPECT_EQ(QueltTest::wordsOf(host[k].getMx()), QueltTest::wordsOf(masks[k].getMx()));
}

// A second call replaces contexts, evaluator and interpolator, but the
// masks stay those encoded for the first embedding context (the second
// one here is FX itself, of half the degree: nothing about the contexts is
// checked).
TEST_F(FastRemoveITest, EnablingTwiceKeepsTheFirstMasks) {
    FastRemoveIRoad fast = road();
    fast.enable(embedContext(), conjInvContext(), key, key_back, interp);
    const std::vector<u64> first = QueltTest::wordsOf(fast.getMasks()[0].getMx());
    const auto other_real = makeContext(ParameterPreset::FX, "FXreal2", 1, true, false);
    const Interpolator other_interp(eval);
    fast.enable(context(), other_real, RingSwitchKey(context()), RingSwitchKey(context()),
                other_interp);
    EXPECT_EQ(fast.getConjInvContext(), other_real);
    EXPECT_EQ(fast.getEmbedEvaluator()->getContext(), context());
    EXPECT_EQ(&fast.getInterpolator()->getEval(), &other_interp.getEval());
    ASSERT_EQ(fast.getMasks().size(), 2u);
    EXPECT_EQ(fast.getMasks()[0].getMx().getDegree(), 2 * getDegree(context()));
    EXPECT_EQ(QueltTest::wordsOf(fast.getMasks()[0].getMx()), first);
    EXPECT_EQ(QueltTest::wordsOf(fast.getMasksByDevice().at(kHostDevice)[0].getMx()), first);
}

TEST_F(FastRemoveITest, MultiSecretFormAlsoSetsTheComplexAndOutputEvaluators) {
    BootstrapperImpl boot(eval, false, 0);
    const HomEvaluator output(context(), keyPack());
    boot.enableFastRemoveIMSRLWE(embedContext(), context(), conjInvContext(), key, key_back, interp,
                                 output);
    ASSERT_TRUE(boot.getFastRemoveI().getComplexEvaluator());
    EXPECT_EQ(boot.getFastRemoveI().getComplexEvaluator()->getContext(), context());
    EXPECT_NE(boot.getFastRemoveI().getComplexEvaluator(), boot.getEvaluator());
    EXPECT_EQ(boot.getCore().output_eval, detail::HomEvaluatorAccess::impl(output));
    EXPECT_EQ(boot.getFastRemoveI().getMasks().size(), 2u);
}

// The road on its own, without a bootstrapper: empty, it refuses the
// complex road and lacks the multi-secret state; enabled, it has both, and
// the multi-secret form adds the complex evaluator alone.
TEST_F(FastRemoveITest, TheRoadStandsAlone) {
    FastRemoveIRoad fast = road();
    EXPECT_FALSE(fast.hasMultiSecretState());
    expectThrowsMessage([&] { fast.require(); }, FastRemoveIRoad::kFastRemoveINotEnabledMessage);
    expectThrowsMessage([&] { fast.requireMultiSecret(true); },
                        FastRemoveIRoad::kNoFastRemoveIStateMessage);
    fast.enable(embedContext(), conjInvContext(), key, key_back, interp);
    EXPECT_TRUE(fast.hasMultiSecretState());
    EXPECT_NO_THROW(fast.require());
    EXPECT_FALSE(fast.getComplexEvaluator());
    // Conjugate-invariant results need no complex evaluator; complex ones do.
    EXPECT_NO_THROW(fast.requireMultiSecret(true));
    expectThrowsMessage([&] { fast.requireMultiSecret(false); },
                        FastRemoveIRoad::kNoComplexEvaluatorMessage);
    const std::vector<u64> mask = QueltTest::wordsOf(fast.getMasks()[1].getMx());
    fast.enableMultiSecret(embedContext(), context(), conjInvContext(), key, key_back, interp);
    ASSERT_TRUE(fast.getComplexEvaluator());
    EXPECT_EQ(fast.getComplexEvaluator()->getContext(), context());
    EXPECT_EQ(QueltTest::wordsOf(fast.getMasks()[1].getMx()), mask);
    EXPECT_NO_THROW(fast.requireMultiSecret(false));
}

TEST_F(FastRemoveITest, OutsourcedFormWithoutInnerBootstrapperChangesNothing) {
    BootstrapperImpl boot(eval, false, 0);
    const HomEvaluator output(context(), keyPack());
    expectThrowsMessage(
        [&] {
            boot.enableOutsourcedFastRemoveIMSRLWE(context(), embedContext(), context(),
                                                   conjInvContext(), key, key_back, interp, output);
        },
        "[Bootstrapper] There is no internal outsourced bootstrapper. Enable outsourcing first");
    EXPECT_FALSE(boot.getOutsourced().getOutsourcedContext());
    EXPECT_FALSE(boot.getCore().output_eval);
    EXPECT_FALSE(boot.getFastRemoveI().getEmbedEvaluator());
    EXPECT_FALSE(boot.getFastRemoveI().getConjInvContext());
    EXPECT_FALSE(boot.getFastRemoveI().getInterpolator());
    EXPECT_TRUE(boot.getFastRemoveI().getMasks().empty());
    EXPECT_TRUE(boot.getFastRemoveI().getMasksByDevice().empty());
}

// The public facade forwards: the masks appear on the shared state.
TEST_F(FastRemoveITest, FacadeForwards) {
    Bootstrapper boot(eval, 0, false);
    boot.enableFastRemoveI(embedContext(), conjInvContext(), key, key_back, interp);
    const HomEvaluator output(context(), keyPack());
    boot.enableFastRemoveIMSRLWE(embedContext(), context(), conjInvContext(), key, key_back, interp,
                                 output);
    expectThrowsMessage(
        [&] {
            boot.enableOutsourcedFastRemoveIMSRLWE(context(), embedContext(), context(),
                                                   conjInvContext(), key, key_back, interp, output);
        },
        BootstrapperImpl::kNoInnerForFastRemoveIMessage);
}

// A mask level the embedding context does not have: the encoder refuses and
// nothing is stored.
TEST_F(FastRemoveITest, FailedEnableStoresNothing) {
    const auto flagged = withParameter(context(), [](Parameter &p) {
        p.remove_i_begin_level = 40;
        p.remove_i_end_level = 30;
    });
    const HomEvaluator flagged_eval(flagged, keyPack());
    FastRemoveIRoad fast(flagged, detail::HomEvaluatorAccess::impl(flagged_eval));
    EXPECT_ANY_THROW(fast.enable(embedContext(), conjInvContext(), key, key_back, interp));
    EXPECT_FALSE(fast.getEmbedEvaluator());
    EXPECT_FALSE(fast.getConjInvContext());
    EXPECT_TRUE(fast.getMasks().empty());
}

// Without an enable operation the conversion back refuses; a complex
// bootstrap on a re-remove-I context does too (BootstrapPipelineTest).
TEST_F(FastRemoveITest, RoadPiecesRefuseBeforeEnabling) {
    const FastRemoveIRoad fast = road();
    const RingCiphertext r = encrypt(randomMessage());
    RingCiphertext out(context(), false, true);
    expectThrowsMessage(
        [&] {
            fast.convertConjugateInvariantCiphertextToComplex(r, out, HomEvaluatorImpl(context()));
        },
        FastRemoveIRoad::kFastRemoveINotEnabledMessage);
}

// The mask identity (see FastRemoveITestSupport.hpp) on FX's variants, with
// FX's remove-I levels set to 2 and 1 so that a product with a mask has room
// above the primes' scale; FGfL7 is in FastRemoveISlowTest.cpp.
TEST_F(FastRemoveITest, MaskIdentity) {
    const auto flagged = withParameter(context(), [](Parameter &p) {
        p.remove_i_begin_level = 2;
        p.remove_i_end_level = 1;
    });
    const MaskIdentityErrors errors = maskIdentity(flagged, embedContext(), conjInvContext(), rng);
    // Measured: about 1e-11 both ways.
    EXPECT_LT(errors.forward, 1e-8) << errors.forward;
    EXPECT_LT(errors.back, 1e-8) << errors.back;
}

// The ring road of FGSb (degree 64) reads ctx_embed, both ring-switch keys
// and the Interpolator at the one secret of a ring ciphertext. Set up with
// one of two secrets (the enable operations check nothing about them), the
// bootstrap refuses before its front half, naming the argument and the call
// it was given to, and leaves its output as it was; with the right set-up
// the same bootstrap decrypts to the message. The conjugate-invariant ring
// only carries the reduced ciphertext: one of two secrets there gives the
// very words of the right set-up.
TEST(FastRemoveIRingRoadTest, SetUpArgumentsOfAnotherSecretCountAreNamed) {
    const FastRoadKeys k(FastRoadKeys::mirrorContexts(ParameterPreset::FGSb), 5, 8, 16);
    const auto twoSecrets = [](const std::shared_ptr<ContextContent> &ctx) {
        return withParameter(ctx, [](Parameter &p) { p.num_secret = 2; });
    };
    const auto embed2 = twoSecrets(k.embed);
    const auto real2 = twoSecrets(k.real);
    const RingSwitchKey key2(embed2);
    const HomEvaluator real2_eval(real2);
    const Interpolator interp2(real2_eval);
    std::mt19937_64 rng(9);
    const Message m = randomMessages(getLogFullSlots(k.ctx), 1, rng)[0];
    const RingCiphertext in = k.exhausted(m);
    const auto bootstrapWith = [&](const std::function<void(Bootstrapper &)> &enable) {
        const auto boot = k.bootstrapper();
        enable(*boot);
        RingCiphertext out(k.ctx, false, true);
        boot->bootstrap(in, out, true);
        return out;
    };

    const RingCiphertext want = bootstrapWith([](Bootstrapper &) {});
    EXPECT_GT(precisionBits(k.decrypt(want), m).min, 15.0);
    const RingCiphertext real2_out = bootstrapWith([&](Bootstrapper &b) {
        b.enableFastRemoveI(k.embed, real2, k.key, k.key_back, *k.interp);
    });
    EXPECT_EQ(ciphertextWords(real2_out), ciphertextWords(want));

    const std::string ring = "enableFastRemoveI";
    const struct {
        std::string name;
        std::function<void(Bootstrapper &)> enable;
        std::string message;
    } rows[] = {
        {"ctx_embed",
         [&](Bootstrapper &b) {
             b.enableFastRemoveI(embed2, k.real, k.key, k.key_back, *k.interp);
         },
         setUpSecretsMessage("ctx_embed", ring,
                             "fast removeI road embeds the bootstrapped ciphertext in its ring", 2,
                             1)},
        {"key",
         [&](Bootstrapper &b) {
             b.enableFastRemoveI(k.embed, k.real, key2, k.key_back, *k.interp);
         },
         setUpSecretsMessage("key", ring,
                             "fast removeI road switches the embedded ciphertext with it", 2, 1)},
        {"key_back",
         [&](Bootstrapper &b) { b.enableFastRemoveI(k.embed, k.real, k.key, key2, *k.interp); },
         setUpSecretsMessage("key_back", ring,
                             "fast removeI road switches the results back with it", 2, 1)},
        {"interp",
         [&](Bootstrapper &b) { b.enableFastRemoveI(k.embed, k.real, k.key, k.key_back, interp2); },
         setUpSecretsMessage("interp", ring,
                             "fast removeI road reduces the ring ciphertext with it", 2, 1)},
        {"key_back of the multi-secret set-up",
         [&](Bootstrapper &b) {
             b.enableFastRemoveIMSRLWE(k.embed, k.ctx, k.real, k.key, key2, *k.interp, *k.eval);
         },
         setUpSecretsMessage("key_back", "enableFastRemoveIMSRLWE",
                             "fast removeI road switches the results back with it", 2, 1)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto boot = k.bootstrapper();
        row.enable(*boot);
        RingCiphertext out = want;
        expectThrowsMessage([&] { boot->bootstrap(in, out, true); }, row.message);
        EXPECT_EQ(ciphertextWords(out), ciphertextWords(want));
    }
}

} // namespace Quelt::test
