// The reference VU1 interpreter on small hand-assembled programs: each program shows one rule
// of pair execution, and what the registers, flags, memory and clock must be afterwards.

#include "lift/vu1/asm/vu_asm.h"
#include "demo/reference/vu1_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace korvo::vu1::reference {
namespace {

using namespace korvo::vuasm;

// Arguments go in lane order, so x lands in vf[r][0] and w in vf[r][3]. The values are stored as
// given, with no clamping, and r must be 0 to 31 because nothing checks it.
void setVf(Machine& m, std::uint32_t r, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    std::memcpy(m.st.vf[r], v, sizeof v);
}

// Reads one lane of a quadword straight from data memory: quad 3, lane 3 is the float at byte 3 *
// 16 + 4 * 3 = 60. The address does not wrap here, so quad must lie inside the memory.
float memFloat(const Machine& m, std::uint32_t quad, int lane) {
    float v;
    std::memcpy(&v, m.mem.data() + quad * 16 + 4 * lane, 4);
    return v;
}

std::uint32_t nop() { return upper("NOP"); }
std::uint32_t lnop() { return lower("NOP"); }

// One row of the table: write assembles the program, setup changes a fresh Machine before the run,
// and check looks at it afterwards. The name also becomes part of the test's name, so it must be
// unique and hold nothing but letters, digits and underscores.
struct Case {
    const char* name;
    std::function<void(VuAssembler&)> write;  // from pc 0; the entry is label "entry" when present
    std::function<void(Machine&)> setup;
    std::function<void(const Machine&)> check;
};

// Ends a program: a pair with the E bit and its delay slot.
void end(VuAssembler& a) {
    // The E bit does not stop the program at once: the pair after it still runs, so a program that
    // lacks the second pair would run whatever follows it in the image.
    a.emit(lnop(), nop() | kEBit);
    a.emit(lnop(), nop());
}

// VI01 = 0, pairsBetween pairs, then IBEQ VI01, VI00 with a delay slot that counts VI02 up;
// VI03 ends as 1 when the branch falls through, 2 when it is taken.
void branchAfterViWrite(VuAssembler& a, int pairsBetween) {
    // With pairsBetween = 0 the branch is at 0x08, its delay slot at 0x10, the fall-through end at
    // 0x18 and "t" at 0x28, so falling through ends with pc 0x28. One more pair moves "t" to 0x30,
    // and the taken path ends at 0x40.
    a.emit(lower("IADDIU", {.it = 1, .is = 0, .imm = 0}), nop());
    for (int n = 0; n < pairsBetween; ++n) a.emit(lnop(), nop());
    // VI00 is 0, so the branch is taken exactly when it reads the new VI01. Setup puts 5 there
    // first, which makes the old and the new value give different answers.
    a.branch(lower("IBEQ", {.it = 1, .is = 0}), "t", nop());
    a.emit(lower("IADDIU", {.it = 2, .is = 2, .imm = 1}), nop());
    a.emit(lower("IADDIU", {.it = 3, .imm = 1}), nop() | kEBit);
    a.emit(lnop(), nop());
    a.label("t");
    a.emit(lower("IADDIU", {.it = 3, .imm = 2}), nop() | kEBit);
    a.emit(lnop(), nop());
}

const Case kCases[] = {
    {"FmacIntoVf0KeepsVf0AndGivesItsFlags",
     [](VuAssembler& a) {
         // VF01 - VF01 is zero in each lane, so this pair raises Z four times while its result is
         // aimed at VF00. The three empty pairs after it put FMAND four cycles later, when these
         // flags can first be seen.
         a.emit(lnop(), upper("SUB", {.dest = kXyzw, .ft = 1, .fs = 1, .fd = 0}));
         for (int n = 0; n < 3; ++n) a.emit(lnop(), nop());
         // FMAND reads the SUB's flags although an ADD issues in the same pair. The ADD doubles
         // VF00 into VF03, so w = 1 + 1 = 2 proves that the SUB left VF00.w at 1.
         a.emit(lower("FMAND", {.it = 2, .is = 1}), upper("ADD", {.dest = kXyzw, .ft = 0, .fs = 0, .fd = 3}));
         end(a);
     },
     [](Machine& m) {
         setVf(m, 1, 3, 4, 5, 6);
         // All sixteen bits set: FMAND ands the MAC flags with this register, so the mask lets
         // each flag through.
         m.st.vi[1] = -1;
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[2], 0xF);  // Z in every lane
         EXPECT_EQ(m.st.vf[3][3], 2.0f);
         EXPECT_EQ(m.st.vf[3][0], 0.0f);
         EXPECT_EQ(m.st.mac, 0xEu);  // the ADD's flags landed last: Z in x, y and z
     }},
    {"BranchReadsTheOldViAfterAnIntegerWriteInThePairBefore", [](VuAssembler& a) { branchAfterViWrite(a, 0); },
     [](Machine& m) { m.st.vi[1] = 5; },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[1], 0);
         EXPECT_EQ(m.st.vi[2], 1);  // the delay slot ran
         EXPECT_EQ(m.st.vi[3], 1);  // not taken: the branch saw 5
         EXPECT_EQ(m.st.pc, 0x28u);
     }},
    {"BranchOnePairLaterReadsTheNewVi", [](VuAssembler& a) { branchAfterViWrite(a, 1); },
     [](Machine& m) { m.st.vi[1] = 5; },
     [](const Machine& m) {
         // The delay slot runs on the taken path as well, so VI02 counts to 1 here just as it does
         // when the branch falls through.
         EXPECT_EQ(m.st.vi[2], 1);
         EXPECT_EQ(m.st.vi[3], 2);
         EXPECT_EQ(m.st.pc, 0x40u);
     }},
    {"LowerStoreSeesTheRegisterBeforeTheUpperWritesIt",
     [](VuAssembler& a) {
         // Both halves name VF04: the store must write the old 7, 8, 9, 10 to quadword 3, while
         // the ADD leaves 1 + 2 = 3 in the register. Running the upper half first would store 3s.
         a.emit(lower("SQ", {.dest = kXyzw, .it = 0, .is = 4, .imm = 3}),
                upper("ADD", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 4}));
         end(a);
     },
     [](Machine& m) {
         setVf(m, 1, 1, 1, 1, 1);
         setVf(m, 2, 2, 2, 2, 2);
         setVf(m, 4, 7, 8, 9, 10);
     },
     [](const Machine& m) {
         EXPECT_EQ(memFloat(m, 3, 0), 7.0f);
         EXPECT_EQ(memFloat(m, 3, 3), 10.0f);
         EXPECT_EQ(m.st.vf[4][0], 3.0f);
     }},
    {"UpperWriteWinsOverALowerLoadOfTheSameRegister",
     [](VuAssembler& a) {
         // The two masks do not overlap, yet the load's w is dropped: the conflict is decided by
         // register, not by lane.
         a.emit(lower("LQ", {.dest = kW, .it = 5, .is = 0, .imm = 1}),
                upper("MUL", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 5}));
         a.emit(lower("LQ", {.dest = kW, .it = 6, .is = 0, .imm = 1}),
                upper("OPMSUB", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 6}));
         // Both halves aim at VF00 here. Neither the 9s of the load nor the product may reach it,
         // which the check of VF00.w = 1 shows.
         a.emit(lower("LQ", {.dest = kXyzw, .it = 0, .is = 0, .imm = 1}),
                upper("MUL", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 0}));
         end(a);
     },
     [](Machine& m) {
         setVf(m, 1, 1, 2, 3, 4);
         setVf(m, 2, 5, 6, 7, 8);
         setVf(m, 5, -1, -1, -1, -1);
         setVf(m, 6, -1, -1, -1, -1);
         // Quadword 1, which the three loads read, holds a value that no check expects, so a load
         // that wrongly took effect would show.
         const float q[4] = {9, 9, 9, 9};
         std::memcpy(m.mem.data() + 16, q, 16);
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vf[5][0], 5.0f);
         EXPECT_EQ(m.st.vf[5][3], -1.0f);  // the lower's w is lost with the rest of its write
         // OPMSUB: acc - (fs.yzx * ft.zxy); acc is 0
         EXPECT_EQ(m.st.vf[6][0], -(2.0f * 7.0f));
         EXPECT_EQ(m.st.vf[6][1], -(3.0f * 5.0f));
         EXPECT_EQ(m.st.vf[6][2], -(1.0f * 6.0f));
         EXPECT_EQ(m.st.vf[6][3], -1.0f);
         EXPECT_EQ(m.st.vf[0][3], 1.0f);
     }},
    {"QLandsSevenCyclesAfterItsDivide",
     [](VuAssembler& a) {
         // fsf = 0 picks VF01.x and ftf = 1 picks VF02.y, so the quotient is 6 / 3 = 2. It issues
         // at cycle 0 and becomes visible at cycle 7.
         a.emit(lower("DIV", {.it = 2, .is = 1, .fsf = 0, .ftf = 1}), nop());
         // Issued at cycle 1, this reads the old Q without waiting: 0 + 1.5 = 1.5. Only WAITQ or
         // another stall would make the new Q visible.
         a.emit(lnop(), upper("ADDq", {.dest = kX, .fs = 0, .fd = 3}));
         // WAITQ holds back the whole pair, so the ADDq beside it also issues at cycle 7 and reads
         // 2.
         a.emit(lower("WAITQ"), upper("ADDq", {.dest = kX, .fs = 0, .fd = 4}));
         end(a);
     },
     [](Machine& m) {
         setVf(m, 1, 6, 0, 0, 0);
         setVf(m, 2, 0, 3, 0, 0);
         m.st.q = 1.5f;
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vf[3][0], 1.5f);
         EXPECT_EQ(m.st.vf[4][0], 2.0f);
         EXPECT_EQ(m.st.q, 2.0f);
         EXPECT_EQ(m.cycle, 7u + 1 + 2);  // WAITQ issued at 7, then the end and its delay slot
     }},
    {"MacFlagsAreSeenFourCyclesAfterTheirFmac",
     [](VuAssembler& a) {
         // -1 + -1 = -2 sets S for lane x at cycle 0, visible from cycle 4. The FMAND at cycle 1
         // and the FSAND at cycle 3 therefore still see the old flags, and the FMAND at cycle 4
         // sees the new ones.
         a.emit(lnop(), upper("ADD", {.dest = kX, .ft = 1, .fs = 1, .fd = 1}));
         a.emit(lower("FMAND", {.it = 2, .is = 4}), nop());
         a.emit(lnop(), nop());
         a.emit(lower("FSAND", {.it = 5, .imm = 0xFFF}), nop());
         a.emit(lower("FMAND", {.it = 3, .is = 4}), nop());
         end(a);
     },
     [](Machine& m) {
         setVf(m, 1, -1, 0, 0, 0);
         m.st.vi[4] = -1;
         m.st.status = 0x800;  // a sticky divide of an earlier DIV
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[2], 0);
         EXPECT_EQ(m.st.vi[5], 0x800);
         EXPECT_EQ(m.st.vi[3], 0x80);  // S of lane x
         // The earlier sticky bit 0x800 stays, S is the current bit 0x2, and its sticky copy sits
         // six bits higher at 0x80, which gives 0x882.
         EXPECT_EQ(m.st.status, 0x800u | 0x2 | (0x2 << 6));
     }},
    {"FmandBit15IsNegativeForABranch",
     [](VuAssembler& a) {
         // 3e38 + 3e38 overflows, so lane x raises O, which is bit 15 of the MAC flags. The result
         // itself is clamped to the largest float.
         a.emit(lnop(), upper("ADD", {.dest = kX, .ft = 1, .fs = 1, .fd = 1}));
         for (int n = 0; n < 3; ++n) a.emit(lnop(), nop());
         a.emit(lower("FMAND", {.it = 2, .is = 4}), nop());
         // This pair keeps FMAND from being directly before the branch, so the branch reads the
         // new VI02.
         a.emit(lnop(), nop());
         a.branch(lower("IBLTZ", {.is = 2}), "t", nop());
         a.emit(lnop(), nop());
         a.emit(lower("IADDIU", {.it = 3, .imm = 1}), nop() | kEBit);
         a.emit(lnop(), nop());
         a.label("t");
         a.emit(lower("IADDIU", {.it = 3, .imm = 2}), nop() | kEBit);
         a.emit(lnop(), nop());
     },
     [](Machine& m) {
         setVf(m, 1, 3e38f, 0, 0, 0);
         m.st.vi[4] = -1;
     },
     [](const Machine& m) {
         // 0x8000 read as a signed 16-bit register is -32768. A zero-extended 32768 would make
         // IBLTZ fall through and leave 1 in VI03.
         EXPECT_EQ(m.st.vi[2], -32768);
         EXPECT_EQ(m.st.vi[3], 2);
         EXPECT_EQ(m.st.vf[1][0], std::numeric_limits<float>::max());
     }},
    {"ClipFlagsShiftInFourCyclesAfterClip",
     [](VuAssembler& a) {
         // Against |w| = 1, x = 2 sets bit 0 and y = -2 sets bit 3, so 0x9 shifts in at cycle 4.
         // The next CLIP judges z = 5 and shifts in 0x10 at cycle 5.
         a.emit(lnop(), upper("CLIP", {.dest = kXyz, .ft = 2, .fs = 1}));
         a.emit(lower("FCGET", {.it = 2}), upper("CLIP", {.dest = kXyz, .ft = 2, .fs = 3}));
         a.emit(lnop(), nop());
         a.emit(lnop(), nop());
         // At cycle 4 one CLIP has landed: the old flags have moved up six bits with 0x9 below
         // them. FCGET returns the low twelve bits, 0xBC9.
         a.emit(lower("FCGET", {.it = 3}), nop());
         a.emit(lower("FCAND", {.imm = 0x000800}), nop());
         a.emit(lower("FCSET", {.imm = 0x123456}), nop() | kEBit);
         // The immediate has each of the 24 bits set except bit 6, so the OR is all ones, and VI01
         // becomes 1, just when bit 6 of the clip flags is set.
         a.emit(lower("FCOR", {.imm = 0xFFFFFF ^ 0x000040}), nop());
     },
     [](Machine& m) {
         setVf(m, 1, 2, -2, 0, 0);
         setVf(m, 2, 0, 0, 0, 1);
         setVf(m, 3, 0, 0, 5, 0);
         m.st.clip = 0xABCDEF;
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[2], 0xDEF);
         EXPECT_EQ(m.st.vi[3], (0xDEF << 6 | 0x9) & 0xFFF);
         EXPECT_EQ(m.st.vi[1], 1);             // FCOR: bit 6 (+x of the CLIP before) is set
         EXPECT_EQ(m.st.clip, 0x123456u);      // FCSET lands when the program ends
     }},
    {"ViRegistersWrapAtSixteenBits",
     [](VuAssembler& a) {
         a.emit(lower("IADDIU", {.it = 1, .is = 1, .imm = 1}), nop());
         a.emit(lower("ISUBIU", {.it = 2, .is = 0, .imm = 1}), nop());
         a.emit(lower("IADD", {.it = 1, .is = 1, .id = 4}), nop());
         a.emit(lower("IADDI", {.it = 5, .is = 2, .imm = -16}), nop());
         // VI02 is -1 and is sign-extended to 32 bits, so x and w become 0xFFFFFFFF. The mask
         // leaves y and z alone.
         a.emit(lower("MFIR", {.dest = kX | kW, .it = 7, .is = 2}), nop() | kEBit);
         a.emit(lower("MTIR", {.it = 6, .is = 8, .fsf = 2}), nop());
     },
     [](Machine& m) {
         m.st.vi[1] = 0x7FFF;
         // MTIR must take the low half, 0xABCD, of lane z and drop 0x1234. The pattern is copied
         // as bits because a numeric conversion would change it.
         std::uint32_t bits = 0x1234ABCD;
         std::memcpy(&m.st.vf[8][2], &bits, 4);
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[1], -32768);
         EXPECT_EQ(m.st.vi[2], -1);
         EXPECT_EQ(m.st.vi[4], 0);  // -32768 + -32768 wraps to 0
         EXPECT_EQ(m.st.vi[5], -17);
         EXPECT_EQ(m.st.vi[6], static_cast<std::int16_t>(0xABCD));
         std::uint32_t bits;
         std::memcpy(&bits, &m.st.vf[7][0], 4);
         EXPECT_EQ(bits, 0xFFFFFFFFu);
         EXPECT_EQ(m.st.vf[7][1], 0.0f);
     }},
    {"BalAndJrReturnThroughTheLink",
     [](VuAssembler& a) {
         a.label("entry");
         // BAL at 0x00 links to 0x10, past its delay slot at 0x08, and 0x10 / 8 = 2 is the value
         // left in VI15.
         a.branch(lower("BAL", {.it = 15}), "sub", nop());
         a.emit(lower("IADDIU", {.it = 1, .imm = 10}), nop());
         a.emit(lower("IADDIU", {.it = 2, .is = 1, .imm = 1}), nop() | kEBit);
         a.emit(lnop(), nop());
         a.label("sub");
         a.emit(lower("IADDIU", {.it = 1, .is = 1, .imm = 5}), nop());
         a.emit(lower("JR", {.is = 15}), nop());
         a.emit(lower("IADDIU", {.it = 3, .imm = 7}), nop());
     },
     [](Machine&) {},
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[15], 2);  // the pair after the delay slot, in pairs
         EXPECT_EQ(m.st.vi[1], 15);
         EXPECT_EQ(m.st.vi[2], 16);
         EXPECT_EQ(m.st.vi[3], 7);
         // The last pair to run is the delay slot at 0x18, so pc is the address after it. That
         // this is also the address of "sub" does not mean the routine was entered again.
         EXPECT_EQ(m.st.pc, 0x20u);
     }},
    {"ImmediatesLoadIAsVuValuesAndNeverBranch",
     [](VuAssembler& a) {
         a.emit(floatBits(1.5f), nop() | kIBit);
         a.emit(lnop(), upper("ADDi", {.dest = kXyzw, .fs = 0, .fd = 1}));
         a.emit(0x40000010u, upper("ADDi", {.dest = kX, .fs = 0, .fd = 2}) | kIBit);  // a B word
         a.emit(0x7FC00000u, upper("MULi", {.dest = kX, .fs = 0, .fd = 3}) | kIBit | kEBit);  // NaN
         a.emit(lnop(), upper("ADDi", {.dest = kW, .fs = 0, .fd = 4}));
     },
     [](Machine&) {},
     [](const Machine& m) {
         EXPECT_EQ(m.st.vf[1][3], 2.5f);
         EXPECT_EQ(m.st.vf[2][0], 1.5f);  // the upper read I before its pair loaded it
         EXPECT_EQ(m.st.vf[3][0], 0.0f);  // 0 * 2.0
         EXPECT_EQ(m.st.vf[4][3], std::numeric_limits<float>::max());  // 1 + max rounds to max
         EXPECT_EQ(m.st.i, std::numeric_limits<float>::max());
     }},
    {"StallsWaitForVisibleResults",
     [](VuAssembler& a) {
         // The ILW issues at 100 and loads 5 from quadword 2. Its user waits until 104, the MOVE
         // waits for VF03 until 108, XGKICK issues at 109, and the clock ends at 110.
         a.emit(lower("ILW", {.dest = kX, .it = 1, .is = 0, .imm = 2}), nop());
         a.emit(lower("IADDIU", {.it = 2, .is = 1, .imm = 1}), upper("MUL", {.dest = kX, .ft = 1, .fs = 1, .fd = 3}));
         a.emit(lower("MOVE", {.dest = kX, .it = 4, .is = 3}), nop() | kEBit);
         a.emit(lower("XGKICK", {.is = 2}), nop());
     },
     [](Machine& m) {
         m.mem[32] = 0x05;
         m.cycle = 100;
     },
     [](const Machine& m) {
         EXPECT_EQ(m.st.vi[2], 6);
         EXPECT_EQ(m.cycle, 100u + 4 + 4 + 1 + 1);  // IADDIU waits for the ILW, MOVE for the MUL
         ASSERT_EQ(m.kicks.size(), 1u);
         EXPECT_EQ(m.kicks[0].cycle, 109u);
         EXPECT_EQ(m.kicks[0].address, 6u);
     }},
};

// GoogleTest finds this by argument lookup and prints the name of a failing case instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReferenceProgram : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceProgram, EndsInTheExpectedState) {
    const Case& c = GetParam();
    VuAssembler a;
    c.write(a);
    // Must come after write and before address or run: branches name their targets by label, and a
    // label may be defined later than the branch.
    a.resolve();
    Machine m;
    c.setup(m);
    const std::uint32_t entry = a.labels.count("entry") ? a.address("entry") : 0;
    run(a.image, entry, m);
    c.check(m);
    // VF00.w and VI00 are constants, so these two checks hold after each program, also after those
    // that aim a write at VF00.
    EXPECT_EQ(m.st.vf[0][3], 1.0f);
    EXPECT_EQ(m.st.vi[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Vu1Reference, ReferenceProgram, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each row is followed by a proper end, so the exception has to come from the pair under test. The
// first two name VI register 20, though there are just sixteen; the others are operations or
// encodings that the interpreter refuses with std::runtime_error.
TEST(Vu1Reference, RefusesWhatLiftedCodeCannotRun) {
    const struct {
        std::uint32_t lower, upper;
    } cases[] = {
        {lower("IADD", {.it = 1, .is = 20, .id = 2}), nop()},
        {lower("IADDIU", {.it = 20, .is = 1, .imm = 1}), nop()},
        {lower("SQRT", {.it = 1}), nop()},
        {lower("ESADD", {.is = 1}), nop()},
        {lower("FSEQ", {.it = 1}), nop()},
        {lower("JALR", {.it = 15, .is = 1}), nop()},
        {lnop(), upper("FTOI12", {.dest = kX, .ft = 1, .fs = 1})},
        {lnop(), 0x30u},  // reserved upper
        {lnop(), upperSpecial(0x30)},
        {0x02u << 25, nop()},
    };
    for (const auto& c : cases) {
        VuAssembler a;
        a.emit(c.lower, c.upper);
        end(a);
        Machine m;
        EXPECT_THROW(run(a.image, 0, m), std::runtime_error) << std::hex << c.lower << " " << c.upper;
    }
    // The first B has the second one in its delay slot, so two branches would be in flight at
    // once. The interpreter must throw and not pick one of them.
    VuAssembler a;
    a.branch(lower("B"), "x", nop());
    a.label("x");
    a.branch(lower("B"), "x", nop());  // a branch in a delay slot
    Machine m;
    EXPECT_THROW(run(a.image, 0, m), std::runtime_error);
}

}  // namespace
}  // namespace korvo::vu1::reference
