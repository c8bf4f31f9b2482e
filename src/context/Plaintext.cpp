/*
 * Plaintext is a handle whose every member forwards to the PlaintextImpl it holds. That object
 * keeps the context, the slot count, the rescale counter, the residue polynomial and any scale a
 * caller chose, so the behaviour lives in PlaintextImpl.cpp.
 */
#include "Quelt/Plaintext.hpp"

#include "context/PlaintextImpl.hpp"

namespace Quelt {

// The residues start as zero because PlaintextImpl's `zeroed` defaults to true, unlike
// PlaintextAccess::unfilled, which leaves them as allocated for the encoder.
Plaintext::Plaintext(const std::shared_ptr<ContextContent> &context)
    : impl_(std::make_unique<PlaintextImpl>(context)) {}
// With modUp the polynomial also holds one limb per temporary prime after the chain, e.g. 30 chain
// and 10 temporary primes give 40 limbs.
Plaintext::Plaintext(const std::shared_ptr<ContextContent> &context, bool modUp)
    : impl_(std::make_unique<PlaintextImpl>(context, modUp)) {}

// Adopts an implementation built elsewhere, as PlaintextAccess::unfilled does.
Plaintext::Plaintext(std::unique_ptr<PlaintextImpl> impl) : impl_(std::move(impl)) {}

// These are defined in this file, where PlaintextImpl is a complete type.
Plaintext::Plaintext(const Plaintext &other) = default;
Plaintext::Plaintext(Plaintext &&other) noexcept = default;
Plaintext &Plaintext::operator=(const Plaintext &other) = default;
Plaintext &Plaintext::operator=(Plaintext &&other) noexcept = default;
Plaintext::~Plaintext() = default;

void Plaintext::setLogSlots(std::uint64_t logSlots) { impl_->setLogSlots(logSlots); }
std::uint64_t Plaintext::getLogSlots() const { return impl_->getLogSlots(); }
std::uint64_t Plaintext::getNumberOfSlots() const { return impl_->getNumberOfSlots(); }

Polynomial &Plaintext::getMx() { return impl_->getMx(); }
const Polynomial &Plaintext::getMx() const { return impl_->getMx(); }
// Limb i is handed out as a writable pointer even from a const plaintext.
std::uint64_t *Plaintext::getMxData(std::uint64_t i) const { return impl_->getMxData(i); }

std::uint64_t Plaintext::getLevel() const { return impl_->getLevel(); }
// A rise zeroes the limbs it gains, while levelDrop keeps the residues and recomputes the scale
// they are read at.
void Plaintext::setLevel(std::uint64_t level) { impl_->setLevel(level); }
void Plaintext::levelDrop(std::uint64_t level) { impl_->levelDrop(level); }

int Plaintext::getRescaleCounter() const { return impl_->getRescaleCounter(); }
void Plaintext::setRescaleCounter(int value) { impl_->setRescaleCounter(value); }

bool Plaintext::isZero() const { return impl_->isZero(); }

const Device &Plaintext::getDevice() const { return impl_->getDevice(); }
void Plaintext::to(const Device &device) { impl_->to(device); }
void Plaintext::allocate(const Device &device) { impl_->allocate(device); }

void Plaintext::save(const std::string &path) const { impl_->save(path); }
void Plaintext::save(std::ostream &stream) const { impl_->save(stream); }
void Plaintext::load(const std::string &path) { impl_->load(path); }
void Plaintext::load(std::istream &stream) { impl_->load(stream); }

} // namespace Quelt
