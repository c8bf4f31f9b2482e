// The fast removeI road: its enable operations, the two masks, the embedding
// of a CoeffToSlot result into the conjugate-invariant ring, the conversion
// of a conjugate-invariant result back to complex form, and the part of a
// ring or multi-secret bootstrap after CoeffToSlot.

#include "boot/FastRemoveIRoad.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/MultiSecretConverter.hpp"
#include "Quelt/RingPacker.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/BootCore.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "conversion/RingSwitcher.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "keys/RingSwitchKeyAccess.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;

// A message over ctx's full slots: 1 on the first half, `second` on the
// second half.
Message halvesMessage(const std::shared_ptr<ContextContent> &ctx, std::complex<double> second) {
    const u64 log_slots = getLogFullSlots(ctx);
    Message m(log_slots);
    const u64 half = (u64{1} << log_slots) / 2;
    for (u64 i = 0; i < m.getSize(); ++i)
        m[i] = i < half ? std::complex<double>(1.0, 0.0) : second;
    return m;
}

// A ciphertext of ctx shaped like `like` (polynomial count, level, rescale
// counter, encoding), with ctx's full slot count; residues not set.
template <EncryptionType ET>
CiphertextBase<ET> shapedLike(const std::shared_ptr<ContextContent> &ctx,
                              const CiphertextBase<ET> &like) {
    CiphertextBase<ET> out(ctx, false, true);
    out.setNumPoly(like.getNumPoly());
    out.setLevel(like.getLevel());
    out.setRescaleCounter(like.getRescaleCounter());
    out.setEncodingType(like.getEncodingType());
    out.allocate(like.getDevice());
    return out;
}

} // namespace

FastRemoveIRoad::FastRemoveIRoad(std::shared_ptr<ContextContent> context,
                                 std::shared_ptr<HomEvaluatorImpl> eval)
    : context_(std::move(context)), eval_(std::move(eval)) {}

// ---- Enabling -------------------------------------------------------------------------

std::vector<Plaintext>
FastRemoveIRoad::encodePlaintextMasks(const std::shared_ptr<ContextContent> &context,
                                      const std::shared_ptr<ContextContent> &ctx_embed) {
    const EnDecoder encoder(ctx_embed);
    std::vector<Plaintext> masks;
    masks.push_back(
        encoder.encode(halvesMessage(ctx_embed, {0.0, -1.0}), getRemoveIBeginLevel(context), 0));
    masks.push_back(
        encoder.encode(halvesMessage(ctx_embed, {0.0, 1.0}), getRemoveIEndLevel(context), 0));
    return masks;
}

void FastRemoveIRoad::enable(const std::shared_ptr<ContextContent> &ctx_embed,
                             const std::shared_ptr<ContextContent> &ctx_conj_inv,
                             const RingSwitchKey &key, const RingSwitchKey &key_back,
                             const Interpolator &interp, const char *set_up) {
    // Everything that can fail runs before the first member changes; the
    // masks of an earlier call are kept.
    auto embed_evaluator = std::make_shared<HomEvaluatorImpl>(ctx_embed);
    auto key_back_copy = std::make_shared<RingSwitchKey>(key_back);
    auto interpolator = std::make_shared<Interpolator>(interp);
    std::vector<Plaintext> masks;
    if (masks_.empty())
        masks = encodePlaintextMasks(context_, ctx_embed);
    conj_inv_context_ = ctx_conj_inv;
    ring_switch_key_ = key;
    ring_switch_key_back_ = std::move(key_back_copy);
    interpolator_ = std::move(interpolator);
    embed_evaluator_ = std::move(embed_evaluator);
    set_up_ = set_up;
    if (!masks.empty()) {
        masks_by_device_ = {{kHostDevice, masks}};
        masks_ = std::move(masks);
    }
}

void FastRemoveIRoad::enableMultiSecret(const std::shared_ptr<ContextContent> &ctx_embed,
                                        const std::shared_ptr<ContextContent> &ctx_complex,
                                        const std::shared_ptr<ContextContent> &ctx_conj_inv,
                                        const RingSwitchKey &key, const RingSwitchKey &key_back,
                                        const Interpolator &interp, const char *set_up) {
    auto complex_evaluator = std::make_shared<HomEvaluatorImpl>(ctx_complex);
    enable(ctx_embed, ctx_conj_inv, key, key_back, interp, set_up);
    complex_evaluator_ = std::move(complex_evaluator);
}

// ---- The road ---------------------------------------------------------------------------

void FastRemoveIRoad::require() const {
    if (!conj_inv_context_ || !ring_switch_key_ || !ring_switch_key_back_ || !interpolator_ ||
        !embed_evaluator_ || masks_.size() != 2)
        throw RuntimeException(kFastRemoveINotEnabledMessage);
}

namespace {

u64 secretsOf(const RingSwitchKey &key) {
    return getNumSecret(detail::RingSwitchKeyAccess::key(key).getContext());
}

} // namespace

void FastRemoveIRoad::requireRing() const {
    require();
    // A ring ciphertext carries one secret: the embedding evaluator and both
    // keys switch it as one, and the interpolator reduces it as one.
    requireSetUpSecrets(getNumSecret(embed_evaluator_->getContext()), 1, "ctx_embed", set_up_,
                        kEmbedRole);
    requireSetUpSecrets(secretsOf(*ring_switch_key_), 1, "key", set_up_, kKeyRole);
    requireSetUpSecrets(secretsOf(*ring_switch_key_back_), 1, "key_back", set_up_, kKeyBackRole);
    requireSetUpSecrets(getNumSecret(detail::HomEvaluatorAccess::context(interpolator_->getEval())),
                        1, "interp", set_up_, kInterpolatorRole);
}

bool FastRemoveIRoad::hasMultiSecretState() const {
    return embed_evaluator_ && ring_switch_key_ && ring_switch_key_back_ && conj_inv_context_ &&
           masks_.size() == 2;
}

void FastRemoveIRoad::requireMultiSecret(bool conj_inv_output) const {
    if (!hasMultiSecretState())
        throw RuntimeException(kNoFastRemoveIStateMessage);
    if (!conj_inv_output && !complex_evaluator_)
        throw RuntimeException(kNoComplexEvaluatorMessage);
    // The bootstrapped ciphertext carries the bootstrapper's secrets into the
    // embedding ring, its key switch and the conjugate-invariant ring; the
    // split results carry one secret back through the complex evaluator and
    // the second key.
    const u64 secrets = getNumSecret(context_);
    requireSetUpSecrets(getNumSecret(embed_evaluator_->getContext()), secrets, "ctx_embed", set_up_,
                        kEmbedRole);
    if (!conj_inv_output)
        requireSetUpSecrets(getNumSecret(complex_evaluator_->getContext()), 1, "ctx_complex",
                            set_up_, kComplexRole);
    requireSetUpSecrets(getNumSecret(conj_inv_context_), secrets, "ctx_conj_inv", set_up_,
                        kConjInvRole);
    requireSetUpSecrets(secretsOf(*ring_switch_key_), secrets, "key", set_up_, kKeyRole);
    if (!conj_inv_output)
        requireSetUpSecrets(secretsOf(*ring_switch_key_back_), 1, "key_back", set_up_,
                            kKeyBackRole);
}

template <EncryptionType ET>
CiphertextBase<ET> FastRemoveIRoad::embedMaskedRealParts(const CiphertextBase<ET> &t) const {
    const HomEvaluatorImpl &embed = *embed_evaluator_;
    const std::shared_ptr<ContextContent> &ctx_embed = embed.getContext();
    const std::vector<Plaintext> &masks = masks_by_device_.at(t.getDevice());

    // Into the ring of twice the degree: X -> Y^2 on the NTT words, then the
    // switch from s(Y^2) to that ring's own secret.
    CiphertextBase<ET> u = shapedLike(ctx_embed, t);
    const RingSwitcher switcher;
    for (u64 k = 0; k < t.getNumPoly(); ++k)
        switcher.embedNTT(context_, t.getPoly(k), ctx_embed, u.getPoly(k));
    auto &key = detail::RingSwitchKeyAccess::key(*ring_switch_key_);
    if constexpr (ET == EncryptionType::RLWE)
        embed.rotations().switchKey(u, key, u, true);
    else
        embed.multiSecret().switchKeyMSRLWE(u, key, u);

    // Mask 0 and the conjugate (the embedding ring's secret is invariant
    // under Y -> Y^-1, so no key is needed): [2 Re z, 2 Im z].
    embed.constants().mult(u, masks[0], u);
    CiphertextBase<ET> w = shapedLike(ctx_embed, u);
    const PrimeModuli &chain = ctx_embed->getPrimeModuli();
    for (u64 k = 0; k < u.getNumPoly(); ++k)
        chain.frobeniusMapInNTT<false>(u.getPoly(k), -1, w.getPoly(k));
    w.setLogSlots(u.getLogSlots());
    embed.add(u, w, u);

    CiphertextBase<ET> r = shapedLike(conj_inv_context_, u);
    RingPacker().conversionToReal(u, r);
    return r;
}

template RingCiphertext FastRemoveIRoad::embedMaskedRealParts(const RingCiphertext &) const;
template CiphertextMSRLWE FastRemoveIRoad::embedMaskedRealParts(const CiphertextMSRLWE &) const;

void FastRemoveIRoad::convertConjugateInvariantCiphertextToComplex(
    const RingCiphertext &r, RingCiphertext &out, const HomEvaluatorImpl &evaluator) const {
    require();
    const std::vector<Plaintext> &masks = masks_by_device_.at(r.getDevice());
    RingCiphertext v = shapedLike(evaluator.getContext(), r);
    RingPacker().conversionToComplex(r, v);
    evaluator.constants().mult(v, masks[1], v);
    evaluator.rotations().switchKey(v, detail::RingSwitchKeyAccess::key(*ring_switch_key_back_), v,
                                    true);
    RingCiphertext half(out.getContext(), false, true);
    evaluator.rotations().convertToHalfDeg(v, half);
    out = std::move(half);
}

// ---- The road after CoeffToSlot -----------------------------------------------------

RingCiphertext FastRemoveIRoad::finishBootstrap(RingCiphertext t, u64 log_slots, double scale,
                                                bool keep_real) const {
    eval_->levels().rescale(t);
    RingCiphertext r = embedMaskedRealParts(t);
    interpolator_->removeI(r, r, scale);
    if (keep_real)
        return r;
    RingCiphertext result(context_, false, true);
    convertConjugateInvariantCiphertextToComplex(r, result, *embed_evaluator_);
    result.setLogSlots(log_slots);
    return result;
}

std::vector<RingCiphertext> FastRemoveIRoad::finishBootstrapMSRLWE(
    CiphertextMSRLWE t, const MStoSSKeyBundle &bundle, const Interpolator &interp,
    const std::shared_ptr<ContextContent> &out_context, double scale, bool conj_inv_output) const {
    eval_->levels().rescale(t);

    // [2 Re z, 2 Im z] of every secret in the conjugate-invariant ring.
    const CiphertextMSRLWE r = embedMaskedRealParts(t);
    std::vector<RingCiphertext> reduced;
    MultiSecretConverter().MStoSS(r, bundle, detail::HomEvaluatorAccess::context(interp.getEval()),
                                  reduced);

    std::vector<RingCiphertext> results;
    results.reserve(reduced.size());
    for (RingCiphertext &c : reduced) {
        interp.removeI(c, c, scale);
        if (conj_inv_output) {
            results.push_back(std::move(c));
            continue;
        }
        RingCiphertext o(out_context, false, true);
        convertConjugateInvariantCiphertextToComplex(c, o, *complex_evaluator_);
        results.push_back(std::move(o));
    }
    return results;
}

} // namespace Quelt
