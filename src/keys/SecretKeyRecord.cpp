/*
 * Reads and writes the pieces of a secret-key record that are shared by every encryption type: the
 * option check, the random flag with its seed, the coefficient block and the seed-only body. Each
 * loader checks a count, flag or length against the value it expects before it reads any data.
 * storedSecretKeyType reads a file's head to name the kind of secret key it holds. loadFile uses
 * that name so that a failed load of another type's key becomes a ValidationFailure naming both
 * types.
 */
#include "keys/SecretKeyRecord.hpp"

#include "Quelt/EncryptionType.hpp"
#include "Quelt/Exception.hpp"
#include "foundation/DeviceArraySerialization.hpp"
#include "keys/Serialize.hpp"

#include <fstream>
#include <string>

namespace Quelt {

std::uint32_t SecretKeyRecord::checkedForm(const std::optional<std::uint32_t> &option) {
    // An absent option is unequal to both forms, so it throws before the dereference below.
    if (option != kFullForm && option != kSeedOnlyForm)
        throw RuntimeException(kLoadInvalidOption);
    return *option;
}

void SecretKeyRecord::saveRandomFlagAndSeed(cereal::PortableBinaryOutputArchive &archive,
                                            bool random, const std::string &seed) {
    archive(static_cast<std::uint8_t>(random ? 1 : 0), seed);
}

std::pair<bool, std::string>
SecretKeyRecord::loadRandomFlagAndSeed(cereal::PortableBinaryInputArchive &archive) {
    std::uint8_t random = 0;
    archive(random);
    // The flag is a single byte that may only be 0 or 1; a value of 2 is refused.
    if (random > 1)
        throw RuntimeException(kLoadRandomFlag);
    // A random key's seed is exactly one generator state long, while any other key must carry an
    // empty seed.
    std::string seed = Serialize::loadStringOfLength(
        archive, random != 0 ? UniformRandomBitGenerator::kStateBytes : 0, kLoadSeedLength);
    return {random != 0, std::move(seed)};
}

DeviceSpecificArray<int>
SecretKeyRecord::loadCoefficients(cereal::PortableBinaryInputArchive &archive,
                                  std::uint64_t expected) {
    std::uint64_t count = 0;
    archive(count);
    // The count is compared before loadElements runs, so a damaged count never sizes an
    // allocation.
    if (count != expected)
        throw RuntimeException(kLoadCoefficientCount);
    DeviceSpecificArray<int> coefficients;
    loadElements(archive, coefficients, count);
    return coefficients;
}

void SecretKeyRecord::saveSeedOnlyBody(cereal::PortableBinaryOutputArchive &archive,
                                       const std::string &seed) {
    // The object code comes first and the seed second, which is the order loadSeedOnlyCode and
    // loadSeedOnlyState read them.
    archive(static_cast<std::uint32_t>(ObjectCode::SECRET_KEY), seed);
}

void SecretKeyRecord::loadSeedOnlyCode(cereal::PortableBinaryInputArchive &archive) {
    std::uint32_t code = 0;
    archive(code);
    Verifier::requireCode(code, ObjectCode::SECRET_KEY);
}

std::string SecretKeyRecord::loadSeedOnlyState(cereal::PortableBinaryInputArchive &archive) {
    return Serialize::loadStringOfLength(archive, UniformRandomBitGenerator::kStateBytes,
                                         kLoadStateLength);
}

namespace {

// Whether the archive reads as the head of a secret-key record up to its
// seed (see storedSecretKeyType); `ring` records carry the type, which
// `type` receives.
bool readsAsSecretKey(cereal::PortableBinaryInputArchive &archive, bool ring, std::string &type) {
    const std::optional<std::uint32_t> option = Serialize::loadOptional(archive);
    if (option != SecretKeyRecord::kFullForm && option != SecretKeyRecord::kSeedOnlyForm)
        return false;
    // A record with no type word is named LWE.
    type = "LWE";
    if (ring) {
        std::uint32_t stored = 0;
        archive(stored);
        // A value above MSRLWE is no secret-key type, so the file does not read as a secret key.
        if (stored > static_cast<std::uint32_t>(EncryptionType::MSRLWE))
            return false;
        type = stored == static_cast<std::uint32_t>(EncryptionType::MLWE)   ? "MLWE"
               : stored == static_cast<std::uint32_t>(EncryptionType::RLWE) ? "RLWE"
                                                                            : "MSRLWE";
    }
    std::uint32_t code = 0;
    std::uint64_t length = 0;
    if (option == SecretKeyRecord::kSeedOnlyForm) {
        // In the seed-only form the object code is followed by the length prefix of the seed
        // string.
        archive(code, length);
        return code == static_cast<std::uint32_t>(ObjectCode::SECRET_KEY) &&
               length == UniformRandomBitGenerator::kStateBytes;
    }
    std::uint64_t hash = 0;
    std::uint8_t random = 0;
    // In the full form the fields come in the order the saver writes them: hash, object code,
    // random flag, then seed length; the hash is read but not compared here.
    archive(hash, code, random, length);
    return code == static_cast<std::uint32_t>(ObjectCode::SECRET_KEY) && random <= 1 &&
           length == (random != 0 ? UniformRandomBitGenerator::kStateBytes : 0);
}

} // namespace

std::optional<std::string> SecretKeyRecord::storedSecretKeyType(const std::string &path) {
    // The file is reopened on each pass so that every reading starts at byte zero. The form with a
    // type word is tried first, then the form without one.
    for (const bool ring : {true, false}) {
        std::ifstream file(path, std::ios::binary | std::ios::in);
        if (!file.is_open())
            return std::nullopt;
        std::string type;
        try {
            cereal::PortableBinaryInputArchive archive(file);
            if (readsAsSecretKey(archive, ring, type))
                return type;
        } catch (const cereal::Exception &) {
            // Too short for this form; the other may fit.
        }
    }
    // Neither form matched, or the file could not be opened.
    return std::nullopt;
}

void SecretKeyRecord::loadFile(const std::string &path, const char *type,
                               const std::function<void(std::istream &)> &read) {
    Serialize::detail::readFile(path, [&](std::istream &stream) {
        try {
            read(stream);
        } catch (const RuntimeException &e) {
            // Only a RuntimeException leads to the probe. When the file names no type, or names
            // the expected one, the original error propagates unchanged. For example, an RLWE key
            // file loaded as MLWE yields "holds a secret key of RLWE encryption, not of MLWE
            // encryption".
            const std::optional<std::string> held = storedSecretKeyType(path);
            if (!held || *held == type)
                throw;
            throw ValidationFailure("holds a secret key of " + *held + " encryption, not of " +
                                        type + " encryption",
                                    e.what());
        }
    });
}

} // namespace Quelt
