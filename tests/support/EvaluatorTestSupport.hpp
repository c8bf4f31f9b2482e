#pragma once

// Encrypt-operate-decrypt support for evaluator tests: for each encryption
// type a secret key with encryption and decryption of one message per secret
// (RLWE and MLWE: one), slot arithmetic on messages for the expected values,
// and comparisons of decrypted messages and of ciphertext words.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Decryptor.hpp"
#include "Quelt/Encryptor.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/SecretKey.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace Quelt::test {

using Messages = std::vector<Message>;

// A secret key of the type's context and the two directions of encryption.
template <EncryptionType ET>
struct SchemeKeys {
    explicit SchemeKeys(const std::shared_ptr<ContextContent> &ctx) : context(ctx), key(ctx) {}

    // One message per secret.
    std::uint64_t secrets() const {
        return ET == EncryptionType::MSRLWE ? getNumSecret(context) : 1;
    }

    CiphertextBase<ET> encrypt(const Messages &m, std::uint64_t level, int counter = 0) const {
        CiphertextBase<ET> ct(context, false, true);
        if constexpr (ET == EncryptionType::MSRLWE)
            Encryptor(context).encrypt(m, key, ct, level, counter);
        else
            Encryptor(context).encrypt(m.at(0), key, ct, level, counter);
        return ct;
    }

    Messages decrypt(const CiphertextBase<ET> &ct) const {
        if constexpr (ET == EncryptionType::MSRLWE) {
            Messages out;
            Decryptor(context).decrypt(ct, key, out);
            return out;
        } else {
            Message out;
            Decryptor(context).decrypt(ct, key, out);
            return {out};
        }
    }

    // The messages of the bodies a multi-secret ciphertext carries, also a
    // short one (n bodies, n + 1 polynomials): the decryptor wants one body
    // per secret, so the missing ones are filled with copies of the mask and
    // their messages dropped.
    Messages decryptBodies(const CiphertextBase<ET> &ct) const
        requires(ET == EncryptionType::MSRLWE) {
        const std::uint64_t n = ct.getNumPoly() - 1;
        CiphertextBase<ET> full = ct;
        full.setNumPoly(secrets() + 1);
        for (std::uint64_t j = n; j <= secrets(); ++j)
            full.getPoly(j) = ct.getPoly(n);
        Messages m = decrypt(full);
        m.resize(n);
        return m;
    }

    std::shared_ptr<ContextContent> context;
    SecretKeyBase<ET> key;
};

// Slots with both parts uniform in [-1, 1], one message per secret.
inline Messages randomMessages(std::uint64_t log_slots, std::uint64_t count, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Messages out;
    for (std::uint64_t k = 0; k < count; ++k) {
        Message m(log_slots);
        for (auto &slot : m)
            slot = {dist(rng), dist(rng)};
        out.push_back(m);
    }
    return out;
}

// Slot arithmetic on lists of messages, message by message: slot j + idx to
// slot j (a left rotation by idx), conjugation, the real parts, and the sum
// and product of two lists of one length.
inline Messages slotsRotated(const Messages &m, std::uint64_t idx) {
    Messages out = m;
    for (std::size_t k = 0; k < m.size(); ++k)
        for (std::uint64_t j = 0; j < m[k].getSize(); ++j)
            out[k][j] = m[k][(j + idx) % m[k].getSize()];
    return out;
}

inline Messages slotsConjugated(const Messages &m) {
    Messages out = m;
    for (Message &x : out)
        for (auto &slot : x)
            slot = std::conj(slot);
    return out;
}

inline Messages slotsRealParts(const Messages &m) {
    Messages out = m;
    for (Message &x : out)
        for (auto &slot : x)
            slot = slot.real();
    return out;
}

template <typename Op>
Messages slotsCombined(const Messages &a, const Messages &b, Op op) {
    Messages out = a;
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::uint64_t j = 0; j < a[k].getSize(); ++j)
            out[k][j] = op(a[k][j], b.at(k)[j]);
    return out;
}

inline Messages slotsSummed(const Messages &a, const Messages &b) {
    return slotsCombined(a, b, std::plus<>());
}

inline Messages slotsMultiplied(const Messages &a, const Messages &b) {
    return slotsCombined(a, b, std::multiplies<>());
}

// The largest slot distance between two lists of messages.
inline double largestSlotError(const Messages &got, const Messages &want) {
    double largest = 0.0;
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
        EXPECT_EQ(got[k].getSize(), want[k].getSize());
        for (std::uint64_t j = 0; j < std::min(got[k].getSize(), want[k].getSize()); ++j)
            largest = std::max(largest, std::abs(got[k][j] - want[k][j]));
    }
    return largest;
}

// The first `bodies` bodies of a multi-secret ciphertext and its mask (a
// copy of ct when it carries no more): a short ciphertext, as SStoMS of
// fewer inputs than its context's secrets makes.
inline CiphertextBase<EncryptionType::MSRLWE>
shortCiphertext(const CiphertextBase<EncryptionType::MSRLWE> &ct, std::uint64_t bodies) {
    CiphertextBase<EncryptionType::MSRLWE> out = ct;
    if (ct.getNumPoly() > bodies + 1) {
        out.getPoly(bodies) = ct.getPoly(ct.getNumPoly() - 1);
        out.setNumPoly(bodies + 1);
    }
    return out;
}

// The words of every limb in use (0..level) of every polynomial, with the
// header fields that must agree for two ciphertexts to be the same.
template <EncryptionType ET>
std::vector<std::vector<std::uint64_t>> ciphertextWords(const CiphertextBase<ET> &ct) {
    std::vector<std::vector<std::uint64_t>> words;
    words.push_back({ct.getNumPoly(), ct.getLevel(),
                     static_cast<std::uint64_t>(ct.getRescaleCounter()), ct.getLogSlots(),
                     static_cast<std::uint64_t>(ct.getEncodingType())});
    for (std::uint64_t i = 0; i < ct.getNumPoly(); ++i) {
        const Polynomial &p = ct.getPoly(i);
        words.push_back({p.getLevel(), p.isNTT() ? 1u : 0u, p.isModUp() ? 1u : 0u});
        words.emplace_back(p.getLimb(0), p.getLimb(0) + (p.getLevel() + 1) * p.getDegree());
    }
    return words;
}

// The header of every polynomial of a list (level, NTT and mod-up flags) and
// the words of its limbs in use (0..level, and the temporary limbs in mod-up
// form), in list order.
inline std::vector<std::vector<std::uint64_t>> listWords(const PolynomialVector &list) {
    std::vector<std::vector<std::uint64_t>> words{{list.getSize()}};
    for (const Polynomial &p : list.getPolys()) {
        words.push_back({p.getLevel(), p.isNTT() ? 1u : 0u, p.isModUp() ? 1u : 0u});
        std::vector<std::uint64_t> limbs;
        for (std::uint64_t i = 0; i < p.getSize(); ++i)
            if (i <= p.getLevel() || i >= p.getChainLength())
                limbs.insert(limbs.end(), p.getLimb(i), p.getLimb(i) + p.getDegree());
        words.push_back(std::move(limbs));
    }
    return words;
}

} // namespace Quelt::test
