/*
 * Forwards every operation of the public evaluator to a HomEvaluatorImpl made at construction and
 * held in impl_, with the context kept beside it in context_. Negation, sums and differences go to
 * the implementation's own methods. Products with constants, messages and plaintexts go through
 * its constants() part. Rescaling, level changes, discretization and the modulus and context
 * switches go through its levels() part. Each product and levelDownOne here passes
 * ProductScale::Landed, so callers of this class cannot ask for another product scale.
 */
#include "Quelt/HomEvaluator.hpp"

#include "eval/HomEvaluatorImpl.hpp"

namespace Quelt {

// Only the context reaches the implementation; which evaluation keys it then has is decided by
// HomEvaluatorImpl.
HomEvaluator::HomEvaluator(const std::shared_ptr<ContextContent> &context)
    : context_(context), impl_(std::make_shared<HomEvaluatorImpl>(context)) {}

// The key directory path is passed on unchanged; reading and checking the keys is the
// implementation's work.
HomEvaluator::HomEvaluator(const std::shared_ptr<ContextContent> &context,
                           const std::string &keyDirPath)
    : context_(context), impl_(std::make_shared<HomEvaluatorImpl>(context, keyDirPath)) {}

// The pack is passed by reference and the implementation takes its own KeyPack from it; an
// EvaluatorCore built on that pack refuses one whose context disagrees with this one
// (kKeyPackContext).
HomEvaluator::HomEvaluator(const std::shared_ptr<ContextContent> &context, const KeyPack &keyPack)
    : context_(context), impl_(std::make_shared<HomEvaluatorImpl>(context, keyPack)) {}

// Negation is offered for RLWE and MLWE ciphertexts only.
void HomEvaluator::negate(const Ciphertext &ct, Ciphertext &out) const { impl_->negate(ct, out); }
void HomEvaluator::negate(const CiphertextMLWE &ct, CiphertextMLWE &out) const {
    impl_->negate(ct, out);
}
// Of the ciphertext sums, steps::add refuses operands of other contexts or forms and brings the
// higher-level operand down to the lower level unless one is mod-up.
void HomEvaluator::add(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const {
    impl_->add(a, b, out);
}
void HomEvaluator::add(const CiphertextMLWE &a, const CiphertextMLWE &b,
                       CiphertextMLWE &out) const {
    impl_->add(a, b, out);
}
// Multi-secret ciphertexts have a sum but no difference among these overloads; operands with
// different body counts keep only the bodies both carry, with the masks summed last.
void HomEvaluator::add(const CiphertextMSRLWE &a, const CiphertextMSRLWE &b,
                       CiphertextMSRLWE &out) const {
    impl_->add(a, b, out);
}
void HomEvaluator::sub(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const {
    impl_->sub(a, b, out);
}
void HomEvaluator::sub(const CiphertextMLWE &a, const CiphertextMLWE &b,
                       CiphertextMLWE &out) const {
    impl_->sub(a, b, out);
}
// Each ciphertext-and-constant sum and difference exists for a Complex, a Message and a Plaintext,
// in RLWE and MLWE forms only.
void HomEvaluator::add(const Ciphertext &ct, const Complex &c, Ciphertext &out) const {
    impl_->add(ct, c, out);
}
void HomEvaluator::add(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const {
    impl_->add(ct, c, out);
}
void HomEvaluator::add(const Ciphertext &ct, const Message &msg, Ciphertext &out) const {
    impl_->add(ct, msg, out);
}
void HomEvaluator::add(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const {
    impl_->add(ct, msg, out);
}
void HomEvaluator::add(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const {
    impl_->add(ct, ptxt, out);
}
void HomEvaluator::add(const CiphertextMLWE &ct, const Plaintext &ptxt, CiphertextMLWE &out) const {
    impl_->add(ct, ptxt, out);
}
void HomEvaluator::sub(const Ciphertext &ct, const Complex &c, Ciphertext &out) const {
    impl_->sub(ct, c, out);
}
void HomEvaluator::sub(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const {
    impl_->sub(ct, c, out);
}
void HomEvaluator::sub(const Ciphertext &ct, const Message &msg, Ciphertext &out) const {
    impl_->sub(ct, msg, out);
}
void HomEvaluator::sub(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const {
    impl_->sub(ct, msg, out);
}
void HomEvaluator::sub(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const {
    impl_->sub(ct, ptxt, out);
}
void HomEvaluator::sub(const CiphertextMLWE &ct, const Plaintext &ptxt, CiphertextMLWE &out) const {
    impl_->sub(ct, ptxt, out);
}
// Landed asks for the product to end on the default scale of the level below once its owed
// rescaling is paid.
void HomEvaluator::mult(const Ciphertext &ct, const Complex &c, Ciphertext &out) const {
    impl_->constants().mult(ct, c, out, ProductScale::Landed);
}
void HomEvaluator::mult(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const {
    impl_->constants().mult(ct, c, out, ProductScale::Landed);
}
void HomEvaluator::mult(const Ciphertext &ct, const Message &msg, Ciphertext &out) const {
    impl_->constants().mult(ct, msg, out, ProductScale::Landed);
}
void HomEvaluator::mult(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const {
    impl_->constants().mult(ct, msg, out, ProductScale::Landed);
}
void HomEvaluator::mult(const CiphertextMSRLWE &ct, const Message &msg,
                        CiphertextMSRLWE &out) const {
    impl_->constants().mult(ct, msg, out, ProductScale::Landed);
}
void HomEvaluator::mult(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const {
    impl_->constants().mult(ct, ptxt, out, ProductScale::Landed);
}
void HomEvaluator::mult(const CiphertextMLWE &ct, const Plaintext &ptxt,
                        CiphertextMLWE &out) const {
    impl_->constants().mult(ct, ptxt, out, ProductScale::Landed);
}
void HomEvaluator::mult(const CiphertextMSRLWE &ct, const Plaintext &ptxt,
                        CiphertextMSRLWE &out) const {
    impl_->constants().mult(ct, ptxt, out, ProductScale::Landed);
}
// No multi-secret overload is offered for the imaginary unit.
void HomEvaluator::multImagUnit(const Ciphertext &ct, Ciphertext &out) const {
    impl_->constants().multImagUnit(ct, out);
}
void HomEvaluator::multImagUnit(const CiphertextMLWE &ct, CiphertextMLWE &out) const {
    impl_->constants().multImagUnit(ct, out);
}
// After the context check the integer product is exact: a copy for k = 1, a negation for -1, a
// word product for k above 1 and residues of k below -1.
void HomEvaluator::multInteger(const Ciphertext &ct, std::int64_t k, Ciphertext &out) const {
    impl_->constants().multInteger(ct, k, out);
}
void HomEvaluator::multInteger(const CiphertextMLWE &ct, std::int64_t k,
                               CiphertextMLWE &out) const {
    impl_->constants().multInteger(ct, k, out);
}
void HomEvaluator::multInteger(const CiphertextMSRLWE &ct, std::int64_t k,
                               CiphertextMSRLWE &out) const {
    impl_->constants().multInteger(ct, k, out);
}
// The product is not rescaled; its counter is one higher. For a ciphertext at level 5 owing 1
// rescaling, the constant is encoded at the scale of level 4 and the result owes 2.
void HomEvaluator::multWithoutRescale(const Ciphertext &ct, const Complex &c,
                                      Ciphertext &out) const {
    impl_->constants().multWithoutRescale(ct, c, out, ProductScale::Landed);
}
void HomEvaluator::multWithoutRescale(const CiphertextMLWE &ct, const Complex &c,
                                      CiphertextMLWE &out) const {
    impl_->constants().multWithoutRescale(ct, c, out, ProductScale::Landed);
}
void HomEvaluator::multWithoutRescale(const Ciphertext &ct, const Plaintext &ptxt,
                                      Ciphertext &out) const {
    impl_->constants().multWithoutRescale(ct, ptxt, out, ProductScale::Landed);
}
void HomEvaluator::multWithoutRescale(const CiphertextMLWE &ct, const Plaintext &ptxt,
                                      CiphertextMLWE &out) const {
    impl_->constants().multWithoutRescale(ct, ptxt, out, ProductScale::Landed);
}
void HomEvaluator::multWithoutRescale(const CiphertextMSRLWE &ct, const Plaintext &ptxt,
                                      CiphertextMSRLWE &out) const {
    impl_->constants().multWithoutRescale(ct, ptxt, out, ProductScale::Landed);
}
// Rescaling works in place, so these overloads take the ciphertext by non-const reference.
void HomEvaluator::rescale(Ciphertext &ct) const { impl_->levels().rescale(ct); }
void HomEvaluator::rescale(CiphertextMLWE &ct) const { impl_->levels().rescale(ct); }
void HomEvaluator::rescale(CiphertextMSRLWE &ct) const { impl_->levels().rescale(ct); }
// inverseRescale is offered for RLWE ciphertexts only; at or above the maximum level it is refused
// (kInverseRescaleAtTop).
void HomEvaluator::inverseRescale(Ciphertext &ct) const { impl_->levels().inverseRescale(ct); }
// A target above the current level and a nonzero rescale counter are refused, and an equal target
// gives a copy. From level 5 to 3, the ciphertext is cut to level 4, multiplied by a power of two
// and divided by q_4.
void HomEvaluator::levelDown(const Ciphertext &ct, u64 level, Ciphertext &out) const {
    impl_->levels().levelDown(ct, level, out);
}
void HomEvaluator::levelDown(const CiphertextMLWE &ct, u64 level, CiphertextMLWE &out) const {
    impl_->levels().levelDown(ct, level, out);
}
void HomEvaluator::levelDownOne(const Ciphertext &ct, Ciphertext &out) const {
    impl_->levels().levelDownOne(ct, out, ProductScale::Landed);
}
void HomEvaluator::levelDownOne(const CiphertextMLWE &ct, CiphertextMLWE &out) const {
    impl_->levels().levelDownOne(ct, out, ProductScale::Landed);
}
void HomEvaluator::levelDownOne(const CiphertextMSRLWE &ct, CiphertextMSRLWE &out) const {
    impl_->levels().levelDownOne(ct, out, ProductScale::Landed);
}
// Discretization, the base modulus switch, the context switch and modReduct are offered for RLWE
// ciphertexts only.
void HomEvaluator::discretize(Ciphertext &ct, u64 s) const { impl_->levels().discretize(ct, s); }
void HomEvaluator::baseModulusSwitch(const Ciphertext &ct, Ciphertext &out) const {
    impl_->levels().baseModulusSwitch(ct, out);
}
void HomEvaluator::switchContext(const Ciphertext &ct, Ciphertext &out) const {
    impl_->levels().switchContext(ct, out);
}
void HomEvaluator::modReduct(Ciphertext &ct) const { impl_->levels().modReduct(ct); }

} // namespace Quelt
