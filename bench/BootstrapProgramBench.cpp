// The memory of a whole bootstrapping program on FGb (degree 2^16), through
// the public interface only: the context, a secret key, the encryption,
// multiplication and conjugation keys, the rotation keys of
// genRotKeysForBootstrap(log_slots, min_key), an evaluator, a bootstrapper of
// log_slots, and one complex bootstrap of a message of 2^log_slots slots
// (|m| <= 1) brought down to the bootstrap's lowest level.
//
// Counters: peak_GB and peak_GiB, the peak resident size of the process
// (VmHWM) after the bootstrap, in 10^9 bytes and in GiB; rot_keys, the
// number of rotation keys made; min_bits, the worst slot's -log2 |out - m|;
// seconds, the whole program. Each run is one iteration, and the peak is the
// process's own, so run one argument pair per process:
//
//   quelt_bench --benchmark_filter='BM_BootstrapProgramFGb/10/1/'
//
// Arguments: log_slots (10 or 15, the full count), then min_key (0 or 1).
// docs/practical-notes.md gives the peaks measured with it.

#include "PeakMemory.hpp"
#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>

namespace {

using namespace Quelt;
using u64 = std::uint64_t;
using Ciphertext = HomEvaluator::Ciphertext;

void BM_BootstrapProgramFGb(benchmark::State &state) {
    const u64 log_slots = static_cast<u64>(state.range(0));
    const bool min_key = state.range(1) != 0;
    double min_bits = 0.0, seconds = 0.0;
    u64 rot_keys = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto ctx = makeContext(ParameterPreset::FGb);
        const SecretKeyBase<EncryptionType::RLWE> secret_key(ctx);
        KeyPack pack(ctx);
        const KeyGenerator generator(ctx, secret_key, pack);
        generator.genEncKey();
        generator.genMultKey();
        generator.genConjKey();
        generator.genRotKeysForBootstrap(log_slots, min_key);
        for (u64 idx = 1; idx < getDegree(ctx) / 2; ++idx)
            rot_keys += pack.isLeftRotKeyLoaded(idx, 0) ? 1 : 0;
        const HomEvaluator eval(ctx, pack);
        const Bootstrapper boot(eval, log_slots, min_key);

        std::mt19937_64 rng(2026);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        Message m(log_slots);
        for (auto &slot : m)
            slot = {unit(rng), unit(rng)};
        Ciphertext in(ctx, false, true), out(ctx, false, true);
        Encryptor(ctx).encrypt(m, pack, in);
        eval.levelDown(in, boot.getMinLevelForBootstrap(), in);
        boot.bootstrap(in, out, true);

        Message got;
        Decryptor(ctx).decrypt(out, secret_key, got);
        min_bits = INFINITY;
        for (u64 i = 0; i < got.getSize(); ++i)
            min_bits = std::min(min_bits, -std::log2(std::max(std::abs(got[i] - m[i]), 1e-300)));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double peak_kib = QueltBench::peakResidentKiB();
    state.counters["peak_GB"] = peak_kib * 1024.0 / 1e9;
    state.counters["peak_GiB"] = peak_kib / (1024.0 * 1024.0);
    state.counters["rot_keys"] = static_cast<double>(rot_keys);
    state.counters["min_bits"] = min_bits;
    state.counters["seconds"] = seconds;
}

} // namespace

BENCHMARK(BM_BootstrapProgramFGb)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Args({15, 1})
    ->Args({15, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
