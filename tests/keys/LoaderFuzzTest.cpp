// The loaders of keys, bundles, key packs, secret keys and ciphertexts whose
// masks travel as seeds, fuzzed: a few
// hundred damaged forms of a valid stored object each (see
// support/MutationFuzz.hpp), deterministic and bounded so that the suite runs
// them on every build, the sanitizer build included.

#include "Quelt/Context.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Context.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SecretKey.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/Parameter.hpp"
#include "foundation/WordArith.hpp"
#include "keys/RingSwitchKeyAccess.hpp"
#include "keys/Serialize.hpp"
#include "support/AllocationCounter.hpp"
#include "support/ByteStreams.hpp"
#include "support/CiphertextRecords.hpp"
#include "support/DataObjects.hpp"
#include "support/KeyBundleTestSupport.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/LweTestSupport.hpp"
#include "support/MutationFuzz.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Quelt;
using test::bytesOf;
using test::fuzzLoader;

namespace {

// Rounds of each driver; QUELT_FUZZ_SCALE multiplies them (MutationFuzz.hpp).
constexpr int kLoaderFuzzRounds = 500;

std::shared_ptr<ContextContent> loaderFuzzCtx() { return test::degree64FourPrimes(); }

template <typename Object>
std::string stored(const Object &object) {
    std::ostringstream out;
    Serialize::save(out, object);
    return out.str();
}

template <typename Object>
std::string savedBy(const Object &object) {
    std::ostringstream out;
    object.save(out);
    return out.str();
}

} // namespace

TEST(LoaderFuzzTest, EvaluationKeys) {
    // Over a context, and without one (seeded masks too).
    const auto key = test::filledRotKey(loaderFuzzCtx(), 3, 3);
    auto seeded = test::filledRotKey(loaderFuzzCtx(), 5, 5);
    test::fillKey(*seeded, 5, true);
    using Key = std::shared_ptr<EvaluationKey>;
    const auto load = [](Key &k, std::istream &in) { Serialize::load(in, *k); };
    const auto snapshot = [](const Key &k) { return stored(*k); };
    fuzzLoader<Key>(
        "over a context", stored(*key), kLoaderFuzzRounds,
        [] {
            Key k = makeEmptyRotKey(loaderFuzzCtx(), 3, 0);
            test::fillKey(*k, 9);
            return k;
        },
        load, snapshot);
    // Without a context the record alone bounds what a load may allocate:
    // more rounds.
    fuzzLoader<Key>(
        "without a context", stored(*seeded), 8 * kLoaderFuzzRounds,
        [] { return std::make_shared<EvaluationKey>(); }, load, snapshot);

    // A ring switch key and a fused rotation key.
    const RingSwitchKey ring(loaderFuzzCtx());
    test::fillKey(detail::RingSwitchKeyAccess::key(ring), 4, true);
    fuzzLoader<std::shared_ptr<RingSwitchKey>>(
        "ring switch key", savedBy(ring), kLoaderFuzzRounds,
        [] {
            // Filled, so that its stored form can witness a refused load (a
            // key that holds none is not saved).
            auto k = std::make_shared<RingSwitchKey>(loaderFuzzCtx());
            test::fillKey(detail::RingSwitchKeyAccess::key(*k), 7, true);
            return k;
        },
        [](auto &k, std::istream &in) { k->load(in); }, [](const auto &k) { return savedBy(*k); });
    const auto fused = test::filledFuseRotKey(loaderFuzzCtx(), 6);
    fuzzLoader<std::shared_ptr<FuseRotationKey>>(
        "fused rotation key", stored(*fused), kLoaderFuzzRounds,
        [] { return test::filledFuseRotKey(loaderFuzzCtx(), 8); },
        [](auto &k, std::istream &in) { Serialize::load(in, *k); },
        [](const auto &k) { return stored(*k); });

    // An encryption key (its mask travels as a seed).
    const auto enc = test::generatedEncKey(loaderFuzzCtx());
    fuzzLoader<std::shared_ptr<EncryptionKey>>(
        "encryption key", savedBy(*enc), kLoaderFuzzRounds,
        [] { return test::generatedEncKey(loaderFuzzCtx()); },
        [](auto &k, std::istream &in) { k->load(in); }, [](const auto &k) { return savedBy(*k); });
}

TEST(LoaderFuzzTest, KeyBundles) {
    const auto four = test::fourSecretContext();
    const auto makeMStoSS = [four](u64 seed) {
        MStoSSKeyBundle bundle(four);
        test::fillBundle(bundle, seed, true);
        return bundle;
    };
    fuzzLoader<MStoSSKeyBundle>(
        "MStoSS over a context", test::savedBundle(makeMStoSS(1)), kLoaderFuzzRounds,
        [&] { return makeMStoSS(2); }, [](auto &b, std::istream &in) { b.load(in); },
        [](const auto &b) { return test::savedBundle(b); });

    IncreaseNSKeyBundle withKeys(four, 2);
    test::fillBundle(withKeys, 3, true);
    fuzzLoader<IncreaseNSKeyBundle>(
        "IncreaseNS without a context", test::savedBundle(withKeys), kLoaderFuzzRounds,
        [] { return IncreaseNSKeyBundle(); }, [](auto &b, std::istream &in) { b.load(in); },
        [](const auto &b) { return test::savedBundle(b); });

    const auto secrets = [](u64 n) { return makeContext(6, 3, 40, 40, 40, 3, 1, n); };
    const auto makeBisection = [&](u64 seed) {
        SStoMSBisectionKeyBundle bundle(secrets(1), {secrets(2), secrets(4)});
        test::fillBundle(bundle.getSStoMSKeyBundle(), seed, true);
        for (IncreaseNSKeyBundle &step : bundle.getIncreaseNSKeyBundleVec())
            test::fillBundle(step, seed + 1, true);
        return bundle;
    };
    fuzzLoader<SStoMSBisectionKeyBundle>(
        "bisection", test::savedBundle(makeBisection(4)), kLoaderFuzzRounds,
        [&] { return makeBisection(6); }, [](auto &b, std::istream &in) { b.load(in); },
        [](const auto &b) { return test::savedBundle(b); });
}

TEST(LoaderFuzzTest, WholeKeyPack) {
    const auto makePack = [](u64 seed) {
        KeyPack pack(loaderFuzzCtx());
        KeyPackImpl &impl = test::implOf(pack);
        impl.installEncKey(test::generatedEncKey(loaderFuzzCtx()));
        impl.installMultKey(test::filledMultKey(loaderFuzzCtx(), seed));
        impl.installConjKey(test::filledConjKey(loaderFuzzCtx(), seed + 1));
        for (const u64 idx : {1, 4})
            impl.tryEmplaceRotKey(idx, test::filledRotKey(loaderFuzzCtx(), idx, seed + idx));
        return pack;
    };
    // Also damaged: 37 bytes whose rotation entry (index 1) names no key, a
    // record that once left an empty key in the pack, and 17 bytes whose
    // encryption key has object code 9, a record that once made an empty key
    // of the context before its header was read.
    const std::string emptyEntry = std::string(1, '\x01') + std::string(12, '\0') +
                                   bytesOf(u64{1}) + bytesOf(u64{1}) + std::string(8, '\0');
    const std::string encCode9 = std::string(1, '\x01') + bytesOf(std::uint32_t{0x80000001}) +
                                 bytesOf(std::uint32_t{9}) + bytesOf(loaderFuzzCtx()->getHash());
    fuzzLoader<KeyPack>(
        "whole pack", savedBy(makePack(1)), 2 * kLoaderFuzzRounds, [&] { return makePack(7); },
        [](KeyPack &p, std::istream &in) {
            p.load(in);
            // Whatever loaded must be usable: every held rotation key is
            // looked at and the pack written again.
            for (const u64 idx : test::implOf(p).getRotKeyList(true))
                p.isLeftRotKeyLoaded(idx, 0);
            std::ostringstream out;
            p.save(out);
        },
        [](const KeyPack &p) { return savedBy(p); }, 20261211, {emptyEntry, encCode9});
}

namespace {

// Whether a context file would build a context too costly for a test round:
// a record the reader takes (77 bytes, a custom record or one with its
// preset's sizes) of a degree above 2^8 or (custom) a chain above 8. A
// custom record whose sizes the reader refuses before building anything (out
// of their ranges, or a ring larger than the largest preset's 2^17 x 40
// words per polynomial) is cheap and runs.
bool buildsLargeContext(const std::string &bytes) {
    if (bytes.size() != 77)
        return false;
    const bool swap = bytes[0] != 1;
    const auto field = [&](std::size_t offset, std::size_t width) {
        std::string word = bytes.substr(offset, width);
        if (swap)
            std::reverse(word.begin(), word.end());
        return test::readLittle(word, 0, width);
    };
    const u64 preset = field(1, 4);
    const u64 logDegree = field(5, 8);
    const u64 gadgetRank = field(21, 8);
    const u64 chain = field(53, 8);
    if (preset == static_cast<u64>(ParameterPreset::CUSTOM)) {
        const bool inRanges = logDegree >= 6 && logDegree <= 20 && chain >= 1 && chain <= 50 &&
                              gadgetRank >= 1 && gadgetRank <= 50;
        const bool withinPresets =
            inRanges && (u64{1} << logDegree) * (chain + (chain + gadgetRank - 1) / gadgetRank) <=
                            (u64{1} << 17) * 40;
        return withinPresets && (logDegree > 8 || chain > 8);
    }
    if (preset > 119)
        return false;
    const Parameter record(static_cast<ParameterPreset>(preset));
    return record.log_degree > 8 && logDegree == record.log_degree && chain == record.chain_length;
}

// Damaged forms of `bases` (in turn) read by `read` from a file: every read
// builds a context or throws the library's or the archive's exception, and a
// refused read allocates next to nothing. Forms that `skip` names are not
// read.
void fuzzContextFiles(const std::string &name, const std::vector<std::string> &bases,
                      std::uint64_t seed, const std::function<void(const std::string &)> &read,
                      const std::function<bool(const std::string &)> &skip) {
    SCOPED_TRACE(name);
    const test::TempDirectory dir("fuzz_context_files");
    const int rounds = test::fuzzRounds(kLoaderFuzzRounds / 8);
    std::mt19937_64 random(test::fuzzSeed(seed));
    int refused = 0;
    const std::string path = dir.file("case");
    for (int round = 0; round < rounds; ++round) {
        const std::string bytes =
            test::mutate(bases[static_cast<std::size_t>(round) % bases.size()], random);
        if (skip(bytes))
            continue;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        std::string unexpected;
        bool threw = false;
        const std::uint64_t allocated = test::alignedBytesDuring([&] {
            try {
                read(path);
            } catch (const RuntimeException &) {
                threw = true;
            } catch (const cereal::Exception &) {
                threw = true;
            } catch (const std::exception &e) {
                unexpected = std::string(typeid(e).name()) + ": " + e.what();
            }
        });
        ASSERT_EQ(unexpected, "") << "round " << round;
        if (threw) {
            ++refused;
            EXPECT_LE(allocated, std::uint64_t{1} << 22) << "round " << round;
        }
    }
    EXPECT_GT(refused, rounds / 4);
}

} // namespace

// Context files: a custom one, the FX preset's, one whose gadget rank is
// 2^32, a key file and a custom one of degree 2^20 over 50 primes (beyond
// the largest preset) are damaged and read by makeContextFromFile; a read
// that would build a context beyond degree 2^8 (or a custom one of more than
// eight primes) is not run. LWE context files: a custom one, the SD3
// preset's and one of dimension 2^28 (beyond the largest ring degree), read
// by LWE::makeContextFromFile.
TEST(LoaderFuzzTest, ContextFiles) {
    const test::TempDirectory dir("fuzz_context_bases");
    saveContextToFile(makeContext(6, 3, 40, 40, 40, 3, 1, 2), dir.file("custom"));
    saveContextToFile(makeContext(ParameterPreset::FX), dir.file("fx"));
    const std::string custom = test::TempFile::contentsOf(dir.file("custom"));
    std::string wideGadget = custom;
    wideGadget.replace(21, 8, bytesOf(u64{1} << 32));
    std::string wideRing = std::string(1, '\x01') + bytesOf(std::uint32_t{21});
    for (const u64 size : {20, 49, 50, 60, 60, 50, 50, 1, 1})
        wideRing += bytesOf(size);
    fuzzContextFiles(
        "ring",
        {custom, test::TempFile::contentsOf(dir.file("fx")), wideGadget,
         savedBy(*test::generatedEncKey(loaderFuzzCtx())), wideRing},
        20261212, [](const std::string &path) { makeContextFromFile(path); }, buildsLargeContext);

    LWE::saveContextToFile(LWE::makeContext(64, 3, 50, 40), dir.file("lwe"));
    LWE::saveContextToFile(test::lweContext(LWE::ParameterPreset::SD3), dir.file("sd3"));
    const std::string wideLwe = std::string(1, '\x01') + bytesOf(std::uint32_t{2}) +
                                bytesOf(u64{1} << 28) + bytesOf(u64{50}) + bytesOf(u64{40}) +
                                bytesOf(u64{1});
    fuzzContextFiles(
        "LWE",
        {test::TempFile::contentsOf(dir.file("lwe")), test::TempFile::contentsOf(dir.file("sd3")),
         wideLwe},
        20261213, [](const std::string &path) { LWE::makeContextFromFile(path); },
        [](const std::string &) { return false; });
}

TEST(LoaderFuzzTest, SecretKeys) {
    // A secret key is loaded by construction: a refused load makes no key.
    using Ring = SecretKeyBase<EncryptionType::RLWE>;
    using Multi = SecretKeyBase<EncryptionType::MSRLWE>;
    using Holder = std::shared_ptr<void>;
    const auto none = [] { return Holder(); };
    const auto nothing = [](const Holder &) { return std::string(); };
    const Ring ring(loaderFuzzCtx());
    const auto loadRing = [](Holder &h, std::istream &in) {
        h = std::make_shared<Ring>(loaderFuzzCtx(), in);
    };
    fuzzLoader<Holder>("RLWE full", test::fullRecord(ring), kLoaderFuzzRounds, none, loadRing,
                       nothing);
    fuzzLoader<Holder>("RLWE seed only", test::seedRecord(ring), kLoaderFuzzRounds, none, loadRing,
                       nothing);

    const Multi multi(test::multiSecretContext());
    fuzzLoader<Holder>(
        "MSRLWE full", test::fullRecord(multi), kLoaderFuzzRounds, none,
        [](Holder &h, std::istream &in) {
            h = std::make_shared<Multi>(test::multiSecretContext(), in);
        },
        nothing);

    // Also damaged: the first 100 bytes of a key of another context, a
    // record that once made the key's vector before its hash was read.
    const auto lweContext = test::lweContext(LWE::ParameterPreset::SD3);
    const LWE::SecretKey lwe(lweContext);
    const std::string otherContext =
        savedBy(LWE::SecretKey(test::lweContext(LWE::ParameterPreset::SS7))).substr(0, 100);
    fuzzLoader<Holder>(
        "LWE full", savedBy(lwe), kLoaderFuzzRounds, none,
        [&](Holder &h, std::istream &in) { h = std::make_shared<LWE::SecretKey>(lweContext, in); },
        nothing, 20261211, {otherContext});
}

namespace {

// A record of `count` polynomials whose `masks` are seeds, damaged, and the
// same record with every polynomial a seed, which is refused (before any seed
// is regenerated), damaged too.
template <EncryptionType ET>
void fuzzSeededCiphertexts(const std::string &name, const std::shared_ptr<ContextContent> &ctx,
                           u64 count, const std::set<u64> &masks) {
    using Ct = CiphertextBase<ET>;
    std::set<u64> every;
    for (u64 i = 0; i < count; ++i)
        every.insert(i);
    fuzzLoader<Ct>(
        name, test::seededCiphertext<ET>(ctx, count, masks, 1).record, kLoaderFuzzRounds,
        [&] { return test::seededCiphertext<ET>(ctx, count, {}, getLength(ctx) - 1, 9).ct; },
        [](Ct &ct, std::istream &in) { ct.load(in); }, [](const Ct &ct) { return savedBy(ct); },
        20261214, {test::seededCiphertext<ET>(ctx, count, every, 1).record});
}

} // namespace

// A ring ciphertext, a module one of rank 4 and a multi-secret one of four
// secrets, their masks stored as seeds.
TEST(LoaderFuzzTest, SeededCiphertexts) {
    fuzzSeededCiphertexts<EncryptionType::RLWE>("ring", loaderFuzzCtx(), 2, {1});
    fuzzSeededCiphertexts<EncryptionType::MLWE>("module", test::rankFourContext(), 5, {1, 2, 3, 4});
    fuzzSeededCiphertexts<EncryptionType::MSRLWE>("multi-secret", test::multiSecretContext(), 5,
                                                  {4});
}
