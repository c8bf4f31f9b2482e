#pragma once

#include "Quelt/Device.hpp"
#include "context/Polynomial.hpp"
#include "context/RescaleCounter.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace cereal {
class PortableBinaryOutputArchive;
class PortableBinaryInputArchive;
} // namespace cereal

namespace Quelt {

class ContextContent;

// The data of a Plaintext; see include/Quelt/Plaintext.hpp for the behaviour
// of each member.
class PlaintextImpl {
public:
    static constexpr const char *kLevelDropAbove =
        "[level drop] target level is greater than level of Plaintext.";
    static constexpr const char *kRescaleCounterAboveLevel =
        "Rescale counter should be less than or equal to the level";
    static constexpr const char *kLogSlotsTooLarge =
        "[Plaintext] The log slot count must be below 64";
    static constexpr const char *kStoredLogSlots =
        "[Plaintext] The stored log slot count exceeds the context's N/2 slots";
    static constexpr const char *kStoredScale =
        "[Plaintext] The stored scale is not finite or lies outside 2^-1100 .. 2^1100";
    // The widest log2 scale a record may state: every finite scale the
    // encoder takes (1 up to the largest double, 2^1024) and the ratios of
    // default scales that constant products add to it, and no NaN.
    static constexpr double kMaxScaleBits = 1100.0;

    // `zeroed` false leaves the residues as allocated, for the encoder, which
    // writes every limb of the plaintext's level before it is handed out.
    explicit PlaintextImpl(const std::shared_ptr<ContextContent> &context, bool modUp = false,
                           bool zeroed = true);

    PlaintextImpl(const PlaintextImpl &) = default;
    PlaintextImpl(PlaintextImpl &&) noexcept = default;
    // Member by member into this plaintext; mx first, so that a failed copy
    // of its array leaves this plaintext as it was.
    PlaintextImpl &operator=(const PlaintextImpl &other);
    PlaintextImpl &operator=(PlaintextImpl &&) noexcept = default;

    const std::shared_ptr<ContextContent> &getContext() const { return context_; }

    void setLogSlots(std::uint64_t logSlots) { log_slots_ = logSlots; }
    std::uint64_t getLogSlots() const { return log_slots_; }
    std::uint64_t getNumberOfSlots() const;

    Polynomial &getMx() { return mx_; }
    const Polynomial &getMx() const { return mx_; }
    std::uint64_t *getMxData(std::uint64_t i) const;

    std::uint64_t getLevel() const { return mx_.getLevel(); }
    // Limbs gained by a rise are zero (see Plaintext::setLevel).
    void setLevel(std::uint64_t level) { mx_.setLevelZeroingGain(level); }
    void levelDrop(std::uint64_t level);

    int getRescaleCounter() const { return rescale_counter_.getValue(); }
    void setRescaleCounter(int value);

    bool isZero() const;

    // The scale of the encoded values, as log2 of the scale they are read at
    // once the plaintext's owed rescalings are paid (at level - counter):
    // empty for the default scale of that level, which is what the encoder's
    // default forms, the decryptor and a load of a default record give; a
    // value where a caller chose the scale (the explicit-scale and
    // custom-level encodings, and what the plain arithmetic makes of such
    // plaintexts). Files carry it (Plaintext.hpp).
    const std::optional<double> &getChosenScaleBits() const { return chosen_scale_bits_; }
    // Records `bits` as that scale; a value within ProductGap's tolerance of
    // the default scale of level - counter is recorded as the default.
    void setScaleBits(double bits);
    void setDefaultScale() { chosen_scale_bits_.reset(); }
    // log2 of the scale the values are read at: the chosen one, or the
    // default of level - counter (NaN where that level has none).
    double getScaleBits() const;

    const Device &getDevice() const { return mx_.getDevice(); }
    void to(const Device &device) { mx_.to(device); }
    void allocate(const Device &device) { mx_.allocate(device); }

    void save(const std::string &path) const;
    void save(std::ostream &stream) const;
    void load(const std::string &path);
    void load(std::istream &stream);
    // The record inside an archive (after the byte-order byte).
    void save(cereal::PortableBinaryOutputArchive &archive) const;
    void load(cereal::PortableBinaryInputArchive &archive);

    // The plaintext rule: 0 <= value <= level at every level. Throws the
    // messages of setRescaleCounter.
    static void checkRescaleCounter(int value, std::uint64_t level);

private:
    std::shared_ptr<ContextContent> context_;
    std::uint64_t log_slots_;
    RescaleCounter rescale_counter_;
    Polynomial mx_;
    std::optional<double> chosen_scale_bits_;
};

} // namespace Quelt
