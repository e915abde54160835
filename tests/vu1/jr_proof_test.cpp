// VI value sets and the JR-target proof.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/jr_proof.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;

// Both ends belong to the set, so range(1, 32) holds 32 values; the tests below rely on these
// exact sizes to sit right at the limit of 64.
std::set<int> range(int first, int last) {
    std::set<int> values;
    for (int v = first; v <= last; ++v) values.insert(v);
    return values;
}

// One pair at pc of an otherwise empty image.
std::vector<std::uint8_t> onePair(std::uint32_t pc, std::uint32_t lowerWord, std::uint32_t upperWord = upper("NOP")) {
    VuAssembler a;
    a.org(pc);
    a.emit(lowerWord, upperWord);
    return a.image;
}

// Sets both views of the register, the one integer instructions read and the one a branch in the
// next pair reads, so it looks like a value written long ago. The other registers keep their entry
// state: VI00 is 0 and the rest are unknown.
ViState withValues(std::size_t reg, std::set<int> values) {
    ViState s = entryViState();
    s.values[reg] = values;
    s.branchValues[reg] = values;
    return s;
}

TEST(ViValueSets, EntryStateAndMerging) {
    const ViState entry = entryViState();
    EXPECT_EQ(entry.values[0], std::set<int>{0});
    EXPECT_EQ(entry.branchValues[0], std::set<int>{0});
    for (std::size_t k = 1; k < 16; ++k) {
        EXPECT_FALSE(entry.values[k]);
        EXPECT_FALSE(entry.branchValues[k]);
    }
    // 32 + 32 distinct values make exactly 64, which is still kept; one more, 65 in the next line,
    // turns the set into nullopt, meaning unknown.
    EXPECT_EQ(mergeViValueSet(range(1, 32), range(33, 64)), range(1, 64));
    EXPECT_FALSE(mergeViValueSet(range(1, 32), range(33, 65)));
    // Unknown absorbs: merging it with a known set must not leave the known values standing alone.
    EXPECT_FALSE(mergeViValueSet(std::nullopt, range(1, 2)));
    // The limit applies to the union, not to the sum of the two sizes: 64 and 64 equal values stay
    // 64.
    EXPECT_EQ(mergeViValueSet(range(1, 64), range(1, 64)), range(1, 64));
}

TEST(ViValueSets, ArithmeticWrapsTo16BitsAndCountsOperandPairs) {
    // 32767 + 1 = 32768 does not fit in a signed 16-bit register and comes back as -32768; the
    // next line wraps the other way.
    EXPECT_EQ(viAddImmediate(std::set<int>{32767}, 1), std::set<int>{-32768});
    EXPECT_EQ(viAddImmediate(std::set<int>{-32768}, -1), std::set<int>{32767});
    EXPECT_FALSE(viAddImmediate(std::nullopt, 1));
    EXPECT_EQ(viCombineAdd(range(0, 7), range(0, 7)), range(0, 14));    // 64 operand pairs
    EXPECT_FALSE(viCombineAdd(range(0, 7), range(0, 8)));               // 72, though the results are few
    EXPECT_EQ(viCombineSub(std::set<int>{-32768}, std::set<int>{1}), std::set<int>{32767});
    // 6 & 3 = 2 and 7 & 3 = 3: the operation is applied to the values pair by pair, not to the
    // sets.
    EXPECT_EQ(viCombineAnd(std::set<int>{6, 7}, std::set<int>{3}), (std::set<int>{2, 3}));
    EXPECT_EQ(viCombineOr(std::set<int>{0, 2}, std::set<int>{0, 4}), (std::set<int>{0, 2, 4, 6}));
    EXPECT_FALSE(viCombineOr(std::set<int>{1}, std::nullopt));
}

TEST(ViTransfer, BalLinksTheReturnPairAndJrFindsIt) {
    const auto image = onePair(0x100, lower("BAL", {.it = 15, .imm = 20}));
    const ViState after = viTransfer(image, 0x100, entryViState());
    // The link is counted in pairs of 8 bytes: the pair after the delay slot is at 0x100 + 16 =
    // 0x110, that is 272 / 8 = 34.
    EXPECT_EQ(after.values[15], std::set<int>{34});
    EXPECT_EQ(viJumpTargets(after, 15), (std::set<std::uint32_t>{0x110}));
    EXPECT_FALSE(viJumpTargets(after, 14));
    // A target is the value times 8, wrapped to the 16 KB image: -1 gives 0x3ff8, 2048 gives
    // 0x4000 and so 0, and 1 gives 8.
    EXPECT_EQ(viJumpTargets(withValues(3, {-1, 2048, 1}), 3), (std::set<std::uint32_t>{0, 8, 0x3ff8}));
}

TEST(ViTransfer, ImmediatesAndIntegerAluFollowTheirOperands) {
    struct Case {
        const char* what;
        std::uint32_t lowerWord;
        std::size_t reg;
        ViValueSet expected;
    };
    // VI03 and VI04 get no branch values, because the transfer of these integer instructions is
    // checked through the plain values alone.
    const ViState in = [] {
        ViState s = withValues(2, {10, 20});
        s.values[3] = std::set<int>{32767};
        s.values[4] = std::set<int>{-32768};
        return s;
    }();
    // Operands are combined as if independent, even when both name one register: IADD of VI02 with
    // itself yields 30 from 10 + 20. That set is too wide but leaves out no possible result. IAND
    // likewise yields 10 & 20 = 0.
    const Case cases[] = {
        {"IADDIU wraps", lower("IADDIU", {.it = 5, .is = 3, .imm = 1}), 5, std::set<int>{-32768}},
        {"ISUBIU wraps", lower("ISUBIU", {.it = 5, .is = 4, .imm = 1}), 5, std::set<int>{32767}},
        {"IADDIU 15-bit immediate", lower("IADDIU", {.it = 5, .is = 0, .imm = 0x7ff0}), 5, std::set<int>{0x7ff0}},
        {"IADDI", lower("IADDI", {.it = 5, .is = 2, .imm = -3}), 5, (std::set<int>{7, 17})},
        {"IADD", lower("IADD", {.it = 2, .is = 2, .id = 6}), 6, (std::set<int>{20, 30, 40})},
        {"ISUB", lower("ISUB", {.it = 2, .is = 0, .id = 6}), 6, (std::set<int>{-20, -10})},
        {"IAND", lower("IAND", {.it = 2, .is = 2, .id = 6}), 6, (std::set<int>{0, 10, 20})},
        {"IOR", lower("IOR", {.it = 0, .is = 2, .id = 6}), 6, (std::set<int>{10, 20})},
        {"IADDIU from an unknown register", lower("IADDIU", {.it = 5, .is = 7, .imm = 1}), 5, std::nullopt},
        {"ILW", lower("ILW", {.dest = kX, .it = 2, .is = 0}), 2, std::nullopt},
        {"ILWR", lower("ILWR", {.dest = kX, .it = 2, .is = 0}), 2, std::nullopt},
        {"FSAND", lower("FSAND", {.it = 2, .imm = 1}), 2, std::nullopt},
        {"FCAND writes VI01", lower("FCAND", {.imm = 1}), 1, std::nullopt},
        {"MTIR", lower("MTIR", {.it = 2, .is = 1}), 2, std::nullopt},
        {"LQI steps its address register out of the set", lower("LQI", {.dest = kX, .it = 1, .is = 2}), 2, std::nullopt},
        {"a write to VI00 keeps it 0", lower("IADDIU", {.it = 0, .is = 2, .imm = 5}), 0, std::set<int>{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViState after = viTransfer(onePair(0x40, c.lowerWord), 0x40, in);
        EXPECT_EQ(after.values[c.reg], c.expected);
        // Checked after each case, so an instruction that targets another register cannot disturb
        // the constant 0 either.
        EXPECT_EQ(after.values[0], std::set<int>{0});
    }
}

TEST(ViTransfer, ABranchRightAfterAnIntegerWriteSeesTheOldValue) {
    VuAssembler a;
    a.emit(lower("IADDIU", {.it = 5, .is = 0, .imm = 7}), upper("NOP"));
    a.emit(lower("NOP"), upper("NOP"));
    // VI05 starts as 3 in both views, so the write of 7 splits them: integer code sees 7, a branch
    // still sees 3.
    ViState s = viTransfer(a.image, 0, withValues(5, {3}));
    EXPECT_EQ(s.values[5], std::set<int>{7});
    EXPECT_EQ(s.branchValues[5], std::set<int>{3});  // a JR in the next pair still jumps through 3
    EXPECT_EQ(viJumpTargets(s, 5), (std::set<std::uint32_t>{24}));
    // The NOP pair writes nothing, and the branch view catches up with the values that held before
    // it.
    s = viTransfer(a.image, 8, s);  // one pair between: the new value
    EXPECT_EQ(s.branchValues[5], std::set<int>{7});
}

TEST(ViTransfer, AnImmediatePairCopiesTheValuesUnexamined) {
    ViState in = withValues(5, {3});
    // The branch view differs from the value on purpose: the result must be 3, taken from the
    // values on entry, and not the old 9.
    in.branchValues[5] = std::set<int>{9};
    // The lower word would be a reserved instruction reading VI17.
    const ViState after = viTransfer(onePair(0, 0x0411ffffu, upper("ADDi", {.flags = kIBit})), 0, in);
    EXPECT_EQ(after.values, in.values);
    EXPECT_EQ(after.branchValues, in.values);
}

TEST(ViTransfer, RefusesNoncanonicalOperandsAndPairsOutsideTheImage) {
    try {
        // The register field holds 17, but there are just 16 VI registers.
        viTransfer(onePair(0x48, lower("IBEQ", {.it = 1, .is = 17})), 0x48, entryViState());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "noncanonical VI operand unsupported in native-call graph at 0048");
    }
    // The same field value in a JR passes the transfer, so the check depends on the instruction.
    EXPECT_NO_THROW(viTransfer(onePair(0x48, lower("JR", {.is = 17})), 0x48, entryViState()));
    const std::vector<std::uint8_t> image(16384, 0);
    // 0x4000 is the first byte past the image, 0x3ffc leaves room for half a pair, and 4 is inside
    // but not on an 8-byte boundary.
    for (std::uint32_t pc : {0x4000u, 0x3ffcu, 4u}) {
        try {
            viTransfer(image, pc, entryViState());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            char text[64];
            std::snprintf(text, sizeof text, "VU flow outside image at %04x", pc);
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_THROW(viTransfer(onePair(0, 0x04000000u), 0, entryViState()), std::runtime_error);  // reserved
}

TEST(PropagateViValues, QueuesOnlyWhenARecordChanges) {
    const std::vector<std::uint8_t> image(64, 0);
    std::map<std::uint32_t, ViState> states;
    std::deque<std::uint32_t> queue;
    // The walk works on the local map and queue themselves, which is why the checks can read them
    // directly afterwards.
    ViWalk walk{image, states, queue};
    propagateViValues(walk, 8, withValues(3, {1}));
    propagateViValues(walk, 8, withValues(3, {1}));
    EXPECT_EQ(queue, (std::deque<std::uint32_t>{8}));
    // The merge grows the record from {1} to {1, 2}, and that change queues the address.
    propagateViValues(walk, 8, withValues(3, {2}));  // queued again although it waits already
    EXPECT_EQ(queue, (std::deque<std::uint32_t>{8, 8}));
    EXPECT_EQ(states.at(8).values[3], (std::set<int>{1, 2}));
    // 64 is the end of this 64-byte image, and 12 is inside it but not a multiple of 8.
    EXPECT_THROW(propagateViValues(walk, 64, entryViState()), std::runtime_error);
    EXPECT_THROW(propagateViValues(walk, 12, entryViState()), std::runtime_error);
}

}  // namespace
}  // namespace korvo::vu1
