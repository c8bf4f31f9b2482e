#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/ProductLanding.hpp"
#include "foundation/WordArith.hpp"

#include <cstdint>
#include <vector>

namespace Quelt {

struct EvaluatorCore;

// The message the level part alone throws.
struct LevelMessages {
    static constexpr const char *kDifferentDegrees =
        "[baseModulusSwitch] The degrees of the two contexts are different.";
};

// The evaluator's level operations (rescale, inverseRescale, levelDown,
// levelDownOne) and the conversions of ring ciphertexts between moduli and
// contexts (discretize, baseModulusSwitch, switchContext, modReduct). It is
// built on an evaluator core, of which it uses the context; levelDown and
// the product by 1.0 of levelDownOne are steps of eval/EvaluatorSteps.hpp.
// It keeps no state. The operations are const and follow the conventions of
// HomEvaluatorImpl (checks first, output last, which may be an input).
class LevelEvaluator : public ArithmeticMessages, public LevelMessages {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;

    // core must outlive the level evaluator.
    explicit LevelEvaluator(const EvaluatorCore &core);
    LevelEvaluator(const LevelEvaluator &) = delete;
    LevelEvaluator &operator=(const LevelEvaluator &) = delete;

    template <EncryptionType ET>
    void rescale(CiphertextBase<ET> &ct) const;
    template <EncryptionType ET>
    void levelDown(const CiphertextBase<ET> &ct, u64 target_level, CiphertextBase<ET> &out) const;
    // Under ProductScale::Landed the 1.0 it multiplies by is encoded at the
    // scale that lands the result on the default scale of the level below.
    template <EncryptionType ET>
    void levelDownOne(const CiphertextBase<ET> &ct, CiphertextBase<ET> &out,
                      ProductScale scale = ProductScale::Kept) const;
    // The ciphertexts of a sum at their lowest level, as add aligns two: each
    // one above it brought down by levelDown (its checks and scale) into a
    // copy in its own context, the others copied. Empty when they already
    // share one level (the caller then uses its list as it is).
    template <EncryptionType ET>
    std::vector<CiphertextBase<ET>> alignLevels(const std::vector<CiphertextBase<ET>> &cts) const;
    // Divides every polynomial by its top prime (both of a two-polynomial
    // ciphertext in one pass) and lowers the counter; checked by the caller
    // (steps::rescaleChecked).
    template <EncryptionType ET>
    void rescaleChecked(CiphertextBase<ET> &ct) const;

    // ---- Ring ciphertexts only -------------------------------------------------

    void inverseRescale(RingCiphertext &ct) const;
    void discretize(RingCiphertext &ct, u64 s) const;
    void baseModulusSwitch(const RingCiphertext &ct, RingCiphertext &out) const;
    void switchContext(const RingCiphertext &ct, RingCiphertext &out) const;
    void modReduct(RingCiphertext &ct) const;

private:
    const EvaluatorCore &core_;
};

} // namespace Quelt
