/*
 * Moves a ciphertext between the main secret and the sparse secret by switching only its mask,
 * which is stored last. The mask is raised to an extended basis with modUpPQ and multiplied by one
 * part of the encapsulation key. The product is brought back down by the fast base conversion, and
 * the bodies, converted to the output form, are added in. switchKeyDTS re-tags the input onto the
 * sparse context, switches with that context's switcher and the DTS part, then re-tags the result
 * onto the main context. switchKeySTD stays on the main switcher and uses the STD part. Both check
 * size and key first and assign out only as their last step.
 */
#include "boot/SparseSecretSwitch.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/SparseSecretEncapsulationKey.hpp"
#include "arith/FastBaseConv.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "context/CiphertextAccess.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/KeySwitcher.hpp"
#include "foundation/WordArith.hpp"

#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

// Example: with k = 1 a ciphertext must hold 2 polynomials, and the thrown message ends in "2";
// this runs before the key is looked up.
template <EncryptionType ET>
void checkSize(const CiphertextBase<ET> &in, u64 secrets, const char *message) {
    if (in.getNumPoly() != secrets + 1)
        throw RuntimeException(message + std::to_string(secrets + 1));
}

std::shared_ptr<SparseSecretEncapsulationKey> requireKey(const KeyPack &pack) {
    std::shared_ptr<SparseSecretEncapsulationKey> key = pack.getSparseSecretEncapsulationKey();
    // A key that holds none (never generated or loaded) is a missing one.
    if (!key || !key->holdsKey())
        throw RuntimeException(kNoSparseSecretEncapsulationKeyMessage);
    return key;
}

// The switched parts of the mask, over the extended basis.
template <EncryptionType ET>
CiphertextBase<ET> switchedMask(const KeySwitcher &switcher, const std::vector<Polynomial> &digits,
                                EvaluationKey &part, u64 secrets) {
    // if constexpr picks the product at compile time; only the MSRLWE product is given the secret
    // count.
    if constexpr (ET == EncryptionType::RLWE)
        return switcher.multEvalKey(digits, part);
    else
        return switcher.multEvalKeyMSRLWE(digits, part, secrets);
}

// out body i += body, the body first brought into the form of the output.
void addBody(const PrimeModuli &chain, Polynomial &body, Polynomial &out, bool ntt_out) {
    // The bound runs from prime 0 through the body's level, so the whole body changes form in
    // place; body is always a scratch copy (t's polynomial or bodies[i]), never the caller's
    // input.
    const OutputModulusBoundValidator all{0, body.getLevel() + 1};
    // modDown writes result in the form ntt_out asks for while the body keeps the input's form, so
    // without this conversion coefficient values would be added to NTT values.
    if (ntt_out && !body.isNTT())
        chain.forwardNTT<OutputModulusBoundValidator, 1>(body, body, all);
    else if (!ntt_out && body.isNTT())
        chain.backwardNTT<OutputModulusBoundValidator, 1>(body, body, all);
    chain.add(out, body, out);
}

} // namespace

template <EncryptionType ET>
void switchKeyDTS(const std::shared_ptr<ContextContent> &context,
                  const KeySwitcher &sparse_switcher, const KeyPack &pack,
                  const CiphertextBase<ET> &in, CiphertextBase<ET> &out, bool ntt_out) {
    // k comes from the main context; both the size check and the loops over bodies use it.
    const u64 secrets = getNumSecret(context);
    checkSize(in, secrets, kSwitchKeyDTSSizeMessage);
    const std::shared_ptr<SparseSecretEncapsulationKey> key = requireKey(pack);
    const std::shared_ptr<ContextContent> &sparse = sparse_switcher.getContext();
    // The ciphertext written over the sparse chain, whose first primes are
    // the ones it uses. Its message is read only back in `context`, so the
    // sparse chain's scale factors do not matter.
    ContextUse use = ContextUse::message(in.getLevel());
    use.scales = false;
    requireContextMatch(context, sparse, use, kIncompatibleContextMessage);
    // in stays unchanged (it is const), and t carries the sparse tag so the switcher's operations
    // run over the sparse chain; this is what lets out alias in.
    CiphertextBase<ET> t = detail::CiphertextAccess::placeForSwitch(sparse, in);

    std::vector<Polynomial> digits;
    // Only the mask, at index k, goes through the switch; bodies 0..k-1 are added unchanged after
    // modDown.
    sparse_switcher.modUpPQ(t.getPoly(secrets), digits);
    const CiphertextBase<ET> s =
        switchedMask<ET>(sparse_switcher, digits, key->getDTSPart(), secrets);
    CiphertextBase<ET> result(sparse, false, ntt_out);
    // result is sized to k + 1 polynomials before modDown writes into its vector.
    result.setNumPoly(secrets + 1);
    sparse_switcher.getFastBaseConv().modDown(s.getPolyVector(), result.getPolyVector(), ntt_out);
    const PrimeModuli &chain = sparse->getPrimeModuli();
    for (u64 i = 0; i < secrets; ++i)
        addBody(chain, t.getPoly(i), result.getPoly(i), ntt_out);
    // The freshly built result carries none of in's metadata, so log slots, rescale counter and
    // encoding type are copied over after re-tagging.
    CiphertextBase<ET> back = detail::CiphertextAccess::placeForSwitch(context, result);
    back.setLogSlots(in.getLogSlots());
    back.setRescaleCounter(in.getRescaleCounter());
    back.setEncodingType(in.getEncodingType());
    // out is assigned only here, so an exception from any earlier step leaves out as it was.
    out = std::move(back);
}

template <EncryptionType ET>
void switchKeySTD(const KeySwitcher &main_switcher, const KeyPack &pack,
                  const CiphertextBase<ET> &in, CiphertextBase<ET> &out, bool ntt_out) {
    const std::shared_ptr<ContextContent> &context = main_switcher.getContext();
    const u64 secrets = getNumSecret(context);
    const u64 log_slots = in.getLogSlots();
    const int rescale_counter = in.getRescaleCounter();
    checkSize(in, secrets, kSwitchKeySTDSizeMessage);
    const std::shared_ptr<SparseSecretEncapsulationKey> key = requireKey(pack);
    // The bodies are copied first: out may be in.
    std::vector<Polynomial> bodies;
    // The copies also give addBody the mutable bodies whose form it converts in place.
    for (u64 i = 0; i < secrets; ++i)
        bodies.push_back(in.getPoly(i));

    std::vector<Polynomial> digits;
    main_switcher.modUpPQ(in.getPoly(secrets), digits);
    const CiphertextBase<ET> s =
        switchedMask<ET>(main_switcher, digits, key->getSTDPart(), secrets);
    // result takes out's context rather than the switcher's, so out keeps its own context; modDown
    // is where an out over another chain is refused.
    CiphertextBase<ET> result(out.getContext(), false, ntt_out);
    result.setNumPoly(secrets + 1);
    main_switcher.getFastBaseConv().modDown(s.getPolyVector(), result.getPolyVector(), ntt_out);
    const PrimeModuli &chain = context->getPrimeModuli();
    for (u64 i = 0; i < secrets; ++i)
        addBody(chain, bodies[i], result.getPoly(i), ntt_out);
    // Unlike switchKeyDTS, the encoding type comes from out, not from in.
    result.setEncodingType(out.getEncodingType());
    result.setLogSlots(log_slots);
    result.setRescaleCounter(rescale_counter);
    out = std::move(result);
}

template void switchKeyDTS<EncryptionType::RLWE>(const std::shared_ptr<ContextContent> &,
                                                 const KeySwitcher &, const KeyPack &,
                                                 const CiphertextBase<EncryptionType::RLWE> &,
                                                 CiphertextBase<EncryptionType::RLWE> &, bool);
template void switchKeyDTS<EncryptionType::MSRLWE>(const std::shared_ptr<ContextContent> &,
                                                   const KeySwitcher &, const KeyPack &,
                                                   const CiphertextBase<EncryptionType::MSRLWE> &,
                                                   CiphertextBase<EncryptionType::MSRLWE> &, bool);
template void switchKeySTD<EncryptionType::RLWE>(const KeySwitcher &, const KeyPack &,
                                                 const CiphertextBase<EncryptionType::RLWE> &,
                                                 CiphertextBase<EncryptionType::RLWE> &, bool);
template void switchKeySTD<EncryptionType::MSRLWE>(const KeySwitcher &, const KeyPack &,
                                                   const CiphertextBase<EncryptionType::MSRLWE> &,
                                                   CiphertextBase<EncryptionType::MSRLWE> &, bool);

} // namespace Quelt
