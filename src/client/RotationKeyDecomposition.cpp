/*
 * Splits a left rotation by any index into rotations the caller holds keys for, working modulo a
 * power-of-two slot count. buildRotationKeyDecompositionTable runs a breadth-first search from
 * residue 0 and records, for each residue, the step that first reached it. decomposeRotation walks
 * that table back to 0 to collect the steps. reachesRotation and decomposeRotation both reduce idx
 * by masking with the table size minus one, so they rely on the power-of-two length the builder
 * gives the table. An unreachable index throws unreachableRotationMessage.
 */
#include "client/RotationKeyDecomposition.hpp"

#include "Quelt/Exception.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Quelt::detail {

std::vector<std::uint64_t>
buildRotationKeyDecompositionTable(std::uint64_t slots, const std::vector<std::uint64_t> &steps) {
    // Masking reduces modulo slots only because slots is a power of two: with 8 slots the mask is
    // 7, and a step of 10 lands on residue 2.
    const std::uint64_t mask = slots - 1;
    std::vector<std::uint64_t> usable;
    usable.reserve(steps.size());
    // With 8 slots, a step of 16 masks to 0 and is dropped here.
    for (const std::uint64_t step : steps)
        if ((step & mask) != 0)
            usable.push_back(step);

    // A zero entry can mean only "unreached", because every step kept above is nonzero modulo
    // slots, so no recorded step is 0.
    std::vector<std::uint64_t> table(slots, 0);
    // Every residue but 0 enters the queue once, when its entry turns
    // nonzero; 0 starts it and may enter once more when a route returns to
    // it. So slots + 1 places hold every queue.
    std::vector<std::uint64_t> queue(slots + 1);
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // Residue 0 is searched from but its entry stays 0, so it counts as reached only once some
    // route comes back to it.
    queue[tail++] = 0;
    while (head < tail) {
        const std::uint64_t current = queue[head++];
        for (const std::uint64_t step : usable) {
            const std::uint64_t next = (current + step) & mask;
            // Only the first discovery is kept, and breadth-first order makes it a shortest route.
            // With 8 slots and steps {1, 2}, residue 1 takes step 1, residue 2 takes step 2, and
            // residue 3 (found from 1) takes step 2.
            if (table[next] == 0) {
                table[next] = step;
                queue[tail++] = next;
            }
        }
    }
    return table;
}

std::string unreachableRotationMessage(std::uint64_t idx, std::uint64_t slots,
                                       const std::vector<LeftOutKeyFile> &leftOut) {
    std::string message =
        std::string(kUnreachableRotation) + " Left rotation by " + std::to_string(idx);
    // With 8 slots, index 10 has residue 2, and the message adds "(2 modulo the 8 slots)". A slot
    // count of 0 leaves idx as its own residue.
    const std::uint64_t residue = slots == 0 ? idx : idx & (slots - 1);
    if (residue != idx)
        message +=
            " (" + std::to_string(residue) + " modulo the " + std::to_string(slots) + " slots)";
    message += " has no key and no route through the rotation keys the pack holds or finds in its "
               "key directory";
    if (residue != 0)
        message +=
            "; generate its key with KeyGenerator::genLeftRotKey(" + std::to_string(residue) + ")";
    message += ".";
    // Each left-out file adds one sentence, in list order.
    for (const LeftOutKeyFile &file : leftOut)
        message += " The key directory's file " + file.path + " is left out of the routes as it " +
                   file.why + "; a key file put in its place joins them.";
    return message;
}

bool reachesRotation(const std::vector<std::uint64_t> &table, std::uint64_t idx) {
    // The emptiness check comes first because table.size() - 1 would wrap for an empty table.
    return !table.empty() && table[idx & (table.size() - 1)] != 0;
}

std::vector<std::uint64_t> decomposeRotation(const std::vector<std::uint64_t> &table,
                                             std::uint64_t idx,
                                             const std::vector<LeftOutKeyFile> &leftOut) {
    if (!reachesRotation(table, idx))
        throw RuntimeException(unreachableRotationMessage(idx, table.size(), leftOut));
    const std::uint64_t slots = table.size();
    const std::uint64_t mask = slots - 1;
    std::uint64_t x = idx & mask;
    std::vector<std::uint64_t> route;
    // Each entry leads back to a residue found earlier, so the walk reaches 0
    // within `slots` steps.
    while (x != 0 && route.size() < slots) {
        const std::uint64_t step = table[x];
        route.push_back(step);
        // This undoes the last step modulo slots, and wrapping in 64-bit arithmetic still masks to
        // the right residue because slots divides 2^64. With 8 slots and steps {1, 2}, residue 5
        // gives steps 2, 2, 1 through residues 3, 1 and 0.
        x = (x + slots - step) & mask;
    }
    return route;
}

} // namespace Quelt::detail
