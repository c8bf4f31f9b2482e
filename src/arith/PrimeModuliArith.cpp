// Operation frame of the prime chain and its element-wise operations.

#include "arith/PrimeModuli.hpp"

#include "Quelt/Exception.hpp"
#include "context/Polynomial.hpp"
#include "foundation/DeviceDispatch.hpp"
#include "foundation/WordArith.hpp"

#include <algorithm>

namespace Quelt {

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

void PrimeModuli::checkDeviceSupported(const Device &device) const {
    // The host device is accepted without a lookup. Any other device must be in devices_, or the
    // call throws kUnsupportedDeviceMessage.
    if (device != kHostDevice && devices_.find(device) == devices_.end())
        throw RuntimeException(kUnsupportedDeviceMessage);
}

// The first listed device is the reference, so callers must pass at least one device. Every listed
// device must equal it, and then that shared device is itself checked for support and returned.
Device PrimeModuli::getCommonDeviceAndCheck(std::initializer_list<const Device *> devices) const {
    const Device common = **devices.begin();
    for (const Device *device : devices)
        if (*device != common)
            throw RuntimeException(kDifferentDevicesMessage);
    checkDeviceSupported(common);
    return common;
}

// The arithmetic operations here call this with their device-kernel name and their own name before
// touching any data.
void PrimeModuli::dispatch(const Device &device, const char *twin, const char *own) {
    dispatchDevice(device, twin, own);
}

// Throws when exactly one of the two is mod-up. Either flag value is accepted as long as both
// agree.
void PrimeModuli::checkSameModUp(const Polynomial &x, const Polynomial &y) {
    if (x.isModUp() != y.isModUp())
        throw RuntimeException(kDifferentModUpMessage);
}

// Only addresses are compared, as untyped pointers, so the same check serves Polynomial and
// LevelledVector arguments. An output that is one of the listed objects throws
// kAliasedOutputMessage.
void PrimeModuli::checkOutputApart(const void *out, std::initializer_list<const void *> others) {
    for (const void *other : others)
        if (out == other)
            throw RuntimeException(kAliasedOutputMessage);
}

// Rejects a degree different from the chain's, a zero-degree chain, a top limb or size past the
// number of primes, a level outside the polynomial's own chain, or an array too short for limbs
// 0..top. With degree 8 and top 2, the array needs at least 24 words.
void PrimeModuli::checkOperand(const Polynomial &p) const {
    const u64 top = p.getTopIndex();
    if (p.getDegree() != degree_ || degree_ == 0 || top >= moduli_.size() ||
        p.getLevel() >= p.getChainLength() || p.getSize() > moduli_.size() ||
        p.getData().size() / degree_ <= top)
        throw RuntimeException(kShapeMismatchMessage);
}

// Checks an output against the level it is about to receive, before shapeOutput changes it, so a
// rejected output is left as it was. Level 3 needs a chain length and a prime count of at least 4.
void PrimeModuli::checkOutput(const Polynomial &p, u64 level) const {
    if (p.getDegree() != degree_ || degree_ == 0 || level >= p.getChainLength() ||
        level >= moduli_.size() || p.getSize() > moduli_.size())
        throw RuntimeException(kShapeMismatchMessage);
    // A mod-up output keeps its array, which must hold every limb it spans.
    if (p.isModUp() && p.getData().size() / degree_ < p.getSize())
        throw RuntimeException(kShapeMismatchMessage);
}

// The level is set before the array is allocated on the given device.
void PrimeModuli::shapeOutput(Polynomial &out, u64 level, const Device &device) {
    out.setLevel(level);
    out.allocate(device);
}

u64 PrimeModuli::productTop(std::initializer_list<const Polynomial *> inputs, u64 level,
                            std::initializer_list<const Polynomial *> outputs) {
    // Limbs above the level are only meaningful when every input is mod-up
    // (they are then the temporary limbs, or allocated limbs between them).
    bool all_mod_up = true;
    // Starts at the largest value so that the first input's top replaces it.
    u64 top = ~u64{0};
    for (const Polynomial *p : inputs) {
        all_mod_up = all_mod_up && p->isModUp();
        top = std::min(top, p->getTopIndex());
    }
    // One plain input is enough to cut the range back to the regular limbs 0..level. Example: a
    // mod-up with top 5 and b plain at level 2 give top 2.
    if (!all_mod_up)
        top = level;
    // Outputs only narrow the range. The product operations pass none and clamp against their
    // outputs after shaping.
    for (const Polynomial *p : outputs)
        top = std::min(top, p->getTopIndex());
    return top;
}

// ---------------------------------------------------------------------------
// Addition, subtraction, negation
// ---------------------------------------------------------------------------

namespace {

// Visits the limbs two operands and an output share: 0..level, and the
// temporary limbs first_tp..top when all are mod-up.
template <typename F>
void forEachSharedLimb(const Polynomial &a, const Polynomial &b, const Polynomial &out, u64 level,
                       F &&f) {
    // Example: level 3, chain length 6 and every top 8 visit limbs 0..3 and 6..8; if any of the
    // three is plain, only 0..3 are visited. Limbs 4 and 5 are skipped in either case.
    const u64 top = std::min({a.getTopIndex(), b.getTopIndex(), out.getTopIndex()});
    for (u64 i = 0; i <= std::min(level, top); ++i)
        f(i);
    if (a.isModUp() && b.isModUp() && out.isModUp())
        for (u64 i = out.getChainLength(); i <= top; ++i)
            f(i);
}

} // namespace

// The validator picks which limbs 0..top are added, top being the smallest top index of a, b and
// out. Because out goes through checkOperand, it must already be shaped; this overload does not
// reshape it.
template <typename V>
void PrimeModuli::add(const Polynomial &a, const Polynomial &b, Polynomial &out,
                      V validator) const {
    const Device device =
        getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice(), &out.getDevice()});
    dispatch(device, "addCUDA", "add");
    checkOperand(a);
    checkOperand(b);
    checkOperand(out);
    const bool ntt = a.isNTT();
    const u64 top = std::min({a.getTopIndex(), b.getTopIndex(), out.getTopIndex()});
    for (u64 i = 0; i <= top; ++i)
        if (validator.validate(i))
            moduli_[i].addVector(out.getLimb(i), a.getLimb(i), b.getLimb(i), degree_);
    out.setNTT(ntt);
}

// The template body lives in this file, so other files can only use the three validator types
// instantiated here.
template void PrimeModuli::add<OutputModulusBoundValidator>(const Polynomial &, const Polynomial &,
                                                            Polynomial &,
                                                            OutputModulusBoundValidator) const;
template void
PrimeModuli::add<ModUpOutputModulusBoundEvalValidator>(const Polynomial &, const Polynomial &,
                                                       Polynomial &,
                                                       ModUpOutputModulusBoundEvalValidator) const;
template void PrimeModuli::add<AlwaysValidator>(const Polynomial &, const Polynomial &,
                                                Polynomial &, AlwaysValidator) const;

void PrimeModuli::add(const Polynomial &a, const Polynomial &b, Polynomial &out) const {
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    checkSameModUp(a, b);
    dispatch(device, "addCUDA", "add");
    checkOperand(a);
    checkOperand(b);
    // The result lives at the lower of the two levels; levels 5 and 3 give level 3.
    const u64 level = std::min(a.getLevel(), b.getLevel());
    const bool mod_up = a.isModUp();
    // Checked and shaped here, before the templated add runs, because that add applies
    // checkOperand to out and so needs it already shaped.
    checkOutput(out, level);
    shapeOutput(out, level, device);
    // Plain operands give the validator 0 and level + 1 (0 and 4 at level 3). Mod-up operands give
    // it the level and out's chain length.
    if (!mod_up)
        add(a, b, out, OutputModulusBoundValidator(0, level + 1));
    else
        add(a, b, out, ModUpOutputModulusBoundEvalValidator(level, out.getChainLength()));
}

// Unlike add, a and b need not match in mod-up state: forEachSharedLimb visits temporary limbs
// only when a, b and out are all mod-up.
void PrimeModuli::sub(const Polynomial &a, const Polynomial &b, Polynomial &out) const {
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    dispatch(device, "subCUDA", "sub");
    checkOperand(a);
    checkOperand(b);
    const u64 level = std::min(a.getLevel(), b.getLevel());
    const bool ntt = a.isNTT();
    checkOutput(out, level);
    shapeOutput(out, level, device);
    forEachSharedLimb(a, b, out, level, [&](u64 i) {
        moduli_[i].subVector(out.getLimb(i), a.getLimb(i), b.getLimb(i), degree_);
    });
    out.setNTT(ntt);
}

// Passing a as both operands makes the visited limbs depend only on a and out.
void PrimeModuli::negate(const Polynomial &a, Polynomial &out) const {
    checkDeviceSupported(a.getDevice());
    const Device device = a.getDevice();
    dispatch(device, "negateCUDA", "negate");
    checkOperand(a);
    const u64 level = a.getLevel();
    const bool ntt = a.isNTT();
    checkOutput(out, level);
    shapeOutput(out, level, device);
    forEachSharedLimb(a, a, out, level, [&](u64 i) {
        moduli_[i].negateVector(out.getLimb(i), a.getLimb(i), degree_);
    });
    out.setNTT(ntt);
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

void PrimeModuli::hadamardMult(const Polynomial &a, const Polynomial &b, Polynomial &out,
                               std::uint64_t log_factor) const {
    // Limb-wise product of a and b. A non-zero log_factor switches every limb to mulPow2Vector
    // with that value.
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    dispatch(device, "mulVectorCUDA", "hadamardMult");
    checkOperand(a);
    checkOperand(b);
    const u64 level = std::min(a.getLevel(), b.getLevel());
    checkOutput(out, level);
    // Read before the output is shaped: it may be one of the inputs.
    const u64 input_top = productTop({&a, &b}, level, {});
    shapeOutput(out, level, device);
    // Clamped after shaping, because the output's top index is read from its new shape.
    const u64 top = std::min(input_top, out.getTopIndex());
    for (u64 i = 0; i <= top; ++i) {
        if (log_factor == 0)
            moduli_[i].mulVector(out.getLimb(i), a.getLimb(i), b.getLimb(i), degree_);
        else
            moduli_[i].mulPow2Vector(out.getLimb(i), a.getLimb(i), b.getLimb(i), log_factor,
                                     degree_);
    }
    // The result is marked as NTT form whatever flags a and b carry.
    out.setNTT(true);
}

void PrimeModuli::hadamardMultTwo(const Polynomial &a, const Polynomial &b, const Polynomial &c,
                                  Polynomial &out1, Polynomial &out2,
                                  std::uint64_t log_factor) const {
    // out1 may be written in full before b and c are read for out2.
    checkOutputApart(&out1, {&b, &c, &out2});
    // The outputs' devices are not compared; both outputs are allocated on the inputs' common
    // device.
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice(), &c.getDevice()});
    dispatch(device, "mulVectorCUDA", "hadamardMultTwo");
    checkOperand(a);
    checkOperand(b);
    checkOperand(c);
    const u64 level = std::min({a.getLevel(), b.getLevel(), c.getLevel()});
    checkOutput(out1, level);
    checkOutput(out2, level);
    // Read before either output is shaped, since out1 may still be a and out2 may be any input.
    const u64 input_top = productTop({&a, &b, &c}, level, {});
    shapeOutput(out1, level, device);
    shapeOutput(out2, level, device);
    const u64 top = std::min({input_top, out1.getTopIndex(), out2.getTopIndex()});
    // One kernel call per limb fills out1 and out2 together from c, a and b. No degree is passed
    // to this overload.
    for (u64 i = 0; i <= top; ++i) {
        if (log_factor == 0)
            moduli_[i].mulVector(out1.getLimb(i), out2.getLimb(i), c.getLimb(i), a.getLimb(i),
                                 b.getLimb(i));
        else
            moduli_[i].mulPow2Vector(out1.getLimb(i), out2.getLimb(i), c.getLimb(i), a.getLimb(i),
                                     b.getLimb(i), log_factor);
    }
    out1.setNTT(true);
    out2.setNTT(true);
}

// Adds a times b into out's current contents, so out must already be a valid operand. It is
// neither reshaped nor re-flagged as NTT.
void PrimeModuli::hadamardMultAndAdd(const Polynomial &a, const Polynomial &b,
                                     Polynomial &out) const {
    const Device device =
        getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice(), &out.getDevice()});
    dispatch(device, "mulAddVectorCUDA", "hadamardMultAndAdd");
    checkOperand(a);
    checkOperand(b);
    checkOperand(out);
    // Levels, not top indices, bound the loop, so temporary limbs of mod-up operands are left
    // alone. Levels 4, 2 and 3 update limbs 0..2.
    const u64 top = std::min({a.getLevel(), b.getLevel(), out.getLevel()});
    for (u64 i = 0; i <= top; ++i)
        moduli_[i].mulAddVector(out.getLimb(i), a.getLimb(i), b.getLimb(i));
}

// Accumulating form of hadamardMultTwo: out1 and out2 are updated in place over limbs 0 to the
// lowest of the five levels. The same aliasing rule as hadamardMultTwo applies.
void PrimeModuli::hadamardMultTwoAndAdd(const Polynomial &a, const Polynomial &b,
                                        const Polynomial &c, Polynomial &out1,
                                        Polynomial &out2) const {
    checkOutputApart(&out1, {&b, &c, &out2});
    const Device device = getCommonDeviceAndCheck(
        {&a.getDevice(), &b.getDevice(), &c.getDevice(), &out1.getDevice(), &out2.getDevice()});
    dispatch(device, "hadamardMultTwoAndAdd", "hadamardMultTwoAndAdd");
    checkOperand(a);
    checkOperand(b);
    checkOperand(c);
    checkOperand(out1);
    checkOperand(out2);
    const u64 top =
        std::min({a.getLevel(), b.getLevel(), c.getLevel(), out1.getLevel(), out2.getLevel()});
    for (u64 i = 0; i <= top; ++i)
        moduli_[i].mulAddVector(out1.getLimb(i), out2.getLimb(i), c.getLimb(i), a.getLimb(i),
                                b.getLimb(i));
}

// When a is mod-up, b and out must also be mod-up and have the same chain length. That chain
// length marks the first temporary limb.
void PrimeModuli::hadamardMultModUp(const Polynomial &a, const Polynomial &b,
                                    Polynomial &out) const {
    const Device device = getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice()});
    dispatch(device, "mulVectorCUDA", "hadamardMultModUp");
    checkOperand(a);
    checkOperand(b);
    const u64 level = std::min(a.getLevel(), b.getLevel());
    const bool extended = a.isModUp();
    if (extended && (!b.isModUp() || !out.isModUp()))
        throw RuntimeException(kDifferentModUpMessage);
    const u64 first_tp = a.getChainLength();
    if (extended && (b.getChainLength() != first_tp || out.getChainLength() != first_tp))
        throw RuntimeException(kShapeMismatchMessage);
    checkOutput(out, level);
    // Taken before shaping. Plain inputs give 0, which empties the second loop. Example: chain
    // length 5, sizes 8, 7 and 8, and level 3 give limbs 0..3 and 5..6.
    const u64 size = extended ? std::min({a.getSize(), b.getSize(), out.getSize()}) : 0;
    shapeOutput(out, level, device);
    for (u64 i = 0; i <= level; ++i)
        moduli_[i].mulVector(out.getLimb(i), a.getLimb(i), b.getLimb(i), degree_);
    for (u64 i = first_tp; i < size; ++i)
        moduli_[i].mulVector(out.getLimb(i), a.getLimb(i), b.getLimb(i), degree_);
    out.setNTT(true);
}

// Forms the three products described at the loop from a, b, c and d. The outputs' devices are not
// compared, and all three outputs are allocated on the inputs' device.
void PrimeModuli::tensor(const Polynomial &a, const Polynomial &b, const Polynomial &c,
                         const Polynomial &d, Polynomial &e, Polynomial &f, Polynomial &g,
                         std::uint64_t log_factor) const {
    const Device device =
        getCommonDeviceAndCheck({&a.getDevice(), &b.getDevice(), &c.getDevice(), &d.getDevice()});
    dispatch(device, "tensorCUDA", "tensor");
    checkOperand(a);
    checkOperand(b);
    checkOperand(c);
    checkOperand(d);
    const u64 level = std::min({a.getLevel(), b.getLevel(), c.getLevel(), d.getLevel()});
    checkOutput(e, level);
    checkOutput(f, level);
    checkOutput(g, level);
    // Read before the outputs are shaped, as in hadamardMult.
    const u64 input_top = productTop({&a, &b, &c, &d}, level, {});
    shapeOutput(e, level, device);
    shapeOutput(f, level, device);
    shapeOutput(g, level, device);
    const u64 top = std::min({input_top, e.getTopIndex(), f.getTopIndex(), g.getTopIndex()});
    // With (b + a Y)(d + c Y): constant term b d, square term a c, cross term
    // b c + a d; the kernel writes the three outputs of a position together.
    for (u64 i = 0; i <= top; ++i) {
        // log_factor selects the plain kernel at 0 and the power-of-two variant otherwise.
        if (log_factor == 0)
            moduli_[i].tensorVector(e.getLimb(i), g.getLimb(i), f.getLimb(i), b.getLimb(i),
                                    a.getLimb(i), d.getLimb(i), c.getLimb(i));
        else
            moduli_[i].tensorPow2Vector(e.getLimb(i), g.getLimb(i), f.getLimb(i), b.getLimb(i),
                                        a.getLimb(i), d.getLimb(i), c.getLimb(i), log_factor);
    }
    e.setNTT(true);
    f.setNTT(true);
    g.setNTT(true);
}

// After dispatch and the shape check, the answer comes from limbsInUseAreZero.
bool PrimeModuli::isZero(const Polynomial &a) const {
    dispatch(a.getDevice(), "isZeroCUDA", "isZero");
    checkOperand(a);
    return limbsInUseAreZero(a);
}

} // namespace Quelt
