#pragma once

// Keys of distinct contents for key pack tests, their stored forms and key
// directories.

#include "Quelt/EncryptionKey.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/SecretKey.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/Polynomial.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/KeyTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt::test {

// Switching keys whose host polynomials hold residues of their own (see
// fillKey): a rotation key of index idx, a multiplication and a conjugation
// key.
inline std::shared_ptr<EvaluationKey> filledRotKey(const std::shared_ptr<ContextContent> &ctx,
                                                   std::uint64_t idx, std::uint64_t seed) {
    std::shared_ptr<EvaluationKey> key = makeEmptyRotKey(ctx, idx, 0);
    fillKey(*key, seed);
    return key;
}
inline std::shared_ptr<EvaluationKey> filledMultKey(const std::shared_ptr<ContextContent> &ctx,
                                                    std::uint64_t seed) {
    std::shared_ptr<EvaluationKey> key = makeEmptyMultKey(ctx);
    fillKey(*key, seed);
    return key;
}
inline std::shared_ptr<EvaluationKey> filledConjKey(const std::shared_ptr<ContextContent> &ctx,
                                                    std::uint64_t seed) {
    std::shared_ptr<EvaluationKey> key = makeEmptyConjKey(ctx);
    fillKey(*key, seed);
    return key;
}

// A generated encryption key (each call draws a new one).
inline std::shared_ptr<EncryptionKey> generatedEncKey(const std::shared_ptr<ContextContent> &ctx) {
    const SecretKeyBase<EncryptionType::RLWE> secret(ctx);
    return std::make_shared<EncryptionKey>(ctx, secret);
}

// A fused rotation key whose polynomials hold residues of their own.
inline std::shared_ptr<FuseRotationKey> filledFuseRotKey(const std::shared_ptr<ContextContent> &ctx,
                                                         std::uint64_t seed) {
    auto key = std::make_shared<FuseRotationKey>(ctx);
    for (std::uint64_t i = 0; i <= getNumSecret(ctx); ++i)
        Quelt::test::fillResidues(key->getPoly(kHostDevice, i), seed + i, getPrimeList(ctx));
    return key;
}

inline std::vector<std::uint64_t> fusedWords(const FuseRotationKey &key) {
    std::vector<std::uint64_t> words;
    for (std::uint64_t i = 0; i <= getNumSecret(key.getContext()); ++i) {
        const auto part = Quelt::test::wordsOf(key.getPoly(kHostDevice, i));
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}

// The standalone stored form of a key (byte-order byte and record).
template <typename Key>
std::string storedForm(const Key &key) {
    std::ostringstream out;
    Serialize::save(out, key);
    return out.str();
}

// The stored form with the u64 hash that follows the u32 object code
// replaced (the key form of the verifier header: encryption and evaluation
// keys).
inline std::string withHash(std::string bytes, std::uint64_t hash) {
    return bytes.replace(5, 8, Quelt::test::bytesOf(hash));
}

// The store behind a pack, for the key generator's stores.
inline KeyPackImpl &implOf(const KeyPack &pack) { return *detail::KeyPackAccess::impl(pack); }

// The refusal of a left rotation by idx that no held key or key file
// reaches, over `slots` slots: the rotation named, with its residue when idx
// is at or beyond the slots, and the key to generate unless the residue is 0.
inline std::string unreachableRotation(std::uint64_t idx, std::uint64_t slots) {
    const std::uint64_t residue = idx % slots;
    std::string text = "[getRotKeyDecomposition] Can not reach to such rotation idx using given "
                       "rot keys. Left rotation by " +
                       std::to_string(idx);
    if (residue != idx)
        text += " (" + std::to_string(residue) + " modulo the " + std::to_string(slots) + " slots)";
    text += " has no key and no route through the rotation keys the pack holds or finds in its "
            "key directory";
    if (residue != 0)
        text +=
            "; generate its key with KeyGenerator::genLeftRotKey(" + std::to_string(residue) + ")";
    return text + ".";
}
// The sentence that follows it for each key file the routes left out: its
// path and why it cannot be opened ("it is a directory").
inline std::string leftOutOfRoutes(const std::string &path, const std::string &why) {
    return " The key directory's file " + path + " is left out of the routes as it cannot be " +
           "opened: " + why + "; a key file put in its place joins them.";
}

// The refusal of an operation or a load that needs a key the pack cannot
// give: its first sentence `head`, the call that makes the key and where the
// pack looked: `where` is "has no key directory", "its key directory has no
// file <path>", "the file <path> is cut short (...)" ...; `holds`, what the
// pack holds of it.
inline std::string missingKey(const std::string &head, const std::string &generator,
                              const std::string &where = "has no key directory",
                              const std::string &holds = "holds none") {
    return head + ". Generate it with KeyGenerator::" + generator + "; the key pack " + holds +
           " and " + where + ".";
}
// The same for the left rotation key of idx and the conjugation key.
inline std::string missingLeftRotKey(std::uint64_t idx,
                                     const std::string &where = "has no key directory",
                                     const std::string &holds = "holds none") {
    const std::string i = std::to_string(idx);
    return missingKey("Failed to load the left rotation key for index " + i,
                      "genLeftRotKey(" + i + ")", where, holds);
}
inline std::string missingConjKey(const std::string &where = "has no key directory") {
    return missingKey("Failed to load the conjugation key", "genConjKey()", where);
}
// The same for the multiplication key, and for the encryption key as
// encryption refuses it.
inline std::string missingMultKey(const std::string &where = "has no key directory") {
    return missingKey("Failed to load the multiplication key", "genMultKey()", where);
}
inline std::string missingEncKey(const std::string &where = "has no key directory") {
    return "[encrypt] " + missingKey("Failed to load the encryption key", "genEncKey()", where);
}

// Why a key file at `path` gives no key, as the refusals say it: `why` after
// the file ("cannot be opened: it is a directory", "holds a key of 2
// secrets; this context has 1").
inline std::string unusableKeyFile(const std::string &path, const std::string &why) {
    return "the file " + path + " " + why;
}

// The archive's own message for the stored record `bytes` read through the
// stream form `read` (a reader of the same record as the file's): the short
// read "Failed to read N bytes from input stream! Read M" of a record cut
// short, which the refusal of its file keeps.
inline std::string shortReadOf(const std::string &bytes,
                               const std::function<void(std::istream &)> &read) {
    std::istringstream in(bytes);
    try {
        read(in);
    } catch (const cereal::Exception &e) {
        return e.what();
    }
    ADD_FAILURE() << "the record was not cut short";
    return {};
}
// The same for a stored evaluation key of ctx (its reader checks no kind).
inline std::string shortReadOfKey(const std::string &bytes,
                                  const std::shared_ptr<ContextContent> &ctx) {
    return shortReadOf(bytes, [&](std::istream &in) {
        const std::shared_ptr<EvaluationKey> key = makeEmptyConjKey(ctx);
        Serialize::load(in, *key);
    });
}
// The refusal's reason for a key file at `path` cut short, whose stored
// bytes `bytes` read through `read` (shortReadOf).
inline std::string cutShortKeyFile(const std::string &path, const std::string &shortRead) {
    return unusableKeyFile(path, "is cut short (" + shortRead + ")");
}

// Cuts the file at `path` to half its length: a key file that is there but
// whose record ends early. Returns the bytes left.
inline std::string cutKeyFile(const std::string &path) {
    const std::string bytes = Quelt::test::TempFile::contentsOf(path);
    const std::string half = bytes.substr(0, bytes.size() / 2);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << half;
    return half;
}

// A key directory: a fresh directory with its "PK" subdirectory.
class KeyDirectory : public Quelt::test::TempDirectory {
public:
    explicit KeyDirectory(const std::string &name) : TempDirectory(name) {
        std::filesystem::create_directory(path() / "PK");
    }
    std::string dir() const { return path().string(); }
    // The path of a file of the key subdirectory.
    std::string keyFile(const std::string &name) const { return (path() / "PK" / name).string(); }
    void writeKeyFile(const std::string &name, const std::string &bytes) const {
        std::ofstream(keyFile(name), std::ios::binary) << bytes;
    }
    std::string readKeyFile(const std::string &name) const {
        return Quelt::test::TempFile::contentsOf(keyFile(name));
    }
    // The names in the key subdirectory, sorted.
    std::vector<std::string> keyFiles() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path() / "PK"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A pack without the fixed key whose file is `file`, made in turn without a
// key directory and on a fresh one, each handed to `run` with where the
// pack looks for the key (missingKey's `where`: "has no key directory", "its
// key directory has no file <path>") and `follow`, which follows the
// refusal's advice on that pack: the key generated into it (`generate`), or,
// on the key directory, also its file written with the stored key
// `stored`.
inline void forEachPackWithoutKey(const std::shared_ptr<ContextContent> &ctx,
                                  const std::string &file, const std::string &stored,
                                  const std::function<void(const KeyPack &)> &generate,
                                  const std::function<void(const KeyPack &, const std::string &,
                                                           const std::function<void()> &)> &run) {
    const struct {
        const char *name;
        bool onDirectory;
        bool writesFile;
    } settings[] = {
        {"no key directory, key generated", false, false},
        {"key directory, key generated", true, false},
        {"key directory, key file written", true, true},
    };
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.name);
        const KeyDirectory dir("pack_without_key");
        const KeyPack pack = setting.onDirectory ? KeyPack(ctx, dir.dir()) : KeyPack(ctx);
        run(pack,
            setting.onDirectory ? "its key directory has no file " + dir.keyFile(file)
                                : "has no key directory",
            [&] {
                if (setting.writesFile)
                    dir.writeKeyFile(file, stored);
                else
                    generate(pack);
            });
    }
}

// Puts the stored key `bytes` as the key file `name` of `keys` in place of
// whatever stands under the name (a directory that made the file unusable).
inline void replaceKeyFile(const KeyDirectory &keys, const std::string &name,
                           const std::string &bytes) {
    std::filesystem::remove_all(keys.keyFile(name));
    keys.writeKeyFile(name, bytes);
}

// The ways the evaluators' tables make a key file unusable: cut to half, a
// directory under its name, removed after the route table named it, or
// holding a key of another secret count (a key directory of a copy of the
// context, which has its identity hash).
enum class UnusableKeyFile { Cut, Directory, Removed, OtherCount };
inline constexpr UnusableKeyFile kUnusableKeyFiles[] = {
    UnusableKeyFile::Cut, UnusableKeyFile::Directory, UnusableKeyFile::Removed,
    UnusableKeyFile::OtherCount};
inline const char *unusableKeyFileName(UnusableKeyFile bad) {
    switch (bad) {
    case UnusableKeyFile::Cut:
        return "cut short";
    case UnusableKeyFile::Directory:
        return "a directory";
    case UnusableKeyFile::Removed:
        return "removed after the route table";
    case UnusableKeyFile::OtherCount:
        return "another secret count";
    }
    return "";
}

// Makes the key file `name` of `keys` ("RotKey1.bin", the rotation key of 1,
// or "ConjKey.bin") unusable as `bad` says, for `pack`, a pack on `keys`
// (whose route table Removed builds from the files first; for OtherCount
// `keys` holds the keys of a copy of the pack's context with `otherCount`
// secrets already), and returns the refusal of an entry that reads it;
// `table`: the entry looks for a missing key through the route table.
inline std::string spoilKeyFile(UnusableKeyFile bad, const KeyDirectory &keys, KeyPack &pack,
                                const std::string &name, bool table, std::uint64_t otherCount) {
    const std::shared_ptr<ContextContent> &ctx = implOf(pack).getContext();
    const std::string file = keys.keyFile(name);
    std::string where;
    switch (bad) {
    case UnusableKeyFile::Cut:
        where = cutShortKeyFile(file, shortReadOfKey(cutKeyFile(file), ctx));
        break;
    case UnusableKeyFile::Directory:
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        where = unusableKeyFile(file, "cannot be opened: it is a directory");
        break;
    case UnusableKeyFile::Removed:
        pack.computeRotationKeyDecomposition(false);
        std::filesystem::remove(file);
        where = "its key directory has no file " + file;
        break;
    case UnusableKeyFile::OtherCount:
        where =
            unusableKeyFile(file, "holds a key of " + std::to_string(otherCount) +
                                      (otherCount == 1 ? " secret" : " secrets") +
                                      "; this context has " + std::to_string(getNumSecret(ctx)));
        break;
    }
    std::string message =
        name == "ConjKey.bin" ? missingConjKey(where) : missingLeftRotKey(1, where);
    if (bad == UnusableKeyFile::Removed && table)
        message += " The route table names the file: KeyPack::computeRotationKeyDecomposition "
                   "builds it again over the keys there are.";
    return message;
}

} // namespace Quelt::test
