#include "Quelt/EvaluationKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "foundation/WordReduction.hpp"
#include "keys/EvaluationKeyAccess.hpp"
#include "keys/Serialize.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace Quelt {

namespace {

using PolynomialList = EvaluationKey::PolynomialList;

// Readers index the bodies of a multi-secret key k * D + j, so such a key must
// hold every digit.
void checkCut(std::uint64_t numSecret, std::uint64_t gadgetRank, std::uint64_t dnum) {
    if (numSecret > 1 && dnum != 0 && dnum < gadgetRank)
        throw RuntimeException(EvaluationKey::kMultiSecretCut);
}

bool sameShape(const Polynomial &a, const Polynomial &b) {
    return a.getDegree() == b.getDegree() && a.getChainLength() == b.getChainLength() &&
           a.getSize() == b.getSize() && a.getLevel() == b.getLevel() &&
           a.isModUp() == b.isModUp() && a.isNTT() == b.isNTT() && a.getPrimes() == b.getPrimes();
}

// Appends `count` stored polynomials to `list`, each checked against the
// context (or, without one, in itself) and against the first polynomial of
// `shapes`. The list grows as records arrive, so that a damaged count runs
// into the end of the stream.
void readPolynomials(cereal::PortableBinaryInputArchive &archive,
                     const std::shared_ptr<ContextContent> &context, std::uint64_t count,
                     const PolynomialList &shapes, PolynomialList &list) {
    for (std::uint64_t i = 0; i < count; ++i) {
        // Seeded masks are regenerated only once the whole record is checked.
        constexpr auto defer = Polynomial::Seeded::Defer;
        Polynomial poly = context ? Polynomial::read(archive, context, defer)
                                  : Polynomial::readWithoutContext(archive, defer);
        if (!poly.isModUp() || !poly.isNTT() || (!shapes.empty() && !sameShape(poly, shapes[0])))
            throw RuntimeException(EvaluationKey::kLoadShape);
        list.push_back(std::move(poly));
    }
}

// Refuses a stored body count that does not fit `context` (S secrets,
// gadget rank D). A multi-secret copy of a context shares its identity hash,
// so a key of one copy passes the hash check of another: the record is said
// to hold a key of S' secrets, S' other than S, where its body count is what
// such a key of the context's gadget rank holds (1 to D bodies: one secret,
// else S' x D) and the rest of the record reads whole as one (D masks when S'
// > 1, masks x S' bodies, every polynomial of the context's shape):
// ValidationFailure "holds a key of S' secrets; this context has S" with
// the message kLoadCounts. Any other record throws kLoadCounts.
[[noreturn]] void refuseBodyCount(cereal::PortableBinaryInputArchive &archive,
                                  const std::shared_ptr<ContextContent> &context,
                                  std::uint64_t bodies) {
    const std::uint64_t gadgetRank = Quelt::getGadgetRank(context);
    const std::uint64_t numSecret = getNumSecret(context);
    std::uint64_t stored = 0;
    if (bodies >= 1 && bodies <= gadgetRank)
        stored = 1;
    else if (gadgetRank != 0 && bodies > gadgetRank && bodies % gadgetRank == 0)
        stored = bodies / gadgetRank;
    if (stored == 0 || stored == numSecret)
        throw RuntimeException(EvaluationKey::kLoadCounts);
    try {
        PolynomialList bx;
        PolynomialList ax;
        readPolynomials(archive, context, bodies, bx, bx);
        std::uint64_t masks = 0;
        archive(masks);
        if (masks == 0 || masks > gadgetRank || (stored != 1 && masks != gadgetRank) ||
            masks * stored != bodies)
            throw RuntimeException(EvaluationKey::kLoadCounts);
        readPolynomials(archive, context, masks, bx, ax);
    } catch (const RuntimeException &) {
        throw RuntimeException(EvaluationKey::kLoadCounts);
    } catch (const cereal::Exception &) {
        throw RuntimeException(EvaluationKey::kLoadCounts);
    }
    const auto secrets = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " secret" : " secrets");
    };
    throw ValidationFailure("holds a key of " + secrets(stored) + "; this context has " +
                                std::to_string(numSecret),
                            EvaluationKey::kLoadCounts);
}

} // namespace

EvaluationKey::EvaluationKey(const std::shared_ptr<ContextContent> &context, char type,
                             std::uint64_t aux, std::uint64_t dnum)
    : context_(context), type_(type), aux_(aux), dnum_(dnum), ax_(PolynomialList{}),
      bx_(PolynomialList{}) {
    const std::uint64_t gadgetRank = Quelt::getGadgetRank(context);
    const std::uint64_t numSecret = getNumSecret(context);
    checkCut(numSecret, gadgetRank, dnum);
    context_hash_ = context->getHash();

    const std::uint64_t digits = dnum == 0 || dnum > gadgetRank ? gadgetRank : dnum;
    PolynomialList &ax = ax_.at(kHostDevice);
    PolynomialList &bx = bx_.at(kHostDevice);
    ax.reserve(digits);
    bx.reserve(digits * numSecret);
    for (std::uint64_t i = 0; i < digits; ++i) {
        ax.emplace_back(context, true, true);
        for (std::uint64_t k = 0; k < numSecret; ++k)
            bx.emplace_back(context, true, true);
    }
}

EvaluationKey::EvaluationKey() : ax_(PolynomialList{}), bx_(PolynomialList{}) {}

EvaluationKey::~EvaluationKey() = default;

std::uint64_t EvaluationKey::getGadgetRank() const { return ax_.at(kHostDevice).size(); }

PolynomialList::iterator EvaluationKey::getAxIter(const Device &device) {
    detail::EvaluationKeyAccess::markHeld(*this);
    return ax_.at(device).begin();
}
PolynomialList::const_iterator EvaluationKey::getAxIter(const Device &device) const {
    return ax_.at(device).cbegin();
}
PolynomialList::iterator EvaluationKey::getBxIter(const Device &device) {
    detail::EvaluationKeyAccess::markHeld(*this);
    return bx_.at(device).begin();
}
PolynomialList::const_iterator EvaluationKey::getBxIter(const Device &device) const {
    return bx_.at(device).cbegin();
}

void EvaluationKey::copyTo(const Device &device) {
    ax_.copyFromAnyDeviceTo(device);
    bx_.copyFromAnyDeviceTo(device);
}

void EvaluationKey::removeExcept(const Device &device) {
    ax_.removeExcept(device);
    bx_.removeExcept(device);
}

void EvaluationKey::resizeDnumForRotkey(std::uint64_t dnum) {
    PolynomialList &ax = ax_.at(kHostDevice);
    PolynomialList &bx = bx_.at(kHostDevice);
    const std::uint64_t gadgetRank = Quelt::getGadgetRank(context_);
    const std::uint64_t numSecret = getNumSecret(context_);
    checkCut(numSecret, gadgetRank, dnum);

    // Only single-secret keys get here with a cut, so the bodies of the kept
    // digits are the first ones.
    const std::uint64_t keep = dnum == 0 || dnum >= gadgetRank ? gadgetRank : dnum;
    if (ax.size() > keep) {
        ax.erase(ax.begin() + static_cast<std::ptrdiff_t>(keep), ax.end());
        const std::uint64_t bodies = std::min<std::uint64_t>(bx.size(), keep * numSecret);
        bx.erase(bx.begin() + static_cast<std::ptrdiff_t>(bodies), bx.end());
    }
    // A key already cut below the request can serve no more than it holds.
    dnum_ = ax.size() == gadgetRank ? dnum : ax.size();
}

void EvaluationKey::serializeInternal(cereal::PortableBinaryOutputArchive &archive) const {
    detail::EvaluationKeyAccess::requireHeldForSave(*this);
    const PolynomialList &bx = bx_.at(kHostDevice);
    const PolynomialList &ax = ax_.at(kHostDevice);
    Verifier::saveKeyForm(archive, ObjectCode::EVALUATION_KEY, context_hash_);
    archive(static_cast<std::uint8_t>(type_), aux_);
    archive(static_cast<std::uint64_t>(bx.size()));
    for (const Polynomial &poly : bx)
        poly.save(archive);
    archive(static_cast<std::uint64_t>(ax.size()));
    for (const Polynomial &poly : ax)
        poly.save(archive);
}

void EvaluationKey::load(cereal::PortableBinaryInputArchive &archive) {
    detail::EvaluationKeyAccess::install(*this, detail::EvaluationKeyAccess::read(*this, archive));
}

namespace detail {

EvaluationKeyRecord EvaluationKeyAccess::read(const EvaluationKey &key,
                                              cereal::PortableBinaryInputArchive &archive) {
    return read(archive, key.context_, true);
}

namespace {

// What a key type letter stands for, with its article.
std::string evaluationKeyKind(char type) {
    switch (type) {
    case 'm':
        return "a multiplication key";
    case 'c':
        return "a conjugation key";
    case 'r':
        return "a rotation key";
    case 's':
        return "a sparse secret encapsulation key";
    case 'w':
        return "a ring switch key";
    case 'p':
        return "a ModPack key";
    case 'z':
        return "an MStoSS key";
    case 'x':
        return "an SStoMS key";
    case 'i':
        return "an IncreaseNS key";
    default:
        return "an evaluation key of unknown type " +
               std::to_string(static_cast<unsigned>(static_cast<unsigned char>(type)));
    }
}

} // namespace

EvaluationKeyRecord EvaluationKeyAccess::read(cereal::PortableBinaryInputArchive &archive,
                                              const std::shared_ptr<ContextContent> &context,
                                              bool compareHash, const char *mismatch,
                                              char expectedType,
                                              std::optional<std::uint64_t> expectedAux) {
    EvaluationKeyRecord record;
    record.hash = Verifier::loadKeyForm(archive, ObjectCode::EVALUATION_KEY,
                                        context ? std::optional<std::uint64_t>(context->getHash())
                                                : std::nullopt);
    const bool validation = std::string_view(mismatch) == Verifier::kValidationFailed;
    if (context && compareHash && record.hash != context->getHash()) {
        if (validation)
            refuseOtherContext(archive, record.hash, context->getHash());
        throw RuntimeException(mismatch);
    }
    std::uint8_t type = 0;
    archive(type, record.aux);
    record.type = static_cast<char>(type);
    if (expectedType != 0 && record.type != expectedType) {
        if (validation)
            requireType(record.type, expectedType);
        throw RuntimeException(mismatch);
    }
    if (expectedAux && record.aux != *expectedAux) {
        if (validation)
            throw ValidationFailure(
                record.type == 'r'
                    ? "holds the rotation key of index " + std::to_string(record.aux) +
                          ", not of index " + std::to_string(*expectedAux)
                    : "holds " + evaluationKeyKind(record.type) + " of index " +
                          std::to_string(record.aux) + ", where " + evaluationKeyKind(record.type) +
                          " has index " + std::to_string(*expectedAux));
        throw RuntimeException(mismatch);
    }
    readLists(archive, context, record);
    return record;
}

void EvaluationKeyAccess::refuseOtherContext(cereal::PortableBinaryInputArchive &archive,
                                             std::uint64_t hash, std::uint64_t expectedHash) {
    // The header alone is no proof: a record of another kind may begin with
    // a small number where the code stands. Only a record that reads whole
    // as an evaluation key of no context is said to be one.
    try {
        EvaluationKeyRecord rest;
        std::uint8_t type = 0;
        archive(type, rest.aux);
        readLists(archive, nullptr, rest);
    } catch (const RuntimeException &) {
        throw ValidationFailure("is not an evaluation key");
    } catch (const cereal::Exception &) {
        throw ValidationFailure("is not an evaluation key");
    }
    Verifier::requireHash(hash, expectedHash, ObjectCode::EVALUATION_KEY);
    throw RuntimeException(Verifier::kValidationFailed);
}

void EvaluationKeyAccess::readLists(cereal::PortableBinaryInputArchive &archive,
                                    const std::shared_ptr<ContextContent> &context,
                                    EvaluationKeyRecord &record) {
    std::uint64_t bodies = 0;
    archive(bodies);
    std::uint64_t numSecret = 0;
    if (context) {
        // Bodies come first: masks x S of them, for 1 to D masks (all D when
        // S > 1). Checked before anything is allocated.
        numSecret = getNumSecret(context);
        if (numSecret == 0)
            throw RuntimeException(EvaluationKey::kLoadCounts);
        if (!countsFit(bodies, bodies / numSecret, context))
            refuseBodyCount(archive, context, bodies);
        record.bx.reserve(bodies);
    } else if (bodies == 0) {
        throw RuntimeException(EvaluationKey::kLoadCounts);
    }
    readPolynomials(archive, context, bodies, record.bx, record.bx);

    std::uint64_t masks = 0;
    archive(masks);
    if (context ? !countsFit(bodies, masks, context) : masks == 0 || bodies % masks != 0)
        throw RuntimeException(EvaluationKey::kLoadCounts);
    record.ax.reserve(masks);
    readPolynomials(archive, context, masks, record.bx, record.ax);
    regenerateSeeded(record, context != nullptr);
}

void EvaluationKeyAccess::regenerateSeeded(EvaluationKeyRecord &record, bool contextBound) {
    // Without a context nothing bounds a seed's residues but the record
    // itself: the seeded polynomials may take no more words than the stored
    // ones that arrived, so a refused or accepted load allocates at most a
    // small multiple of its input. (A generated key stores its bodies and
    // seeds at most as many masks, all of one shape.)
    std::uint64_t stored = 0;
    std::uint64_t seeded = 0;
    for (const PolynomialList *list : {&record.bx, &record.ax})
        for (const Polynomial &poly : *list) {
            if (poly.isRegenerationDeferred())
                seeded += poly.getRegeneratedWords();
            else
                stored += poly.getData().size();
        }
    if (!contextBound && seeded > stored)
        throw RuntimeException(EvaluationKey::kLoadSeeded);
    for (PolynomialList *list : {&record.bx, &record.ax})
        for (Polynomial &poly : *list)
            poly.regenerateDeferred();
}

bool EvaluationKeyAccess::countsFit(std::uint64_t bodies, std::uint64_t masks,
                                    const std::shared_ptr<ContextContent> &context) {
    const std::uint64_t numSecret = getNumSecret(context);
    const std::uint64_t gadgetRank = Quelt::getGadgetRank(context);
    const std::optional<std::uint64_t> expected = utils::checkedProduct(masks, numSecret);
    return masks >= 1 && masks <= gadgetRank && (numSecret == 1 || masks == gadgetRank) &&
           expected && *expected == bodies;
}

bool EvaluationKeyAccess::fits(const EvaluationKey &key,
                               const std::shared_ptr<ContextContent> &context) {
    if (!context || key.context_hash_ != context->getHash() || !key.ax_.contains(kHostDevice) ||
        !key.bx_.contains(kHostDevice))
        return false;
    const PolynomialList &ax = key.ax_.at(kHostDevice);
    const PolynomialList &bx = key.bx_.at(kHostDevice);
    if (!countsFit(bx.size(), ax.size(), context))
        return false;
    const std::uint64_t degree = Quelt::getDegree(context);
    const std::uint64_t length = getLength(context);
    const std::uint64_t size = length + getNumTP(context);
    auto fitsShape = [&](const Polynomial &p) {
        return p.isModUp() && p.isNTT() && p.getDegree() == degree &&
               p.getChainLength() == length && p.getSize() == size &&
               p.getData().size() / degree >= size;
    };
    return std::all_of(ax.begin(), ax.end(), fitsShape) &&
           std::all_of(bx.begin(), bx.end(), fitsShape);
}

void EvaluationKeyAccess::install(EvaluationKey &key, EvaluationKeyRecord &&record) {
    install(key, std::move(record), key.context_);
}

void EvaluationKeyAccess::install(EvaluationKey &key, EvaluationKeyRecord &&record,
                                  const std::shared_ptr<ContextContent> &context) {
    const std::uint64_t masks = record.ax.size();
    const std::uint64_t dnum = context && masks < Quelt::getGadgetRank(context) ? masks : 0;
    key.ax_.resetTo(kHostDevice, std::move(record.ax));
    key.bx_.resetTo(kHostDevice, std::move(record.bx));
    key.context_hash_ = record.hash;
    key.type_ = record.type;
    key.aux_ = record.aux;
    key.dnum_ = dnum;
    markHeld(key);
}

std::shared_ptr<EvaluationKey>
EvaluationKeyAccess::made(EvaluationKeyRecord &&record,
                          const std::shared_ptr<ContextContent> &context) {
    auto key = std::make_shared<EvaluationKey>();
    installOver(*key, std::move(record), context);
    return key;
}

void EvaluationKeyAccess::installOver(EvaluationKey &key, EvaluationKeyRecord &&record,
                                      const std::shared_ptr<ContextContent> &context) {
    install(key, std::move(record), context);
    key.context_ = context;
}

void EvaluationKeyAccess::markHeld(EvaluationKey &key) {
    // Only a key that holds none is written, so that concurrent switches with
    // a held key only read the flag.
    if (!key.holds_key_.load(std::memory_order_relaxed))
        key.holds_key_.store(true, std::memory_order_relaxed);
}

bool EvaluationKeyAccess::savable(const EvaluationKey &key) {
    // A key without polynomials (made to receive a load) has no residue to
    // leak; its record, with no mask, is one no load accepts.
    const bool hasResidues = (key.ax_.contains(kHostDevice) && !key.ax_.at(kHostDevice).empty()) ||
                             (key.bx_.contains(kHostDevice) && !key.bx_.at(kHostDevice).empty());
    return key.holdsKey() || !hasResidues;
}

void EvaluationKeyAccess::requireType(char type, char expected) {
    if (type != expected)
        throw ValidationFailure("holds " + evaluationKeyKind(type) + ", not " +
                                evaluationKeyKind(expected));
}

void EvaluationKeyAccess::requireHeldForSave(const EvaluationKey &key) {
    if (!savable(key))
        throw RuntimeException(EvaluationKey::kSaveEmpty);
}

} // namespace detail

std::unique_ptr<EvaluationKey> makeEmptyMultKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'm', 0, 0);
}
std::unique_ptr<EvaluationKey> makeEmptyRotKey(const std::shared_ptr<ContextContent> &context,
                                               std::uint64_t rotIdx, std::uint64_t dnum) {
    return std::make_unique<EvaluationKey>(context, 'r', rotIdx, dnum);
}
std::unique_ptr<EvaluationKey>
makeEmptyRingSwitchKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'w', 0, 0);
}
std::unique_ptr<EvaluationKey> makeEmptyConjKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'c', 0, 0);
}
std::unique_ptr<EvaluationKey> makeEmptyModPackKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'p', 0, 0);
}
std::unique_ptr<EvaluationKey> makeEmptyMStoSSKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'z', 0, 0);
}
std::unique_ptr<EvaluationKey> makeEmptySStoMSKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'x', 0, 0);
}
std::unique_ptr<EvaluationKey>
makeEmptyIncreaseNSKey(const std::shared_ptr<ContextContent> &context) {
    return std::make_unique<EvaluationKey>(context, 'i', 0, 0);
}

void save(const EvaluationKey &key, std::ostream &stream) { Serialize::save(stream, key); }

// The standalone forms refuse a key that holds none before the byte-order
// byte is written.
void load(EvaluationKey &key, std::istream &stream) { Serialize::load(stream, key); }

void Serialize::save(std::ostream &stream, const EvaluationKey &key) {
    Quelt::detail::EvaluationKeyAccess::requireHeldForSave(key);
    Serialize::save<EvaluationKey>(stream, key);
}
void Serialize::save(const std::string &path, const EvaluationKey &key) {
    Quelt::detail::EvaluationKeyAccess::requireHeldForSave(key);
    Serialize::save<EvaluationKey>(path, key);
}
void Serialize::load(std::istream &stream, EvaluationKey &key) {
    Serialize::load<EvaluationKey>(stream, key);
}
void Serialize::load(const std::string &path, EvaluationKey &key) {
    Serialize::load<EvaluationKey>(path, key);
}

} // namespace Quelt
