#pragma once
// The timing code around each dynamically timed instruction pair: the stall lines before it
// (wait for its operands, the divide unit or the GIF kick), the ready lines after it (ready
// table, horizon, the branch view of a VI register, the tick), and the three whole-program
// analyses that let both leave out what cannot matter.

#include "lift/vu1/emit_context.h"
#include "lift/vu1/successor_map.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvo::vu1 {

// The pair's effects; throws "VU code read outside the image at <pc>" when the pair does not
// lie wholly inside the image. Errors of vuPairEffects pass through.
VuPairEffects readVuPairEffects(const std::vector<std::uint8_t>& image, std::uint32_t pc);

// A pair whose VI result a branch in the next pair must not yet see: it saves the old value
// ("    ov = vi[n];" before its statements) and hands it to the branch view after them.
bool vuPairKeepsOldVi(const VuPairEffects& e);
std::string vuSaveOldViLine(const VuPairEffects& e);
// "    bbValid = true; bbReg = n; bbVal = ov;" for such a pair, else "    bbValid = false;".
std::string vuBranchViewLine(const VuPairEffects& e);

// Fills ctx.pairEffects with the effects of every pair of pcs that can be read.
void fillVuPairEffects(VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs);
// The pair's effects from ctx.pairEffects, or read from the image into spare when the table
// does not hold them (errors as readVuPairEffects).
const VuPairEffects& vuContextEffects(const VuEmitContext& ctx, std::uint32_t pc, VuPairEffects& spare);

// Appends the pair to ctx.timingLog, then returns the lines to write before it (possibly
// none). Throws "EFU timing at <pc> is not supported by the lifter" for a pair that uses the
// EFU or waits for it.
std::vector<std::string> emitVuStall(VuEmitContext& ctx, std::uint32_t pc);
// The lines to write after the pair; never empty, the last one the tick.
std::vector<std::string> emitVuReadyUpdate(const VuEmitContext& ctx, std::uint32_t pc);

// Per pair PC: ready-table indices its static-region guard checks besides its own stall line.
using VuGuardReads = std::map<std::uint32_t, std::set<std::int32_t>>;

// Fills ctx.satisfiedReads: per run and pair, the indices that an earlier pair of the run
// (since the last label) wrote at least its latency in pairs before. With consulted, a pair
// keeps only the indices it reads and those consulted lists for it (its region guard's), all
// that the stall lines and guards look up; a long run then does not copy every pending index
// into every pair.
void analyseVuSatisfiedReads(VuEmitContext& ctx, const std::vector<VuRun>& runs,
                             const std::set<std::uint32_t>& labelPcs, const VuGuardReads* consulted = nullptr);

// Fills ctx.deadReadyWrites: writes whose index every path replaces or leaves at the program
// end before any check reads it. Needs ctx.satisfiedReads.
void analyseVuDeadReadyWrites(VuEmitContext& ctx, const std::vector<std::uint32_t>& reachablePcs,
                              const Vu1SuccessorMap& successors, const VuGuardReads& guardReads);
// Fills ctx.noHorizonPcs: pairs whose completion every path's later writes cover before the
// program can end or continue anywhere.
void analyseVuHorizonPcs(VuEmitContext& ctx, const std::vector<std::uint32_t>& reachablePcs,
                         const Vu1SuccessorMap& successors);

}  // namespace korvo::vu1
