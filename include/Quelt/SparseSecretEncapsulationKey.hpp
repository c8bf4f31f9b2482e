#pragma once

#include "Quelt/Device.hpp"
#include "Quelt/EvaluationKey.hpp"

#include <iosfwd>
#include <memory>
#include <string>

namespace Quelt {

// The pair of switching keys of sparse-secret encapsulation between a context
// and its sparse companion: the DTS part (type 's') over the sparse context
// and the STD part (type 's') over the main context, each with the gadget
// rank of its own context.
//
// The key holds a key when both parts do (EvaluationKey::holdsKey): the
// two-context constructor makes parts that hold none until the key generator
// fills them, a load installs a record, or a caller takes their lists for
// writing. Bootstrapping refuses a key that holds none as a missing one, and
// save refuses it before writing anything. Not copyable.
class SparseSecretEncapsulationKey {
public:
    static constexpr const char *kSaveEmpty =
        "[SparseSecretEncapsulationKey] The key holds no key: generate or load it before saving "
        "it";

    // Builds the DTS part over `sparseContext` first, then the STD part over
    // `context`, as EvaluationKey(context, 's', 0, 0) does; throws what that
    // constructor throws.
    SparseSecretEncapsulationKey(const std::shared_ptr<ContextContent> &context,
                                 const std::shared_ptr<ContextContent> &sparseContext);
    // Two keys without a context, to receive a load.
    SparseSecretEncapsulationKey();
    ~SparseSecretEncapsulationKey();

    SparseSecretEncapsulationKey(const SparseSecretEncapsulationKey &) = delete;
    SparseSecretEncapsulationKey &operator=(const SparseSecretEncapsulationKey &) = delete;

    // Whether both parts hold a key.
    bool holdsKey() const { return dts_part_.holdsKey() && std_part_.holdsKey(); }

    EvaluationKey &getDTSPart() { return dts_part_; }
    const EvaluationKey &getDTSPart() const { return dts_part_; }
    EvaluationKey &getSTDPart() { return std_part_; }
    const EvaluationKey &getSTDPart() const { return std_part_; }

    // copyTo (removeExcept) of the DTS part, then of the STD part; throws as
    // EvaluationKey::copyTo.
    void copyTo(const Device &device);
    void removeExcept(const Device &device);

    // The record, after the byte-order byte: the evaluation-key record of the
    // DTS part, then that of the STD part. Throws RuntimeException kSaveEmpty
    // before writing anything when a part holds no key but has polynomials
    // (a key made by the two-context constructor and never filled); two
    // parts without polynomials (made to receive a load) write empty
    // records.
    void save(cereal::PortableBinaryOutputArchive &archive) const;
    // Reads both records, each checked as EvaluationKey::load checks it
    // against its own part, and installs them only when both are valid: a
    // failure in either leaves both parts unchanged. A short record raises
    // cereal::Exception (a std::runtime_error, see Quelt/Exception.hpp).
    void load(cereal::PortableBinaryInputArchive &archive);

private:
    EvaluationKey dts_part_;
    EvaluationKey std_part_;
};

// A new key as the two-context constructor makes it.
std::unique_ptr<SparseSecretEncapsulationKey>
makeEmptySparseSecretEncapsulationKey(const std::shared_ptr<ContextContent> &context,
                                      const std::shared_ptr<ContextContent> &sparseContext);

// The byte-order byte and the record on a stream; loads behave as
// SparseSecretEncapsulationKey::load.
void save(const SparseSecretEncapsulationKey &key, std::ostream &stream);
void load(SparseSecretEncapsulationKey &key, std::istream &stream);

namespace Serialize {
// The same on a stream or a file. The path forms throw RuntimeException
// "Cannot open file <path>" when the file cannot be opened. Saves refuse a
// key as save(archive) does, before the byte-order byte is written or a file
// opened.
void save(std::ostream &stream, const SparseSecretEncapsulationKey &key);
void save(const std::string &path, const SparseSecretEncapsulationKey &key);
void load(std::istream &stream, SparseSecretEncapsulationKey &key);
void load(const std::string &path, SparseSecretEncapsulationKey &key);
} // namespace Serialize

} // namespace Quelt
