/*
 * Checks that LWE ciphertexts fit a context before arithmetic runs on them. checkOutput tests
 * their shape against the context through sameScheme. checkOperand adds that the data reaches the
 * ciphertext's level and that its rescale counter fits that level, then returns the level.
 */
#include "lwe/LWEPrecondition.hpp"

#include "Quelt/Exception.hpp"
#include "Quelt/LWE/Ciphertext.hpp"
#include "context/ContextMatch.hpp"
#include "lwe/LWECiphertextImpl.hpp"
#include "lwe/LWEContext.hpp"

namespace Quelt {

// Both operands must share rescale counter and device; the counter is compared first, so a pair
// that differs in both reports the counter.
void utils::checkPrecondition(const LWE::Ciphertext &a, const LWE::Ciphertext &b) {
    if (a.getRescaleCounter() != b.getRescaleCounter())
        throw RuntimeException(kDifferentRescaleCounterMessage);
    if (a.getDevice() != b.getDevice())
        throw RuntimeException(kDifferentDevicesMessage);
}

namespace LWE::detail {

bool sameScheme(const ContextContent &a, const ContextContent &b) {
    const Parameter &pa = a.getParameter();
    const Parameter &pb = b.getParameter();
    // A chain_length of zero is refused here so that chain_length - 1 below cannot wrap.
    if (pa.dimension != pb.dimension || pa.chain_length != pb.chain_length || pa.chain_length == 0)
        return false;
    return !compareContexts(&a, &b, ContextUse::message(pa.chain_length - 1));
}

void checkOutput(const Ciphertext &ct, const ContextContent &context) {
    if (!sameScheme(*ct.getContext(), context) ||
        ct.getAx().getDimension() != context.getParameter().dimension ||
        ct.getBx().getSize() != context.getParameter().chain_length || ct.getBx().isModUp())
        throw RuntimeException(kCiphertextDoesNotFitMessage);
}

std::uint64_t checkOperand(const Ciphertext &ct, const ContextContent &context) {
    checkOutput(ct, context);
    // The data check below needs at least level + 1 limbs in ax and more than level words in bx;
    // level 2, for example, needs three limbs.
    const std::uint64_t level = ct.getLevel();
    ct.getDevice();
    // Every residue of the level is there to be read.
    if (ct.getAx().getData().size() / ct.getAx().getDimension() <= level ||
        ct.getBx().getData().size() <= level)
        throw RuntimeException(kCiphertextDoesNotFitMessage);
    CiphertextImpl::checkRescaleCounter(ct.getRescaleCounter(), level);
    return level;
}

} // namespace LWE::detail

} // namespace Quelt
