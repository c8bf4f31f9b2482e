// Every product on every preset lands on its level's scale or is refused.
// The degree-64 copy of each preset (its own primes and scale factors,
// PresetMirror.hpp) runs, at every level from 1 to its encryption level
// where a ciphertext can be encrypted, with operands of rescale counter 0,
// 1 and 2 (made by products without rescale, by a ciphertext product and by
// inverseRescale), every kind of product: of two ciphertexts (mult, square,
// multWithoutRescale, tensor with relinearize), with real, complex and
// integer constants (with and without rescale), a message, plaintexts at the
// default scale, at the landing scale of encodeWithScale and of the level
// above, inner products and matrix products with plaintext and message
// diagonals, levelDownOne, killImag, and the plain arithmetic of
// plaintexts. Each case either decrypts (after every owed rescale) to the
// plain arithmetic on its messages, at the level the rule gives, within a
// floor, or throws the message the rule gives and leaves its output word for
// word as it was. What each case must do is computed here from the preset's
// scale factors and primes, not asked of the library. The LWE presets run
// their constant products the same way.

#include "Quelt/BlockMatMul.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Decryptor.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/HomEvaluator.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/SecretKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/PresetMirror.hpp"
#include "context/Parameter.hpp"
#include "eval/ProductWalk.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/LweTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using C = std::complex<double>;
using RingCt = HomEvaluator::Ciphertext;

constexpr const char *kScaleTableCounterNotZero = "The Operand should have rescale counter zero";
constexpr const char *kScaleTableCountersNotZero = "The Operands should have rescale counter zero";
constexpr const char *kScaleTableDifferentCounters = "Two operands have different RescaleCounter";
constexpr const char *kScaleTableCounterAboveLevel =
    "Rescale counter should be less than or equal to the level";

// Results are compared slot by slot (the worst slot) with the plain
// arithmetic; a compensation that is off by one bit or more on a value of
// magnitude 1/16 or more misses this by far.
constexpr double kScaleTableFloorBits = 12.0;

// What the rules give for one preset, from its scale factors and primes.
struct ScaleTableRules {
    ParameterPreset preset;
    const std::vector<double> &factors;
    const std::vector<std::uint64_t> &primes;

    bool hasScale(std::uint64_t l) const { return l < factors.size() && factors[l] != 0.0; }
    // A product at l has a default scale to land on.
    bool scaled(std::uint64_t l) const { return l >= 1 && hasScale(l) && hasScale(l - 1); }
    std::optional<double> gap(std::uint64_t l) const {
        return scaled(l) ? walk::gapBits(factors, primes, l) : std::nullopt;
    }
    // A product of two default-scaled factors at l lands on the default
    // scale of l - 1, directly or made up by an exact power of two.
    bool lands(std::uint64_t l) const {
        const std::optional<double> g = gap(l);
        if (!g)
            return false;
        const double whole = std::round(*g);
        return std::fabs(*g) < 1e-9 || (whole < 0 && std::fabs(*g - whole) < 1e-9);
    }
    // log2 of the plaintext scale that lands a product at l.
    double landingScaleBits(std::uint64_t l) const { return factors[l] - *gap(l); }
    // The refusal of a product at l with a factor the evaluator encodes (or
    // whose scale the caller chose): only a level without a scale refuses.
    std::string unscaled(const std::string &operation, std::uint64_t l) const {
        return scaled(l) ? std::string()
                         : walk::unscaledRefusal(operation, preset, l,
                                                 walk::missingScaleLevel(factors, l));
    }
    // The refusal of a product at l with a plaintext at the scale 2^bits
    // that lands `off` bits off the default (neither 0 nor a whole number
    // below it).
    std::string offPlaintextScale(const std::string &operation, std::uint64_t l, double bits,
                                  double off) const {
        const auto number = [](double x) {
            char text[32];
            if (std::fabs(x - std::round(x)) < 1e-9)
                std::snprintf(text, sizeof text, "%.0f", std::round(x));
            else
                std::snprintf(text, sizeof text, "%.3f", x);
            return std::string(text);
        };
        return "[" + operation + "] The product at level " + std::to_string(l) +
               " with a plaintext at the scale 2^" + number(bits) + " would land " +
               number(std::fabs(off)) + (off > 0 ? " bits above" : " bits below") +
               " the default scale of level " + std::to_string(l - 1) +
               "; a plaintext for a product at level " + std::to_string(l) + " takes the scale 2^" +
               number(landingScaleBits(l));
    }
    // The refusal of a product at l of two default-scaled factors.
    std::string offScale(const std::string &operation, std::uint64_t l) const {
        if (!scaled(l))
            return unscaled(operation, l);
        return lands(l) ? std::string() : walk::refusal(operation, preset, l, *gap(l));
    }
};

// One case: the refusal it must throw, or (empty) the message its result
// decrypts to at `level` once every owed rescale is paid.
struct ScaleTableVerdict {
    std::string refusal;
    Message want;
    std::uint64_t level = 0;
};

Message scaleTableSlotwise(const Message &a, const Message &b, const std::function<C(C, C)> &f) {
    Message out(a);
    for (std::uint64_t i = 0; i < out.getSize(); ++i)
        out[i] = f(a[i], b[i]);
    return out;
}

Message scaleTableTimes(const Message &m, C c) {
    return scaleTableSlotwise(m, m, [c](C x, C) { return c * x; });
}

Message scaleTableProduct(const Message &a, const Message &b) {
    return scaleTableSlotwise(a, b, [](C x, C y) { return x * y; });
}

std::vector<std::uint64_t> scaleTablePlainWords(const Plaintext &p) {
    const Polynomial &mx = p.getMx();
    std::vector<std::uint64_t> words{mx.getLevel(),
                                     static_cast<std::uint64_t>(p.getRescaleCounter())};
    words.insert(words.end(), mx.getLimb(0), mx.getLimb(0) + (mx.getLevel() + 1) * mx.getDegree());
    return words;
}

// A ciphertext or plaintext operand: its level and counter, and the message
// its value stands for.
template <typename T>
struct ScaleTableOperand {
    std::string route;
    T value;
    Message m;
    std::uint64_t level;
    int counter;
    // The level its value is read at once its owed rescales are paid.
    std::uint64_t readsAt() const { return level - static_cast<std::uint64_t>(counter); }
};

// The table on one preset's degree-64 copy.
class ScaleTablePreset {
public:
    explicit ScaleTablePreset(ParameterPreset preset)
        : preset_(preset),
          ctx_((reseed(), presetMirror(preset))), rules_{preset,
                                                         ctx_->getScaleFactors().getFactors(),
                                                         PrimeModuli::getChainPrimeList(preset)},
          key_(ctx_), pack_(ctx_), eval_(ctx_, pack_), encoder_(ctx_), encryptor_(ctx_),
          decryptor_(ctx_), rng_(0x5ca1e + static_cast<std::uint64_t>(preset)),
          log_slots_(getLogFullSlots(ctx_)) {
        const KeyGenerator generator(ctx_, key_, pack_);
        generator.genMultKey();
        generator.genConjKey();
        generator.genLeftRotKey(1);
    }

    void run() {
        const Parameter &p = ctx_->getParameter();
        for (std::uint64_t l = 1; l <= p.encryption_level && l < p.chain_length; ++l) {
            // A level without a default scale holds no encryption.
            if (!rules_.hasScale(l))
                continue;
            SCOPED_TRACE("level " + std::to_string(l));
            runLevel(l);
        }
        std::cout << "[ scale table ] " << p.name << ": " << computed_ << " computed, " << refused_
                  << " refused, worst " << worst_ << " bits\n";
    }

    std::uint64_t computed() const { return computed_; }
    std::uint64_t refused() const { return refused_; }
    // Refusals of the landing rule: off the default scale, and without a
    // scale to land on (the others refuse owed rescalings).
    std::uint64_t offScale() const { return off_scale_; }
    std::uint64_t unscaled() const { return unscaled_; }
    double worst() const { return worst_; }

private:
    using CtOperand = ScaleTableOperand<RingCt>;
    using PtOperand = ScaleTableOperand<Plaintext>;

    Message polar(double low, double high) { return walk::polar(log_slots_, rng_, low, high); }

    RingCt encrypt(const Message &m, std::uint64_t level) const {
        RingCt ct(ctx_, false, true);
        encryptor_.encrypt(m, key_, ct, level, 0);
        return ct;
    }

    Message decrypt(const RingCt &ct) const {
        Message out;
        decryptor_.decrypt(ct, key_, out);
        return out;
    }

    // A plaintext at l whose scale lies `off` bits above the one that lands
    // a product at l (above the default where l has nothing to land on).
    Plaintext atLandingScale(const Message &m, std::uint64_t l, double off = 0.0) const {
        const double bits =
            (rules_.scaled(l) ? rules_.landingScaleBits(l) : rules_.factors[l] + 1.0) + off;
        return encoder_.encodeWithScale(m, l, std::exp2(bits), true);
    }

    template <typename Out, typename Words, typename Finish, typename Read>
    void check(const std::string &name, const ScaleTableVerdict &verdict, Out &out,
               const std::function<void(Out &)> &run, Words words, Finish finish, Read read) {
        SCOPED_TRACE(name);
        if (!verdict.refusal.empty()) {
            const auto before = words(out);
            expectThrowsMessage([&] { run(out); }, verdict.refusal);
            EXPECT_EQ(words(out), before);
            ++refused_;
            if (verdict.refusal.find("cannot land") != std::string::npos)
                ++unscaled_;
            else if (verdict.refusal.find("would land") != std::string::npos)
                ++off_scale_;
            return;
        }
        run(out);
        finish(out);
        EXPECT_EQ(out.getLevel(), verdict.level);
        EXPECT_EQ(out.getRescaleCounter(), 0);
        const double bits = precisionBits(read(out), verdict.want).min;
        EXPECT_GE(bits, kScaleTableFloorBits);
        worst_ = std::min(worst_, bits);
        ++computed_;
    }

    // A ciphertext case; its output starts as an encryption of another
    // message at the encryption level.
    void checkCt(const std::string &name, const ScaleTableVerdict &verdict,
                 const std::function<void(RingCt &)> &run) {
        RingCt out = encrypt(polar(0.5, 1.0), getEncryptionLevel(ctx_));
        check<RingCt>(
            name, verdict, out, run, [](const RingCt &ct) { return ciphertextWords(ct); },
            [this](RingCt &ct) {
                while (ct.getRescaleCounter() > 0)
                    eval_.rescale(ct);
            },
            [this](const RingCt &ct) { return decrypt(ct); });
    }

    void checkPt(const std::string &name, const ScaleTableVerdict &verdict,
                 const std::function<void(Plaintext &)> &run) {
        Plaintext out = encoder_.encode(polar(0.5, 1.0));
        check<Plaintext>(
            name, verdict, out, run, [](const Plaintext &p) { return scaleTablePlainWords(p); },
            [this](Plaintext &p) {
                while (p.getRescaleCounter() > 0)
                    eval_.rescale(p);
            },
            [this](const Plaintext &p) { return encoder_.decode(p); });
    }

    // The operands at level l: counter 0, and counters 1 and 2 by constant
    // products without rescale, by a ciphertext product (where it lands) and
    // by inverseRescale; each route only where its own steps compute.
    template <typename T, typename Half, typename Product, typename Raise>
    std::vector<ScaleTableOperand<T>> operands(const T &x, const Message &mx, std::uint64_t l,
                                               Half half, Product product, Raise raise,
                                               const Message &my) {
        std::vector<ScaleTableOperand<T>> list{{"fresh", x, mx, l, 0}};
        // Step j of the constant route owes j rescales: it needs room for
        // counter j + 1 and a scale to land on below level l - j.
        const auto constants_hold = [&](int steps) {
            for (int j = 0; j < steps; ++j)
                if (static_cast<std::uint64_t>(j + 1) > l ||
                    !rules_.scaled(l - static_cast<std::uint64_t>(j)))
                    return false;
            return true;
        };
        const std::uint64_t chain_length = ctx_->getParameter().chain_length;
        for (int r = 1; r <= 2; ++r) {
            if (constants_hold(r)) {
                T v = x;
                for (int j = 0; j < r; ++j)
                    half(v);
                list.push_back({"constants", v, scaleTableTimes(mx, std::pow(0.5, r)), l, r});
            }
            if (rules_.lands(l) && l >= static_cast<std::uint64_t>(r) &&
                (r == 1 || rules_.scaled(l - 1))) {
                T v = product(x);
                for (int j = 1; j < r; ++j)
                    half(v);
                list.push_back({"product", v,
                                scaleTableTimes(scaleTableProduct(mx, my), std::pow(0.5, r - 1)), l,
                                r});
            }
            if (l + static_cast<std::uint64_t>(r) < chain_length) {
                T v = x;
                for (int j = 0; j < r; ++j)
                    raise(v);
                list.push_back({"inverseRescale", v, mx, l + static_cast<std::uint64_t>(r), r});
            }
        }
        return list;
    }

    void runLevel(std::uint64_t l) {
        const Message mx = polar(0.25, 1.0);
        const Message my = polar(0.25, 1.0);
        const RingCt x = encrypt(mx, l);
        const RingCt y = encrypt(my, l);
        const auto cts = operands<RingCt>(
            x, mx, l, [this](RingCt &v) { eval_.multWithoutRescale(v, C(0.5), v); },
            [&](const RingCt &v) {
                RingCt out(ctx_, false, true);
                eval_.multWithoutRescale(v, y, out);
                return out;
            },
            [this](RingCt &v) { eval_.inverseRescale(v); }, my);
        for (const CtOperand &o : cts) {
            SCOPED_TRACE(o.route + " operand at level " + std::to_string(o.level) + ", counter " +
                         std::to_string(o.counter));
            ciphertextCases(o);
        }
        const Plaintext px = encoder_.encode(mx, l, 0);
        const Plaintext py = encoder_.encode(my, l, 0);
        const auto pts = operands<Plaintext>(
            px, mx, l, [this](Plaintext &v) { eval_.multWithoutRescale(v, C(0.5), v); },
            [&](const Plaintext &v) {
                Plaintext out(ctx_);
                eval_.multWithoutRescale(v, py, out);
                return out;
            },
            [this](Plaintext &v) { eval_.inverseRescale(v); }, my);
        for (const PtOperand &o : pts) {
            SCOPED_TRACE("plaintext " + o.route + " operand at level " + std::to_string(o.level) +
                         ", counter " + std::to_string(o.counter));
            plaintextCases(o);
        }
    }

    // The products without rescale by a constant: one owed rescale more,
    // landing below the level the operand is read at.
    ScaleTableVerdict constantWithoutRescale(const std::string &operation, std::uint64_t level,
                                             int counter, std::uint64_t reads_at,
                                             const Message &want) const {
        if (static_cast<std::uint64_t>(counter) + 1 > level)
            return {kScaleTableCounterAboveLevel, {}, 0};
        return {rules_.unscaled(operation, reads_at), want, reads_at - 1};
    }

    void ciphertextCases(const CtOperand &o) {
        const std::uint64_t lev = o.level;
        const int r = o.counter;
        const std::uint64_t s = o.readsAt();
        const bool zero = r == 0;
        const C real(0.7, 0.0), complex(0.3, -0.6);
        const Message f = polar(0.25, 1.0);
        const Message g = polar(0.25, 1.0);

        for (const C c : {real, complex}) {
            const std::string tag = c.imag() == 0.0 ? "real" : "complex";
            checkCt(
                "multWithoutRescale by a " + tag + " constant",
                constantWithoutRescale("multWithoutRescale", lev, r, s, scaleTableTimes(o.m, c)),
                [&](RingCt &out) { eval_.multWithoutRescale(o.value, c, out); });
            checkCt("mult by a " + tag + " constant",
                    zero ? ScaleTableVerdict{rules_.unscaled("mult", lev), scaleTableTimes(o.m, c),
                                             lev - 1}
                         : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                    [&](RingCt &out) { eval_.mult(o.value, c, out); });
        }
        for (const C c : {C(3.0, 0.0), C(2.0, -1.0)})
            checkCt("mult by an integer constant",
                    zero ? ScaleTableVerdict{"", scaleTableTimes(o.m, c), lev}
                         : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                    [&](RingCt &out) { eval_.mult(o.value, c, out); });
        checkCt("multInteger", {"", scaleTableTimes(o.m, C(-3.0)), s},
                [&](RingCt &out) { eval_.multInteger(o.value, -3, out); });
        checkCt("mult by a message",
                zero ? ScaleTableVerdict{rules_.unscaled("mult", lev), scaleTableProduct(o.m, f),
                                         lev - 1}
                     : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                [&](RingCt &out) { eval_.mult(o.value, f, out); });
        checkCt("levelDownOne",
                zero ? ScaleTableVerdict{rules_.unscaled("levelDownOne", lev), o.m, lev - 1}
                     : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                [&](RingCt &out) { eval_.levelDownOne(o.value, out); });
        checkCt("killImag",
                constantWithoutRescale(
                    "killImag", lev, r, s,
                    scaleTableSlotwise(o.m, o.m, [](C a, C) { return C(a.real(), 0.0); })),
                [&](RingCt &out) { eval_.killImag(o.value, out); });

        // Products of two ciphertexts (the operand with itself).
        const std::map<std::string, std::function<void(RingCt &)>> products{
            {"mult", [&](RingCt &out) { eval_.mult(o.value, o.value, out); }},
            {"square", [&](RingCt &out) { eval_.square(o.value, out); }},
            {"multWithoutRescale",
             [&](RingCt &out) { eval_.multWithoutRescale(o.value, o.value, out); }},
            {"tensor",
             [&](RingCt &out) {
                 eval_.tensor(o.value, o.value, out);
                 eval_.relinearize(out, out);
             }},
        };
        for (const auto &[operation, run] : products)
            checkCt("ciphertext " + operation,
                    zero ? ScaleTableVerdict{rules_.offScale(operation, lev),
                                             scaleTableProduct(o.m, o.m), lev - 1}
                         : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0},
                    run);

        // Plaintexts at the operand's level: only where it has a scale to
        // encode at.
        if (!rules_.hasScale(lev))
            return;
        const Plaintext pf = encoder_.encode(f, lev, 0);
        const Plaintext pg = encoder_.encode(g, lev, 0);
        const Plaintext lf = atLandingScale(f, lev);
        const Plaintext lg = atLandingScale(g, lev);
        const auto plain = [&](const std::string &refusal, const Message &want) {
            return zero ? ScaleTableVerdict{refusal, want, lev - 1}
                        : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0};
        };
        // The sums check the plaintexts' counters against the ciphertexts'
        // first.
        const auto sum = [&](const std::string &refusal, const Message &want) {
            return zero ? ScaleTableVerdict{refusal, want, lev - 1}
                        : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0};
        };
        const Message by_f = scaleTableProduct(o.m, f);
        checkCt("mult by a default plaintext", plain(rules_.offScale("mult", lev), by_f),
                [&](RingCt &out) { eval_.mult(o.value, pf, out); });
        checkCt("multWithoutRescale by a default plaintext",
                plain(rules_.offScale("multWithoutRescale", lev), by_f),
                [&](RingCt &out) { eval_.multWithoutRescale(o.value, pf, out); });
        checkCt("mult by a plaintext at the landing scale",
                plain(rules_.unscaled("mult", lev), by_f),
                [&](RingCt &out) { eval_.mult(o.value, lf, out); });
        checkCt("multWithoutRescale by a plaintext at the landing scale",
                plain(rules_.unscaled("multWithoutRescale", lev), by_f),
                [&](RingCt &out) { eval_.multWithoutRescale(o.value, lf, out); });
        // Two bits below the landing scale: made up by 2^2; a bit and a half
        // above it: refused.
        const Plaintext below = atLandingScale(f, lev, -2.0);
        checkCt("mult by a plaintext two bits below the landing scale",
                plain(rules_.unscaled("mult", lev), by_f),
                [&](RingCt &out) { eval_.mult(o.value, below, out); });
        const Plaintext over = atLandingScale(f, lev, 1.5);
        checkCt("mult by a plaintext above the landing scale",
                plain(rules_.scaled(lev) ? rules_.offPlaintextScale(
                                               "mult", lev, rules_.landingScaleBits(lev) + 1.5, 1.5)
                                         : rules_.unscaled("mult", lev),
                      by_f),
                [&](RingCt &out) { eval_.mult(o.value, over, out); });
        if (lev + 1 < ctx_->getParameter().chain_length && rules_.hasScale(lev + 1)) {
            const Plaintext above = encoder_.encode(f, lev + 1, 0);
            checkCt("mult by a plaintext of the level above",
                    plain(rules_.unscaled("mult", lev), by_f),
                    [&](RingCt &out) { eval_.mult(o.value, above, out); });
            // Read at the scale it was encoded at, then encoded again.
            const Plaintext chosen = encoder_.encodeWithScale(
                f, lev + 1, std::exp2(rules_.factors[lev + 1] + 3.0), true);
            checkCt("mult by a plaintext of the level above at another scale",
                    plain(rules_.unscaled("mult", lev), by_f),
                    [&](RingCt &out) { eval_.mult(o.value, chosen, out); });
        }

        // Inner products of the operand with itself and two weights, and the
        // matrix product with the diagonals f and g: out_i = f_i m_i + g_i
        // m_(i+1).
        const Message sum_fg =
            scaleTableProduct(o.m, scaleTableSlotwise(f, g, [](C a, C b) { return a + b; }));
        const std::vector<RingCt> pair{o.value, o.value};
        const std::map<std::string, std::pair<std::vector<Plaintext>, std::string>> weights{
            {"default", {{pf, pg}, rules_.offScale("innerProduct", lev)}},
            {"landing-scale", {{lf, lg}, rules_.unscaled("innerProduct", lev)}},
            {"mixed", {{pf, atLandingScale(g, lev, -2.0)}, rules_.offScale("innerProduct", lev)}},
        };
        for (const auto &weighted : weights) {
            // Lambdas take named references: clang 14 captures no structured
            // binding.
            const auto &[kind, entry] = weighted;
            const std::vector<Plaintext> &terms = entry.first;
            checkCt("innerProduct of " + kind + " plaintexts", sum(entry.second, sum_fg),
                    [&](RingCt &out) {
                        eval_.innerProduct(terms.cbegin(), terms.cend(), pair.cbegin(), out);
                    });
        }
        Message shifted = o.m;
        for (std::uint64_t i = 0; i < shifted.getSize(); ++i)
            shifted[i] = o.m[(i + 1) % o.m.getSize()];
        const Message matrix =
            scaleTableSlotwise(scaleTableProduct(o.m, f), scaleTableProduct(shifted, g),
                               [](C a, C b) { return a + b; });
        const std::vector<Plaintext> diagonals{pf, pg};
        checkCt("blockMatMul1DBSGS with plaintext diagonals",
                sum(rules_.offScale("innerProduct", lev), matrix),
                [&](RingCt &out) { blockMatMul1DBSGS(eval_, o.value, diagonals, out, 2, 2, 1); });
        const std::vector<Message> messages{f, g};
        checkCt("blockMatMul1DBSGS with message diagonals",
                zero || !rules_.scaled(lev)
                    ? ScaleTableVerdict{rules_.unscaled("blockMatMulBSGS", lev), matrix, lev - 1}
                    : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0},
                [&](RingCt &out) { blockMatMul1DBSGS(eval_, o.value, messages, out, 2, 2, 1); });
    }

    void plaintextCases(const PtOperand &o) {
        const std::uint64_t lev = o.level;
        const int r = o.counter;
        const bool zero = r == 0;
        const C complex(0.3, -0.6);
        checkPt("plaintext multWithoutRescale by a constant",
                constantWithoutRescale("multWithoutRescale", lev, r, o.readsAt(),
                                       scaleTableTimes(o.m, complex)),
                [&](Plaintext &out) { eval_.multWithoutRescale(o.value, complex, out); });
        checkPt("plaintext mult by a constant",
                zero ? ScaleTableVerdict{rules_.unscaled("mult", lev),
                                         scaleTableTimes(o.m, complex), lev - 1}
                     : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                [&](Plaintext &out) { eval_.mult(o.value, complex, out); });
        checkPt("plaintext square",
                zero ? ScaleTableVerdict{rules_.offScale("square", lev),
                                         scaleTableProduct(o.m, o.m), lev - 1}
                     : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0},
                [&](Plaintext &out) { eval_.square(o.value, out); });
        if (!rules_.hasScale(lev))
            return;
        const Message f = polar(0.25, 1.0);
        const Plaintext lf = atLandingScale(f, lev);
        checkPt("plaintext mult by a plaintext at the landing scale",
                zero ? ScaleTableVerdict{rules_.unscaled("mult", lev), scaleTableProduct(o.m, f),
                                         lev - 1}
                     : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0},
                [&](Plaintext &out) { eval_.mult(o.value, lf, out); });
    }

    ParameterPreset preset_;
    std::shared_ptr<ContextContent> ctx_;
    ScaleTableRules rules_;
    SecretKeyBase<EncryptionType::RLWE> key_;
    KeyPack pack_;
    HomEvaluator eval_;
    EnDecoder encoder_;
    Encryptor encryptor_;
    Decryptor decryptor_;
    std::mt19937_64 rng_;
    std::uint64_t log_slots_;
    std::uint64_t computed_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t off_scale_ = 0;
    std::uint64_t unscaled_ = 0;
    double worst_ = 99.0;
};

// The presets of one part of the table: every preset with a level that can
// hold a product, split in four by position so that the parts run apart.
std::vector<ParameterPreset> scaleTablePresets(std::uint32_t part) {
    std::vector<ParameterPreset> out;
    std::uint32_t index = 0;
    for (std::uint32_t v = 0; v <= kMaxParameterPresetValue; ++v) {
        const auto preset = static_cast<ParameterPreset>(v);
        if (preset == ParameterPreset::CUSTOM)
            continue;
        const Parameter p(preset);
        // Module presets run in the test of their own below.
        if (p.encryption_level == 0 || p.chain_length < 2 ||
            getEncryptionType(preset) == EncryptionType::MLWE)
            continue;
        if (index++ % 4 == part)
            out.push_back(preset);
    }
    return out;
}

void runScaleTablePart(std::uint32_t part) {
    std::uint64_t computed = 0, refused = 0, off_scale = 0, unscaled = 0;
    for (const ParameterPreset preset : scaleTablePresets(part)) {
        SCOPED_TRACE(Parameter(preset).name);
        ScaleTablePreset table(preset);
        table.run();
        computed += table.computed();
        refused += table.refused();
        off_scale += table.offScale();
        unscaled += table.unscaled();
    }
    std::cout << "[ scale table ] part " << part << ": " << computed << " cases computed, "
              << refused << " refused (" << off_scale << " off the default scale, " << unscaled
              << " without a scale to land on, the others owing rescalings)\n";
}

} // namespace

TEST(ProductScaleTableFirstQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(0); }
TEST(ProductScaleTableSecondQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(1); }
TEST(ProductScaleTableThirdQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(2); }
TEST(ProductScaleTableFourthQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(3); }

// The scale a plaintext carries decides its product: the default scale of
// its level (encode, also when encodeWithScale is given that scale, a copy,
// a decryption and a load, since files carry no scale) lands as a
// ciphertext factor does; the scale encodeWithScale gave it (kept by copies,
// and by levelDrop, which keeps the encoded integer) lands by its own
// distance from the landing scale. FTb level 3 (gap +3) and FTa level 1
// (gap -5).
TEST(ProductScalePlaintextTest, TheScaleAPlaintextCarriesDecidesItsProduct) {
    for (const auto &[preset, level] : {std::pair{ParameterPreset::FTb, std::uint64_t{3}},
                                        std::pair{ParameterPreset::FTa, std::uint64_t{1}}}) {
        const auto ctx = presetMirror(preset);
        SCOPED_TRACE(ctx->getParameter().name);
        const ScaleTableRules rules{preset, ctx->getScaleFactors().getFactors(),
                                    PrimeModuli::getChainPrimeList(preset)};
        const SchemeKeys<EncryptionType::RLWE> keys((reseed(), ctx));
        const HomEvaluator eval(ctx);
        const EnDecoder encoder(ctx);
        std::mt19937_64 rng(0x51ca);
        const Message m = walk::polar(getLogFullSlots(ctx), rng, 0.25, 1.0);
        const Message f = walk::polar(getLogFullSlots(ctx), rng, 0.25, 1.0);
        const RingCt ct = keys.encrypt({m}, level);
        const double landing = rules.landingScaleBits(level);
        const Plaintext at_landing = encoder.encodeWithScale(f, level, std::exp2(landing), true);
        std::stringstream stored;
        at_landing.save(stored);
        Plaintext loaded(ctx);
        loaded.load(stored);
        Plaintext dropped = encoder.encode(f, level + 1, 0);
        dropped.levelDrop(level);
        const double dropped_bits = rules.factors[level + 1];
        const double dropped_off = dropped_bits - landing;
        const bool dropped_lands =
            std::fabs(dropped_off) < 1e-9 ||
            (dropped_off < 0 && std::fabs(dropped_off - std::round(dropped_off)) < 1e-9);
        std::vector<std::pair<std::string, std::pair<Plaintext, std::string>>> rows{
            {"default", {encoder.encode(f, level, 0), rules.offScale("mult", level)}},
            {"the default scale given",
             {encoder.encodeWithScale(f, level, std::exp2(rules.factors[level]), true),
              rules.offScale("mult", level)}},
            {"the landing scale", {at_landing, ""}},
            {"a copy at the landing scale", {Plaintext(at_landing), ""}},
            {"dropped from the level above",
             {dropped, dropped_lands
                           ? std::string()
                           : rules.offPlaintextScale("mult", level, dropped_bits, dropped_off)}},
        };
        // Where the gap is positive, a loaded plaintext is refused as a
        // default one is (where it is negative it is made up as one: a
        // plaintext saved at another scale is encoded again after its load,
        // as its header says).
        if (*rules.gap(level) > 0)
            rows.push_back({"loaded", {loaded, rules.offScale("mult", level)}});
        for (const auto &named : rows) {
            SCOPED_TRACE(named.first);
            const std::pair<Plaintext, std::string> &row = named.second;
            RingCt out = keys.encrypt({f}, getEncryptionLevel(ctx));
            if (!row.second.empty()) {
                const auto before = ciphertextWords(out);
                expectThrowsMessage([&] { eval.mult(ct, row.first, out); }, row.second);
                EXPECT_EQ(ciphertextWords(out), before);
                continue;
            }
            eval.mult(ct, row.first, out);
            EXPECT_EQ(out.getLevel(), level - 1);
            EXPECT_GE(precisionBits(keys.decrypt(out)[0], scaleTableProduct(m, f)).min,
                      kScaleTableFloorBits);
        }
    }
}

// The module presets (MLWE, of rank above 1): the products their
// ciphertexts take, with counters 0, 1 and 2 made by constant products
// without rescale, on the degree-64 copy of every such preset with a level
// above 0.
TEST(ProductScaleTableModuleTest, ModuleProductsLandOrAreRefused) {
    using ModuleCt = HomEvaluator::CiphertextMLWE;
    std::uint64_t computed = 0, refused = 0;
    for (std::uint32_t v = 0; v <= kMaxParameterPresetValue; ++v) {
        const auto preset = static_cast<ParameterPreset>(v);
        if (preset == ParameterPreset::CUSTOM ||
            getEncryptionType(preset) != EncryptionType::MLWE ||
            Parameter(preset).encryption_level == 0)
            continue;
        const auto ctx = presetMirror(preset);
        SCOPED_TRACE(ctx->getParameter().name);
        const ScaleTableRules rules{preset, ctx->getScaleFactors().getFactors(),
                                    PrimeModuli::getChainPrimeList(preset)};
        const SchemeKeys<EncryptionType::MLWE> keys((reseed(), ctx));
        const HomEvaluator eval(ctx);
        const EnDecoder encoder(ctx);
        std::mt19937_64 rng(0x3d6 + v);
        const std::uint64_t log_slots = getLogFullSlots(ctx);
        double worst = 99.0;
        for (std::uint64_t l = 1; l <= ctx->getParameter().encryption_level; ++l)
            for (int r = 0; r <= 2 && static_cast<std::uint64_t>(r) < l; ++r) {
                SCOPED_TRACE("level " + std::to_string(l) + ", counter " + std::to_string(r));
                const Message m = walk::polar(log_slots, rng, 0.25, 1.0);
                const Message f = walk::polar(log_slots, rng, 0.25, 1.0);
                ModuleCt ct = keys.encrypt({m}, l);
                Message held = m;
                for (int j = 0; j < r; ++j) {
                    eval.multWithoutRescale(ct, C(0.5), ct);
                    held = scaleTableTimes(held, C(0.5));
                }
                const std::uint64_t reads_at = l - static_cast<std::uint64_t>(r);
                const Plaintext pf = encoder.encode(f, l, 0);
                const Plaintext lf =
                    encoder.encodeWithScale(f, l, std::exp2(rules.landingScaleBits(l)), true);
                const Message by_f = scaleTableProduct(held, f);
                const auto counterZero = [&](const char *refusal, const std::string &rule,
                                             const Message &want) {
                    return r == 0 ? ScaleTableVerdict{rule, want, l - 1}
                                  : ScaleTableVerdict{refusal, {}, 0};
                };
                const std::vector<std::pair<ScaleTableVerdict, std::function<void(ModuleCt &)>>>
                    cases{
                        {{rules.unscaled("multWithoutRescale", reads_at),
                          scaleTableTimes(held, C(0.3, -0.6)), reads_at - 1},
                         [&](ModuleCt &o) { eval.multWithoutRescale(ct, C(0.3, -0.6), o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("mult", l),
                                     scaleTableTimes(held, C(0.7))),
                         [&](ModuleCt &o) { eval.mult(ct, C(0.7), o); }},
                        {{"", scaleTableTimes(held, C(5.0)), reads_at},
                         [&](ModuleCt &o) { eval.multInteger(ct, 5, o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, f, o); }},
                        {counterZero(kScaleTableCountersNotZero, rules.offScale("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, pf, o); }},
                        {counterZero(kScaleTableCountersNotZero, rules.unscaled("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, lf, o); }},
                        {counterZero(kScaleTableCountersNotZero,
                                     rules.offScale("multWithoutRescale", l), by_f),
                         [&](ModuleCt &o) { eval.multWithoutRescale(ct, pf, o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("levelDownOne", l),
                                     held),
                         [&](ModuleCt &o) { eval.levelDownOne(ct, o); }},
                    };
                for (const auto &entry : cases) {
                    const ScaleTableVerdict &verdict = entry.first;
                    const std::function<void(ModuleCt &)> &run = entry.second;
                    ModuleCt out = keys.encrypt({f}, ctx->getParameter().encryption_level);
                    if (!verdict.refusal.empty()) {
                        const auto before = ciphertextWords(out);
                        expectThrowsMessage([&] { run(out); }, verdict.refusal);
                        EXPECT_EQ(ciphertextWords(out), before);
                        ++refused;
                        continue;
                    }
                    run(out);
                    while (out.getRescaleCounter() > 0)
                        eval.rescale(out);
                    EXPECT_EQ(out.getLevel(), verdict.level);
                    const double bits = precisionBits(keys.decrypt(out)[0], verdict.want).min;
                    EXPECT_GE(bits, kScaleTableFloorBits);
                    worst = std::min(worst, bits);
                    ++computed;
                }
            }
        std::cout << "[ scale table ] " << ctx->getParameter().name << ": worst " << worst
                  << " bits\n";
    }
    std::cout << "[ scale table ] module presets: " << computed << " cases computed, " << refused
              << " refused\n";
}

// The LWE presets' constant products with counters 0, 1 and 2 (made by
// products without rescale): every gap of their chains is 0, so each lands
// on the default scale of the level its rescales reach.
TEST(ProductScaleTableLweTest, ConstantProductsLandAtEveryLevelAndCounter) {
    std::uint64_t computed = 0;
    for (std::uint32_t v = 0; v <= LWE::kMaxParameterPresetValue; ++v) {
        const auto preset = static_cast<LWE::ParameterPreset>(v);
        if (preset == LWE::ParameterPreset::CUSTOM)
            continue;
        const auto ctx = lweContext(preset);
        SCOPED_TRACE(v);
        const LWE::SecretKey sk(ctx);
        const LWE::Encryptor encryptor(ctx);
        const LWE::Decryptor decryptor(ctx);
        const LWE::HomEvaluator eval(ctx);
        const std::uint64_t top = LWE::getPrimeList(ctx).size() - 1;
        double worst = 99.0;
        for (std::uint64_t l = 1; l <= top; ++l)
            for (int r = 0; r <= 2 && static_cast<std::uint64_t>(r) < l; ++r) {
                SCOPED_TRACE("level " + std::to_string(l) + ", counter " + std::to_string(r));
                const double x = 0.8125;
                LWE::Ciphertext ct(ctx);
                encryptor.encrypt(x, sk, ct, l, 0);
                double want = x;
                for (int j = 0; j < r; ++j) {
                    eval.multWithoutRescale(ct, 0.5, ct);
                    want *= 0.5;
                }
                LWE::Ciphertext out(ctx);
                eval.multWithoutRescale(ct, -0.7, out);
                want *= -0.7;
                while (out.getRescaleCounter() > 0)
                    eval.rescale(out);
                EXPECT_EQ(out.getLevel(), l - static_cast<std::uint64_t>(r) - 1);
                double got = 0.0;
                decryptor.decrypt(out, sk, got);
                const double bits = -std::log2(std::max(std::fabs(got - want), 1e-300));
                EXPECT_GE(bits, kScaleTableFloorBits);
                worst = std::min(worst, bits);
                ++computed;
            }
        std::cout << "[ scale table ] LWE preset " << v << ": worst " << worst << " bits\n";
    }
    std::cout << "[ scale table ] LWE: " << computed << " cases computed\n";
}

} // namespace Quelt::test
