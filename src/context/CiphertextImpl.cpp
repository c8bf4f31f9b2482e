#include "context/CiphertextImpl.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/Validators.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "keys/Serialize.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quelt {

namespace {

// Polynomials of a new ciphertext: one per part of the secret (rank x number
// of secrets) plus one.
std::uint64_t newPolyCount(const std::shared_ptr<ContextContent> &context,
                           const char *multiSecretMLWE) {
    const std::uint64_t rank = getRank(context);
    const std::uint64_t secrets = getNumSecret(context);
    if (rank != 1 && secrets != 1)
        throw RuntimeException(multiSecretMLWE);
    return rank * secrets + 1;
}

// The kinds other than a module ciphertext of the context's rank whose
// ciphertexts hold `count` polynomials, as the end of a module load refusal.
std::string kindsHolding(std::uint64_t count) {
    const std::string n = std::to_string(count - 1);
    std::vector<std::string> kinds;
    kinds.emplace_back(count == 2 ? "a ring ciphertext (Ciphertext)"
                                  : "a ring product before relinearisation (Ciphertext)");
    kinds.push_back("a multi-secret ciphertext of " + n + (count == 2 ? " body" : " bodies") +
                    " (CiphertextMSRLWE)");
    return ": the record is " + kinds[0] + " or " + kinds[1];
}

} // namespace

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) bool holdsPolyCount(const ContextContent &context,
                                                           std::uint64_t count) {
    if constexpr (ET == EncryptionType::RLWE)
        return count >= 2;
    else
        return count == context.getParameter().rank + 1;
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) std::string
    polyCountClause(const ContextContent &context, std::uint64_t count) {
    const std::string holds = "holds " + std::to_string(count) +
                              (count == 1 ? " polynomial" : " polynomials") + ", which ";
    if constexpr (ET == EncryptionType::RLWE) {
        return holds + "a ring ciphertext never holds (2 or more)";
    } else {
        const std::uint64_t rank = context.getParameter().rank;
        return holds + "a module ciphertext of rank " + std::to_string(rank) + " never holds (" +
               std::to_string(rank + 1) + ")";
    }
}

template <EncryptionType ET>
requires(ET != EncryptionType::MSRLWE) void requirePolyCount(const ContextContent &context,
                                                             std::uint64_t count,
                                                             const char *function,
                                                             const char *operand) {
    if (!holdsPolyCount<ET>(context, count))
        throw RuntimeException(std::string("[") + function + "] The " + operand + " " +
                               polyCountClause<ET>(context, count));
}

template bool holdsPolyCount<EncryptionType::MLWE>(const ContextContent &, std::uint64_t);
template bool holdsPolyCount<EncryptionType::RLWE>(const ContextContent &, std::uint64_t);
template std::string polyCountClause<EncryptionType::MLWE>(const ContextContent &, std::uint64_t);
template std::string polyCountClause<EncryptionType::RLWE>(const ContextContent &, std::uint64_t);
template void requirePolyCount<EncryptionType::MLWE>(const ContextContent &, std::uint64_t,
                                                     const char *, const char *);
template void requirePolyCount<EncryptionType::RLWE>(const ContextContent &, std::uint64_t,
                                                     const char *, const char *);

namespace {

constexpr const char *kStoredSeedAt =
    "[Ciphertext] The stored ciphertext holds a seed in polynomial ";

// Whether polynomial `index` of a stored ciphertext of `count` polynomials is
// a uniformly random mask of its kind: polynomial 1 of a ring ciphertext,
// polynomials 1 to rank of a module one, the last of a multi-secret one.
// Only a mask may travel as a seed.
template <EncryptionType ET>
bool isMask(const ContextContent &context, std::uint64_t count, std::uint64_t index) {
    if constexpr (ET == EncryptionType::RLWE)
        return index == 1;
    else if constexpr (ET == EncryptionType::MLWE)
        return index >= 1 && index <= context.getParameter().rank;
    else
        return index + 1 == count;
}

// Where the kind holds its seeds, as the end of a load refusal.
template <EncryptionType ET>
std::string maskClause(const ContextContent &context, std::uint64_t count) {
    if constexpr (ET == EncryptionType::RLWE) {
        return "a ring ciphertext holds one only in its mask (polynomial 1)";
    } else if constexpr (ET == EncryptionType::MLWE) {
        const std::string rank = std::to_string(context.getParameter().rank);
        return "a module ciphertext of rank " + rank +
               (rank == "1" ? " holds one only in its mask (polynomial 1)"
                            : " holds seeds only in its masks (polynomials 1 to " + rank + ")");
    } else {
        const std::string bodies = std::to_string(count - 1);
        return "a multi-secret ciphertext of " + bodies + (count == 2 ? " body" : " bodies") +
               " holds one only in its mask (polynomial " + bodies + ")";
    }
}

// A seed regenerates a whole polynomial from 1 KiB of record, so the seeds of
// a stored ciphertext are judged, together with the rest of the record,
// before any is regenerated: a seed outside the masks is refused.
template <EncryptionType ET>
void requireSeedsInMasks(const ContextContent &context, const PolynomialVector &polys) {
    const std::uint64_t count = polys.getSize();
    for (std::uint64_t i = 0; i < count; ++i)
        if (polys.getPoly(i).hasGerm() && !isMask<ET>(context, count, i))
            throw RuntimeException(kStoredSeedAt + std::to_string(i) + ": " +
                                   maskClause<ET>(context, count));
}

} // namespace

template <EncryptionType ET>
CiphertextImpl<ET>::CiphertextImpl(const std::shared_ptr<ContextContent> &context, bool modUp,
                                   bool isNTT, bool zeroed)
    : context_(context), log_slots_(getLogFullSlots(context)), rescale_counter_(0),
      encoding_type_(EncodingType::SLOT),
      polys_(context, newPolyCount(context, kMultiSecretMLWE), modUp, isNTT) {
    if (zeroed)
        for (Polynomial &poly : polys_.getPolys())
            poly.fillZero();
}

template <EncryptionType ET>
CiphertextImpl<ET>::CiphertextImpl(const std::shared_ptr<ContextContent> &context,
                                   const CiphertextImpl &other, bool scales)
    : context_(context), log_slots_(getLogFullSlots(context)), rescale_counter_(0),
      encoding_type_(other.encoding_type_), polys_(context, 0, false, false) {
    const PolynomialVector &source = other.polys_;
    const bool modUp = source.isModUp();
    const bool ntt = source.isNTT();
    const std::uint64_t count = source.getSize();
    if (count < 2)
        throw RuntimeException(kSizeTooSmall);
    const std::uint64_t level = source.getLevel();
    const std::uint64_t length = getLength(context);
    if (level >= length)
        throw RuntimeException(kLevelDoesNotFit);
    const std::uint64_t degree = Quelt::getDegree(context);
    // Only the limbs in use travel: limbs 0..level, or the whole mod-up
    // layout. A source array may hold more (a polynomial regenerated from its
    // seed below its top level spans every prime of its own chain).
    const std::uint64_t words = (modUp ? length + getNumTP(context) : level + 1) * degree;
    for (const Polynomial &poly : source.getPolys()) {
        if (poly.getDegree() != degree)
            throw RuntimeException(kDegreeMismatch);
        if (modUp &&
            (poly.getChainLength() != length || poly.getSize() != length + getNumTP(context)))
            throw RuntimeException(kModUpChainMismatch);
        if (poly.getData().size() < words)
            throw RuntimeException(kMissingLimbs);
    }
    // The residues are taken word for word: the new context must read them as
    // the same ring elements (transforms and primes of the limbs in use) and
    // the message at the same scale.
    ContextUse use = ContextUse::message(level, modUp);
    use.scales = scales;
    const ContextDifference difference = compareContexts(other.context_.get(), context.get(), use);
    if (difference.kind == ContextDifference::Kind::TRANSFORM)
        throw RuntimeException(kTransformMismatch);
    if (difference)
        throw RuntimeException(difference.message(kIncompatibleContext));
    checkRescaleCounter(other.getRescaleCounter(), level);

    PolynomialVector copy(context, count, modUp, ntt);
    copy.setLevel(level);
    copy.to(source.getDevice());
    for (std::uint64_t i = 0; i < count; ++i) {
        DeviceSpecificArray<std::uint64_t> &target = copy.getPoly(i).getData();
        const DeviceSpecificArray<std::uint64_t> &from = source.getPoly(i).getData();
        detail::copyBetweenDevices(target.getData(), target.getDevice(), from.getData(),
                                   from.getDevice(), words * sizeof(std::uint64_t),
                                   target.getStream());
    }
    polys_ = std::move(copy);
    log_slots_ = other.log_slots_;
    rescale_counter_.setValue(other.getRescaleCounter());
}

template <EncryptionType ET>
CiphertextImpl<ET> &CiphertextImpl<ET>::operator=(const CiphertextImpl &other) {
    if (this == &other)
        return *this;
    polys_ = other.polys_;
    context_ = other.context_;
    log_slots_ = other.log_slots_;
    rescale_counter_ = other.rescale_counter_;
    encoding_type_ = other.encoding_type_;
    return *this;
}

template <EncryptionType ET>
void CiphertextImpl<ET>::setContext(const std::shared_ptr<ContextContent> &context) {
    if (context == context_)
        return;
    const ContextDifference difference = compareContexts(
        context_.get(), context.get(), ContextUse::message(polys_.getLevel(), polys_.isModUp()));
    if (difference)
        throw RuntimeException(difference.message(kIncompatibleContext));

    PolynomialVector rebound(context, 0, false, false);
    std::swap(rebound.getPolys(), polys_.getPolys());
    polys_ = std::move(rebound);
    context_ = context;
}

template <EncryptionType ET>
ParameterPreset CiphertextImpl<ET>::getParameterPreset() const {
    return Quelt::getParameterPreset(context_);
}

template <EncryptionType ET>
std::uint64_t CiphertextImpl<ET>::getGadgetRank() const {
    return Quelt::getGadgetRank(context_);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::setNumPoly(std::uint64_t n) {
    if (n <= 1)
        throw RuntimeException(kSizeTooSmall);
    const std::uint64_t before = polys_.getSize();
    polys_.setSize(n);
    // Added polynomials hold zero: their arrays were never written.
    for (std::uint64_t i = before; i < n; ++i)
        polys_.getPoly(i).fillZero();
}

template <EncryptionType ET>
std::uint64_t *CiphertextImpl<ET>::getPolyData(std::uint64_t i, std::uint64_t j) const {
    // The limbs belong to this ciphertext; kernels write through the pointer.
    return const_cast<std::uint64_t *>(polys_.getPoly(i).getLimb(j));
}

template <EncryptionType ET>
std::uint64_t CiphertextImpl<ET>::getNumberOfSlots() const {
    if (log_slots_ >= 64)
        throw RuntimeException(kLogSlotsTooLarge);
    return std::uint64_t{1} << log_slots_;
}

template <EncryptionType ET>
std::uint64_t CiphertextImpl<ET>::getNumSecret() const {
    const std::uint64_t polys = polys_.getSize();
    return std::min(Quelt::getNumSecret(context_), polys == 0 ? 0 : polys - 1);
}

template <EncryptionType ET>
std::uint64_t CiphertextImpl<ET>::getCurrentPrime() const {
    return context_->getPrimeModuli().getModulus(getLevel()).getPrime();
}

template <EncryptionType ET>
double CiphertextImpl<ET>::getCurrentScaleFactor() const {
    return context_->getScaleFactors().getScaleFactor(getLevel());
}

template <EncryptionType ET>
void CiphertextImpl<ET>::checkRescaleCounter(int value, std::uint64_t level) {
    if (level != 0 && static_cast<std::int64_t>(value) > static_cast<std::int64_t>(level))
        throw RuntimeException(kRescaleCounterAboveLevel);
    RescaleCounter::isValidRescaleCounter(value);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::setRescaleCounter(int value) {
    checkRescaleCounter(value, getLevel());
    rescale_counter_.setValue(value);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::transformAll(bool toNTT) {
    // Every polynomial is checked before the first one changes, so a refusal
    // leaves the ciphertext as it was.
    for (const Polynomial &poly : polys_.getPolys())
        if (poly.isNTT() == toNTT)
            throw RuntimeException(toNTT ? kAlreadyNTT : kAlreadyINTT);
    polys_.getDevice(); // the polynomials must share one device
    const PrimeModuli &chain = context_->getPrimeModuli();
    for (Polynomial &poly : polys_.getPolys()) {
        const std::uint64_t bound = poly.isModUp() ? poly.getSize() : poly.getLevel() + 1;
        const OutputModulusBoundValidator validator(0, bound);
        if (toNTT)
            chain.forwardNTT<OutputModulusBoundValidator, 1>(poly, poly, validator);
        else
            chain.backwardNTT<OutputModulusBoundValidator, 1>(poly, poly, validator);
    }
}

template <EncryptionType ET>
void CiphertextImpl<ET>::forwardNTT() {
    transformAll(true);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::backwardNTT() {
    transformAll(false);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::save(const std::string &path) const {
    requireSavable();
    Serialize::save(path, *this);
}
template <EncryptionType ET>
void CiphertextImpl<ET>::save(std::ostream &stream) const {
    requireSavable();
    Serialize::save(stream, *this);
}
template <EncryptionType ET>
void CiphertextImpl<ET>::requireSavable() const {
    // No record is written that a load of this kind would refuse.
    if constexpr (ET != EncryptionType::MSRLWE)
        requirePolyCount<ET>(*context_, polys_.getSize(), "Ciphertext", "ciphertext to save");
}
template <EncryptionType ET>
void CiphertextImpl<ET>::load(const std::string &path) {
    Serialize::load(path, *this);
}
template <EncryptionType ET>
void CiphertextImpl<ET>::load(std::istream &stream) {
    Serialize::load(stream, *this);
}

template <EncryptionType ET>
void CiphertextImpl<ET>::save(cereal::PortableBinaryOutputArchive &archive) const {
    Verifier::save(archive, context_->getHash(), ObjectCode::CIPHERTEXT);
    archive(log_slots_, static_cast<std::int32_t>(rescale_counter_.getValue()),
            static_cast<std::uint32_t>(encoding_type_));
    const std::uint64_t count = polys_.getSize();
    archive(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const Polynomial &poly = polys_.getPoly(i);
        // A seed is written only where a load takes one, and only while it
        // still regenerates the residues: an operation that wrote the
        // polynomial in place (an addition into its own operand) keeps a
        // seed that no longer describes it. Otherwise the residues go.
        if (poly.hasGerm() &&
            !(isMask<ET>(*context_, count, i) && poly.germRegeneratesResidues())) {
            Polynomial residues(poly);
            residues.disableGerm();
            residues.save(archive);
        } else {
            poly.save(archive);
        }
    }
}

template <EncryptionType ET>
void CiphertextImpl<ET>::load(cereal::PortableBinaryInputArchive &archive) {
    Verifier::load(archive, context_->getHash(), ObjectCode::CIPHERTEXT);
    std::uint64_t logSlots = 0;
    std::int32_t counter = 0;
    std::uint32_t encoding = 0;
    std::uint64_t count = 0;
    archive(logSlots, counter, encoding, count);
    if (encoding > static_cast<std::uint32_t>(EncodingType::COEFFICIENT))
        throw RuntimeException(kUnknownEncodingType);
    if (count < 2)
        throw RuntimeException(kSizeTooSmall);
    // A ciphertext of the context carries at most N/2 slots (coefficient
    // encoding included: 2^(log slots + 1) coefficients), and a multi-secret
    // one at most one body per secret besides its mask (fewer when it merges
    // fewer single-secret ciphertexts).
    if (logSlots > getLogFullSlots(context_))
        throw RuntimeException(kStoredLogSlots);
    if (ET == EncryptionType::MSRLWE && count > Quelt::getNumSecret(context_) + 1)
        throw RuntimeException(kStoredPolyCount);

    // The polynomials arrive in a vector of their own, each checked against
    // the context as it is read (its header before its residues are
    // allocated). The list grows only as records actually arrive, so a
    // damaged count runs into the end of the stream instead of reserving
    // memory for it. Seeds stay seeds until the whole record is judged.
    PolynomialVector fresh(context_, 0, false, false);
    for (std::uint64_t i = 0; i < count; ++i)
        fresh.getPolys().push_back(Polynomial::read(archive, context_, Polynomial::Seeded::Defer));
    fresh.isModUp();
    fresh.isNTT();
    checkRescaleCounter(counter, fresh.getLevel());
    // A sound record of another count than a module ciphertext of this rank
    // holds is another kind's: the form does not name its kind. (A damaged
    // count has run into the end of the stream above.) A ring ciphertext
    // holds any count from 2 up (a product holds one more polynomial per
    // power of the secret until it is relinearised), so no count tells a
    // ring record apart.
    if constexpr (ET == EncryptionType::MLWE)
        if (!holdsPolyCount<ET>(*context_, count))
            throw RuntimeException(kStoredCiphertext + polyCountClause<ET>(*context_, count) +
                                   kindsHolding(count));

    requireSeedsInMasks<ET>(*context_, fresh);
    for (Polynomial &poly : fresh.getPolys())
        poly.regenerateDeferred();

    polys_ = std::move(fresh);
    log_slots_ = logSlots;
    rescale_counter_.setValue(counter);
    encoding_type_ = static_cast<EncodingType>(encoding);
}

template class CiphertextImpl<EncryptionType::MLWE>;
template class CiphertextImpl<EncryptionType::RLWE>;
template class CiphertextImpl<EncryptionType::MSRLWE>;

} // namespace Quelt
