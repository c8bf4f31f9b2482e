#include "client/KeyPackImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "client/KeyFileNames.hpp"
#include "client/RotationKeyDecomposition.hpp"
#include "keys/EncryptionKeyImpl.hpp"
#include "keys/EvaluationKeyAccess.hpp"
#include "keys/FuseRotationKeyAccess.hpp"
#include "keys/Serialize.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

// The key directory must exist with its key subdirectory; the pack creates
// nothing at construction. A path the system cannot resolve (a loop of
// symbolic links, a name too long) is no directory either.
void checkKeyDirectory(const std::string &path) {
    if (!KeyPackImpl::isDirectory(path))
        throw RuntimeException(KeyPackImpl::kCannotFindPath + path);
    if (!KeyPackImpl::isDirectory(path + "/PK"))
        throw RuntimeException(KeyPackImpl::kCannotFindPath + path +
                               KeyPackImpl::kNoKeySubdirectory + path + "/PK" +
                               KeyPackImpl::kNoKeySubdirectoryFix);
}

void checkSparseContext(const std::shared_ptr<ContextContent> &context,
                        const std::shared_ptr<ContextContent> &context_sparse) {
    if (!isSparseSecretEncapsulationSupported(context))
        throw RuntimeException(KeyPackImpl::kNoSparseSupport);
    if (getSparseParameterPresetFor(getParameterPreset(context)) !=
        getParameterPreset(context_sparse))
        throw RuntimeException(KeyPackImpl::kSparseMismatch);
}

// A held key covers a request for d digits (0: all) when it holds all of
// them (dnum 0, or a recorded request at or above the gadget rank, which cut
// nothing), or when it holds at least d.
bool covers(const EvaluationKey &key, std::uint64_t d, std::uint64_t gadgetRank) {
    const std::uint64_t held = key.getDnum();
    return held == 0 || held >= gadgetRank || (d != 0 && d <= held);
}

// The steps of a table, ascending whatever the directory order, so that
// routes do not depend on it, and without repeats.
std::vector<std::uint64_t> sortedSteps(std::vector<std::uint64_t> steps) {
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

// The table over `steps` with the key files the scan left out that a route
// could use: not those of a multiple of the slot count, which move nothing,
// nor those of an index a step gives already (a held key of it, or another
// file of the index plus a multiple of the slot count).
std::shared_ptr<const detail::RouteTable> routeTable(std::uint64_t slots,
                                                     const std::vector<std::uint64_t> &steps,
                                                     std::vector<detail::LeftOutKeyFile> leftOut) {
    const std::uint64_t mask = slots - 1;
    std::vector<std::uint64_t> residues;
    residues.reserve(steps.size());
    for (const std::uint64_t step : steps)
        residues.push_back(step & mask);
    std::sort(residues.begin(), residues.end());
    std::erase_if(leftOut, [&](const detail::LeftOutKeyFile &file) {
        const std::uint64_t residue = file.step & mask;
        return residue == 0 || std::binary_search(residues.begin(), residues.end(), residue);
    });
    return std::make_shared<const detail::RouteTable>(detail::RouteTable{
        detail::buildRotationKeyDecompositionTable(slots, steps), std::move(leftOut)});
}

} // namespace

std::mutex &IndexMutexes::forIndex(std::uint64_t idx) const {
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        const auto it = mutexes_.find(idx);
        if (it != mutexes_.end())
            return *it->second;
    }
    auto fresh = std::make_unique<std::mutex>();
    std::unique_lock<std::shared_mutex> lock(mutex_);
    return *mutexes_.try_emplace(idx, std::move(fresh)).first->second;
}

KeyPackImpl::KeyPackImpl(const std::shared_ptr<ContextContent> &context)
    : context_(context), num_slots_(std::uint64_t{1} << getLogFullSlots(context)) {}

KeyPackImpl::KeyPackImpl(const std::shared_ptr<ContextContent> &context,
                         const std::shared_ptr<ContextContent> &context_sparse)
    : KeyPackImpl(context) {
    checkSparseContext(context, context_sparse);
    context_sparse_ = context_sparse;
}

KeyPackImpl::KeyPackImpl(const std::shared_ptr<ContextContent> &context,
                         const std::string &key_dir_path)
    : KeyPackImpl(context) {
    key_dir_path_ = key_dir_path;
    checkKeyDirectory(key_dir_path);
}

KeyPackImpl::KeyPackImpl(const std::shared_ptr<ContextContent> &context,
                         const std::shared_ptr<ContextContent> &context_sparse,
                         const std::string &key_dir_path)
    : KeyPackImpl(context, key_dir_path) {
    checkSparseContext(context, context_sparse);
    context_sparse_ = context_sparse;
}

const std::shared_ptr<ContextContent> &KeyPackImpl::requireSparseContext() const {
    if (!context_sparse_)
        throw RuntimeException(kNoSparseContext);
    return *context_sparse_;
}

// ---- Fixed keys ------------------------------------------------------------

template <typename Key, typename Make>
std::shared_ptr<Key> KeyPackImpl::fixedKeyFromDirectory(KeySlot<Key> &slot,
                                                        const FixedKeyNames &names,
                                                        Make make) const {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.key && hasKeyFile(names.file)) {
        KeyRecordReader<Key> reader = make();
        readKeyFile(names.file, {names.head, names.generator},
                    [&](std::istream &stream) { Serialize::load(stream, reader); });
        slot.key = std::move(reader.key);
    }
    return slot.key;
}

template <typename Key, typename Make>
void KeyPackImpl::fixedKeyFromStream(KeySlot<Key> &slot, std::istream &stream, Make make) const {
    KeyRecordReader<Key> reader = make();
    Serialize::load(stream, reader);
    slot.install(std::move(reader.key));
}

// A stored key of another kind than its slot, or for another index, is not
// the key the pack asked for: each reader refuses it as soon as its header
// is read, before any polynomial is allocated. An encryption key has no kind
// letter: its object code is its kind.
KeyRecordReader<EncryptionKey> KeyPackImpl::encKeyReader() const {
    return {[this](cereal::PortableBinaryInputArchive &archive) {
                return detail::EncryptionKeyAccess::read(archive, context_, true);
            },
            nullptr};
}
KeyRecordReader<EvaluationKey>
KeyPackImpl::evaluationKeyReader(char type, std::optional<std::uint64_t> aux) const {
    return {[this, type, aux](cereal::PortableBinaryInputArchive &archive) {
                using detail::EvaluationKeyAccess;
                return EvaluationKeyAccess::made(
                    EvaluationKeyAccess::read(archive, context_, true, Verifier::kValidationFailed,
                                              type, aux),
                    context_);
            },
            nullptr};
}
KeyRecordReader<SparseSecretEncapsulationKey>
KeyPackImpl::sparseSecretEncapsulationKeyReader() const {
    const std::shared_ptr<ContextContent> &sparse = requireSparseContext();
    return {[this, sparse](cereal::PortableBinaryInputArchive &archive) {
                using detail::EvaluationKeyAccess;
                auto dts = EvaluationKeyAccess::read(archive, sparse, true,
                                                     Verifier::kValidationFailed, 's');
                auto stdPart = EvaluationKeyAccess::read(archive, context_, true,
                                                         Verifier::kValidationFailed, 's');
                auto key = std::make_shared<SparseSecretEncapsulationKey>();
                EvaluationKeyAccess::installOver(key->getDTSPart(), std::move(dts), sparse);
                EvaluationKeyAccess::installOver(key->getSTDPart(), std::move(stdPart), context_);
                return key;
            },
            nullptr};
}

std::shared_ptr<EncryptionKey> KeyPackImpl::getEncKey() const {
    return fixedKeyFromDirectory(enc_key_, kEncKey, [this] { return encKeyReader(); });
}
std::shared_ptr<EvaluationKey> KeyPackImpl::getMultKey() const {
    return fixedKeyFromDirectory(mult_key_, kMultKey, [this] { return evaluationKeyReader('m'); });
}
std::shared_ptr<EvaluationKey> KeyPackImpl::getConjKey() const {
    return fixedKeyFromDirectory(conj_key_, kConjKey, [this] { return evaluationKeyReader('c'); });
}
std::shared_ptr<SparseSecretEncapsulationKey> KeyPackImpl::getSparseSecretEncapsulationKey() const {
    return fixedKeyFromDirectory(sse_key_, kSparseKey,
                                 [this] { return sparseSecretEncapsulationKeyReader(); });
}

void KeyPackImpl::maybeLoadEncKey() const { getEncKey(); }
void KeyPackImpl::maybeLoadMultKey() const { getMultKey(); }
void KeyPackImpl::maybeLoadConjKey() const { getConjKey(); }
void KeyPackImpl::maybeLoadSparseSecretEncapsulationKey() const {
    getSparseSecretEncapsulationKey();
}

void KeyPackImpl::maybeLoadEncKey(std::istream &stream) const {
    fixedKeyFromStream(enc_key_, stream, [this] { return encKeyReader(); });
}
void KeyPackImpl::maybeLoadMultKey(std::istream &stream) const {
    fixedKeyFromStream(mult_key_, stream, [this] { return evaluationKeyReader('m'); });
}
void KeyPackImpl::maybeLoadConjKey(std::istream &stream) const {
    fixedKeyFromStream(conj_key_, stream, [this] { return evaluationKeyReader('c'); });
}
void KeyPackImpl::maybeLoadSparseSecretEncapsulationKey(std::istream &stream) const {
    fixedKeyFromStream(sse_key_, stream, [this] { return sparseSecretEncapsulationKeyReader(); });
}

bool KeyPackImpl::isEncKeyLoaded() const { return enc_key_.holds(); }
bool KeyPackImpl::isMultKeyLoaded() const { return mult_key_.holds(); }
bool KeyPackImpl::isConjKeyLoaded() const { return conj_key_.holds(); }
bool KeyPackImpl::isSparseSecretEncapsulationKeyLoaded() const { return sse_key_.holds(); }

void KeyPackImpl::installEncKey(std::shared_ptr<EncryptionKey> key) const {
    enc_key_.install(std::move(key));
}
void KeyPackImpl::installMultKey(std::shared_ptr<EvaluationKey> key) const {
    mult_key_.install(std::move(key));
}
void KeyPackImpl::installConjKey(std::shared_ptr<EvaluationKey> key) const {
    conj_key_.install(std::move(key));
}
void KeyPackImpl::installSparseSecretEncapsulationKey(
    std::shared_ptr<SparseSecretEncapsulationKey> key) const {
    requireSparseContext();
    sse_key_.install(std::move(key));
}

// ---- Rotation keys ---------------------------------------------------------

std::uint64_t KeyPackImpl::effectiveDnum(std::uint64_t dnum) const {
    // A multi-secret key is kept whole: its bodies are indexed with the
    // gadget rank, so it cannot be cut. A request at or above the gadget
    // rank is kept as asked: the key records it and keeps every digit.
    if (!getMinimalKeyLoad() || (getNumSecret(context_) != 1 && dnum < getGadgetRank(context_)))
        return 0;
    return dnum;
}

std::shared_ptr<EvaluationKey> KeyPackImpl::coveringRotKey(std::uint64_t idx,
                                                           std::uint64_t d) const {
    return rot_keys_.read([&](const RotKeyMap::Map &map) -> std::shared_ptr<EvaluationKey> {
        const auto it = map.find(idx);
        if (it == map.end() || !covers(*it->second, d, getGadgetRank(context_)))
            return nullptr;
        return it->second;
    });
}

bool KeyPackImpl::isRotKeyLoaded(std::uint64_t idx, std::uint64_t dnum) const {
    return coveringRotKey(idx, effectiveDnum(dnum)) != nullptr;
}

std::shared_ptr<EvaluationKey>
KeyPackImpl::readRotKey(std::uint64_t idx, std::uint64_t d,
                        const std::function<void(KeyRecordReader<EvaluationKey> &)> &load) const {
    KeyRecordReader<EvaluationKey> reader = evaluationKeyReader('r', idx & (num_slots_ - 1));
    load(reader);
    std::shared_ptr<EvaluationKey> key = std::move(reader.key);
    if (d != 0)
        key->resizeDnumForRotkey(d);
    return key;
}

std::shared_ptr<EvaluationKey> KeyPackImpl::readRotKeyFile(std::uint64_t idx, std::uint64_t d,
                                                           std::uint64_t file,
                                                           const char *head) const {
    const std::string i = std::to_string(idx);
    const KeyFileUse use{head + i, "genLeftRotKey(" + i + ")", findRotKey(idx) != nullptr};
    return readRotKey(idx, d, [&](KeyRecordReader<EvaluationKey> &reader) {
        readKeyFile(rotKeyFileName(file), use,
                    [&](std::istream &stream) { Serialize::load(stream, reader); });
    });
}

std::shared_ptr<EvaluationKey> KeyPackImpl::storeRotKey(std::uint64_t idx, std::uint64_t d,
                                                        std::shared_ptr<EvaluationKey> key) const {
    if (auto held = coveringRotKey(idx, d))
        return held;
    rot_keys_.try_emplace_or_replace(idx, key);
    // The key read is handed out, not looked up again: a whole-pack load may
    // have emptied the map since the store. A file that holds fewer digits
    // than asked for serves nothing.
    return covers(*key, d, getGadgetRank(context_)) ? key : nullptr;
}

std::shared_ptr<EvaluationKey> KeyPackImpl::loadRotKeyFile(std::uint64_t idx, std::uint64_t d,
                                                           std::uint64_t file) const {
    // Asked on every rotation: a held key is found without taking the
    // index's mutex.
    if (auto held = coveringRotKey(idx, d))
        return held;
    std::lock_guard<std::mutex> lock(rot_load_mutexes_.forIndex(idx));
    if (auto held = coveringRotKey(idx, d))
        return held;
    if (!hasKeyFile(rotKeyFileName(file)))
        return nullptr;
    return storeRotKey(idx, d, readRotKeyFile(idx, d, file, kLeftRotKeyMissing));
}

void KeyPackImpl::maybeLoadRotKey(std::uint64_t idx, std::uint64_t dnum) const {
    loadRotKeyFile(idx, effectiveDnum(dnum), idx);
}

void KeyPackImpl::maybeLoadRotKey(std::uint64_t idx, std::istream &stream,
                                  std::uint64_t dnum) const {
    auto key = readRotKey(idx, effectiveDnum(dnum), [&](KeyRecordReader<EvaluationKey> &reader) {
        Serialize::load(stream, reader);
    });
    // The replaced key ends up in `key` and is released after the lock.
    rot_keys_.write([&](RotKeyMap::Map &map) {
        map[idx].swap(key);
        noteRotationKeySetChanged();
    });
}

std::shared_ptr<EvaluationKey> KeyPackImpl::getRotKey(std::uint64_t idx, std::uint64_t dnum) const {
    return loadRotKeyFile(idx, effectiveDnum(dnum), idx);
}

std::shared_ptr<EvaluationKey> KeyPackImpl::getRouteStepKey(std::uint64_t step,
                                                            std::uint64_t dnum) const {
    return loadRotKeyFile(step & (num_slots_ - 1), effectiveDnum(dnum), step);
}

std::shared_ptr<EvaluationKey> KeyPackImpl::findRotKey(std::uint64_t idx) const {
    return rot_keys_.find(idx).value_or(nullptr);
}

bool KeyPackImpl::tryEmplaceRotKey(std::uint64_t idx, std::shared_ptr<EvaluationKey> key) const {
    return rot_keys_.write([&](RotKeyMap::Map &map) {
        const bool inserted = map.try_emplace(idx, std::move(key)).second;
        if (inserted)
            noteRotationKeySetChanged();
        return inserted;
    });
}

// ---- Fused rotation keys ---------------------------------------------------

bool KeyPackImpl::isFuseRotKeyLoaded(std::uint64_t idx) const {
    return fuse_rot_keys_.contains(idx);
}

void KeyPackImpl::maybeLoadFuseRotKey(std::uint64_t idx) const {
    if (isFuseRotKeyLoaded(idx))
        return;
    std::lock_guard<std::mutex> lock(fuse_rot_load_mutexes_.forIndex(idx));
    if (isFuseRotKeyLoaded(idx) || !hasKeyFile(fuseRotKeyFileName(idx)))
        return;
    KeyRecordReader<FuseRotationKey> reader{[this](cereal::PortableBinaryInputArchive &archive) {
                                                return detail::FuseRotationKeyAccess::read(
                                                    archive, context_);
                                            },
                                            nullptr};
    readKeyFile(fuseRotKeyFileName(idx),
                {kFuseRotKeyMissing + std::to_string(idx), "genFuseRotKeyBundle()"},
                [&](std::istream &stream) { Serialize::load(stream, reader); });
    fuse_rot_keys_.try_emplace(idx, std::move(reader.key));
}

std::shared_ptr<FuseRotationKey> KeyPackImpl::getFuseRotKey(std::uint64_t idx) const {
    if (auto key = fuse_rot_keys_.find(idx))
        return *key;
    maybeLoadFuseRotKey(idx);
    return fuse_rot_keys_.find(idx).value_or(nullptr);
}

bool KeyPackImpl::tryEmplaceFuseRotKey(std::uint64_t idx,
                                       std::shared_ptr<FuseRotationKey> key) const {
    return fuse_rot_keys_.try_emplace(idx, std::move(key)).second;
}

void KeyPackImpl::insertOrReplaceFuseRotKey(std::uint64_t idx,
                                            std::shared_ptr<FuseRotationKey> key) const {
    fuse_rot_keys_.write([&](FuseRotKeyMap::Map &map) { map[idx].swap(key); });
}

// ---- Rotation-key decomposition --------------------------------------------

std::vector<std::shared_ptr<EvaluationKey>>
KeyPackImpl::routeKeys(const RotKeyMap::Map &held, const std::vector<std::uint64_t> &route,
                       std::uint64_t d) const {
    std::vector<std::shared_ptr<EvaluationKey>> keys;
    keys.reserve(route.size());
    for (const std::uint64_t step : route) {
        const auto it = held.find(step & (num_slots_ - 1));
        keys.push_back(it != held.end() && covers(*it->second, d, getGadgetRank(context_))
                           ? it->second
                           : nullptr);
    }
    return keys;
}

void KeyPackImpl::computeRotationKeyDecomposition(bool fromHeld) const {
    // Built aside, so that a failed scan keeps the old table and readers
    // never see a partial one.
    std::lock_guard<std::mutex> lock(decomposition_mutex_);
    std::uint64_t version = 0;
    std::vector<std::uint64_t> steps;
    std::vector<detail::LeftOutKeyFile> leftOut;
    if (fromHeld) {
        // The indices and the version of one state of the map: the version
        // changes with the map, under its lock.
        rot_keys_.read([&](const RotKeyMap::Map &held) {
            version = rot_key_set_version_.load(std::memory_order_acquire);
            for (const auto &entry : held)
                steps.push_back(entry.first);
        });
    } else {
        // Read before the files are listed: a key that arrives meanwhile
        // makes the next route build again.
        version = rot_key_set_version_.load(std::memory_order_acquire);
        steps = getRotKeyList(false, &leftOut);
    }
    decomposition_ = routeTable(num_slots_, steps, std::move(leftOut));
    decomposition_version_ = version;
}

std::vector<std::uint64_t>
KeyPackImpl::route(std::uint64_t idx, std::uint64_t d,
                   std::vector<std::shared_ptr<EvaluationKey>> *keys) const {
    // Concurrent callers build the table once: the first one builds it under
    // the mutex and the others find it built.
    std::lock_guard<std::mutex> lock(decomposition_mutex_);
    // The table serves while the version it was built at is the map's. The
    // version changes with the map under the map's lock, so a table found
    // current under that lock names the held keys that are there: the
    // route's keys are taken in the same look, and a whole-pack load that
    // comes after it cannot take them from the rotation.
    std::vector<std::uint64_t> steps;
    const bool current = rot_keys_.read([&](const RotKeyMap::Map &held) {
        if (!decomposition_ ||
            decomposition_version_ != rot_key_set_version_.load(std::memory_order_acquire))
            return false;
        // A table whose scan left key files out is built again for a
        // rotation it cannot reach: a key file may stand in place of one by
        // now. Only a refusal pays for the scan.
        if (!decomposition_->left_out.empty() &&
            !detail::reachesRotation(decomposition_->table, idx))
            return false;
        steps = detail::decomposeRotation(decomposition_->table, idx);
        if (keys != nullptr)
            *keys = routeKeys(held, steps, d);
        return true;
    });
    if (current)
        return steps;
    // Built again: the key files are listed without the map's lock (a
    // directory scan), then the held keys are copied with their version, and
    // the table and the route's keys come from that one copy. A change after
    // the copy makes the next call build again. The files the scan left out
    // stay with the table, for its refusals.
    std::vector<std::uint64_t> available;
    std::vector<detail::LeftOutKeyFile> leftOut;
    if (isKeyDirPathSet())
        available = getRotKeyList(false, &leftOut);
    RotKeyMap::Map held;
    std::uint64_t version = 0;
    rot_keys_.read([&](const RotKeyMap::Map &map) {
        held = map;
        version = rot_key_set_version_.load(std::memory_order_acquire);
    });
    for (const auto &entry : held)
        available.push_back(entry.first);
    decomposition_ = routeTable(num_slots_, sortedSteps(std::move(available)), std::move(leftOut));
    decomposition_version_ = version;
    steps = detail::decomposeRotation(decomposition_->table, idx, decomposition_->left_out);
    if (keys != nullptr)
        *keys = routeKeys(held, steps, d);
    return steps;
}

std::vector<std::uint64_t> KeyPackImpl::getRotKeyDecomposition(std::uint64_t idx) const {
    return route(idx, 0, nullptr);
}

std::vector<std::uint64_t>
KeyPackImpl::getRotKeyRoute(std::uint64_t idx, std::uint64_t dnum,
                            std::vector<std::shared_ptr<EvaluationKey>> &keys) const {
    return route(idx, effectiveDnum(dnum), &keys);
}

// ---- Devices ---------------------------------------------------------------

// The key maps are walked over copies of their entries, taken under their
// locks: a move that takes long holds up no store into a map, nor the
// lookups that wait behind a store.
void KeyPackImpl::to(const Device &device) const {
    std::scoped_lock slots(enc_key_.mutex, mult_key_.mutex, conj_key_.mutex, sse_key_.mutex);
    if (enc_key_.key)
        enc_key_.key->to(device);
    if (mult_key_.key)
        mult_key_.key->removeExcept(device);
    if (conj_key_.key)
        conj_key_.key->removeExcept(device);
    for (const auto &entry : rot_keys_.entries())
        entry.second->removeExcept(device);
    if (sse_key_.key)
        sse_key_.key->removeExcept(device);
    for (const auto &entry : fuse_rot_keys_.entries())
        entry.second->removeExcept(device);
}

void KeyPackImpl::copyTo(const Device &device) const {
    std::scoped_lock slots(mult_key_.mutex, conj_key_.mutex, sse_key_.mutex);
    if (mult_key_.key)
        mult_key_.key->copyTo(device);
    if (conj_key_.key)
        conj_key_.key->copyTo(device);
    for (const auto &entry : rot_keys_.entries())
        entry.second->copyTo(device);
    if (sse_key_.key)
        sse_key_.key->copyTo(device);
    for (const auto &entry : fuse_rot_keys_.entries())
        entry.second->copyTo(device);
}

// ---- Whole pack as one stream ----------------------------------------------

void KeyPackImpl::save(std::ostream &stream) const { Serialize::save(stream, *this); }
void KeyPackImpl::load(std::istream &stream) { Serialize::load(stream, *this); }

} // namespace Quelt
