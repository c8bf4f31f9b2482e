/*
 * Checks the standalone byte record of evaluation keys: its exact layout, round trips for every
 * key kind, how a load takes type, aux, hash and digit count from the record, and that a refused
 * or truncated record leaves the receiving key as it was. The helpers build the expected bytes on
 * their own. polyRecord strips each polynomial's leading byte-order byte, and keyForm assembles
 * header, counts and records in the writer's order, so a byte comparison catches any change in
 * layout. Keys are filled through the shared test support before saving. The last test covers the
 * fits check that context-taking operations run on a key.
 */
#include "Quelt/EvaluationKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "context/Polynomial.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::bytesOf;
using Quelt::test::expectThrowsMessage;
using test::bodiesOf;
using test::fillKey;
using test::keyWords;
using test::masksOf;
using test::savedKey;

namespace {

// Expected text when a stream load refuses the record's object code or context hash; the same text
// serves both causes.
constexpr const char *kEvaluationKeyRecordVerifierMessage =
    "[Verifier::load] Validation failed during deserializing objects.";

// One stored polynomial without the byte-order byte of its own archive.
std::string polyRecord(const Polynomial &p) { return test::saveToString(p).substr(1); }

// Converts each polynomial to its in-key record in list order, so the result can be compared
// directly with a saved key's bodies or masks.
std::vector<std::string> records(const std::vector<Polynomial> &polys) {
    std::vector<std::string> out;
    for (const auto &p : polys)
        out.push_back(polyRecord(p));
    return out;
}

// A standalone evaluation-key form put together field by field.
std::string keyForm(std::uint32_t code, std::uint64_t hash, char type, std::uint64_t aux,
                    const std::vector<std::string> &bodies, const std::vector<std::string> &masks,
                    std::uint64_t bodyCount, std::uint64_t maskCount) {
    // Layout: byte-order byte 1, the object code in 4 bytes, the hash in 8, the type letter in 1
    // and aux in 8, which is 22 bytes before the counts. bytesOf writes least significant byte
    // first, as the expected 01 00 00 00 for code 1 shows.
    std::string out = "\x01" + bytesOf(code) + bytesOf(hash) + std::string(1, type) + bytesOf(aux);
    // The counts are parameters apart from the lists, so damaged records can claim more or fewer
    // polynomials than actually follow.
    out += bytesOf(bodyCount);
    for (const auto &r : bodies)
        out += r;
    out += bytesOf(maskCount);
    for (const auto &r : masks)
        out += r;
    return out;
}
std::string keyForm(std::uint64_t hash, char type, std::uint64_t aux,
                    const std::vector<std::string> &bodies, const std::vector<std::string> &masks) {
    // Code 1 with counts taken from the lists gives the form an ordinary save produces.
    return keyForm(1, hash, type, aux, bodies, masks, bodies.size(), masks.size());
}

// Loads from an in-memory stream, so each test can hand in edited or truncated byte strings.
void loadKey(EvaluationKey &key, const std::string &bytes) {
    std::istringstream in(bytes);
    load(key, in);
}

// The polynomial record of a key of another context, or in another shape.
std::string foreignRecord() {
    // Its chain length differs from degree64FourPrimes. With a context this record fails the
    // chain-length check, and in a key without one it brings a second shape into the lists.
    auto other = makeEmptyMultKey(Quelt::test::degree64FivePrimes());
    fillKey(*other, 3);
    return polyRecord(masksOf(*other)[0]);
}

} // namespace

// With gadget rank 2 and one secret, the rotation key saves two bodies and two masks, and the
// bytes must match the independently assembled form exactly.
TEST(EvaluationKeyRecordTest, StandaloneFormIsByteExact) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    auto key = makeEmptyRotKey(ctx, 6, 0);
    fillKey(*key, 21);
    const std::string bytes = savedKey(*key);
    const std::string expected =
        keyForm(ctx->getHash(), 'r', 6, records(bodiesOf(*key)), records(masksOf(*key)));
    EXPECT_EQ(Quelt::test::firstDifference(bytes, expected), std::string::npos);
    // Byte 0 is the byte-order marker and bytes 1 to 4 hold object code 1, least significant byte
    // first.
    EXPECT_EQ(bytes.substr(0, 5), std::string("\x01\x01\x00\x00\x00", 5));
    std::size_t polys = 0;
    for (const auto &r : records(bodiesOf(*key)))
        polys += r.size();
    for (const auto &r : records(masksOf(*key)))
        polys += r.size();
    // 38 is the 22-byte header plus the two 8-byte counts, so nothing else sits between the
    // polynomial records.
    EXPECT_EQ(bytes.size(), 38 + polys);

    // Every writer makes the same bytes.
    std::ostringstream viaSerialize;
    // The stream writer and the path writer must produce the same bytes as savedKey, so the file
    // form adds nothing of its own.
    Serialize::save(viaSerialize, *key);
    EXPECT_EQ(viaSerialize.str(), bytes);
    Quelt::test::TempFile file("evaluation_key_form.bin");
    Serialize::save(file.path(), *key);
    EXPECT_EQ(file.read(), bytes);
}

// Each of the eight factories is run over a one-secret and a multi-secret context. The record must
// load the same into a key from the same factory and into a default key without a context.
TEST(EvaluationKeyRecordTest, EveryKindRoundTrips) {
    using Factory =
        std::function<std::unique_ptr<EvaluationKey>(const std::shared_ptr<ContextContent> &)>;
    const Factory factories[] = {
        makeEmptyMultKey,       [](const auto &c) { return makeEmptyRotKey(c, 12, 0); },
        makeEmptyRingSwitchKey, makeEmptyConjKey,
        makeEmptyModPackKey,    makeEmptyMStoSSKey,
        makeEmptySStoMSKey,     makeEmptyIncreaseNSKey};
    for (const auto &ctx : {Quelt::test::degree64FourPrimes(), Quelt::test::multiSecretContext()}) {
        for (const auto &make : factories) {
            auto key = make(ctx);
            // The trace names the kind letter and the secret count, so a failure points at its
            // combination.
            SCOPED_TRACE(std::string(1, key->getType()) + " " + std::to_string(getNumSecret(ctx)));
            fillKey(*key, 40);
            const std::string bytes = savedKey(*key);

            auto sameKind = make(ctx);
            EvaluationKey blank;
            for (EvaluationKey *target : {sameKind.get(), &blank}) {
                loadKey(*target, bytes);
                EXPECT_EQ(target->getType(), key->getType());
                EXPECT_EQ(target->getAux(), key->getAux());
                EXPECT_EQ(target->getContextHash(), ctx->getHash());
                // The record holds every digit, so it loads as an uncut key with dnum 0.
                EXPECT_EQ(target->getDnum(), 0u);
                EXPECT_EQ(keyWords(*target), keyWords(*key));
                // Saving the loaded key must reproduce the record byte for byte, letter and aux
                // included.
                EXPECT_EQ(savedKey(*target), bytes);
            }
        }
    }
}

TEST(EvaluationKeyRecordTest, SeededMasksTravelAsTheirSeeds) {
    const auto ctx = Quelt::test::degree64FourPrimes(); // six primes held by each polynomial
    auto key = makeEmptyMultKey(ctx);
    fillKey(*key, 2, true);
    const std::string bytes = savedKey(*key);
    // Each body and each seeded mask starts with the same 8*(5+6)+3 = 91 bytes. A body then adds
    // an 8-byte count and 6 primes times 64 words of 8 bytes, 3171 bytes in all. A seeded mask
    // adds 1024 bytes instead, 1115 in all. Two of each plus the 38-byte frame gives 8610 bytes.
    const std::size_t body = 8 * (5 + 6) + 3 + 8 + 8 * 6 * 64;
    const std::size_t seededMask = 8 * (5 + 6) + 3 + 1024;
    EXPECT_EQ(bytes.size(), 38 + 2 * body + 2 * seededMask);

    auto loaded = makeEmptyMultKey(ctx);
    loadKey(*loaded, bytes);
    for (std::size_t j = 0; j < 2; ++j) {
        // Each loaded mask must keep its germ and still expand to the same residues as the
        // original.
        EXPECT_EQ(masksOf(*loaded)[j].getGerm(), masksOf(*key)[j].getGerm());
        EXPECT_EQ(Quelt::test::wordsOf(masksOf(*loaded)[j]),
                  Quelt::test::wordsOf(masksOf(*key)[j]));
    }
    EXPECT_EQ(keyWords(*loaded), keyWords(*key));
}

// The generic load overwrites the receiver's type, aux and hash with those in the record. It
// compares the hash only when the receiver has a context.
TEST(EvaluationKeyRecordTest, LoadsTakeTypeAuxAndHashFromTheRecord) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    auto rot = makeEmptyRotKey(ctx, 9, 0);
    fillKey(*rot, 5);
    auto target = makeEmptyRotKey(ctx, 0, 0);
    loadKey(*target, savedKey(*rot));
    // The receiver was built with aux 0, so 9 can only have come from the record.
    EXPECT_EQ(target->getAux(), 9u);

    // A multiplication key read into a rotation key becomes one: the generic
    // load checks neither the letter nor aux.
    auto mult = makeEmptyMultKey(ctx);
    fillKey(*mult, 6);
    loadKey(*target, savedKey(*mult));
    EXPECT_EQ(target->getType(), 'm');
    EXPECT_EQ(target->getAux(), 0u);

    // Another context's key: refused by a key with a context, taken by a key
    // without one.
    const auto other = Quelt::test::degree64FivePrimes();
    auto foreign = makeEmptyConjKey(other);
    fillKey(*foreign, 8);
    // A refused load must leave the key's saved bytes as they were.
    const std::string before = savedKey(*target);
    expectThrowsMessage([&] { loadKey(*target, savedKey(*foreign)); },
                        kEvaluationKeyRecordVerifierMessage);
    EXPECT_EQ(savedKey(*target), before);
    EvaluationKey blank;
    loadKey(blank, savedKey(*foreign));
    // The blank key takes the foreign hash and words but still has no context afterwards.
    EXPECT_EQ(blank.getContextHash(), other->getHash());
    EXPECT_EQ(blank.getType(), 'c');
    EXPECT_EQ(keyWords(blank), keyWords(*foreign));
    EXPECT_FALSE(blank.getContext());

    // Object code 0 (an encryption key) is not an evaluation key.
    std::string code0 = savedKey(*mult);
    // Byte 1 is the low byte of the object code, so this turns code 1 into 0 and leaves the rest
    // intact.
    code0[1] = 0;
    expectThrowsMessage([&] { loadKey(*target, code0); }, kEvaluationKeyRecordVerifierMessage);
    expectThrowsMessage([&] { loadKey(blank, code0); }, kEvaluationKeyRecordVerifierMessage);
}

// A record with fewer digits than the gadget rank sets the receiver's dnum and rank to that digit
// count, whatever dnum the receiver was built with.
TEST(EvaluationKeyRecordTest, CutKeysReloadCut) {
    const auto ctx = Quelt::test::fiveDigitContext();
    auto key = makeEmptyRotKey(ctx, 4, 0);
    fillKey(*key, 30);
    // fiveDigitContext has gadget rank 5, so this keeps 2 of the 5 digits.
    key->resizeDnumForRotkey(2);
    const std::string bytes = savedKey(*key);

    for (std::uint64_t dnum : {0u, 2u}) {
        auto target = makeEmptyRotKey(ctx, 4, dnum);
        loadKey(*target, bytes);
        EXPECT_EQ(target->getGadgetRank(), 2u);
        EXPECT_EQ(bodiesOf(*target).size(), 2u);
        EXPECT_EQ(target->getDnum(), 2u);
        EXPECT_EQ(keyWords(*target), keyWords(*key));
    }
    // A full record read into a cut key makes it full again.
    auto full = makeEmptyRotKey(ctx, 4, 0);
    fillKey(*full, 31);
    // The target here is the key that was cut earlier, now given a record with all 5 digits.
    loadKey(*key, savedKey(*full));
    EXPECT_EQ(key->getDnum(), 0u);
    EXPECT_EQ(key->getGadgetRank(), 5u);
}

// Before the load, one key has only a non-host entry and the other has its host entry plus device
// {0,2}. Afterwards both must hold only the loaded host data.
TEST(EvaluationKeyRecordTest, LoadReplacesEveryDeviceEntry) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    auto key = makeEmptyMultKey(ctx);
    fillKey(*key, 1);
    key->removeExcept(Device{0, 1}); // moved away: no host entry left
    EvaluationKey blank;
    blank.copyTo(Device{0, 2});
    auto source = makeEmptyMultKey(ctx);
    fillKey(*source, 2);
    for (EvaluationKey *target : {key.get(), &blank}) {
        loadKey(*target, savedKey(*source));
        // map::at shows the old device entries were removed rather than left stale.
        expectThrowsMessage<std::out_of_range>([&] { target->getAxIter(Device{0, 1}); }, "map::at");
        expectThrowsMessage<std::out_of_range>([&] { target->getBxIter(Device{0, 2}); }, "map::at");
        EXPECT_EQ(keyWords(*target), keyWords(*source));
    }
}

// Each damaged record must raise its message and leave the receiver's saved bytes and type
// unchanged. The receiver is a filled rotation key with aux 3 when a context is given, and a
// default key otherwise.
TEST(EvaluationKeyRecordTest, DamagedRecordsLeaveTheKeyUnchanged) {
    const auto ctx = Quelt::test::degree64FourPrimes(); // gadget rank 2, one secret
    const std::uint64_t hash = ctx->getHash();
    auto source = makeEmptyMultKey(ctx);
    fillKey(*source, 50);
    const auto b = records(bodiesOf(*source));
    const auto m = records(masksOf(*source));
    const std::string good = keyForm(hash, 'm', 0, b, m);

    // plain lacks the temporary primes and coefficients is in coefficient form, so each one fails
    // a different shape check.
    Polynomial plain(ctx, false, true);
    Quelt::test::fillResidues(plain, 1);
    Polynomial coefficients(ctx, true, false);
    Quelt::test::fillResidues(coefficients, 1);

    const auto ms = Quelt::test::multiSecretContext(); // same chain, four secrets
    auto msKey = makeEmptyMultKey(ms);
    fillKey(*msKey, 60);
    const auto msBodies = records(bodiesOf(*msKey));
    // The first four bodies of the four-secret key make one digit's worth, so together with one
    // mask they describe a key cut to a single digit.
    const std::vector<std::string> fourBodies(msBodies.begin(), msBodies.begin() + 4);

    struct Case {
        const char *name;
        std::string bytes;
        std::shared_ptr<ContextContent> context; // the receiving key's
        const char *message;
    };
    // Counts are judged against the receiver's context. With gadget rank 2 and one secret, 2
    // bodies with 2 masks fit, while 3 digits, 2 bodies with 1 mask, or a claimed count of 2^64-1
    // all fail. In the four-secret context the bodies must be four times the masks, and no digit
    // may be cut.
    const Case cases[] = {
        {"no polynomial", keyForm(hash, 'm', 0, {}, {}), ctx, EvaluationKey::kLoadCounts},
        {"more digits than the gadget rank",
         keyForm(hash, 'm', 0, {b[0], b[1], b[0]}, {m[0], m[1], m[0]}), ctx,
         EvaluationKey::kLoadCounts},
        {"fewer masks than bodies", keyForm(hash, 'm', 0, b, {m[0]}), ctx,
         EvaluationKey::kLoadCounts},
        {"huge body count", keyForm(1, hash, 'm', 0, b, m, ~0ULL, 2), ctx,
         EvaluationKey::kLoadCounts},
        {"huge mask count", keyForm(1, hash, 'm', 0, b, m, 2, ~0ULL), ctx,
         EvaluationKey::kLoadCounts},
        {"a polynomial of another chain", keyForm(hash, 'm', 0, {b[0], foreignRecord()}, m), ctx,
         "[Polynomial::load] Chain length does not match the context"},
        {"a polynomial without the temporary primes",
         keyForm(hash, 'm', 0, b, {m[0], polyRecord(plain)}), ctx, EvaluationKey::kLoadShape},
        {"a polynomial in coefficient form",
         keyForm(hash, 'm', 0, {polyRecord(coefficients), b[1]}, m), ctx,
         EvaluationKey::kLoadShape},
        {"a cut multi-secret key", keyForm(hash, 'm', 0, fourBodies, {m[0]}), ms,
         EvaluationKey::kLoadCounts},
        {"bodies not a multiple of the secrets", keyForm(hash, 'm', 0, b, {m[0]}), ms,
         EvaluationKey::kLoadCounts},
        // Without a context the record is checked in itself.
        {"free: no mask", keyForm(hash, 'm', 0, b, {}), nullptr, EvaluationKey::kLoadCounts},
        {"free: bodies not a multiple of the masks", keyForm(hash, 'm', 0, {b[0], b[1], b[0]}, m),
         nullptr, EvaluationKey::kLoadCounts},
        {"free: polynomials of two shapes", keyForm(hash, 'm', 0, b, {m[0], foreignRecord()}),
         nullptr, EvaluationKey::kLoadShape},
        {"free: not mod-up", keyForm(hash, 'm', 0, {polyRecord(plain)}, {polyRecord(plain)}),
         nullptr, EvaluationKey::kLoadShape},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The receiver's type 'r' differs from the records' 'm', so a partly applied load would
        // show in the type.
        auto target =
            c.context ? makeEmptyRotKey(c.context, 3, 0) : std::make_unique<EvaluationKey>();
        if (c.context)
            fillKey(*target, 70);
        const std::string before = savedKey(*target);
        expectThrowsMessage([&] { loadKey(*target, c.bytes); }, c.message);
        EXPECT_EQ(savedKey(*target), before);
        // 0 is the type letter a default key reports.
        EXPECT_EQ(target->getType(), c.context ? 'r' : 0);
    }

    // Streams that end early: in the header, in a body, between the lists,
    // in the last mask.
    for (std::size_t cut : {std::size_t{3}, std::size_t{30}, std::size_t{200},
                            38 + b[0].size() + b[1].size() - 8, good.size() - 1}) {
        // Cut 3 ends inside the header and cut 30 right after the body count (22 + 8). Cut 200
        // ends inside the first body. 38 + b0 + b1 - 8 equals 30 + both bodies, so it ends just
        // before the mask count. The last cut drops the final byte.
        SCOPED_TRACE(cut);
        auto target = makeEmptyRotKey(ctx, 3, 0);
        fillKey(*target, 70);
        const std::string before = savedKey(*target);
        // A short stream fails in the stream reader, so only the exception type is checked, not a
        // message.
        EXPECT_THROW(loadKey(*target, good.substr(0, cut)), cereal::Exception);
        EXPECT_EQ(savedKey(*target), before);
    }
}

// The big-endian form of a record, holding one array mask and one seeded mask, must load into the
// same key and save again in little-endian form.
TEST(EvaluationKeyRecordTest, BigEndianFormLoads) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    // aux 0x0102030405 has five distinct non-zero bytes, so reading it in the wrong order would
    // give another value.
    auto key = makeEmptyRotKey(ctx, 0x0102030405, 0);
    fillKey(*key, 3, true);
    // After this the second mask carries explicit residues without a germ, while the first keeps
    // its seed.
    Quelt::test::fillResidues(masksOf(*key)[1], 77); // one mask as an array, one as a seed
    masksOf(*key)[1].disableGerm();
    const std::string le = savedKey(*key);

    std::string be = le;
    // Byte 0 set to 0 is the marker the reader uses for the big-endian form.
    be[0] = 0;
    const std::size_t at = test::reverseEvaluationKeyRecord(be, 1);
    // The helper returns the offset it reached, so equality with the size shows it converted the
    // whole record, both mask forms included.
    ASSERT_EQ(at, be.size());

    auto loaded = makeEmptyRotKey(ctx, 0, 0);
    loadKey(*loaded, be);
    EXPECT_EQ(loaded->getAux(), 0x0102030405u);
    EXPECT_EQ(loaded->getContextHash(), ctx->getHash());
    EXPECT_EQ(keyWords(*loaded), keyWords(*key));
    // Saving always writes the little-endian form, whatever form was read.
    EXPECT_EQ(savedKey(*loaded), le);
}

// Save and load by path give the same words back. A path under a directory that does not exist
// fails in both directions with the same message.
TEST(EvaluationKeyRecordTest, PathForms) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    auto key = makeEmptyConjKey(ctx);
    fillKey(*key, 12, true);
    Quelt::test::TempFile file("conj_key.bin");
    Serialize::save(file.path(), *key);
    auto loaded = makeEmptyConjKey(ctx);
    Serialize::load(file.path(), *loaded);
    EXPECT_EQ(keyWords(*loaded), keyWords(*key));

    const std::string missing = file.path() + ".missing/key.bin";
    expectThrowsMessage([&] { Serialize::save(missing, *key); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { Serialize::load(missing, *loaded); }, "Cannot open file " + missing);
}

// The one validation of a key against a context, for the operations that take
// one: a key fits the context it was made for, also cut to fewer digits with
// one secret, and no longer fits with other counts or shapes.
TEST(EvaluationKeyRecordTest, FitsChecksIdentityCountsAndShapes) {
    using detail::EvaluationKeyAccess;
    const auto ctx = Quelt::test::degree64FourPrimes(); // one secret, gadget rank 2
    // Each check builds a fresh filled multiplication key, applies one change, then asks whether
    // the key fits the given context.
    const auto fitsAfter = [](const std::shared_ptr<ContextContent> &c,
                              const std::function<void(EvaluationKey &)> &change) {
        auto key = makeEmptyMultKey(c);
        fillKey(*key, 5);
        change(*key);
        return EvaluationKeyAccess::fits(*key, c);
    };
    const auto unchanged = [](EvaluationKey &) {};
    EXPECT_TRUE(fitsAfter(ctx, unchanged));
    EXPECT_TRUE(fitsAfter(Quelt::test::multiSecretContext(), unchanged));
    const auto key = makeEmptyMultKey(ctx);
    // An unchanged key of another chain does not fit.
    EXPECT_FALSE(EvaluationKeyAccess::fits(*key, Quelt::test::degree64FivePrimes()));
    // A null context never fits.
    EXPECT_FALSE(EvaluationKeyAccess::fits(*key, nullptr));

    // Drops the last mask and the second half of the bodies. With one secret and rank 2 this
    // leaves 1 mask and 1 body, a valid one-digit key. In the four-secret context 8 bodies become
    // 4, a cut multi-secret key, which does not fit.
    const auto cutOneDigit = [](EvaluationKey &k) {
        auto &bodies = bodiesOf(k);
        masksOf(k).pop_back();
        bodies.erase(bodies.begin() + static_cast<std::ptrdiff_t>(bodies.size() / 2), bodies.end());
    };
    EXPECT_TRUE(fitsAfter(ctx, cutOneDigit));
    EXPECT_FALSE(fitsAfter(Quelt::test::multiSecretContext(), cutOneDigit));
    // Removing one body while the masks stay at 2 breaks the ratio of bodies to masks.
    EXPECT_FALSE(fitsAfter(ctx, [](EvaluationKey &k) { bodiesOf(k).pop_back(); }));
    // A mask out of NTT form, or a body holding only 64 words, fails on shape even though every
    // count fits.
    EXPECT_FALSE(fitsAfter(ctx, [](EvaluationKey &k) { masksOf(k)[0].setNTT(false); }));
    EXPECT_FALSE(fitsAfter(ctx, [](EvaluationKey &k) { bodiesOf(k)[1].getData().resize(64); }));
}
