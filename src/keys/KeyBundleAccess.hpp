#pragma once

#include "Quelt/EvaluationKey.hpp"
#include "Quelt/KeyBundle.hpp"
#include "keys/EvaluationKeyAccess.hpp"

#include <memory>

namespace Quelt::detail {

// The context a simple key bundle was made over (null for a default-made
// IncreaseNSKeyBundle), for the conversions that check a bundle against the
// ciphertexts it switches, and the check of its keys before a save.
struct KeyBundleAccess {
    template <typename Bundle>
    static const std::shared_ptr<ContextContent> &context(const Bundle &bundle) {
        return bundle.context_;
    }

    // Throws EvaluationKey::kSaveEmpty when a present key of the bundle holds
    // no key: the saves of simple and composite bundles ask it before they
    // write anything.
    template <typename Bundle>
    static void requireSavable(const Bundle &bundle) {
        for (const auto &key : bundle.keys_)
            if (key)
                EvaluationKeyAccess::requireHeldForSave(*key);
    }
};

} // namespace Quelt::detail
