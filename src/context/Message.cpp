/*
 * Gives a public slot array of complex doubles that forwards storage, device moves and file I/O to
 * a MessageImpl it holds through a unique pointer. The size-based constructors make 2^logSlots
 * zeroed slots, optionally then filled with one value, while the vector constructor takes its
 * slots from the values given. The log slot count is derived back from the current size and is not
 * stored.
 */
#include "Quelt/Message.hpp"

#include "context/MessageImpl.hpp"

#include <algorithm>
#include <bit>

namespace Quelt {

namespace {
constexpr const char *kMessageLogSlotsTooLarge = "[Message] The log slot count must be below 64";

// Zero slots: a message is written to files and read by callers, so it never
// holds words nobody wrote.
MessageImpl::SlotArray makeSlots(std::uint64_t logSlots) {
    // 1 << 64 is undefined for a 64-bit word, so logSlots must be below 64; logSlots 3 gives 8
    // slots.
    if (logSlots >= 64)
        throw RuntimeException(kMessageLogSlotsTooLarge);
    MessageImpl::SlotArray slots(std::uint64_t{1} << logSlots);
    std::fill(slots.begin(), slots.end(), std::complex<double>{});
    return slots;
}
} // namespace

Message::Message() : impl_(std::make_unique<MessageImpl>()) {}

Message::Message(std::uint64_t logSlots)
    : impl_(std::make_unique<MessageImpl>(makeSlots(logSlots))) {}

// Delegation first creates the zeroed slots, which are then overwritten with value.
Message::Message(std::uint64_t logSlots, std::complex<double> value) : Message(logSlots) {
    std::fill(begin(), end(), value);
}

Message::Message(const std::vector<std::complex<double>> &values)
    : impl_(std::make_unique<MessageImpl>(values)) {}

Message::Message(const Message &other) = default;
Message::Message(Message &&other) noexcept = default;
Message &Message::operator=(const Message &other) = default;
Message &Message::operator=(Message &&other) noexcept = default;
Message::~Message() = default;

bool Message::isEmpty() const { return impl_->getSlots().empty(); }

std::complex<double> &Message::operator[](std::uint64_t i) { return impl_->getSlots()[i]; }
const std::complex<double> &Message::operator[](std::uint64_t i) const {
    return impl_->getSlots()[i];
}
std::complex<double> *Message::begin() { return impl_->getSlots().begin(); }
const std::complex<double> *Message::begin() const { return impl_->getSlots().begin(); }
std::complex<double> *Message::end() { return impl_->getSlots().end(); }
const std::complex<double> *Message::end() const { return impl_->getSlots().end(); }

std::uint64_t Message::getLogSlots() const {
    const std::uint64_t n = getSize();
    // bit_width(n) - 1 is the floor of log2 n: 8 slots give 4 - 1 = 3, 6 slots give 2, and 0 slots
    // give 0, the same as 1 slot.
    return n == 0 ? 0 : static_cast<std::uint64_t>(std::bit_width(n) - 1);
}
std::uint64_t Message::getSize() const { return impl_->getSlots().size(); }

// Resizing goes straight to the implementation, so the size can stop being a power of two and
// getLogSlots then rounds it down.
void Message::resize(std::uint64_t n) { impl_->resize(n); }
void Message::to(const Device &device) { impl_->to(device); }
void Message::allocate(const Device &device) { impl_->allocate(device); }
const Device &Message::getDevice() const { return impl_->getDevice(); }

void Message::save(const std::string &path) const { impl_->save(path); }
void Message::save(std::ostream &stream) const { impl_->save(stream); }
void Message::load(const std::string &path) { impl_->load(path); }
void Message::load(std::istream &stream) { impl_->load(stream); }

} // namespace Quelt
