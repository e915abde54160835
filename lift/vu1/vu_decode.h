#pragma once
// Decoding VU instruction words into their fields and mnemonics.

#include <cstdint>
#include <string>

namespace korvo::vu1 {

struct VuUpperFields {
    bool special = false;    // op is 0x3c or above
    std::string mnemonic;    // "?up%x" / "?ups%x" when the encoding has none
    std::uint32_t op = 0;         // bits 5..0
    std::uint32_t specialOp = 0;  // (bits 10..6) * 4 + bits 1..0; 0 unless special
    std::uint32_t dest = 0;       // bits 24..21, VU lane order
    std::uint32_t ft = 0;         // bits 20..16
    std::uint32_t fs = 0;         // bits 15..11
    std::uint32_t fd = 0;         // bits 10..6
};

// kind of a decoded lower word
constexpr std::uint32_t kVuLowerIntegerAlu = 0;  // IADD, ISUB, IADDI, IAND, IOR
constexpr std::uint32_t kVuLowerSpecial = 1;     // opcode 0x40 with op 0x3c..0x3f
constexpr std::uint32_t kVuLowerOther = 2;       // everything else

struct VuLowerFields {
    std::uint32_t kind = 0;
    std::string mnemonic;         // integer-ALU kind only
    std::uint32_t op = 0;         // other kind only: bits 31..25 (0x40 for undefined special words)
    std::uint32_t specialOp = 0;  // special kind only
    std::uint32_t dest = 0;       // bits 24..21
    std::uint32_t it = 0;         // bits 20..16
    std::uint32_t is = 0;         // bits 15..11
    std::uint32_t id = 0;         // bits 10..6
    std::uint32_t fsf = 0;        // special kind only: bits 22..21
    std::uint32_t ftf = 0;        // special kind only: bits 24..23
    std::uint32_t target = 0;     // other kind only: (pc + imm * 8 + 8) & 0x3fff
    std::int32_t imm = 0;         // integer-ALU: 5-bit IADDI immediate; other kind: 11-bit offset
};

VuUpperFields decodeVuUpper(std::uint32_t word);
// pc is the pair's byte address; only the branch target uses it.
VuLowerFields decodeVuLower(std::uint32_t word, std::uint32_t pc);

// Lower opcodes (bits 31..25) of branches and jumps: B, BAL, JR, JALR and the six
// conditional integer branches.
bool isVuBranchOpcode(std::uint32_t opcode);
// Lower opcodes of the status- and MAC-flag operations: FSEQ, FSSET, FSAND, FSOR, FMEQ,
// FMAND, FMOR.
bool isVuFlagOpcode(std::uint32_t opcode);

constexpr std::uint32_t kVuOpB = 0x20;
constexpr std::uint32_t kVuOpBal = 0x21;
constexpr std::uint32_t kVuOpJr = 0x24;
constexpr std::uint32_t kVuOpJalr = 0x25;

}  // namespace korvo::vu1
