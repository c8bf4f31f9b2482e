#pragma once

#include <stdexcept>
#include <string>

namespace Quelt {

// The exception of the library's own checks: each throws it with a fixed
// English sentence, and the sentences are part of the interface. Lookups and
// element access pass on the standard library's exceptions where their
// headers say so (std::out_of_range, such as "map::at" for a device without
// an entry); memory exhaustion throws std::bad_alloc.
//
// One other type can come out of the loaders: a file or stream that ends
// inside a record (a truncated ciphertext, key or secret-key file), or a
// stream that cannot take a whole record, raises the serialisation library's
// cereal::Exception ("Failed to read N bytes from input stream! Read M").
// It derives from std::runtime_error too; these headers do not include
// cereal, so catch it as std::runtime_error:
//
//   try { ct.load(path); }
//   catch (const Quelt::RuntimeException &e) { /* refused: e.what() */ }
//   catch (const std::runtime_error &e) { /* cut short: e.what() */ }
//
// A key file of a key directory is the exception: one that cannot be used,
// cut short too, is refused by every entry that reads it (the rotations and
// conjugations of HomEvaluator, the KeyPack loads and getters,
// loadMinRotKey) with RuntimeException alone, naming the key, the call that
// makes it, the file and why: "Failed to load the left rotation key for
// index 1. Generate it with KeyGenerator::genLeftRotKey(1); the key pack
// holds none and the file <dir>/PK/RotKey1.bin is cut short (Failed to read
// 15360 bytes from input stream! Read 10791)." ("... holds a key of 2
// secrets; this context has 1.", "... cannot be opened: it is a
// directory.", "... cannot be read (<the reader's message>)."; see
// Quelt/KeyPack.hpp):
//
//   try { eval.leftRotate(ct, 1, out); }
//   catch (const Quelt::RuntimeException &e) { /* the key, its file, why */ }
//
// A load from a path (the objects' load(path) and path constructors,
// makeContextFromFile of both schemes; of a key directory's files, the
// records of another kind, context, type or index) names the file in every refusal, keeping the exception's type
// and the stream form's message at the start. A record of another kind or
// context is named as such: "[Verifier::load] Validation failed during
// deserializing objects. The file <path> holds a plaintext, not a
// ciphertext." (or "... holds a ciphertext, not an encryption key.", "...
// holds a ciphertext of another context (context hash 0x..., this
// ciphertext's context has 0x...).", "... holds a conjugation key, not a
// multiplication key.", "... holds the rotation key of index 3, not of index
// 5."; a secret key's reader: "[load SecretKey] The serialized secret key is
// not for RLWE encryption. The file <path> holds a ciphertext, not a secret
// key.", and for a secret key of another encryption type "... The file
// <path> holds a secret key of LWE encryption, not of RLWE encryption.").
// A file is said to hold another kind only where its record shows
// it: a header of that kind bound to the loading context, or (another
// context's) a record of the reader's own kind. Any other file, whose first
// bytes only happen to read as a code, is refused as not the reader's kind:
// "[Verifier::load] Validation failed during deserializing objects. The
// file <path> is not a ciphertext." (a secret key's reader: "... not for
// RLWE encryption. The file <path> is not a secret key."). Every other
// refusal gets the sentence "File: <path>": "[Ciphertext]
// The stored log slot count exceeds the context's N/2 slots. File: <path>",
// and a short read the same cereal::Exception, "Failed to read N bytes from
// input stream! Read M. File: <path>". The stream forms give the messages
// alone. A refusal that names its file already ("[makeContextFromFile] Not
// a context file: <path>") names it once.
class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(const std::string &message) : std::runtime_error(message) {}
    explicit RuntimeException(const char *message) : std::runtime_error(message) {}
};

} // namespace Quelt
