/*
 * Checks the IncreaseNS, ModPack, MStoSS and SStoMS key bundles: the keys each constructor makes,
 * the byte layout that save writes, and how load handles good, foreign and damaged streams.
 * Helpers fill a bundle from a seed and build every bundle over one shared four-secret context, so
 * tests can compare context pointers. The saved bytes of a bundle serve as its snapshot: a refused
 * load must leave those bytes, and the key objects the bundle holds, as they were. Per the
 * expected bytes, a stream is a byte-order byte and an 8-byte count, then one 4-byte identifier
 * per element; a new key has its number with the top bit set and is followed by its record, a
 * repeat has the plain number, and 0 marks an empty element.
 */
#include "Quelt/KeyBundle.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "foundation/WordArith.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyBundleTestSupport.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using QueltTest::bytesOf;
using test::fillKey;
using test::keyOf;
using test::keyWords;
using test::recordOf;
using test::savedKey;

namespace {

// Takes the bundle by value and returns it, so a temporary can be built and filled in one
// expression, or a const bundle initialised already filled.
template <typename Bundle>
Bundle filledBundle(Bundle bundle, u64 seed) {
    test::fillBundle(bundle, seed, true);
    return bundle;
}

// The two helpers give the 4-byte identifier and the 8-byte count in the stream's byte order,
// through the matching bytesOf overloads.
std::string keyBundleId(std::uint32_t value) { return bytesOf(value); }
std::string count(u64 value) { return bytesOf(value); }

// Built once and kept in a static, so every bundle and every expectation sees the same pointer and
// the same hash.
const std::shared_ptr<ContextContent> &keyBundleCtx() {
    static const auto context = test::fourSecretContext();
    return context;
}

// Matches the text of the out_of_range that libstdc++'s vector::at throws; rangeMessage(3, 3)
// gives "... (which is 3) >= this->size() (which is 3)".
std::string rangeMessage(u64 i, u64 n) {
    return "vector::_M_range_check: __n (which is " + std::to_string(i) +
           ") >= this->size() (which is " + std::to_string(n) + ")";
}

template <typename Bundle>
void expectShape(const Bundle &bundle, u64 keys, char type) {
    ASSERT_EQ(bundle.getNumKeys(), keys);
    // Each key holds one mask per gadget digit, and one body per digit for each secret.
    const u64 d = getGadgetRank(keyBundleCtx());
    for (u64 i = 0; i < keys; ++i) {
        SCOPED_TRACE(i);
        const auto key = keyOf(bundle, i);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->getType(), type);
        EXPECT_EQ(key->getContext(), keyBundleCtx());
        EXPECT_EQ(key->getContextHash(), keyBundleCtx()->getHash());
        EXPECT_EQ(key->getAux(), 0u);
        EXPECT_EQ(test::masksOf(*key).size(), d);
        EXPECT_EQ(test::bodiesOf(*key).size(), d * getNumSecret(keyBundleCtx()));
        // The getter hands out the held key itself, and keys are distinct.
        EXPECT_EQ(keyOf(bundle, i), key);
        if (i > 0) {
            EXPECT_NE(keyOf(bundle, i - 1), key);
        }
    }
    // The first index past the end must throw, so keyOf goes through a range-checked access.
    expectThrowsMessage<std::out_of_range>([&] { keyOf(bundle, keys); }, rangeMessage(keys, keys));
}

} // namespace

TEST(KeyBundleTest, ConstructorsMakeEmptyKeysOfTheirType) {
    expectShape(IncreaseNSKeyBundle(keyBundleCtx(), 3), 3, 'i');
    expectShape(ModPackKeyBundle(keyBundleCtx(), 2), 2, 'p');
    expectShape(MStoSSKeyBundle(keyBundleCtx()), 4, 'z');
    expectShape(SStoMSKeyBundle(keyBundleCtx()), 4, 'x');
    // A default bundle holds no key; the type argument goes unused because the loop never runs.
    expectShape(IncreaseNSKeyBundle(), 0, 0);
    expectShape(ModPackKeyBundle(keyBundleCtx(), 0), 0, 0);

    // Copies share the key objects.
    const ModPackKeyBundle a(keyBundleCtx(), 1);
    const ModPackKeyBundle b = a;
    EXPECT_EQ(a.getModPackKey(0), b.getModPackKey(0));
    expectThrowsMessage([] { IncreaseNSKeyBundle(nullptr, 1); }, "[Context] The context is null");
}

TEST(KeyBundleTest, BodyLayout) {
    // No key: the byte-order byte and the count 0; `to` has nothing to move.
    IncreaseNSKeyBundle none(keyBundleCtx(), 0);
    none.to(kHostDevice);
    // Nine bytes: the byte-order byte 1 and a count of 0, whether the bundle was made with zero
    // keys or without a context.
    EXPECT_EQ(test::savedBundle(none), std::string(1, '\1') + count(0));
    EXPECT_EQ(test::savedBundle(IncreaseNSKeyBundle()), std::string(1, '\1') + count(0));

    const auto two = filledBundle(ModPackKeyBundle(keyBundleCtx(), 2), 1);
    EXPECT_EQ(test::savedBundle(two), std::string(1, '\1') + count(2) + keyBundleId(0x80000001) +
                                          recordOf(*two.getModPackKey(0)) +
                                          keyBundleId(0x80000002) +
                                          recordOf(*two.getModPackKey(1)));

    // Bundles written into one archive number their keys on from each other,
    // and a key they share is written once.
    const auto three = filledBundle(SStoMSKeyBundle(test::twoSecretContext()), 7);
    std::ostringstream out;
    // The archive holds three bundles. The third, being `two` again, is written as count 2 and the
    // back-references 1 and 2, while the keys of `three` take the new numbers 3 and 4.
    Serialize::save(out, two, three, two);
    EXPECT_EQ(out.str(), test::savedBundle(two) + count(2) + keyBundleId(0x80000003) +
                             recordOf(*three.getSStoMSKey(0)) + keyBundleId(0x80000004) +
                             recordOf(*three.getSStoMSKey(1)) + count(2) + keyBundleId(1) +
                             keyBundleId(2));
}

TEST(KeyBundleTest, LoadReplacesTheListWithContextFreeKeys) {
    const auto source = filledBundle(ModPackKeyBundle(keyBundleCtx(), 3), 5);
    const std::string bytes = test::savedBundle(source);

    // The loop runs over a single count, so `held` always holds a key here; the null branches go
    // unused.
    for (u64 made : {u64{3}}) {
        SCOPED_TRACE(made);
        ModPackKeyBundle target(keyBundleCtx(), made);
        const auto held = made > 0 ? target.getModPackKey(0) : nullptr;
        const auto heldWords = held ? keyWords(*held) : decltype(keyWords(*held)){};
        test::loadBundle(target, bytes);
        ASSERT_EQ(target.getNumKeys(), 3u);
        for (u64 i = 0; i < 3; ++i) {
            const auto key = target.getModPackKey(i);
            EXPECT_FALSE(key->getContext());
            EXPECT_EQ(key->getType(), 'p');
            EXPECT_EQ(key->getContextHash(), keyBundleCtx()->getHash());
            EXPECT_EQ(key->getGadgetRank(), getGadgetRank(keyBundleCtx()));
            EXPECT_EQ(keyWords(*key), keyWords(*source.getModPackKey(i)));
        }
        // Loaded keys save back to the same bytes, though they carry no context.
        EXPECT_EQ(test::savedBundle(target), bytes);
        // A key taken before the load is the old one, unchanged.
        if (held) {
            EXPECT_EQ(held->getContext(), keyBundleCtx());
            EXPECT_EQ(keyWords(*held), heldWords);
        }
    }

    // The bundle takes only what it was made for: its own key count, and
    // keys of its type for its context (an SStoMS stream is not an MStoSS
    // bundle).
    for (u64 made : {u64{5}, u64{0}}) {
        SCOPED_TRACE(made);
        ModPackKeyBundle target(keyBundleCtx(), made);
        test::expectThrowsMessage([&] { test::loadBundle(target, bytes); },
                                  KeyBundleMessages::kCountMismatch);
        // A refused count leaves the number of keys as it was.
        EXPECT_EQ(target.getNumKeys(), made);
    }
    const auto sstoms = filledBundle(SStoMSKeyBundle(test::twoSecretContext()), 9);
    // Filled, so that its stored form can witness that it is unchanged (a
    // bundle whose keys hold none is not saved).
    MStoSSKeyBundle mstoss = filledBundle(MStoSSKeyBundle(test::twoSecretContext()), 12);
    const std::string before = test::savedBundle(mstoss);
    test::expectThrowsMessage([&] { test::loadBundle(mstoss, test::savedBundle(sstoms)); },
                              KeyBundleMessages::kForeignKey);
    EXPECT_EQ(test::savedBundle(mstoss), before);
}

TEST(KeyBundleTest, EmptyAndRepeatedEntries) {
    const auto source = filledBundle(IncreaseNSKeyBundle(keyBundleCtx(), 1), 3);
    const std::string record = recordOf(*source.getIncreaseNSKey(0));

    // A repeated identifier shares one key object; identifier 0 is an empty
    // element, which `to` skips and save writes back as 0.
    const std::string bytes = std::string(1, '\1') + count(4) + keyBundleId(0) +
                              keyBundleId(0x80000001) + record + keyBundleId(1) + keyBundleId(0);
    IncreaseNSKeyBundle target;
    test::loadBundle(target, bytes);
    ASSERT_EQ(target.getNumKeys(), 4u);
    EXPECT_FALSE(target.getIncreaseNSKey(0));
    EXPECT_FALSE(target.getIncreaseNSKey(3));
    ASSERT_TRUE(target.getIncreaseNSKey(1));
    EXPECT_EQ(target.getIncreaseNSKey(1), target.getIncreaseNSKey(2));
    target.to(kHostDevice);
    EXPECT_EQ(test::savedBundle(target), bytes);
}

TEST(KeyBundleTest, DamagedStreamsLeaveTheBundleAsItWas) {
    const auto source = filledBundle(MStoSSKeyBundle(keyBundleCtx()), 11);
    const std::string good = test::savedBundle(source);
    const std::string record = recordOf(*source.getMStoSSKey(0));
    std::string wrongCode = good;
    // Offset 13 lies past the byte-order byte, the 8-byte count and the first 4-byte identifier.
    // The next 4 bytes are the first record's object code, set here to 0.
    wrongCode.replace(1 + 8 + 4, 4, keyBundleId(0));

    struct Case {
        const char *name;
        std::string bytes;
        std::string message; // empty: a short read
    };
    // An empty message marks a truncated stream, whose error only has to start with "Failed to
    // read ".
    const std::vector<Case> cases = {
        {"unknown identifier", std::string(1, '\1') + count(4) + keyBundleId(2),
         "Error while trying to deserialize a smart pointer. Could not find id 2"},
        {"object code 0", wrongCode, Verifier::kValidationFailed},
        {"cut in the last key", good.substr(0, good.size() - 1), ""},
        {"cut in an identifier", good.substr(0, 11), ""},
        {"huge count",
         std::string(1, '\1') + count(u64{1} << 60) + keyBundleId(0x80000001) + record,
         KeyBundleMessages::kCountMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seed 50 differs from the source's seed 11, so a load that changed part of the bundle
        // would show up in its saved bytes.
        MStoSSKeyBundle target = filledBundle(MStoSSKeyBundle(keyBundleCtx()), 50);
        const std::string before = test::savedBundle(target);
        const auto first = target.getMStoSSKey(0);
        try {
            test::loadBundle(target, c.bytes);
            ADD_FAILURE() << "the load succeeded";
        } catch (const std::exception &e) {
            if (c.message.empty())
                EXPECT_THAT(e.what(), testing::StartsWith("Failed to read "));
            else
                EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The held key object is still the same pointer, not merely a key with the same content.
        EXPECT_EQ(target.getMStoSSKey(0), first);
        EXPECT_EQ(test::savedBundle(target), before);
    }
}

TEST(KeyBundleTest, BigEndianStreamLoads) {
    const auto source = filledBundle(SStoMSKeyBundle(test::twoSecretContext()), 13);
    const std::string le = test::savedBundle(source);
    std::string be = le;
    // Byte-order byte 0 marks a big-endian stream. Bytes 1 to 8, the count, are reversed in place.
    be[0] = 0;
    std::reverse(be.begin() + 1, be.begin() + 9);
    std::size_t at = 9;
    // For each of the two keys: reverse the 4-byte identifier, then let the helper reverse that
    // key's record and return the offset just past it.
    for (int k = 0; k < 2; ++k) {
        std::reverse(be.begin() + static_cast<std::ptrdiff_t>(at),
                     be.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at = test::reverseEvaluationKeyRecord(be, at + 4);
    }
    // The walk must have covered every byte, otherwise some field was left little-endian.
    ASSERT_EQ(at, be.size());
    SStoMSKeyBundle target(test::twoSecretContext());
    test::loadBundle(target, be);
    // A big-endian stream loads to the same keys, which save back in the little-endian form.
    EXPECT_EQ(test::savedBundle(target), le);
}

TEST(KeyBundleTest, ModPackPathForms) {
    const auto source = filledBundle(ModPackKeyBundle(keyBundleCtx(), 2), 17);
    const QueltTest::TempFile file("modpack_bundle");
    // Saving to a path writes exactly the bytes that the stream form writes.
    source.save(file.path());
    EXPECT_EQ(file.read(), test::savedBundle(source));
    ModPackKeyBundle target(keyBundleCtx(), 2);
    target.load(file.path());
    EXPECT_EQ(test::savedBundle(target), test::savedBundle(source));

    const std::string missing = "/nonexistent-dir/bundle";
    // An unopenable path gives the same message for save and for load.
    expectThrowsMessage([&] { source.save(missing); }, "Cannot open file " + missing);
    expectThrowsMessage([&] { target.load(missing); }, "Cannot open file " + missing);
}
