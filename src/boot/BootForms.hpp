#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "foundation/WordArith.hpp"

#include <utility>
#include <vector>

namespace Quelt {

class BootPipeline;
class HomEvaluatorImpl;
class Interpolator;
class MStoSSKeyBundle;
class MultiSecretRoad;
class MultiSecretSwitchKeyBundle;
class OutsourcedRoad;
struct BootCore;

// The bootstraps a caller asks for, in their forms: the entry checks, the
// choice between the road on this chain (BootPipeline, MultiSecretRoad) and
// the outsourced road once it is enabled, and the forms built on one
// bootstrap: the two-output, half (coefficient input) and extended forms of
// the ring bootstrap, and the two-output and extended forms of MStoSS and of
// the batch bootstrap. It runs on what it is built with: the core, the
// pipeline, the multi-secret road and the outsourced road.
class BootForms {
public:
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;
    using RingCiphertexts = std::vector<RingCiphertext>;
    using RingCiphertextPair = std::pair<RingCiphertexts, RingCiphertexts>;

    static constexpr const char *kCoeffEncodedMessage =
        "The operand have to encode the message on its coefficients";
    static constexpr const char *kNoOutputEvaluatorMessage =
        "[Bootstrapper] The extended bootstrap on a small parameter needs the output evaluator: "
        "run enableOutsourcing first";
    static constexpr const char *kMStoSSCoeffBootMessage =
        "bootstrapMStoSS is not supported for C2S-first bootstrap parameters";
    static constexpr const char *kAllocatedCountMessage =
        "[Bootstrapper] The number of allocated ciphertexts is not equal to the input ciphertexts";

    // The four outlive the forms.
    BootForms(const BootCore &core, const BootPipeline &pipeline,
              const MultiSecretRoad &multi_secret, const OutsourcedRoad &outsourced);
    BootForms(const BootForms &) = delete;
    BootForms &operator=(const BootForms &) = delete;

    // ---- Ring bootstraps (BootForms.cpp) ------------------------------------------

    // Slot-encoded input; the complex or the real road.
    void bootstrap(const RingCiphertext &in, RingCiphertext &out, bool complex) const;
    // Slot-encoded input; real and imaginary parts, each times `scale`.
    void bootstrap(const RingCiphertext &in, RingCiphertext &out_real, RingCiphertext &out_imag,
                   double scale) const;
    // Coefficient-encoded input (as made by levelDownAndSlotToCoeff).
    void halfBoot(const RingCiphertext &in, RingCiphertext &out, bool complex,
                  bool keep_real) const;
    void halfBoot(const RingCiphertext &in, RingCiphertext &out_real,
                  RingCiphertext &out_imag) const;
    // Two bootstraps: the first of the input scaled down by 2^e1, the second
    // of the remaining error scaled up by 2^e2 at the full slot count.
    void bootstrapExtended(const RingCiphertext &in, RingCiphertext &out, bool complex) const;
    void bootstrapExtended(const RingCiphertext &in, RingCiphertext &out_real,
                           RingCiphertext &out_imag) const;
    // The roots-of-unity bootstrap (BootPipeline) on the chosen road.
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out, double a) const;
    void integerToRootsBootstrap(const RingCiphertext &in, RingCiphertext &out_real,
                                 RingCiphertext &out_imag, double a) const;

    // One bootstrap without entry checks on the chosen road.
    void bootstrapOnce(const RingCiphertext &in, RingCiphertext &out, bool complex, double scale,
                       bool keep_real) const;
    void bootstrapTwoOutput(const RingCiphertext &in, RingCiphertext &out_real,
                            RingCiphertext &out_imag, double scale) const;

    // ---- Multi-secret and batch bootstraps (BootFormsBatch.cpp) ---------------------

    // k refreshed RLWE ciphertexts of the Interpolator's context (of the
    // output evaluator's context on the outsourced road), one per body of ms,
    // in the order of the secrets, each times scale. Refuses a
    // coefficient-bootstrapping context first.
    RingCiphertexts bootstrapMStoSS(const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle,
                                    const Interpolator &interp, double scale) const;
    // The real and imaginary parts of the results, on the output evaluator.
    // Refuses a coefficient-bootstrapping context first, as the one-output
    // form does. out_real and out_imag only give the count: empty, or one
    // entry per body of ms (kAllocatedCountMessage otherwise); the results
    // are returned.
    RingCiphertextPair bootstrapMStoSS(const CiphertextMSRLWE &ms, const MStoSSKeyBundle &bundle,
                                       const Interpolator &interp, const RingCiphertexts &out_real,
                                       const RingCiphertexts &out_imag) const;
    // The hoisted form (MultiSecretRoad::bootstrapMStoSSOptimized).
    RingCiphertexts bootstrapMStoSSOptimized(const CiphertextMSRLWE &ms,
                                             const MStoSSKeyBundle &bundle,
                                             const Interpolator &interp, double scale) const;
    // The batch roads. Every form refuses an empty list first.
    RingCiphertexts batchBootstrap(const RingCiphertexts &in,
                                   const MultiSecretSwitchKeyBundle &bundle,
                                   const Interpolator &interp, double scale,
                                   bool conj_inv_output) const;
    RingCiphertextPair batchBootstrap(const RingCiphertexts &in,
                                      const MultiSecretSwitchKeyBundle &bundle,
                                      const Interpolator &interp, const RingCiphertexts &out_real,
                                      const RingCiphertexts &out_imag) const;
    RingCiphertexts batchBootstrapExtended(const RingCiphertexts &in,
                                           const MultiSecretSwitchKeyBundle &bundle,
                                           const Interpolator &interp) const;
    // The extended batch bootstrap of half the input.
    RingCiphertexts batchBootstrapExtendedMultHalf(const RingCiphertexts &in,
                                                   const MultiSecretSwitchKeyBundle &bundle,
                                                   const Interpolator &interp) const;
    RingCiphertextPair batchBootstrapExtended(const RingCiphertexts &in,
                                              const MultiSecretSwitchKeyBundle &bundle,
                                              const Interpolator &interp,
                                              const RingCiphertexts &out_real,
                                              const RingCiphertexts &out_imag) const;

private:
    // The evaluator of the extended forms (the output evaluator on a small
    // parameter), after the constants both of their passes need.
    const HomEvaluatorImpl &extendedEvaluator(const RingCiphertext &in) const;
    // Both passes of the extended batch bootstrap; `half` gives half the input.
    RingCiphertexts batchBootstrapExtendedPasses(const RingCiphertexts &in,
                                                 const MultiSecretSwitchKeyBundle &bundle,
                                                 const Interpolator &interp, bool half) const;
    // The caller's two-output lists: empty, or one entry per result
    // (kAllocatedCountMessage); the output evaluator must be set
    // (BootCore::requireOutputEvaluator; first when a list is empty).
    void checkAllocated(u64 n, const RingCiphertexts &out_real,
                        const RingCiphertexts &out_imag) const;
    // The real and imaginary parts of every result on the output evaluator.
    RingCiphertextPair splitOnOutputEvaluator(const RingCiphertexts &results) const;

    const BootCore &core_;
    const BootPipeline &pipeline_;
    const MultiSecretRoad &multi_secret_;
    const OutsourcedRoad &outsourced_;
};

} // namespace Quelt
