#pragma once

#include "Quelt/Plaintext.hpp"
#include "context/PlaintextImpl.hpp"

#include <memory>
#include <optional>

namespace Quelt::detail {

// The context a plaintext was encoded in, for the entries that take a
// plaintext into another context's operation.
struct PlaintextAccess {
    // A new plaintext as the public constructor makes it, its residues left
    // as allocated instead of zero: for the encoder, which writes every limb
    // of the level it encodes at before the plaintext is handed out.
    static Plaintext unfilled(const std::shared_ptr<ContextContent> &context, bool modUp = false) {
        return Plaintext(std::make_unique<PlaintextImpl>(context, modUp, false));
    }

    static const std::shared_ptr<ContextContent> &context(const Plaintext &plaintext) {
        return plaintext.impl_->getContext();
    }

    // The scale a caller chose for the plaintext's values (log2, read at
    // level - counter), empty for the default scale (PlaintextImpl).
    static const std::optional<double> &chosenScaleBits(const Plaintext &plaintext) {
        return plaintext.impl_->getChosenScaleBits();
    }
    static double scaleBits(const Plaintext &plaintext) { return plaintext.impl_->getScaleBits(); }
    static void setScaleBits(Plaintext &plaintext, double bits) {
        plaintext.impl_->setScaleBits(bits);
    }
    static void setDefaultScale(Plaintext &plaintext) { plaintext.impl_->setDefaultScale(); }
};

} // namespace Quelt::detail
