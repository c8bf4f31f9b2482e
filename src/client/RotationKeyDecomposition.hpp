#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quelt::detail {

// Shortest routes from 0 to every residue modulo `slots` (a power of two)
// made of the given rotation steps. Entry x of the table holds the step
// taken last on a shortest route to x, as the step itself (not reduced), or
// 0 when x cannot be reached; entry 0 holds the last step of a route that
// returns to 0, if any.
//
// A breadth-first search from 0: residues are visited in the order they are
// found, and from each the steps are tried in list order, so a residue takes
// the step of its first discovery. Steps that are 0 modulo `slots` lead
// nowhere and are skipped. Costs slots x steps tries and slots words.
std::vector<std::uint64_t>
buildRotationKeyDecompositionTable(std::uint64_t slots, const std::vector<std::uint64_t> &steps);

// A key file that a scan of the key directory found under a rotation key's
// name and left out of the table, as no route may go through it: the step
// its name gives, its path and why it cannot be used ("cannot be opened: it
// is a directory").
struct LeftOutKeyFile {
    std::uint64_t step;
    std::string path;
    std::string why;
};

// A table of routes with the key files the scan it was built from left out
// (none for a table of held keys).
struct RouteTable {
    std::vector<std::uint64_t> table;
    std::vector<LeftOutKeyFile> left_out;
};

// Whether the table has a route to idx modulo its size (a nonempty route
// for a residue 0, one that returns to it).
bool reachesRotation(const std::vector<std::uint64_t> &table, std::uint64_t idx);

// The steps of the route to idx modulo the table's size, last step first;
// empty for a residue 0 that a route returns to. Throws RuntimeException
// unreachableRotationMessage(idx, table size, leftOut) when the residue
// cannot be reached (and for every index when the table is empty).
std::vector<std::uint64_t> decomposeRotation(const std::vector<std::uint64_t> &table,
                                             std::uint64_t idx,
                                             const std::vector<LeftOutKeyFile> &leftOut = {});

inline constexpr const char *kUnreachableRotation =
    "[getRotKeyDecomposition] Can not reach to such rotation idx using given rot keys.";

// kUnreachableRotation followed by the rotation that cannot be reached:
// " Left rotation by <idx>[ (<idx mod slots> modulo the <slots> slots)] has
// no key and no route through the rotation keys the pack holds or finds in
// its key directory[; generate its key with
// KeyGenerator::genLeftRotKey(<idx mod slots>)]." (the residue only when it
// differs from idx, the fix only when the residue is not 0), then for each
// key file the table's scan left out " The key directory's file <path> is
// left out of the routes as it <why>; a key file put in its place joins
// them.".
std::string unreachableRotationMessage(std::uint64_t idx, std::uint64_t slots,
                                       const std::vector<LeftOutKeyFile> &leftOut = {});

} // namespace Quelt::detail
