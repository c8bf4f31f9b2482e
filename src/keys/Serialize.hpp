#pragma once

// The one binary format of every stored object: cereal's portable binary
// archive with its default options.
//
// Conventions of a record (values back to back, no padding, no tags):
//   - the archive writes one byte-order byte first (1 little-endian writer,
//     0 big-endian); a reader whose own order differs reverses every number
//     wider than one byte after reading it (each element of a vector of
//     numbers separately; strings and raw blocks such as seeds never);
//   - u8/bool: 1 byte; u32/i32/enumerations: 4 bytes; u64/i64: 8 bytes;
//   - vector of numbers: u64 count, then the elements as one block;
//   - vector of objects: u64 count, then each element's record;
//   - std::string: u64 byte length, then the bytes;
//   - std::optional: a "nullopt" byte (1 empty, 0 present), then the value;
//   - std::shared_ptr: u32 id (0 null; n | 0x80000000 at the first
//     occurrence, followed by the object; plain n when repeated), numbered
//     from 1 afresh in every archive.
// cereal's own exceptions pass through the stream forms: "Failed to write N
// bytes to output stream! Wrote M", "Failed to read N bytes from input
// stream! Read M"; a file write reports a short write as "Cannot write file
// <path>", and a file read names the file in every refusal, after the read's
// own message (detail::readFile).

#include "Quelt/Exception.hpp"

#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/optional.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace Quelt {

namespace Serialize {

inline constexpr const char *kCannotOpenFile = "Cannot open file ";
inline constexpr const char *kCannotWriteFile = "Cannot write file ";

// Runs `judge`, a step of the reading of the file `path` (the read itself, or
// the judgement of what it held), and names the file in what it throws,
// keeping the exception's type and its message at the start: a
// ValidationFailure as RuntimeException, its message followed by the
// sentence "The file <path> ", what differs and a full stop ("... The file
// <path> holds a plaintext, not a ciphertext."; after ". " where the message
// ends no sentence); any other RuntimeException, and any
// cereal::Exception (a short read: "Failed to read N bytes from input stream!
// Read M"), as the same type with the sentence "File: <path>" appended (after
// ". " unless the message ends a sentence already). Other exceptions (memory
// exhaustion) pass through unchanged.
void namingFile(const std::string &path, const std::function<void()> &judge);

namespace detail {

// Who may read a written file: the mode a plain create gives (0666 under the
// process's umask), or the owner alone (0600 whatever the umask), for secret
// keys.
enum class FileAccess { Default, OwnerOnly };

// Writes a file so that readers only ever see the previous contents or the
// complete new ones: `write` fills a new temporary file in the directory of
// `path`, which is flushed, synced to the disk, closed and checked, then
// renamed onto `path`. The temporary is named ".quelt-<pid>-<n>.tmp"; it
// begins with a dot, so it never matches a scan for key file names, and it is
// removed on every failure. Temporaries that writers killed before their
// rename left in the directory (their process no longer exists and the file
// was not written for a minute) are removed at the next save into it. An existing file at `path` is left untouched by a
// failed save, and replaced by a successful one: the new file takes the place
// of whatever name was there, whatever that file's own mode (a read-only file
// is replaced) and with the mode of `access`. A symbolic link at `path` that
// names an existing file stays and that file is replaced; a dangling link is
// itself replaced by the new file. A device or a pipe (/dev/null, a FIFO) is
// written to directly, unless `otherKind` is given: then anything but a
// regular file under the name (or under the file a link there names) is
// refused with RuntimeException otherKind + path and never opened, so that
// the write cannot wait on a pipe without a reader; only the new temporary is
// opened, and its rename takes the name even if a pipe appears there
// meanwhile. Throws RuntimeException "Cannot open file <path>" when the
// temporary cannot be created or cannot replace `path` (a missing directory,
// a directory at `path`), "Cannot write file <path>" when the data cannot be
// written, flushed, synced or closed (a full disk), and lets through
// whatever else `write` throws.
void saveToFile(const std::string &path, const std::function<void(std::ostream &)> &write,
                FileAccess access = FileAccess::Default, const char *otherKind = nullptr);

// Throws RuntimeException "Cannot open file <path>" unless `path` can be read
// as a file: a directory (or anything that is neither a regular file nor a
// device or pipe) is refused.
void requireReadableFile(const std::string &path);

// The one reading of a file: opens `path` (requireReadableFile, then
// "Cannot open file <path>" when it cannot be opened) and hands the stream to
// `read`. What the read throws comes out naming the file (Serialize::namingFile).
void readFile(const std::string &path, const std::function<void(std::istream &)> &read);

// A library object writes itself through a member serializeInternal(archive)
// or save(archive) (and reads through load(archive)); anything else goes to
// cereal, which knows numbers, enumerations, the standard containers and every
// type with a cereal save or load function.
template <typename T>
void saveOne(cereal::PortableBinaryOutputArchive &archive, const T &object) {
    if constexpr (requires { object.serializeInternal(archive); })
        object.serializeInternal(archive);
    else if constexpr (requires { object.save(archive); })
        object.save(archive);
    else
        archive(object);
}

template <typename T>
void loadOne(cereal::PortableBinaryInputArchive &archive, T &object) {
    if constexpr (requires { object.load(archive); })
        object.load(archive);
    else
        archive(object);
}

} // namespace detail

// One archive on `stream` (the byte-order byte) followed by the records of
// the objects in order. The stream is neither flushed nor closed.
template <typename... Args>
void save(std::ostream &stream, const Args &...objects) {
    cereal::PortableBinaryOutputArchive archive(stream);
    (detail::saveOne(archive, objects), ...);
}

// The stream form on `path`, replacing any file there only once the whole
// record is written (detail::saveToFile). Throws RuntimeException "Cannot open
// file <path>" when the file cannot be created, "Cannot write file <path>"
// when it cannot be completed; either way a previous file stays as it was.
template <typename... Args>
void save(const std::string &path, const Args &...objects) {
    detail::saveToFile(path, [&](std::ostream &stream) { save(stream, objects...); });
}

// The same for the files of a directory the library keeps to itself (the
// key files of a key directory): only a regular file or a new one is
// written; anything else under the name (a pipe, a device) is refused with
// RuntimeException otherKind + path and never opened.
template <typename... Args>
void saveRegularFile(const std::string &path, const char *otherKind, const Args &...objects) {
    detail::saveToFile(
        path, [&](std::ostream &stream) { save(stream, objects...); }, detail::FileAccess::Default,
        otherKind);
}

// The same for secret material: the file is readable and writable by its
// owner only (mode 0600, whatever the umask), also when it replaces a file of
// another mode.
template <typename... Args>
void savePrivate(const std::string &path, const Args &...objects) {
    detail::saveToFile(
        path, [&](std::ostream &stream) { save(stream, objects...); },
        detail::FileAccess::OwnerOnly);
}

// Reads the byte-order byte and then the record of each object, in order, into
// objects that already exist (a ciphertext, for instance, already carries the
// context its record is checked against). Reads exactly the records' bytes.
template <typename... Args>
void load(std::istream &stream, Args &...objects) {
    cereal::PortableBinaryInputArchive archive(stream);
    (detail::loadOne(archive, objects), ...);
}

// The stream form on `path`. Throws RuntimeException "Cannot open file
// <path>" when the file cannot be opened for reading or is a directory.
template <typename... Args>
void load(const std::string &path, Args &...objects) {
    detail::readFile(path, [&](std::istream &file) { load(file, objects...); });
}

// The path form for a file that holds one record and nothing else (a
// context file): a byte after the records throws RuntimeException
// notThisRecord + path, so that a file of another kind that happens to begin
// like the record (a key file is far longer) is not taken for it.
template <typename... Args>
void loadWholeFile(const std::string &path, const char *notThisRecord, Args &...objects) {
    bool trailing = false;
    detail::readFile(path, [&](std::istream &file) {
        load(file, objects...);
        trailing = file.peek() != std::istream::traits_type::eof();
    });
    // Thrown here, as the message names the file already.
    if (trailing)
        throw RuntimeException(notThisRecord + path);
}

} // namespace Serialize

// What a verifier header says the stored object is.
enum class ObjectCode : std::uint32_t {
    ENCRYPTION_KEY = 0,
    EVALUATION_KEY = 1,
    SECRET_KEY = 2,
    CIPHERTEXT = 3,
    PLAINTEXT = 4,
    FUSE_ROTATION_KEY = 5,
    // A plaintext whose values were encoded at a scale of their own (not the
    // default scale of the level they are read at): its record carries that
    // scale. A plaintext at the default scale keeps code 4, so that its
    // record is the same as before scales were recorded.
    SCALED_PLAINTEXT = 6,
};

// A stored record that is not the one its reader expects: another object
// kind, another context, another key type or index. Its message is
// Verifier::kValidationFailed (or the reader's own `message`) alone, as the
// stream forms report it; detail() says what differs, as a predicate of the
// record ("holds a plaintext, not a ciphertext", "is not a ciphertext"),
// which the path forms add after the file's name (Serialize::namingFile).
class ValidationFailure : public RuntimeException {
public:
    explicit ValidationFailure(std::string detail);
    ValidationFailure(std::string detail, const char *message);
    const std::string &detail() const { return detail_; }

private:
    std::string detail_;
};

class RecordHead;

// The header that binds a stored object to one context. Two forms:
//   - context-checked (ciphertexts, plaintexts, full secret keys, fused
//     rotation keys): u64 identity hash of the object's context, u32 code;
//     on load both must equal the receiving object's;
//   - key form (encryption and evaluation keys): u32 code, then the u64 hash
//     the key carries; on load only the code is compared and the hash is
//     handed back as read.
// Either load reads the whole header before comparing and throws
// ValidationFailure on a mismatch; the caller has changed nothing by then.
// A record is said to hold another kind only where a header of either form,
// bound to the loading context, stands at its start ("holds a ciphertext,
// not an encryption key"); any other code is a piece of another record's
// counts or data and says nothing of what it is ("is not an encryption
// key").
class Verifier {
public:
    static constexpr const char *kValidationFailed =
        "[Verifier::load] Validation failed during deserializing objects.";

    // Throw ValidationFailure unless a stored object code is `expected`
    // ("is not a ciphertext"), or unless a stored context hash is the
    // receiving object's ("holds a ciphertext of another context (context
    // hash 0x..., this ciphertext's context has 0x...)").
    static void requireCode(std::uint32_t code, ObjectCode expected);
    static void requireHash(std::uint64_t hash, std::uint64_t expectedHash, ObjectCode kind);
    // Throws ValidationFailure(detail, message) for a record that is not an
    // `expected` one: "holds <kind>, not <expected kind>" where `head` shows
    // a header of another kind bound to the context of hash `contextHash`,
    // else "is not <expected kind>".
    [[noreturn]] static void refuseKind(const RecordHead &head,
                                        std::optional<std::uint64_t> contextHash,
                                        ObjectCode expected,
                                        const char *message = kValidationFailed);

    static void save(cereal::PortableBinaryOutputArchive &archive, std::uint64_t contextHash,
                     ObjectCode code);
    static void load(cereal::PortableBinaryInputArchive &archive, std::uint64_t expectedHash,
                     ObjectCode expectedCode);
    // The same for a record that comes in two forms (a plaintext at the
    // default scale or at one of its own): either code is taken, and the one
    // read is returned; a mismatch names `expectedCode`'s kind.
    static ObjectCode load(cereal::PortableBinaryInputArchive &archive, std::uint64_t expectedHash,
                           ObjectCode expectedCode, ObjectCode alternativeCode);

    static void saveKeyForm(cereal::PortableBinaryOutputArchive &archive, ObjectCode code,
                            std::uint64_t keyHash);
    // Returns the hash stored after the code. `contextHash`, the loading
    // context's hash where there is one, is what a header of another kind
    // must carry to be named (refuseKind).
    static std::uint64_t loadKeyForm(cereal::PortableBinaryInputArchive &archive,
                                     ObjectCode expectedCode,
                                     std::optional<std::uint64_t> contextHash);
};

// The first 12 bytes of a record after the byte-order byte, put back
// together from what a reader took from them, to name the kind of a record
// that is not the reader's: where a verifier header of either form stands at
// the start (ciphertexts, plaintexts, fused rotation keys, encryption and
// evaluation keys), the code of that header. A reader knows the numbers it
// decoded but not the byte order of the archive it read them from, so the
// bytes are rebuilt in both orders and a header is looked for in each. Only
// a header whose hash is the loading context's counts: a small count or
// length of another record reads as a code far too often to name anything.
class RecordHead {
public:
    // A number of `width` bytes (1, 4 or 8) as the archive decoded it.
    void addNumber(std::uint64_t value, std::size_t width);
    // Reads the rest of the 12 bytes as they stand in the record; a record
    // that ends before them leaves the head short (no header is found then).
    void completeFrom(cereal::PortableBinaryInputArchive &archive);

    // The code of a context-checked header (u64 hash, u32 code) of a
    // ciphertext, plaintext or fused rotation key, or of a key-form header
    // (u32 code, u64 hash) of an encryption or evaluation key, whose hash is
    // `contextHash`, in either byte order; nothing when neither stands there.
    std::optional<ObjectCode> codeOfContext(std::uint64_t contextHash) const;

private:
    std::optional<std::uint32_t> codeAt(bool keyForm, std::uint64_t contextHash) const;

    static constexpr std::size_t kSize = 12;
    // The bytes as the file holds them under either guess of its byte order:
    // [0] for a little-endian file, [1] for a big-endian one (raw bytes are
    // the same in both).
    unsigned char bytes_[2][kSize] = {};
    std::size_t size_ = 0;
};

namespace Serialize {

// A std::optional<u32> field: a flag byte (0: a value follows, 1: none), then
// the value when there is one.
void saveOptional(cereal::PortableBinaryOutputArchive &archive,
                  const std::optional<std::uint32_t> &value);
// Reads such a field. Only the lowest bit of the flag byte counts (an odd
// byte reads as no value, and then nothing more is read). The second form
// also hands back the flag byte as read.
std::optional<std::uint32_t> loadOptional(cereal::PortableBinaryInputArchive &archive);
std::optional<std::uint32_t> loadOptional(cereal::PortableBinaryInputArchive &archive,
                                          std::uint8_t &flag);

// Reads a string field (u64 length, then the bytes) whose length must be
// `length`. The stored length is compared before any byte is read or any
// memory is reserved for it; a different one throws RuntimeException
// `message`.
std::string loadStringOfLength(cereal::PortableBinaryInputArchive &archive, std::uint64_t length,
                               const char *message);

} // namespace Serialize

} // namespace Quelt
