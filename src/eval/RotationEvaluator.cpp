// Slot rotations and complex conjugation: automorphisms X -> X^g of the ring
// applied to ciphertexts (with a key switch of the mask), plaintexts and
// polynomial lists; hoisted rotations, rotation sums, rotate-reduce, the
// general key switch, killImag and the half-degree embedding.

#include "eval/RotationEvaluator.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Message.hpp"
#include "arith/FFT.hpp"
#include "arith/NTT.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "client/KeyFileNames.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/CiphertextAccess.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/ConstantEvaluator.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/EvaluatorDetail.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/KeySwitcher.hpp"
#include "eval/LevelEvaluator.hpp"
#include "eval/PlainChecks.hpp"
#include "eval/Precondition.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quelt {

using detail::prepareOutput;
using RingCiphertext = RotationEvaluator::RingCiphertext;
using Complex = std::complex<double>;

RotationEvaluator::RotationEvaluator(const EvaluatorCore &core, const LevelEvaluator &levels,
                                     const ConstantEvaluator &constants)
    : core_(core), levels_(levels), constants_(constants) {}

// ---- Polynomials ---------------------------------------------------------------

u64 RotationEvaluator::reduceAmount(u64 idx) const {
    // N/2 is a power of two, so this is also the two's-complement reading of
    // a negative amount: -k becomes N/2 - k.
    return idx & ((u64{1} << getLogFullSlots(core_.context)) - 1);
}

u64 RotationEvaluator::galoisExponent(u64 idx) const {
    // The table lookup holds the table map's mutex only while it finds the
    // host entry; the table itself never changes.
    const FFT::PowerTable &powers = core_.context->getFFT().getPowers().at(kHostDevice);
    return powers[reduceAmount(idx)];
}

void RotationEvaluator::rotatePoly(const Polynomial &in, u64 idx, Polynomial &out) const {
    core_.context->getPrimeModuli().frobeniusMapInNTT<false>(
        in, static_cast<std::int64_t>(galoisExponent(idx)), out);
}

void RotationEvaluator::rotatePolyAndAdd(const Polynomial &in, u64 idx, Polynomial &out) const {
    core_.context->getPrimeModuli().frobeniusMapInNTT<true>(
        in, static_cast<std::int64_t>(galoisExponent(idx)), out);
}

// ---- Ring ciphertexts ----------------------------------------------------------

void RotationEvaluator::checkRotatable(const RingCiphertext &ct, const char *function,
                                       const char *multi_secret_form) const {
    utils::throwIfCoeff(ct);
    // More than two polynomials is an unrelinearised product; fewer than two
    // is no ring ciphertext, which requireNTTOperand refuses.
    if (ct.getNumPoly() > 2)
        throw RuntimeException(kSizeNotTwo);
    // The automorphism permutes the NTT slots.
    utils::requireNTTOperand(*core_.context, ct, function, "ciphertext");
    utils::requireRingKeys(*core_.context, function, "ciphertext", multi_secret_form);
}

void RotationEvaluator::switchAutomorphism(const RingCiphertext &ct, std::int64_t g,
                                           EvaluationKey &key, RingCiphertext &out) const {
    // An output that prepareOutput would replace stays as it was until the
    // key switch has passed its checks: the result is built apart.
    if (&ct != &out && (out.getContext() != ct.getContext() || out.isModUp() != ct.isModUp())) {
        RingCiphertext result = detail::CiphertextAccess::unfilled<EncryptionType::RLWE>(
            ct.getContext(), ct.isModUp(), true);
        switchAutomorphism(ct, g, key, result);
        out = std::move(result);
        return;
    }
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    Polynomial mask = Polynomial::shapedLike(ct.getPoly(1));
    chain.frobeniusMapInNTT<false>(ct.getPoly(1), g, mask);
    // The body is read after the switch has written out: a copy when out is
    // the input.
    std::optional<Polynomial> body_copy;
    if (&ct == &out)
        body_copy.emplace(ct.getPoly(0));
    const Polynomial &body = body_copy ? *body_copy : ct.getPoly(0);
    const int counter = ct.getRescaleCounter();
    const u64 log_slots = ct.getLogSlots();
    const EncodingType encoding = ct.getEncodingType();
    prepareOutput(ct, out, 2, &ct == &out);
    core_.key_switcher->keySwitch(mask, key, out.getPoly(0), out.getPoly(1));
    chain.frobeniusMapInNTT<true>(body, g, out.getPoly(0));
    out.setLogSlots(log_slots);
    out.setEncodingType(encoding);
    out.setRescaleCounter(counter);
}

void RotationEvaluator::leftRotate(const RingCiphertext &ct, u64 idx, RingCiphertext &out) const {
    checkRotatable(ct, "leftRotate", "leftRotateMSRLWE");
    rotateChecked(ct, reduceAmount(idx), out);
}

void RotationEvaluator::rightRotate(const RingCiphertext &ct, u64 idx, RingCiphertext &out) const {
    checkRotatable(ct, "rightRotate", "leftRotateMSRLWE");
    rotateChecked(ct, reduceAmount((u64{1} << getLogFullSlots(core_.context)) - reduceAmount(idx)),
                  out);
}

void RotationEvaluator::rotateChecked(const RingCiphertext &ct, u64 amount,
                                      RingCiphertext &out) const {
    if (amount == 0) {
        if (&ct != &out)
            out = ct;
        return;
    }
    const std::vector<RotationStep> chain = leftRotationSteps(amount, ct.getLevel());
    if (chain.size() == 1) {
        switchAutomorphism(ct, static_cast<std::int64_t>(galoisExponent(chain[0].amount)),
                           *chain[0].key, out);
        return;
    }
    // A route: every key of it was found before anything is computed, and
    // the steps run on a ciphertext apart from out.
    RingCiphertext result = ct;
    for (const RotationStep &step : chain)
        switchAutomorphism(result, static_cast<std::int64_t>(galoisExponent(step.amount)),
                           *step.key, result);
    out = std::move(result);
}

void RotationEvaluator::conjugate(const RingCiphertext &ct, RingCiphertext &out) const {
    checkRotatable(ct, "conjugate", "conjugateMSRLWE");
    KeyPack pack = core_.key_pack;
    const std::shared_ptr<EvaluationKey> key = pack.getConjKey();
    requireConjKey(key, pack);
    switchAutomorphism(ct, -1, *key, out);
}

void RotationEvaluator::switchKey(const RingCiphertext &ct, EvaluationKey &key, RingCiphertext &out,
                                  bool ntt_body) const {
    utils::requireContext(*core_.context, ct, "switchKey", "ciphertext");
    if (ct.getNumPoly() != 2)
        throw RuntimeException(kSizeNotTwo);
    utils::requireRingKeys(*core_.context, "switchKey", "ciphertext", "switchKeyMSRLWE");
    utils::requireKeyContext(*core_.context, key, "switchKey");
    utils::requireHeldKey(key, "switchKey");
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    Polynomial body = ct.getPoly(0);
    const int counter = ct.getRescaleCounter();
    const u64 log_slots = ct.getLogSlots();
    const EncodingType encoding = ct.getEncodingType();
    Polynomial switched_body = Polynomial::shapedLike(ct.getPoly(1));
    Polynomial switched_mask = Polynomial::shapedLike(ct.getPoly(1));
    core_.key_switcher->keySwitch(ct.getPoly(1), key, switched_body, switched_mask);
    // keySwitch gives NTT form; the coefficient form is asked for with
    // ntt_body false, for both polynomials.
    const u64 bound = body.isModUp() ? body.getSize() : body.getLevel() + 1;
    const OutputModulusBoundValidator range(0, bound);
    if (!ntt_body) {
        chain.backwardNTT<OutputModulusBoundValidator, 1>(
            switched_body, switched_body,
            OutputModulusBoundValidator(0, switched_body.getLevel() + 1));
        chain.backwardNTT<OutputModulusBoundValidator, 1>(
            switched_mask, switched_mask,
            OutputModulusBoundValidator(0, switched_mask.getLevel() + 1));
    }
    if (ntt_body && !body.isNTT())
        chain.forwardNTT<OutputModulusBoundValidator, 1>(body, body, range);
    else if (!ntt_body && body.isNTT())
        chain.backwardNTT<OutputModulusBoundValidator, 1>(body, body, range);
    chain.add(switched_body, body, switched_body);
    prepareOutput(ct, out, 2, &ct == &out);
    out.getPoly(0) = std::move(switched_body);
    out.getPoly(1) = std::move(switched_mask);
    out.setLogSlots(log_slots);
    out.setEncodingType(encoding);
    out.setRescaleCounter(counter);
}

void RotationEvaluator::killImag(const RingCiphertext &ct, RingCiphertext &out,
                                 ProductScale scale) const {
    checkRotatable(ct, "killImag", "conjugateMSRLWE");
    RingCiphertext conj(core_.context, false, true);
    conjugate(ct, conj);
    steps::addWithoutCheck(core_.context->getPrimeModuli(), ct, conj, conj);
    constants_.multWithoutRescale(conj, Complex(0.5, 0.0), out, scale, "killImag");
    levels_.rescale(out);
}

// ---- Half-degree embedding ------------------------------------------------------

std::vector<bool> RotationEvaluator::halfDegreeThroughCoefficients(const PrimeModuli &chain,
                                                                   const PrimeModuli &half_chain,
                                                                   u64 level) {
    // X^2 -> Y maps the evaluation at psi^(2r+1) of the big ring onto that at
    // psi_half^(2r+1) exactly when psi_half = psi^2 (sharesEvaluationPoints).
    // Limbs past either chain are left to the embedding's own checks.
    std::vector<bool> through(level + 1, false);
    const u64 count = std::min({level + 1, static_cast<u64>(chain.getModuli().size()),
                                static_cast<u64>(half_chain.getModuli().size())});
    for (u64 i = 0; i < count; ++i) {
        const NTT &big = *chain.getModulus(i).getNTT();
        const NTT &small = *half_chain.getModulus(i).getNTT();
        if (big.getType() == NttType::CONJUGATE_INVARIANT ||
            small.getType() == NttType::CONJUGATE_INVARIANT)
            throw RuntimeException(kHalfDegCyclic);
        through[i] = !sharesEvaluationPoints(small, big);
    }
    return through;
}

void RotationEvaluator::convertToHalfDeg(const RingCiphertext &ct, RingCiphertext &out) const {
    if (ct.getContext() != core_.context)
        throw RuntimeException(kHalfDegContext);
    const std::shared_ptr<ContextContent> &half = out.getContext();
    const u64 n = getDegree(core_.context);
    if (!half || getDegree(half) * 2 != n)
        throw RuntimeException(kHalfDegDegree);
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    const PrimeModuli &half_chain = half->getPrimeModuli();
    const u64 level = ct.getLevel();
    const std::vector<bool> through_coefficients =
        halfDegreeThroughCoefficients(chain, half_chain, level);

    // t = ct + ct(X^(N+1)): the odd coefficients cancel, the even ones
    // double. The automorphism is read in NTT form.
    std::optional<RingCiphertext> ntt_copy;
    if (ct.getNumPoly() != 0 && !ct.getPoly(0).isNTT()) {
        ntt_copy.emplace(ct);
        ntt_copy->forwardNTT();
    }
    const RingCiphertext &src = ntt_copy ? *ntt_copy : ct;
    RingCiphertext t(core_.context, false, true);
    t.setNumPoly(src.getNumPoly());
    t.setLevel(level);
    for (u64 p = 0; p < src.getNumPoly(); ++p)
        chain.frobeniusMapInNTT<false>(src.getPoly(p), static_cast<std::int64_t>(n + 1),
                                       t.getPoly(p));
    utils::copyMetaData(src, t);
    steps::add(core_.context, t, src, t);

    RingCiphertext result(out);
    chain.embedCiphertext(t, result);
    std::vector<u64> limb(n);
    for (u64 p = 0; p < t.getNumPoly(); ++p)
        for (u64 i = 0; i <= level; ++i) {
            if (!through_coefficients[i])
                continue;
            // Coefficient form at degree N, its even words, back to NTT form
            // at degree N/2.
            const u64 *in = t.getPoly(p).getLimb(i);
            std::copy(in, in + n, limb.begin());
            chain.getModulus(i).getNTT()->computeBackward<1>(limb.data());
            u64 *to = result.getPoly(p).getLimb(i);
            for (u64 j = 0; j < n / 2; ++j)
                to[j] = limb[2 * j];
            half_chain.getModulus(i).getNTT()->computeForward<1>(to);
        }
    out = std::move(result);
}

// ---- Plain data ----------------------------------------------------------------

void RotationEvaluator::leftRotate(const Plaintext &p, u64 idx, Plaintext &out) const {
    utils::requireNTTOperand(*core_.context, p, "leftRotate", "plaintext");
    rotateChecked(p, reduceAmount(idx), out);
}

void RotationEvaluator::rightRotate(const Plaintext &p, u64 idx, Plaintext &out) const {
    utils::requireNTTOperand(*core_.context, p, "rightRotate", "plaintext");
    rotateChecked(p, reduceAmount((u64{1} << getLogFullSlots(core_.context)) - reduceAmount(idx)),
                  out);
}

void RotationEvaluator::rotateChecked(const Plaintext &p, u64 idx, Plaintext &out) const {
    if (idx == 0) {
        if (&p != &out)
            out = p;
        return;
    }
    // Built in a copy, so that out may be p and stays as it was on a refusal.
    Plaintext result(p);
    rotatePoly(p.getMx(), idx, result.getMx());
    out = std::move(result);
}

void RotationEvaluator::leftRotate(const PolynomialVector &in, u64 idx,
                                   PolynomialVector &out) const {
    utils::requireNTTOperand(*core_.context, in, "leftRotate", "Bx");
    idx = reduceAmount(idx);
    if (idx == 0) {
        if (&in != &out)
            out = in;
        return;
    }
    PolynomialVector result = in;
    for (u64 i = 0; i < in.getSize(); ++i)
        rotatePoly(in.getPoly(i), idx, result.getPoly(i));
    out = std::move(result);
}

// ---- Hoisted rotations -----------------------------------------------------------

std::vector<RotationEvaluator::RotationStep> RotationEvaluator::leftRotationSteps(u64 amount,
                                                                                  u64 level) const {
    const u64 d = utils::dnum(core_.context, level);
    KeyPack pack = core_.key_pack;
    // The load and the look at the held key in one call.
    if (std::shared_ptr<EvaluationKey> key = pack.getLeftRotKey(amount, d))
        return {{amount, std::move(key)}};
    // No key for the amount: a sum of held keys, decided before any output
    // changes. The route comes with the held keys of its steps as the pack
    // held them then, so that a whole-pack load after it leaves the route
    // its keys; a step without one is a key file's, read now.
    const KeyPackImpl &impl = *detail::KeyPackAccess::impl(pack);
    std::vector<std::shared_ptr<EvaluationKey>> held;
    std::vector<u64> steps = impl.getRotKeyRoute(amount, d, held);
    if (steps.empty()) {
        steps.push_back(amount);
        held.assign(1, nullptr);
    }
    // A route of one step is the amount's own key, which another thread may
    // have generated or read since the look above (the route table then
    // already lists it), or a key file of the amount plus a multiple of the
    // slot count.
    std::vector<RotationStep> chain;
    for (u64 i = 0; i < steps.size(); ++i) {
        const u64 reduced = reduceAmount(steps[i]);
        if (reduced == 0)
            continue;
        chain.push_back(
            {reduced, held[i] ? std::move(held[i]) : routeStepKeyOrThrow(steps[i], level)});
    }
    return chain;
}

std::shared_ptr<EvaluationKey> RotationEvaluator::routeStepKeyOrThrow(u64 step, u64 level) const {
    const u64 d = utils::dnum(core_.context, level);
    const KeyPackImpl &impl = *detail::KeyPackAccess::impl(core_.key_pack);
    const u64 idx = reduceAmount(step);
    if (std::shared_ptr<EvaluationKey> key = impl.getRouteStepKey(step, d))
        return key;
    // A held key that covers fewer digits than the ciphertext's level needs
    // (a key cut by minimal key load and read from a stream, with no file to
    // read it whole from).
    if (const std::shared_ptr<EvaluationKey> held = impl.findRotKey(idx)) {
        const u64 needed = impl.effectiveDnum(d);
        throw RuntimeException(kRotKeyRemovedHead + std::to_string(idx) + kRotKeyFewDigits +
                               std::to_string(held->getGadgetRank()) + kRotKeyFewDigitsHeld +
                               std::to_string(needed != 0 ? needed : getGadgetRank(core_.context)) +
                               kRotKeyFewDigitsNeeded);
    }
    // The table named the step, whose file is gone since: the file is named,
    // and a table built again no longer names it.
    throw RuntimeException(leftRotKeyMissing(core_.key_pack, idx, step) +
                           KeyPackImpl::kRouteTableNamesFile);
}

std::shared_ptr<EvaluationKey> RotationEvaluator::leftRotKeyOrThrow(u64 amount, u64 level) const {
    KeyPack pack = core_.key_pack;
    std::shared_ptr<EvaluationKey> key =
        pack.getLeftRotKey(amount, utils::dnum(core_.context, level));
    requireLeftRotKey(key, pack, amount, amount);
    return key;
}

std::string RotationMessages::leftRotKeyMissing(const KeyPack &pack, u64 idx, u64 file_idx) {
    const KeyPackImpl &impl = *detail::KeyPackAccess::impl(pack);
    return kLeftRotKeyMissing + std::to_string(idx) +
           impl.missingKeySentence("genLeftRotKey(" + std::to_string(idx) + ")",
                                   rotKeyFileName(file_idx), impl.findRotKey(idx) != nullptr);
}

void RotationMessages::requireLeftRotKey(const std::shared_ptr<EvaluationKey> &key,
                                         const KeyPack &pack, u64 idx, u64 file_idx) {
    if (!key || !key->holdsKey())
        throw RuntimeException(leftRotKeyMissing(pack, idx, file_idx));
}

void RotationMessages::requireConjKey(const std::shared_ptr<EvaluationKey> &key,
                                      const KeyPack &pack) {
    detail::KeyPackAccess::impl(pack)->requireFixedKey(key, KeyPackImpl::kConjKey);
}

void RotationEvaluator::leftRotate(const RingCiphertext &ct, const std::vector<u64> &idxs,
                                   std::vector<RingCiphertext> &outs) const {
    checkRotatable(ct, "leftRotate", "leftRotateMSRLWE");
    std::vector<u64> amounts(idxs.size());
    std::transform(idxs.begin(), idxs.end(), amounts.begin(),
                   [this](u64 idx) { return reduceAmount(idx); });
    std::vector<std::shared_ptr<EvaluationKey>> keys(idxs.size());
    for (u64 i = 0; i < idxs.size(); ++i)
        if (amounts[i] != 0)
            keys[i] = leftRotKeyOrThrow(amounts[i], ct.getLevel());
    std::unique_ptr<std::vector<Polynomial>> kept = digit_scratch_.take();
    if (!kept)
        kept = std::make_unique<std::vector<Polynomial>>();
    std::vector<Polynomial> &digits = *kept;
    if (std::any_of(amounts.begin(), amounts.end(), [](u64 a) { return a != 0; }))
        core_.key_switcher->modUpPQ(ct.getPoly(1), digits);
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    auto rotateInto = [&](u64 i, RingCiphertext &r) {
        if (amounts[i] == 0) {
            r = ct;
            return;
        }
        // The digits read through the automorphism's permutation are the
        // digits of the rotated mask.
        const u64 g = galoisExponent(amounts[i]);
        const auto table = chain.frobeniusTable(static_cast<std::int64_t>(g));
        prepareOutput(ct, r, 2, false);
        core_.key_switcher->keySwitchDigits(digits, table->data(), *keys[i], r.getPoly(0),
                                            r.getPoly(1));
        chain.frobeniusMapInNTT<true>(ct.getPoly(0), static_cast<std::int64_t>(g), r.getPoly(0));
        utils::copyMetaData(ct, r);
    };
    // The outputs keep their storage, unless ct is one of them: then the
    // results are built apart and moved in at the end.
    const bool ct_in_outs =
        std::any_of(outs.begin(), outs.end(), [&](const RingCiphertext &o) { return &o == &ct; });
    if (!ct_in_outs) {
        outs.resize(idxs.size(), RingCiphertext(core_.context, false, true));
        for (u64 i = 0; i < idxs.size(); ++i)
            rotateInto(i, outs[i]);
    } else {
        std::vector<RingCiphertext> results(idxs.size(),
                                            RingCiphertext(core_.context, false, true));
        for (u64 i = 0; i < idxs.size(); ++i)
            rotateInto(i, results[i]);
        outs = std::move(results);
    }
    digit_scratch_.give(std::move(kept));
}

// ---- Sums of rotations ---------------------------------------------------------

void RotationEvaluator::checkRotSum(const std::vector<RingCiphertext> &cts,
                                    const std::vector<u64> &idxs, std::vector<u64> &amounts,
                                    std::vector<std::shared_ptr<EvaluationKey>> &keys) const {
    if (cts.empty())
        throw RuntimeException(kRotSumEmpty);
    utils::throwIfCoeff(cts[0]);
    for (const RingCiphertext &ct : cts) {
        utils::checkPrecondition(cts[0], ct);
        // Fewer than two polynomials is refused by requireNTTOperand.
        if (ct.getNumPoly() > 2)
            throw RuntimeException(kSizeNotTwo);
        utils::requireNTTOperand(*core_.context, ct, "rotSum", "ciphertext");
    }
    utils::requireRingKeys(*core_.context, "rotSum", "ciphertext", "rotSumMSRLWE");
    if (idxs.size() != cts.size())
        throw RuntimeException(kRotSumSizes);
    amounts.resize(idxs.size());
    std::transform(idxs.begin(), idxs.end(), amounts.begin(),
                   [this](u64 idx) { return reduceAmount(idx); });
    const u64 level = lowestLevel(cts);
    // Every key is found before anything is computed.
    keys.assign(cts.size(), nullptr);
    for (u64 i = 0; i < cts.size(); ++i)
        if (amounts[i] != 0)
            keys[i] = leftRotKeyOrThrow(amounts[i], level);
}

u64 RotationEvaluator::lowestLevel(const std::vector<RingCiphertext> &cts) {
    u64 level = cts[0].getLevel();
    for (const RingCiphertext &ct : cts)
        level = std::min(level, ct.getLevel());
    return level;
}

void RotationEvaluator::rotSum(const std::vector<RingCiphertext> &cts, const std::vector<u64> &idxs,
                               RingCiphertext &out) const {
    std::vector<u64> amounts;
    std::vector<std::shared_ptr<EvaluationKey>> keys;
    checkRotSum(cts, idxs, amounts, keys);
    const std::vector<RingCiphertext> aligned = levels_.alignLevels(cts);
    rotSumChecked(aligned.empty() ? cts : aligned, amounts, keys, false, out);
}

void RotationEvaluator::rotSumRescale(const std::vector<RingCiphertext> &cts,
                                      const std::vector<u64> &idxs, RingCiphertext &out) const {
    std::vector<u64> amounts;
    std::vector<std::shared_ptr<EvaluationKey>> keys;
    checkRotSum(cts, idxs, amounts, keys);
    const std::vector<RingCiphertext> aligned = levels_.alignLevels(cts);
    const std::vector<RingCiphertext> &terms = aligned.empty() ? cts : aligned;
    // The checks of rescale, on the sum's level and counter (those of the
    // first term).
    if (terms[0].getLevel() == 0)
        throw RuntimeException(ArithmeticMessages::kLevelZero);
    if (terms[0].getRescaleCounter() <= 0)
        throw RuntimeException(ArithmeticMessages::kRescaleCounterNotPositive);
    rotSumChecked(terms, amounts, keys, true, out);
}

void RotationEvaluator::rotSumChecked(const std::vector<RingCiphertext> &cts,
                                      const std::vector<u64> &amounts,
                                      const std::vector<std::shared_ptr<EvaluationKey>> &keys,
                                      bool rescale, RingCiphertext &out) const {
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    std::vector<u64> rotated;
    for (u64 i = 0; i < cts.size(); ++i)
        if (amounts[i] != 0)
            rotated.push_back(i);
    if (rotated.empty()) {
        RingCiphertext sum = cts[0];
        for (u64 i = 1; i < cts.size(); ++i)
            steps::addWithoutCheck(chain, sum, cts[i], sum);
        if (rescale)
            steps::rescaleChecked(chain, sum);
        out = std::move(sum);
        return;
    }
    // What joins the switched masks: the rotated bodies, and the ciphertexts
    // rotated by 0 as they are.
    Polynomial add_body = Polynomial::shapedLike(cts[0].getPoly(0));
    Polynomial add_mask = Polynomial::shapedLike(cts[0].getPoly(1));
    bool body_written = false;
    bool mask_written = false;
    for (u64 i = 0; i < cts.size(); ++i) {
        if (amounts[i] != 0) {
            if (body_written)
                rotatePolyAndAdd(cts[i].getPoly(0), amounts[i], add_body);
            else
                rotatePoly(cts[i].getPoly(0), amounts[i], add_body);
            body_written = true;
            continue;
        }
        for (auto [from, to, written] :
             {std::tuple{&cts[i].getPoly(0), &add_body, &body_written},
              std::tuple{&cts[i].getPoly(1), &add_mask, &mask_written}}) {
            if (*written)
                chain.add(*to, *from, *to);
            else
                *to = *from;
            *written = true;
        }
    }
    if (!mask_written)
        std::fill(add_mask.getLimb(0),
                  add_mask.getLimb(0) + (add_mask.getLevel() + 1) * add_mask.getDegree(), u64{0});
    // The switched masks are summed over the extended basis limb by limb and
    // divided by P once, the addends and the rescale joined to that pass.
    std::vector<EvaluationKey *> switch_keys;
    for (const u64 i : rotated)
        switch_keys.push_back(keys[i].get());
    Polynomial rotated_mask = Polynomial::shapedLike(cts[0].getPoly(1));
    Polynomial body(core_.context, false, true), mask(core_.context, false, true);
    core_.key_switcher->keySwitchSum(
        cts[0].getLevel(), rotated.size(),
        [&](u64 c) -> const Polynomial & {
            rotatePoly(cts[rotated[c]].getPoly(1), amounts[rotated[c]], rotated_mask);
            return rotated_mask;
        },
        switch_keys, &add_body, &add_mask, rescale, body, mask);
    const int counter = cts[0].getRescaleCounter();
    const u64 log_slots = cts[0].getLogSlots();
    const EncodingType encoding = cts[0].getEncodingType();
    const bool aliased =
        std::any_of(cts.begin(), cts.end(), [&](const RingCiphertext &ct) { return &ct == &out; });
    prepareOutput(cts[0], out, 2, aliased);
    out.getPoly(0) = std::move(body);
    out.getPoly(1) = std::move(mask);
    out.setLogSlots(log_slots);
    out.setEncodingType(encoding);
    out.setRescaleCounter(rescale ? counter - 1 : counter);
}

// ---- Rotate-reduce -------------------------------------------------------------

void RotationEvaluator::getRotIdxDecomposition(const u64 &n, std::vector<u64> &terms, u64 &count) {
    if (n >= (u64{1} << 63))
        throw RuntimeException(kSplitTooLarge);
    count = 0;
    u64 rest = n;
    while (rest != 0) {
        if (!std::has_single_bit(rest)) {
            // The next power of two above rest; the remainder changes sign.
            const u64 above = std::bit_ceil(rest);
            terms.push_back(above);
            ++count;
            rest = above - rest;
        } else if (count % 2 == 0) {
            terms.push_back(rest);
            ++count;
            return;
        } else {
            // The next term would be negative: 2r - r keeps the signs
            // alternating and the last one positive.
            terms.push_back(2 * rest);
            terms.push_back(rest);
            count += 2;
            return;
        }
    }
}

void RotationEvaluator::rotateReduce(const RingCiphertext &ct, u64 gap, u64 n, RingCiphertext &out,
                                     bool left) const {
    utils::throwIfCoeff(ct);
    const char *function = left ? "leftRotateReduce" : "rightRotateReduce";
    utils::requireContext(*core_.context, ct, function, "ciphertext");
    utils::requireRingKeys(*core_.context, function, "ciphertext", "rotSumMSRLWE");
    if (n > 1)
        utils::requireForm(utils::formOf(ct), utils::Form::NTT, function, "ciphertext");
    // Amounts wrap modulo 2^64, which N/2 divides, and every rotation
    // reduces them modulo N/2: the products below are exact where it counts.
    auto rotate = [&](const RingCiphertext &in, u64 amount, RingCiphertext &to, bool to_left) {
        if (to_left)
            leftRotate(in, amount, to);
        else
            rightRotate(in, amount, to);
    };
    if (n == 0 || n == 1) {
        if (&ct != &out)
            out = ct;
        return;
    }
    if (std::has_single_bit(n)) {
        RingCiphertext sum = ct;
        RingCiphertext t(core_.context, false, true);
        for (u64 c = 1; c < n; c *= 2) {
            rotate(sum, c * gap, t, left);
            steps::add(core_.context, t, sum, sum);
        }
        out = std::move(sum);
        return;
    }
    if (n % 3 == 0 && std::has_single_bit(n / 3)) {
        const u64 m = n / 3;
        RingCiphertext t(core_.context, false, true);
        rotateReduce(ct, gap, m, t, left);
        RingCiphertext sum = t;
        for (int k = 0; k < 2; ++k) {
            rotate(t, m * gap, t, left);
            steps::add(core_.context, sum, t, sum);
        }
        out = std::move(sum);
        return;
    }
    std::vector<u64> terms;
    u64 count = 0;
    getRotIdxDecomposition(n, terms, count);
    const u64 last = terms.back();
    RingCiphertext sum(core_.context, false, true);
    rotate(ct, (n - last) * gap, sum, left);
    rotateReduce(sum, gap, last, sum, left);
    RingCiphertext tmp = sum;
    // Pairs of terms from the end: each lowers the first index the sum
    // holds, until it holds the terms 0 .. n - 1.
    for (u64 k = count - 1; k >= 2; k -= 2) {
        const u64 a = terms[k], b = terms[k - 1], c = terms[k - 2];
        rotateReduce(tmp, a * gap, b / a, tmp, left);
        steps::sub(core_.context, sum, tmp, sum);
        rotateReduce(tmp, b * gap, c / b, tmp, !left);
        steps::add(core_.context, sum, tmp, sum);
    }
    out = std::move(sum);
}

void RotationEvaluator::leftRotateReduce(const RingCiphertext &ct, u64 gap, u64 n,
                                         RingCiphertext &out) const {
    rotateReduce(ct, gap, n, out, true);
}

void RotationEvaluator::rightRotateReduce(const RingCiphertext &ct, u64 gap, u64 n,
                                          RingCiphertext &out) const {
    rotateReduce(ct, gap, n, out, false);
}

} // namespace Quelt
