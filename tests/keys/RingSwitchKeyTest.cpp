/*
 * Tests a RingSwitchKey handle against an evaluation key of kind 'w'. The handle's saved bytes
 * must equal that key's standalone form, and loads from streams and paths must restore the same
 * residues. Copies of the handle share one key, including where it sits on a device. The accessors
 * check polynomial and prime indices, and loads refuse records of other kinds without touching the
 * held residues. The helpers fill an evaluation key from a seed, copy its masks and bodies limb by
 * limb into the handle through its writable accessors, and read every residue back for comparison.
 */
#include "Quelt/RingSwitchKey.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/EvaluationKey.hpp"
#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quelt;
using Quelt::test::expectThrowsMessage;
using test::keyWords;
using test::savedKey;

namespace {

// degree64ThreePrimes: gadget rank 2, one secret, 4 + 2 primes of 64 residues.
constexpr std::uint64_t kRingSwitchKeyN = 64;
constexpr std::uint64_t kRingSwitchKeyPrimes = 6;

std::string saved(const RingSwitchKey &key) {
    std::ostringstream out;
    key.save(out);
    return out.str();
}

void loadKey(RingSwitchKey &key, const std::string &bytes) {
    std::istringstream in(bytes);
    key.load(in);
}

// Every residue of the key through its accessors: masks, then bodies.
std::vector<std::uint64_t> ringSwitchKeyResidues(const RingSwitchKey &key,
                                                 const Device &device = kHostDevice) {
    // Collects 2 accessors x 2 polynomials x 6 primes x 64 residues = 1536 words, so two vectors
    // are equal only if every limb of both masks and bodies matches on the given device.
    std::vector<std::uint64_t> out;
    // The pointer-to-member loop visits getAxPolyData first, so mask residues come before body
    // residues in the vector.
    for (auto get : {&RingSwitchKey::getAxPolyData, &RingSwitchKey::getBxPolyData})
        for (std::uint64_t i = 0; i < 2; ++i)
            for (std::uint64_t j = 0; j < kRingSwitchKeyPrimes; ++j) {
                const std::uint64_t *limb = (key.*get)(i, j, device);
                out.insert(out.end(), limb, limb + kRingSwitchKeyN);
            }
    return out;
}

// An evaluation key of type 'w' filled with known residues, and a ring switch
// key holding the same residues, written through its accessors.
std::unique_ptr<EvaluationKey> filledPair(RingSwitchKey &handle, std::uint64_t seed) {
    // Built over the same context the tests give the handle, so the limb shapes line up. The
    // evaluation key is returned so its own saved form can be compared with the handle's.
    auto key = makeEmptyRingSwitchKey(Quelt::test::degree64FourPrimes());
    test::fillKey(*key, seed);
    for (std::uint64_t i = 0; i < 2; ++i)
        for (std::uint64_t j = 0; j < kRingSwitchKeyPrimes; ++j) {
            // Writes through the handle's host pointers, so afterwards the handle and the
            // evaluation key hold equal residues as separate objects.
            std::copy_n(test::masksOf(*key)[i].getLimb(j), kRingSwitchKeyN,
                        handle.getAxPolyData(i, j, kHostDevice));
            std::copy_n(test::bodiesOf(*key)[i].getLimb(j), kRingSwitchKeyN,
                        handle.getBxPolyData(i, j, kHostDevice));
        }
    return key;
}

} // namespace

TEST(RingSwitchKeyTest, SavesAsTheStandaloneFormOfItsKey) {
    RingSwitchKey handle(Quelt::test::degree64FourPrimes());
    auto key = filledPair(handle, 3);
    const std::string bytes = saved(handle);
    EXPECT_EQ(bytes, savedKey(*key));
    // Byte 13 carries the kind letter 'w' (0x77), the same position the refusal test overwrites.
    EXPECT_EQ(static_cast<unsigned char>(bytes[13]), 0x77);

    RingSwitchKey loaded(Quelt::test::degree64FourPrimes());
    loadKey(loaded, bytes);
    EXPECT_EQ(ringSwitchKeyResidues(loaded), ringSwitchKeyResidues(handle));

    Quelt::test::TempFile file("ring_switch_key.bin");
    handle.save(file.path());
    // The path form writes exactly the bytes of the stream form.
    EXPECT_EQ(file.read(), bytes);
    RingSwitchKey fromFile(Quelt::test::degree64FourPrimes());
    fromFile.load(file.path());
    EXPECT_EQ(ringSwitchKeyResidues(fromFile), ringSwitchKeyResidues(handle));
    // The ".missing" directory does not exist, so the open does not succeed and the message quotes
    // the full path.
    const std::string missing = file.path() + ".missing/key.bin";
    expectThrowsMessage([&] { fromFile.load(missing); }, "Cannot open file " + missing);
}

TEST(RingSwitchKeyTest, CopiesShareOneKey) {
    RingSwitchKey handle(Quelt::test::degree64FourPrimes());
    filledPair(handle, 5);
    RingSwitchKey copy = handle;
    EXPECT_EQ(copy.getAxPolyData(1, 5, kHostDevice), handle.getAxPolyData(1, 5, kHostDevice));
    // A write through the copy is seen through the original, so a copy shares the key's storage.
    copy.getBxPolyData(0, 0, kHostDevice)[0] = 12345;
    EXPECT_EQ(handle.getBxPolyData(0, 0, kHostDevice)[0], 12345u);

    const auto before = ringSwitchKeyResidues(handle);
    handle.to(kHostDevice);
    EXPECT_EQ(ringSwitchKeyResidues(copy), before);
    // Moving the shared key to Device{0, 1} is seen through both handles. The original reads the
    // same residues there, while host lookups and saving raise std::map's out_of_range "map::at".
    copy.to(Device{0, 1});
    EXPECT_EQ(ringSwitchKeyResidues(handle, Device{0, 1}), before);
    expectThrowsMessage<std::out_of_range>([&] { handle.getAxPolyData(0, 0, kHostDevice); },
                                           "map::at");
    expectThrowsMessage<std::out_of_range>([&] { saved(handle); }, "map::at");
}

TEST(RingSwitchKeyTest, AccessorsCheckTheirIndices) {
    RingSwitchKey handle(Quelt::test::degree64FourPrimes());
    // Only polynomial indices 0 and 1 and prime indices below 6 are accepted.
    expectThrowsMessage<std::out_of_range>([&] { handle.getAxPolyData(2, 0, kHostDevice); },
                                           RingSwitchKey::kPolynomialIndexOutOfRange);
    expectThrowsMessage<std::out_of_range>(
        [&] { handle.getBxPolyData(0, kRingSwitchKeyPrimes, kHostDevice); },
        RingSwitchKey::kPrimeIndexOutOfRange);
    // The limbs of one polynomial are contiguous: the end of limb 5 equals limb 0 plus 6 x 64
    // words.
    EXPECT_EQ(handle.getBxPolyData(1, kRingSwitchKeyPrimes - 1, kHostDevice) + kRingSwitchKeyN,
              handle.getBxPolyData(1, 0, kHostDevice) + kRingSwitchKeyPrimes * kRingSwitchKeyN);
}

TEST(RingSwitchKeyTest, LoadRefusesOtherKinds) {
    const auto ctx = Quelt::test::degree64FourPrimes();
    auto mult = makeEmptyMultKey(ctx);
    test::fillKey(*mult, 8);
    std::string auxOne = savedKey(*mult);
    // auxOne is the multiplication key's record with byte 13 set to 'w' and byte 14 set to 1, so
    // only its kind letter and index differ from a ring switch record.
    auxOne[13] = 'w';
    auxOne[14] = 1;
    RingSwitchKey target(ctx);
    filledPair(target, 9);
    const auto before = ringSwitchKeyResidues(target);
    struct Bad {
        std::string bytes;
        std::string holds; // what the path form says the file holds
    };
    const Quelt::test::TempFile file("ring_switch_refused.bin");
    for (const Bad &bad :
         {Bad{savedKey(*mult), "holds a multiplication key, not a ring switch key"},
          Bad{auxOne, "holds a ring switch key of index 1, where a ring switch key has index 0"}}) {
        // A stream load reports the generic verifier message, while a path load goes through
        // fileRefusal and says what the file holds. In both cases the residues stay as before.
        expectThrowsMessage([&] { loadKey(target, bad.bytes); },
                            "[Verifier::load] Validation failed during deserializing objects.");
        file.write(bad.bytes);
        expectThrowsMessage([&] { target.load(file.path()); },
                            Quelt::test::fileRefusal(file.path(), bad.holds));
        EXPECT_EQ(ringSwitchKeyResidues(target), before);
    }
    // With the right letter and aux the same residues load.
    auxOne[14] = 0;
    // With letter 'w' and index 0, the multiplication key's residues (seed 8) replace those from
    // seed 9, so the vector changes.
    loadKey(target, auxOne);
    EXPECT_NE(ringSwitchKeyResidues(target), before);
}
