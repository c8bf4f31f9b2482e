// Steps several parts of the evaluator share: the unchecked rescale, the
// products with constants, levelDown and the sums of two ciphertexts.

#include "eval/EvaluatorSteps.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "client/ConstantEnDecoder.hpp"
#include "context/CiphertextAccess.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/LevelledElement.hpp"
#include "context/Polynomial.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"
#include "eval/EvaluatorDetail.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace Quelt::steps {

using detail::forEachPoly;
using detail::prepareOutput;

namespace {

// The operand checks of a sum of two ciphertexts: both over the evaluator's
// context, b in a's form (the prime-wise sum is the sum in either form, not
// across them).
template <EncryptionType ET>
void checkSumOperands(const ContextContent &context, const CiphertextBase<ET> &a,
                      const CiphertextBase<ET> &b, const char *function) {
    utils::requireContext(context, a, function, "first ciphertext");
    utils::requireContext(context, b, function, "second ciphertext");
    utils::requireSameForm(utils::formOf(a), utils::formOf(b), function, "first ciphertext",
                           "second ciphertext");
}

// Multi-secret operands of a sum: their bodies stand for the secrets of
// their contexts in order, so they meet body by body only when the contexts
// have one number of secrets and neither operand carries more bodies than
// its context has secrets.
template <EncryptionType ET>
void requireAlignableBodies(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                            const char *function) {
    if constexpr (ET == EncryptionType::MSRLWE) {
        const u64 secrets_a = getNumSecret(a.getContext());
        const u64 secrets_b = getNumSecret(b.getContext());
        if (secrets_a != secrets_b)
            throw RuntimeException(
                std::string("[") + function + ArithmeticMessages::kSecretCountsDiffer +
                std::to_string(secrets_a) + " and " + std::to_string(secrets_b) + ")");
        for (const CiphertextBase<ET> *ct : {&a, &b})
            if (ct->getNumPoly() > getNumSecret(ct->getContext()) + 1)
                throw RuntimeException(std::string("[") + function +
                                       ArithmeticMessages::kMoreBodiesThanSecrets);
    }
}

// Every polynomial of ct times the word k; out shaped, metadata not set.
template <EncryptionType ET>
void multWord(const PrimeModuli &chain, const CiphertextBase<ET> &ct, u64 k,
              CiphertextBase<ET> &out) {
    prepareOutput(ct, out, ct.getNumPoly(), &out == &ct);
    forEachPoly(
        ct, out,
        [&](const Polynomial &a, const Polynomial &b, Polynomial &oa, Polynomial &ob) {
            chain.constMultTwo(a, b, k, oa, ob);
        },
        [&](const Polynomial &a, Polynomial &oa) { chain.constMult(a, k, oa); });
}

// The sum of multi-secret ciphertexts of different body counts: the bodies
// both carry, in order, and the masks together last.
template <EncryptionType ET>
void addOrSubBodies(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                    const CiphertextBase<ET> &b, CiphertextBase<ET> &out, bool subtract) {
    // Body i of each operand is polynomial i, its mask the last one. A body
    // only the longer operand has cannot be kept: with the masks summed it
    // would need the shorter operand's body for that secret, which it does
    // not carry. So the sum carries the bodies both carry, in order, and the
    // sum of the masks last. Built apart, since the mask of an operand that
    // is out moves.
    const u64 bodies = std::min(a.getNumPoly(), b.getNumPoly()) - 1;
    const u64 level = std::min(a.getLevel(), b.getLevel());
    CiphertextBase<ET> result(a.getContext(), a.isModUp(), true);
    result.setNumPoly(bodies + 1);
    auto combine = [&](const Polynomial &x, const Polynomial &y, Polynomial &target) {
        if (subtract)
            chain.sub(x, y, target);
        else
            chain.add(x, y, target);
        if (target.getLevel() > level)
            target.setLevel(level);
    };
    for (u64 i = 0; i < bodies; ++i)
        combine(a.getPoly(i), b.getPoly(i), result.getPoly(i));
    combine(a.getPoly(a.getNumPoly() - 1), b.getPoly(b.getNumPoly() - 1), result.getPoly(bodies));
    utils::copyMetaData(a, result);
    out = std::move(result);
}

template <EncryptionType ET>
void addOrSubWithoutCheck(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                          const CiphertextBase<ET> &b, CiphertextBase<ET> &out, bool subtract) {
    utils::checkPrecondition(a, b);
    if (a.isModUp() != b.isModUp())
        throw RuntimeException(PrimeModuli::kDifferentModUpMessage);
    const u64 n_a = a.getNumPoly();
    const u64 n_b = b.getNumPoly();
    if constexpr (ET == EncryptionType::MSRLWE)
        if (n_a != n_b && n_a > 0 && n_b > 0) {
            addOrSubBodies(chain, a, b, out, subtract);
            return;
        }
    const u64 common = std::min(n_a, n_b);
    const u64 level = std::min(a.getLevel(), b.getLevel());
    const bool tail_from_b = n_b > n_a;
    prepareOutput(a, out, std::max(n_a, n_b), &out == &a || &out == &b);
    for (u64 i = 0; i < common; ++i) {
        if (subtract)
            chain.sub(a.getPoly(i), b.getPoly(i), out.getPoly(i));
        else
            chain.add(a.getPoly(i), b.getPoly(i), out.getPoly(i));
    }
    // The polynomials only the longer operand has are copied (negated when
    // they come from b in a subtraction), at the level of the sums so that
    // the result's polynomials share one level.
    for (u64 i = common; i < out.getNumPoly(); ++i) {
        const Polynomial &source = tail_from_b ? b.getPoly(i) : a.getPoly(i);
        Polynomial &target = out.getPoly(i);
        if (subtract && tail_from_b)
            chain.negate(source, target);
        else if (&target != &source)
            target = source;
        if (target.getLevel() > level)
            target.setLevel(level);
    }
    utils::copyMetaData(a, out);
}

// a + b or a - b after the entry checks of add / sub.
template <EncryptionType ET>
void addOrSub(const Context &context, const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
              CiphertextBase<ET> &out, bool subtract) {
    const PrimeModuli &chain = context->getPrimeModuli();
    const u64 level_a = a.getLevel();
    const u64 level_b = b.getLevel();
    if (level_a == level_b) {
        addOrSubWithoutCheck(chain, a, b, out, subtract);
        return;
    }
    if (a.isModUp() || b.isModUp())
        throw RuntimeException(subtract ? ArithmeticMessages::kSubDifferentLevelModUp
                                        : ArithmeticMessages::kAddDifferentLevelModUp);
    // The operand at the higher level comes down into a temporary; the
    // operands keep the caller's order.
    const bool a_higher = level_a > level_b;
    const CiphertextBase<ET> &higher = a_higher ? a : b;
    CiphertextBase<ET> lowered =
        detail::CiphertextAccess::unfilled<ET>(higher.getContext(), false, true);
    levelDown(context, higher, std::min(level_a, level_b), lowered);
    if (a_higher)
        addOrSubWithoutCheck(chain, lowered, b, out, subtract);
    else
        addOrSubWithoutCheck(chain, a, lowered, out, subtract);
}

} // namespace

// ---- Rescale and products with constants -----------------------------------------

template <EncryptionType ET>
void rescaleChecked(const PrimeModuli &chain, CiphertextBase<ET> &ct) {
    const int counter = ct.getRescaleCounter();
    if (ct.getNumPoly() == 2) {
        chain.rescaleTwo(ct.getPoly(0), ct.getPoly(1));
    } else {
        for (u64 i = 0; i < ct.getNumPoly(); ++i)
            chain.rescale(ct.getPoly(i));
    }
    ct.setRescaleCounter(counter - 1);
}

template <EncryptionType ET>
void multConstant(const PrimeModuli &chain, const CiphertextBase<ET> &ct, const LevelledElement &re,
                  const LevelledElement *im, CiphertextBase<ET> &out) {
    prepareOutput(ct, out, ct.getNumPoly(), &out == &ct);
    if (im)
        forEachPoly(
            ct, out,
            [&](const Polynomial &a, const Polynomial &b, Polynomial &oa, Polynomial &ob) {
                chain.constMultTwo(a, b, re, *im, oa, ob);
            },
            [&](const Polynomial &a, Polynomial &oa) { chain.constMult(a, re, *im, oa); });
    else
        forEachPoly(
            ct, out,
            [&](const Polynomial &a, const Polynomial &b, Polynomial &oa, Polynomial &ob) {
                chain.constMultTwo(a, b, re, oa, ob);
            },
            [&](const Polynomial &a, Polynomial &oa) { chain.constMult(a, re, oa); });
}

template <EncryptionType ET>
void multIntegerChecked(const Context &context, const CiphertextBase<ET> &ct, std::int64_t k,
                        CiphertextBase<ET> &out) {
    if (k == 1) {
        if (&out != &ct)
            out = ct;
        return;
    }
    const PrimeModuli &chain = context->getPrimeModuli();
    if (k == -1) {
        prepareOutput(ct, out, ct.getNumPoly(), &out == &ct);
        for (u64 i = 0; i < ct.getNumPoly(); ++i)
            chain.negate(ct.getPoly(i), out.getPoly(i));
    } else if (k < -1) {
        const LevelledElement residues(k, context, ct.isModUp(), ct.getLevel());
        multConstant(chain, ct, residues, nullptr, out);
    } else {
        multWord(chain, ct, static_cast<u64>(k), out);
    }
    utils::copyMetaData(ct, out);
}

template <EncryptionType ET>
void multConstantUnrescaled(const Context &context, const CiphertextBase<ET> &ct,
                            const std::complex<double> &c, CiphertextBase<ET> &out,
                            ProductScale scale, const char *operation) {
    const u64 level = ct.getLevel();
    const int owed = ct.getRescaleCounter();
    const int counter = owed + 1;
    CiphertextImpl<ET>::checkRescaleCounter(counter, level);
    // The constant takes the scale of the level ct's value is read at
    // (level - owed, at least 1 after the check above), so that the product
    // carries the scale of one more owed rescaling, whatever ct owes already;
    // times the compensation of that level, which lands the product, once
    // every owed rescaling is paid, on the default scale of the level below
    // it.
    const double factor =
        utils::landingCompensation(*context, level - static_cast<u64>(owed), scale, operation);
    const ConstantEnDecoder encoder(context);
    const LevelledElement re = encoder.encodeFactor(c.real() * factor, level, owed);
    std::optional<LevelledElement> im;
    if (c.imag() != 0.0)
        im = encoder.encodeFactor(c.imag() * factor, level, owed);
    multConstant(context->getPrimeModuli(), ct, re, im ? &*im : nullptr, out);
    utils::copyMetaData(ct, out);
    out.setRescaleCounter(counter);
}

// ---- levelDown -----------------------------------------------------------------

template <EncryptionType ET>
void levelDown(const Context &context, const CiphertextBase<ET> &ct, u64 target_level,
               CiphertextBase<ET> &out) {
    const u64 level = ct.getLevel();
    if (target_level > level)
        throw RuntimeException(ArithmeticMessages::kTargetAboveLevel);
    utils::throwIfCoeff(ct);
    utils::requireContext(*context, ct, "levelDown", "ciphertext");
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(ArithmeticMessages::kRescaleCounterNotZero);
    if (target_level == level) {
        if (&out != &ct)
            out = ct;
        return;
    }
    // Cut to level t + 1 and multiplied by 2^e at the scale of that level,
    // then divided by q_(t+1): the result has the scale of level t, with the
    // correction (stored negated) that the level's default scale carries.
    const ScaleFactors &factors = context->getScaleFactors();
    const u64 above = target_level + 1;
    double e = static_cast<double>(factors.getCorrection(above)) + factors.getScaleFactor(above) -
               factors.getScaleFactor(level);
    // Where the default scale of level t differs from the rescaled one by
    // more than that correction (the cleaning presets fold the change of
    // prime size into their factors; an outsourcing companion takes levels
    // t and t + 1 from two levels of its parent), the rest of the gap too.
    if (factors.getFactors()[target_level] != 0.0) {
        const double rest =
            productGap(*context, above).bits + static_cast<double>(factors.getCorrection(above));
        if (std::fabs(rest) > ProductGap::kTolerance)
            e -= rest;
    }
    const LevelledElement c = ConstantEnDecoder(context).encodeConst(std::pow(2.0, e), above, 0);
    // The product takes the constant's level: the limbs above t + 1 are never
    // read or copied.
    multConstant(context->getPrimeModuli(), ct, c, nullptr, out);
    utils::copyMetaData(ct, out);
    out.setRescaleCounter(1);
    rescaleChecked(context->getPrimeModuli(), out);
}

// ---- Sums of two ciphertexts ---------------------------------------------------

template <EncryptionType ET>
void add(const Context &context, const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
         CiphertextBase<ET> &out) {
    checkSumOperands(*context, a, b, "add");
    requireAlignableBodies(a, b, "add");
    addOrSub(context, a, b, out, false);
}

template <EncryptionType ET>
void sub(const Context &context, const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
         CiphertextBase<ET> &out) {
    if (a.getEncodingType() == EncodingType::COEFFICIENT ||
        b.getEncodingType() == EncodingType::COEFFICIENT)
        throw RuntimeException(ArithmeticMessages::kOperandsCoeffEncoded);
    checkSumOperands(*context, a, b, "sub");
    requireAlignableBodies(a, b, "sub");
    addOrSub(context, a, b, out, true);
}

template <EncryptionType ET>
void addWithoutCheck(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                     const CiphertextBase<ET> &b, CiphertextBase<ET> &out) {
    addOrSubWithoutCheck(chain, a, b, out, false);
}

template <EncryptionType ET>
void subWithoutCheck(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                     const CiphertextBase<ET> &b, CiphertextBase<ET> &out) {
    addOrSubWithoutCheck(chain, a, b, out, true);
}

// ---- Instantiations -------------------------------------------------------------

#define QUELT_EVALUATOR_STEPS(ET)                                                                  \
    template void rescaleChecked(const PrimeModuli &, CiphertextBase<ET> &);                       \
    template void multConstant(const PrimeModuli &, const CiphertextBase<ET> &,                    \
                               const LevelledElement &, const LevelledElement *,                   \
                               CiphertextBase<ET> &);                                              \
    template void multIntegerChecked(const Context &, const CiphertextBase<ET> &, std::int64_t,    \
                                     CiphertextBase<ET> &);                                        \
    template void multConstantUnrescaled(const Context &, const CiphertextBase<ET> &,              \
                                         const std::complex<double> &, CiphertextBase<ET> &,       \
                                         ProductScale, const char *);                              \
    template void levelDown(const Context &, const CiphertextBase<ET> &, u64,                      \
                            CiphertextBase<ET> &);                                                 \
    template void add(const Context &, const CiphertextBase<ET> &, const CiphertextBase<ET> &,     \
                      CiphertextBase<ET> &);                                                       \
    template void sub(const Context &, const CiphertextBase<ET> &, const CiphertextBase<ET> &,     \
                      CiphertextBase<ET> &);                                                       \
    template void addWithoutCheck(const PrimeModuli &, const CiphertextBase<ET> &,                 \
                                  const CiphertextBase<ET> &, CiphertextBase<ET> &);               \
    template void subWithoutCheck(const PrimeModuli &, const CiphertextBase<ET> &,                 \
                                  const CiphertextBase<ET> &, CiphertextBase<ET> &);

QUELT_EVALUATOR_STEPS(EncryptionType::MLWE)
QUELT_EVALUATOR_STEPS(EncryptionType::RLWE)
QUELT_EVALUATOR_STEPS(EncryptionType::MSRLWE)

#undef QUELT_EVALUATOR_STEPS

} // namespace Quelt::steps
