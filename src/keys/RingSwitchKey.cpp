/*
 * Gives access to a ring switch key, which is an evaluation key made empty for its context and
 * then filled by writing its limbs or by loading a record. The ax and bx getters check both
 * indices and mark the key as held before they hand out a limb to write through. Saving passes the
 * key straight to Serialize. Loading goes through RingSwitchRecordReader, which installs a record
 * only once its type tag and auxiliary index have both been accepted.
 */
#include "Quelt/RingSwitchKey.hpp"

#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "context/Polynomial.hpp"
#include "keys/EvaluationKeyAccess.hpp"
#include "keys/Serialize.hpp"

#include <stdexcept>

namespace Quelt {

namespace {

// The type tag that a ring switch record must carry; requireType refuses a record with any other
// tag.
constexpr char kRingSwitchType = 'w';

// The limb handed out for writing: the key holds a key from then on.
std::uint64_t *limbOf(EvaluationKey &key, const std::vector<Polynomial> &list, std::uint64_t i,
                      std::uint64_t j) {
    if (i >= list.size())
        throw std::out_of_range(RingSwitchKey::kPolynomialIndexOutOfRange);
    const Polynomial &poly = list[i];
    const std::uint64_t degree = poly.getDegree();
    // The limb count is the data size divided by the degree, so a degree of zero is refused before
    // the division; with degree 4 and 12 words, j may be 0 to 2 and j = 3 throws.
    if (degree == 0 || j >= poly.getData().size() / degree)
        throw std::out_of_range(RingSwitchKey::kPrimeIndexOutOfRange);
    detail::EvaluationKeyAccess::markHeld(key);
    // The list is const only as it is viewed here; the limb stays owned by the key and callers
    // write into it.
    return const_cast<std::uint64_t *>(poly.getLimb(j));
}

// A standalone evaluation-key form that must hold a ring switch key.
struct RingSwitchRecordReader {
    EvaluationKey &key;

    void load(cereal::PortableBinaryInputArchive &archive) {
        detail::EvaluationKeyRecord record = detail::EvaluationKeyAccess::read(key, archive);
        detail::EvaluationKeyAccess::requireType(record.type, kRingSwitchType);
        // install runs only after the type and the index have both passed.
        if (record.aux != 0)
            throw ValidationFailure("holds a ring switch key of index " +
                                    std::to_string(record.aux) +
                                    ", where a ring switch key has index 0");
        detail::EvaluationKeyAccess::install(key, std::move(record));
    }
};

} // namespace

RingSwitchKey::RingSwitchKey(const std::shared_ptr<ContextContent> &context)
    : key_(makeEmptyRingSwitchKey(context)) {}

void RingSwitchKey::to(const Device &device) { key_->removeExcept(device); }

bool RingSwitchKey::holdsKey() const { return key_->holdsKey(); }

std::uint64_t *RingSwitchKey::getAxPolyData(std::uint64_t i, std::uint64_t j,
                                            const Device &device) const {
    // The lists are read through a const view, while limbOf still takes the mutable key because
    // markHeld changes it.
    const EvaluationKey &key = *key_;
    return limbOf(*key_, detail::EvaluationKeyAccess::ax(key, device), i, j);
}

std::uint64_t *RingSwitchKey::getBxPolyData(std::uint64_t i, std::uint64_t j,
                                            const Device &device) const {
    const EvaluationKey &key = *key_;
    return limbOf(*key_, detail::EvaluationKeyAccess::bx(key, device), i, j);
}

void RingSwitchKey::save(std::ostream &stream) const { Serialize::save(stream, *key_); }
void RingSwitchKey::save(const std::string &path) const { Serialize::save(path, *key_); }

// The stream and path loads differ only in their source; both route the record through the same
// checking reader.
void RingSwitchKey::load(std::istream &stream) {
    RingSwitchRecordReader reader{*key_};
    Serialize::load(stream, reader);
}
void RingSwitchKey::load(const std::string &path) {
    RingSwitchRecordReader reader{*key_};
    Serialize::load(path, reader);
}

} // namespace Quelt
