// The key directory of a key pack: its checks, the probes of its files, the
// writing of a pack into it and the scans of its key subdirectory.

#include "Quelt/Exception.hpp"
#include "client/KeyFileNames.hpp"
#include "client/KeyPackImpl.hpp"
#include "keys/Serialize.hpp"

#include <filesystem>
#include <fstream>
// GCC 12 reports std::function members of the regex automaton as maybe
// uninitialised when it inlines them under the sanitizers; the standard
// library's code is not at fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

[[noreturn]] void throwNotAKeySubdirectory(const std::string &dir) {
    throw RuntimeException("[Load Rotation Key] \"" + dir + "/PK\" is not a directory");
}

// The key subdirectory dir + "/PK/", which must be a directory.
std::string requireKeySubdirectory(const std::string &dir) {
    const std::string subdirectory = dir + "/PK/";
    if (!KeyPackImpl::isDirectory(subdirectory))
        throwNotAKeySubdirectory(dir);
    return subdirectory;
}

// A number as the library writes it in a file name: decimal digits without
// sign, fill or leading zero (std::to_string's form), within 64 bits. Anything
// else gives nothing; a number never wraps.
std::optional<std::uint64_t> parseDecimal(const std::string &text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The numbers of the capture groups of every regular file of the key
// subdirectory of `dir` whose name matches `pattern` whole, in directory
// order. An entry whose numbers are not in the library's form or do not pass
// `accept` is skipped; one that is not a regular file (a directory, a pipe)
// too, its numbers kept in `notRegular` when given. Throws the message of
// throwNotAKeySubdirectory when there is no such directory, and
// kUnreadableKeySubdirectory when it cannot be read.
std::vector<std::vector<std::uint64_t>>
scanNumbers(const std::string &dir, const std::regex &pattern,
            const std::function<bool(const std::vector<std::uint64_t> &)> &accept,
            std::vector<std::vector<std::uint64_t>> *notRegular = nullptr) {
    const std::string directory = requireKeySubdirectory(dir);
    const auto unreadable = [&] {
        return RuntimeException(KeyPackImpl::kUnreadableKeySubdirectory + dir + "/PK\"");
    };
    std::vector<std::vector<std::uint64_t>> found;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error)
        throw unreadable();
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw unreadable();
        const std::filesystem::directory_entry &entry = *it;
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, pattern))
            continue;
        std::vector<std::uint64_t> numbers;
        for (std::size_t group = 1; group < match.size(); ++group) {
            const std::optional<std::uint64_t> number = parseDecimal(match[group].str());
            if (!number)
                break;
            numbers.push_back(*number);
        }
        if (numbers.size() + 1 != match.size() || !accept(numbers))
            continue;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(entry.status(ignored)))
            found.push_back(std::move(numbers));
        else if (notRegular != nullptr)
            notRegular->push_back(std::move(numbers));
    }
    return found;
}

// Full rotation-key files: "RotKey<idx>.bin".
const std::regex &rotKeyFilePattern() {
    static const std::regex pattern("RotKey(\\d+)\\.bin");
    return pattern;
}

// List-form files: "RotKey<idx>_<dnum>.bin".
const std::regex &rotKeyListFilePattern() {
    static const std::regex pattern("RotKey(\\d+)_(\\d+)\\.bin");
    return pattern;
}

} // namespace

bool KeyPackImpl::isDirectory(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::status(path, error)) && !error;
}

void KeyPackImpl::setKeyDirPath(const std::string &path) {
    if (!isDirectory(path))
        throw RuntimeException(kCannotFindPath + path);
    const std::string subdirectory = path + "/PK";
    if (!isDirectory(subdirectory)) {
        std::error_code error;
        std::filesystem::create_directory(subdirectory, error);
        if (error || !isDirectory(subdirectory))
            throw RuntimeException(kCannotCreateKeySubdirectory + subdirectory);
    }
    key_dir_path_ = path;
    // Other key files: routes are found afresh.
    noteRotationKeySetChanged();
}

std::string KeyPackImpl::keyFilePath(const std::string &name) const {
    return key_dir_path_ + "/PK/" + name;
}

bool KeyPackImpl::isKeyFileAvailable(const std::string &name) const {
    if (key_dir_path_.empty())
        return false;
    // Only a regular file is a key file: a directory or a pipe of that name
    // would fail or block the read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::status(keyFilePath(name), error)))
        return false;
    std::ifstream file(keyFilePath(name), std::ios::binary | std::ios::in);
    return file.is_open();
}

std::string KeyPackImpl::unopenable(const std::string &name) const {
    std::error_code error;
    const auto status = std::filesystem::status(keyFilePath(name), error);
    if (std::filesystem::is_directory(status))
        return "cannot be opened: it is a directory";
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "cannot be opened: it is not a regular file";
    return "cannot be opened";
}

void KeyPackImpl::readKeyFile(const std::string &name, const KeyFileUse &use,
                              const std::function<void(std::istream &)> &read) const {
    const auto refuse = [&](const std::string &why) {
        return RuntimeException(use.head +
                                missingKeySentence(use.generator, name, use.heldTooFew, why));
    };
    // Only a regular file is a key file: a directory or a pipe of that name
    // would fail or block the read.
    if (!isKeyFileAvailable(name))
        throw refuse(unopenable(name));
    const std::string path = keyFilePath(name);
    std::ifstream file(path, std::ios::binary | std::ios::in);
    if (!file.is_open())
        throw refuse(unopenable(name));
    try {
        read(file);
    } catch (const ValidationFailure &e) {
        // A record of another kind, context, type or index: the verifier's
        // refusal, naming the file with what it holds, as every path load
        // names it. Any other judgement of the record (a key of another
        // secret count) is why the file gives no key.
        if (std::string_view(e.what()) == Verifier::kValidationFailed)
            Serialize::namingFile(path, [] { throw; });
        throw refuse(e.detail());
    } catch (const RuntimeException &e) {
        throw refuse(std::string("cannot be read (") + e.what() + ")");
    } catch (const cereal::Exception &e) {
        // A record that ends early: the archive's count of the bytes missing.
        throw refuse(std::string("is cut short (") + e.what() + ")");
    }
}

bool KeyPackImpl::isEncKeyFileAvailable() const { return isKeyFileAvailable(kEncKeyFile); }
bool KeyPackImpl::isMultKeyFileAvailable() const { return isKeyFileAvailable(kMultKeyFile); }
bool KeyPackImpl::isConjKeyFileAvailable() const { return isKeyFileAvailable(kConjKeyFile); }
bool KeyPackImpl::isSparseSecretEncapsulationKeyFileAvailable() const {
    return isKeyFileAvailable(kSparseSecretEncapsulationKeyFile);
}
bool KeyPackImpl::isRotKeyFileAvailable(std::uint64_t idx) const {
    return isKeyFileAvailable(rotKeyFileName(idx));
}
bool KeyPackImpl::isFuseRotKeyFileAvailable(std::uint64_t idx) const {
    return isKeyFileAvailable(fuseRotKeyFileName(idx));
}

bool KeyPackImpl::hasKeyFile(const std::string &name) const {
    std::error_code error;
    return isKeyDirPathSet() &&
           std::filesystem::exists(std::filesystem::status(keyFilePath(name), error));
}

std::string KeyPackImpl::missingKeySentence(const std::string &generator, const std::string &name,
                                            bool heldTooFew, const std::string &why) const {
    // The refusals' first sentences have no full stop of their own.
    std::string text = ". Generate it with KeyGenerator::" + generator + "; ";
    text += heldTooFew ? "the key pack holds it with too few digits" : "the key pack holds none";
    if (!isKeyDirPathSet())
        return text + " and has no key directory.";
    const std::string path = keyFilePath(name);
    if (!why.empty())
        return text + " and the file " + path + " " + why + ".";
    if (!hasKeyFile(name))
        return text + " and its key directory has no file " + path + ".";
    // A file that was read and still left the key missing held too few
    // digits for the request.
    return text + " and the file " + path + " " +
           (isKeyFileAvailable(name) ? std::string("holds too few digits") : unopenable(name)) +
           ".";
}

std::string KeyPackImpl::fixedKeyMissing(const FixedKeyNames &names, const char *prefix) const {
    return prefix + std::string(names.head) +
           missingKeySentence(names.generator, names.file, false);
}

// Writes one key file. Only a regular file or a new one is written, as only
// those are read: a pipe under the name would make the writer wait for a
// reader for ever.
template <typename Key>
void KeyPackImpl::writeKeyFile(const std::string &name, const Key &key) const {
    Serialize::saveRegularFile(keyFilePath(name), kNotRegularKeyFile, key);
}

void KeyPackImpl::save(const std::string &path) {
    setKeyDirPath(path);
    // Each writer replaces its file whole; a writer that fails stops the save
    // with the files before it written.
    if (const auto key = enc_key_.get())
        writeKeyFile(kEncKeyFile, *key);
    if (const auto key = mult_key_.get())
        writeKeyFile(kMultKeyFile, *key);
    if (const auto key = conj_key_.get())
        writeKeyFile(kConjKeyFile, *key);
    for (const auto &[idx, key] : rot_keys_.entries())
        writeKeyFile(rotKeyFileName(idx), *key);
    if (const auto key = sse_key_.get())
        writeKeyFile(kSparseSecretEncapsulationKeyFile, *key);
    for (const auto &[idx, key] : fuse_rot_keys_.entries())
        writeKeyFile(fuseRotKeyFileName(idx), *key);
}

void KeyPackImpl::saveList(const std::string &path) {
    setKeyDirPath(path);
    for (const auto &[idx, key] : rot_keys_.entries())
        writeKeyFile(rotKeyListFileName(idx, key->getDnum()), *key);
}

std::vector<std::uint64_t>
KeyPackImpl::getRotKeyList(bool fromHeld, std::vector<detail::LeftOutKeyFile> *leftOut) const {
    std::vector<std::uint64_t> indices;
    if (fromHeld) {
        rot_keys_.forEach([&](std::uint64_t idx, const std::shared_ptr<EvaluationKey> &) {
            indices.push_back(idx);
        });
        return indices;
    }
    // Without a key directory there is nothing to scan: the root's "/PK/",
    // which the empty path would name, is never taken for it.
    if (!isKeyDirPathSet())
        throwNotAKeySubdirectory(key_dir_path_);
    // Every index a name gives is a step as it stands, also one at or beyond
    // the slot count: its file holds the key of the index modulo the slot
    // count, which a route loads from that file (getRouteStepKey).
    std::vector<std::vector<std::uint64_t>> notRegular;
    for (const auto &numbers : scanNumbers(
             key_dir_path_, rotKeyFilePattern(),
             [](const std::vector<std::uint64_t> &) { return true; }, &notRegular))
        indices.push_back(numbers[0]);
    if (leftOut != nullptr) {
        std::vector<std::uint64_t> unusable;
        for (const auto &numbers : notRegular)
            unusable.push_back(numbers[0]);
        std::sort(unusable.begin(), unusable.end());
        for (const std::uint64_t idx : unusable) {
            const std::string name = rotKeyFileName(idx);
            leftOut->push_back({idx, keyFilePath(name), unopenable(name)});
        }
    }
    return indices;
}

void KeyPackImpl::loadMinRotKey(const std::string &path) const {
    // saveList names keys by their index in the pack, below the slot count;
    // any other name is skipped as the other scans skip it.
    const auto listed =
        scanNumbers(path, rotKeyListFilePattern(),
                    [&](const std::vector<std::uint64_t> &n) { return n[0] < num_slots_; });
    // Every listed key must be held with the digits asked for, or be there
    // in the pack's own key directory, before any is read.
    for (const auto &numbers : listed) {
        if (!isKeyDirPathSet())
            throw RuntimeException(kNoKeyDirectory);
        const std::uint64_t idx = numbers[0];
        if (!hasKeyFile(rotKeyFileName(idx)) && !coveringRotKey(idx, effectiveDnum(numbers[1]))) {
            const std::string i = std::to_string(idx);
            throw RuntimeException(kMissingRotKeyFile + i +
                                   missingKeySentence("genLeftRotKey(" + i + ")",
                                                      rotKeyFileName(idx),
                                                      findRotKey(idx) != nullptr));
        }
    }
    // Every key is read before any is stored: a file that cannot be used
    // (readKeyFile) leaves the pack as it was.
    struct ReadKey {
        std::uint64_t idx;
        std::uint64_t d;
        std::shared_ptr<EvaluationKey> key;
    };
    std::vector<ReadKey> read;
    for (const auto &numbers : listed) {
        const std::uint64_t idx = numbers[0];
        const std::uint64_t d = effectiveDnum(numbers[1]);
        if (!coveringRotKey(idx, d))
            read.push_back({idx, d, readRotKeyFile(idx, d, idx, kMissingRotKeyFile)});
    }
    for (ReadKey &r : read) {
        std::lock_guard<std::mutex> lock(rot_load_mutexes_.forIndex(r.idx));
        storeRotKey(r.idx, r.d, std::move(r.key));
    }
}

} // namespace Quelt
