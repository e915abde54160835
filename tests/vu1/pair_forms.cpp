#include "pair_forms.h"

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/emit_lower.h"

#include <cstdio>
#include <stdexcept>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;

const std::string kCommit =
    "    if (fl.pending) { fl.pending = false; lastMac = fl.mac; lastCur = fl.cur; sticky6 |= fl.cur | fl.extra; "
    "anyFmac = true; }";
const std::string kPush =
    "    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra); }";
const std::string kPushSticky =
    "    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); "
    "stk = 0; }";
const std::string kSticky = "    if (fl.pending) { fl.pending = false; stk |= fl.cur | fl.extra; }";

const VuPairFormContext kPlain{};
// A program with a flag instruction has the flag queue.
const VuPairFormContext kFlagQueue{.flagQueue = true};
VuPairFormContext withLanes(VuNormalLanes lanes) { return {.lanes = std::move(lanes), .noTable = false}; }

std::uint32_t unop() { return upper("NOP"); }
std::uint32_t lnop() { return lower("NOP"); }

std::string unknownLower(std::uint32_t word) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown lower op at pc %04x: lo=%08x", kPc, word);
    return text;
}

const char* const kViRefused = "noncanonical VI operand unsupported in native-call graph at 0100";

std::vector<VuPairForm> formRows() {
    const std::string add14 = "fmac<Add, 14>(norm(vf[2]), bc<0>(norm(vf[3])), acc, fl)";
    return {
        // The upper statement forms.
        {"ADDx xyz, no table", lnop(), upper("ADDx", {.dest = kXyz, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x7>(vf[1], " + add14 + ");", kCommit}},
        {"two NOPs", lnop(), unop(), kPlain, {}},
        {"FMAC with no lanes", lnop(), upper("ADD", {.dest = 0, .ft = 3, .fs = 2, .fd = 1}), kPlain, {}},
        {"MUL xyzw: plain assignment", lnop(), upper("MUL", {.dest = kXyzw, .ft = 6, .fs = 5, .fd = 4}), kPlain,
         {"    vf[4] = fmac<Mul, 15>(norm(vf[5]), norm(vf[6]), acc, fl);", kCommit}},
        {"SUBy x: blend 0x1", lnop(), upper("SUBy", {.dest = kX, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x1>(vf[1], fmac<Sub, 8>(norm(vf[2]), bc<1>(norm(vf[3])), acc, fl));", kCommit}},
        {"MADDz w: blend 0x8", lnop(), upper("MADDz", {.dest = kW, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x8>(vf[1], fmac<MAdd, 1>(norm(vf[2]), bc<2>(norm(vf[3])), acc, fl));", kCommit}},
        {"MSUBw", lnop(), upper("MSUBw", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<MSub, 15>(norm(vf[2]), bc<3>(norm(vf[3])), acc, fl);", kCommit}},
        {"vf2 normal in xy: ADD.xy reads it plainly", lnop(), upper("ADD", {.dest = kXy, .ft = 3, .fs = 2, .fd = 1}),
         withLanes({{2, kXy}}),
         {"    vf[1] = blend<0x3>(vf[1], fmac<Add, 12>(vf[2], norm(vf[3]), acc, fl));", kCommit}},
        {"vf2 normal in xy: ADD.xyz wraps it", lnop(), upper("ADD", {.dest = kXyz, .ft = 3, .fs = 2, .fd = 1}),
         withLanes({{2, kXy}}),
         {"    vf[1] = blend<0x7>(vf[1], fmac<Add, 14>(norm(vf[2]), norm(vf[3]), acc, fl));", kCommit}},
        {"broadcast looks up ft's lane only", lnop(), upper("ADDw", {.dest = kXyz, .ft = 3, .fs = 2, .fd = 1}),
         withLanes({{3, kW}}),
         {"    vf[1] = blend<0x7>(vf[1], fmac<Add, 14>(norm(vf[2]), bc<3>(vf[3]), acc, fl));", kCommit}},
        {"an empty table knows lanes 0 only", lnop(), upper("ADDx", {.dest = 0, .ft = 3, .fs = 2, .fd = 1}),
         withLanes({}), {}},
        {"VF0 is always normalised", lnop(), upper("MUL", {.dest = kXyzw, .ft = 0, .fs = 0, .fd = 1}),
         withLanes({{0, kXyzw}}), {"    vf[1] = fmac<Mul, 15>(norm(vf[0]), norm(vf[0]), acc, fl);", kCommit}},
        {"OPMULA asks for all four lanes", lnop(), upper("OPMULA", {.dest = kXyz, .ft = 2, .fs = 1}),
         withLanes({{1, kXyz}, {2, kXyz}}),
         {"    acc = blend<0x7>(acc, fmac<Mul, 14>(_mm_shuffle_ps(norm(vf[1]), norm(vf[1]), _MM_SHUFFLE(3, 0, 2, 1)), "
          "_mm_shuffle_ps(norm(vf[2]), norm(vf[2]), _MM_SHUFFLE(3, 1, 0, 2)), acc, fl));",
          kCommit}},
        {"OPMSUB writes fd", lnop(), upper("OPMSUB", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 3}),
         withLanes({{1, kXyzw}, {2, kXyzw}}),
         {"    vf[3] = blend<0x7>(vf[3], fmac<MSub, 14>(_mm_shuffle_ps(vf[1], vf[1], _MM_SHUFFLE(3, 0, 2, 1)), "
          "_mm_shuffle_ps(vf[2], vf[2], _MM_SHUFFLE(3, 1, 0, 2)), acc, fl));",
          kCommit}},
        {"ADDAx", lnop(), upper("ADDAx", {.dest = kXyzw, .ft = 3, .fs = 2}), kPlain,
         {"    acc = fmac<Add, 15>(norm(vf[2]), bc<0>(norm(vf[3])), acc, fl);", kCommit}},
        {"MSUBAw", lnop(), upper("MSUBAw", {.dest = kXy, .ft = 3, .fs = 2}), kPlain,
         {"    acc = blend<0x3>(acc, fmac<MSub, 12>(norm(vf[2]), bc<3>(norm(vf[3])), acc, fl));", kCommit}},
        {"MULA", lnop(), upper("MULA", {.dest = kXy, .ft = 3, .fs = 2}), kPlain,
         {"    acc = blend<0x3>(acc, fmac<Mul, 12>(norm(vf[2]), norm(vf[3]), acc, fl));", kCommit}},
        {"MADDA", lnop(), upper("MADDA", {.dest = kXyzw, .ft = 3, .fs = 2}), kPlain,
         {"    acc = fmac<MAdd, 15>(norm(vf[2]), norm(vf[3]), acc, fl);", kCommit}},
        {"ADDq", lnop(), upper("ADDq", {.dest = kXyzw, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<Add, 15>(norm(vf[2]), splat(c.st.q), acc, fl);", kCommit}},
        {"MADDAq", lnop(), upper("MADDAq", {.dest = kX, .fs = 2}), kPlain,
         {"    acc = blend<0x1>(acc, fmac<MAdd, 8>(norm(vf[2]), splat(c.st.q), acc, fl));", kCommit}},
        {"SUBi", lnop(), upper("SUBi", {.dest = kXyzw, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<Sub, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kCommit}},
        {"MSUBAi", lnop(), upper("MSUBAi", {.dest = kXyzw, .fs = 2}), kPlain,
         {"    acc = fmac<MSub, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kCommit}},
        {"MULw", lnop(), upper("MULw", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<Mul, 15>(norm(vf[2]), bc<3>(norm(vf[3])), acc, fl);", kCommit}},
        {"SUB", lnop(), upper("SUB", {.dest = kY, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x2>(vf[1], fmac<Sub, 4>(norm(vf[2]), norm(vf[3]), acc, fl));", kCommit}},
        {"MSUBA", lnop(), upper("MSUBA", {.dest = kXyzw, .ft = 3, .fs = 2}), kPlain,
         {"    acc = fmac<MSub, 15>(norm(vf[2]), norm(vf[3]), acc, fl);", kCommit}},
        {"MSUBq", lnop(), upper("MSUBq", {.dest = kXyzw, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<MSub, 15>(norm(vf[2]), splat(c.st.q), acc, fl);", kCommit}},
        {"SUBAq", lnop(), upper("SUBAq", {.dest = kXyzw, .fs = 2}), kPlain,
         {"    acc = fmac<Sub, 15>(norm(vf[2]), splat(c.st.q), acc, fl);", kCommit}},
        {"MADDi", lnop(), upper("MADDi", {.dest = kXyzw, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = fmac<MAdd, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kCommit}},
        {"ADDAi", lnop(), upper("ADDAi", {.dest = kZ, .fs = 2}), kPlain,
         {"    acc = blend<0x4>(acc, fmac<Add, 2>(norm(vf[2]), splat(i_reg), acc, fl));", kCommit}},
        {"MAX never normalises", lnop(), upper("MAX", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = vuMinMaxV(vf[2], vf[3], true);"}},
        {"MAXi", lnop(), upper("MAXi", {.dest = kXy, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x3>(vf[1], vuMinMaxV(vf[2], splat(i_reg), true));"}},
        {"MAXz", lnop(), upper("MAXz", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = vuMinMaxV(vf[2], bc<2>(vf[3]), true);"}},
        {"MINI", lnop(), upper("MINI", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = vuMinMaxV(vf[2], vf[3], false);"}},
        {"MINIi", lnop(), upper("MINIi", {.dest = kXyzw, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = vuMinMaxV(vf[2], splat(i_reg), false);"}},
        {"MINIx", lnop(), upper("MINIx", {.dest = kW, .ft = 3, .fs = 2, .fd = 1}), kPlain,
         {"    vf[1] = blend<0x8>(vf[1], vuMinMaxV(vf[2], bc<0>(vf[3]), false));"}},
        {"CLIP with no lanes, never normalised", lnop(), upper("CLIP", {.dest = 0, .ft = 5, .fs = 4}),
         withLanes({{4, kXyzw}, {5, kXyzw}}),
         {"    vl::LiftAccess::clipAt(c, cyc, vl::clipFlags(vf[4], bc<3>(vf[5])) & 0x3F);"}},
        {"FTOI0", lnop(), upper("FTOI0", {.dest = kXyzw, .ft = 4, .fs = 5}), kPlain,
         {"    vf[4] = vuFtoiV(norm(vf[5]), 1.0f);"}},
        {"FTOI4 reads a normal register plainly", lnop(), upper("FTOI4", {.dest = kXyzw, .ft = 4, .fs = 5}),
         withLanes({{5, kXyzw}}), {"    vf[4] = vuFtoiV(vf[5], 16.0f);"}},
        {"ITOF0", lnop(), upper("ITOF0", {.dest = kXyzw, .ft = 4, .fs = 5}), kPlain,
         {"    vf[4] = vuItofV(vf[5], 1.0f);"}},
        {"ITOF4", lnop(), upper("ITOF4", {.dest = kXyz, .ft = 4, .fs = 5}), kPlain,
         {"    vf[4] = blend<0x7>(vf[4], vuItofV(vf[5], 16.0f));"}},
        {"ABS", lnop(), upper("ABS", {.dest = kXyz, .ft = 4, .fs = 5}), kPlain,
         {"    vf[4] = blend<0x7>(vf[4], vabs(vf[5]));"}},
        // VF0 keeps (0, 0, 0, 1): an FMAC into it runs for its flags, nothing else is stored.
        {"FMAC into VF0", lnop(), upper("ADD", {.dest = kXyz, .ft = 3, .fs = 2, .fd = 0}), kPlain,
         {"    (void)fmac<Add, 14>(norm(vf[2]), norm(vf[3]), acc, fl);", kCommit}},
        {"OPMSUB into VF0", lnop(), upper("OPMSUB", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 0}), kPlain,
         {"    (void)fmac<MSub, 15>(_mm_shuffle_ps(norm(vf[1]), norm(vf[1]), _MM_SHUFFLE(3, 0, 2, 1)), "
          "_mm_shuffle_ps(norm(vf[2]), norm(vf[2]), _MM_SHUFFLE(3, 1, 0, 2)), acc, fl);",
          kCommit}},
        {"MAX into VF0", lnop(), upper("MAX", {.dest = kXyzw, .ft = 3, .fs = 2, .fd = 0}), kPlain, {}},
        {"MINIi into VF0", lnop(), upper("MINIi", {.dest = kXyzw, .fs = 2, .fd = 0}), kPlain, {}},
        {"FTOI0 into VF0", lnop(), upper("FTOI0", {.dest = kXyzw, .ft = 0, .fs = 5}), kPlain, {}},
        {"ITOF4 into VF0", lnop(), upper("ITOF4", {.dest = kXyzw, .ft = 0, .fs = 5}), kPlain, {}},
        {"ABS into VF0", lnop(), upper("ABS", {.dest = kXyzw, .ft = 0, .fs = 5}), kPlain, {}},
        {"FTOI12", lnop(), upper("FTOI12", {.dest = kXyzw}), kPlain, {}, "Unknown upper op: FTOI12"},
        {"FTOI15", lnop(), upper("FTOI15", {.dest = kXyzw}), kPlain, {}, "Unknown upper op: FTOI15"},
        {"ITOF12", lnop(), upper("ITOF12", {.dest = kXyzw}), kPlain, {}, "Unknown upper op: ITOF12"},
        {"ITOF15", lnop(), upper("ITOF15", {.dest = kXyzw}), kPlain, {}, "Unknown upper op: ITOF15"},
        {"undefined upper op", lnop(), 0x31, kPlain, {}, "Unknown upper op: ?up31"},
        {"undefined upper special", lnop(), upperSpecial(0x30), kPlain, {}, "Unknown upper op: ?ups30"},
        {"the upper fails before the lower", lower("SQRT"), upper("FTOI12"), kPlain, {}, "Unknown upper op: FTOI12"},

        // The flag commit.
        {"flag queue, nothing unobserved", lnop(), upper("MULi", {.dest = kXyzw, .fs = 2, .fd = 1}),
         {.flagQueue = true}, {"    vf[1] = fmac<Mul, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kPush}},
        {"flag queue, this pair unobserved", lnop(), upper("MULi", {.dest = kXyzw, .fs = 2, .fd = 1}),
         {.flagQueue = true, .unobserved = {kPc}},
         {"    vf[1] = fmac<Mul, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kSticky}},
        {"flag queue, another pair unobserved", lnop(), upper("MULi", {.dest = kXyzw, .fs = 2, .fd = 1}),
         {.flagQueue = true, .unobserved = {kPc + 8}},
         {"    vf[1] = fmac<Mul, 15>(norm(vf[2]), splat(i_reg), acc, fl);", kPushSticky}},

        // The copy that keeps the upper result apart from the lower instruction.
        {"SQ of the register ADD writes", lower("SQ", {.dest = kXyzw, .it = 2, .is = 4, .imm = 3}),
         upper("ADD", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 4}), kPlain,
         {"    shadow_vf = vf[4];", "    vf[4] = blend<0x7>(vf[4], fmac<Add, 14>(norm(vf[1]), norm(vf[2]), acc, fl));",
          kCommit, "    vl::sq<0xf, false>(c, mem, vi[2] + (3), shadow_vf, 0u);"}},
        {"LQ into the register MUL writes", lower("LQ", {.dest = kXyzw, .it = 5, .is = 1, .imm = -2}),
         upper("MUL", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 5}), kPlain,
         {"    shadow_vf = vf[5];", "    vf[5] = fmac<Mul, 15>(norm(vf[1]), norm(vf[2]), acc, fl);", kCommit,
          "    shadow_vf = vl::lq(mem, vi[1] + (-2));"}},
        {"LQ with no lanes asks no copy", lower("LQ", {.dest = 0, .it = 5, .is = 1}),
         upper("MUL", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 5}), kPlain,
         {"    vf[5] = fmac<Mul, 15>(norm(vf[1]), norm(vf[2]), acc, fl);", kCommit}},
        {"MOVE with no lanes still reads its source", lower("MOVE", {.dest = 0, .it = 6, .is = 5}),
         upper("MUL", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 5}), kPlain,
         {"    shadow_vf = vf[5];", "    vf[5] = fmac<Mul, 15>(norm(vf[1]), norm(vf[2]), acc, fl);", kCommit}},
        {"MOVE from VF0 after an FMAC into VF0", lower("MOVE", {.dest = kXyzw, .it = 6, .is = 0}),
         upper("ADD", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 0}), kPlain,
         {"    (void)fmac<Add, 15>(norm(vf[1]), norm(vf[2]), acc, fl);", kCommit, "    vf[6] = vf[0];"}},
        {"LQ of OPMSUB's destination", lower("LQ", {.dest = kXyzw, .it = 3, .is = 1}),
         upper("OPMSUB", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 3}), kPlain,
         {"    shadow_vf = vf[3];",
          "    vf[3] = blend<0x7>(vf[3], fmac<MSub, 14>(_mm_shuffle_ps(norm(vf[1]), norm(vf[1]), _MM_SHUFFLE(3, 0, 2, "
          "1)), _mm_shuffle_ps(norm(vf[2]), norm(vf[2]), _MM_SHUFFLE(3, 1, 0, 2)), acc, fl));",
          kCommit, "    shadow_vf = vl::lq(mem, vi[1] + (0));"}},
        {"DIV reading what ABS writes", lower("DIV", {.it = 7, .is = 4, .fsf = 1, .ftf = 2}),
         upper("ABS", {.dest = kXyzw, .ft = 7, .fs = 5}), kPlain,
         {"    shadow_vf = vf[7];", "    vf[7] = vabs(vf[5]);",
          "    { uint32_t di = 0; const float qv = vl::div(vl::lane<1>(vf[4]), vl::lane<2>(shadow_vf), di); "
          "vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di); }"}},
        {"MTIR reading what MAX writes", lower("MTIR", {.it = 3, .is = 1, .fsf = 3}),
         upper("MAX", {.dest = kW, .ft = 2, .fs = 1, .fd = 1}), kPlain,
         {"    shadow_vf = vf[1];", "    vf[1] = blend<0x8>(vf[1], vuMinMaxV(vf[1], vf[2], true));",
          "    if (3 != 0) vi[3] = static_cast<int32_t>(static_cast<int16_t>(vl::bits<3>(shadow_vf) & 0xFFFF));"}},

        // The I load; the copy still follows the lower word read as an instruction.
        {"I 1.0", floatBits(1.0f), upper("NOP", {.flags = kIBit}), kPlain,
         {"    i_reg = vl::normf(f32(0x3f800000u)); // 1"}},
        {"I NaN", 0x7fc00000, upper("NOP", {.flags = kIBit}), kPlain,
         {"    i_reg = vl::normf(f32(0x7fc00000u)); // nan"}},
        {"I negative NaN", 0xffc00001, upper("NOP", {.flags = kIBit}), kPlain,
         {"    i_reg = vl::normf(f32(0xffc00001u)); // nan"}},
        {"I -inf", 0xff800000, upper("NOP", {.flags = kIBit}), kPlain,
         {"    i_reg = vl::normf(f32(0xff800000u)); // -inf"}},
        {"I word that reads as SQ of the upper destination", lower("SQ", {.dest = kXyzw, .is = 4}),
         upper("ADD", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 4, .flags = kIBit}), kPlain,
         {"    shadow_vf = vf[4];", "    vf[4] = blend<0x7>(vf[4], fmac<Add, 14>(norm(vf[1]), norm(vf[2]), acc, fl));",
          kCommit, "    i_reg = vl::normf(f32(0x03e02000u)); // 1.31729e-36"}},
        {"I word whose fields name VI20", lower("IADD", {.it = 20, .is = 20, .id = 20}), upper("NOP", {.flags = kIBit}),
         kPlain, {"    i_reg = vl::normf(f32(0x8014a530u)); // -1.89597e-39"}},
        {"I word that reads as SQRT", lower("SQRT"), upper("NOP", {.flags = kIBit}), kPlain,
         {"    i_reg = vl::normf(f32(0x800003bdu)); // -1.34104e-42"}},

        // The lower statement forms.
        {"WAITQ", lower("WAITQ"), unop(), kPlain, {}},
        {"WAITP", lower("WAITP"), unop(), kPlain, {}},
        {"IADD", lower("IADD", {.it = 3, .is = 2, .id = 1}), unop(), kPlain,
         {"    if (1 != 0) vi[1] = vl::i16(vi[2] + vi[3]);"}},
        {"IADD into VI0", lower("IADD", {.it = 3, .is = 2, .id = 0}), unop(), kPlain,
         {"    if (0 != 0) vi[0] = vl::i16(vi[2] + vi[3]);"}},
        {"ISUB", lower("ISUB", {.it = 3, .is = 2, .id = 15}), unop(), kPlain,
         {"    if (15 != 0) vi[15] = vl::i16(vi[2] - vi[3]);"}},
        {"IAND", lower("IAND", {.it = 3, .is = 2, .id = 1}), unop(), kPlain,
         {"    if (1 != 0) vi[1] = vi[2] & vi[3];"}},
        {"IOR", lower("IOR", {.it = 3, .is = 2, .id = 1}), unop(), kPlain, {"    if (1 != 0) vi[1] = vi[2] | vi[3];"}},
        {"IADDI", lower("IADDI", {.it = 4, .is = 5, .imm = -3}), unop(), kPlain,
         {"    if (4 != 0) vi[4] = vl::i16(vi[5] + (-3));"}},
        {"MOVE", lower("MOVE", {.dest = kXyzw, .it = 2, .is = 3}), unop(), kPlain, {"    vf[2] = vf[3];"}},
        {"MR32", lower("MR32", {.dest = kXyz, .it = 2, .is = 3}), unop(), kPlain,
         {"    vf[2] = blend<0x7>(vf[2], vl::mr32(vf[3]));"}},
        {"LQI", lower("LQI", {.dest = kXy, .it = 2, .is = 3}), unop(), kPlain,
         {"    vf[2] = blend<0x3>(vf[2], vl::lq(mem, vi[3])); if (3 != 0) vi[3] = vl::i16(vi[3] + 1);"}},
        {"SQI", lower("SQI", {.dest = kXyzw, .it = 3, .is = 2}), unop(), kPlain,
         {"    vl::sq<0xf, false>(c, mem, vi[3], vf[2], 0u); if (3 != 0) vi[3] = vl::i16(vi[3] + 1);"}},
        {"LQD", lower("LQD", {.dest = kW, .it = 2, .is = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[3] - 1); vf[2] = blend<0x8>(vf[2], vl::lq(mem, vi[3]));"}},
        {"LQD with no lanes", lower("LQD", {.dest = 0, .it = 2, .is = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[3] - 1);"}},
        {"SQD", lower("SQD", {.dest = kX, .it = 3, .is = 2}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[3] - 1); vl::sq<0x1, false>(c, mem, vi[3], vf[2], 0u);"}},
        {"DIV", lower("DIV", {.it = 2, .is = 3, .fsf = 0, .ftf = 3}), unop(), kPlain,
         {"    { uint32_t di = 0; const float qv = vl::div(vl::lane<0>(vf[3]), vl::lane<3>(vf[2]), di); "
          "vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di); }"}},
        {"MTIR", lower("MTIR", {.it = 3, .is = 2, .fsf = 2}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = static_cast<int32_t>(static_cast<int16_t>(vl::bits<2>(vf[2]) & 0xFFFF));"}},
        {"MFIR", lower("MFIR", {.dest = kXyzw, .it = 2, .is = 3}), unop(), kPlain,
         {"    vf[2] = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(static_cast<int16_t>(vi[3] & 0xFFFF))));"}},
        {"ILWR y reads lane 1", lower("ILWR", {.dest = kY, .it = 3, .is = 2}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::ilw(mem, vi[2], 1);"}},
        {"ILWR with no lanes reads w", lower("ILWR", {.dest = 0, .it = 3, .is = 2}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::ilw(mem, vi[2], 3);"}},
        {"ISWR", lower("ISWR", {.dest = kX | kZ, .it = 3, .is = 2}), unop(), kPlain,
         {"    vl::isw<0x5, false>(c, mem, vi[2], vi[3], 0u);"}},
        {"XTOP", lower("XTOP", {.it = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = static_cast<int32_t>(c.st.top & 0x3FFu);"}},
        {"XITOP", lower("XITOP", {.it = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = static_cast<int32_t>(c.st.itop & 0x3FFu);"}},
        {"XGKICK", lower("XGKICK", {.is = 4}), unop(), kPlain,
         {"    vl::LiftAccess::xgkickAt(c, cyc, vi[4] & 0x3FF);"}},
        {"LQ", lower("LQ", {.dest = kXyzw, .it = 2, .is = 3, .imm = -1024}), unop(), kPlain,
         {"    vf[2] = vl::lq(mem, vi[3] + (-1024));"}},
        {"SQ with no lanes", lower("SQ", {.dest = 0, .it = 2, .is = 1}), unop(), kPlain,
         {"    vl::sq<0x0, false>(c, mem, vi[2] + (0), vf[1], 0u);"}},
        {"ILW with no lanes reads w", lower("ILW", {.dest = 0, .it = 3, .is = 2, .imm = 5}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::ilw(mem, vi[2] + (5), 3);"}},
        {"ILW xyzw reads x", lower("ILW", {.dest = kXyzw, .it = 3, .is = 2, .imm = 5}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::ilw(mem, vi[2] + (5), 0);"}},
        {"ISW", lower("ISW", {.dest = kXyzw, .it = 3, .is = 2, .imm = -1}), unop(), kPlain,
         {"    vl::isw<0xf, false>(c, mem, vi[2] + (-1), vi[3], 0u);"}},
        {"IADDIU", lower("IADDIU", {.it = 3, .is = 2, .imm = 0x7fff}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[2] + (32767));"}},
        {"ISUBIU", lower("ISUBIU", {.it = 3, .is = 2, .imm = 0x800}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[2] - (2048));"}},
        {"FCSET", lower("FCSET", {.imm = 0x123456}), unop(), kPlain,
         {"    vl::LiftAccess::fcsetAt(c, cyc, 0x123456u);"}},
        {"FCAND writes VI1", lower("FCAND", {.imm = 0xfc0}), unop(), kPlain,
         {"    vi[1] = ((c.st.clip & 0x000fc0u) != 0) ? 1 : 0;"}},
        {"FCOR writes VI1", lower("FCOR", {.imm = 0xfff03f}), unop(), kPlain,
         {"    vi[1] = ((c.st.clip | 0xfff03fu) == 0xFFFFFFu) ? 1 : 0;"}},
        {"FSAND masks its field", lower("FSAND", {.it = 17, .imm = 0x8c0}), unop(), kFlagQueue,
         {"    vl::LiftAccess::flagsSync(c, fq, cyc); if (1 != 0) vi[1] = "
          "static_cast<int32_t>((c.st.status & 0xFFFu) & 0x8c0u);"}},
        {"FMAND sign-extends", lower("FMAND", {.it = 3, .is = 2}), unop(), kFlagQueue,
         {"    vl::LiftAccess::flagsSync(c, fq, cyc); if (3 != 0) vi[3] = "
          "vl::i16(static_cast<int32_t>(c.st.mac & (vi[2] & 0xFFFF)));"}},
        {"FCGET masks its field", lower("FCGET", {.it = 18}), unop(), kPlain,
         {"    if (2 != 0) vi[2] = static_cast<int32_t>(c.st.clip & 0x0FFFu);"}},
        // VF0 takes no lower write either; LQI and LQD still step their VI register.
        {"LQ into VF0", lower("LQ", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain, {}},
        {"MOVE into VF0", lower("MOVE", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain, {}},
        {"MR32 into VF0", lower("MR32", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain, {}},
        {"MFIR into VF0", lower("MFIR", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain, {}},
        {"LQI into VF0", lower("LQI", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[3] + 1);"}},
        {"LQD into VF0", lower("LQD", {.dest = kXyzw, .it = 0, .is = 3}), unop(), kPlain,
         {"    if (3 != 0) vi[3] = vl::i16(vi[3] - 1);"}},
        // VI fields of 16 or more: there are 16 VI registers.
        {"IADD naming VI20", lower("IADD", {.it = 3, .is = 20, .id = 1}), unop(), kPlain, {}, kViRefused},
        {"ILW into VI20", lower("ILW", {.it = 20, .is = 2}), unop(), kPlain, {}, kViRefused},
        {"LQI stepping VI17", lower("LQI", {.dest = kXyzw, .it = 2, .is = 17}), unop(), kPlain, {}, kViRefused},
        {"FMAND reading VI31", lower("FMAND", {.it = 3, .is = 31}), unop(), kPlain, {}, kViRefused},
        {"XGKICK of VI16", lower("XGKICK", {.is = 16}), upper("ADD", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 3}),
         kPlain, {}, kViRefused},
    };
}

std::vector<VuPairForm> failingLowerRows() {
    std::vector<VuPairForm> rows;
    for (const char* name : {"SQRT", "RSQRT", "RNEXT", "RGET", "RINIT", "RXOR", "MFP", "ESADD", "ERSADD", "ELENG",
                             "ERLENG", "EATANxy", "EATANxz", "ESUM", "ESQRT", "ERSQRT", "ERCPR", "ESIN", "EATAN",
                             "EEXP", "FCEQ", "FSEQ", "FSSET", "FSOR", "FMEQ", "FMOR", "B", "BAL", "JR", "JALR", "IBEQ",
                             "IBNE", "IBLTZ", "IBGTZ", "IBLEZ", "IBGEZ"})
        rows.push_back({name, lower(name), unop(), kPlain, {}, unknownLower(lower(name))});
    for (std::uint32_t word : {lowerSpecial(0x44), 0x80000033u, 0x06000000u})
        rows.push_back({"undefined lower word", word, unop(), kPlain, {}, unknownLower(word)});
    return rows;
}

}  // namespace

std::vector<VuPairForm> vuPairForms() {
    std::vector<VuPairForm> forms = formRows();
    for (VuPairForm& form : failingLowerRows()) forms.push_back(std::move(form));
    return forms;
}

std::vector<std::string> emitVuPairForm(const VuPairForm& row, std::string& error) {
    VuEmitContext context;
    context.flagQueueMode = row.context.flagQueue;
    context.unobservedFlagPcs = row.context.unobserved;
    if (!row.context.noTable) context.normalLanesByPc[kPc] = row.context.lanes;
    const VuUpperFields upperFields = decodeVuUpper(row.upperWord);
    std::vector<std::string> lines;
    try {
        emitVuPair(context, upperFields, decodeVuLower(row.lowerWord, kPc), row.lowerWord, upperFields.iBit, kPc,
                   lines);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    return lines;
}

}  // namespace korvo::vu1
