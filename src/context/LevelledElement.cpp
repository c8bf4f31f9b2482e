/*
 * Builds, moves and serialises the residue forms of a constant (LevelledElement) and of an LWE
 * vector (LevelledVector) for a prime chain. The constructors size the host array from the context
 * and either zero it or fill it with the residues of a signed value. Each load reads the header
 * into locals, rejects any header that does not fit the context before allocating the array it
 * states, then checks the residues in use against their primes. Only after every check passes are
 * the fields assigned, so a failed load leaves the object as it was.
 */
#include "context/LevelledElement.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Context.hpp"
#include "context/ContextContent.hpp"
#include "foundation/DeviceArraySerialization.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWEContext.hpp"
#include "lwe/LWEParameter.hpp"

#include <cereal/archives/portable_binary.hpp>

#include <algorithm>

namespace Quelt {

namespace {
// Text of the exceptions thrown below, each naming the class or method that throws it.
constexpr const char *kLevelOutOfChain = "[LevelledElement] Level exceeds the prime chain";
constexpr const char *kLoadSize = "[LevelledElement::load] Size does not match the context";
constexpr const char *kLoadFlag = "[LevelledElement::load] Invalid flag byte";
constexpr const char *kLoadLevel = "[LevelledElement::load] Level exceeds the prime chain";
constexpr const char *kLoadArrayLength =
    "[LevelledElement::load] Array length does not match the header";
constexpr const char *kVectorLoadDimension =
    "[LevelledVector::load] Dimension does not match the context";
constexpr const char *kVectorLoadLevel = "[LevelledVector::load] Level exceeds the prime chain";
constexpr const char *kVectorLoadArrayLength =
    "[LevelledVector::load] Array length does not match the header";
constexpr const char *kLoadResidue = "[LevelledElement::load] A residue is not below its prime";
constexpr const char *kVectorLoadResidue =
    "[LevelledVector::load] A residue is not below its prime";
} // namespace

LevelledElement::LevelledElement(const std::shared_ptr<ContextContent> &context, bool modUp) {
    // The K temporary primes count only in mod-up form: with L = 3 and K = 2, modUp gives size 5
    // and level 4, otherwise size 3 and level 2.
    const std::uint64_t size = getLength(context) + (modUp ? getNumTP(context) : 0);
    DeviceSpecificArray<std::uint64_t> data(size, kHostDevice, getDefaultStream());
    std::fill(data.begin(), data.end(), std::uint64_t{0});
    size_ = size;
    level_ = size - 1;
    mod_up_ = modUp;
    data_ = std::move(data);
}

// Unlike the zero constructor, a non-mod-up element keeps only level + 1 words: with L = 4 and
// level 1 the array is resized to 2 words, and value -3 with prime 7 gives residue 4.
LevelledElement::LevelledElement(std::int64_t value, const std::shared_ptr<ContextContent> &context,
                                 bool modUp, std::uint64_t level) {
    const std::uint64_t size = getLength(context) + (modUp ? getNumTP(context) : 0);
    if (level >= size)
        throw RuntimeException(kLevelOutOfChain);
    const std::vector<std::uint64_t> primes = getPrimeList(context);
    DeviceSpecificArray<std::uint64_t> data(size, kHostDevice, getDefaultStream());
    const std::uint64_t count = modUp ? size : level + 1;
    // The array is made at full size first and then cut to count, so size_ still records the whole
    // chain.
    data.resize(count);
    for (std::uint64_t i = 0; i < count; ++i)
        data[i] = word::signedResidue(value, primes[i], word::wordQuotient(primes[i]));
    size_ = size;
    level_ = level;
    mod_up_ = modUp;
    data_ = std::move(data);
}

LevelledElement::LevelledElement(const std::shared_ptr<LWE::ContextContent> &context) {
    const std::uint64_t size = LWE::getEncryptionLevel(context) + 1;
    DeviceSpecificArray<std::uint64_t> data(size, kHostDevice, getDefaultStream());
    std::fill(data.begin(), data.end(), std::uint64_t{0});
    size_ = size;
    level_ = size - 1;
    mod_up_ = false;
    data_ = std::move(data);
}

LevelledElement::LevelledElement(std::int64_t value,
                                 const std::shared_ptr<LWE::ContextContent> &context,
                                 std::uint64_t level) {
    // Here size comes from the length of the LWE prime list, while the LWE zero constructor uses
    // the encryption level + 1.
    const std::vector<std::uint64_t> primes = LWE::getPrimeList(context);
    const std::uint64_t size = primes.size();
    if (level >= size)
        throw RuntimeException(kLevelOutOfChain);
    DeviceSpecificArray<std::uint64_t> data(size, kHostDevice, getDefaultStream());
    for (std::uint64_t i = 0; i <= level; ++i)
        data[i] = word::signedResidue(value, primes[i], word::wordQuotient(primes[i]));
    size_ = size;
    level_ = level;
    mod_up_ = false;
    data_ = std::move(data);
}

// The array is not resized, so a caller that lowers or raises the level must resize the data to
// match, as the rescale methods do.
void LevelledElement::setLevel(std::uint64_t level) {
    if (level >= size_)
        throw RuntimeException(kLevelOutOfChain);
    level_ = level;
}

void LevelledElement::to(const Device &device) { data_.to(device, getDefaultStream()); }

// New storage keeps the element count and stream but not the values, so callers resize first and
// then write every word they use.
void LevelledElement::allocate(const Device &device) {
    if (data_.getDevice() == device)
        return;
    data_ = DeviceSpecificArray<std::uint64_t>(data_.size(), device, data_.getStream());
}

void LevelledElement::save(cereal::PortableBinaryOutputArchive &ar) const {
    ar(size_, level_, mod_up_);
    Quelt::save(ar, data_);
}

void LevelledElement::load(cereal::PortableBinaryInputArchive &ar,
                           const std::shared_ptr<ContextContent> &context) {
    // The plain form must have L words of header size, the mod-up form L + K.
    const std::uint64_t length = getLength(context);
    loadChecked(ar, length, length + getNumTP(context), getPrimeList(context));
}

void LevelledElement::load(cereal::PortableBinaryInputArchive &ar,
                           const std::shared_ptr<LWE::ContextContent> &context) {
    // Passing 0 as the mod-up size makes any LWE header with the flag set fail.
    loadChecked(ar, LWE::getEncryptionLevel(context) + 1, 0, LWE::getPrimeList(context));
}

void LevelledElement::loadChecked(cereal::PortableBinaryInputArchive &ar, std::uint64_t plain_size,
                                  std::uint64_t mod_up_size,
                                  const std::vector<std::uint64_t> &primes) {
    std::uint64_t size = 0, level = 0;
    std::uint8_t mod_up = 0;
    // Read into locals: nothing in the element changes until every check below has passed.
    ar(size, level, mod_up);
    if (mod_up > 1 || (mod_up == 1 && mod_up_size == 0))
        throw RuntimeException(kLoadFlag);
    if (size != (mod_up ? mod_up_size : plain_size))
        throw RuntimeException(kLoadSize);
    if (level >= size)
        throw RuntimeException(kLoadLevel);
    std::uint64_t count = 0;
    ar(count);
    // Example, size 4 and level 1: a plain header accepts an array of 2, 3 or 4 words, while a
    // mod-up header accepts exactly 4.
    if (mod_up ? count != size : (count < level + 1 || count > size))
        throw RuntimeException(kLoadArrayLength);
    // Allocated only after count has been bounded by size, so the header cannot request an array
    // larger than the chain; the element's existing stream is kept.
    DeviceSpecificArray<std::uint64_t> data(count, kHostDevice, data_.getStream());
    // Raw words are read straight into the array; a stream that ends early makes the archive throw
    // before any field is assigned.
    ar(cereal::binary_data(data.getData(), count * sizeof(std::uint64_t)));
    // Residue i is modulo prime i: those in use (0..level, every one in
    // mod-up form) must be below it.
    const std::uint64_t used = mod_up ? size : level + 1;
    // Words above the used range are not checked. The primes.size() test comes first, so primes is
    // never indexed past its end.
    for (std::uint64_t i = 0; i < used; ++i)
        if (i >= primes.size() || data[i] >= primes[i])
            throw RuntimeException(kLoadResidue);
    // Commit point: reached only when every check above has passed.
    size_ = size;
    level_ = level;
    mod_up_ = mod_up != 0;
    data_ = std::move(data);
}

LevelledVector::LevelledVector(const std::shared_ptr<LWE::ContextContent> &context) {
    const std::uint64_t n = LWE::getDimension(context);
    const std::uint64_t length = LWE::getEncryptionLevel(context) + 1;
    data_ = DeviceSpecificArray<std::uint64_t>(LWE::vectorWordCount(n, length), kHostDevice,
                                               getDefaultStream());
    // Zero, as the body element starts: a fresh LWE ciphertext is an
    // encryption of zero and never shows (or saves) words it was not given.
    // One pass over n x length words, small beside the sampling that fills
    // an encryption.
    std::fill(data_.begin(), data_.end(), std::uint64_t{0});
    // Fields are set after the array is built, so level_ is always chain length - 1 for a fresh
    // vector.
    dimension_ = n;
    level_ = length - 1;
}

void LevelledVector::to(const Device &device) { data_.to(device, getDefaultStream()); }

// Same rule as for elements: on a different device, the storage is replaced with uninitialised
// words of the same count.
void LevelledVector::allocate(const Device &device) {
    if (data_.getDevice() == device)
        return;
    data_ = DeviceSpecificArray<std::uint64_t>(data_.size(), device, data_.getStream());
}

void LevelledVector::save(cereal::PortableBinaryOutputArchive &ar) const {
    ar(dimension_, level_);
    Quelt::save(ar, data_);
}

// The assignment happens only after read returns, so a throw inside read leaves this vector
// unchanged.
void LevelledVector::load(cereal::PortableBinaryInputArchive &ar,
                          const std::shared_ptr<LWE::ContextContent> &context) {
    *this = read(ar, context);
}

LevelledVector LevelledVector::read(cereal::PortableBinaryInputArchive &ar,
                                    const std::shared_ptr<LWE::ContextContent> &context) {
    const std::uint64_t n = LWE::getDimension(context);
    const std::uint64_t length = LWE::getEncryptionLevel(context) + 1;
    std::uint64_t dimension = 0, level = 0;
    // Header order matches save: dimension, then level, then the array with its count.
    ar(dimension, level);
    if (dimension != n)
        throw RuntimeException(kVectorLoadDimension);
    if (level >= length)
        throw RuntimeException(kVectorLoadLevel);
    std::uint64_t count = 0;
    ar(count);
    // Whole limbs, covering limbs 0..level and no more than the chain.
    const std::uint64_t least = LWE::vectorWordCount(n, level + 1);
    const std::uint64_t most = LWE::vectorWordCount(n, length);
    // The n == 0 test must come first because count % n would divide by zero. A count that is not
    // a multiple of n is refused, for example 10 words with n = 4.
    if (n == 0 || count % n != 0 || count < least || count > most)
        throw RuntimeException(kVectorLoadArrayLength);
    DeviceSpecificArray<std::uint64_t> data(count, kHostDevice, getDefaultStream());
    ar(cereal::binary_data(data.getData(), count * sizeof(std::uint64_t)));
    // The residues of limbs 0..level must be below their primes.
    const std::vector<std::uint64_t> primes = LWE::getPrimeList(context);
    // Only limbs 0..level are checked, and residue limb i starts at word i * n, as getLimb lays it
    // out.
    for (std::uint64_t i = 0; i <= level; ++i)
        if (i >= primes.size() || !word::allBelow(data.getData() + i * n, n, primes[i]))
            throw RuntimeException(kVectorLoadResidue);
    // Built in a fresh default vector, so the caller's object is never partly filled.
    LevelledVector out;
    out.dimension_ = dimension;
    out.level_ = level;
    out.data_ = std::move(data);
    return out;
}

} // namespace Quelt
