#pragma once
// What one program's emission shares between its stages: the emission context that the
// analyses fill, the program's runs, and the control tables (branch sites, delay slots,
// labels and register jumps) that steer the body.

#include "lift/vu1/control_flow.h"
#include "lift/vu1/vu_effects.h"
#include "lift/vu1/vu_ops.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvo::vu1 {

// One dynamically timed copy of a pair.
struct VuTimingEntry {
    std::uint32_t pc = 0;
    VuPairEffects effects;
};

struct VuEmitContext {
    const std::vector<std::uint8_t>* image = nullptr;
    // Some reachable pair has a flag instruction: FMAC flag results go through the runtime's
    // flag queue.
    bool flagQueueMode = false;
    // Pairs whose FMAC flag results nothing can observe.
    std::set<std::uint32_t> unobservedFlagPcs;
    std::vector<VuTimingEntry> timingLog;
    // Per reachable pair whose effects could be read: its effects, read once for every stage
    // that needs them. A pair missing here is read from the image where it is needed, so a
    // pair that cannot be read fails where it always did.
    std::map<std::uint32_t, VuPairEffects> pairEffects;
    // Per pair: VF register -> lanes (VU order) known to need no normalisation before it (a
    // program's emission keeps only the registers the pair's upper instruction reads).
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> normalLanesByPc;
    // Per pair: ready-table indices certainly ready (a program's emission keeps only those its
    // stall line or region guard looks up).
    std::map<std::uint32_t, std::set<std::int32_t>> satisfiedReads;
    // (pair, ready-table index) writes nothing observes.
    std::set<std::pair<std::uint32_t, std::int32_t>> deadReadyWrites;
    std::set<std::uint32_t> noHorizonPcs;
};

// Maximal stretches of reachablePcs in which each PC is 8 above the one before, in order.
using VuRun = std::vector<std::uint32_t>;
std::vector<VuRun> formVuRuns(const std::vector<std::uint32_t>& reachablePcs);

struct VuBranchSite {
    std::uint32_t target = 0;
    std::string condition;  // a C++ expression over brvi()
};

struct VuRegisterJump {
    VuLowerOp op = VuLowerOp::none;  // BAL or JR
    std::uint32_t linkReg = 0;
    std::uint32_t jumpReg = 0;
};

struct VuControlTables {
    std::map<std::uint32_t, VuBranchSite> branchSites;
    std::set<std::uint32_t> delaySlotPcs;
    std::set<std::uint32_t> labelPcs;
    std::map<std::uint32_t, VuRegisterJump> registerJumps;
};

// The proven targets of the JR at pc; null without a call graph or without an entry for pc.
const std::set<std::uint32_t>* vuProvenJrTargets(const NativeCallGraph* callGraph, std::uint32_t pc);

// A branch pair for the emitter: B, BAL, JR and the conditional branches, not JALR, and
// never a pair whose lower word is an immediate.
bool isVuEmitterBranch(const VuPair& pair);

// Throws "unproven JR at <pc>" for a JR without proven targets, "VU code read outside the
// image at <pc>" for a pair outside the image, and the VI-operand refusal for a branch whose
// register field names VI16 or above.
VuControlTables buildVuControlTables(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                                     const Vu1Flow& flow);

}  // namespace korvo::vu1
