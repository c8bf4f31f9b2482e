// Which ciphertexts an evaluator switches with its keys: every public entry
// that switches a key (ring rotations, hoisted, summed and reduced ones
// included, conjugation, killImag, switchKey, relinearize and the products
// of two ciphertexts; the multi-secret rotations, conjugation, switch, and
// the lazy and light rotations with modDownBxAndSum ending their chains), on
// evaluators over FX and its variants of 2 and 4 secrets, with ring
// ciphertexts (of FX, and copied into the evaluator's context) and
// multi-secret ciphertexts of 2 and 4 secrets. The keys of s secrets switch a
// mask into s bodies, which only a ciphertext of s bodies stands for (a ring
// ciphertext has one, whatever context it was made in): a cell whose
// operand's secret count is the evaluator's decrypts to the plain result, any
// other is refused with the message of the two counts and leaves every
// output word for word as it was.

#include "Quelt/Bx.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "context/ContextContent.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/MultiSecretEvaluator.hpp"
#include "foundation/WordArith.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using KsTableRing = CiphertextBase<EncryptionType::RLWE>;
using KsTableMs = CiphertextBase<EncryptionType::MSRLWE>;

constexpr u64 kKsTableLevel = 12;      // FX's encryption level
constexpr u64 kKsTableMarkerLevel = 5; // where the outputs' markers lie
constexpr u64 kKsTableBackOne = 31;    // N/2 - 1: a right rotation by 1
// Key switches and products of messages in [-1, 1] at FX's encryption level
// stay within 2^-30 of the plain results (measured: at most 2^-35.0, on
// square; the rotations stay below 2^-35.1).
constexpr double kKsTableBound = 0x1p-30;

// One evaluator's context with a secret key, a second key and the switching
// key from the first to it, and a pack with the conjugation key and the
// rotation keys of 1, 2 and N/2 - 1; only a pack of one secret can hold a
// multiplication key, and that one does.
struct KsTableSide {
    explicit KsTableSide(const std::shared_ptr<ContextContent> &c)
        : ctx(c), secrets(getNumSecret(c)), pack(c) {
        if (secrets == 1) {
            ring = std::make_unique<SchemeKeys<EncryptionType::RLWE>>(ctx);
            ring_other = std::make_unique<SchemeKeys<EncryptionType::RLWE>>(ctx);
            fillPack(ring->key);
            switch_key = std::make_unique<RingSwitchKey>(
                KeyGenerator(ctx).genSwitchKey(ring->key, ring_other->key));
        } else {
            ms = std::make_unique<SchemeKeys<EncryptionType::MSRLWE>>(ctx);
            ms_other = std::make_unique<SchemeKeys<EncryptionType::MSRLWE>>(ctx);
            fillPack(ms->key);
            switch_key = std::make_unique<RingSwitchKey>(
                KeyGenerator(ctx).genSwitchKeyMSRLWE(ms->key, ms_other->key));
        }
        eval = std::make_unique<HomEvaluator>(ctx, pack);
    }

    template <EncryptionType ET>
    void fillPack(const SecretKeyBase<ET> &key) {
        const KeyGenerator generator(ctx, key, pack);
        if constexpr (ET == EncryptionType::RLWE)
            generator.genMultKey();
        generator.genConjKey();
        for (u64 idx : {u64{1}, u64{2}, kKsTableBackOne})
            generator.genLeftRotKey(idx);
    }

    std::string name() const {
        return std::to_string(secrets) + (secrets == 1 ? " secret" : " secrets");
    }

    std::shared_ptr<ContextContent> ctx;
    u64 secrets;
    KeyPack pack;
    std::unique_ptr<SchemeKeys<EncryptionType::RLWE>> ring, ring_other;
    std::unique_ptr<SchemeKeys<EncryptionType::MSRLWE>> ms, ms_other;
    std::unique_ptr<RingSwitchKey> switch_key;
    std::unique_ptr<HomEvaluator> eval;
};

const KsTableSide &ksTableSide(u64 secrets) {
    static const KsTableSide one(fxContext()), two(fxMultiSecret(2)), four(fxMultiSecret(4));
    return secrets == 1 ? one : secrets == 2 ? two : four;
}

// An operand of the table: two ciphertexts (a second one for the sums and
// products) of one kind, their messages, and the side whose key encrypts
// them; `secrets` is the number of bodies the kind stands for.
struct KsTableOperand {
    std::string name;
    u64 secrets = 1;
    std::vector<KsTableRing> ring;
    std::vector<KsTableMs> ms;
    Messages a, b;
    const KsTableSide *keys = nullptr;
};

KsTableOperand ksTableRingOfFx() {
    const KsTableSide &fx = ksTableSide(1);
    std::mt19937_64 rng(65);
    KsTableOperand op{"RLWE of FX", 1, {}, {}, randomMessages(5, 1, rng), randomMessages(5, 1, rng),
                      &fx};
    op.ring = {fx.ring->encrypt(op.a, kKsTableLevel), fx.ring->encrypt(op.b, kKsTableLevel)};
    return op;
}

// The ring operand of FX copied into ctx (Ciphertext(ctx, ct)): the same
// polynomials and messages under FX's key.
KsTableOperand ksTableRingIn(const std::shared_ptr<ContextContent> &ctx) {
    KsTableOperand op = ksTableRingOfFx();
    op.name = "RLWE of " + ctx->getParameter().name + " (copied from FX)";
    for (KsTableRing &ct : op.ring)
        ct = KsTableRing(ctx, ct);
    return op;
}

KsTableOperand ksTableMultiSecret(u64 secrets) {
    const KsTableSide &side = ksTableSide(secrets);
    std::mt19937_64 rng(secrets);
    KsTableOperand op{"MSRLWE of " + std::to_string(secrets) + " secrets",
                      secrets,
                      {},
                      {},
                      randomMessages(5, secrets, rng),
                      randomMessages(5, secrets, rng),
                      &side};
    op.ms = {side.ms->encrypt(op.a, kKsTableLevel), side.ms->encrypt(op.b, kKsTableLevel)};
    return op;
}

// The polynomials and metadata of ct in a ciphertext of the other kind over
// ct's context: a ring ciphertext (body, mask) is a multi-secret one of one
// body, and back.
template <EncryptionType To, EncryptionType From>
CiphertextBase<To> ksTableRelabel(const CiphertextBase<From> &ct) {
    CiphertextBase<To> out(ct.getContext(), false, true);
    out.setNumPoly(ct.getNumPoly());
    for (u64 i = 0; i < ct.getNumPoly(); ++i)
        out.getPoly(i) = ct.getPoly(i);
    out.setLogSlots(ct.getLogSlots());
    out.setRescaleCounter(ct.getRescaleCounter());
    out.setEncodingType(ct.getEncodingType());
    return out;
}

// The outputs a cell may write, each filled beforehand with an encryption of
// a marker at another level than the operands' (the lists of one element,
// the wrong length for every call that fills them), so that an output left
// as it was shows as that.
struct KsTableOutputs {
    explicit KsTableOutputs(const KsTableSide &side)
        : ring(marker<EncryptionType::RLWE>(ksTableSide(1))), rings{ring},
          ms(marker<EncryptionType::MSRLWE>(ksTableSide(2))), mss{ms},
          parts(side.ctx, side.secrets, false) {
        for (u64 i = 0; i < side.secrets; ++i)
            parts.getData()->getPoly(i) = ms.getPoly(i % ms.getNumPoly());
    }

    template <EncryptionType ET>
    static CiphertextBase<ET> marker(const KsTableSide &by) {
        const auto &keys = [&]() -> const auto & {
            if constexpr (ET == EncryptionType::RLWE)
                return *by.ring;
            else
                return *by.ms;
        }
        ();
        Messages m(keys.secrets(), Message(5, std::complex<double>(0.25, -0.5)));
        return keys.encrypt(m, kKsTableMarkerLevel);
    }

    std::vector<std::vector<u64>> words() const {
        std::vector<std::vector<u64>> all = ciphertextWords(ring);
        const auto append = [&all](const std::vector<std::vector<u64>> &more) {
            all.insert(all.end(), more.begin(), more.end());
        };
        append(ciphertextWords(ms));
        all.push_back({rings.size(), mss.size()});
        for (const KsTableRing &ct : rings)
            append(ciphertextWords(ct));
        for (const KsTableMs &ct : mss)
            append(ciphertextWords(ct));
        append(listWords(*parts.getData()));
        return all;
    }

    KsTableRing ring;
    std::vector<KsTableRing> rings;
    KsTableMs ms;
    std::vector<KsTableMs> mss;
    Bx parts; // the switched body parts of a lazy rotation
};

struct KsTableCell {
    const KsTableSide &side;
    const KsTableOperand &op;
    const HomEvaluator &eval() const { return *side.eval; }
    const KsTableRing &ringA() const { return op.ring.at(0); }
    const KsTableRing &ringB() const { return op.ring.at(1); }
    // The multi-secret ciphertext of the operand: a ring one as a ciphertext
    // of one body of its context.
    KsTableMs msA() const {
        return op.ms.empty() ? ksTableRelabel<EncryptionType::MSRLWE>(ringA()) : op.ms.at(0);
    }
};

// The messages of a result, under the operand's key (`other`: the second key
// of its side, the target of the switching keys). Ring results are read in
// FX, where the operand's key is.
Messages ksTableDecrypt(const KsTableOperand &op, const KsTableRing &ct, bool other) {
    const SchemeKeys<EncryptionType::RLWE> &keys = other ? *op.keys->ring_other : *op.keys->ring;
    return keys.decrypt(ct.getContext() == keys.context ? ct : KsTableRing(keys.context, ct));
}

Messages ksTableDecrypt(const KsTableOperand &op, const KsTableMs &ct, bool other) {
    if (op.keys->ring)
        return ksTableDecrypt(op, ksTableRelabel<EncryptionType::RLWE>(ct), other);
    return (other ? *op.keys->ms_other : *op.keys->ms).decrypt(ct);
}

enum class KsTableKind {
    Ring,        // a ring key switch: refused with the multi-secret form to use
    Product,     // a product of ring ciphertexts: refused, multi-secret ones take none
    MultiSecret, // refused for another number of secrets
    Light        // a lone mask: its chain is refused where modDownBxAndSum meets the bodies
};

enum class KsTableResult { Ring, Rings, Ms, Mss };

struct KsTableRow {
    std::string name;
    KsTableKind kind;
    std::string function; // the operation the refusal names
    std::string detail;   // Ring: the multi-secret form; Product: the operand
    std::function<void(const KsTableCell &, KsTableOutputs &)> call;
    KsTableResult result;
    std::function<Messages(const KsTableCell &)> want;
    bool other_key = false;
};

Messages ksTableGot(const KsTableRow &row, const KsTableCell &cell, const KsTableOutputs &out) {
    Messages got;
    const auto append = [&got](const Messages &more) {
        got.insert(got.end(), more.begin(), more.end());
    };
    switch (row.result) {
    case KsTableResult::Ring:
        return ksTableDecrypt(cell.op, out.ring, row.other_key);
    case KsTableResult::Ms:
        return ksTableDecrypt(cell.op, out.ms, row.other_key);
    case KsTableResult::Rings:
        for (const KsTableRing &ct : out.rings)
            append(ksTableDecrypt(cell.op, ct, row.other_key));
        break;
    case KsTableResult::Mss:
        for (const KsTableMs &ct : out.mss)
            append(ksTableDecrypt(cell.op, ct, row.other_key));
        break;
    }
    return got;
}

std::string ksTableRefusal(const KsTableRow &row, const KsTableCell &cell) {
    if (row.kind == KsTableKind::Light && cell.msA().getNumPoly() - 1 != cell.side.secrets)
        return MultiSecretEvaluator::kBxSizeIncompatible;
    const std::string operand = row.kind == KsTableKind::Product ? row.detail : "ciphertext";
    std::string text = "[" + row.function + "] The " + operand +
                       " does not match the context of the HomEvaluator: the secret count "
                       "differs (" +
                       std::to_string(cell.op.secrets) + " and " +
                       std::to_string(cell.side.secrets) + ")";
    if (row.kind == KsTableKind::Ring)
        text += "; use " + row.detail + " on a multi-secret ciphertext of its secrets";
    else if (row.kind == KsTableKind::Product)
        text += "; multi-secret ciphertexts are multiplied only by constants, messages and "
                "plaintexts";
    return text;
}

// What a call that should have been refused returned: how far its decryption
// under the operand's key lies from the plain result.
std::string ksTableReturned(const KsTableRow &row, const KsTableCell &cell,
                            const KsTableOutputs &out) {
    const std::string head = "returned instead of refusing; its decryption ";
    try {
        const double error = largestSlotError(ksTableGot(row, cell, out), row.want(cell));
        return head + "lies 2^" + std::to_string(std::log2(error)) + " from the plain result";
    } catch (const std::exception &e) {
        return head + "throws: " + e.what();
    }
}

// Results of the first message alone: itself, rotated by 1 and 2 (hoisted),
// and summed with the second rotated by 2.
Messages ksTableA(const KsTableCell &c) { return c.op.a; }
Messages ksTableSum12(const KsTableCell &c) {
    return slotsSummed(slotsRotated(c.op.a, 1), slotsRotated(c.op.b, 2));
}
Messages ksTableHoisted12(const KsTableCell &c) {
    Messages both = slotsRotated(c.op.a, 1);
    const Messages second = slotsRotated(c.op.a, 2);
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

// The light rotation of the operand's mask alone by `first`, then (chain
// form) by `second` with the parts of the first, the bodies rotated by the
// caller, and modDownBxAndSum into out.ms. A lone mask carries no secret
// count: the light rotation switches it with the evaluator's keys into one
// part per secret of the evaluator, whatever ciphertext it came from, and
// the mask and parts it returns are right for the evaluator's secrets. They
// meet bodies only in modDownBxAndSum, which is where a chain of another
// ciphertext is refused, before it returns anything: with as many parts as
// the ciphertext has bodies ("The size of Bx polyvector and MSRLWE
// ciphertexts are incompatible."), and, for a ciphertext of more secrets cut
// to the evaluator's number of bodies, with its secret count. A ring
// ciphertext ends its chain as what it is, a ciphertext of one body (the body,
// then the mask) of its own context: right on FX's evaluator, refused on the
// others.
void ksTableLight(const KsTableCell &c, KsTableOutputs &out, u64 first, u64 second) {
    const HomEvaluator &eval = c.eval();
    const KsTableMs ct = c.msA();
    const auto &own = ct.getContext();
    const u64 bodies = ct.getNumPoly() - 1;
    Bx mask(own, 1, false), body(own, bodies, false);
    eval.splitMSRLWECiphertext(ct, mask, body);
    Bx turned_mask(own, 1, false), parts(c.side.ctx, 0, true);
    eval.lightLeftRotateMSRLWE(mask, first, turned_mask, parts);
    if (second != 0) {
        Bx chained_mask(own, 1, false), chained(c.side.ctx, 0, true);
        eval.lightLeftRotateMSRLWE(turned_mask, parts, second, chained_mask, chained);
        turned_mask = chained_mask;
        parts = chained;
    }
    Bx turned(own, bodies, false);
    eval.leftRotate(body, first + second, turned);
    KsTableMs joined = ct;
    eval.combineMSRLWECiphertext(turned_mask, turned, joined);
    eval.modDownBxAndSum(parts, joined, out.ms);
}

std::vector<KsTableRow> ksTableRows() {
    using K = KsTableKind;
    using R = KsTableResult;
    const auto rot = [](u64 idx) {
        return [idx](const KsTableCell &c) { return slotsRotated(c.op.a, idx); };
    };
    const auto product = [](const KsTableCell &c) { return slotsMultiplied(c.op.a, c.op.b); };
    return {
        {"leftRotate", K::Ring, "leftRotate", "leftRotateMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) { c.eval().leftRotate(c.ringA(), 1, o.ring); },
         R::Ring, rot(1)},
        {"rightRotate", K::Ring, "rightRotate", "leftRotateMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().rightRotate(c.ringA(), 1, o.ring);
         },
         R::Ring, rot(kKsTableBackOne)},
        {"hoisted leftRotate", K::Ring, "leftRotate", "leftRotateMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().leftRotate(c.ringA(), {1, 2}, o.rings);
         },
         R::Rings, ksTableHoisted12},
        {"rotSum", K::Ring, "rotSum", "rotSumMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().rotSum(c.op.ring, {1, 2}, o.ring);
         },
         R::Ring, ksTableSum12},
        {"leftRotateReduce", K::Ring, "leftRotateReduce", "rotSumMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().leftRotateReduce(c.ringA(), 1, 2, o.ring);
         },
         R::Ring,
         [](const KsTableCell &c) { return slotsSummed(c.op.a, slotsRotated(c.op.a, 1)); }},
        {"rightRotateReduce", K::Ring, "rightRotateReduce", "rotSumMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().rightRotateReduce(c.ringA(), 1, 2, o.ring);
         },
         R::Ring,
         [](const KsTableCell &c) {
             return slotsSummed(c.op.a, slotsRotated(c.op.a, kKsTableBackOne));
         }},
        {"conjugate", K::Ring, "conjugate", "conjugateMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) { c.eval().conjugate(c.ringA(), o.ring); },
         R::Ring, [](const KsTableCell &c) { return slotsConjugated(c.op.a); }},
        {"killImag", K::Ring, "killImag", "conjugateMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) { c.eval().killImag(c.ringA(), o.ring); },
         R::Ring, [](const KsTableCell &c) { return slotsRealParts(c.op.a); }},
        {"switchKey", K::Ring, "switchKey", "switchKeyMSRLWE",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().switchKey(c.ringA(), *c.side.switch_key, o.ring, true);
         },
         R::Ring, ksTableA, true},
        // The tensor switches no key and is computed on every evaluator.
        {"relinearize", K::Product, "relinearize", "ciphertext",
         [](const KsTableCell &c, KsTableOutputs &o) {
             KsTableRing tensor(c.ringA().getContext(), false, true);
             c.eval().tensor(c.ringA(), c.ringB(), tensor);
             c.eval().relinearize(tensor, o.ring);
         },
         R::Ring, product},
        {"mult", K::Product, "mult", "first ciphertext",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().mult(c.ringA(), c.ringB(), o.ring);
         },
         R::Ring, product},
        {"multWithoutRescale", K::Product, "multWithoutRescale", "first ciphertext",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().multWithoutRescale(c.ringA(), c.ringB(), o.ring);
         },
         R::Ring, product},
        {"square", K::Product, "square", "ciphertext",
         [](const KsTableCell &c, KsTableOutputs &o) { c.eval().square(c.ringA(), o.ring); },
         R::Ring, [](const KsTableCell &c) { return slotsMultiplied(c.op.a, c.op.a); }},

        {"leftRotateMSRLWE", K::MultiSecret, "leftRotateMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().leftRotateMSRLWE(c.op.ms.at(0), 1, o.ms);
         },
         R::Ms, rot(1)},
        {"hoisted leftRotateMSRLWE", K::MultiSecret, "leftRotateMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().leftRotateMSRLWE(c.op.ms.at(0), {1, 2}, o.mss);
         },
         R::Mss, ksTableHoisted12},
        {"rotSumMSRLWE", K::MultiSecret, "rotSumMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().rotSumMSRLWE(c.op.ms, {1, 2}, o.ms);
         },
         R::Ms, ksTableSum12},
        {"conjugateMSRLWE", K::MultiSecret, "conjugateMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().conjugateMSRLWE(c.op.ms.at(0), o.ms);
         },
         R::Ms, [](const KsTableCell &c) { return slotsConjugated(c.op.a); }},
        {"switchKeyMSRLWE", K::MultiSecret, "switchKeyMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().switchKeyMSRLWE(c.op.ms.at(0), *c.side.switch_key, o.ms);
         },
         R::Ms, ksTableA, true},
        {"lazyLeftRotateMSRLWE", K::MultiSecret, "lazyLeftRotateMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             c.eval().lazyLeftRotateMSRLWE(c.op.ms.at(0), 1, o.ms, o.parts);
             c.eval().modDownBxAndSum(o.parts, o.ms, o.ms);
         },
         R::Ms, rot(1)},
        // A chain from no parts yet (zero at the operand's level), then on.
        {"lazyLeftRotateMSRLWE, chain form", K::MultiSecret, "lazyLeftRotateMSRLWE", "",
         [](const KsTableCell &c, KsTableOutputs &o) {
             const KsTableMs &ct = c.op.ms.at(0);
             Bx none(c.side.ctx, c.side.secrets, true);
             none.getData()->setLevel(ct.getLevel());
             c.eval().lazyLeftRotateMSRLWE(ct, none, 1, o.ms, o.parts);
             c.eval().lazyLeftRotateMSRLWE(o.ms, o.parts, 2, o.ms, o.parts);
             c.eval().modDownBxAndSum(o.parts, o.ms, o.ms);
         },
         R::Ms, rot(3)},
        {"lightLeftRotateMSRLWE", K::Light, "modDownBxAndSum", "",
         [](const KsTableCell &c, KsTableOutputs &o) { ksTableLight(c, o, 1, 0); }, R::Ms, rot(1)},
        {"lightLeftRotateMSRLWE, chain form", K::Light, "modDownBxAndSum", "",
         [](const KsTableCell &c, KsTableOutputs &o) { ksTableLight(c, o, 1, 2); }, R::Ms, rot(3)},
    };
}

// The multi-secret operand of `secrets` secrets with its first `bodies`
// bodies and its mask (shortCiphertext).
KsTableOperand ksTableCut(u64 secrets, u64 bodies) {
    KsTableOperand op = ksTableMultiSecret(secrets);
    op.name += " cut to " + std::to_string(bodies) + (bodies == 1 ? " body" : " bodies");
    for (KsTableMs &ct : op.ms)
        ct = shortCiphertext(ct, bodies);
    return op;
}

// The operands a row takes on the evaluator of `side`: ring ciphertexts for
// the ring entries, multi-secret ones for the multi-secret entries, the mask
// of either for the light rotation, and there also the multi-secret ones of
// more secrets cut to the evaluator's number of bodies.
std::vector<const KsTableOperand *> ksTableOperands(const KsTableRow &row,
                                                    const KsTableSide &side) {
    static const KsTableOperand ring_fx = ksTableRingOfFx();
    static const KsTableOperand ring_in[] = {ksTableRingIn(fxContext()),
                                             ksTableRingIn(fxMultiSecret(2)),
                                             ksTableRingIn(fxMultiSecret(4))};
    static const KsTableOperand ms[] = {ksTableMultiSecret(2), ksTableMultiSecret(4)};
    static const KsTableOperand cut_to_one[] = {ksTableCut(2, 1), ksTableCut(4, 1)};
    static const KsTableOperand cut_to_two = ksTableCut(4, 2);
    const KsTableOperand *own = &ring_in[side.secrets == 1 ? 0 : side.secrets == 2 ? 1 : 2];
    switch (row.kind) {
    case KsTableKind::Ring:
    case KsTableKind::Product:
        return {&ring_fx, own};
    case KsTableKind::MultiSecret:
        return {&ms[0], &ms[1]};
    case KsTableKind::Light:
        break;
    }
    std::vector<const KsTableOperand *> all = {&ring_fx, own, &ms[0], &ms[1]};
    if (side.secrets == 1)
        all.insert(all.end(), {&cut_to_one[0], &cut_to_one[1]});
    if (side.secrets == 2)
        all.push_back(&cut_to_two);
    return all;
}

// Every cell of the table on the evaluator of `side`.
void ksTableRun(const KsTableSide &side) {
    double worst = 0.0;
    for (const KsTableRow &row : ksTableRows()) {
        for (const KsTableOperand *op : ksTableOperands(row, side)) {
            SCOPED_TRACE(row.name + " / " + side.name() + " / " + op->name);
            const KsTableCell cell{side, *op};
            KsTableOutputs out(side);
            const auto before = out.words();
            const std::optional<std::string> refused = caughtMessage([&] { row.call(cell, out); });
            if (op->secrets == side.secrets) {
                ASSERT_FALSE(refused) << *refused;
                const double error = largestSlotError(ksTableGot(row, cell, out), row.want(cell));
                EXPECT_LE(error, kKsTableBound);
                worst = std::max(worst, error);
                continue;
            }
            if (refused)
                EXPECT_EQ(*refused, ksTableRefusal(row, cell));
            else
                ADD_FAILURE() << ksTableReturned(row, cell, out);
            EXPECT_EQ(out.words(), before);
        }
    }
    testing::Test::RecordProperty("largest_error_log2", std::to_string(std::log2(worst)));
}

} // namespace

TEST(KeySwitchSecretCountTableTest, OneSecretEvaluator) { ksTableRun(ksTableSide(1)); }

TEST(KeySwitchSecretCountTableTest, TwoSecretEvaluator) { ksTableRun(ksTableSide(2)); }

TEST(KeySwitchSecretCountTableTest, FourSecretEvaluator) { ksTableRun(ksTableSide(4)); }

} // namespace Quelt::test
