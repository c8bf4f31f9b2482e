#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/KeyBundle.hpp"

#include <memory>
#include <vector>

namespace Quelt {

class ContextContent;
class SStoMSBisectionKeyBundle;

// Conversions between single-secret (RLWE) and multi-secret (MSRLWE)
// ciphertexts by key switching with the keys of the key bundles. A
// multi-secret ciphertext holds one body per secret it carries and the shared
// mask last; it may carry fewer bodies than its context has secrets (a short
// ciphertext), and its polynomial count tells how many.
//
// The converter holds nothing: make one on the stack. Every operation builds
// its own key switcher over the relevant context for the call, so one
// converter serves any number of threads; the bundles are only read. Results
// are built apart from the outputs, which change only when an operation
// completes.
//
// SStoMS, IncreaseNS and SStoMSBisection switch keys with the multi-secret
// key switch, MStoSS with single-secret ones.
//
// Every input is checked, before the first key switch, against the context
// the operation reads it for (the rule of the context match: ring, primes
// and scale factors of the levels in use; for bundles the whole chain; and
// the number of secrets where the bodies or keys stand for secrets):
// - SStoMS: each input against ctxt_out's context up to its level, and of a
//   single-secret context; the bundle against ctxt_out's context.
// - IncreaseNS: each input against ctxt_out's context up to its level, and
//   of the first input's number of secrets (ns_from); the bundle against
//   ctxt_out's context, and holding ns_to / ns_from keys.
// - MStoSS: context_ss against ctxt's context up to its level, and of a
//   single secret; the bundle against ctxt's context.
// - SStoMSBisection: the inputs and the SStoMS bundle as in SStoMS against
//   the bundle's first multi-secret context; each round's IncreaseNS as
//   above.
// A multi-secret ciphertext of fewer bodies than its context has secrets (a
// short one) is checked by its context's number of secrets.
class MultiSecretConverter {
public:
    static constexpr const char *kSStoMSCount =
        "[MultiSecretConverter/SStoMS] The number of input ciphertexts does not match withthe "
        "number of num_secret of the target MSRLWE context";
    static constexpr const char *kSStoMSKeyMissing = "Failed to load the SStoMS key.";
    static constexpr const char *kSStoMSEmpty =
        "[MultiSecretConverter/SStoMS] The list of input ciphertexts is empty";
    static constexpr const char *kIncreaseNSCount =
        "[MultiSecretConverter/IncreaseNS] The number of input ciphertexts does not match withthe "
        "number of num_secret of the target MSRLWE context";
    static constexpr const char *kIncreaseNSDivide =
        "[MultiSecretConverter/IncreaseNS] The NS of secret_from does not divide the NS of "
        "secret_to";
    static constexpr const char *kIncreaseNSKeyMissing = "Failed to load the IncreaseNS key.";
    static constexpr const char *kIncreaseNSEmpty =
        "[MultiSecretConverter/IncreaseNS] The list of input ciphertexts is empty";
    static constexpr const char *kIncreaseNSBodies =
        "[MultiSecretConverter/IncreaseNS] An input ciphertext carries more bodies than the NS of "
        "secret_from";
    static constexpr const char *kIncreaseNSShortInput =
        "[MultiSecretConverter/IncreaseNS] Only the last input ciphertext may carry fewer bodies "
        "than the NS of secret_from";
    static constexpr const char *kMStoSSKeyMissing = "Failed to load the MStoSS key.";
    static constexpr const char *kIncompatibleContext =
        "[setContext] Input context is not compatible with the ciphertext.";
    static constexpr const char *kBisectionEmpty =
        "[MultiSecretConverter/SStoMSBisection] The list of input ciphertexts is empty";
    static constexpr const char *kBisectionFewSecrets =
        "[MultiSecretConverter/SStoMSBisection] The output context must have at least two "
        "secrets";
    static constexpr const char *kBisectionTooMany =
        "[MultiSecretConverter/SStoMSBisection] There are more input ciphertexts than the rounds "
        "can merge";
    static constexpr const char *kBisectionBundleShort =
        "[MultiSecretConverter/SStoMSBisection] The key bundle holds fewer steps than the rounds "
        "need";
    static constexpr const char *kSStoMSNotNTT =
        "[MultiSecretConverter/SStoMS] The input ciphertexts must be in NTT form";
    static constexpr const char *kIncreaseNSNotNTT =
        "[MultiSecretConverter/IncreaseNS] The input ciphertexts must be in NTT form";
    static constexpr const char *kMStoSSNotNTT =
        "[MultiSecretConverter/MStoSS] The input ciphertext must be in NTT form";
    static constexpr const char *kBisectionNotNTT =
        "[MultiSecretConverter/SStoMSBisection] The input ciphertexts must be in NTT form";
    // The result carries one rescale counter, slot count and encoding for
    // all its bodies: inputs that differ in them would decrypt to other
    // values than they hold.
    static constexpr const char *kSStoMSMetadata =
        "[MultiSecretConverter/SStoMS] The input ciphertexts must share one rescale counter, "
        "number of slots and encoding type";
    static constexpr const char *kIncreaseNSMetadata =
        "[MultiSecretConverter/IncreaseNS] The input ciphertexts must share one rescale counter, "
        "number of slots and encoding type";
    // An input made in a context that does not agree with the output's up to
    // its level (ring, primes, scale factors), or a bundle made for another
    // chain or number of secrets; what differs follows when the ring and the
    // primes agree (": the transform type differs", ": the scale of level l
    // differs (2^a and 2^b)", ": the secret count differs (a and b)").
    static constexpr const char *kSStoMSInputContext =
        "[MultiSecretConverter/SStoMS] An input ciphertext does not match the context of the "
        "output ciphertext";
    static constexpr const char *kSStoMSBundleContext =
        "[MultiSecretConverter/SStoMS] The key bundle does not match the context of the output "
        "ciphertext";
    static constexpr const char *kIncreaseNSInputContext =
        "[MultiSecretConverter/IncreaseNS] An input ciphertext does not match the context of the "
        "output ciphertext";
    static constexpr const char *kIncreaseNSBundleContext =
        "[MultiSecretConverter/IncreaseNS] The key bundle does not match the context of the "
        "output ciphertext";
    // An input whose context has another number of secrets than the one the
    // operation reads its bodies for, followed by ": the secret count
    // differs (<input's> and <expected>)": an SStoMS (SStoMSBisection)
    // input of a context of several secrets, as the keys switch from one
    // secret; an IncreaseNS input of another context's secrets than the
    // first input's, whose ns_from secrets the keys switch and place.
    static constexpr const char *kSStoMSInputSecrets =
        "[MultiSecretConverter/SStoMS] An input ciphertext does not match the single-secret "
        "context the key bundle switches from";
    static constexpr const char *kIncreaseNSInputSecrets =
        "[MultiSecretConverter/IncreaseNS] An input ciphertext does not match the context of the "
        "first input ciphertext";
    // An IncreaseNS bundle with a key for every input but not ns_to / ns_from
    // keys: its keys switch ns_to / <keys> secrets, not the first input's
    // ns_from (": the secret count differs (<ns_to / keys> and <ns_from>)"
    // when the key count divides ns_to).
    static constexpr const char *kIncreaseNSBundleSecrets =
        "[MultiSecretConverter/IncreaseNS] The key bundle does not match the context of the "
        "first input ciphertext";
    // MStoSS: a bundle made for another chain or number of secrets than the
    // input's context (what differs follows as above), and an output context
    // of several secrets (the keys switch into one secret; ": the secret
    // count differs (<context_ss's> and 1)").
    static constexpr const char *kMStoSSBundleContext =
        "[MultiSecretConverter/MStoSS] The key bundle does not match the context of the input "
        "ciphertext";
    static constexpr const char *kMStoSSOutputSecrets =
        "[MultiSecretConverter/MStoSS] The output context does not match the single-secret "
        "context the key bundle switches to";
    static constexpr const char *kBisectionMetadata =
        "[MultiSecretConverter/SStoMSBisection] The input ciphertexts must share one rescale "
        "counter, number of slots and encoding type";

    // n = ctxts.size() ciphertexts into one of n bodies in ctxt_out's
    // context: input i's mask switched by SStoMS key i, the switched parts
    // summed over the extended basis and divided by P once, body i added.
    // The result takes the first input's log slots, rescale counter and
    // encoding type, and the inputs' lowest level: inputs above it are
    // brought down by levelDown into copies first, as the evaluator's add
    // brings two together (its messages; a nonzero rescale counter there
    // throws "The Operand should have rescale counter zero"). Throws
    // kSStoMSEmpty; kSStoMSCount when the context has fewer than n secrets;
    // "Size should be 2. Relinearize the product first:
    // HomEvaluator::relinearize brings it to two polynomials, one call per
    // polynomial above two." (the evaluator's message) for an input of more
    // than two polynomials, an unrelinearised product, and
    // "[MultiSecretConverter/SStoMS] The input ciphertext holds 1
    // polynomial, which a ring ciphertext never holds (2 or more)" for one
    // of fewer;
    // kSStoMSNotNTT when an input is in coefficient form (its body could not
    // be added to the switched parts);
    // kSStoMSMetadata when an input's rescale counter, log slots or encoding
    // type differs from the first input's; kSStoMSInputContext for an input
    // of a context that does not agree with ctxt_out's up to its level;
    // kSStoMSBundleContext for a bundle made over another chain or number of
    // secrets than ctxt_out's context; kSStoMSInputSecrets for an input of a
    // context of several secrets; then the messages of levelDown for
    // inputs at different levels; then, per input, kSStoMSKeyMissing for an
    // empty key, one that holds no key (made by the bundle's constructor and
    // never generated or loaded) or a bundle without key i, before its
    // switch.
    void SStoMS(const std::vector<CiphertextBase<EncryptionType::RLWE>> &ctxts,
                const SStoMSKeyBundle &keys,
                CiphertextBase<EncryptionType::MSRLWE> &ctxt_out) const;

    // m multi-secret ciphertexts of ns_from secrets (the first input's
    // context) into one of ctxt_out's ns_to secrets: the bodies of input j go
    // to positions j ns_from + b; the result carries (m - 1) ns_from +
    // (bodies of the last input) bodies, one per input body and no more (so
    // ns_to of them when m = ns_to / ns_from inputs are all full), the
    // first input's log slots, counter and encoding, and the inputs' lowest
    // level (inputs above it brought down as in SStoMS). Throws
    // kIncreaseNSEmpty; kIncreaseNSCount when ns_to / ns_from < m, then
    // kIncreaseNSDivide when ns_from does not divide ns_to; "Size should be
    // <k + 1>" (the evaluator's message) for an input of more polynomials
    // than the k bodies of its context and the mask;
    // kIncreaseNSBodies for an input of more than ns_from bodies;
    // kIncreaseNSShortInput for an input other than the last with fewer
    // (its missing bodies would decrypt to noise in the middle of the
    // result); kIncreaseNSNotNTT for an input in coefficient form;
    // kIncreaseNSMetadata for an input whose rescale counter, log slots or
    // encoding type differs from the first's; kIncreaseNSInputContext and
    // kIncreaseNSBundleContext as for SStoMS; kIncreaseNSInputSecrets for an
    // input of a context of another number of secrets than the first
    // input's (a short ciphertext of a context of more secrets included: its
    // bodies stand for that context's secrets); kIncreaseNSBundleSecrets for
    // a bundle of at least m keys but not ns_to / ns_from of them (made for
    // another ns_from); then the messages of levelDown for inputs at
    // different levels; then, per input, kIncreaseNSKeyMissing for an empty
    // key, one holding none or a bundle without key j (fewer keys than
    // inputs), before its switch.
    void IncreaseNS(const std::vector<CiphertextBase<EncryptionType::MSRLWE>> &ctxts,
                    const IncreaseNSKeyBundle &keys,
                    CiphertextBase<EncryptionType::MSRLWE> &ctxt_out) const;

    // One single-secret ciphertext of context_ss per body of ctxt (k of
    // them, fewer for a short ciphertext): the mask is decomposed once, and
    // output i is its switch by MStoSS key i, divided by P, plus body i.
    // ctxts_out is replaced; every output takes ctxt's log slots, rescale
    // counter and encoding type. Throws, before anything is computed,
    // kMStoSSNotNTT when ctxt is in coefficient form, "Size should be <k +
    // 1>" when it holds more polynomials than the k bodies of its context and
    // the mask, kIncompatibleContext
    // unless context_ss has ctxt's degree and the same primes, transforms
    // and scale factors at 0 .. ctxt's level (followed by " The transform
    // type differs." or " The scale of level <l> differs (2^<a> and 2^<b>)."
    // when the primes agree), kMStoSSOutputSecrets when context_ss has more
    // than one secret, kMStoSSBundleContext for a bundle made over another
    // degree, transforms, chain (temporary primes included) or number of
    // secrets than ctxt's context, and kMStoSSKeyMissing when the bundle has
    // no key for a body or that key holds none.
    void MStoSS(const CiphertextBase<EncryptionType::MSRLWE> &ctxt, const MStoSSKeyBundle &keys,
                const std::shared_ptr<ContextContent> &context_ss,
                std::vector<CiphertextBase<EncryptionType::RLWE>> &ctxts_out) const;

    // The inputs merged pairwise in R = floor(log2 k) rounds (k the number
    // of secrets of ctxt_out's context): R = 1 is one SStoMS into ctxt_out's
    // context; otherwise round 0 merges pairs by SStoMS into the bundle's
    // first multi-secret context and round r pairs of the previous results by
    // IncreaseNS into context r, an odd last input carried alone; ctxt_out
    // becomes the result, in the bundle's context R - 1, with the first
    // input's encoding type and one body per input (a short ciphertext when
    // there are fewer inputs than the context's secrets); every round runs
    // at the inputs' lowest level, the inputs above it brought down as in
    // SStoMS. Throws, before the first key switch, kBisectionEmpty,
    // kBisectionFewSecrets (k < 2), "Size should be 2. ..." (as SStoMS) for
    // an input of more than two polynomials and the count message naming
    // "[MultiSecretConverter/SStoMSBisection]" for one of fewer,
    // kBisectionNotNTT for an input in coefficient form, kBisectionMetadata
    // for an input whose rescale counter, log slots or encoding type differs
    // from the first's, then for R >= 2 kBisectionTooMany (more than 2^R
    // inputs), kBisectionBundleShort, the input and bundle checks of SStoMS
    // against the bundle's first context (kSStoMSInputSecrets included) and
    // the messages of levelDown; the messages of SStoMS and IncreaseNS
    // follow.
    void SStoMSBisection(const std::vector<CiphertextBase<EncryptionType::RLWE>> &ctxts,
                         const SStoMSBisectionKeyBundle &keys,
                         CiphertextBase<EncryptionType::MSRLWE> &ctxt_out) const;
};

} // namespace Quelt
