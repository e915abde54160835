// Control-flow discovery on small assembled programs.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/control_flow.h"
#include "tests/vu1/vu_test_words.h"

#include <gtest/gtest.h>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;

using test::ebit;
using test::lnop;
using test::nop;

std::vector<std::uint32_t> pcs(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> list;
    for (std::uint32_t pc = first; pc <= last; pc += 8) list.push_back(pc);
    return list;
}

std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

std::string flowError(const std::vector<std::uint8_t>& image, std::uint32_t entry) {
    try {
        discoverVu1Flow(image, entry);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(StraightWalk, EBitEndAndItsDelaySlot) {
    VuAssembler a;
    a.org(0x40);
    a.emit(lower("IADDIU", {.it = 1, .imm = 3}), upper("ADDx", {.dest = kXyzw, .ft = 1, .fs = 2, .fd = 3}));
    a.emit(lnop(), nop());
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());  // delay slot
    a.emit(lower("B", {.imm = -5}), nop());  // after the end: never read
    const Vu1Flow flow = discoverVu1Flow(a.image, 0x40);
    EXPECT_EQ(flow.reachablePcs, pcs(0x40, 0x58));
    EXPECT_FALSE(flow.callGraph);
    EXPECT_EQ(vu1ReachablePcs(a.image, 0x40), pcs(0x40, 0x58));
}

TEST(StraightWalk, BranchesReachTheirTargetsAndConditionalsFallThrough) {
    VuAssembler a;
    a.branch(lower("IBNE", {.it = 1, .is = 2}), "same", nop());  // 0x00, to its own pc + 16
    a.emit(lnop(), nop());
    a.label("same");
    a.branch(lower("IBLTZ", {.is = 3}), "far", nop());  // 0x10
    a.emit(lnop(), nop());
    a.branch(lower("B"), "end", nop());                 // 0x20
    a.emit(lnop(), nop());
    a.emit(lnop(), nop());                              // 0x30: skipped by the B
    a.label("far");
    a.emit(lnop(), nop());                              // 0x38
    a.label("end");
    a.emit(lnop(), ebit());                             // 0x40
    a.emit(lnop(), nop());
    a.resolve();
    EXPECT_EQ(discoverVu1Flow(a.image, 0).reachablePcs, join(pcs(0, 0x28), pcs(0x38, 0x48)));
}

TEST(StraightWalk, ABranchIntoADelaySlotRunsOnPastIt) {
    VuAssembler a;
    a.branch(lower("IBEQ", {.it = 1, .is = 2}), "slot", nop());  // 0x00
    a.emit(lnop(), nop());
    a.branch(lower("B"), "out", nop());                          // 0x10
    a.label("slot");
    a.emit(lnop(), nop());                                       // 0x18: the B's delay slot
    a.emit(lnop(), ebit());                                      // 0x20: only reached from the IBEQ
    a.emit(lnop(), nop());
    a.label("out");
    a.emit(lnop(), ebit());                                      // 0x30
    a.emit(lnop(), nop());
    a.resolve();
    EXPECT_EQ(discoverVu1Flow(a.image, 0).reachablePcs, pcs(0, 0x38));
}

TEST(StraightWalk, PairsMustFitInTheImage) {
    VuAssembler a;
    a.org(0x3ff8);
    a.emit(lnop(), ebit());  // its delay slot would be at 0x4000
    EXPECT_EQ(flowError(a.image, 0x3ff8), "VU code read outside the image at 4000");
    a.org(0x3ff8);
    a.emit(lower("B", {.imm = -2}), nop());
    EXPECT_EQ(flowError(a.image, 0x3ff8), "VU code read outside the image at 4000");
    a.org(0x3ff8);
    a.emit(lower("IBEQ", {.imm = -2}), nop());  // the walk reads on at 0x4008 before it looks at the slot
    EXPECT_EQ(flowError(a.image, 0x3ff8), "VU code read outside the image at 4008");
    a.org(0x3ff8);
    a.emit(lnop(), nop());  // falls off the end
    EXPECT_EQ(flowError(a.image, 0x3ff8), "VU code read outside the image at 4000");
    // Without a BAL or JR the entry need not be a pair address.
    std::vector<std::uint8_t> image(64, 0);
    putWord(image, 0x18, ebit());
    EXPECT_EQ(discoverVu1Flow(image, 0x14).reachablePcs, (std::vector<std::uint32_t>{0x14, 0x1c}));
}

TEST(StraightWalk, AnImmediateThatReadsAsABranchIsNoBranch) {
    VuAssembler a;
    a.emit(floatBits(2.0f), upper("ADDi", {.flags = kIBit}));    // 0x40000000 reads as B
    a.emit(floatBits(32.0f), upper("MULi", {.flags = kIBit}));   // reads as BAL
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    const Vu1Flow flow = discoverVu1Flow(a.image, 0);
    EXPECT_EQ(flow.reachablePcs, pcs(0, 0x18));
    EXPECT_FALSE(flow.callGraph);
}

// main: BAL sub at 0x10 (returns to 0x20); sub at 0x40: JR VI15.
VuAssembler callProgram(int calls) {
    VuAssembler a;
    a.emit(lnop(), nop());
    for (int i = 0; i < calls; ++i) {
        a.branch(lower("BAL", {.it = 15}), "sub", nop());
        a.emit(lnop(), nop());
    }
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    a.org(0x80);
    a.label("sub");
    a.emit(lnop(), nop());
    a.emit(lower("JR", {.is = 15}), nop());
    a.emit(lnop(), nop());
    a.resolve();
    return a;
}

TEST(CallGraphWalk, BalThenJrReturnsExactlyToTheCallSites) {
    const VuAssembler once = callProgram(1);
    const Vu1Flow flow = discoverVu1Flow(once.image, 0);
    ASSERT_TRUE(flow.callGraph);
    EXPECT_EQ(flow.callGraph->jrTargets, (std::map<std::uint32_t, std::set<std::uint32_t>>{{0x88, {0x18}}}));
    EXPECT_EQ(flow.reachablePcs, join(pcs(0, 0x20), pcs(0x80, 0x90)));

    const VuAssembler thrice = callProgram(3);
    const Vu1Flow three = discoverVu1Flow(thrice.image, 0);
    ASSERT_TRUE(three.callGraph);
    EXPECT_EQ(three.callGraph->jrTargets.at(0x88), (std::set<std::uint32_t>{0x18, 0x28, 0x38}));
    EXPECT_EQ(three.reachablePcs, join(pcs(0, 0x40), pcs(0x80, 0x90)));
}

// A jump table: VI10 starts at the table and each of the conditionals may add a step.
VuAssembler jumpTable(int conditionals) {
    VuAssembler a;
    a.pairAddress(lower("IADDIU", {.it = 10}), "table", nop());
    for (int s = 0; s < conditionals; ++s) {
        const std::string skip = "skip" + std::to_string(s);
        a.branch(lower("IBEQ", {.it = 1, .is = 2}), skip, nop());
        a.emit(lnop(), nop());
        a.emit(lower("IADDIU", {.it = 10, .is = 10, .imm = 1 << s}), nop());
        a.label(skip);
    }
    a.emit(lnop(), nop());
    a.emit(lower("JR", {.is = 10}), nop());
    a.emit(lnop(), nop());
    a.org(0x800);
    a.label("table");  // a sled of plain pairs; every entry runs to the end
    for (int i = 0; i < 140; ++i) a.emit(lnop(), nop());
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    a.resolve();
    return a;
}

TEST(CallGraphWalk, AJumpTableThroughIaddiuHasExactlyItsEntries) {
    const VuAssembler two = jumpTable(2);
    const Vu1Flow flow = discoverVu1Flow(two.image, 0);
    const std::uint32_t jr = 8 + 2 * 24 + 8;
    ASSERT_TRUE(flow.callGraph);
    EXPECT_EQ(flow.callGraph->jrTargets, (std::map<std::uint32_t, std::set<std::uint32_t>>{
                                             {jr, {0x800, 0x808, 0x810, 0x818}}}));
}

TEST(CallGraphWalk, SixtyFourTargetsAreProvenAndMoreAreNot) {
    const VuAssembler six = jumpTable(6);
    const Vu1Flow flow = discoverVu1Flow(six.image, 0);
    ASSERT_TRUE(flow.callGraph);
    EXPECT_EQ(flow.callGraph->jrTargets.begin()->second.size(), 64u);
    const VuAssembler seven = jumpTable(7);
    EXPECT_EQ(flowError(seven.image, 0), "Unproven JR target(s): 00b8");
}

TEST(CallGraphWalk, JrValuesWrapIn16Bits) {
    VuAssembler a;
    a.emit(lower("IADDIU", {.it = 10, .imm = 32767}), nop());
    a.emit(lower("IADDIU", {.it = 10, .is = 10, .imm = 32767}), nop());  // 65534 reads as -2
    a.emit(lnop(), nop());
    a.emit(lower("JR", {.is = 10}), nop());
    a.emit(lnop(), nop());
    a.org(0x3ff0);  // (0xfffe * 8) & 0x3ff8
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    const Vu1Flow flow = discoverVu1Flow(a.image, 0);
    ASSERT_TRUE(flow.callGraph);
    EXPECT_EQ(flow.callGraph->jrTargets.at(0x18), std::set<std::uint32_t>{0x3ff0});
    EXPECT_EQ(flow.reachablePcs, join(pcs(0, 0x20), pcs(0x3ff0, 0x3ff8)));
}

TEST(CallGraphWalk, TheOldViBypassDecidesWhereAJrGoes) {
    VuAssembler a;
    a.branch(lower("BAL", {.it = 15}), "sub", nop());  // links 0x10
    a.emit(lnop(), nop());
    a.emit(lnop(), ebit());                             // 0x10
    a.emit(lnop(), nop());
    a.label("decoy");
    a.emit(lnop(), ebit());                             // 0x20
    a.emit(lnop(), nop());
    a.label("sub");
    a.pairAddress(lower("IADDIU", {.it = 15}), "decoy", nop());  // 0x30
    a.emit(lower("JR", {.is = 15}), nop());                      // 0x38: still the old VI15
    a.emit(lnop(), nop());
    a.resolve();
    Vu1Flow flow = discoverVu1Flow(a.image, 0);
    EXPECT_EQ(flow.callGraph->jrTargets.at(0x38), std::set<std::uint32_t>{0x10});
    EXPECT_EQ(flow.reachablePcs, join(pcs(0, 0x18), pcs(0x30, 0x40)));
}

TEST(CallGraphWalk, AJrAtTheEndOfTheCodeIsNoReadPastTheImage) {
    // The JR lies on the straight walk's path with nothing but zeros after it.
    VuAssembler a;
    a.org(0x100);
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    a.org(0x200);
    a.emit(lower("IADDIU", {.it = 10, .imm = 0x20}), nop());
    a.emit(lnop(), nop());
    a.emit(lower("JR", {.is = 10}), nop());
    a.emit(lnop(), nop());
    const Vu1Flow flow = discoverVu1Flow(a.image, 0x200);
    ASSERT_TRUE(flow.callGraph);
    EXPECT_EQ(flow.reachablePcs, join(pcs(0x100, 0x108), pcs(0x200, 0x218)));
}

struct RefusalCase {
    const char* what;
    std::function<void(VuAssembler&)> write;
    std::uint32_t entry;
    const char* message;
};

template <std::size_t N>
void expectRefusals(const RefusalCase (&cases)[N]) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        VuAssembler a;
        c.write(a);
        EXPECT_EQ(flowError(a.image, c.entry), c.message);
    }
}

// What the value-set walk refuses and the body could not write the same way, the straight
// walk refuses with the same texts; a branch into a branch's delay slot stays (above).
TEST(StraightWalk, RefusesDelaySlotsTheBodyCannotWrite) {
    const RefusalCase cases[] = {
        {"a branch into an E-bit pair's delay slot",
         [](VuAssembler& a) {
             a.branch(lower("IBEQ", {.it = 1, .is = 2}), "slot", nop());  // 0x00
             a.emit(lnop(), nop());
             a.emit(lnop(), ebit());                                     // 0x10
             a.label("slot");
             a.emit(lnop(), nop());                                      // 0x18
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
             a.resolve();
         },
         0, "independent delay-slot entry is not supported"},
        {"an entry at an E-bit pair's delay slot reached again",
         [](VuAssembler& a) {
             a.emit(lnop(), nop());                    // 0x00
             a.emit(lnop(), ebit());                   // 0x08
             a.emit(lower("B", {.imm = -3}), nop());   // 0x10: the slot, back to 0x00
             a.emit(lnop(), nop());
         },
         0x10, "branch/E-bit in delay slot 0010"},
        {"a branch with the E bit",
         [](VuAssembler& a) {
             a.emit(lower("IBNE", {.it = 1, .is = 2, .imm = 1}), ebit());
             a.emit(lnop(), nop());
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
         },
         0, "branch with E-bit at 0000"},
        {"an E bit in a branch's delay slot",
         [](VuAssembler& a) {
             a.emit(lower("B", {.imm = 1}), nop());
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
         },
         0, "branch/E-bit in delay slot 0008"},
        {"a branch in an E-bit pair's delay slot",
         [](VuAssembler& a) {
             a.emit(lnop(), ebit());
             a.emit(lower("B", {.imm = -2}), nop());
             a.emit(lnop(), nop());
         },
         0, "branch/E-bit in delay slot 0008"},
    };
    expectRefusals(cases);
}


TEST(CallGraphWalk, RefusalsNameWhatCannotBeLifted) {
    auto subroutine = [](VuAssembler& a) {  // called through BAL VI15 from 0x00, returns to 0x10
        a.org(0x200);
        a.label("sub");
        a.emit(lower("JR", {.is = 15}), nop());
        a.emit(lnop(), nop());
        a.resolve();
    };
    const RefusalCase cases[] = {
        {"two input-dependent JRs",
         [](VuAssembler& a) {
             a.branch(lower("IBNE", {.it = 1, .is = 2}), "other", nop());
             a.emit(lnop(), nop());
             a.emit(lower("ILW", {.dest = kX, .it = 3}), nop());
             a.emit(lnop(), nop());
             a.emit(lower("JR", {.is = 3}), nop());  // 0x20
             a.emit(lnop(), nop());
             a.label("other");
             a.emit(lower("MTIR", {.it = 4, .is = 1}), nop());
             a.emit(lnop(), nop());
             a.emit(lower("JR", {.is = 4}), nop());  // 0x40
             a.emit(lnop(), nop());
             a.resolve();
         },
         0, "Unproven JR target(s): 0020,0040"},
        {"JALR", [](VuAssembler& a) { a.emit(lnop(), nop()), a.emit(lower("JALR", {.it = 15, .is = 1}), nop()); }, 0,
         "JALR not supported at 0008"},
        {"JALR in a delay slot",
         [](VuAssembler& a) {
             a.emit(lower("B", {.imm = 2}), nop());
             a.emit(lower("JALR", {.it = 15, .is = 1}), nop());
             a.emit(lnop(), nop());
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
         },
         0, "branch/E-bit in delay slot 0008"},
        {"E bit in a delay slot",
         [&subroutine](VuAssembler& a) {
             a.branch(lower("BAL", {.it = 15}), "sub", nop());
             a.emit(lnop(), ebit());
             subroutine(a);
         },
         0, "branch/E-bit in delay slot 0008"},
        {"branch with the E bit",
         [&subroutine](VuAssembler& a) {
             a.branch(lower("BAL", {.it = 15}), "sub", ebit());
             a.emit(lnop(), nop());
             subroutine(a);
         },
         0, "branch with E-bit at 0000"},
        {"the entry is a delay slot of a reachable branch",
         [&subroutine](VuAssembler& a) {
             a.branch(lower("BAL", {.it = 15}), "sub", nop());  // 0x00, its slot 0x08
             a.emit(lnop(), nop());
             a.emit(lower("B", {.imm = -3}), nop());            // 0x10: back to 0x00
             a.emit(lnop(), nop());
             subroutine(a);
         },
         8, "independent delay-slot entry is not supported"},
        {"an entry that is no pair address",
         [](VuAssembler& a) {  // read from 0x04, the pairs end at once and their delay slot is a JR
             putWord(a.image, 0x04, lnop());
             putWord(a.image, 0x08, ebit());
             putWord(a.image, 0x0c, lower("JR", {.is = 15}));
             putWord(a.image, 0x10, nop());
         },
         4, "invalid VU entry"},
        {"a noncanonical VI operand",
         [&subroutine](VuAssembler& a) {
             a.branch(lower("BAL", {.it = 15}), "sub", nop());
             a.emit(lower("IADD", {.it = 1, .is = 2, .id = 20}), nop());
             a.emit(lnop(), ebit());
             a.emit(lnop(), nop());
             subroutine(a);
         },
         0, "noncanonical VI operand unsupported in native-call graph at 0008"},
        {"a reserved instruction",
         [&subroutine](VuAssembler& a) {
             a.emit(0x04000000u, nop());
             a.branch(lower("BAL", {.it = 15}), "sub", nop());
             a.emit(lnop(), nop());
             subroutine(a);
         },
         0, "reserved lower instruction 04000000"},
        {"a JR target off the end of the image",
         [](VuAssembler& a) {
             a.emit(lower("ISUBIU", {.it = 3, .imm = 1}), nop());
             a.emit(lnop(), nop());
             a.emit(lower("JR", {.is = 3}), nop());  // to 0x3ff8, whose successor is outside
             a.emit(lnop(), nop());
             a.org(0x3ff8);
             a.emit(lnop(), nop());
         },
         0, "VU flow outside image at 4000"},
    };
    expectRefusals(cases);
}

}  // namespace
}  // namespace korvo::vu1
