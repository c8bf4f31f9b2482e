// A whole hybrid key switch at limb level, one target limb at a time: the
// digits' source limbs are prepared once, then for every temporary prime and
// every base prime of the level the digits' limbs of that prime are made,
// transformed and summed against the key while they are in cache; the base
// limbs are divided by P right after their sums, the subtraction of the
// correction and the factor P^-1 applied by the correction's transform.
//
// The form fused with a rescale adds two polynomials to the switched pair and
// divides by the top prime q_l in the same pass: the addends enter the sums
// times P, the top limb is finished first and brought to coefficient form,
// and its centred lift, times P, joins the correction of every other limb,
// whose transform then subtracts both and applies P^-1 q_l^-1 at once. Every
// step is exact modular arithmetic on residues below their primes, so the
// words equal those of the switch, the addition and the rescale made one
// after the other; the lifted top limb saves a transform per limb.
//
// A sum of switches at one level (the giant sums of the homomorphic
// transforms) runs the same pass once per input: every step adds its key
// products to the sums kept in the outputs and the scratch (inside the inner
// product, which starts from them), and only the last
// one divides, so no raised digit and no product over the extended basis is
// stored beyond one group of target limbs.

#include "arith/FastBaseConv.hpp"

#include "Quelt/Exception.hpp"
#include "arith/NTT.hpp"
#include "arith/NumberTheoryUtils.hpp"

#include <algorithm>
#include <cstring>

namespace Quelt {

namespace {
namespace kk = keyswitch_kernels;

// Target limbs made together from the same digit sources.
constexpr u64 kGroup = 4;
} // namespace

std::uint64_t FastBaseConv::keySwitchScratchWords(std::uint64_t level) const {
    const u64 K = num_all_primes_ - num_base_primes_;
    // Sources (level + 1 limbs), the digits' limbs of a group of primes, the
    // two temporary sums, the mod-down corrections of a group, then three
    // limbs of the sums and the fused rescale (the factor P as a limb, the
    // two top limbs).
    return (level + 1 + getNumDigits(level) * kGroup + 2 * K + kGroup + 3) * degree_;
}

// One pass of sumAndDivideLimbs: its arguments and where it keeps its sums.
// The scratch holds, in this order, the digits' limbs of a group of targets,
// the two temporary sums, the mod-down corrections of a group, the word
// [P]_{q_j} in every position (the addends' factor) and the two top limbs of
// a fused rescale.
struct FastBaseConv::SumPass {
    u64 level;
    const u64 *const *masks;
    const u64 *const *bodies;
    const Step &step;
    u64 *out_body;
    u64 *out_mask;
    u64 *limbs;
    u64 *sum_body;
    u64 *sum_mask;
    u64 *correction;
    u64 *p_limb;
    u64 *top_body;
    u64 *top_mask;
    // The operands of one inner product, reused from target to target.
    std::vector<const u64 *> digit_limbs;
    std::vector<const u64 *> mask_limbs;
    std::vector<const u64 *> body_limbs;
};

FastBaseConv::SumPass FastBaseConv::sumPass(u64 level, const u64 *const *masks,
                                            const u64 *const *bodies, const Step &step,
                                            u64 *out_body, u64 *out_mask, u64 *scratch) const {
    const u64 K = num_all_primes_ - num_base_primes_;
    const u64 N = degree_;
    const u64 D = getNumDigits(level);
    u64 *sum_body = scratch + D * kGroup * N;
    u64 *correction = sum_body + 2 * K * N;
    u64 *p_limb = correction + kGroup * N;
    return {level,
            masks,
            bodies,
            step,
            out_body,
            out_mask,
            scratch,
            sum_body,
            sum_body + K * N,
            correction,
            p_limb,
            p_limb + N,
            p_limb + 2 * N,
            std::vector<const u64 *>(D + 1),
            std::vector<const u64 *>(D + 1),
            std::vector<const u64 *>(D + 1)};
}

void FastBaseConv::sumsOf(const SumPass &pass, u64 j, u64 *&body, u64 *&mask) const {
    // The temporary sums live in the scratch, the top one of a fused rescale
    // there too, the others in the outputs.
    const u64 L = num_base_primes_;
    const u64 N = degree_;
    if (j >= L) {
        body = pass.sum_body + (j - L) * N;
        mask = pass.sum_mask + (j - L) * N;
    } else if (pass.step.rescale && j == pass.level) {
        body = pass.top_body;
        mask = pass.top_mask;
    } else {
        body = pass.out_body + j * N;
        mask = pass.out_mask + j * N;
    }
}

void FastBaseConv::addKeyProducts(SumPass &pass, const u64 *group, u64 size) const {
    // A later step adds its products to the sums of the earlier ones inside
    // the inner product (the exact residue of the total either way). On a
    // base limb of the last step the addends join as one more term, times P,
    // so that the division by P leaves them as they are.
    const u64 N = degree_;
    const u64 D = getNumDigits(pass.level);
    const Step &step = pass.step;
    for (u64 k = 0; k < size; ++k) {
        const u64 j = group[k];
        u64 *body = nullptr;
        u64 *mask = nullptr;
        sumsOf(pass, j, body, mask);
        for (u64 d = 0; d < D; ++d) {
            pass.digit_limbs[d] = pass.limbs + (d * kGroup + k) * N;
            pass.mask_limbs[d] = pass.masks[d] + j * N;
            pass.body_limbs[d] = pass.bodies[d] + j * N;
        }
        u64 count = D;
        if (step.last && step.add_body != nullptr && j < num_base_primes_) {
            std::fill(pass.p_limb, pass.p_limb + N, p_mod_q_[j]);
            pass.digit_limbs[count] = pass.p_limb;
            pass.mask_limbs[count] = step.add_mask + j * N;
            pass.body_limbs[count++] = step.add_body + j * N;
        }
        const Modulus &modulus = moduli_[j];
        const u64 p = modulus.getPrime();
        const u64 terms_per_fold = kk::termsPerFold(static_cast<u128>(p - 1) * (p - 1));
        kk::innerProductTwo(pass.digit_limbs.data(), pass.mask_limbs.data(), pass.body_limbs.data(),
                            count, terms_per_fold, kk::FoldConstants::of(modulus), mask, body, N,
                            !step.first);
    }
}

void FastBaseConv::divideGroup(const SumPass &pass, const u64 *group, u64 size, bool of_body,
                               const u64 *top, const u64 *factors) const {
    // out = (sum - C) factors, C the conversion of the temporary sums plus,
    // in a fused rescale, P times the lifted top limb.
    const u64 N = degree_;
    const u64 K = num_all_primes_ - num_base_primes_;
    u64 *corrections[kGroup];
    for (u64 k = 0; k < size; ++k)
        corrections[k] = pass.correction + k * N;
    const bool lifted = top != nullptr && K > 1;
    convertTemporary(of_body ? pass.sum_body : pass.sum_mask, group, size, corrections,
                     lifted ? reinterpret_cast<const std::int64_t *>(top) : nullptr);
    if (top != nullptr && !lifted)
        for (u64 k = 0; k < size; ++k)
            moduli_[group[k]].normalizeModAndConstMult<true>(
                top, p_mod_q_[group[k]], moduli_[pass.level].getPrime(), corrections[k]);
    for (u64 k = 0; k < size; ++k) {
        u64 *body = nullptr;
        u64 *mask = nullptr;
        sumsOf(pass, group[k], body, mask);
        u64 *out = of_body ? body : mask;
        moduli_[group[k]].getNTT()->computeForwardSubScale(corrections[k], out, factors[group[k]],
                                                           out);
    }
}

template <typename MakeLimbs>
void FastBaseConv::sumAndDivideLimbs(std::uint64_t level, MakeLimbs &&make_limbs,
                                     const std::uint64_t *const *masks,
                                     const std::uint64_t *const *bodies, const Step &step,
                                     std::uint64_t *out_body, std::uint64_t *out_mask,
                                     std::uint64_t *scratch) const {
    const u64 L = num_base_primes_;
    const u64 K = num_all_primes_ - L;
    SumPass pass = sumPass(level, masks, bodies, step, out_body, out_mask, scratch);

    // The targets first .. end - 1 in groups of up to kGroup: their limbs of
    // every digit made, then their key products summed, then, with
    // `factors`, divided by P (with the top limbs of a fused rescale).
    u64 group[kGroup];
    const auto sumTargets = [&](u64 first_target, u64 end, const u64 *factors, bool with_top) {
        for (u64 first = first_target; first < end; first += kGroup) {
            const u64 size = std::min(kGroup, end - first);
            for (u64 k = 0; k < size; ++k)
                group[k] = first + k;
            make_limbs(group, size, pass.limbs);
            addKeyProducts(pass, group, size);
            if (factors == nullptr)
                continue;
            divideGroup(pass, group, size, true, with_top ? pass.top_body : nullptr, factors);
            divideGroup(pass, group, size, false, with_top ? pass.top_mask : nullptr, factors);
        }
    };

    // The temporary primes first: the division by P of every base limb
    // needs their sums.
    sumTargets(L, L + K, nullptr, false);
    if (!step.last) {
        sumTargets(0, level + 1, nullptr, false);
        return;
    }
    prepareTemporary(pass.sum_body, pass.sum_body);
    prepareTemporary(pass.sum_mask, pass.sum_mask);
    const u64 *p_inv = getPInvModQ().getData();
    if (!step.rescale) {
        sumTargets(0, level + 1, p_inv, false);
        return;
    }
    // The top limb first: (addend + switched) at q_level, brought to
    // coefficient form, is the value the rescale lifts to the other primes.
    // With several temporary primes it joins their conversion as a centred
    // source; with one it is lifted on its own.
    sumTargets(level, level + 1, p_inv, false);
    const Modulus &top = moduli_[level];
    for (u64 *t : {pass.top_body, pass.top_mask}) {
        top.getNTT()->computeBackward<1>(t);
        if (K > 1)
            kk::centredLift(t, top.getPrime(), degree_);
    }
    sumTargets(0, level, p_inv_top_inv_.data() + level * L, true);
}

void FastBaseConv::keySwitchLimbs(const std::uint64_t *in, std::uint64_t level, bool in_ntt,
                                  const std::uint64_t *factors, const std::uint64_t *const *masks,
                                  const std::uint64_t *const *bodies, std::uint64_t *out_body,
                                  std::uint64_t *out_mask, std::uint64_t *scratch) const {
    keySwitchSumLimbs(in, level, in_ntt, factors, masks, bodies, Step{}, out_body, out_mask,
                      scratch);
}

void FastBaseConv::keySwitchRescaleLimbs(const std::uint64_t *in, std::uint64_t level, bool in_ntt,
                                         const std::uint64_t *factors,
                                         const std::uint64_t *const *masks,
                                         const std::uint64_t *const *bodies,
                                         const std::uint64_t *add_body,
                                         const std::uint64_t *add_mask, std::uint64_t *out_body,
                                         std::uint64_t *out_mask, std::uint64_t *scratch) const {
    keySwitchSumLimbs(in, level, in_ntt, factors, masks, bodies,
                      Step{true, true, add_body, add_mask, true}, out_body, out_mask, scratch);
}

void FastBaseConv::keySwitchSumLimbs(const std::uint64_t *in, std::uint64_t level, bool in_ntt,
                                     const std::uint64_t *factors,
                                     const std::uint64_t *const *masks,
                                     const std::uint64_t *const *bodies, const Step &step,
                                     std::uint64_t *out_body, std::uint64_t *out_mask,
                                     std::uint64_t *scratch) const {
    const u64 L = num_base_primes_;
    if (level >= L || (step.rescale && level == 0))
        throw RuntimeException(kLevelMessage);
    if (step.rescale && step.add_body == nullptr)
        throw RuntimeException(kNoAddendsMessage);
    const u64 N = degree_;
    const u64 alpha = primes_per_digit_;
    const u64 D = getNumDigits(level);

    u64 *sources = scratch;
    // The sources of every digit, as modUpLimbs makes them.
    for (u64 m = 0; m <= level; ++m)
        prepareSource(in + m * N, m, in_ntt, factors, sources + m * N);

    // The targets outside a digit are converted together, so that every
    // source word loaded serves all of them.
    auto make_limbs = [&](const u64 *group, u64 size, u64 *limbs) {
        for (u64 d = 0; d < D; ++d) {
            const u64 m0 = d * alpha;
            const u64 digit_end = std::min(m0 + alpha, L);
            u64 converted[kGroup];
            u64 *converted_out[kGroup];
            u64 count = 0;
            for (u64 k = 0; k < size; ++k) {
                const u64 j = group[k];
                u64 *x = limbs + (d * kGroup + k) * N;
                if (j >= m0 && j < digit_end) {
                    // The digit's own limb is the input's (times the factor).
                    if (factors == nullptr)
                        std::memcpy(x, in + j * N, N * sizeof(u64));
                    else
                        moduli_[j].constMult<1>(in + j * N, factors[j], x, N);
                    if (!in_ntt)
                        moduli_[j].getNTT()->computeForward<1>(x);
                } else {
                    converted[count] = j;
                    converted_out[count++] = x;
                }
            }
            if (count != 0)
                convertDigitTargets(sources, d, level, converted, count, converted_out);
            for (u64 k = 0; k < count; ++k)
                moduli_[converted[k]].getNTT()->computeForward<1>(converted_out[k]);
        }
    };
    sumAndDivideLimbs(level, make_limbs, masks, bodies, step, out_body, out_mask,
                      sources + (level + 1) * N);
}

std::uint64_t FastBaseConv::keySwitchDigitsScratchWords(std::uint64_t level) const {
    const u64 K = num_all_primes_ - num_base_primes_;
    return (getNumDigits(level) * kGroup + 2 * K + kGroup) * degree_;
}

void FastBaseConv::keySwitchDigitsLimbs(const std::uint64_t *const *digits, std::uint64_t level,
                                        const std::uint32_t *permutation,
                                        const std::uint64_t *const *masks,
                                        const std::uint64_t *const *bodies, std::uint64_t *out_body,
                                        std::uint64_t *out_mask, std::uint64_t *scratch) const {
    if (level >= num_base_primes_)
        throw RuntimeException(kLevelMessage);
    const u64 N = degree_;
    const u64 D = getNumDigits(level);
    // Limb j of every digit, permuted word by word while it is gathered.
    auto make_limbs = [&](const u64 *group, u64 size, u64 *limbs) {
        for (u64 d = 0; d < D; ++d)
            for (u64 k = 0; k < size; ++k) {
                const u64 *src = digits[d] + group[k] * N;
                u64 *x = limbs + (d * kGroup + k) * N;
                if (permutation == nullptr)
                    std::memcpy(x, src, N * sizeof(u64));
                else
                    kk::permuteWords(src, permutation, x, N);
            }
    };
    sumAndDivideLimbs(level, make_limbs, masks, bodies, Step{}, out_body, out_mask, scratch);
}

} // namespace Quelt
