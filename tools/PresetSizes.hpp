#pragma once

// The sizes docs/presets.md gives for a parameter set, computed from its
// sizes: the polynomials of a ciphertext at the encryption level and of one
// switching key, in its file (masks kept as seeds) and in memory (masks
// expanded). Serialised files add their headers (and a key its 1024-byte mask
// seeds). Also the largest value each level reads back, from the primes and
// the default scale factors.

#include "context/Parameter.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quelt::presets {

// (rank x secrets + 1) polynomials of (encryption level + 1) limbs of N words.
inline std::uint64_t ciphertextBytes(const Parameter &p) {
    return (p.rank * p.num_secret + 1) * (p.encryption_level + 1) * p.degree * 8;
}

// gadget rank x secrets bodies spanning every base, quantize and temporary
// prime.
inline std::uint64_t switchingKeyBytes(const Parameter &p) {
    return p.gadget_rank * p.num_secret * (p.chain_length + p.num_tp) * p.degree * 8;
}

// The same key in memory: gadget rank masks besides the bodies, each spanning
// every base, quantize and temporary prime.
inline std::uint64_t switchingKeyMemoryBytes(const Parameter &p) {
    return p.gadget_rank * (p.num_secret + 1) * (p.chain_length + p.num_tp) * p.degree * 8;
}

// The largest magnitude of a value that a decryption or decoding at `level`
// reads back: floor(q_0 / 2) / 2^sf[0] at level 0 and floor(q_0 q_1 / 2) /
// 2^sf[level] above (the decoders combine no residue beyond the second), with
// q the chain's primes and sf its default scale factors. None where the level
// has no default scale (a factor 0.0, or past the list).
inline std::optional<double> readBackBound(const std::vector<std::uint64_t> &primes,
                                           const std::vector<double> &factors,
                                           std::uint64_t level) {
    if (level >= factors.size() || factors[level] == 0.0 || primes.empty() ||
        (level > 0 && primes.size() < 2))
        return std::nullopt;
    using u128 = unsigned __int128;
    const u128 half = level == 0 ? u128{primes[0]} / 2 : u128{primes[0]} * primes[1] / 2;
    return static_cast<double>(half) / std::pow(2.0, factors[level]);
}

} // namespace Quelt::presets
