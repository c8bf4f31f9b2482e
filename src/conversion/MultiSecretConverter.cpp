#include "Quelt/MultiSecretConverter.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/CiphertextImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "conversion/ContextImbed.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "eval/HomEvaluatorMessages.hpp"
#include "eval/KeySwitcher.hpp"
#include "foundation/WordArith.hpp"
#include "keys/KeyBundleAccess.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

using SingleCiphertext = CiphertextBase<EncryptionType::RLWE>;
using MultiCiphertext = CiphertextBase<EncryptionType::MSRLWE>;

template <EncryptionType From>
void imbed(const CiphertextBase<From> &from, MultiCiphertext &to) {
    const u64 count = to.getNumPoly();
    if (from.getNumPoly() < count)
        throw RuntimeException(kContextImbedShort);
    for (u64 i = 0; i < count; ++i)
        to.getPoly(i) = from.getPoly(i);
}

// dst takes src's log slots, rescale counter and encoding type (dst is
// shaped, so the counter fits its level).
template <EncryptionType From, EncryptionType To>
void copyMeta(const CiphertextBase<From> &src, CiphertextBase<To> &dst) {
    dst.setLogSlots(src.getLogSlots());
    dst.setRescaleCounter(src.getRescaleCounter());
    dst.setEncodingType(src.getEncodingType());
}

// acc += r over polynomials 0 .. count (both over the extended basis).
void addParts(const PrimeModuli &chain, const MultiCiphertext &r, u64 count, MultiCiphertext &acc) {
    for (u64 p = 0; p <= count; ++p)
        chain.add(acc.getPoly(p), r.getPoly(p), acc.getPoly(p));
}

// A body in coefficient form cannot be added to the key-switched parts, which
// come out of the division by P in NTT form: such inputs are refused.
template <EncryptionType ET>
bool inNTTForm(const CiphertextBase<ET> &ct) {
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        if (!ct.getPoly(i).isNTT())
            return false;
    return true;
}

template <EncryptionType ET>
void requireNTTForm(const std::vector<CiphertextBase<ET>> &ctxts, const char *message) {
    for (const CiphertextBase<ET> &ct : ctxts)
        if (!inNTTForm(ct))
            throw RuntimeException(message);
}

// The result's metadata is the first input's: every input must carry the
// same rescale counter, log slots and encoding type.
template <EncryptionType ET>
void requireSharedMetadata(const std::vector<CiphertextBase<ET>> &ctxts, const char *message) {
    for (const CiphertextBase<ET> &ct : ctxts)
        if (ct.getRescaleCounter() != ctxts[0].getRescaleCounter() ||
            ct.getLogSlots() != ctxts[0].getLogSlots() ||
            ct.getEncodingType() != ctxts[0].getEncodingType())
            throw RuntimeException(message);
}

// Every input agrees with the output's context up to its level, and the
// bundle's keys were made for that context's chain and number of secrets (a
// default-made IncreaseNS bundle has no context to compare; its keys were
// checked when it was loaded into a composite bundle).
template <EncryptionType ET, typename Bundle>
void requireContexts(const std::vector<CiphertextBase<ET>> &ctxts, const Bundle &keys,
                     const std::shared_ptr<ContextContent> &ctx, const char *input_message,
                     const char *bundle_message) {
    for (const CiphertextBase<ET> &ct : ctxts)
        requireContextMatch(ct.getContext(), ctx, ContextUse::message(ct.getLevel()),
                            input_message);
    if (const std::shared_ptr<ContextContent> &made_for = detail::KeyBundleAccess::context(keys))
        requireContextMatch(made_for, ctx, ContextUse::keys(getLength(ctx)), bundle_message);
}

// The single-secret side of SStoMS: its keys switch from one secret, so an
// input of a context of several secrets stands for another secret than the
// keys' (MStoSS asks the same of the context of its outputs).
void requireSingleSecretInputs(const std::vector<SingleCiphertext> &ctxts, const char *message) {
    for (const SingleCiphertext &ct : ctxts)
        requireSecretCount(getNumSecret(ct.getContext()), 1, message);
}

// The bodies of every IncreaseNS input stand for the secrets of the first
// input's context: the keys place input j's bodies from j ns_from on, and
// switch its mask from those ns_from secrets. The contexts agree otherwise
// (each agrees with the output's up to its level), so the secret count is
// what may differ. A bundle that holds a key for every input was made for
// ns_from secrets only when it holds ns_to / ns_from of them (one fewer than
// the inputs is kIncreaseNSKeyMissing, at the key switch).
void requireIncreaseNSSecrets(const std::vector<MultiCiphertext> &ctxts,
                              const IncreaseNSKeyBundle &keys, u64 ns_from, u64 ns_to) {
    const std::shared_ptr<ContextContent> &first = ctxts[0].getContext();
    for (const MultiCiphertext &ct : ctxts)
        requireContextMatch(ct.getContext(), first,
                            ContextUse::bodies(std::min(ct.getLevel(), ctxts[0].getLevel())),
                            MultiSecretConverter::kIncreaseNSInputSecrets);
    const u64 held = keys.getNumKeys();
    if (held < ctxts.size() || held == ns_to / ns_from)
        return;
    // The secrets the bundle's keys switch from: ns_to / held, when that
    // divides.
    if (ns_to % held != 0)
        throw RuntimeException(MultiSecretConverter::kIncreaseNSBundleSecrets);
    requireSecretCount(ns_to / held, ns_from, MultiSecretConverter::kIncreaseNSBundleSecrets);
}

// A single-secret input is a body and a mask; a longer one (an
// unrelinearised product) would lose its other polynomials, and a shorter
// one is no ring ciphertext (the count message, naming `function`).
void requireTwoPolynomials(const std::vector<SingleCiphertext> &ctxts, const char *function) {
    for (const SingleCiphertext &ct : ctxts) {
        if (ct.getNumPoly() > 2)
            throw RuntimeException(RotationMessages::kSizeNotTwo);
        if (ct.getContext())
            requirePolyCount<EncryptionType::RLWE>(*ct.getContext(), ct.getNumPoly(), function,
                                                   "input ciphertext");
    }
}

// A multi-secret input holds at most one body per secret of its context and
// the mask last; a longer one would be read with a body as its mask.
void requireBodiesAndMask(const MultiCiphertext &ct) {
    const u64 size = getNumSecret(ct.getContext()) + 1;
    if (ct.getNumPoly() > size)
        throw RuntimeException(MultiSecretMessages::kSizeShouldBe + std::to_string(size));
}

// The inputs at their lowest level, as the evaluator's add aligns two: each
// higher one brought down by levelDown into a copy (its checks: a nonzero
// rescale counter there throws "The Operand should have rescale counter
// zero"), with an evaluator over the output's context, which every input
// agrees with up to its level. Empty when the inputs share one level.
template <EncryptionType ET>
std::vector<CiphertextBase<ET>> alignedLevels(const std::vector<CiphertextBase<ET>> &ctxts,
                                              const std::shared_ptr<ContextContent> &ctx) {
    for (const CiphertextBase<ET> &ct : ctxts)
        if (ct.getLevel() != ctxts[0].getLevel())
            return HomEvaluatorImpl(ctx).levels().alignLevels(ctxts);
    return {};
}

// The inputs taken in pairs, an odd last one alone.
template <typename T>
std::vector<std::vector<T>> pairsOf(const std::vector<T> &items) {
    std::vector<std::vector<T>> groups;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        std::vector<T> group{items[i]};
        if (i + 1 < items.size())
            group.push_back(items[i + 1]);
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace

void contextImbed(const SingleCiphertext &from, MultiCiphertext &to) { imbed(from, to); }
void contextImbed(const MultiCiphertext &from, MultiCiphertext &to) { imbed(from, to); }

void MultiSecretConverter::SStoMS(const std::vector<SingleCiphertext> &inputs,
                                  const SStoMSKeyBundle &keys, MultiCiphertext &ctxt_out) const {
    if (inputs.empty())
        throw RuntimeException(kSStoMSEmpty);
    const std::shared_ptr<ContextContent> &ctx = ctxt_out.getContext();
    const u64 n = inputs.size();
    if (getNumSecret(ctx) < n)
        throw RuntimeException(kSStoMSCount);
    requireTwoPolynomials(inputs, "MultiSecretConverter/SStoMS");
    requireNTTForm(inputs, kSStoMSNotNTT);
    requireSharedMetadata(inputs, kSStoMSMetadata);
    requireContexts(inputs, keys, ctx, kSStoMSInputContext, kSStoMSBundleContext);
    requireSingleSecretInputs(inputs, kSStoMSInputSecrets);
    const std::vector<SingleCiphertext> aligned = alignedLevels(inputs, ctx);
    const std::vector<SingleCiphertext> &ctxts = aligned.empty() ? inputs : aligned;
    const KeySwitcher ks(ctx);
    const PrimeModuli &chain = ctx->getPrimeModuli();
    std::optional<MultiCiphertext> acc;
    std::vector<Polynomial> digits;
    for (u64 i = 0; i < n; ++i) {
        const Polynomial mask = ctxts[i].getPoly(1);
        ks.modUpPQ(mask, digits);
        const std::shared_ptr<EvaluationKey> key =
            i < keys.getNumKeys() ? keys.getSStoMSKey(i) : nullptr;
        if (!key || !key->holdsKey())
            throw RuntimeException(kSStoMSKeyMissing);
        MultiCiphertext r = ks.multEvalKeyMSRLWE(digits, *key, n);
        if (acc)
            addParts(chain, r, n, *acc);
        else
            acc = std::move(r);
    }
    // One division by P for all the switched parts, then the bodies.
    MultiCiphertext result(ctx, false, true);
    ks.getFastBaseConv().modDown(acc->getPolyVector(), result.getPolyVector(), true);
    for (u64 i = 0; i < n; ++i)
        chain.add(result.getPoly(i), ctxts[i].getPoly(0), result.getPoly(i));
    copyMeta(ctxts[0], result);
    ctxt_out = std::move(result);
}

void MultiSecretConverter::IncreaseNS(const std::vector<MultiCiphertext> &inputs,
                                      const IncreaseNSKeyBundle &keys,
                                      MultiCiphertext &ctxt_out) const {
    if (inputs.empty())
        throw RuntimeException(kIncreaseNSEmpty);
    const std::shared_ptr<ContextContent> &ctx = ctxt_out.getContext();
    const u64 m = inputs.size();
    const u64 ns_from = getNumSecret(inputs[0].getContext());
    const u64 ns_to = getNumSecret(ctx);
    if (ns_from == 0 || ns_to / ns_from < m)
        throw RuntimeException(kIncreaseNSCount);
    if (ns_to % ns_from != 0)
        throw RuntimeException(kIncreaseNSDivide);
    for (const MultiCiphertext &ct : inputs)
        requireBodiesAndMask(ct);
    // Every body lands inside the result only when no input carries more
    // than ns_from of them.
    for (const MultiCiphertext &ct : inputs)
        if (ct.getNumSecret() > ns_from)
            throw RuntimeException(kIncreaseNSBodies);
    // Key j switches input j's mask into positions j ns_from .. j ns_from +
    // ns_from - 1, and only the input's own bodies turn those into messages:
    // a missing body before the last input would leave noise in the middle,
    // and positions past the last body carry nothing, so the result ends
    // with the last input's last body.
    for (u64 j = 0; j + 1 < m; ++j)
        if (inputs[j].getNumSecret() < ns_from)
            throw RuntimeException(kIncreaseNSShortInput);
    requireNTTForm(inputs, kIncreaseNSNotNTT);
    requireSharedMetadata(inputs, kIncreaseNSMetadata);
    requireContexts(inputs, keys, ctx, kIncreaseNSInputContext, kIncreaseNSBundleContext);
    requireIncreaseNSSecrets(inputs, keys, ns_from, ns_to);
    const std::vector<MultiCiphertext> aligned = alignedLevels(inputs, ctx);
    const std::vector<MultiCiphertext> &ctxts = aligned.empty() ? inputs : aligned;
    const u64 count = (m - 1) * ns_from + ctxts.back().getNumSecret();

    const KeySwitcher ks(ctx);
    const PrimeModuli &chain = ctx->getPrimeModuli();
    std::optional<MultiCiphertext> acc;
    std::vector<Polynomial> digits;
    for (u64 j = 0; j < m; ++j) {
        const Polynomial mask = ctxts[j].getPoly(ctxts[j].getNumPoly() - 1);
        ks.modUpPQ(mask, digits);
        // A bundle of fewer keys than inputs lacks the key of this input.
        const std::shared_ptr<EvaluationKey> key =
            j < keys.getNumKeys() ? keys.getIncreaseNSKey(j) : nullptr;
        if (!key || !key->holdsKey())
            throw RuntimeException(kIncreaseNSKeyMissing);
        MultiCiphertext r = ks.multEvalKeyMSRLWE(digits, *key, count);
        if (acc)
            addParts(chain, r, count, *acc);
        else
            acc = std::move(r);
    }
    MultiCiphertext result(ctx, false, true);
    ks.getFastBaseConv().modDown(acc->getPolyVector(), result.getPolyVector(), true);
    for (u64 j = 0; j < m; ++j)
        for (u64 b = 0; b < ctxts[j].getNumSecret(); ++b) {
            Polynomial &target = result.getPoly(j * ns_from + b);
            chain.add(target, ctxts[j].getPoly(b), target);
        }
    copyMeta(ctxts[0], result);
    ctxt_out = std::move(result);
}

void MultiSecretConverter::MStoSS(const MultiCiphertext &ctxt, const MStoSSKeyBundle &keys,
                                  const std::shared_ptr<ContextContent> &context_ss,
                                  std::vector<SingleCiphertext> &ctxts_out) const {
    if (!inNTTForm(ctxt))
        throw RuntimeException(kMStoSSNotNTT);
    requireBodiesAndMask(ctxt);
    const u64 k = ctxt.getNumSecret();
    const u64 level = ctxt.getLevel();
    // The residues keep their meaning only over the same ring and primes.
    requireContextMatch(ctxt.getContext(), context_ss, ContextUse::message(level),
                        kIncompatibleContext);
    requireSecretCount(getNumSecret(context_ss), 1, kMStoSSOutputSecrets);
    // Key i switches from secret i of the context the bundle was made for;
    // the keys span its whole chain.
    if (const std::shared_ptr<ContextContent> &made_for = detail::KeyBundleAccess::context(keys))
        requireContextMatch(made_for, ctxt.getContext(),
                            ContextUse::keys(getLength(ctxt.getContext())), kMStoSSBundleContext);
    std::vector<std::shared_ptr<EvaluationKey>> switch_keys(k);
    for (u64 i = 0; i < k; ++i) {
        if (i < keys.getNumKeys())
            switch_keys[i] = keys.getMStoSSKey(i);
        if (!switch_keys[i] || !switch_keys[i]->holdsKey())
            throw RuntimeException(kMStoSSKeyMissing);
    }

    // The mask is decomposed once for every output.
    const KeySwitcher ks(context_ss);
    const PrimeModuli &chain = context_ss->getPrimeModuli();
    std::vector<Polynomial> digits;
    ks.modUpPQ(ctxt.getPoly(k), digits);
    std::vector<SingleCiphertext> results;
    results.reserve(k);
    for (u64 i = 0; i < k; ++i) {
        SingleCiphertext t(context_ss, false, true);
        const SingleCiphertext r = ks.multEvalKey(digits, *switch_keys[i]);
        ks.getFastBaseConv().modDown(r.getPolyVector(), t.getPolyVector(), true);
        chain.add(t.getPoly(0), ctxt.getPoly(i), t.getPoly(0));
        copyMeta(ctxt, t);
        results.push_back(std::move(t));
    }
    ctxts_out = std::move(results);
}

void MultiSecretConverter::SStoMSBisection(const std::vector<SingleCiphertext> &inputs,
                                           const SStoMSBisectionKeyBundle &keys,
                                           MultiCiphertext &ctxt_out) const {
    if (inputs.empty())
        throw RuntimeException(kBisectionEmpty);
    const u64 k = getNumSecret(ctxt_out.getContext());
    if (k < 2)
        throw RuntimeException(kBisectionFewSecrets);
    requireTwoPolynomials(inputs, "MultiSecretConverter/SStoMSBisection");
    requireNTTForm(inputs, kBisectionNotNTT);
    requireSharedMetadata(inputs, kBisectionMetadata);
    const u64 rounds = static_cast<u64>(std::bit_width(k)) - 1;
    if (rounds == 1) {
        SStoMS(inputs, keys.getSStoMSKeyBundle(), ctxt_out);
        return;
    }
    // With more inputs than 2^rounds the last round would leave several
    // results; the bundle must serve every round.
    if (rounds < 64 && inputs.size() > (u64{1} << rounds))
        throw RuntimeException(kBisectionTooMany);
    try {
        keys.getMSContext(rounds - 1);
        keys.getIncreaseNSKeyBundle(rounds - 2);
    } catch (const std::out_of_range &) {
        throw RuntimeException(kBisectionBundleShort);
    }
    // Every round runs at the inputs' lowest level (the rounds would bring
    // each pair down to it in turn), after the checks of round 0's SStoMS.
    const std::shared_ptr<ContextContent> &first_round = keys.getMSContext(0);
    requireContexts(inputs, keys.getSStoMSKeyBundle(), first_round, kSStoMSInputContext,
                    kSStoMSBundleContext);
    requireSingleSecretInputs(inputs, kSStoMSInputSecrets);
    const std::vector<SingleCiphertext> aligned = alignedLevels(inputs, first_round);
    const std::vector<SingleCiphertext> &ctxts = aligned.empty() ? inputs : aligned;

    std::vector<MultiCiphertext> results;
    {
        MultiCiphertext working(keys.getMSContext(0), false, true);
        for (const std::vector<SingleCiphertext> &group : pairsOf(ctxts)) {
            SStoMS(group, keys.getSStoMSKeyBundle(), working);
            results.push_back(working);
        }
    }
    for (u64 r = 1; r < rounds; ++r) {
        MultiCiphertext working(keys.getMSContext(r), false, true);
        std::vector<MultiCiphertext> merged;
        for (const std::vector<MultiCiphertext> &group : pairsOf(results)) {
            IncreaseNS(group, keys.getIncreaseNSKeyBundle(r - 1), working);
            merged.push_back(working);
        }
        results = std::move(merged);
    }
    MultiCiphertext result = results.front();
    result.setEncodingType(ctxts[0].getEncodingType());
    ctxt_out = std::move(result);
}

} // namespace Quelt
