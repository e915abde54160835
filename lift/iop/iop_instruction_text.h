#pragma once
// R3000A instructions (other than jumps and branches) as C++ statement text for a chunk
// function of a lifted IOP module. An empty result leaves the word to the runtime's
// interpreter.

#include <cstdint>
#include <optional>
#include <string>

namespace korvo::iop {

struct IopInstructionText {
    std::string code;      // one line, no leading or trailing blank
    bool isStore = false;  // SB, SH, SW, SWL, SWR: the chunk writer checks for written code after it
};

std::optional<IopInstructionText> translateIopInstruction(std::uint32_t word);

// "0u" for register 0, else "R[n]".
std::string iopRegisterText(std::uint32_t reg);
// "R[n] = e; IOPN_COMMIT(nu);", or only "IOPN_COMMIT(0u);" for register 0.
std::string iopRegisterWriteText(std::uint32_t reg, const std::string& expression);

// Every token replaced; the search resumes after each inserted replacement.
std::string replaceExit(std::string text, const std::string& replacement);
std::string replaceIopnDone(std::string text, const std::string& replacement);

// "0x%08Xu": how every IOP constant and address is written.
std::string iopHexText(std::uint32_t value);

}  // namespace korvo::iop
