/*
 * Builds, for each of the first L primes, the residues that RNS decomposition reads. The first is
 * the product of all primes past L. The second is the product of the base primes outside the
 * prime's block of alpha, together with its inverse. The input is either a context's first length
 * plus numTP primes or an explicit list. The tables are filled on the host and read back by device
 * through the getters.
 */
#include "arith/RNSDecomposeData.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "foundation/WordArith.hpp"

#include <algorithm>

namespace Quelt {

namespace {

u64 mulModExact(u64 a, u64 b, u64 p) { return static_cast<u64>(static_cast<u128>(a) * b % p); }

// Fermat inverse, a^(p-2) mod p by square-and-multiply, so p must be prime; a multiple of p gives
// 0.
u64 invModPrime(u64 a, u64 p) {
    u64 result = 1 % p, base = a % p;
    for (u64 e = p - 2; e != 0; e >>= 1) {
        if (e & 1)
            result = mulModExact(result, base, p);
        base = mulModExact(base, base, p);
    }
    return result;
}

// Clamped to the moduli that exist; the constructor then checks that at least length of them
// remain.
std::vector<Modulus> decompositionChain(const std::shared_ptr<ContextContent> &context) {
    const u64 count = getLength(context) + getNumTP(context);
    const std::vector<Modulus> &all = context->getPrimeModuli().getModuli();
    return std::vector<Modulus>(all.begin(), all.begin() + std::min<u64>(count, all.size()));
}

} // namespace

RNSDecomposeData::RNSDecomposeData(const std::shared_ptr<ContextContent> &context)
    : RNSDecomposeData(decompositionChain(context), getLength(context), getGadgetRank(context)) {}

RNSDecomposeData::RNSDecomposeData(const std::vector<Modulus> &moduli, std::uint64_t length,
                                   std::uint64_t gadget_rank) {
    if (length == 0 || moduli.size() < length)
        throw RuntimeException(kNoBasePrimeMessage);
    if (gadget_rank == 0)
        throw RuntimeException(kNoGadgetRankMessage);

    const u64 L = length;
    // Block size is the ceiling of L over the rank: L=5 with rank 2 gives 3, so the blocks are
    // {0,1,2} and {3,4}.
    const u64 alpha = L / gadget_rank + (L % gadget_rank != 0 ? 1 : 0);
    auto prime = [&moduli](u64 i) { return moduli[i].getPrime(); };

    DeviceSpecificArray<u64> p_mod(L), hat_q(L), hat_q_inv(L);
    for (u64 i = 0; i < L; ++i) {
        const u64 q = prime(i);
        u64 product = 1 % q;
        // With no primes past L the product stays 1 mod q.
        for (u64 m = L; m < moduli.size(); ++m)
            product = mulModExact(product, prime(m) % q, q);
        p_mod[i] = product;

        // For i=4 with alpha 3: s=3 and e=5, so hat = q0*q1*q2 mod q4.
        const u64 s = (i / alpha) * alpha;
        const u64 e = std::min(s + alpha, L);
        u64 hat = 1 % q;
        for (u64 m = 0; m < s; ++m)
            hat = mulModExact(hat, prime(m) % q, q);
        for (u64 m = e; m < L; ++m)
            hat = mulModExact(hat, prime(m) % q, q);
        hat_q[i] = hat;
        hat_q_inv[i] = invModPrime(hat, q);
    }
    // Only the host entries are filled here.
    p_mod_.at(kHostDevice) = std::move(p_mod);
    hat_q_mod_.at(kHostDevice) = std::move(hat_q);
    hat_q_inv_mod_.at(kHostDevice) = std::move(hat_q_inv);
}

const std::uint64_t *RNSDecomposeData::getPMod(const Device &device) const {
    return p_mod_.at(device).getData();
}
const std::uint64_t *RNSDecomposeData::getHatQMod(const Device &device) const {
    return hat_q_mod_.at(device).getData();
}
const std::uint64_t *RNSDecomposeData::getHatQInvMod(const Device &device) const {
    return hat_q_inv_mod_.at(device).getData();
}

} // namespace Quelt
