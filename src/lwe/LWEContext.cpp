#include "lwe/LWEContext.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/ParameterPresetTable.hpp"
#include "foundation/WordArith.hpp"
#include "keys/Serialize.hpp"

#include <cereal/archives/portable_binary.hpp>

namespace Quelt::LWE {

namespace {

constexpr const char *kNotAContextFile = "[makeContextFromFile] Not a context file: ";
constexpr const char *kDimensionTooLarge =
    "[makeContextFromFile] The stored LWE dimension exceeds 2^17, the largest a context file "
    "may state";
constexpr const char *kSaveDimensionTooLarge =
    "[saveContextToFile] An LWE context of dimension above 2^17 cannot be saved to a context "
    "file";

// The largest dimension a context file may state: the largest ring degree of
// a preset, the dimension of the LWE ciphertexts a ring ciphertext of it
// unpacks into (and beyond every LWE preset's). A 37-byte file must not ask
// for gigabytes in every vector of its context.
constexpr u64 kMaxFileDimension = u64{1} << kLargestPresetLogDegree;

const ContextContent &lweContentOf(const std::shared_ptr<ContextContent> &ctx) {
    return *checkedContext(ctx);
}

// The record fields of the LWE context file, in file order.
struct LWEContextFileFields {
    std::uint32_t preset = 0;
    u64 dimension = 0;
    u64 base_bits = 0;
    u64 quantize_bits = 0;
    u64 chain_length = 0;

    template <class Archive>
    void serialize(Archive &archive) {
        archive(preset, dimension, base_bits, quantize_bits, chain_length);
    }
};

} // namespace

ContextContent::ContextContent(const ParameterPreset &preset, const std::set<Device> &devices)
    : devices_(devices), parameter_(preset),
      prime_moduli_(preset, PrimeModuli::getPrimeList(preset).size(), parameter_.dimension,
                    devices_),
      scale_factors_(preset),
      hash_(utils::computeContextHash(getPrimeValues(), parameter_.dimension)) {}

ContextContent::ContextContent(u64 dimension, u64 chain_length, u64 base_bits, u64 quantize_bits,
                               const std::set<Device> &devices)
    : devices_(devices), parameter_(dimension, chain_length, base_bits, quantize_bits),
      prime_moduli_(dimension, chain_length, base_bits, quantize_bits, devices_),
      scale_factors_(parameter_, prime_moduli_),
      hash_(utils::computeContextHash(getPrimeValues(), parameter_.dimension)) {}

std::vector<u64> ContextContent::getPrimeValues() const {
    std::vector<u64> values;
    for (const auto &modulus : prime_moduli_.getModuli())
        values.push_back(modulus.getPrime());
    return values;
}

bool ContextContent::operator==(const ContextContent &other) const {
    const Parameter &a = parameter_;
    const Parameter &b = other.parameter_;
    if (a.preset != ParameterPreset::CUSTOM)
        return a.preset == b.preset;
    return b.preset == ParameterPreset::CUSTOM && a.dimension == b.dimension &&
           a.base_bits == b.base_bits && a.quantize_bits == b.quantize_bits;
}

const std::shared_ptr<ContextContent> &checkedContext(const std::shared_ptr<ContextContent> &ctx) {
    if (!ctx)
        throw RuntimeException(kNullContextMessage);
    return ctx;
}

std::shared_ptr<ContextContent> makeContext(const ParameterPreset &preset,
                                            const std::set<int> &cuda_ids) {
    return std::make_shared<ContextContent>(preset, cudaIdsToDevices(cuda_ids));
}

std::shared_ptr<ContextContent> makeContext(u64 dimension, u64 chain_length, u64 base_bits,
                                            u64 quantize_bits, const std::set<int> &cuda_ids) {
    return std::make_shared<ContextContent>(dimension, chain_length, base_bits, quantize_bits,
                                            cudaIdsToDevices(cuda_ids));
}

u64 getDimension(const std::shared_ptr<ContextContent> &ctx) {
    return lweContentOf(ctx).getParameter().dimension;
}

u64 getEncryptionLevel(const std::shared_ptr<ContextContent> &ctx) {
    return lweContentOf(ctx).getParameter().chain_length - 1;
}

SecurityLevel getSecurityLevel(const std::shared_ptr<ContextContent> &ctx) {
    return lweContentOf(ctx).getParameter().security_level;
}

std::vector<u64> getPrimeList(const std::shared_ptr<ContextContent> &ctx) {
    const ContextContent &content = lweContentOf(ctx);
    std::vector<u64> primes = content.getPrimeValues();
    if (primes.size() > content.getParameter().chain_length)
        primes.resize(content.getParameter().chain_length);
    return primes;
}

std::vector<double> getDefaultScaleFactorList(const std::shared_ptr<ContextContent> &ctx) {
    const ContextContent &content = lweContentOf(ctx);
    std::vector<double> factors;
    for (u64 level = 0; level < content.getParameter().chain_length; ++level)
        factors.push_back(content.getScaleFactors().getScaleFactor(level));
    return factors;
}

void saveContextToFile(const std::shared_ptr<ContextContent> &ctx, const std::string &path) {
    const Parameter &parameter = lweContentOf(ctx).getParameter();
    // Refused before the file is opened: it could not be read back.
    if (parameter.dimension > kMaxFileDimension)
        throw RuntimeException(kSaveDimensionTooLarge);
    LWEContextFileFields fields;
    fields.preset = static_cast<std::uint32_t>(parameter.preset);
    fields.dimension = parameter.dimension;
    fields.base_bits = parameter.base_bits;
    fields.quantize_bits = parameter.quantize_bits;
    fields.chain_length = parameter.chain_length;

    Serialize::save(path, fields);
}

std::shared_ptr<ContextContent> makeContextFromFile(const std::string &path,
                                                    const std::set<int> &cuda_ids) {
    // The file holds the record and nothing else: a file of another kind
    // (a key file) is longer.
    LWEContextFileFields fields;
    Serialize::loadWholeFile(path, kNotAContextFile, fields);
    const std::set<Device> devices = cudaIdsToDevices(cuda_ids);
    // What the record states is judged as part of the file's reading, and
    // its refusals name the file.
    std::shared_ptr<ContextContent> context;
    Serialize::namingFile(path, [&] {
        const auto preset = static_cast<ParameterPreset>(fields.preset);
        if (preset != ParameterPreset::CUSTOM) {
            context = std::make_shared<ContextContent>(preset, devices);
            return;
        }
        // The record alone first (its own messages on a size out of range),
        // then the dimension, before anything is built.
        const Parameter record(fields.dimension, fields.chain_length, fields.base_bits,
                               fields.quantize_bits);
        if (record.dimension > kMaxFileDimension)
            throw RuntimeException(kDimensionTooLarge);
        context = std::make_shared<ContextContent>(fields.dimension, fields.chain_length,
                                                   fields.base_bits, fields.quantize_bits, devices);
    });
    return context;
}

} // namespace Quelt::LWE
