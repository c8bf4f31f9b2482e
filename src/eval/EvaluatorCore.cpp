// The state the parts of the evaluator share.

#include "eval/EvaluatorCore.hpp"

#include "Quelt/Context.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/ContextContent.hpp"
#include "context/ContextMatch.hpp"
#include "eval/KeySwitcher.hpp"

#include <utility>

namespace Quelt {

EvaluatorCore::EvaluatorCore(const std::shared_ptr<ContextContent> &context, KeyPack keyPack)
    : context(context), key_pack(std::move(keyPack)),
      key_switcher(std::make_shared<KeySwitcher>(context)) {
    // Every key of the pack was made for the pack's context: the evaluator
    // switches with them only when that context agrees with its own.
    requireContextMatch(detail::KeyPackAccess::impl(key_pack)->getContext(), this->context,
                        ContextUse::keys(getLength(this->context)), kKeyPackContext);
    key_pack.loadMultKey();
}

} // namespace Quelt
