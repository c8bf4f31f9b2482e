#pragma once

// Steps that several parts of the evaluator share, as free functions of the
// context: the rescale after its checks, the products with constants that
// levelDown, levelDownOne and the products' exact scale corrections need,
// levelDown itself, and the sums of two ciphertexts with and without their
// entry checks. They know no part and no evaluator; the parts and the
// evaluator (HomEvaluatorImpl) call them, and the messages they and more
// than one part throw are ArithmeticMessages.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "eval/Precondition.hpp"
#include "eval/ProductLanding.hpp"
#include "foundation/WordArith.hpp"

#include <complex>
#include <cstdint>
#include <memory>

namespace Quelt {

class ContextContent;
class LevelledElement;
class PrimeModuli;

// The messages of the entry checks of the arithmetic and the levels that the
// steps below or several parts throw.
struct ArithmeticMessages {
    static constexpr const char *kLevelZero = utils::kLevelZeroMessage;
    static constexpr const char *kRescaleCounterNotZero = utils::kRescaleCounterNotZeroMessage;
    static constexpr const char *kRescaleCountersNotZero =
        "The Operands should have rescale counter zero";
    static constexpr const char *kRescaleCounterNotPositive =
        utils::kRescaleCounterNotPositiveMessage;
    static constexpr const char *kTargetAboveLevel = utils::kTargetAboveLevelMessage;
    static constexpr const char *kInverseRescaleAtTop =
        "[inverseRescale] Cannot inverseRescale when the level is greater than or equal to the "
        "maximum level";
    static constexpr const char *kOperandsCoeffEncoded =
        "The operands have to encode the message on its slots";
    static constexpr const char *kAddDifferentLevelModUp =
        "Cannot add different level modUp-ed ciphertexts";
    static constexpr const char *kSubDifferentLevelModUp =
        "Cannot sub different level modUp-ed ciphertexts";
    // Multi-secret sums, after "[<operation>": contexts of other secret
    // counts (followed by "<a> and <b>)"), and an operand with more bodies
    // than its context has secrets.
    static constexpr const char *kSecretCountsDiffer =
        "] The operands belong to contexts of different numbers of secrets (";
    static constexpr const char *kMoreBodiesThanSecrets =
        "] A ciphertext carries more bodies than its context has secrets";
};

namespace steps {

using Context = std::shared_ptr<ContextContent>;

// Divides every polynomial by its top prime (both of a two-polynomial
// ciphertext in one pass) and lowers the counter; checked by the caller.
template <EncryptionType ET>
void rescaleChecked(const PrimeModuli &chain, CiphertextBase<ET> &ct);

// Every polynomial of ct times the real (im null) or complex constant; out
// shaped, metadata not set. Checked by the caller.
template <EncryptionType ET>
void multConstant(const PrimeModuli &chain, const CiphertextBase<ET> &ct, const LevelledElement &re,
                  const LevelledElement *im, CiphertextBase<ET> &out);

// multInteger after its context check: ct times k, exactly (a copy for 1),
// ct's metadata.
template <EncryptionType ET>
void multIntegerChecked(const Context &context, const CiphertextBase<ET> &ct, std::int64_t k,
                        CiphertextBase<ET> &out);

// multWithoutRescale by a constant after its operand checks: the constant
// encoded at the scale of the level ct's value is read at (its level less
// its counter), times that level's landing compensation under `scale`, so
// that the product lands on the default scale of the level below once every
// owed rescaling is paid; every polynomial multiplied, counter one higher
// (CiphertextImpl's counter check first). `operation` names the refusal of a
// level without a default scale.
template <EncryptionType ET>
void multConstantUnrescaled(const Context &context, const CiphertextBase<ET> &ct,
                            const std::complex<double> &c, CiphertextBase<ET> &out,
                            ProductScale scale, const char *operation);

// levelDown with its checks: kTargetAboveLevel, the slot encoding, the
// context, kRescaleCounterNotZero; then ct (counter 0) brought to
// target_level at that level's default scale.
template <EncryptionType ET>
void levelDown(const Context &context, const CiphertextBase<ET> &ct, u64 target_level,
               CiphertextBase<ET> &out);

// add / sub of two ciphertexts with their entry checks (sub refuses
// coefficient-encoded operands first): both over the context, one form,
// multi-secret operands of one secret count; operands of two levels meet at
// the lower one (levelDown of the higher one into a temporary), unless one
// is mod-up.
template <EncryptionType ET>
void add(const Context &context, const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
         CiphertextBase<ET> &out);
template <EncryptionType ET>
void sub(const Context &context, const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
         CiphertextBase<ET> &out);

// The sums without the entry checks above, for callers that have checked
// their operands: checkPrecondition and the mod-up states only; at the lower
// level of the two; polynomials only the longer operand has are copied
// (negated from b in a subtraction); multi-secret operands of different body
// counts keep the bodies both carry and the masks together.
template <EncryptionType ET>
void addWithoutCheck(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                     const CiphertextBase<ET> &b, CiphertextBase<ET> &out);
template <EncryptionType ET>
void subWithoutCheck(const PrimeModuli &chain, const CiphertextBase<ET> &a,
                     const CiphertextBase<ET> &b, CiphertextBase<ET> &out);

} // namespace steps

} // namespace Quelt
