#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Plaintext.hpp"
#include "eval/ConstantEvaluator.hpp"
#include "eval/EvaluatorCore.hpp"
#include "eval/EvaluatorDetail.hpp"
#include "eval/HomEvaluatorMessages.hpp"
#include "eval/LevelEvaluator.hpp"
#include "eval/MultiSecretEvaluator.hpp"
#include "eval/PlainEvaluator.hpp"
#include "eval/Precondition.hpp"
#include "eval/ProductEvaluator.hpp"
#include "eval/RotationEvaluator.hpp"
#include "foundation/WordArith.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quelt {

class ContextContent;
class KeySwitcher;
class LevelledElement;
class Message;
class Polynomial;
class PolynomialVector;
class PrimeModuli;
class EvaluationKey;

// The implementation shared by copies of a HomEvaluator (and by the
// bootstrapper built on one). See include/Quelt/HomEvaluator.hpp for the
// behaviour of each operation.
//
// It owns the core its parts share (EvaluatorCore: the context, the key pack
// that supplies evaluation keys and the key switcher) and builds each part
// with the core and the parts it uses, in one direction; no part refers to
// the evaluator: levels() (LevelEvaluator: rescale, levelDown, conversions
// of ring ciphertexts), constants() (ConstantEvaluator: products with
// integers, constants, messages and plaintexts) and products()
// (ProductEvaluator: products of ring ciphertexts) on the core alone;
// rotations() (RotationEvaluator: automorphisms, key switches, hoisting) on
// the core, the levels and the constants; multiSecret()
// (MultiSecretEvaluator) on the core, the levels and the rotations; plain()
// (PlainEvaluator: messages, plaintexts, polynomial lists) on the context.
// The steps several of them share are the free functions of
// eval/EvaluatorSteps.hpp. Negation, addition and subtraction (through those
// steps) and the plaintext-weighted sums are the class's own. Callers, the
// bootstrapper's roads among them, reach every operation through this one
// object: its own members and the parts' through these accessors.
//
// Every operation is const and keeps no state; the output comes last and may
// be one of the inputs. Each operation runs its entry checks (the utils
// functions of eval/Precondition.hpp; the messages each part keeps beside
// itself, which eval/HomEvaluatorMessages.hpp gathers and the class
// inherits) in a fixed order before it writes the output. The operand checks
// of Precondition.hpp (requireContext, requireForm, requireSameForm,
// requireNTTOperand, requirePlaintextScale) name the public operation; an
// operation that calls another public one runs its own first, so that its
// name is reported. The members named ...Checked and addWithoutCheck /
// subWithoutCheck run none of them: they serve callers that have checked
// their operands. An output that is not an input and belongs to another
// context (or has another mod-up state) than the operand is replaced by a
// fresh ciphertext of the operand's context, after the checks.
class HomEvaluatorImpl : public HomEvaluatorMessages {
public:
    using i64 = std::int64_t;
    using Complex = std::complex<double>;

    // Each constructor builds the core (its key pack check, then
    // KeyPack::loadMultKey). With a context alone the key pack is empty;
    // with a path it is KeyPack(context, keyDirPath) (its checks); with a key
    // pack the evaluator shares that pack's store.
    explicit HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context);
    HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context, const std::string &keyDirPath);
    HomEvaluatorImpl(const std::shared_ptr<ContextContent> &context, KeyPack keyPack);
    // The parts refer to the core it owns: it is neither copied nor moved
    // (copies of a HomEvaluator share one).
    HomEvaluatorImpl(const HomEvaluatorImpl &) = delete;
    HomEvaluatorImpl &operator=(const HomEvaluatorImpl &) = delete;

    const std::shared_ptr<ContextContent> &getContext() const { return core_.context; }
    const KeyPack &getKeyPack() const { return core_.key_pack; }
    const std::shared_ptr<KeySwitcher> &getKeySwitcher() const { return core_.key_switcher; }
    // The context, key pack and key switcher the parts share.
    const EvaluatorCore &core() const { return core_; }

    // ---- Negation, addition and subtraction ----------------------------------

    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void negate(const CiphertextBase<ET> &ct,
                                                       CiphertextBase<ET> &out) const;

    template <EncryptionType ET>
    void add(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
             CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    void sub(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
             CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    void addWithoutCheck(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                         CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    void subWithoutCheck(const CiphertextBase<ET> &a, const CiphertextBase<ET> &b,
                         CiphertextBase<ET> &out) const;

    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void add(const CiphertextBase<ET> &ct, const Complex &c,
                                                    CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void sub(const CiphertextBase<ET> &ct, const Complex &c,
                                                    CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void add(const CiphertextBase<ET> &ct,
                                                    const Message &msg,
                                                    CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void sub(const CiphertextBase<ET> &ct,
                                                    const Message &msg,
                                                    CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void add(const CiphertextBase<ET> &ct,
                                                    const Plaintext &ptxt,
                                                    CiphertextBase<ET> &out) const;
    template <EncryptionType ET>
    requires(ET != EncryptionType::MSRLWE) void sub(const CiphertextBase<ET> &ct,
                                                    const Plaintext &ptxt,
                                                    CiphertextBase<ET> &out) const;

private:
    // Polynomial 0 of ct plus (minus) p, the others copied; metadata of ct.
    template <EncryptionType ET>
    void addToBody(const CiphertextBase<ET> &ct, const Polynomial &p, CiphertextBase<ET> &out,
                   bool subtract) const;
    // add / sub of a plaintext after their entry checks.
    template <EncryptionType ET>
    void addPlaintext(const CiphertextBase<ET> &ct, const Plaintext &ptxt, CiphertextBase<ET> &out,
                      bool subtract) const;

    EvaluatorCore core_;
    // The core's context, which the facade's own operations read.
    const std::shared_ptr<ContextContent> &context_;
    // The parts, each built on the core and on the parts before it that it
    // uses; their own state is at most a pool of scratch objects.
    PlainEvaluator plain_;
    LevelEvaluator levels_{core_};
    ConstantEvaluator constants_{core_};
    ProductEvaluator products_{core_};
    RotationEvaluator rotations_{core_, levels_, constants_};
    MultiSecretEvaluator multi_secret_{core_, levels_, rotations_};

public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using MsCiphertext = MultiSecretEvaluator::MsCiphertext;
    using MsCiphertextIterator = MultiSecretEvaluator::MsCiphertextIterator;

    // ---- Plaintext-weighted sums (HomEvaluatorInnerProduct.cpp) ---------------
    using PlaintextIterator = std::vector<Plaintext>::const_iterator;
    using RingCiphertextIterator = std::vector<RingCiphertext>::const_iterator;
    using PolynomialVectorIterator = std::vector<PolynomialVector>::const_iterator;

    // out = the sum over i of the plaintext first[i] times cts[i], both
    // polynomials in NTT form, at the ciphertexts' level with cts[0]'s log
    // slots and rescale counter 1. Throws, before out changes:
    // kInnerProductEmpty; for each term kSizeNotTwo and the slot-encoding
    // message; "Operands have different levels." when the ciphertexts'
    // levels differ; checkPrecondition of cts[0] against every ciphertext
    // and plaintext; kInnerProductPlaintextBelow; kRescaleCountersNotZero
    // unless the counters are 0; under ProductScale::Landed the landing rule
    // of the products with plaintexts (ConstantEvaluator): terms whose
    // plaintext has the default scale are refused where the rescaled sum
    // would land above the default scale of the level below, and made up
    // exactly where below it. out may be any of the ciphertexts.
    void innerProduct(PlaintextIterator first, PlaintextIterator last, RingCiphertextIterator cts,
                      RingCiphertext &out, ProductScale scale = ProductScale::Kept) const;
    // The plaintext-weighted sum of the lists bxs[i], polynomial by
    // polynomial, and the weighted sum of the automorphisms X -> X^e_i of in.
    // out takes as many polynomials as the (first) list, at its level and
    // mod-up state. kInnerProductEmpty, kEmptyPolynomialList (and
    // kExponentCount), then the messages of PrimeModuli's list sums; out is
    // not changed by a refused call.
    void innerProductBx(PlaintextIterator first, PlaintextIterator last,
                        PolynomialVectorIterator bxs, PolynomialVector &out) const;
    void frobeniusAndInnerProductBx(PlaintextIterator first, PlaintextIterator last,
                                    PolynomialVector &in, PolynomialVector &out,
                                    const std::vector<u64> &exponents) const;
    // One ciphertext: out = multWithoutRescale(cts[0], pt). More need the
    // rotate-multiply-add kernel, which this build lacks: after kMatmulEmpty
    // and the checks of multWithoutRescale they throw "Cannot support the
    // function 'rotMulAdd' in the current build configuration" and out is
    // not changed.
    void matmul(const std::vector<RingCiphertext> &cts, const Plaintext &pt, RingCiphertext &out,
                ProductScale scale = ProductScale::Kept) const;

    // ---- The parts -------------------------------------------------------------
    // Messages, plaintexts and polynomial lists (PlainOperations.cpp).
    const PlainEvaluator &plain() const { return plain_; }
    // Products of ring ciphertexts (ProductEvaluator.cpp).
    const ProductEvaluator &products() const { return products_; }
    // Levels and conversions of ring ciphertexts (LevelEvaluator.cpp).
    const LevelEvaluator &levels() const { return levels_; }
    // Products with integers, constants, messages and plaintexts
    // (ConstantEvaluator.cpp).
    const ConstantEvaluator &constants() const { return constants_; }
    // Rotations, conjugation, key switches and hoisting (RotationEvaluator.cpp).
    const RotationEvaluator &rotations() const { return rotations_; }
    // The multi-secret operations (MultiSecretEvaluator.cpp).
    const MultiSecretEvaluator &multiSecret() const { return multi_secret_; }
};

namespace detail {
// The implementation behind a HomEvaluator, for the library's own classes that
// drive an evaluator directly (the bootstrapper).
struct HomEvaluatorAccess {
    static const std::shared_ptr<HomEvaluatorImpl> &impl(const HomEvaluator &eval) {
        return eval.impl_;
    }
    static const std::shared_ptr<ContextContent> &context(const HomEvaluator &eval) {
        return eval.context_;
    }
};
} // namespace detail

} // namespace Quelt
