/*
 * Holds client-side helpers that build and shape the polynomials of a fresh ciphertext over a ring
 * context. Gaussian noise is sampled in coefficient form and can then be moved to NTT form row by
 * row, up to a given level. Validation helpers check that a polynomial matches a chain's primes up
 * to some row and that work stays on the host device. shapeCiphertext sets a ciphertext to a given
 * number of polynomials at one level and NTT flag. It reuses a polynomial only when it already has
 * the context's plain host layout and builds a fresh one otherwise.
 */
#include "client/CryptoSupport.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/Exception.hpp"
#include "arith/PrimeModuli.hpp"
#include "arith/Validators.hpp"
#include "context/CiphertextAccess.hpp"
#include "context/ContextContent.hpp"
#include "context/PolynomialVector.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/WordArith.hpp"

#include <vector>

namespace Quelt::detail {

namespace {

// A polynomial an output can keep: the plain (not mod-up) layout of the
// context's base and quantize primes, on the host.
bool isPlainOf(const Polynomial &p, const ContextContent &context) {
    const PrimeModuli &chain = context.getPrimeModuli();
    const u64 length = context.getParameter().chain_length;
    // Degree, chain length, size and prime count must all equal the context's chain length; a
    // mod-up or device polynomial is never reused.
    if (p.isModUp() || p.getDegree() != chain.getDegree() || p.getChainLength() != length ||
        p.getSize() != length || p.getPrimes().size() != length || p.getDevice() != kHostDevice)
        return false;
    // Primes are compared one by one, so a polynomial from another chain of the same length is
    // still replaced.
    for (u64 i = 0; i < length; ++i)
        if (p.getPrimes()[i] != chain.getModulus(i).getPrime())
            return false;
    return true;
}

} // namespace

void sampleGaussianRows(Polynomial &p, const std::shared_ptr<ContextContent> &context, bool ntt) {
    RandomSampler().sampleGaussian(p, context);
    // Only rows 0 through p's current level are transformed.
    if (ntt)
        forwardRows(context->getPrimeModuli(), p, p.getLevel());
}

Polynomial makeSampleGaussian(const std::shared_ptr<ContextContent> &context, u64 level,
                              const Device &device, bool ntt) {
    Polynomial p(context, false, false);
    p.setLevel(level);
    // Sampling happens in coefficient form before the move, and the transform runs only after
    // p.to(device), on the polynomial in its final place.
    sampleGaussianRows(p, context, false);
    p.to(device);
    if (ntt)
        forwardRows(context->getPrimeModuli(), p, level);
    return p;
}

bool coversRows(const Polynomial &p, const ContextContent &context, u64 top) {
    const PrimeModuli &chain = context.getPrimeModuli();
    const u64 n = chain.getDegree();
    // The n == 0 test comes first so the division by n is never by zero. Example: n = 8 and top =
    // 2 need a level of at least 2, at least 3 primes in both chain and polynomial, and at least
    // 24 data words.
    if (n == 0 || p.getDegree() != n || p.getLevel() < top || top >= chain.getNumPrimes() ||
        p.getPrimes().size() <= top || p.getData().size() / n <= top)
        return false;
    for (u64 i = 0; i <= top; ++i)
        if (p.getPrimes()[i] != chain.getModulus(i).getPrime())
            return false;
    return true;
}

void requireHost(const Device &device) {
    if (device != kHostDevice)
        throw RuntimeException(kNotSupportedBuildCuda);
}

void forwardRows(const PrimeModuli &chain, Polynomial &p, u64 level) {
    // The half-open bound {0, level + 1} covers primes 0 through level; level 2 transforms three
    // rows.
    chain.forwardNTT<OutputModulusBoundValidator, 1>(p, p, {0, level + 1});
}

void backwardRows(const PrimeModuli &chain, Polynomial &p, u64 level) {
    chain.backwardNTT<OutputModulusBoundValidator, 1>(p, p, {0, level + 1});
}

template <EncryptionType ET>
void shapeCiphertext(CiphertextBase<ET> &out, const std::shared_ptr<ContextContent> &context,
                     u64 count, u64 level, u64 logSlots, int rescaleCounter,
                     EncodingType encoding) {
    // The check compares context pointers; on a different context the whole ciphertext is rebuilt
    // unfilled, and all its old polynomials are dropped.
    if (out.getContext() != context)
        out = detail::CiphertextAccess::unfilled<ET>(context, false, true);
    std::vector<Polynomial> &polys = out.getPolyVector().getPolys();
    // Surplus polynomials beyond count are removed from the end.
    if (polys.size() > count)
        polys.erase(polys.begin() + static_cast<std::ptrdiff_t>(count), polys.end());
    // A polynomial is kept only when isPlainOf holds; any other is replaced by a fresh plain one.
    for (Polynomial &p : polys)
        if (!isPlainOf(p, *context))
            p = Polynomial(context, false, true);
    while (polys.size() < count)
        polys.emplace_back(context, false, true);
    // Reused and new polynomials alike get the requested level and NTT flag, so all count
    // polynomials agree on layout.
    for (Polynomial &p : polys) {
        p.disableGerm();
        p.setLevel(level);
        p.setNTT(true);
    }
    out.setLogSlots(logSlots);
    out.setRescaleCounter(rescaleCounter);
    out.setEncodingType(encoding);
}

template void shapeCiphertext(CiphertextBase<EncryptionType::MLWE> &,
                              const std::shared_ptr<ContextContent> &, u64, u64, u64, int,
                              EncodingType);
template void shapeCiphertext(CiphertextBase<EncryptionType::RLWE> &,
                              const std::shared_ptr<ContextContent> &, u64, u64, u64, int,
                              EncodingType);
template void shapeCiphertext(CiphertextBase<EncryptionType::MSRLWE> &,
                              const std::shared_ptr<ContextContent> &, u64, u64, u64, int,
                              EncodingType);

} // namespace Quelt::detail
