// Timing code of lifted VU1 programs: stall and ready lines, the trimming analyses, static
// regions and timing-table rows, as tables of small assembled programs.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/stall_code.h"
#include "lift/vu1/timing_regions.h"
#include "lift/vu1/timing_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;
using Lines = std::vector<std::string>;
using PairWords = std::pair<std::uint32_t, std::uint32_t>;  // lower, upper

// Pairs are written lower word first, so an idle pair is {lnop(), nop()}.
std::uint32_t nop() { return upper("NOP"); }
std::uint32_t lnop() { return lower("NOP"); }
// VF<fd>.x = VF<fs>.x + VF0.x: reads index fs * 4 (none for fs 0), writes fd * 4 with latency 4.
std::uint32_t addX(std::uint32_t fd, std::uint32_t fs = 0) { return upper("ADD", {.dest = kX, .fs = fs, .fd = fd}); }

const std::string kTick = "    vl::LiftAccess::tick(c, cyc);";
// Expected after a pair that leaves no old integer value behind for a branch. In the table below
// that includes ILW, although it does write VI03.
const std::string kNoView = "    bbValid = false;";

// Wraps the ready terms in the block that takes their maximum: r_ starts at the current cycle,
// each term can only raise it, and a stall is called for only when some operand is ready later
// than now.
std::string stallOf(const std::string& terms) {
    return "    { uint64_t r_ = cyc; " + terms + " if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }";
}

// Pairs laid out from PC 0, one after another.
std::vector<std::uint8_t> program(const std::vector<PairWords>& pairs) {
    VuAssembler a;
    for (const auto& [lo, up] : pairs) a.emit(lo, up);
    return a.image;
}

// A pair is two 32-bit words, so PCs step by 8: a count of 3 gives 0x00, 0x08 and 0x10.
std::vector<std::uint32_t> pcsOf(std::size_t count) {
    std::vector<std::uint32_t> pcs;
    for (std::uint32_t n = 0; n < count; ++n) pcs.push_back(n * 8);
    return pcs;
}

// Each pair falls through to the next; the last ends the program.
Vu1SuccessorMap straightSuccessors(std::size_t count) {
    Vu1SuccessorMap map;
    for (std::uint32_t n = 0; n < count; ++n) map[n * 8] = {n + 1 < count ? (n + 1) * 8 : kVu1ProgramEnd};
    return map;
}

VuEmitContext contextFor(const std::vector<std::uint8_t>& image) {
    VuEmitContext ctx;
    // The context keeps a pointer, not a copy, so the image must outlive it. That is why the tests
    // hold the image in a named variable before they call this; a temporary would leave the
    // pointer dangling.
    ctx.image = &image;
    return ctx;
}

// One pair with the analysis results given by hand, and the exact lines expected before (stall)
// and after (ready) its statements. Indexes in satisfied and dead are those of rdy: VF registers
// take four each from 0, lane x first, and VI registers one each from 128, so VF02.y is 9 and VI01
// is 129.
struct StallCase {
    const char* what;
    PairWords pair;
    std::set<std::int32_t> satisfied = {};
    std::set<std::int32_t> dead = {};
    // Set when a later pair is known to raise hz far enough, so this pair's own hz line is
    // expected to go. The rdy line is a separate matter and stays as long as the write is live.
    bool noHorizon = false;
    Lines stall;
    Lines ready;
};

TEST(StallCode, LinesBeforeAndAfterAPair) {
    // The view hands a following branch the value VI01 had before the write. It relies on the
    // stall lines having saved that value in ov first, which is why the IADD case expects "ov =
    // vi[1];" there; a write to VI00 expects neither line.
    const std::string vi1View = "    bbValid = true; bbReg = 1; bbVal = ov;";
    const StallCase cases[] = {
        {.what = "SQ reading VF02.xy", .pair = {lower("SQ", {.dest = kXy, .is = 2}), nop()},
         .stall = {stallOf("r_ = rdy[8] > r_ ? rdy[8] : r_; r_ = rdy[9] > r_ ? rdy[9] : r_;")},
         .ready = {kNoView, kTick}},
        {.what = "every read satisfied", .pair = {lower("SQ", {.dest = kXy, .is = 2}), nop()}, .satisfied = {8, 9},
         .stall = {}, .ready = {kNoView, kTick}},
        {.what = "one read satisfied", .pair = {lower("SQ", {.dest = kXy, .is = 2}), nop()}, .satisfied = {8},
         .stall = {stallOf("r_ = rdy[9] > r_ ? rdy[9] : r_;")}, .ready = {kNoView, kTick}},
        {.what = "WAITQ", .pair = {lower("WAITQ"), nop()}, .stall = {"    vl::LiftAccess::fdivWait(c, cyc);"},
         .ready = {kNoView, kTick}},
        {.what = "DIV reads its lanes, waits for the unit",
         .pair = {lower("DIV", {.it = 2, .is = 1, .fsf = 0, .ftf = 3}), nop()},
         .stall = {stallOf("r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[11] > r_ ? rdy[11] : r_;"),
                   "    vl::LiftAccess::fdivWait(c, cyc);"},
         .ready = {kNoView, kTick}},
        {.what = "XGKICK", .pair = {lower("XGKICK", {.is = 1}), nop()},
         .stall = {stallOf("r_ = rdy[129] > r_ ? rdy[129] : r_;"), "    vl::LiftAccess::kickWait(c, cyc);"},
         .ready = {kNoView, kTick}},
        {.what = "IADD into VI01 keeps the old value for a branch",
         .pair = {lower("IADD", {.it = 3, .is = 2, .id = 1}), nop()},
         .stall = {stallOf("r_ = rdy[130] > r_ ? rdy[130] : r_; r_ = rdy[131] > r_ ? rdy[131] : r_;"),
                   "    ov = vi[1];"},
         .ready = {"    rdy[129] = cyc + 1;", "    if (cyc + 1 > hz) hz = cyc + 1;", vi1View, kTick}},
        {.what = "IADD into VI00", .pair = {lower("IADD", {.it = 3, .is = 2, .id = 0}), nop()},
         .stall = {stallOf("r_ = rdy[130] > r_ ? rdy[130] : r_; r_ = rdy[131] > r_ ? rdy[131] : r_;")},
         .ready = {kNoView, kTick}},
        {.what = "the I bit silences the lower word",
         .pair = {lower("IADD", {.it = 3, .is = 2, .id = 1}), upper("NOP", {.flags = kIBit})}, .stall = {},
         .ready = {kNoView, kTick}},
        {.what = "ready terms in writes order",
         .pair = {lower("ILW", {.dest = kX, .it = 3}), upper("MULx", {.dest = kXyz, .fd = 4})}, .stall = {},
         .ready = {"    rdy[16] = cyc + 4; rdy[17] = cyc + 4; rdy[18] = cyc + 4; rdy[131] = cyc + 4;",
                   "    if (cyc + 4 > hz) hz = cyc + 4;", kNoView, kTick}},
        {.what = "some writes dead", .pair = {lower("ILW", {.dest = kX, .it = 3}), upper("MULx", {.dest = kXyz, .fd = 4})},
         .dead = {17, 131}, .stall = {},
         .ready = {"    rdy[16] = cyc + 4; rdy[18] = cyc + 4;", "    if (cyc + 4 > hz) hz = cyc + 4;", kNoView, kTick}},
        {.what = "every write dead keeps the horizon", .pair = {lnop(), addX(1)}, .dead = {4}, .stall = {},
         .ready = {"    if (cyc + 4 > hz) hz = cyc + 4;", kNoView, kTick}},
        {.what = "every write dead, horizon covered", .pair = {lnop(), addX(1)}, .dead = {4}, .noHorizon = true,
         .stall = {}, .ready = {kNoView, kTick}},
        {.what = "horizon covered, write live", .pair = {lnop(), addX(1)}, .noHorizon = true, .stall = {},
         .ready = {"    rdy[4] = cyc + 4;", kNoView, kTick}},
    };
    for (const StallCase& t : cases) {
        SCOPED_TRACE(t.what);
        VuAssembler a;
        // Placing the pair at 0x20 instead of 0 means that the emitters find its words, its
        // satisfied reads and its dead writes only if they look them up by the PC they are given.
        a.org(0x20);
        a.emit(t.pair.first, t.pair.second);
        VuEmitContext ctx = contextFor(a.image);
        // Cases without satisfied reads leave the map without an entry for this PC, so the emitter
        // is also run with nothing filed for the pair and must then print a term for each operand.
        if (!t.satisfied.empty()) ctx.satisfiedReads[0x20] = t.satisfied;
        for (std::int32_t index : t.dead) ctx.deadReadyWrites.insert({0x20, index});
        if (t.noHorizon) ctx.noHorizonPcs.insert(0x20);
        EXPECT_EQ(emitVuStall(ctx, 0x20), t.stall);
        EXPECT_EQ(emitVuReadyUpdate(ctx, 0x20), t.ready);
        // One entry after both calls: the stall emitter logs the pair and the ready update must
        // not log it again. ASSERT rather than EXPECT, because the next lines index the log and
        // would read past an empty one.
        ASSERT_EQ(ctx.timingLog.size(), 1u);
        EXPECT_EQ(ctx.timingLog[0].pc, 0x20u);
        // The log holds the full effects of the two words, untouched by the satisfied, dead or
        // horizon trimming that shapes the printed lines.
        EXPECT_EQ(ctx.timingLog[0].effects, vuPairEffects(t.pair.first, t.pair.second));
    }
}

TEST(StallCode, FailuresNameThePair) {
    const struct {
        const char* what;
        std::uint32_t lowerWord;
        std::uint32_t pc;
        const char* message;
        // Entries left in the timing log after the throw. An unsupported EFU pair has been read
        // and logged before it is refused, which gives 1, while a pair outside the image fails
        // before there is anything to log.
        std::size_t logged;
    } cases[] = {
        {"ESADD", lower("ESADD", {.is = 1}), 0x08, "EFU timing at 0008 is not supported by the lifter", 1},
        {"WAITP", lower("WAITP"), 0x08, "EFU timing at 0008 is not supported by the lifter", 1},
        {"past the image", lnop(), 0x10, "VU code read outside the image at 0010", 0},
        {"pair straddling the end", lnop(), 0x0c, "VU code read outside the image at 000c", 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // The image is 0x10 bytes, so 0x08 is the last PC with a whole pair. A pair at 0x0c would
        // need bytes 0x0c to 0x13: its first word is inside and its second is not, and that has to
        // fail as well.
        VuAssembler a(0x10);
        a.org(0x08);
        a.emit(t.lowerWord, nop());
        VuEmitContext ctx = contextFor(a.image);
        try {
            emitVuStall(ctx, t.pc);
            // Reached only when nothing was thrown; without it a missing exception would go
            // unnoticed, as the message check sits in the handler.
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), t.message);
        }
        EXPECT_EQ(ctx.timingLog.size(), t.logged);
    }
    // The ready update makes its own bounds check, so it has to throw even when no stall call came
    // before it for the same PC.
    VuAssembler a(0x10);
    const VuEmitContext ctx = contextFor(a.image);
    EXPECT_THROW(emitVuReadyUpdate(ctx, 0x10), std::runtime_error);
}

TEST(TimingRows, RowsPrintTheFixedFieldsInOrder) {
    // 4000000000 does not fit a signed 32-bit integer, so it would print as a negative number if
    // the formatter went through int.
    const std::uint32_t quad[4] = {1, 20, 300, 4000000000u};
    const std::uint32_t pair[2] = {0, 15};
    EXPECT_EQ(formatVuTimingQuad(quad), "{1, 20, 300, 4000000000}");
    EXPECT_EQ(formatVuTimingPair(pair), "{0, 15}");
    // The two VI masks print as four hex digits and the rest as decimals. IADD reading VI02 and
    // VI03 sets bits 2 and 3, hence 0x000c, and its write to VI01 sets bit 1, hence 0x0002. VF
    // lane masks run the other way from rdy indexes: x is 8 and y is 4, so a read of xy shows as
    // 12.
    const struct {
        const char* what;
        VuPairEffects effects;
        const char* row;
    } cases[] = {
        {"nothing", VuPairEffects{}, "{{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0}"},
        {"IADD into VI01", vuPairEffects(lower("IADD", {.it = 3, .is = 2, .id = 1}), nop()),
         "{{0, 0, 0, 0}, {0, 0, 0, 0}, 0x000c, 0x0002, 0, 0, {0, 0}, {0, 0}, {0, 0}, 1, 1, 1, 32}"},
        {"LQ beside MADDA",
         vuPairEffects(lower("LQ", {.dest = kXyzw, .it = 5, .is = 1}), upper("MADDAx", {.dest = kXy, .ft = 3, .fs = 2})),
         "{{2, 3, 0, 0}, {12, 8, 0, 0}, 0x0002, 0x0000, 12, 12, {5, 0}, {15, 0}, {4, 0}, 4, 4, 0, 0}"},
        {"every field", VuPairEffects{.readRegs = {1, 2, 3, 4}, .readMasks = {15, 8, 4, 1}, .viReadMask = 0xfffe,
                                      .viWriteMask = 0x8000, .accReadMask = 15, .accWriteMask = 3, .lowerWriteReg = 7,
                                      .upperWriteReg = 9, .lowerWriteMask = 2, .upperWriteMask = 12, .lowerLatency = 4,
                                      .upperLatency = 4, .viLatency = 1, .maxLatency = 4, .firstViWrite = 15, .flags = 63},
         "{{1, 2, 3, 4}, {15, 8, 4, 1}, 0xfffe, 0x8000, 15, 3, {7, 9}, {2, 12}, {4, 4}, 1, 4, 15, 63}"},
    };
    for (const auto& t : cases) EXPECT_EQ(formatVuTimingRow(t.effects), t.row) << t.what;
}

TEST(TimingAnalyses, SatisfiedReadsCountPairsSinceTheWrite) {
    // Pair 0 writes VF01.x with latency 4; pairs 1..6 read it.
    const std::uint32_t readVf1 = lower("SQ", {.dest = kX, .is = 1});
    std::vector<PairWords> pairs = {{lnop(), addX(1)}};
    // The reader at 0x08 would in fact wait for the write, but the analysis goes by the number of
    // pairs passed. With latency 4 the lane is therefore expected as ready from the fourth pair
    // on, at 0x20.
    for (int n = 1; n <= 6; ++n) pairs.push_back({readVf1, nop()});
    const struct {
        const char* what;
        // PCs that can be entered from elsewhere. What is known to be ready on the way in from
        // above need not hold for another way in, so the set is emptied before the pair at the
        // label is handled. A label on the writer comes ahead of its write and so takes nothing
        // away.
        std::set<std::uint32_t> labels;
        std::uint32_t eBitPc;  // 0: none
        std::vector<std::uint32_t> satisfiedAt;
    } cases[] = {
        {"four pairs later", {}, 0, {0x20, 0x28, 0x30}},
        {"a label empties the set", {0x28}, 0, {0x20}},
        {"a label on the writer itself changes nothing", {0x00}, 0, {0x20, 0x28, 0x30}},
        {"an E-bit pair's delay slot still counts, what follows it does not", {}, 0x18, {0x20}},
        {"the same one pair later", {}, 0x20, {0x20, 0x28}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<PairWords> words = pairs;
        // Only the upper word is replaced, so the pair still reads VF01.x through its lower word.
        // With the E bit at 0x18 the delay slot at 0x20 keeps the knowledge and 0x28 starts from
        // nothing.
        if (t.eBitPc != 0) words[t.eBitPc / 8].second = upper("NOP", {.flags = kEBit});
        const std::vector<std::uint8_t> image = program(words);
        VuEmitContext ctx = contextFor(image);
        analyseVuSatisfiedReads(ctx, {pcsOf(words.size())}, t.labels);
        std::vector<std::uint32_t> satisfiedAt;
        for (const auto& [pc, ready] : ctx.satisfiedReads)
            if (ready.count(4) != 0) satisfiedAt.push_back(pc);
        EXPECT_EQ(satisfiedAt, t.satisfiedAt);
        // Each pair gets an entry, even an empty one, so an absent PC means that the pair was not
        // analysed.
        EXPECT_EQ(ctx.satisfiedReads.size(), words.size());
    }
}

TEST(TimingAnalyses, SatisfiedReadsStartAfreshInEachRun) {
    // Carried over from the first run, VF01.x would count as ready at 0x28 (step 4).
    std::vector<PairWords> pairs(7, {lnop(), nop()});
    pairs[0].second = addX(1);
    const std::vector<std::uint8_t> image = program(pairs);
    VuEmitContext ctx = contextFor(image);
    // The pair at 0x20 belongs to neither run. The lookups below use at(), which throws if a pair
    // of the second run got no entry, so an empty set and a missing one are told apart.
    analyseVuSatisfiedReads(ctx, {{0x00, 0x08, 0x10, 0x18}, {0x28, 0x30}}, {});
    EXPECT_TRUE(ctx.satisfiedReads.at(0x28).empty());
    EXPECT_TRUE(ctx.satisfiedReads.at(0x30).empty());
}

TEST(TimingAnalyses, ConsultedSatisfiedReadsKeepOnlyWhatIsLookedUp) {
    // VF01.x (index 4) and VF02.x (index 8) are written at 0x00 and 0x08; from 0x28 both are
    // ready. The full analysis files both under every later pair; with consulted, a pair keeps
    // what it reads itself (0x38 reads VF01.x) and what its guard consults (0x30: index 8).
    std::vector<PairWords> pairs = {{lnop(), addX(1)}, {lnop(), addX(2)}};
    for (int n = 0; n < 5; ++n) pairs.push_back({lnop(), nop()});
    pairs.push_back({lower("SQ", {.dest = kX, .is = 1}), nop()});
    const std::vector<std::uint8_t> image = program(pairs);
    VuEmitContext full = contextFor(image), kept = contextFor(image);
    analyseVuSatisfiedReads(full, {pcsOf(pairs.size())}, {});
    // The entry for 0x10 asks about VF01.x only two pairs after its write. Consulting an index
    // does not make it ready, so the set expected there is still empty.
    const VuGuardReads consulted = {{0x30, {8}}, {0x10, {4}}};
    analyseVuSatisfiedReads(kept, {pcsOf(pairs.size())}, {}, &consulted);
    EXPECT_EQ(full.satisfiedReads.at(0x30), (std::set<std::int32_t>{4, 8}));
    // At 0x20 VF01.x is already ready, yet its set is empty because that pair neither reads it nor
    // has it consulted. 0x30 keeps 8 and drops 4 for the same reason: its guard asks only about
    // VF02.x.
    const std::map<std::uint32_t, std::set<std::int32_t>> expected = {{0x00, {}}, {0x08, {}}, {0x10, {}},  {0x18, {}},
                                                                      {0x20, {}}, {0x28, {}}, {0x30, {8}}, {0x38, {4}}};
    EXPECT_EQ(kept.satisfiedReads, expected);
}

// A small control-flow graph with the results of both trimming analyses. Pairs run straight on
// unless successorChanges says otherwise, and dead names its writes as (PC, rdy index).
struct FlowCase {
    const char* what;
    std::vector<PairWords> pairs;
    // Replaces the whole successor set of a PC instead of adding to it, so a branch case has to
    // list the fall-through too.
    std::map<std::uint32_t, std::set<std::uint32_t>> successorChanges = {};
    std::map<std::uint32_t, std::set<std::int32_t>> satisfied = {};
    // Indexes that a region's guard looks up at its start PC. Such a lookup keeps an earlier write
    // alive just as a pair's own read does, unless the index is already satisfied there.
    VuGuardReads guardReads = {};
    std::set<std::pair<std::uint32_t, std::int32_t>> dead = {};
    std::set<std::uint32_t> noHorizon = {};
};

TEST(TimingAnalyses, DeadWritesAndCoveredHorizons) {
    const std::uint32_t readVf1 = lower("SQ", {.dest = kX, .is = 1});
    const std::uint32_t viWrite = lower("IADDIU", {.it = 2, .imm = 1});  // VI02, latency 1
    // The two special successors pull in opposite directions. Past the end nothing checks a ready
    // time, so a write that reaches only the end is dead; past an unknown successor anything
    // might, so the write stays live. Neither one covers a horizon.
    const std::uint32_t end = kVu1ProgramEnd, any = kVu1AnySuccessor;
    // A write is dead when no path checks its index before another write replaces it or the
    // program ends. A horizon is covered when each path meets a pair whose own hz is at least as
    // late: after a latency 4 write, a latency 1 write three pairs on reaches 3 + 1 = 4 and covers
    // it, while two pairs on it reaches only 3.
    const FlowCase cases[] = {
        {.what = "overwritten before the check",
         .pairs = {{lnop(), addX(1)}, {lnop(), addX(1, 2)}, {readVf1, nop()}}, .dead = {{0x00, 4}},
         .noHorizon = {0x00}},
        {.what = "followed only by the end", .pairs = {{lnop(), addX(1)}, {lnop(), nop()}}, .dead = {{0x00, 4}}},
        {.what = "replaced by a pair that reads it first",
         .pairs = {{lnop(), addX(1)}, {lnop(), addX(1, 1)}, {readVf1, nop()}}, .dead = {}, .noHorizon = {0x00}},
        {.what = "the check is satisfied", .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {readVf1, nop()}},
         .satisfied = {{0x10, {4}}}, .dead = {{0x00, 4}}},
        {.what = "a region guard checks it", .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), nop()}},
         .guardReads = {{0x08, {4}}}, .dead = {}},
        {.what = "a guard read that is satisfied is no check",
         .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), nop()}}, .satisfied = {{0x08, {4}}},
         .guardReads = {{0x08, {4}}}, .dead = {{0x00, 4}}},
        {.what = "any successor before the overwrite", .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), addX(1)}},
         .successorChanges = {{0x08, {0x10, any}}}, .dead = {{0x10, 4}}},
        {.what = "one path checks, the other overwrites",
         .pairs = {{lnop(), addX(1)}, {readVf1, nop()}, {lnop(), addX(1)}},
         .successorChanges = {{0x00, {0x08, 0x10}}, {0x08, {end}}}, .dead = {{0x10, 4}}},
        {.what = "every path overwrites",
         .pairs = {{lnop(), addX(1)}, {lnop(), addX(1)}, {lnop(), addX(1)}, {readVf1, nop()}},
         .successorChanges = {{0x00, {0x08, 0x10}}, {0x08, {0x18}}}, .dead = {{0x00, 4}}, .noHorizon = {0x00}},
        {.what = "a loop that checks on its way back",
         .pairs = {{readVf1, nop()}, {lnop(), addX(1)}, {lnop(), nop()}},
         .successorChanges = {{0x10, {0x00, end}}}, .dead = {}},
        {.what = "horizon: latency 1 three pairs later covers",
         .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), nop()}, {viWrite, nop()}},
         .dead = {{0x00, 4}, {0x18, 130}}, .noHorizon = {0x00}},
        {.what = "horizon: latency 1 two pairs later does not",
         .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {viWrite, nop()}}, .dead = {{0x00, 4}, {0x10, 130}}},
        {.what = "horizon: the shorter write covers what comes before it only",
         .pairs = {{viWrite, nop()}, {lnop(), addX(1)}, {lnop(), nop()}},
         .dead = {{0x00, 130}, {0x08, 4}}, .noHorizon = {0x00}},
        {.what = "horizon: every path meets a covering pair",
         .pairs = {{lnop(), addX(1)}, {lnop(), addX(2)}, {lnop(), addX(3)}},
         .successorChanges = {{0x00, {0x08, 0x10}}}, .dead = {{0x00, 4}, {0x08, 8}, {0x10, 12}},
         .noHorizon = {0x00, 0x08}},
        {.what = "horizon: a path to any pair needs the line",
         .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), addX(2)}},
         .successorChanges = {{0x08, {0x10, any}}}, .dead = {{0x10, 8}}},
        {.what = "horizon: a loop without writes never covers",
         .pairs = {{lnop(), addX(1)}, {lnop(), nop()}, {lnop(), nop()}},
         .successorChanges = {{0x10, {0x08, end}}}, .dead = {{0x00, 4}}},
    };
    for (const FlowCase& t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<std::uint8_t> image = program(t.pairs);
        const std::vector<std::uint32_t> pcs = pcsOf(t.pairs.size());
        Vu1SuccessorMap successors = straightSuccessors(t.pairs.size());
        for (const auto& [pc, next] : t.successorChanges) successors[pc] = next;
        VuEmitContext ctx = contextFor(image);
        // Has to be in place before the dead-write analysis, which does not count a satisfied read
        // as a check.
        ctx.satisfiedReads = t.satisfied;
        analyseVuDeadReadyWrites(ctx, pcs, successors, t.guardReads);
        analyseVuHorizonPcs(ctx, pcs, successors);
        // Whole sets are compared, so a write wrongly called dead fails the case as surely as one
        // that was missed. That matters because dropping a live ready line would let a later
        // reader go without its stall.
        EXPECT_EQ(ctx.deadReadyWrites, t.dead);
        EXPECT_EQ(ctx.noHorizonPcs, t.noHorizon);
    }
}

TEST(StaticRegions, RunsAreCutAtTheirBarriers) {
    const std::uint32_t ebit = upper("NOP", {.flags = kEBit});
    const std::uint32_t waitq = lower("WAITQ");
    const PairWords plain = {lnop(), nop()};
    const struct {
        const char* what;
        std::vector<PairWords> pairs;
        std::vector<VuRun> runs;  // empty: one run over every pair
        std::map<std::uint32_t, std::vector<std::uint32_t>> regions;
    } cases[] = {
        {"two plain pairs", {plain, plain}, {}, {{0x00, {0x00, 0x08}}}},
        {"pairs alternating with barriers", {{waitq, nop()}, plain, {waitq, nop()}, plain, {waitq, nop()}}, {}, {}},
        {"a branch and its delay slot",
         {plain, plain, {lower("IBNE", {.it = 1, .is = 2, .imm = 2}), nop()}, plain, plain, plain}, {},
         {{0x00, {0x00, 0x08}}, {0x20, {0x20, 0x28}}}},
        {"an E-bit pair and its delay slot", {plain, plain, {lnop(), ebit}, plain, plain, plain}, {},
         {{0x00, {0x00, 0x08}}, {0x20, {0x20, 0x28}}}},
        {"DIV, XGKICK and ESADD",
         {plain, {lower("DIV", {.it = 1, .is = 2}), nop()}, plain, plain, {lower("XGKICK", {.is = 1}), nop()},
          {lower("ESADD", {.is = 1}), nop()}, plain, plain, plain},
         {},
         {{0x10, {0x10, 0x18}}, {0x30, {0x30, 0x38, 0x40}}}},
        {"JALR is no barrier", {plain, {lower("JALR", {.it = 0, .is = 1}), nop()}, plain}, {},
         {{0x00, {0x00, 0x08, 0x10}}}},
        {"an I-bit immediate that reads as a branch", {plain, {lower("B", {.imm = 1}), upper("NOP", {.flags = kIBit})}},
         {}, {{0x00, {0x00, 0x08}}}},
        {"runs are cut apart", {plain, plain, plain, plain, plain}, {{0x00, 0x08}, {0x18, 0x20}},
         {{0x00, {0x00, 0x08}}, {0x18, {0x18, 0x20}}}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<std::uint8_t> image = program(t.pairs);
        const std::vector<VuRun> runs = t.runs.empty() ? std::vector<VuRun>{pcsOf(t.pairs.size())} : t.runs;
        const VuStaticRegions regions = selectVuStaticRegions(image, runs);
        EXPECT_EQ(regions.regionByStart, t.regions);
        // regionEnd is the reverse lookup, from the last PC of a region to its first. Regions
        // {0x00, 0x08} and {0x20, 0x28} give 0x08 to 0x00 and 0x28 to 0x20.
        std::map<std::uint32_t, std::uint32_t> ends;
        for (const auto& [start, pcs] : t.regions) ends[pcs.back()] = start;
        EXPECT_EQ(regions.regionEnd, ends);
    }
}

TEST(StaticRegions, PlansIssueEachPairWhenItsOperandsAreReady) {
    const struct {
        const char* what;
        std::vector<PairWords> pairs;
        // Cycle at which each pair issues, counted from entry to the region. In the first case the
        // second pair reads VF01.x, ready at 0 + 4, so it issues at 4 and not at 1.
        std::vector<std::int32_t> issueCycles;
        // Operands that must come ready from outside the region, each with the offset by which it
        // has to be ready. Values written earlier in the region are not listed, since the issue
        // cycles already allow for them.
        std::map<std::int32_t, std::int32_t> needs;
        // Offset at which the last write to each index is ready. When IADDIU at 1 follows ILW into
        // VI01, the entry is 1 + 1 = 2, and the 4 of the load is gone.
        std::map<std::int32_t, std::int32_t> readyAt;
        // Latest ready offset of any write in the region, replaced ones included, so the ILW case
        // still has 4 while readyAt says 2. Without writes there is no value at all, which is not
        // the same as 0.
        std::optional<std::uint32_t> horizon;
        // One more than the last issue offset, or 0 for a region without pairs.
        std::uint32_t cycles;
    } cases[] = {
        {"the second reads what the first writes", {{lnop(), addX(1)}, {lnop(), addX(2, 1)}}, {0, 4}, {},
         {{4, 4}, {8, 8}}, 8, 5},
        {"a read nothing in the region writes", {{lower("SQ", {.dest = kX, .is = 1}), nop()}, {lnop(), nop()}},
         {0, 1}, {{4, 0}}, {}, std::nullopt, 2},
        {"a need is noted at the offset the pair issues",
         {{lnop(), addX(1)}, {lower("SQ", {.dest = kXy, .is = 1}), nop()}}, {0, 4}, {{5, 4}}, {{4, 4}}, 4, 5},
        {"a later write replaces an earlier one",
         {{lower("ILW", {.dest = kX, .it = 1}), nop()}, {lower("IADDIU", {.it = 1, .imm = 5}), nop()},
          {lower("IADD", {.is = 1}), nop()}},
         {0, 1, 2}, {}, {{129, 2}}, 4, 3},
        {"no pairs", {}, {}, {}, {}, std::nullopt, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<std::uint8_t> image = program(t.pairs);
        const VuEmitContext ctx = contextFor(image);
        const std::vector<std::uint32_t> pcs = pcsOf(t.pairs.size());
        // The PCs are passed as a half-open range, so the empty case gives two equal pointers and
        // must come back as an empty plan.
        const VuStaticRegion plan = planVuStaticRegion(ctx, pcs.data(), pcs.data() + pcs.size());
        EXPECT_EQ(plan.issueCycles, t.issueCycles);
        EXPECT_EQ(plan.needs, t.needs);
        EXPECT_EQ(plan.readyAt, t.readyAt);
        EXPECT_EQ(plan.horizon, t.horizon);
        EXPECT_EQ(plan.cycles, t.cycles);
    }
    VuAssembler small(0x10);
    const VuEmitContext ctx = contextFor(small.image);
    // The first PC is valid and the second lies just past the 0x10 byte image, so the error has to
    // name the pair that failed and not the start of the region.
    const std::uint32_t pcs[] = {0x08, 0x10};
    try {
        planVuStaticRegion(ctx, pcs, pcs + 2);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VU code read outside the image at 0010");
    }
}

TEST(StaticRegions, QuietStatementsAndFlagRoom) {
    // A region is quiet when the LiftAccess calls in its statements are all on a short list. Names
    // must match in full, so flagsPushNow does not pass as flagsPush, and each call on a line
    // counts: an xgkickAt behind a clipAt spoils it.
    const struct {
        const char* line;
        bool quiet;
    } quietCases[] = {
        {"    vf[1] = fmac<Add, 8>(fl, vf[2], vf[3]);", true},
        {"    vl::LiftAccess::clipAt(c, cyc, 1); vl::LiftAccess::fcsetAt(c, cyc, 0x000001u);", true},
        {"    vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra);", true},
        {"    vl::LiftAccess::flagsSync(c, fq, cyc);", true},
        {"    LiftAccess::(c);", true},
        {"    vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di);", false},
        {"    vl::LiftAccess::clipAt(c, cyc, 1); vl::LiftAccess::xgkickAt(c, cyc, 0);", false},
        {"    vl::LiftAccess::flagsPushNow(c);", false},
        {"    vl::LiftAccess::clip_At(c);", false},
    };
    // The line under test belongs to the second of two pairs, so one busy pair anywhere has to be
    // enough to make the whole region busy.
    for (const auto& t : quietCases) EXPECT_EQ(isVuQuietRegion({{"    bbValid = false;"}, {t.line}}), t.quiet) << t.line;

    const std::string push = "    vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra);";
    // Room is the largest number of flag pushes that fall within any four consecutive cycles.
    // Pushes at 0, 1 and 5 need 2, because 5 is already four cycles after 1; at 0, 4 and 8 no two
    // share a window, so 1 is enough.
    const struct {
        const char* what;
        std::vector<std::int32_t> offsets;
        std::vector<bool> pushes;
        std::uint32_t room;
    } roomCases[] = {
        {"three pushes at 0, 1 and 5", {0, 1, 5}, {true, true, true}, 2},
        {"four in a row", {0, 1, 2, 3}, {true, true, true, true}, 4},
        {"four cycles apart", {0, 4, 8}, {true, true, true}, 1},
        {"pairs without a push do not count", {0, 1, 2}, {true, false, true}, 2},
        {"no push", {0, 1}, {false, false}, 0},
    };
    for (const auto& t : roomCases) {
        VuStaticRegion plan;
        // The issue offsets are the only part of the plan filled in; the rest keeps its default
        // values, as the room follows from these and the statements.
        plan.issueCycles = t.offsets;
        std::vector<Lines> statements;
        for (bool pushes : t.pushes) statements.push_back({pushes ? push : std::string("    vi[1] = vi[2];")});
        EXPECT_EQ(vuRegionFlagRoom(plan, statements), t.room) << t.what;
    }
}

TEST(StaticRegions, BlockText) {
    // Pair 0: VI01 = VI02 + 3 beside VF01.x = VF03.x (reads 12 and 130, writes 4 and 129);
    // pair 1: VF02.x = VF01.x, which waits for pair 0's write.
    const std::vector<std::uint8_t> image =
        program({{lower("IADDIU", {.it = 1, .is = 2, .imm = 3}), addX(1, 3)}, {lnop(), addX(2, 1)}});
    const std::vector<std::uint32_t> pcs = {0x00, 0x08};
    // The statements are made-up text that the emitter copies through unchanged. The order around
    // them is what counts: ov is saved before the line that overwrites vi[1], and the view is
    // published after it.
    const Lines statementsA = {"    vf[1] = A;", "    vi[1] = vl::i16(vi[2] + 3);"};
    const Lines store = {"    vl::sq(mem, vi[0], vf[2], 1);"};
    const Lines queue = {"    vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di);"};
    const Lines pushB = {"    vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra);"};
    const std::string catchUp = "    vl::LiftAccess::catchUp(c, synced, cyc);";
    // Builds the expected block. If the guard holds, the pairs run at fixed offsets from t0 and
    // the goto leaves past the text that follows; if not, control drops out of the closing braces
    // into that text with nothing changed. The region's rdy and hz values are written once at the
    // end, as offsets from t0: VF02.x issues at 4 with latency 4, hence t0 + 8.
    const auto block = [&](const std::string& head, const std::string& guard, bool catchUpA, bool catchUpB,
                           const Lines& statementsB) {
        Lines lines = {head, "    { const uint64_t t0 = cyc;", guard, "    uint64_t synced = t0;", "    // 0000 @+0",
                       "    cyc = t0 + 0;"};
        // A catch-up goes right after cyc is set and ahead of the pair's statements, so that these
        // run with the machine brought up to their own cycle. Pair 0 touches only registers and
        // goes without one in all the cases here.
        if (catchUpA) lines.push_back(catchUp);
        lines.push_back("    ov = vi[1];");
        lines.insert(lines.end(), statementsA.begin(), statementsA.end());
        lines.insert(lines.end(), {"    bbValid = true; bbReg = 1; bbVal = ov;", "    // 0008 @+4", "    cyc = t0 + 4;"});
        if (catchUpB) lines.push_back(catchUp);
        lines.insert(lines.end(), statementsB.begin(), statementsB.end());
        lines.insert(lines.end(), {"    bbValid = false;", "    cyc = t0 + 5;",
                                   "    rdy[4] = t0 + 4; rdy[8] = t0 + 8; rdy[129] = t0 + 1;",
                                   "    if (t0 + 8 > hz) hz = t0 + 8;", catchUp, "    goto rend_0000;", "    } }"});
        return lines;
    };
    const std::string quietHead = "    // static region 0000-0008: 2 pairs, 5 cycles, quiet";
    const std::string busyHead = "    // static region 0000-0008: 2 pairs, 5 cycles";
    // The guard is built from the operands not yet known to be ready, then quietUntil to the
    // region's end for a quiet region, then flagRoom if flags are pushed. With every operand
    // satisfied and a busy region no condition is left, and the guard is expected as "if (true)".
    // A store needs a catch-up even in a quiet region; a flag push there does not.
    const struct {
        const char* what;
        std::set<std::int32_t> satisfied;
        Lines statementsB;
        Lines expected;
    } cases[] = {
        {"quiet, a store syncs", {}, store,
         block(quietHead, "    if (rdy[12] <= t0 + 0 && rdy[130] <= t0 + 0 && vl::LiftAccess::quietUntil(c, t0 + 5)) {",
               false, true, store)},
        {"quiet, a satisfied need leaves the guard", {130}, {"    vf[2] = B;"},
         block(quietHead, "    if (rdy[12] <= t0 + 0 && vl::LiftAccess::quietUntil(c, t0 + 5)) {", false, false,
               {"    vf[2] = B;"})},
        {"quiet with a flag push", {12, 130}, pushB,
         block(quietHead, "    if (vl::LiftAccess::quietUntil(c, t0 + 5) && vl::LiftAccess::flagRoom(fq, 1u)) {",
               false, false, pushB)},
        {"not quiet: no quiet condition, the longer catch-up list", {12, 130}, queue,
         block(busyHead, "    if (true) {", false, true, queue)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        VuEmitContext ctx = contextFor(image);
        // Filed under PC 0, the region's first pair, which is the one that reads both 12 and 130.
        if (!t.satisfied.empty()) ctx.satisfiedReads[0] = t.satisfied;
        // A line already in the list shows that the emitter appends to it and does not start it
        // over.
        Lines lines = {"before"};
        emitVuStaticRegion(ctx, pcs, {statementsA, t.statementsB}, lines);
        Lines expected = {"before"};
        expected.insert(expected.end(), t.expected.begin(), t.expected.end());
        EXPECT_EQ(lines, expected);
        // Emitting the region must leave the timing log alone.
        EXPECT_TRUE(ctx.timingLog.empty());
        // vuRegionGuardReads has to name exactly the indexes that the printed guard consults,
        // since the dead-write analysis keeps writes alive by this list. An index left out could
        // lose its ready line while the guard still tests it.
        std::set<std::int32_t> guardReads = {12, 130};
        for (std::int32_t index : t.satisfied) guardReads.erase(index);
        // A region whose guard consults nothing is expected to have no entry, not an entry with an
        // empty set.
        const VuGuardReads expectedReads =
            guardReads.empty() ? VuGuardReads{} : VuGuardReads{{0x00, guardReads}};
        EXPECT_EQ(vuRegionGuardReads(ctx, {.regionByStart = {{0x00, pcs}}, .regionEnd = {{0x08, 0x00}}}),
                  expectedReads);
    }
}

// Neither pair writes a register, so the rdy and hz lines are expected to vanish entirely, while
// the final cycle, the closing catch-up, the goto and both closing braces must remain.
TEST(StaticRegions, ARegionWithoutWritesStillClosesItsBlock) {
    const std::vector<std::uint8_t> image = program({{lower("SQ", {.dest = kX, .is = 1}), nop()}, {lnop(), nop()}});
    const VuEmitContext ctx = contextFor(image);
    Lines lines;
    // The second pair has no statements but still gets its comment, its cycle and its view line.
    // The store in the first pair brings a catch-up at offset 0, where cyc still equals t0.
    emitVuStaticRegion(ctx, {0x00, 0x08}, {{"    vl::sq(mem, vi[0], vf[1], 1);"}, {}}, lines);
    EXPECT_EQ(lines, (Lines{"    // static region 0000-0008: 2 pairs, 2 cycles, quiet",
                            "    { const uint64_t t0 = cyc;",
                            "    if (rdy[4] <= t0 + 0 && vl::LiftAccess::quietUntil(c, t0 + 2)) {",
                            "    uint64_t synced = t0;",
                            "    // 0000 @+0",
                            "    cyc = t0 + 0;",
                            "    vl::LiftAccess::catchUp(c, synced, cyc);",
                            "    vl::sq(mem, vi[0], vf[1], 1);",
                            "    bbValid = false;",
                            "    // 0008 @+1",
                            "    cyc = t0 + 1;",
                            "    bbValid = false;",
                            "    cyc = t0 + 2;",
                            "    vl::LiftAccess::catchUp(c, synced, cyc);",
                            "    goto rend_0000;",
                            "    } }"}));
}

}  // namespace
}  // namespace korvo::vu1
