#pragma once

#include "Quelt/Ciphertext.hpp"
#include "Quelt/EncryptionType.hpp"
#include "Quelt/KeyPack.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quelt {

class Bx;
class RingSwitchKey;
class ContextContent;
class HomEvaluatorImpl;
class Message;
class Plaintext;

namespace detail {
struct HomEvaluatorAccess;
}

// Typical use (keys from a KeyGenerator, see there):
//
//   const HomEvaluator eval(ctx, pack);
//   eval.mult(a, b, out);         // relinearised and rescaled: one level down
//   eval.add(out, c, out);        // the higher operand is brought down first
//   eval.mult(out, 0.5, out);     // a constant that is not an integer: a level
//   eval.multInteger(out, 3, out);      // exact, no level
//   eval.leftRotate(out, 1, out); // slot i + 1 to slot i (rotation key 1)
//   eval.multWithoutRescale(a, b, t);   // the product in two steps: the
//   eval.rescale(t);                    // rescale counter records the owed
//                                       // division until rescale pays it
//
// Every rescale divides by a prime of the chain and costs one level; at level
// 0 products are refused ("The level of the operand is zero"): bootstrap
// before (Bootstrapper). The evaluator computes on Messages as well, with the
// same calls: the plain reference of an encrypted computation.

// Arithmetic on the ciphertexts (and plain data) of one context, with the
// evaluation keys of a key pack. Copies share one implementation; every
// operation is const and keeps no state, so threads may share an evaluator
// as long as they write to different outputs.
//
// Operands: ciphertexts of the ring scheme (RLWE), module ciphertexts (MLWE)
// and multi-secret ciphertexts (MSRLWE), messages, plaintexts and complex
// constants. Every operation writes its result into `out`, which may be one
// of the inputs. Its checks run, in the order listed, before `out` is
// written, also for the compound operations (mult by a constant that is not
// a Gaussian integer, by a message or by a plaintext; levelDown; add and sub
// of ciphertexts at different levels): a refused operation leaves `out` as
// it was.
//
// Shared rules:
// - Rescale counter: a product made without rescaling raises it by one;
//   rescale divides by the top prime of the level and lowers it by one.
//   Besides the messages listed, setting a counter above the output's level
//   (other than level 0) throws "Rescale counter should be less than or
//   equal to the level", checked before the output is written. Every
//   operation on a ciphertext or plaintext that owes rescalings either
//   computes at its scale or refuses it. Computed: sums and differences
//   (also with constants, messages and plaintexts, which are encoded at its
//   level and counter), negation, integer and imaginary-unit products,
//   rotations, conjugation, key switches and killImag keep the counter;
//   multWithoutRescale by a constant (scaled to the counter) and
//   inverseRescale raise it, rescale lowers it. Refused ("The Operand should
//   have rescale counter zero", or "The Operands should have rescale counter
//   zero" where two operands are checked): mult by a constant, message or
//   plaintext, multWithoutRescale by a plaintext, every product of two
//   ciphertexts (tensor included, whose message goes on to say to rescale
//   the factors first), levelDown, levelDownOne, the sums that
//   align levels through levelDown, inner products and the products of Bx
//   lists with plaintexts.
// - Two ciphertexts combined must agree, in this order, in log slot count
//   ("Two operands have different logSlots"), rescale counter ("Two
//   operands have different RescaleCounter"), device ("Two operands are in
//   different devices") and encoding type ("Two operands are encoding
//   messages in different way"); a ciphertext and a plaintext in the first
//   three, a ciphertext and a message in log slots and device.
// - Operations that need slot encoding throw "The operand have to encode the
//   message on its slots" for a coefficient-encoded ciphertext.
// - Constants are encoded at the ciphertext's level and rescale counter
//   (the real part alone when the imaginary part is 0.0). A part that is not
//   finite, or whose scaled magnitude (|part| 2^sf[level - r], r the
//   counter) reaches 2^128, throws "[Modulus] makeInteger: the scaled value
//   must be finite and below 2^128" (on FX, add(ct, 1e30)); a part whose
//   scaled magnitude lies below 2^128 but exceeds what the decoder reads
//   back at level - r (half of q_0 at level 0, of q_0 q_1 above) throws
//   "[encodeConst] The scaled constant exceeds what the decoder recovers at
//   its level (q_0 / 2 at level 0, q_0 q_1 / 2 above)" (on FX, add(ct,
//   1e20)). Both are refused before the output changes.
// - The landing rule: products land on the default scale of the level
//   below. With sf = getDefaultScaleFactorList(ctx) and q =
//   getPrimeList(ctx), a product at level l, rescaled by q_l, must carry
//   2^sf[l-1]. Two operands at the default scale of level l give 2 sf[l] -
//   log2(q_l): sf[l-1] on custom contexts and wherever a preset's primes
//   keep one rounded size, elsewhere d bits above it, d an integer
//   (docs/presets.md lists the "product levels" where d <= 0 up to the
//   encryption level). So a constant, a message, or a plaintext the
//   evaluator encodes again is encoded at the landing scale 2^t, t =
//   getLandingScaleFactor(ctx, l) = sf[l] - d (d = 0: the default scale), at
//   every level. A product of two ciphertexts (mult, square,
//   multWithoutRescale, tensor of counter-0 operands) with d < 0 is
//   multiplied by 2^-d, exactly, before its rescale; with d > 0 it is
//   refused after the other checks, before out is written: "[<operation>]
//   The product at level <l> would land <d> bits above the default scale of
//   level <l - 1>; products on <preset> hold from level <lo> up to the
//   encryption level <E>" (or "... hold on no level up to the encryption
//   level <E>").
// - Owed rescalings: an operand with rescale counter r at level l is read
//   at level l - r; a constant product without rescale on it (also
//   killImag's 1/2, and the same on plaintexts) is encoded at the landing
//   scale of level l - r, so that once all r + 1 rescalings are paid the
//   result has the default scale of level l - r - 1.
// - Where the level a product lands on (or the product's own level) has no
//   default scale (the outsourcing companions below their encryption level,
//   where only bootstrapping computes), every product is refused before out
//   is written: "[<operation>] The product at level <l> cannot land on a
//   default scale: level <k> has none; products on <preset> hold on no
//   level up to the encryption level <E>".
// - Plaintext scales: a plaintext carries the scale it was encoded at
//   (Plaintext.hpp): the default one, 2^sf[l - r] (EnDecoder::encode, a
//   decryption), or 2^s from EnDecoder::encodeWithScale and the custom-level
//   encodings, kept by copies, files, levelDrop (which keeps the encoded
//   integer) and, times the ratio of the defaults, by the constant products
//   of plaintexts. Every operation reads it:
//   - Products taken as they are (multWithoutRescale, innerProduct,
//     innerProductMSRLWE, matmul, the plaintext form of blockMatMul1DBSGS,
//     products of two plaintexts) land by the plaintext's distance from the
//     landing scale t: s = t lands; s = t - k, k a whole number, is made up
//     by 2^k, exactly, before the rescale (a default plaintext where d < 0
//     is such a one); any other s is refused: a default plaintext (d > 0)
//     with the ciphertext message above followed by "; <advice>", another
//     with "[<operation>] The product at level <l> with a plaintext at the
//     scale 2^<s> would land <x> bits above (below) the default scale of
//     level <l - 1>; <advice>", where <advice> is "a plaintext for a product
//     at level <l> takes the scale 2^<t> (getLandingScaleFactor) or a whole
//     number of bits below it; mult encodes any other plaintext again at
//     that scale" (without the last clause for two plaintexts). Scales print
//     as the shortest decimal that reads back as the same number, so that
//     std::exp2 of the printed t passed to encodeWithScale lands; gaps with
//     four significant digits, more where those would show a whole number.
//     A product of two plaintexts lands by the sum of both distances.
//   - mult takes a plaintext that lands as it is; any other (another level,
//     a scale that lands nowhere, a default one where d > 0, one moved by
//     levelDrop) it decodes at its scale and encodes again at ct's level at
//     the landing scale, so mult by a plaintext lands wherever the level has
//     a scale to land on.
//   - Sums bring the plaintext to the other operand's scale exactly: a
//     ciphertext carries the default scale of the level it is read at, and a
//     plaintext k whole bits below it is multiplied by 2^k first; one above
//     it or a fraction of a bit off is refused, before out is written:
//     "[add] The plaintext's scale 2^<s> lies <x> bits above (below) the
//     ciphertext's, 2^<c> (the default scale of level <l - r>); a sum takes
//     a plaintext at that scale or a whole number of bits below it
//     (EnDecoder::encode at the ciphertext's level and rescale counter)"
//     ("[sub] ..." likewise). Two plaintexts meet at the higher of their
//     scales, the lower operand made up by the power of two between them;
//     other distances are refused: "[add] The second plaintext's scale
//     2^<b> lies <x> bits above (below) the first plaintext's, 2^<a>; a sum
//     takes plaintexts at one scale or a whole number of bits apart". A
//     constant added to a plaintext goes in at that plaintext's scale.
//   - A plaintext moved between rings (RingPacker's conversions) keeps its
//     scale; a plaintext encoded again (relevel, and the sums and products
//     with a plaintext of another level) is read at its scale and takes the
//     default one of its new level.
//   - Bx products (innerProductBx, frobeniusAndInnerProductBx,
//     multWithoutRescale of a Bx) take the plaintext's integer as it is: a
//     polynomial list carries no scale, and the landing rule applies to the
//     ciphertext the list goes back into.
// - Failures of the encoders and of the polynomial arithmetic pass through.
class HomEvaluator {
public:
    // Kept for callers that spell the word types through the class; the
    // signatures below use the std:: names.
    using u64 = std::uint64_t;
    using i64 = std::int64_t;
    using Complex = std::complex<double>;
    using CiphertextMLWE = CiphertextBase<EncryptionType::MLWE>;
    using Ciphertext = CiphertextBase<EncryptionType::RLWE>;
    using CiphertextMSRLWE = CiphertextBase<EncryptionType::MSRLWE>;

    // With an empty key pack; with a key pack on the key directory
    // keyDirPath (its checks: "Cannot find path <keyDirPath>", with what the
    // folder must hold when it exists without "PK", see KeyPack); or sharing the
    // store of keyPack. Each loads the multiplication key from the key
    // directory when the pack has one and does not hold the key yet. A pack
    // made over a context that does not agree with `context` on the degree,
    // the transform types, every prime of the chain (temporary ones included)
    // and the number of secrets throws "[HomEvaluator] The key pack does not
    // match the context of the HomEvaluator" (followed by ": the transform
    // type differs" or ": the secret count differs (<pack's> and
    // <context's>)" when the chains agree).
    explicit HomEvaluator(const std::shared_ptr<ContextContent> &context);
    HomEvaluator(const std::shared_ptr<ContextContent> &context, const std::string &keyDirPath);
    HomEvaluator(const std::shared_ptr<ContextContent> &context, const KeyPack &keyPack);

    // Operand checks. Every operation on ciphertexts or plaintexts refuses,
    // before it writes, right after its slot-encoding check where it has one:
    // - a ring ciphertext of fewer than two polynomials, or a module
    //   ciphertext of another count than its rank + 1 (see
    //   Quelt/Ciphertext.hpp):
    //   "[<operation>] The <operand> holds <n> polynomials, which a ring
    //   ciphertext never holds (2 or more)" ("... which a module ciphertext
    //   of rank <k> never holds (<k + 1>)"). A ring ciphertext of more than
    //   two polynomials (an unrelinearised product) is taken by the
    //   operations that read every polynomial alike: sums, negation, products
    //   by constants, messages and plaintexts, levels, rescaling,
    //   switchContext, tensor and relinearize; the key switches, the products
    //   of two ciphertexts and innerProduct refuse it with their own count
    //   message, which says to relinearize it first: "Size should be 2.
    //   Relinearize the product first: HomEvaluator::relinearize brings it to
    //   two polynomials, one call per polynomial above two." (the products:
    //   "Size > 2 is not supported yet. Relinearize the product first: ...");
    // - an operand made in a context that does not agree with this
    //   evaluator's on the levels it uses (another degree, transform or
    //   primes, or another scale factor at one of the levels 0..level, which
    //   would change the value its message is read at), or whose residues
    //   are not over this evaluator's ring and primes on the limbs it uses:
    //   "[<operation>] The <operand> does not match the context of the
    //   HomEvaluator", followed by ": the transform type differs" or ": the
    //   scale of level <l> differs (2^<a> and 2^<b>)" (the operand's first)
    //   when the degree and the primes agree;
    // - where the operation multiplies in the NTT slots or permutes them
    //   (products with ciphertexts, plaintexts or messages, relinearize,
    //   innerProduct, rotations, conjugation, killImag, rotSum, the sum of a
    //   ciphertext and a message), an operand in coefficient form (from
    //   backwardNTT, switchKey with ntt_body false, encodeWithoutNTT):
    //   "[<operation>] The <operand> is in coefficient form; the operation
    //   needs NTT form";
    // - in a sum of two ciphertexts, of a ciphertext and a plaintext, or of
    //   two plaintexts, operands in different forms: "[<operation>] The
    //   <second> is in <form> form, the <first> in <form> form";
    // - where the operation switches a ring ciphertext with keys of this
    //   evaluator's context (leftRotate and rightRotate, hoisted ones
    //   included, rotSum, leftRotateReduce and rightRotateReduce, conjugate,
    //   killImag, switchKey, relinearize, and mult, multWithoutRescale and
    //   square of two ciphertexts), a context of more than one secret: its
    //   keys switch a mask into one body per secret, which the single body of
    //   a ring ciphertext does not stand for, whatever context the ring
    //   ciphertext was made in: "[<operation>] The <operand> does not match
    //   the context of the HomEvaluator: the secret count differs (1 and
    //   <s>); use <form> on a multi-secret ciphertext of its secrets" (form:
    //   leftRotateMSRLWE for the rotations, rotSumMSRLWE for rotSum and
    //   rotate-reduce, conjugateMSRLWE for conjugate and killImag,
    //   switchKeyMSRLWE for switchKey), and for relinearize and the products
    //   "...; multi-secret ciphertexts are multiplied only by constants,
    //   messages and plaintexts". It follows the operand's context and form
    //   checks (and "Size should be 2. ..."), whatever the rotation amount;
    //   operations that switch no key (sums, products with constants,
    //   messages and plaintexts, levels, tensor) keep computing.
    // <operand> is "ciphertext", "plaintext", "first ciphertext", ...
    // Operations that work on either form (sums with constants, products
    // with real constants and integers, levels, switchKey, convertToHalfDeg)
    // keep the operand's form. A product with a constant whose imaginary
    // part is not 0 (and multImagUnit) multiplies the NTT slots: it refuses
    // the coefficient form with the message above.

    // out = -ct, metadata of ct. No checks besides the operand checks.
    void negate(const Ciphertext &ct, Ciphertext &out) const;
    void negate(const CiphertextMLWE &ct, CiphertextMLWE &out) const;

    // out = a + b (sub: a - b). sub first throws "The operands have to encode
    // the message on its slots" when either is coefficient-encoded. At equal
    // levels: the two-ciphertext checks, then out has max(n_a, n_b)
    // polynomials (those only the longer operand has are copied, negated when
    // they come from b in a subtraction) and a's metadata. At different
    // levels: "Cannot add different level modUp-ed ciphertexts" ("Cannot sub
    // ...") when either is in the mod-up state; otherwise the higher operand
    // is brought down by levelDown (with its messages) first.
    // Multi-secret operands (bodies first, the mask last) meet body by body:
    // operands of contexts with different numbers of secrets throw "[add]
    // The operands belong to contexts of different numbers of secrets (<a>
    // and <b>)" (also when the one of more secrets is short and carries no
    // more bodies than the other), and one with more bodies than its context
    // has secrets "[add] A ciphertext carries more bodies than its context
    // has secrets". The sum is a ciphertext of a's context and takes no key,
    // so the evaluator's own number of secrets is not compared. When
    // one carries fewer bodies than the other (a short ciphertext, as SStoMS
    // of fewer inputs than secrets makes), the sum carries the bodies both
    // carry, in order, and the sum of the masks last: a body of the longer
    // operand alone would need the shorter one's body for that secret.
    void add(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const;
    void add(const CiphertextMLWE &a, const CiphertextMLWE &b, CiphertextMLWE &out) const;
    void add(const CiphertextMSRLWE &a, const CiphertextMSRLWE &b, CiphertextMSRLWE &out) const;
    void sub(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const;
    void sub(const CiphertextMLWE &a, const CiphertextMLWE &b, CiphertextMLWE &out) const;

    // Plain data added to (subtracted from) polynomial 0; the others copied.
    // A constant: the slot-encoding check, then the constant's encoding. A
    // message: the slot-encoding check, the message checks, then its encoding
    // at ct's level and counter. A plaintext: the slot-encoding check (not in
    // sub), the plaintext checks; a plaintext at another level is decoded at
    // its scale and encoded again at ct's level and counter; one at ct's
    // level is brought to ct's scale by the sum rule of the shared rules
    // (made up exactly by 2^k, or refused as "[add] The plaintext's scale
    // ...").
    void add(const Ciphertext &ct, const Complex &c, Ciphertext &out) const;
    void add(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const;
    void add(const Ciphertext &ct, const Message &msg, Ciphertext &out) const;
    void add(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const;
    void add(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const;
    void add(const CiphertextMLWE &ct, const Plaintext &ptxt, CiphertextMLWE &out) const;
    void sub(const Ciphertext &ct, const Complex &c, Ciphertext &out) const;
    void sub(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const;
    void sub(const Ciphertext &ct, const Message &msg, Ciphertext &out) const;
    void sub(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const;
    void sub(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const;
    void sub(const CiphertextMLWE &ct, const Plaintext &ptxt, CiphertextMLWE &out) const;

    // out = c ct. Throws the slot-encoding message, then "The Operand should
    // have rescale counter zero" for a counter other than 0. When both parts
    // of c lie within 1e-8 of integers R and I (rounded halves away from
    // zero) and R + I i is not 0 (or c is 0 itself), the product is exact and
    // keeps level and counter (level 0 included); R or I outside the signed
    // 64-bit range throws "[mult] The rounded constant is outside the range
    // of long". Otherwise (a nonzero constant that rounds to 0 included)
    // level 0 throws "The level of the operand is zero", and the result is
    // multWithoutRescale followed by rescale: one level lower, counter 0, on
    // that level's default scale (c encoded at the landing scale).
    void mult(const Ciphertext &ct, const Complex &c, Ciphertext &out) const;
    void mult(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const;

    // out = ct times the message (plaintext) encoded at ct's level with
    // counter 0, rescaled: one level lower, counter 0. Throws the slot
    // message; "The level of the operand is zero" (ct's level, or the
    // plaintext's); "The Operand should have rescale counter zero" (message)
    // or "The Operands should have rescale counter zero" (plaintext, either
    // counter); then the plaintext checks. A message, and a plaintext that
    // does not land as it is (another level, or a scale that lands nowhere:
    // decoded at the scale it carries), is encoded at ct's level at the
    // landing scale; a plaintext that lands is taken as it is, made up
    // exactly where it lies whole bits below the landing scale. The result
    // has the default scale of its level; a level without a scale to land on
    // is refused as the shared rules say.
    void mult(const Ciphertext &ct, const Message &msg, Ciphertext &out) const;
    void mult(const CiphertextMLWE &ct, const Message &msg, CiphertextMLWE &out) const;
    void mult(const CiphertextMSRLWE &ct, const Message &msg, CiphertextMSRLWE &out) const;
    void mult(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const;
    void mult(const CiphertextMLWE &ct, const Plaintext &ptxt, CiphertextMLWE &out) const;
    void mult(const CiphertextMSRLWE &ct, const Plaintext &ptxt, CiphertextMSRLWE &out) const;

    // out = ct times i (a product by the NTT image of X^(N/2)), exact, same
    // level and counter. Throws the slot message, then the operand checks
    // (the coefficient form is refused).
    void multImagUnit(const Ciphertext &ct, Ciphertext &out) const;
    void multImagUnit(const CiphertextMLWE &ct, CiphertextMLWE &out) const;

    // out = k ct, exact, with ct's level, counter and encoding: a copy for
    // k = 1, the negation for k = -1. The operand checks only.
    void multInteger(const Ciphertext &ct, std::int64_t k, Ciphertext &out) const;
    void multInteger(const CiphertextMLWE &ct, std::int64_t k, CiphertextMLWE &out) const;
    void multInteger(const CiphertextMSRLWE &ct, std::int64_t k, CiphertextMSRLWE &out) const;

    // out = ct times c encoded at ct's level at the landing scale of level
    // level - r (r ct's counter; 2^sf[level - r] where that level is a
    // product level), without a prime factor: the product carries the scale
    // of counter r + 1, which out takes, and once its r + 1 rescalings are
    // paid it has the default scale of level level - r - 1. Throws the slot
    // message, the operand checks, "The level of the operand is zero", the
    // counter message, then the refusal of a level without a scale to land
    // on ("[multWithoutRescale] The product at level <level - r> cannot land
    // ...").
    void multWithoutRescale(const Ciphertext &ct, const Complex &c, Ciphertext &out) const;
    void multWithoutRescale(const CiphertextMLWE &ct, const Complex &c, CiphertextMLWE &out) const;
    // out = ct times the plaintext (NTT slots), counter 1. Throws the slot
    // message, the operand checks, "The Operands should have rescale
    // counter zero", the plaintext checks, then "[multWithoutRescale]
    // The plaintext is below the level of the ciphertext" and
    // "[multWithoutRescale] The plaintext is above the level of the
    // ciphertext with another scale": a plaintext above ct's level serves
    // only when its level has the scale factor of ct's (mult encodes a
    // plaintext of another level again at ct's level instead); then the
    // plaintext rule of the shared rules for products taken as they are
    // ("[multWithoutRescale] ...", with the scale that lands): once rescaled,
    // the result has the default scale of the level below.
    void multWithoutRescale(const Ciphertext &ct, const Plaintext &ptxt, Ciphertext &out) const;
    void multWithoutRescale(const CiphertextMLWE &ct, const Plaintext &ptxt,
                            CiphertextMLWE &out) const;
    void multWithoutRescale(const CiphertextMSRLWE &ct, const Plaintext &ptxt,
                            CiphertextMSRLWE &out) const;

    // Divides ct by the top prime of its level, in place: level and counter
    // one lower. Throws the slot message, "The level of the operand is zero",
    // then "[rescale] Rescale Counter of the Ciphertext is zero or less".
    void rescale(Ciphertext &ct) const;
    void rescale(CiphertextMLWE &ct) const;
    void rescale(CiphertextMSRLWE &ct) const;

    // Raises ct one level, multiplying it by the new prime: level and counter
    // one higher, in place. Throws the slot message, then "[inverseRescale]
    // Cannot inverseRescale when the level is greater than or equal to the
    // maximum level" at chain length - 1.
    void inverseRescale(Ciphertext &ct) const;

    // out = ct at level `level` with the default scale of that level. Throws
    // "[level down] target level is greater than level of Ciphertext.", the
    // slot message, "The Operand should have rescale counter zero", then
    // "[ScaleFactors] The scale factor for given level is not valid" for a
    // level above the target without a scale. The same level gives a copy.
    void levelDown(const Ciphertext &ct, std::uint64_t level, Ciphertext &out) const;
    void levelDown(const CiphertextMLWE &ct, std::uint64_t level, CiphertextMLWE &out) const;

    // multWithoutRescale by 1.0 (at the landing scale), then rescale: one
    // level lower, on its default scale. Throws the slot message, "The level
    // of the operand is zero", "The Operand should have rescale counter
    // zero", then the refusal of a level without a scale to land on
    // ("[levelDownOne] The product at level ... cannot land ...").
    void levelDownOne(const Ciphertext &ct, Ciphertext &out) const;
    void levelDownOne(const CiphertextMLWE &ct, CiphertextMLWE &out) const;
    void levelDownOne(const CiphertextMSRLWE &ct, CiphertextMSRLWE &out) const;

    // Every level-0 coefficient c (coefficient form) becomes round(q_0
    // round(c 2^s / q_0) / 2^s), in place. Every polynomial is checked first:
    // "Level should be zero", "Polynomial should not be in NTT form"; then s
    // must lie in 1 .. 64.
    void discretize(Ciphertext &ct, std::uint64_t s) const;

    // out (of another context of the same degree, first prime t) gets ct's
    // polynomial count, level 0, ct's device and metadata, with every level-0
    // coefficient c mapped to round(c t / q_0) mod t. Throws, before out is
    // changed, "[baseModulusSwitch] The degrees of the two contexts are
    // different.", then the level-0 and coefficient-form messages of
    // discretize.
    void baseModulusSwitch(const Ciphertext &ct, Ciphertext &out) const;

    // out = ct in out's context. Throws, before out is changed, the messages
    // of the ciphertext's context-changing copy ("The level of input
    // ciphertext does not fit in current context", ..., "[setContext] Input
    // context is not compatible with the ciphertext." when the primes 0 ..
    // level of the two contexts differ, with " The scale of level <l>
    // differs (2^<a> and 2^<b>)." when a scale factor of those levels does).
    void switchContext(const Ciphertext &ct, Ciphertext &out) const;

    // No host implementation: always throws "Cannot support the function
    // 'modReduct' in the current build configuration".
    void modReduct(Ciphertext &ct) const;

    // ==== Products of ring ciphertexts, and operations on plain data ====

    // out = a (x) b: n_a + n_b - 1 polynomials decrypting to the product
    // (three for two ciphertexts of two; a factor may itself be an
    // unrelinearised product), counter 1, a's log slots. Throws "The operands
    // have to encode the message on its slots", the operand checks,
    // "Operands have different levels. Unlike mult, tensor does not align
    // levels: HomEvaluator::levelDown brings the higher factor down to the
    // other's level.", "Two operands have different logSlots", "The Operands
    // should have rescale counter zero. Rescale the factors first:
    // HomEvaluator::rescale brings a counter to zero, one call per owed
    // rescaling." unless both counters are 0 (no counter stands for the
    // scale of a product with a factor that owes rescalings), then above
    // level 0 the landing rule: relinearised and rescaled, the product has
    // the default scale of the level below.
    void tensor(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const;
    // out = in with its last polynomial switched by the multiplication key
    // and added to the two before it: one polynomial fewer (two from the
    // three of a product of two ciphertexts; a longer product takes one call
    // per polynomial above two), same level, counter and log slots. Throws
    // "The operand have to encode the message on its slots",
    // "[relinearize] the length of the input ciphertext should be >= 3.",
    // then "Failed to load the multiplication key" when the key pack holds no
    // multiplication key and its key directory none either, going on with
    // the call that makes the key and where the pack looked: ". Generate it
    // with KeyGenerator::genMultKey(); the key pack holds none and its key
    // directory has no file <dir>/PK/MultKey.bin." ("... and has no key
    // directory." without one). A key file that is there and cannot be used
    // is named with why, as the key pack names it (Quelt/KeyPack.hpp). Every
    // product that relinearises (multWithoutRescale, mult, square, and the
    // products of polynomial evaluation and bootstrapping) refuses alike,
    // before its output changes.
    void relinearize(const Ciphertext &in, Ciphertext &out) const;
    // out = a x b relinearised, unrescaled: same level, counter 1. Throws "Size
    // > 2 is not supported yet. Relinearize the product first:
    // HomEvaluator::relinearize brings it to two polynomials, one call per
    // polynomial above two." when either has more than two polynomials, the
    // slot-encoding message, "Operands have different levels.", "The level of
    // the operand is zero", "The Operands should have rescale counter zero",
    // "Two operands have different logSlots", the landing rule (rescaled, the
    // product has the default scale of the level below), then the key
    // message.
    void multWithoutRescale(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const;
    // out = a x b, rescaled: one level below the lower operand, counter 0, on
    // that level's default scale; the higher operand is first brought down by
    // levelDown. Throws the slot-encoding message, "The level of the operand
    // is zero", "The Operands should have rescale counter zero", then those of
    // multWithoutRescale.
    void mult(const Ciphertext &a, const Ciphertext &b, Ciphertext &out) const;
    // out = a x a, rescaled; the checks of multWithoutRescale.
    void square(const Ciphertext &a, Ciphertext &out) const;

    // Messages, slot by slot over the first operand's slots (std::complex
    // arithmetic). Two messages must agree in slot count ("Two operands have
    // different logSlots") and device ("Two operands are in different
    // devices"). out takes the operand's device and slot count first; an
    // operand on an accelerator throws "Message that is GPU-allocated is not
    // supported.".
    void negate(const Message &m, Message &out) const;
    void add(const Message &m, const Complex &c, Message &out) const;
    void add(const Message &a, const Message &b, Message &out) const;
    void sub(const Message &m, const Complex &c, Message &out) const;
    void sub(const Message &a, const Message &b, Message &out) const;
    void mult(const Message &m, const Complex &c, Message &out) const;
    void mult(const Message &a, const Message &b, Message &out) const;
    void square(const Message &m, Message &out) const;
    void multImagUnit(const Message &m, Message &out) const;
    void conjugate(const Message &m, Message &out) const;

    // Plaintexts, with the residue arithmetic, levels and counters of
    // ciphertexts; levels are never aligned. Two plaintexts: "Operands have
    // different levels." (add, sub), then log slots, "Two operands have
    // different RescaleCounter", devices. Constants are encoded at the
    // plaintext's level and counter (sums: at the plaintext's scale;
    // products: at the scale of its level less its counter, as for
    // ciphertexts); the constant encoder refuses a part that is not finite
    // or not decodable. Two plaintexts are summed at the higher of their
    // scales, or refused, by the sum rule of the shared rules; negation,
    // integer and imaginary-unit products, rotations and conjugation keep
    // the plaintext's scale.
    void negate(const Plaintext &p, Plaintext &out) const;
    void add(const Plaintext &p, const Complex &c, Plaintext &out) const;
    void add(const Plaintext &a, const Plaintext &b, Plaintext &out) const;
    void sub(const Plaintext &p, const Complex &c, Plaintext &out) const;
    void sub(const Plaintext &a, const Plaintext &b, Plaintext &out) const;
    // Counter + 1 ("The level of the operand is zero" at level 0), the
    // constant encoded as for ciphertexts, at the landing scale of the level
    // p is read at (its level less its counter). mult adds "The Operand
    // should have rescale counter zero" and rescales: every constant costs a
    // level. A plaintext at a scale of its own keeps its ratio to the
    // default scale.
    void multWithoutRescale(const Plaintext &p, const Complex &c, Plaintext &out) const;
    void mult(const Plaintext &p, const Complex &c, Plaintext &out) const;
    // Slot products: "The level of the operand is zero", "Operands have
    // different levels.", "The Operands should have rescale counter zero",
    // the two-plaintext checks, then the landing rule with the plaintexts'
    // scales (the plaintext rule of the shared rules, by the sum of both
    // distances from the default); counter 1, on the default scale once
    // rescaled, and mult and square rescale.
    void multWithoutRescale(const Plaintext &a, const Plaintext &b, Plaintext &out) const;
    void mult(const Plaintext &a, const Plaintext &b, Plaintext &out) const;
    void square(const Plaintext &p, Plaintext &out) const;
    void multImagUnit(const Plaintext &p, Plaintext &out) const;
    void multInteger(const Plaintext &p, std::int64_t k, Plaintext &out) const;
    // In place. rescale: "The level of the operand is zero", "[rescale]
    // Rescale Counter of the Plaintext is zero or less". inverseRescale:
    // "[inverseRescale] Cannot inverseRescale when the level is greater than
    // or equal to the maximum level".
    void rescale(Plaintext &p) const;
    void inverseRescale(Plaintext &p) const;
    // Decoded (at p's scale) and encoded again at `level` with p's counter,
    // at the default scale. Throws
    // "[relevel] target_level too big" above chain length - 1 and "Rescale
    // counter should be less than or equal to the level" when the counter
    // exceeds the target level; out is unchanged then.
    void relevel(const Plaintext &p, std::uint64_t level, Plaintext &out) const;
    void conjugate(const Plaintext &p, Plaintext &out) const;

    // The polynomial lists of Bx handles: the prime-wise sum (the longer
    // list's tail copied), and the product of every polynomial with the
    // plaintext over the limbs it holds, temporary ones included. A handle
    // without a list throws "[Bx] The handle holds no polynomial list.".
    // Then the operand checks above (operands "first Bx", "second Bx", "Bx",
    // "plaintext"): the sum takes two lists in one form at one level
    // ("Operands have different levels."), the product a list and a
    // plaintext in NTT form, the plaintext with counter 0 ("The Operands
    // should have rescale counter zero") at the list's level or above it
    // with the same scale factor ("[multWithoutRescale] The plaintext is
    // below the level of the Bx", "[multWithoutRescale] The plaintext is
    // above the level of the Bx with another scale"). Lists at different
    // levels are not aligned (a list holds no scale to bring down): bring
    // the ciphertexts they come from to one level first. For the same
    // reason the product takes the plaintext as it is: the landing rule
    // applies to the ciphertext the list goes back into.
    void add(const Bx &a, const Bx &b, Bx &out) const;
    void multWithoutRescale(const Bx &a, const Plaintext &p, Bx &out) const;

    // ---- Rotations and conjugation --------------------------------------------
    // The refusals for a key the pack cannot give ("Failed to load the left
    // rotation key for index <idx>", "Failed to load the conjugation key")
    // go on with the call that makes the key and where the pack looked:
    // ". Generate it with KeyGenerator::genLeftRotKey(<idx>); the key pack
    // holds none and its key directory has no file <dir>/PK/RotKey<idx>.bin."
    // (genConjKey() and ConjKey.bin; "... and has no key directory." without
    // one; "the key pack holds it with too few digits" for a key cut by
    // minimal key load; "... the file <path> holds too few digits." for a
    // key file of a cut key). A key file that is there and cannot be used is
    // named with why, as the key pack names it (Quelt/KeyPack.hpp), by every
    // entry that reads it: single, right and hoisted rotations,
    // rotate-reduce, rotSum, the steps of a route, the multi-secret
    // rotations (lazy and light ones included) and the conjugations
    // (conjugate, conjugateMSRLWE, killImag): "... the key pack holds none
    // and the file <path> is cut short (Failed to read 15360 bytes from
    // input stream! Read 10791).", "... holds a key of 2 secrets; this
    // context has 1." (a key directory of a multi-secret copy of the
    // context, which has the same identity hash), "... cannot be opened: it
    // is a directory.", "... cannot be read (<the reader's message>).". A
    // record of another kind, index or context gives the verifier's refusal,
    // "[Verifier::load] ... The file <path> holds the rotation key of index
    // 4, not of index 1.". Every refusal leaves the outputs as they were.
    // A single rotation amount is first reduced modulo the operand's slot
    // count (2^logSlots; a message's size), so that a ciphertext of 2^10
    // slots rotated by 1025 moves by 1 and by 1024 is copied. Left rotation
    // moves slot i + idx to slot i. Ciphertexts: two slot-encoded
    // polynomials ("Size should be 2. Relinearize the product first: ..."
    // for more); the rotation key for the ciphertext's digit count comes
    // from the key pack (loaded from its
    // directory on first use) or, when absent, the rotation runs through the
    // key pack's decomposition into held keys and key files; "Failed to load
    // the left rotation key for index <idx>" (a step's key file that cannot
    // be used, above; one the pack's table names and that is gone since the
    // table was built: "... and its key directory has no file <path>. The
    // route table names the file: KeyPack::computeRotationKeyDecomposition
    // builds it again over the keys there are."), "[Rotation Key] Rotation
    // key <idx> holds too few digits: <h> held, <d> needed" (a key cut by
    // minimal key load, with no file to read it whole from) and the key
    // pack's "[getRotKeyDecomposition] ..." report what is missing, naming
    // the key files of the key directory that no route may go through (a
    // directory or a pipe under a rotation key's name: "... The key
    // directory's file <dir>/PK/RotKey1.bin is left out of the routes as it
    // cannot be opened: it is a directory; a key file put in its place joins
    // them."). A key
    // that another thread stores meanwhile is used; a rotation through a
    // route runs on the held keys that came with its route, even when
    // another thread replaces the pack's keys meanwhile.
    void leftRotate(const Ciphertext &ct, std::uint64_t idx, Ciphertext &out) const;
    void rightRotate(const Ciphertext &ct, std::uint64_t idx, Ciphertext &out) const;
    void leftRotate(const Plaintext &p, std::uint64_t idx, Plaintext &out) const;
    void rightRotate(const Plaintext &p, std::uint64_t idx, Plaintext &out) const;
    void leftRotate(const Message &m, std::uint64_t idx, Message &out) const;
    void rightRotate(const Message &m, std::uint64_t idx, Message &out) const;
    // Every polynomial of the list rotated, without a key switch; the amount
    // is taken modulo N/2.
    void leftRotate(const Bx &in, std::uint64_t idx, Bx &out) const;
    // outs = ct rotated left by each of idxs (indices taken modulo N/2),
    // sharing one mod-up of the mask; outs is replaced by idxs.size()
    // results. "Failed to load the left rotation key for index <idx>" when a
    // key is missing (no route through other keys), before outs changes.
    void leftRotate(const Ciphertext &ct, const std::vector<std::uint64_t> &idxs,
                    std::vector<Ciphertext> &outs) const;
    // out = the sum over i of cts[i] rotated left by idxs[i] (indices taken
    // modulo N/2), with one division by P for the whole sum; out may be one
    // of cts. Throws "[rotSum] The list of ciphertexts is empty", the
    // operand checks, "Size should be 2. ...", "ctxt and rot_idx have
    // different size.", then brings terms above the lowest level down to it by
    // levelDown (with its messages) as add does, and throws "Failed to load
    // the left rotation key for index <idx>" (no route through other keys),
    // all before out changes.
    void rotSum(const std::vector<Ciphertext> &cts, const std::vector<std::uint64_t> &idxs,
                Ciphertext &out) const;
    // out = the sum over j < n of the operand rotated left (right) by
    // j * gap; n = 0 and n = 1 give a copy. Ciphertexts take about log2 n
    // rotations (and their keys); messages one rotation per term.
    void leftRotateReduce(const Ciphertext &ct, std::uint64_t gap, std::uint64_t n,
                          Ciphertext &out) const;
    void rightRotateReduce(const Ciphertext &ct, std::uint64_t gap, std::uint64_t n,
                           Ciphertext &out) const;
    void leftRotateReduce(const Message &m, std::uint64_t gap, std::uint64_t n, Message &out) const;
    void rightRotateReduce(const Message &m, std::uint64_t gap, std::uint64_t n,
                           Message &out) const;
    // out = the sum over i of the plaintext first[i] times cts[i], at the
    // ciphertexts' common level with rescale counter 1; out may be one of the
    // ciphertexts. Every term must be a two-polynomial, slot-encoded
    // ciphertext ("Size should be 2. ...", "The operand have to encode the
    // message on its slots") at one level ("Operands have different levels."),
    // agreeing with cts[0] in log slots, counter, device and encoding, with
    // plaintexts at that level or above it with the same scale factor
    // ("[innerProduct] A plaintext is below the level of the ciphertexts",
    // "[innerProduct] A plaintext is above the level of the ciphertexts with
    // another scale") and counters 0 ("The Operands should have rescale
    // counter zero"); an empty range is refused; then the plaintext rule of
    // the shared rules, term by term ("[innerProduct] ..."), so that the
    // rescaled sum has the default scale of the level below (terms made up
    // by different powers of two are made up in copies of their
    // plaintexts). All checks run before out changes.
    void innerProduct(std::vector<Plaintext>::const_iterator first,
                      std::vector<Plaintext>::const_iterator last,
                      std::vector<Ciphertext>::const_iterator cts, Ciphertext &out) const;
    // Plaintext-weighted sums of Bx lists (each bxs[i]'s list, copied) and of
    // the automorphisms X -> X^exponents[i] of in's list (odd exponents),
    // polynomial by polynomial; out takes the first list's length, level and
    // mod-up state. A plaintext with a counter other than 0 is refused ("The
    // Operands should have rescale counter zero"), and a plaintext or list
    // that lacks a limb of that shape ("[PrimeModuli] An inner product term
    // lacks a limb of the walk."); out changes only when the sum is made.
    void innerProductBx(std::vector<Plaintext>::const_iterator first,
                        std::vector<Plaintext>::const_iterator last,
                        std::vector<Bx>::const_iterator bxs, Bx &out) const;
    void frobeniusAndInnerProductBx(std::vector<Plaintext>::const_iterator first,
                                    std::vector<Plaintext>::const_iterator last, const Bx &in,
                                    Bx &out, const std::vector<std::uint64_t> &exponents) const;
    // One ciphertext: out = multWithoutRescale(cts[0], pt), with its landing
    // rule ("[multWithoutRescale] ..."). Two or more throw
    // "Cannot support the function 'rotMulAdd' in the current build
    // configuration" after the checks of multWithoutRescale, out unchanged;
    // an empty list is refused.
    void matmul(const std::vector<Ciphertext> &cts, const Plaintext &pt, Ciphertext &out) const;
    // Every slot conjugated with the conjugation key ("Failed to load the
    // conjugation key. Generate it with KeyGenerator::genConjKey(); ...",
    // also for a ConjKey.bin that cannot be used, above).
    void conjugate(const Ciphertext &ct, Ciphertext &out) const;
    // The real part of every slot, one level lower, with ct's counter (the
    // half is a constant product encoded as multWithoutRescale encodes one,
    // so that once the counter's rescalings are paid the result has the
    // default scale of its level). Refuses as multWithoutRescale by a
    // constant ("[killImag] The product at level ... cannot land ...").
    void killImag(const Ciphertext &ct, Ciphertext &out) const;
    // ct re-encrypted from the key's source secret to its target secret;
    // ntt_body false gives both polynomials in coefficient form. After the
    // operand checks and the size, a key made over a context that does not
    // agree with this evaluator's (degree, transform types, every prime,
    // number of secrets) throws "[switchKey] The key does not match the
    // context of the HomEvaluator" (what differs follows as above), and a key
    // that holds none (made by its constructor, never generated or loaded)
    // "[switchKey] The key holds no key: generate or load it first".
    void switchKey(const Ciphertext &ct, const RingSwitchKey &key, Ciphertext &out,
                   bool ntt_body) const;
    // The even-index coefficient part of ct, doubled, in the ring of half the
    // degree (out's context). Throws "Context of input ciphertext does not
    // match the context of HomEvaluator." and "The output ciphertext's degree
    // must be half the input ciphertext's degree.".
    void convertToHalfDeg(const Ciphertext &ct, Ciphertext &out) const;

    // ==== Multi-secret operations ====
    // A multi-secret ciphertext of k secrets holds its bodies first and the
    // shared mask last; it may carry fewer bodies than the context has
    // secrets, and k is then its polynomial count minus one. Only the mask is
    // key-switched, whatever k is, with this evaluator's keys: every key
    // switch (rotations, hoisted and lazy ones included, conjugation,
    // switchKeyMSRLWE, modDownBxAndSum) refuses, right after its
    // slot-encoding check, a ciphertext of a context with another number of
    // secrets: "[<operation>] The ciphertext does not match the context of
    // the HomEvaluator: the secret count differs (<ciphertext's> and
    // <evaluator's>)". An operation refused by the checks listed
    // leaves its outputs as they were (the light rotation has resized its
    // bx). Bx operands are unwrapped to their polynomial lists ("[Bx] The
    // handle holds no polynomial list." for a handle without one).

    // ax's polynomial 0 = the mask, bx's polynomial i = body i, deep copies;
    // the lists must already hold them ("[HomEvaluatorImpl/
    // splitMSRLWECiphertext] The output vectors hold fewer polynomials than
    // the mask and the bodies of the ciphertext"). combine puts them back
    // into ct, which keeps its context and metadata (the combine message
    // likewise).
    void splitMSRLWECiphertext(const CiphertextMSRLWE &ct, Bx &ax, Bx &bx) const;
    void combineMSRLWECiphertext(const Bx &ax, const Bx &bx, CiphertextMSRLWE &ct) const;
    // Slots of every secret rotated left by idx, reduced modulo ct's slot
    // count: the slot-encoding check, then the key for ct's digit count from
    // the key pack or its decomposition into held keys, with the messages of
    // the ring rotation.
    void leftRotateMSRLWE(const CiphertextMSRLWE &ct, std::uint64_t idx,
                          CiphertextMSRLWE &out) const;
    // Hoisted: outs is replaced by one rotation per index (indices taken
    // modulo N/2). The slot-encoding check, "[HomEvaluatorImpl/
    // leftRotateMSRLWE] Ctxt vec size should be <k + 1>", then "Failed to
    // load the left rotation key for index <idx>" (no route through other
    // keys).
    void leftRotateMSRLWE(const CiphertextMSRLWE &ct, const std::vector<std::uint64_t> &idxs,
                          std::vector<CiphertextMSRLWE> &outs) const;
    // The sum of cts[i] rotated left by idxs[i] (modulo N/2); out may be one
    // of cts. "[HomEvaluatorImpl/rotSumMSRLWE] The list of ciphertexts is
    // empty", the slot-encoding check, per term the operand checks and the
    // secret count (the keys switch the evaluator's secrets and the sum is a
    // ciphertext of its context: a term of a context of another number of
    // secrets throws "[rotSumMSRLWE] The ciphertext does not match the
    // context of the HomEvaluator: the secret count differs (<term's> and
    // <evaluator's>)", a short ciphertext of a context of the evaluator's
    // number passes), the two-ciphertext checks against cts[0],
    // "[HomEvaluatorImpl/rotSumMSRLWE] Ctxt vec size should be <k + 1>",
    // "[HomEvaluatorImpl/rotSumMSRLWE] ctxt and rot_idx have different
    // size.", then brings terms above the lowest level down to it by
    // levelDown (with its messages) as add does, then the key message.
    void rotSumMSRLWE(const std::vector<CiphertextMSRLWE> &cts,
                      const std::vector<std::uint64_t> &idxs, CiphertextMSRLWE &out) const;
    // Every slot conjugated: the slot-encoding check, then "Failed to load
    // the conjugation key".
    void conjugateMSRLWE(const CiphertextMSRLWE &ct, CiphertextMSRLWE &out) const;
    // ct switched by the key the RingSwitchKey holds: the slot-encoding
    // check, then "Size should be <k + 1>", then the key's context as in
    // switchKey ("[switchKeyMSRLWE] The key does not match ...", "[switchKeyMSRLWE]
    // The key holds no key: generate or load it first").
    void switchKeyMSRLWE(const CiphertextMSRLWE &ct, const RingSwitchKey &key,
                         CiphertextMSRLWE &out) const;
    // Lazy rotation (idx reduced modulo ct's slot count): out takes the
    // rotated bodies and the switched mask, bx (which must hold k
    // polynomials) the switched body parts, not yet divided by P. The
    // slot-encoding check, the size of bx ("[HomEvaluatorImpl/
    // lazyLeftRotateMSRLWE] The Bx polyvector holds fewer polynomials than
    // the ciphertext has bodies"); 0 copies ct and leaves bx; the key pack's
    // keys are moved to ct's device, then "Failed to load the left rotation
    // key for index <idx>. Generate it with ..." when the key is not held or
    // its file cannot be used, as for the rotations. The chain form adds
    // bx_in rotated along, and copies ct and bx_in for 0.
    void lazyLeftRotateMSRLWE(const CiphertextMSRLWE &ct, std::uint64_t idx, CiphertextMSRLWE &out,
                              Bx &bx) const;
    void lazyLeftRotateMSRLWE(const CiphertextMSRLWE &ct, const Bx &bx_in, std::uint64_t idx,
                              CiphertextMSRLWE &out, Bx &bx) const;
    // Light rotation of a lone mask, polynomial 0 of a_in, into polynomial 0
    // of a_out (idx taken modulo N/2); bx is resized to the context's number
    // of secrets and takes the switched body parts. The full rotation key is
    // asked for: "Failed to load the left rotation key for index <idx>.
    // Generate it with ..." when it is not held or its file cannot be used,
    // as for the rotations. 0 copies the mask. The
    // chain form adds bx_in rotated along and copies the mask and bx_in for
    // 0. First a_in's list is checked as an operand ("[lightLeftRotateMSRLWE]
    // The mask Bx does not match the context of the HomEvaluator", "... The
    // mask Bx is in coefficient form; the operation needs NTT form"; a lone
    // mask carries no secret count: the bodies it is summed with are checked
    // by modDownBxAndSum). A list without a polynomial 0 throws "[Bx] The
    // handle's list holds no polynomial.".
    void lightLeftRotateMSRLWE(const Bx &a_in, std::uint64_t idx, Bx &a_out, Bx &bx) const;
    void lightLeftRotateMSRLWE(const Bx &a_in, const Bx &bx_in, std::uint64_t idx, Bx &a_out,
                               Bx &bx) const;
    // out = ct with bx / P added to its bodies, ct's rescale counter kept.
    // "[HomEvalImpl/modDownBxAndSum] The size of Bx polyvector and MSRLWE
    // ciphertexts are incompatible." unless bx holds k polynomials; then the
    // operand checks of ct and bx (both in NTT form) and
    // "[HomEvalImpl/modDownBxAndSum] The Bx polyvector and the MSRLWE
    // ciphertext are at different levels.".
    void modDownBxAndSum(const Bx &bx, const CiphertextMSRLWE &ct, CiphertextMSRLWE &out) const;
    // The sum of first[i] times cts[i], polynomial by polynomial, a
    // ciphertext of the evaluator's context. An empty range is refused; per
    // term "[HomEvaluatorImpl/innerProductMSRLWE] The length of the
    // ciphertext should be <k + 1>but now<count>" and the slot-encoding
    // check; "Operands are in different devices."; the ciphertexts at one
    // level; per term the operand checks of the ciphertext, with its secret
    // count ("[innerProductMSRLWE] The ciphertext does not match the context
    // of the HomEvaluator: the secret count differs (<term's> and
    // <evaluator's>)" for a term of a context of another number of secrets,
    // whose bodies the sum would carry under the evaluator's), and of the
    // plaintext, the plaintexts at the ciphertexts' level or above it with
    // the same scale factor ("[innerProductMSRLWE] A plaintext is below the
    // level of the ciphertexts", "[innerProductMSRLWE] A plaintext is above
    // the level of the ciphertexts with another scale"); "The
    // Operands should have rescale counter zero" unless every ciphertext and
    // plaintext has counter 0; then the plaintext rule of the shared rules,
    // term by term ("[innerProductMSRLWE] ..."), as innerProduct: rescaled,
    // the sum has the default scale of the level below.
    void innerProductMSRLWE(std::vector<Plaintext>::const_iterator first,
                            std::vector<Plaintext>::const_iterator last,
                            std::vector<CiphertextMSRLWE>::const_iterator cts,
                            CiphertextMSRLWE &out) const;

private:
    friend struct detail::HomEvaluatorAccess;

    std::shared_ptr<ContextContent> context_;
    std::shared_ptr<HomEvaluatorImpl> impl_;
};

} // namespace Quelt
