// Four threads share one evaluator and run the multi-secret key switches on
// one ciphertext (rotations, a hoisted rotation, conjugation, an inner
// product with plaintexts and the automorphism sum of a list); every thread
// gets the single-thread words.

#include "Quelt/Bx.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/KeyPack.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/ThreadTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace Quelt::test {
namespace {

using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
using HomEvaluatorMultiSecretWords = std::vector<std::vector<u64>>;

// Collects the words of each polynomial in index order, so two results compare equal only when
// they hold the same number of polynomials and every one matches word for word; an empty vector
// gives an empty list.
HomEvaluatorMultiSecretWords wordsOfAll(const PolynomialVector &v) {
    HomEvaluatorMultiSecretWords words;
    for (u64 i = 0; i < v.getSize(); ++i)
        words.push_back(wordsOf(v.getPoly(i)));
    return words;
}

} // namespace

TEST(HomEvaluatorMultiSecretThreadsTest, SharedEvaluatorGivesTheSingleThreadWords) {
    const auto &ctx = msVariant(msBase1024(), "Ms1024", 3);
    SchemeKeys<EncryptionType::MSRLWE> scheme(ctx);
    KeyPack pack(ctx);
    // Keys are generated for conjugation and for left rotations by 1 and 2 only, so the rotation
    // by 3 in work has no key of its own; the test asks only that every thread reach the same
    // words as the reference.
    const KeyGenerator generator(ctx, scheme.key, pack);
    generator.genConjKey();
    for (u64 idx : {u64{1}, u64{2}})
        generator.genLeftRotKey(idx);
    const HomEvaluator eval(ctx, pack);
    // A fixed seed makes the messages reproducible, but all threads share the one ciphertext and
    // plaintexts built here, so the seed does not affect what the threads compare.
    std::mt19937_64 rng(9);
    const MsCiphertext ct =
        scheme.encrypt(randomMessages(getLogFullSlots(ctx), getNumSecret(ctx), rng), 3);
    const EnDecoder encoder(ctx);
    std::vector<Plaintext> pts;
    for (int i = 0; i < 2; ++i)
        pts.push_back(encoder.encode(randomMessages(getLogFullSlots(ctx), 1, rng)[0], 3, 0));

    // Each call reads only the shared eval, ct, pts and ctx and writes only locals it owns, so a
    // difference between threads can come only from state inside the shared evaluator.
    auto work = [&] {
        std::vector<HomEvaluatorMultiSecretWords> out;
        // One output is reused by every single-result operation below; each call overwrites it
        // before its words are taken.
        MsCiphertext r(ctx, false, true);
        for (u64 idx : {u64{1}, u64{2}, u64{3}}) {
            eval.leftRotateMSRLWE(ct, idx, r);
            out.push_back(wordsOfAll(r.getPolyVector()));
        }
        std::vector<MsCiphertext> hoisted;
        eval.leftRotateMSRLWE(ct, {1, 2}, hoisted);
        for (const MsCiphertext &h : hoisted)
            out.push_back(wordsOfAll(h.getPolyVector()));
        eval.conjugateMSRLWE(ct, r);
        out.push_back(wordsOfAll(r.getPolyVector()));
        // Two copies of ct pair element by element with the two plaintexts, so the inner product
        // sees two terms.
        const std::vector<MsCiphertext> cts = {ct, ct};
        eval.innerProductMSRLWE(pts.cbegin(), pts.cend(), cts.cbegin(), r);
        out.push_back(wordsOfAll(r.getPolyVector()));
        // The list's data is replaced wholesale by a copy of ct's polynomial vector.
        Bx list(ctx, getNumSecret(ctx) + 1, false);
        *list.getData() = ct.getPolyVector();
        Bx turned(ctx, 1, false);
        eval.frobeniusAndInnerProductBx(pts.cbegin(), pts.cend(), list, turned, {5, 25});
        out.push_back(wordsOfAll(*turned.getData()));
        return out;
    };
    // The reference is computed on this thread before any concurrent run starts.
    const auto reference = work();
    // Sized before the threads start so each thread assigns only its own slot and the vector never
    // reallocates while they run.
    std::vector<decltype(work())> results(4);
    runTogether(4, [&](int t) { results[static_cast<u64>(t)] = work(); });
    for (const auto &r : results)
        EXPECT_EQ(r, reference);
}

} // namespace Quelt::test
