// The cache of a bootstrapper's DFT constants: making them per log slot
// count, the S2C encodings of registered splits, and their placement on
// devices.

#include "boot/BootConstantsCache.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "boot/BootParameter.hpp"
#include "context/ContextContent.hpp"

#include <string>
#include <utility>

namespace Quelt {

namespace {

std::string missingConstantsMessage(u64 log_slots) {
    return BootConstantsCache::kMissingConstantsPrefix + std::to_string(log_slots) +
           BootConstantsCache::kMissingConstantsSuffix;
}

} // namespace

BootConstantsCache::BootConstantsCache(std::shared_ptr<ContextContent> context,
                                       const BootParameter &boot_param)
    : context_(std::move(context)), boot_param_(boot_param) {
    // Indexing with operator[] inserts entry 0 holding a null pointer, so the cache starts with
    // that one entry and finds 0 without ever building constants for it.
    constants_[0].reset();
}

bool BootConstantsCache::isBootstrapReady(u64 log_slots) const {
    // A count of 0 is ready without constants; any other count is ready once makeBootConstants has
    // stored an entry for it.
    return log_slots == 0 || constants_.count(log_slots) != 0;
}

const BootConstants *BootConstantsCache::findBootConstants(u64 log_slots) const {
    const auto it = constants_.find(log_slots);
    // For log_slots 0 this finds the entry but returns its null pointer, the same result as for an
    // absent count.
    return it == constants_.end() ? nullptr : it->second.get();
}

void BootConstantsCache::makeBootConstants(u64 log_slots) {
    // A count of 0 needs no constants: its entry stays null and none of the checks below apply to
    // it.
    if (log_slots == 0) {
        constants_[0].reset();
        return;
    }
    // The upper bound is the context's full log slot count: with a full count of 15, log_slots 16
    // throws kLogSlotsTooLargeMessage followed by "15".
    const u64 full = getLogFullSlots(context_);
    if (log_slots > full)
        throw RuntimeException(kLogSlotsTooLargeMessage + std::to_string(full));
    // The fused modulus raise multiplies the first CoeffToSlot step of the
    // full slot count into the raised ciphertext; constants of fewer slots
    // would be built but give wrong results.
    if (log_slots < full && isFuseModRaiseSupported(context_))
        throw RuntimeException(kFusedSparseSlotsMessage + std::to_string(full) +
                               kFusedSparseSlotsSuffix);
    // An entry that already exists is kept, so a repeat call builds nothing and leaves any
    // encodings generated into that entry in place.
    if (constants_.count(log_slots) != 0)
        return;
    // The entry is built only after every check has passed, so a throw leaves the map unchanged.
    auto constants = std::make_unique<BootConstants>(log_slots, context_, boot_param_);
    constants_.emplace(log_slots, std::move(constants));
}

BootConstants &BootConstantsCache::constantsForList(u64 log_slots,
                                                    const std::vector<u64> &log_dft_sizes) {
    // The split is checked before the lookup: for log_slots 12, the sizes {4, 8, 12} pass, while
    // {4, 8} or an empty list throw kDftSizesMismatchMessage.
    if (log_dft_sizes.empty() || log_dft_sizes.back() != log_slots)
        throw RuntimeException(kDftSizesMismatchMessage);
    const auto it = constants_.find(log_slots);
    // The null check also covers entry 0: log_slots 0 with a split ending at 0 finds the entry,
    // sees its null pointer and throws the missing-constants message.
    if (it == constants_.end() || !it->second)
        throw RuntimeException(missingConstantsMessage(log_slots));
    return *it->second;
}

void BootConstantsCache::makeBootConstants(u64 log_slots, const std::vector<u64> &log_dft_sizes,
                                           const std::vector<u64> &levels,
                                           std::optional<double> scale) {
    // The encodings are generated into the cached entry itself, with the levels and scale passed
    // on unchanged.
    constantsForList(log_slots, log_dft_sizes)
        .generateDFTEncodingsForS2C(boot_param_, log_dft_sizes, levels, scale);
}

std::vector<std::vector<Message>>
BootConstantsCache::getMessageV0Diagonals(u64 log_slots, const std::vector<u64> &log_dft_sizes) {
    BootConstants &constants = constantsForList(log_slots, log_dft_sizes);
    // The messages of this split are generated first, so getMsgV0 reads the ones that match
    // log_dft_sizes.
    constants.generateDFTMessagesForS2C(boot_param_, log_dft_sizes);
    return constants.getMsgV0(log_dft_sizes);
}

BootConstants *BootConstantsCache::constantsForPlacement(u64 log_slots) const {
    // Unlike the list forms, a count of 0 is a quiet no-op here: each placement operation skips
    // its work on a null result.
    if (log_slots == 0)
        return nullptr;
    const auto it = constants_.find(log_slots);
    if (it == constants_.end() || !it->second)
        throw RuntimeException(missingConstantsMessage(log_slots));
    return it->second.get();
}

void BootConstantsCache::loadBootConstants(u64 log_slots, const Device &device) {
    // This copies both halves of the constants to the device, through the entry's own per-device
    // copy.
    if (BootConstants *constants = constantsForPlacement(log_slots))
        constants->copyToIfNotExists(device);
}

void BootConstantsCache::loadS2CConstants(u64 log_slots, const Device &device) {
    if (BootConstants *constants = constantsForPlacement(log_slots))
        constants->copyToIfNotExistsV0(device);
}

void BootConstantsCache::loadC2SConstants(u64 log_slots, const Device &device) {
    if (BootConstants *constants = constantsForPlacement(log_slots))
        constants->copyToIfNotExistsInvV0(device);
}

void BootConstantsCache::removeExceptS2CConstants(u64 log_slots, const Device &device) {
    if (BootConstants *constants = constantsForPlacement(log_slots))
        constants->removeExceptV0(device);
}

void BootConstantsCache::removeExceptC2SConstants(u64 log_slots, const Device &device) {
    if (BootConstants *constants = constantsForPlacement(log_slots))
        constants->removeExceptInvV0(device);
}

const BootConstants *BootConstantsCache::placedConstants(u64 log_slots, const Device &device,
                                                         bool s2c) const {
    // The entry guards its device copies with its own mutex.
    BootConstants *constants = constantsForPlacement(log_slots);
    if (!constants)
        return nullptr;
    // Only the half that one transform needs is placed: the V0 constants for SlotToCoeff, the
    // InvV0 constants for CoeffToSlot.
    if (s2c)
        constants->copyToIfNotExistsV0(device);
    else
        constants->copyToIfNotExistsInvV0(device);
    return constants;
}

} // namespace Quelt
