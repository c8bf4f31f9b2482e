#include "Quelt/EnDecoder.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/FFT.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "client/EncodeChecks.hpp"
#include "client/ExtendedEncoding.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "context/PlaintextAccess.hpp"
#include "context/PlaintextImpl.hpp"
#include "context/Polynomial.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/WordArith.hpp"

#include <bit>
#include <cmath>
#include <complex>

namespace Quelt {

namespace {

constexpr const char *kEmptyMessage = "[encode] Cannot encode a message of size 0";
constexpr const char *kSizeNotPowerOfTwo = detail::kEncodeSizeNotPowerOfTwoMessage;
constexpr const char *kSizeTooLarge = "[encode] Message size is too large.";
constexpr const char *kSizeBelowTwo = detail::kEncodeSizeBelowTwoMessage;
constexpr const char *kDecodeLogSlots =
    "[decode] The log slot count of the plaintext is larger than the ring allows";
constexpr const char *kDecodeContext =
    "[decode] The plaintext does not match the context of the EnDecoder";
constexpr const char *kScaleBelowOne =
    "[encodeWithScale] The scale should be a finite number of at least 1";
constexpr const char *kDecodeScaleBelowOne =
    "[decodeWithoutFFTWithScale] The scale should be a finite number of at least 1";

// Checks 1 and 2 of slot encoding.
void checkSlotCount(u64 size) {
    if (size == 0)
        throw RuntimeException(kEmptyMessage);
    if (!std::has_single_bit(size))
        throw RuntimeException(kSizeNotPowerOfTwo);
}

// Check 4 of slot encoding: at most N/2 slots (size a power of two).
void checkSlotCapacity(u64 size, u64 degree) {
    if (2 * size > degree)
        throw RuntimeException(kSizeTooLarge);
}

// The size checks of coefficient encoding after the empty case.
void checkRealCount(u64 size, u64 degree) {
    if (size < 2)
        throw RuntimeException(kSizeBelowTwo);
    if (size > degree)
        throw RuntimeException(kSizeTooLarge);
}

// Levels of the explicit-scale and custom-level forms: anything the chain
// holds a prime for. Levels from L on are only meant for mod-up polynomials,
// whose level the polynomial itself then refuses.
void checkCustomLevel(const std::shared_ptr<ContextContent> &context, u64 level) {
    detail::checkEncodeLevel(level, getLength(context) + getNumTP(context));
}

// The checks of the explicit-scale and custom-level slot forms: checks 1, 2
// and 4 of slot encoding, then the level.
void checkCustomSlotForm(const std::shared_ptr<ContextContent> &context, u64 size, u64 level) {
    checkSlotCount(size);
    checkSlotCapacity(size, getDegree(context));
    checkCustomLevel(context, level);
}

// The explicit multiplier of the with-scale forms: at least 1, so that every
// integer keeps a distinct rounded value and the decoders' division by it
// stays finite (0, a negative or a vanishing multiplier would store a zero or
// negated plaintext, or decode to infinities, NaNs or negated values).
void checkExplicitScale(double scale, const char *message = kScaleBelowOne) {
    if (!(std::isfinite(scale) && scale >= 1.0))
        throw RuntimeException(message);
}

double scaleOf(const ContextContent &context, u64 index) {
    return std::pow(2.0, context.getScaleFactors().getScaleFactor(index));
}

// What the decoder reads back from a plaintext whose values are read at
// `level` (its level less its rescale counter): the range of the forms that
// scale by the context's scale factors.
u128 decodableAt(const ContextContent &context, u64 level) {
    return context.getPrimeModuli().decodableMagnitude(level);
}

// What the residues of a plaintext at `level` hold: the range of the forms
// with a caller's scale, whose values may be switched or rescaled into the
// decoder's range before they are read (as the modulus switch of the ring
// packer does).
u128 heldAt(const ContextContent &context, u64 level) {
    return context.getPrimeModuli().heldMagnitude(level);
}

// A plaintext of the context at `level` with log slot count `logSlots`, its
// storage on `device`; the residues are not initialised (the encoder writes
// every limb of the level before the plaintext is handed out).
Plaintext makePlaintext(const std::shared_ptr<ContextContent> &context, u64 level, u64 logSlots,
                        const Device &device, bool modUp = false) {
    Plaintext plaintext = detail::PlaintextAccess::unfilled(context, modUp);
    plaintext.setLogSlots(logSlots);
    plaintext.setLevel(level);
    plaintext.allocate(device);
    return plaintext;
}

// The slot layout of `message` times `scale` into the plaintext's polynomial
// (extended: also its temporary limbs), each limb i times factors[i] when
// given; the rounded values must stay within `limit`. The transform runs on a
// copy: the caller's message is not changed.
void embedSlots(const ContextContent &context, const Message &message, double scale,
                Plaintext &plaintext, bool extended, u128 limit, const u64 *factors = nullptr) {
    Message slots(message);
    context.getFFT().backwardFFT(slots);
    context.getPrimeModuli().embeddingToN(slots, scale, plaintext.getMx(), extended, factors,
                                          limit);
}

// Forward transform of the limbs a plaintext uses.
void transformForward(const ContextContent &context, Plaintext &plaintext) {
    Polynomial &mx = plaintext.getMx();
    const PrimeModuli &chain = context.getPrimeModuli();
    if (mx.isModUp())
        chain.forwardNTT<ModUpOutputModulusBoundEvalValidator, 1>(
            mx, mx, {mx.getLevel(), mx.getChainLength()});
    else
        chain.forwardNTT<AlwaysValidator, 1>(mx, mx, {});
}

// A plaintext encoded in a context that agrees with the decoder's up to its
// level: on the ring and primes, and with `scales` (decoding at the context's
// scale factors) on the scale factors too.
void checkDecodeContext(const ContextContent &context, const Plaintext &plaintext, bool scales) {
    const Polynomial &mx = plaintext.getMx();
    requireContextMatch(detail::PlaintextAccess::context(plaintext).get(), &context,
                        {mx.getLevel(), scales, mx.isModUp(), false}, kDecodeContext);
}

// Number of values a plaintext decodes to, 2 * 2^(log slots), at most N.
u64 decodedCount(const Plaintext &plaintext, u64 degree) {
    const u64 logSlots = plaintext.getLogSlots();
    if (logSlots >= 63 || (u64{2} << logSlots) > degree)
        throw RuntimeException(kDecodeLogSlots);
    return u64{2} << logSlots;
}

} // namespace

EnDecoder::EnDecoder(const std::shared_ptr<ContextContent> &context) : context_(context) {
    if (!context_)
        throw RuntimeException(kNullContextMessage);
}

// ---------------------------------------------------------------------------
// Slot encoding
// ---------------------------------------------------------------------------

Plaintext EnDecoder::encodeWithoutNTT(const Message &message, u64 level, int rescaleCounter) const {
    const u64 size = message.getSize();
    checkSlotCount(size);
    detail::checkEncodeLevel(level, getLength(context_));
    checkSlotCapacity(size, getDegree(context_));
    detail::checkEncodeRescaleCounter(rescaleCounter, level);

    Plaintext plaintext =
        makePlaintext(context_, level, message.getLogSlots(), message.getDevice());
    plaintext.setRescaleCounter(rescaleCounter);
    const u64 counter = static_cast<u64>(rescaleCounter);
    const double scale = scaleOf(*context_, level - counter);
    // After its r rescalings the decoder reads the values at level - r.
    const u128 limit = decodableAt(*context_, level - counter);
    if (counter == 0) {
        embedSlots(*context_, message, scale, plaintext, false, limit);
    } else {
        const std::vector<u64> factors =
            context_->getPrimeModuli().topPrimeProducts(level, counter);
        embedSlots(*context_, message, scale, plaintext, false, limit, factors.data());
    }
    return plaintext;
}

Plaintext EnDecoder::encode(const Message &message, u64 level, int rescaleCounter) const {
    Plaintext plaintext = encodeWithoutNTT(message, level, rescaleCounter);
    transformForward(*context_, plaintext);
    return plaintext;
}

Plaintext EnDecoder::encode(const Message &message) const {
    return encode(message, getEncryptionLevel(context_), 0);
}

Plaintext EnDecoder::encodeWithScale(const Message &message, u64 level, double scale,
                                     bool ntt) const {
    checkCustomSlotForm(context_, message.getSize(), level);
    checkExplicitScale(scale);

    Plaintext plaintext =
        makePlaintext(context_, level, message.getLogSlots(), message.getDevice());
    embedSlots(*context_, message, scale, plaintext, false, heldAt(*context_, level));
    if (ntt)
        transformForward(*context_, plaintext);
    detail::PlaintextAccess::setScaleBits(plaintext, std::log2(scale));
    return plaintext;
}

Plaintext detail::encodeExtendedWithScale(const std::shared_ptr<ContextContent> &context,
                                          const Message &message, u64 level, double scale) {
    checkCustomSlotForm(context, message.getSize(), level);
    checkExplicitScale(scale);

    Plaintext plaintext =
        makePlaintext(context, level, message.getLogSlots(), message.getDevice(), true);
    embedSlots(*context, message, scale, plaintext, true, heldAt(*context, level));
    transformForward(*context, plaintext);
    detail::PlaintextAccess::setScaleBits(plaintext, std::log2(scale));
    return plaintext;
}

Plaintext EnDecoder::encodeWithoutNTTCustomLevel(const Message &message, u64 level, u64 scaleIndex,
                                                 bool modUp) const {
    checkCustomSlotForm(context_, message.getSize(), level);

    Plaintext plaintext =
        makePlaintext(context_, level, message.getLogSlots(), message.getDevice(), modUp);
    embedSlots(*context_, message, scaleOf(*context_, scaleIndex), plaintext, modUp,
               heldAt(*context_, level));
    detail::PlaintextAccess::setScaleBits(plaintext,
                                          context_->getScaleFactors().getScaleFactor(scaleIndex));
    return plaintext;
}

Plaintext EnDecoder::encodeCustomLevel(const Message &message, u64 level, u64 scaleIndex,
                                       bool modUp) const {
    Plaintext plaintext = encodeWithoutNTTCustomLevel(message, level, scaleIndex, modUp);
    transformForward(*context_, plaintext);
    return plaintext;
}

std::vector<Plaintext> EnDecoder::encode(const std::vector<Message> &messages, u64 level,
                                         int rescaleCounter) const {
    std::vector<Plaintext> plaintexts;
    plaintexts.reserve(messages.size());
    for (const Message &message : messages)
        plaintexts.push_back(encode(message, level, rescaleCounter));
    return plaintexts;
}

std::vector<Plaintext> EnDecoder::encode(const std::vector<Message> &messages) const {
    return encode(messages, getEncryptionLevel(context_), 0);
}

std::vector<Plaintext> EnDecoder::encodeCustomLevel(const std::vector<Message> &messages, u64 level,
                                                    u64 scaleIndex, bool modUp) const {
    std::vector<Plaintext> plaintexts;
    plaintexts.reserve(messages.size());
    for (const Message &message : messages)
        plaintexts.push_back(encodeCustomLevel(message, level, scaleIndex, modUp));
    return plaintexts;
}

// ---------------------------------------------------------------------------
// Coefficient encoding
// ---------------------------------------------------------------------------

Plaintext EnDecoder::encodeWithoutNTT(const std::vector<double> &values, u64 level,
                                      int rescaleCounter) const {
    const u64 size = values.size();
    detail::checkEncodeLevel(level, getLength(context_));
    checkRealCount(size, getDegree(context_));
    detail::checkEncodeRescaleCounter(rescaleCounter, level);

    // log2(m) - 1 for m >= 2; a size that does not divide N is refused by
    // the embedding below.
    Plaintext plaintext = makePlaintext(context_, level, std::bit_width(size) - 2, kHostDevice);
    plaintext.setRescaleCounter(rescaleCounter);
    const u64 counter = static_cast<u64>(rescaleCounter);
    const double scale = scaleOf(*context_, level - counter);
    const PrimeModuli &chain = context_->getPrimeModuli();
    // After its r rescalings the decoder reads the values at level - r.
    const u128 limit = decodableAt(*context_, level - counter);
    if (counter == 0) {
        chain.embeddingToN(values.data(), size, scale, plaintext.getMx(), nullptr, limit);
    } else {
        const std::vector<u64> factors = chain.topPrimeProducts(level, counter);
        chain.embeddingToN(values.data(), size, scale, plaintext.getMx(), factors.data(), limit);
    }
    return plaintext;
}

Plaintext EnDecoder::encodeWithScale(const std::vector<double> &values, u64 level, double scale,
                                     bool ntt) const {
    const u64 size = values.size();
    if (size == 0)
        throw RuntimeException(kEmptyMessage);
    checkRealCount(size, getDegree(context_));
    checkCustomLevel(context_, level);
    checkExplicitScale(scale);

    Plaintext plaintext = makePlaintext(context_, level, std::bit_width(size) - 2, kHostDevice);
    context_->getPrimeModuli().embeddingToN(values.data(), size, scale, plaintext.getMx(), nullptr,
                                            heldAt(*context_, level));
    if (ntt)
        transformForward(*context_, plaintext);
    detail::PlaintextAccess::setScaleBits(plaintext, std::log2(scale));
    return plaintext;
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

std::vector<double> EnDecoder::decodeWithoutFFT(const Plaintext &plaintext) const {
    checkDecodeContext(*context_, plaintext, true);
    const u64 degree = getDegree(context_);
    const u64 count = decodedCount(plaintext, degree);
    const u64 level = plaintext.getLevel();
    const int rescaleCounter = plaintext.getRescaleCounter();
    // The counter is only checked when it is set; a later change of the
    // level can leave it above the level.
    if (static_cast<u64>(rescaleCounter) > level)
        throw RuntimeException(PlaintextImpl::kRescaleCounterAboveLevel);
    const u64 counter = static_cast<u64>(rescaleCounter);
    // The values are read at the scale the plaintext carries: the default of
    // level - counter, or the one it was encoded at.
    const std::optional<double> &chosen = detail::PlaintextAccess::chosenScaleBits(plaintext);
    const double inverseScale = std::pow(
        2.0, -(chosen ? *chosen : context_->getScaleFactors().getScaleFactor(level - counter)));

    const PrimeModuli &chain = context_->getPrimeModuli();
    std::vector<double> values(count);
    if (counter == 0) {
        chain.liftToReal(plaintext.getMx(), count, degree / count, values.data());
    } else {
        // Rescaling needs every limb in coefficient form.
        Polynomial mx(plaintext.getMx());
        if (mx.isNTT())
            chain.backwardNTT<OutputModulusBoundValidator, 1>(mx, mx, {0, level + 1});
        for (u64 i = 0; i < counter; ++i)
            chain.rescale(mx);
        chain.liftToReal(mx, count, degree / count, values.data());
    }
    for (double &value : values)
        value *= inverseScale;
    return values;
}

std::vector<double> EnDecoder::decodeWithoutFFTWithScale(const Plaintext &plaintext,
                                                         double scale) const {
    checkExplicitScale(scale, kDecodeScaleBelowOne);
    checkDecodeContext(*context_, plaintext, false);
    const u64 degree = getDegree(context_);
    const u64 count = decodedCount(plaintext, degree);
    std::vector<double> values(count);
    context_->getPrimeModuli().liftToReal(plaintext.getMx(), count, degree / count, values.data());
    for (double &value : values)
        value /= scale;
    return values;
}

Message EnDecoder::decode(const Plaintext &plaintext) const {
    if (plaintext.getDevice() != kHostDevice) {
        Plaintext onHost(plaintext);
        onHost.to(kHostDevice);
        Message message = decode(onHost);
        message.to(plaintext.getDevice());
        return message;
    }
    const std::vector<double> values = decodeWithoutFFT(plaintext);
    const u64 n = values.size() / 2;
    Message message(plaintext.getLogSlots());
    for (u64 j = 0; j < n; ++j)
        message[j] = {values[j], values[n + j]};
    context_->getFFT().forwardFFT(message);
    return message;
}

std::vector<Message> EnDecoder::decode(const std::vector<Plaintext> &plaintexts) const {
    std::vector<Message> messages;
    messages.reserve(plaintexts.size());
    for (const Plaintext &plaintext : plaintexts)
        messages.push_back(decode(plaintext));
    return messages;
}

} // namespace Quelt
