#pragma once

#include <stdexcept>
#include <string>

namespace Quelt {

// The exception of the library's own checks: each throws it with a fixed
// English sentence, and the sentences are part of the interface. Lookups and
// element access pass on the standard library's exceptions where their
// headers say so (std::out_of_range, such as "map::at" for a device without
// an entry); memory exhaustion throws std::bad_alloc.
class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(const std::string &message) : std::runtime_error(message) {}
    explicit RuntimeException(const char *message) : std::runtime_error(message) {}
};

} // namespace Quelt
