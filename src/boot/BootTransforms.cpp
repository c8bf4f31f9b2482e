// The homomorphic DFTs of bootstrapping for ring ciphertexts and the modulus
// raise between them: SlotToCoeff (one radix step per level, from the last
// step down to step 0), CoeffToSlot (step 0 up, leaving one rescale pending)
// and the raise. The step mechanics are shared with the multi-secret
// transforms (DftSteps.hpp, BootTransformsMultiSecret.cpp).

#include "boot/BootTransforms.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootConstants.hpp"
#include "boot/BootCore.hpp"
#include "boot/BootParameter.hpp"
#include "boot/DftSteps.hpp"
#include "boot/FusedRaiseRoad.hpp"
#include "boot/LevelRecover.hpp"
#include "boot/RadixDecomposition.hpp"
#include "boot/SparseSecretRaise.hpp"
#include "boot/SparseSecretSwitch.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/KeySwitcher.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quelt {

using RingCiphertext = BootTransforms::RingCiphertext;
using CiphertextMSRLWE = BootTransforms::CiphertextMSRLWE;
using Complex = std::complex<double>;
using dft::emptyLike;
using dft::runStep;
using dft::shapeOf;
using dft::spendSurplusLevels;
using dft::StepShape;

// ---- Modulus raise --------------------------------------------------------------

BootTransforms::BootTransforms(const BootCore &core, const SparseSecretRaise &sparse_raise,
                               const FusedRaiseRoad &fused_raise)
    : core_(core), sparse_raise_(sparse_raise), fused_raise_(fused_raise) {}

void BootTransforms::levelRecover(const Polynomial &in, Polynomial &out, u64 level) const {
    Quelt::levelRecover(core_.context->getPrimeModuli(), in, out, level);
}

void BootTransforms::levelRecover(const RingCiphertext &in, RingCiphertext &out, u64 level) const {
    Quelt::levelRecover(core_.context->getPrimeModuli(), in, out, level);
}

void BootTransforms::levelRecover(const CiphertextMSRLWE &in, CiphertextMSRLWE &out,
                                  u64 level) const {
    Quelt::levelRecover(core_.context->getPrimeModuli(), in, out, level);
}

void BootTransforms::checkRaise(bool fused) const {
    if (isSparseSecretEncapsulationSupported(core_.context))
        sparse_raise_.requireSwitcher();
    if (fused)
        checkFusedKeys();
}

void BootTransforms::checkFusedKeys() const { fused_raise_.requireKeys(core_.param); }

template <EncryptionType ET>
void BootTransforms::raiseToTop(CiphertextBase<ET> &r) const {
    // The sparse secret's small norm keeps the integer part of the raised
    // value small.
    const u64 top = getLength(core_.context) - 1;
    if (isSparseSecretEncapsulationSupported(core_.context)) {
        const KeyPack &pack = core_.eval->getKeyPack();
        sparse_raise_.toSparse(r, pack);
        levelRecover(r, r, top);
        switchKeySTD(*core_.eval->getKeySwitcher(), pack, r, r, true);
        return;
    }
    if (r.getPoly(0).isNTT())
        r.backwardNTT();
    levelRecover(r, r, top);
    r.forwardNTT();
}

template <EncryptionType ET>
void BootTransforms::raiseFused(CiphertextBase<ET> &r) const {
    if (isSparseSecretEncapsulationSupported(core_.context)) {
        // Onto the sparse secret, in coefficient form, before the raise.
        sparse_raise_.toSparse(r, core_.eval->getKeyPack());
    } else if (r.getPoly(0).isNTT()) {
        r.backwardNTT();
    }
    fused_raise_.prepare(r);
    fused_raise_.multiplyByWord(r, core_.param.mult_before_c2s);
}

// ---- SlotToCoeff ------------------------------------------------------------------

template <EncryptionType ET>
void BootTransforms::slotToCoeffSteps(const CiphertextBase<ET> &in, const BootConstants *constants,
                                      const RadixDecomposition &rd, u64 budget,
                                      CiphertextBase<ET> &result) const {
    const u64 n = rd.num_radices;
    const Device device = in.getDevice();
    // Levels of the budget beyond the radix steps go to the scale constant.
    spendSurplusLevels(*core_.eval, result, budget, n, core_.param.s2c_scale);
    for (u64 k = n; k-- > 0;) {
        if (result.getDevice() != in.getDevice())
            throw RuntimeException(kDifferentDevicesMessage);
        runStep(*core_.eval, constants->getV0(device, k), shapeOf(rd, k, core_.context),
                core_.modes.min_key, true, result, true);
    }
}

void BootTransforms::slotToCoeff(const RingCiphertext &in, RingCiphertext &out) const {
    const u64 s = in.getLogSlots();
    const BootConstants *constants = core_.constants.placedConstants(s, in.getDevice(), true);
    const RadixDecomposition rd = core_.param.getRadixDecForS2C(s);

    RingCiphertext result = emptyLike(in);
    // The one place of the multiplier on a full packed base modulus; other
    // contexts multiply before SlotToCoeff is called.
    if (isFullPackedBaseModulus(core_.context) && core_.modes.multiply_const_before_s2c)
        core_.eval->constants().multInteger(in, BootCore::multiplier(core_.param.mult_before_s2c),
                                            result);
    else
        result = in;
    slotToCoeffSteps(in, constants, rd, core_.param.s2c_level_cost, result);
    out = std::move(result);
}

void BootTransforms::levelDownAndSlotToCoeff(const RingCiphertext &in, RingCiphertext &out) const {
    if (in.getEncodingType() == EncodingType::COEFFICIENT)
        throw RuntimeException(kSlotEncodedMessage);
    // Under coefficient bootstrapping the SlotToCoeff constants sit above the
    // encryption level (the transform ends there, after a bootstrap), so the
    // input enters at the encryption level plus the transform's level budget;
    // level 0 would leave the transform no level to rescale into.
    const u64 target = isCoeffBoot(core_.context)
                           ? getEncryptionLevel(core_.context) + core_.param.s2c_level_cost
                           : 3;
    if (in.getLevel() < target)
        throw RuntimeException(kSlotToCoeffLevelMessage + std::to_string(target));
    RingCiphertext t = emptyLike(in);
    core_.eval->levels().levelDown(in, target, t);
    slotToCoeff(t, t);
    t.setEncodingType(EncodingType::COEFFICIENT);
    t.backwardNTT();
    out = std::move(t);
}

template <EncryptionType ET>
void BootTransforms::slotToCoeffStepOf(const CiphertextBase<ET> &in, CiphertextBase<ET> result,
                                       std::pair<u64, u64> range, CiphertextBase<ET> &out) const {
    const u64 s = in.getLogSlots();
    const Device device = in.getDevice();
    const BootConstants *constants = core_.constants.placedConstants(s, device, true);
    if (constants == nullptr)
        throw std::out_of_range("map::at");
    const RadixDecompositionElement &e = constants->getRadixDecompElem(range);
    const std::vector<Plaintext> &diagonals = constants->getV0(device, range, in.getLevel());

    StepShape shape;
    shape.baby = e.baby_step;
    shape.giant = e.giant_step;
    shape.stride = e.stride;
    shape.first = range.first == 0;
    shape.baby_amounts = e.baby_rot_indices;
    shape.giant_amounts = e.giant_rot_indices;
    // The element's amounts are signed values carried in 64-bit words.
    const u64 slot_mask = (u64{1} << getLogFullSlots(core_.context)) - 1;
    for (u64 &a : shape.baby_amounts)
        a &= slot_mask;
    for (u64 &a : shape.giant_amounts)
        a &= slot_mask;

    // The step that ends SlotToCoeff spends the levels of the budget beyond
    // the steps of its split (the registered steps chained from bit 0).
    if (range.first == 0)
        spendSurplusLevels(*core_.eval, result, core_.param.s2c_level_cost,
                           constants->countRegisteredSteps(0), core_.param.s2c_scale);
    runStep(*core_.eval, diagonals, shape, core_.modes.min_key, true, result, true);
    out = std::move(result);
}

void BootTransforms::slotToCoeffSingleStep(const RingCiphertext &in, RingCiphertext &out,
                                           std::pair<u64, u64> range) const {
    slotToCoeffStepOf(in, in, range, out);
}

// ---- CoeffToSlot ------------------------------------------------------------------

template <EncryptionType ET>
void BootTransforms::coeffToSlotScaling(CiphertextBase<ET> &ct, u64 budget, u64 steps,
                                        u64 log_slots) const {
    // The scale constant's share of the levels beyond the radix steps; the
    // last multiplication leaves its rescale to the caller.
    if (budget <= steps)
        return;
    const u64 full = getLogFullSlots(core_.context);
    const double d = core_.param.c2s_scale / std::ldexp(1.0, static_cast<int>(full - log_slots));
    if (getParameterPreset(core_.context) == ParameterPreset::FVa && steps == 0) {
        const Complex c(std::sqrt(d), 0.0);
        core_.eval->constants().multWithoutRescale(ct, c, ct);
        core_.eval->levels().rescale(ct);
        core_.eval->constants().multWithoutRescale(ct, c, ct);
        return;
    }
    const Complex c(std::pow(d, 1.0 / static_cast<double>(budget)), 0.0);
    for (u64 k = steps; k + 1 < budget; ++k) {
        core_.eval->constants().multWithoutRescale(ct, c, ct);
        core_.eval->levels().rescale(ct);
    }
    core_.eval->constants().multWithoutRescale(ct, c, ct);
}

template <EncryptionType ET>
void BootTransforms::coeffToSlotOf(const CiphertextBase<ET> &in, CiphertextBase<ET> &out) const {
    const u64 s = in.getLogSlots();
    const Device device = in.getDevice();
    const BootConstants *constants = core_.constants.placedConstants(s, device, false);
    const u64 L = core_.param.c2s_level_cost;
    const RadixDecomposition rd = core_.param.getRadixDecForC2S(s);
    const u64 n = rd.num_radices;

    const bool use_min_key = core_.modes.min_key || core_.modes.c2s_use_min_key;
    CiphertextBase<ET> result = in;
    // On a fusing context step 0 finishes the modulus raise as well.
    u64 first = 0;
    if (n > 0 && isFuseModRaiseSupported(core_.context)) {
        fused_raise_.firstStepOfC2S(result, result, core_.param);
        first = 1;
    }
    for (u64 k = first; k < n; ++k) {
        if (result.getDevice() != in.getDevice())
            throw RuntimeException(kDifferentDevicesMessage);
        runStep(*core_.eval, constants->getInvV0(device, k), shapeOf(rd, k, core_.context),
                use_min_key, true, result, k + 1 != L);
    }
    coeffToSlotScaling(result, L, n, s);
    out = std::move(result);
}

void BootTransforms::coeffToSlot(const RingCiphertext &in, RingCiphertext &out) const {
    coeffToSlotOf(in, out);
}

template void BootTransforms::raiseToTop(RingCiphertext &) const;
template void BootTransforms::raiseToTop(CiphertextMSRLWE &) const;
template void BootTransforms::raiseFused(RingCiphertext &) const;
template void BootTransforms::raiseFused(CiphertextMSRLWE &) const;
template void BootTransforms::slotToCoeffSteps(const CiphertextMSRLWE &, const BootConstants *,
                                               const RadixDecomposition &, u64,
                                               CiphertextMSRLWE &) const;
template void BootTransforms::slotToCoeffStepOf(const CiphertextMSRLWE &, CiphertextMSRLWE,
                                                std::pair<u64, u64>, CiphertextMSRLWE &) const;
template void BootTransforms::coeffToSlotScaling(CiphertextMSRLWE &, u64, u64, u64) const;
template void BootTransforms::coeffToSlotOf(const CiphertextMSRLWE &, CiphertextMSRLWE &) const;

} // namespace Quelt
