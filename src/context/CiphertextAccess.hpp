#pragma once

#include "Quelt/Ciphertext.hpp"
#include "context/CiphertextImpl.hpp"

#include <memory>

namespace Quelt::detail {

struct CiphertextAccess {
    // A new ciphertext as the public constructor makes it, its residues left
    // as allocated instead of zero: for the library's own results and
    // temporaries, which write every limb they carry before it is read, so
    // that the hot paths make no pass over memory they then overwrite.
    template <EncryptionType ET>
    static CiphertextBase<ET> unfilled(const std::shared_ptr<ContextContent> &context, bool modUp,
                                       bool isNTT) {
        return CiphertextBase<ET>(
            std::make_unique<CiphertextImpl<ET>>(context, modUp, isNTT, false));
    }

    // other copied into context as the copy-into-context constructor copies
    // it, the scale factors left uncompared: for the roads that move a
    // ciphertext onto a companion chain to switch its key and bring it back,
    // where no message is read at the companion's scales.
    template <EncryptionType ET>
    static CiphertextBase<ET> placeForSwitch(const std::shared_ptr<ContextContent> &context,
                                             const CiphertextBase<ET> &other) {
        return CiphertextBase<ET>(
            std::make_unique<CiphertextImpl<ET>>(context, *other.impl_, false));
    }
};

} // namespace Quelt::detail
