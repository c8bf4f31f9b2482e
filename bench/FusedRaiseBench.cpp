// The fused modulus raise at degree 2^16, single thread.
//
// BM_BootstrapFGbSSE (and BM_BootstrapFGe, fused raise alone): a full-slot complex bootstrap of FGbSSE (fused raise
// and sparse-secret encapsulation: the dense-to-sparse switch, the fused
// raise and the fused first CoeffToSlot step), from a ciphertext at level 3
// of a random message (|m| <= 1), after one untimed warm-up bootstrap.
// Counters: mean and minimum precision in bits, the peak resident size after
// the key set and the constants were made (GiB), the key-set seconds, the
// peak resident size at the end of the run (GiB), and the minor page faults
// and kernel seconds per timed bootstrap (minflt, sys_s).
//
// BM_FusedFirstStepFGe: the fused road from a level-0 ciphertext in
// coefficient form on FGe: the mask raised to level L + 1 and the bodies
// widened to the fused prime set, then the fused first CoeffToSlot step
// (ending at level L - 1, counter 0).
// BM_RaiseAndStepZeroFGb: the ordinary road it replaces on FGb (same degree
// and prime sizes): the raise of both polynomials to level L - 1 with the
// forward NTT, then CoeffToSlot step 0 (hoisted baby rotations, inner
// products, rotation sum) and its rescale.
//
// Measured on this machine class (8 cores shared with other jobs, one thread
// used), one benchmark per process:
// - BM_BootstrapFGbSSE: 4.82 s per bootstrap; keys + constants 8.8 GiB, peak
//   9.8 GiB; key set 39.6 s. Its precision is not meaningful yet: the
//   modular reduction runs through levels whose primes exceed their scale,
//   where ciphertext products come out too small, and returns about minus
//   its amplitude in every slot; the CoeffToSlot output it receives is right
//   (see the slow tests).
// - BM_BootstrapFGe: 4.86 s per bootstrap, 24.4 bits mean and 21.6 bits
//   minimum precision; keys + constants 10.0 GiB, peak 11.0 GiB. On an
//   8-core machine with IFMA shared with three other jobs: 5.3 s, keys +
//   constants 9.97 GiB, peak 10.90 GiB (first benchmark of the process).
// - BM_FusedFirstStepFGe: 491 ms (raise preparation and fused step, radix
//   64); BM_RaiseAndStepZeroFGb: 1097 ms (raise to the top and step 0 of
//   radix 32 with hoisted rotations).
// Run one benchmark per process to see its own peak memory, for example
// --benchmark_filter='BM_BootstrapFGbSSE'.

#include "PeakMemory.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"
#include "boot/BootConstants.hpp"
#include "boot/BootParameter.hpp"
#include "boot/BootstrapperImpl.hpp"
#include "boot/FusedBootKeys.hpp"
#include "boot/RadixDecomposition.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "eval/HomEvaluatorImpl.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Quelt;
using u64 = std::uint64_t;
using Ciphertext = HomEvaluator::Ciphertext;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

Message randomMessage(const std::shared_ptr<ContextContent> &ctx) {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Message m(getLogFullSlots(ctx));
    for (auto &slot : m)
        slot = {dist(rng), dist(rng)};
    return m;
}

// A full-slot complex bootstrap of a fusing preset with its hoisted key set
// (the sparse-secret encapsulation key and the fused keys of the sparse
// secret when `sparse_secret`).
void bootstrapFused(benchmark::State &state, ParameterPreset preset, bool sparse_secret) {
    QueltBench::resetPeakResident();
    const auto ctx = makeContext(preset);
    const auto sparse = sparse_secret ? makeContext(getSparseParameterPresetFor(preset)) : nullptr;
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    const KeyPack pack = sparse ? KeyPack(ctx, sparse) : KeyPack(ctx);
    const Clock::time_point start = Clock::now();
    const KeyGenerator generator =
        sparse ? KeyGenerator(ctx, sparse, sk, pack) : KeyGenerator(ctx, sk, pack);
    generator.genEncKey();
    generator.genMultKey();
    generator.genConjKey();
    Quelt::test::genFusedBootstrapRotKeys(generator, ctx, false, sparse != nullptr);
    const double key_seconds = seconds(start, Clock::now());
    const HomEvaluator eval(ctx, pack);
    const std::unique_ptr<BootstrapperImpl> boot =
        sparse ? std::make_unique<BootstrapperImpl>(eval, sparse, false, std::nullopt)
               : std::make_unique<BootstrapperImpl>(eval, false, std::nullopt);
    const double setup_gib = QueltBench::peakResidentKiB() / (1024.0 * 1024.0);

    const Message m = randomMessage(ctx);
    Ciphertext in(ctx, false, true);
    Encryptor(ctx).encrypt(m, pack, in);
    eval.levelDown(in, 3, in);
    Ciphertext out(ctx, false, true);
    // One untimed bootstrap: the first touches fresh memory.
    boot->getForms().bootstrap(in, out, true);
    const QueltBench::KernelWindow kernel;
    for (auto _ : state)
        boot->getForms().bootstrap(in, out, true);
    kernel.report(state);

    Message got;
    Decryptor(ctx).decrypt(out, sk, got);
    double sum = 0.0;
    double worst = INFINITY;
    for (u64 i = 0; i < got.getSize(); ++i) {
        const double bits = -std::log2(std::max(std::abs(got[i] - m[i]), 1e-300));
        sum += bits;
        worst = std::min(worst, bits);
    }
    state.counters["mean_bits"] = sum / static_cast<double>(got.getSize());
    state.counters["min_bits"] = worst;
    state.counters["keys_consts_GiB"] = setup_gib;
    state.counters["peak_GiB"] = QueltBench::peakResidentKiB() / (1024.0 * 1024.0);
    state.counters["keygen_s"] = key_seconds;
}

void BM_BootstrapFGbSSE(benchmark::State &state) {
    bootstrapFused(state, ParameterPreset::FGbSSE, true);
}

void BM_BootstrapFGe(benchmark::State &state) {
    bootstrapFused(state, ParameterPreset::FGe, false);
}

// A slot-encoded ciphertext of a random message at level 0, coefficient form.
Ciphertext levelZero(const std::shared_ptr<ContextContent> &ctx, const KeyPack &pack,
                     const HomEvaluator &eval) {
    Ciphertext ct(ctx, false, true);
    Encryptor(ctx).encrypt(randomMessage(ctx), pack, ct);
    eval.levelDown(ct, 0, ct);
    ct.backwardNTT();
    return ct;
}

void BM_FusedFirstStepFGe(benchmark::State &state) {
    const auto ctx = makeContext(ParameterPreset::FGe);
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    const KeyPack pack(ctx);
    const KeyGenerator generator(ctx, sk, pack);
    generator.genEncKey();
    generator.genFuseRotKeyBundle();
    const HomEvaluator eval(ctx, pack);
    const BootstrapperImpl boot(eval, false, std::nullopt);
    const Ciphertext in = levelZero(ctx, pack, eval);
    Ciphertext out(ctx, false, true);
    for (auto _ : state) {
        Ciphertext t = in;
        boot.getFusedRaise().prepare(t);
        boot.getFusedRaise().firstStepOfC2S(t, out, boot.getBootParameter());
        benchmark::DoNotOptimize(out.getPoly(0).getLimb(0));
    }
}

void BM_RaiseAndStepZeroFGb(benchmark::State &state) {
    const auto ctx = makeContext(ParameterPreset::FGb);
    const SecretKeyBase<EncryptionType::RLWE> sk(ctx);
    const KeyPack pack(ctx);
    const KeyGenerator generator(ctx, sk, pack);
    generator.genEncKey();
    const u64 full = getLogFullSlots(ctx);
    const BootParameter bp(ctx);
    const RadixDecomposition rd = bp.getRadixDecForC2S(full);
    const std::vector<u64> baby =
        BootCore::convertFromSgnIdx(rd.getRotIndicesForBabyStep(0, false), ctx);
    const std::vector<u64> giant =
        BootCore::convertFromSgnIdx(rd.getRotIndicesForGiantStep(0, false), ctx);
    for (const u64 amount : baby)
        if (amount != 0)
            generator.genLeftRotKey(amount);
    for (const u64 amount : giant)
        if (amount != 0)
            generator.genLeftRotKey(amount);
    const HomEvaluator eval(ctx, pack);
    const BootstrapperImpl boot(eval, false, std::nullopt);
    const HomEvaluatorImpl &impl = *boot.getEvaluator();
    const std::vector<Plaintext> &diagonals =
        boot.getConstants().findBootConstants(full)->getInvV0(kHostDevice, 0);
    const u64 b = rd.baby_steps[0];
    const u64 g = rd.giant_steps[0];
    const Ciphertext in = levelZero(ctx, pack, eval);
    Ciphertext out(ctx, false, true);
    for (auto _ : state) {
        Ciphertext r(ctx, false, true);
        boot.getTransforms().levelRecover(in, r, getLength(ctx) - 1);
        r.forwardNTT();
        std::vector<Ciphertext> bs;
        impl.rotations().leftRotate(r, baby, bs);
        std::vector<Ciphertext> gs;
        for (u64 t = 0; t < g; ++t) {
            const auto first = diagonals.cbegin() + static_cast<std::ptrdiff_t>(t * b);
            gs.emplace_back(ctx, false, true);
            impl.innerProduct(first, first + static_cast<std::ptrdiff_t>(b), bs.cbegin(),
                              gs.back());
        }
        impl.rotations().rotSum(gs, giant, out);
        impl.levels().rescale(out);
        benchmark::DoNotOptimize(out.getPoly(0).getLimb(0));
    }
}

} // namespace

BENCHMARK(BM_BootstrapFGbSSE)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_BootstrapFGe)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_FusedFirstStepFGe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RaiseAndStepZeroFGb)->Unit(benchmark::kMillisecond)->Iterations(5);
