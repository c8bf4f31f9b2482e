#pragma once

#include "Quelt/Ciphertext.hpp"
#include "context/CiphertextImpl.hpp"

#include <memory>

namespace Quelt::detail {

struct CiphertextAccess {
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
