#pragma once

// The level recovery of the modulus raise: the residues of limb 0 of a
// level-0 polynomial, read centred, written to every prime of a higher level.
// The transforms raise whole ciphertexts with it; the fused raise checks its
// input the same way before it lifts the bodies and the mask apart.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "foundation/WordArith.hpp"

namespace Quelt {

class Polynomial;
class PrimeModuli;

inline constexpr const char *kRecoverNTTMessage = "[levelRecover] Input should be non-NTT form.";
inline constexpr const char *kRecoverPolyLevelMessage = "[levelRecover] Level should be zero.";
inline constexpr const char *kRecoverLevelMessage = "[levelRecover] Level should be zero";
inline constexpr const char *kRecoverCounterMessage =
    "[levelRecover] RescaleCounter should be zero";

// The centred residues of limb 0 of `in` (coefficient form, else
// kRecoverNTTMessage; level 0, else kRecoverPolyLevelMessage) written into
// limbs 0..level of out, with the primes of `chain`. in may be out.
void levelRecover(const PrimeModuli &chain, const Polynomial &in, Polynomial &out, u64 level);

// The checks of a ciphertext to be raised, in order: level 0
// (kRecoverLevelMessage), rescale counter 0 (kRecoverCounterMessage), every
// polynomial in coefficient form (kRecoverNTTMessage).
template <EncryptionType ET>
void checkLevelRecoverable(const CiphertextBase<ET> &ct);

// Every polynomial of `in` (checked as above) raised to `level`; out takes
// in's polynomial count, log slots and encoding. in may be out.
template <EncryptionType ET>
void levelRecover(const PrimeModuli &chain, const CiphertextBase<ET> &in, CiphertextBase<ET> &out,
                  u64 level);

} // namespace Quelt
