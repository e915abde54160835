/*
 * Translates one R3000A word into a line of C++ statements. translateIopInstruction splits the
 * word into fields and uses the opcode to pick the function forms, the immediates or the load and
 * store translator. Results for a general register go out through iopRegisterWriteText, which puts
 * IOPN_COMMIT after the write, so operands are read before a load still in flight lands. The text
 * may hold the placeholders EXIT and IOPN_DONE, which replaceExit and replaceIopnDone later turn
 * into real statements.
 */
#include "lift/iop/iop_instruction_text.h"

#include "lift/iop/iop_load_store_text.h"
#include "lift/iop/r3000_fields.h"

#include <cstdio>

namespace korvo::iop {

namespace {

// Matches the token wherever it occurs, even inside a longer word. Resuming behind the inserted
// text keeps the loop finite when the replacement itself contains the token. The token must not be
// empty.
std::string replaceToken(std::string text, const std::string& token, const std::string& replacement) {
    std::size_t at = text.find(token);
    while (at != std::string::npos) {
        text.replace(at, token.size(), replacement);
        at = text.find(token, at + replacement.size());
    }
    return text;
}

std::string dec(std::int64_t value) { return std::to_string(value); }

IopInstructionText plain(std::string code) { return IopInstructionText{std::move(code), false}; }

// ADD, ADDI and SUB: computed in 64 bits; a result that does not fit leaves the instruction
// (and its overflow exception) to the interpreter.
std::string overflowCheckedText(const std::string& sum, std::uint32_t reg) {
    // EXIT comes before the register write and the commit, so the interpreter finds the state as
    // it was before the instruction. 0x7FFFFFFF + 1 gives 2147483648 in r_, above INT32_MAX, and
    // exits. With register 0 as destination the sum is dropped but the overflow test stays.
    return "{ const int64_t r_ = " + sum + "; if (r_ > INT32_MAX || r_ < INT32_MIN) EXIT; " +
           iopRegisterWriteText(reg, "static_cast<uint32_t>(static_cast<int32_t>(r_))") + " }";
}

// The inner cast is what extends the sign: 0xFFFFFFFF widened directly would be 4294967295 instead
// of -1.
std::string signedOperand(const std::string& reg) {
    return "static_cast<int64_t>(static_cast<int32_t>(" + reg + "))";
}

std::optional<IopInstructionText> translateFunctionForm(const R3000Fields& f) {
    const std::string rs = iopRegisterText(f.rs);
    const std::string rt = iopRegisterText(f.rt);
    const std::string sa = std::to_string(f.sa);
    switch (f.function) {
        // The all-zero word, the usual no-op, lands here as a shift into register 0 and becomes
        // just the commit.
        case R3000Special::SLL: return plain(iopRegisterWriteText(f.rd, rt + " << " + sa + "u"));
        case R3000Special::SRL: return plain(iopRegisterWriteText(f.rd, rt + " >> " + sa + "u"));
        case R3000Special::SRA:
            return plain(iopRegisterWriteText(
                f.rd, "static_cast<uint32_t>(static_cast<int32_t>(" + rt + ") >> " + sa + ")"));
        // The machine uses the low five bits of the count, so 33 shifts by 1. Without the mask a
        // count of 32 or more would be undefined in the generated C++.
        case R3000Special::SLLV: return plain(iopRegisterWriteText(f.rd, rt + " << (" + rs + " & 31u)"));
        case R3000Special::SRLV: return plain(iopRegisterWriteText(f.rd, rt + " >> (" + rs + " & 31u)"));
        case R3000Special::SRAV:
            return plain(iopRegisterWriteText(
                f.rd, "static_cast<uint32_t>(static_cast<int32_t>(" + rt + ") >> (" + rs + " & 31u))"));
        case R3000Special::MFHI: return plain(iopRegisterWriteText(f.rd, "hi"));
        // No general register is written, so the commit gets 0 and a load in flight lands whatever
        // its register is.
        case R3000Special::MTHI: return plain("hi = " + rs + "; IOPN_COMMIT(0u);");
        case R3000Special::MFLO: return plain(iopRegisterWriteText(f.rd, "lo"));
        case R3000Special::MTLO: return plain("lo = " + rs + "; IOPN_COMMIT(0u);");
        case R3000Special::MULT:
            // The signed 64-bit product is split into two halves: -2 * 3 is 0xFFFFFFFFFFFFFFFA, so
            // lo becomes 0xFFFFFFFA and hi 0xFFFFFFFF.
            return plain("{ const int64_t m_ = static_cast<int64_t>(static_cast<int32_t>(" + rs +
                         ")) * static_cast<int64_t>(static_cast<int32_t>(" + rt +
                         ")); lo = static_cast<uint32_t>(m_); hi = static_cast<uint32_t>(static_cast<uint64_t>(m_) "
                         ">> 32u); } IOPN_COMMIT(0u);");
        case R3000Special::MULTU:
            return plain("{ const uint64_t m_ = static_cast<uint64_t>(" + rs + ") * " + rt +
                         "; lo = static_cast<uint32_t>(m_); hi = static_cast<uint32_t>(m_ >> 32u); } "
                         "IOPN_COMMIT(0u);");
        case R3000Special::DIV:
            // Division by zero and INT32_MIN / -1 are undefined in C++ but have fixed results on
            // the R3000A, so both are caught before the division. 7 / 0 gives lo 0xFFFFFFFF and hi
            // 7; -7 / 0 gives lo 1 and hi 0xFFFFFFF9. Otherwise C++ truncates toward zero as the
            // machine does: -7 / 2 gives -3, remainder -1.
            return plain("{ const int32_t x_ = static_cast<int32_t>(" + rs + "), y_ = static_cast<int32_t>(" + rt +
                         "); if (y_ == 0) { lo = x_ >= 0 ? 0xFFFFFFFFu : 1u; hi = static_cast<uint32_t>(x_); } "
                         "else if (x_ == INT32_MIN && y_ == -1) { lo = static_cast<uint32_t>(x_); hi = 0u; } "
                         "else { lo = static_cast<uint32_t>(x_ / y_); hi = static_cast<uint32_t>(x_ % y_); } } "
                         "IOPN_COMMIT(0u);");
        case R3000Special::DIVU:
            return plain("{ const uint32_t x_ = " + rs + ", y_ = " + rt +
                         "; if (y_ == 0u) { lo = 0xFFFFFFFFu; hi = x_; } else { lo = x_ / y_; hi = x_ % y_; } } "
                         "IOPN_COMMIT(0u);");
        case R3000Special::ADD: return plain(overflowCheckedText(signedOperand(rs) + " + " + signedOperand(rt), f.rd));
        // Unsigned arithmetic wraps, which is the defined result of ADDU and SUBU; they need no
        // exit.
        case R3000Special::ADDU: return plain(iopRegisterWriteText(f.rd, rs + " + " + rt));
        case R3000Special::SUB: return plain(overflowCheckedText(signedOperand(rs) + " - " + signedOperand(rt), f.rd));
        case R3000Special::SUBU: return plain(iopRegisterWriteText(f.rd, rs + " - " + rt));
        case R3000Special::AND: return plain(iopRegisterWriteText(f.rd, rs + " & " + rt));
        case R3000Special::OR: return plain(iopRegisterWriteText(f.rd, rs + " | " + rt));
        case R3000Special::XOR: return plain(iopRegisterWriteText(f.rd, rs + " ^ " + rt));
        case R3000Special::NOR: return plain(iopRegisterWriteText(f.rd, "~(" + rs + " | " + rt + ")"));
        case R3000Special::SLT:
            return plain(iopRegisterWriteText(
                f.rd, "(static_cast<int32_t>(" + rs + ") < static_cast<int32_t>(" + rt + ") ? 1u : 0u)"));
        case R3000Special::SLTU: return plain(iopRegisterWriteText(f.rd, "(" + rs + " < " + rt + " ? 1u : 0u)"));
        default: return std::nullopt;  // JR, JALR, SYSCALL, BREAK and undefined functions
    }
}

// The destination is rt, not rd. The arithmetic and compare forms use the sign-extended immediate,
// the logical forms the zero-extended one.
std::optional<IopInstructionText> translateImmediate(const R3000Fields& f) {
    const std::string rs = iopRegisterText(f.rs);
    const std::uint32_t sext = static_cast<std::uint32_t>(f.simm);
    switch (f.opcode) {
        case R3000Op::ADDI: return plain(overflowCheckedText(signedOperand(rs) + " + " + dec(f.simm), f.rt));
        // An immediate of -4 is written as 0xFFFFFFFCu, and the wrapping addition then subtracts
        // 4.
        case R3000Op::ADDIU: return plain(iopRegisterWriteText(f.rt, rs + " + " + iopHexText(sext)));
        case R3000Op::SLTI:
            return plain(iopRegisterWriteText(f.rt, "(static_cast<int32_t>(" + rs + ") < " + dec(f.simm) + " ? 1u : 0u)"));
        // SLTIU extends the sign first and compares unsigned after that: immediate -1 becomes
        // 0xFFFFFFFF, and every smaller register value yields 1.
        case R3000Op::SLTIU: return plain(iopRegisterWriteText(f.rt, "(" + rs + " < " + iopHexText(sext) + " ? 1u : 0u)"));
        case R3000Op::ANDI: return plain(iopRegisterWriteText(f.rt, rs + " & " + iopHexText(f.zimm)));
        case R3000Op::ORI: return plain(iopRegisterWriteText(f.rt, rs + " | " + iopHexText(f.zimm)));
        case R3000Op::XORI: return plain(iopRegisterWriteText(f.rt, rs + " ^ " + iopHexText(f.zimm)));
        case R3000Op::LUI: return plain(iopRegisterWriteText(f.rt, iopHexText(f.zimm << 16)));
        default: return std::nullopt;
    }
}

}  // namespace

std::string iopHexText(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", static_cast<unsigned>(value));
    return text;
}

std::string iopRegisterText(std::uint32_t reg) {
    return reg == 0 ? std::string("0u") : "R[" + std::to_string(reg) + "]";
}

std::string iopRegisterWriteText(std::uint32_t reg, const std::string& expression) {
    // The expression is dropped, but the commit must stay: a load in flight lands after this
    // instruction even if it writes nothing.
    if (reg == 0) return "IOPN_COMMIT(0u);";
    const std::string n = std::to_string(reg);
    // The destination's number goes to the commit so that an older load in flight to the same
    // register does not overwrite the new value. Register 3 with "R[4] + R[5]" gives "R[3] = R[4]
    // + R[5]; IOPN_COMMIT(3u);".
    return "R[" + n + "] = " + expression + "; IOPN_COMMIT(" + n + "u);";
}

std::string replaceExit(std::string text, const std::string& replacement) {
    return replaceToken(std::move(text), "EXIT", replacement);
}

std::string replaceIopnDone(std::string text, const std::string& replacement) {
    return replaceToken(std::move(text), "IOPN_DONE", replacement);
}

std::optional<IopInstructionText> translateIopInstruction(std::uint32_t word) {
    const R3000Fields f = r3000Fields(word);
    if (f.opcode == R3000Op::SPECIAL) return translateFunctionForm(f);
    if (f.opcode >= R3000Op::ADDI && f.opcode <= R3000Op::LUI) return translateImmediate(f);
    // The range also covers numbers that are no load or store; translateIopLoadStore returns empty
    // for those.
    if (f.opcode >= R3000Op::LB && f.opcode <= R3000Op::SWR) return translateIopLoadStore(word);
    return std::nullopt;  // jumps and branches, coprocessors, undefined opcodes
}

}  // namespace korvo::iop
