// Decoding VU words and their effect records: tables of cases.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/vu_decode.h"
#include "lift/vu1/vu_effects.h"

#include <gtest/gtest.h>

#include <ostream>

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
    EXPECT_EQ(decodeVuUpper(0x31).mnemonic, "?up31");
    EXPECT_EQ(decodeVuUpper(upperSpecial(0x2b)).mnemonic, "?ups2b");
    EXPECT_EQ(decodeVuUpper(upperSpecial(0x30)).mnemonic, "?ups30");
    EXPECT_EQ(decodeVuUpper(upper("CLIP", {.ft = 7, .fs = 6})).specialOp, 0x1fu);
}

struct LowerDecodeCase {
    const char* what;
    std::uint32_t word, pc;
    std::uint32_t kind;
    const char* mnemonic;
    std::uint32_t op, specialOp, fsf, ftf, target;
    std::int32_t imm;
};

TEST(DecodeVu, LowerKindsFieldsAndTargets) {
    const LowerDecodeCase cases[] = {
        {"IADDI -1", lower("IADDI", {.it = 2, .is = 3, .imm = -1}), 0, 0, "IADDI", 0, 0, 0, 0, 0, -1},
        {"IOR", lower("IOR", {.it = 2, .is = 3, .id = 4}), 0, 0, "IOR", 0, 0, 0, 0, 0, 4},
        {"DIV fields", lower("DIV", {.it = 5, .is = 6, .fsf = 1, .ftf = 3}), 0, 1, "", 0, 0x38, 1, 3, 0, 0},
        {"XGKICK", lower("XGKICK", {.is = 2}), 0, 1, "", 0, 0x6c, 0, 0, 0, 0},
        {"B back, wrapping", lower("B", {.imm = -4}), 0x10, 2, "", 0x20, 0, 0, 0, 0x3ff8, -4},
        {"IBNE forward", lower("IBNE", {.it = 1, .is = 2, .imm = 5}), 0x100, 2, "", 0x29, 0, 0, 0, 0x130, 5},
        {"undefined special word", 0x80000033u, 0x40, 2, "", 0x40, 0, 0, 0, 0x48 + 8 * 0x33 - 8 + 8, 0x33},
        {"LQ", lower("LQ", {.dest = kXyz, .it = 4, .is = 1, .imm = 1023}), 0, 2, "", 0, 0, 0, 0, (1023 * 8 + 8) & 0x3fff, 1023},
    };
    for (const LowerDecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const VuLowerFields f = decodeVuLower(c.word, c.pc);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.mnemonic, c.mnemonic);
        EXPECT_EQ(f.op, c.op);
        EXPECT_EQ(f.specialOp, c.specialOp);
        EXPECT_EQ(f.fsf, c.fsf);
        EXPECT_EQ(f.ftf, c.ftf);
        EXPECT_EQ(f.target, c.target);
        EXPECT_EQ(f.imm, c.imm);
        EXPECT_EQ(f.dest, (c.word >> 21) & 15);
        EXPECT_EQ(f.it, (c.word >> 16) & 31);
        EXPECT_EQ(f.is, (c.word >> 11) & 31);
        EXPECT_EQ(f.id, (c.word >> 6) & 31);
    }
    EXPECT_TRUE(isVuBranchOpcode(0x25));
    EXPECT_FALSE(isVuBranchOpcode(0x22));
    EXPECT_TRUE(isVuFlagOpcode(0x1a));
    EXPECT_FALSE(isVuFlagOpcode(0x19));
}

struct InstructionCase {
    const char* what;
    std::uint32_t word;
    bool isUpper;
    VuUnit unit;
    std::int32_t latency;
    std::vector<VuVfRead> reads;
    std::uint32_t vfWriteReg, vfWriteMask, viRead, viWrite, accRead, accWrite, viWriteLatency;
    bool waitQ = false, waitP = false, oldVi = false;
};

TEST(VuEffects, InstructionEffectsTable) {
    using U = VuUnit;
    const InstructionCase cases[] = {
        {"lower NOP 0", 0, false, U::none, 0, {}, 0, 0, 0, 0, 0, 0, 0},
        {"lower NOP word", 0x8000033cu, false, U::none, 0, {}, 0, 0, 0, 0, 0, 0, 0},
        {"MOVE dest 0 ft 0", lower("MOVE", {.is = 3}), false, U::fmac, 4, {}, 0, 0, 0, 0, 0, 0, 0},
        {"LQ", lower("LQ", {.dest = kXyz, .it = 5, .is = 3, .imm = 2}), false, U::loadStore, 4, {}, 5, 14, 1u << 3, 0, 0, 0, 0},
        {"SQ", lower("SQ", {.dest = kXyzw, .it = 3, .is = 5}), false, U::loadStore, 1, {{5, 15}}, 0, 0, 1u << 3, 0, 0, 0, 0},
        {"ILW", lower("ILW", {.dest = kW, .it = 4, .is = 3}), false, U::loadStore, 4, {}, 0, 0, 1u << 3, 1u << 4, 0, 0, 0},
        {"ISW", lower("ISW", {.dest = kX, .it = 4, .is = 3}), false, U::loadStore, 1, {}, 0, 0, 0x18, 0, 0, 0, 0},
        {"IADDIU", lower("IADDIU", {.it = 5, .is = 6, .imm = 0x7fff}), false, U::integer, 1, {}, 0, 0, 1u << 6, 1u << 5, 0, 0, 0, false, false, true},
        {"FCAND writes VI01", lower("FCAND", {.imm = 0xffffff}), false, U::integer, 1, {}, 0, 0, 0, 2, 0, 0, 0},
        {"FCSET", lower("FCSET", {.imm = 1}), false, U::fmac, 4, {}, 0, 0, 0, 0, 0, 0, 0},
        {"FSAND", lower("FSAND", {.it = 7, .imm = 0xfff}), false, U::integer, 1, {}, 0, 0, 0, 1u << 7, 0, 0, 0},
        {"FMAND", lower("FMAND", {.it = 7, .is = 2}), false, U::integer, 1, {}, 0, 0, 1u << 2, 1u << 7, 0, 0, 0},
        {"FCGET it 17", lower("FCGET", {.it = 17}), false, U::integer, 1, {}, 0, 0, 0, 1u << 1, 0, 0, 0},
        {"B", lower("B", {.imm = 3}), false, U::branch, 0, {}, 0, 0, 0, 0, 0, 0, 0},
        {"BAL it 31", lower("BAL", {.it = 31}), false, U::branch, 1, {}, 0, 0, 0, 1u << 15, 0, 0, 0},
        {"JR is 17 reads VI01", lower("JR", {.is = 17}), false, U::branch, 0, {}, 0, 0, 1u << 1, 0, 0, 0, 0},
        {"JALR", lower("JALR", {.it = 15, .is = 2}), false, U::branch, 1, {}, 0, 0, 1u << 2, 1u << 15, 0, 0, 0},
        {"IBEQ is 17", lower("IBEQ", {.it = 1, .is = 17}), false, U::branch, 0, {}, 0, 0, (1u << 17) | 2, 0, 0, 0, 0},
        {"IBGEZ", lower("IBGEZ", {.is = 9}), false, U::branch, 0, {}, 0, 0, 1u << 9, 0, 0, 0, 0},
        {"IADD id 0", lower("IADD", {.it = 1, .is = 2, .id = 0}), false, U::integer, 1, {}, 0, 0, 6, 0, 0, 0, 0, false, false, true},
        {"IADDI", lower("IADDI", {.it = 3, .is = 4, .imm = -2}), false, U::integer, 1, {}, 0, 0, 1u << 4, 1u << 3, 0, 0, 0, false, false, true},
        {"LQI", lower("LQI", {.dest = kXyzw, .it = 8, .is = 3}), false, U::loadStore, 4, {}, 8, 15, 1u << 3, 1u << 3, 0, 0, 1, false, false, true},
        {"SQD", lower("SQD", {.dest = kX, .it = 3, .is = 8}), false, U::loadStore, 1, {{8, 8}}, 0, 0, 1u << 3, 1u << 3, 0, 0, 0, false, false, true},
        {"DIV one register", lower("DIV", {.it = 3, .is = 3, .fsf = 0, .ftf = 3}), false, U::fdiv, 7, {{3, 9}}, 0, 0, 0, 0, 0, 0, 0},
        {"SQRT", lower("SQRT", {.it = 4, .is = 9, .ftf = 1}), false, U::fdiv, 7, {{4, 4}}, 0, 0, 0, 0, 0, 0, 0},
        {"RSQRT", lower("RSQRT", {.it = 4, .is = 5, .fsf = 2, .ftf = 1}), false, U::fdiv, 13, {{5, 2}, {4, 4}}, 0, 0, 0, 0, 0, 0, 0},
        {"WAITQ", lower("WAITQ"), false, U::fdiv, 0, {}, 0, 0, 0, 0, 0, 0, 0, true},
        {"MTIR", lower("MTIR", {.it = 6, .is = 2, .fsf = 3}), false, U::integer, 1, {{2, 1}}, 0, 0, 0, 1u << 6, 0, 0, 0, false, false, true},
        {"MFIR", lower("MFIR", {.dest = kXy, .it = 2, .is = 6}), false, U::fmac, 4, {}, 2, 12, 1u << 6, 0, 0, 0, 0},
        {"MR32", lower("MR32", {.dest = kX, .it = 2, .is = 6}), false, U::fmac, 4, {{6, 15}}, 2, 8, 0, 0, 0, 0, 0},
        {"XGKICK", lower("XGKICK", {.is = 2}), false, U::kick, 2, {}, 0, 0, 1u << 2, 0, 0, 0, 0},
        {"RNEXT", lower("RNEXT", {.dest = kXyzw, .it = 3}), false, U::fmac, 4, {}, 3, 15, 0, 0, 0, 0, 0},
        {"ESADD", lower("ESADD", {.is = 4}), false, U::efu, 11, {{4, 14}}, 0, 0, 0, 0, 0, 0, 0},
        {"EATANxy", lower("EATANxy", {.is = 4}), false, U::efu, 54, {{4, 12}}, 0, 0, 0, 0, 0, 0, 0},
        {"EEXP", lower("EEXP", {.is = 4, .fsf = 2}), false, U::efu, 44, {{4, 2}}, 0, 0, 0, 0, 0, 0, 0},
        {"WAITP", lower("WAITP"), false, U::efu, 0, {}, 0, 0, 0, 0, 0, 0, 0, false, true},
        {"MADDx dest 0", upper("MADDx", {.ft = 5, .fs = 2, .fd = 3}), true, U::fmac, 4, {{5, 8}}, 0, 0, 0, 0, 0, 0, 0},
        {"ADD dest 0", upper("ADD", {.ft = 5, .fs = 2, .fd = 3}), true, U::fmac, 4, {}, 0, 0, 0, 0, 0, 0, 0},
        {"OPMSUB dest 0", upper("OPMSUB", {.ft = 5, .fs = 2, .fd = 3}), true, U::fmac, 4, {{5, 14}}, 0, 0, 0, 0, 0, 0, 0},
        {"MADDw", upper("MADDw", {.dest = kXyzw, .ft = 5, .fs = 2, .fd = 3}), true, U::fmac, 4, {{2, 15}, {5, 1}}, 3, 15, 0, 0, 15, 0, 0},
        {"MULq", upper("MULq", {.dest = kXy, .ft = 5, .fs = 2, .fd = 3}), true, U::fmac, 4, {{2, 12}}, 3, 12, 0, 0, 0, 0, 0},
        {"MSUBAi", upper("MSUBAi", {.dest = kZ, .ft = 5, .fs = 2}), true, U::fmac, 4, {{2, 2}}, 0, 0, 0, 0, 2, 2, 0},
        {"OPMULA", upper("OPMULA", {.dest = kXyz, .ft = 5, .fs = 2}), true, U::fmac, 4, {{2, 14}, {5, 14}}, 0, 0, 0, 0, 0, 14, 0},
        {"FTOI0 to vf0", upper("FTOI0", {.dest = kXyzw, .ft = 0, .fs = 2}), true, U::fmac, 4, {{2, 15}}, 0, 0, 0, 0, 0, 0, 0},
        {"ITOF4", upper("ITOF4", {.dest = kW, .ft = 7, .fs = 2}), true, U::fmac, 4, {{2, 1}}, 7, 1, 0, 0, 0, 0, 0},
        {"CLIP one register", upper("CLIP", {.ft = 6, .fs = 6}), true, U::fmac, 4, {{6, 15}}, 0, 0, 0, 0, 0, 0, 0},
        {"upper NOP", upper("NOP"), true, U::fmac, 4, {}, 0, 0, 0, 0, 0, 0, 0},
        {"special 0x30", upperSpecial(0x30), true, U::fmac, 4, {}, 0, 0, 0, 0, 0, 0, 0},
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
