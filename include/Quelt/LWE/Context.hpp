#pragma once

#include "Quelt/LWEParameterPreset.hpp"
#include "Quelt/SecurityLevel.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quelt::LWE {

// The context of the LWE scheme: dimension, a short chain of primes without
// transforms, per-level scale factors and an identity hash. Always held
// through std::shared_ptr and made by makeContext.
class ContextContent;

// The context of an LWE preset. CUSTOM throws "Need to specify some parameters
// in order to use CUSTOM parameters."; an unknown value throws "The input
// parameter preset is not yet supported."; a negative or absent accelerator id
// throws "Invalid CUDA device ID: <id>".
std::shared_ptr<ContextContent> makeContext(const ParameterPreset &preset,
                                            const std::set<int> &cuda_ids = {});

// A CUSTOM context: one base prime below 2^base_bits and chain_length - 1
// quantize primes below 2^quantize_bits. Throws RuntimeException for a
// chain_length of 0 or above 50 ("[Parameter] Invalid chain_length"), a
// dimension of 0 ("[Parameter] Invalid dimension"), a dimension whose vectors
// of dimension x chain_length words could not be held in memory (the product
// overflows 64 bits or exceeds 2^45 words: "[Parameter] Invalid dimension: a
// vector of dimension x chain_length words does not fit in memory"), and the
// prime search's messages on the bit sizes.
std::shared_ptr<ContextContent> makeContext(std::uint64_t dimension, std::uint64_t chain_length,
                                            std::uint64_t base_bits, std::uint64_t quantize_bits,
                                            const std::set<int> &cuda_ids = {});

// Getters; each throws RuntimeException "[Context] The context is null" on an
// empty pointer.
std::uint64_t getDimension(const std::shared_ptr<ContextContent> &ctx);
// chain_length - 1, the level of fresh encryptions.
std::uint64_t getEncryptionLevel(const std::shared_ptr<ContextContent> &ctx);
SecurityLevel getSecurityLevel(const std::shared_ptr<ContextContent> &ctx);
// The chain_length prime values in chain order.
std::vector<std::uint64_t> getPrimeList(const std::shared_ptr<ContextContent> &ctx);
// log2 scale of levels 0 to chain_length - 1; throws "[ScaleFactors] The scale
// factor for given level is not valid" when one of them has none.
std::vector<double> getDefaultScaleFactorList(const std::shared_ptr<ContextContent> &ctx);

// Writes the preset, dimension, bit sizes and chain length (37 bytes). Throws
// "Cannot open file <path>" when the file cannot be opened, and refuses
// (before opening the file) a context whose dimension no file may state
// (see makeContextFromFile): "[saveContextToFile] An LWE context of
// dimension above 2^17 cannot be saved to a context file".
void saveContextToFile(const std::shared_ptr<ContextContent> &ctx, const std::string &path);
// Rebuilds a context from such a file, on either byte order: a preset file
// gives the preset's context (its stored sizes are not used), a CUSTOM file
// the context of its sizes. The file must hold the record and nothing after
// it; otherwise (a key file, say) throws
// RuntimeException "[makeContextFromFile] Not a context file: <path>". Throws
// "Cannot open file <path>"; a short file raises the serialisation library's
// cereal::Exception, a std::runtime_error (catch it as such: these headers do
// not include cereal); the constructors' messages come on a stored preset or
// sizes out of range. A custom record may state a dimension of at most 2^17,
// the largest ring degree of a preset (the dimension of the LWE ciphertexts
// such a ring's ciphertexts unpack into), and a chain of at most 50 primes;
// a larger dimension, which makeContext accepts up to 2^45 words per vector,
// throws RuntimeException "[makeContextFromFile] The stored LWE dimension
// exceeds 2^17, the largest a context file may state". Every size is judged
// before anything is built. Each of these refusals names the file after its
// message ("[Parameter] Invalid chain_length. File: <path>",
// Quelt/Exception.hpp).
std::shared_ptr<ContextContent> makeContextFromFile(const std::string &path,
                                                    const std::set<int> &cuda_ids = {});

} // namespace Quelt::LWE
