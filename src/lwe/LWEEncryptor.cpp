#include "Quelt/LWE/Encryptor.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "Quelt/LWE/SecretKey.hpp"
#include "client/ConstantEnDecoder.hpp"
#include "foundation/RandomSampler.hpp"
#include "foundation/WordArith.hpp"
#include "lwe/LWECiphertextImpl.hpp"
#include "lwe/LWEContext.hpp"
#include "lwe/LWEPrecondition.hpp"

#include <cmath>

namespace Quelt::LWE {

namespace {

constexpr const char *kLevelAboveTop = "[encrypt] The level is above the top level of the context";
constexpr const char *kEncryptKeyDoesNotFit = "[encrypt] The secret key does not fit the context";
constexpr const char *kValueDoesNotFit =
    "[encrypt] The value does not fit the modulus of its level";

// The message integer |value| 2^log_scale (as the encoder truncates it) must
// lie within what the decryptor reads back at the level the element stands at
// once its rescales are done: residue 0 alone at level 0, residues 0 and 1
// above (PrimeModuli::decodableMagnitude); beyond it the residues wrap and
// the ciphertext decrypts to another number. A value that does not scale to
// a finite integer below 2^128 is left to the encoder's refusal.
void checkValueFits(double value, double log_scale, const PrimeModuli &chain, u64 level) {
    const double scaled = std::fabs(value) * std::pow(2.0, log_scale);
    if (std::isfinite(scaled) && scaled < 0x1p128 &&
        static_cast<u128>(scaled) > chain.decodableMagnitude(level))
        throw RuntimeException(kValueDoesNotFit);
}

} // namespace

Encryptor::Encryptor(const std::shared_ptr<ContextContent> &context)
    : context_(checkedContext(context)) {}

void Encryptor::encrypt(double value, const SecretKey &sk, Ciphertext &out) const {
    encrypt(value, sk, out, getEncryptionLevel(context_), 0);
}

void Encryptor::encrypt(double value, const SecretKey &sk, Ciphertext &out, u64 level,
                        int rescale_counter) const {
    const ContextContent &context = *context_;
    const Parameter &parameter = context.getParameter();
    if (level >= parameter.chain_length)
        throw RuntimeException(kLevelAboveTop);
    CiphertextImpl::checkRescaleCounter(rescale_counter, level);
    const LevelledVector &sx = sk.getSx();
    if (!detail::sameScheme(*sk.getContext(), context) ||
        sx.getDimension() != parameter.dimension || sx.getLevel() < level)
        throw RuntimeException(kEncryptKeyDoesNotFit);
    detail::checkOutput(out, context);
    // The message is checked and encoded before the first draw: a value or
    // level that cannot be encoded leaves the generator and out untouched.
    const u64 final_level = level - static_cast<u64>(rescale_counter);
    checkValueFits(value, context.getScaleFactors().getScaleFactor(final_level),
                   context.getPrimeModuli(), final_level);
    LevelledElement m = ConstantEnDecoder(context_).encodeConst(value, level, rescale_counter);

    // Draws: the mask first, then the error.
    const RandomSampler sampler;
    out.setLevel(level);
    sampler.sampleUniform(out.getAx(), context_);
    LevelledElement e(context_);
    e.setLevel(level);
    sampler.sampleGaussian(e, context_);
    out.setRescaleCounter(rescale_counter);

    const Device device = sk.getDevice();
    if (m.getDevice() != device)
        m.to(device);
    if (e.getDevice() != device)
        e.to(device);
    if (out.getAx().getDevice() != device || out.getBx().getDevice() != device)
        out.to(device);

    // b = m + e - <a, s>
    const PrimeModuli &chain = context.getPrimeModuli();
    LevelledElement &bx = out.getBx();
    chain.innerProduct(out.getAx(), sx, bx);
    chain.sub(m, bx, bx);
    chain.add(bx, e, bx);
}

} // namespace Quelt::LWE
