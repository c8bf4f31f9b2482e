/*
 * Evaluates operations on LWE ciphertexts that each hold a mask, a body and a rescale counter.
 * Each public operation first checks its operands and output against the context. Constants are
 * then encoded by ConstantEnDecoder and moved to the ciphertext's device. Residue arithmetic from
 * PrimeModuli is applied to both mask and body, and the result's counter is set. Multiplying by a
 * non-integer constant raises the counter by one and then rescales, which costs a level. Operands
 * at different levels are aligned by levelDown, which scales by a power of two and rescales.
 */
#include "lwe/LWEHomEvaluatorImpl.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "client/ConstantEnDecoder.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWECiphertextImpl.hpp"
#include "lwe/LWEContext.hpp"
#include "lwe/LWEPrecondition.hpp"

#include <cmath>

namespace Quelt::LWE {

using detail::checkOperand;
using detail::checkOutput;

namespace {

// A constant within this distance of an integer is multiplied as that integer.
constexpr double kIntegerTolerance = 1e-8;

void moveTo(LevelledElement &element, const Device &device) {
    if (element.getDevice() != device)
        element.to(device);
}

} // namespace

HomEvaluatorImpl::HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context)
    : context_(checkedContext(context)) {}

void HomEvaluatorImpl::negate(const Ciphertext &ct, Ciphertext &out) const {
    checkOperand(ct, *context_);
    checkOutput(out, *context_);
    const int counter = ct.getRescaleCounter();
    const PrimeModuli &chain = context_->getPrimeModuli();
    chain.negate(ct.getAx(), out.getAx());
    chain.negate(ct.getBx(), out.getBx());
    out.setRescaleCounter(counter);
}

void HomEvaluatorImpl::add(const Ciphertext &ct, const double &c, Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    const int counter = ct.getRescaleCounter();
    // The constant is encoded at the operand's level and counter, so it carries the same scale as
    // the message. Only the body changes; the mask is reused as it is.
    LevelledElement m = ConstantEnDecoder(context_).encodeConst(c, level, counter);
    moveTo(m, ct.getDevice());
    // When out is ct, the mask already holds the right value, so the copy is skipped.
    if (&out != &ct)
        out.getAx() = ct.getAx();
    context_->getPrimeModuli().add(ct.getBx(), m, out.getBx());
    out.setRescaleCounter(counter);
}

void HomEvaluatorImpl::sub(const Ciphertext &ct, const double &c, Ciphertext &out) const {
    add(ct, -c, out);
}

void HomEvaluatorImpl::add(const Ciphertext &ct1, const Ciphertext &ct2, Ciphertext &out) const {
    addOrSub(ct1, ct2, out, false);
}

void HomEvaluatorImpl::sub(const Ciphertext &ct1, const Ciphertext &ct2, Ciphertext &out) const {
    addOrSub(ct1, ct2, out, true);
}

void HomEvaluatorImpl::addOrSub(const Ciphertext &ct1, const Ciphertext &ct2, Ciphertext &out,
                                bool subtract) const {
    const u64 level1 = ct1.getLevel();
    const u64 level2 = ct2.getLevel();
    utils::checkPrecondition(ct1, ct2);
    checkOperand(ct1, *context_);
    checkOperand(ct2, *context_);
    checkOutput(out, *context_);
    const int counter = ct1.getRescaleCounter();

    // The operand at the higher level is brought down into a temporary; the
    // order of the operands stays.
    Ciphertext lowered(context_);
    const Ciphertext *a = &ct1;
    const Ciphertext *b = &ct2;
    // For example, ct1 at level 5 and ct2 at level 3: ct1 is lowered into the temporary to level
    // 3, and the result is lowered minus ct2 with the order kept. Neither operand is altered, so
    // out may alias either one. levelDown refuses an operand whose counter is nonzero.
    if (level1 > level2) {
        levelDown(ct1, level2, lowered);
        a = &lowered;
    } else if (level2 > level1) {
        levelDown(ct2, level1, lowered);
        b = &lowered;
    }

    const PrimeModuli &chain = context_->getPrimeModuli();
    if (subtract) {
        chain.sub(a->getAx(), b->getAx(), out.getAx());
        chain.sub(a->getBx(), b->getBx(), out.getBx());
    } else {
        chain.add(a->getAx(), b->getAx(), out.getAx());
        chain.add(a->getBx(), b->getBx(), out.getBx());
    }
    out.setRescaleCounter(counter);
}

void HomEvaluatorImpl::multInteger(const Ciphertext &ct, long n, Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    // Multiplying by 1 or -1 needs no residue products: it is a copy or a negation.
    if (n == 1) {
        if (&out != &ct)
            out = ct;
        return;
    }
    if (n == -1) {
        negate(ct, out);
        return;
    }
    LevelledElement c(n, context_, level);
    moveTo(c, ct.getDevice());
    multResidues(ct, c, ct.getRescaleCounter(), out);
}

void HomEvaluatorImpl::mult(const Ciphertext &ct, const double &c, Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    // Worked cases: for c = 3.000000001, k = 3 and the difference is within 1e-8, so the integer
    // road is taken with no level used. For c = 1e-9, k = 0 but c is nonzero, so it is encoded.
    // For c = 2.5, k = 3 and the difference is 0.5, so it is encoded, multiplied and rescaled,
    // leaving the output one level lower.
    const double k = std::round(c);
    // NaN and infinities fail this test and reach the encoder, which refuses
    // them. A nonzero constant that rounds to 0 is encoded like any other:
    // the integer road would multiply by 0.
    if (std::fabs(c - k) <= kIntegerTolerance && (k != 0.0 || c == 0.0)) {
        // Keeps k within the range of a 64-bit long before the cast; 2^63 itself is outside it.
        if (!(k >= -0x1p63 && k < 0x1p63))
            throw RuntimeException(kConstantOutOfLongRange);
        multInteger(ct, static_cast<long>(k), out);
        return;
    }
    // The encoded road ends with a rescale, which needs a level to drop.
    if (level == 0)
        throw RuntimeException(kLevelZero);
    multWithoutRescale(ct, c, out);
    rescaleChecked(out);
}

void HomEvaluatorImpl::multWithoutRescale(const Ciphertext &ct, const double &c,
                                          Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    // At the scale of the level the operand's value is read at, so that the
    // product carries the scale of one more owed rescaling.
    LevelledElement m = ConstantEnDecoder(context_).encodeFactor(c, level, ct.getRescaleCounter());
    // Checked before any residue of out is written, so a counter that would exceed the level
    // leaves out untouched.
    const int counter = ct.getRescaleCounter() + 1;
    CiphertextImpl::checkRescaleCounter(counter, level);
    moveTo(m, ct.getDevice());
    multResidues(ct, m, counter, out);
}

void HomEvaluatorImpl::multResidues(const Ciphertext &ct, const LevelledElement &c, int counter,
                                    Ciphertext &out) const {
    const PrimeModuli &chain = context_->getPrimeModuli();
    chain.constMult(ct.getAx(), c, out.getAx());
    chain.mult(ct.getBx(), c, out.getBx());
    out.setRescaleCounter(counter);
}

void HomEvaluatorImpl::rescale(Ciphertext &ct) const {
    const u64 level = checkOperand(ct, *context_);
    if (level == 0)
        throw RuntimeException(kLevelZero);
    // rescaleChecked repeats neither check, so internal callers must already have ensured level
    // above 0 and a positive counter.
    if (ct.getRescaleCounter() <= 0)
        throw RuntimeException(kRescaleCounterNotPositive);
    rescaleChecked(ct);
}

void HomEvaluatorImpl::rescaleChecked(Ciphertext &ct) const {
    const int counter = ct.getRescaleCounter();
    const PrimeModuli &chain = context_->getPrimeModuli();
    chain.rescale(ct.getAx());
    chain.rescale(ct.getBx());
    ct.setRescaleCounter(counter - 1);
}

void HomEvaluatorImpl::levelDown(const Ciphertext &ct, u64 target_level, Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    if (level < target_level)
        throw RuntimeException(kTargetAboveLevel);
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCounterNotZero);
    if (target_level == level) {
        if (&out != &ct)
            out = ct;
        return;
    }
    dropLevels(ct, target_level, out);
}

void HomEvaluatorImpl::dropLevels(const Ciphertext &ct, u64 target_level, Ciphertext &out) const {
    const ScaleFactors &factors = context_->getScaleFactors();
    const u64 level = ct.getLevel();
    // Worked example: going from level 5 to target 2 sets out to level 3, multiplies it by
    // 2^(sf[3] - sf[5]) with the counter raised to 1, then rescales it to level 2.
    const double upper = factors.getScaleFactor(target_level + 1);
    const double current = factors.getScaleFactor(level);
    // At level t + 1 the value still carries 2^sf[level]; multiplying by
    // 2^(sf[t + 1] - sf[level]) at the scale 2^sf[t + 1] and dividing by
    // q_(t + 1) leaves 2^(2 sf[t + 1] - log2 q_(t + 1)) = 2^sf[t].
    if (&out != &ct)
        out = ct;
    // Discards the limbs above target + 1, so the factor is encoded and the rescale happens at
    // that level.
    out.setLevel(target_level + 1);
    multWithoutRescale(out, std::pow(2.0, upper - current), out);
    rescaleChecked(out);
}

void HomEvaluatorImpl::levelDownOne(const Ciphertext &ct, Ciphertext &out) const {
    const u64 level = checkOperand(ct, *context_);
    checkOutput(out, *context_);
    if (level == 0)
        throw RuntimeException(kLevelZero);
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRescaleCounterNotZero);
    // multWithoutRescale is called directly, because mult would take the integer road for 1.0 and
    // return a copy without dropping a level.
    multWithoutRescale(ct, 1.0, out);
    rescaleChecked(out);
}

} // namespace Quelt::LWE
