/*
 * Free functions that build contexts and read from them. Each maker turns the CUDA ids into
 * devices and wraps a new ContextContent in a shared_ptr. Each reader goes through contentOf, so a
 * null context throws kNullContextMessage instead of being dereferenced. The shorter size-based
 * makers forward to the full one with rank 1 and one secret. Most readers return one field of the
 * context's Parameter. The few that compute something (the prime list, the scale list, the landing
 * scale, a power) check their bounds first and throw RuntimeException on a value outside them.
 */
#include "Quelt/Context.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/ProductGap.hpp"
#include "foundation/WordArith.hpp"

namespace Quelt {

namespace {

// Completed with the highest level accepted, chain_length - 1; for a chain of 10 the message ends
// "up to 9".
constexpr const char *kLandingLevelOutside =
    "[getLandingScaleFactor] A product is made at a level from 1 (it lands on the level below) "
    "up to ";

// The single null check every reader here relies on; the reference it returns stays valid while
// the caller's shared_ptr keeps the context alive.
const ContextContent &contentOf(const std::shared_ptr<ContextContent> &ctx) {
    if (!ctx)
        throw RuntimeException(kNullContextMessage);
    return *ctx;
}

// Shorthand for readers that need only the Parameter, with the null check of contentOf.
const Parameter &parameterOf(const std::shared_ptr<ContextContent> &ctx) {
    return contentOf(ctx).getParameter();
}

} // namespace

// A context of a stock preset, placed on the devices named by the CUDA ids.
std::shared_ptr<ContextContent> makeContext(const ParameterPreset &preset,
                                            const std::set<int> &cuda_ids) {
    return std::make_shared<ContextContent>(preset, cudaIdsToDevices(cuda_ids));
}

// A preset context with its own name and secret count; cyclic_ntt and double_degree go to
// ContextContent unchanged.
std::shared_ptr<ContextContent> makeContext(const ParameterPreset &preset, const std::string &name,
                                            u64 num_secret, bool cyclic_ntt, bool double_degree,
                                            const std::set<int> &cuda_ids) {
    return std::make_shared<ContextContent>(preset, name, num_secret, cyclic_ntt, double_degree,
                                            cudaIdsToDevices(cuda_ids));
}

// The full custom form: no size is checked here, every one is handed to ContextContent as given.
std::shared_ptr<ContextContent> makeContext(u64 log_degree, u64 chain_length, u64 log_bpsize,
                                            u64 log_qpsize, u64 log_tpsize, u64 gadget_rank,
                                            u64 rank, u64 num_secret,
                                            const std::set<int> &cuda_ids) {
    return std::make_shared<ContextContent>(log_degree, chain_length, log_bpsize, log_qpsize,
                                            log_tpsize, gadget_rank, rank, num_secret,
                                            cudaIdsToDevices(cuda_ids));
}

// Custom sizes with a single secret.
std::shared_ptr<ContextContent> makeContext(u64 log_degree, u64 chain_length, u64 log_bpsize,
                                            u64 log_qpsize, u64 log_tpsize, u64 gadget_rank,
                                            u64 rank, const std::set<int> &cuda_ids) {
    return makeContext(log_degree, chain_length, log_bpsize, log_qpsize, log_tpsize, gadget_rank,
                       rank, 1, cuda_ids);
}

// Custom sizes with rank 1 and a single secret, the same as calling the eight-size form with rank
// 1 and num_secret 1.
std::shared_ptr<ContextContent> makeContext(u64 log_degree, u64 chain_length, u64 log_bpsize,
                                            u64 log_qpsize, u64 log_tpsize, u64 gadget_rank,
                                            const std::set<int> &cuda_ids) {
    return makeContext(log_degree, chain_length, log_bpsize, log_qpsize, log_tpsize, gadget_rank, 1,
                       1, cuda_ids);
}

// Null check here; the derivation itself is the context's own genMultiSecretContext.
std::shared_ptr<ContextContent> genMultiSecretContext(const std::shared_ptr<ContextContent> &ctx,
                                                      const std::string &name, u64 num_secret) {
    return contentOf(ctx).genMultiSecretContext(name, num_secret);
}

// One multi-secret context per power of two from 2 up to 2^n, each derived from ctx and named base
// + "NS" + count + suffix. For n = 3 and a preset named P the names are PNS2, PNS4 and PNS8, each
// followed by the suffix. With n = 0 the vector is empty.
std::vector<std::shared_ptr<ContextContent>>
genMultiSecretContextVector(const std::shared_ptr<ContextContent> &ctx, u64 n,
                            const std::string &suffix) {
    const ContextContent &content = contentOf(ctx);
    // 2^n secrets must fit the 64-bit count.
    if (n > 63)
        throw RuntimeException("[genMultiSecretContextVector] The number of contexts is too large");
    std::vector<std::shared_ptr<ContextContent>> contexts;
    contexts.reserve(n);
    for (u64 i = 1; i <= n; ++i) {
        // i starts at 1, so a single-secret context is never in the list, and with n at most 63
        // the shift stays inside 64 bits.
        const u64 num_secret = u64{1} << i;
        contexts.push_back(content.genMultiSecretContext(
            content.getParameter().name + "NS" + std::to_string(num_secret) + suffix, num_secret));
    }
    return contexts;
}

// A full packing has half as many slots as the degree: log_degree 16 gives 15.
u64 getLogFullSlots(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).log_degree - 1;
}
u64 getDegree(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).degree; }
u64 getRank(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).rank; }
u64 getNumSecret(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).num_secret; }
u64 getLength(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).chain_length; }
u64 getNumTP(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).num_tp; }
u64 getGadgetRank(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).gadget_rank;
}
u64 getEncryptionLevel(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).encryption_level;
}
u64 getRemoveIBeginLevel(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).remove_i_begin_level;
}
u64 getRemoveIEndLevel(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).remove_i_end_level;
}
u64 getGapLevel(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).gap_level; }
u64 getHammingWeight(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).hamming_weight;
}
SecurityLevel getSecurityLevel(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).security_level;
}
ParameterPreset getParameterPreset(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).preset;
}
std::string getParameterName(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).name;
}

// The context may hold more prime values than its chain and temporary primes. Only the first
// chain_length + num_tp are returned, e.g. the first 12 for a chain of 10 with 2 temporary primes.
// A shorter list is returned as it is.
std::vector<u64> getPrimeList(const std::shared_ptr<ContextContent> &ctx) {
    const ContextContent &content = contentOf(ctx);
    std::vector<u64> primes = content.getPrimeValues();
    const u64 count = content.getParameter().chain_length + content.getParameter().num_tp;
    if (primes.size() > count)
        primes.resize(count);
    return primes;
}

// One factor per level, level 0 first, read from the context's scale factors, so the list has
// exactly chain_length entries.
std::vector<double> getDefaultScaleFactorList(const std::shared_ptr<ContextContent> &ctx) {
    const ContextContent &content = contentOf(ctx);
    const u64 length = content.getParameter().chain_length;
    std::vector<double> factors;
    factors.reserve(length);
    for (u64 level = 0; level < length; ++level)
        factors.push_back(content.getScaleFactors().getScaleFactor(level));
    return factors;
}

// Level 0 has no level below to land on, and a level at or above the chain length is not in the
// chain. Both throw before landingScaleBits is reached, which gets the level together with this
// entry's name.
double getLandingScaleFactor(const std::shared_ptr<ContextContent> &ctx, std::uint64_t level) {
    const ContextContent &content = contentOf(ctx);
    const std::uint64_t length = content.getParameter().chain_length;
    if (level == 0 || level >= length)
        throw RuntimeException(std::string(kLandingLevelOutside) + std::to_string(length - 1));
    return landingScaleBits(content, level, "getLandingScaleFactor");
}

// Reads the host copy of the FFT's table of powers; an index past its end throws RuntimeException
// instead of reading outside the table.
u64 getPow(const std::shared_ptr<ContextContent> &ctx, u64 index) {
    const ContextContent &content = contentOf(ctx);
    const auto &powers = content.getFFT().getPowers().at(kHostDevice);
    if (index >= powers.size())
        throw RuntimeException("[getPow] The index is outside the table of powers");
    return powers[index];
}

bool isBootstrappableParameter(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).bootstrappable;
}
bool isExtendedBootstrapSupported(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).extended_bootstrap;
}
bool isSparseSecretEncapsulationSupported(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).sparse_secret_encapsulation;
}
bool isDoubleHoistingSupported(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).double_hoisting;
}
bool isFuseModRaiseSupported(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).fuse_mod_raise;
}
bool isCoeffBoot(const std::shared_ptr<ContextContent> &ctx) { return parameterOf(ctx).coeff_boot; }
bool isReRemoveI(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).re_remove_i;
}
bool isOutsourcedBootstrapSupported(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).outsourced_bootstrap;
}
bool isFullPackedBaseModulus(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).full_packed_base_modulus;
}
bool isAutomaticGapResolve(const std::shared_ptr<ContextContent> &ctx) {
    return parameterOf(ctx).automatic_gap_resolve;
}

// Forwards to the context: by one log slot count, with the minimal-key and skip-slot-to-coeff
// choices.
std::set<std::int64_t> getRotIndicesForBootstrap(const std::shared_ptr<ContextContent> &ctx,
                                                 u64 log_slots, bool min_key,
                                                 bool skip_slot_to_coeff) {
    return contentOf(ctx).getRotIndicesForBootstrap(log_slots, min_key, skip_slot_to_coeff);
}

// Forwards to the context: by a list of log DFT sizes instead of one slot count.
std::set<std::int64_t> getRotIndicesForBootstrap(const std::shared_ptr<ContextContent> &ctx,
                                                 const std::vector<u64> &log_dft_sizes,
                                                 bool min_key) {
    return contentOf(ctx).getRotIndicesForBootstrap(log_dft_sizes, min_key);
}

} // namespace Quelt
