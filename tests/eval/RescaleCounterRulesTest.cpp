// The rescale-counter rule of every evaluator operation on ciphertexts and
// plaintexts: each one either computes at the scale its operands' counters
// stand for, or refuses a counter other than 0 before it writes. Every row
// runs with operands of counter 0, 1 and 2 at two levels (FX: 3 and the
// encryption level 12); a result is decrypted (the decoder takes its counter
// into account) and compared with the plain arithmetic on the messages, a
// refusal with its message and the output left word for word.

#include "Quelt/Bx.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/HomEvaluator.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/Plaintext.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/LweTestSupport.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/SchemeFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using Complex = std::complex<double>;
using RingCt = CiphertextBase<EncryptionType::RLWE>;
using MsCt = CiphertextBase<EncryptionType::MSRLWE>;
using Impl = HomEvaluatorImpl;

// Each operand in a row is encrypted or encoded with one of these rescale counters. Counter 0 is
// the only one the onlyCounterZero rows accept, and the only one the rescale rows refuse.
constexpr int kCounters[] = {0, 1, 2};
// Each row runs at both levels. The Ops operand `lower` is built one level down, so the rows also
// touch levels 2 and 11.
constexpr u64 kLevels[] = {3, 12};

// -log2 of the largest slot distance (99 for none).
double rescaleCounterRulesBitsOf(double error) { return error == 0.0 ? 99.0 : -std::log2(error); }

// Starts from a copy of a, so the result has a's size. It then overwrites each slot with f of the
// matching slots of a and b, so b needs at least as many slots as a.
Message rescaleCounterRulesSlotwise(const Message &a, const Message &b,
                                    const std::function<Complex(Complex, Complex)> &f) {
    Message out = a;
    for (u64 i = 0; i < out.getSize(); ++i)
        out[i] = f(a[i], b[i]);
    return out;
}

// Passes m as both arguments and ignores the second, so each slot is just multiplied by c. For
// example, c = -1 turns slot 0.5+0.1i into -0.5-0.1i.
Message scaled(const Message &m, Complex c) {
    return rescaleCounterRulesSlotwise(m, m, [c](Complex x, Complex) { return c * x; });
}

// Slot i takes slot i + idx, wrapping at the size, which is a left rotation. With four slots [a,
// b, c, d] and idx 1 it gives [b, c, d, a].
Message rotated(const Message &m, u64 idx) {
    Message out = m;
    for (u64 i = 0; i < m.getSize(); ++i)
        out[i] = m[(i + idx) % m.getSize()];
    return out;
}

// The messages of one row: x and y, held by the operands.
struct Plain {
    // Drawn once per test and shared by every row, level and counter. Each case therefore differs
    // only in the counter and the level.
    Message x, y;
};

// What a row's operation yields for operands of one counter: a message to
// compare with, or the refusal it must throw (empty when it computes).
struct Expect {
    // An empty string means the operation computes. runRow's callers test it with empty() to
    // choose between the decrypt check and the refusal check.
    std::string refusal;
    // Left default-constructed when the row refuses, and never read in that case.
    Message want;
};

// Every test here builds its ciphertexts and plaintexts from the fixture's context, secret key,
// encryptor and encoder.
class RescaleCounterRulesTest : public SchemeFixture {
protected:
    // The fixture's keys with the left-rotation keys of 1 and 2.
    static const KeyPack &pack() {
        // The lambda runs once, on the first call. Every test of the fixture then shares the same
        // keys instead of generating them for each test.
        static const KeyPack shared = [] {
            KeyPack p(context());
            const KeyGenerator generator(context(), secretKey(), p);
            generator.genEncKey();
            generator.genMultKey();
            generator.genConjKey();
            // Rotation keys 1 and 2 cover leftRotate by 1, the hoisted rotation by 2, rotSum's 1
            // and 2, leftRotateReduce's shifts of 1 and 2, and rightRotate by 30. That last one
            // equals a left rotation by 2 when there are 32 slots.
            generator.genLeftRotKey(1);
            generator.genLeftRotKey(2);
            return p;
        }();
        return shared;
    }

    // The counter passed to the encryptor becomes the ciphertext's rescale counter. This is the
    // only place ring ciphertexts get a counter other than 0.
    RingCt encryptAt(const Message &m, u64 level, int counter) const {
        RingCt ct(context(), false, true);
        encryptor.encrypt(m, secretKey(), ct, level, counter);
        return ct;
    }

    // The worst precision over the cases a row computes, printed with the
    // row's name; a refusal is checked where the row expects one.
    template <typename Run>
    void runRow(const std::string &name, double floor_bits, Run run) {
        // Starts at 99, the value rescaleCounterRulesBitsOf gives for an exact result. Refused
        // cases add nothing, so a row that only refused would pass.
        double worst = 99.0;
        for (const u64 level : kLevels)
            for (const int counter : kCounters) {
                SCOPED_TRACE(name + ", level " + std::to_string(level) + ", counter " +
                             std::to_string(counter));
                // run returns nullopt for a refused case, after its own refusal and
                // unchanged-output checks. Only computed cases count toward the worst precision.
                const std::optional<double> bits = run(level, counter);
                if (bits)
                    worst = std::min(worst, *bits);
            }
        std::cout << "[ counters ] " << name << ": " << worst << " bits\n";
        // The check is on the minimum over all six cases, so one poor case fails the row. The
        // scoped trace has ended by now, so the failure names only the row.
        EXPECT_GE(worst, floor_bits) << name;
    }

    // Built when the fixture is constructed. Its initializer calls pack(), which is where the
    // shared keys get generated on first use.
    const HomEvaluator eval{context(), pack()};
};

// The operands of a ring row at one level and counter: a (of x) and b (of
// y), `lower` (of y) one level below, a plaintext p and the message y.
struct Ops {
    // a encrypts x and b encrypts y, both at the case's level and counter. lower encrypts y one
    // level below with the same counter.
    RingCt a, b, lower;
    // Encodes y at the case's level with the case's counter, so plaintext rows see the counter on
    // both operands.
    Plaintext p;
    // The raw message, for rows whose second operand carries no counter at all.
    Message y;
};

// A ring row: the operation on the operands and what it must give.
struct RingRow {
    std::string name;
    // Writes the result into its third argument. On a refusal it must leave that argument word for
    // word as it was.
    std::function<void(const HomEvaluator &, const Ops &, RingCt &)> call;
    std::function<Expect(const Plain &, int counter)> expect;
    // The least precision, in bits, the row must keep over every case it computes.
    double floor_bits;
};

// Empty refusal, so the case is decrypted and compared with m.
Expect computes(Message m) { return {"", std::move(m)}; }
Expect refuses(const char *message) { return {message, Message()}; }
// Computes for counter 0, refuses any other.
std::function<Expect(const Plain &, int)> onlyCounterZero(std::function<Message(const Plain &)> f,
                                                          const char *message) {
    // The message pointer is stored, so its text must outlive the returned function. The rows pass
    // Impl's named message constants for this.
    return [f, message](const Plain &p, int counter) {
        // Counter 0 gives the plain result. Counters 1 and 2 give the refusal, with no expected
        // message.
        return counter == 0 ? computes(f(p)) : refuses(message);
    };
}
// The counter is ignored, so the operation must decode to the same slots whatever counter its
// operands carry.
std::function<Expect(const Plain &, int)> always(std::function<Message(const Plain &)> f) {
    return [f](const Plain &p, int) { return computes(f(p)); };
}

// The constant has a nonzero imaginary part, so the constant rows also test the imaginary half of
// each slot.
const Complex kC(0.25, -0.5);

} // namespace

TEST_F(RescaleCounterRulesTest, CiphertextOperations) {
    using E = const HomEvaluator &;
    using S = const Ops &;
    // The message for operations whose only counted operand is one ciphertext, such as products by
    // a constant or a message and level changes.
    const char *one = Impl::kRescaleCounterNotZero;
    // The message for binary operations in which both operands carry counters, such as a
    // ciphertext times a ciphertext or a plaintext.
    const char *both = Impl::kRescaleCountersNotZero;
    auto sum = [](const Plain &p) {
        return rescaleCounterRulesSlotwise(p.x, p.y, std::plus<Complex>());
    };
    auto diff = [](const Plain &p) {
        return rescaleCounterRulesSlotwise(p.x, p.y, std::minus<Complex>());
    };
    auto prod = [](const Plain &p) {
        return rescaleCounterRulesSlotwise(p.x, p.y, std::multiplies<Complex>());
    };
    // Rows up to killImag must compute at every counter. rescale has its own rule, and the later
    // rows accept counter 0 only.
    const std::vector<RingRow> rows = {
        {"negate", [](E e, S s, RingCt &o) { e.negate(s.a, o); },
         always([](const Plain &p) { return scaled(p.x, -1.0); }), 34},
        {"add", [](E e, S s, RingCt &o) { e.add(s.a, s.b, o); }, always(sum), 34},
        {"sub", [](E e, S s, RingCt &o) { e.sub(s.a, s.b, o); }, always(diff), 34},
        {"add constant", [](E e, S s, RingCt &o) { e.add(s.a, kC, o); },
         always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.x, [](Complex x, Complex) { return x + kC; });
         }),
         34},
        {"sub constant", [](E e, S s, RingCt &o) { e.sub(s.a, kC, o); },
         always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.x, [](Complex x, Complex) { return x - kC; });
         }),
         34},
        {"add message", [](E e, S s, RingCt &o) { e.add(s.a, s.y, o); }, always(sum), 35},
        {"sub message", [](E e, S s, RingCt &o) { e.sub(s.a, s.y, o); }, always(diff), 34},
        {"add plaintext", [](E e, S s, RingCt &o) { e.add(s.a, s.p, o); }, always(sum), 35},
        {"sub plaintext", [](E e, S s, RingCt &o) { e.sub(s.a, s.p, o); }, always(diff), 34},
        {"multImagUnit", [](E e, S s, RingCt &o) { e.multImagUnit(s.a, o); },
         always([](const Plain &p) { return scaled(p.x, Complex(0, 1)); }), 34},
        {"multInteger", [](E e, S s, RingCt &o) { e.multInteger(s.a, -3, o); },
         always([](const Plain &p) { return scaled(p.x, -3.0); }), 33},
        {"multWithoutRescale constant",
         [](E e, S s, RingCt &o) { e.multWithoutRescale(s.a, Complex(0.75), o); },
         always([](const Plain &p) { return scaled(p.x, 0.75); }), 35},
        {"multWithoutRescale complex constant",
         [](E e, S s, RingCt &o) { e.multWithoutRescale(s.a, kC, o); },
         always([](const Plain &p) { return scaled(p.x, kC); }), 35},
        {"rescale",
         [](E e, S s, RingCt &o) {
             // rescale works in place and the operands are const, so it runs on a copy. o is
             // assigned only after rescale returns, so a throw leaves the output untouched.
             RingCt t = s.a;
             e.rescale(t);
             o = t;
         },
         [](const Plain &p, int counter) {
             // At counter 0 there is no pending rescale, so it is refused. At counters 1 and 2 it
             // computes, and since the decoder counts the remaining counter, the slots still
             // decode to x.
             return counter == 0 ? refuses(Impl::kRescaleCounterNotPositive) : computes(p.x);
         },
         36},
        {"inverseRescale",
         [](E e, S s, RingCt &o) {
             // inverseRescale works in place, so o is overwritten with a first. This is an always
             // row, so o is never compared against an earlier value.
             o = s.a;
             e.inverseRescale(o);
         },
         always([](const Plain &p) { return p.x; }), 34},
        {"leftRotate", [](E e, S s, RingCt &o) { e.leftRotate(s.a, 1, o); },
         always([](const Plain &p) { return rotated(p.x, 1); }), 34},
        {"rightRotate", [](E e, S s, RingCt &o) { e.rightRotate(s.a, 30, o); },
         always([](const Plain &p) { return rotated(p.x, 2); }), 34},
        {"hoisted leftRotate",
         [](E e, S s, RingCt &o) {
             // A hoisted rotation by both 0 and 2. Element 1 of the outputs is the rotation by 2.
             std::vector<RingCt> outs;
             e.leftRotate(s.a, std::vector<u64>{0, 2}, outs);
             o = outs.at(1);
         },
         always([](const Plain &p) { return rotated(p.x, 2); }), 34},
        {"rotSum",
         [](E e, S s, RingCt &o) {
             // Each ciphertext is rotated by its own amount and the results are summed. Here a is
             // rotated by 1 and b by 2, both at the same level and counter.
             e.rotSum({s.a, s.b}, {1, 2}, o);
         },
         always([](const Plain &p) {
             // Slot i expects x[i+1] + y[i+2], with indices wrapping.
             return rescaleCounterRulesSlotwise(rotated(p.x, 1), rotated(p.y, 2), std::plus<Complex>());
         }),
         34},
        {"leftRotateReduce", [](E e, S s, RingCt &o) { e.leftRotateReduce(s.a, 1, 3, o); },
         always([](const Plain &p) {
             // A reduction of three terms with step 1 should give x + rot1(x) + rot2(x). For
             // example, slot 0 should be x0 + x1 + x2.
             const Message two = rescaleCounterRulesSlotwise(p.x, rotated(p.x, 1), std::plus<Complex>());
             return rescaleCounterRulesSlotwise(two, rotated(p.x, 2), std::plus<Complex>());
         }),
         33},
        {"conjugate", [](E e, S s, RingCt &o) { e.conjugate(s.a, o); },
         always([](const Plain &p) {
             // Conjugation should flip the sign of each slot's imaginary part.
             return rescaleCounterRulesSlotwise(p.x, p.x, [](Complex x, Complex) { return std::conj(x); });
         }),
         34},
        {"killImag", [](E e, S s, RingCt &o) { e.killImag(s.a, o); },
         always([](const Plain &p) {
             // Complex(x.real()) has a zero imaginary part, so each slot should keep only its real
             // part.
             return rescaleCounterRulesSlotwise(p.x, p.x, [](Complex x, Complex) { return Complex(x.real()); });
         }),
         34},
        // Refused when a counter is not 0.
        {"mult constant", [](E e, S s, RingCt &o) { e.mult(s.a, Complex(0.75), o); },
         onlyCounterZero([](const Plain &p) { return scaled(p.x, 0.75); }, one), 35},
        {"mult integer constant", [](E e, S s, RingCt &o) { e.mult(s.a, Complex(2.0), o); },
         onlyCounterZero([](const Plain &p) { return scaled(p.x, 2.0); }, one), 33},
        {"mult message", [](E e, S s, RingCt &o) { e.mult(s.a, s.y, o); },
         onlyCounterZero(prod, one), 35},
        {"mult plaintext", [](E e, S s, RingCt &o) { e.mult(s.a, s.p, o); },
         onlyCounterZero(prod, both), 35},
        {"multWithoutRescale plaintext",
         [](E e, S s, RingCt &o) { e.multWithoutRescale(s.a, s.p, o); },
         onlyCounterZero(prod, both), 35},
        {"levelDown", [](E e, S s, RingCt &o) { e.levelDown(s.a, s.a.getLevel() - 1, o); },
         onlyCounterZero([](const Plain &p) { return p.x; }, one), 35},
        {"levelDownOne", [](E e, S s, RingCt &o) { e.levelDownOne(s.a, o); },
         onlyCounterZero([](const Plain &p) { return p.x; }, one), 34},
        {"add at different levels", [](E e, S s, RingCt &o) { e.add(s.a, s.lower, o); },
         onlyCounterZero(sum, one), 34},
        {"rotSum at different levels",
         [](E e, S s, RingCt &o) {
             // The same rotSum as above, but with the second operand at level - 1. As with add at
             // different levels, the row expects the single-counter refusal for counters 1 and 2.
             e.rotSum({s.a, s.lower}, {1, 2}, o);
         },
         onlyCounterZero(
             [](const Plain &p) {
                 // The sum is expected to decode the same as at one level; only the counter rule
                 // differs.
                 return rescaleCounterRulesSlotwise(rotated(p.x, 1), rotated(p.y, 2), std::plus<Complex>());
             },
             one),
         34},
        {"tensor",
         [](E e, S s, RingCt &o) {
             // tensor then relinearize, with relinearize working in place on o and no rescale. The
             // refusal carries its own message, kTensorCountersNotZero.
             e.tensor(s.a, s.b, o);
             e.relinearize(o, o);
         },
         onlyCounterZero(prod, Impl::kTensorCountersNotZero), 35},
        {"multWithoutRescale", [](E e, S s, RingCt &o) { e.multWithoutRescale(s.a, s.b, o); },
         onlyCounterZero(prod, both), 35},
        {"mult", [](E e, S s, RingCt &o) { e.mult(s.a, s.b, o); },
         onlyCounterZero(prod, both), 35},
        {"square", [](E e, S s, RingCt &o) { e.square(s.a, o); },
         onlyCounterZero([](const Plain &p) {
             // Squaring should square each slot of x; it is refused with the two-counter message
             // like mult.
             return rescaleCounterRulesSlotwise(p.x, p.x, std::multiplies<Complex>());
         }, both),
         34},
        {"innerProduct",
         [](E e, S s, RingCt &o) {
             // One plaintext and one ciphertext, so the inner product reduces to p times a.
             // Iteration is driven by the plaintext range, so cts must have at least as many
             // entries.
             const std::vector<Plaintext> pts{s.p};
             const std::vector<RingCt> cts{s.a};
             e.innerProduct(pts.begin(), pts.end(), cts.begin(), o);
         },
         onlyCounterZero(prod, both), 35},
        {"matmul", [](E e, S s, RingCt &o) { e.matmul({s.a}, s.p, o); },
         onlyCounterZero(prod, both), 35},
    };
    // The same two messages feed every row, level and counter.
    const Plain plain{randomMessage(), randomMessage()};
    for (const RingRow &row : rows)
        runRow(row.name, row.floor_bits, [&](u64 level, int counter) -> std::optional<double> {
            // Fresh operands for each case. Three encryptions and one encoding all carry the
            // case's counter, and lower sits at level - 1, which is 2 or 11.
            const Ops ops{encryptAt(plain.x, level, counter), encryptAt(plain.y, level, counter),
                          encryptAt(plain.y, level - 1, counter),
                          encoder.encode(plain.y, level, counter), plain.y};
            const Expect expect = row.expect(plain, counter);
            if (!expect.refusal.empty()) {
                // Runs the call against an output of its own and expects the refusal text with
                // that output unchanged word for word.
                expectRefusedKeepingOutput([&](RingCt &o) { row.call(eval, ops, o); },
                                           expect.refusal);
                return std::nullopt;
            }
            // A computed case writes into a new ciphertext of its own.
            RingCt out(context(), false, true);
            row.call(eval, ops, out);
            // maxError is the largest slot distance. An error of 2^-35 comes out as 35 bits.
            return rescaleCounterRulesBitsOf(maxError(decrypt(out), expect.want));
        });
}

namespace {

// A plaintext row: the operation on plaintexts a (x) and b (y) of one level
// and counter.
struct PlainRow {
    // Shown in runRow's output with the prefix "plaintext ".
    std::string name;
    // Takes a and b at the same level and counter and writes into the third argument.
    std::function<void(const HomEvaluator &, const Plaintext &, const Plaintext &, Plaintext &)>
        call;
    std::function<Expect(const Plain &, int counter)> expect;
    // The floors here run from 36 to 38 bits, above most ring rows.
    double floor_bits;
};

} // namespace

// Plaintexts go through the same cases as ciphertexts but are decoded with the encoder instead of
// decrypted.
TEST_F(RescaleCounterRulesTest, PlaintextOperations) {
    using E = const HomEvaluator &;
    using P = const Plaintext &;
    const char *one = Impl::kRescaleCounterNotZero;
    const char *both = Impl::kRescaleCountersNotZero;
    auto prod = [](const Plain &p) {
        return rescaleCounterRulesSlotwise(p.x, p.y, std::multiplies<Complex>());
    };
    const std::vector<PlainRow> rows = {
        {"negate", [](E e, P a, P, Plaintext &o) { e.negate(a, o); },
         always([](const Plain &p) { return scaled(p.x, -1.0); }), 38},
        {"add constant", [](E e, P a, P, Plaintext &o) { e.add(a, kC, o); },
         always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.x,
                                                [](Complex x, Complex) { return x + kC; });
         }),
         38},
        {"sub constant", [](E e, P a, P, Plaintext &o) { e.sub(a, kC, o); },
         always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.x,
                                                [](Complex x, Complex) { return x - kC; });
         }),
         38},
        {"add", [](E e, P a, P b, Plaintext &o) { e.add(a, b, o); }, always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.y, std::plus<Complex>());
         }),
         37},
        {"sub", [](E e, P a, P b, Plaintext &o) { e.sub(a, b, o); }, always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.y, std::minus<Complex>());
         }),
         37},
        {"multWithoutRescale constant",
         [](E e, P a, P, Plaintext &o) { e.multWithoutRescale(a, kC, o); },
         always([](const Plain &p) { return scaled(p.x, kC); }), 38},
        {"multImagUnit", [](E e, P a, P, Plaintext &o) { e.multImagUnit(a, o); },
         always([](const Plain &p) { return scaled(p.x, Complex(0, 1)); }), 38},
        {"multInteger", [](E e, P a, P, Plaintext &o) { e.multInteger(a, 5, o); },
         always([](const Plain &p) { return scaled(p.x, 5.0); }), 36},
        {"rescale",
         [](E e, P a, P, Plaintext &o) {
             // As in the ring rescale row, the in-place call runs on a copy, and o is written only
             // after rescale returns.
             Plaintext t = a;
             e.rescale(t);
             o = t;
         },
         [](const Plain &p, int counter) {
             // Plaintexts refuse a counter of 0 with a message of their own,
             // kPlaintextRescaleCounterNotPositive, not the ciphertext one.
             return counter == 0 ? refuses(Impl::kPlaintextRescaleCounterNotPositive)
                                 : computes(p.x);
         },
         38},
        {"inverseRescale",
         [](E e, P a, P, Plaintext &o) {
             // Overwrites o, then undoes a rescale in place. The result should decode to x at
             // every counter.
             o = a;
             e.inverseRescale(o);
         },
         always([](const Plain &p) { return p.x; }), 38},
        {"relevel", [](E e, P a, P, Plaintext &o) { e.relevel(a, a.getLevel() - 1, o); },
         always([](const Plain &p) { return p.x; }), 38},
        {"conjugate", [](E e, P a, P, Plaintext &o) { e.conjugate(a, o); },
         always([](const Plain &p) {
             return rescaleCounterRulesSlotwise(p.x, p.x,
                                                [](Complex x, Complex) { return std::conj(x); });
         }),
         38},
        {"leftRotate", [](E e, P a, P, Plaintext &o) { e.leftRotate(a, 1, o); },
         always([](const Plain &p) { return rotated(p.x, 1); }), 38},
        {"mult constant", [](E e, P a, P, Plaintext &o) { e.mult(a, kC, o); },
         onlyCounterZero([](const Plain &p) { return scaled(p.x, kC); }, one), 38},
        {"multWithoutRescale", [](E e, P a, P b, Plaintext &o) { e.multWithoutRescale(a, b, o); },
         onlyCounterZero(prod, both), 38},
        {"mult", [](E e, P a, P b, Plaintext &o) { e.mult(a, b, o); }, onlyCounterZero(prod, both),
         38},
        {"square", [](E e, P a, P, Plaintext &o) { e.square(a, o); },
         onlyCounterZero(
             [](const Plain &p) {
                 return rescaleCounterRulesSlotwise(p.x, p.x, std::multiplies<Complex>());
             },
             both),
         38},
    };
    // Drawn separately from the ciphertext test's messages.
    const Plain plain{randomMessage(), randomMessage()};
    for (const PlainRow &row : rows)
        runRow("plaintext " + row.name, row.floor_bits,
               [&](u64 level, int counter) -> std::optional<double> {
                   // Both operands carry the case's counter, and the decoder takes it into
                   // account.
                   const Plaintext a = encoder.encode(plain.x, level, counter);
                   const Plaintext b = encoder.encode(plain.y, level, counter);
                   const Expect expect = row.expect(plain, counter);
                   // Starts as y at level 1 with counter 0. This gives a refused call a definite
                   // earlier content to leave alone.
                   Plaintext out = encoder.encode(plain.y, 1, 0);
                   if (!expect.refusal.empty()) {
                       // Snapshot of the output. The refusal check compares its coefficient words
                       // before and after the call.
                       const Plaintext before = out;
                       expectThrowsMessage([&] { row.call(eval, a, b, out); }, expect.refusal);
                       EXPECT_EQ(wordsOf(out.getMx()), wordsOf(before.getMx()));
                       return std::nullopt;
                   }
                   row.call(eval, a, b, out);
                   // No decryption here: the plaintext output is decoded directly and compared
                   // with the expected slots.
                   return rescaleCounterRulesBitsOf(maxError(encoder.decode(out), expect.want));
               });
}

// The Bx products take a plaintext's scale as that of its level: a plaintext
// that owes rescalings is refused.
TEST_F(RescaleCounterRulesTest, BxProductsRefuseCountedPlaintexts) {
    // Only y varies; the ciphertext is fixed at counter 0, so each refusal comes from the
    // plaintext's counter alone.
    const Message y = randomMessage();
    const RingCt a = encryptAt(randomMessage(), 3, 0);
    Bx list(context(), 2, false), out(context(), 2, false);
    *list.getData() = a.getPolyVector();
    for (const int counter : kCounters) {
        SCOPED_TRACE(counter);
        // The plaintext is at level 3, the level of the Bx, with the loop's counter.
        const std::vector<Plaintext> pts{encoder.encode(y, 3, counter)};
        const std::vector<Bx> lists{list};
        auto product = [&] { eval.multWithoutRescale(list, pts[0], out); };
        auto weighted = [&] { eval.innerProductBx(pts.begin(), pts.end(), lists.begin(), out); };
        // With counter 0 both products only have to run without throwing; their values are not
        // checked.
        if (counter == 0) {
            product();
            weighted();
            continue;
        }
        // Both products refuse with the two-counter message. Their output is not compared
        // afterwards.
        expectThrowsMessage(product, Impl::kRescaleCountersNotZero);
        expectThrowsMessage(weighted, Impl::kRescaleCountersNotZero);
    }
}

// The multi-secret operations keep or refuse counters as the ring ones do
// (FX with two secrets).
TEST_F(RescaleCounterRulesTest, MultiSecretOperations) {
    // An FX context with two secrets.
    const std::shared_ptr<ContextContent> ms = fxMultiSecret(2);
    // The keys and the pack are statics, so they are built on the first run and kept for later
    // runs.
    static const SchemeKeys<EncryptionType::MSRLWE> keys(ms);
    static const KeyPack ms_pack = [&] {
        KeyPack p(ms);
        const KeyGenerator generator(ms, keys.key, p);
        // Only the left-rotation key of 1 is generated, the one shift the rotation rows need.
        generator.genLeftRotKey(1);
        return p;
    }();
    const HomEvaluator ms_eval(ms, ms_pack);
    // A fixed seed gives the same messages on every run.
    std::mt19937_64 gen(5);
    // Two messages, one for each of the context's two secrets. keys.encrypt takes them together.
    const Messages x = randomMessages(getLogFullSlots(ms), 2, gen);
    // Applies f to each message, giving the expected Messages in the same order as x.
    auto each = [&](const std::function<Message(const Message &)> &f) {
        Messages out;
        for (const Message &m : x)
            out.push_back(f(m));
        return out;
    };
    struct MsRow {
        std::string name;
        std::function<void(const MsCt &, MsCt &)> call;
        Messages want;
        // When null, the row computes at every counter.
        const char *refusal; // for counters above 0, or null
    };
    // The plaintext has counter 0, so any refusal of the plaintext product comes from the
    // ciphertext's counter.
    const Plaintext p = EnDecoder(ms).encode(x[0], 3, 0);
    const std::vector<MsRow> rows = {
        {"add", [&](const MsCt &a, MsCt &o) { ms_eval.add(a, a, o); },
         each([](const Message &m) { return scaled(m, 2.0); }), nullptr},
        {"multInteger", [&](const MsCt &a, MsCt &o) { ms_eval.multInteger(a, 3, o); },
         each([](const Message &m) { return scaled(m, 3.0); }), nullptr},
        {"leftRotateMSRLWE", [&](const MsCt &a, MsCt &o) { ms_eval.leftRotateMSRLWE(a, 1, o); },
         each([](const Message &m) { return rotated(m, 1); }), nullptr},
        {"rotSumMSRLWE",
         [&](const MsCt &a, MsCt &o) {
             // Rotations by 0 and 1 of the same ciphertext, summed, so each slot expects m[i] +
             // m[i+1].
             ms_eval.rotSumMSRLWE({a, a}, {0, 1}, o);
         },
         each([](const Message &m) {
             return rescaleCounterRulesSlotwise(m, rotated(m, 1), std::plus<Complex>());
         }),
         nullptr},
        {"mult message", [&](const MsCt &a, MsCt &o) { ms_eval.mult(a, x[0], o); },
         each([&](const Message &m) {
             // Every secret's message is multiplied slot by slot by the same x[0].
             return rescaleCounterRulesSlotwise(m, x[0], std::multiplies<Complex>());
         }),
         Impl::kRescaleCounterNotZero},
        {"levelDownOne", [&](const MsCt &a, MsCt &o) { ms_eval.levelDownOne(a, o); }, x,
         Impl::kRescaleCounterNotZero},
        {"multWithoutRescale plaintext",
         [&](const MsCt &a, MsCt &o) { ms_eval.multWithoutRescale(a, p, o); },
         each([&](const Message &m) {
             return rescaleCounterRulesSlotwise(m, x[0], std::multiplies<Complex>());
         }),
         Impl::kRescaleCountersNotZero},
    };
    for (const MsRow &row : rows) {
        double worst = 99.0;
        for (const int counter : kCounters) {
            SCOPED_TRACE(row.name + ", counter " + std::to_string(counter));
            // a is at level 3 with the loop's counter. out starts at level 2 with counter 0, so a
            // refusal has earlier content to keep.
            const MsCt a = keys.encrypt(x, 3, counter);
            MsCt out = keys.encrypt(x, 2, 0);
            // Counter 0 always computes. A row with a refusal is expected to throw for counters 1
            // and 2 and leave out word for word.
            if (counter != 0 && row.refusal) {
                const auto before = ciphertextWords(out);
                expectThrowsMessage([&] { row.call(a, out); }, row.refusal);
                EXPECT_EQ(ciphertextWords(out), before);
                continue;
            }
            row.call(a, out);
            // largestSlotError covers both messages, so the worse of the two secrets decides the
            // row's bits.
            worst = std::min(
                worst, rescaleCounterRulesBitsOf(largestSlotError(keys.decrypt(out), row.want)));
        }
        std::cout << "[ counters ] multi-secret " << row.name << ": " << worst << " bits\n";
        // Every multi-secret row is held to 33 bits.
        EXPECT_GE(worst, 33.0) << row.name;
    }
}

// LWE: the same rule on a preset whose scale factors differ between levels
// (SS7), at levels 2 and 4.
TEST(RescaleCounterRulesLweTest, LweOperations) {
    // The LWE rows run on their own context and evaluator, with no rotation keys.
    const std::shared_ptr<LWE::ContextContent> ctx = lweContext(LWE::ParameterPreset::SS7);
    const LWE::SecretKey sk(ctx);
    const LWE::Encryptor encryptor(ctx);
    const LWE::Decryptor decryptor(ctx);
    const LWE::HomEvaluator eval(ctx);
    // Two scalars, one per ciphertext; each row's want is plain arithmetic on them.
    const double x = 0.625, y = -0.375;
    struct LweRow {
        std::string name;
        std::function<void(const LWE::Ciphertext &, const LWE::Ciphertext &, LWE::Ciphertext &)>
            call;
        // The scalar the decrypted output is compared with.
        double want;
        const char *refusal; // for counters above 0, or null
    };
    const std::vector<LweRow> rows = {
        {"negate", [&](auto &a, auto &, auto &o) { eval.negate(a, o); }, -x, nullptr},
        {"add constant", [&](auto &a, auto &, auto &o) { eval.add(a, 0.25, o); }, x + 0.25,
         nullptr},
        {"add", [&](auto &a, auto &b, auto &o) { eval.add(a, b, o); }, x + y, nullptr},
        {"sub", [&](auto &a, auto &b, auto &o) { eval.sub(a, b, o); }, x - y, nullptr},
        {"multInteger", [&](auto &a, auto &, auto &o) { eval.multInteger(a, -7, o); }, -7 * x,
         nullptr},
        {"multWithoutRescale",
         [&](auto &a, auto &, auto &o) { eval.multWithoutRescale(a, 0.75, o); }, 0.75 * x, nullptr},
        {"mult", [&](auto &a, auto &, auto &o) { eval.mult(a, 0.75, o); }, 0.75 * x, nullptr},
        {"levelDown", [&](auto &a, auto &, auto &o) { eval.levelDown(a, a.getLevel() - 1, o); }, x,
         Impl::kRescaleCounterNotZero},
        {"levelDownOne", [&](auto &a, auto &, auto &o) { eval.levelDownOne(a, o); }, x,
         Impl::kRescaleCounterNotZero},
    };
    for (const LweRow &row : rows) {
        double worst = 99.0;
        for (const u64 level : {u64{2}, u64{4}})
            for (const int counter : kCounters) {
                SCOPED_TRACE(row.name + ", level " + std::to_string(level) + ", counter " +
                             std::to_string(counter));
                // Fresh ciphertexts for each case, so a refusal cannot carry earlier output into
                // the next case.
                LWE::Ciphertext a(ctx), b(ctx), out(ctx);
                encryptor.encrypt(x, sk, a, level, counter);
                encryptor.encrypt(y, sk, b, level, counter);
                // A product needs room for one more counter, the product
                // with a rescale a level below it.
                if ((row.name == "multWithoutRescale" || row.name == "mult") &&
                    counter + 1 > static_cast<int>(level))
                    continue;
                // After the skip above, which drops mult and multWithoutRescale at level 2 with
                // counter 2 (3 > 2) and nothing at level 4, only levelDown and levelDownOne have a
                // refusal to check.
                if (counter != 0 && row.refusal) {
                    // Only the message is checked here; unlike the other tests, out is not
                    // compared afterwards.
                    expectThrowsMessage([&] { row.call(a, b, out); }, row.refusal);
                    continue;
                }
                row.call(a, b, out);
                double got = 0.0;
                // Decrypts into a plain double.
                decryptor.decrypt(out, sk, got);
                // An absolute error of 2^-40 counts as 40 bits, and an exact match as 99.
                worst = std::min(worst, rescaleCounterRulesBitsOf(std::fabs(got - row.want)));
            }
        std::cout << "[ counters ] LWE " << row.name << ": " << worst << " bits\n";
        // Every LWE row is held to 36 bits over both levels and all counters it runs.
        EXPECT_GE(worst, 36.0) << row.name;
    }
}

} // namespace Quelt::test
