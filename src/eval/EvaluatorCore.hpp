#pragma once

#include "Quelt/KeyPack.hpp"

#include <memory>

namespace Quelt {

class ContextContent;
class KeySwitcher;

// The message of the core's construction.
struct CoreMessages {
    static constexpr const char *kKeyPackContext =
        "[HomEvaluator] The key pack does not match the context of the HomEvaluator";
};

// What every part of the evaluator shares: the context, the key pack that
// supplies evaluation keys and the key switcher of the context. The parts
// (LevelEvaluator, ConstantEvaluator, ProductEvaluator, RotationEvaluator,
// MultiSecretEvaluator) each refer to one core, which must outlive them; a
// HomEvaluatorImpl owns the core its parts share, and a part may be built on
// a core of its own. The core is neither copied nor moved, since the parts
// refer to it.
struct EvaluatorCore : CoreMessages {
    // Checks that the key pack was made for a context that agrees with
    // `context` (kKeyPackContext), then loads the pack's multiplication key
    // (KeyPack::loadMultKey).
    EvaluatorCore(const std::shared_ptr<ContextContent> &context, KeyPack keyPack);
    EvaluatorCore(const EvaluatorCore &) = delete;
    EvaluatorCore &operator=(const EvaluatorCore &) = delete;

    std::shared_ptr<ContextContent> context;
    KeyPack key_pack;
    std::shared_ptr<KeySwitcher> key_switcher;
};

} // namespace Quelt
