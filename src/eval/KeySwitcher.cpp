/*
 * Switches host polynomials from one key to another. An input is checked against the context's
 * prime chain, split into digits over the extended basis, multiplied by an evaluation key's mask
 * and body parts, and brought back to the base primes by FastBaseConv. modUpPQ produces the digits
 * that multEvalKey, multEvalKeyMSRLWE and keySwitchDigits consume. keySwitch, keySwitchRescale and
 * keySwitchSum instead do the decomposition and key product in one limb call. The limb routines
 * take raw pointers, so the entries that write through them validate shapes, reject or copy
 * operands that alias an output, and reshape the outputs first. Scratch comes from a small atomic
 * pool shared by all calls on one switcher, so concurrent calls each hold a workspace of their
 * own.
 */
#include "eval/KeySwitcher.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PolyIter.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/PrimeModuliInnerProduct.hpp"
#include "arith/Validators.hpp"
#include "context/CiphertextAccess.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "keys/EvaluationKeyAccess.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <optional>

namespace Quelt {

namespace {

// True when p has the context's degree and chain, and its array and prime
// list hold `limbs` limbs on the chain's primes.
bool fitsChain(const Polynomial &p, const std::vector<u64> &primes, u64 degree, u64 length,
               u64 limbs) {
    // The data size divided by the degree is the number of limbs the array can hold. With degree 8
    // and 24 words it holds 3, enough for limbs 3 but not 4. Checking both prime lists keeps the
    // std::equal below inside their bounds.
    if (p.getDegree() != degree || p.getChainLength() != length ||
        p.getData().size() / degree < limbs || p.getPrimes().size() < limbs ||
        primes.size() < limbs)
        return false;
    // Only the first `limbs` primes are compared, so a polynomial carrying more primes still fits
    // when its leading ones match.
    return std::equal(primes.begin(), primes.begin() + static_cast<std::ptrdiff_t>(limbs),
                      p.getPrimes().begin());
}

} // namespace

// Reusable scratch of one key switch (FastBaseConv::keySwitchLimbs).
struct KeySwitcher::Workspace {
    // Sized in words by keySwitchScratchWords; see takeWorkspace.
    explicit Workspace(u64 words) : scratch(words) {}
    DeviceSpecificArray<u64> scratch;
};

// A few workspace slots taken and refilled by atomic exchanges: a caller
// takes any filled slot or builds a workspace, and puts it back into any
// empty slot or frees it. Memory stays bounded by the slot count plus the
// callers running at once.
class KeySwitcher::WorkspacePool {
public:
    // At most four idle workspaces are parked. Callers beyond that build their own, and those are
    // freed when give finds no empty slot.
    static constexpr std::size_t kSlots = 4;

    WorkspacePool() = default;
    WorkspacePool(const WorkspacePool &) = delete;
    WorkspacePool &operator=(const WorkspacePool &) = delete;
    // Deletes whatever workspaces are still parked; an empty slot holds null, and deleting null
    // does nothing.
    ~WorkspacePool() {
        for (auto &slot : slots_)
            delete slot.load(std::memory_order_acquire);
    }

    // exchange empties a slot in the same atomic step that reads it, so two callers never receive
    // the same workspace. A null result means every slot was empty, and the caller builds a
    // workspace.
    std::unique_ptr<Workspace> take() {
        for (auto &slot : slots_)
            if (Workspace *w = slot.exchange(nullptr, std::memory_order_acq_rel))
                return std::unique_ptr<Workspace>(w);
        return nullptr;
    }

    // compare_exchange_strong fills a slot only while it is still null. On success the slot takes
    // ownership through release. When all slots are full, the loop ends and w frees the workspace.
    void give(std::unique_ptr<Workspace> w) {
        for (auto &slot : slots_) {
            Workspace *expected = nullptr;
            if (slot.compare_exchange_strong(expected, w.get(), std::memory_order_acq_rel)) {
                w.release();
                return;
            }
        }
    }

private:
    // Value-initialised to null pointers, so a new pool is empty and the first takes build
    // workspaces.
    std::array<std::atomic<Workspace *>, kSlots> slots_{};
};

namespace utils {

// An empty list throws instead of reading front(). Digits split between host and an accelerator
// throw kOperandDevicesMessage.
Device getCommonDeviceOrThrow(const std::vector<Polynomial> &v) {
    if (v.empty())
        throw RuntimeException(kEmptyOperandMessage);
    const Device device = v.front().getDevice();
    for (const Polynomial &p : v)
        if (p.getDevice() != device)
            throw RuntimeException(kOperandDevicesMessage);
    return device;
}

std::uint64_t dnum(const std::shared_ptr<ContextContent> &context, std::uint64_t level) {
    const u64 num_tp = getNumTP(context);
    if (num_tp == 0)
        throw RuntimeException(kNoTemporaryPrimeMessage);
    // The digit count is level / num_tp + 1, capped at the gadget rank. With 2 temporary primes,
    // level 5 gives 3, and a gadget rank of 2 lowers that to 2. A count of zero temporary primes
    // throws before the division.
    return std::min(level / num_tp + 1, getGadgetRank(context));
}

} // namespace utils

// The prime values are copied once so fitsChain never queries the context. The pool sits behind a
// pointer, so const methods can still take and give workspaces.
KeySwitcher::KeySwitcher(const std::shared_ptr<ContextContent> &context)
    : context_(context), base_conv_(context), decompose_data_(context),
      primes_(context->getPrimeValues()), pool_(std::make_unique<WorkspacePool>()) {}

KeySwitcher::~KeySwitcher() = default;

void KeySwitcher::checkInput(const Polynomial &in) const {
    if (in.getDevice().type != Device::kHost)
        base_conv_.modUp(in); // throws the accelerator-only failure
    // Level l occupies l + 1 limbs, so the level must stay below the base prime count L. With L =
    // 4, levels 0 to 3 pass, and level 3 needs 4 limbs on the first 4 primes.
    const u64 level = in.getLevel();
    const u64 L = base_conv_.getNumBasePrimes();
    if (level >= L || !fitsChain(in, primes_, base_conv_.getDegree(), L, level + 1))
        throw RuntimeException(kInputShapeMessage);
}

// Digits and key parts live over all primes, base plus temporary, in modUp form on the host, while
// their chain length still equals the base prime count.
bool KeySwitcher::fitsExtendedBasis(const Polynomial &p) const {
    return p.isModUp() && p.getDevice() == kHostDevice &&
           fitsChain(p, primes_, base_conv_.getDegree(), base_conv_.getNumBasePrimes(),
                     base_conv_.getNumAllPrimes());
}

void KeySwitcher::modUpPQ(const Polynomial &in, std::vector<Polynomial> &out) const {
    checkInput(in);
    const u64 level = in.getLevel();
    const u64 D = base_conv_.getNumDigits(level);
    // Digits already of the right shape keep their storage: a caller that
    // reuses its vector touches no fresh memory.
    bool reuse = out.size() == D;
    // Reuse is all or nothing. A wrong count, one misshaped digit, or a digit that is the input
    // itself makes a fresh set; for example, 3 digits in out when D is 2 are all replaced.
    for (u64 d = 0; reuse && d < D; ++d)
        reuse = fitsExtendedBasis(out[d]) && &out[d] != &in;
    std::vector<Polynomial> fresh;
    std::vector<Polynomial> &digits = reuse ? out : fresh;
    if (!reuse) {
        fresh.reserve(D);
        for (u64 d = 0; d < D; ++d)
            fresh.emplace_back(context_, true, true);
    }
    // Each digit gets the input's level and NTT form before its first-limb pointer is taken,
    // because modUpLimbs fills every digit through these pointers in one call.
    std::vector<u64 *> limbs(D);
    for (u64 d = 0; d < D; ++d) {
        digits[d].disableGerm();
        digits[d].setLevel(level);
        digits[d].setNTT(true);
        limbs[d] = digits[d].getLimb(0);
    }
    base_conv_.modUpLimbs(in.getLimb(0), level, in.isNTT(),
                          decompose_data_.getHatQInvMod(kHostDevice), limbs.data());
    // Fresh digits replace out only after they are filled, so out is left as it was if the
    // conversion throws.
    if (!reuse)
        out = std::move(fresh);
}

// Copies the key to the device and requires one mask and one body per digit, with every digit at
// the first digit's level over the extended basis. It returns the body count. Callers must pass a
// non-empty digit list, since front() is read.
std::uint64_t KeySwitcher::prepareKey(const std::vector<Polynomial> &digits, EvaluationKey &key,
                                      const Device &device) const {
    key.copyTo(device);
    // Read through the const view: the writable one marks the key as held.
    const EvaluationKey &view = key;
    const u64 masks = detail::EvaluationKeyAccess::ax(view, device).size();
    const u64 bodies = detail::EvaluationKeyAccess::bx(view, device).size();
    if (masks < digits.size() || bodies < digits.size())
        throw RuntimeException(kKeyDigitsMessage);
    const u64 level = digits.front().getLevel();
    for (const Polynomial &digit : digits)
        if (digit.getLevel() != level || !digit.isModUp() ||
            !fitsChain(digit, primes_, base_conv_.getDegree(), base_conv_.getNumBasePrimes(),
                       base_conv_.getNumAllPrimes()))
            throw RuntimeException(kDigitShapeMessage);
    // A key that holds nothing fails here even when its part lists are long enough.
    if (!key.holdsKey())
        throw RuntimeException(kKeyEmptyMessage);
    return bodies;
}

CiphertextBase<EncryptionType::RLWE> KeySwitcher::multEvalKey(const std::vector<Polynomial> &digits,
                                                              EvaluationKey &key) const {
    const Device device = utils::getCommonDeviceOrThrow(digits);
    const u64 level = digits.front().getLevel();
    auto result = detail::CiphertextAccess::unfilled<EncryptionType::RLWE>(context_, true, true);
    // The RLWE result needs exactly two polynomials: the products with the mask parts land in
    // polynomial 1, and those with the body parts in polynomial 0.
    if (result.getNumPoly() != 2)
        result.setNumPoly(2);
    result.setLevel(level);

    prepareKey(digits, key, device);

    context_->getPrimeModuli().innerProduct(
        makePolyIter(digits.begin()), makePolyIter(digits.end()),
        makePolyIter(key.getAxIter(device)), makePolyIter(key.getBxIter(device)), result.getPoly(1),
        result.getPoly(0));
    return result;
}

CiphertextBase<EncryptionType::MSRLWE>
KeySwitcher::multEvalKeyMSRLWE(const std::vector<Polynomial> &digits, EvaluationKey &key,
                               std::uint64_t numSecret) const {
    const Device device = utils::getCommonDeviceOrThrow(digits);
    if (numSecret > getNumSecret(context_))
        throw RuntimeException(kSecretCountMessage);
    const u64 level = digits.front().getLevel();
    auto result = detail::CiphertextAccess::unfilled<EncryptionType::MSRLWE>(context_, true, true);
    result.setLevel(level);
    const u64 gadget_rank = getGadgetRank(context_);
    u64 secrets = getNumSecret(context_);
    // Zero means the context's secret count; otherwise the result holds numSecret + 1 polynomials,
    // so 2 secrets give 3.
    if (numSecret != 0) {
        result.setNumPoly(numSecret + 1);
        secrets = numSecret;
    }

    const u64 bodies = prepareKey(digits, key, device);
    // The key carries gadget_rank bodies per secret. With rank 3 and 6 bodies it serves at most 2
    // secrets, and asking for 3 throws.
    if (bodies / gadget_rank < secrets)
        throw RuntimeException(kKeySecretsMessage);
    // The result is moved to the digits' device before the inner product writes into it.
    if (result.getDevice() != device)
        result.allocate(device);

    context_->getPrimeModuli().innerProductMSRLWE(
        makePolyIter(digits.begin()), makePolyIter(digits.end()),
        makePolyIter(key.getAxIter(device)), makePolyIter(key.getBxIter(device)),
        result.getPolyVector(), secrets, gadget_rank);
    return result;
}

void KeySwitcher::shapeOutput(Polynomial &p, std::uint64_t level) const {
    const u64 L = base_conv_.getNumBasePrimes();
    const auto &primes = p.getPrimes();
    // An output in modUp form, off the host, or on another degree or chain is replaced by a new
    // base-basis polynomial; one that fits keeps its storage. In both cases germ is disabled and
    // the level and NTT form are set, so limb pointers taken afterwards address base-prime limbs.
    if (p.isModUp() || p.getDevice() != kHostDevice || p.getDegree() != base_conv_.getDegree() ||
        p.getChainLength() != L || p.getSize() != L || primes.size() != L ||
        !std::equal(primes.begin(), primes.end(), primes_.begin()))
        p = Polynomial(context_, false, true);
    p.disableGerm();
    p.setLevel(level);
    p.setNTT(true);
}

// Collects first-limb pointers of the first D masks and bodies on the host. Each part must lie
// over the extended basis, and the key must hold data.
void KeySwitcher::hostKeyParts(EvaluationKey &key, std::uint64_t D,
                               std::vector<const std::uint64_t *> &mask_parts,
                               std::vector<const std::uint64_t *> &body_parts) const {
    key.copyTo(kHostDevice);
    // Read through the const view: the writable one marks the key as held.
    const EvaluationKey &view = key;
    const auto &masks = detail::EvaluationKeyAccess::ax(view, kHostDevice);
    const auto &bodies = detail::EvaluationKeyAccess::bx(view, kHostDevice);
    if (masks.size() < D || bodies.size() < D)
        throw RuntimeException(kKeyDigitsMessage);
    for (u64 d = 0; d < D; ++d)
        if (!fitsExtendedBasis(masks[d]) || !fitsExtendedBasis(bodies[d]))
            throw RuntimeException(kKeyShapeMessage);
    if (!key.holdsKey())
        throw RuntimeException(kKeyEmptyMessage);
    mask_parts.resize(D);
    body_parts.resize(D);
    for (u64 d = 0; d < D; ++d) {
        mask_parts[d] = masks[d].getLimb(0);
        body_parts[d] = bodies[d].getLimb(0);
    }
}

std::unique_ptr<KeySwitcher::Workspace> KeySwitcher::takeWorkspace() const {
    std::unique_ptr<Workspace> ws = pool_->take();
    // A new workspace is sized for level L - 1, the highest that checkInput admits, so any pooled
    // workspace serves every level.
    if (!ws)
        ws = std::make_unique<Workspace>(
            base_conv_.keySwitchScratchWords(base_conv_.getNumBasePrimes() - 1));
    return ws;
}

void KeySwitcher::keySwitchDigits(const std::vector<Polynomial> &digits,
                                  const std::uint32_t *permutation, EvaluationKey &key,
                                  Polynomial &body, Polynomial &mask) const {
    if (digits.empty())
        throw RuntimeException(kDigitShapeMessage);
    const u64 level = digits.front().getLevel();
    // The digit count must match getNumDigits for the first digit's level, as modUpPQ produces it.
    if (level >= base_conv_.getNumBasePrimes() || digits.size() != base_conv_.getNumDigits(level))
        throw RuntimeException(kDigitShapeMessage);
    for (const Polynomial &digit : digits) {
        if (digit.getLevel() != level || !fitsExtendedBasis(digit))
            throw RuntimeException(kDigitShapeMessage);
        // Outputs are reshaped before the digits are read, so a digit that is also an output is
        // rejected rather than overwritten.
        if (&digit == &body || &digit == &mask)
            throw RuntimeException(kSameOutputMessage);
    }
    if (&body == &mask)
        throw RuntimeException(kSameOutputMessage);
    std::vector<const u64 *> mask_parts, body_parts;
    hostKeyParts(key, digits.size(), mask_parts, body_parts);

    std::vector<const u64 *> digit_limbs(digits.size());
    for (u64 d = 0; d < digits.size(); ++d)
        digit_limbs[d] = digits[d].getLimb(0);
    std::unique_ptr<Workspace> ws = takeWorkspace();
    shapeOutput(body, level);
    shapeOutput(mask, level);
    base_conv_.keySwitchDigitsLimbs(digit_limbs.data(), level, permutation, mask_parts.data(),
                                    body_parts.data(), body.getLimb(0), mask.getLimb(0),
                                    ws->scratch.getData());
    // The workspace is returned only after a successful call. If the limb routine throws, the
    // unique_ptr frees it instead.
    pool_->give(std::move(ws));
}

void KeySwitcher::keySwitch(const Polynomial &in, EvaluationKey &key, Polynomial &body,
                            Polynomial &mask) const {
    checkInput(in);
    if (&body == &mask)
        throw RuntimeException(kSameOutputMessage);
    const u64 level = in.getLevel();
    const u64 D = base_conv_.getNumDigits(level);
    std::vector<const u64 *> mask_parts, body_parts;
    hostKeyParts(key, D, mask_parts, body_parts);

    // An output that is the input gets its new shape only after the input
    // was copied.
    std::optional<Polynomial> copy;
    // For example, keySwitch(p, key, p, m) reads the copy of p, because p is reshaped into the
    // body before the limb call.
    if (&in == &body || &in == &mask)
        copy.emplace(in);
    const Polynomial &source = copy ? *copy : in;

    std::unique_ptr<Workspace> ws = takeWorkspace();
    shapeOutput(body, level);
    shapeOutput(mask, level);
    base_conv_.keySwitchLimbs(source.getLimb(0), level, source.isNTT(),
                              decompose_data_.getHatQInvMod(kHostDevice), mask_parts.data(),
                              body_parts.data(), body.getLimb(0), mask.getLimb(0),
                              ws->scratch.getData());
    pool_->give(std::move(ws));
}

void KeySwitcher::keySwitchRescale(const Polynomial &in, EvaluationKey &key,
                                   const Polynomial &add_body, const Polynomial &add_mask,
                                   Polynomial &body, Polynomial &mask) const {
    checkInput(in);
    // Operands that are outputs are copied first: the outputs get their new
    // shape before the operands are read.
    auto apart = [&](const Polynomial &p, std::optional<Polynomial> &copy) -> const Polynomial & {
        if (&p == &body || &p == &mask)
            copy.emplace(p);
        return copy ? *copy : p;
    };
    std::optional<Polynomial> in_copy, body_copy, mask_copy;
    const Polynomial &source = apart(in, in_copy);
    const Polynomial &addend_body = apart(add_body, body_copy);
    const Polynomial &addend_mask = apart(add_mask, mask_copy);
    // A single input with both addends, rescaled. Its output lands one level down, and level 0 is
    // rejected by keySwitchSum.
    keySwitchSum(
        in.getLevel(), 1, [&](std::uint64_t) -> const Polynomial & { return source; }, {&key},
        &addend_body, &addend_mask, true, body, mask);
}

void KeySwitcher::keySwitchSum(std::uint64_t level, std::uint64_t count,
                               const std::function<const Polynomial &(std::uint64_t)> &input,
                               const std::vector<EvaluationKey *> &keys, const Polynomial *add_body,
                               const Polynomial *add_mask, bool rescale, Polynomial &body,
                               Polynomial &mask) const {
    const u64 L = base_conv_.getNumBasePrimes();
    // Addends come as both or neither, and rescaling needs them and a level of at least 1.
    // Otherwise kInputShapeMessage is thrown before any key is touched.
    if (count == 0 || keys.size() != count || level >= L || (rescale && level == 0) ||
        (add_body == nullptr) != (add_mask == nullptr) || (rescale && add_body == nullptr))
        throw RuntimeException(kInputShapeMessage);
    if (add_body != nullptr)
        for (const Polynomial *addend : {add_body, add_mask})
            if (addend->getDevice().type != Device::kHost || addend->getLevel() != level ||
                !addend->isNTT() ||
                !fitsChain(*addend, primes_, base_conv_.getDegree(), L, level + 1) ||
                addend == &body || addend == &mask)
                throw RuntimeException(kInputShapeMessage);
    if (&body == &mask)
        throw RuntimeException(kSameOutputMessage);
    const u64 D = base_conv_.getNumDigits(level);
    std::vector<std::vector<const u64 *>> mask_parts(count), body_parts(count);
    for (u64 c = 0; c < count; ++c)
        hostKeyParts(*keys[c], D, mask_parts[c], body_parts[c]);
    std::unique_ptr<Workspace> ws = takeWorkspace();
    // Rescaling lowers the output level by one, so level 3 inputs give level 2 outputs.
    shapeOutput(body, rescale ? level - 1 : level);
    shapeOutput(mask, rescale ? level - 1 : level);
    for (u64 c = 0; c < count; ++c) {
        // Inputs are fetched one at a time through the callback and checked just before use. One
        // that is an output is rejected, because the outputs already carry their new shape.
        const Polynomial &in = input(c);
        checkInput(in);
        if (in.getLevel() != level || &in == &body || &in == &mask)
            throw RuntimeException(kInputShapeMessage);
        FastBaseConv::Step step;
        // first and last tell the limb routine where the accumulation over the count inputs starts
        // and ends. The addends and rescale flag ride on every step.
        step.first = c == 0;
        step.last = c + 1 == count;
        if (add_body != nullptr) {
            step.add_body = add_body->getLimb(0);
            step.add_mask = add_mask->getLimb(0);
        }
        step.rescale = rescale;
        base_conv_.keySwitchSumLimbs(in.getLimb(0), level, in.isNTT(),
                                     decompose_data_.getHatQInvMod(kHostDevice),
                                     mask_parts[c].data(), body_parts[c].data(), step,
                                     body.getLimb(0), mask.getLimb(0), ws->scratch.getData());
    }
    pool_->give(std::move(ws));
}

void KeySwitcher::modPackKeySwitch(const std::vector<const Polynomial *> &inputs,
                                   const ModPackKeyBundle &bundle) const {
    const u64 *table = decompose_data_.getHatQInvMod(kHostDevice);
    // The table of the decomposition data is passed as an integer address; no shapes are checked
    // on this path.
    base_conv_.modPackKeySwitch(inputs, bundle, reinterpret_cast<u64>(table));
}

} // namespace Quelt
