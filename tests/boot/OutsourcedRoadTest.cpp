#include "boot/OutsourcedRoad.hpp"

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "boot/BootParts.hpp"
#include "boot/BootTestSupport.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "context/ContextContent.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The outsourced road built on its own, over the degree-64 outsourcing pair,
// with the parts of an inner bootstrapper built on their own as well: what an
// empty road refuses, what enabling checks before it stores anything, what it
// stores, and a bootstrap through it word for word the bootstrapper's.

namespace Quelt::test {
namespace {

// The parts of a bootstrapper over eval with the full-slot constants, as the
// inner bootstrapper of a road.
std::shared_ptr<MultiSecretParts> innerParts(const HomEvaluator &eval) {
    auto parts = std::make_shared<MultiSecretParts>(eval);
    parts->core.constants.makeBootConstants(getLogFullSlots(parts->core.context));
    return parts;
}

void expectEmpty(const OutsourcedRoad &road) {
    EXPECT_FALSE(road.isEnabled());
    EXPECT_EQ(road.getInner().core, nullptr);
    EXPECT_EQ(road.getInner().pipeline, nullptr);
    EXPECT_EQ(road.getInner().multi_secret, nullptr);
    EXPECT_EQ(road.getOutsourcedContext(), nullptr);
}

} // namespace

TEST(OutsourcedRoadTest, AnEmptyRoadRefusesItsInnerBootstrapperAndOuterContext) {
    const FxOutsourcing pair;
    const AllParts parts(pair.outer_eval);
    const OutsourcedRoad &road = parts.outsourced;
    expectEmpty(road);
    expectThrowsMessage([&] { (void)road.requireInner(); },
                        OutsourcedRoad::kNoInnerBootstrapperMessage);
    expectThrowsMessage([&] { (void)road.requireOutsourcedContext(); },
                        OutsourcedRoad::kNoOutsourcedContextMessage);
    // The output evaluator is the core's; an outsourcing context is told
    // which roads set it. (The message is built by appending: gcc 12 at -O1
    // warns, wrongly, of an out-of-bounds copy in a chain of string sums.)
    std::string no_output_evaluator = BootCore::kNoMultiSecretOutputEvaluatorMessage;
    no_output_evaluator += BootCore::kOutputEvaluatorRule;
    no_output_evaluator += '.';
    expectThrowsMessage([&] { (void)parts.core.requireOutputEvaluator(); }, no_output_evaluator);
}

TEST(OutsourcedRoadTest, EnablingChecksBeforeItStoresTheInnerBootstrapper) {
    const FxOutsourcing pair;
    const std::shared_ptr<MultiSecretParts> inner = innerParts(*pair.inner_eval);
    const std::shared_ptr<MultiSecretParts> outer_as_inner = innerParts(pair.outer_eval);
    const HomEvaluatorImpl &output = *detail::HomEvaluatorAccess::impl(pair.outer_eval);
    const HomEvaluator fx_eval(fxContext(), fxBootKeys().pack);

    struct Case {
        std::string name;
        const HomEvaluator &eval;
        std::shared_ptr<MultiSecretParts> inner;
        const char *message;
    };
    const std::vector<Case> refused{
        {"context without outsourced bootstrapping", fx_eval, inner,
         OutsourcedRoad::kNoOutsourcingMessage},
        {"inner preset not the outsourcing companion", pair.outer_eval, outer_as_inner,
         OutsourcedRoad::kOutsourcingMismatchMessage},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        AllParts parts(c.eval);
        expectThrowsMessage([&] { parts.outsourced.enable(innerOf(c.inner), output); }, c.message);
        expectEmpty(parts.outsourced);
    }

    AllParts parts(pair.outer_eval);
    OutsourcedRoad &road = parts.outsourced;
    road.enable(innerOf(inner), output);
    EXPECT_TRUE(road.isEnabled());
    EXPECT_EQ(road.getInner().core.get(), &inner->core);
    EXPECT_EQ(road.requireInner().pipeline.get(), &inner->pipeline);
    EXPECT_EQ(road.getInner().multi_secret.get(), &inner->multi_secret);
    // The road shares the ownership of the inner parts.
    EXPECT_EQ(road.getInner().core.use_count(), inner.use_count());
    // The outer context belongs to the multi-secret fast removeI road and is
    // set on its own.
    EXPECT_EQ(road.getOutsourcedContext(), nullptr);
    road.setOuterContext(pair.inner);
    EXPECT_EQ(road.requireOutsourcedContext(), pair.inner);
}

// The road and the forms over parts built without the bootstrapper give the
// words of the bootstrapper's outsourced road.
TEST(OutsourcedRoadTest, ABootstrapThroughTheRoadIsTheBootstrappers) {
    const FxOutsourcing pair;
    AllParts parts(pair.outer_eval);
    parts.core.constants.makeBootConstants(getLogFullSlots(pair.outer));
    parts.outsourced.enable(innerOf(innerParts(*pair.inner_eval)),
                            *detail::HomEvaluatorAccess::impl(pair.outer_eval));
    parts.core.output_eval = detail::HomEvaluatorAccess::impl(pair.outer_eval);

    Bootstrapper boot(pair.outer_eval, false);
    boot.enableOutsourcing(Bootstrapper(*pair.inner_eval, false));

    std::mt19937_64 rng(41);
    const Message m = randomBootMessage(rng, getLogFullSlots(pair.outer), 1.0);
    HomEvaluator::Ciphertext in(pair.outer, false, true);
    Encryptor(pair.outer).encrypt(m, fxBootKeys().pack, in);
    pair.outer_eval.levelDown(in, 3, in);
    HomEvaluator::Ciphertext got(pair.outer, false, true), want(pair.outer, false, true);
    parts.forms.bootstrap(in, got, true);
    boot.bootstrap(in, want, true);
    EXPECT_EQ(got.getLevel(), want.getLevel());
    EXPECT_EQ(ciphertextWords(got), ciphertextWords(want));
}

// The preset check of enableOutsourcing lets a copy of the companion of two
// secrets through; a ring bootstrap through it would run its middle on an
// evaluator that switches into two bodies. Refused before any work, naming
// the inner bootstrapper, the output as it was.
TEST(OutsourcedRoadTest, AnInnerBootstrapperOfAnotherSecretCountIsNamed) {
    const FxOutsourcing pair;
    const HomEvaluator two_secrets(
        withParameter(pair.inner, [](Parameter &p) { p.num_secret = 2; }));
    Bootstrapper boot(pair.outer_eval, false);
    boot.enableOutsourcing(Bootstrapper(two_secrets, false));
    std::mt19937_64 rng(42);
    HomEvaluator::Ciphertext in(pair.outer, false, true);
    Encryptor(pair.outer)
        .encrypt(randomBootMessage(rng, getLogFullSlots(pair.outer), 1.0), fxBootKeys().pack, in);
    HomEvaluator::Ciphertext out = in;
    expectThrowsMessage(
        [&] { boot.bootstrap(in, out, true); },
        setUpSecretsMessage("inner bootstrapper", "enableOutsourcing",
                            "outsourced road runs the middle of the bootstrap on it", 2, 1));
    EXPECT_EQ(ciphertextWords(out), ciphertextWords(in));
}

} // namespace Quelt::test
