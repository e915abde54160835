#include "lift/iop/iop_instruction_text.h"

#include "lift/iop/iop_load_store_text.h"
#include "lift/iop/r3000_fields.h"

#include <cstdio>

namespace korvo::iop {

namespace {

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
    return "{ const int64_t r_ = " + sum + "; if (r_ > INT32_MAX || r_ < INT32_MIN) EXIT; " +
           iopRegisterWriteText(reg, "static_cast<uint32_t>(static_cast<int32_t>(r_))") + " }";
}

std::string signedOperand(const std::string& reg) {
    return "static_cast<int64_t>(static_cast<int32_t>(" + reg + "))";
}

std::optional<IopInstructionText> translateFunctionForm(const R3000Fields& f) {
    const std::string rs = iopRegisterText(f.rs);
    const std::string rt = iopRegisterText(f.rt);
    const std::string sa = std::to_string(f.sa);
    switch (f.function) {
        case 0x00: return plain(iopRegisterWriteText(f.rd, rt + " << " + sa + "u"));
        case 0x02: return plain(iopRegisterWriteText(f.rd, rt + " >> " + sa + "u"));
        case 0x03:
            return plain(iopRegisterWriteText(
                f.rd, "static_cast<uint32_t>(static_cast<int32_t>(" + rt + ") >> " + sa + ")"));
        case 0x04: return plain(iopRegisterWriteText(f.rd, rt + " << (" + rs + " & 31u)"));
        case 0x06: return plain(iopRegisterWriteText(f.rd, rt + " >> (" + rs + " & 31u)"));
        case 0x07:
            return plain(iopRegisterWriteText(
                f.rd, "static_cast<uint32_t>(static_cast<int32_t>(" + rt + ") >> (" + rs + " & 31u))"));
        case 0x10: return plain(iopRegisterWriteText(f.rd, "hi"));
        case 0x11: return plain("hi = " + rs + "; IOPN_COMMIT(0u);");
        case 0x12: return plain(iopRegisterWriteText(f.rd, "lo"));
        case 0x13: return plain("lo = " + rs + "; IOPN_COMMIT(0u);");
        case 0x18:
            return plain("{ const int64_t m_ = static_cast<int64_t>(static_cast<int32_t>(" + rs +
                         ")) * static_cast<int64_t>(static_cast<int32_t>(" + rt +
                         ")); lo = static_cast<uint32_t>(m_); hi = static_cast<uint32_t>(static_cast<uint64_t>(m_) "
                         ">> 32u); } IOPN_COMMIT(0u);");
        case 0x19:
            return plain("{ const uint64_t m_ = static_cast<uint64_t>(" + rs + ") * " + rt +
                         "; lo = static_cast<uint32_t>(m_); hi = static_cast<uint32_t>(m_ >> 32u); } "
                         "IOPN_COMMIT(0u);");
        case 0x1A:
            return plain("{ const int32_t x_ = static_cast<int32_t>(" + rs + "), y_ = static_cast<int32_t>(" + rt +
                         "); if (y_ == 0) { lo = x_ >= 0 ? 0xFFFFFFFFu : 1u; hi = static_cast<uint32_t>(x_); } "
                         "else if (x_ == INT32_MIN && y_ == -1) { lo = static_cast<uint32_t>(x_); hi = 0u; } "
                         "else { lo = static_cast<uint32_t>(x_ / y_); hi = static_cast<uint32_t>(x_ % y_); } } "
                         "IOPN_COMMIT(0u);");
        case 0x1B:
            return plain("{ const uint32_t x_ = " + rs + ", y_ = " + rt +
                         "; if (y_ == 0u) { lo = 0xFFFFFFFFu; hi = x_; } else { lo = x_ / y_; hi = x_ % y_; } } "
                         "IOPN_COMMIT(0u);");
        case 0x20: return plain(overflowCheckedText(signedOperand(rs) + " + " + signedOperand(rt), f.rd));
        case 0x21: return plain(iopRegisterWriteText(f.rd, rs + " + " + rt));
        case 0x22: return plain(overflowCheckedText(signedOperand(rs) + " - " + signedOperand(rt), f.rd));
        case 0x23: return plain(iopRegisterWriteText(f.rd, rs + " - " + rt));
        case 0x24: return plain(iopRegisterWriteText(f.rd, rs + " & " + rt));
        case 0x25: return plain(iopRegisterWriteText(f.rd, rs + " | " + rt));
        case 0x26: return plain(iopRegisterWriteText(f.rd, rs + " ^ " + rt));
        case 0x27: return plain(iopRegisterWriteText(f.rd, "~(" + rs + " | " + rt + ")"));
        case 0x2A:
            return plain(iopRegisterWriteText(
                f.rd, "(static_cast<int32_t>(" + rs + ") < static_cast<int32_t>(" + rt + ") ? 1u : 0u)"));
        case 0x2B: return plain(iopRegisterWriteText(f.rd, "(" + rs + " < " + rt + " ? 1u : 0u)"));
        default: return std::nullopt;  // JR, JALR, SYSCALL, BREAK and undefined functions
    }
}

std::optional<IopInstructionText> translateImmediate(const R3000Fields& f) {
    const std::string rs = iopRegisterText(f.rs);
    const std::uint32_t sext = static_cast<std::uint32_t>(f.simm);
    switch (f.opcode) {
        case 0x08: return plain(overflowCheckedText(signedOperand(rs) + " + " + dec(f.simm), f.rt));
        case 0x09: return plain(iopRegisterWriteText(f.rt, rs + " + " + iopHexText(sext)));
        case 0x0A:
            return plain(iopRegisterWriteText(f.rt, "(static_cast<int32_t>(" + rs + ") < " + dec(f.simm) + " ? 1u : 0u)"));
        case 0x0B: return plain(iopRegisterWriteText(f.rt, "(" + rs + " < " + iopHexText(sext) + " ? 1u : 0u)"));
        case 0x0C: return plain(iopRegisterWriteText(f.rt, rs + " & " + iopHexText(f.zimm)));
        case 0x0D: return plain(iopRegisterWriteText(f.rt, rs + " | " + iopHexText(f.zimm)));
        case 0x0E: return plain(iopRegisterWriteText(f.rt, rs + " ^ " + iopHexText(f.zimm)));
        case 0x0F: return plain(iopRegisterWriteText(f.rt, iopHexText(f.zimm << 16)));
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
    if (reg == 0) return "IOPN_COMMIT(0u);";
    const std::string n = std::to_string(reg);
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
    if (f.opcode == 0x00) return translateFunctionForm(f);
    if (f.opcode >= 0x08 && f.opcode <= 0x0F) return translateImmediate(f);
    if (f.opcode >= 0x20 && f.opcode <= 0x2E) return translateIopLoadStore(word);
    return std::nullopt;  // jumps and branches, coprocessors, undefined opcodes
}

}  // namespace korvo::iop
