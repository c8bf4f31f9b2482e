// Word-for-word digests of the fused modulus raise at its own degree (2^16),
// where it runs: full-slot bootstraps of FGe (fused raise) and FGbSSE (fused
// raise through the sparse secret), with the minimal rotation keys. Keys and
// inputs are drawn from fixed seeds. Each test takes several GB: run them one
// at a time.

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/OutputDigest.hpp"
#include "boot/PresetBootKeys.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace Quelt::test {
namespace {

using Ciphertext = HomEvaluator::Ciphertext;
using Ciphertexts = std::vector<Ciphertext>;

// The full-slot message of `seed`, encrypted at level 3 under its own seed.
Ciphertext inputOf(const PresetBootKeys &keys, u64 seed) {
    std::mt19937_64 rng(seed);
    const Message m = randomBootMessage(rng, getLogFullSlots(keys.ctx), 1.0);
    UniformRandomBitGenerator::getInstance().setSeed({seed, 7, 11, 13});
    Ciphertext ct(keys.ctx, false, true);
    Encryptor(keys.ctx).encrypt(m, keys.secret_key, ct, 3, 0);
    return ct;
}

// The keys of `preset` (with its sparse companion when `sparse_secret`),
// drawn after reseeding.
std::unique_ptr<PresetBootKeys> fusedKeys(ParameterPreset preset, bool sparse_secret) {
    const auto ctx = makeContext(preset);
    const auto sparse = sparse_secret ? makeContext(getSparseParameterPresetFor(preset)) : nullptr;
    reseed();
    return std::make_unique<PresetBootKeys>(ctx, sparse, nullptr, true);
}

DigestCases<> fusedCases(const PresetBootKeys &keys, const Bootstrapper &boot) {
    return {
        {"complex",
         [&] {
             Ciphertext out(keys.ctx, false, true);
             boot.bootstrap(inputOf(keys, 1), out, true);
             return Ciphertexts{out};
         }},
        {"two outputs",
         [&] {
             Ciphertext re(keys.ctx, false, true), im(keys.ctx, false, true);
             boot.bootstrap(inputOf(keys, 2), re, im, 1.0);
             return Ciphertexts{re, im};
         }},
    };
}

} // namespace

TEST(RoadDigestSlowTest, FusedRaiseOnFGe) {
    const auto keys = fusedKeys(ParameterPreset::FGe, false);
    const auto boot = keys->bootstrapper();
    expectDigests(fusedCases(*keys, *boot),
                  {{"complex", 0x00fbc1ace56cc135ULL}, {"two outputs", 0xbfe6ac13f602d12cULL}});
}

TEST(RoadDigestSlowTest, SparseSecretFusedRaiseOnFGbSSE) {
    const auto keys = fusedKeys(ParameterPreset::FGbSSE, true);
    const auto boot = keys->bootstrapper();
    expectDigests(fusedCases(*keys, *boot),
                  {{"complex", 0x11fdf8e7d9b3e02fULL}, {"two outputs", 0x5003ffc65067b640ULL}});
}

} // namespace Quelt::test
