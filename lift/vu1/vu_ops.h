#pragma once
// The VU operations by name. vu_ops.def holds one row per operation; here it becomes the
// enums VuUpperOp and VuLowerOp, indexed descriptions of both, and the few encoding
// constants that are not an operation's own number. Everything past the decoder switches
// on these names.

#include <cstddef>
#include <cstdint>

namespace korvo::vu1 {

// What an upper operation computes. OPMSUB counts as msub and OPMULA as mul, the operation
// they apply to their rotated operands.
enum class VuUpperFamily : std::uint8_t { add, sub, mul, madd, msub, max, mini, itof, ftoi, abs, clip, nop };

// The second operand of the FMAC forms: ft's bc lane, Q, I, ft in the dest lanes, or ft's
// lanes rotated for the outer product. none for the conversions, ABS, CLIP and NOP.
enum class VuUpperOperand : std::uint8_t { none, broadcast, q, i, vector, outer };

// Where a lower word of an ordinary opcode keeps its immediate: an 11-bit signed offset
// (bits 10..0); 15 bits (bits 24..21 and 10..0); 12 bits (bit 21 and bits 10..0); 24 bits
// (bits 23..0). The integer-ALU and special words count as offset.
enum class VuLowerForm : std::uint8_t { offset, imm15, imm12, imm24 };

// branch: B, BAL, JR, JALR and the conditional integer branches. flag: the status- and
// MAC-flag operations FSEQ, FSSET, FSAND, FSOR, FMEQ, FMAND, FMOR.
enum class VuLowerGroup : std::uint8_t { plain, branch, flag };

// How a lower word decodes (the numbers are the decoder's record's own).
enum class VuLowerKind : std::uint32_t { integerAlu = 0, special = 1, other = 2 };

// none: an encoding without a mnemonic.
enum class VuUpperOp : std::uint8_t {
    none,
#define VU_UPPER(name, op, family, operand) name,
#define VU_UPPER_SPECIAL(name, number, family, operand) name,
#include "lift/vu1/vu_ops.def"
};

// none: a reserved encoding.
enum class VuLowerOp : std::uint8_t {
    none,
#define VU_LOWER(name, opcode, form, group) name,
#define VU_LOWER_ALU(name, op) name,
#define VU_LOWER_SPECIAL(name, number) name,
#include "lift/vu1/vu_ops.def"
};

struct VuUpperOpInfo {
    const char* mnemonic;  // null for none
    bool special;          // number is a special-op number, not an op
    std::uint32_t number;
    VuUpperFamily family;
    VuUpperOperand operand;
};

struct VuLowerOpInfo {
    const char* mnemonic;  // null for none
    VuLowerKind kind;
    std::uint32_t number;  // opcode (other), op (integerAlu) or special-op number (special)
    VuLowerForm form;
    VuLowerGroup group;
};

// Indexed by the enums.
inline constexpr VuUpperOpInfo kVuUpperOps[] = {
    {nullptr, false, 0, VuUpperFamily::nop, VuUpperOperand::none},
#define VU_UPPER(name, op, family, operand) {#name, false, op, VuUpperFamily::family, VuUpperOperand::operand},
#define VU_UPPER_SPECIAL(name, number, family, operand) \
    {#name, true, number, VuUpperFamily::family, VuUpperOperand::operand},
#include "lift/vu1/vu_ops.def"
};

inline constexpr VuLowerOpInfo kVuLowerOps[] = {
    {nullptr, VuLowerKind::other, 0, VuLowerForm::offset, VuLowerGroup::plain},
#define VU_LOWER(name, opcode, form, group) {#name, VuLowerKind::other, opcode, VuLowerForm::form, VuLowerGroup::group},
#define VU_LOWER_ALU(name, op) {#name, VuLowerKind::integerAlu, op, VuLowerForm::offset, VuLowerGroup::plain},
#define VU_LOWER_SPECIAL(name, number) {#name, VuLowerKind::special, number, VuLowerForm::offset, VuLowerGroup::plain},
#include "lift/vu1/vu_ops.def"
};

constexpr const VuUpperOpInfo& vuUpperOpInfo(VuUpperOp op) { return kVuUpperOps[static_cast<std::size_t>(op)]; }
constexpr const VuLowerOpInfo& vuLowerOpInfo(VuLowerOp op) { return kVuLowerOps[static_cast<std::size_t>(op)]; }

constexpr bool isVuBranchOp(VuLowerOp op) { return vuLowerOpInfo(op).group == VuLowerGroup::branch; }
constexpr bool isVuFlagOp(VuLowerOp op) { return vuLowerOpInfo(op).group == VuLowerGroup::flag; }

// The encoding around the operation numbers.
constexpr std::uint32_t kVuSpecialOpFirst = 0x3c;       // op (bits 5..0) 0x3c..0x3f: a special word
constexpr std::uint32_t kVuLowerSpecialOpcode = 0x40;   // lower opcode of the integer-ALU and special words
constexpr std::uint32_t kVuUpperSilentSpecialOp = 0x30; // an upper special word without a mnemonic that does nothing
constexpr std::uint32_t kVuLowerNopWord = 0x8000033c;   // MOVE with no lanes, the assembler's lower NOP

}  // namespace korvo::vu1
