#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/Plaintext.hpp"
#include "eval/ProductLanding.hpp"
#include "foundation/WordArith.hpp"

#include <cstdint>
#include <vector>

namespace Quelt {

class EvaluationKey;
struct EvaluatorCore;
class LevelEvaluator;
class Polynomial;
class PolynomialVector;
class RotationEvaluator;

// The messages the multi-secret part throws.
struct MultiSecretMessages {
    static constexpr const char *kSizeShouldBe = "Size should be ";
    static constexpr const char *kMsHoistedSize =
        "[HomEvaluatorImpl/leftRotateMSRLWE] Ctxt vec size should be ";
    static constexpr const char *kMsRotSumSize =
        "[HomEvaluatorImpl/rotSumMSRLWE] Ctxt vec size should be ";
    static constexpr const char *kMsRotSumSizes =
        "[HomEvaluatorImpl/rotSumMSRLWE] ctxt and rot_idx have different size.";
    static constexpr const char *kMsRotSumEmpty =
        "[HomEvaluatorImpl/rotSumMSRLWE] The list of ciphertexts is empty";
    static constexpr const char *kLazyRightZero =
        "[HomEvaluatorImpl/lazyRightRotateMSRLWE] rot idx shouldn't be 0";
    static constexpr const char *kBxSizeIncompatible =
        "[HomEvalImpl/modDownBxAndSum] The size of Bx polyvector and MSRLWE ciphertexts are "
        "incompatible.";
    static constexpr const char *kBxLevelIncompatible =
        "[HomEvalImpl/modDownBxAndSum] The Bx polyvector and the MSRLWE ciphertext are at "
        "different levels.";
    static constexpr const char *kMsInnerProductLength =
        "[HomEvaluatorImpl/innerProductMSRLWE] The length of the ciphertext should be ";
    static constexpr const char *kMsInnerProductLengthNow = "but now";
    // The ring inner product's (HomEvaluatorImpl::innerProduct), and the
    // same refusals of innerProductMSRLWE.
    static constexpr const char *kInnerProductPlaintextBelow =
        "[innerProduct] A plaintext is below the level of the ciphertexts";
    static constexpr const char *kInnerProductPlaintextOtherScale =
        "[innerProduct] A plaintext is above the level of the ciphertexts with another scale";
    static constexpr const char *kMsInnerProductPlaintextBelow =
        "[innerProductMSRLWE] A plaintext is below the level of the ciphertexts";
    static constexpr const char *kMsInnerProductPlaintextOtherScale =
        "[innerProductMSRLWE] A plaintext is above the level of the ciphertexts with another "
        "scale";
    static constexpr const char *kMsInnerProductEmpty =
        "[HomEvaluatorImpl/innerProductMSRLWE] The range of plaintexts is empty";
    static constexpr const char *kSplitShort =
        "[HomEvaluatorImpl/splitMSRLWECiphertext] The output vectors hold fewer polynomials than "
        "the mask and the bodies of the ciphertext";
    static constexpr const char *kCombineShort =
        "[HomEvaluatorImpl/combineMSRLWECiphertext] The input vectors hold fewer polynomials than "
        "the mask and the bodies of the ciphertext";
    static constexpr const char *kLazyBxShort =
        "[HomEvaluatorImpl/lazyLeftRotateMSRLWE] The Bx polyvector holds fewer polynomials than "
        "the ciphertext has bodies";
    static constexpr const char *kLightMaskInBx =
        "[HomEvaluatorImpl/lightLeftRotateMSRLWE] The mask must not be a polynomial of the Bx "
        "polyvector";
    static constexpr const char *kLightBxShort =
        "[HomEvaluatorImpl/lightLeftRotateMSRLWE] The Bx polyvector holds fewer polynomials than "
        "the context has secrets";
};

// A multi-secret ciphertext of k secrets holds the bodies b_0 .. b_(k-1)
// in polynomials 0 .. k-1 and the shared mask a last; secret j decrypts
// b_j + a s_j. It may carry fewer bodies than the context has secrets (a
// short ciphertext): k is the ciphertext's getNumSecret wherever one is
// given, the context's number of secrets otherwise. Only the mask is
// key-switched; the bodies follow by the automorphism. Every key switch
// goes through KeySwitcher::multEvalKeyMSRLWE. An operation refused by
// its checks leaves its outputs as they were (the light rotation has
// resized its bx). Rotation amounts are taken modulo N/2, so 0 and N/2
// give copies.
//
// The class is built on an evaluator core, of which it uses the context, the
// key pack and the key switcher, on the level part (alignLevels of rotation
// sums) and on the rotation part (amounts, Galois exponents, rotation keys
// and the automorphisms of polynomials); the unchecked sums are steps of
// eval/EvaluatorSteps.hpp. It keeps no state of its own.
class MultiSecretEvaluator : public MultiSecretMessages {
public:
    using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
    using MsCiphertextIterator = std::vector<MsCiphertext>::const_iterator;
    using PlaintextIterator = std::vector<Plaintext>::const_iterator;

    // core, levels and rotations must outlive the multi-secret evaluator.
    MultiSecretEvaluator(const EvaluatorCore &core, const LevelEvaluator &levels,
                         const RotationEvaluator &rotations);
    MultiSecretEvaluator(const MultiSecretEvaluator &) = delete;
    MultiSecretEvaluator &operator=(const MultiSecretEvaluator &) = delete;

    // ax.poly[0] = the mask, bx.poly[i] = body i (i < k), deep copies; the
    // vectors must already hold them (kSplitShort). combine: the reverse into
    // ct's polynomials (kCombineShort); ct keeps its context and metadata.
    void splitMSRLWECiphertext(const MsCiphertext &ct, PolynomialVector &ax,
                               PolynomialVector &bx) const;
    void combineMSRLWECiphertext(const PolynomialVector &ax, const PolynomialVector &bx,
                                 MsCiphertext &ct) const;

    // Slots of every secret rotated left (right) by idx. The slot-encoding
    // check, then the key for the ciphertext's digit count from the key pack
    // or, when absent, the key pack's decomposition into held keys (as
    // RotationEvaluator::leftRotationSteps: the key pack's message when idx
    // is out of reach); kLeftRotKeyMissing + idx when the key cannot be
    // given.
    void leftRotateMSRLWE(const MsCiphertext &ct, u64 idx, MsCiphertext &out) const;
    void rightRotateMSRLWE(const MsCiphertext &ct, u64 idx, MsCiphertext &out) const;
    // Hoisted: outs is replaced by idxs.size() results, outs[i] the rotation
    // by idxs[i], sharing one mod-up of the mask. The slot-encoding check,
    // kMsHoistedSize + (k + 1) unless ct holds k + 1 polynomials, then per
    // index kLeftRotKeyMissing + idx (no decomposition).
    void leftRotateMSRLWE(const MsCiphertext &ct, const std::vector<u64> &idxs,
                          std::vector<MsCiphertext> &outs) const;
    // Every slot conjugated: the slot-encoding check, then kConjKeyMissing.
    void conjugateMSRLWE(const MsCiphertext &ct, MsCiphertext &out) const;
    // ct switched by the key: the slot-encoding check, then kSizeShouldBe +
    // (k + 1) unless ct holds k + 1 polynomials.
    void switchKeyMSRLWE(const MsCiphertext &ct, EvaluationKey &key, MsCiphertext &out) const;
    // out = the sum of cts[i] rotated left by idxs[i], one division by P for
    // the whole sum; out may be any of cts. kMsRotSumEmpty, the
    // slot-encoding check of cts[0], per ciphertext checkPrecondition
    // against cts[0] and kMsRotSumSize + (k + 1), kMsRotSumSizes, then per
    // non-zero index kLeftRotKeyMissing + idx.
    void rotSumMSRLWE(const std::vector<MsCiphertext> &cts, const std::vector<u64> &idxs,
                      MsCiphertext &out) const;

    // Lazy rotation: out holds the rotated bodies and the switched mask, bx
    // (which must hold k polynomials, kLazyBxShort) the switched body parts
    // over the extended basis, not yet divided by P. The slot-encoding
    // check, kLazyBxShort; 0 copies ct and leaves bx; the key pack is moved
    // to ct's device, then kLeftRotKeyMissing + idx and the pack's sentence
    // when the key is not held (no decomposition; RotationMessages).
    void lazyLeftRotateMSRLWE(const MsCiphertext &ct, u64 idx, MsCiphertext &out,
                              PolynomialVector &bx) const;
    // The chain form: bx = the new parts plus bx_in rotated along (bx_in may
    // be bx; it must hold k polynomials, kLazyBxShort). 0 copies ct and bx_in.
    void lazyLeftRotateMSRLWE(const MsCiphertext &ct, const PolynomialVector &bx_in, u64 idx,
                              MsCiphertext &out, PolynomialVector &bx) const;
    // Right rotations by N/2 - idx. The single form refuses 0 and N/2
    // (kLazyRightZero); the chain form copies ct and bx_in for them.
    void lazyRightRotateMSRLWE(const MsCiphertext &ct, u64 idx, MsCiphertext &out,
                               PolynomialVector &bx) const;
    void lazyRightRotateMSRLWE(const MsCiphertext &ct, const PolynomialVector &bx_in, u64 idx,
                               MsCiphertext &out, PolynomialVector &bx) const;
    // Light rotation of a lone mask: a_out the switched mask, bx resized to
    // the context's k and given the switched body parts over the extended
    // basis. The full key (digit count 0) is asked for: kLeftRotKeyMissing +
    // idx and the pack's sentence when it is not held. 0 copies a_in (bx
    // resized). Neither mask may be a polynomial of bx (kLightMaskInBx), which
    // is resized. The chain form adds bx_in rotated along (kLightBxShort
    // unless it holds k polynomials) and copies a_in and bx_in for 0.
    void lightLeftRotateMSRLWE(const Polynomial &a_in, u64 idx, Polynomial &a_out,
                               PolynomialVector &bx) const;
    void lightLeftRotateMSRLWE(const Polynomial &a_in, const PolynomialVector &bx_in, u64 idx,
                               Polynomial &a_out, PolynomialVector &bx) const;
    // out = ct with bx / P added to its bodies, ct's rescale counter kept:
    // kBxSizeIncompatible unless bx holds ct's k polynomials.
    void modDownBxAndSum(const PolynomialVector &bx, const MsCiphertext &ct,
                         MsCiphertext &out) const;
    // out = the sum of first[i] times cts[i], polynomial by polynomial.
    // kMsInnerProductEmpty; per term kMsInnerProductLength + (k + 1) +
    // kMsInnerProductLengthNow + its count, and the slot-encoding check;
    // "Operands are in different devices." and the unsupported-device
    // message; "Operands have different levels."; per term the evaluator's
    // secrets, NTT form of the plaintext, kMsInnerProductPlaintextBelow and
    // kMsInnerProductPlaintextOtherScale. out changes only when the sum is
    // made.
    // Under Landed (the public operation), the plaintext rule of the ring
    // inner product, term by term ("[innerProductMSRLWE] ..."), before out
    // changes; the bootstrapper's sums keep their scale (Kept).
    void innerProductMSRLWE(PlaintextIterator first, PlaintextIterator last,
                            MsCiphertextIterator cts, MsCiphertext &out,
                            ProductScale scale = ProductScale::Kept) const;

private:
    // The mask of ct (polynomial k) rotated by a reduced amount (g its
    // exponent; -1 conjugates) into a fresh polynomial.
    Polynomial automorphismOfMask(const MsCiphertext &ct, u64 k, std::int64_t g) const;
    // out = the switched parts `res` divided by P, plus bodies 0 .. k-1 of ct
    // under the automorphism X -> X^g (g = 1: as they stand); ct's log slots,
    // counter and encoding. out may be ct.
    void finishMSRLWE(const MsCiphertext &res, const MsCiphertext &ct, u64 k, std::int64_t g,
                      MsCiphertext &out) const;
    // The lazy rotation by a reduced, non-zero amount, after its checks.
    void lazyRotateChecked(const MsCiphertext &ct, u64 k, u64 amount, MsCiphertext &out,
                           PolynomialVector &bx) const;

    const EvaluatorCore &core_;
    const LevelEvaluator &levels_;
    const RotationEvaluator &rotations_;
};

} // namespace Quelt
