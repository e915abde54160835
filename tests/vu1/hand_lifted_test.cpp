// A program lifted by hand as the texts are written, run from random states against the
// reference interpreter: the stand-in runtime and the interpreter must give the text's
// statements one meaning.

#include "lift/vu1/asm/vu_asm.h"
#include "demo/reference/vu1_reference.h"

#include <gtest/gtest.h>

void lift_hand(vl::Run& c);

namespace korvo::vu1::reference {
namespace {

using namespace korvo::vuasm;

std::vector<std::uint8_t> handProgram() {
    VuAssembler a;
    const std::uint32_t nop = upper("NOP");
    a.emit(lower("SQ", {.dest = kXyzw, .it = 2, .is = 4, .imm = 1}), upper("ADD", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 4}));
    a.emit(lower("FMAND", {.it = 3, .is = 5}), upper("MULx", {.dest = kXyzw, .ft = 3, .fs = 1, .fd = 0}));
    a.emit(lower("IADDIU", {.it = 3, .is = 3, .imm = 3}), nop);
    a.branch(lower("IBLTZ", {.is = 3}), "target", upper("OPMSUB", {.dest = kXyz, .ft = 2, .fs = 1, .fd = 7}));
    a.emit(lower("DIV", {.it = 2, .is = 1, .fsf = 0, .ftf = 1}), nop);
    a.emit(lower("LQ", {.dest = kW, .it = 8, .is = 2}), upper("MAXi", {.dest = kXyzw, .fs = 1, .fd = 8}));
    a.emit(lower("IADDIU", {.it = 7, .is = 0, .imm = 1}), nop | kEBit);
    a.emit(lower("MFIR", {.dest = kX | kW, .it = 9, .is = 6}), nop);
    a.label("target");
    a.emit(lower("WAITQ"), upper("ADDq", {.dest = kX, .fs = 0, .fd = 6}) | kEBit);
    a.emit(lower("ISW", {.dest = kX, .it = 6, .is = 2, .imm = 2}), nop);
    a.resolve();
    return a.image;
}

TEST(Vu1HandLifted, AgreesWithTheReferenceFromRandomStates) {
    const std::vector<std::uint8_t> image = handProgram();
    int taken = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        Machine m;
        seedMachine(m, seed);
        // FMAND gives -5 .. 3 (bit 15 set for the negative ones): the branch goes both ways,
        // and for -3 .. -1 only the value before the IADDIU takes it.
        m.st.mac = 0xFFFF;
        m.st.vi[5] = static_cast<std::int16_t>(static_cast<int>(seed % 9) - 5);
        // vf1.x not ready yet: the static region's guard fails and the timed pairs stall instead
        if (seed % 3 == 0) m.ready[4] = m.cycle + seed % 5;
        vl::Run c;
        std::vector<std::uint8_t> memory;
        prepareRun(m, c, memory);
        lift_hand(c);
        ASSERT_FALSE(c.declined);
        run(image, 0, m);
        ASSERT_EQ(differences(c, m), "") << "seed " << seed;
        taken += c.st.pc == 0x50;
    }
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 400);
}

// A reset request at the branch target stops the function there: it stores what it has and
// throws, and a second leave of the flags and the clock changes nothing.
TEST(Vu1HandLifted, AResetAtALabelStoresTheStateAndThrows) {
    Machine m;
    seedMachine(m, 5);
    m.st.mac = 0xFFFF;
    m.st.vi[5] = -5;  // taken: the label is reached
    vl::Run c;
    std::vector<std::uint8_t> memory;
    prepareRun(m, c, memory);
    vl::resetAfterPolls = 1;
    EXPECT_THROW(lift_hand(c), vl::ResetCanceled);
    vl::requestReset(false);
    EXPECT_EQ(c.st.vi[3], -2);
    EXPECT_EQ(c.st.pc, 0u);  // not at an end
    EXPECT_TRUE(c.timing.events.empty());
    vl::Run again;
    prepareRun(m, again, memory);
    vl::requestReset(true);
    EXPECT_THROW(lift_hand(again), vl::ResetCanceled);  // refused before it reads a register
    vl::requestReset(false);
    EXPECT_EQ(again.timing.cycle, m.cycle);
}

}  // namespace
}  // namespace korvo::vu1::reference
