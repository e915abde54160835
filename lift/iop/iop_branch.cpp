/*
 * Classifies a word as a conditional branch, a jump or neither, and spells the text that continues
 * at an address. decodeIopBranch works out both possible targets first, then lets the opcode
 * choose the form and fills the record through conditional or jump. The condition is kept as C++
 * text over the register array, so it has to be evaluated before anything changes the registers it
 * names. iopJumpText and iopLabelText share one spelling of a label, so that a goto and its label
 * match.
 */
#include "lift/iop/iop_branch.h"

#include "lift/iop/iop_instruction_text.h"
#include "lift/iop/r3000_fields.h"

#include <cstdio>

namespace korvo::iop {

namespace {

// Only the linking forms (BLTZAL, BGEZAL) pass a link register, and with it the register that
// they test: BLTZAL $ra tests the register that it also writes.
IopBranchInfo conditional(std::string condition, std::uint32_t target, std::uint32_t link = 0,
                          std::uint32_t conditionRegister = 0) {
    IopBranchInfo b;
    b.isBranch = true;
    b.condition = std::move(condition);
    b.hasStaticTarget = true;
    b.target = target;
    b.linkRegister = link;
    // The test for a nonzero link matters: the plain branches leave both numbers at 0, which would
    // otherwise compare equal.
    b.linkIsOperand = link != 0 && conditionRegister == link;
    return b;
}

IopBranchInfo jump(bool hasStaticTarget, std::uint32_t target, std::uint32_t link, std::uint32_t targetRegister) {
    IopBranchInfo b;
    // isBranch stays false here; the constant condition lets a reader of the record treat a jump
    // as taken without a special case.
    b.condition = "true";
    b.hasStaticTarget = hasStaticTarget;
    b.target = target;
    b.linkRegister = link;
    b.targetRegister = targetRegister;
    b.linkIsOperand = link != 0 && targetRegister == link;
    return b;
}

// The cast makes the comparison signed. The generated registers are unsigned, and an unsigned
// value is never below 0.
std::string signedTest(std::uint32_t reg, const char* comparison) {
    return "static_cast<int32_t>(" + iopRegisterText(reg) + ")" + comparison;
}

}  // namespace

std::optional<IopBranchInfo> decodeIopBranch(std::uint32_t pc, std::uint32_t word) {
    const R3000Fields f = r3000Fields(word);
    // The offset counts words from the delay slot and wraps in 32 bits: at pc 0x1000 an offset of
    // -1 gives 0x1004 + 0xFFFFFFFC = 0x1000, a branch to itself.
    const std::uint32_t branchTarget = pc + 4u + (static_cast<std::uint32_t>(f.simm) << 2);
    // J and JAL replace the low 28 bits only; the top four come from the delay slot's address, not
    // from the jump's own.
    const std::uint32_t jumpTarget = ((pc + 4u) & 0xF0000000u) | (f.index << 2);
    switch (f.opcode) {
        case R3000Op::SPECIAL:
            if (f.function == R3000Special::JR) return jump(false, 0, 0, f.rs);
            // JALR links into rd; rd 0 links nowhere (a write to register 0 is lost).
            if (f.function == R3000Special::JALR) return jump(false, 0, f.rd, f.rs);
            return std::nullopt;
        case R3000Op::REGIMM:
            switch (f.regimm()) {
                case R3000Regimm::BLTZ: return conditional(signedTest(f.rs, " < 0"), branchTarget);
                case R3000Regimm::BLTZAL: return conditional(signedTest(f.rs, " < 0"), branchTarget, 31, f.rs);
                case R3000Regimm::BGEZ: return conditional(signedTest(f.rs, " >= 0"), branchTarget);
                case R3000Regimm::BGEZAL: return conditional(signedTest(f.rs, " >= 0"), branchTarget, 31, f.rs);
                default: return std::nullopt;
            }
        case R3000Op::J: return jump(true, jumpTarget, 0, 0);
        case R3000Op::JAL: return jump(true, jumpTarget, 31, 0);
        case R3000Op::BEQ:
            return conditional(iopRegisterText(f.rs) + " == " + iopRegisterText(f.rt), branchTarget);
        case R3000Op::BNE:
            return conditional(iopRegisterText(f.rs) + " != " + iopRegisterText(f.rt), branchTarget);
        case R3000Op::BLEZ: return conditional(signedTest(f.rs, " <= 0"), branchTarget);
        case R3000Op::BGTZ: return conditional(signedTest(f.rs, " > 0"), branchTarget);
        default: return std::nullopt;
    }
}

std::string iopJumpText(std::uint32_t chunkStart, std::uint32_t chunkEnd, std::uint32_t target) {
    // The end is exclusive and a label exists only for a whole word: in a chunk 0x1000 to 0x1800,
    // target 0x17FC is a goto, while 0x1800 and 0x1002 leave through out with pc set.
    if ((target & 3u) == 0 && target >= chunkStart && target < chunkEnd)
        return "pc = " + iopHexText(target) + "; goto " + iopLabelText(target) + ";";
    return "pc = " + iopHexText(target) + "; goto out;";
}

std::string iopLabelText(std::uint32_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "L_%x", static_cast<unsigned>(address));
    return text;
}

}  // namespace korvo::iop
