#pragma once

// The multi-secret fast removeI road at degree 64 for the digest and
// precision tests: copies of FGf with two secrets, reducing on FGf's own
// chain or, outsourced, on its companion FGfO.

#include "Quelt/Bootstrapper.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/Interpolator.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/RingPacker.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SecretKey.hpp"
#include "arith/PrimeModuli.hpp"
#include "boot/PresetBootKeys.hpp"
#include "context/ContextContent.hpp"
#include "context/Parameter.hpp"
#include "context/ScaleFactors.hpp"
#include "foundation/UniformRandomBitGenerator.hpp"
#include "foundation/WordArith.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Quelt::test {

enum class Ring { Main, Embed, ConjInv };

// A degree-64 copy of `preset` with `secrets` secrets, or of its ring of
// twice the degree or its conjugate-invariant ring, with the preset's record,
// primes and scale factors; the sparse secret and the fused raise left out
// (the ordinary raise serves at this degree), and outsourcing off unless
// `outsourced`.
inline std::shared_ptr<ContextContent> ringMirror(ParameterPreset preset, u64 secrets, Ring ring,
                                                  bool outsourced = false) {
    const bool conj = ring == Ring::ConjInv;
    const bool twice = ring == Ring::Embed;
    const std::string name = Parameter(preset).name + "NS" + std::to_string(secrets) +
                             (conj    ? "real"
                              : twice ? "embed"
                                      : "");
    Parameter p = secrets > 1 || conj || twice ? Parameter(preset, name, secrets, conj, twice)
                                               : Parameter(preset);
    p.log_degree = twice ? 7 : 6;
    p.degree = u64{1} << p.log_degree;
    p.num_slots = p.degree / 2;
    p.hamming_weight = 8;
    p.fuse_mod_raise = false;
    p.sparse_secret_encapsulation = false;
    p.outsourced_bootstrap = outsourced;
    const PrimeModuli chain(preset, p.chain_length + p.num_tp, p.degree, {}, conj, twice);
    return std::make_shared<ContextContent>(p, chain.getModuli(), ScaleFactors(preset),
                                            std::set<Device>{});
}

// The multi-secret fast removeI road over copies of FGf with two secrets,
// reducing on FGf's own chain or, outsourced, on its companion FGfO (the
// "work" chain): the output's secret s and the secrets' key K on FGf, the
// same secrets on the work chain, the conjugate-invariant keys r and R there,
// the ring-switch keys, the Interpolator over r and the bundle of (s, K, r,
// R).
struct MultiSecretFastRoad {
    using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
    using MSRLWEKey = SecretKeyBase<EncryptionType::MSRLWE>;
    using RingSecretKey = SecretKeyBase<EncryptionType::RLWE>;
    using RingCiphertext = CiphertextBase<EncryptionType::RLWE>;
    static constexpr u64 kLogSlots = 5; // 32 slots

    explicit MultiSecretFastRoad(bool outsourced) {
        using P = ParameterPreset;
        const P work = outsourced ? P::FGfO : P::FGf;
        ctx = ringMirror(P::FGf, 1, Ring::Main);
        const auto ms = ringMirror(P::FGf, 2, Ring::Main, outsourced);
        work_ss = outsourced ? ringMirror(work, 1, Ring::Main) : ctx;
        const auto work_ms = outsourced ? ringMirror(work, 2, Ring::Main) : ms;
        ss_embed = ringMirror(work, 1, Ring::Embed);
        ms_embed = ringMirror(work, 2, Ring::Embed);
        ms_real = ringMirror(work, 2, Ring::ConjInv);
        real = ringMirror(work, 1, Ring::ConjInv);
        reseed();
        secret_key = std::make_unique<RingSecretKey>(ctx);
        pack = std::make_unique<KeyPack>(ctx);
        const KeyGenerator generator(ctx, *secret_key, *pack);
        generator.genMultKey();
        generator.genConjKey();
        eval = std::make_unique<HomEvaluator>(ctx, *pack);
        std::vector<int> s = PresetBootKeys::coefficients(*secret_key);
        const RingSecretKey r(real);
        KeyPack real_pack(real);
        KeyGenerator(real, r, real_pack).genMultKey();
        real_eval = std::make_unique<HomEvaluator>(real, real_pack);
        interp = std::make_unique<Interpolator>(*real_eval);
        key_back = std::make_unique<RingSwitchKey>(KeyGenerator(ss_embed).genSwitchKey(
            genConjInvSecretKey(ss_embed, r),
            genEmbedSecretKey(ss_embed, RingSecretKey(work_ss, s.data()))));

        const MSRLWEKey k(ms);
        std::vector<int> k_words(k.getCoefficients(), k.getCoefficients() + 2 * getDegree(ms));
        const MSRLWEKey work_k(work_ms, k_words.data());
        const MSRLWEKey k_real(ms_real);
        key = std::make_unique<RingSwitchKey>(KeyGenerator(ms_embed).genSwitchKeyMSRLWE(
            genEmbedSecretKey(ms_embed, work_k), genConjInvSecretKey(ms_embed, k_real)));
        bundle = std::make_unique<MultiSecretSwitchKeyBundle>(
            KeyGenerator(ctx).genMultiSecretSwitchKeyBundle(*secret_key, std::vector<MSRLWEKey>{k},
                                                            r, k_real));
        // The bootstrapper's side, and on the outsourced road the inner one.
        const auto addSide = [this](const std::shared_ptr<ContextContent> &c,
                                    const MSRLWEKey &key_of) {
            ms_packs.push_back(std::make_unique<KeyPack>(c));
            const KeyGenerator g(c, key_of, *ms_packs.back());
            g.genConjKey();
            g.genRotKeyBundle();
            g.genRotKeysForBootstrap(kLogSlots, false);
            ms_evals.push_back(std::make_unique<HomEvaluator>(c, *ms_packs.back()));
        };
        addSide(ms, k);
        if (outsourced)
            addSide(work_ms, work_k);
        boot = std::make_unique<Bootstrapper>(*ms_evals.front(), false);
        if (outsourced) {
            boot->enableOutsourcing(Bootstrapper(*ms_evals.back(), false), *eval);
            boot->enableOutsourcedFastRemoveIMSRLWE(work_ss, ms_embed, ss_embed, ms_real, *key,
                                                    *key_back, *interp, *eval);
        } else {
            boot->enableFastRemoveIMSRLWE(ms_embed, ss_embed, ms_real, *key, *key_back, *interp,
                                          *eval);
        }
        ms_ct = std::make_unique<MsCiphertext>(ms, false, true);
        std::mt19937_64 rng(20);
        messages = randomMessages(kLogSlots, 2, rng);
        UniformRandomBitGenerator::getInstance().setSeed({20, 7, 11, 13});
        Encryptor(ms).encrypt(messages, k, *ms_ct, 3, 0);
    }

    // Each message encrypted under the output's secret s at `level` of ctx,
    // and a ciphertext of ctx decrypted under s.
    std::vector<RingCiphertext> encrypt(const Messages &m, u64 level) const {
        std::vector<RingCiphertext> out;
        for (const Message &x : m) {
            RingCiphertext ct(ctx, false, true);
            Encryptor(ctx).encrypt(x, *secret_key, ct, level, 0);
            out.push_back(ct);
        }
        return out;
    }
    Message decrypt(const RingCiphertext &ct) const {
        Message got;
        Decryptor(ctx).decrypt(ct, *secret_key, got);
        return got;
    }

    std::shared_ptr<ContextContent> ctx, real;
    // What the road was enabled with: the work chain's single-secret context
    // (the outer context of the outsourced road), the embedding contexts of
    // one and two secrets, the two secrets' conjugate-invariant context and
    // the ring-switch keys.
    std::shared_ptr<ContextContent> work_ss, ss_embed, ms_embed, ms_real;
    std::unique_ptr<RingSwitchKey> key, key_back;
    std::unique_ptr<RingSecretKey> secret_key;
    std::unique_ptr<KeyPack> pack;
    std::unique_ptr<HomEvaluator> eval, real_eval;
    std::unique_ptr<Interpolator> interp;
    std::unique_ptr<MultiSecretSwitchKeyBundle> bundle;
    std::vector<std::unique_ptr<KeyPack>> ms_packs;
    std::vector<std::unique_ptr<HomEvaluator>> ms_evals;
    std::unique_ptr<Bootstrapper> boot;
    // The messages of seed 20 on both secrets, encrypted at level 3.
    Messages messages;
    std::unique_ptr<MsCiphertext> ms_ct;
};

} // namespace Quelt::test
