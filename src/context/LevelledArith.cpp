// Arithmetic of the prime chain on levelled elements (one residue per prime)
// and levelled vectors (one limb of residues per prime).

#include "arith/NumberTheoryUtils.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/PrimeModuliDetail.hpp"

#include "Quelt/Exception.hpp"
#include "context/LevelledElement.hpp"
#include "foundation/WordArith.hpp"

#include <algorithm>
#include <initializer_list>

namespace Quelt {

namespace {

using detail::checkElement;
using detail::checkVector;
using detail::elementTop;
using detail::shapeVector;

// Equal levels are tested first, before the devices.
void checkEqualLevels(u64 a, u64 b) {
    if (a != b)
        throw RuntimeException(PrimeModuli::kDifferentLevelsMessage);
}

// The output takes the level; its array holds size words when mod-up, else
// level + 1; the storage moves to the operands' device.
void shapeElement(LevelledElement &out, u64 level, const Device &device) {
    out.setLevel(level);
    out.getData().resize(out.isModUp() ? out.getSize() : level + 1);
    // The resize comes first because allocate takes its element count from the current array.
    out.allocate(device);
}

} // namespace

// The value must not be a multiple of p. For example, value 5 with p = 7 gives 5^5 mod 7 = 3, and
// 5 * 3 = 15 ≡ 1 mod 7.
u64 PrimeModuli::inverseModPrime(u64 value, u64 prime_index) const {
    // Fermat: value^(p - 2) is the inverse of value modulo the prime p.
    const u64 p = moduli_[prime_index].getPrime();
    return utils::powMod(value, p - 2, p);
}

// ---------------------------------------------------------------------------
// Levelled elements
// ---------------------------------------------------------------------------

void PrimeModuli::negate(const LevelledElement &a, LevelledElement &out) const {
    const Device device = a.getDevice();
    dispatch(device, "negateCUDA", "negate");
    checkElement(a, moduli_.size());
    // Shapes are checked before out is touched, so a throw leaves out as it was. out's size must
    // exceed a's level, and a mod-up out may not span more primes than the chain.
    if (a.getLevel() >= out.getSize() || (out.isModUp() && out.getSize() > moduli_.size()))
        throw RuntimeException(kShapeMismatchMessage);
    // Taken before shaping because shapeElement changes out's level and array, and so changes a as
    // well when out is a.
    const u64 input_top = elementTop(a);
    shapeElement(out, a.getLevel(), device);
    const u64 top = std::min(input_top, elementTop(out));
    const u64 *x = a.getData().getData();
    u64 *y = out.getData().getData();
    // Each prime's modulus negates its own single residue.
    for (u64 i = 0; i <= top; ++i)
        moduli_[i].negateVector(&y[i], &x[i], 1);
}

namespace {

// Frame of the two-operand element operations: levels, devices, device set.
template <typename Kernel>
void elementBinary(const PrimeModuli &chain, const LevelledElement &a, const LevelledElement &b,
                   LevelledElement &out, const char *twin, const char *own, Kernel &&kernel) {
    // Kernel receives the modulus of prime i and pointers to word i of out, a and b, and writes
    // one residue.
    checkEqualLevels(a.getLevel(), b.getLevel());
    const Device device = chain.getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    PrimeModuli::dispatch(device, twin, own);
    const u64 num_primes = chain.getNumPrimes();
    checkElement(a, num_primes);
    checkElement(b, num_primes);
    if (a.getLevel() >= out.getSize() || (out.isModUp() && out.getSize() > num_primes))
        throw RuntimeException(PrimeModuli::kShapeMismatchMessage);
    // Both input tops are read before shaping, since out may be a or b.
    const u64 input_top = std::min(elementTop(a), elementTop(b));
    shapeElement(out, a.getLevel(), device);
    const u64 top = std::min(input_top, elementTop(out));
    const u64 *x = a.getData().getData();
    const u64 *y = b.getData().getData();
    u64 *z = out.getData().getData();
    for (u64 i = 0; i <= top; ++i)
        kernel(chain.getModuli()[i], &z[i], &x[i], &y[i]);
}

} // namespace

// Residue-wise sum modulo each prime up to the common level.
void PrimeModuli::add(const LevelledElement &a, const LevelledElement &b,
                      LevelledElement &out) const {
    elementBinary(
        *this, a, b, out, "addCUDA", "add",
        [](const Modulus &m, u64 *z, const u64 *x, const u64 *y) { m.addVector(z, x, y, 1); });
}

// Residue-wise difference a - b modulo each prime.
void PrimeModuli::sub(const LevelledElement &a, const LevelledElement &b,
                      LevelledElement &out) const {
    elementBinary(
        *this, a, b, out, "subCUDA", "sub",
        [](const Modulus &m, u64 *z, const u64 *x, const u64 *y) { m.subVector(z, x, y, 1); });
}

// Residue-wise product modulo each prime.
void PrimeModuli::mult(const LevelledElement &a, const LevelledElement &b,
                       LevelledElement &out) const {
    elementBinary(
        *this, a, b, out, "multCUDA", "mult",
        [](const Modulus &m, u64 *z, const u64 *x, const u64 *y) { m.mulVector(z, x, y, 1); });
}

// Divides the constant by the top prime in place and drops that prime. With q0 = 7 and q1 = 5, the
// value 12 held as (5, 2) becomes (5 - 2) * 3 mod 7 = 2, which is 12 / 5 rounded down, at level 0.
void PrimeModuli::rescale(LevelledElement &a) const {
    dispatch(a.getDevice(), "rescaleCUDA", "rescale");
    checkElement(a, moduli_.size());
    const u64 level = a.getLevel();
    // Level 0 has no prime left to drop.
    if (level == 0)
        throw RuntimeException(kRescaleBottomMessage);
    u64 *x = a.getData().getData();
    const u64 top_prime = moduli_[level].getPrime();
    // The loop stops below level, so x[level] stays intact and every lower prime uses the same top
    // residue.
    for (u64 i = 0; i < level; ++i) {
        const Modulus &modulus = moduli_[i];
        u64 lift = 0;
        // Reduces the top residue, which is taken modulo top_prime, into modulus i's range.
        modulus.normalizeModVector(&lift, &x[level], top_prime, 1);
        modulus.subAndConstMult<1>(&x[i], &lift, inverseModPrime(top_prime, i), &x[i], 1);
    }
    a.setLevel(level - 1);
    // The array shrinks to the new level + 1 words, that is `level`, except in mod-up form, which
    // keeps size words.
    a.getData().resize(a.isModUp() ? a.getSize() : level);
}

// ---------------------------------------------------------------------------
// Levelled vectors
// ---------------------------------------------------------------------------

void PrimeModuli::negate(const LevelledVector &a, LevelledVector &out) const {
    const Device device = a.getDevice();
    dispatch(device, "negateCUDA", "negate");
    checkVector(a, degree_, moduli_.size());
    // The check runs before shapeVector, so out is unchanged on failure; shapeVector then sets
    // out's level and storage.
    if (out.getDimension() != degree_)
        throw RuntimeException(kShapeMismatchMessage);
    const u64 level = a.getLevel();
    shapeVector(out, level, device);
    for (u64 i = 0; i <= level; ++i)
        moduli_[i].negateVector(out.getLimb(i), a.getLimb(i), degree_);
}

namespace {

// This is the vector form of elementBinary: kernel gets whole limbs of n words for each prime
// 0..level.
template <typename Kernel>
void vectorBinary(const PrimeModuli &chain, const LevelledVector &a, const LevelledVector &b,
                  LevelledVector &out, const char *twin, const char *own, Kernel &&kernel) {
    checkEqualLevels(a.getLevel(), b.getLevel());
    const Device device = chain.getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    PrimeModuli::dispatch(device, twin, own);
    const u64 n = chain.getDegree();
    checkVector(a, n, chain.getNumPrimes());
    checkVector(b, n, chain.getNumPrimes());
    if (out.getDimension() != n)
        throw RuntimeException(PrimeModuli::kShapeMismatchMessage);
    const u64 level = a.getLevel();
    shapeVector(out, level, device);
    for (u64 i = 0; i <= level; ++i)
        kernel(chain.getModuli()[i], out.getLimb(i), a.getLimb(i), b.getLimb(i), n);
}

} // namespace

void PrimeModuli::add(const LevelledVector &a, const LevelledVector &b, LevelledVector &out) const {
    vectorBinary(*this, a, b, out, "addCUDA", "add",
                 [](const Modulus &m, u64 *z, const u64 *x, const u64 *y, u64 n) {
                     m.addVector(z, x, y, n);
                 });
}

void PrimeModuli::sub(const LevelledVector &a, const LevelledVector &b, LevelledVector &out) const {
    vectorBinary(*this, a, b, out, "subCUDA", "sub",
                 [](const Modulus &m, u64 *z, const u64 *x, const u64 *y, u64 n) {
                     m.subVector(z, x, y, n);
                 });
}

// Multiplies limb i of v by residue i of c, modulo prime i; the levels must be equal.
void PrimeModuli::constMult(const LevelledVector &v, const LevelledElement &c,
                            LevelledVector &out) const {
    checkEqualLevels(v.getLevel(), c.getLevel());
    const Device device = getCommonDeviceAndCheck({&v.getDevice(), &c.getDevice()});
    dispatch(device, "constMultCUDA", "constMult");
    checkVector(v, degree_, moduli_.size());
    checkElement(c, moduli_.size());
    if (out.getDimension() != degree_)
        throw RuntimeException(kShapeMismatchMessage);
    const u64 level = v.getLevel();
    // Read before shaping: out may be v.
    const u64 *values = c.getData().getData();
    shapeVector(out, level, device);
    for (u64 i = 0; i <= level; ++i)
        moduli_[i].constMult<1>(v.getLimb(i), values[i], out.getLimb(i), degree_);
}

// The same division by the top prime as for elements, applied to each of the degree_ coefficients.
void PrimeModuli::rescale(LevelledVector &v) const {
    dispatch(v.getDevice(), "rescaleCUDA", "rescale");
    checkVector(v, degree_, moduli_.size());
    const u64 level = v.getLevel();
    if (level == 0)
        throw RuntimeException(kRescaleBottomMessage);
    // One buffer of degree_ words is refilled for each lower prime.
    DeviceSpecificArray<u64> lift(degree_);
    const u64 *top = v.getLimb(level);
    const u64 top_prime = moduli_[level].getPrime();
    for (u64 i = 0; i < level; ++i) {
        const Modulus &modulus = moduli_[i];
        modulus.normalizeModVector(lift.getData(), top, top_prime, degree_);
        modulus.subAndConstMult<1>(v.getLimb(i), lift.getData(), inverseModPrime(top_prime, i),
                                   v.getLimb(i), degree_);
    }
    v.setLevel(level - 1);
    // Keeps degree_ * level words, limbs 0..level - 1, so the top limb is dropped.
    v.getData().resize(degree_ * level);
}

// The levels need not match: the result takes the lower one, so levels 3 and 1 give residues 0 and
// 1. Residue i is the inner product of limb i of a and limb i of b modulo prime i.
void PrimeModuli::innerProduct(const LevelledVector &a, const LevelledVector &b,
                               LevelledElement &out) const {
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    dispatch(device, "innerProductCUDA", "innerProduct");
    checkVector(a, degree_, moduli_.size());
    checkVector(b, degree_, moduli_.size());
    const u64 level = std::min(a.getLevel(), b.getLevel());
    // The bound is the same as in the element operations, checked before out is reshaped.
    if (level >= out.getSize() || (out.isModUp() && out.getSize() > moduli_.size()))
        throw RuntimeException(kShapeMismatchMessage);
    shapeElement(out, level, device);
    u64 *z = out.getData().getData();
    for (u64 i = 0; i <= level; ++i)
        moduli_[i].innerProduct(a.getLimb(i), b.getLimb(i), &z[i], degree_);
}

} // namespace Quelt
