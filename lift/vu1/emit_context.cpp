/*
 * Sorts the result of the control-flow walk into runs of adjacent pairs and into tables of branch
 * conditions, delay slots, labels and register jumps. One pass over the reachable PCs fills the
 * tables, and a JR is accepted only when the flow's call graph holds its proven targets.
 * Conditions are kept as source text that calls brvi().
 */
#include "lift/vu1/emit_context.h"

#include "lift/vu1/jr_proof.h"
#include "lift/vu1/lift_common.h"

namespace korvo::vu1 {

namespace {

std::string branchCondition(const VuLowerFields& f) {
    switch (f.operation) {
    case VuLowerOp::IBEQ: return formatString("(brvi(%u) == brvi(%u))", f.it, f.is);
    case VuLowerOp::IBNE: return formatString("(brvi(%u) != brvi(%u))", f.it, f.is);
    case VuLowerOp::IBLTZ: return formatString("(brvi(%u) < 0)", f.is);
    case VuLowerOp::IBGTZ: return formatString("(brvi(%u) > 0)", f.is);
    case VuLowerOp::IBLEZ: return formatString("(brvi(%u) <= 0)", f.is);
    case VuLowerOp::IBGEZ: return formatString("(brvi(%u) >= 0)", f.is);
    // B, BAL and JR land here, being unconditional.
    default: return "true";
    }
}

}  // namespace

std::vector<VuRun> formVuRuns(const std::vector<std::uint32_t>& reachablePcs) {
    std::vector<VuRun> runs;
    for (std::uint32_t pc : reachablePcs) {
        // A gap starts a new run: 0, 8, 24 gives {0, 8} and {24}. This relies on the input
        // ascending.
        if (runs.empty() || runs.back().back() + 8 != pc) runs.emplace_back();
        runs.back().push_back(pc);
    }
    return runs;
}

// Null means either no call graph or no entry for this pc. Any other result points into callGraph
// and lives no longer than it.
const std::set<std::uint32_t>* vuProvenJrTargets(const NativeCallGraph* callGraph, std::uint32_t pc) {
    if (callGraph == nullptr) return nullptr;
    const auto found = callGraph->jrTargets.find(pc);
    return found == callGraph->jrTargets.end() ? nullptr : &found->second;
}

bool isVuEmitterBranch(const VuPair& pair) {
    const VuLowerOp op = vuPairOperation(pair);
    return isVuBranchOp(op) && op != VuLowerOp::JALR;
}

VuControlTables buildVuControlTables(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                                     const Vu1Flow& flow) {
    VuControlTables tables;
    for (std::uint32_t pc : flow.reachablePcs) {
        const VuPair pair = readVuPair(image, pc);
        if (!isVuEmitterBranch(pair)) continue;
        const VuLowerFields& f = pair.lower;
        // brvi() reads one of the 16 VI registers; JR and BAL take their fields AND 15.
        checkCanonicalViOperands(vuLowerEffects(f), pc);
        tables.branchSites[pc] = {f.target, branchCondition(f)};
        tables.delaySlotPcs.insert(pc + 8);
        if (f.operation == VuLowerOp::JR) {
            const std::set<std::uint32_t>* targets = vuProvenJrTargets(flow.callGraph ? &*flow.callGraph : nullptr, pc);
            if (targets == nullptr) throwRuntimeError(formatString("unproven JR at %04x", pc));
            tables.labelPcs.insert(targets->begin(), targets->end());
        } else {
            tables.labelPcs.insert(f.target);
        }
        if (f.operation == VuLowerOp::JR || f.operation == VuLowerOp::BAL)
            tables.registerJumps[pc] = {f.operation, f.it & 15, f.is & 15};
    }
    // The entry needs a label when it isn't the lowest reachable PC, as when a program entered at
    // 0x40 branches back to 0x00.
    if (!tables.registerJumps.empty() || flow.reachablePcs.empty() || entryPc != flow.reachablePcs.front())
        tables.labelPcs.insert(entryPc);
    return tables;
}

}  // namespace korvo::vu1
