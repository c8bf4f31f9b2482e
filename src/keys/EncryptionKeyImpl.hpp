#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/SecretKey.hpp"
#include "context/Polynomial.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace cereal {
class PortableBinaryOutputArchive;
class PortableBinaryInputArchive;
} // namespace cereal

namespace Quelt {

class ContextContent;
class EncryptionKey;

// The data of an EncryptionKey; see include/Quelt/EncryptionKey.hpp for the
// behaviour of each member.
class EncryptionKeyImpl {
public:
    static constexpr const char *kDifferentDevices =
        "Polynomials in a ciphertext are in different devices";
    static constexpr const char *kLoadShape =
        "[load EncryptionKey] A stored polynomial is not in the form of an encryption key";

    explicit EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context);
    EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context,
                      const SecretKeyBase<EncryptionType::RLWE> &secretKey);

    EncryptionKeyImpl(const EncryptionKeyImpl &other);
    EncryptionKeyImpl(EncryptionKeyImpl &&other) noexcept;
    // Member by member from copies made first: a failed copy leaves this key
    // unchanged.
    EncryptionKeyImpl &operator=(const EncryptionKeyImpl &other);
    EncryptionKeyImpl &operator=(EncryptionKeyImpl &&other) noexcept;

    bool holdsKey() const { return holds_key_.load(std::memory_order_relaxed); }
    // Throws RuntimeException EncryptionKey::kSaveEmpty for a key that holds
    // none.
    void requireHeldForSave() const;

    // The non-const getters hand out the residues for writing: the key holds
    // a key from then on.
    Polynomial &getAx() {
        markHeld();
        return ax_;
    }
    const Polynomial &getAx() const { return ax_; }
    Polynomial &getBx() {
        markHeld();
        return bx_;
    }
    const Polynomial &getBx() const { return bx_; }

    void to(const Device &device);
    void allocate(const Device &device);
    const Device &getDevice() const;

    void save(cereal::PortableBinaryOutputArchive &archive) const;
    void load(cereal::PortableBinaryInputArchive &archive);
    void load(cereal::PortableBinaryInputArchive &archive,
              const std::shared_ptr<ContextContent> &context);

    // Throws kLoadShape unless `poly` has the form of an encryption key's
    // polynomial over `context`: NTT form, not mod-up, at the encryption
    // level (degree, chain and primes are the polynomial record's checks).
    static void checkFits(const Polynomial &poly, const std::shared_ptr<ContextContent> &context);

    // A key of `context` read from a record and checked against the context
    // (and its hash when `compareHash`), holding a key. Each polynomial's
    // header is judged before its residues are allocated, and nothing else is
    // allocated: a record refused at its header costs nothing.
    static EncryptionKeyImpl read(cereal::PortableBinaryInputArchive &archive,
                                  const std::shared_ptr<ContextContent> &context, bool compareHash);

private:
    EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context, Polynomial &&ax,
                      Polynomial &&bx, std::uint64_t hash);
    // Reads the record (read), then installs it.
    void loadChecked(cereal::PortableBinaryInputArchive &archive,
                     const std::shared_ptr<ContextContent> &context, bool compareHash);
    // Only a key that holds none is written, so that concurrent encryptions
    // with a held key only read the flag.
    void markHeld() {
        if (!holdsKey())
            holds_key_.store(true, std::memory_order_relaxed);
    }

    Polynomial ax_;
    Polynomial bx_;
    std::uint64_t context_hash_;
    // In memory only: the context the key was made for.
    std::shared_ptr<ContextContent> context_;
    // Set once written (generated, loaded or handed out for writing).
    std::atomic<bool> holds_key_{false};
};

namespace detail {

// What the key pack uses of an EncryptionKey beyond its interface.
struct EncryptionKeyAccess {
    // A new key read from its record, as EncryptionKey(context) and a load
    // would give it, without the two polynomials such a key allocates before
    // its load (EncryptionKeyImpl::read).
    static std::shared_ptr<EncryptionKey> read(cereal::PortableBinaryInputArchive &archive,
                                               const std::shared_ptr<ContextContent> &context,
                                               bool compareHash);
};

} // namespace detail

} // namespace Quelt
