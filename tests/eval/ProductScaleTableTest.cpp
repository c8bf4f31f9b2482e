// Every product on every preset lands on its level's scale or is refused,
// and every operation that meets a plaintext's scale honours it or refuses.
// The degree-64 copy of each preset (its own primes and scale factors,
// PresetMirror.hpp) runs, at every level from 1 to its encryption level
// where a ciphertext can be encrypted, with operands of rescale counter 0,
// 1 and 2 (made by products without rescale, by a ciphertext product and by
// inverseRescale), every kind of product: of two ciphertexts (mult, square,
// multWithoutRescale, tensor with relinearize), with real, complex and
// integer constants (with and without rescale), a message, plaintexts at the
// default scale, at the landing scale of encodeWithScale, below and above
// it, moved by levelDrop and of the level above, inner products and matrix
// products with plaintext and message diagonals, levelDownOne, killImag,
// and the plain arithmetic of plaintexts; and the operations that take a
// plaintext at a scale of its own otherwise: sums with ciphertexts,
// constants and plaintexts, decoding, encryption, and the same plaintexts
// after a file round trip. Each case either decrypts (after every owed
// rescale) to the plain arithmetic on its messages, at the level the rule
// gives, within a floor, or throws the message the rule gives and leaves its
// output word for word as it was; the scale a refusal advises is used and
// lands. What each case must do is computed here from the preset's scale
// factors and primes, not asked of the library. The multi-secret forms
// (inner products, products and encryption over two secrets), the module
// presets and the LWE presets' constant products run the same way.

#include "Quelt/BlockMatMul.hpp"
#include "Quelt/Context.hpp"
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
#include <cstdlib>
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
using MsCt = HomEvaluator::CiphertextMSRLWE;

constexpr const char *kScaleTableCounterNotZero = "The Operand should have rescale counter zero";
constexpr const char *kScaleTableCountersNotZero = "The Operands should have rescale counter zero";
// tensor's goes on to say what to do.
constexpr const char *kScaleTableTensorCountersNotZero =
    "The Operands should have rescale counter zero. Rescale the factors first: "
    "HomEvaluator::rescale brings a counter to zero, one call per owed rescaling.";
constexpr const char *kScaleTableDifferentCounters = "Two operands have different RescaleCounter";
constexpr const char *kScaleTableCounterAboveLevel =
    "Rescale counter should be less than or equal to the level";

// Results are compared slot by slot (the worst slot) with the plain
// arithmetic; a compensation that is off by one bit or more on a value of
// magnitude 1/16 or more misses this by far.
constexpr double kScaleTableFloorBits = 12.0;

// Where a factor at `off` bits from the scale it must meet stands: on it (0),
// k whole bits below it (k, made up by 2^k), or neither (none).
std::optional<std::uint64_t> scaleTableMakeUp(double off) {
    const double whole = std::round(off);
    if (std::fabs(off) < 1e-9)
        return 0;
    if (whole <= -1.0 && whole >= -62.0 && std::fabs(off - whole) < 1e-9)
        return static_cast<std::uint64_t>(-whole);
    return std::nullopt;
}

// A refusal the rules give: its text, with "{}" for each number it prints
// (read back within its tolerance of `numbers`); an empty pattern computes.
struct ScaleTableRefusal {
    ScaleTableRefusal() = default;
    ScaleTableRefusal(const char *text) : pattern(text) {}
    ScaleTableRefusal(std::string text, std::vector<PrintedNumber> values = {})
        : pattern(std::move(text)), numbers(std::move(values)) {}
    bool computes() const { return pattern.empty(); }

    std::string pattern;
    std::vector<PrintedNumber> numbers;
};

// A gap as messages print it: four significant digits.
PrintedNumber scaleTableGap(double bits) { return {bits, 1e-3 * std::max(1.0, bits)}; }

// "above" or "below" for a distance in bits.
std::string scaleTableSide(double off) { return off > 0 ? "above" : "below"; }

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
        return g && scaleTableMakeUp(*g).has_value();
    }
    // log2 of the plaintext scale that lands a product at l.
    double landingScaleBits(std::uint64_t l) const { return factors[l] - *gap(l); }
    // The same, or (where l has nothing to land on) a bit above its default.
    double landingOrAbove(std::uint64_t l) const {
        return scaled(l) ? landingScaleBits(l) : factors[l] + 1.0;
    }
    // The refusal of a product at l with a factor the evaluator encodes (or
    // whose scale the caller chose): only a level without a scale refuses.
    std::string unscaled(const std::string &operation, std::uint64_t l) const {
        return scaled(l) ? std::string()
                         : walk::unscaledRefusal(operation, preset, l,
                                                 walk::missingScaleLevel(factors, l));
    }
    // The refusal of a product at l of two default-scaled factors.
    std::string offScale(const std::string &operation, std::uint64_t l) const {
        if (!scaled(l))
            return unscaled(operation, l);
        return lands(l) ? std::string() : walk::refusal(operation, preset, l, *gap(l));
    }
    // What a plaintext refusal at l advises: the landing scale, as a number
    // of the pattern, and mult's encoding again for a ciphertext product.
    std::string advice(std::uint64_t l, bool reencoding) const {
        return "a plaintext for a product at level " + std::to_string(l) +
               " takes the scale 2^{} (getLandingScaleFactor) or a whole number of bits below it" +
               (reencoding ? "; mult encodes any other plaintext again at that scale" : "");
    }
    // A product at l taken as it is (not mult) with a plaintext at the
    // default scale of l.
    ScaleTableRefusal defaultPlain(const std::string &operation, std::uint64_t l,
                                   bool reencoding = true) const {
        if (!scaled(l))
            return unscaled(operation, l);
        if (lands(l))
            return {};
        return {walk::refusal(operation, preset, l, *gap(l)) + "; " + advice(l, reencoding),
                {landingScaleBits(l)}};
    }
    // The same with factors whose scales lie `excess` bits above their
    // defaults in all, the one named at the scale 2^bits.
    ScaleTableRefusal chosenPlain(const std::string &operation, std::uint64_t l, double bits,
                                  double excess, bool reencoding = true) const {
        if (!scaled(l))
            return unscaled(operation, l);
        const double off = *gap(l) + excess;
        if (scaleTableMakeUp(off))
            return {};
        return {"[" + operation + "] The product at level " + std::to_string(l) +
                    " with a plaintext at the scale 2^{} would land {} bits " +
                    scaleTableSide(off) + " the default scale of level " + std::to_string(l - 1) +
                    "; " + advice(l, reencoding),
                {bits, scaleTableGap(std::fabs(off)), landingScaleBits(l)}};
    }
    // A sum of a ciphertext read at level s (its default scale) and a
    // plaintext at the scale 2^bits, or an encryption of such a plaintext
    // at level s.
    ScaleTableRefusal meetsCiphertext(const std::string &operation, std::uint64_t s,
                                      double bits) const {
        const double off = bits - factors[s];
        if (scaleTableMakeUp(off))
            return {};
        const bool sum = operation != "encrypt";
        return {"[" + operation + "] The plaintext's scale 2^{} lies {} bits " +
                    scaleTableSide(off) +
                    (sum ? " the ciphertext's, 2^{} (the default scale of level "
                         : " the one a ciphertext carries, 2^{} (the default scale of level ") +
                    std::to_string(s) + "); " +
                    (sum ? "a sum takes a plaintext at that scale or a whole number of bits "
                           "below it (EnDecoder::encode at the ciphertext's level and rescale "
                           "counter)"
                         : "encryption takes a plaintext at that scale or a whole number of bits "
                           "below it (EnDecoder::encode)"),
                {bits, scaleTableGap(std::fabs(off)), factors[s]}};
    }
    // A sum of two plaintexts at the scales 2^a and 2^b.
    ScaleTableRefusal plainSum(const std::string &operation, double a, double b) const {
        if (scaleTableMakeUp(b - a) || scaleTableMakeUp(a - b))
            return {};
        return {"[" + operation + "] The second plaintext's scale 2^{} lies {} bits " +
                    scaleTableSide(b - a) +
                    " the first plaintext's, 2^{}; a sum takes plaintexts at one scale or a "
                    "whole number of bits apart",
                {b, scaleTableGap(std::fabs(b - a)), a}};
    }
};

// The levels of a table, from 1 to the encryption level: those that hold an
// encryption (a level without a default scale holds none).
std::vector<std::uint64_t> scaleTableLevels(const Parameter &p, const ScaleTableRules &rules) {
    std::vector<std::uint64_t> levels;
    for (std::uint64_t l = 1; l <= p.encryption_level && l < p.chain_length; ++l)
        if (rules.hasScale(l))
            levels.push_back(l);
    return levels;
}

// One case: the refusal it must throw, or (none) the message its result
// decrypts to at `level` once every owed rescale is paid.
struct ScaleTableVerdict {
    ScaleTableRefusal refusal;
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

Message scaleTablePlus(const Message &a, const Message &b) {
    return scaleTableSlotwise(a, b, [](C x, C y) { return x + y; });
}

Message scaleTableMinus(const Message &a, const Message &b) {
    return scaleTableSlotwise(a, b, [](C x, C y) { return x - y; });
}

Message scaleTableShift(const Message &m, C c) {
    return scaleTableSlotwise(m, m, [c](C x, C) { return x + c; });
}

std::vector<std::uint64_t> scaleTablePlainWords(const Plaintext &p) {
    const Polynomial &mx = p.getMx();
    std::vector<std::uint64_t> words{mx.getLevel(),
                                     static_cast<std::uint64_t>(p.getRescaleCounter())};
    words.insert(words.end(), mx.getLimb(0), mx.getLimb(0) + (mx.getLevel() + 1) * mx.getDegree());
    return words;
}

// The plaintext after a save and a load (a stream, as a file's bytes are).
Plaintext scaleTableReloaded(const std::shared_ptr<ContextContent> &ctx, const Plaintext &p) {
    std::stringstream stored;
    p.save(stored);
    Plaintext loaded(ctx);
    loaded.load(stored);
    return loaded;
}

// m at level l, counter 0, at the scale 2^bits.
Plaintext scaleTableAt(const EnDecoder &encoder, const Message &m, std::uint64_t l, double bits) {
    return encoder.encodeWithScale(m, l, std::exp2(bits), true);
}

// The weights of an inner product at l and what each list must do: f and g
// at the default scale, at the landing scale (also after a file round trip),
// the default with one below the landing scale, and the landing scale with
// one above it.
using ScaleTableWeights =
    std::vector<std::pair<std::string, std::pair<std::vector<Plaintext>, ScaleTableRefusal>>>;
ScaleTableWeights scaleTableWeights(const ScaleTableRules &rules,
                                    const std::shared_ptr<ContextContent> &ctx,
                                    const std::string &operation, std::uint64_t l, const Message &f,
                                    const Message &g) {
    const EnDecoder encoder(ctx);
    const double landing = rules.landingOrAbove(l);
    const double excess = landing - rules.factors[l];
    const Plaintext pf = encoder.encode(f, l, 0);
    const Plaintext pg = encoder.encode(g, l, 0);
    const Plaintext lf = scaleTableAt(encoder, f, l, landing);
    const Plaintext lg = scaleTableAt(encoder, g, l, landing);
    const ScaleTableRefusal default_rule = rules.defaultPlain(operation, l);
    const ScaleTableRefusal landing_rule = rules.chosenPlain(operation, l, landing, excess);
    return {
        {"default", {{pf, pg}, default_rule}},
        {"landing-scale", {{lf, lg}, landing_rule}},
        {"landing-scale, saved and loaded",
         {{scaleTableReloaded(ctx, lf), scaleTableReloaded(ctx, lg)}, landing_rule}},
        {"mixed", {{pf, scaleTableAt(encoder, g, l, landing - 2.0)}, default_rule}},
        {"landing-scale and above it",
         {{lf, scaleTableAt(encoder, g, l, landing + 1.5)},
          rules.chosenPlain(operation, l, landing + 1.5, excess + 1.5)}},
    };
}

// The scale a refusal advises ("takes the scale 2^<t>"), as printed.
std::optional<double> scaleTableAdvisedBits(const std::string &message) {
    const std::string mark = "takes the scale 2^";
    const std::size_t at = message.find(mark);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(message.c_str() + at + mark.size(), nullptr);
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

// A plaintext factor at counter 0 and its scale: none for the default of its
// level, else log2 of the one it carries.
struct ScaleTablePlain {
    std::string name;
    Plaintext value;
    std::optional<double> bits;
};

// The table on one preset's degree-64 copy.
class ScaleTablePreset {
public:
    explicit ScaleTablePreset(ParameterPreset preset)
        : ctx_((reseed(), presetMirror(preset))), rules_{preset,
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
        for (const std::uint64_t l : scaleTableLevels(p, rules_)) {
            SCOPED_TRACE("level " + std::to_string(l));
            runLevel(l);
        }
        std::cout << "[ scale table ] " << p.name << ": " << computed_ << " computed, " << refused_
                  << " refused, worst " << worst_ << " bits\n";
    }

    std::uint64_t computed() const { return computed_; }
    std::uint64_t refused() const { return refused_; }
    // Refusals of the landing rule: off the default scale, and without a
    // scale to land on; and of plaintexts that a sum or an encryption cannot
    // bring to the scale they meet (the others refuse owed rescalings or
    // operands of different counters).
    std::uint64_t offScale() const { return off_scale_; }
    std::uint64_t unscaled() const { return unscaled_; }
    std::uint64_t unmet() const { return unmet_; }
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

    Plaintext atScale(const Message &m, std::uint64_t l, double bits) const {
        return scaleTableAt(encoder_, m, l, bits);
    }

    // The plaintexts of f at level l (counter 0) at scales of their own: at
    // the landing scale (where it is not the default), two bits below it
    // (made up by a product), a bit and a half above it (refused by
    // products), three bits above, two and a half below the default (made
    // up, refused by sums), and moved down from the level above by
    // levelDrop; each also after a file round trip.
    std::vector<ScaleTablePlain> chosenPlaintexts(const Message &f, std::uint64_t l) const {
        const double landing = rules_.landingOrAbove(l);
        const double own = rules_.factors[l];
        std::vector<std::pair<std::string, double>> scales{
            {"two bits below the landing scale", landing - 2.0},
            {"a bit and a half above the landing scale", landing + 1.5},
            {"three bits above the default scale", own + 3.0},
            {"two and a half bits below the default scale", own - 2.5},
        };
        if (std::fabs(landing - own) > 1e-9)
            scales.insert(scales.begin(), {"at the landing scale", landing});
        std::vector<ScaleTablePlain> out;
        for (const auto &named : scales)
            out.push_back({named.first, atScale(f, l, named.second), named.second});
        if (l + 1 < ctx_->getParameter().chain_length && rules_.hasScale(l + 1)) {
            Plaintext dropped = encoder_.encode(f, l + 1, 0);
            dropped.levelDrop(l);
            const double bits = rules_.factors[l + 1];
            out.push_back(
                {"moved down by levelDrop", dropped,
                 std::fabs(bits - own) > 1e-9 ? std::optional<double>(bits) : std::nullopt});
        }
        const std::size_t made = out.size();
        for (std::size_t i = 0; i < made; ++i)
            out.push_back({out[i].name + ", saved and loaded",
                           scaleTableReloaded(ctx_, out[i].value), out[i].bits});
        return out;
    }

    template <typename Out, typename Words, typename Finish, typename Read>
    void check(const std::string &name, const ScaleTableVerdict &verdict, Out &out,
               const std::function<void(Out &)> &run, Words words, Finish finish, Read read) {
        SCOPED_TRACE(name);
        if (!verdict.refusal.computes()) {
            const auto before = words(out);
            const std::string message = expectThrowsPattern(
                [&] { run(out); }, verdict.refusal.pattern, verdict.refusal.numbers);
            EXPECT_EQ(words(out), before);
            ++refused_;
            if (message.find("cannot land") != std::string::npos)
                ++unscaled_;
            else if (message.find("would land") != std::string::npos)
                ++off_scale_;
            else if (message.find(" bits above ") != std::string::npos ||
                     message.find(" bits below ") != std::string::npos)
                ++unmet_;
            return;
        }
        if (const std::optional<std::string> thrown = caughtMessage([&] { run(out); })) {
            ADD_FAILURE() << "expected to compute, threw: " << *thrown;
            return;
        }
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
        const Message f = polar(0.25, 1.0);
        const std::vector<ScaleTablePlain> chosen = chosenPlaintexts(f, l);
        if (rules_.scaled(l))
            adviceLands(x, mx, f, l);
        chosenCases(chosen, f, l);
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
            if (o.level == l)
                plaintextFactorCases(o, f, chosen);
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
            plaintextCases(o, f, chosen);
        }
    }

    // The scale a product's refusal advises at l, passed to the encoder as
    // printed, lands the product; it is getLandingScaleFactor's.
    void adviceLands(const RingCt &x, const Message &mx, const Message &f, std::uint64_t l) {
        RingCt out(ctx_, false, true);
        const Plaintext over = atScale(f, l, rules_.landingScaleBits(l) + 1.5);
        const std::optional<std::string> message =
            caughtMessage([&] { eval_.multWithoutRescale(x, over, out); });
        ASSERT_TRUE(message.has_value());
        const std::optional<double> advised = scaleTableAdvisedBits(*message);
        ASSERT_TRUE(advised.has_value()) << *message;
        EXPECT_EQ(*advised, getLandingScaleFactor(ctx_, l));
        EXPECT_NEAR(*advised, rules_.landingScaleBits(l), 1e-9);
        const Plaintext advised_plaintext = atScale(f, l, *advised);
        checkCt("multWithoutRescale by a plaintext at the scale a refusal advises",
                {{}, scaleTableProduct(mx, f), l - 1},
                [&](RingCt &o) { eval_.multWithoutRescale(x, advised_plaintext, o); });
    }

    // A plaintext at a scale of its own is read at it: decoding, a constant
    // added to it, encoding again at its level, and an encryption (which
    // brings it to the default scale, or refuses it).
    void chosenCases(const std::vector<ScaleTablePlain> &chosen, const Message &f,
                     std::uint64_t l) {
        const C c(0.375, -0.25);
        for (const ScaleTablePlain &p : chosen) {
            SCOPED_TRACE("plaintext " + p.name);
            const double bits = p.bits.value_or(rules_.factors[l]);
            checkPt("decode", {{}, f, l}, [&](Plaintext &out) { out = p.value; });
            checkPt("add a constant", {{}, scaleTableShift(f, c), l},
                    [&](Plaintext &out) { eval_.add(p.value, c, out); });
            checkPt("relevel", {{}, f, l}, [&](Plaintext &out) { eval_.relevel(p.value, l, out); });
            checkCt("encrypt", {rules_.meetsCiphertext("encrypt", l, bits), f, l},
                    [&](RingCt &out) { encryptor_.encrypt(p.value, key_, out); });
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
                    zero ? ScaleTableVerdict{{}, scaleTableTimes(o.m, c), lev}
                         : ScaleTableVerdict{kScaleTableCounterNotZero, {}, 0},
                    [&](RingCt &out) { eval_.mult(o.value, c, out); });
        checkCt("multInteger", {{}, scaleTableTimes(o.m, C(-3.0)), s},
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
                    zero
                        ? ScaleTableVerdict{rules_.offScale(operation, lev),
                                            scaleTableProduct(o.m, o.m), lev - 1}
                        : ScaleTableVerdict{operation == "tensor" ? kScaleTableTensorCountersNotZero
                                                                  : kScaleTableCountersNotZero,
                                            {},
                                            0},
                    run);

        // Plaintexts at the operand's level: only where it has a scale to
        // encode at.
        if (!rules_.hasScale(lev))
            return;
        const Plaintext pf = encoder_.encode(f, lev, 0);
        const Plaintext pg = encoder_.encode(g, lev, 0);
        const Plaintext lf = atScale(f, lev, rules_.landingOrAbove(lev));
        const Plaintext lg = atScale(g, lev, rules_.landingOrAbove(lev));
        // The sums check the plaintexts' counters against the ciphertexts'
        // first.
        const auto sum = [&](const ScaleTableRefusal &refusal, const Message &want) {
            return zero ? ScaleTableVerdict{refusal, want, lev - 1}
                        : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0};
        };
        // Sums with a plaintext at the operand's level and counter (the
        // default scale of the level it is read at), and of the level above
        // (encoded again at the operand's level and counter).
        if (rules_.hasScale(s)) {
            const Plaintext at_counter = encoder_.encode(f, lev, r);
            checkCt("add a default plaintext of the operand's counter",
                    {{}, scaleTablePlus(o.m, f), s},
                    [&](RingCt &out) { eval_.add(o.value, at_counter, out); });
            checkCt("sub a default plaintext of the operand's counter",
                    {{}, scaleTableMinus(o.m, f), s},
                    [&](RingCt &out) { eval_.sub(o.value, at_counter, out); });
            // The one of the level above carries the operand's counter (its own
            // scale where that is 0).
            if (lev + 1 < ctx_->getParameter().chain_length &&
                rules_.hasScale(lev + 1 - static_cast<std::uint64_t>(r))) {
                const Plaintext above = zero ? atScale(f, lev + 1, rules_.factors[lev + 1] + 3.0)
                                             : encoder_.encode(f, lev + 1, r);
                checkCt("add a plaintext of the level above", {{}, scaleTablePlus(o.m, f), s},
                        [&](RingCt &out) { eval_.add(o.value, above, out); });
            }
        }

        // Inner products of the operand with itself and two weights, and the
        // matrix product with the diagonals f and g: out_i = f_i m_i + g_i
        // m_(i+1).
        const Message sum_fg =
            scaleTableProduct(o.m, scaleTableSlotwise(f, g, [](C a, C b) { return a + b; }));
        const std::vector<RingCt> pair{o.value, o.value};
        const ScaleTableWeights weights =
            scaleTableWeights(rules_, ctx_, "innerProduct", lev, f, g);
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
                sum(rules_.defaultPlain("innerProduct", lev), matrix),
                [&](RingCt &out) { blockMatMul1DBSGS(eval_, o.value, diagonals, out, 2, 2, 1); });
        const std::vector<Message> messages{f, g};
        checkCt("blockMatMul1DBSGS with message diagonals",
                zero || !rules_.scaled(lev)
                    ? ScaleTableVerdict{rules_.unscaled("blockMatMulBSGS", lev), matrix, lev - 1}
                    : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0},
                [&](RingCt &out) { blockMatMul1DBSGS(eval_, o.value, messages, out, 2, 2, 1); });
    }

    // Products and sums of the ciphertext operand with plaintexts of f at its
    // level with counter 0: at the default scale, at scales of their own
    // (the same after a file round trip), and of the level above.
    void plaintextFactorCases(const CtOperand &o, const Message &f,
                              const std::vector<ScaleTablePlain> &chosen) {
        const std::uint64_t lev = o.level;
        const bool zero = o.counter == 0;
        const Message by_f = scaleTableProduct(o.m, f);
        const auto product = [&](const ScaleTableRefusal &refusal) {
            return zero ? ScaleTableVerdict{refusal, by_f, lev - 1}
                        : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0};
        };
        const auto sum = [&](const ScaleTableRefusal &refusal, const Message &want) {
            return zero ? ScaleTableVerdict{refusal, want, lev}
                        : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0};
        };
        std::vector<ScaleTablePlain> factors{
            {"at the default scale", encoder_.encode(f, lev, 0), std::nullopt}};
        factors.insert(factors.end(), chosen.begin(), chosen.end());
        for (const ScaleTablePlain &p : factors) {
            SCOPED_TRACE("plaintext " + p.name);
            const double bits = p.bits.value_or(rules_.factors[lev]);
            // mult lands every plaintext: one it cannot take as it is, it
            // encodes again at the landing scale.
            checkCt("mult", product(rules_.unscaled("mult", lev)),
                    [&](RingCt &out) { eval_.mult(o.value, p.value, out); });
            checkCt("multWithoutRescale",
                    product(p.bits ? rules_.chosenPlain("multWithoutRescale", lev, bits,
                                                        bits - rules_.factors[lev])
                                   : rules_.defaultPlain("multWithoutRescale", lev)),
                    [&](RingCt &out) { eval_.multWithoutRescale(o.value, p.value, out); });
            checkCt("add", sum(rules_.meetsCiphertext("add", lev, bits), scaleTablePlus(o.m, f)),
                    [&](RingCt &out) { eval_.add(o.value, p.value, out); });
            checkCt("sub", sum(rules_.meetsCiphertext("sub", lev, bits), scaleTableMinus(o.m, f)),
                    [&](RingCt &out) { eval_.sub(o.value, p.value, out); });
        }
        if (lev + 1 < ctx_->getParameter().chain_length && rules_.hasScale(lev + 1)) {
            const Plaintext above = encoder_.encode(f, lev + 1, 0);
            checkCt("mult by a plaintext of the level above", product(rules_.unscaled("mult", lev)),
                    [&](RingCt &out) { eval_.mult(o.value, above, out); });
            // Read at the scale it was encoded at, then encoded again.
            const Plaintext other = atScale(f, lev + 1, rules_.factors[lev + 1] + 3.0);
            checkCt("mult by a plaintext of the level above at another scale",
                    product(rules_.unscaled("mult", lev)),
                    [&](RingCt &out) { eval_.mult(o.value, other, out); });
        }
    }

    void plaintextCases(const PtOperand &o, const Message &f,
                        const std::vector<ScaleTablePlain> &chosen) {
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
        // Read at level 0, where some presets read back less than 1, the sum
        // could wrap.
        if (o.readsAt() > 0)
            checkPt("plaintext add a constant", {{}, scaleTableShift(o.m, complex), o.readsAt()},
                    [&](Plaintext &out) { eval_.add(o.value, complex, out); });
        checkPt("plaintext square",
                zero ? ScaleTableVerdict{rules_.defaultPlain("square", lev, false),
                                         scaleTableProduct(o.m, o.m), lev - 1}
                     : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0},
                [&](Plaintext &out) { eval_.square(o.value, out); });
        if (!rules_.hasScale(lev) || o.level != chosen.front().value.getLevel())
            return;
        // Products and sums with the plaintexts at scales of their own (a
        // product by the sum of both distances, a sum at the higher scale).
        for (const ScaleTablePlain &p : chosen) {
            SCOPED_TRACE("plaintext " + p.name);
            const double bits = p.bits.value_or(rules_.factors[lev]);
            const double excess = bits - rules_.factors[lev];
            const ScaleTableRefusal product =
                p.bits ? rules_.chosenPlain("mult", lev, bits, excess, false)
                       : rules_.defaultPlain("mult", lev, false);
            checkPt("plaintext mult",
                    zero ? ScaleTableVerdict{product, scaleTableProduct(o.m, f), lev - 1}
                         : ScaleTableVerdict{kScaleTableCountersNotZero, {}, 0},
                    [&](Plaintext &out) { eval_.mult(o.value, p.value, out); });
            checkPt("plaintext add",
                    zero ? ScaleTableVerdict{rules_.plainSum("add", rules_.factors[lev], bits),
                                             scaleTablePlus(o.m, f), lev}
                         : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0},
                    [&](Plaintext &out) { eval_.add(o.value, p.value, out); });
            checkPt("plaintext sub, the plaintext at its own scale first",
                    zero ? ScaleTableVerdict{rules_.plainSum("sub", bits, rules_.factors[lev]),
                                             scaleTableMinus(f, o.m), lev}
                         : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0},
                    [&](Plaintext &out) { eval_.sub(p.value, o.value, out); });
        }
    }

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
    std::uint64_t unmet_ = 0;
    double worst_ = 99.0;
};

// The multi-secret forms on two secrets over one preset's degree-64 copy:
// innerProductMSRLWE with default, landing-scale, mixed and refused weights
// (also after a file round trip), mult and multWithoutRescale with a
// plaintext, and the encryption of plaintexts at scales of their own, at
// every level from 1 to the encryption level, against the same rules.
class ScaleTableMultiSecret {
public:
    explicit ScaleTableMultiSecret(ParameterPreset preset)
        : base_((reseed(), presetMirror(preset))),
          ctx_(genMultiSecretContext(base_, base_->getParameter().name, 2)),
          rules_{preset, ctx_->getScaleFactors().getFactors(),
                 PrimeModuli::getChainPrimeList(preset)},
          keys_(ctx_), eval_(ctx_), encoder_(ctx_),
          rng_(0x35ca1e + static_cast<std::uint64_t>(preset)), log_slots_(getLogFullSlots(ctx_)) {}

    void run() {
        for (const std::uint64_t l : scaleTableLevels(ctx_->getParameter(), rules_)) {
            SCOPED_TRACE("level " + std::to_string(l));
            runLevel(l);
        }
    }

    std::uint64_t computed() const { return computed_; }
    std::uint64_t refused() const { return refused_; }

private:
    Message polar() { return walk::polar(log_slots_, rng_, 0.25, 1.0); }

    // One case, as in the ring table: refused with out unchanged, or
    // decrypting (after its owed rescales) to `want`, one message per secret.
    void check(const std::string &name, const ScaleTableRefusal &refusal, const Messages &want,
               std::uint64_t level, const std::function<void(MsCt &)> &run) {
        SCOPED_TRACE(name);
        MsCt out = keys_.encrypt({polar(), polar()}, getEncryptionLevel(ctx_));
        if (!refusal.computes()) {
            const auto before = ciphertextWords(out);
            expectThrowsPattern([&] { run(out); }, refusal.pattern, refusal.numbers);
            EXPECT_EQ(ciphertextWords(out), before);
            ++refused_;
            return;
        }
        if (const std::optional<std::string> thrown = caughtMessage([&] { run(out); })) {
            ADD_FAILURE() << "expected to compute, threw: " << *thrown;
            return;
        }
        while (out.getRescaleCounter() > 0)
            eval_.rescale(out);
        EXPECT_EQ(out.getLevel(), level);
        const Messages got = keys_.decrypt(out);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t j = 0; j < want.size(); ++j)
            EXPECT_GE(precisionBits(got[j], want[j]).min, kScaleTableFloorBits) << "secret " << j;
        ++computed_;
    }

    void runLevel(std::uint64_t l) {
        const Messages m0{polar(), polar()};
        const Messages m1{polar(), polar()};
        const std::vector<MsCt> cts{keys_.encrypt(m0, l), keys_.encrypt(m1, l)};
        const Message f = polar();
        const Message g = polar();
        const Plaintext pf = encoder_.encode(f, l, 0);
        const double landing = rules_.landingOrAbove(l);
        const double excess = landing - rules_.factors[l];
        const Plaintext lf = scaleTableAt(encoder_, f, l, landing);

        Messages weighted;
        Messages by_f;
        for (std::size_t j = 0; j < 2; ++j) {
            weighted.push_back(
                scaleTablePlus(scaleTableProduct(m0[j], f), scaleTableProduct(m1[j], g)));
            by_f.push_back(scaleTableProduct(m0[j], f));
        }
        const ScaleTableWeights weights =
            scaleTableWeights(rules_, ctx_, "innerProductMSRLWE", l, f, g);
        for (const auto &entry : weights) {
            const std::vector<Plaintext> &terms = entry.second.first;
            check("innerProductMSRLWE of " + entry.first + " plaintexts", entry.second.second,
                  weighted, l - 1, [&](MsCt &out) {
                      eval_.innerProductMSRLWE(terms.cbegin(), terms.cend(), cts.cbegin(), out);
                  });
        }
        check("mult by a default plaintext", rules_.unscaled("mult", l), by_f, l - 1,
              [&](MsCt &out) { eval_.mult(cts[0], pf, out); });
        check("multWithoutRescale by a default plaintext",
              rules_.defaultPlain("multWithoutRescale", l), by_f, l - 1,
              [&](MsCt &out) { eval_.multWithoutRescale(cts[0], pf, out); });
        check("multWithoutRescale by a landing-scale plaintext",
              rules_.chosenPlain("multWithoutRescale", l, landing, excess), by_f, l - 1,
              [&](MsCt &out) { eval_.multWithoutRescale(cts[0], lf, out); });
        // Encryption brings plaintexts at scales of their own to the default
        // scale, or refuses them.
        const Encryptor encryptor(ctx_);
        for (const double bits : {landing, rules_.factors[l] - 2.0, rules_.factors[l] + 3.0}) {
            const std::vector<Plaintext> plaintexts{scaleTableAt(encoder_, f, l, bits),
                                                    scaleTableAt(encoder_, g, l, bits)};
            check("encrypt plaintexts at the scale 2^" + std::to_string(bits),
                  rules_.meetsCiphertext("encrypt", l, bits), {f, g}, l,
                  [&](MsCt &out) { encryptor.encrypt(plaintexts, keys_.key, out); });
        }
    }

    std::shared_ptr<ContextContent> base_;
    std::shared_ptr<ContextContent> ctx_;
    ScaleTableRules rules_;
    SchemeKeys<EncryptionType::MSRLWE> keys_;
    HomEvaluator eval_;
    EnDecoder encoder_;
    std::mt19937_64 rng_;
    std::uint64_t log_slots_;
    std::uint64_t computed_ = 0;
    std::uint64_t refused_ = 0;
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
    std::uint64_t computed = 0, refused = 0, off_scale = 0, unscaled = 0, unmet = 0;
    std::uint64_t ms_computed = 0, ms_refused = 0;
    for (const ParameterPreset preset : scaleTablePresets(part)) {
        SCOPED_TRACE(Parameter(preset).name);
        ScaleTablePreset table(preset);
        table.run();
        computed += table.computed();
        refused += table.refused();
        off_scale += table.offScale();
        unscaled += table.unscaled();
        unmet += table.unmet();
        ScaleTableMultiSecret multi_secret(preset);
        multi_secret.run();
        ms_computed += multi_secret.computed();
        ms_refused += multi_secret.refused();
    }
    std::cout << "[ scale table ] part " << part << ": " << computed << " cases computed, "
              << refused << " refused (" << off_scale << " off the default scale, " << unscaled
              << " without a scale to land on, " << unmet
              << " plaintexts a sum or an encryption cannot bring to its scale, the others owing "
                 "rescalings or of different counters); two secrets: "
              << ms_computed << " computed, " << ms_refused << " refused\n";
}

} // namespace

TEST(ProductScaleTableFirstQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(0); }
TEST(ProductScaleTableSecondQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(1); }
TEST(ProductScaleTableThirdQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(2); }
TEST(ProductScaleTableFourthQuarterTest, EveryCaseLandsOrIsRefused) { runScaleTablePart(3); }

// The scale a plaintext carries decides its product taken as it is: the
// default scale of its level (encode, also when encodeWithScale is given
// that scale, a copy, a decryption, and a load of a default one) lands as a
// ciphertext factor does; the scale encodeWithScale gave it (kept by copies,
// by a file round trip, and by levelDrop, which keeps the encoded integer)
// lands by its own distance from the landing scale. mult lands them all,
// encoding again what it cannot take as it is. FTb level 3 (gap +3) and FTa
// level 1 (gap -5).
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
        const double own = rules.factors[level];
        const double landing = rules.landingScaleBits(level);
        const Plaintext at_landing = encoder.encodeWithScale(f, level, std::exp2(landing), true);
        const Plaintext at_default = encoder.encode(f, level, 0);
        Plaintext dropped = encoder.encode(f, level + 1, 0);
        dropped.levelDrop(level);
        const double dropped_bits = rules.factors[level + 1];
        const ScaleTableRefusal default_rule = rules.defaultPlain("multWithoutRescale", level);
        const std::vector<std::pair<std::string, std::pair<Plaintext, ScaleTableRefusal>>> rows{
            {"default", {at_default, default_rule}},
            {"the default scale given",
             {encoder.encodeWithScale(f, level, std::exp2(own), true), default_rule}},
            {"a default one saved and loaded", {scaleTableReloaded(ctx, at_default), default_rule}},
            {"the landing scale", {at_landing, {}}},
            {"a copy at the landing scale", {Plaintext(at_landing), {}}},
            {"the landing scale, saved and loaded", {scaleTableReloaded(ctx, at_landing), {}}},
            {"dropped from the level above",
             {dropped,
              rules.chosenPlain("multWithoutRescale", level, dropped_bits, dropped_bits - own)}},
        };
        for (const auto &named : rows) {
            SCOPED_TRACE(named.first);
            const Plaintext &p = named.second.first;
            const ScaleTableRefusal &refusal = named.second.second;
            RingCt out = keys.encrypt({f}, getEncryptionLevel(ctx));
            if (!refusal.computes()) {
                const auto before = ciphertextWords(out);
                expectThrowsPattern([&] { eval.multWithoutRescale(ct, p, out); }, refusal.pattern,
                                    refusal.numbers);
                EXPECT_EQ(ciphertextWords(out), before);
            } else {
                eval.multWithoutRescale(ct, p, out);
                eval.rescale(out);
                EXPECT_EQ(out.getLevel(), level - 1);
                EXPECT_GE(precisionBits(keys.decrypt(out)[0], scaleTableProduct(m, f)).min,
                          kScaleTableFloorBits);
            }
            eval.mult(ct, p, out);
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
                const Plaintext over =
                    encoder.encodeWithScale(f, l, std::exp2(rules.factors[l] + 3.0), true);
                const Message by_f = scaleTableProduct(held, f);
                const auto counterZero = [&](const char *refusal, const ScaleTableRefusal &rule,
                                             const Message &want) {
                    return r == 0 ? ScaleTableVerdict{rule, want, l - 1}
                                  : ScaleTableVerdict{refusal, {}, 0};
                };
                // A sum keeps the level.
                const auto summed = [&](const ScaleTableRefusal &rule, const Message &want) {
                    return r == 0 ? ScaleTableVerdict{rule, want, l}
                                  : ScaleTableVerdict{kScaleTableDifferentCounters, {}, 0};
                };
                const std::vector<std::pair<ScaleTableVerdict, std::function<void(ModuleCt &)>>>
                    cases{
                        {{rules.unscaled("multWithoutRescale", reads_at),
                          scaleTableTimes(held, C(0.3, -0.6)), reads_at - 1},
                         [&](ModuleCt &o) { eval.multWithoutRescale(ct, C(0.3, -0.6), o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("mult", l),
                                     scaleTableTimes(held, C(0.7))),
                         [&](ModuleCt &o) { eval.mult(ct, C(0.7), o); }},
                        {{{}, scaleTableTimes(held, C(5.0)), reads_at},
                         [&](ModuleCt &o) { eval.multInteger(ct, 5, o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, f, o); }},
                        {counterZero(kScaleTableCountersNotZero, rules.unscaled("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, pf, o); }},
                        {counterZero(kScaleTableCountersNotZero, rules.unscaled("mult", l), by_f),
                         [&](ModuleCt &o) { eval.mult(ct, lf, o); }},
                        {counterZero(kScaleTableCountersNotZero,
                                     rules.defaultPlain("multWithoutRescale", l), by_f),
                         [&](ModuleCt &o) { eval.multWithoutRescale(ct, pf, o); }},
                        {summed(rules.meetsCiphertext("add", l, rules.landingScaleBits(l)),
                                scaleTablePlus(held, f)),
                         [&](ModuleCt &o) { eval.add(ct, lf, o); }},
                        {summed(rules.meetsCiphertext("sub", l, rules.factors[l] + 3.0),
                                scaleTableMinus(held, f)),
                         [&](ModuleCt &o) { eval.sub(ct, over, o); }},
                        {counterZero(kScaleTableCounterNotZero, rules.unscaled("levelDownOne", l),
                                     held),
                         [&](ModuleCt &o) { eval.levelDownOne(ct, o); }},
                    };
                for (const auto &entry : cases) {
                    const ScaleTableVerdict &verdict = entry.first;
                    const std::function<void(ModuleCt &)> &run = entry.second;
                    ModuleCt out = keys.encrypt({f}, ctx->getParameter().encryption_level);
                    if (!verdict.refusal.computes()) {
                        const auto before = ciphertextWords(out);
                        expectThrowsPattern([&] { run(out); }, verdict.refusal.pattern,
                                            verdict.refusal.numbers);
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
