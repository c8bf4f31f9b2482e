#pragma once

// Stored ciphertexts put together polynomial by polynomial, each polynomial
// stored as its residues or as its seed, and the memory a load of one takes.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/Polynomial.hpp"
#include "support/ByteStreams.hpp"
#include "support/CountingMemoryResource.hpp"
#include "support/DataObjects.hpp"

#include <cereal/archives/portable_binary.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Quelt::test {

// The record Polynomial::save writes (without the archive's byte-order byte):
// the seed alone for a polynomial that carries one.
inline std::string polynomialRecord(const Polynomial &poly) {
    std::ostringstream out;
    {
        cereal::PortableBinaryOutputArchive archive(out);
        poly.save(archive);
    }
    return out.str().substr(1);
}

// The stored form of a ciphertext with the context, log slot count, rescale
// counter and encoding type of `ct` whose polynomials are `polys` (records
// as polynomialRecord gives them), in order.
template <EncryptionType ET>
std::string ciphertextRecord(const CiphertextBase<ET> &ct, const std::vector<std::string> &polys) {
    std::string bytes = std::string(1, '\x01') + bytesOf(ct.getContext()->getHash()) +
                        bytesOf(std::uint32_t{3}) + bytesOf(ct.getLogSlots()) +
                        bytesOf(std::int32_t{ct.getRescaleCounter()}) +
                        bytesOf(static_cast<std::uint32_t>(ct.getEncodingType())) +
                        bytesOf(std::uint64_t{polys.size()});
    for (const std::string &poly : polys)
        bytes += poly;
    return bytes;
}

// A ciphertext of `count` polynomials over the context at `level`, the
// polynomials of `seeded` drawn from fresh seeds and the others filled with
// known residues (from `fill` on), and its stored form, which holds the
// seeded polynomials as their seeds.
template <EncryptionType ET>
struct SeededCiphertext {
    CiphertextBase<ET> ct;
    std::string record;
};
template <EncryptionType ET>
SeededCiphertext<ET> seededCiphertext(const std::shared_ptr<ContextContent> &ctx,
                                      std::uint64_t count, const std::set<std::uint64_t> &seeded,
                                      std::uint64_t level, std::uint64_t fill = 1) {
    CiphertextBase<ET> ct(ctx, false, true);
    ct.setNumPoly(count);
    ct.setLevel(level);
    std::vector<std::string> polys;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (seeded.contains(i))
            populateUniformPoly(ct.getPoly(i), true);
        else
            fillResidues(ct.getPoly(i), fill + i);
        polys.push_back(polynomialRecord(ct.getPoly(i)));
    }
    return {ct, ciphertextRecord(ct, polys)};
}

// The most bytes the library's arrays held at once while `record` was
// loaded into `target`, and whether the load was refused.
struct MeasuredLoad {
    std::uint64_t peak = 0;
    bool refused = false;
};
template <EncryptionType ET>
MeasuredLoad measuredLoad(CiphertextBase<ET> &target, const std::string &record) {
    std::istringstream in(record);
    MeasuredLoad measured;
    const CountingScope scope;
    try {
        target.load(in);
    } catch (const RuntimeException &) {
        measured.refused = true;
    }
    measured.peak = scope.counts().peak;
    return measured;
}

// Loads of seeded records of kind ET over `ctx`, measured: a record of
// `bodies` stored polynomials and its mask as a seed (the last polynomial,
// as in a ring ciphertext, a module one of rank 1 and a multi-secret one)
// loads the ciphertext it was made of, and a record of `seeds` polynomials
// all stored as seeds is refused. Either load holds at most twice its
// record's size and one polynomial regenerated over the whole chain (the
// mask) in the library's arrays at once, however many seeds it holds.
template <EncryptionType ET>
void expectSeededLoadsWithinTheirSize(const std::shared_ptr<ContextContent> &ctx,
                                      std::uint64_t bodies, std::uint64_t seeds) {
    const SeededCiphertext<ET> source =
        seededCiphertext<ET>(ctx, bodies + 1, {bodies}, getLength(ctx) - 1);
    const std::string mask = polynomialRecord(source.ct.getPoly(bodies));
    const std::string allSeeds = ciphertextRecord(source.ct, std::vector<std::string>(seeds, mask));
    const std::uint64_t maskBytes = getLength(ctx) * getDegree(ctx) * sizeof(std::uint64_t);

    CiphertextBase<ET> target(ctx, false, true);
    const MeasuredLoad valid = measuredLoad(target, source.record);
    EXPECT_FALSE(valid.refused);
    EXPECT_LE(valid.peak, 2 * source.record.size() + maskBytes);
    ASSERT_EQ(target.getNumPoly(), bodies + 1);
    for (std::uint64_t i = 0; i <= bodies; ++i)
        EXPECT_TRUE(wordsOf(target.getPoly(i)) == wordsOf(source.ct.getPoly(i)))
            << "polynomial " << i;

    const MeasuredLoad refused = measuredLoad(target, allSeeds);
    EXPECT_TRUE(refused.refused);
    EXPECT_LE(refused.peak, 2 * allSeeds.size() + maskBytes)
        << seeds << " seeds in a record of " << allSeeds.size() << " bytes";
}

} // namespace Quelt::test
