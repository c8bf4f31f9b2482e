/*
 * Pins down the byte layout of a key pack's stream form and the rules for loading it. A saved pack
 * is a byte-order byte, then pointer entries for the encryption, multiplication and conjugation
 * keys. After them come a 64-bit count of index and pointer pairs for the rotation keys, and a
 * final pointer entry for the encapsulation key. Each key object is introduced once, under an
 * identifier with its top bit set followed by its record. Later mentions use the plain identifier,
 * and 0 stands for no key. Loading replaces only the kinds the stream carries and leaves fused
 * rotation keys alone, and a damaged or refused stream leaves the pack as it was.
 */
#include "Quelt/KeyPack.hpp"

#include "Quelt/Exception.hpp"
#include "client/KeyPackImpl.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::bytesOf;
using Quelt::test::thrownMessage;
using test::expectThrowsMessage;
using test::filledConjKey;
using test::filledMultKey;
using test::filledRotKey;
using test::implOf;
using test::storedForm;
using testing::StartsWith;

namespace {

// The verifier's message for an object that fails validation while being read; most refusals below
// expect it.
constexpr const char *kKeyPackStreamVerifierMessage =
    "[Verifier::load] Validation failed during deserializing objects.";

std::shared_ptr<ContextContent> keyPackStreamCtx() { return Quelt::test::degree64FourPrimes(); }

// Serialises the whole pack to a string. Comparing these strings is how the tests check both
// contents and an unchanged state.
std::string saved(const KeyPack &pack) {
    std::ostringstream out;
    pack.save(out);
    return out.str();
}

void loadInto(KeyPack &pack, const std::string &bytes) {
    std::istringstream in(bytes);
    pack.load(in);
}

// A key's record inside a larger archive: its standalone form without the
// byte-order byte.
template <typename Key>
std::string record(const Key &key) {
    return storedForm(key).substr(1);
}

std::string keyPackStreamId(std::uint32_t value) { return bytesOf(value); }
// An identifier with its top bit set introduces a new object whose record follows. For example,
// newId(1) is the bytes of 0x80000001, while keyPackStreamId(1) refers back to that object.
std::string newId(std::uint32_t n) { return bytesOf(n | 0x80000000u); }

// A pack holding every kind of key the stream carries, and a fused key.
KeyPack fullPack() {
    // The pack is const, yet keys go in through the mutable implementation that implOf returns.
    const KeyPack pack(keyPackStreamCtx());
    KeyPackImpl &impl = implOf(pack);
    impl.installEncKey(test::generatedEncKey(keyPackStreamCtx()));
    impl.installMultKey(filledMultKey(keyPackStreamCtx(), 1));
    impl.installConjKey(filledConjKey(keyPackStreamCtx(), 2));
    // Rotation keys go in as 9, 1, 4, while the stream lists them by index and getRotKeyList
    // returns 1, 4, 9.
    for (const std::uint64_t idx : {9, 1, 4})
        impl.tryEmplaceRotKey(idx, filledRotKey(keyPackStreamCtx(), idx, 10 + idx));
    // The fused key sits outside the five stream kinds and is never written.
    impl.tryEmplaceFuseRotKey(2, test::filledFuseRotKey(keyPackStreamCtx(), 3));
    return pack;
}

} // namespace

TEST(KeyPackStreamTest, AnEmptyPackIsTwentyFiveBytes) {
    // A byte-order byte, three null key entries, a zero rotation count and a null final entry make
    // 1 + 3·4 + 8 + 4 = 25 bytes.
    const std::string expected = "\x01" + keyPackStreamId(0) + keyPackStreamId(0) +
                                 keyPackStreamId(0) + bytesOf(std::uint64_t{0}) +
                                 keyPackStreamId(0);
    EXPECT_EQ(expected.size(), 25u);
    EXPECT_EQ(saved(KeyPack(keyPackStreamCtx())), expected);
}

// Identifiers run 1, 2, ... over all fields in the order of first
// occurrence.
TEST(KeyPackStreamTest, IdentifiersNumberEveryKeyOnce) {
    const KeyPack pack(keyPackStreamCtx());
    KeyPackImpl &impl = implOf(pack);
    const auto enc = test::generatedEncKey(keyPackStreamCtx());
    const auto mult = filledMultKey(keyPackStreamCtx(), 1);
    const auto rot1 = filledRotKey(keyPackStreamCtx(), 1, 2);
    const auto rot4 = filledRotKey(keyPackStreamCtx(), 4, 3);
    impl.installEncKey(enc);
    impl.installMultKey(mult);
    impl.tryEmplaceRotKey(4, rot4);
    impl.tryEmplaceRotKey(1, rot1);
    // The encryption key gets id 1 and the multiplication key id 2, and the absent conjugation key
    // is 0. Then come the count 2 and the pairs sorted by index, though 4 was emplaced first:
    // index 1 with id 3, then index 4 with id 4.
    EXPECT_EQ(saved(pack),
              "\x01" + newId(1) + record(*enc) + newId(2) + record(*mult) + keyPackStreamId(0) +
                  bytesOf(std::uint64_t{2}) + bytesOf(std::uint64_t{1}) + newId(3) + record(*rot1) +
                  bytesOf(std::uint64_t{4}) + newId(4) + record(*rot4) + keyPackStreamId(0));
}

// One key object in two places is written once and read back as one object.
TEST(KeyPackStreamTest, AKeyHeldTwiceIsSharedAgain) {
    const KeyPack pack(keyPackStreamCtx());
    const auto enc = test::generatedEncKey(keyPackStreamCtx());
    const auto mult = filledMultKey(keyPackStreamCtx(), 1);
    implOf(pack).installEncKey(enc);
    implOf(pack).installMultKey(mult);
    // The same multiplication key object is also filed as rotation key 3.
    implOf(pack).tryEmplaceRotKey(3, mult);
    const std::string bytes = saved(pack);
    // Rotation entry 3 refers back with plain id 2 instead of repeating the record.
    EXPECT_EQ(bytes, "\x01" + newId(1) + record(*enc) + newId(2) + record(*mult) +
                         keyPackStreamId(0) + bytesOf(std::uint64_t{1}) +
                         bytesOf(std::uint64_t{3}) + keyPackStreamId(2) + keyPackStreamId(0));

    // The multiplication key filed as rotation key 3 is not the rotation key
    // of 3: the load refuses it and the pack keeps what it held.
    KeyPack loaded = fullPack();
    const std::string before = saved(loaded);
    // Loading checks each key against its slot, so the multiplication key under rotation index 3
    // is refused.
    expectThrowsMessage([&] { loadInto(loaded, bytes); }, kKeyPackStreamVerifierMessage);
    EXPECT_EQ(saved(loaded), before);
}

TEST(KeyPackStreamTest, RoundTripReplacesTheStreamsKindsOnly) {
    const KeyPack source = fullPack();
    const std::string bytes = saved(source);
    // The fused key is not written: the stream is that of the pack without it.
    const KeyPack withoutFused(keyPackStreamCtx());
    // Reusing the source's key objects yields identical records, so equal streams show that the
    // fused key added nothing.
    implOf(withoutFused).installEncKey(source.getEncKey());
    implOf(withoutFused).installMultKey(source.getMultKey());
    implOf(withoutFused).installConjKey(source.getConjKey());
    for (const std::uint64_t idx : {1, 4, 9})
        implOf(withoutFused).tryEmplaceRotKey(idx, source.getLeftRotKey(idx, 0));
    EXPECT_EQ(saved(withoutFused), bytes);

    // Into a pack that holds other rotation keys, a fused key and no
    // conjugation key of the stream's.
    KeyPack target(keyPackStreamCtx());
    implOf(target).tryEmplaceRotKey(2, filledRotKey(keyPackStreamCtx(), 2, 2));
    implOf(target).tryEmplaceRotKey(4, filledRotKey(keyPackStreamCtx(), 4, 99));
    const auto fused = test::filledFuseRotKey(keyPackStreamCtx(), 7);
    implOf(target).tryEmplaceFuseRotKey(5, fused);
    // After the load, rotation key 2 is gone and key 4 is the stream's version: the rotation keys
    // are replaced as a whole, not merged.
    loadInto(target, bytes);
    EXPECT_EQ(saved(target), bytes);
    EXPECT_EQ(implOf(target).getRotKeyList(true), (std::vector<std::uint64_t>{1, 4, 9}));
    // The fused key at 5 survives the load as the very same object.
    EXPECT_EQ(target.getFuseRotKey(5), fused);
    // Loaded keys carry no context of their own.
    for (const auto &key : {target.getMultKey(), target.getConjKey(), target.getLeftRotKey(9, 0)})
        EXPECT_EQ(key->getContext(), nullptr);

    // An empty stream empties the five kinds.
    loadInto(target, saved(KeyPack(keyPackStreamCtx())));
    EXPECT_FALSE(target.isEncKeyLoaded() || target.isMultKeyLoaded() || target.isConjKeyLoaded());
    EXPECT_TRUE(implOf(target).getRotKeyList(true).empty());
    // Even an emptying load leaves the fused key in place.
    EXPECT_EQ(target.getFuseRotKey(5), fused);
}

// A rotation key cut to fewer digits keeps its digit count as its dnum.
TEST(KeyPackStreamTest, ACutRotationKeyKeepsItsDigits) {
    const auto five = Quelt::test::fiveDigitContext();
    const KeyPack source(five);
    auto cut = filledRotKey(five, 3, 1);
    // The key is cut to 2 digits and reports dnum 2 after the round trip, while the uncut key 4
    // reports 0.
    cut->resizeDnumForRotkey(2);
    implOf(source).tryEmplaceRotKey(3, cut);
    implOf(source).tryEmplaceRotKey(4, filledRotKey(five, 4, 2));
    KeyPack loaded(five);
    loadInto(loaded, saved(source));
    EXPECT_FALSE(loaded.isLeftRotKeyLoaded(3, 0)) << "a cut key does not serve every digit";
    EXPECT_TRUE(loaded.isLeftRotKeyLoaded(4, 0));
    // Under minimal key load, a request for dnum 2 accepts the cut key and a request for 3 does
    // not.
    loaded.setMinimalKeyLoad(true);
    EXPECT_TRUE(loaded.isLeftRotKeyLoaded(3, 2));
    EXPECT_FALSE(loaded.isLeftRotKeyLoaded(3, 3));
    EXPECT_EQ(loaded.getLeftRotKey(3, 2)->getDnum(), 2u);
    EXPECT_EQ(loaded.getLeftRotKey(4, 0)->getDnum(), 0u);
}

TEST(KeyPackStreamTest, ARepeatedIndexKeepsItsFirstKey) {
    const auto first = filledRotKey(keyPackStreamCtx(), 5, 1);
    const auto second = filledRotKey(keyPackStreamCtx(), 5, 2);
    // A hand-built stream lists rotation index 5 twice, each time with its own new key object.
    const std::string bytes =
        "\x01" + keyPackStreamId(0) + keyPackStreamId(0) + keyPackStreamId(0) +
        bytesOf(std::uint64_t{2}) + bytesOf(std::uint64_t{5}) + newId(1) + record(*first) +
        bytesOf(std::uint64_t{5}) + newId(2) + record(*second) + keyPackStreamId(0);
    KeyPack pack(keyPackStreamCtx());
    loadInto(pack, bytes);
    // One entry for 5 remains, holding the first record; the second is dropped.
    EXPECT_EQ(implOf(pack).getRotKeyList(true), std::vector<std::uint64_t>{5});
    EXPECT_EQ(storedForm(*pack.getLeftRotKey(5, 0)), storedForm(*first));
}

// A stream that is cut or damaged anywhere leaves the pack as it was.
TEST(KeyPackStreamTest, ADamagedStreamChangesNothing) {
    const std::string good = saved(fullPack());
    const std::string enc = record(*test::generatedEncKey(keyPackStreamCtx()));
    const std::string mult = record(*filledMultKey(keyPackStreamCtx(), 1));
    // Each hand-built case starts from a valid header that introduces the encryption key as id 1.
    // The tail supplies a null conjugation entry, zero rotations and a null final entry, so the
    // cases differ only in the multiplication slot.
    const std::string header = "\x01" + newId(1) + enc;
    const std::string tail = keyPackStreamId(0) + bytesOf(std::uint64_t{0}) + keyPackStreamId(0);
    std::string wrongCode = mult;
    wrongCode[0] = 0;
    struct Case {
        std::string what;
        std::string bytes;
        std::function<void(const std::function<void()> &)> expect;
    };
    const auto verifier = [](const std::function<void()> &load) {
        expectThrowsMessage(load, kKeyPackStreamVerifierMessage);
    };
    std::vector<Case> cases = {
        {"an evaluation key with object code 0", header + newId(2) + wrongCode + tail, verifier},
        {"an encryption key referred to as the multiplication key",
         header + keyPackStreamId(1) + tail, verifier},
        {"an identifier introduced twice", header + newId(1) + mult + tail, verifier},
        {"an unknown identifier", header + keyPackStreamId(7) + tail,
         [](const std::function<void()> &load) {
             // An identifier that was never introduced fails inside cereal itself, with cereal's
             // own exception type.
             expectThrowsMessage<cereal::Exception>(
                 load, "Error while trying to deserialize a smart pointer. Could "
                       "not find id 7");
         }},
        {"an encapsulation key in a pack without a sparse context",
         "\x01" + keyPackStreamId(0) + keyPackStreamId(0) + keyPackStreamId(0) +
             bytesOf(std::uint64_t{0}) + newId(1) + mult + mult,
         [](const std::function<void()> &load) {
             // Here the pack's own check reports the missing sparse context, not the verifier.
             expectThrowsMessage(
                 load, "[KeyPack] The key pack was not constructed with a sparse context");
         }},
    };
    // The stream is truncated at small fixed offsets and at fractions of a full stream, and cereal
    // reports each as a failed read.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{200},
          good.size() / 3, good.size() / 2, good.size() - 13, good.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut),
                         [](const std::function<void()> &load) {
                             EXPECT_THAT(thrownMessage<cereal::Exception>(load),
                                         StartsWith("Failed to read "));
                         }});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a full pack. After the failed load, its saved form and fused key
        // must match exactly, so no partial load is visible.
        KeyPack pack = fullPack();
        const std::string before = saved(pack);
        const auto fused = pack.getFuseRotKey(2);
        c.expect([&] { loadInto(pack, c.bytes); });
        EXPECT_EQ(saved(pack), before);
        EXPECT_EQ(pack.getFuseRotKey(2), fused);
    }
}
