/*
 * Stores an RLWE encryption key as a mask ax_ and a body bx_, together with the hash of the
 * context the key was made for and an atomic flag that says whether the key has been written. The
 * generating constructor samples a uniform mask and a Gaussian error at the encryption level and
 * sets the body to error minus mask times secret, all in NTT form. Saving writes a key header with
 * the hash, then bx_, then ax_. Reading checks the header, optionally the hash, and each
 * polynomial's shape in that same order. Loading reads into a separate object and moves it in only
 * after every check has passed, so a refused record leaves the key untouched.
 */
#include "keys/EncryptionKeyImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/Exception.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "foundation/RandomSampler.hpp"
#include "keys/Serialize.hpp"

#include <utility>

namespace Quelt {

EncryptionKeyImpl::EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context)
    : ax_(context, false, true), bx_(context, false, true), context_hash_(context->getHash()),
      context_(context) {}

EncryptionKeyImpl::EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context,
                                     const SecretKeyBase<EncryptionType::RLWE> &secretKey)
    : EncryptionKeyImpl(context) {
    // All three polynomials get the same level before sampling, so the pointwise product and
    // difference below work over the same primes.
    const std::uint64_t level = getEncryptionLevel(context);
    Polynomial error(context, false, true);
    error.setLevel(level);
    ax_.setLevel(level);
    bx_.setLevel(level);
    // The draw order is part of the key's definition: the mask's seed first,
    // then the error. The mask is regenerated over every prime it holds, so
    // its seed alone reproduces it.
    populateUniformPoly(ax_, true);
    RandomSampler().sampleGaussian(error, context);
    const PrimeModuli &chain = context->getPrimeModuli();
    // The error is sampled in coefficient form and has to be in NTT form before it can be combined
    // with the mask, which is already in NTT form.
    chain.forwardNTT<OutputModulusBoundValidator, 1>(error, error,
                                                     OutputModulusBoundValidator(0, level + 1));
    // Uses only the secret's first component, getSx(0).
    chain.hadamardMult(ax_, secretKey.getSx(0), bx_);
    // The result is bx = error − ax·s, computed in place in bx_.
    chain.sub(error, bx_, bx_);
    // Set only after the body is complete; if any step above throws, the key stays marked as not
    // held.
    markHeld();
}

// The atomic flag cannot be copied, so its current value is read through holdsKey instead.
EncryptionKeyImpl::EncryptionKeyImpl(const EncryptionKeyImpl &other)
    : ax_(other.ax_), bx_(other.bx_), context_hash_(other.context_hash_), context_(other.context_),
      holds_key_(other.holdsKey()) {}

EncryptionKeyImpl::EncryptionKeyImpl(EncryptionKeyImpl &&other) noexcept
    : ax_(std::move(other.ax_)), bx_(std::move(other.bx_)), context_hash_(other.context_hash_),
      context_(std::move(other.context_)), holds_key_(other.holdsKey()) {}

EncryptionKeyImpl &EncryptionKeyImpl::operator=(const EncryptionKeyImpl &other) {
    if (this == &other)
        return *this;
    Polynomial ax = other.ax_;
    Polynomial bx = other.bx_;
    ax_ = std::move(ax);
    bx_ = std::move(bx);
    context_hash_ = other.context_hash_;
    context_ = other.context_;
    holds_key_.store(other.holdsKey(), std::memory_order_relaxed);
    return *this;
}

EncryptionKeyImpl &EncryptionKeyImpl::operator=(EncryptionKeyImpl &&other) noexcept {
    if (this == &other)
        return *this;
    ax_ = std::move(other.ax_);
    bx_ = std::move(other.bx_);
    context_hash_ = other.context_hash_;
    context_ = std::move(other.context_);
    holds_key_.store(other.holdsKey(), std::memory_order_relaxed);
    return *this;
}

void EncryptionKeyImpl::requireHeldForSave() const {
    if (!holdsKey())
        throw RuntimeException(EncryptionKey::kSaveEmpty);
}

void EncryptionKeyImpl::to(const Device &device) {
    ax_.to(device);
    bx_.to(device);
}

void EncryptionKeyImpl::allocate(const Device &device) {
    ax_.allocate(device);
    bx_.allocate(device);
}

const Device &EncryptionKeyImpl::getDevice() const {
    // The devices can differ after a to() that moved ax_ and then threw on bx_.
    if (ax_.getDevice() != bx_.getDevice())
        throw RuntimeException(kDifferentDevices);
    return ax_.getDevice();
}

void EncryptionKeyImpl::save(cereal::PortableBinaryOutputArchive &archive) const {
    // Residues that were never written never reach a record.
    requireHeldForSave();
    // The read side expects bx before ax; changing this order makes every earlier record fail the
    // shape or count checks.
    Verifier::saveKeyForm(archive, ObjectCode::ENCRYPTION_KEY, context_hash_);
    bx_.save(archive);
    ax_.save(archive);
}

void EncryptionKeyImpl::load(cereal::PortableBinaryInputArchive &archive) {
    // Uses the key's own context with the hash check switched on.
    loadChecked(archive, context_, true);
}

void EncryptionKeyImpl::load(cereal::PortableBinaryInputArchive &archive,
                             const std::shared_ptr<ContextContent> &context) {
    // Skips the hash check; only the shape is checked against the given context.
    loadChecked(archive, context, false);
}

void EncryptionKeyImpl::checkFits(const Polynomial &poly,
                                  const std::shared_ptr<ContextContent> &context) {
    if (!poly.isNTT() || poly.isModUp() || poly.getLevel() != getEncryptionLevel(context))
        throw RuntimeException(kLoadShape);
}

// Used only by read, so a polynomial pair built here has already passed checkFits.
EncryptionKeyImpl::EncryptionKeyImpl(const std::shared_ptr<ContextContent> &context,
                                     Polynomial &&ax, Polynomial &&bx, std::uint64_t hash)
    : ax_(std::move(ax)), bx_(std::move(bx)), context_hash_(hash), context_(context),
      holds_key_(true) {}

EncryptionKeyImpl EncryptionKeyImpl::read(cereal::PortableBinaryInputArchive &archive,
                                          const std::shared_ptr<ContextContent> &context,
                                          bool compareHash) {
    const std::uint64_t hash =
        Verifier::loadKeyForm(archive, ObjectCode::ENCRYPTION_KEY, context->getHash());
    if (compareHash)
        Verifier::requireHash(hash, context->getHash(), ObjectCode::ENCRYPTION_KEY);
    // bx is checked before ax is read, so a bad body stops the read without allocating the mask.
    Polynomial bx = Polynomial::read(archive, context);
    checkFits(bx, context);
    Polynomial ax = Polynomial::read(archive, context);
    checkFits(ax, context);
    return EncryptionKeyImpl(context, std::move(ax), std::move(bx), hash);
}

void EncryptionKeyImpl::loadChecked(cereal::PortableBinaryInputArchive &archive,
                                    const std::shared_ptr<ContextContent> &context,
                                    bool compareHash) {
    // Read aside and installed only when both polynomials fit; the key keeps
    // its own context.
    EncryptionKeyImpl fresh = read(archive, context, compareHash);
    // context_hash_ takes the record's hash, which the context-taking load did not pass to
    // requireHash.
    ax_ = std::move(fresh.ax_);
    bx_ = std::move(fresh.bx_);
    context_hash_ = fresh.context_hash_;
    markHeld();
}

} // namespace Quelt
