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
// where it has one, the stream form of the same reader.
struct PathLoadCase {
    std::string name;
    std::string bytes;
    std::function<void(const std::string &)> fromPath;
    std::function<void(std::istream &)> fromStream;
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
                ASSERT_EQ(got.kind, stream.kind)
                    << "form " << f << ": " << got.message << " / " << stream.message;
                if (got.kind != PathLoadOutcome::Kind::Taken) {
                    EXPECT_EQ(got.message.rfind(stream.message, 0), 0u)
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

// A load into a fresh object of each kind, through a path or a stream.
template <typename Make>
PathLoadCase objectCase(const std::string &name, const std::string &bytes, Make make) {
    return {name, bytes, [make](const std::string &path) { make().load(path); },
            [make](std::istream &in) { make().load(in); }};
}

} // namespace

TEST(PathLoadRefusalTest, MessagesPlaintextsAndCiphertexts) {
    const test::TempDirectory dir("path_load_data");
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
    expectRefusalsNameTheFile(
        dir.file("object"),
        {
            objectCase("message",
                       test::savedForm(Message(
                           std::vector<std::complex<double>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}})),
                       [] { return Message(); }),
            objectCase("plaintext", test::savedForm(plain), [ctx] { return Plaintext(ctx); }),
            objectCase("plaintext of its own scale", test::savedForm(scaled),
                       [ctx] { return Plaintext(ctx); }),
            objectCase("RLWE ciphertext", test::savedForm(pathLoadCiphertext<Rlwe>(ctx, 2)),
                       [ctx] { return Rlwe(ctx, false, true); }),
            objectCase("MLWE ciphertext", test::savedForm(pathLoadCiphertext<Mlwe>(rank, 5)),
                       [rank] { return Mlwe(rank, false, true); }),
            objectCase("MSRLWE ciphertext", test::savedForm(pathLoadCiphertext<Msrlwe>(multi, 5)),
                       [multi] { return Msrlwe(multi, false, true); }),
            objectCase("LWE ciphertext", test::savedForm(lweCt),
                       [lwe] { return LWE::Ciphertext(lwe); }),
        });
}

TEST(PathLoadRefusalTest, SecretKeys) {
    const test::TempDirectory dir("path_load_secrets");
    const auto ctx = pathLoadCtx();
    const auto multi = test::multiSecretContext();
    const auto lwe = test::lweContext(LWE::ParameterPreset::SD3);
    using Ring = SecretKeyBase<EncryptionType::RLWE>;
    using Multi = SecretKeyBase<EncryptionType::MSRLWE>;
    const Ring ring(ctx);
    const LWE::SecretKey lweKey(lwe);
    const auto ringCase = [ctx](const std::string &name, const std::string &bytes) {
        return PathLoadCase{name, bytes, [ctx](const std::string &path) { Ring(ctx, path); },
                            [ctx](std::istream &in) { Ring(ctx, in); }};
    };
    const auto lweCase = [lwe](const std::string &name, const std::string &bytes) {
        return PathLoadCase{name, bytes,
                            [lwe](const std::string &path) { LWE::SecretKey(lwe, path); },
                            [lwe](std::istream &in) { LWE::SecretKey(lwe, in); }};
    };
    expectRefusalsNameTheFile(dir.file("key"),
                              {
                                  ringCase("RLWE full", test::fullRecord(ring)),
                                  ringCase("RLWE seed only", test::seedRecord(ring)),
                                  {"MSRLWE full", test::fullRecord(Multi(multi)),
                                   [multi](const std::string &path) { Multi(multi, path); },
                                   [multi](std::istream &in) { Multi(multi, in); }},
                                  lweCase("LWE full", test::savedForm(lweKey)),
                                  lweCase("LWE seed only", test::seedRecord(lweKey)),
                              });
}

TEST(PathLoadRefusalTest, KeysAndBundles) {
    const test::TempDirectory dir("path_load_keys");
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
    expectRefusalsNameTheFile(
        dir.file("key"),
        {
            {"evaluation key", test::storedForm(*rot),
             [ctx](const std::string &path) { Serialize::load(path, *makeEmptyRotKey(ctx, 3, 0)); },
             [ctx](std::istream &in) { Serialize::load(in, *makeEmptyRotKey(ctx, 3, 0)); }},
            {"evaluation key without a context", test::storedForm(*rot),
             [](const std::string &path) {
                 EvaluationKey key;
                 Serialize::load(path, key);
             },
             [](std::istream &in) {
                 EvaluationKey key;
                 Serialize::load(in, key);
             }},
            {"fused rotation key", test::storedForm(*fused),
             [ctx](const std::string &path) {
                 FuseRotationKey key(ctx);
                 Serialize::load(path, key);
             },
             [ctx](std::istream &in) {
                 FuseRotationKey key(ctx);
                 Serialize::load(in, key);
             }},
            objectCase("encryption key", test::savedForm(*enc),
                       [ctx] { return EncryptionKey(ctx); }),
            objectCase("ring switch key", test::savedForm(ring),
                       [ctx] { return RingSwitchKey(ctx); }),
            {"sparse secret encapsulation key", test::storedForm(*sse),
             [](const std::string &path) {
                 Serialize::load(path, *makeEmptySparseSecretEncapsulationKey(
                                           test::sseNamedMain(), test::sseNamedSparse()));
             },
             [](std::istream &in) {
                 Serialize::load(in, *makeEmptySparseSecretEncapsulationKey(
                                         test::sseNamedMain(), test::sseNamedSparse()));
             }},
            objectCase("ModPack bundle", test::savedForm(modPack),
                       [ctx] { return ModPackKeyBundle(ctx, 2); }),
            objectCase("multi-secret switch bundle", test::savedForm(switchBundle),
                       [fx, fxTwo] { return MultiSecretSwitchKeyBundle(fx, fxTwo); }),
        });
}

// The key files of a key directory, each read on first use: the damaged
// file is the key file itself. The stream form is the pack's load of one key
// from a stream (the same reader); fused rotation keys, which a pack reads
// only from files, are compared with the key's own stream form.
TEST(PathLoadRefusalTest, KeyDirectoryFiles) {
    const test::KeyDirectory keys("path_load_directory");
    const auto ctx = test::sseNamedMain();
    const auto sparse = test::sseNamedSparse();
    auto sse = makeEmptySparseSecretEncapsulationKey(ctx, sparse);
    test::fillKey(sse->getDTSPart(), 7, true);
    test::fillKey(sse->getSTDPart(), 8, true);
    const auto fileCase = [&](const std::string &file, const std::string &bytes,
                              const std::function<void(const KeyPack &)> &read,
                              const std::function<void(KeyPack &, std::istream &)> &stream) {
        SCOPED_TRACE(file);
        expectRefusalsNameTheFile(
            keys.keyFile(file),
            {{file, bytes, [&](const std::string &) { read(KeyPack(ctx, sparse, keys.dir())); },
              [&](std::istream &in) {
                  KeyPack pack(ctx, sparse);
                  stream(pack, in);
              }}});
        std::filesystem::remove(keys.keyFile(file));
    };
    fileCase(
        "EncKey.bin", test::savedForm(*test::generatedEncKey(ctx)),
        [](const KeyPack &p) { p.getEncKey(); },
        [](KeyPack &p, std::istream &in) { p.loadEncKey(in); });
    fileCase(
        "MultKey.bin", test::storedForm(*test::filledMultKey(ctx, 1)),
        [](const KeyPack &p) { p.getMultKey(); },
        [](KeyPack &p, std::istream &in) { p.loadMultKey(in); });
    fileCase(
        "ConjKey.bin", test::storedForm(*test::filledConjKey(ctx, 2)),
        [](const KeyPack &p) { p.getConjKey(); },
        [](KeyPack &p, std::istream &in) { p.loadConjKey(in); });
    fileCase(
        "RotKey1.bin", test::storedForm(*test::filledRotKey(ctx, 1, 3)),
        [](const KeyPack &p) { p.getLeftRotKey(1, 0); },
        [](KeyPack &p, std::istream &in) { p.loadLeftRotKey(1, in, 0); });
    fileCase(
        "SparseSecretEncapsulationKey.bin", test::storedForm(*sse),
        [](const KeyPack &p) { p.getSparseSecretEncapsulationKey(); },
        [](KeyPack &p, std::istream &in) { p.loadSparseSecretEncapsulationKey(in); });
    fileCase(
        "FuseRotKey1.bin", test::storedForm(*test::filledFuseRotKey(ctx, 4)),
        [](const KeyPack &p) { p.getFuseRotKey(1); },
        [&](KeyPack &, std::istream &in) {
            FuseRotationKey key(ctx);
            Serialize::load(in, key);
        });
}

// Context files: a custom one and the FX preset's, and LWE context files of
// a custom context and of the SD3 preset. Their reader has no stream form.
TEST(PathLoadRefusalTest, ContextFiles) {
    const test::TempDirectory dir("path_load_contexts");
    saveContextToFile(makeContext(6, 3, 40, 40, 40, 3, 1, 2), dir.file("custom"));
    saveContextToFile(makeContext(ParameterPreset::FX), dir.file("fx"));
    LWE::saveContextToFile(LWE::makeContext(64, 3, 50, 40), dir.file("lwe"));
    LWE::saveContextToFile(test::lweContext(LWE::ParameterPreset::SD3), dir.file("sd3"));
    const auto ring = [](const std::string &path) { makeContextFromFile(path); };
    const auto lwe = [](const std::string &path) { LWE::makeContextFromFile(path); };
    expectRefusalsNameTheFile(
        dir.file("context"),
        {
            {"custom", test::TempFile::contentsOf(dir.file("custom")), ring, nullptr},
            {"FX", test::TempFile::contentsOf(dir.file("fx")), ring, nullptr},
            {"LWE custom", test::TempFile::contentsOf(dir.file("lwe")), lwe, nullptr},
            {"LWE SD3", test::TempFile::contentsOf(dir.file("sd3")), lwe, nullptr},
        });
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
        // A secret key of another type says no more than the first sentence.
        test::expectThrowsMessage([&] { Ring(ctx, path); },
                                  kind.empty() ? test::withFile(notRing, path)
                                               : notRing + " The file " + path + " holds " + kind +
                                                     ", not a secret key.");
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
