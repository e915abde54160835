// Decoding VU words and their effect records: tables of cases.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/vu_decode.h"
#include "lift/vu1/vu_effects.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace korvo::vu1 {

void PrintTo(const VuPairEffects& e, std::ostream* out) {
    *out << "reads {";
    for (int i = 0; i < 4; ++i) *out << e.readRegs[i] << ":" << e.readMasks[i] << " ";
    *out << "} vi " << e.viReadMask << "/" << e.viWriteMask << " acc " << e.accReadMask << "/" << e.accWriteMask
         << " vf " << e.lowerWriteReg << "." << e.lowerWriteMask << "@" << e.lowerLatency << " " << e.upperWriteReg
         << "." << e.upperWriteMask << "@" << e.upperLatency << " viLat " << e.viLatency << " max " << e.maxLatency
         << " firstVi " << e.firstViWrite << " flags " << e.flags << " idx {";
    for (int i : e.readIndices) *out << i << " ";
    *out << "} writes {";
    for (const VuReadyWrite& w : e.writes) *out << w.index << "@" << w.latency << " ";
    *out << "}";
}

namespace {

using namespace korvo::vuasm;

TEST(DecodeVu, EveryMnemonicOfBothUpperMapsEncodesBackToItsNumber) {
    int named = 0, namedSpecial = 0;
    for (std::uint32_t op = 0; op < 0x3c; ++op) {
        const VuUpperFields f = decodeVuUpper(op);
        if (f.mnemonic[0] == '?') continue;
        ++named;
        EXPECT_EQ(upper(f.mnemonic) & 0x3f, op) << f.mnemonic;
    }
    for (std::uint32_t k = 0; k < 0x80; ++k) {
        const VuUpperFields f = decodeVuUpper(upperSpecial(k));
        ASSERT_TRUE(f.special);
        EXPECT_EQ(f.specialOp, k);
        if (f.mnemonic[0] == '?') continue;
        ++namedSpecial;
        EXPECT_EQ(upper(f.mnemonic), upperSpecial(k)) << f.mnemonic;
    }
    EXPECT_EQ(named, 48);
    EXPECT_EQ(namedSpecial, 47);
}

TEST(DecodeVu, EveryNamedOperationAssemblesAndDecodesBackToItself) {
    // The assembler keeps its own encoding tables: each table checks the other here.
    for (std::size_t index = 1; index < std::size(kVuUpperOps); ++index) {
        const auto op = static_cast<VuUpperOp>(index);
        const char* name = vuUpperOpInfo(op).mnemonic;
        SCOPED_TRACE(name);
        const VuUpperFields f = decodeVuUpper(upper(name));
        EXPECT_EQ(f.operation, op);
        EXPECT_EQ(f.mnemonic, name);
        EXPECT_EQ(f.special, vuUpperOpInfo(op).special);
    }
    for (std::size_t index = 1; index < std::size(kVuLowerOps); ++index) {
        const auto op = static_cast<VuLowerOp>(index);
        SCOPED_TRACE(vuLowerOpInfo(op).mnemonic);
        const VuLowerFields f = decodeVuLower(lower(vuLowerOpInfo(op).mnemonic), 0);
        EXPECT_EQ(f.operation, op);
        EXPECT_EQ(f.kind, vuLowerOpInfo(op).kind);
    }
    EXPECT_EQ(decodeVuUpper(0x31).operation, VuUpperOp::none);
    EXPECT_EQ(decodeVuLower(0x80000033u, 0).operation, VuLowerOp::none);
    EXPECT_EQ(decodeVuLower(lowerSpecial(0x44), 0).operation, VuLowerOp::none);
}

TEST(DecodeVu, UpperFieldsAndPlaceholderNames) {
    const VuUpperFields add = decodeVuUpper(upper("ADDx", {.dest = kXyz, .ft = 3, .fs = 2, .fd = 1, .flags = kIBit | kEBit}));
    EXPECT_FALSE(add.special);
    EXPECT_EQ(add.mnemonic, "ADDx");
    EXPECT_EQ(add.op, 0u);
    EXPECT_EQ(add.specialOp, 0u);
    EXPECT_EQ(add.dest, 14u);
    EXPECT_EQ(add.ft, 3u);
    EXPECT_EQ(add.fs, 2u);
    EXPECT_EQ(add.fd, 1u);
    EXPECT_TRUE(add.iBit);
    EXPECT_TRUE(add.eBit);
    EXPECT_FALSE(add.mBit || add.dBit || add.tBit);
    const VuUpperFields mul = decodeVuUpper(upper("MULAw", {.dest = kX, .flags = kMBit | kDBit | kTBit}));
    EXPECT_EQ(mul.operation, VuUpperOp::MULAw);
    EXPECT_EQ(mul.bc, 3u);
    EXPECT_FALSE(mul.iBit || mul.eBit);
    EXPECT_TRUE(mul.mBit && mul.dBit && mul.tBit);
    EXPECT_EQ(decodeVuUpper(0x31).mnemonic, "?up31");
    EXPECT_EQ(decodeVuUpper(upperSpecial(0x2b)).mnemonic, "?ups2b");
    EXPECT_EQ(decodeVuUpper(upperSpecial(0x30)).mnemonic, "?ups30");
    EXPECT_EQ(decodeVuUpper(upper("CLIP", {.ft = 7, .fs = 6})).specialOp, 0x1fu);
}

struct LowerDecodeCase {
    const char* what;
    std::uint32_t word = 0, pc = 0;
    VuLowerKind kind = VuLowerKind::other;
    VuLowerOp operation = VuLowerOp::none;
    const char* mnemonic = "";
    std::uint32_t op = 0, specialOp = 0, fsf = 0, ftf = 0, target = 0;
    std::int32_t imm = 0;
    std::uint32_t imm15 = 0, imm12 = 0, imm24 = 0;
};

TEST(DecodeVu, LowerKindsFieldsAndTargets) {
    using K = VuLowerKind;
    using Op = VuLowerOp;
    const LowerDecodeCase cases[] = {
        {.what = "IADDI -1", .word = lower("IADDI", {.it = 2, .is = 3, .imm = -1}), .kind = K::integerAlu,
         .operation = Op::IADDI, .mnemonic = "IADDI", .imm = -1},
        {.what = "IOR", .word = lower("IOR", {.it = 2, .is = 3, .id = 4}), .kind = K::integerAlu, .operation = Op::IOR,
         .mnemonic = "IOR", .imm = 4},
        {.what = "DIV fields", .word = lower("DIV", {.it = 5, .is = 6, .fsf = 1, .ftf = 3}), .kind = K::special,
         .operation = Op::DIV, .specialOp = 0x38, .fsf = 1, .ftf = 3},
        {.what = "XGKICK", .word = lower("XGKICK", {.is = 2}), .kind = K::special, .operation = Op::XGKICK,
         .specialOp = 0x6c},
        {.what = "B back, wrapping", .word = lower("B", {.imm = -4}), .pc = 0x10, .operation = Op::B, .op = 0x20,
         .target = 0x3ff8, .imm = -4},
        {.what = "IBNE forward", .word = lower("IBNE", {.it = 1, .is = 2, .imm = 5}), .pc = 0x100,
         .operation = Op::IBNE, .op = 0x29, .target = 0x130, .imm = 5},
        {.what = "undefined special word", .word = 0x80000033u, .pc = 0x40, .op = 0x40,
         .target = 0x48 + 8 * 0x33 - 8 + 8, .imm = 0x33},
        {.what = "LQ", .word = lower("LQ", {.dest = kXyz, .it = 4, .is = 1, .imm = 1023}), .operation = Op::LQ,
         .target = (1023 * 8 + 8) & 0x3fff, .imm = 1023},
        {.what = "ISUBIU 15-bit immediate", .word = lower("ISUBIU", {.it = 1, .is = 2, .imm = 0x7abc}),
         .operation = Op::ISUBIU, .op = 0x09, .target = 0x2bc * 8 + 8, .imm = 0x2bc,
         .imm15 = 0x7abc},
        {.what = "FSAND 12-bit immediate", .word = lower("FSAND", {.it = 3, .imm = 0xabc}), .operation = Op::FSAND,
         .op = 0x16, .target = 0x2bc * 8 + 8, .imm = 0x2bc, .imm12 = 0xabc},
        {.what = "FCSET 24-bit immediate", .word = lower("FCSET", {.imm = 0xabcdef}), .operation = Op::FCSET,
         .op = 0x11, .target = (8 * (0x5ef - 0x800) + 8) & 0x3fff, .imm = 0x5ef - 0x800, .imm24 = 0xabcdef},
    };
    for (const LowerDecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const VuLowerFields f = decodeVuLower(c.word, c.pc);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.operation, c.operation);
        EXPECT_EQ(f.mnemonic, c.mnemonic);
        EXPECT_EQ(f.op, c.op);
        EXPECT_EQ(f.specialOp, c.specialOp);
        EXPECT_EQ(f.fsf, c.fsf);
        EXPECT_EQ(f.ftf, c.ftf);
        EXPECT_EQ(f.target, c.target);
        EXPECT_EQ(f.imm, c.imm);
        EXPECT_EQ(f.imm15, c.imm15);
        EXPECT_EQ(f.imm12, c.imm12);
        EXPECT_EQ(f.imm24, c.imm24);
        EXPECT_EQ(f.word, c.word);
        EXPECT_EQ(f.dest, (c.word >> 21) & 15);
        EXPECT_EQ(f.it, (c.word >> 16) & 31);
        EXPECT_EQ(f.is, (c.word >> 11) & 31);
        EXPECT_EQ(f.id, (c.word >> 6) & 31);
    }
}

TEST(DecodeVu, BranchAndFlagGroups) {
    std::set<std::string> branches, flags;
    for (std::size_t index = 0; index < std::size(kVuLowerOps); ++index) {
        const auto op = static_cast<VuLowerOp>(index);
        if (isVuBranchOp(op)) branches.insert(vuLowerOpInfo(op).mnemonic);
        if (isVuFlagOp(op)) flags.insert(vuLowerOpInfo(op).mnemonic);
    }
    EXPECT_EQ(branches, (std::set<std::string>{"B", "BAL", "JR", "JALR", "IBEQ", "IBNE", "IBLTZ", "IBGTZ", "IBLEZ",
                                               "IBGEZ"}));
    EXPECT_EQ(flags, (std::set<std::string>{"FSEQ", "FSSET", "FSAND", "FSOR", "FMEQ", "FMAND", "FMOR"}));
}

TEST(DecodeVu, APairAndTheOperationFlowDiscoverySees) {
    VuAssembler a;
    a.org(0x20);
    a.emit(lower("IBNE", {.it = 1, .is = 2, .imm = -2}), upper("NOP", {.flags = kEBit}));
    a.emit(lower("IBNE", {.it = 1, .is = 2}), upper("ADDi", {.flags = kIBit}));
    a.emit(lower("IADD", {.it = 1, .is = 2, .id = 3}), upper("NOP"));
    const VuPair branch = decodeVuPair(a.image, 0x20);
    EXPECT_EQ(branch.pc, 0x20u);
    EXPECT_EQ(branch.lower.target, 0x18u);
    EXPECT_TRUE(branch.upper.eBit);
    EXPECT_EQ(vuPairOperation(branch), VuLowerOp::IBNE);
    EXPECT_EQ(vuPairOperation(decodeVuPair(a.image, 0x28)), VuLowerOp::none);  // the I bit: an immediate
    EXPECT_EQ(vuPairOperation(decodeVuPair(a.image, 0x30)), VuLowerOp::none);  // an integer-ALU word
}

struct InstructionCase {
    const char* what;
    std::uint32_t word = 0;
    bool isUpper = false;
    VuUnit unit = VuUnit::none;
    std::int32_t latency = 0;
    std::vector<VuVfRead> reads = {};
    std::uint32_t vfWriteReg = 0, vfWriteMask = 0, viRead = 0, viWrite = 0, accRead = 0, accWrite = 0;
    std::uint32_t viWriteLatency = 0;
    bool waitQ = false, waitP = false, oldVi = false;
};

TEST(VuEffects, InstructionEffectsTable) {
    using U = VuUnit;
    const InstructionCase cases[] = {
        {.what = "lower NOP 0", .word = 0},
        {.what = "lower NOP word", .word = 0x8000033cu},
        {.what = "MOVE dest 0 ft 0", .word = lower("MOVE", {.is = 3}), .unit = U::fmac, .latency = 4},
        {.what = "LQ", .word = lower("LQ", {.dest = kXyz, .it = 5, .is = 3, .imm = 2}), .unit = U::loadStore,
         .latency = 4, .vfWriteReg = 5, .vfWriteMask = 14, .viRead = 1u << 3},
        {.what = "SQ", .word = lower("SQ", {.dest = kXyzw, .it = 3, .is = 5}), .unit = U::loadStore, .latency = 1,
         .reads = {{5, 15}}, .viRead = 1u << 3},
        {.what = "ILW", .word = lower("ILW", {.dest = kW, .it = 4, .is = 3}), .unit = U::loadStore, .latency = 4,
         .viRead = 1u << 3, .viWrite = 1u << 4},
        {.what = "ISW", .word = lower("ISW", {.dest = kX, .it = 4, .is = 3}), .unit = U::loadStore, .latency = 1,
         .viRead = 0x18},
        {.what = "IADDIU", .word = lower("IADDIU", {.it = 5, .is = 6, .imm = 0x7fff}), .unit = U::integer, .latency = 1,
         .viRead = 1u << 6, .viWrite = 1u << 5, .oldVi = true},
        {.what = "FCAND writes VI01", .word = lower("FCAND", {.imm = 0xffffff}), .unit = U::integer, .latency = 1,
         .viWrite = 2},
        {.what = "FCSET", .word = lower("FCSET", {.imm = 1}), .unit = U::fmac, .latency = 4},
        {.what = "FSAND", .word = lower("FSAND", {.it = 7, .imm = 0xfff}), .unit = U::integer, .latency = 1,
         .viWrite = 1u << 7},
        {.what = "FMAND", .word = lower("FMAND", {.it = 7, .is = 2}), .unit = U::integer, .latency = 1,
         .viRead = 1u << 2, .viWrite = 1u << 7},
        {.what = "FCGET it 17", .word = lower("FCGET", {.it = 17}), .unit = U::integer, .latency = 1,
         .viWrite = 1u << 1},
        {.what = "B", .word = lower("B", {.imm = 3}), .unit = U::branch},
        {.what = "BAL it 31", .word = lower("BAL", {.it = 31}), .unit = U::branch, .latency = 1, .viWrite = 1u << 15},
        {.what = "JR is 17 reads VI01", .word = lower("JR", {.is = 17}), .unit = U::branch, .viRead = 1u << 1},
        {.what = "JALR", .word = lower("JALR", {.it = 15, .is = 2}), .unit = U::branch, .latency = 1, .viRead = 1u << 2,
         .viWrite = 1u << 15},
        {.what = "IBEQ is 17", .word = lower("IBEQ", {.it = 1, .is = 17}), .unit = U::branch, .viRead = (1u << 17) | 2},
        {.what = "IBGEZ", .word = lower("IBGEZ", {.is = 9}), .unit = U::branch, .viRead = 1u << 9},
        {.what = "IADD id 0", .word = lower("IADD", {.it = 1, .is = 2, .id = 0}), .unit = U::integer, .latency = 1,
         .viRead = 6, .oldVi = true},
        {.what = "IADDI", .word = lower("IADDI", {.it = 3, .is = 4, .imm = -2}), .unit = U::integer, .latency = 1,
         .viRead = 1u << 4, .viWrite = 1u << 3, .oldVi = true},
        {.what = "LQI", .word = lower("LQI", {.dest = kXyzw, .it = 8, .is = 3}), .unit = U::loadStore, .latency = 4,
         .vfWriteReg = 8, .vfWriteMask = 15, .viRead = 1u << 3, .viWrite = 1u << 3, .viWriteLatency = 1,
         .oldVi = true},
        {.what = "SQD", .word = lower("SQD", {.dest = kX, .it = 3, .is = 8}), .unit = U::loadStore, .latency = 1,
         .reads = {{8, 8}}, .viRead = 1u << 3, .viWrite = 1u << 3, .oldVi = true},
        {.what = "DIV one register", .word = lower("DIV", {.it = 3, .is = 3, .fsf = 0, .ftf = 3}), .unit = U::fdiv,
         .latency = 7, .reads = {{3, 9}}},
        {.what = "SQRT", .word = lower("SQRT", {.it = 4, .is = 9, .ftf = 1}), .unit = U::fdiv, .latency = 7,
         .reads = {{4, 4}}},
        {.what = "RSQRT", .word = lower("RSQRT", {.it = 4, .is = 5, .fsf = 2, .ftf = 1}), .unit = U::fdiv,
         .latency = 13, .reads = {{5, 2}, {4, 4}}},
        {.what = "WAITQ", .word = lower("WAITQ"), .unit = U::fdiv, .waitQ = true},
        {.what = "MTIR", .word = lower("MTIR", {.it = 6, .is = 2, .fsf = 3}), .unit = U::integer, .latency = 1,
         .reads = {{2, 1}}, .viWrite = 1u << 6, .oldVi = true},
        {.what = "MFIR", .word = lower("MFIR", {.dest = kXy, .it = 2, .is = 6}), .unit = U::fmac, .latency = 4,
         .vfWriteReg = 2, .vfWriteMask = 12, .viRead = 1u << 6},
        {.what = "MR32", .word = lower("MR32", {.dest = kX, .it = 2, .is = 6}), .unit = U::fmac, .latency = 4,
         .reads = {{6, 15}}, .vfWriteReg = 2, .vfWriteMask = 8},
        {.what = "XGKICK", .word = lower("XGKICK", {.is = 2}), .unit = U::kick, .latency = 2, .viRead = 1u << 2},
        {.what = "RNEXT", .word = lower("RNEXT", {.dest = kXyzw, .it = 3}), .unit = U::fmac, .latency = 4,
         .vfWriteReg = 3, .vfWriteMask = 15},
        {.what = "ESADD", .word = lower("ESADD", {.is = 4}), .unit = U::efu, .latency = 11, .reads = {{4, 14}}},
        {.what = "EATANxy", .word = lower("EATANxy", {.is = 4}), .unit = U::efu, .latency = 54, .reads = {{4, 12}}},
        {.what = "EEXP", .word = lower("EEXP", {.is = 4, .fsf = 2}), .unit = U::efu, .latency = 44, .reads = {{4, 2}}},
        {.what = "WAITP", .word = lower("WAITP"), .unit = U::efu, .waitP = true},
        {.what = "MADDx dest 0", .word = upper("MADDx", {.ft = 5, .fs = 2, .fd = 3}), .isUpper = true, .unit = U::fmac,
         .latency = 4, .reads = {{5, 8}}},
        {.what = "ADD dest 0", .word = upper("ADD", {.ft = 5, .fs = 2, .fd = 3}), .isUpper = true, .unit = U::fmac,
         .latency = 4},
        {.what = "OPMSUB dest 0", .word = upper("OPMSUB", {.ft = 5, .fs = 2, .fd = 3}), .isUpper = true,
         .unit = U::fmac, .latency = 4, .reads = {{5, 14}}},
        {.what = "MADDw", .word = upper("MADDw", {.dest = kXyzw, .ft = 5, .fs = 2, .fd = 3}), .isUpper = true,
         .unit = U::fmac, .latency = 4, .reads = {{2, 15}, {5, 1}}, .vfWriteReg = 3, .vfWriteMask = 15, .accRead = 15},
        {.what = "MULq", .word = upper("MULq", {.dest = kXy, .ft = 5, .fs = 2, .fd = 3}), .isUpper = true,
         .unit = U::fmac, .latency = 4, .reads = {{2, 12}}, .vfWriteReg = 3, .vfWriteMask = 12},
        {.what = "MSUBAi", .word = upper("MSUBAi", {.dest = kZ, .ft = 5, .fs = 2}), .isUpper = true, .unit = U::fmac,
         .latency = 4, .reads = {{2, 2}}, .accRead = 2, .accWrite = 2},
        {.what = "OPMULA", .word = upper("OPMULA", {.dest = kXyz, .ft = 5, .fs = 2}), .isUpper = true, .unit = U::fmac,
         .latency = 4, .reads = {{2, 14}, {5, 14}}, .accWrite = 14},
        {.what = "FTOI0 to vf0", .word = upper("FTOI0", {.dest = kXyzw, .ft = 0, .fs = 2}), .isUpper = true,
         .unit = U::fmac, .latency = 4, .reads = {{2, 15}}},
        {.what = "ITOF4", .word = upper("ITOF4", {.dest = kW, .ft = 7, .fs = 2}), .isUpper = true, .unit = U::fmac,
         .latency = 4, .reads = {{2, 1}}, .vfWriteReg = 7, .vfWriteMask = 1},
        {.what = "CLIP one register", .word = upper("CLIP", {.ft = 6, .fs = 6}), .isUpper = true, .unit = U::fmac,
         .latency = 4, .reads = {{6, 15}}},
        {.what = "upper NOP", .word = upper("NOP"), .isUpper = true, .unit = U::fmac, .latency = 4},
        {.what = "special 0x30", .word = upperSpecial(0x30), .isUpper = true, .unit = U::fmac, .latency = 4},
    };
    for (const InstructionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const VuInstructionEffects e = c.isUpper ? vuUpperEffects(c.word) : vuLowerEffects(c.word);
        EXPECT_EQ(e.unit, c.unit);
        EXPECT_EQ(e.latency, c.latency);
        EXPECT_EQ(e.reads, c.reads);
        EXPECT_EQ(e.vfWriteReg, c.vfWriteReg);
        EXPECT_EQ(e.vfWriteMask, c.vfWriteMask);
        EXPECT_EQ(e.viReadMask, c.viRead);
        EXPECT_EQ(e.viWriteMask, c.viWrite);
        EXPECT_EQ(e.accReadMask, c.accRead);
        EXPECT_EQ(e.accWriteMask, c.accWrite);
        EXPECT_EQ(e.viWriteLatency, c.viWriteLatency);
        EXPECT_EQ(e.waitQ, c.waitQ);
        EXPECT_EQ(e.waitP, c.waitP);
        EXPECT_EQ(e.branchReadsOldVi, c.oldVi);
    }
}

TEST(VuEffects, ReservedWordsNameTheWord) {
    const std::pair<std::uint32_t, const char*> upperWords[] = {
        {0x00000030u, "reserved upper instruction 00000030"},
        {0x8000003bu, "reserved upper instruction 8000003b"},
        {upperSpecial(0x2b), "reserved upper instruction 000002bf"},
        {upperSpecial(0x31), "reserved upper instruction 0000033d"},
    };
    for (const auto& [word, text] : upperWords) {
        try {
            vuUpperEffects(word);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    for (std::uint32_t word : {0x04000000u, 0x32000000u, 0x82000000u, 0xfe000000u, 0x80000033u, 0x80000000u,
                               lowerSpecial(0x44), lowerSpecial(0x77), lowerSpecial(0x7f), lowerSpecial(0x32)}) {
        try {
            vuLowerEffects(word);
            ADD_FAILURE() << std::hex << word;
        } catch (const std::runtime_error& e) {
            char text[64];
            std::snprintf(text, sizeof text, "reserved lower instruction %08x", word);
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(VuEffects, AddVuReadMergesAndKeepsTwoRegisters) {
    VuInstructionEffects e;
    addVuRead(e, 3, 0);
    EXPECT_TRUE(e.reads.empty());
    addVuRead(e, 3, 8);
    addVuRead(e, 4, 1);
    addVuRead(e, 3, 2);
    addVuRead(e, 5, 15);
    EXPECT_EQ(e.reads, (std::vector<VuVfRead>{{3, 10}, {4, 1}}));
}

struct PairCase {
    const char* what;
    std::uint32_t lowerWord, upperWord;
    VuPairEffects expected;
};

TEST(VuEffects, PairEffectsTable) {
    const PairCase cases[] = {
        {"two NOPs", lower("NOP"), upper("NOP"), {}},
        {"MULx beside ILW: lower-less VF write first, then VI",
         lower("ILW", {.dest = kX, .it = 3, .is = 2}),
         upper("MULx", {.dest = kXyz, .ft = 1, .fs = 4, .fd = 4}),
         {.readRegs = {4, 1}, .readMasks = {14, 8}, .viReadMask = 4, .viWriteMask = 8, .upperWriteReg = 4,
          .upperWriteMask = 14, .upperLatency = 4, .viLatency = 4, .maxLatency = 4, .firstViWrite = 3,
          .readIndices = {4, 16, 17, 18, 130}, .writes = {{16, 4}, {17, 4}, {18, 4}, {131, 4}}}},
        {"same VF register: the upper write wins",
         lower("LQ", {.dest = kXyzw, .it = 5, .is = 1}),
         upper("MUL", {.dest = kXyzw, .ft = 6, .fs = 6, .fd = 5}),
         {.readRegs = {6}, .readMasks = {15}, .viReadMask = 2, .upperWriteReg = 5, .upperWriteMask = 15,
          .upperLatency = 4, .viLatency = 4, .maxLatency = 4, .readIndices = {24, 25, 26, 27, 129},
          .writes = {{20, 4}, {21, 4}, {22, 4}, {23, 4}}}},
        {"different VF registers: lower lanes first",
         lower("MOVE", {.dest = kW, .it = 7, .is = 8}),
         upper("ADDAx", {.dest = kXy, .ft = 2, .fs = 3}),
         {.readRegs = {3, 2, 8}, .readMasks = {12, 8, 1}, .accWriteMask = 12, .lowerWriteReg = 7,
          .lowerWriteMask = 1, .lowerLatency = 4, .viLatency = 4, .maxLatency = 4,
          .readIndices = {8, 12, 13, 35}, .writes = {{31, 4}, {144, 1}, {145, 1}}}},
        {"I bit: the lower word contributes nothing",
         lower("LQI", {.dest = kXyzw, .it = 5, .is = 1}),
         upper("MADDi", {.dest = kX, .fs = 2, .fd = 3, .flags = kIBit}),
         {.readRegs = {2}, .readMasks = {8}, .accReadMask = 8, .upperWriteReg = 3, .upperWriteMask = 8,
          .upperLatency = 4, .maxLatency = 4, .readIndices = {8, 144}, .writes = {{12, 4}}}},
        {"IADD into VI00",
         lower("IADD", {.it = 1, .is = 2, .id = 0}), upper("NOP"),
         {.viReadMask = 6, .viLatency = 1, .flags = kVuFlagBranchReadsOldVi, .readIndices = {129, 130}}},
        {"LQI: VI write ready in one cycle",
         lower("LQI", {.dest = kX, .it = 5, .is = 1}), upper("NOP"),
         {.viReadMask = 2, .viWriteMask = 2, .lowerWriteReg = 5, .lowerWriteMask = 8, .lowerLatency = 4,
          .viLatency = 1, .maxLatency = 4, .firstViWrite = 1, .flags = kVuFlagBranchReadsOldVi,
          .readIndices = {129}, .writes = {{20, 4}, {129, 1}}}},
        {"IBEQ with is 17: the bit above 15 is dropped",
         lower("IBEQ", {.it = 1, .is = 17}), upper("NOP"), {.viReadMask = 2, .readIndices = {129}}},
        {"DIV", lower("DIV", {.it = 3, .is = 2, .fsf = 1, .ftf = 3}), upper("NOP"),
         {.readRegs = {2, 3}, .readMasks = {4, 1}, .viLatency = 7, .flags = kVuFlagFdiv, .readIndices = {9, 15}}},
        {"WAITQ", lower("WAITQ"), upper("NOP"), {.flags = kVuFlagFdiv | kVuFlagWaitQ}},
        {"ESADD", lower("ESADD", {.is = 2}), upper("NOP"),
         {.readRegs = {2}, .readMasks = {14}, .viLatency = 11, .flags = kVuFlagEfu, .readIndices = {8, 9, 10}}},
        {"WAITP", lower("WAITP"), upper("NOP"), {.flags = kVuFlagEfu | kVuFlagWaitP}},
        {"XGKICK", lower("XGKICK", {.is = 4}), upper("NOP"),
         {.viReadMask = 16, .viLatency = 2, .flags = kVuFlagKick, .readIndices = {132}}},
        {"reads of VF00 are no ready entries", lower("SQ", {.dest = kXyzw, .it = 0, .is = 0}),
         upper("ADD", {.dest = kXyzw, .ft = 0, .fs = 0, .fd = 1}),
         {.upperWriteReg = 1, .upperWriteMask = 15, .upperLatency = 4, .viLatency = 1, .maxLatency = 4,
          .writes = {{4, 4}, {5, 4}, {6, 4}, {7, 4}}}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vuPairEffects(c.lowerWord, c.upperWord), c.expected);
    }
    // A reserved upper word fails the pair also when the I bit hides the lower word.
    EXPECT_THROW(vuPairEffects(0, 0x80000030u), std::runtime_error);
    EXPECT_THROW(vuPairEffects(0x04000000u, upper("NOP")), std::runtime_error);
    EXPECT_NO_THROW(vuPairEffects(0x04000000u, upper("NOP", {.flags = kIBit})));
}

}  // namespace
}  // namespace korvo::vu1
