#pragma once

#include "Quelt/FuseRotationKey.hpp"

#include <cereal/archives/portable_binary.hpp>

#include <memory>

namespace Quelt::detail {

// What the key pack uses of a FuseRotationKey beyond its interface.
struct FuseRotationKeyAccess {
    // A new key of `context` read from its record (after the byte-order
    // byte), as FuseRotationKey(context) and a load would give it, without
    // the polynomials such a key allocates before its load: the record's
    // header is judged first. Throws what the constructor and load throw.
    static std::shared_ptr<FuseRotationKey> read(cereal::PortableBinaryInputArchive &archive,
                                                 const std::shared_ptr<ContextContent> &context);
};

} // namespace Quelt::detail
