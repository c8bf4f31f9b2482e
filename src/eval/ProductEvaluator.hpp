#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "client/KeyPackImpl.hpp"
#include "eval/EvaluatorDetail.hpp"
#include "eval/EvaluatorSteps.hpp"
#include "eval/ProductLanding.hpp"

#include <memory>

namespace Quelt {

class EvaluationKey;
struct EvaluatorCore;

// The messages the product part alone throws.
struct ProductMessages {
    // A factor of mult, multWithoutRescale or square that is an
    // unrelinearised product (three polynomials or more).
    static constexpr const char *kSizeAboveTwo =
        "Size > 2 is not supported yet. Relinearize the product first: HomEvaluator::relinearize "
        "brings it to two polynomials, one call per polynomial above two.";
    // tensor of a factor that owes rescalings, and of factors at two levels
    // (which tensor, unlike mult, does not align).
    static constexpr const char *kTensorCountersNotZero =
        "The Operands should have rescale counter zero. Rescale the factors first: "
        "HomEvaluator::rescale brings a counter to zero, one call per owed rescaling.";
    static constexpr const char *kTensorDifferentLevels =
        "Operands have different levels. Unlike mult, tensor does not align levels: "
        "HomEvaluator::levelDown brings the higher factor down to the other's level.";
    static constexpr const char *kRelinearizeShortInput =
        "[relinearize] the length of the input ciphertext should be >= 3.";
    // The first sentence of the refusal of a product without the
    // multiplication key (KeyPackImpl::fixedKeyMissing).
    static constexpr const char *kMultKeyMissing = KeyPackImpl::kMultKeyMissing;
};

// The evaluator's products of ring ciphertexts: the tensor product,
// relinearisation with the multiplication key, and the products built on
// them. It is built on an evaluator core, of which it uses the context, the
// key pack (the multiplication key) and the key switcher; the rescale, the
// exact product by 2^k that lands a product and the levelDown of mult are
// steps of eval/EvaluatorSteps.hpp. Its own state is the pool of tensor
// products. The operations are const and follow the conventions of
// HomEvaluatorImpl (checks first, output last, which may be an input).
class ProductEvaluator : public ArithmeticMessages, public ProductMessages {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;

    // core must outlive the product evaluator.
    explicit ProductEvaluator(const EvaluatorCore &core);
    ProductEvaluator(const ProductEvaluator &) = delete;
    ProductEvaluator &operator=(const ProductEvaluator &) = delete;

    // tensor: out = a (x) b, n_a + n_b - 1 polynomials, counter rc(a) +
    // rc(b) + 1, a's log slots. relinearize: the last polynomial switched
    // from s^(n-1) to s^(n-2) with the multiplication key and folded into the
    // two before it; log slots and counter kept. multWithoutRescale: tensor
    // then relinearize of two two-polynomial ciphertexts (counter 1); mult:
    // the same followed by rescale, the higher operand first brought down to
    // the other's level; square: a x a, rescaled. Every check runs before out
    // is written. Under ProductScale::Landed, tensor (of two operands with
    // counter 0), multWithoutRescale, mult and square land the product on
    // the default scale of the level below, or refuse it after their other
    // checks.
    void tensor(const RingCiphertext &a, const RingCiphertext &b, RingCiphertext &out,
                ProductScale scale = ProductScale::Kept) const;
    void relinearize(const RingCiphertext &in, RingCiphertext &out) const;
    // relinearize followed by rescale, the division by P and the rescale by
    // the top prime made in one pass: word for word the two one after the
    // other. Throws the checks of relinearize, then kLevelZero and
    // kRescaleCounterNotPositive for the result, before out changes.
    void relinearizeRescale(const RingCiphertext &in, RingCiphertext &out) const;
    void multWithoutRescale(const RingCiphertext &a, const RingCiphertext &b, RingCiphertext &out,
                            ProductScale scale = ProductScale::Kept) const;
    void mult(const RingCiphertext &a, const RingCiphertext &b, RingCiphertext &out,
              ProductScale scale = ProductScale::Kept) const;
    void square(const RingCiphertext &a, RingCiphertext &out,
                ProductScale scale = ProductScale::Kept) const;

private:
    // The multiplication key, or RuntimeException kMultKeyMissing followed
    // by the key pack's sentence for "MultKey.bin" (the call that makes the
    // key and where the pack looked).
    std::shared_ptr<EvaluationKey> multKeyOrThrow() const;
    // tensor after its checks, times 2^make_up; out is neither a nor b.
    void tensorChecked(const RingCiphertext &a, const RingCiphertext &b, RingCiphertext &out,
                       std::uint64_t make_up = 0) const;
    // The checks of multWithoutRescale (their messages naming `function`),
    // then the scale's (utils::requireProductLands): the exponent of the
    // exact factor that lands the product. Then the product: unrescaled, or
    // with `rescale` rescaled too, the relinearisation's division by P and
    // the rescale's by the top prime made in one pass.
    std::uint64_t checkProductOperands(const RingCiphertext &a, const RingCiphertext &b,
                                       const char *function, ProductScale scale) const;
    void multiplyChecked(const RingCiphertext &a, const RingCiphertext &b, RingCiphertext &out,
                         std::uint64_t make_up, bool rescale = false) const;
    // relinearizeChecked followed by rescaleChecked, in one pass for a
    // three-polynomial input in NTT form; `aliased` when out is in.
    void relinearizeRescaleChecked(const RingCiphertext &in, EvaluationKey &key,
                                   RingCiphertext &out, bool aliased) const;
    // relinearize after its checks, with the key already fetched.
    void relinearizeChecked(const RingCiphertext &in, EvaluationKey &key,
                            RingCiphertext &out) const;

    const EvaluatorCore &core_;
    // Tensor products kept for the next product (a few, for concurrent
    // callers), so that a product touches no fresh memory once its output
    // has its shape.
    mutable detail::ScratchPool<RingCiphertext> product_scratch_;
};

} // namespace Quelt
