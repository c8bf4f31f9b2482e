#pragma once

// What belongs together. An object made in one context (a ciphertext, a
// plaintext, a key, a bundle, a key pack) serves in another context only when
// the two agree on everything the operation reads from it: the degree, the
// transform type and the prime value of every limb in use, the scale factor
// of every level its message may be read at, and, for keys, the number of
// secrets. Two context objects that agree so (a context and its multi-secret
// copies, a preset and the companions made from its primes and scales) are
// one for that use. Every entry that takes objects of two contexts asks this
// one rule before it writes anything.

#include <cstdint>
#include <memory>
#include <string>

namespace Quelt {

class ContextContent;
namespace LWE {
class ContextContent;
}

// The parts of two contexts an operation reads from an object of the other.
struct ContextUse {
    // Levels 0 .. level: the prime value (and transform type) of each, and
    // with `scales` its scale factor.
    std::uint64_t level = 0;
    // Objects that carry a message (ciphertexts, plaintexts) are read at the
    // scale factor of their level or of a level below it; keys carry none.
    bool scales = true;
    // Mod-up objects and switching keys also span the temporary primes: both
    // chains must have the same length and the same temporary primes.
    bool temporary = false;
    // Keys, bundles and key packs: the number of secrets fixes their shape.
    // A ciphertext carries its own count of bodies and is compared so only
    // where its bodies are read as standing for the secrets of the other
    // context (bodies()).
    bool secrets = false;
    // The same ring: degree and transform types. Ring switching and packing
    // move coefficient-form residues between degrees (and LWE chains, which
    // have neither) on purpose, and compare primes and scales only.
    bool ring = true;

    // A ciphertext, plaintext or polynomial list at `level`.
    static ContextUse message(std::uint64_t level, bool mod_up = false) {
        return {level, true, mod_up, false, true};
    }
    // A multi-secret ciphertext at `level` whose bodies the operation reads
    // as standing for the secrets of the other context: those its keys
    // switch, those of the other inputs it is merged or summed with, those
    // its result is labelled with. As message(), and the secret count.
    static ContextUse bodies(std::uint64_t level) { return {level, true, false, true, true}; }
    // Coefficient-form residues of levels 0 .. level carried into a chain of
    // another degree (or an LWE chain), their message read there.
    static ContextUse coefficients(std::uint64_t level) {
        return {level, true, false, false, false};
    }
    // A key or a set of keys of a context whose chain has `chain_length`
    // base and quantize primes: the whole chain and the secret count.
    static ContextUse keys(std::uint64_t chain_length) {
        return {chain_length == 0 ? 0 : chain_length - 1, false, true, true, true};
    }
};

// The first difference found, in this order: the ring (a null context, the
// degree, a chain without the levels in use, the temporary layout), the
// transform types, the primes, the scale factors, the secret count.
struct ContextDifference {
    enum class Kind { NONE, RING, TRANSFORM, PRIMES, SCALE, SECRETS };

    Kind kind = Kind::NONE;
    // What differs, for the kinds after PRIMES and for TRANSFORM: "the
    // transform type of level 2 differs", "the scale of level 0 differs
    // (2^40 and 2^36)" (the object's first), "the secret count differs (4
    // and 1)".
    std::string detail;

    explicit operator bool() const { return kind != Kind::NONE; }

    // The message of an entry whose refusal reads `sentence` ("[decrypt] The
    // key does not match the context of the Decryptor"): the sentence alone
    // for another ring or other primes, which is what the sentence states;
    // otherwise, where the ring and the primes agree and only the transform,
    // a scale factor or the secret count tells the contexts apart, the
    // sentence followed by what differs (after ": ", or as a sentence of its
    // own when `sentence` ends with a full stop).
    std::string message(const std::string &sentence) const;
};

// The rule. `object` is the context the object was made in, `owner` the one
// it is used with (either may be null: a RING difference).
ContextDifference compareContexts(const ContextContent *object, const ContextContent *owner,
                                  const ContextUse &use);
// Where an LWE context takes part: primes and (with use.scales) scale
// factors of levels 0 .. use.level; the dimension is the callers' to compare.
ContextDifference compareContexts(const ContextContent *object, const LWE::ContextContent *owner,
                                  const ContextUse &use);
ContextDifference compareContexts(const LWE::ContextContent *object, const ContextContent *owner,
                                  const ContextUse &use);
ContextDifference compareContexts(const LWE::ContextContent *object,
                                  const LWE::ContextContent *owner, const ContextUse &use);

// The secret counts alone, where one side is a count and no context object:
// the single secret a conversion's keys switch from or to, the secrets an
// IncreaseNS bundle's keys switch from. SECRETS with "the secret count
// differs (<object> and <expected>)" when they differ.
ContextDifference compareSecretCounts(std::uint64_t object, std::uint64_t expected);

// Throws RuntimeException with compareContexts(...).message(sentence) when
// the contexts differ for this use.
void requireContextMatch(const ContextContent *object, const ContextContent *owner,
                         const ContextUse &use, const char *sentence);
inline void requireContextMatch(const std::shared_ptr<ContextContent> &object,
                                const std::shared_ptr<ContextContent> &owner, const ContextUse &use,
                                const char *sentence) {
    requireContextMatch(object.get(), owner.get(), use, sentence);
}
// Throws RuntimeException with compareSecretCounts(...).message(sentence)
// when the counts differ.
void requireSecretCount(std::uint64_t object, std::uint64_t expected, const char *sentence);

} // namespace Quelt
