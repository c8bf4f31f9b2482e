#pragma once

#include "Quelt/KeyBundle.hpp"

#include <memory>

namespace Quelt::detail {

// The context a simple key bundle was made over (null for a default-made
// IncreaseNSKeyBundle), for the conversions that check a bundle against the
// ciphertexts it switches.
struct KeyBundleAccess {
    template <typename Bundle>
    static const std::shared_ptr<ContextContent> &context(const Bundle &bundle) {
        return bundle.context_;
    }
};

} // namespace Quelt::detail
