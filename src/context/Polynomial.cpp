/*
 * Holds one ring element as residues: one limb of `degree` words per prime, with a level, the
 * chain length, a mod-up flag and an NTT flag. In place of stored uniform residues it may carry a
 * germ, from which BLAKE3's extendable output and rejection sampling regenerate them. Polynomials
 * are built from a context, from a shape, in the fused shape or over given primes. save writes the
 * header, the primes, then the germ or the array. readStored checks the header, primes, array
 * length and every residue before it builds anything, and populateUniformPoly draws fresh uniform
 * residues.
 */
#include "context/Polynomial.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "foundation/DeviceArraySerialization.hpp"
#include "foundation/DeviceDispatch.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "foundation/WordReduction.hpp"

#include <blake3.h>
#include <cereal/archives/portable_binary.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Quelt {

// Each random word is split into bytes lowest first, so the germ's bytes do not depend on the
// host's byte order.
PolyGerm::PolyGerm() {
    std::uint64_t words[kWords];
    UniformRandomBitGenerator::getInstance().getRandomNumbers(words, kWords);
    for (std::size_t k = 0; k < kWords; ++k)
        for (std::size_t b = 0; b < 8; ++b)
            bytes_[8 * k + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
}

namespace {

constexpr const char *kPolyLevelOutOfChain = "[Polynomial] Level exceeds the prime chain";
constexpr const char *kLoadDegree = "[Polynomial::load] Degree does not match the context";
constexpr const char *kLoadChainLength =
    "[Polynomial::load] Chain length does not match the context";
constexpr const char *kPolyLoadFlag = "[Polynomial::load] Invalid flag byte";
constexpr const char *kPolyLoadSize = "[Polynomial::load] Size does not match the context";
constexpr const char *kPolyLoadLevel = "[Polynomial::load] Level exceeds the prime chain";
constexpr const char *kLoadPrimeCount = "[Polynomial::load] Prime count does not match the size";
constexpr const char *kLoadPrimes = "[Polynomial::load] Primes do not match the context";
constexpr const char *kPolyLoadArrayLength =
    "[Polynomial::load] Array length does not match the header";
constexpr const char *kLoadFreeDegree = "[Polynomial::load] Invalid degree";
constexpr const char *kLoadFreeSize = "[Polynomial::load] Size does not fit the chain length";
constexpr const char *kLoadFreePrimes = "[Polynomial::load] Invalid prime";
constexpr const char *kLoadFusedShape =
    "[Polynomial::load] Not the shape of a fused rotation key polynomial";
constexpr const char *kPolyLoadResidue = "[Polynomial::load] A residue is not below its prime";
constexpr const char *kIsZeroMismatch = "[isZero] The polynomial does not fit the context";
constexpr const char *kPopulatePrimes = "[populateUniformPoly] Invalid prime list";

// Spare words are fetched in runs of this many; most primes need none.
constexpr std::uint64_t kSpareRunWords = 1024;

// Word reader over the unkeyed BLAKE3 extendable output of one germ. The
// output is prefix-stable, so any word can be produced on its own by seeking,
// and the stream has no practical end.
class GermStream {
public:
    // The germ is absorbed once; each read only finalizes with a seek, so one hasher serves every
    // read.
    explicit GermStream(const PolyGerm &germ) {
        blake3_hasher_init(&hasher_);
        blake3_hasher_update(&hasher_, germ.data(), PolyGerm::kBytes);
    }

    // Words first .. first + n - 1 of the stream, each read little-endian.
    void read(std::uint64_t first, std::uint64_t *out, std::uint64_t n) const {
        // An empty read touches neither the hasher nor `out`.
        if (n == 0)
            return;
        // The seek offset is in bytes: word 3 of the stream starts at byte 24.
        blake3_hasher_finalize_seek(&hasher_, first * sizeof(std::uint64_t),
                                    reinterpret_cast<std::uint8_t *>(out),
                                    static_cast<std::size_t>(n * sizeof(std::uint64_t)));
        // The stream's bytes are taken as little-endian words, so a big-endian host swaps them and
        // any host gets the same residues.
        if constexpr (std::endian::native == std::endian::big) {
            for (std::uint64_t k = 0; k < n; ++k)
                out[k] = __builtin_bswap64(out[k]);
        }
    }

private:
    blake3_hasher hasher_;
};

} // namespace

namespace detail {

// Lays out the stream as follows: words i*n .. i*n + n - 1 are the first candidates for limb i,
// and replacements for rejected words come from offset s*n + i*n onward, fetched in runs of
// min(1024, n).
DeviceSpecificArray<std::uint64_t>
regenerateUniformResidues(const PolyGerm &germ, std::uint64_t degree,
                          const std::vector<std::uint64_t> &primes) {
    const std::uint64_t n = degree;
    const std::uint64_t s = primes.size();
    DeviceSpecificArray<std::uint64_t> out(n * s, kHostDevice, getDefaultStream());
    const GermStream stream(germ);
    std::uint64_t spare[kSpareRunWords];
    const std::uint64_t run = std::min(kSpareRunWords, n);

    for (std::uint64_t i = 0; i < s; ++i) {
        const std::uint64_t q = primes[i];
        // threshold is 2^64 mod q. Rejecting the words below it leaves a count of values that is a
        // multiple of q, so each residue is uniform. For q = 3, 2^64 mod 3 = 1, so only 0 is
        // rejected.
        const std::uint64_t threshold = (std::uint64_t{0} - q) % q;
        // The per-prime constant that reduceWord takes for q.
        const std::uint64_t ratio = word::wordQuotient(q);
        std::uint64_t *limb = out.getData() + i * n;
        // The limb is filled straight from the stream and then corrected word by word.
        stream.read(i * n, limb, n);

        // Spares are fetched lazily, in runs, from the cursor on.
        std::uint64_t cursor = s * n + i * n;
        std::uint64_t held = 0;
        std::uint64_t taken = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            std::uint64_t x = limb[j];
            while (x < threshold) {
                // The held run is used up, so the next run starts where the last one ended.
                if (taken == held) {
                    stream.read(cursor, spare, run);
                    cursor += run;
                    held = run;
                    taken = 0;
                }
                x = spare[taken++];
            }
            // The accepted word is reduced modulo q in place.
            limb[j] = word::reduceWord(x, q, ratio);
        }
    }
    return out;
}

} // namespace detail

// The array holds size x n words on the host and is left as allocated; the level starts at the top
// of the chain, length - 1. The context's prime list is cut to `size`, so a mod-up polynomial also
// keeps the first temporary primes.
Polynomial::Polynomial(const std::shared_ptr<ContextContent> &context, bool modUp, bool isNTT) {
    const std::uint64_t n = Quelt::getDegree(context);
    const std::uint64_t length = getLength(context);
    const std::uint64_t size = length + (modUp ? getNumTP(context) : 0);
    std::vector<std::uint64_t> primes = getPrimeList(context);
    primes.resize(size);
    degree_ = n;
    chain_length_ = length;
    size_ = size;
    level_ = length - 1;
    mod_up_ = modUp;
    ntt_ = isNTT;
    primes_ = std::move(primes);
    data_ = DeviceSpecificArray<std::uint64_t>(size * n, kHostDevice, getDefaultStream());
}

// Takes the shape, primes, device and stream of `shape` but none of its residues or its germ; the
// new array is left as allocated.
Polynomial Polynomial::shapedLike(const Polynomial &shape) {
    Polynomial p;
    p.primes_ = shape.primes_;
    p.data_ = DeviceSpecificArray<std::uint64_t>(shape.data_.size(), shape.data_.getDevice(),
                                                 shape.data_.getStream());
    p.degree_ = shape.degree_;
    p.chain_length_ = shape.chain_length_;
    p.size_ = shape.size_;
    p.level_ = shape.level_;
    p.mod_up_ = shape.mod_up_;
    p.ntt_ = shape.ntt_;
    return p;
}

Polynomial &Polynomial::operator=(const Polynomial &other) {
    if (this == &other)
        return *this;
    // A prime list that has room is overwritten in place (no allocation, so
    // nothing can fail after the array is copied); otherwise a new list is
    // built before anything changes.
    const bool reuse_primes = primes_.capacity() >= other.primes_.size();
    std::vector<std::uint64_t> primes;
    if (!reuse_primes)
        primes = other.primes_;
    // The array is copied before the primes or any field changes, so if the copy throws, this
    // polynomial is left whole.
    data_ = other.data_;
    if (reuse_primes)
        primes_.assign(other.primes_.begin(), other.primes_.end());
    else
        primes_ = std::move(primes);
    degree_ = other.degree_;
    chain_length_ = other.chain_length_;
    size_ = other.size_;
    level_ = other.level_;
    mod_up_ = other.mod_up_;
    ntt_ = other.ntt_;
    // The germ goes with the residues, so germRegeneratesResidues still answers for the copy.
    germ_ = other.germ_;
    return *this;
}

void Polynomial::checkLevel(std::uint64_t level) const {
    // Valid levels are 0 .. chain_length - 1.
    if (level >= chain_length_)
        throw RuntimeException(kPolyLevelOutOfChain);
}

void Polynomial::setLevel(std::uint64_t level) {
    checkLevel(level);
    // Without mod-up the array keeps exactly level + 1 limbs. In mod-up form the full array stays,
    // because the temporary limbs sit at fixed indices after the chain.
    if (!mod_up_)
        data_.resize((level + 1) * degree_);
    level_ = level;
}

void Polynomial::setLevelZeroingGain(std::uint64_t level) {
    const std::uint64_t before = level_;
    setLevel(level);
    // A rise from level 2 to 5 zeroes limbs 3, 4 and 5; a drop or an equal level zeroes nothing.
    if (level > before)
        std::fill(getLimb(before + 1), getLimb(level + 1), std::uint64_t{0});
}

bool Polynomial::germRegeneratesResidues() const {
    if (!germ_.has_value())
        return false;
    // Residues off the host are not compared, and the answer is true.
    if (data_.getDevice() != kHostDevice)
        return true;
    const std::uint64_t n = degree_;
    // A shape whose primes, degree or array cannot back the limbs in use answers false, and
    // nothing is read out of range.
    if (n == 0 || primes_.size() != size_ || getTopIndex() >= size_ ||
        data_.size() < (getTopIndex() + 1) * n ||
        std::find(primes_.begin(), primes_.end(), 0) != primes_.end())
        return false;
    const DeviceSpecificArray<std::uint64_t> fresh =
        detail::regenerateUniformResidues(*germ_, n, primes_);
    const auto same = [&](std::uint64_t first, std::uint64_t end) {
        return std::equal(data_.getData() + first * n, data_.getData() + end * n,
                          fresh.getData() + first * n);
    };
    // Only limbs in use are compared: 0 .. level, and the temporary limbs chain_length .. size - 1
    // in mod-up form.
    return same(0, level_ + 1) && (!mod_up_ || same(chain_length_, size_));
}

void Polynomial::fillZero() { std::fill(data_.begin(), data_.end(), std::uint64_t{0}); }

void Polynomial::to(const Device &device) { data_.to(device, getDefaultStream()); }

// Unlike `to`, moving to another device gives a new array of the same length without copying the
// residues.
void Polynomial::allocate(const Device &device) {
    if (data_.getDevice() == device)
        return;
    DeviceSpecificArray<std::uint64_t> fresh(data_.size(), device, data_.getStream());
    data_ = std::move(fresh);
}

void Polynomial::setData(DeviceSpecificArray<std::uint64_t> &&array) {
    if (&array == &data_)
        return;
    // The swap hands the old array back to the caller through `array`.
    std::swap(data_, array);
}

void Polynomial::save(cereal::PortableBinaryOutputArchive &ar) const {
    // The record is the six header fields, the prime count and primes, a flag byte (1 when no germ
    // follows), then either the germ bytes or the residue array.
    ar(degree_, chain_length_, size_, level_, mod_up_, ntt_);
    const std::uint64_t count = primes_.size();
    ar(count);
    ar(cereal::binary_data(primes_.data(), count * sizeof(std::uint64_t)));
    const std::uint8_t germ_absent = germ_.has_value() ? 0 : 1;
    ar(germ_absent);
    if (germ_.has_value())
        ar(cereal::binary_data(germ_->data(), PolyGerm::kBytes));
    else
        Quelt::save(ar, data_);
}

void Polynomial::load(cereal::PortableBinaryInputArchive &ar,
                      const std::shared_ptr<ContextContent> &context) {
    *this = read(ar, context);
}

Polynomial Polynomial::read(cereal::PortableBinaryInputArchive &ar,
                            const std::shared_ptr<ContextContent> &context) {
    return readStored(ar, &context, Reader::Context);
}

Polynomial Polynomial::readWithoutContext(cereal::PortableBinaryInputArchive &ar) {
    return readStored(ar, nullptr, Reader::WithoutContext);
}

Polynomial Polynomial::read(cereal::PortableBinaryInputArchive &ar,
                            const std::shared_ptr<ContextContent> &context, Seeded seeded) {
    return readStored(ar, &context, Reader::Context, seeded);
}

Polynomial Polynomial::readWithoutContext(cereal::PortableBinaryInputArchive &ar, Seeded seeded) {
    return readStored(ar, nullptr, Reader::WithoutContext, seeded);
}

void Polynomial::regenerateDeferred() {
    // Only a germ whose residues were deferred at read time is expanded here, into a fresh host
    // array.
    if (isRegenerationDeferred())
        data_ = detail::regenerateUniformResidues(*germ_, degree_, primes_);
}

Polynomial Polynomial::readFused(cereal::PortableBinaryInputArchive &ar,
                                 const std::shared_ptr<ContextContent> &context) {
    return readStored(ar, &context, Reader::Fused);
}

Polynomial Polynomial::makeFused(const std::shared_ptr<ContextContent> &context) {
    const std::uint64_t n = Quelt::getDegree(context);
    const std::uint64_t length = getLength(context);
    std::vector<std::uint64_t> primes = getPrimeList(context);
    primes.resize(length);
    Polynomial p;
    p.degree_ = n;
    p.chain_length_ = length;
    p.size_ = length;
    // Level L + 1 and an array of L + 2 limbs, while size and the prime list hold only the L chain
    // primes. Readers take the two extra limbs' primes from the context's prime list.
    p.level_ = length + 1;
    p.mod_up_ = false;
    p.ntt_ = true;
    p.primes_ = std::move(primes);
    p.data_ = DeviceSpecificArray<std::uint64_t>((length + 2) * n, kHostDevice, getDefaultStream());
    return p;
}

Polynomial Polynomial::overPrimes(const std::shared_ptr<ContextContent> &context,
                                  std::vector<std::uint64_t> primes, bool isNTT) {
    // An empty list would leave level_ at length - 1 wrapping around.
    if (primes.empty())
        throw RuntimeException(kNoPrimesMessage);
    const std::uint64_t n = Quelt::getDegree(context);
    const std::uint64_t length = primes.size();
    Polynomial p;
    p.degree_ = n;
    p.chain_length_ = length;
    p.size_ = length;
    // The given primes form the whole chain, with the level at its top.
    p.level_ = length - 1;
    p.mod_up_ = false;
    p.ntt_ = isNTT;
    p.primes_ = std::move(primes);
    p.data_ = DeviceSpecificArray<std::uint64_t>(length * n, kHostDevice, getDefaultStream());
    return p;
}

namespace {

// The shape of a stored polynomial as its residues are read.
struct StoredShape {
    std::uint64_t degree, size, level;
    // A mod-up shape also carries temporary limbs at indices chain length .. size - 1.
    bool mod_up;
    // The fused shape spans two temporary primes its prime list does not
    // hold, so no seed can regenerate it.
    bool fused;
    // Read without a context: the words are loaded element by element.
    bool without_context;
    // A seed is regenerated into residues (else deferred).
    bool regenerate;
};

struct StoredResidues {
    std::optional<PolyGerm> germ;
    DeviceSpecificArray<std::uint64_t> data;
};

// What follows the prime list: the absent-seed flag, then the seed or the
// array of residues, whose length is checked against the shape.
StoredResidues readResidues(cereal::PortableBinaryInputArchive &ar, const StoredShape &shape,
                            const std::vector<std::uint64_t> &primes) {
    std::uint8_t germ_absent = 0;
    ar(germ_absent);
    // Only 0 (a germ follows) and 1 (residues follow) are valid.
    if (germ_absent > 1)
        throw RuntimeException(kPolyLoadFlag);

    StoredResidues out{std::nullopt,
                       DeviceSpecificArray<std::uint64_t>(0, kHostDevice, getDefaultStream())};
    if (germ_absent == 0) {
        if (shape.fused)
            throw RuntimeException(kLoadFusedShape);
        out.germ.emplace(PolyGerm::NoDrawTag{});
        ar(cereal::binary_data(out.germ->data(), PolyGerm::kBytes));
        // Without regeneration the data stays empty until regenerateDeferred expands the germ.
        if (shape.regenerate)
            out.data = detail::regenerateUniformResidues(*out.germ, shape.degree, primes);
        return out;
    }
    std::uint64_t words = 0;
    ar(words);
    // Every limb in use must be present: limbs 0..level, and in mod-up form
    // also the temporary limbs at their own indices. A fused polynomial holds
    // exactly its L + 2 limbs.
    const std::uint64_t most = (shape.fused ? shape.level + 1 : shape.size) * shape.degree;
    const std::uint64_t least =
        (shape.fused || !shape.mod_up ? shape.level + 1 : shape.size) * shape.degree;
    // A count that is not a whole number of limbs, or that lies outside these bounds, is rejected
    // before any allocation.
    if (words % shape.degree != 0 || words < least || words > most)
        throw RuntimeException(kPolyLoadArrayLength);
    if (shape.without_context) {
        // Without a context the residues are loaded element by element; with one they are read as
        // a single block of raw words.
        loadElements(ar, out.data, words);
    } else {
        out.data.resize(words);
        ar(cereal::binary_data(out.data.getData(), words * sizeof(std::uint64_t)));
    }
    return out;
}

// Where the stored residues of the limbs in use lie and which prime each
// limb is reduced by.
struct StoredLimbs {
    std::uint64_t degree;
    std::uint64_t level;
    std::uint64_t size;
    std::uint64_t chain_length;
    bool mod_up;
    bool fused;
};

// Every residue of a limb in use must be below the limb's prime, or
// arithmetic on it gives wrong results without a word of warning. Limb i is
// prime i of the list (of the chain for the two temporary limbs of the fused
// shape, which its list does not hold); the temporary limbs of the mod-up
// form sit at their own indices after the chain.
void checkStoredResidues(const DeviceSpecificArray<std::uint64_t> &data, const StoredLimbs &limbs,
                         const std::vector<std::uint64_t> &primes,
                         const std::vector<std::uint64_t> &chain) {
    // Limbs beyond the list exist only in the fused shape, which takes their primes from the
    // context's prime list.
    const auto primeOf = [&](std::uint64_t limb) -> std::uint64_t {
        if (limb < primes.size())
            return primes[limb];
        if (limbs.fused && limb < chain.size())
            return chain[limb];
        throw RuntimeException(kLoadFusedShape);
    };
    const auto checkRange = [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t limb = first; limb < end; ++limb)
            if (!word::allBelow(data.getData() + limb * limbs.degree, limbs.degree, primeOf(limb)))
                throw RuntimeException(kPolyLoadResidue);
    };
    // Only limbs in use are checked; limbs above the level in mod-up form are not read.
    checkRange(0, limbs.level + 1);
    if (limbs.mod_up)
        checkRange(limbs.chain_length, limbs.size);
}

} // namespace

Polynomial Polynomial::readStored(cereal::PortableBinaryInputArchive &ar,
                                  const std::shared_ptr<ContextContent> *context, Reader reader,
                                  Seeded seeded) {
    std::uint64_t degree = 0, chain_length = 0, size = 0, level = 0;
    std::uint8_t mod_up = 0, ntt = 0;
    ar(degree, chain_length, size, level, mod_up, ntt);
    // Each flag byte must be exactly 0 or 1, like a stored bool.
    if (mod_up > 1 || ntt > 1)
        throw RuntimeException(kPolyLoadFlag);

    // The header against the context, or against itself. Either way the
    // array it describes (size x degree words) is bounded before anything is
    // allocated: by the context, or by kMaxLogDegree and the primes that
    // actually arrive.
    std::vector<std::uint64_t> chain;
    if (reader == Reader::WithoutContext) {
        // Without a context the degree must be a power of two up to 2^kMaxLogDegree.
        if (degree == 0 || !std::has_single_bit(degree) ||
            degree > (std::uint64_t{1} << kMaxLogDegree))
            throw RuntimeException(kLoadFreeDegree);
        if (level >= chain_length)
            throw RuntimeException(kPolyLoadLevel);
        // size >= chain_length, equal without mod-up, and small enough that size x degree x 8
        // bytes stays within 64 bits.
        if (size < chain_length || (mod_up == 0 && size != chain_length) ||
            size > std::numeric_limits<std::uint64_t>::max() / sizeof(std::uint64_t) / degree)
            throw RuntimeException(kLoadFreeSize);
    } else {
        const std::uint64_t length = getLength(*context);
        if (degree != Quelt::getDegree(*context))
            throw RuntimeException(kLoadDegree);
        if (chain_length != length)
            throw RuntimeException(kLoadChainLength);
        if (reader == Reader::Fused) {
            // The fused shape is exactly that of makeFused: no mod-up, size L and level L + 1.
            if (mod_up != 0 || size != length || level != length + 1)
                throw RuntimeException(kLoadFusedShape);
        } else {
            // The size must be the chain alone, or the chain plus the context's temporary primes
            // in mod-up form.
            if (size != chain_length + (mod_up ? getNumTP(*context) : 0))
                throw RuntimeException(kPolyLoadSize);
            if (level >= chain_length)
                throw RuntimeException(kPolyLoadLevel);
        }
        chain = getPrimeList(*context);
    }

    std::uint64_t count = 0;
    ar(count);
    // The prime count must match the stated size before any prime is read.
    if (count != size)
        throw RuntimeException(kLoadPrimeCount);
    std::vector<std::uint64_t> primes;
    if (reader == Reader::WithoutContext) {
        DeviceSpecificArray<std::uint64_t> stored;
        loadElements(ar, stored, count);
        primes.assign(stored.begin(), stored.end());
        // A zero prime is rejected here, because regeneration and the residue check both work
        // modulo each prime.
        if (std::find(primes.begin(), primes.end(), 0) != primes.end())
            throw RuntimeException(kLoadFreePrimes);
    } else {
        primes.resize(count);
        ar(cereal::binary_data(primes.data(), count * sizeof(std::uint64_t)));
        // The stored primes must equal the first `count` primes of the context's list.
        if (chain.size() < count || !std::equal(primes.begin(), primes.end(), chain.begin()))
            throw RuntimeException(kLoadPrimes);
    }

    StoredResidues residues =
        readResidues(ar,
                     {degree, size, level, mod_up != 0, reader == Reader::Fused,
                      reader == Reader::WithoutContext, seeded == Seeded::Regenerate},
                     primes);
    // A germ's residues are produced by regeneration, not taken from the record, so only stored
    // arrays are checked.
    if (!residues.germ)
        checkStoredResidues(
            residues.data,
            {degree, level, size, chain_length, mod_up != 0, reader == Reader::Fused}, primes,
            chain);

    // Nothing is built until every check has passed, so callers replace their polynomial only with
    // a sound one.
    Polynomial p;
    p.degree_ = degree;
    p.chain_length_ = chain_length;
    p.size_ = size;
    p.level_ = level;
    p.mod_up_ = mod_up != 0;
    p.ntt_ = ntt != 0;
    p.primes_ = std::move(primes);
    p.germ_ = std::move(residues.germ);
    p.data_ = std::move(residues.data);
    return p;
}

void populateUniformPoly(Polynomial &poly, bool newGerm) {
    // A new germ is installed together with its residues, so that a failure
    // (allocation) never leaves a germ that does not match the residues.
    std::optional<PolyGerm> fresh_germ;
    if (newGerm)
        fresh_germ.emplace();
    // Without a new germ the polynomial's own germ is used; value() throws
    // std::bad_optional_access when it has none.
    const PolyGerm &germ = newGerm ? *fresh_germ : poly.germ_.value();
    // The primes are checked before regeneration, which divides by each of them.
    if (poly.primes_.size() != poly.size_ ||
        std::find(poly.primes_.begin(), poly.primes_.end(), 0) != poly.primes_.end())
        throw RuntimeException(kPopulatePrimes);
    DeviceSpecificArray<std::uint64_t> data =
        detail::regenerateUniformResidues(germ, poly.degree_, poly.primes_);
    // The germ is installed only after its residues exist, so a failed allocation leaves the old
    // germ and residues matching.
    if (newGerm)
        poly.germ_ = fresh_germ;
    poly.data_ = std::move(data);
}

bool isZero(const std::shared_ptr<ContextContent> &context, const Polynomial &poly) {
    const Device &device = poly.getDevice();
    dispatchDevice(device, "isZeroCUDA", "isZero");
    const std::uint64_t n = poly.getDegree();
    // A wrong degree, or an array too short for the top limb in use, throws rather than being read
    // out of range.
    if (n != Quelt::getDegree(context) || poly.getData().size() < (poly.getTopIndex() + 1) * n)
        throw RuntimeException(kIsZeroMismatch);
    return limbsInUseAreZero(poly);
}

bool limbsInUseAreZero(const Polynomial &poly) {
    const std::uint64_t n = poly.getDegree();
    // Limbs not in use are ignored: those above the level, and in mod-up form those between the
    // level and the chain length.
    for (std::uint64_t i = 0; i <= poly.getLevel(); ++i)
        if (!word::allZero(poly.getLimb(i), n))
            return false;
    if (poly.isModUp())
        for (std::uint64_t i = poly.getChainLength(); i < poly.getSize(); ++i)
            if (!word::allZero(poly.getLimb(i), n))
                return false;
    return true;
}

} // namespace Quelt
