// The facade's rows of the multi-secret operations: Bx handles unwrapped to
// their lists, single rotation amounts reduced modulo the operand's slot
// count, the key of a RingSwitchKey passed on.

#include "Quelt/Bx.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "keys/RingSwitchKeyAccess.hpp"

#include <vector>

namespace Quelt {

namespace {

// The list a handle shares with its copies.
PolynomialVector &handleListOf(const Bx &bx) {
    if (!bx.getData())
        throw RuntimeException(HomEvaluatorImpl::kEmptyBx);
    return *bx.getData();
}

// Polynomial 0 of the handle's list: the lone mask of a light rotation.
Polynomial &maskOf(const Bx &bx) {
    PolynomialVector &list = handleListOf(bx);
    if (list.getSize() == 0)
        throw RuntimeException(HomEvaluatorImpl::kBxNoPolynomial);
    return list.getPoly(0);
}

// The amount modulo a power-of-two slot count (0 leaves it).
u64 reduceRotation(u64 idx, u64 slots) { return slots == 0 ? idx : idx % slots; }

// The list that holds the lone mask of a light rotation: over the
// evaluator's ring and primes, in NTT form (the automorphism permutes the
// NTT slots). A mask carries no secret count.
void requireMaskList(const ContextContent &context, const Bx &a_in) {
    const PolynomialVector &list = handleListOf(a_in);
    utils::requireNTTOperand(context, list, "lightLeftRotateMSRLWE", "mask Bx");
}

} // namespace

void HomEvaluator::splitMSRLWECiphertext(const CiphertextMSRLWE &ct, Bx &ax, Bx &bx) const {
    impl_->multiSecret().splitMSRLWECiphertext(ct, handleListOf(ax), handleListOf(bx));
}
void HomEvaluator::combineMSRLWECiphertext(const Bx &ax, const Bx &bx, CiphertextMSRLWE &ct) const {
    impl_->multiSecret().combineMSRLWECiphertext(handleListOf(ax), handleListOf(bx), ct);
}
void HomEvaluator::leftRotateMSRLWE(const CiphertextMSRLWE &ct, u64 idx,
                                    CiphertextMSRLWE &out) const {
    impl_->multiSecret().leftRotateMSRLWE(ct, reduceRotation(idx, ct.getNumberOfSlots()), out);
}
void HomEvaluator::leftRotateMSRLWE(const CiphertextMSRLWE &ct, const std::vector<u64> &idxs,
                                    std::vector<CiphertextMSRLWE> &outs) const {
    impl_->multiSecret().leftRotateMSRLWE(ct, idxs, outs);
}
void HomEvaluator::rotSumMSRLWE(const std::vector<CiphertextMSRLWE> &cts,
                                const std::vector<u64> &idxs, CiphertextMSRLWE &out) const {
    impl_->multiSecret().rotSumMSRLWE(cts, idxs, out);
}
void HomEvaluator::conjugateMSRLWE(const CiphertextMSRLWE &ct, CiphertextMSRLWE &out) const {
    impl_->multiSecret().conjugateMSRLWE(ct, out);
}
void HomEvaluator::switchKeyMSRLWE(const CiphertextMSRLWE &ct, const RingSwitchKey &key,
                                   CiphertextMSRLWE &out) const {
    impl_->multiSecret().switchKeyMSRLWE(ct, detail::RingSwitchKeyAccess::key(key), out);
}
void HomEvaluator::lazyLeftRotateMSRLWE(const CiphertextMSRLWE &ct, u64 idx, CiphertextMSRLWE &out,
                                        Bx &bx) const {
    impl_->multiSecret().lazyLeftRotateMSRLWE(ct, reduceRotation(idx, ct.getNumberOfSlots()), out,
                                              handleListOf(bx));
}
void HomEvaluator::lazyLeftRotateMSRLWE(const CiphertextMSRLWE &ct, const Bx &bx_in, u64 idx,
                                        CiphertextMSRLWE &out, Bx &bx) const {
    impl_->multiSecret().lazyLeftRotateMSRLWE(
        ct, handleListOf(bx_in), reduceRotation(idx, ct.getNumberOfSlots()), out, handleListOf(bx));
}
void HomEvaluator::lightLeftRotateMSRLWE(const Bx &a_in, u64 idx, Bx &a_out, Bx &bx) const {
    requireMaskList(*context_, a_in);
    impl_->multiSecret().lightLeftRotateMSRLWE(maskOf(a_in), idx, maskOf(a_out), handleListOf(bx));
}
void HomEvaluator::lightLeftRotateMSRLWE(const Bx &a_in, const Bx &bx_in, u64 idx, Bx &a_out,
                                         Bx &bx) const {
    requireMaskList(*context_, a_in);
    impl_->multiSecret().lightLeftRotateMSRLWE(maskOf(a_in), handleListOf(bx_in), idx,
                                               maskOf(a_out), handleListOf(bx));
}
void HomEvaluator::modDownBxAndSum(const Bx &bx, const CiphertextMSRLWE &ct,
                                   CiphertextMSRLWE &out) const {
    impl_->multiSecret().modDownBxAndSum(handleListOf(bx), ct, out);
}
void HomEvaluator::innerProductMSRLWE(std::vector<Plaintext>::const_iterator first,
                                      std::vector<Plaintext>::const_iterator last,
                                      std::vector<CiphertextMSRLWE>::const_iterator cts,
                                      CiphertextMSRLWE &out) const {
    impl_->multiSecret().innerProductMSRLWE(first, last, cts, out, ProductScale::Landed);
}

} // namespace Quelt
