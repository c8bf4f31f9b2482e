/*
 * Holds a key of S + 1 fused polynomials per device for a context with at least two temporary
 * primes. Made over a context, it allocates them on the host; a load checks the header against the
 * context's hash and the count against S + 1, then replaces the host list only once every
 * polynomial is read. A writable getter or a load marks the key as held, and every save refuses a
 * key holding none. FuseRotationKeyAccess::read starts from the default constructor, so the header
 * is judged before any polynomial is allocated.
 */
#include "Quelt/FuseRotationKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "keys/FuseRotationKeyAccess.hpp"
#include "keys/Serialize.hpp"

#include <cstdio>
#include <stdexcept>

namespace Quelt {

namespace {

using PolynomialList = std::vector<Polynomial>;

// The standard library's text for a vector index out of range, spelled out so
// that it does not depend on the library's implementation.
[[noreturn]] void throwIndexOutOfRange(std::uint64_t i, std::uint64_t size) {
    // snprintf truncates rather than overruns if the formatted text outgrows the buffer.
    char text[128];
    std::snprintf(text, sizeof(text),
                  "vector::_M_range_check: __n (which is %zu) >= this->size() (which is %zu)",
                  static_cast<std::size_t>(i), static_cast<std::size_t>(size));
    throw std::out_of_range(text);
}

// Residues that were never written never reach a record.
void requireHeldForSave(const FuseRotationKey &key) {
    if (!key.holdsKey())
        throw RuntimeException(FuseRotationKey::kSaveEmpty);
}

// Bounds-checks with the fixed text above instead of at(), so the message is the same whatever
// standard library is linked.
template <typename List>
auto &entry(List &list, std::uint64_t i) {
    if (i >= list.size())
        throwIndexOutOfRange(i, list.size());
    return list[i];
}

} // namespace

// A context with S secrets gets S + 1 polynomials: for S = 2, three.
FuseRotationKey::FuseRotationKey(const std::shared_ptr<ContextContent> &context)
    : context_(context), polys_(PolynomialList{}) {
    if (getNumTP(context) < 2)
        throw RuntimeException(kTooFewTemporaryPrimes);
    const std::uint64_t count = getNumSecret(context) + 1;
    PolynomialList &list = polys_.at(kHostDevice);
    list.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        list.push_back(Polynomial::makeFused(context));
}

FuseRotationKey::FuseRotationKey() : polys_(PolynomialList{}) {}

FuseRotationKey::~FuseRotationKey() = default;

// The index is checked before markHeld, so a bad index throws without marking the key as held.
Polynomial &FuseRotationKey::getPoly(const Device &device, std::uint64_t i) {
    Polynomial &poly = entry(polys_.at(device), i);
    markHeld();
    return poly;
}
const Polynomial &FuseRotationKey::getPoly(const Device &device, std::uint64_t i) const {
    return entry(polys_.at(device), i);
}

void FuseRotationKey::copyTo(const Device &device) { polys_.copyFromAnyDeviceTo(device); }

void FuseRotationKey::removeExcept(const Device &device) { polys_.removeExcept(device); }

void FuseRotationKey::save(cereal::PortableBinaryOutputArchive &archive) const {
    requireHeldForSave(*this);
    const PolynomialList &list = polys_.at(kHostDevice);
    const std::uint64_t hash = context_->getHash();
    Verifier::save(archive, hash, ObjectCode::FUSE_ROTATION_KEY);
    archive(hash, static_cast<std::uint64_t>(list.size()));
    for (const Polynomial &poly : list)
        poly.save(archive);
}

void FuseRotationKey::load(cereal::PortableBinaryInputArchive &archive) {
    Verifier::load(archive, context_->getHash(), ObjectCode::FUSE_ROTATION_KEY);
    // The second copy of the hash carries nothing the first did not check.
    std::uint64_t repeatedHash = 0;
    std::uint64_t count = 0;
    archive(repeatedHash, count);
    // The count is checked before reserve, so a damaged count allocates nothing; for S = 1 only 2
    // passes.
    if (count != getNumSecret(context_) + 1)
        throw RuntimeException(kLoadCount);
    // Reading into a local list leaves polys_ untouched if any read throws.
    PolynomialList list;
    list.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        list.push_back(Polynomial::readFused(archive, context_));
    polys_.resetTo(kHostDevice, std::move(list));
    markHeld();
}

// The check skips the store once held; relaxed order suffices since the flag orders no other
// memory.
void FuseRotationKey::markHeld() {
    if (!holdsKey())
        holds_key_.store(true, std::memory_order_relaxed);
}

std::shared_ptr<FuseRotationKey>
detail::FuseRotationKeyAccess::read(cereal::PortableBinaryInputArchive &archive,
                                    const std::shared_ptr<ContextContent> &context) {
    if (getNumTP(context) < 2)
        throw RuntimeException(FuseRotationKey::kTooFewTemporaryPrimes);
    // The default constructor allocates no polynomials; context_ must be set before load, which
    // reads its hash and secret count.
    std::shared_ptr<FuseRotationKey> key(new FuseRotationKey());
    key->context_ = context;
    key->load(archive);
    return key;
}

void Serialize::save(std::ostream &stream, const FuseRotationKey &key) {
    // Refused before Serialize writes anything to the stream.
    requireHeldForSave(key);
    Serialize::save<FuseRotationKey>(stream, key);
}
void Serialize::save(const std::string &path, const FuseRotationKey &key) {
    requireHeldForSave(key);
    Serialize::save<FuseRotationKey>(path, key);
}
void Serialize::load(std::istream &stream, FuseRotationKey &key) {
    Serialize::load<FuseRotationKey>(stream, key);
}
void Serialize::load(const std::string &path, FuseRotationKey &key) {
    Serialize::load<FuseRotationKey>(path, key);
}

} // namespace Quelt
