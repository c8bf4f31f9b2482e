// Encrypt, operate, decrypt: every ciphertext operation without keys against
// the same arithmetic on the messages, for the three encryption types. The
// ring and module tables run through the public evaluator, the multi-secret
// table through the implementation (the public evaluator offers only a few
// multi-secret forms).

#include "Quelt/HomEvaluator.hpp"

#include "Quelt/EnDecoder.hpp"
#include "Quelt/Plaintext.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace Quelt::test {
namespace {

using C = std::complex<double>;

// The implementation under the public evaluator's names, for the
// multi-secret table: the sums are its own, the products with constants and
// the levels those of its parts.
class ImplementationOperations {
public:
    // Builds the implementation from the context alone, as runTable builds the public evaluator;
    // no row here calls anything that takes keys.
    explicit ImplementationOperations(const std::shared_ptr<ContextContent> &ctx) : impl_(ctx) {}
    // Each forwarder accepts whatever argument list a row passes and hands it to the part that
    // bears the name, so one row table compiles against this class and HomEvaluator alike; they
    // are const because runTable holds the evaluator as const.
    template <typename... Args>
    void add(Args &&...args) const {
        impl_.add(args...);
    }
    template <typename... Args>
    void sub(Args &&...args) const {
        impl_.sub(args...);
    }
    template <typename... Args>
    void multInteger(Args &&...args) const {
        impl_.constants().multInteger(args...);
    }
    template <typename... Args>
    void multImagUnit(Args &&...args) const {
        impl_.constants().multImagUnit(args...);
    }
    template <typename... Args>
    void mult(Args &&...args) const {
        impl_.constants().mult(args...);
    }
    template <typename... Args>
    void multWithoutRescale(Args &&...args) const {
        impl_.constants().multWithoutRescale(args...);
    }
    // Rows call rescale with the ciphertext alone, changing it in place after multWithoutRescale.
    template <typename... Args>
    void rescale(Args &&...args) const {
        impl_.levels().rescale(args...);
    }
    template <typename... Args>
    void levelDown(Args &&...args) const {
        impl_.levels().levelDown(args...);
    }
    template <typename... Args>
    void levelDownOne(Args &&...args) const {
        impl_.levels().levelDownOne(args...);
    }

private:
    // Built once per runTable call and shared by every row of that run.
    HomEvaluatorImpl impl_;
};

// Chosen at compile time: the multi-secret type gets the wrapper, the ring and module types the
// public evaluator; both are constructed from the context only.
template <EncryptionType ET>
using EvaluatorFor =
    std::conditional_t<ET == EncryptionType::MSRLWE, ImplementationOperations, HomEvaluator>;

// x and y encrypted at the top level, y also at the lower level; a message m
// (shared by the secrets) and its plaintexts at both levels.
template <EncryptionType ET>
struct Operands {
    // The levels the operands sit at; low is also the target of the levelDown row, and in every
    // test it is below top, e.g. 12 and 9 for FX.
    u64 top, low;
    // One message per secret, indexed first by secret and then by slot, as runTable reads them.
    Messages x, y;
    // A single message used unchanged against every secret's slots.
    Message m;
    // y_low is the same y encrypted at low, for the mixed-level sums and differences.
    CiphertextBase<ET> x_top, y_top, y_low;
    // m encoded at each level, for the rows that take a plaintext operand.
    Plaintext m_top, m_low;
};

using SlotFunction = std::function<C(C x, C y, C m)>;

// One operation and how to check it: run writes the result into out, slot gives the expected value
// of one slot, and at_low with levels_used give the expected level.
template <EncryptionType ET>
struct HomEvaluatorArithRow {
    std::string name;
    // May hold its own EXPECTs, as the multWithoutRescale rows check the counter between their two
    // steps.
    std::function<void(const EvaluatorFor<ET> &, const Operands<ET> &, CiphertextBase<ET> &)> run;
    // Called once per secret and slot with that secret's x and y values and the shared m value.
    SlotFunction slot;
    // The result's level: the top or the lower level, minus the levels used.
    bool at_low;
    // For example at top 3 and low 1, mult by message expects level 2 and ct + lower ct expects
    // level 1.
    u64 levels_used;
};

// Short aliases keep each row's lambda on one line.
template <EncryptionType ET>
using Ev = EvaluatorFor<ET>;
template <EncryptionType ET>
using Ops = Operands<ET>;
template <EncryptionType ET>
using Ct = CiphertextBase<ET>;

// Builds the table anew for each run; low decides whether the lower-level plaintext product row is
// added, and the encryption type whether the constant and plaintext rows are.
template <EncryptionType ET>
std::vector<HomEvaluatorArithRow<ET>> rowsFor(u64 low) {
    // Rows for every encryption type. Mixed-level sums end at the lower level with both operand
    // orders tried, and each product with a message or plaintext spends one level.
    std::vector<HomEvaluatorArithRow<ET>> rows = {
        {"ct + ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, o.y_top, out); },
         [](C x, C y, C) { return x + y; }, false, 0},
        {"ct - ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, o.y_top, out); },
         [](C x, C y, C) { return x - y; }, false, 0},
        {"ct + lower ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, o.y_low, out); },
         [](C x, C y, C) { return x + y; }, true, 0},
        {"lower ct + ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.y_low, o.x_top, out); },
         [](C x, C y, C) { return y + x; }, true, 0},
        {"ct - lower ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, o.y_low, out); },
         [](C x, C y, C) { return x - y; }, true, 0},
        {"lower ct - ct",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.y_low, o.x_top, out); },
         [](C x, C y, C) { return y - x; }, true, 0},
        {"multInteger 1",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multInteger(o.x_top, 1, out); },
         [](C x, C, C) { return x; }, false, 0},
        {"multInteger -1",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multInteger(o.x_top, -1, out); },
         [](C x, C, C) { return -x; }, false, 0},
        {"multInteger -5",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multInteger(o.x_top, -5, out); },
         [](C x, C, C) { return -5.0 * x; }, false, 0},
        {"multInteger 0",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multInteger(o.x_top, 0, out); },
         [](C, C, C) { return C(0.0); }, false, 0},
        {"multInteger 7",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multInteger(o.x_top, 7, out); },
         [](C x, C, C) { return 7.0 * x; }, false, 0},
        {"multImagUnit",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.multImagUnit(o.x_top, out); },
         [](C x, C, C) { return C(0.0, 1.0) * x; }, false, 0},
        {"mult by message",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.mult(o.x_top, o.m, out); },
         [](C x, C, C m) { return x * m; }, false, 1},
        {"mult by plaintext",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.mult(o.x_top, o.m_top, out); },
         [](C x, C, C m) { return x * m; }, false, 1},
        {"multWithoutRescale by plaintext, rescale",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) {
             // The product keeps the level and leaves the counter at 1; rescale then spends the
             // level and returns the counter to 0, which runTable checks.
             e.multWithoutRescale(o.x_top, o.m_top, out);
             EXPECT_EQ(out.getRescaleCounter(), 1);
             e.rescale(out);
         },
         [](C x, C, C m) { return x * m; }, false, 1},
        {"multWithoutRescale by -0.75+0.5i, rescale",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) {
             // The same two steps with a complex constant in place of a plaintext.
             e.multWithoutRescale(o.x_top, C(-0.75, 0.5), out);
             EXPECT_EQ(out.getRescaleCounter(), 1);
             e.rescale(out);
         },
         [](C x, C, C) { return C(-0.75, 0.5) * x; }, false, 1},
        {"levelDown to the lower level",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.levelDown(o.x_top, o.low, out); },
         [](C x, C, C) { return x; }, true, 0},
        {"levelDownOne",
         [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.levelDownOne(o.x_top, out); },
         [](C x, C, C) { return x; }, false, 1},
    };
    // mult needs a plaintext level other than 0.
    if (low > 0)
        rows.push_back(
            {"mult by plaintext at the lower level",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.mult(o.x_top, o.m_low, out); },
             [](C x, C, C m) { return x * m; }, false, 1});
    // if constexpr keeps these rows from being compiled or run for the multi-secret type.
    if constexpr (ET != EncryptionType::MSRLWE) {
        // The row name shows the constant through std::to_string, so C(2.5) gives "+
        // 2.500000+0.000000i" and C(-1.5, 0.75) gives "+ -1.500000+0.750000i".
        const auto addConstant = [](C c) {
            return HomEvaluatorArithRow<ET>{
                "+ " + std::to_string(c.real()) + "+" + std::to_string(c.imag()) + "i",
                [c](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, c, out); },
                [c](C x, C, C) { return x + c; }, false, 0};
        };
        const auto subConstant = [](C c) {
            return HomEvaluatorArithRow<ET>{
                "- " + std::to_string(c.real()) + "+" + std::to_string(c.imag()) + "i",
                [c](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, c, out); },
                [c](C x, C, C) { return x - c; }, false, 0};
        };
        // Takes the number of levels the row expects the product to spend, since the rows below do
        // not all expect one.
        const auto multConstant = [](C c, u64 levels) {
            return HomEvaluatorArithRow<ET>{
                "x " + std::to_string(c.real()) + "+" + std::to_string(c.imag()) + "i",
                [c](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.mult(o.x_top, c, out); },
                [c](C x, C, C) { return x * c; }, false, levels};
        };
        // Each constant gets a sum row and a difference row: four rows in all.
        for (const C c : {C(2.5), C(-1.5, 0.75)}) {
            rows.push_back(addConstant(c));
            rows.push_back(subConstant(c));
        }
        // As the table expects: 3, -2+i, 1.000000001 and 0 keep the level, 2.5 and 1.00001 spend
        // one.
        rows.push_back(multConstant(C(3.0), 0));
        rows.push_back(multConstant(C(2.5), 1));
        rows.push_back(multConstant(C(-2.0, 1.0), 0));
        rows.push_back(multConstant(C(1.000000001), 0));
        rows.push_back(multConstant(C(1.00001), 1));
        rows.push_back(multConstant(C(0.0), 0));
        // Sums and differences with the message and plaintexts; each keeps x_top's level even with
        // m_low, so at top 3 and low 1 the result stays at 3.
        const std::vector<HomEvaluatorArithRow<ET>> plain = {
            {"+ message",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, o.m, out); },
             [](C x, C, C m) { return x + m; }, false, 0},
            {"- message",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, o.m, out); },
             [](C x, C, C m) { return x - m; }, false, 0},
            {"+ plaintext",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, o.m_top, out); },
             [](C x, C, C m) { return x + m; }, false, 0},
            {"- plaintext",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, o.m_top, out); },
             [](C x, C, C m) { return x - m; }, false, 0},
            {"+ plaintext at the lower level",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.add(o.x_top, o.m_low, out); },
             [](C x, C, C m) { return x + m; }, false, 0},
            {"- plaintext at the lower level",
             [](const Ev<ET> &e, const Ops<ET> &o, Ct<ET> &out) { e.sub(o.x_top, o.m_low, out); },
             [](C x, C, C m) { return x - m; }, false, 0},
        };
        // Appended last; the position only sets where these rows appear in the trace.
        rows.insert(rows.end(), plain.begin(), plain.end());
    }
    // 18 shared rows, one more when low > 0, and 16 more outside the multi-secret type: 35 for
    // RingFX, 18 for the multi-secret run at top 1 and low 0.
    return rows;
}

// Runs every row on fresh encryptions at `top` and `low` (top >= 1) and
// compares the decryption of each secret with the message arithmetic; bound
// is the largest slot error allowed (messages and constants below 3 in
// magnitude, so products stay below 10).
template <EncryptionType ET>
void runTable(const std::shared_ptr<ContextContent> &ctx, u64 top, u64 low, double bound) {
    reseed();
    // Keys for ET over ctx; secrets() gives the number of messages per operand.
    const SchemeKeys<ET> keys(ctx);
    // Built from the context alone: an empty key pack serves every operation
    // here.
    const EvaluatorFor<ET> evaluator(ctx);
    const EnDecoder encoder(ctx);
    // Fixed seed: the same messages on every run.
    std::mt19937_64 rng(2024);
    // The messages fill every slot, so every result must report this log slot count.
    const u64 log_slots = getLogFullSlots(ctx);
    Messages x = randomMessages(log_slots, keys.secrets(), rng);
    Messages y = randomMessages(log_slots, keys.secrets(), rng);
    // front() takes the single message out of the one-element list.
    const Message m = randomMessages(log_slots, 1, rng).front();
    // The brace order follows the order of Operands' fields.
    const Operands<ET> ops{top,
                           low,
                           x,
                           y,
                           m,
                           keys.encrypt(x, top),
                           keys.encrypt(y, top),
                           keys.encrypt(y, low),
                           encoder.encode(m, top, 0),
                           encoder.encode(m, low, 0)};
    // Passing low lets a run at low 0 drop the row that needs a lower plaintext level above 0.
    for (const HomEvaluatorArithRow<ET> &row : rowsFor<ET>(low)) {
        SCOPED_TRACE(row.name);
        // A fresh output per row, so nothing carries over from the previous row.
        Ct<ET> out(ctx, false, true);
        row.run(evaluator, ops, out);
        // For example RingFX (top 12, low 9): ct + lower ct expects 9, mult by message expects 11.
        EXPECT_EQ(out.getLevel(), (row.at_low ? low : top) - row.levels_used);
        // Every row, the multWithoutRescale ones included, must end with the counter back at 0.
        EXPECT_EQ(out.getRescaleCounter(), 0);
        EXPECT_EQ(out.getLogSlots(), log_slots);
        EXPECT_EQ(out.getEncodingType(), EncodingType::SLOT);
        // No row may change the number of polynomials.
        EXPECT_EQ(out.getNumPoly(), ops.x_top.getNumPoly());
        // Copied from x only for its sizes; every slot is then overwritten.
        Messages want(x);
        for (u64 k = 0; k < keys.secrets(); ++k)
            for (u64 j = 0; j < want[k].getSize(); ++j)
                want[k][j] = row.slot(x[k][j], y[k][j], m[j]);
        // The largest error over all secrets and slots must stay within bound.
        EXPECT_LE(largestSlotError(keys.decrypt(out), want), bound);
    }
}

// The error bound: fresh encryptions carry an error of about 21 sqrt(N) /
// 2^sf per slot (2^sf >= 2^40 in every context here, N <= 2^12); products with
// constants below 3 and one rescale keep every row below 2e-9, and 1e-7
// leaves a margin of fifty.
constexpr double kHomEvaluatorArithBound = 1e-7;

} // namespace

// Top 3, low 1: two levels between the mixed-level operands.
TEST(HomEvaluatorArithTest, RingCustomDegreeTen) {
    runTable<EncryptionType::RLWE>(degreeTenContext(), 3, 1, kHomEvaluatorArithBound);
}

TEST(HomEvaluatorArithTest, RingFX) {
    // Top 12, low 9: the mixed-level rows end three levels below the top.
    runTable<EncryptionType::RLWE>(fxContext(), 12, 9, kHomEvaluatorArithBound);
}

TEST(HomEvaluatorArithTest, ModuleSD3D6R2) {
    // The module type runs through the public evaluator like the ring type.
    runTable<EncryptionType::MLWE>(rankFourContext(), 3, 1, kHomEvaluatorArithBound);
}

TEST(HomEvaluatorArithTest, MultiSecretCustomFourSecrets) {
    // Four secrets, so x and y hold four messages each and m is shared by all four.
    runTable<EncryptionType::MSRLWE>(QueltTest::multiSecretContext(), 3, 1,
                                     kHomEvaluatorArithBound);
}

TEST(HomEvaluatorArithTest, MultiSecretFGbD12NS2L1) {
    // The function-local static builds the context once for the process.
    static const auto ctx = makeContext(ParameterPreset::FGbD12NS2L1);
    // Top 1, low 0: the lower-plaintext product row is dropped and every level-spending row ends
    // at level 0.
    runTable<EncryptionType::MSRLWE>(ctx, 1, 0, kHomEvaluatorArithBound);
}

} // namespace Quelt::test
