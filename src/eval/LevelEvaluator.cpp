// The level operations of the evaluator (rescale, inverseRescale, levelDown,
// levelDownOne) and the conversions of ring ciphertexts (discretize,
// baseModulusSwitch, switchContext, modReduct).

#include "eval/LevelEvaluator.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/Precondition.hpp"

#include <algorithm>
#include <complex>
#include <utility>
#include <vector>

namespace Quelt {

using Complex = std::complex<double>;
using RingCiphertext = LevelEvaluator::RingCiphertext;

namespace {

// The checks of the level-0 coefficient-form kernels (discretize,
// baseModulusSwitch), run on every polynomial before the first is changed.
void throwUnlessLevelZeroCoefficients(const RingCiphertext &ct) {
    // An empty ciphertext passes. Each polynomial is tested for level before form, so one that is
    // both above level 0 and in NTT form throws the level message.
    for (u64 i = 0; i < ct.getNumPoly(); ++i) {
        const Polynomial &p = ct.getPoly(i);
        if (p.getLevel() != 0)
            throw RuntimeException(PrimeModuli::kLevelZeroMessage);
        if (p.isNTT())
            throw RuntimeException(PrimeModuli::kNotInNTTMessage);
    }
}

} // namespace

// Only the reference is kept, and each operation reads core_.context when it runs.
LevelEvaluator::LevelEvaluator(const EvaluatorCore &core) : core_(core) {}

template <EncryptionType ET>
void LevelEvaluator::rescaleChecked(CiphertextBase<ET> &ct) const {
    // The prime chain is fetched from the core's context on every call. No level or counter check
    // is made here.
    steps::rescaleChecked(core_.context->getPrimeModuli(), ct);
}

template <EncryptionType ET>
void LevelEvaluator::rescale(CiphertextBase<ET> &ct) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "rescale", "ciphertext");
    // The checks run in order: form, context, level, then counter. A ciphertext at level 0 with
    // counter 1 therefore throws kLevelZero, not the counter message.
    if (ct.getLevel() == 0)
        throw RuntimeException(kLevelZero);
    if (ct.getRescaleCounter() <= 0)
        throw RuntimeException(kRescaleCounterNotPositive);
    rescaleChecked(ct);
}

void LevelEvaluator::inverseRescale(RingCiphertext &ct) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "inverseRescale", "ciphertext");
    const u64 level = ct.getLevel();
    // The result sits one prime higher, so that prime must exist. With a chain of length 5 (levels
    // 0 to 4), level 3 passes (4 < 5) and level 4 throws (5 >= 5).
    if (level + 1 >= getLength(core_.context))
        throw RuntimeException(kInverseRescaleAtTop);
    const int counter = ct.getRescaleCounter() + 1;
    // The raised counter is validated against the raised level before any polynomial changes.
    CiphertextImpl<EncryptionType::RLWE>::checkRescaleCounter(counter, level + 1);
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        chain.inverseRescale(ct.getPoly(i));
    // The counter is written only after every polynomial has been raised.
    ct.setRescaleCounter(counter);
}

template <EncryptionType ET>
void LevelEvaluator::levelDown(const CiphertextBase<ET> &ct, u64 target_level,
                               CiphertextBase<ET> &out) const {
    steps::levelDown(core_.context, ct, target_level, out);
}

template <EncryptionType ET>
void LevelEvaluator::levelDownOne(const CiphertextBase<ET> &ct, CiphertextBase<ET> &out,
                                  ProductScale scale) const {
    utils::throwIfCoeff(ct);
    utils::requireContext(*core_.context, ct, "levelDownOne", "ciphertext");
    if (ct.getLevel() == 0)
        throw RuntimeException(kLevelZero);
    // A ciphertext still awaiting a rescale is refused, so the product below starts from a counter
    // of zero.
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCounterNotZero);
    // The product by 1.0 after the checks that multWithoutRescale would run
    // (all passed above).
    steps::multConstantUnrescaled(core_.context, ct, Complex(1.0, 0.0), out, scale, "levelDownOne");
    // The product leaves out unrescaled, and dividing by its top prime lands out one level below
    // ct.
    rescaleChecked(out);
}

template <EncryptionType ET>
std::vector<CiphertextBase<ET>>
LevelEvaluator::alignLevels(const std::vector<CiphertextBase<ET>> &cts) const {
    if (cts.empty())
        return {};
    // The target is the lowest level. For levels {3, 1, 2} it is 1: the first and third are
    // brought down and the second is copied.
    u64 level = cts[0].getLevel();
    for (const CiphertextBase<ET> &ct : cts)
        level = std::min(level, ct.getLevel());
    // This also covers a single ciphertext, which yields an empty list.
    if (std::all_of(cts.begin(), cts.end(),
                    [level](const CiphertextBase<ET> &ct) { return ct.getLevel() == level; }))
        return {};
    std::vector<CiphertextBase<ET>> aligned;
    aligned.reserve(cts.size());
    for (const CiphertextBase<ET> &ct : cts) {
        if (ct.getLevel() == level) {
            aligned.push_back(ct);
            continue;
        }
        // An empty ciphertext in ct's own context, filled by levelDown in the next line.
        aligned.emplace_back(ct.getContext(), false, true);
        levelDown(ct, level, aligned.back());
    }
    return aligned;
}

void LevelEvaluator::discretize(RingCiphertext &ct, u64 s) const {
    utils::requireContext(*core_.context, ct, "discretize", "ciphertext");
    // All polynomials are checked before any is discretized, so a failure leaves ct unchanged.
    throwUnlessLevelZeroCoefficients(ct);
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        chain.discretize(ct.getPoly(i), core_.context, s);
}

void LevelEvaluator::baseModulusSwitch(const RingCiphertext &ct, RingCiphertext &out) const {
    const u64 n = getDegree(core_.context);
    const std::shared_ptr<ContextContent> &target = out.getContext();
    // The degree test runs before ct's context is checked, so a degree mismatch throws
    // kDifferentDegrees even for a foreign ct.
    if (getDegree(target) != n)
        throw RuntimeException(kDifferentDegrees);
    utils::requireContext(*core_.context, ct, "baseModulusSwitch", "ciphertext");
    throwUnlessLevelZeroCoefficients(ct);
    // The target modulus is the first prime of out's context.
    const u64 t = getPrimeList(target).front();
    const Device device = ct.getDevice();
    const PrimeModuli &chain = core_.context->getPrimeModuli();
    // out is resized only when its polynomial count differs, then set to level 0 and allocated on
    // ct's device.
    if (out.getNumPoly() != ct.getNumPoly())
        out.setNumPoly(ct.getNumPoly());
    out.setLevel(0);
    out.allocate(device);
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        chain.baseModulusSwitch(ct.getPoly(i), n, t, out.getPoly(i));
    // Metadata is copied after every polynomial has been switched.
    utils::copyMetaData(ct, out);
}

void LevelEvaluator::switchContext(const RingCiphertext &ct, RingCiphertext &out) const {
    // The copy into out's context refuses one that reads the residues or the
    // message otherwise.
    RingCiphertext moved(out.getContext(), ct);
    // out is replaced only after the copy succeeds, so a throwing copy leaves it untouched, and ct
    // may be out itself.
    out = std::move(moved);
}

void LevelEvaluator::modReduct(RingCiphertext &ct) const {
    // No context or form check is made here; everything rests on the chain's modReduct.
    core_.context->getPrimeModuli().modReduct(ct);
}

// The template definitions live only in this file, so each encryption type a caller uses needs
// these explicit instantiations.
#define QUELT_EVALUATOR_LEVELS(ET)                                                                 \
    template void LevelEvaluator::rescale(CiphertextBase<ET> &) const;                             \
    template void LevelEvaluator::levelDown(const CiphertextBase<ET> &, u64, CiphertextBase<ET> &) \
        const;                                                                                     \
    template void LevelEvaluator::levelDownOne(const CiphertextBase<ET> &, CiphertextBase<ET> &,   \
                                               ProductScale) const;                                \
    template void LevelEvaluator::rescaleChecked(CiphertextBase<ET> &) const;                      \
    template std::vector<CiphertextBase<ET>> LevelEvaluator::alignLevels(                          \
        const std::vector<CiphertextBase<ET>> &) const;

// MLWE, RLWE and MSRLWE are instantiated. Any other type would find no definition at link time.
QUELT_EVALUATOR_LEVELS(EncryptionType::MLWE)
QUELT_EVALUATOR_LEVELS(EncryptionType::RLWE)
QUELT_EVALUATOR_LEVELS(EncryptionType::MSRLWE)

#undef QUELT_EVALUATOR_LEVELS

} // namespace Quelt
