#pragma once
// The body of a lifted program's function: its pairs laid out run by run as labelled
// straight-line code, each branch with its delay slot and the jump after it, each register
// jump as a dispatch over its proven targets, and the program's E-bit end.

#include "lift/vu1/control_flow.h"
#include "lift/vu1/emit_context.h"
#include "lift/vu1/timing_regions.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvo::vu1 {

// What the body is laid out from; all of it is complete before the first line is written.
struct VuBodyPlan {
    const std::vector<std::uint8_t>& image;
    std::uint32_t entryPc = 0;
    const Vu1Flow& flow;
    const VuControlTables& tables;
    const std::vector<VuRun>& runs;
    const VuStaticRegions& regions;  // empty for a program that is not selected
};

// The local a register-jump dispatch sets when its value matches no proven target, so that
// the epilogue stores the registers before the function reports the broken proof.
inline constexpr const char* kVuJrFaultLocal = "jrProofViolated";
inline constexpr const char* kVuJrFaultMessage = "verified VU JR target proof violated";

// The function text is written line by line into one string, each line ended by "\n"
// (appendVuLine).

// "loc_<pc>:;" and the checkpoint call when pc is labelled; nothing otherwise.
void emitVuLabel(const std::set<std::uint32_t>& labelPcs, std::string& text, std::uint32_t pc);

// One taken_ flag per branch pair and one jump_ value per JR pair, in PC order.
std::vector<std::string> vuBranchDeclarations(const VuControlTables& tables);

// Whether some branch pair is a JR, so the frame declares and reports the dispatch fault.
bool vuHasJrDispatch(const VuControlTables& tables);

// Appends the body, from the optional jump to the entry to "done:;". Every reachable pair gets
// one dynamically timed copy (logged in ctx.timingLog), in run order. Throws std::out_of_range
// ("vector") when a branch or E-bit pair ends its run, so its delay slot is not the next pair.
void emitVuBody(VuEmitContext& ctx, const VuBodyPlan& plan, std::string& text);

}  // namespace korvo::vu1
