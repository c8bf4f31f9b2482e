// Ring products of any polynomial count. A ciphertext of n polynomials
// decrypts to c0 + c1 s + ... + c(n-1) s^(n-1): the tensor of factors of n_a
// and n_b polynomials (either one an unrelinearised product) has n_a + n_b - 1
// of them, relinearize lowers the count by one per call with the one
// multiplication key, and the operations that read every polynomial alike
// (sums, constant products, levels, rescale, switchContext, files) take any
// count. Each result is decrypted and compared with the plain product; the
// operations that need exactly two polynomials keep their own messages,
// which say to relinearize first, and leave their output as it was.

#include "Quelt/Decryptor.hpp"
#include "Quelt/EnDecoder.hpp"
#include "Quelt/HomEvaluator.hpp"
#include "Quelt/KeyGenerator.hpp"
#include "Quelt/Plaintext.hpp"
#include "Quelt/RingSwitchKey.hpp"
#include "context/PolynomialVector.hpp"
#include "eval/EarlierProductRecord.hpp"
#include "support/ByteStreams.hpp"
#include "support/DataObjects.hpp"
#include "support/EvaluatorTestSupport.hpp"
#include "support/ExpectThrow.hpp"
#include "support/PolyTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quelt::test::general_tensor {
namespace {

using Ct = CiphertextBase<EncryptionType::RLWE>;
using C = std::complex<double>;

// 42-bit scales. A product relinearised before its rescale decrypts to about
// 2^-32; a rescale before relinearisation rounds every polynomial, and the
// rounding of c_k is read times s^k: about 2^-26.5 for a factor rescaled at
// three polynomials, 2^-20 at four (the largest is recorded as a test
// property). A wrong power of s or key gives errors far above 1.
constexpr double kProductBound = 0x1p-18;

Messages slotwise(const Messages &a, const Messages &b, const std::function<C(C, C)> &op) {
    Messages out = a;
    for (std::uint64_t i = 0; i < out[0].getSize(); ++i)
        out[0][i] = op(a[0][i], b[0][i]);
    return out;
}
Messages times(const Messages &a, const Messages &b) {
    return slotwise(a, b, [](C u, C v) { return u * v; });
}
Messages plus(const Messages &a, const Messages &b) {
    return slotwise(a, b, [](C u, C v) { return u + v; });
}
Messages mapped(const Messages &a, const std::function<C(C)> &op) {
    return slotwise(a, a, [&](C u, C) { return op(u); });
}

// A ciphertext and the message it stands for.
struct Factor {
    Ct ct;
    Messages plain;
};

// N = 2^10, six base and quantize primes (58 and 42 bits), gadget rank 2:
// a secret key, a pack with its multiplication key, and an evaluator.
struct ProductSetup {
    ProductSetup()
        : keys((reseed(), makeContext(10, 6, 58, 42, 58, 2))), pack(keys.context),
          eval(keys.context, pack) {
        KeyGenerator(keys.context, keys.key, pack).genMultKey();
    }
    Factor encrypt(std::uint64_t level, std::mt19937_64 &rng) const {
        const Messages m = randomMessages(getLogFullSlots(keys.context), 1, rng);
        return {keys.encrypt(m, level), m};
    }
    Ct fresh() const { return Ct(keys.context, false, true); }
    Factor tensor(const Factor &a, const Factor &b) const {
        Factor out{fresh(), times(a.plain, b.plain)};
        eval.tensor(a.ct, b.ct, out.ct);
        return out;
    }
    // a (x) b rescaled: counter 0, so that it can be a factor again.
    Factor rescaledProduct(const Factor &a, const Factor &b) const {
        Factor out = tensor(a, b);
        eval.rescale(out.ct);
        return out;
    }
    double error(const Ct &ct, const Messages &want) const {
        return largestSlotError(keys.decrypt(ct), want);
    }

    SchemeKeys<EncryptionType::RLWE> keys;
    KeyPack pack;
    HomEvaluator eval;
};

const ProductSetup &setup() {
    static const ProductSetup made;
    return made;
}

// Fresh factors and unrelinearised products of them: x, y, z, w at level 5;
// xy and zw (three polynomials) and z4 at level 4; xyz (four polynomials),
// w3 at level 3.
struct Factors {
    std::mt19937_64 rng{17};
    Factor x = setup().encrypt(5, rng), y = setup().encrypt(5, rng), z = setup().encrypt(5, rng),
           w = setup().encrypt(5, rng), z4 = setup().encrypt(4, rng), w3 = setup().encrypt(3, rng);
    Factor xy = setup().rescaledProduct(x, y), zw = setup().rescaledProduct(z, w),
           xyz = setup().rescaledProduct(xy, z4);
};

const Factors &factors() {
    static const Factors made;
    return made;
}

double largest_error = 0.0;

void expectDecrypts(const Ct &ct, const Messages &want, std::uint64_t polys, std::uint64_t level,
                    int counter) {
    EXPECT_EQ(ct.getNumPoly(), polys);
    EXPECT_EQ(ct.getLevel(), level);
    EXPECT_EQ(ct.getRescaleCounter(), counter);
    const double error = setup().error(ct, want);
    EXPECT_LT(error, kProductBound);
    largest_error = std::max(largest_error, error);
}

// Every factor shape: each product decrypted as it is, after each
// relinearisation (one polynomial fewer, the first copied unchanged while
// more than three remain), and after the rescale.
TEST(GeneralTensorTest, ProductsOfAnyCountDecryptAtEveryStep) {
    const ProductSetup &s = setup();
    const Factors &f = factors();
    ASSERT_EQ(f.xy.ct.getNumPoly(), 3u);
    ASSERT_EQ(f.xyz.ct.getNumPoly(), 4u);
    struct Row {
        std::string name;
        const Factor &a, &b;
    };
    const std::vector<Row> rows = {
        {"2 x 2", f.x, f.y},   {"2 x 3", f.z4, f.xy},  {"3 x 2", f.xy, f.z4},
        {"3 x 3", f.xy, f.zw}, {"4 x 2", f.xyz, f.w3}, {"2 x 4", f.w3, f.xyz},
    };
    largest_error = 0.0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t level = row.a.ct.getLevel();
        Factor product = s.tensor(row.a, row.b);
        std::uint64_t count = row.a.ct.getNumPoly() + row.b.ct.getNumPoly() - 1;
        expectDecrypts(product.ct, product.plain, count, level, 1);
        while (count > 2) {
            Ct once = s.fresh();
            s.eval.relinearize(product.ct, once);
            if (count > 3) {
                EXPECT_EQ(wordsOf(once.getPoly(0)), wordsOf(product.ct.getPoly(0)));
            }
            // In place gives the same words.
            Ct in_place = product.ct;
            s.eval.relinearize(in_place, in_place);
            EXPECT_EQ(ciphertextWords(in_place), ciphertextWords(once));
            product.ct = once;
            --count;
            expectDecrypts(product.ct, product.plain, count, level, 1);
        }
        s.eval.rescale(product.ct);
        expectDecrypts(product.ct, product.plain, 2, level - 1, 0);
    }
    ::testing::Test::RecordProperty("largest_error_log2", std::to_string(std::log2(largest_error)));
}

// The operations that read every polynomial alike take a product of any
// count and keep it; the result decrypts to the operation on the product.
TEST(GeneralTensorTest, OperationsOnLongProductsDecryptRight) {
    const ProductSetup &s = setup();
    const Factors &f = factors();
    const HomEvaluator &ev = s.eval;
    const Factor four = s.tensor(f.z4, f.xy); // counter 1, level 4
    const Factor other = s.tensor(f.xy, f.z4);
    const Factor five = s.tensor(f.xyz, f.w3); // counter 1, level 3
    const Factor &rescaled = f.xyz;            // four polynomials, counter 0, level 3
    Ct two = s.fresh();                        // a relinearised product, counter 1
    ev.multWithoutRescale(f.z4.ct, f.z4.ct, two);
    const Messages zw = times(f.z4.plain, f.z4.plain);
    const C c(0.5, -0.25);
    const Message m = f.x.plain[0];
    const Plaintext pt = EnDecoder(s.keys.context).encode(m, 3, 0);
    const auto copy_context = makeContext(10, 6, 58, 42, 58, 2);
    struct Row {
        std::string name;
        std::function<void(Ct &)> run;
        Messages want;
        std::uint64_t polys, level;
        int counter;
    };
    const Messages &v = rescaled.plain;
    const std::vector<Row> rows = {
        {"sum of two four-polynomial products", [&](Ct &o) { ev.add(four.ct, other.ct, o); },
         plus(four.plain, other.plain), 4, 4, 1},
        {"difference", [&](Ct &o) { ev.sub(four.ct, other.ct, o); },
         slotwise(four.plain, other.plain, [](C a, C b) { return a - b; }), 4, 4, 1},
        {"four plus two polynomials", [&](Ct &o) { ev.add(four.ct, two, o); }, plus(four.plain, zw),
         4, 4, 1},
        {"two minus four polynomials", [&](Ct &o) { ev.sub(two, four.ct, o); },
         slotwise(zw, four.plain, [](C a, C b) { return a - b; }), 4, 4, 1},
        {"four plus three at a higher level", [&](Ct &o) { ev.add(rescaled.ct, f.xy.ct, o); },
         plus(v, f.xy.plain), 4, 3, 0},
        {"negate", [&](Ct &o) { ev.negate(rescaled.ct, o); }, mapped(v, [](C a) { return -a; }), 4,
         3, 0},
        {"add a constant", [&](Ct &o) { ev.add(rescaled.ct, c, o); },
         mapped(v, [&](C a) { return a + c; }), 4, 3, 0},
        {"add a message", [&](Ct &o) { ev.add(rescaled.ct, m, o); }, plus(v, f.x.plain), 4, 3, 0},
        {"add a plaintext", [&](Ct &o) { ev.add(rescaled.ct, pt, o); }, plus(v, f.x.plain), 4, 3,
         0},
        {"mult by a constant", [&](Ct &o) { ev.mult(rescaled.ct, c, o); },
         mapped(v, [&](C a) { return a * c; }), 4, 2, 0},
        {"multWithoutRescale by a constant",
         [&](Ct &o) { ev.multWithoutRescale(rescaled.ct, c, o); },
         mapped(v, [&](C a) { return a * c; }), 4, 3, 1},
        {"mult by a message", [&](Ct &o) { ev.mult(rescaled.ct, m, o); }, times(v, f.x.plain), 4, 2,
         0},
        {"mult by a plaintext", [&](Ct &o) { ev.mult(rescaled.ct, pt, o); }, times(v, f.x.plain), 4,
         2, 0},
        {"multInteger", [&](Ct &o) { ev.multInteger(rescaled.ct, -3, o); },
         mapped(v, [](C a) { return -3.0 * a; }), 4, 3, 0},
        {"multImagUnit", [&](Ct &o) { ev.multImagUnit(rescaled.ct, o); },
         mapped(v, [](C a) { return a * C(0, 1); }), 4, 3, 0},
        {"levelDown", [&](Ct &o) { ev.levelDown(rescaled.ct, 1, o); }, v, 4, 1, 0},
        {"levelDownOne", [&](Ct &o) { ev.levelDownOne(rescaled.ct, o); }, v, 4, 2, 0},
        {"inverseRescale",
         [&](Ct &o) {
             o = rescaled.ct;
             ev.inverseRescale(o);
         },
         v, 4, 4, 1},
        {"multWithoutRescale by a plaintext",
         [&](Ct &o) { ev.multWithoutRescale(rescaled.ct, pt, o); }, times(v, f.x.plain), 4, 3, 1},
        {"rescale of four",
         [&](Ct &o) {
             o = four.ct;
             ev.rescale(o);
         },
         four.plain, 4, 3, 0},
    };
    largest_error = 0.0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Ct out = s.fresh();
        row.run(out);
        expectDecrypts(out, row.want, row.polys, row.level, row.counter);
    }
    // Into a context of the same chain, read there with the same secret.
    Ct moved(copy_context, false, true);
    ev.switchContext(rescaled.ct, moved);
    EXPECT_EQ(moved.getContext(), copy_context);
    EXPECT_EQ(ciphertextWords(moved), ciphertextWords(rescaled.ct));
    Message decrypted;
    Decryptor(copy_context)
        .decrypt(moved,
                 SecretKeyBase<EncryptionType::RLWE>(copy_context, s.keys.key.getCoefficients()),
                 decrypted);
    EXPECT_LT(largestSlotError({decrypted}, v), kProductBound);
    ::testing::Test::RecordProperty("largest_error_log2", std::to_string(std::log2(largest_error)));
}

// The operations that need exactly two polynomials refuse a longer product
// with their own count message, which says to relinearize it first, and
// leave their output as it was. Following the advice, the products and
// innerProduct compute and decrypt to the plain result.
TEST(GeneralTensorTest, TwoPolynomialOperationsKeepTheirMessages) {
    const ProductSetup &s = setup();
    const HomEvaluator &ev = s.eval;
    const Factors &f = factors();
    const RingSwitchKey key = KeyGenerator(s.keys.context).genSwitchKey(s.keys.key, s.keys.key);
    const std::string advice = ". Relinearize the product first: HomEvaluator::relinearize brings "
                               "it to two polynomials, one call per polynomial above two.";
    const std::string size_two = "Size should be 2" + advice,
                      size_above = "Size > 2 is not supported yet" + advice;
    // A product, a fresh factor at its level and that factor encoded as a
    // plaintext there.
    struct Operands {
        Factor product, other;
        std::vector<Ct> products;
        std::vector<Plaintext> weights;
    };
    auto operands = [&](const Factor &product, const Factor &other) {
        const std::uint64_t level = product.ct.getLevel();
        return Operands{product,
                        other,
                        {product.ct},
                        {EnDecoder(s.keys.context).encode(other.plain[0], level, 0)}};
    };
    // The outputs of the hoisted rotation.
    std::vector<Ct> hoisted = {f.w3.ct};
    struct Row {
        std::string name;
        std::function<void(const Operands &, Ct &)> call;
        std::string message;
        // The plain result once the product is relinearised (none for the
        // calls that need keys the setup does not make, and partialDecrypt).
        std::function<Messages(const Operands &)> want;
    };
    const auto product_by_other = [](const Operands &o) {
        return times(o.product.plain, o.other.plain);
    };
    const std::vector<Row> rows = {
        {"mult", [&](const Operands &o, Ct &out) { ev.mult(o.product.ct, o.other.ct, out); },
         size_above, product_by_other},
        {"mult, second",
         [&](const Operands &o, Ct &out) { ev.mult(o.other.ct, o.product.ct, out); }, size_above,
         product_by_other},
        {"multWithoutRescale",
         [&](const Operands &o, Ct &out) { ev.multWithoutRescale(o.product.ct, o.other.ct, out); },
         size_above, product_by_other},
        {"square", [&](const Operands &o, Ct &out) { ev.square(o.product.ct, out); }, size_above,
         [](const Operands &o) { return times(o.product.plain, o.product.plain); }},
        {"innerProduct",
         [&](const Operands &o, Ct &out) {
             ev.innerProduct(o.weights.cbegin(), o.weights.cend(), o.products.cbegin(), out);
         },
         size_two, product_by_other},
        {"leftRotate", [&](const Operands &o, Ct &out) { ev.leftRotate(o.product.ct, 1, out); },
         size_two, nullptr},
        {"rightRotate", [&](const Operands &o, Ct &out) { ev.rightRotate(o.product.ct, 1, out); },
         size_two, nullptr},
        {"hoisted leftRotate",
         [&](const Operands &o, Ct &out) {
             ev.leftRotate(o.product.ct, {1, 2}, hoisted);
             out = hoisted[0];
         },
         size_two, nullptr},
        {"conjugate", [&](const Operands &o, Ct &out) { ev.conjugate(o.product.ct, out); },
         size_two, nullptr},
        {"killImag", [&](const Operands &o, Ct &out) { ev.killImag(o.product.ct, out); }, size_two,
         nullptr},
        {"rotSum", [&](const Operands &o, Ct &out) { ev.rotSum(o.products, {1}, out); }, size_two,
         nullptr},
        {"leftRotateReduce",
         [&](const Operands &o, Ct &out) { ev.leftRotateReduce(o.product.ct, 1, 2, out); },
         size_two, nullptr},
        {"rightRotateReduce",
         [&](const Operands &o, Ct &out) { ev.rightRotateReduce(o.product.ct, 1, 3, out); },
         size_two, nullptr},
        {"switchKey",
         [&](const Operands &o, Ct &out) { ev.switchKey(o.product.ct, key, out, true); }, size_two,
         nullptr},
        {"partialDecrypt",
         [&](const Operands &o, Ct &out) {
             Decryptor(s.keys.context).partialDecrypt(o.product.ct, s.keys.key, out);
         },
         "[partialDecrypt] Size of Ciphertext should be 2", nullptr},
    };
    // Three polynomials at level 4, four at level 3.
    for (const auto &[product, other] : {std::pair{&f.xy, &f.z4}, std::pair{&f.xyz, &f.w3}}) {
        const Operands refused = operands(*product, *other);
        Factor relinearized = *product;
        while (relinearized.ct.getNumPoly() > 2)
            ev.relinearize(relinearized.ct, relinearized.ct);
        const Operands followed = operands(relinearized, *other);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name + ", " + std::to_string(product->ct.getNumPoly()) +
                         " polynomials");
            Ct out = f.w3.ct;
            const Ct before = out;
            expectThrowsMessage([&] { row.call(refused, out); }, row.message);
            ASSERT_EQ(out.getNumPoly(), before.getNumPoly());
            EXPECT_EQ(ciphertextWords(out), ciphertextWords(before));
            ASSERT_EQ(hoisted.size(), 1u);
            EXPECT_EQ(ciphertextWords(hoisted[0]), ciphertextWords(f.w3.ct));
            if (row.want) {
                row.call(followed, out);
                EXPECT_LT(s.error(out, row.want(followed)), kProductBound);
            }
        }
    }
}

// One polynomial is no ring ciphertext, and no product to relinearize: the
// operations whose count message says to relinearize refuse it with the
// count message of the kind, the output as it was.
TEST(GeneralTensorTest, OnePolynomialIsRefusedAsNoRingCiphertext) {
    const ProductSetup &s = setup();
    const HomEvaluator &ev = s.eval;
    const Ct &two = factors().w3.ct;
    Ct one = two;
    one.getPolyVector().setSize(1);
    const std::vector<Ct> ones = {one};
    const std::vector<Plaintext> pts = {
        EnDecoder(s.keys.context).encode(factors().w3.plain[0], 3, 0)};
    const std::string clause =
        " holds 1 polynomial, which a ring ciphertext never holds (2 or more)";
    struct Row {
        std::string name;
        std::function<void(Ct &)> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"multWithoutRescale", [&](Ct &o) { ev.multWithoutRescale(one, two, o); },
         "[multWithoutRescale] The first ciphertext" + clause},
        {"square", [&](Ct &o) { ev.square(one, o); }, "[square] The ciphertext" + clause},
        {"leftRotate", [&](Ct &o) { ev.leftRotate(one, 1, o); },
         "[leftRotate] The ciphertext" + clause},
        {"rotSum", [&](Ct &o) { ev.rotSum(ones, {1}, o); }, "[rotSum] The ciphertext" + clause},
        {"innerProduct",
         [&](Ct &o) { ev.innerProduct(pts.cbegin(), pts.cend(), ones.cbegin(), o); },
         "[innerProduct] The ciphertext" + clause},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Ct out = two;
        expectThrowsMessage([&] { row.call(out); }, row.message);
        EXPECT_EQ(ciphertextWords(out), ciphertextWords(two));
    }
}

// tensor neither rescales nor aligns levels: a factor that owes a
// rescaling, and factors at two levels, are refused with what to do, the
// output as it was. Following the advice, the same tensor computes and
// decrypts to the product.
TEST(GeneralTensorTest, TensorRefusalsSayWhatToDo) {
    const ProductSetup &s = setup();
    const HomEvaluator &ev = s.eval;
    const Factors &f = factors();
    const std::string counters =
        "The Operands should have rescale counter zero. Rescale the factors first: "
        "HomEvaluator::rescale brings a counter to zero, one call per owed rescaling.";
    const std::string levels =
        "Operands have different levels. Unlike mult, tensor does not align levels: "
        "HomEvaluator::levelDown brings the higher factor down to the other's level.";
    // Products at level 5 that still owe their rescaling (counter 1).
    const Factor xy = s.tensor(f.x, f.y), zw = s.tensor(f.z, f.w);
    const auto rescale = [&](Factor &g) { ev.rescale(g.ct); };
    const auto level_down = [&](std::uint64_t level) {
        return [&, level](Factor &g) { ev.levelDown(g.ct, level, g.ct); };
    };
    const auto none = [](Factor &) {};
    struct Row {
        std::string name;
        const Factor &a, &b;
        std::string message;
        // What the messages say to do, on either factor: a rescale takes a
        // factor a level down, where the other then has to come.
        std::function<void(Factor &)> follow_a, follow_b;
    };
    const std::vector<Row> rows = {
        {"both owe a rescaling", xy, zw, counters, rescale, rescale},
        {"the first owes a rescaling", xy, f.z, counters, rescale, level_down(4)},
        {"the second owes a rescaling", f.w, zw, counters, level_down(4), rescale},
        {"the first higher", f.x, f.z4, levels, level_down(4), none},
        {"the second higher", f.z4, f.x, levels, none, level_down(4)},
        {"a product of three polynomials higher", f.xy, f.w3, levels, level_down(3), none},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Ct out = f.w3.ct;
        const Ct before = out;
        expectThrowsMessage([&] { ev.tensor(row.a.ct, row.b.ct, out); }, row.message);
        ASSERT_EQ(out.getNumPoly(), before.getNumPoly());
        EXPECT_EQ(ciphertextWords(out), ciphertextWords(before));
        Factor a = row.a, b = row.b;
        row.follow_a(a);
        row.follow_b(b);
        ev.tensor(a.ct, b.ct, out);
        EXPECT_LT(s.error(out, times(a.plain, b.plain)), kProductBound);
    }
}

// Files of products of 3, 4 and 5 polynomials load back word for word and
// decrypt right, through streams and paths.
TEST(GeneralTensorTest, ProductFilesRoundTrip) {
    const ProductSetup &s = setup();
    const Factors &f = factors();
    const TempDirectory dir("general_tensor");
    const Factor five = s.tensor(f.xyz, f.w3);
    for (const Factor *product : {&f.xy, &f.xyz, &five}) {
        const std::uint64_t n = product->ct.getNumPoly();
        SCOPED_TRACE(n);
        std::stringstream stream;
        product->ct.save(stream);
        Ct from_stream = s.fresh();
        from_stream.load(stream);
        const std::string path = dir.file("product" + std::to_string(n) + ".bin");
        product->ct.save(path);
        Ct from_path = s.fresh();
        from_path.load(path);
        for (const Ct *loaded : {&from_stream, &from_path}) {
            EXPECT_EQ(ciphertextWords(*loaded), ciphertextWords(product->ct));
            EXPECT_EQ(loaded->getRescaleCounter(), product->ct.getRescaleCounter());
            expectDecrypts(*loaded, product->plain, n, product->ct.getLevel(),
                           product->ct.getRescaleCounter());
        }
    }
}

// slot j: 0.9 (cos(a j + b), sin(b j + a)), the messages of the earlier record.
Messages earlierProductMessage(std::uint64_t log_slots, double a, double b) {
    Message m(log_slots);
    for (std::uint64_t j = 0; j < m.getSize(); ++j) {
        const double t = static_cast<double>(j);
        m[j] = C(0.9 * std::cos(a * t + b), 0.9 * std::sin(b * t + a));
    }
    return {m};
}

// A product of four polynomials saved by the release before the count rule
// loads as it was and decrypts to (x y) z as it is, after each
// relinearisation and after the rescale.
TEST(GeneralTensorTest, AFourPolynomialFileOfAnEarlierReleaseReadsRight) {
    const auto ctx = makeContext(6, 3, 50, 40, 50, 1);
    std::array<int, 64> coefficients = kEarlierProductSecret;
    int *const data = coefficients.data();
    SchemeKeys<EncryptionType::RLWE> keys(ctx);
    keys.key = SecretKeyBase<EncryptionType::RLWE>(ctx, data);
    KeyPack pack(ctx);
    KeyGenerator(ctx, keys.key, pack).genMultKey();
    const HomEvaluator ev(ctx, pack);

    std::string bytes;
    for (std::size_t i = 0; i + 1 < kEarlierProductRecord.size(); i += 2)
        bytes.push_back(static_cast<char>(
            std::stoi(std::string(kEarlierProductRecord.substr(i, 2)), nullptr, 16)));
    std::istringstream in(bytes);
    Ct ct(ctx, false, true);
    ct.load(in);
    ASSERT_EQ(ct.getNumPoly(), 4u);
    EXPECT_EQ(ct.getLevel(), 1u);
    EXPECT_EQ(ct.getRescaleCounter(), 1);
    const std::uint64_t slots = getLogFullSlots(ctx);
    const Messages want =
        times(times(earlierProductMessage(slots, 0.3, 0.1), earlierProductMessage(slots, 0.7, 0.5)),
              earlierProductMessage(slots, 1.1, 0.2));
    std::vector<double> errors = {largestSlotError(keys.decrypt(ct), want)};
    for (std::uint64_t n = 3; n >= 2; --n) {
        ev.relinearize(ct, ct);
        ASSERT_EQ(ct.getNumPoly(), n);
        errors.push_back(largestSlotError(keys.decrypt(ct), want));
    }
    ev.rescale(ct);
    EXPECT_EQ(ct.getLevel(), 0u);
    errors.push_back(largestSlotError(keys.decrypt(ct), want));
    for (const double error : errors)
        EXPECT_LT(error, 0x1p-20);
    // Saved again, the record is the one it was read from.
    std::ostringstream again;
    Ct reread(ctx, false, true);
    std::istringstream in2(bytes);
    reread.load(in2);
    reread.save(again);
    EXPECT_EQ(again.str(), bytes);
}

} // namespace
} // namespace Quelt::test::general_tensor
