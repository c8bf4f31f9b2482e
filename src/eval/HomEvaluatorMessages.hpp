#pragma once

#include "eval/ConstantEvaluator.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/LevelEvaluator.hpp"
#include "eval/MultiSecretEvaluator.hpp"
#include "eval/PlainEvaluator.hpp"
#include "eval/ProductEvaluator.hpp"
#include "eval/RotationEvaluator.hpp"

namespace Quelt {

// Every message the evaluator throws, read as HomEvaluatorImpl::k... by the
// library and its tests: (inherited) those each part keeps beside itself and
// the shared ones of eval/EvaluatorSteps.hpp, and the facade's own (Bx
// handles and the plaintext-weighted sums).
struct HomEvaluatorMessages : CoreMessages,
                              ArithmeticMessages,
                              LevelMessages,
                              ConstantMessages,
                              ProductMessages,
                              RotationMessages,
                              MultiSecretMessages,
                              PlainMessages {
    // Bx handles.
    static constexpr const char *kEmptyBx = "[Bx] The handle holds no polynomial list.";
    static constexpr const char *kBxNoPolynomial = "[Bx] The handle's list holds no polynomial.";

    // Plaintext-weighted sums (the messages of their plaintexts' scales are
    // MultiSecretMessages').
    static constexpr const char *kInnerProductEmpty =
        "[innerProduct] The range of plaintexts is empty";
    static constexpr const char *kEmptyPolynomialList =
        "[innerProduct] The polynomial list holds no polynomial";
    static constexpr const char *kExponentCount =
        "[frobeniusAndInnerProductBx] The exponents and the plaintexts differ in number";
    static constexpr const char *kMatmulEmpty = "[matmul] The list of ciphertexts is empty";
};

} // namespace Quelt
