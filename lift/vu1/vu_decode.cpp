#include "lift/vu1/vu_decode.h"

#include "lift/vu1/lift_common.h"

#include <map>
#include <set>

namespace korvo::vu1 {

namespace {

struct MnemonicRow {
    std::uint32_t key;
    const char* mnemonic;
};

// Upper words by op (bits 5..0); ops 0x30..0x3b have none.
const MnemonicRow kUpperOps[] = {
    {0x00, "ADDx"},  {0x01, "ADDy"},  {0x02, "ADDz"},  {0x03, "ADDw"},  {0x04, "SUBx"},  {0x05, "SUBy"},
    {0x06, "SUBz"},  {0x07, "SUBw"},  {0x08, "MADDx"}, {0x09, "MADDy"}, {0x0a, "MADDz"}, {0x0b, "MADDw"},
    {0x0c, "MSUBx"}, {0x0d, "MSUBy"}, {0x0e, "MSUBz"}, {0x0f, "MSUBw"}, {0x10, "MAXx"},  {0x11, "MAXy"},
    {0x12, "MAXz"},  {0x13, "MAXw"},  {0x14, "MINIx"}, {0x15, "MINIy"}, {0x16, "MINIz"}, {0x17, "MINIw"},
    {0x18, "MULx"},  {0x19, "MULy"},  {0x1a, "MULz"},  {0x1b, "MULw"},  {0x1c, "MULq"},  {0x1d, "MAXi"},
    {0x1e, "MULi"},  {0x1f, "MINIi"}, {0x20, "ADDq"},  {0x21, "MADDq"}, {0x22, "ADDi"},  {0x23, "MADDi"},
    {0x24, "SUBq"},  {0x25, "MSUBq"}, {0x26, "SUBi"},  {0x27, "MSUBi"}, {0x28, "ADD"},   {0x29, "MADD"},
    {0x2a, "MUL"},   {0x2b, "MAX"},   {0x2c, "SUB"},   {0x2d, "MSUB"},  {0x2e, "OPMSUB"}, {0x2f, "MINI"},
};

// Upper words with op 0x3c..0x3f by special-op number; 0x2b and 0x30 upward have none.
const MnemonicRow kUpperSpecialOps[] = {
    {0x00, "ADDAx"},  {0x01, "ADDAy"},  {0x02, "ADDAz"},  {0x03, "ADDAw"},  {0x04, "SUBAx"},  {0x05, "SUBAy"},
    {0x06, "SUBAz"},  {0x07, "SUBAw"},  {0x08, "MADDAx"}, {0x09, "MADDAy"}, {0x0a, "MADDAz"}, {0x0b, "MADDAw"},
    {0x0c, "MSUBAx"}, {0x0d, "MSUBAy"}, {0x0e, "MSUBAz"}, {0x0f, "MSUBAw"}, {0x10, "ITOF0"},  {0x11, "ITOF4"},
    {0x12, "ITOF12"}, {0x13, "ITOF15"}, {0x14, "FTOI0"},  {0x15, "FTOI4"},  {0x16, "FTOI12"}, {0x17, "FTOI15"},
    {0x18, "MULAx"},  {0x19, "MULAy"},  {0x1a, "MULAz"},  {0x1b, "MULAw"},  {0x1c, "MULAq"},  {0x1d, "ABS"},
    {0x1e, "MULAi"},  {0x1f, "CLIP"},   {0x20, "ADDAq"},  {0x21, "MADDAq"}, {0x22, "ADDAi"},  {0x23, "MADDAi"},
    {0x24, "SUBAq"},  {0x25, "MSUBAq"}, {0x26, "SUBAi"},  {0x27, "MSUBAi"}, {0x28, "ADDA"},   {0x29, "MADDA"},
    {0x2a, "MULA"},   {0x2c, "SUBA"},   {0x2d, "MSUBA"},  {0x2e, "OPMULA"}, {0x2f, "NOP"},
};

const std::uint32_t kBranchOpcodes[] = {0x20, 0x21, 0x24, 0x25, 0x28, 0x29, 0x2c, 0x2d, 0x2e, 0x2f};
const std::uint32_t kFlagOpcodes[] = {0x14, 0x15, 0x16, 0x17, 0x18, 0x1a, 0x1b};

struct VuOpTables {
    std::map<std::uint32_t, std::string> upperOps;
    std::map<std::uint32_t, std::string> upperSpecialOps;
    std::set<std::uint32_t> branchOpcodes;
    std::set<std::uint32_t> flagOpcodes;
};

VuOpTables initVuOpTables() {
    VuOpTables tables;
    for (const MnemonicRow& row : kUpperOps) tables.upperOps.emplace(row.key, row.mnemonic);
    for (const MnemonicRow& row : kUpperSpecialOps) tables.upperSpecialOps.emplace(row.key, row.mnemonic);
    tables.branchOpcodes.insert(std::begin(kBranchOpcodes), std::end(kBranchOpcodes));
    tables.flagOpcodes.insert(std::begin(kFlagOpcodes), std::end(kFlagOpcodes));
    return tables;
}

// Built before main and only read afterwards, so the lift workers share it without locks.
const VuOpTables kVuOpTables = initVuOpTables();

std::int32_t signExtend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

std::uint32_t specialOpNumber(std::uint32_t word) { return ((word >> 6) & 0x1f) * 4 + (word & 3); }

const char* integerAluMnemonic(std::uint32_t op) {
    switch (op) {
    case 0x30: return "IADD";
    case 0x31: return "ISUB";
    case 0x32: return "IADDI";
    case 0x34: return "IAND";
    case 0x35: return "IOR";
    default: return nullptr;
    }
}

}  // namespace

VuUpperFields decodeVuUpper(std::uint32_t word) {
    VuUpperFields f;
    f.op = word & 0x3f;
    f.special = f.op >= 0x3c;
    f.dest = (word >> 21) & 15;
    f.ft = (word >> 16) & 31;
    f.fs = (word >> 11) & 31;
    f.fd = (word >> 6) & 31;
    if (f.special) {
        f.specialOp = specialOpNumber(word);
        const auto it = kVuOpTables.upperSpecialOps.find(f.specialOp);
        f.mnemonic = it != kVuOpTables.upperSpecialOps.end() ? it->second : formatString("?ups%x", f.specialOp);
    } else {
        const auto it = kVuOpTables.upperOps.find(f.op);
        f.mnemonic = it != kVuOpTables.upperOps.end() ? it->second : formatString("?up%x", f.op);
    }
    return f;
}

VuLowerFields decodeVuLower(std::uint32_t word, std::uint32_t pc) {
    VuLowerFields f;
    f.dest = (word >> 21) & 15;
    f.it = (word >> 16) & 31;
    f.is = (word >> 11) & 31;
    f.id = (word >> 6) & 31;
    const std::uint32_t opcode = word >> 25;
    const std::uint32_t op = word & 0x3f;
    if (opcode == 0x40) {
        if (const char* alu = integerAluMnemonic(op)) {
            f.kind = kVuLowerIntegerAlu;
            f.mnemonic = alu;
            f.imm = signExtend(f.id, 5);
            return f;
        }
        if (op >= 0x3c) {
            f.kind = kVuLowerSpecial;
            f.specialOp = specialOpNumber(word);
            f.fsf = (word >> 21) & 3;
            f.ftf = (word >> 23) & 3;
            return f;
        }
    }
    f.kind = kVuLowerOther;
    f.op = opcode;
    f.imm = signExtend(word & 0x7ff, 11);
    f.target = (pc + static_cast<std::uint32_t>(f.imm) * 8 + 8) & 0x3fff;
    return f;
}

bool isVuBranchOpcode(std::uint32_t opcode) { return kVuOpTables.branchOpcodes.count(opcode) != 0; }

bool isVuFlagOpcode(std::uint32_t opcode) { return kVuOpTables.flagOpcodes.count(opcode) != 0; }

}  // namespace korvo::vu1
