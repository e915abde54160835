#pragma once
// R3000A jumps and branches, described for the chunk writer, and the text with which generated
// code continues at an address.

#include <cstdint>
#include <optional>
#include <string>

namespace korvo::iop {

struct IopBranchInfo {
    bool isBranch = false;           // conditional (BEQ ... BGEZAL); false for J, JAL, JR, JALR
    std::string condition;           // C++ text, true when taken; "true" for the jumps
    bool hasStaticTarget = false;    // every form except JR and JALR
    std::uint32_t target = 0;        // 0 without a static target
    std::uint32_t linkRegister = 0;  // receives the return address; 0 for none
    std::uint32_t targetRegister = 0;  // JR, JALR: rs; 0 otherwise
    // The link register is also read: JALR with rd = rs, BLTZAL/BGEZAL on $ra. The operand is
    // then read before the return address is written, as the R3000A reads its operands.
    bool linkIsOperand = false;
};

// Empty when the word is neither a jump nor a branch.
std::optional<IopBranchInfo> decodeIopBranch(std::uint32_t pc, std::uint32_t word);

// "pc = <target>; goto L_<target>;" inside [chunkStart, chunkEnd), else "pc = <target>; goto out;".
std::string iopJumpText(std::uint32_t chunkStart, std::uint32_t chunkEnd, std::uint32_t target);

// "L_<address>" in lower-case hexadecimal: the label the module text puts ahead of a code word.
std::string iopLabelText(std::uint32_t address);

}  // namespace korvo::iop
