// Galois automorphisms in NTT form, monomial shifts, the index reversal of
// LWE vectors and the half-degree embedding.

#include "arith/KeySwitchKernels.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/PrimeModuliDetail.hpp"

#include "Quelt/Exception.hpp"
#include "context/LevelledElement.hpp"
#include "context/Polynomial.hpp"
#include "foundation/DeviceDispatch.hpp"
#include "foundation/WordArith.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>

namespace Quelt {

namespace {

constexpr const char *kConjugateInvertIndexMessage =
    "[PrimeModuli] The index of conjugateInvert must be below the dimension.";
constexpr const char *kConjugateInvertCountMessage =
    "[PrimeModuli] conjugateInvertBatch takes at most as many outputs as the dimension, none "
    "of them null.";

// k reduced into [0, 2N); 2N is a power of two, so the unsigned wrap of a
// negative k already is a multiple of 2N away from it.
u64 reduceExponent(std::int64_t k, u64 two_n) { return static_cast<u64>(k) & (two_n - 1); }

} // namespace

// Tables of X -> X^k by exponent. Lookups and insertions hold the mutex;
// building a table does not, so two callers may build the same table once
// each (the first one stored wins).
class PrimeModuli::FrobeniusCache {
public:
    // About 64 MiB of tables: at degree 2^16, 256 exponents.
    static constexpr std::size_t kMaxWords = std::size_t{1} << 24;

    // Returns the stored table for an exponent already reduced into [0, 2N), or null. The shared
    // pointer lets a caller keep using a table without holding the lock.
    std::shared_ptr<const std::vector<std::uint32_t>> find(u64 k) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = tables_.find(k);
        return it == tables_.end() ? nullptr : it->second;
    }

    // If another caller stored a table for k first, that stored table is returned and the new one
    // dropped, so later callers share one table per exponent. Otherwise the table is stored only
    // while the total stays within kMaxWords; past the cap it is still returned, just not cached.
    std::shared_ptr<const std::vector<std::uint32_t>>
    keep(u64 k, std::shared_ptr<const std::vector<std::uint32_t>> table) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = tables_.find(k);
        if (it != tables_.end())
            return it->second;
        if (words_ + table->size() <= kMaxWords) {
            words_ += table->size();
            tables_.emplace(k, table);
        }
        return table;
    }

private:
    std::mutex mutex_;
    std::map<u64, std::shared_ptr<const std::vector<std::uint32_t>>> tables_;
    // Sum of the sizes of the stored tables. Nothing is ever removed, so this value only grows.
    std::size_t words_ = 0;
};

// Each call gives a new, empty cache.
std::shared_ptr<PrimeModuli::FrobeniusCache> PrimeModuli::makeFrobeniusCache() {
    return std::make_shared<FrobeniusCache>();
}

// Needs a power-of-two degree, because its trailing-zero count is used as the bit width. It also
// needs an odd k so that (t - 1) / 2 is exact; frobeniusMapInNTT rejects even k before calling. A
// cache hit skips the build.
std::shared_ptr<const std::vector<std::uint32_t>>
PrimeModuli::frobeniusTable(std::int64_t k) const {
    const u64 n = degree_;
    const u64 two_n = 2 * n;
    const u64 kk = reduceExponent(k, two_n);
    if (frobenius_cache_)
        if (auto cached = frobenius_cache_->find(kk))
            return cached;
    const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
    // Bit reversals of 0..N-1, each from the one of j / 2.
    std::vector<std::uint32_t> rev(n, 0);
    for (u64 j = 1; j < n; ++j)
        rev[j] = static_cast<std::uint32_t>((rev[j >> 1] >> 1) | ((j & 1) << (bits - 1)));
    auto table = std::make_shared<std::vector<std::uint32_t>>(n);
    // Slot j holds the value at zeta^(2 rev(j) + 1); X -> X^k moves it to the
    // slot of the exponent (2 rev(j) + 1) k mod 2N.
    for (u64 j = 0; j < n; ++j) {
        // Worked case, N = 4, kk = 3: rev is 0, 2, 1, 3. Slot 1 has rev 2, exponent 5, t = 15 mod
        // 8 = 7, (7 - 1) / 2 = 3, and rev[3] = 3. The full table is 2, 3, 0, 1.
        const u64 t = ((2 * u64{rev[j]} + 1) * kk) & (two_n - 1);
        (*table)[j] = rev[(t - 1) / 2];
    }
    if (!frobenius_cache_)
        return table;
    // If another caller cached a table for kk first, that table is returned in place of this one.
    return frobenius_cache_->keep(kk, std::move(table));
}

// k must be odd, and k = 1 mod 2N reduces to add or a copy. Otherwise out must not be in, and each
// limb is moved through the permutation table; with Accumulate, the moved limb is then added into
// out.
template <bool Accumulate>
void PrimeModuli::frobeniusMapInNTT(const Polynomial &in, std::int64_t k, Polynomial &out) const {
    if ((k & 1) == 0)
        throw RuntimeException(kEvenFrobeniusMessage);
    const u64 two_n = 2 * degree_;
    const u64 kk = reduceExponent(k, two_n);
    if (kk != 1)
        checkOutputApart(&out, {&in});
    const Device device = in.getDevice();
    checkDeviceSupported(device);
    dispatch(device, "frobeniusMapInNTTCUDA", "frobeniusMapInNTT");
    checkOperand(in);

    // Identity map. With Accumulate this is add(in, out, out), so the level and limb choice follow
    // add's rules; otherwise it is a copy, skipped when in is out.
    if (kk == 1) {
        if constexpr (Accumulate) {
            add(in, out, out);
        } else if (&in != &out) {
            out = in;
        }
        return;
    }

    // Accumulating keeps only what both hold; a plain map takes in's level.
    u64 level = in.getLevel();
    // out is read when accumulating, so it must be a valid operand on in's device. Levels 5 and 3
    // give level 3.
    if constexpr (Accumulate) {
        checkOperand(out);
        if (out.getDevice() != device)
            throw RuntimeException(kDifferentDevicesMessage);
        level = std::min(level, out.getLevel());
    }
    checkOutput(out, level);
    // Temporary limbs are mapped only when in and out are both mod-up.
    const bool all_mod_up = in.isModUp() && out.isModUp();
    shapeOutput(out, level, device);
    const u64 top = std::min(in.getTopIndex(), out.getTopIndex());

    const u64 n = degree_;
    const std::shared_ptr<const std::vector<std::uint32_t>> table =
        kk == two_n - 1 ? nullptr : frobeniusTable(static_cast<std::int64_t>(kk));
    // Accumulating needs a separate buffer because the target limb is also an addend. The plain
    // map writes into out directly and allocates nothing.
    std::vector<u64> scratch(Accumulate ? n : 0);
    auto map_limb = [&](u64 i) {
        const u64 *src = in.getLimb(i);
        u64 *dst = Accumulate ? scratch.data() : out.getLimb(i);
        if (!table) {
            std::reverse_copy(src, src + n, dst);
        } else {
            keyswitch_kernels::permuteWords(src, table->data(), dst, n);
        }
        if constexpr (Accumulate)
            moduli_[i].addVector(out.getLimb(i), out.getLimb(i), scratch.data(), n);
    };
    for (u64 i = 0; i <= std::min(level, top); ++i)
        map_limb(i);
    if (all_mod_up)
        for (u64 i = out.getChainLength(); i <= top; ++i)
            map_limb(i);
    out.setNTT(true);
}

template void PrimeModuli::frobeniusMapInNTT<false>(const Polynomial &, std::int64_t,
                                                    Polynomial &) const;
template void PrimeModuli::frobeniusMapInNTT<true>(const Polynomial &, std::int64_t,
                                                   Polynomial &) const;

// out must not be in and must match in's mod-up state. Every limb 0..top is shifted, and the
// result is marked as coefficient form.
void PrimeModuli::multMonomial(const Polynomial &in, Polynomial &out, std::int64_t k) const {
    checkOutputApart(&out, {&in});
    const Device device = in.getDevice();
    dispatch(device, "multMonomialCUDA", "multMonomial");
    checkOperand(in);
    const u64 level = in.getLevel();
    checkOutput(out, level);
    checkSameModUp(in, out);
    shapeOutput(out, level, device);
    out.setNTT(false);
    // X^(2N) = 1, so k is taken modulo 2N and then into [-N, N], where the
    // kernel negates what wraps past X^N.
    const u64 n = degree_;
    const std::int64_t two_n = static_cast<std::int64_t>(2 * n);
    std::int64_t shift = static_cast<std::int64_t>(reduceExponent(k, 2 * n));
    // With N = 8: k = -3 reduces to 13, which is above 8, so the shift is -3. k = 20 gives 4, k =
    // 9 gives -7, and k = 8 stays 8.
    if (shift > static_cast<std::int64_t>(n))
        shift -= two_n;
    const u64 top = std::min(in.getTopIndex(), out.getTopIndex());
    for (u64 i = 0; i <= top; ++i)
        moduli_[i].multMonomial(in.getLimb(i), out.getLimb(i), n, shift);
}

using detail::checkVector;
using detail::shapeVector;

// in is checked against the chain, but out only for its dimension, since shapeVector sets out's
// level and size. k must lie in [0, N), and limbs 0 up to in's level are processed.
void PrimeModuli::conjugateInvert(const LevelledVector &in, LevelledVector &out, u64 k) const {
    checkOutputApart(&out, {&in});
    const Device device = in.getDevice();
    dispatch(device, "conjugateInvertCUDA", "conjugateInvert");
    checkVector(in, degree_, moduli_.size());
    if (out.getDimension() != degree_)
        throw RuntimeException(kShapeMismatchMessage);
    if (k >= degree_)
        throw RuntimeException(kConjugateInvertIndexMessage);
    const u64 level = in.getLevel();
    shapeVector(out, level, device);
    for (u64 i = 0; i <= level; ++i)
        moduli_[i].conjugateInvert(in.getLimb(i), out.getLimb(i), degree_, k);
}

// Every output is validated before any is shaped, so a bad entry leaves all outputs unchanged.
// Output k gets index k, and the limit of N outputs keeps every index below N.
void PrimeModuli::conjugateInvertBatch(const LevelledVector &in,
                                       const std::vector<LevelledVector *> &outs) const {
    const Device device = in.getDevice();
    dispatch(device, "conjugateInvertBatchCUDA", "conjugateInvertBatch");
    checkVector(in, degree_, moduli_.size());
    if (outs.size() > degree_)
        throw RuntimeException(kConjugateInvertCountMessage);
    for (const LevelledVector *out : outs) {
        if (out == nullptr)
            throw RuntimeException(kConjugateInvertCountMessage);
        checkOutputApart(out, {&in});
        if (out->getDimension() != degree_)
            throw RuntimeException(kShapeMismatchMessage);
    }
    const u64 level = in.getLevel();
    for (LevelledVector *out : outs)
        shapeVector(*out, level, device);
    for (u64 k = 0; k < outs.size(); ++k)
        for (u64 i = 0; i <= level; ++i)
            moduli_[i].conjugateInvert(in.getLimb(i), outs[k]->getLimb(i), degree_, k);
}

// Example: an output of degree 4096 needs an input of degree 8192 at exactly the given level. The
// input's array must hold at least level + 1 limbs, and limbs 0..level must carry the same primes
// as the output's.
void PrimeModuli::checkEmbedPolynomial(const Polynomial &in, const Polynomial &out,
                                       u64 level) const {
    const u64 n_out = out.getDegree();
    if (n_out == 0 || in.getDegree() != 2 * n_out)
        throw RuntimeException(kHalfDegreeMessage);
    if (&in == &out || in.getLevel() != level || in.getData().size() / in.getDegree() <= level ||
        level >= out.getChainLength())
        throw RuntimeException(kShapeMismatchMessage);
    // Limb i of both must be residues modulo the same prime.
    for (u64 i = 0; i <= level; ++i)
        if (in.getPrimes().size() <= i || out.getPrimes().size() <= i ||
            in.getPrimes()[i] != out.getPrimes()[i])
            throw RuntimeException(kShapeMismatchMessage);
    // A mod-up output keeps its array, which must hold every limb it spans.
    if (out.isModUp() && out.getData().size() / n_out < out.getSize())
        throw RuntimeException(kShapeMismatchMessage);
}

// Does no checking itself; embedCiphertext runs checkEmbedPolynomial on every pair first. Limb i
// of out takes the even-position words of in's limb i: from w0..w7 it keeps w0, w2, w4 and w6.
// Only limbs 0..level are written, and the NTT flag is not set.
void PrimeModuli::embedPolynomial(const Polynomial &in, Polynomial &out) const {
    const u64 n_out = out.getDegree();
    const u64 level = in.getLevel();
    shapeOutput(out, level, in.getDevice());
    for (u64 i = 0; i <= level; ++i) {
        const u64 *src = in.getLimb(i);
        u64 *dst = out.getLimb(i);
        for (u64 j = 0; j < n_out; ++j)
            dst[j] = src[2 * j];
    }
}

// Only the first input is examined. Its device, or the host device when the list is empty or
// starts with null, goes to throwUnsupportedOn.
void PrimeModuli::multMonomialBatch(const std::vector<const Polynomial *> &ins,
                                    std::vector<Polynomial *> &, std::int64_t) const {
    const bool any = !ins.empty() && ins.front() != nullptr;
    throwUnsupportedOn(any ? ins.front()->getDevice() : kHostDevice, "multMonomialBatchCUDA",
                       "multMonomialBatch");
}

} // namespace Quelt
