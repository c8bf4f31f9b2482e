#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/Plaintext.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/ProductLanding.hpp"
#include "foundation/WordArith.hpp"

#include <complex>
#include <cstdint>

namespace Quelt {

struct EvaluatorCore;
class Message;

// The messages the constant part alone throws.
struct ConstantMessages {
    static constexpr const char *kConstantOutOfLongRange = utils::kConstantOutOfLongRangeMessage;
    static constexpr const char *kPlaintextBelow =
        "[multWithoutRescale] The plaintext is below the level of the ciphertext";
    static constexpr const char *kPlaintextOtherScale =
        "[multWithoutRescale] The plaintext is above the level of the ciphertext with another "
        "scale";
};

// The evaluator's products of ciphertexts with factors that are not
// encrypted: integers, the imaginary unit, complex constants, messages and
// plaintexts. It is built on an evaluator core, of which it uses the
// context; the products by words and constants and the rescale after them
// are steps of eval/EvaluatorSteps.hpp. It keeps no state. The operations
// are const and follow the conventions of HomEvaluatorImpl (checks first,
// output last, which may be an input); see include/Quelt/HomEvaluator.hpp
// for each one's behaviour.
class ConstantEvaluator : public ArithmeticMessages, public ConstantMessages {
public:
    using i64 = std::int64_t;
    using Complex = std::complex<double>;

    // core must outlive the constant evaluator.
    explicit ConstantEvaluator(const EvaluatorCore &core);
    ConstantEvaluator(const ConstantEvaluator &) = delete;
    ConstantEvaluator &operator=(const ConstantEvaluator &) = delete;

    template <EncryptionType ET>
    void multInteger(const CiphertextBase<ET> &ct, i64 k, CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    void multImagUnit(const CiphertextBase<ET> &ct, CiphertextBase<ET> &out) const;
    // Under ProductScale::Landed the constant (not an integer), the message
    // and a plaintext encoded again at ct's level are encoded at the scale
    // that lands the product on the default scale of the level below (for
    // multWithoutRescale by a constant: once every owed rescaling is paid),
    // and a plaintext at the default scale of ct's level lands as a
    // ciphertext factor does (made up exactly, or refused); a plaintext whose
    // scale its caller chose is taken as it is. `operation` names the
    // refusals of the landing rule.
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void mult(const CiphertextBase<ET> &ct, const Complex &c,
                                                     CiphertextBase<ET> &out,
                                                     ProductScale scale = ProductScale::Kept) const;
    template <EncryptionType ET>
    void mult(const CiphertextBase<ET> &ct, const Message &msg, CiphertextBase<ET> &out,
              ProductScale scale = ProductScale::Kept) const;
    template <EncryptionType ET>
    void mult(const CiphertextBase<ET> &ct, const Plaintext &ptxt, CiphertextBase<ET> &out,
              ProductScale scale = ProductScale::Kept) const;
    template <EncryptionType ET>
    void multWithoutRescale(const CiphertextBase<ET> &ct, const Complex &c, CiphertextBase<ET> &out,
                            ProductScale scale = ProductScale::Kept,
                            const char *operation = "multWithoutRescale") const;
    template <EncryptionType ET>
    void multWithoutRescale(const CiphertextBase<ET> &ct, const Plaintext &ptxt,
                            CiphertextBase<ET> &out, ProductScale scale = ProductScale::Kept,
                            const char *operation = "multWithoutRescale") const;

private:
    const EvaluatorCore &core_;
};

} // namespace Quelt
