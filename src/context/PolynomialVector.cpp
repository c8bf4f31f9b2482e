/*
 * Implements the polynomial list and the Bx wrapper over it. The shared-property getters take
 * polynomial 0's value and throw on the first polynomial that differs. Level changes check every
 * polynomial before changing any. setSize builds new polynomials in a separate list and only then
 * moves them in. Bx holds a shared PolynomialVector in NTT form, zeroed at construction.
 */
#include "context/PolynomialVector.hpp"

#include "Quelt/Bx.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"

namespace Quelt {

namespace {
constexpr const char *kDifferentLevels = "Polynomials have different levels";
constexpr const char *kDifferentModUp = "Polynomials have different modUp states";
constexpr const char *kDifferentNTT = "Polynomials have different NTT states";
constexpr const char *kDifferentDevices = "Polynomials are in different devices";
} // namespace

PolynomialVector::PolynomialVector(const std::shared_ptr<ContextContent> &context,
                                   std::uint64_t count, bool modUp, bool isNTT)
    : context_(context) {
    polys_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        polys_.emplace_back(context, modUp, isNTT);
}

std::uint64_t PolynomialVector::getDegree() const {
    // With no polynomial 0 to ask, the context supplies the degree.
    if (polys_.empty())
        return Quelt::getDegree(context_);
    return polys_.front().getDegree();
}

std::uint64_t PolynomialVector::getLevel() const {
    // at(0) throws std::out_of_range on an empty vector before the loop runs; the loop also
    // compares polynomial 0 with itself, which always agrees.
    const std::uint64_t level = polys_.at(0).getLevel();
    for (const auto &p : polys_)
        if (p.getLevel() != level)
            throw RuntimeException(kDifferentLevels);
    return level;
}

bool PolynomialVector::isModUp() const {
    const bool mod_up = polys_.at(0).isModUp();
    for (const auto &p : polys_)
        if (p.isModUp() != mod_up)
            throw RuntimeException(kDifferentModUp);
    return mod_up;
}

bool PolynomialVector::isNTT() const {
    const bool ntt = polys_.at(0).isNTT();
    for (const auto &p : polys_)
        if (p.isNTT() != ntt)
            throw RuntimeException(kDifferentNTT);
    return ntt;
}

Device PolynomialVector::getDevice() const {
    const Device device = polys_.at(0).getDevice();
    for (const auto &p : polys_)
        if (p.getDevice() != device)
            throw RuntimeException(kDifferentDevices);
    return device;
}

void PolynomialVector::setLevel(std::uint64_t level) {
    // A level refused by one polynomial changes none of them.
    for (const auto &p : polys_)
        p.checkLevel(level);
    for (auto &p : polys_)
        p.setLevel(level);
}

void PolynomialVector::setLevelZeroingGain(std::uint64_t level) {
    // As in setLevel, the first pass only checks, so a level refused by one polynomial zeroes or
    // resizes none of them.
    for (const auto &p : polys_)
        p.checkLevel(level);
    for (auto &p : polys_)
        p.setLevelZeroingGain(level);
}

void PolynomialVector::setSize(std::uint64_t n) {
    const std::uint64_t m = polys_.size();
    if (n < m) {
        // Destroys polynomials n..m-1; for example n = 0 empties the list.
        polys_.erase(polys_.begin() + static_cast<std::ptrdiff_t>(n), polys_.end());
        return;
    }
    if (n == m)
        return;
    // Build the new polynomials aside, so that an allocation failure leaves
    // the list as it was; appending them afterwards only moves.
    polys_.reserve(n);
    std::vector<Polynomial> fresh;
    fresh.reserve(n - m);
    // For an empty list the first new polynomial comes from the context (not mod-up, coefficient
    // form) and is the shape of the rest: with m = 0 and n = 3, one is built this way and two by
    // shapedLike.
    if (m == 0)
        fresh.emplace_back(context_, false, false);
    // The reference into fresh stays valid while fresh grows, because fresh reserved n - m slots
    // and never reallocates.
    const Polynomial &shape = m == 0 ? fresh.front() : polys_.front();
    while (m + fresh.size() < n)
        fresh.push_back(Polynomial::shapedLike(shape));
    // polys_ already reserved n slots, so these moves do not reallocate.
    for (auto &p : fresh)
        polys_.push_back(std::move(p));
}

void PolynomialVector::to(const Device &device) {
    for (auto &p : polys_)
        p.to(device);
}

void PolynomialVector::allocate(const Device &device) {
    for (auto &p : polys_)
        p.allocate(device);
}

Bx::Bx(const std::shared_ptr<ContextContent> &context, std::uint64_t count, bool modUp)
    : data_(std::make_shared<PolynomialVector>(context, count, modUp, true)) {
    // Zero, so that a Bx used before anything is written into it computes as
    // zero rather than reading words never written.
    for (Polynomial &poly : data_->getPolys())
        poly.fillZero();
}

// Throws if the polynomials' levels disagree or the vector is empty.
std::uint64_t Bx::getLevel() const { return data_->getLevel(); }

// Reads polynomial 0 only, with no agreement check; an empty vector throws std::out_of_range.
bool Bx::isModUp() const { return data_->getPoly(0).isModUp(); }

void Bx::to(const Device &device) { data_->to(device); }

void Bx::allocate(const Device &device) { data_->allocate(device); }

} // namespace Quelt
