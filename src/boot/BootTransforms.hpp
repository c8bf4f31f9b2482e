#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "foundation/WordArith.hpp"

#include <utility>

namespace Quelt {

class BootConstants;
class FusedRaiseRoad;
class Polynomial;
class SparseSecretRaise;
struct BootCore;
struct RadixDecomposition;

// The homomorphic DFTs of a bootstrapper and the modulus raise between them,
// for ring and multi-secret ciphertexts: SlotToCoeff (one radix step per
// level, from the last step down to step 0), CoeffToSlot (step 0 up, leaving
// one rescale pending), the hoisted multi-secret CoeffToSlot, and the raise
// (ordinary, through the sparse secret, or fused into the first CoeffToSlot
// step). They run on what they are built with: the core (context, evaluator,
// settings, modes, constants), the sparse-secret companion and the fused
// raise. The step mechanics are DftSteps.hpp's.
class BootTransforms {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;

    static constexpr const char *kSlotEncodedMessage =
        "The operand have to encode the message on its slots";
    static constexpr const char *kSlotToCoeffLevelMessage =
        "[slotToCoeff] Level of ciphertext should be >= ";
    static constexpr const char *kDifferentDevicesMessage = "Operands are in different devices.";
    static constexpr const char *kSmallContextOutputMessage =
        "[bootstrap] ctxt_out should have the same context as bootstrapper";

    // The three outlive the transforms.
    BootTransforms(const BootCore &core, const SparseSecretRaise &sparse_raise,
                   const FusedRaiseRoad &fused_raise);
    BootTransforms(const BootTransforms &) = delete;
    BootTransforms &operator=(const BootTransforms &) = delete;

    // ---- Modulus raise ------------------------------------------------------------

    // The level recovery (LevelRecover.hpp) with the primes of the context.
    void levelRecover(const Polynomial &in, Polynomial &out, u64 level) const;
    void levelRecover(const RingCiphertext &in, RingCiphertext &out, u64 level) const;
    void levelRecover(const CiphertextMSRLWE &in, CiphertextMSRLWE &out, u64 level) const;
    // The raise a bootstrap on this context needs, checked before any work:
    // the sparse-secret raise needs the switcher over the sparse context
    // (kNoSparseContextMessage without the companion); a fused raise
    // (`fused`) needs every fused rotation key of the first CoeffToSlot step
    // (FusedRaiseRoad::requireKeys).
    void checkRaise(bool fused) const;
    // The fused rotation keys alone (FusedRaiseRoad::requireKeys).
    void checkFusedKeys() const;
    // The ordinary modulus raise of a level-0 ciphertext to the top of the
    // chain: the level-0 residues lifted centred to every prime, in NTT
    // form. Under sparse-secret encapsulation the ciphertext is moved onto
    // the sparse secret before and back onto the main secret after
    // (kNoSparseContextMessage without the companion).
    template <EncryptionType ET>
    void raiseToTop(CiphertextBase<ET> &r) const;
    // The raise of a full-slot bootstrap on a fusing context, from the level-0
    // ciphertext after SlotToCoeff: onto the sparse secret first (coefficient
    // form) when the context encapsulates it, else out of NTT form; then the
    // fused-raise road's preparation (FusedRaiseRoad::prepare) and its
    // multiplication by mult_before_c2s. The first CoeffToSlot step finishes
    // the raise.
    template <EncryptionType ET>
    void raiseFused(CiphertextBase<ET> &r) const;

    // ---- SlotToCoeff ----------------------------------------------------------------

    // The homomorphic inverse DFT of the input's log slot count, ending at
    // level 0 (no encoding-type change).
    void slotToCoeff(const RingCiphertext &in, RingCiphertext &out) const;
    // Levelled down, slotToCoeff, marked coefficient-encoded and taken out of
    // NTT form.
    void levelDownAndSlotToCoeff(const RingCiphertext &in, RingCiphertext &out) const;
    // The SlotToCoeff step of the bit range `range` of a registered split.
    void slotToCoeffSingleStep(const RingCiphertext &in, RingCiphertext &out,
                               std::pair<u64, u64> range) const;

    // ---- CoeffToSlot ----------------------------------------------------------------

    // The homomorphic DFT after the modulus raise; one rescale stays pending.
    // On a context that fuses the modulus raise, step 0 is the fused-raise
    // road's firstStepOfC2S.
    void coeffToSlot(const RingCiphertext &in, RingCiphertext &out) const;

    // ---- Multi-secret transforms (BootTransformsMultiSecret.cpp) --------------------
    //
    // The transforms for multi-secret ciphertexts, on the multi-secret
    // rotations, inner products and rotation sums of the evaluator. out
    // changes only when a transform returns. The hoisted CoeffToSlot weighs
    // extended parts, so its diagonals must carry the extended basis (a
    // double-hoisting parameter); others are refused by the inner product
    // ("[PrimeModuli] An inner product term lacks a limb of the walk.").

    // SlotToCoeff over the default split of the input's log slot count, with
    // a budget of three levels (the surplus over the split's steps spent on
    // the cube root of the SlotToCoeff scale) and no multiplier before it.
    // The constants' message of the load, then the device check of each step.
    void slotToCoeffMSRLWE(const CiphertextMSRLWE &in, CiphertextMSRLWE &out) const;
    // CoeffToSlot as for ring ciphertexts: the parameter's split, the
    // min-key chains with min_key or the CoeffToSlot min-key mode, the same
    // scaling tail; one rescale stays pending.
    void coeffToSlotMSRLWE(const CiphertextMSRLWE &in, CiphertextMSRLWE &out) const;
    // CoeffToSlot over the default split with hoisted key switching: per
    // radix step the baby rotations are chained lazily (their switched body
    // parts kept over the extended basis), the giant blocks are the inner
    // products of the diagonals with the rotations and with their extended
    // parts, the giant chain runs lazily, and one division by P ends the
    // step. Rescales after every step but step 2; a split of at most two
    // steps is followed by the scaling tail of a three-level budget. The
    // device check runs after the baby steps of each step.
    void coeffToSlotMSRLWEDoubleHoist(const CiphertextMSRLWE &in, CiphertextMSRLWE &out) const;
    // One SlotToCoeff step of a registered split. First the device check of
    // in against out; on a small-parameter bootstrapper with an input of
    // another (not small) context, out must carry the bootstrapper's context
    // (kSmallContextOutputMessage) and the input is copied into it.
    void slotToCoeffSingleStepMSRLWE(const CiphertextMSRLWE &in, CiphertextMSRLWE &out,
                                     std::pair<u64, u64> range) const;

private:
    // The SlotToCoeff steps of rd from the last down, after the surplus of
    // `budget` over them, on result (which starts as the transform's input).
    template <EncryptionType ET>
    void slotToCoeffSteps(const CiphertextBase<ET> &in, const BootConstants *constants,
                          const RadixDecomposition &rd, u64 budget,
                          CiphertextBase<ET> &result) const;
    // The SlotToCoeff step of `range`, run on `result` (in, or in copied into
    // another context).
    template <EncryptionType ET>
    void slotToCoeffStepOf(const CiphertextBase<ET> &in, CiphertextBase<ET> result,
                           std::pair<u64, u64> range, CiphertextBase<ET> &out) const;
    // The CoeffToSlot scale constant over the levels of `budget` beyond
    // `steps`; the last multiplication's rescale stays pending.
    template <EncryptionType ET>
    void coeffToSlotScaling(CiphertextBase<ET> &ct, u64 budget, u64 steps, u64 log_slots) const;
    // CoeffToSlot over the parameter's split of the input's log slot count.
    template <EncryptionType ET>
    void coeffToSlotOf(const CiphertextBase<ET> &in, CiphertextBase<ET> &out) const;

    const BootCore &core_;
    const SparseSecretRaise &sparse_raise_;
    const FusedRaiseRoad &fused_raise_;
};

} // namespace Quelt
