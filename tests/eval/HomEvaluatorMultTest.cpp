// Products of ring ciphertexts: encrypt, multiply, decrypt against the
// message products; the tensor product against prime-wise products; longer
// ciphertexts relinearised step by step; aliased outputs; where the
// multiplication key comes from; and the refusals in order.

#include "Quelt/HomEvaluator.hpp"

#include "Quelt/KeyGenerator.hpp"
#include "arith/PrimeModuli.hpp"
#include "context/ContextContent.hpp"
#include "eval/HomEvaluatorImpl.hpp"
#include "foundation/WordArith.hpp"
#include "support/EncryptionTestSupport.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/KeyPackTestSupport.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace Quelt::test {
namespace {

using u128 = unsigned __int128;
using C = std::complex<double>;

// N = 2^10, nine base and quantize primes (50 and 40 bits), gadget rank 3.
const std::shared_ptr<ContextContent> &nineLevelContext() {
    // The context is built once, on the first call, and every test that uses it shares it. The
    // static local's initialisation runs only once even if several threads call this.
    static const auto ctx = makeContext(10, 9, 50, 40, 50, 3);
    return ctx;
}

// About 2^-20 at 40-bit scales. Measured (recorded as test properties): 2^-29.6
// for single products on the custom context, 2^-35 on FX, 2^-23.4 for the
// three-fold product through a four-polynomial ciphertext.
constexpr double kHomEvaluatorMultBound = 0x1p-20;

// Multiplies the two first messages slot by slot, so the slots (1, 2i) and (3, -i) give (3, 2).
// The result starts as a copy of a, so it keeps a's shape, and any later messages in it stay a's.
// b[0] must have at least as many slots as a[0].
Messages slotProduct(const Messages &a, const Messages &b) {
    Messages out = a;
    for (u64 i = 0; i < out[0].getSize(); ++i)
        out[0][i] = a[0][i] * b[0][i];
    return out;
}

// A secret key, a pack with its multiplication key and an evaluator on it.
struct MultSetup {
    // The comma operator runs reseed() before ctx reaches the keys, so the secret key comes after
    // a reseed. Members are built in declaration order: keys, then pack, then the evaluator on
    // that pack. The evaluator exists before the multiplication key is generated into the pack,
    // yet the products later find the key.
    explicit MultSetup(const std::shared_ptr<ContextContent> &ctx)
        : keys((reseed(), ctx)), pack(ctx), evaluator(ctx, pack) {
        KeyGenerator(ctx, keys.key, pack).genMultKey();
        // One fixed seed makes x, y and z the same on every run. Drawing them in order from one
        // generator keeps the three messages different.
        std::mt19937_64 rng(7);
        x = randomMessages(getLogFullSlots(ctx), 1, rng);
        y = randomMessages(getLogFullSlots(ctx), 1, rng);
        z = randomMessages(getLogFullSlots(ctx), 1, rng);
    }
    // A new output on the same context, so no row or case starts from an earlier result.
    Ciphertext fresh() const { return Ciphertext(keys.context, false, true); }

    // The keys encrypt and decrypt every operand. The pack holds the multiplication key that the
    // evaluator's products read.
    SchemeKeys<EncryptionType::RLWE> keys;
    KeyPack pack;
    HomEvaluator evaluator;
    Messages x, y, z;
};

// Built on first use and then shared by every test on the nine-level context. Those tests reuse
// the same keys and the same x, y and z.
MultSetup &customSetup() {
    static MultSetup setup(nineLevelContext());
    return setup;
}

// The same for the FX context, built separately with its own keys and pack.
MultSetup &fxSetup() {
    static MultSetup setup(fxContext());
    return setup;
}

// mult, square and multWithoutRescale then rescale against the message
// products, with the level and counter after each call; mult of operands at
// levels 7 and 5 lands at 4.
void runProducts(MultSetup &s, u64 level) {
    // Expected states: mult and square end one level lower with counter 0. multWithoutRescale
    // keeps the level and leaves counter 1, one rescaling owed, which rescale then clears while
    // dropping a level.
    const HomEvaluator &ev = s.evaluator;
    const Ciphertext a = s.keys.encrypt(s.x, level);
    const Ciphertext b = s.keys.encrypt(s.y, level);
    // Two levels below a, so mult must bring the higher operand down. From level 7: aligned at 5,
    // then the rescale lands at 4, which is level - 3.
    const Ciphertext b_low = s.keys.encrypt(s.y, level - 2);
    struct Row {
        std::string name;
        std::function<void(Ciphertext &)> run;
        Messages want;
        u64 level;
        int counter;
    };
    // Each row holds a call, the message product its decryption must approach, and the level and
    // counter it must leave.
    const std::vector<Row> rows = {
        {"mult", [&](Ciphertext &o) { ev.mult(a, b, o); }, slotProduct(s.x, s.y), level - 1, 0},
        {"square", [&](Ciphertext &o) { ev.square(a, o); }, slotProduct(s.x, s.x), level - 1, 0},
        {"multWithoutRescale", [&](Ciphertext &o) { ev.multWithoutRescale(a, b, o); },
         slotProduct(s.x, s.y), level, 1},
        {"multWithoutRescale, rescale",
         [&](Ciphertext &o) {
             ev.multWithoutRescale(a, b, o);
             ev.rescale(o);
         },
         slotProduct(s.x, s.y), level - 1, 0},
        {"mult, higher first", [&](Ciphertext &o) { ev.mult(a, b_low, o); }, slotProduct(s.x, s.y),
         level - 3, 0},
        {"mult, higher second", [&](Ciphertext &o) { ev.mult(b_low, a, o); }, slotProduct(s.y, s.x),
         level - 3, 0},
    };
    double largest = 0.0;
    for (const Row &row : rows) {
        // Every row writes into its own fresh output, so the level and counter checks see only
        // that row's call.
        Ciphertext out = s.fresh();
        row.run(out);
        // Every product must come back relinearised, as two polynomials, whatever path it took.
        EXPECT_EQ(out.getNumPoly(), 2u) << row.name;
        EXPECT_EQ(out.getLevel(), row.level) << row.name;
        EXPECT_EQ(out.getRescaleCounter(), row.counter) << row.name;
        EXPECT_EQ(out.getLogSlots(), a.getLogSlots()) << row.name;
        // Decrypts the result and takes the largest slot error against the plain product. The
        // largest error over all rows is then recorded.
        const double error = largestSlotError(s.keys.decrypt(out), row.want);
        EXPECT_LT(error, kHomEvaluatorMultBound) << row.name;
        largest = std::max(largest, error);
    }
    ::testing::Test::RecordProperty("largest_error_log2", std::to_string(std::log2(largest)));
}

} // namespace

// At level 5 the lower operand sits at 3, so the mixed rows end at 2.
TEST(HomEvaluatorMultTest, ProductsDecryptToMessageProductsCustomDegreeTen) {
    runProducts(customSetup(), 7);
    runProducts(customSetup(), 5);
}

// Level 12 requires the FX context to encrypt at 12. The mixed rows there run with the lower
// operand at 10 and end at 9.
TEST(HomEvaluatorMultTest, ProductsDecryptToMessageProductsFX) {
    runProducts(fxSetup(), 7);
    runProducts(fxSetup(), 12);
}

// The two-by-two tensor against residue products computed apart.
TEST(HomEvaluatorMultTest, TensorIsThePrimeWiseProductOfThePolynomials) {
    MultSetup &s = customSetup();
    const auto &ctx = nineLevelContext();
    const Ciphertext a = s.keys.encrypt(s.x, 4);
    const Ciphertext b = s.keys.encrypt(s.y, 4);
    Ciphertext t = s.fresh();
    // tensor does not relinearise or rescale: three polynomials, the same level, and counter 1.
    s.evaluator.tensor(a, b, t);
    ASSERT_EQ(t.getNumPoly(), 3u);
    EXPECT_EQ(t.getLevel(), 4u);
    EXPECT_EQ(t.getRescaleCounter(), 1);
    const u64 n = getDegree(ctx);
    // Level 4 holds primes 0 to 4, so five limbs are compared.
    for (u64 i = 0; i <= 4; ++i) {
        const u64 q = primeAt(ctx, i);
        // In each limb, polynomial 0 is the b part and polynomial 1 is the a part of its
        // ciphertext.
        const u64 *ba = a.getPoly(0).getLimb(i), *aa = a.getPoly(1).getLimb(i);
        const u64 *bb = b.getPoly(0).getLimb(i), *ab = b.getPoly(1).getLimb(i);
        for (u64 j = 0; j < n; ++j) {
            // Each product is reduced before the sum. Two values below q add up to less than 2q,
            // which fits in u128 and reduces to one residue. For example, with q = 7, 3·5 + 4·6
            // gives 1 + 3 = 4.
            const u128 cross = (u128{aa[j]} * bb[j] % q + u128{ba[j]} * ab[j] % q) % q;
            // The outputs are checked word for word: b·b, then the cross term, then a·a, which
            // makes the tensor a coefficient-wise product in each limb.
            ASSERT_EQ(t.getPoly(0).getLimb(i)[j], static_cast<u64>(u128{ba[j]} * bb[j] % q));
            ASSERT_EQ(t.getPoly(1).getLimb(i)[j], static_cast<u64>(cross));
            ASSERT_EQ(t.getPoly(2).getLimb(i)[j], static_cast<u64>(u128{aa[j]} * ab[j] % q));
        }
    }
}

// (x y) z through a four-polynomial ciphertext: two relinearisations, two
// rescalings.
TEST(HomEvaluatorMultTest, LongerCiphertextsRelineariseStepByStep) {
    MultSetup &s = customSetup();
    const HomEvaluator &ev = s.evaluator;
    // The three-polynomial product is rescaled first: a factor that owes a
    // rescaling has no counter in a product.
    const Ciphertext a = s.keys.encrypt(s.x, 7);
    const Ciphertext b = s.keys.encrypt(s.y, 7);
    const Ciphertext c = s.keys.encrypt(s.z, 6);
    Ciphertext three = s.fresh(), four = s.fresh();
    // The tensor at level 7 has three polynomials and counter 1. The rescale takes it to level 6
    // with counter 0, which matches c.
    ev.tensor(a, b, three);
    ev.rescale(three);
    // Tensoring three polynomials with two gives four, still owing one rescaling.
    ev.tensor(c, three, four);
    ASSERT_EQ(four.getNumPoly(), 4u);
    EXPECT_EQ(four.getRescaleCounter(), 1);
    Ciphertext once = s.fresh();
    // Each relinearize call removes one polynomial and keeps the counter, so four polynomials need
    // two calls.
    ev.relinearize(four, once);
    ASSERT_EQ(once.getNumPoly(), 3u);
    EXPECT_EQ(once.getRescaleCounter(), 1);
    EXPECT_EQ(ciphertextWords(once)[2], ciphertextWords(four)[2]); // polynomial 0 copied
    // The same in place and into an output of another shape.
    Ciphertext in_place = four;
    // The output aliases the input but must produce the same words as the separate output.
    ev.relinearize(in_place, in_place);
    EXPECT_EQ(ciphertextWords(in_place), ciphertextWords(once));
    Ciphertext twice = s.fresh();
    // The second call brings three polynomials down to two, the form that decrypt and the products
    // take.
    ev.relinearize(once, twice);
    ASSERT_EQ(twice.getNumPoly(), 2u);
    // Clears the owed rescaling: level 6 drops to 5 and the counter returns to 0.
    ev.rescale(twice);
    EXPECT_EQ(twice.getLevel(), 5u);
    EXPECT_EQ(twice.getRescaleCounter(), 0);
    // Compares with (x·y)·z, worked out slot by slot on the plain messages.
    const double error =
        largestSlotError(s.keys.decrypt(twice), slotProduct(slotProduct(s.x, s.y), s.z));
    EXPECT_LT(error, kHomEvaluatorMultBound);
    ::testing::Test::RecordProperty("largest_error_log2", std::to_string(std::log2(error)));
}

// Each reference result is computed first into separate outputs. The same calls with the output
// aliasing an input must then match those words exactly.
TEST(HomEvaluatorMultTest, AliasedOutputsGiveTheFreshResults) {
    MultSetup &s = customSetup();
    const HomEvaluator &ev = s.evaluator;
    const Ciphertext a = s.keys.encrypt(s.x, 5);
    const Ciphertext b = s.keys.encrypt(s.y, 5);
    const Ciphertext b_high = s.keys.encrypt(s.y, 7);
    Ciphertext square = s.fresh(), product = s.fresh(), aligned = s.fresh(), t = s.fresh();
    ev.square(a, square);
    ev.mult(a, b, product);
    // b_high at level 7 makes mult align it down to 5. Aliasing the higher operand at 222 then
    // overwrites an input that the alignment must still read.
    ev.mult(a, b_high, aligned);
    ev.tensor(a, b, t);

    Ciphertext self = a;
    ev.mult(self, self, self);
    EXPECT_EQ(ciphertextWords(self), ciphertextWords(square));
    Ciphertext first = a;
    ev.mult(first, b, first);
    EXPECT_EQ(ciphertextWords(first), ciphertextWords(product));
    Ciphertext second = b;
    ev.mult(a, second, second);
    EXPECT_EQ(ciphertextWords(second), ciphertextWords(product));
    Ciphertext high = b_high;
    ev.mult(a, high, high);
    EXPECT_EQ(ciphertextWords(high), ciphertextWords(aligned));
    Ciphertext squared = a;
    ev.square(squared, squared);
    EXPECT_EQ(ciphertextWords(squared), ciphertextWords(square));
    Ciphertext tensored = a;
    ev.tensor(tensored, b, tensored);
    EXPECT_EQ(ciphertextWords(tensored), ciphertextWords(t));
}

namespace {

// ---- Where the key comes from ------------------------------------------------------

} // namespace

TEST(HomEvaluatorMultTest, KeyFromTheContextAloneADirectoryOrASharedPack) {
    MultSetup &s = customSetup();
    const auto &ctx = nineLevelContext();
    const Ciphertext a = s.keys.encrypt(s.x, 3);
    const Ciphertext b = s.keys.encrypt(s.y, 3);
    Ciphertext want = s.fresh();
    // The reference product from the evaluator built with the key. The later sources must
    // reproduce it word for word.
    s.evaluator.mult(a, b, want);

    // Without a key: additions and rescalings work, products report the key.
    const HomEvaluator keyless(ctx);
    // Addition, a product with a constant and rescale need no key. From level 3, the owed
    // rescaling brings the result to level 2.
    Ciphertext out = s.fresh();
    keyless.add(a, b, out);
    keyless.multWithoutRescale(a, C(0.5), out);
    keyless.rescale(out);
    EXPECT_EQ(out.getLevel(), 2u);
    // Snapshot taken so the refused mult can be shown to leave out untouched.
    const Ciphertext before = out;
    expectThrowsMessage([&] { keyless.mult(a, b, out); }, missingMultKey());
    EXPECT_EQ(ciphertextWords(out), ciphertextWords(before));

    // From a key directory: found at construction.
    KeyDirectory dir("evaluator_mult_product");
    // Writes the key's stored form under the file name that the directory-based evaluator looks
    // for when it is constructed.
    dir.writeKeyFile("MultKey.bin", storedForm(*s.pack.getMultKey()));
    const HomEvaluatorImpl from_dir(ctx, dir.dir());
    EXPECT_TRUE(from_dir.getKeyPack().isMultKeyLoaded());
    Ciphertext via_dir = s.fresh();
    // Must equal the first evaluator's product bit for bit, so the key read from the file acts as
    // the generated one.
    from_dir.products().mult(a, b, via_dir);
    EXPECT_EQ(ciphertextWords(via_dir), ciphertextWords(want));

    // Copies of one pack: a key generated after construction serves both.
    const KeyPack pack(ctx);
    // The second evaluator gets a copy of the pack, and both exist before any key is generated.
    const HomEvaluator first(ctx, pack), second(ctx, KeyPack(pack));
    // The key is generated into the original pack only. Both evaluators must use it, so a copied
    // KeyPack has to see a key added afterwards.
    KeyGenerator(ctx, s.keys.key, pack).genMultKey();
    Ciphertext one = s.fresh(), two = s.fresh();
    first.mult(a, b, one);
    second.mult(a, b, two);
    EXPECT_EQ(ciphertextWords(one), ciphertextWords(two));
    EXPECT_LT(largestSlotError(s.keys.decrypt(one), slotProduct(s.x, s.y)), kHomEvaluatorMultBound);
}

// Without the multiplication key every product that relinearises names the
// call that makes the key and where the pack looked (the file of its key
// directory, or that it has none), leaving its output word for word as it
// was; with the advice followed on the same pack (the key generated into
// it, or its file written into the key directory) the same call computes
// the product.
TEST(HomEvaluatorMultTest, AMissingMultiplicationKeyNamesItsMakerAndItsFile) {
    MultSetup &s = fxSetup();
    const auto &ctx = fxContext();
    const Ciphertext a = s.keys.encrypt(s.x, 3), b = s.keys.encrypt(s.y, 3);
    Ciphertext three = s.fresh();
    // A three-polynomial ciphertext for the relinearize entry, made with the key that the packs
    // below lack.
    s.evaluator.tensor(a, b, three);
    // The stored form of the key, which the directory variant writes into its key file when the
    // advice is followed.
    const std::string stored = storedForm(*s.pack.getMultKey());
    const struct {
        const char *name;
        std::function<void(const HomEvaluator &, Ciphertext &)> call;
        Messages want;
    } entries[] = {
        {"mult", [&](const HomEvaluator &e, Ciphertext &o) { e.mult(a, b, o); },
         slotProduct(s.x, s.y)},
        {"square", [&](const HomEvaluator &e, Ciphertext &o) { e.square(a, o); },
         slotProduct(s.x, s.x)},
        {"multWithoutRescale",
         [&](const HomEvaluator &e, Ciphertext &o) { e.multWithoutRescale(a, b, o); },
         slotProduct(s.x, s.y)},
        {"relinearize", [&](const HomEvaluator &e, Ciphertext &o) { e.relinearize(three, o); },
         slotProduct(s.x, s.y)},
    };
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.name);
        // The lambda receives a pack without the key, the place text the message must name, and
        // follow. follow supplies the key to that same pack, either generated or written to its
        // file.
        forEachPackWithoutKey(
            ctx, "MultKey.bin", stored,
            [&](const KeyPack &p) { KeyGenerator(ctx, s.keys.key, p).genMultKey(); },
            [&](const KeyPack &pack, const std::string &where,
                const std::function<void()> &follow) {
                const HomEvaluator eval(ctx, pack);
                // out starts as b, so an untouched output can be compared against b.
                Ciphertext out = b;
                expectThrowsMessage([&] { entry.call(eval, out); }, missingMultKey(where));
                EXPECT_EQ(ciphertextWords(out), ciphertextWords(b));
                // The evaluator was built before the key existed. After follow, the same object
                // must find the key and compute the product.
                follow();
                entry.call(eval, out);
                EXPECT_LT(largestSlotError(s.keys.decrypt(out), entry.want),
                          kHomEvaluatorMultBound);
            });
    }
}

namespace {

// ---- Refusals ----------------------------------------------------------------------

} // namespace

TEST(HomEvaluatorMultTest, RefusalsInOrder) {
    MultSetup &s = customSetup();
    const HomEvaluator &ev = s.evaluator;
    const HomEvaluator keyless(nineLevelContext());
    const Ciphertext a3 = s.keys.encrypt(s.x, 3), b3 = s.keys.encrypt(s.y, 3);
    const Ciphertext a2 = s.keys.encrypt(s.x, 2), a0 = s.keys.encrypt(s.x, 0);
    // An operand at level 2 with a nonzero rescale counter. It is used wherever the counter check
    // must refuse.
    const Ciphertext counted = s.keys.encrypt(s.x, 2, 1);
    Ciphertext coeff = a2;
    coeff.setEncodingType(EncodingType::COEFFICIENT);
    Ciphertext coeff3 = a3;
    coeff3.setEncodingType(EncodingType::COEFFICIENT);
    Ciphertext fewer_slots = a3;
    // Differs from a3 only in logSlots, so only the slot check can tell them apart.
    fewer_slots.setLogSlots(3);
    Ciphertext three = s.fresh();
    ev.tensor(a3, b3, three);
    Ciphertext three_coeff = three;
    three_coeff.setEncodingType(EncodingType::COEFFICIENT);
    // Counter 0 gets it past the counter check, so mult and square reach the size check.
    Ciphertext three_zero = three; // three polynomials, counter 0
    three_zero.setRescaleCounter(0);

    const std::string slots_msg = "The operands have to encode the message on its slots";
    const std::string levels = "Operands have different levels.";
    const std::string log_slots = "Two operands have different logSlots";
    const std::string zero = "The level of the operand is zero";
    const std::string counters = "The Operands should have rescale counter zero";
    // Only the text of this refusal tells the caller how to fix the input.
    const std::string size =
        "Size > 2 is not supported yet. Relinearize the product first: HomEvaluator::relinearize "
        "brings it to two polynomials, one call per polynomial above two.";
    // tensor's own texts say what to do.
    const std::string tensor_levels =
        levels + " Unlike mult, tensor does not align levels: HomEvaluator::levelDown brings the "
                 "higher factor down to the other's level.";
    const std::string tensor_counters =
        counters + ". Rescale the factors first: HomEvaluator::rescale brings a counter to zero, "
                   "one call per owed rescaling.";
    const std::string key = missingMultKey();
    struct Case {
        std::string name;
        std::function<void(Ciphertext &)> call;
        std::string message;
    };
    // When an operand breaks two rules, the expected message shows which check runs first. For
    // example, a2 with fewer_slots must report the levels, so tensor checks levels before slots.
    // multWithoutRescale reports size before encoding, and levels before level 0. mult checks
    // level 0 before the counters and refuses coefficient encoding even for operands at different
    // levels.
    const std::vector<Case> cases = {
        // tensor
        {"tensor encoding before levels", [&](Ciphertext &o) { ev.tensor(coeff, a3, o); },
         slots_msg},
        {"tensor levels before slots", [&](Ciphertext &o) { ev.tensor(a2, fewer_slots, o); },
         tensor_levels},
        {"tensor log slots", [&](Ciphertext &o) { ev.tensor(a3, fewer_slots, o); }, log_slots},
        {"tensor counters", [&](Ciphertext &o) { ev.tensor(counted, counted, o); },
         tensor_counters},
        {"tensor counter of the second", [&](Ciphertext &o) { ev.tensor(a2, counted, o); },
         tensor_counters},
        {"tensor counter of a product", [&](Ciphertext &o) { ev.tensor(three, b3, o); },
         tensor_counters},
        // relinearize
        {"relinearize encoding", [&](Ciphertext &o) { ev.relinearize(three_coeff, o); },
         "The operand have to encode the message on its slots"},
        {"relinearize two polynomials", [&](Ciphertext &o) { ev.relinearize(a3, o); },
         "[relinearize] the length of the input ciphertext should be >= 3."},
        {"relinearize without key", [&](Ciphertext &o) { keyless.relinearize(three, o); }, key},
        // multWithoutRescale
        {"size before encoding", [&](Ciphertext &o) { ev.multWithoutRescale(three_coeff, a3, o); },
         size},
        {"encoding before levels", [&](Ciphertext &o) { ev.multWithoutRescale(a3, coeff, o); },
         slots_msg},
        {"levels before level 0", [&](Ciphertext &o) { ev.multWithoutRescale(a0, a3, o); }, levels},
        {"level 0", [&](Ciphertext &o) { ev.multWithoutRescale(a0, a0, o); }, zero},
        {"counters", [&](Ciphertext &o) { ev.multWithoutRescale(counted, a2, o); }, counters},
        {"log slots", [&](Ciphertext &o) { ev.multWithoutRescale(a3, fewer_slots, o); }, log_slots},
        {"multWithoutRescale without key",
         [&](Ciphertext &o) { keyless.multWithoutRescale(a3, b3, o); }, key},
        // mult
        {"mult encoding at different levels", [&](Ciphertext &o) { ev.mult(a3, coeff, o); },
         slots_msg},
        {"mult encoding of the higher", [&](Ciphertext &o) { ev.mult(coeff3, a2, o); }, slots_msg},
        {"mult level 0 before counters", [&](Ciphertext &o) { ev.mult(a0, counted, o); }, zero},
        {"mult counters", [&](Ciphertext &o) { ev.mult(a3, counted, o); }, counters},
        {"mult three polynomials", [&](Ciphertext &o) { ev.mult(three_zero, b3, o); }, size},
        {"mult log slots", [&](Ciphertext &o) { ev.mult(a2, fewer_slots, o); }, log_slots},
        {"mult without key", [&](Ciphertext &o) { keyless.mult(a3, a2, o); }, key},
        // square
        {"square counter", [&](Ciphertext &o) { ev.square(counted, o); }, counters},
        {"square three polynomials", [&](Ciphertext &o) { ev.square(three_zero, o); }, size},
        {"square level 0", [&](Ciphertext &o) { ev.square(a0, o); }, zero},
    };
    for (const Case &c : cases) {
        // Every case starts from a copy of b3. Each refusal must leave the output exactly as it
        // was, word for word.
        Ciphertext out = b3;
        SCOPED_TRACE(c.name);
        expectThrowsMessage([&] { c.call(out); }, c.message);
        EXPECT_EQ(ciphertextWords(out), ciphertextWords(b3));
    }
}

} // namespace Quelt::test
