// The product of a ring ciphertext with a plaintext, multWithoutRescale, at
// level 1 (two limbs), single thread, on every instruction-set path: preset
// FTa (degree 2^15, primes of 38 and 33 bits), FVb (degree 2^17, primes of 61
// and 55 bits) and FVc (degree 2^17, primes of 61 and 57 bits). At that level
// a product of default scales lands 5 (FTa), 4 (FVb) or 3 (FVc) bits below
// the default scale of level 0 and is made up by that power of two
// ("madeUp"; the 61-bit prime of FVb and FVc takes one bit of it in its
// Barrett product, whose bound k + s <= 61 allows no more, and the others by
// doubling the plaintext's word first: three doublings for FVb, two for FVc);
// the same product with a plaintext encoded at the landing scale needs no
// make-up ("onScale"), so the two differ only in the make-up.
// The output keeps its storage from one iteration to the next.

#include "BenchPaths.hpp"
#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/Plaintext.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {

using u64 = std::uint64_t;
using Ciphertext = Quelt::CiphertextBase<Quelt::EncryptionType::RLWE>;

constexpr u64 kPlainMultLevel = 1;

struct PlainMultSetup {
    std::shared_ptr<Quelt::ContextContent> ctx;
    Quelt::HomEvaluator evaluator{ctx};
    Ciphertext ct{ctx, false, true}, out{ctx, false, true};
    Quelt::Plaintext made_up{ctx}, on_scale{ctx};

    explicit PlainMultSetup(Quelt::ParameterPreset preset) : ctx(Quelt::makeContext(preset)) {
        // Uniform residues at level 1: the arithmetic does not depend on the
        // values.
        ct.setLevel(kPlainMultLevel);
        std::mt19937_64 rng(7);
        const Quelt::PrimeModuli &chain = ctx->getPrimeModuli();
        for (u64 p = 0; p < 2; ++p)
            for (u64 i = 0; i <= kPlainMultLevel; ++i) {
                const u64 q = chain.getModulus(i).getPrime();
                u64 *limb = ct.getPoly(p).getLimb(i);
                for (u64 j = 0; j < ct.getPoly(p).getDegree(); ++j)
                    limb[j] = rng() % q;
            }
        const Quelt::EnDecoder encoder(ctx);
        const Quelt::Message msg(ct.getLogSlots(), std::complex<double>(0.5, -0.25));
        made_up = encoder.encode(msg, kPlainMultLevel, 0);
        const double gap = Quelt::productGap(*ctx, kPlainMultLevel).bits;
        const double sf = ctx->getScaleFactors().getScaleFactor(kPlainMultLevel);
        on_scale = encoder.encodeWithScale(msg, kPlainMultLevel, std::exp2(sf - gap), true);
        evaluator.multWithoutRescale(ct, made_up, out);
        evaluator.multWithoutRescale(ct, on_scale, out);
    }
};

// Built on first use: only the benchmarks that run pay for their context.
PlainMultSetup &plainMultSetup(Quelt::ParameterPreset preset) {
    if (preset == Quelt::ParameterPreset::FTa) {
        static PlainMultSetup fta(preset);
        return fta;
    }
    if (preset == Quelt::ParameterPreset::FVb) {
        static PlainMultSetup fvb(preset);
        return fvb;
    }
    static PlainMultSetup fvc(preset);
    return fvc;
}

const bool kRegistered = [] {
    for (const auto &[preset_name, preset] : {std::pair{"FTa", Quelt::ParameterPreset::FTa},
                                              std::pair{"FVb", Quelt::ParameterPreset::FVb},
                                              std::pair{"FVc", Quelt::ParameterPreset::FVc}})
        for (const auto &[name, plaintext] : {std::pair{"madeUp", &PlainMultSetup::made_up},
                                              std::pair{"onScale", &PlainMultSetup::on_scale}})
            Quelt::bench::registerForEachPath(
                std::string("HomEvaluator/multWithoutRescalePlain/") + preset_name + "/" + name,
                [preset = preset, plaintext = plaintext](benchmark::State &state) {
                    PlainMultSetup &s = plainMultSetup(preset);
                    for (auto _ : state) {
                        s.evaluator.multWithoutRescale(s.ct, s.*plaintext, s.out);
                        benchmark::ClobberMemory();
                    }
                });
    return true;
}();

} // namespace
