/*
 * Holds an encapsulation key made of two evaluation-key parts: the DTS part, built on the sparse
 * context, and the STD part, built on the main context. Device moves, saving and loading act on
 * both parts in the same order, DTS first. Saving is refused unless both parts are savable.
 * Loading reads both records before installing either one.
 */
#include "Quelt/SparseSecretEncapsulationKey.hpp"

#include "Quelt/Exception.hpp"
#include "keys/EvaluationKeyAccess.hpp"
#include "keys/Serialize.hpp"

namespace Quelt {

namespace {

// Residues that were never written never reach a record.
void requireSavable(const SparseSecretEncapsulationKey &key) {
    using detail::EvaluationKeyAccess;
    // Both parts must pass, so a key with one part filled is still refused before anything is
    // written.
    if (!EvaluationKeyAccess::savable(key.getDTSPart()) ||
        !EvaluationKeyAccess::savable(key.getSTDPart()))
        throw RuntimeException(SparseSecretEncapsulationKey::kSaveEmpty);
}

} // namespace

// Each part is bound to its own context, so the two can differ in dimension or chain. The 's' tag
// and zero arguments are the same for both parts.
SparseSecretEncapsulationKey::SparseSecretEncapsulationKey(
    const std::shared_ptr<ContextContent> &context,
    const std::shared_ptr<ContextContent> &sparseContext)
    : dts_part_(sparseContext, 's', 0, 0), std_part_(context, 's', 0, 0) {}

SparseSecretEncapsulationKey::SparseSecretEncapsulationKey() = default;

SparseSecretEncapsulationKey::~SparseSecretEncapsulationKey() = default;

void SparseSecretEncapsulationKey::copyTo(const Device &device) {
    dts_part_.copyTo(device);
    std_part_.copyTo(device);
}

void SparseSecretEncapsulationKey::removeExcept(const Device &device) {
    dts_part_.removeExcept(device);
    std_part_.removeExcept(device);
}

// The write order (DTS, then STD) is the order load reads them in; swapping one without the other
// would install each record into the wrong part.
void SparseSecretEncapsulationKey::save(cereal::PortableBinaryOutputArchive &archive) const {
    requireSavable(*this);
    dts_part_.serializeInternal(archive);
    std_part_.serializeInternal(archive);
}

void SparseSecretEncapsulationKey::load(cereal::PortableBinaryInputArchive &archive) {
    using detail::EvaluationKeyAccess;
    // If either read throws, neither install runs and the key keeps its previous parts.
    auto dtsRecord = EvaluationKeyAccess::read(dts_part_, archive);
    auto stdRecord = EvaluationKeyAccess::read(std_part_, archive);
    EvaluationKeyAccess::install(dts_part_, std::move(dtsRecord));
    EvaluationKeyAccess::install(std_part_, std::move(stdRecord));
}

std::unique_ptr<SparseSecretEncapsulationKey>
makeEmptySparseSecretEncapsulationKey(const std::shared_ptr<ContextContent> &context,
                                      const std::shared_ptr<ContextContent> &sparseContext) {
    return std::make_unique<SparseSecretEncapsulationKey>(context, sparseContext);
}

void save(const SparseSecretEncapsulationKey &key, std::ostream &stream) {
    Serialize::save(stream, key);
}
void load(SparseSecretEncapsulationKey &key, std::istream &stream) { Serialize::load(stream, key); }

void Serialize::save(std::ostream &stream, const SparseSecretEncapsulationKey &key) {
    // The refusal happens before the generic writer is called, so nothing reaches the stream for
    // an empty key.
    requireSavable(key);
    Serialize::save<SparseSecretEncapsulationKey>(stream, key);
}
void Serialize::save(const std::string &path, const SparseSecretEncapsulationKey &key) {
    requireSavable(key);
    Serialize::save<SparseSecretEncapsulationKey>(path, key);
}
void Serialize::load(std::istream &stream, SparseSecretEncapsulationKey &key) {
    Serialize::load<SparseSecretEncapsulationKey>(stream, key);
}
void Serialize::load(const std::string &path, SparseSecretEncapsulationKey &key) {
    Serialize::load<SparseSecretEncapsulationKey>(path, key);
}

} // namespace Quelt
