// Every refusal of a load through a path names the file: the saved file of
// each object kind, damaged one byte at a time over its first 96 bytes (where
// the headers, counts and shapes stand) and at a few later places, is loaded
// through its path and, where the object has one, through the stream form of
// the same reader. A refusal keeps its type and the stream form's message
// at its start, and names the file once.

#include "Quelt/Ciphertext.hpp"
#include "Quelt/Context.hpp"
#include "Quelt/EncryptionKey.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/FuseRotationKey.hpp"
#include "Quelt/KeyBundle.hpp"
#include "Quelt/KeyPack.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/Encryptor.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "Quelt/Message.hpp"
#include "Quelt/MultiSecretSwitchKeyBundle.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "Quelt/SecretKey.hpp"
#include "Quelt/SparseSecretEncapsulationKey.hpp"
#include "client/KeyPackImpl.hpp"
#include "context/PlaintextAccess.hpp"
#include "keys/RingSwitchKeyAccess.hpp"
#include "keys/Serialize.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyBundleTestSupport.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/KeyTestSupport.hpp"
#include "support/LweTestSupport.hpp"

#include <cereal/details/helpers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Quelt;

namespace {

std::shared_ptr<ContextContent> pathLoadCtx() { return test::degree64FourPrimes(); }

// How a load ended: taken, refused with the library's exception or the
// archive's, or with anything else (a fault of the loader).
struct PathLoadOutcome {
    enum class Kind { Taken, Refused, ShortRead, Other };
    Kind kind = Kind::Taken;
    std::string message;
};

PathLoadOutcome pathLoadOutcome(const std::function<void()> &load) {
    try {
        load();
    } catch (const RuntimeException &e) {
        return {PathLoadOutcome::Kind::Refused, e.what()};
    } catch (const cereal::Exception &e) {
        return {PathLoadOutcome::Kind::ShortRead, e.what()};
    } catch (const std::exception &e) {
        return {PathLoadOutcome::Kind::Other, std::string(typeid(e).name()) + ": " + e.what()};
    }
    return {};
}

// One object kind: the bytes of its saved file, its load through a path and,
// where it has one, the stream form of the same reader. `holds` lists what a
// refusal of another loader may say the file holds ("a ciphertext"), and
// `refusedAs` what this loader calls a file it judges not to be its kind
// ("is not a ciphertext"). A key directory's file is read from its own place
// in the directory, `fixedPath`.
struct PathLoadCase {
    std::string name;
    std::string bytes;
    std::function<void(const std::string &)> fromPath;
    std::function<void(std::istream &)> fromStream;
    std::vector<std::string> holds;
    std::vector<std::string> refusedAs;
    std::string fixedPath;
};

// The damaged forms of a file: each of its first 96 bytes and a few later
// ones (the middle, the last nine) with one bit, the top bit or all bits
// flipped.
std::vector<std::string> pathLoadDamage(const std::string &bytes) {
    std::set<std::size_t> places;
    for (std::size_t i = 0; i < 96 && i < bytes.size(); ++i)
        places.insert(i);
    if (bytes.size() > 96) {
        places.insert(bytes.size() / 2);
        for (std::size_t back = 1; back <= 9; ++back)
            places.insert(bytes.size() - back);
    }
    std::vector<std::string> forms;
    for (const std::size_t place : places)
        for (const unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string damaged = bytes;
            damaged[place] = static_cast<char>(damaged[place] ^ flip);
            forms.push_back(std::move(damaged));
        }
    return forms;
}

// Runs every damaged form of each case through `path` (and the stream form)
// and checks every refusal; `path` is written anew for each form.
void expectRefusalsNameTheFile(const std::string &path, const std::vector<PathLoadCase> &cases) {
    for (const PathLoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
            ASSERT_EQ(pathLoadOutcome([&] { c.fromPath(path); }).kind, PathLoadOutcome::Kind::Taken)
                << "the undamaged file must load";
        }
        int refused = 0;
        const std::vector<std::string> forms = pathLoadDamage(c.bytes);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << forms[f];
            const PathLoadOutcome got = pathLoadOutcome([&] { c.fromPath(path); });
            ASSERT_NE(got.kind, PathLoadOutcome::Kind::Other)
                << "form " << f << ": " << got.message;
            if (c.fromStream) {
                std::istringstream in(forms[f]);
                const PathLoadOutcome stream = pathLoadOutcome([&] { c.fromStream(in); });
                // A key directory's file that cannot be used is refused with
                // RuntimeException alone, whose message gives the stream
                // form's in parentheses ("... the file <path> is cut short
                // (Failed to read ...)."), or keeps the verifier's at its
                // start.
                const bool directory = !c.fixedPath.empty();
                const PathLoadOutcome::Kind kind =
                    directory && stream.kind == PathLoadOutcome::Kind::ShortRead
                        ? PathLoadOutcome::Kind::Refused
                        : stream.kind;
                ASSERT_EQ(got.kind, kind)
                    << "form " << f << ": " << got.message << " / " << stream.message;
                if (got.kind != PathLoadOutcome::Kind::Taken) {
                    EXPECT_TRUE(got.message.rfind(stream.message, 0) == 0 ||
                                (directory && got.message.find("(" + stream.message + ").") !=
                                                  std::string::npos))
                        << "form " << f << ": " << got.message << " / " << stream.message;
                }
            }
            if (got.kind == PathLoadOutcome::Kind::Taken)
                continue;
            ++refused;
            const std::size_t at = got.message.find(path);
            EXPECT_NE(at, std::string::npos) << "form " << f << ": " << got.message;
            EXPECT_EQ(at, got.message.rfind(path)) << "form " << f << ": " << got.message;
        }
        EXPECT_GT(refused, 0);
    }
}

template <typename Ciphertext>
Ciphertext pathLoadCiphertext(const std::shared_ptr<ContextContent> &ctx, std::uint64_t polys) {
    Ciphertext ct(ctx, false, true);
    ct.setNumPoly(polys);
    for (std::uint64_t i = 0; i < polys; ++i)
        test::fillResidues(ct.getPoly(i), 3 + i);
    return ct;
}

// A load into a fresh object of each kind, through a path or a stream; the
// file holds, and the loader refuses others as, `kind`.
template <typename Make>
PathLoadCase objectCase(const std::string &name, const std::string &bytes, const std::string &kind,
                        Make make) {
    return {name,
            bytes,
            [make](const std::string &path) { make().load(path); },
            [make](std::istream &in) { make().load(in); },
            {kind},
            {kind},
            ""};
}

// A load through Serialize::load into a fresh key.
template <typename Make>
PathLoadCase serializedCase(const std::string &name, const std::string &bytes,
                            std::vector<std::string> holds, std::vector<std::string> refusedAs,
                            Make make) {
    return {name,
            bytes,
            [make](const std::string &path) { Serialize::load(path, *make()); },
            [make](std::istream &in) { Serialize::load(in, *make()); },
            std::move(holds),
            std::move(refusedAs),
            ""};
}

// What a file of an evaluation key of each type may be said to hold.
std::vector<std::string> evaluationKeyKinds(const std::string &kind) {
    std::vector<std::string> kinds{"an evaluation key", kind};
    if (kind == "a rotation key")
        kinds.push_back("the rotation key of index");
    return kinds;
}

// Messages, plaintexts and ciphertexts of each scheme.
std::vector<PathLoadCase> dataCases() {
    const auto ctx = pathLoadCtx();
    const auto multi = test::multiSecretContext();
    const auto rank = test::rankFourContext();
    Plaintext plain(ctx);
    test::fillResidues(plain.getMx(), 5);
    Plaintext scaled = plain;
    detail::PlaintextAccess::setScaleBits(scaled, 41.5);
    using Rlwe = CiphertextBase<EncryptionType::RLWE>;
    using Mlwe = CiphertextBase<EncryptionType::MLWE>;
    using Msrlwe = CiphertextBase<EncryptionType::MSRLWE>;
    const auto lwe = test::lweContext(LWE::ParameterPreset::SD3);
    const LWE::SecretKey lweKey(lwe);
    LWE::Ciphertext lweCt(lwe);
    LWE::Encryptor(lwe).encrypt(0.25, lweKey, lweCt);
    return {
        objectCase("message",
                   test::savedForm(
                       Message(std::vector<std::complex<double>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}})),
                   "a message", [] { return Message(); }),
        objectCase("plaintext", test::savedForm(plain), "a plaintext",
                   [ctx] { return Plaintext(ctx); }),
        objectCase("plaintext of its own scale", test::savedForm(scaled), "a plaintext",
                   [ctx] { return Plaintext(ctx); }),
        objectCase("RLWE ciphertext", test::savedForm(pathLoadCiphertext<Rlwe>(ctx, 2)),
                   "a ciphertext", [ctx] { return Rlwe(ctx, false, true); }),
        objectCase("MLWE ciphertext", test::savedForm(pathLoadCiphertext<Mlwe>(rank, 5)),
                   "a ciphertext", [rank] { return Mlwe(rank, false, true); }),
        objectCase("MSRLWE ciphertext", test::savedForm(pathLoadCiphertext<Msrlwe>(multi, 5)),
                   "a ciphertext", [multi] { return Msrlwe(multi, false, true); }),
        objectCase("LWE ciphertext", test::savedForm(lweCt), "a ciphertext",
                   [lwe] { return LWE::Ciphertext(lwe); }),
    };
}

// Secret keys of the ring schemes and of LWE, whole and seed only.
std::vector<PathLoadCase> secretKeyCases() {
    const auto ctx = pathLoadCtx();
    const auto multi = test::multiSecretContext();
    const auto lwe = test::lweContext(LWE::ParameterPreset::SD3);
    using Ring = SecretKeyBase<EncryptionType::RLWE>;
    using Multi = SecretKeyBase<EncryptionType::MSRLWE>;
    const Ring ring(ctx);
    const LWE::SecretKey lweKey(lwe);
    const auto secretCase = [](const std::string &name, const std::string &bytes, auto read) {
        return PathLoadCase{name,
                            bytes,
                            [read](const std::string &path) { read(path); },
                            [read](std::istream &in) { read(in); },
                            {"a secret key"},
                            {"a secret key"},
                            ""};
    };
    const auto ringRead = [ctx](auto &from) { Ring(ctx, from); };
    const auto lweRead = [lwe](auto &from) { LWE::SecretKey(lwe, from); };
    return {
        secretCase("RLWE secret key", test::fullRecord(ring), ringRead),
        secretCase("RLWE secret key seed only", test::seedRecord(ring), ringRead),
        secretCase("MSRLWE secret key", test::fullRecord(Multi(multi)),
                   [multi](auto &from) { Multi(multi, from); }),
        secretCase("LWE secret key", test::savedForm(lweKey), lweRead),
        secretCase("LWE secret key seed only", test::seedRecord(lweKey), lweRead),
    };
}

// Evaluation, fused rotation, encryption, ring switch and encapsulation keys,
// and key bundles.
std::vector<PathLoadCase> keyCases() {
    const auto ctx = pathLoadCtx();
    const auto rot = test::filledRotKey(ctx, 3, 3);
    const auto fused = test::filledFuseRotKey(ctx, 6);
    const auto enc = test::generatedEncKey(ctx);
    RingSwitchKey ring(ctx);
    test::fillKey(detail::RingSwitchKeyAccess::key(ring), 4, true);
    auto sse = makeEmptySparseSecretEncapsulationKey(test::sseNamedMain(), test::sseNamedSparse());
    test::fillKey(sse->getDTSPart(), 7, true);
    test::fillKey(sse->getSTDPart(), 8, true);
    ModPackKeyBundle modPack(ctx, 2);
    test::fillBundle(modPack, 9, true);
    const auto fx = makeContext(ParameterPreset::FX);
    const auto fxTwo = makeContext(ParameterPreset::FX, "FXNS2", 2, false, false);
    MultiSecretSwitchKeyBundle switchBundle(fx, fxTwo);
    test::fillBundle(switchBundle.getMStoSSKeyBundle(), 10, true);
    test::fillBundle(switchBundle.getSStoMSBisectionKeyBundle().getSStoMSKeyBundle(), 11, true);
    for (IncreaseNSKeyBundle &step :
         switchBundle.getSStoMSBisectionKeyBundle().getIncreaseNSKeyBundleVec())
        test::fillBundle(step, 12, true);
    const std::vector<std::string> evaluationKey{"an evaluation key"};
    return {
        serializedCase("evaluation key", test::storedForm(*rot),
                       evaluationKeyKinds("a rotation key"), evaluationKey,
                       [ctx] { return makeEmptyRotKey(ctx, 3, 0); }),
        serializedCase("evaluation key without a context", test::storedForm(*rot),
                       evaluationKeyKinds("a rotation key"), evaluationKey,
                       [] { return std::make_unique<EvaluationKey>(); }),
        serializedCase("fused rotation key", test::storedForm(*fused), {"a fused rotation key"},
                       {"a fused rotation key"},
                       [ctx] { return std::make_unique<FuseRotationKey>(ctx); }),
        objectCase("encryption key", test::savedForm(*enc), "an encryption key",
                   [ctx] { return EncryptionKey(ctx); }),
        {"ring switch key", test::savedForm(ring),
         [ctx](const std::string &path) { RingSwitchKey(ctx).load(path); },
         [ctx](std::istream &in) { RingSwitchKey(ctx).load(in); },
         evaluationKeyKinds("a ring switch key"), evaluationKeyKinds("a ring switch key"), ""},
        serializedCase("sparse secret encapsulation key", test::storedForm(*sse),
                       evaluationKeyKinds("a sparse secret encapsulation key"), evaluationKey,
                       [] {
                           return makeEmptySparseSecretEncapsulationKey(test::sseNamedMain(),
                                                                        test::sseNamedSparse());
                       }),
        objectCase("ModPack bundle", test::savedForm(modPack), "a key bundle",
                   [ctx] { return ModPackKeyBundle(ctx, 2); }),
        objectCase("multi-secret switch bundle", test::savedForm(switchBundle), "a key bundle",
                   [fx, fxTwo] { return MultiSecretSwitchKeyBundle(fx, fxTwo); }),
    };
}

// The key files of a key directory, each read on first use by a fresh pack
// from its place in `keys`. The stream form is the pack's load of one key
// from a stream (the same reader); fused rotation keys, which a pack reads
// only from files, are compared with the key's own stream form.
std::vector<PathLoadCase> keyDirectoryCases(const test::KeyDirectory &keys) {
    const auto ctx = test::sseNamedMain();
    const auto sparse = test::sseNamedSparse();
    auto sse = makeEmptySparseSecretEncapsulationKey(ctx, sparse);
    test::fillKey(sse->getDTSPart(), 7, true);
    test::fillKey(sse->getSTDPart(), 8, true);
    const std::string dir = keys.dir();
    const auto fileCase = [&](const std::string &file, const std::string &bytes,
                              std::vector<std::string> kinds,
                              const std::function<void(const KeyPack &)> &read,
                              const std::function<void(KeyPack &, std::istream &)> &stream) {
        return PathLoadCase{
            file,
            bytes,
            [ctx, sparse, dir, read](const std::string &) { read(KeyPack(ctx, sparse, dir)); },
            [ctx, sparse, stream](std::istream &in) {
                KeyPack pack(ctx, sparse);
                stream(pack, in);
            },
            kinds,
            kinds,
            keys.keyFile(file)};
    };
    return {
        fileCase(
            "EncKey.bin", test::savedForm(*test::generatedEncKey(ctx)), {"an encryption key"},
            [](const KeyPack &p) { p.getEncKey(); },
            [](KeyPack &p, std::istream &in) { p.loadEncKey(in); }),
        fileCase(
            "MultKey.bin", test::storedForm(*test::filledMultKey(ctx, 1)),
            evaluationKeyKinds("a multiplication key"), [](const KeyPack &p) { p.getMultKey(); },
            [](KeyPack &p, std::istream &in) { p.loadMultKey(in); }),
        fileCase(
            "ConjKey.bin", test::storedForm(*test::filledConjKey(ctx, 2)),
            evaluationKeyKinds("a conjugation key"), [](const KeyPack &p) { p.getConjKey(); },
            [](KeyPack &p, std::istream &in) { p.loadConjKey(in); }),
        fileCase(
            "RotKey1.bin", test::storedForm(*test::filledRotKey(ctx, 1, 3)),
            evaluationKeyKinds("a rotation key"), [](const KeyPack &p) { p.getLeftRotKey(1, 0); },
            [](KeyPack &p, std::istream &in) { p.loadLeftRotKey(1, in, 0); }),
        fileCase(
            "SparseSecretEncapsulationKey.bin", test::storedForm(*sse),
            evaluationKeyKinds("a sparse secret encapsulation key"),
            [](const KeyPack &p) { p.getSparseSecretEncapsulationKey(); },
            [](KeyPack &p, std::istream &in) { p.loadSparseSecretEncapsulationKey(in); }),
        fileCase(
            "FuseRotKey1.bin", test::storedForm(*test::filledFuseRotKey(ctx, 4)),
            {"a fused rotation key"}, [](const KeyPack &p) { p.getFuseRotKey(1); },
            [ctx](KeyPack &, std::istream &in) {
                FuseRotationKey key(ctx);
                Serialize::load(in, key);
            }),
    };
}

// Context files: a custom one and the FX preset's, and LWE context files of
// a custom context and of the SD3 preset, written into `dir`. Their reader
// has no stream form.
std::vector<PathLoadCase> contextCases(const test::TempDirectory &dir) {
    saveContextToFile(makeContext(6, 3, 40, 40, 40, 3, 1, 2), dir.file("custom"));
    saveContextToFile(makeContext(ParameterPreset::FX), dir.file("fx"));
    LWE::saveContextToFile(LWE::makeContext(64, 3, 50, 40), dir.file("lwe"));
    LWE::saveContextToFile(test::lweContext(LWE::ParameterPreset::SD3), dir.file("sd3"));
    const auto ring = [](const std::string &path) { makeContextFromFile(path); };
    const auto lwe = [](const std::string &path) { LWE::makeContextFromFile(path); };
    const auto contextCase = [&](const std::string &name, const std::string &file,
                                 const std::function<void(const std::string &)> &read) {
        return PathLoadCase{name,
                            test::TempFile::contentsOf(dir.file(file)),
                            read,
                            nullptr,
                            {"a context"},
                            {"a context"},
                            ""};
    };
    return {
        contextCase("custom context", "custom", ring),
        contextCase("FX context", "fx", ring),
        contextCase("LWE custom context", "lwe", lwe),
        contextCase("LWE SD3 context", "sd3", lwe),
    };
}

// Whether a refusal by `loader` of `file`'s bytes at `path` says no more
// than it knows: it names the file once, and where it judges the record
// (" The file <path> ...") it either says what the file holds, as `file`
// holds it, or that the file is not the loader's kind.
bool refusalIsTrue(const std::string &message, const std::string &path, const PathLoadCase &file,
                   const PathLoadCase &loader) {
    const std::size_t at = message.find(path);
    if (at == std::string::npos || at != message.rfind(path))
        return false;
    const std::string judged = " The file " + path + " ";
    const std::size_t judgement = message.find(judged);
    if (judgement == std::string::npos)
        return true;
    const std::string rest = message.substr(judgement + judged.size());
    for (const std::string &kind : file.holds)
        if (rest.rfind("holds " + kind, 0) == 0)
            return true;
    for (const std::string &kind : loader.refusedAs)
        if (rest == "is not " + kind + ".")
            return true;
    return false;
}

} // namespace

TEST(PathLoadRefusalTest, MessagesPlaintextsAndCiphertexts) {
    const test::TempDirectory dir("path_load_data");
    expectRefusalsNameTheFile(dir.file("object"), dataCases());
}

TEST(PathLoadRefusalTest, SecretKeys) {
    const test::TempDirectory dir("path_load_secrets");
    expectRefusalsNameTheFile(dir.file("key"), secretKeyCases());
}

TEST(PathLoadRefusalTest, KeysAndBundles) {
    const test::TempDirectory dir("path_load_keys");
    expectRefusalsNameTheFile(dir.file("key"), keyCases());
}

TEST(PathLoadRefusalTest, KeyDirectoryFiles) {
    const test::KeyDirectory keys("path_load_directory");
    for (const PathLoadCase &c : keyDirectoryCases(keys)) {
        expectRefusalsNameTheFile(c.fixedPath, {c});
        std::filesystem::remove(c.fixedPath);
    }
}

TEST(PathLoadRefusalTest, ContextFiles) {
    const test::TempDirectory dir("path_load_contexts");
    expectRefusalsNameTheFile(dir.file("context"), contextCases(dir));
}

// Every file the library writes, loaded through the path loader of every
// other kind: a refusal says what the file holds only as the file holds it,
// and otherwise that the file is not the loader's kind.
TEST(PathLoadRefusalTest, FilesOfEveryKindThroughEveryLoader) {
    const test::TempDirectory dir("path_load_every_kind");
    const test::KeyDirectory keys("path_load_every_kind_keys");
    std::vector<PathLoadCase> cases;
    for (const std::vector<PathLoadCase> &group :
         {dataCases(), secretKeyCases(), keyCases(), keyDirectoryCases(keys), contextCases(dir)})
        cases.insert(cases.end(), group.begin(), group.end());
    std::vector<std::string> untrue;
    for (const PathLoadCase &file : cases)
        for (const PathLoadCase &loader : cases) {
            if (&file == &loader)
                continue;
            const std::string path =
                loader.fixedPath.empty() ? dir.file("object") : loader.fixedPath;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << file.bytes;
            const PathLoadOutcome got = pathLoadOutcome([&] { loader.fromPath(path); });
            std::filesystem::remove(path);
            ASSERT_NE(got.kind, PathLoadOutcome::Kind::Other)
                << file.name << " through " << loader.name << ": " << got.message;
            if (got.kind != PathLoadOutcome::Kind::Taken &&
                !refusalIsTrue(got.message, path, file, loader))
                untrue.push_back(file.name + " through " + loader.name + ": " + got.message);
        }
    std::string listed;
    for (const std::string &line : untrue)
        listed += line + "\n";
    EXPECT_TRUE(untrue.empty()) << untrue.size() << " refusals say more than they know:\n"
                                << listed;
}

// A file of another kind: a secret key's reader, which reads a form and a
// type where other records have their verifier header, and the readers of
// either header form name the kind the file holds. The stream forms give the
// first sentence alone.
TEST(PathLoadRefusalTest, FilesOfAnotherKindAreNamed) {
    const test::TempDirectory dir("path_load_kinds");
    const auto ctx = pathLoadCtx();
    using Ring = SecretKeyBase<EncryptionType::RLWE>;
    using Multi = SecretKeyBase<EncryptionType::MSRLWE>;
    const std::string ciphertext =
        test::savedForm(pathLoadCiphertext<CiphertextBase<EncryptionType::RLWE>>(ctx, 2));
    Plaintext scaled(ctx);
    detail::PlaintextAccess::setScaleBits(scaled, 41.5);
    const std::string files[] = {ciphertext,
                                 test::savedForm(*test::generatedEncKey(ctx)),
                                 test::storedForm(*test::filledMultKey(ctx, 1)),
                                 test::storedForm(*test::filledFuseRotKey(ctx, 2)),
                                 test::savedForm(scaled),
                                 test::fullRecord(Multi(ctx))};
    const std::string kinds[] = {"a ciphertext",         "an encryption key", "an evaluation key",
                                 "a fused rotation key", "a plaintext",       ""};
    const std::string notRing = "[load SecretKey] The serialized secret key is not for RLWE "
                                "encryption.";
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir.file("file" + std::to_string(i));
        std::ofstream(path, std::ios::binary) << files[i];
        const std::string &kind = kinds[i];
        // A secret key of another type is named with its type (see
        // SecretKeysOfAnotherEncryptionType).
        test::expectThrowsMessage(
            [&] { Ring(ctx, path); },
            notRing + " The file " + path + " holds " +
                (kind.empty() ? "a secret key of MSRLWE encryption, not of RLWE encryption."
                              : kind + ", not a secret key."));
        std::istringstream in(files[i]);
        test::expectThrowsMessage([&] { Ring(ctx, in); }, notRing);
        if (kind.empty())
            continue;
        if (kind != "an encryption key")
            test::expectThrowsMessage(
                [&] { EncryptionKey(ctx).load(path); },
                test::fileRefusal(path, "holds " + kind + ", not an encryption key"));
        if (kind != "a ciphertext")
            test::expectThrowsMessage(
                [&] { CiphertextBase<EncryptionType::RLWE>(ctx, false, true).load(path); },
                test::fileRefusal(path, "holds " + kind + ", not a ciphertext"));
    }
}

// A secret-key file of another encryption type, whole or seed only, loaded
// through the path loader of every other type (ring, module, multi-secret
// and LWE secret keys): the refusal keeps the stream form's message and says
// which type the file holds.
TEST(PathLoadRefusalTest, SecretKeysOfAnotherEncryptionType) {
    const test::TempDirectory dir("path_load_secret_types");
    const auto ring = pathLoadCtx();
    const auto module = test::rankFourContext();
    const auto multi = test::multiSecretContext();
    const auto lwe = test::lweContext(LWE::ParameterPreset::SD3);
    using Rlwe = SecretKeyBase<EncryptionType::RLWE>;
    using Mlwe = SecretKeyBase<EncryptionType::MLWE>;
    using Msrlwe = SecretKeyBase<EncryptionType::MSRLWE>;
    const Rlwe rlweKey(ring);
    const Mlwe mlweKey(module);
    const Msrlwe msrlweKey(multi);
    const LWE::SecretKey lweKey(lwe);
    const struct {
        const char *type;
        std::string full;
        std::string seed;
    } files[] = {
        {"RLWE", test::fullRecord(rlweKey), test::seedRecord(rlweKey)},
        {"MLWE", test::fullRecord(mlweKey), test::seedRecord(mlweKey)},
        {"MSRLWE", test::fullRecord(msrlweKey), test::seedRecord(msrlweKey)},
        {"LWE", test::savedForm(lweKey), test::seedRecord(lweKey)},
    };
    const struct {
        const char *type;
        std::function<void(const std::string &)> fromPath;
        std::function<void(std::istream &)> fromStream;
    } loaders[] = {
        {"RLWE", [&](const std::string &path) { Rlwe(ring, path); },
         [&](std::istream &in) { Rlwe(ring, in); }},
        {"MLWE", [&](const std::string &path) { Mlwe(module, path); },
         [&](std::istream &in) { Mlwe(module, in); }},
        {"MSRLWE", [&](const std::string &path) { Msrlwe(multi, path); },
         [&](std::istream &in) { Msrlwe(multi, in); }},
        {"LWE", [&](const std::string &path) { LWE::SecretKey(lwe, path); },
         [&](std::istream &in) { LWE::SecretKey(lwe, in); }},
    };
    const std::string path = dir.file("key");
    for (const auto &file : files)
        for (const auto &loader : loaders) {
            if (std::string(file.type) == loader.type)
                continue;
            for (const std::string *bytes : {&file.full, &file.seed}) {
                SCOPED_TRACE(std::string(file.type) + (bytes == &file.full ? "" : " seed only") +
                             " through " + loader.type);
                std::ofstream(path, std::ios::binary | std::ios::trunc) << *bytes;
                std::istringstream in(*bytes);
                const PathLoadOutcome stream = pathLoadOutcome([&] { loader.fromStream(in); });
                ASSERT_EQ(stream.kind, PathLoadOutcome::Kind::Refused) << stream.message;
                // After a full stop, which a message without one gets.
                const bool ends = stream.message.back() == '.';
                test::expectThrowsMessage([&] { loader.fromPath(path); },
                                          stream.message + (ends ? " " : ". ") + "The file " +
                                              path + " holds a secret key of " + file.type +
                                              " encryption, not of " + loader.type +
                                              " encryption.");
            }
        }
}
