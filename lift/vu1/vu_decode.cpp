#include "lift/vu1/vu_decode.h"

#include "lift/vu1/lift_common.h"

#include <array>
#include <stdexcept>

namespace korvo::vu1 {

namespace {

// The operation of each encoding, none where it has none.
struct VuOpTables {
    // Value-initialized entries are none, the enums' zero, and place relies on that to tell a free
    // number from a taken one.
    std::array<VuUpperOp, 64> upperByOp{};
    std::array<VuUpperOp, 128> upperBySpecialOp{};
    std::array<VuLowerOp, 128> lowerByOpcode{};
    std::array<VuLowerOp, 64> lowerByAluOp{};
    std::array<VuLowerOp, 128> lowerBySpecialOp{};
};

// Places op at its number. Built at compile time, a number out of range or given twice in
// vu_ops.def stops the build here.
template <typename Op, std::size_t size>
constexpr void place(std::array<Op, size>& byNumber, std::uint32_t number, Op op) {
    if (byNumber.at(number) != Op::none) throw std::logic_error("a VU operation number given twice");
    byNumber[number] = op;
}

constexpr VuOpTables initVuOpTables() {
    VuOpTables tables;
    // Row 0 describes none and stands for no encoding, so both loops start at 1.
    for (std::size_t index = 1; index < std::size(kVuUpperOps); ++index) {
        const VuUpperOpInfo& info = kVuUpperOps[index];
        const auto op = static_cast<VuUpperOp>(index);
        if (info.special)
            place(tables.upperBySpecialOp, info.number, op);
        else
            place(tables.upperByOp, info.number, op);
    }
    for (std::size_t index = 1; index < std::size(kVuLowerOps); ++index) {
        const VuLowerOpInfo& info = kVuLowerOps[index];
        const auto op = static_cast<VuLowerOp>(index);
        switch (info.kind) {
        case VuLowerKind::integerAlu: place(tables.lowerByAluOp, info.number, op); break;
        case VuLowerKind::special: place(tables.lowerBySpecialOp, info.number, op); break;
        case VuLowerKind::other: place(tables.lowerByOpcode, info.number, op); break;
        }
    }
    return tables;
}

// Constant, so the lift workers share it without locks.
constexpr VuOpTables kVuOpTables = initVuOpTables();

// Expects value to have no bits above the field. For 5 bits, 0x1f ^ 0x10 is 0x0f, and minus 0x10
// gives -1; 0x05 becomes 0x15 and comes back as 5.
std::int32_t signExtend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

// Five bits times 4 plus two bits gives 0..127, which fits the 128-entry tables. The word
// 0x8000033c has 12 in bits 10..6 and 0 in bits 1..0, so its number is 48.
std::uint32_t specialOpNumber(std::uint32_t word) { return ((word >> 6) & 0x1f) * 4 + (word & 3); }

}  // namespace

VuUpperFields decodeVuUpper(std::uint32_t word) {
    VuUpperFields f;
    f.word = word;
    f.op = word & 0x3f;
    f.special = f.op >= kVuSpecialOpFirst;
    f.dest = (word >> 21) & 15;
    f.ft = (word >> 16) & 31;
    f.fs = (word >> 11) & 31;
    f.fd = (word >> 6) & 31;
    f.bc = word & 3;
    f.iBit = (word & kVuUpperIBit) != 0;
    f.eBit = (word & kVuUpperEBit) != 0;
    f.mBit = (word >> 29) & 1;
    f.dBit = (word >> 28) & 1;
    f.tBit = (word >> 27) & 1;
    if (f.special) {
        f.specialOp = specialOpNumber(word);
        f.operation = kVuOpTables.upperBySpecialOp[f.specialOp];
    } else {
        f.operation = kVuOpTables.upperByOp[f.op];
    }
    if (f.operation != VuUpperOp::none)
        f.mnemonic = vuUpperOpInfo(f.operation).mnemonic;
    else
        f.mnemonic = f.special ? formatString("?ups%x", f.specialOp) : formatString("?up%x", f.op);
    return f;
}

VuLowerFields decodeVuLower(std::uint32_t word, std::uint32_t pc) {
    VuLowerFields f;
    f.word = word;
    f.dest = (word >> 21) & 15;
    f.it = (word >> 16) & 31;
    f.is = (word >> 11) & 31;
    f.id = (word >> 6) & 31;
    const std::uint32_t opcode = word >> 25;
    const std::uint32_t op = word & 0x3f;
    // Integer-ALU and special words share this opcode. A word that is neither falls through and is
    // recorded as the other kind with op 0x40.
    if (opcode == kVuLowerSpecialOpcode) {
        if (const VuLowerOp alu = kVuOpTables.lowerByAluOp[op]; alu != VuLowerOp::none) {
            f.kind = VuLowerKind::integerAlu;
            f.operation = alu;
            f.mnemonic = vuLowerOpInfo(alu).mnemonic;
            // IADDI keeps its immediate where the register forms keep id, so both readings are
            // stored.
            f.imm = signExtend(f.id, 5);
            return f;
        }
        if (op >= kVuSpecialOpFirst) {
            f.kind = VuLowerKind::special;
            f.specialOp = specialOpNumber(word);
            f.operation = kVuOpTables.lowerBySpecialOp[f.specialOp];
            f.fsf = (word >> 21) & 3;
            f.ftf = (word >> 23) & 3;
            return f;
        }
    }
    f.kind = VuLowerKind::other;
    f.op = opcode;
    f.operation = kVuOpTables.lowerByOpcode[opcode];
    f.imm = signExtend(word & 0x7ff, 11);
    // Counted in pairs of 8 bytes from the next pair: imm 0 gives pc + 8 and imm -1 gives pc
    // itself. The unsigned product wraps as needed for negative offsets, and the mask wraps 0x3ff8
    // + 8 to 0.
    f.target = (pc + static_cast<std::uint32_t>(f.imm) * 8 + 8) & 0x3fff;
    // A reserved opcode has the offset form of the none row, so its wider immediates stay 0.
    switch (vuLowerOpInfo(f.operation).form) {
    case VuLowerForm::offset: break;
    // The shift by 10 brings bits 24..21 down to 14..11, just above the low 11 bits.
    case VuLowerForm::imm15: f.imm15 = ((word >> 10) & 0x7800) | (word & 0x7ff); break;
    case VuLowerForm::imm12: f.imm12 = ((word >> 10) & 0x800) | (word & 0x7ff); break;
    case VuLowerForm::imm24: f.imm24 = word & 0xffffff; break;
    }
    return f;
}

VuPair decodeVuPair(const std::vector<std::uint8_t>& image, std::uint32_t pc) {
    // The lower word comes first in memory, the upper word 4 bytes after it.
    return {pc, decodeVuUpper(readVuWord(image, pc + 4)), decodeVuLower(readVuWord(image, pc), pc)};
}

VuPair readVuPair(const std::vector<std::uint8_t>& image, std::uint32_t pc) {
    if (!vuPairInImage(image, pc, false))
        throwRuntimeError(formatString("VU code read outside the image at %04x", pc));
    return decodeVuPair(image, pc);
}

VuLowerOp vuPairOperation(const VuPair& pair) {
    return !pair.upper.iBit && pair.lower.kind == VuLowerKind::other ? pair.lower.operation : VuLowerOp::none;
}

}  // namespace korvo::vu1
