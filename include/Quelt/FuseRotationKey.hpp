#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/MultipleDevice.hpp"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cereal {
class PortableBinaryOutputArchive;
class PortableBinaryInputArchive;
} // namespace cereal

namespace Quelt {

class ContextContent;
class Polynomial;
namespace detail {
struct FuseRotationKeyAccess;
}

// The rotation key bootstrapping uses when it fuses the modulus raise with the
// first step of its slot transform: per device a list of S + 1 polynomials
// (S the context's number of secrets; the body of secret k at position k, the
// mask last), each spanning the L base and quantize primes of the chain and
// its first two temporary primes: level L + 1 with (L + 2) x N words, NTT
// form. Its prime list records the L chain primes only. The key stores no
// rotation index (its holder keys it by index) and takes its hash from its
// context.
//
// A key knows whether it holds a key: one the constructor makes holds none
// until the key generator fills it, a load installs a record, or a caller
// takes a polynomial for writing (the non-const getPoly). The fused raise of
// bootstrapping refuses a key that holds none, and save refuses it before
// writing anything.
//
// Not copyable. The per-device map has its own mutex, held only to look up,
// insert or erase an entry; the polynomials are used without a lock.
class FuseRotationKey {
public:
    // S + 1 host polynomials of the shape above, residues not initialised;
    // the list is allocated once and the key holds no key. Throws
    // RuntimeException kTooFewTemporaryPrimes for a context with fewer than
    // two temporary primes and "[Context] The context is null" for a null
    // context.
    explicit FuseRotationKey(const std::shared_ptr<ContextContent> &context);
    ~FuseRotationKey();

    FuseRotationKey(const FuseRotationKey &) = delete;
    FuseRotationKey &operator=(const FuseRotationKey &) = delete;

    static constexpr const char *kTooFewTemporaryPrimes =
        "[FuseRotationKey] The context has fewer than two temporary primes";
    static constexpr const char *kLoadCount =
        "[FuseRotationKey] The number of polynomials does not fit the context";
    static constexpr const char *kSaveEmpty =
        "[FuseRotationKey] The key holds no key: generate or load it before saving it";

    // Whether the key holds a key: generated, loaded or taken for writing.
    bool holdsKey() const { return holds_key_.load(std::memory_order_relaxed); }

    const std::shared_ptr<ContextContent> &getContext() const { return context_; }

    // Polynomial i of the list held for `device`; the map's mutex is held only
    // for the lookup. Throws std::out_of_range "map::at" for a device without
    // an entry, and std::out_of_range "vector::_M_range_check: __n (which is
    // i) >= this->size() (which is n)" for i not below the list's length n.
    // The non-const form hands out the residues for writing: the key then
    // holds a key.
    Polynomial &getPoly(const Device &device, std::uint64_t i);
    const Polynomial &getPoly(const Device &device, std::uint64_t i) const;

    // Gives `device` an entry when absent: a copy of the first entry in device
    // order (lowest id, then type); other entries stay. Throws
    // RuntimeException "Value-device map is empty." when there is nothing to
    // copy and what the device layer throws for a copy to an accelerator; the
    // key is unchanged then.
    void copyTo(const Device &device);
    // Keeps only the entry of `device`, copying it there first when absent.
    // Throws as copyTo.
    void removeExcept(const Device &device);

    // The record, after the byte-order byte: u64 identity hash of the context,
    // u32 object code 5, the hash again, u64 count and the host polynomials.
    // Throws RuntimeException kSaveEmpty for a key that holds none, and
    // std::out_of_range "map::at" when the host has no entry, both before
    // writing anything.
    void save(cereal::PortableBinaryOutputArchive &archive) const;
    // Reads a record into a fresh list and installs it as the only (host)
    // entry when the whole record is read and valid; otherwise the key is
    // unchanged. The first hash must be the context's and the code 5, else
    // RuntimeException "[Verifier::load] Validation failed during
    // deserializing objects."; the second hash is read and not compared. A
    // count other than S + 1 throws kLoadCount; every polynomial must have
    // the shape above over the key's chain (the polynomial reader's
    // messages); a short stream raises cereal::Exception (a
    // std::runtime_error, see Quelt/Exception.hpp). A key loaded holds a key.
    void load(cereal::PortableBinaryInputArchive &archive);

private:
    friend struct detail::FuseRotationKeyAccess;
    // A key without a context or polynomials, to receive a load.
    FuseRotationKey();

    // The key holds a key from now on. Only a key that holds none is
    // written, so that bootstraps with a held key only read the flag.
    void markHeld();

    std::shared_ptr<ContextContent> context_;
    MultipleDevice<std::vector<Polynomial>> polys_;
    // Set once written; bootstraps read the polynomials without a lock and
    // read the flag without ever clearing it.
    std::atomic<bool> holds_key_{false};
};

namespace Serialize {
// The record behind a byte-order byte, on a stream or a file. The path forms
// throw RuntimeException "Cannot open file <path>" when the file cannot be
// opened; saves refuse a key that holds none (kSaveEmpty) before the first
// byte is written or a file opened; loads behave as FuseRotationKey::load.
void save(std::ostream &stream, const FuseRotationKey &key);
void save(const std::string &path, const FuseRotationKey &key);
void load(std::istream &stream, FuseRotationKey &key);
void load(const std::string &path, FuseRotationKey &key);
} // namespace Serialize

} // namespace Quelt
