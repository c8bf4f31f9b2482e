/*
 * Wraps an EncryptionKeyImpl kept in impl_ and forwards each call to it, so the class holds no key
 * data of its own. Saving to a path or stream first checks that the key holds one, then hands the
 * key to Serialize; the archive-level save and load go straight to the implementation.
 * detail::EncryptionKeyAccess::read builds a key directly from an archive record, skipping the
 * empty polynomials that a context-only key allocates before it loads.
 */
#include "Quelt/EncryptionKey.hpp"

#include "keys/EncryptionKeyImpl.hpp"
#include "keys/Serialize.hpp"

namespace Quelt {

EncryptionKey::EncryptionKey(const std::shared_ptr<ContextContent> &context)
    : impl_(std::make_unique<EncryptionKeyImpl>(context)) {}

EncryptionKey::EncryptionKey(const std::shared_ptr<ContextContent> &context,
                             const SecretKeyBase<EncryptionType::RLWE> &secretKey)
    : impl_(std::make_unique<EncryptionKeyImpl>(context, secretKey)) {}

// Takes ownership of an implementation that has already been built and read, as
// EncryptionKeyAccess::read supplies it.
EncryptionKey::EncryptionKey(Pointer<EncryptionKeyImpl> impl) : impl_(std::move(impl)) {}

EncryptionKey::EncryptionKey(const EncryptionKey &other) = default;
EncryptionKey::EncryptionKey(EncryptionKey &&other) noexcept = default;
EncryptionKey &EncryptionKey::operator=(const EncryptionKey &other) = default;
EncryptionKey &EncryptionKey::operator=(EncryptionKey &&other) noexcept = default;
EncryptionKey::~EncryptionKey() = default;

bool EncryptionKey::holdsKey() const { return impl_->holdsKey(); }

// The non-const getters go through the implementation's markHeld, so even asking for a writable
// reference makes the key count as held.
Polynomial &EncryptionKey::getAx() { return impl_->getAx(); }
const Polynomial &EncryptionKey::getAx() const { return impl_->getAx(); }
Polynomial &EncryptionKey::getBx() { return impl_->getBx(); }
const Polynomial &EncryptionKey::getBx() const { return impl_->getBx(); }

void EncryptionKey::to(const Device &device) { impl_->to(device); }
void EncryptionKey::allocate(const Device &device) { impl_->allocate(device); }
const Device &EncryptionKey::getDevice() const { return impl_->getDevice(); }

// A key that holds none is refused before the file is opened or the stream's
// first byte is written.
void EncryptionKey::save(const std::string &path) const {
    impl_->requireHeldForSave();
    Serialize::save(path, *this);
}
void EncryptionKey::save(std::ostream &stream) const {
    impl_->requireHeldForSave();
    Serialize::save(stream, *this);
}
void EncryptionKey::load(const std::string &path) { Serialize::load(path, *this); }
void EncryptionKey::load(std::istream &stream) { Serialize::load(stream, *this); }

void EncryptionKey::save(cereal::PortableBinaryOutputArchive &archive) const {
    impl_->save(archive);
}
// Reads against the key's own context and compares the stored hash with that context's hash.
void EncryptionKey::load(cereal::PortableBinaryInputArchive &archive) { impl_->load(archive); }
// Reads against the given context without comparing hashes; the key still keeps its original
// context.
void EncryptionKey::load(cereal::PortableBinaryInputArchive &archive,
                         const std::shared_ptr<ContextContent> &context) {
    impl_->load(archive, context);
}

std::shared_ptr<EncryptionKey>
detail::EncryptionKeyAccess::read(cereal::PortableBinaryInputArchive &archive,
                                  const std::shared_ptr<ContextContent> &context,
                                  bool compareHash) {
    // A record refused at its header or shape throws here, before any EncryptionKey is created.
    auto impl =
        std::make_unique<EncryptionKeyImpl>(EncryptionKeyImpl::read(archive, context, compareHash));
    return std::shared_ptr<EncryptionKey>(
        new EncryptionKey(Pointer<EncryptionKeyImpl>(std::move(impl))));
}

void save(const EncryptionKey &key, std::ostream &stream) { key.save(stream); }
void load(EncryptionKey &key, std::istream &stream) { key.load(stream); }

} // namespace Quelt
