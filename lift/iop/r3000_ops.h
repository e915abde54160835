#pragma once
// Names for the R3000A's opcode, SPECIAL function and REGIMM fields, expanded from
// r3000_ops.def, and words built from them. Code matches instructions by these names.

#include <cstdint>

namespace korvo::iop {

enum class R3000Op : std::uint32_t {
#define R3000_OP(name, opcode) name = opcode,
#include "lift/iop/r3000_ops.def"
};

enum class R3000Special : std::uint32_t {
#define R3000_SPECIAL(name, function) name = function,
#include "lift/iop/r3000_ops.def"
};

enum class R3000Regimm : std::uint32_t {
#define R3000_REGIMM(name, rt) name = rt,
#include "lift/iop/r3000_ops.def"
};

// An immediate form: opcode, rs, rt and the low 16 bits of imm.
constexpr std::uint32_t r3000Word(R3000Op op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return static_cast<std::uint32_t>(op) << 26 | (rs & 31u) << 21 | (rt & 31u) << 16 | (imm & 0xFFFFu);
}

// A SPECIAL form: function, rs, rt, rd and sa.
constexpr std::uint32_t r3000Word(R3000Special function, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                                  std::uint32_t sa = 0) {
    return (rs & 31u) << 21 | (rt & 31u) << 16 | (rd & 31u) << 11 | (sa & 31u) << 6 |
           static_cast<std::uint32_t>(function);
}

// A REGIMM branch: rs and the 16-bit word offset.
constexpr std::uint32_t r3000Word(R3000Regimm form, std::uint32_t rs, std::uint32_t offset) {
    return r3000Word(R3000Op::REGIMM, rs, static_cast<std::uint32_t>(form), offset);
}

// A jump (J, JAL): the 26-bit word index within the 256 MB region.
constexpr std::uint32_t r3000JumpWord(R3000Op op, std::uint32_t index) {
    return static_cast<std::uint32_t>(op) << 26 | (index & 0x03FFFFFFu);
}

// jr $ra: a function's return, and the first word of an import stub.
constexpr std::uint32_t kR3000ReturnWord = r3000Word(R3000Special::JR, 31, 0, 0);

}  // namespace korvo::iop
