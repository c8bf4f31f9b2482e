// The steps the evaluator's parts share, called as free functions of the
// context alone: each result decrypts to the plain arithmetic, and the sums
// give the evaluator's words.

#include "eval/EvaluatorSteps.hpp"

#include "eval/HomEvaluatorImpl.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/RingOperandsFixture.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>

namespace Quelt::test {
namespace {

using C = std::complex<double>;

struct EvaluatorStepsTest : RingOperandsTest {
    // a x + b y, slot by slot.
    Messages combination(C a, C b) const {
        Messages out = x;
        for (u64 j = 0; j < out[0].getSize(); ++j)
            out[0][j] = a * x[0][j] + b * y[0][j];
        return out;
    }
};

TEST_F(EvaluatorStepsTest, StepsDecryptToThePlainArithmetic) {
    const HomEvaluatorImpl impl(ctx());
    const struct {
        const char *name;
        std::function<void(Ciphertext &)> step;
        Messages want;
        u64 level;
    } cases[] = {
        // Operands at levels 3 and 1 meet at 1, in the caller's order.
        {"add", [&](Ciphertext &o) { steps::add(ctx(), top, low, o); }, combination(1, 1), 1},
        {"sub", [&](Ciphertext &o) { steps::sub(ctx(), low, top, o); }, combination(-1, 1), 1},
        {"levelDown", [&](Ciphertext &o) { steps::levelDown(ctx(), top, u64{0}, o); },
         combination(1, 0), 0},
        {"multIntegerChecked",
         [&](Ciphertext &o) { steps::multIntegerChecked(ctx(), top, std::int64_t{-5}, o); },
         combination(-5, 0), 3},
        {"multConstantUnrescaled, rescaleChecked",
         [&](Ciphertext &o) {
             steps::multConstantUnrescaled(ctx(), top, C(0.5, 0.25), o, ProductScale::Kept,
                                           "multWithoutRescale");
             steps::rescaleChecked(chain(), o);
         },
         combination(C(0.5, 0.25), 0), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ciphertext out = fresh();
        c.step(out);
        EXPECT_EQ(out.getLevel(), c.level);
        EXPECT_EQ(out.getRescaleCounter(), 0);
        EXPECT_LE(largestSlotError(keys.decrypt(out), c.want), 1e-7);
    }
    // The evaluator's sums are these steps.
    Ciphertext step = fresh(), facade = fresh();
    steps::sub(ctx(), top, low, step);
    impl.sub(top, low, facade);
    EXPECT_EQ(ciphertextWords(step), ciphertextWords(facade));
    steps::addWithoutCheck(chain(), top, other, step);
    impl.add(top, other, facade);
    EXPECT_EQ(ciphertextWords(step), ciphertextWords(facade));
}

} // namespace
} // namespace Quelt::test
