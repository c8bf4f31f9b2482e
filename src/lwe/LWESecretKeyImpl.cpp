/*
 * Holds an LWE secret key as integer coefficients plus their levelled residue vector sx, and
 * writes or reads it as a record. A key is drawn at random, built from given coefficients, or
 * loaded. A random key keeps the generator state taken before its draw, so a seed-only record can
 * rebuild it. Records pass through RecordWriter and RecordReader into saveRecord and loadRecord,
 * which branch on a leading form option.
 */
#include "lwe/LWESecretKeyImpl.hpp"

#include "Quelt/Exception.hpp"
#include "foundation/DeviceArraySerialization.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "keys/SecretKeyRecord.hpp"
#include "keys/Serialize.hpp"
#include "lwe/LWEContext.hpp"

#include <algorithm>
#include <utility>

namespace Quelt::LWE {

using namespace SecretKeyRecord;

namespace {

// What the serialisation layer writes and reads: the key with the form of its
// record.
struct RecordWriter {
    const SecretKeyImpl &key;
    // Either kFullForm or kSeedOnlyForm; saveRecord writes it first and branches on it.
    std::uint32_t option;
    void save(cereal::PortableBinaryOutputArchive &archive) const {
        key.saveRecord(archive, option);
    }
};

struct RecordReader {
    SecretKeyImpl &key;
    void load(cereal::PortableBinaryInputArchive &archive) { key.loadRecord(archive); }
};

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

SecretKeyImpl::SecretKeyImpl(const std::shared_ptr<ContextContent> &context)
    : context_(context), random_(true), sx_(context) {
    // The state before the first draw: sampling again from it gives this key.
    seed_ = UniformRandomBitGenerator::getInstance().getState();
    // Replaces the coefficients and the sx_ built for the context with a fresh draw; it must
    // follow the state capture above.
    sampleFromGenerator();
}

// Given coefficients leave seed_ unset and random_ false, so saveSeedOnly refuses such a key.
SecretKeyImpl::SecretKeyImpl(const std::shared_ptr<ContextContent> &context,
                             const int *coefficients)
    : context_(context), random_(false), sx_(context) {
    if (coefficients == nullptr)
        throw RuntimeException(kNullCoefficients);
    const u64 n = getDimension(context_);
    coefficients_ = DeviceSpecificArray<int>(n);
    // Exactly n = dimension ints are read from the caller's pointer, so the caller must supply
    // that many.
    std::copy_n(coefficients, n, coefficients_.getData());
    context_->getPrimeModuli().coefficientsToLevelledVector(coefficients_, sx_);
}

// Nothing of the context's size is allocated before the record's header is
// judged: the load reads sx into a vector of its own.
SecretKeyImpl::SecretKeyImpl(const std::shared_ptr<ContextContent> &context, ShellTag)
    : context_(checkedContext(context)) {}

SecretKeyImpl::SecretKeyImpl(const std::shared_ptr<ContextContent> &context, std::istream &stream)
    : SecretKeyImpl(context, ShellTag{}) {
    RecordReader reader{*this};
    // The record is read into the shell; loadRecord commits members only after its checks pass.
    Serialize::load(stream, reader);
}

SecretKeyImpl::SecretKeyImpl(const std::shared_ptr<ContextContent> &context,
                             const std::string &path)
    : SecretKeyImpl(context, ShellTag{}) {
    RecordReader reader{*this};
    SecretKeyRecord::loadFile(path, "LWE",
                              [&](std::istream &stream) { Serialize::load(stream, reader); });
}

// Copying into a temporary first means a throwing copy leaves *this unchanged; self-assignment is
// skipped.
SecretKeyImpl &SecretKeyImpl::operator=(const SecretKeyImpl &other) {
    if (this != &other) {
        SecretKeyImpl copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void SecretKeyImpl::sampleFromGenerator() {
    const ContextContent &context = *context_;
    // Coefficients and sx are built in locals and moved in at the end, so a throwing sample or
    // conversion leaves the key as it was.
    DeviceSpecificArray<int> coefficients;
    // One block: exactly the Hamming weight of nonzeros over the whole vector.
    RandomSampler().sampleHWT(coefficients, context.getParameter().dimension,
                              context.getParameter().hamming_weight, 1);
    LevelledVector sx(context_);
    context.getPrimeModuli().coefficientsToLevelledVector(coefficients, sx);
    coefficients_ = std::move(coefficients);
    sx_ = std::move(sx);
}

int *SecretKeyImpl::getCoefficients() const {
    // The coefficients belong to this key; callers may write through them.
    return const_cast<int *>(coefficients_.getData());
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void SecretKeyImpl::save(const std::string &path) const {
    Serialize::savePrivate(path, RecordWriter{*this, kFullForm});
}

void SecretKeyImpl::save(std::ostream &stream) const {
    Serialize::save(stream, RecordWriter{*this, kFullForm});
}

void SecretKeyImpl::saveSeedOnly(const std::string &path) const {
    // Only a randomly drawn key has a seed that regenerates it.
    if (!random_)
        throw RuntimeException(kNotRandom);
    Serialize::savePrivate(path, RecordWriter{*this, kSeedOnlyForm});
}

void SecretKeyImpl::saveSeedOnly(std::ostream &stream) const {
    if (!random_)
        throw RuntimeException(kNotRandom);
    Serialize::save(stream, RecordWriter{*this, kSeedOnlyForm});
}

void SecretKeyImpl::saveRecord(cereal::PortableBinaryOutputArchive &archive,
                               std::uint32_t option) const {
    // The option leads the record so that loadRecord can pick the body before reading it.
    Serialize::saveOptional(archive, option);
    if (option == kSeedOnlyForm) {
        // No context hash: only the object code travels with the seed.
        saveSeedOnlyBody(archive, seed_);
        return;
    }
    // The full form binds the record to this context's hash and the secret-key object code, and
    // loadFullForm checks both against the loading context.
    Verifier::save(archive, context_->getHash(), ObjectCode::SECRET_KEY);
    saveRandomFlagAndSeed(archive, random_, seed_);
    Quelt::save(archive, coefficients_);
    sx_.save(archive);
}

void SecretKeyImpl::loadRecord(cereal::PortableBinaryInputArchive &archive) {
    // Any form that checkedForm returns other than kFullForm is read as seed-only.
    if (checkedForm(Serialize::loadOptional(archive)) == kFullForm)
        loadFullForm(archive);
    else
        loadSeedOnlyForm(archive);
}

void SecretKeyImpl::loadFullForm(cereal::PortableBinaryInputArchive &archive) {
    Verifier::load(archive, context_->getHash(), ObjectCode::SECRET_KEY);
    auto [random, seed] = loadRandomFlagAndSeed(archive);
    DeviceSpecificArray<int> coefficients = loadCoefficients(archive, getDimension(context_));
    LevelledVector sx = LevelledVector::read(archive, context_);
    // sx must sit at the context's encryption level; members are assigned only after this check,
    // so a failing record changes nothing.
    if (sx.getLevel() != getEncryptionLevel(context_))
        throw RuntimeException(kLoadSxLevel);

    random_ = random;
    seed_ = std::move(seed);
    coefficients_ = std::move(coefficients);
    sx_ = std::move(sx);
}

void SecretKeyImpl::loadSeedOnlyForm(cereal::PortableBinaryInputArchive &archive) {
    loadSeedOnlyCode(archive);
    std::string seed = loadSeedOnlyState(archive);
    // The key is redrawn from the stored state rather than read, then marked random so that it can
    // be saved seed-only again.
    sampleFromState(seed, [this] { sampleFromGenerator(); });
    random_ = true;
    seed_ = std::move(seed);
}

} // namespace Quelt::LWE
