// The secret count and the polynomial count over the degree-64 copy of every
// preset (its primes, scale factors and levels): a ring ciphertext rotates
// right on the preset's own evaluator, and on an evaluator of a multi-secret
// copy (the preset's own number of secrets, else 4) it is refused with its
// output unchanged, whether it was made in the one-secret context or copied
// into the multi-secret one, while the multi-secret rotation decrypts right
// for every secret. The multi-secret record, which names no kind, loads as a
// ring ciphertext. On module presets, the count follows the preset's rank: a
// ring record and a ciphertext of another count are refused.

#include "Quelt/Context.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "boot/PresetMirror.hpp"
#include "context/Parameter.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace Quelt::test {
namespace {

using PresetRing = CiphertextBase<EncryptionType::RLWE>;
using PresetMs = CiphertextBase<EncryptionType::MSRLWE>;
using PresetModule = CiphertextBase<EncryptionType::MLWE>;

// A rotation adds one key switch to a fresh encryption: at degree 64 and the
// default scale of a preset's encryption level (2^26 at the least) the slots
// stay within 2^-12 of the rotated message.
constexpr double kPresetCountBound = 0x1p-12;

std::string presetCountRingKeys(std::uint64_t secrets) {
    return "[leftRotate] The ciphertext does not match the context of the HomEvaluator: the "
           "secret count differs (1 and " +
           std::to_string(secrets) +
           "); use leftRotateMSRLWE on a multi-secret ciphertext of "
           "its secrets";
}

template <EncryptionType ET>
void presetCountLoad(CiphertextBase<ET> &target, const std::string &record) {
    std::istringstream in(record);
    target.load(in);
}

struct PresetCountTally {
    std::uint64_t right = 0;
    std::uint64_t refused = 0;
};

// The ring preset's rows.
void presetCountRing(ParameterPreset preset, PresetCountTally &tally) {
    const auto ring = presetMirror(preset);
    const std::uint64_t own = Parameter(preset).num_secret;
    const std::uint64_t secrets = own > 1 ? own : 4;
    const auto ms = genMultiSecretContext(ring, "PresetCountNS", secrets);
    const std::uint64_t level = getEncryptionLevel(ring);
    std::mt19937_64 rng(0x5ec + static_cast<std::uint64_t>(preset));

    const SchemeKeys<EncryptionType::RLWE> ring_keys(ring);
    KeyPack ring_pack(ring);
    KeyGenerator(ring, ring_keys.key, ring_pack).genLeftRotKey(1);
    const SchemeKeys<EncryptionType::MSRLWE> ms_keys(ms);
    KeyPack ms_pack(ms);
    KeyGenerator(ms, ms_keys.key, ms_pack).genLeftRotKey(1);
    const HomEvaluator ring_eval(ring, ring_pack), ms_eval(ms, ms_pack);

    const Messages one = randomMessages(getLogFullSlots(ring), 1, rng);
    const PresetRing ct = ring_keys.encrypt(one, level);
    PresetRing rotated(ring, false, true);
    ring_eval.leftRotate(ct, 1, rotated);
    EXPECT_LT(largestSlotError(ring_keys.decrypt(rotated), slotsRotated(one, 1)),
              kPresetCountBound);
    ++tally.right;

    // The one-secret ciphertext on the multi-secret evaluator, as it is and
    // copied into the multi-secret context.
    const PresetRing marker =
        ring_keys.encrypt(randomMessages(getLogFullSlots(ring), 1, rng), level);
    for (const PresetRing &operand : {ct, PresetRing(ms, ct)}) {
        PresetRing out(ms, marker);
        const auto before = ciphertextWords(out);
        expectThrowsMessage([&] { ms_eval.leftRotate(operand, 1, out); },
                            presetCountRingKeys(secrets));
        EXPECT_EQ(ciphertextWords(out), before);
        ++tally.refused;
    }

    const Messages many = randomMessages(getLogFullSlots(ms), secrets, rng);
    const PresetMs ms_ct = ms_keys.encrypt(many, level);
    PresetMs ms_rotated(ms, false, true);
    ms_eval.leftRotateMSRLWE(ms_ct, 1, ms_rotated);
    EXPECT_LT(largestSlotError(ms_keys.decrypt(ms_rotated), slotsRotated(many, 1)),
              kPresetCountBound);
    ++tally.right;

    // The record of the multi-secret copy has the ring's identity hash and
    // names no kind: it loads as a ring product of secrets + 1 polynomials
    // (what Quelt/Ciphertext.hpp says a file cannot tell apart).
    PresetRing target = ct;
    std::ostringstream record;
    ms_ct.save(record);
    presetCountLoad(target, record.str());
    EXPECT_EQ(target.getNumPoly(), secrets + 1);
    EXPECT_EQ(ciphertextWords(target), ciphertextWords(ms_ct));
}

// The module preset's rows: the count is its rank + 1.
void presetCountModule(ParameterPreset preset, PresetCountTally &tally) {
    const auto module = presetMirror(preset);
    const std::uint64_t rank = getRank(module);
    const auto ring = withParameter(module, [](Parameter &p) { p.rank = 1; });
    const std::string holds = " polynomials, which a module ciphertext of rank " +
                              std::to_string(rank) + " never holds (" + std::to_string(rank + 1) +
                              ")";
    std::mt19937_64 rng(0x3d + static_cast<std::uint64_t>(preset));
    const SchemeKeys<EncryptionType::MLWE> keys(module);
    const std::uint64_t level = getEncryptionLevel(module);
    const Messages m = randomMessages(getLogFullSlots(module), 1, rng);
    const PresetModule ct = keys.encrypt(m, level);
    EXPECT_LT(largestSlotError(keys.decrypt(ct), m), kPresetCountBound);
    ++tally.right;

    PresetModule target = ct;
    const auto before = ciphertextWords(target);
    PresetRing ring_ct(ring, false, true);
    std::ostringstream record;
    ring_ct.save(record);
    expectThrowsContaining([&] { presetCountLoad(target, record.str()); },
                           "[Ciphertext] The stored ciphertext holds 2" + holds);
    EXPECT_EQ(ciphertextWords(target), before);
    ++tally.refused;

    PresetModule short_ct = ct;
    short_ct.setNumPoly(rank);
    PresetModule out = ct;
    expectThrowsMessage([&] { HomEvaluator(module).negate(short_ct, out); },
                        "[negate] The ciphertext holds " + std::to_string(rank) + holds);
    EXPECT_EQ(ciphertextWords(out), before);
    ++tally.refused;
}

TEST(KeySwitchSecretCountPresetsTest, EveryPresetsMirrorRotatesRightOrRefuses) {
    PresetCountTally tally;
    std::uint64_t presets = 0;
    for (std::uint32_t v = 0; v <= kMaxParameterPresetValue; ++v) {
        const auto preset = static_cast<ParameterPreset>(v);
        if (preset == ParameterPreset::CUSTOM)
            continue;
        const Parameter p(preset);
        if (p.encryption_level == 0 || p.chain_length < 2)
            continue;
        SCOPED_TRACE(p.name);
        reseed();
        if (getEncryptionType(preset) == EncryptionType::MLWE)
            presetCountModule(preset, tally);
        else
            presetCountRing(preset, tally);
        ++presets;
    }
    std::cout << "[ secret and polynomial counts ] " << presets << " presets: " << tally.right
              << " right, " << tally.refused << " refused\n";
}

} // namespace
} // namespace Quelt::test
