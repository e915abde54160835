// The texts of one instruction pair: every upper and lower statement form, the copy, the flag
// commit and the I load, as one table of words, context and expected lines (pair_forms.cpp).

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/emit_lower.h"
#include "lift/vu1/emit_upper.h"
#include "pair_forms.h"

#include <gtest/gtest.h>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;

// Compares the C++ text generated for VU instruction pairs with the exact lines expected. The
// first test walks the shared table of pair forms and also checks the error text and that no
// normal-lane table stays installed. The others call the smaller text helpers directly, for masked
// writes, operands, memory addresses and stores, and check which VF register an upper instruction
// writes. Operand text depends on the table a VuNormalLanesScope has made current, so the order of
// the checks around that scope matters.
TEST(EmitVuPair, EveryStatementFormAsWritten) {
    for (const VuPairForm& form : vuPairForms()) {
        SCOPED_TRACE(form.name);
        // Fresh for each form, so an error from one form cannot be taken for the error of the
        // next.
        std::string error;
        const std::vector<std::string> lines = emitVuPairForm(form, error);
        EXPECT_EQ(error, form.error);
        EXPECT_EQ(lines, form.lines);
        EXPECT_EQ(currentNormalLanes, nullptr);  // removed again, also after a failure
    }
}

TEST(EmitVuUpper, MaskedWriteAndOperandText) {
    struct Case {
        std::uint32_t dest;
        std::string text;
    };
    // The dest field has x in its highest bit, while the blend mask has x in its lowest, so the
    // four bits are reversed: 14 = 1110 becomes 0111 = 0x7, and 5 = 0101 becomes 1010 = 0xa. All
    // four lanes need no blend, and no lanes give no statement.
    for (const Case& c : std::vector<Case>{{0, ""},
                                           {15, "vf[2] = e;"},
                                           {14, "vf[2] = blend<0x7>(vf[2], e);"},
                                           {8, "vf[2] = blend<0x1>(vf[2], e);"},
                                           {1, "vf[2] = blend<0x8>(vf[2], e);"},
                                           {5, "vf[2] = blend<0xa>(vf[2], e);"}})
        EXPECT_EQ(emitVuMaskedWrite("vf[2]", "e", c.dest), c.text) << c.dest;

    EXPECT_EQ(vuOperandText(2, 0), "norm(vf[2])");  // no table: nothing is known
    const VuNormalLanes table{{2, kXy}, {0, kXyzw}};
    // vuOperandText takes no table argument, so the scope is what makes the table visible to it.
    // The table is declared first and so outlives the scope that points to it.
    const VuNormalLanesScope scope(&table);
    EXPECT_EQ(vuOperandText(2, kXy), "vf[2]");
    EXPECT_EQ(vuOperandText(2, kX), "vf[2]");
    // norm() is left out only when all the lanes asked for are known. Here z is asked for, but the
    // table holds x and y.
    EXPECT_EQ(vuOperandText(2, kXyz), "norm(vf[2])");
    EXPECT_EQ(vuOperandText(7, 0), "vf[7]");  // a missing register knows lanes 0
    // VF0 keeps its norm() even though the table lists all its lanes.
    EXPECT_EQ(vuOperandText(0, 0), "norm(vf[0])");
}

TEST(EmitVuPair, PieceTexts) {
    EXPECT_EQ(vuLqAddressText("vi[3] + (2)"), "vl::lq(mem, vi[3] + (2))");
    EXPECT_EQ(vuIlwAddressText("vi[3]", 2), "vl::ilw(mem, vi[3], 2)");
    // Stores take the mask as it is, without reversing bits, and a mask of 0 still gives a full
    // call, unlike the masked register write.
    EXPECT_EQ(emitVuStoreQ(0xa, "a", "v"), "vl::sq<0xa, false>(c, mem, a, v, 0u);");
    EXPECT_EQ(emitVuStoreI(0x0, "a", "v"), "vl::isw<0x0, false>(c, mem, a, v, 0u);");
}

TEST(EmitVuPair, UpperVfDestination) {
    struct Case {
        std::uint32_t word;
        std::uint32_t reg;
    };
    // A result of 0 covers both a write to VF0 and no VF write at all, as with accumulator forms,
    // CLIP, NOP or an empty dest. ITOF, FTOI and ABS name their destination in ft, so those rows
    // expect 3 and not fs, which is 2.
    const Case rows[] = {
        {upper("ADDx", {.dest = kXyzw, .fd = 4}), 4},
        {upper("OPMSUB", {.dest = kXyz, .fd = 4}), 4},
        {upper("MAXi", {.dest = kW, .fd = 4}), 4},
        {upper("ADD", {.dest = 0, .fd = 4}), 0},
        {upper("ADD", {.dest = kXyzw, .fd = 0}), 0},
        {upper("ADDAx", {.dest = kXyzw, .ft = 3, .fs = 2}), 0},
        {upper("MSUBAq", {.dest = kXyzw, .ft = 3, .fs = 2}), 0},
        {upper("OPMULA", {.dest = kXyzw, .ft = 3, .fs = 2}), 0},
        {upper("CLIP", {.dest = kXyzw, .ft = 3, .fs = 2}), 0},
        {upper("NOP", {.dest = kXyzw, .ft = 3, .fs = 2}), 0},
        {upper("ITOF12", {.dest = kXyzw, .ft = 3, .fs = 2}), 3},
        {upper("FTOI0", {.dest = kXyzw, .ft = 3, .fs = 2}), 3},
        {upper("ABS", {.dest = kXyzw, .ft = 3, .fs = 2}), 3},
    };
    for (const Case& c : rows) EXPECT_EQ(upperVfDestination(decodeVuUpper(c.word)), c.reg) << std::hex << c.word;
}

}  // namespace
}  // namespace korvo::vu1
