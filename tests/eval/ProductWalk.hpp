#pragma once

// The walk of ProductLandingTest.cpp and ProductLandingSlowTest.cpp: a
// ciphertext taken down every level of a preset's context by products of
// every kind, each decrypted against the slot products or refused, and the
// expectations it is held to (where products hold, the refusal).

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test::walk {

using Ciphertext = HomEvaluator::Ciphertext;
using C = std::complex<double>;

// The gap of a product at `level` from the factors and primes, in plain
// double arithmetic; none where either level has no default scale.
inline std::optional<double> gapBits(const std::vector<double> &factors,
                                     const std::vector<std::uint64_t> &primes,
                                     std::uint64_t level) {
    if (factors[level] == 0.0 || factors[level - 1] == 0.0)
        return std::nullopt;
    return 2.0 * factors[level] - std::log2(static_cast<double>(primes[level])) -
           factors[level - 1];
}

// The levels where products hold, from the encryption level down: the
// lowest one (0: none). Every preset not listed holds them down to level 1.
// The gaps of levels 1 to 3 (SlotToCoeff's levels, below the lowest level a
// bootstrap takes) stop the bootstrappable presets at level 4; the small
// companions stop with their parents; an outsourcing companion has no
// default scale below its encryption level; a single level holds none.
inline std::uint64_t lowestLevelOf(ParameterPreset preset) {
    using P = ParameterPreset;
    static const std::map<P, std::uint64_t> exceptions{
        {P::FGa, 4},
        {P::FGbSSE, 4},
        {P::FGbSSEMS2, 4},
        {P::FGbSSEMS4, 4},
        {P::FGbSSEMS8, 4},
        {P::FGbSSEMS16, 4},
        {P::FFF, 4},
        {P::FFFMS, 4},
        {P::FTb, 4},
        {P::FTxCOEFF, 4},
        {P::FGf, 4},
        {P::FGfSmall, 0},
        {P::FGfO, 0},
        {P::FGfL7, 4},
        {P::FGfOL7, 0},
        {P::FGfL7Small, 4},
        {P::FGfOL7Low, 0},
        {P::FGSa, 4},
        {P::FGSb, 4},
        {P::FGSc, 4},
        {P::FGSd, 4},
        {P::FGe, 4},
        {P::FGeO, 0},
        {P::Discrete_G8A_OBTS, 0},
        {P::Discrete_G8B_OBTS, 0},
        {P::KAPLO_BTS_OUTSOURCE, 0},
        {P::KAPLO_2_BTS, 4},
        {P::KAPLO_2_BTS_OUTSOURCE, 0},
        {P::KAPLO_2_BTS_SMALL, 0},
        {P::KAPLO_3_BTS_OUTSOURCE, 0},
        {P::KAPLO_3_BTS_OUTSOURCE_REAL, 0},
    };
    if (Parameter(preset).chain_length == 1)
        return 0;
    const auto it = exceptions.find(preset);
    return it == exceptions.end() ? 1 : it->second;
}

// The refusal of a ciphertext product at `level` with gap `bits` (an integer).
inline std::string refusal(const std::string &operation, ParameterPreset preset,
                           std::uint64_t level, double bits) {
    const Parameter p(preset);
    const std::uint64_t lowest = lowestLevelOf(preset);
    const auto size = static_cast<long long>(std::llround(std::fabs(bits)));
    std::string message =
        "[" + operation + "] The product at level " + std::to_string(level) + " would land " +
        std::to_string(size) + (bits > 0 ? " bits above" : " bits below") +
        " the default scale of level " + std::to_string(level - 1) + "; products on " + p.name;
    if (lowest == 0)
        return message + " hold on no level up to the encryption level " +
               std::to_string(p.encryption_level);
    return message + " hold from level " + std::to_string(lowest) + " up to the encryption level " +
           std::to_string(p.encryption_level);
}

// The refusal of a product at `level` where level `missing` (the level
// itself or the one below) has no default scale.
inline std::string unscaledRefusal(const std::string &operation, ParameterPreset preset,
                                   std::uint64_t level, std::uint64_t missing) {
    const std::string full = refusal(operation, preset, level, 1.0);
    const std::string tail = full.substr(full.find("; products on "));
    return "[" + operation + "] The product at level " + std::to_string(level) +
           " cannot land on a default scale: level " + std::to_string(missing) + " has none" + tail;
}

// The level below `level`, or `level` itself, that has no default scale.
inline std::uint64_t missingScaleLevel(const std::vector<double> &factors, std::uint64_t level) {
    return factors[level - 1] == 0.0 ? level - 1 : level;
}

// A context with a secret key, its multiplication and conjugation keys and
// an evaluator.
struct WalkKeys {
    explicit WalkKeys(std::shared_ptr<ContextContent> context)
        : ctx((reseed(), std::move(context))), keys(ctx), pack(ctx), eval(ctx, pack) {
        const KeyGenerator generator(ctx, keys.key, pack);
        generator.genMultKey();
        generator.genConjKey();
    }
    Ciphertext encrypt(const Message &m, std::uint64_t level) const {
        return keys.encrypt({m}, level);
    }
    Message decrypt(const Ciphertext &ct) const { return keys.decrypt(ct)[0]; }

    std::shared_ptr<ContextContent> ctx;
    SchemeKeys<EncryptionType::RLWE> keys;
    KeyPack pack;
    HomEvaluator eval;
};

inline Message slotwise(const Message &a, const Message &b, const std::function<C(C, C)> &f) {
    Message out(a);
    for (std::uint64_t i = 0; i < out.getSize(); ++i)
        out[i] = f(a[i], b[i]);
    return out;
}

// Slots of modulus r e^(i t), r uniform in [low, high], t uniform.
inline Message polar(std::uint64_t log_slots, std::mt19937_64 &rng, double low, double high) {
    std::uniform_real_distribution<double> radius(low, high);
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
    Message m(log_slots);
    for (auto &slot : m)
        slot = std::polar(radius(rng), angle(rng));
    return m;
}

// One product of x (at its level) with the walk's other operands: what the
// evaluator computes into out, and what it computes in the slots. `ct_by_ct`
// products are the ones the gap can refuse.
struct Operands {
    const WalkKeys &w;
    const Ciphertext &x;
    const Message &mx;
    const Ciphertext &y; // at x's level
    const Message &my;
    const Message &factor;
    const Plaintext *above; // factor encoded one level above x, if there is one
};
struct Step {
    const char *name;
    bool ct_by_ct;
    std::function<void(const Operands &, Ciphertext &)> run;
    std::function<Message(const Operands &)> want;
};

inline const std::vector<Step> &steps() {
    const auto times = [](C a, C b) { return a * b; };
    const auto product = [times](const Operands &o) { return slotwise(o.mx, o.my, times); };
    const auto scaled = [](double c) {
        return
            [c](const Operands &o) { return slotwise(o.mx, o.mx, [c](C a, C) { return c * a; }); };
    };
    const auto by_factor = [times](const Operands &o) { return slotwise(o.mx, o.factor, times); };
    static const std::vector<Step> list{
        {"mult", true, [](const Operands &o, Ciphertext &out) { o.w.eval.mult(o.x, o.y, out); },
         product},
        {"square", true, [](const Operands &o, Ciphertext &out) { o.w.eval.square(o.x, out); },
         [times](const Operands &o) { return slotwise(o.mx, o.mx, times); }},
        {"multWithoutRescale", true,
         [](const Operands &o, Ciphertext &out) {
             o.w.eval.multWithoutRescale(o.x, o.y, out);
             o.w.eval.rescale(out);
         },
         product},
        {"tensor", true,
         [](const Operands &o, Ciphertext &out) {
             o.w.eval.tensor(o.x, o.y, out);
             o.w.eval.relinearize(out, out);
             o.w.eval.rescale(out);
         },
         product},
        {"mult by a constant", false,
         [](const Operands &o, Ciphertext &out) { o.w.eval.mult(o.x, C(0.9, -0.2), out); },
         [](const Operands &o) {
             return slotwise(o.mx, o.mx, [](C a, C) { return C(0.9, -0.2) * a; });
         }},
        {"multWithoutRescale by a constant", false,
         [](const Operands &o, Ciphertext &out) {
             o.w.eval.multWithoutRescale(o.x, C(0.75), out);
             o.w.eval.rescale(out);
         },
         scaled(0.75)},
        {"mult by a message", false,
         [](const Operands &o, Ciphertext &out) { o.w.eval.mult(o.x, o.factor, out); }, by_factor},
        {"mult by a plaintext of the level above", false,
         [](const Operands &o, Ciphertext &out) {
             if (o.above)
                 o.w.eval.mult(o.x, *o.above, out);
             else
                 o.w.eval.mult(o.x, o.factor, out);
         },
         by_factor},
        {"levelDownOne", false,
         [](const Operands &o, Ciphertext &out) { o.w.eval.levelDownOne(o.x, out); }, scaled(1.0)},
        {"killImag", false, [](const Operands &o, Ciphertext &out) { o.w.eval.killImag(o.x, out); },
         [](const Operands &o) {
             return slotwise(o.mx, o.mx, [](C a, C) { return C(a.real(), 0.0); });
         }},
        {"levelDown", false,
         [](const Operands &o, Ciphertext &out) {
             o.w.eval.levelDown(o.x, o.x.getLevel() - 1, out);
         },
         scaled(1.0)},
    };
    return list;
}

// From the encryption level down to level 1, every product of the walk's
// ciphertext either decrypts to the slot products within a few bits of the
// ciphertext's own precision (its level lands the product on the default
// scale of the level below, the gap made up or compensated), or, for a
// ciphertext product on a level whose gap is positive, throws the refusal
// and leaves out as it was. The walk goes down by the ciphertext product
// where it holds, by levelDown where it is refused. Every product keeps
// floor_bits or more.
inline void walkDownEveryLevel(ParameterPreset preset, std::shared_ptr<ContextContent> context,
                               double floor_bits) {
    const WalkKeys w(std::move(context));
    const Parameter &p = w.ctx->getParameter();
    const std::vector<double> &factors = w.ctx->getScaleFactors().getFactors();
    const std::vector<std::uint64_t> &primes = PrimeModuli::getChainPrimeList(preset);
    const std::uint64_t log_slots = getLogFullSlots(w.ctx);
    const EnDecoder encoder(w.ctx);
    std::mt19937_64 rng(0x3a1e + static_cast<std::uint64_t>(preset));
    Message mx = polar(log_slots, rng, 0.0, 1.0);
    Ciphertext x = w.encrypt(mx, p.encryption_level);
    std::uint64_t refused = 0;
    double worst = 1e9;
    for (std::uint64_t l = p.encryption_level; l >= 1; --l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const double own = precisionBits(w.decrypt(x), mx).mean;
        const Message my = polar(log_slots, rng, 0.95, 1.0);
        const Message factor = polar(log_slots, rng, 0.0, 1.0);
        const Ciphertext y = w.encrypt(my, l);
        const std::optional<Plaintext> above =
            l + 1 < p.chain_length ? std::optional<Plaintext>(encoder.encode(factor, l + 1, 0))
                                   : std::nullopt;
        const Operands o{w, x, mx, y, my, factor, above ? &*above : nullptr};
        const double gap = *gapBits(factors, primes, l);
        // The walk's next ciphertext: the product by y where it holds, else
        // x levelled down.
        std::optional<Ciphertext> next;
        bool multiplied = false;
        for (const Step &step : steps()) {
            SCOPED_TRACE(step.name);
            Ciphertext out = w.encrypt(factor, p.encryption_level);
            const auto before = ciphertextWords(out);
            if (step.ct_by_ct && gap > 0.5) {
                ++refused;
                expectThrowsMessage([&] { step.run(o, out); }, refusal(step.name, preset, l, gap));
                EXPECT_EQ(ciphertextWords(out), before);
                continue;
            }
            step.run(o, out);
            EXPECT_EQ(out.getLevel(), l - 1);
            const double bits = precisionBits(w.decrypt(out), step.want(o)).mean;
            EXPECT_GT(bits, own - 3.0) << "own precision " << own;
            EXPECT_GT(bits, floor_bits);
            worst = std::min(worst, bits);
            const std::string name = step.name;
            if (name == "mult" || (name == "levelDown" && !next)) {
                multiplied = name == "mult";
                next = out;
            }
        }
        ASSERT_TRUE(next);
        if (multiplied)
            mx = slotwise(mx, my, [](C a, C b) { return a * b; });
        x = *next;
    }
    std::cout << "[ walk ] " << p.name << " at degree " << p.degree << ": " << refused
              << " products refused, the others to " << worst << " bits or more\n";
    // The presets of the walk have levels with a positive gap, except those
    // whose primes were ordered to hold products down to level 1.
    const bool holds_everywhere = lowestLevelOf(preset) == 1;
    EXPECT_EQ(refused == 0, holds_everywhere);
}

} // namespace Quelt::test::walk
