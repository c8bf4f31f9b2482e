#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/SparseSecretEncapsulationKey.hpp"
#include "client/KeyFileNames.hpp"
#include "client/RotationKeyDecomposition.hpp"
#include "foundation/ThreadSafe.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace cereal {
class PortableBinaryInputArchive;
} // namespace cereal

namespace Quelt {

class ContextContent;

// One fixed key of the pack (encryption, multiplication, conjugation,
// encapsulation): at most one key behind its own mutex. A key enters the
// slot only complete; readers copy the pointer under the mutex, so a key
// handed out stays as it was when the slot is later replaced.
template <typename Key>
struct KeySlot {
    // The held key (empty when none), copied under the mutex.
    std::shared_ptr<Key> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return key;
    }
    bool holds() { return get() != nullptr; }
    // Puts a complete key in. The replaced key is released after the mutex,
    // so that freeing a large key does not hold up readers.
    void install(std::shared_ptr<Key> complete) {
        std::lock_guard<std::mutex> lock(mutex);
        key.swap(complete);
    }

    std::mutex mutex;
    std::shared_ptr<Key> key;
};

// Reads one key record through the serialisation layer's stream and path
// forms (their byte-order byte and messages) into a key that `read` makes
// from the record itself, so that nothing is allocated for a record refused
// at its header.
template <typename Key>
struct KeyRecordReader {
    std::function<std::shared_ptr<Key>(cereal::PortableBinaryInputArchive &)> read;
    std::shared_ptr<Key> key;
    void load(cereal::PortableBinaryInputArchive &archive) { key = read(archive); }
};

// One mutex per rotation index, made on the first request for the index and
// kept as long as the pack; its address stays valid while others are added.
class IndexMutexes {
public:
    std::mutex &forIndex(std::uint64_t idx) const;

private:
    mutable std::shared_mutex mutex_;
    mutable std::map<std::uint64_t, std::unique_ptr<std::mutex>> mutexes_;
};

// The keys and locks behind KeyPack; see include/Quelt/KeyPack.hpp for what
// each member does. Rotation indices arrive here already reduced where the
// facade reduces them.
//
// Locks, never taken in reverse order:
//   - a fixed key: its slot mutex alone; to, copyTo and the whole-pack
//     stream take several slot mutexes together (std::lock);
//   - a rotation (fused) key: the index mutexes' map (only to find or add
//     the index's mutex), then the index's mutex for the whole load, then
//     the key map (shared to look, exclusive to store);
//   - to, copyTo and the whole-pack stream: slot mutexes, then the rotation
//     map, then the fused map;
//   - the decomposition table's mutex, then the rotation map (shared).
// The key maps' locks are fair to writers (SharedMutex): a waiting store
// holds up new lookups. So no thread asks for a map's lock while it holds
// it, and none waits under a map's lock for another lock of the pack.
// The key directory path and the minimal-key-load flag are set while no
// other thread uses the pack.
class KeyPackImpl {
public:
    using RotKeyMap = ThreadSafeMap<std::uint64_t, std::shared_ptr<EvaluationKey>>;
    using FuseRotKeyMap = ThreadSafeMap<std::uint64_t, std::shared_ptr<FuseRotationKey>>;

    static constexpr const char *kNoSparseSupport =
        "[KeyPack] context does not support sparse secret encapsulation";
    static constexpr const char *kSparseMismatch =
        "[KeyPack] parameter of context and context_sparse does not match";
    static constexpr const char *kNoSparseContext =
        "[KeyPack] The key pack was not constructed with a sparse context";
    static constexpr const char *kCannotFindPath = "Cannot find path ";
    // "Cannot find path <dir>" + kNoKeySubdirectory + "<dir>/PK" +
    // kNoKeySubdirectoryFix: the directory exists, its key subdirectory not.
    static constexpr const char *kNoKeySubdirectory =
        ". The folder exists but holds no \"PK\" subfolder: a key directory keeps its "
        "key files in ";
    static constexpr const char *kNoKeySubdirectoryFix = ", where KeyPack::save(dir) writes them.";
    static constexpr const char *kNoKeyDirectory =
        "[loadMinRotKey] The key pack has no key directory";
    // The first sentences of the refusals of a key the pack cannot give,
    // each followed by missingKeySentence (those of a rotation key by the
    // index first).
    static constexpr const char *kEncKeyMissing = "Failed to load the encryption key";
    static constexpr const char *kMultKeyMissing = "Failed to load the multiplication key";
    static constexpr const char *kConjKeyMissing = "Failed to load the conjugation key";
    static constexpr const char *kSparseKeyMissing =
        "Failed to load the sparse secret encapsulation key";
    static constexpr const char *kLeftRotKeyMissing =
        "Failed to load the left rotation key for index ";
    static constexpr const char *kFuseRotKeyMissing =
        "Failed to load the fuse rotation key for index ";
    // A fixed key as its refusals name it: the first sentence, the call that
    // makes the key and its file in the key directory.
    struct FixedKeyNames {
        const char *head;
        const char *generator;
        const char *file;
    };
    static constexpr FixedKeyNames kEncKey{kEncKeyMissing, "genEncKey()", kEncKeyFile};
    static constexpr FixedKeyNames kMultKey{kMultKeyMissing, "genMultKey()", kMultKeyFile};
    static constexpr FixedKeyNames kConjKey{kConjKeyMissing, "genConjKey()", kConjKeyFile};
    static constexpr FixedKeyNames kSparseKey{
        kSparseKeyMissing, "genSparseSecretEncapsulationKey()", kSparseSecretEncapsulationKeyFile};
    static constexpr const char *kMissingRotKeyFile =
        "[loadMinRotKey] Failed to load the left rotation key for index ";
    // After missingKeySentence, for a rotation key file named by the route
    // table and gone since the table was built.
    static constexpr const char *kRouteTableNamesFile =
        " The route table names the file: KeyPack::computeRotationKeyDecomposition builds it "
        "again over the keys there are.";
    // The save's refusal of anything but a regular file under a key file's
    // name (a load names it with readKeyFile's "cannot be opened").
    static constexpr const char *kNotRegularKeyFile = "[KeyPack] Not a regular file: ";
    static constexpr const char *kCannotCreateKeySubdirectory = "Cannot create directory ";
    static constexpr const char *kUnreadableKeySubdirectory =
        "[Load Rotation Key] Cannot read the directory \"";

    // Whether `path` names a directory (symbolic links followed). A path the
    // system cannot resolve (a loop of links, a name too long) names none.
    static bool isDirectory(const std::string &path);

    explicit KeyPackImpl(const std::shared_ptr<ContextContent> &context);
    KeyPackImpl(const std::shared_ptr<ContextContent> &context,
                const std::shared_ptr<ContextContent> &context_sparse);
    KeyPackImpl(const std::shared_ptr<ContextContent> &context, const std::string &key_dir_path);
    KeyPackImpl(const std::shared_ptr<ContextContent> &context,
                const std::shared_ptr<ContextContent> &context_sparse,
                const std::string &key_dir_path);

    KeyPackImpl(const KeyPackImpl &) = delete;
    KeyPackImpl &operator=(const KeyPackImpl &) = delete;

    const std::shared_ptr<ContextContent> &getContext() const { return context_; }
    const std::optional<std::shared_ptr<ContextContent>> &getSparseContext() const {
        return context_sparse_;
    }
    // N/2, a power of two.
    std::uint64_t getNumSlots() const { return num_slots_; }

    // ---- Fixed keys --------------------------------------------------------

    void maybeLoadEncKey() const;
    void maybeLoadMultKey() const;
    void maybeLoadConjKey() const;
    void maybeLoadSparseSecretEncapsulationKey() const;

    void maybeLoadEncKey(std::istream &stream) const;
    void maybeLoadMultKey(std::istream &stream) const;
    void maybeLoadConjKey(std::istream &stream) const;
    void maybeLoadSparseSecretEncapsulationKey(std::istream &stream) const;

    bool isEncKeyLoaded() const;
    bool isMultKeyLoaded() const;
    bool isConjKeyLoaded() const;
    bool isSparseSecretEncapsulationKeyLoaded() const;

    std::shared_ptr<EncryptionKey> getEncKey() const;
    std::shared_ptr<EvaluationKey> getMultKey() const;
    std::shared_ptr<EvaluationKey> getConjKey() const;
    std::shared_ptr<SparseSecretEncapsulationKey> getSparseSecretEncapsulationKey() const;

    // The key generator's stores: a complete key replaces the slot's key.
    // The encapsulation key needs a pack made with a sparse context
    // (kNoSparseContext otherwise).
    void installEncKey(std::shared_ptr<EncryptionKey> key) const;
    void installMultKey(std::shared_ptr<EvaluationKey> key) const;
    void installConjKey(std::shared_ptr<EvaluationKey> key) const;
    void
    installSparseSecretEncapsulationKey(std::shared_ptr<SparseSecretEncapsulationKey> key) const;

    // ---- Rotation keys -----------------------------------------------------

    // dnum as the pack uses it: the request when minimal key load is on
    // (for a multi-secret context only at or above the gadget rank, as its
    // keys cannot be cut); otherwise 0 (every digit).
    std::uint64_t effectiveDnum(std::uint64_t dnum) const;

    bool isRotKeyLoaded(std::uint64_t idx, std::uint64_t dnum) const;
    void maybeLoadRotKey(std::uint64_t idx, std::uint64_t dnum) const;
    void maybeLoadRotKey(std::uint64_t idx, std::istream &stream, std::uint64_t dnum) const;
    std::shared_ptr<EvaluationKey> getRotKey(std::uint64_t idx, std::uint64_t dnum) const;

    // The key generator's store: inserts only when idx holds no key.
    // Returns whether the key was inserted.
    bool tryEmplaceRotKey(std::uint64_t idx, std::shared_ptr<EvaluationKey> key) const;

    // The key of one step of a route (getRotKeyDecomposition), which names
    // the step as its key was found: a held key, or a file "RotKey<step>.bin"
    // whose index may be at or beyond S. The key serves the rotation by step
    // mod S: the held key of that index when it covers dnum, else the file of
    // the step read as maybeLoadRotKey reads one (its aux checked to be step
    // mod S) and held under step mod S. Empty when neither. The key found or
    // read is the one returned, whatever the map holds by then.
    std::shared_ptr<EvaluationKey> getRouteStepKey(std::uint64_t step, std::uint64_t dnum) const;
    // The held key of idx whatever its digits, or empty; nothing is loaded.
    std::shared_ptr<EvaluationKey> findRotKey(std::uint64_t idx) const;

    bool isFuseRotKeyLoaded(std::uint64_t idx) const;
    void maybeLoadFuseRotKey(std::uint64_t idx) const;
    std::shared_ptr<FuseRotationKey> getFuseRotKey(std::uint64_t idx) const;

    // The key generator's stores of fused keys: keep a held key, or replace
    // it (keys made for a new encapsulation key replace stale ones).
    bool tryEmplaceFuseRotKey(std::uint64_t idx, std::shared_ptr<FuseRotationKey> key) const;
    void insertOrReplaceFuseRotKey(std::uint64_t idx, std::shared_ptr<FuseRotationKey> key) const;

    void setMinimalKeyLoad(bool on) { minimal_key_load_.store(on, std::memory_order_relaxed); }
    bool getMinimalKeyLoad() const { return minimal_key_load_.load(std::memory_order_relaxed); }

    // ---- Key directory -----------------------------------------------------

    void setKeyDirPath(const std::string &path);
    bool isKeyDirPathSet() const { return !key_dir_path_.empty(); }
    const std::string &getKeyDirPath() const { return key_dir_path_; }

    bool isEncKeyFileAvailable() const;
    bool isMultKeyFileAvailable() const;
    bool isConjKeyFileAvailable() const;
    bool isSparseSecretEncapsulationKeyFileAvailable() const;
    bool isRotKeyFileAvailable(std::uint64_t idx) const;
    bool isFuseRotKeyFileAvailable(std::uint64_t idx) const;
    // Whether the key directory has an entry of any kind under the key file
    // name `name` (false without a key directory).
    bool hasKeyFile(const std::string &name) const;

    // The sentence a refusal for a key the pack cannot give adds after its
    // first one (which has no full stop): the call that makes the key
    // (`generator`, such as "genConjKey()") and where the pack looked for
    // it, among its held keys (`heldTooFew`: it holds the key, with fewer
    // digits than asked for) and as the file `name` of its key directory:
    // ". Generate it with KeyGenerator::genConjKey(); the key pack holds none
    // and its key directory has no file <dir>/PK/ConjKey.bin."
    // The end names what was found: "... and has no key directory.", "...
    // and its key directory has no file <path>.", or "... and the file
    // <path> " followed by why the file gave no key and a full stop: `why`
    // when given (the refusal of its read, see readKeyFile), else "holds too
    // few digits" for a file that opens (it was read, and the key it held
    // covers fewer digits than asked for) or why it cannot be opened
    // (unopenable).
    std::string missingKeySentence(const std::string &generator, const std::string &name,
                                   bool heldTooFew, const std::string &why = {}) const;
    // The refusal of a call that needs the fixed key `names` when the pack
    // holds none and its key directory has no file of it: `prefix` (the
    // call's tag, such as "[encrypt] "), the key's first sentence and
    // missingKeySentence: "Failed to load the multiplication key. Generate
    // it with KeyGenerator::genMultKey(); the key pack holds none and its key
    // directory has no file <dir>/PK/MultKey.bin." (or "... and has no key
    // directory.").
    std::string fixedKeyMissing(const FixedKeyNames &names, const char *prefix = "") const;
    // Throws RuntimeException fixedKeyMissing(names, prefix) unless `key`
    // (the pack's key of that kind, as its getter gave it) holds a key.
    template <typename Key>
    void requireFixedKey(const std::shared_ptr<Key> &key, const FixedKeyNames &names,
                         const char *prefix = "") const {
        if (!key || !key->holdsKey())
            throw RuntimeException(fixedKeyMissing(names, prefix));
    }

    void save(const std::string &path);
    void saveList(const std::string &path);
    // The indices of the held rotation keys (fromHeld), or the steps of the
    // key directory's "RotKey<idx>.bin" files in directory order. With
    // `leftOut`, the scan also gives there the entries under such a name
    // that are no regular file, which no route may go through (a read would
    // fail or wait for ever), ascending, each with why it cannot be opened
    // (unopenable).
    std::vector<std::uint64_t>
    getRotKeyList(bool fromHeld, std::vector<detail::LeftOutKeyFile> *leftOut = nullptr) const;
    void loadMinRotKey(const std::string &path) const;

    // ---- Rotation-key decomposition ----------------------------------------

    // Builds the table from the held keys (fromHeld) or from the key files;
    // it serves until the set of rotation keys changes.
    void computeRotationKeyDecomposition(bool fromHeld) const;
    // Routes from the table, which is built (again) under the table's mutex
    // when none was built or the set of rotation keys changed since: from
    // the held keys and, with a key directory, the key files too.
    std::vector<std::uint64_t> getRotKeyDecomposition(std::uint64_t idx) const;
    // The same route, with in `keys` the held key of each step (the key of
    // the step mod S) when it covers dnum, else empty, as the map held them
    // when the table was found current or was built: one state of the pack,
    // which a later change (a whole-pack load) does not take back. A step
    // without a key is a key file's, for getRouteStepKey.
    std::vector<std::uint64_t>
    getRotKeyRoute(std::uint64_t idx, std::uint64_t dnum,
                   std::vector<std::shared_ptr<EvaluationKey>> &keys) const;
    // Called wherever the set of available rotation keys changes (a key
    // generated or read from a stream, the whole pack loaded, another key
    // directory), so that the next route is found over the new set. A change
    // of the rotation map calls it under the map's exclusive lock, with the
    // change: whoever reads the version under the map's lock reads the
    // version of the map it sees.
    void noteRotationKeySetChanged() const {
        rot_key_set_version_.fetch_add(1, std::memory_order_acq_rel);
    }

    // ---- Devices -----------------------------------------------------------

    void to(const Device &device) const;
    void copyTo(const Device &device) const;

    // ---- Whole pack as one stream ------------------------------------------

    void save(std::ostream &stream) const;
    void load(std::istream &stream);

private:
    friend struct KeyPackStream;

    // The file of a key in the key subdirectory: path + "/PK/" + name.
    std::string keyFilePath(const std::string &name) const;
    // Whether the key file can be opened: a regular file that opens.
    bool isKeyFileAvailable(const std::string &name) const;
    // Why the entry `name` of the key directory cannot be opened as a key
    // file: "cannot be opened: it is a directory", "cannot be opened: it is
    // not a regular file" (a pipe, a device: a read could wait for ever) or
    // "cannot be opened".
    std::string unopenable(const std::string &name) const;

    // What a refusal of a key file names: its first sentence, the call that
    // makes the key and whether the pack holds the key with too few digits
    // (missingKeySentence).
    struct KeyFileUse {
        std::string head;
        std::string generator;
        bool heldTooFew = false;
    };
    // The one read of a key file of the key directory, which must be there:
    // opens the file `name` and hands its stream to `read`. A file that
    // cannot be used throws RuntimeException use.head + missingKeySentence
    // with why: the reason it cannot be opened (unopenable), "is cut short
    // (Failed to read N bytes from input stream! Read M)" for a record that
    // ends early, the record's own judgement of a key of another secret count
    // ("holds a key of 2 secrets; this context has 1") and "cannot be read
    // (<the reader's message>)" for any other refusal. A record of another
    // kind, context, type or index keeps the verifier's refusal naming the
    // file ("[Verifier::load] ... The file <path> holds a conjugation key,
    // not a multiplication key.").
    void readKeyFile(const std::string &name, const KeyFileUse &use,
                     const std::function<void(std::istream &)> &read) const;

    // The held key of idx when it covers the effective dnum d, else empty.
    std::shared_ptr<EvaluationKey> coveringRotKey(std::uint64_t idx, std::uint64_t d) const;
    // The lazy load of rotation key idx with d digits (d already effective)
    // from the file of index `file` (idx itself, or a route step that is idx
    // modulo S). Returns the held key that covers d, else the key read and
    // stored when it covers d, else empty (no file). A file that cannot be
    // used throws readKeyFile's refusal, headed by kLeftRotKeyMissing + idx.
    std::shared_ptr<EvaluationKey> loadRotKeyFile(std::uint64_t idx, std::uint64_t d,
                                                  std::uint64_t file) const;
    // The read of that file alone (readKeyFile, headed by head + idx), cut
    // to d digits; nothing is stored.
    std::shared_ptr<EvaluationKey> readRotKeyFile(std::uint64_t idx, std::uint64_t d,
                                                  std::uint64_t file, const char *head) const;
    // Stores a key read for idx with d digits, unless a held key covers d by
    // now (the caller holds the index's mutex). Returns the key that serves
    // d: the held one, or `key` when it covers d; else empty.
    std::shared_ptr<EvaluationKey> storeRotKey(std::uint64_t idx, std::uint64_t d,
                                               std::shared_ptr<EvaluationKey> key) const;
    // One key file of the key subdirectory, written by
    // Serialize::saveRegularFile (kNotRegularKeyFile + path for anything but
    // a regular file under the name).
    template <typename Key>
    void writeKeyFile(const std::string &name, const Key &key) const;

    // Reads one rotation key through `load` (a stream or path form of the
    // serialisation layer), checked to be the rotation key of idx as its
    // header is read, and cuts it to d digits when d is not 0.
    std::shared_ptr<EvaluationKey>
    readRotKey(std::uint64_t idx, std::uint64_t d,
               const std::function<void(KeyRecordReader<EvaluationKey> &)> &load) const;
    // Readers of the keys over the pack's contexts: each makes its key from a
    // record checked against the context (and its kind letter, and aux when
    // given) as it is read; the encapsulation key's reader needs the sparse
    // context (kNoSparseContext, thrown when the reader is made).
    KeyRecordReader<EncryptionKey> encKeyReader() const;
    KeyRecordReader<EvaluationKey>
    evaluationKeyReader(char type, std::optional<std::uint64_t> aux = std::nullopt) const;
    KeyRecordReader<SparseSecretEncapsulationKey> sparseSecretEncapsulationKeyReader() const;
    // The directory load of a fixed key: under the slot's mutex, an empty
    // slot whose file names.file is there receives the key the reader
    // (make()) reads from the file (readKeyFile, named by `names`); any
    // failure leaves the slot empty. Returns the slot's key.
    template <typename Key, typename Make>
    std::shared_ptr<Key> fixedKeyFromDirectory(KeySlot<Key> &slot, const FixedKeyNames &names,
                                               Make make) const;
    // The stream load: a key read as above replaces the slot's key.
    template <typename Key, typename Make>
    void fixedKeyFromStream(KeySlot<Key> &slot, std::istream &stream, Make make) const;
    const std::shared_ptr<ContextContent> &requireSparseContext() const;

    std::shared_ptr<ContextContent> context_;
    std::uint64_t num_slots_;
    std::optional<std::shared_ptr<ContextContent>> context_sparse_;

    // The decomposition table with the key files its directory scan left
    // out (none for a table of the held keys alone), published whole under
    // its mutex; empty until built. It was built when the set of rotation
    // keys had the version decomposition_version_.
    mutable std::mutex decomposition_mutex_;
    mutable std::shared_ptr<const detail::RouteTable> decomposition_;
    mutable std::uint64_t decomposition_version_ = 0;
    mutable std::atomic<std::uint64_t> rot_key_set_version_{0};
    // The route to idx from the table (built again over the held keys and,
    // with a key directory, the key files, ascending and without repeats,
    // when none was built or the rotation keys changed since, and when the
    // table's scan left key files out and it cannot reach idx: a key file
    // may stand in place of one by now), and when `keys` is given, the held
    // keys of its steps that cover d (d already effective) from the same
    // state of the map. An idx no route reaches throws
    // detail::unreachableRotationMessage with the files the table's scan
    // left out.
    std::vector<std::uint64_t> route(std::uint64_t idx, std::uint64_t d,
                                     std::vector<std::shared_ptr<EvaluationKey>> *keys) const;
    // The held keys of the steps of `route` (their indices mod S) that cover
    // d, else empty, from `held`.
    std::vector<std::shared_ptr<EvaluationKey>> routeKeys(const RotKeyMap::Map &held,
                                                          const std::vector<std::uint64_t> &route,
                                                          std::uint64_t d) const;

    mutable KeySlot<EncryptionKey> enc_key_;
    mutable KeySlot<EvaluationKey> mult_key_;
    mutable KeySlot<EvaluationKey> conj_key_;
    mutable RotKeyMap rot_keys_;
    IndexMutexes rot_load_mutexes_;
    mutable FuseRotKeyMap fuse_rot_keys_;
    IndexMutexes fuse_rot_load_mutexes_;
    mutable KeySlot<SparseSecretEncapsulationKey> sse_key_;

    std::string key_dir_path_;
    std::atomic<bool> minimal_key_load_{false};
};

namespace detail {
struct KeyPackAccess {
    static const std::shared_ptr<KeyPackImpl> &impl(const KeyPack &pack) { return pack.impl_; }
};
} // namespace detail

// The whole pack as one stream (see KeyPack::save(std::ostream&)).
namespace Serialize {
void save(std::ostream &stream, const KeyPackImpl &pack);
void load(std::istream &stream, KeyPackImpl &pack);
} // namespace Serialize

} // namespace Quelt
