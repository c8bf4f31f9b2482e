#pragma once

#include "Quelt/Plaintext.hpp"
#include "context/PlaintextImpl.hpp"

#include <memory>

namespace Quelt::detail {

// The context a plaintext was encoded in, for the entries that take a
// plaintext into another context's operation.
struct PlaintextAccess {
    static const std::shared_ptr<ContextContent> &context(const Plaintext &plaintext) {
        return plaintext.impl_->getContext();
    }
};

} // namespace Quelt::detail
