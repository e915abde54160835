#pragma once
// The fields of one MIPS I instruction word, as every R3000A translation reads them.

#include "lift/iop/r3000_ops.h"

#include <cstdint>

namespace korvo::iop {

struct R3000Fields {
    R3000Op opcode = R3000Op::SPECIAL;          // bits 31..26
    std::uint32_t rs = 0;                       // bits 25..21
    std::uint32_t rt = 0;                       // bits 20..16; the form under REGIMM
    std::uint32_t rd = 0;                       // bits 15..11
    std::uint32_t sa = 0;                       // bits 10..6
    R3000Special function = R3000Special::SLL;  // bits 5..0; the form under SPECIAL
    std::int32_t simm = 0;                      // bits 15..0, sign-extended
    std::uint32_t zimm = 0;                     // bits 15..0, zero-extended
    std::uint32_t index = 0;                    // bits 25..0

    R3000Regimm regimm() const { return static_cast<R3000Regimm>(rt); }
};

inline R3000Fields r3000Fields(std::uint32_t word) {
    R3000Fields f;
    f.opcode = static_cast<R3000Op>(word >> 26);
    f.rs = (word >> 21) & 31u;
    f.rt = (word >> 16) & 31u;
    f.rd = (word >> 11) & 31u;
    f.sa = (word >> 6) & 31u;
    f.function = static_cast<R3000Special>(word & 63u);
    f.zimm = word & 0xFFFFu;
    f.simm = static_cast<std::int16_t>(f.zimm);
    f.index = word & 0x03FFFFFFu;
    return f;
}

}  // namespace korvo::iop
