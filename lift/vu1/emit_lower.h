#pragma once
// The lines of one VU instruction pair whose lower instruction is no branch: the upper and
// lower statements, the copy that lets the lower instruction see a VF register as it was
// before the upper one wrote it, the flag commit of an FMAC statement and the I load.

#include "lift/vu1/emit_context.h"
#include "lift/vu1/vu_decode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::vu1 {

// The VF register the upper instruction writes, 0 for none (the accumulator forms, CLIP,
// NOP, no lanes, VF0). OPMSUB writes fd like every other non-accumulator FMAC.
std::uint32_t upperVfDestination(const VuUpperFields& upper);

// The lower operations that write VF register it under dest: LQ, MOVE, MR32, LQI, LQD, MFIR.
bool writesVuLowerVf(VuLowerOp op);

// The line after an FMAC statement that hands its flag results on: to the flag queue, to the
// sticky bits nothing observes, or to the locals the epilogue stores.
std::string vuFlagCommitLine(const VuEmitContext& context, std::uint32_t pc);

std::string vuLqAddressText(const std::string& address);
std::string vuIlwAddressText(const std::string& address, int lane);
// mask in runtime lane order.
std::string emitVuStoreQ(std::uint32_t mask, const std::string& address, const std::string& value);
std::string emitVuStoreI(std::uint32_t mask, const std::string& address, const std::string& value);

// Appends the pair's lines, each indented by four spaces. Throws "Unknown upper op: ..." and
// "Unknown lower op at pc <pc>: lo=<word>" for what it cannot write, and the VI-operand refusal
// for a lower field that names VI16 or above; lines already appended then stay.
void emitVuPair(const VuEmitContext& context, const VuUpperFields& upper, const VuLowerFields& lower,
                std::uint32_t lowerWord, bool iBit, std::uint32_t pc, std::vector<std::string>& lines);

}  // namespace korvo::vu1
