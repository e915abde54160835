/*
 * Works out, for each reachable pair, where control can go next, with branches taking effect after
 * their delay slot. A first pass collects the jump targets, a second one writes the successors of
 * each pair and of the slot behind it, and a last one replaces successors that are not reachable
 * pairs by the any-successor marker.
 */
#include "lift/vu1/successor_map.h"

#include "lift/vu1/emit_context.h"
#include "lift/vu1/vu_decode.h"

namespace korvo::vu1 {

Vu1SuccessorMap buildVu1SuccessorMap(const std::vector<std::uint8_t>& image,
                                     const std::vector<std::uint32_t>& reachablePcs, const NativeCallGraph* callGraph) {
    // Here JALR counts as a branch too: its delay slot continues anywhere.
    std::vector<VuPair> pairs;
    pairs.reserve(reachablePcs.size());
    for (std::uint32_t pc : reachablePcs) pairs.push_back(readVuPair(image, pc));

    // Collected before the map is built, because a delay slot may be the target of a branch that
    // comes later in the list.
    std::set<std::uint32_t> targets;
    for (const VuPair& pair : pairs) {
        const VuLowerOp op = vuPairOperation(pair);
        if (!isVuBranchOp(op) || op == VuLowerOp::JALR) continue;
        if (op == VuLowerOp::JR) {
            if (const std::set<std::uint32_t>* proven = vuProvenJrTargets(callGraph, pair.pc))
                targets.insert(proven->begin(), proven->end());
        } else {
            targets.insert(pair.lower.target);
        }
    }

    Vu1SuccessorMap map;
    for (const VuPair& pair : pairs) {
        const std::uint32_t e = pair.pc;
        map.try_emplace(e, std::set<std::uint32_t>{e + 8});  // an entry made as a delay slot stays
        // An E bit at 0x100 gives 0x100 -> 0x108 and 0x108 -> program end; a branch in the same
        // pair is not looked at.
        if (pair.upper.eBit) {
            map[e] = {e + 8};
            map[e + 8] = {kVu1ProgramEnd};
            continue;
        }
        const VuLowerOp op = vuPairOperation(pair);
        if (!isVuBranchOp(op)) continue;
        // A conditional branch at 0x40 to 0x100 gives 0x40 -> 0x48 and 0x48 -> {0x100, 0x50}: the
        // choice belongs to the slot.
        map[e] = {e + 8};
        std::set<std::uint32_t>& slot = map[e + 8];
        const std::set<std::uint32_t>* proven = vuProvenJrTargets(callGraph, e);
        switch (op) {
        case VuLowerOp::JALR: slot = {kVu1AnySuccessor}; break;
        case VuLowerOp::JR:
            // Without proven targets, a null or an empty set, the jump may go anywhere.
            slot = proven != nullptr && !proven->empty() ? *proven : std::set<std::uint32_t>{kVu1AnySuccessor};
            break;
        case VuLowerOp::B:
        case VuLowerOp::BAL: slot = {pair.lower.target}; break;
        default: slot = {pair.lower.target, e + 16}; break;
        }
        // A delay slot that is itself a jump target is also entered from outside and then
        // falls through.
        if (targets.count(e + 8)) slot.insert(e + 16);
    }

    const std::set<std::uint32_t> reachable(reachablePcs.begin(), reachablePcs.end());
    for (auto& [pc, successors] : map) {
        std::set<std::uint32_t> kept;
        for (std::uint32_t s : successors)
            kept.insert(s >= kVu1AnySuccessor || reachable.count(s) ? s : kVu1AnySuccessor);
        successors = std::move(kept);
    }
    return map;
}

}  // namespace korvo::vu1
