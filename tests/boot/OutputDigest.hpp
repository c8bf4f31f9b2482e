#pragma once

// Word-for-word digests of ciphertexts for the output digest tests: a table
// of named cases, each run and its digest compared with the recorded one. A
// changed digest fails with both values; a new one has to be recorded on
// purpose.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "support/EvaluatorTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test {

// FNV-1a over every word of the ciphertexts' shapes and residues.
template <EncryptionType ET>
std::uint64_t outputDigest(const std::vector<CiphertextBase<ET>> &cts) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](std::uint64_t w) {
        for (int b = 0; b < 8; ++b) {
            h ^= (w >> (8 * b)) & 0xff;
            h *= 0x100000001b3ULL;
        }
    };
    for (const CiphertextBase<ET> &ct : cts)
        for (const std::vector<std::uint64_t> &row : ciphertextWords(ct))
            for (const std::uint64_t w : row)
                mix(w);
    return h;
}

inline std::string hexDigest(std::uint64_t d) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(d));
    return text;
}

template <EncryptionType ET = EncryptionType::RLWE>
using DigestCases =
    std::vector<std::pair<std::string, std::function<std::vector<CiphertextBase<ET>>()>>>;

// Runs every case and compares its digest with the recorded one; a recorded
// digest without its case fails too, so that no case is dropped unseen.
template <EncryptionType ET>
void expectDigests(const DigestCases<ET> &cases,
                   const std::map<std::string, std::uint64_t> &recorded) {
    for (const auto &entry : recorded) {
        bool run = false;
        for (const auto &c : cases)
            run = run || c.first == entry.first;
        if (!run)
            ADD_FAILURE() << "a digest is recorded for \"" << entry.first
                          << "\", which is no longer run";
    }
    for (const auto &[name, run] : cases) {
        SCOPED_TRACE(name);
        const std::uint64_t got = outputDigest(run());
        const auto it = recorded.find(name);
        if (it == recorded.end())
            ADD_FAILURE() << "no digest is recorded for this case (it gives " << hexDigest(got)
                          << ")";
        else if (got != it->second)
            ADD_FAILURE() << "the output changed: recorded digest " << hexDigest(it->second)
                          << ", now " << hexDigest(got);
    }
}

} // namespace Quelt::test
