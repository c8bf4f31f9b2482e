#include "context/PlaintextImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/PlaintextScale.hpp"
#include "context/ProductGap.hpp"
#include "context/ScaleFactors.hpp"
#include "keys/Serialize.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace Quelt {

PlaintextImpl::PlaintextImpl(const std::shared_ptr<ContextContent> &context, bool modUp,
                             bool zeroed)
    : context_(context), log_slots_(getLogFullSlots(context)), rescale_counter_(0),
      mx_(context, modUp, true) {
    if (zeroed)
        mx_.fillZero();
}

PlaintextImpl &PlaintextImpl::operator=(const PlaintextImpl &other) {
    if (this == &other)
        return *this;
    mx_ = other.mx_;
    context_ = other.context_;
    log_slots_ = other.log_slots_;
    rescale_counter_ = other.rescale_counter_;
    chosen_scale_bits_ = other.chosen_scale_bits_;
    return *this;
}

std::uint64_t PlaintextImpl::getNumberOfSlots() const {
    if (log_slots_ >= 64)
        throw RuntimeException(kLogSlotsTooLarge);
    return std::uint64_t{1} << log_slots_;
}

std::uint64_t *PlaintextImpl::getMxData(std::uint64_t i) const {
    // The limbs belong to this plaintext; handing out a writable pointer from
    // a const object is what the inner-product kernels expect.
    return const_cast<std::uint64_t *>(mx_.getLimb(i));
}

namespace {

// log2 of the product of the primes first .. last of the chain.
double log2PrimeProduct(const ContextContent &context, std::uint64_t first, std::uint64_t last) {
    double bits = 0.0;
    for (std::uint64_t i = first; i <= last; ++i)
        bits += utils::log2Prime(context.getPrimeModuli().getModulus(i).getPrime());
    return bits;
}

} // namespace

void PlaintextImpl::levelDrop(std::uint64_t level) {
    const std::uint64_t current = mx_.getLevel();
    if (level > current)
        throw RuntimeException(kLevelDropAbove);
    if (level == current)
        return;
    // The residues keep the integer they encode: its scale is what it was,
    // read now after the counter's rescalings by the primes of the lower
    // level. Where that is not the lower level's default, the plaintext
    // carries its own scale from here on.
    const auto counter = static_cast<std::uint64_t>(rescale_counter_.getValue());
    double bits = getScaleBits();
    if (counter > 0 && level >= counter)
        bits += log2PrimeProduct(*context_, current - counter + 1, current) -
                log2PrimeProduct(*context_, level - counter + 1, level);
    mx_.setLevel(level);
    if (level >= counter)
        setScaleBits(bits);
}

double PlaintextImpl::getScaleBits() const {
    if (chosen_scale_bits_)
        return *chosen_scale_bits_;
    return utils::defaultScaleBits(*context_, static_cast<std::int64_t>(mx_.getLevel()) -
                                                  rescale_counter_.getValue());
}

void PlaintextImpl::setScaleBits(double bits) {
    const double standard = utils::defaultScaleBits(
        *context_, static_cast<std::int64_t>(mx_.getLevel()) - rescale_counter_.getValue());
    // Not a number on both sides: a level without a default scale, whose
    // scale nobody knows either way.
    if (std::fabs(bits - standard) <= ProductGap::kTolerance ||
        (std::isnan(bits) && std::isnan(standard)))
        chosen_scale_bits_.reset();
    else
        chosen_scale_bits_ = bits;
}

void PlaintextImpl::checkRescaleCounter(int value, std::uint64_t level) {
    if (static_cast<std::int64_t>(value) > static_cast<std::int64_t>(level))
        throw RuntimeException(kRescaleCounterAboveLevel);
    RescaleCounter::isValidRescaleCounter(value);
}

void PlaintextImpl::setRescaleCounter(int value) {
    checkRescaleCounter(value, mx_.getLevel());
    rescale_counter_.setValue(value);
}

bool PlaintextImpl::isZero() const { return context_->getPrimeModuli().isZero(mx_); }

void PlaintextImpl::save(const std::string &path) const { Serialize::save(path, *this); }
void PlaintextImpl::save(std::ostream &stream) const { Serialize::save(stream, *this); }
void PlaintextImpl::load(const std::string &path) { Serialize::load(path, *this); }
void PlaintextImpl::load(std::istream &stream) { Serialize::load(stream, *this); }

void PlaintextImpl::save(cereal::PortableBinaryOutputArchive &archive) const {
    // A plaintext at the default scale keeps the record it always had; one
    // at a scale of its own says so by its code and stores the scale after
    // the counter.
    Verifier::save(archive, context_->getHash(),
                   chosen_scale_bits_ ? ObjectCode::SCALED_PLAINTEXT : ObjectCode::PLAINTEXT);
    archive(log_slots_, static_cast<std::int32_t>(rescale_counter_.getValue()));
    if (chosen_scale_bits_)
        archive(*chosen_scale_bits_);
    mx_.save(archive);
}

void PlaintextImpl::load(cereal::PortableBinaryInputArchive &archive) {
    const ObjectCode code = Verifier::load(archive, context_->getHash(), ObjectCode::PLAINTEXT,
                                           ObjectCode::SCALED_PLAINTEXT);
    std::uint64_t logSlots = 0;
    std::int32_t counter = 0;
    archive(logSlots, counter);
    std::optional<double> scaleBits;
    if (code == ObjectCode::SCALED_PLAINTEXT) {
        double bits = 0.0;
        archive(bits);
        if (!(std::fabs(bits) <= kMaxScaleBits))
            throw RuntimeException(kStoredScale);
        scaleBits = bits;
    }
    // An encoding of the context fills at most its N/2 slots.
    if (logSlots > getLogFullSlots(context_))
        throw RuntimeException(kStoredLogSlots);
    // mx arrives in a polynomial of its own, which checks it against the
    // context (its header before its residues are allocated); nothing of this
    // plaintext changes until every field is known to be sound.
    Polynomial mx = Polynomial::read(archive, context_);
    checkRescaleCounter(counter, mx.getLevel());

    mx_ = std::move(mx);
    log_slots_ = logSlots;
    rescale_counter_.setValue(counter);
    if (scaleBits)
        setScaleBits(*scaleBits);
    else
        chosen_scale_bits_.reset();
}

} // namespace Quelt
