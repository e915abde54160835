#pragma once
// The twelve R3000A memory instructions as chunk-function text: IOP RAM is read and written
// directly, every other address goes to the runtime's hardware callbacks, and loaded values
// pass through the load delay.

#include "lift/iop/iop_instruction_text.h"
#include "lift/iop/r3000_ops.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvo::iop {

// LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR; empty for every other word.
std::optional<IopInstructionText> translateIopLoadStore(std::uint32_t word);

// What the rows are built from. The extensions sign-extend for LB and LH, zero-extend otherwise.
std::string iopHardwareReadText(std::uint32_t size, const std::string& body);
std::string iopDelayedLoadText(std::uint32_t reg, const std::string& value);
std::string iopByteExtendText(R3000Op opcode, const std::string& expression);
std::string iopHalfExtendText(R3000Op opcode, const std::string& expression);
std::string iopRamBoundText();
std::string iopHardwareWriteText(std::uint32_t size, const std::string& value);

}  // namespace korvo::iop
