#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Device.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "foundation/WordArith.hpp"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Quelt {

class ContextContent;
class HomEvaluatorImpl;
class Interpolator;
class MStoSSKeyBundle;

// The state and the ring mechanics of the fast removeI road of a
// bootstrapper over `context` (a context with isReRemoveI). The complex
// bootstrap reduces in the conjugate-invariant ring: the CoeffToSlot result is
// embedded into the ring of twice the degree (its N/2 slots then appear twice
// among the N slots there), switched to that ring's secret, multiplied by
// mask 0 (1 on the first N/2 slots, -i on the second) and added to its
// key-free conjugate, which leaves [2 Re z, 2 Im z] as N real slots. These
// move into the conjugate-invariant ring, where the Interpolator reduces
// them; the way back multiplies by mask 1 (1 and +i) and halves the degree,
// which adds the two halves into z.
//
// The road runs the part of a bootstrap after CoeffToSlot, for ring and
// multi-secret ciphertexts, on the bootstrapper's evaluator (`eval`) and its
// own state. Empty until an enable operation runs. Nothing here takes a lock: enabling
// must not run while another thread bootstraps.
class FastRemoveIRoad {
public:
    static constexpr const char *kFastRemoveINotEnabledMessage =
        "[Bootstrapper] The fast removeI road needs its contexts, keys and interpolator: call "
        "enableFastRemoveI first";
    static constexpr const char *kNoComplexEvaluatorMessage =
        "[Bootstrapper] The complex evaluator is not set: run enableFastRemoveIMSRLWE first";
    static constexpr const char *kNoFastRemoveIStateMessage =
        "[Bootstrapper] The fast removeI state is not set: run enableFastRemoveIMSRLWE first";

    // The enable operations, as the refusals of their arguments name them.
    static constexpr const char *kEnableFastRemoveI = "enableFastRemoveI";
    static constexpr const char *kEnableFastRemoveIMSRLWE = "enableFastRemoveIMSRLWE";
    static constexpr const char *kEnableOutsourcedFastRemoveIMSRLWE =
        "enableOutsourcedFastRemoveIMSRLWE";
    // What the road does with each argument, for requireSetUpSecrets.
    static constexpr const char *kEmbedRole =
        "fast removeI road embeds the bootstrapped ciphertext in its ring";
    static constexpr const char *kComplexRole =
        "fast removeI road brings the single-secret results back in its ring";
    static constexpr const char *kConjInvRole =
        "fast removeI road reduces the bootstrapped ciphertext in its ring";
    static constexpr const char *kKeyRole =
        "fast removeI road switches the embedded ciphertext with it";
    static constexpr const char *kKeyBackRole =
        "fast removeI road switches the results back with it";
    static constexpr const char *kInterpolatorRole =
        "fast removeI road reduces the ring ciphertext with it";

    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;

    FastRemoveIRoad(std::shared_ptr<ContextContent> context,
                    std::shared_ptr<HomEvaluatorImpl> eval);

    // Stores, replacing earlier values: the conjugate-invariant context, the
    // two ring-switch keys (into the embedding ring's secret and back), a
    // copy of the interpolator and a new evaluator over ctx_embed; then the
    // masks for ctx_embed unless masks were made before. The masks are
    // encoded before anything is stored, so a failure changes nothing.
    // Nothing about the arguments is checked here: the bootstraps check the
    // secret counts of those they read, naming `set_up`, the call the caller
    // made.
    void enable(const std::shared_ptr<ContextContent> &ctx_embed,
                const std::shared_ptr<ContextContent> &ctx_conj_inv, const RingSwitchKey &key,
                const RingSwitchKey &key_back, const Interpolator &interp,
                const char *set_up = kEnableFastRemoveI);
    // The same, plus a new evaluator over ctx_complex (made first).
    void enableMultiSecret(const std::shared_ptr<ContextContent> &ctx_embed,
                           const std::shared_ptr<ContextContent> &ctx_complex,
                           const std::shared_ptr<ContextContent> &ctx_conj_inv,
                           const RingSwitchKey &key, const RingSwitchKey &key_back,
                           const Interpolator &interp,
                           const char *set_up = kEnableFastRemoveIMSRLWE);
    // The two masks of a bootstrapper over `context`, encoded for ctx_embed:
    // {1 ... 1, -i ... -i} at context's remove-I begin level and
    // {1 ... 1, +i ... +i} at its end level, over ctx_embed's full slots in
    // halves of equal size.
    static std::vector<Plaintext>
    encodePlaintextMasks(const std::shared_ptr<ContextContent> &context,
                         const std::shared_ptr<ContextContent> &ctx_embed);

    // Throws kFastRemoveINotEnabledMessage unless an enable operation ran.
    void require() const;
    // What the ring road reads, before its front half: require(), then the
    // secret count of each argument it reads, that of a ring ciphertext (one):
    // ctx_embed, key, key_back and the interpolator, in that order
    // (requireSetUpSecrets). ctx_conj_inv only carries the reduced
    // ciphertext, whatever its count.
    void requireRing() const;
    // What the multi-secret road reads (it reduces with the caller's
    // Interpolator): the embedding evaluator, both keys, the
    // conjugate-invariant context and the two masks.
    bool hasMultiSecretState() const;
    // The multi-secret state (kNoFastRemoveIStateMessage) and, for complex
    // results, the complex evaluator (kNoComplexEvaluatorMessage); then the
    // secret counts (requireSetUpSecrets), in the order of the arguments:
    // ctx_embed, ctx_conj_inv and key of the bootstrapper's secrets, and for
    // complex results ctx_complex and key_back of one secret (the
    // interpolator is not read here).
    void requireMultiSecret(bool conj_inv_output) const;

    // ---- The road after CoeffToSlot -------------------------------------------------

    // t (CoeffToSlot's result, one rescale pending) rescaled, its real parts
    // moved into the conjugate-invariant ring (embedMaskedRealParts) and
    // reduced by the road's interpolator, times scale. With keep_real that
    // conjugate-invariant ciphertext of [Re m, Im m]; otherwise m back in the
    // bootstrapper's context with `log_slots`. The caller checks
    // requireRing() before its front half.
    RingCiphertext finishBootstrap(RingCiphertext t, u64 log_slots, double scale,
                                   bool keep_real) const;
    // The multi-secret form: t rescaled, moved into the conjugate-invariant
    // ring, split into single-secret ciphertexts of interp's context (bundle)
    // and reduced by interp, times scale; each then as it is
    // (conj_inv_output) or back in out_context through the complex
    // evaluator. The caller checks requireMultiSecret first.
    std::vector<RingCiphertext>
    finishBootstrapMSRLWE(CiphertextMSRLWE t, const MStoSSKeyBundle &bundle,
                          const Interpolator &interp,
                          const std::shared_ptr<ContextContent> &out_context, double scale,
                          bool conj_inv_output) const;

    // The shared middle of both fast roads (RLWE and MSRLWE): the rescaled
    // CoeffToSlot result t embedded into the ring of twice the degree,
    // switched to that ring's secret, times mask 0 (the mask list of t's
    // device: std::out_of_range "map::at" for a device without masks), plus
    // its key-free conjugate, and moved into the conjugate-invariant ring as
    // the real slots [2 Re z, 2 Im z].
    template <EncryptionType ET>
    CiphertextBase<ET> embedMaskedRealParts(const CiphertextBase<ET> &t) const;
    // A conjugate-invariant ciphertext r of [Re m, Im m] back to m in out's
    // context: into the embedding ring, times mask 1 (the mask list of r's
    // device), switched back with the second key, and halved in degree by
    // `evaluator` (of the embedding context). Refuses an empty road first.
    void convertConjugateInvariantCiphertextToComplex(const CiphertextBase<EncryptionType::RLWE> &r,
                                                      CiphertextBase<EncryptionType::RLWE> &out,
                                                      const HomEvaluatorImpl &evaluator) const;

    const std::shared_ptr<ContextContent> &getConjInvContext() const { return conj_inv_context_; }
    const std::shared_ptr<HomEvaluatorImpl> &getEmbedEvaluator() const { return embed_evaluator_; }
    const std::shared_ptr<HomEvaluatorImpl> &getComplexEvaluator() const {
        return complex_evaluator_;
    }
    const std::shared_ptr<Interpolator> &getInterpolator() const { return interpolator_; }
    const std::vector<Plaintext> &getMasks() const { return masks_; }
    const std::map<Device, std::vector<Plaintext>> &getMasksByDevice() const {
        return masks_by_device_;
    }

private:
    std::shared_ptr<ContextContent> context_;
    std::shared_ptr<HomEvaluatorImpl> eval_;
    std::shared_ptr<ContextContent> conj_inv_context_;
    std::optional<RingSwitchKey> ring_switch_key_;
    std::shared_ptr<RingSwitchKey> ring_switch_key_back_;
    std::shared_ptr<Interpolator> interpolator_;
    std::shared_ptr<HomEvaluatorImpl> embed_evaluator_;
    std::shared_ptr<HomEvaluatorImpl> complex_evaluator_;
    // The mask plaintexts, and their copies per device.
    std::vector<Plaintext> masks_;
    std::map<Device, std::vector<Plaintext>> masks_by_device_;
    // The enable operation the caller made, named by the refusals of its
    // arguments.
    const char *set_up_ = kEnableFastRemoveI;
};

} // namespace Quelt
