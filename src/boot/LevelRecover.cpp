/*
 * Raises level-0 coefficient-form polynomials and ciphertexts to a higher level by writing the
 * centred residues of limb 0 into limbs 0..level with the chain's normalizeMod. The ciphertext
 * form runs its checks first, raises each polynomial into a separate ciphertext, and then moves
 * that ciphertext into out.
 */
#include "boot/LevelRecover.hpp"

#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/Polynomial.hpp"

#include <utility>

namespace Quelt {

void levelRecover(const PrimeModuli &chain, const Polynomial &in, Polynomial &out, u64 level) {
    if (in.isNTT())
        throw RuntimeException(kRecoverNTTMessage);
    if (in.getLevel() != 0)
        throw RuntimeException(kRecoverPolyLevelMessage);
    // When in is out, setLevel would change the source before it is read, so limb 0 is copied
    // first.
    if (&in == &out) {
        const Polynomial source = in;
        out.setLevel(level);
        chain.normalizeMod(out, source, 0, level);
        return;
    }
    out.setLevel(level);
    chain.normalizeMod(out, in, 0, level);
}

template <EncryptionType ET>
void checkLevelRecoverable(const CiphertextBase<ET> &ct) {
    if (ct.getLevel() != 0)
        throw RuntimeException(kRecoverLevelMessage);
    if (ct.getRescaleCounter() != 0)
        throw RuntimeException(kRecoverCounterMessage);
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        if (ct.getPoly(i).isNTT())
            throw RuntimeException(kRecoverNTTMessage);
}

template <EncryptionType ET>
void levelRecover(const PrimeModuli &chain, const CiphertextBase<ET> &in, CiphertextBase<ET> &out,
                  u64 level) {
    checkLevelRecoverable(in);
    // Built apart from out, which may be in.
    CiphertextBase<ET> raised(in.getContext(), false, false);
    raised.setNumPoly(in.getNumPoly());
    raised.setLevel(level);
    for (u64 i = 0; i < in.getNumPoly(); ++i)
        chain.normalizeMod(raised.getPoly(i), in.getPoly(i), 0, level);
    raised.setLogSlots(in.getLogSlots());
    raised.setEncodingType(in.getEncodingType());
    // out changes only here, so an exception in an earlier step leaves out, and in with it,
    // untouched.
    out = std::move(raised);
}

// Explicit instantiations for both encryption types, as the templates are defined only in this
// file.
template void checkLevelRecoverable(const CiphertextBase<EncryptionType::RLWE> &);
template void checkLevelRecoverable(const CiphertextBase<EncryptionType::MSRLWE> &);
template void levelRecover(const PrimeModuli &, const CiphertextBase<EncryptionType::RLWE> &,
                           CiphertextBase<EncryptionType::RLWE> &, u64);
template void levelRecover(const PrimeModuli &, const CiphertextBase<EncryptionType::MSRLWE> &,
                           CiphertextBase<EncryptionType::MSRLWE> &, u64);

} // namespace Quelt
