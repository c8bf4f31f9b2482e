#include "Quelt/Context.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ParameterPresetTable.hpp"
#include "foundation/WordArith.hpp"
#include "keys/Serialize.hpp"

#include <cereal/archives/portable_binary.hpp>

namespace Quelt {

namespace {

constexpr const char *kNotAContextFile = "[makeContextFromFile] Not a context file: ";
constexpr const char *kCustomTooLarge =
    "[makeContextFromFile] The stored custom sizes exceed the largest preset: more than "
    "2^17 x 40 words per polynomial over the chain and the temporary primes";
constexpr const char *kSaveCustomTooLarge =
    "[saveContextToFile] A custom context of more than 2^17 x 40 words per polynomial over the "
    "chain and the temporary primes cannot be saved to a context file";

// The record fields of the file, in file order.
struct ContextFileFields {
    std::uint32_t preset = 0;
    u64 log_degree = 0;
    u64 encryption_level = 0;
    u64 gadget_rank = 0;
    u64 log_bpsize = 0;
    u64 log_tpsize = 0;
    u64 log_qpsize = 0;
    u64 chain_length = 0;
    u64 rank = 0;
    u64 num_secret = 0;

    template <class Archive>
    void serialize(Archive &archive) {
        archive(preset, log_degree, encryption_level, gadget_rank, log_bpsize, log_tpsize,
                log_qpsize, chain_length, rank, num_secret);
    }
};

// What a custom record may ask for: its sizes within the custom ranges (the
// record's own checks) and, together, no larger a ring than the largest
// preset serves. A context's tables, and every polynomial and key of it,
// grow with the degree times the number of primes: a 77-byte file must not
// ask for gigabytes.
bool withinLargestPreset(const Parameter &parameter) {
    return parameter.degree * (parameter.chain_length + parameter.num_tp) <=
           kLargestPresetPolynomialWords;
}

// The file keeps only the preset and sizes, so a preset context is rebuilt
// with the preset's own degree and transform type. A variant with a doubled
// degree or cyclic transforms would come back as a different ring, and a
// custom context larger than a file may state would not come back at all.
void checkReproducible(const ContextContent &content) {
    const Parameter &parameter = content.getParameter();
    if (parameter.preset == ParameterPreset::CUSTOM) {
        if (!withinLargestPreset(parameter))
            throw RuntimeException(kSaveCustomTooLarge);
        return;
    }
    const Parameter rebuilt(parameter.preset);
    const NttType expected =
        rebuilt.re_remove_i ? NttType::NEGACYCLIC_SQUARE_4N : NttType::NEGACYCLIC;
    bool same = rebuilt.degree == parameter.degree;
    for (NttType type : content.getNttTypes())
        same = same && type == expected;
    if (!same)
        throw RuntimeException(
            "[saveContextToFile] A context with a doubled degree or cyclic transforms "
            "cannot be saved to a context file");
}

} // namespace

void saveContextToFile(const std::shared_ptr<ContextContent> &ctx, const std::string &path) {
    if (!ctx)
        throw RuntimeException(kNullContextMessage);
    checkReproducible(*ctx);
    const Parameter &parameter = ctx->getParameter();
    ContextFileFields fields;
    fields.preset = static_cast<std::uint32_t>(parameter.preset);
    fields.log_degree = parameter.log_degree;
    fields.encryption_level = parameter.encryption_level;
    fields.gadget_rank = parameter.gadget_rank;
    fields.log_bpsize = parameter.log_bpsize;
    fields.log_tpsize = parameter.log_tpsize;
    fields.log_qpsize = parameter.log_qpsize;
    fields.chain_length = parameter.chain_length;
    fields.rank = parameter.rank;
    fields.num_secret = parameter.num_secret;

    Serialize::save(path, fields);
}

namespace {

// The context a record read from a context file states, or nothing when the
// record is not a context file's: the sizes every context of its preset has
// (a multi-secret variant keeps them; its secrets, rank and bit sizes are its
// own), or for a custom record an encryption level one below the chain
// length, as saveContextToFile writes them. A file of another kind (a key
// file) fails here. Throws the messages of the record's sizes and
// kCustomTooLarge.
std::shared_ptr<ContextContent> contextOfRecord(const ContextFileFields &fields,
                                                const std::set<Device> &devices) {
    const auto preset = static_cast<ParameterPreset>(fields.preset);
    if (preset == ParameterPreset::CUSTOM) {
        // A chain length out of range is left to the sizes' own check, which
        // names it.
        const bool length_in_range =
            fields.chain_length != 0 && fields.chain_length <= kMaxCustomChainLength;
        if (length_in_range && fields.encryption_level != fields.chain_length - 1)
            return nullptr;
        // The record alone first (its own messages on a size out of range),
        // then the ring it asks for, before anything is built.
        const Parameter record(fields.log_degree, fields.chain_length, fields.gadget_rank,
                               fields.log_bpsize, fields.log_qpsize, fields.log_tpsize, fields.rank,
                               fields.num_secret);
        if (!withinLargestPreset(record))
            throw RuntimeException(kCustomTooLarge);
        return std::make_shared<ContextContent>(
            fields.log_degree, fields.chain_length, fields.log_bpsize, fields.log_qpsize,
            fields.log_tpsize, fields.gadget_rank, fields.rank, fields.num_secret, devices);
    }
    const Parameter record(preset);
    if (fields.log_degree != record.log_degree ||
        fields.encryption_level != record.encryption_level ||
        fields.gadget_rank != record.gadget_rank || fields.chain_length != record.chain_length)
        return nullptr;
    return std::make_shared<ContextContent>(preset, devices);
}

} // namespace

std::shared_ptr<ContextContent> makeContextFromFile(const std::string &path,
                                                    const std::set<int> &cuda_ids) {
    ContextFileFields fields;
    Serialize::loadWholeFile(path, kNotAContextFile, fields);
    const std::set<Device> devices = cudaIdsToDevices(cuda_ids);
    // What the record states is judged as part of the file's reading, and
    // its refusals name the file.
    std::shared_ptr<ContextContent> context;
    Serialize::namingFile(path, [&] { context = contextOfRecord(fields, devices); });
    if (!context)
        throw RuntimeException(kNotAContextFile + path);
    return context;
}

} // namespace Quelt
