#include "Quelt/MultiSecretConverter.hpp"

#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "context/Polynomial.hpp"
#include "context/PolynomialVector.hpp"
#include "conversion/ContextImbed.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyBundleTestSupport.hpp"
#include "support/MultiSecretTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using SsCiphertext = CiphertextBase<EncryptionType::RLWE>;
using MsCiphertext = CiphertextBase<EncryptionType::MSRLWE>;
using MsKey = SecretKeyBase<EncryptionType::MSRLWE>;
using Converter = MultiSecretConverter;

// The multi-secret contexts share msBaseContext's primes: three secrets, and
// 2, 4 and 8 for the bisection.
const std::shared_ptr<ContextContent> &singleSecret() { return msBaseContext(); }
const std::shared_ptr<ContextContent> &multiSecretConverterThreeSecrets() {
    return msThreeSecrets();
}
const std::vector<std::shared_ptr<ContextContent>> &doublings() {
    static const auto list = genMultiSecretContextVector(singleSecret(), 3, "Conv");
    return list;
}

constexpr u64 kMultiSecretConverterLevel = 3;
// Fresh encryptions carry an error of about 21 sqrt(N) / 2^40 per slot; one
// key switch adds an error of the same order.
constexpr double kMultiSecretConverterBound = 1e-6;

struct Keys {
    Keys()
        : ss(singleSecret()), ms(multiSecretConverterThreeSecrets()), ms2(doublings()[0]),
          ms4(doublings()[1]), ms8(doublings()[2]) {
        const KeyGenerator generator(singleSecret());
        mstoss.emplace(generator.genMStoSSKeyBundle(ms.key, ss.key));
        sstoms.emplace(generator.genSStoMSKeyBundle(ss.key, ms.key));
        increase.emplace(generator.genIncreaseNSKeyBundle(ms2.key, ms4.key));
        bisection.emplace(generator.genSStoMSBisectionKeyBundle(
            ss.key, std::vector<MsKey>{ms2.key, ms4.key, ms8.key}));
        bisectionShort.emplace(
            generator.genSStoMSBisectionKeyBundle(ss.key, std::vector<MsKey>{ms2.key, ms4.key}));
        bisectionThree.emplace(
            generator.genSStoMSBisectionKeyBundle(ss.key, std::vector<MsKey>{ms.key}));
    }
    SchemeKeys<EncryptionType::RLWE> ss;
    SchemeKeys<EncryptionType::MSRLWE> ms, ms2, ms4, ms8;
    std::optional<MStoSSKeyBundle> mstoss;
    std::optional<SStoMSKeyBundle> sstoms;
    std::optional<IncreaseNSKeyBundle> increase;
    std::optional<SStoMSBisectionKeyBundle> bisection, bisectionShort, bisectionThree;
};

const Keys &keys() {
    static const Keys shared;
    return shared;
}

// "the secret count differs (<a> and <b>)", after a refusal's sentence.
std::string multiSecretConverterCounts(const char *sentence, u64 a, u64 b) {
    return withDetail(sentence, "the secret count differs (" + std::to_string(a) + " and " +
                                    std::to_string(b) + ")");
}

// The stream form of a bundle of `count` empty elements.
std::string emptyElements(u64 count) {
    std::string bytes(1, '\x01');
    for (int b = 0; b < 8; ++b)
        bytes.push_back(static_cast<char>((count >> (8 * b)) & 0xff));
    bytes.append(4 * count, '\0');
    return bytes;
}

// The bundle after loading `count` empty elements.
template <typename Bundle>
Bundle withEmptyKeys(Bundle bundle, u64 count) {
    loadBundle(bundle, emptyElements(count));
    return bundle;
}

// MultiSecretConverterOutputs of three, four and eight secrets that refused calls must leave
// as they were.
struct MultiSecretConverterOutputs {
    MsCiphertext three{multiSecretConverterThreeSecrets(), false, true};
    MsCiphertext four{doublings()[1], false, true};
    MsCiphertext eight{doublings()[2], false, true};
    using Words = std::vector<std::vector<u64>>;
    const std::vector<Words> before{ciphertextWords(three), ciphertextWords(four),
                                    ciphertextWords(eight)};
    void expectUnchanged() const {
        EXPECT_EQ(ciphertextWords(three), before[0]);
        EXPECT_EQ(ciphertextWords(four), before[1]);
        EXPECT_EQ(ciphertextWords(eight), before[2]);
    }
};

class MultiSecretConverterTest : public testing::Test {
protected:
    Messages messages(u64 count, u64 log_slots = getLogFullSlots(singleSecret())) {
        return randomMessages(log_slots, count, rng);
    }
    SsCiphertext single() { return keys().ss.encrypt(messages(1), kMultiSecretConverterLevel); }

    std::mt19937_64 rng{20261211};
    const Converter converter{};
};

} // namespace

TEST_F(MultiSecretConverterTest, MStoSSGivesOneCiphertextPerBody) {
    const Messages m = messages(3);
    const MsCiphertext ct = keys().ms.encrypt(m, kMultiSecretConverterLevel);
    std::vector<SsCiphertext> outs(5, single()); // replaced
    converter.MStoSS(ct, *keys().mstoss, singleSecret(), outs);
    ASSERT_EQ(outs.size(), 3u);
    for (u64 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].getContext(), singleSecret());
        EXPECT_EQ(outs[i].getLevel(), kMultiSecretConverterLevel);
        EXPECT_LE(largestSlotError(keys().ss.decrypt(outs[i]), {m[i]}), kMultiSecretConverterBound);
    }

    // A short ciphertext (bodies 0 and 1 and the mask) gives two.
    MsCiphertext shortened = ct;
    shortened.getPoly(2) = ct.getPoly(3);
    shortened.setNumPoly(3);
    converter.MStoSS(shortened, *keys().mstoss, singleSecret(), outs);
    ASSERT_EQ(outs.size(), 2u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_LE(largestSlotError(keys().ss.decrypt(outs[i]), {m[i]}), kMultiSecretConverterBound);
}

TEST_F(MultiSecretConverterTest, MStoSSOnThePresetOfTwoSecrets) {
    static const auto ms = makeContext(ParameterPreset::FGbD12NS2L1);
    static const auto ss = makeContext(ParameterPreset::FGbD12NS1L1);
    const SchemeKeys<EncryptionType::MSRLWE> msKeys(ms);
    const SchemeKeys<EncryptionType::RLWE> ssKeys(ss);
    const MStoSSKeyBundle bundle = KeyGenerator(ss).genMStoSSKeyBundle(msKeys.key, ssKeys.key);
    const Messages m = randomMessages(getLogFullSlots(ms), 2, rng);
    const MsCiphertext ct = msKeys.encrypt(m, getEncryptionLevel(ms));
    std::vector<SsCiphertext> outs;
    converter.MStoSS(ct, bundle, ss, outs);
    ASSERT_EQ(outs.size(), 2u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_LE(largestSlotError(ssKeys.decrypt(outs[i]), {m[i]}), kMultiSecretConverterBound);
}

TEST_F(MultiSecretConverterTest, MStoSSKeepsTheMetadata) {
    const u64 log_slots = getLogFullSlots(singleSecret()) - 2;
    const Messages m = messages(3, log_slots);
    const MsCiphertext ct = keys().ms.encrypt(m, kMultiSecretConverterLevel, 1);
    ASSERT_EQ(ct.getLogSlots(), log_slots);
    std::vector<SsCiphertext> outs;
    converter.MStoSS(ct, *keys().mstoss, singleSecret(), outs);
    ASSERT_EQ(outs.size(), 3u);
    for (u64 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].getLogSlots(), log_slots);
        EXPECT_EQ(outs[i].getRescaleCounter(), 1);
        EXPECT_EQ(outs[i].getEncodingType(), EncodingType::SLOT);
        EXPECT_LE(largestSlotError(keys().ss.decrypt(outs[i]), {m[i]}), kMultiSecretConverterBound);
    }
    MsCiphertext coefficients = ct;
    coefficients.setEncodingType(EncodingType::COEFFICIENT);
    converter.MStoSS(coefficients, *keys().mstoss, singleSecret(), outs);
    EXPECT_EQ(outs.at(0).getEncodingType(), EncodingType::COEFFICIENT);
}

TEST_F(MultiSecretConverterTest, MStoSSRefusals) {
    const MsCiphertext ct = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    // Other primes (50-bit base primes) and another degree.
    static const auto otherPrimes = makeContext(8, 5, 50, 40, 50, 2);
    static const auto otherDegree = makeContext(9, 5, 40, 40, 40, 2);
    // The bundle's keys switch from the three secrets of its context: a
    // ciphertext of two secrets, or of four with three bodies (a short one
    // of as many bodies as the keys), stands for other secrets.
    const MsCiphertext two = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel);
    const MsCiphertext fourShort =
        shortCiphertext(keys().ms4.encrypt(messages(4), kMultiSecretConverterLevel), 3);
    std::vector<SsCiphertext> outs(1, single());
    const auto before = ciphertextWords(outs[0]);
    expectCases({
        {"primes", [&] { converter.MStoSS(ct, *keys().mstoss, otherPrimes, outs); },
         Converter::kIncompatibleContext},
        {"degree", [&] { converter.MStoSS(ct, *keys().mstoss, otherDegree, outs); },
         Converter::kIncompatibleContext},
        // The outputs would be single-secret ciphertexts labelled with a
        // context of four secrets.
        {"output context of four secrets",
         [&] { converter.MStoSS(ct, *keys().mstoss, doublings()[1], outs); },
         multiSecretConverterCounts(Converter::kMStoSSOutputSecrets, 4, 1)},
        {"bundle of three secrets, input of two",
         [&] { converter.MStoSS(two, *keys().mstoss, singleSecret(), outs); },
         multiSecretConverterCounts(Converter::kMStoSSBundleContext, 3, 2)},
        {"bundle of three secrets, input of four with three bodies",
         [&] { converter.MStoSS(fourShort, *keys().mstoss, singleSecret(), outs); },
         multiSecretConverterCounts(Converter::kMStoSSBundleContext, 3, 4)},
        // A bundle without its keys cannot be made: its load refuses it.
        {"no key", [&] { withEmptyKeys(MStoSSKeyBundle(multiSecretConverterThreeSecrets()), 0); },
         KeyBundleMessages::kCountMismatch},
        {"empty key",
         [&] { withEmptyKeys(MStoSSKeyBundle(multiSecretConverterThreeSecrets()), 3); },
         KeyBundleMessages::kMissingKey},
    });
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(ciphertextWords(outs[0]), before);
}

TEST_F(MultiSecretConverterTest, SStoMSChecksInOrder) {
    using List = std::vector<SsCiphertext>;
    const SsCiphertext ct = single();
    // A single-secret ciphertext labelled with the four-secret context over
    // the same primes: it stands for another secret than the one the keys
    // switch from.
    SsCiphertext ofFour = single();
    ofFour.setContext(doublings()[1]);
    MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
    const auto before = ciphertextWords(out);
    expectCases({
        {"empty", [&] { converter.SStoMS(List{}, *keys().sstoms, out); }, Converter::kSStoMSEmpty},
        {"count", [&] { converter.SStoMS(List(4, ct), *keys().sstoms, out); },
         Converter::kSStoMSCount},
        {"first input of four secrets",
         [&] {
             converter.SStoMS(List{ofFour, ct}, *keys().sstoms, out);
         },
         multiSecretConverterCounts(Converter::kSStoMSInputSecrets, 4, 1)},
        {"second input of four secrets",
         [&] {
             converter.SStoMS(List{ct, ofFour}, *keys().sstoms, out);
         },
         multiSecretConverterCounts(Converter::kSStoMSInputSecrets, 4, 1)},
        // A bundle without its keys cannot be made: its load refuses it.
        {"key", [&] { withEmptyKeys(SStoMSKeyBundle(multiSecretConverterThreeSecrets()), 3); },
         KeyBundleMessages::kMissingKey},
    });
    EXPECT_EQ(ciphertextWords(out), before);
}

// Input i becomes body i under secret i; MStoSS takes the result back.
TEST_F(MultiSecretConverterTest, SStoMSThenMStoSSRoundTrips) {
    std::vector<Messages> m;
    std::vector<SsCiphertext> cts;
    for (int i = 0; i < 3; ++i) {
        m.push_back(messages(1));
        cts.push_back(keys().ss.encrypt(m.back(), kMultiSecretConverterLevel, 1));
    }
    for (u64 n : {u64{2}, u64{3}}) {
        SCOPED_TRACE(n);
        const std::vector<SsCiphertext> in(cts.begin(), cts.begin() + static_cast<long>(n));
        MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
        converter.SStoMS(in, *keys().sstoms, out);
        ASSERT_EQ(out.getNumPoly(), n + 1);
        EXPECT_EQ(out.getLevel(), kMultiSecretConverterLevel);
        EXPECT_EQ(out.getRescaleCounter(), 1);
        const Messages got = keys().ms.decryptBodies(out);
        ASSERT_EQ(got.size(), n);
        for (u64 i = 0; i < n; ++i)
            EXPECT_LE(largestSlotError({got[i]}, m[i]), kMultiSecretConverterBound) << i;
        std::vector<SsCiphertext> back;
        converter.MStoSS(out, *keys().mstoss, singleSecret(), back);
        ASSERT_EQ(back.size(), n);
        for (u64 i = 0; i < n; ++i)
            EXPECT_LE(largestSlotError(keys().ss.decrypt(back[i]), m[i]),
                      kMultiSecretConverterBound)
                << i;
    }
}

TEST_F(MultiSecretConverterTest, IncreaseNSChecksInOrder) {
    using List = std::vector<MsCiphertext>;
    const MsCiphertext two = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel);
    const MsCiphertext three = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    MsCiphertext shortTwo = two;
    shortTwo.getPoly(1) = two.getPoly(2);
    shortTwo.setNumPoly(2);
    // Only a bundle made without a context takes empty elements.
    const auto emptyKeys = withEmptyKeys(IncreaseNSKeyBundle(), 2);
    // A ciphertext of the four-secret context with two bodies (as SStoMS of
    // two inputs makes there) carries no more bodies than ns_from, but they
    // stand for that context's secrets; ciphertexts of one secret are the
    // first input of a switch the bundle's keys (from two secrets) do not
    // make.
    const MsCiphertext fourShort =
        shortCiphertext(keys().ms4.encrypt(messages(4), kMultiSecretConverterLevel), 2);
    MsCiphertext oneSecret(singleSecret(), false, true);
    contextImbed(single(), oneSecret);
    MsCiphertext out(doublings()[1], false, true);
    const auto before = ciphertextWords(out);
    expectCases({
        {"empty", [&] { converter.IncreaseNS(List{}, *keys().increase, out); },
         Converter::kIncreaseNSEmpty},
        {"count", [&] { converter.IncreaseNS(List(3, two), *keys().increase, out); },
         Converter::kIncreaseNSCount},
        // 4 / 3 = 1 input at most: the count is reported though 3 does not divide 4.
        {"count before divisibility",
         [&] { converter.IncreaseNS(List(2, three), *keys().increase, out); },
         Converter::kIncreaseNSCount},
        {"divisibility", [&] { converter.IncreaseNS(List{three}, *keys().increase, out); },
         Converter::kIncreaseNSDivide},
        {"bodies",
         [&] {
             converter.IncreaseNS(List{two, three}, *keys().increase, out);
         },
         Converter::kIncreaseNSBodies},
        {"short input before the last",
         [&] {
             converter.IncreaseNS(List{shortTwo, two}, *keys().increase, out);
         },
         Converter::kIncreaseNSShortInput},
        {"second input of four secrets, two bodies",
         [&] {
             converter.IncreaseNS(List{two, fourShort}, *keys().increase, out);
         },
         multiSecretConverterCounts(Converter::kIncreaseNSInputSecrets, 4, 2)},
        {"first input of four secrets, two bodies",
         [&] { converter.IncreaseNS(List{fourShort}, *keys().increase, out); },
         multiSecretConverterCounts(Converter::kIncreaseNSBundleSecrets, 2, 4)},
        {"inputs of one secret, bundle from two",
         [&] {
             converter.IncreaseNS(List{oneSecret, oneSecret}, *keys().increase, out);
         },
         multiSecretConverterCounts(Converter::kIncreaseNSBundleSecrets, 2, 1)},
        {"key",
         [&] {
             converter.IncreaseNS(List{two, two}, emptyKeys, out);
         },
         Converter::kIncreaseNSKeyMissing},
    });
    EXPECT_EQ(ciphertextWords(out), before);
}

// The bodies of input j land at 2j and 2j + 1 of the four secrets; a short
// last input leaves its missing body out.
TEST_F(MultiSecretConverterTest, IncreaseNSPlacesTheBodiesOfEachInput) {
    using List = std::vector<MsCiphertext>;
    const Messages a = messages(2), b = messages(2);
    const MsCiphertext ca = keys().ms2.encrypt(a, kMultiSecretConverterLevel),
                       cb = keys().ms2.encrypt(b, kMultiSecretConverterLevel);
    MsCiphertext shortB = cb;
    shortB.getPoly(1) = cb.getPoly(2);
    shortB.setNumPoly(2);
    MsCiphertext out(doublings()[1], false, true);
    converter.IncreaseNS(List{ca, cb}, *keys().increase, out);
    ASSERT_EQ(out.getNumPoly(), 5u);
    EXPECT_LE(largestSlotError(keys().ms4.decrypt(out), {a[0], a[1], b[0], b[1]}),
              kMultiSecretConverterBound);
    converter.IncreaseNS(List{ca, shortB}, *keys().increase, out);
    ASSERT_EQ(out.getNumPoly(), 4u);
    EXPECT_LE(largestSlotError(keys().ms4.decryptBodies(out), {a[0], a[1], b[0]}),
              kMultiSecretConverterBound);
}

// Fewer inputs than ns_to / ns_from: the result ends with the last input's
// last body; positions past it would carry no message (a missing body of a
// short input would even decrypt to noise).
TEST_F(MultiSecretConverterTest, IncreaseNSWithFewerInputsThanTheRatio) {
    using List = std::vector<MsCiphertext>;
    const Messages a = messages(2);
    const MsCiphertext ca = keys().ms2.encrypt(a, kMultiSecretConverterLevel);
    MsCiphertext shortA = ca;
    shortA.getPoly(1) = ca.getPoly(2);
    shortA.setNumPoly(2);
    const struct {
        const char *name;
        const MsCiphertext *input;
        Messages expected;
    } rows[] = {
        {"full input", &ca, {a[0], a[1]}},
        {"short input", &shortA, {a[0]}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MsCiphertext out(doublings()[1], false, true);
        converter.IncreaseNS(List{*row.input}, *keys().increase, out);
        ASSERT_EQ(out.getNumPoly(), row.expected.size() + 1);
        EXPECT_LE(largestSlotError(keys().ms4.decryptBodies(out), row.expected),
                  kMultiSecretConverterBound);
    }
}

// Inputs of the four-secret context into eight secrets with the
// bisection's second step: a short one (two bodies, as SStoMS of two inputs
// makes there) is an input of four secrets as a full one is, and lands
// after it.
TEST_F(MultiSecretConverterTest, IncreaseNSTakesShortInputsOfTheFirstInputsSecrets) {
    using List = std::vector<MsCiphertext>;
    const Messages a = messages(4), b = messages(4);
    const MsCiphertext ca = keys().ms4.encrypt(a, kMultiSecretConverterLevel);
    const MsCiphertext shortB =
        shortCiphertext(keys().ms4.encrypt(b, kMultiSecretConverterLevel), 2);
    const IncreaseNSKeyBundle &fourToEight = keys().bisection->getIncreaseNSKeyBundle(1);
    MsCiphertext out(doublings()[2], false, true);
    converter.IncreaseNS(List{ca, shortB}, fourToEight, out);
    ASSERT_EQ(out.getNumPoly(), 7u);
    EXPECT_LE(largestSlotError(keys().ms8.decryptBodies(out), {a[0], a[1], a[2], a[3], b[0], b[1]}),
              kMultiSecretConverterBound);
    converter.IncreaseNS(List{shortB}, fourToEight, out);
    ASSERT_EQ(out.getNumPoly(), 3u);
    EXPECT_LE(largestSlotError(keys().ms8.decryptBodies(out), {b[0], b[1]}),
              kMultiSecretConverterBound);
}

// A polynomial in coefficient form cannot meet the switched parts, which
// come out in NTT form: every entry refuses it before any work, and leaves
// its output as it was.
TEST_F(MultiSecretConverterTest, CoefficientFormInputsAreRefused) {
    using SsList = std::vector<SsCiphertext>;
    using MsList = std::vector<MsCiphertext>;
    SsCiphertext coefficient = single();
    coefficient.backwardNTT();
    MsCiphertext msCoefficient = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    msCoefficient.backwardNTT();
    const MsCiphertext two = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel);
    MsCiphertext twoCoefficient = two;
    twoCoefficient.backwardNTT();

    MultiSecretConverterOutputs outputs;
    MsCiphertext &intoThree = outputs.three, &intoFour = outputs.four, &intoEight = outputs.eight;
    std::vector<SsCiphertext> outs(1, single());
    const auto beforeOuts = ciphertextWords(outs[0]);
    expectCases({
        {"MStoSS", [&] { converter.MStoSS(msCoefficient, *keys().mstoss, singleSecret(), outs); },
         Converter::kMStoSSNotNTT},
        {"SStoMS, second input",
         [&] {
             converter.SStoMS(SsList{single(), coefficient}, *keys().sstoms, intoThree);
         },
         Converter::kSStoMSNotNTT},
        {"IncreaseNS, last input",
         [&] {
             converter.IncreaseNS(MsList{two, twoCoefficient}, *keys().increase, intoFour);
         },
         Converter::kIncreaseNSNotNTT},
        {"SStoMSBisection, last input",
         [&] {
             converter.SStoMSBisection(SsList{single(), single(), coefficient}, *keys().bisection,
                                       intoEight);
         },
         Converter::kBisectionNotNTT},
    });
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(ciphertextWords(outs[0]), beforeOuts);
    outputs.expectUnchanged();
}

// The result carries the first input's rescale counter, log slots and
// encoding for every body: an input that differs in any of them would
// decrypt to another value (a counter of 0 beside 1 came back off by more
// than 1 in every slot), so it is refused before any work.
TEST_F(MultiSecretConverterTest, InputsOfOtherMetadataAreRefused) {
    using SsList = std::vector<SsCiphertext>;
    using MsList = std::vector<MsCiphertext>;
    const SsCiphertext ct = keys().ss.encrypt(messages(1), kMultiSecretConverterLevel, 1);
    const SsCiphertext counter = keys().ss.encrypt(messages(1), kMultiSecretConverterLevel, 0);
    const SsCiphertext slots = keys().ss.encrypt(messages(1, 2), kMultiSecretConverterLevel, 1);
    SsCiphertext coefficients = ct;
    coefficients.setEncodingType(EncodingType::COEFFICIENT);
    const MsCiphertext two = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel, 1);
    const MsCiphertext twoCounter = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel, 0);
    const MsCiphertext twoSlots = keys().ms2.encrypt(messages(2, 2), kMultiSecretConverterLevel, 1);

    MultiSecretConverterOutputs outputs;
    MsCiphertext &intoThree = outputs.three, &intoFour = outputs.four, &intoEight = outputs.eight;
    expectCases({
        {"SStoMS, counter",
         [&] {
             converter.SStoMS(SsList{ct, counter}, *keys().sstoms, intoThree);
         },
         Converter::kSStoMSMetadata},
        {"SStoMS, slots",
         [&] {
             converter.SStoMS(SsList{ct, slots}, *keys().sstoms, intoThree);
         },
         Converter::kSStoMSMetadata},
        {"SStoMS, encoding",
         [&] {
             converter.SStoMS(SsList{ct, coefficients}, *keys().sstoms, intoThree);
         },
         Converter::kSStoMSMetadata},
        {"IncreaseNS, counter",
         [&] {
             converter.IncreaseNS(MsList{two, twoCounter}, *keys().increase, intoFour);
         },
         Converter::kIncreaseNSMetadata},
        {"IncreaseNS, slots",
         [&] {
             converter.IncreaseNS(MsList{two, twoSlots}, *keys().increase, intoFour);
         },
         Converter::kIncreaseNSMetadata},
        {"SStoMSBisection, counter of the last input",
         [&] {
             converter.SStoMSBisection(SsList{ct, ct, counter}, *keys().bisection, intoEight);
         },
         Converter::kBisectionMetadata},
    });
    outputs.expectUnchanged();
}

TEST_F(MultiSecretConverterTest, BisectionChecksInOrder) {
    using List = std::vector<SsCiphertext>;
    const SsCiphertext ct = single();
    MsCiphertext oneSecret(singleSecret(), false, true);
    MsCiphertext intoTwo(doublings()[0], false, true);
    MsCiphertext intoThree(multiSecretConverterThreeSecrets(), false, true);
    MsCiphertext intoFour(doublings()[1], false, true);
    MsCiphertext intoEight(doublings()[2], false, true);
    SsCiphertext ofFour = single();
    ofFour.setContext(doublings()[1]);
    const auto before = ciphertextWords(intoEight);
    const auto beforeThree = ciphertextWords(intoThree);
    const SStoMSBisectionKeyBundle &bundle = *keys().bisection;
    expectCases({
        {"empty", [&] { converter.SStoMSBisection(List{}, bundle, intoEight); },
         Converter::kBisectionEmpty},
        {"one secret", [&] { converter.SStoMSBisection(List(2, ct), bundle, oneSecret); },
         Converter::kBisectionFewSecrets},
        {"too many", [&] { converter.SStoMSBisection(List(5, ct), bundle, intoFour); },
         Converter::kBisectionTooMany},
        {"bundle short",
         [&] { converter.SStoMSBisection(List(5, ct), *keys().bisectionShort, intoEight); },
         Converter::kBisectionBundleShort},
        {"one round, SStoMS's count",
         [&] { converter.SStoMSBisection(List(3, ct), bundle, intoTwo); }, Converter::kSStoMSCount},
        {"an input of four secrets",
         [&] {
             converter.SStoMSBisection(List{ct, ct, ofFour}, bundle, intoEight);
         },
         multiSecretConverterCounts(Converter::kSStoMSInputSecrets, 4, 1)},
        {"one round, an input of four secrets",
         [&] {
             converter.SStoMSBisection(List{ofFour, ct}, *keys().bisectionThree, intoThree);
         },
         multiSecretConverterCounts(Converter::kSStoMSInputSecrets, 4, 1)},
    });
    EXPECT_EQ(ciphertextWords(intoEight), before);
    EXPECT_EQ(ciphertextWords(intoThree), beforeThree);
}

// Input i ends as body i of the last context of the rounds.
TEST_F(MultiSecretConverterTest, BisectionMergesTheInputsInOrder) {
    std::vector<Messages> m;
    std::vector<SsCiphertext> cts;
    for (int i = 0; i < 7; ++i) {
        m.push_back(messages(1));
        cts.push_back(keys().ss.encrypt(m.back(), kMultiSecretConverterLevel));
    }
    const struct {
        const char *name;
        u64 inputs;
        const SStoMSBisectionKeyBundle *bundle;
        std::shared_ptr<ContextContent> context;
        const SchemeKeys<EncryptionType::MSRLWE> *key;
        u64 bodies;
    } rows[] = {
        {"two inputs", 2, &*keys().bisection, doublings()[0], &keys().ms2, 2},
        {"three inputs, one round", 3, &*keys().bisectionThree, multiSecretConverterThreeSecrets(),
         &keys().ms, 3},
        {"three inputs, two rounds", 3, &*keys().bisection, doublings()[1], &keys().ms4, 3},
        // Input 4 is carried alone through rounds 1 and 2 and lands after
        // the four others: one body per input, none past the last.
        {"five inputs", 5, &*keys().bisection, doublings()[2], &keys().ms8, 5},
        {"seven inputs", 7, &*keys().bisection, doublings()[2], &keys().ms8, 7},
        {"one input, three rounds", 1, &*keys().bisection, doublings()[2], &keys().ms8, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<SsCiphertext> in(cts.begin(),
                                           cts.begin() + static_cast<long>(row.inputs));
        MsCiphertext out(row.context, false, true);
        converter.SStoMSBisection(in, *row.bundle, out);
        ASSERT_EQ(out.getNumPoly(), row.bodies + 1);
        const Messages got = row.key->decryptBodies(out);
        for (u64 i = 0; i < row.inputs; ++i)
            EXPECT_LE(largestSlotError({got[i]}, m[i]), kMultiSecretConverterBound) << i;
    }
}

TEST_F(MultiSecretConverterTest, ContextImbedCopiesThePolynomials) {
    const MsCiphertext three = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    MsCiphertext two(doublings()[0], false, true);
    two.setLogSlots(3);
    contextImbed(three, two);
    EXPECT_EQ(two.getContext(), doublings()[0]);
    EXPECT_EQ(two.getLogSlots(), 3u);
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(wordsOf(two.getPoly(i)), wordsOf(three.getPoly(i)));

    const SsCiphertext ct = single();
    MsCiphertext pair(doublings()[0], false, true);
    pair.setNumPoly(2);
    contextImbed(ct, pair);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_EQ(wordsOf(pair.getPoly(i)), wordsOf(ct.getPoly(i)));
    const auto before = ciphertextWords(two);
    expectThrowsMessage([&] { contextImbed(ct, two); }, kContextImbedShort);
    EXPECT_EQ(ciphertextWords(two), before);
}

namespace {

// The precision a row reaches: -log2 of the largest slot error. Sums and
// conversions through one key switch reach 28.4 to 29.6 bits at scale 2^40
// (measured over runs, the controls included); the floors are 27.
double multiSecretConverterBitsOf(double error) { return error == 0.0 ? 99.0 : -std::log2(error); }

} // namespace

// Sums of multi-secret ciphertexts of different body counts (short ones from
// SStoMS of fewer inputs than secrets): the bodies both carry, in order, and
// the masks together, decrypting to the sums of the messages of those
// secrets, in either order and across levels; ciphertexts whose bodies do
// not stand for one context's secrets are refused.
TEST_F(MultiSecretConverterTest, SumsOfShortCiphertexts) {
    const HomEvaluator eval(multiSecretConverterThreeSecrets());
    const Messages full_m = messages(3), short_m = messages(2), one_m = messages(1);
    auto shortOf = [&](const Messages &m, u64 level) {
        std::vector<SsCiphertext> in;
        for (const Message &x : m)
            in.push_back(keys().ss.encrypt({x}, level));
        MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
        converter.SStoMS(in, *keys().sstoms, out);
        return out;
    };
    const MsCiphertext full = keys().ms.encrypt(full_m, kMultiSecretConverterLevel);
    const MsCiphertext full_low = keys().ms.encrypt(full_m, kMultiSecretConverterLevel - 1);
    const MsCiphertext two = shortOf(short_m, kMultiSecretConverterLevel);
    const MsCiphertext two_low = shortOf(short_m, kMultiSecretConverterLevel - 1);
    const MsCiphertext one = shortOf(one_m, kMultiSecretConverterLevel);
    const Messages switched_m = messages(3);
    const MsCiphertext switched = shortOf(switched_m, kMultiSecretConverterLevel);
    auto sums = [](const Messages &a, const Messages &b, u64 count) {
        Messages out;
        for (u64 k = 0; k < count; ++k) {
            Message s = a[k];
            for (u64 j = 0; j < s.getSize(); ++j)
                s[j] += b[k][j];
            out.push_back(s);
        }
        return out;
    };
    const struct {
        const char *name;
        const MsCiphertext &a, &b;
        Messages want;
    } rows[] = {
        // The control: bodies of one count, one of them switched as the
        // short ones are.
        {"full + three switched bodies", full, switched, sums(full_m, switched_m, 3)},
        {"full + two bodies", full, two, sums(full_m, short_m, 2)},
        {"two bodies + full", two, full, sums(short_m, full_m, 2)},
        {"one body + two bodies", one, two, sums(one_m, short_m, 1)},
        {"full + two bodies a level lower", full, two_low, sums(full_m, short_m, 2)},
        {"two bodies + full a level lower", two, full_low, sums(short_m, full_m, 2)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
        eval.add(row.a, row.b, out);
        ASSERT_EQ(out.getNumPoly(), row.want.size() + 1);
        const double bits =
            multiSecretConverterBitsOf(largestSlotError(keys().ms.decryptBodies(out), row.want));
        std::cout << "[ sums ] " << row.name << ": " << bits << " bits\n";
        EXPECT_GE(bits, 27.0);
    }
    // Aliased: the shorter operand is the output.
    MsCiphertext aliased = two;
    eval.add(full, aliased, aliased);
    EXPECT_LE(largestSlotError(keys().ms.decryptBodies(aliased), sums(full_m, short_m, 2)),
              kMultiSecretConverterBound);

    // Bodies of another context's secrets (also a short ciphertext of three
    // secrets beside a full one of two: as many bodies, other secrets), or
    // more bodies than secrets; the subtraction of the evaluator's
    // implementation as the sum.
    const Messages other_m = messages(2);
    const MsCiphertext other = keys().ms2.encrypt(other_m, kMultiSecretConverterLevel);
    const HomEvaluatorImpl impl(multiSecretConverterThreeSecrets());
    MsCiphertext overlong = full;
    overlong.setNumPoly(5);
    overlong.getPoly(4) = full.getPoly(3);
    MsCiphertext out = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    const auto before = ciphertextWords(out);
    expectCases({
        {"contexts of 3 and 2 secrets", [&] { eval.add(full, other, out); },
         "[add] The operands belong to contexts of different numbers of secrets (3 and 2)"},
        {"contexts of 2 and 3 secrets", [&] { eval.add(other, full, out); },
         "[add] The operands belong to contexts of different numbers of secrets (2 and 3)"},
        {"two bodies of 3 secrets and 2 of 2 secrets", [&] { eval.add(two, other, out); },
         "[add] The operands belong to contexts of different numbers of secrets (3 and 2)"},
        {"sub, two bodies of 2 secrets and 2 of 3 secrets", [&] { impl.sub(other, two, out); },
         "[sub] The operands belong to contexts of different numbers of secrets (2 and 3)"},
        {"more bodies than secrets", [&] { eval.add(full, overlong, out); },
         "[add] A ciphertext carries more bodies than its context has secrets"},
        {"sub, more bodies than secrets", [&] { impl.sub(overlong, full, out); },
         "[sub] A ciphertext carries more bodies than its context has secrets"},
    });
    EXPECT_EQ(ciphertextWords(out), before);

    // Operands of one context of two secrets on the evaluator of three: the
    // sum takes no key and is a ciphertext of their context.
    const Messages second_m = messages(2);
    MsCiphertext pair(doublings()[0], false, true);
    eval.add(other, keys().ms2.encrypt(second_m, kMultiSecretConverterLevel), pair);
    EXPECT_EQ(pair.getContext(), doublings()[0]);
    EXPECT_LE(largestSlotError(keys().ms2.decrypt(pair), sums(other_m, second_m, 2)),
              kMultiSecretConverterBound);
}

// Inputs at different levels meet at the lowest, brought down by levelDown
// into copies as the evaluator's add brings two together: each body
// decrypts to its message as when every input is encrypted at that level.
TEST_F(MultiSecretConverterTest, InputsAtDifferentLevelsMeetAtTheLowest) {
    using SsList = std::vector<SsCiphertext>;
    using MsList = std::vector<MsCiphertext>;
    const Messages m = messages(4);
    auto singles = [&](const std::vector<u64> &levels, int counter = 0) {
        SsList in;
        for (u64 i = 0; i < levels.size(); ++i)
            in.push_back(keys().ss.encrypt({m[i]}, levels[i], counter));
        return in;
    };
    const Messages first_three(m.begin(), m.begin() + 3);
    const struct {
        const char *name;
        std::function<MsCiphertext()> run;
        const SchemeKeys<EncryptionType::MSRLWE> *key;
        Messages want;
        u64 level;
    } rows[] = {
        {"SStoMS {1, 1, 1} (control)",
         [&] {
             MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
             converter.SStoMS(singles({1, 1, 1}), *keys().sstoms, out);
             return out;
         },
         &keys().ms, first_three, 1},
        {"SStoMS {3, 1, 2}",
         [&] {
             MsCiphertext out(multiSecretConverterThreeSecrets(), false, true);
             converter.SStoMS(singles({3, 1, 2}), *keys().sstoms, out);
             return out;
         },
         &keys().ms, first_three, 1},
        {"IncreaseNS {3, 1}",
         [&] {
             MsCiphertext out(doublings()[1], false, true);
             converter.IncreaseNS(
                 MsList{keys().ms2.encrypt({m[0], m[1]}, 3), keys().ms2.encrypt({m[2], m[3]}, 1)},
                 *keys().increase, out);
             return out;
         },
         &keys().ms4, m, 1},
        {"SStoMSBisection {1, 3, 3, 2}",
         [&] {
             MsCiphertext out(doublings()[1], false, true);
             converter.SStoMSBisection(singles({1, 3, 3, 2}), *keys().bisectionShort, out);
             return out;
         },
         &keys().ms4, m, 1},
        {"SStoMSBisection {3, 3, 2} into 8 secrets",
         [&] {
             MsCiphertext out(doublings()[2], false, true);
             converter.SStoMSBisection(singles({3, 3, 2}), *keys().bisection, out);
             return out;
         },
         &keys().ms8, first_three, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const MsCiphertext out = row.run();
        EXPECT_EQ(out.getLevel(), row.level);
        const double bits =
            multiSecretConverterBitsOf(largestSlotError(row.key->decryptBodies(out), row.want));
        std::cout << "[ levels ] " << row.name << ": " << bits << " bits\n";
        EXPECT_GE(bits, 27.0);
    }

    // A counter other than 0 cannot be brought down.
    MsCiphertext three_out(multiSecretConverterThreeSecrets(), false, true),
        four_out(doublings()[1], false, true);
    const auto before3 = ciphertextWords(three_out);
    const auto before4 = ciphertextWords(four_out);
    expectCases({
        {"SStoMS",
         [&] {
             converter.SStoMS(singles({3, 2}, 1), *keys().sstoms, three_out);
         },
         "The Operand should have rescale counter zero"},
        {"IncreaseNS",
         [&] {
             converter.IncreaseNS(MsList{keys().ms2.encrypt({m[0], m[1]}, 3, 1),
                                         keys().ms2.encrypt({m[2], m[3]}, 2, 1)},
                                  *keys().increase, four_out);
         },
         "The Operand should have rescale counter zero"},
        {"SStoMSBisection",
         [&] {
             converter.SStoMSBisection(singles({3, 3, 2}, 1), *keys().bisectionShort, four_out);
         },
         "The Operand should have rescale counter zero"},
    });
    EXPECT_EQ(ciphertextWords(three_out), before3);
    EXPECT_EQ(ciphertextWords(four_out), before4);
}

// An input the converters would read only partly is refused with the
// evaluator's size message: an unrelinearised product as a single-secret
// input (the message says to relinearize it first), a multi-secret input
// with more polynomials than its context's bodies and mask. A single-secret
// input of one polynomial is no ring ciphertext.
TEST_F(MultiSecretConverterTest, InputsOfOtherSizesAreRefused) {
    using SsList = std::vector<SsCiphertext>;
    const SsCiphertext ct = single();
    SsCiphertext product(singleSecret(), false, true);
    HomEvaluator(singleSecret()).tensor(ct, ct, product);
    SsCiphertext counted = keys().ss.encrypt(messages(1), kMultiSecretConverterLevel, 1);
    SsCiphertext one = ct;
    one.getPolyVector().setSize(1);
    const MsCiphertext two = keys().ms2.encrypt(messages(2), kMultiSecretConverterLevel);
    MsCiphertext two_overlong = two;
    two_overlong.setNumPoly(4);
    two_overlong.getPoly(3) = two.getPoly(2);
    const MsCiphertext three = keys().ms.encrypt(messages(3), kMultiSecretConverterLevel);
    MsCiphertext three_overlong = three;
    three_overlong.setNumPoly(5);
    three_overlong.getPoly(4) = three.getPoly(3);
    MsCiphertext three_out(multiSecretConverterThreeSecrets(), false, true),
        four_out(doublings()[1], false, true);
    std::vector<SsCiphertext> outs(1, ct);
    const auto before3 = ciphertextWords(three_out);
    const auto before4 = ciphertextWords(four_out);
    const auto before_outs = ciphertextWords(outs[0]);
    const std::string relinearize_first =
        "Size should be 2. Relinearize the product first: HomEvaluator::relinearize brings it to "
        "two polynomials, one call per polynomial above two.";
    expectCases({
        {"SStoMS, product",
         [&] {
             converter.SStoMS(SsList{counted, product}, *keys().sstoms, three_out);
         },
         relinearize_first},
        {"SStoMS, one polynomial",
         [&] {
             converter.SStoMS(SsList{counted, one}, *keys().sstoms, three_out);
         },
         "[MultiSecretConverter/SStoMS] The input ciphertext holds 1 polynomial, which a ring "
         "ciphertext never holds (2 or more)"},
        {"SStoMSBisection, product",
         [&] {
             converter.SStoMSBisection(SsList{counted, counted, product}, *keys().bisectionShort,
                                       four_out);
         },
         relinearize_first},
        {"IncreaseNS, four polynomials of two secrets",
         [&] {
             converter.IncreaseNS({two, two_overlong}, *keys().increase, four_out);
         },
         "Size should be 3"},
        {"MStoSS, five polynomials of three secrets",
         [&] { converter.MStoSS(three_overlong, *keys().mstoss, singleSecret(), outs); },
         "Size should be 4"},
    });
    EXPECT_EQ(ciphertextWords(three_out), before3);
    EXPECT_EQ(ciphertextWords(four_out), before4);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(ciphertextWords(outs[0]), before_outs);
}

} // namespace Quelt::test
