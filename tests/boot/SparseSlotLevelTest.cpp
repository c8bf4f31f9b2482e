// The level a bootstrap of fewer slots than the full count returns, road by
// road, on degree-64 copies of the presets: the ordinary raise (FTb), the
// sparse-secret raise (FGd), the fast removeI road (FGSb) and the outsourced
// road (the FX pair). Each result lands on getLevelAfterFullSlotBootstrap(),
// the level of a full-slot bootstrap of the same bootstrapper, and decrypts
// to its message.

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "boot/BootstrapPipelineTestSupport.hpp"
#include "boot/FastRoadKeys.hpp"
#include "boot/PresetBootKeys.hpp"
#include "boot/PresetMirror.hpp"
#include "foundation/WordArith.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace Quelt::test {
namespace {

constexpr u64 kSparseSlotLevelFull = 5; // degree 64: 32 slots

// m on 2^log_slots slots encrypted with the pack's key, levelled down to 3,
// bootstrapped; the result's level is compared with the bootstrapper's
// full-slot level (and `want_level`) and its precision with `min_bits`.
void expectSparseSlotLevel(const Bootstrapper &boot, const std::shared_ptr<ContextContent> &ctx,
                           const KeyPack &pack, const HomEvaluator &eval,
                           const SecretKeyBase<EncryptionType::RLWE> &key, u64 log_slots,
                           u64 want_level, double min_bits) {
    SCOPED_TRACE("log_slots " + std::to_string(log_slots));
    std::mt19937_64 rng(100 + log_slots);
    const Message m = randomBootMessage(rng, log_slots, 1.0);
    const HomEvaluator::Ciphertext in = encryptAtLevel(ctx, pack, eval, m, 3);
    HomEvaluator::Ciphertext out(ctx, false, true);
    boot.bootstrap(in, out, true);
    EXPECT_EQ(out.getLevel(), boot.getLevelAfterFullSlotBootstrap());
    EXPECT_EQ(out.getLevel(), want_level);
    EXPECT_EQ(out.getLogSlots(), log_slots);
    EXPECT_GT(precisionBits(decryptWith(ctx, key, out), m).min, min_bits);
}

} // namespace

TEST(SparseSlotLevelTest, OrdinaryRaise) {
    const auto keys = std::make_unique<PresetBootKeys>(presetMirror(ParameterPreset::FTb), nullptr);
    KeyGenerator(keys->ctx, keys->secret_key, keys->pack).genRotKeysForBootstrap(2, false);
    for (const u64 s : {u64{2}, kSparseSlotLevelFull}) {
        const Bootstrapper boot(*keys->eval, s, false);
        // FTb returns at its encryption level 4; the worst slot measured
        // 17.3 bits (2 slots) and 17.5 bits (32 slots) at degree 64.
        expectSparseSlotLevel(boot, keys->ctx, keys->pack, *keys->eval, keys->secret_key, s, 4,
                              12.0);
    }
}

TEST(SparseSlotLevelTest, SparseSecretRaise) {
    const auto ctx = presetMirror(ParameterPreset::FGd);
    const auto sparse =
        presetMirror(getSparseParameterPresetFor(ParameterPreset::FGd), {6, 4, false, false, ""});
    const auto keys = std::make_unique<PresetBootKeys>(ctx, sparse);
    KeyGenerator(ctx, sparse, keys->secret_key, keys->pack).genRotKeysForBootstrap(2, false);
    for (const u64 s : {u64{2}, kSparseSlotLevelFull}) {
        const Bootstrapper boot(*keys->eval, sparse, s, false);
        // The worst slot measured 23.3 and 23.5 bits.
        expectSparseSlotLevel(boot, ctx, keys->pack, *keys->eval, keys->secret_key, s, 12, 18.0);
    }
}

TEST(SparseSlotLevelTest, FastRemoveIRoad) {
    const FastRoadKeys::Contexts contexts = FastRoadKeys::mirrorContexts(ParameterPreset::FGSb);
    const auto keys = std::make_unique<FastRoadKeys>(contexts, kSparseSlotLevelFull, 8, 16);
    KeyGenerator(keys->ctx, keys->sparse, keys->secret_key, keys->pack)
        .genRotKeysForBootstrap(2, false);
    for (const u64 s : {u64{2}, kSparseSlotLevelFull}) {
        Bootstrapper boot(*keys->eval, keys->sparse, s, false);
        keys->enableOn(boot);
        // The worst slot measured 21.5 and 21.3 bits.
        expectSparseSlotLevel(boot, keys->ctx, keys->pack, *keys->eval, keys->secret_key, s, 12,
                              18.0);
    }
}

TEST(SparseSlotLevelTest, OutsourcedRoad) {
    FxOutsourcing pair;
    KeyGenerator(pair.inner, pair.inner_key, pair.inner_pack).genRotKeysForBootstrap(2, false);
    for (const u64 s : {u64{2}, kSparseSlotLevelFull}) {
        Bootstrapper boot(pair.outer_eval, s, false);
        boot.enableOutsourcing(Bootstrapper(*pair.inner_eval, s, false));
        // The inner result is switched to the outer chain's encryption
        // level; the worst slot measured 23.3 and 23.4 bits.
        expectSparseSlotLevel(boot, pair.outer, fxBootKeys().pack, pair.outer_eval,
                              fxBootKeys().secret_key, s, getEncryptionLevel(pair.outer), 18.0);
    }
}

} // namespace Quelt::test
