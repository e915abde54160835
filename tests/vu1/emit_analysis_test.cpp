// What a program's emission works out before it writes a line: runs, control tables, the
// successor map, flag observability and normal lanes, as tables of small programs.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/emit_context.h"
#include "lift/vu1/flag_observability.h"
#include "lift/vu1/normal_lanes.h"
#include "lift/vu1/successor_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace korvo::vu1 {

// Builds small VU1 programs word by word and compares what the emission analyses return with
// tables of expected results. The word helpers give lower and upper instruction words, image()
// lays them out as a code image starting at PC 0, and the tests hand that image and a list of
// reachable PCs to the function under test. A list may leave out pairs, which is how gaps between
// runs and unreachable successors are made. The printer and the comparison operators stand in
// korvo::vu1 and not in the unnamed namespace, because gtest and std::map find them by
// argument-dependent lookup in the namespace of the types.
void PrintTo(const VuBranchSite& s, std::ostream* out) { *out << std::hex << s.target << ":" << s.condition; }
bool operator==(const VuBranchSite& a, const VuBranchSite& b) {
    return a.target == b.target && a.condition == b.condition;
}
// Comparing whole maps of jumps with EXPECT_EQ needs this operator. All three fields count, so a
// JR row must also state the link field it expects, as in {JR, 2, 15}.
bool operator==(const VuRegisterJump& a, const VuRegisterJump& b) {
    return a.op == b.op && a.linkReg == b.linkReg && a.jumpReg == b.jumpReg;
}

namespace {

using namespace korvo::vuasm;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // lower, upper; from PC 0

// An idle upper word that can still carry control bits: the tables pass kEBit, kIBit or kTBit here
// to end a program, turn the lower word into an immediate or set a T bit without adding an
// arithmetic instruction.
std::uint32_t unop(std::uint32_t flags = 0) { return upper("NOP", {.flags = flags}); }
std::uint32_t lnop() { return lower("NOP"); }
// A lower branch word to a pair address, as placed at pc.
std::uint32_t branchTo(const char* name, std::uint32_t pc, std::uint32_t target, LowerFields f = {}) {
    // The offset counts pairs from the one after the branch, hence the 8 taken off. From 0x00 to
    // 0x20 it is (32 - 0 - 8) / 8 = 3; from 0x10 back to 0x00 it is (0 - 16 - 8) / 8 = -3. The
    // casts to signed must come before the subtraction, since a backward distance would otherwise
    // wrap to a huge unsigned number before the division. Any imm the caller put in f is
    // overwritten.
    f.imm = (static_cast<std::int32_t>(target) - static_cast<std::int32_t>(pc) - 8) / 8;
    return lower(name, f);
}

// The image is 16384 (0x4000) bytes, so 0x3ff8 is the last pair address inside it and 0x4000 the
// first one outside. Pairs beyond those given stay zero. An empty list therefore still gives a
// full-size image, which the cases that read past the end rely on.
std::vector<std::uint8_t> image(const Pairs& pairs) {
    std::vector<std::uint8_t> bytes(16384, 0);
    std::uint32_t pc = 0;
    for (const auto& [lowerWord, upperWord] : pairs) {
        // Within a pair the lower word comes first and the upper word four bytes later, the same
        // order as in Pairs.
        putWord(bytes, pc, lowerWord);
        putWord(bytes, pc + 4, upperWord);
        pc += 8;
    }
    return bytes;
}

// For programs in which every listed pair counts as reachable: three pairs give 0x00, 0x08 and
// 0x10. The result is one unbroken ascending list, so it forms a single run.
std::vector<std::uint32_t> allPcs(const Pairs& pairs) {
    std::vector<std::uint32_t> pcs;
    for (std::uint32_t pc = 0; pc < pairs.size() * 8; pc += 8) pcs.push_back(pc);
    return pcs;
}

// Turns a throwing call into a string, so that success and failure can be compared in one
// EXPECT_EQ. Only std::runtime_error and types derived from it are caught; another exception
// leaves the helper and fails the test through gtest.
template <typename F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(EmitContext, RunsAreStretchesOfConsecutivePairs) {
    using Runs = std::vector<VuRun>;
    // Neighbours belong together when they are exactly 8 bytes apart. 0x0008 follows 0x0000, but
    // 0x0018 is 16 bytes further on and opens a second run.
    EXPECT_EQ(formVuRuns({0x0000, 0x0008, 0x0018}), (Runs{{0x0000, 0x0008}, {0x0018}}));
    EXPECT_EQ(formVuRuns({0x0010}), (Runs{{0x0010}}));
    EXPECT_EQ(formVuRuns({0x0000, 0x0010, 0x0018, 0x0020, 0x0030}),
              (Runs{{0x0000}, {0x0010, 0x0018, 0x0020}, {0x0030}}));
}

// Checks the four tables made from one pass over the reachable pairs: where branches go and on
// what condition, which pairs are delay slots, which need a label, and which register fields BAL
// and JR use. Cases that must fail state the exact message, including the four-digit hex PC.
TEST(EmitContext, ControlTables) {
    struct Case {
        const char* name;
        Pairs pairs;
        std::vector<std::uint32_t> reachable;
        // An absent graph and a graph without an entry for the JR in question are different
        // inputs, but both must end in the "unproven JR" message.
        std::optional<NativeCallGraph> callGraph;
        std::uint32_t entry;
        std::map<std::uint32_t, VuBranchSite> sites;
        std::set<std::uint32_t> delaySlots;
        std::set<std::uint32_t> labels;
        std::map<std::uint32_t, VuRegisterJump> jumps;
        // Rows that leave this out expect the call to succeed.
        std::string error = {};
    };
    // In the first row IBNE at 0x00 makes 0x08 a delay slot and 0x20 a label, while the entry
    // stays unlabelled as the lowest PC. In the JR rows the branch site at 0x20 holds 0x28, the
    // pair after the JR, yet the label comes from the graph's target 0x10. Register fields are
    // masked there: 31 & 15 = 15, 17 & 15 = 1, 18 & 15 = 2. In the wrapping row branchTo gives an
    // offset of -1, and subtracting 2 from the word makes it -3, so the target is 0 + 8 - 24 =
    // -16, which wraps to 0x3ff0 in the 0x4000-byte image.
    const Case cases[] = {
        {"straight, entry lowest: labels are the branch targets",
         {{branchTo("IBNE", 0x00, 0x20, {.it = 1, .is = 2}), unop()}, {lnop(), unop()}, {lnop(), unop()},
          {lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, std::nullopt, 0x00,
         {{0x00, {0x20, "(brvi(1) != brvi(2))"}}}, {0x08}, {0x20}, {}},
        {"code below the entry: the entry is labelled",
         {{lnop(), unop(kEBit)}, {lnop(), unop()}, {branchTo("B", 0x10, 0x00), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18}, std::nullopt, 0x10,
         {{0x10, {0x00, "true"}}}, {0x18}, {0x00, 0x10}, {}},
        {"BAL and JR: the entry is labelled though lowest",
         {{branchTo("BAL", 0x00, 0x20, {.it = 15}), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)},
          {lnop(), unop()}, {lower("JR", {.is = 15}), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, NativeCallGraph{{{0x20, {0x10}}}}, 0x00,
         {{0x00, {0x20, "true"}}, {0x20, {0x28, "true"}}}, {0x08, 0x28}, {0x00, 0x10, 0x20},
         {{0x00, {VuLowerOp::BAL, 15, 0}}, {0x20, {VuLowerOp::JR, 0, 15}}}},
        {"JR and BAL fields of 16 and more are taken AND 15",
         {{branchTo("BAL", 0x00, 0x20, {.it = 31, .is = 17}), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)},
          {lnop(), unop()}, {lower("JR", {.it = 18, .is = 31}), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, NativeCallGraph{{{0x20, {0x10}}}}, 0x00,
         {{0x00, {0x20, "true"}}, {0x20, {0x28, "true"}}}, {0x08, 0x28}, {0x00, 0x10, 0x20},
         {{0x00, {VuLowerOp::BAL, 15, 1}}, {0x20, {VuLowerOp::JR, 2, 15}}}},
        {"JALR is no branch pair here", {{lower("JALR", {.it = 1, .is = 2}), unop()}, {lnop(), unop()}},
         {0x00, 0x08}, std::nullopt, 0x00, {}, {}, {}, {}},
        {"a branch word under the I bit is an immediate", {{branchTo("B", 0x00, 0x10), unop(kIBit)}, {lnop(), unop()}},
         {0x00, 0x08}, std::nullopt, 0x00, {}, {}, {}, {}},
        {"IBEQ", {{branchTo("IBEQ", 0, 0x10, {.it = 3, .is = 4}), unop()}, {lnop(), unop()}}, {0x00, 0x08},
         std::nullopt, 0x00, {{0x00, {0x10, "(brvi(3) == brvi(4))"}}}, {0x08}, {0x10}, {}},
        {"IBLTZ", {{branchTo("IBLTZ", 0, 0x10, {.is = 15}), unop()}, {lnop(), unop()}}, {0x00, 0x08}, std::nullopt,
         0x00, {{0x00, {0x10, "(brvi(15) < 0)"}}}, {0x08}, {0x10}, {}},
        {"IBGTZ", {{branchTo("IBGTZ", 0, 0x00, {.is = 5}), unop()}, {lnop(), unop()}}, {0x00, 0x08}, std::nullopt,
         0x00, {{0x00, {0x00, "(brvi(5) > 0)"}}}, {0x08}, {0x00}, {}},
        {"IBLEZ", {{branchTo("IBLEZ", 0, 0x10, {.is = 5}), unop()}, {lnop(), unop()}}, {0x00, 0x08}, std::nullopt,
         0x00, {{0x00, {0x10, "(brvi(5) <= 0)"}}}, {0x08}, {0x10}, {}},
        {"IBGEZ, target wrapping", {{branchTo("IBGEZ", 0, 0, {.is = 5}) - 2, unop()}, {lnop(), unop()}},
         {0x00, 0x08}, std::nullopt, 0x00, {{0x00, {0x3ff0, "(brvi(5) >= 0)"}}}, {0x08}, {0x3ff0}, {}},
        {"JR without a call graph", {{lower("JR", {.is = 1}), unop()}, {lnop(), unop()}}, {0x00, 0x08},
         std::nullopt, 0x00, {}, {}, {}, {}, "unproven JR at 0000"},
        {"JR the call graph does not hold", {{lnop(), unop()}, {lower("JR", {.is = 1}), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10}, NativeCallGraph{{{0x30, {0x00}}}}, 0x00, {}, {}, {}, {}, "unproven JR at 0008"},
        {"IBEQ naming VI20",
         {{lnop(), unop()}, {lnop(), unop()}, {branchTo("IBEQ", 0x10, 0, {.it = 20, .is = 1}), unop()},
          {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18}, std::nullopt, 0x00, {}, {}, {}, {},
         "noncanonical VI operand unsupported in native-call graph at 0010"},
        {"IBGEZ naming VI16", {{branchTo("IBGEZ", 0, 0, {.is = 16}), unop()}, {lnop(), unop()}}, {0x00, 0x08},
         std::nullopt, 0x00, {}, {}, {}, {}, "noncanonical VI operand unsupported in native-call graph at 0000"},
        {"a pair outside the image", {}, {0x3ff8, 0x4000}, std::nullopt, 0x3ff8, {}, {}, {}, {},
         "VU code read outside the image at 4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = image(c.pairs);
        const Vu1Flow flow{c.reachable, c.callGraph};
        // Declared outside the lambda so that it outlives a throw. The assignment does not happen
        // when the builder throws, so the four comparisons below see default, empty tables in the
        // failing rows, which is what those rows list.
        VuControlTables tables;
        EXPECT_EQ(failureOf([&] { tables = buildVuControlTables(bytes, c.entry, flow); }), c.error);
        EXPECT_EQ(tables.branchSites, c.sites);
        EXPECT_EQ(tables.delaySlotPcs, c.delaySlots);
        EXPECT_EQ(tables.labelPcs, c.labels);
        EXPECT_EQ(tables.registerJumps, c.jumps);
    }
}

// Short names for the two successor values that are not pair addresses: the end of the program,
// and a continuation that may be any pair.
constexpr std::uint32_t kEnd = kVu1ProgramEnd, kAny = kVu1AnySuccessor;

// Checks which pairs can run after each reachable pair. A branch takes effect one pair late, so
// the branch itself leads to its delay slot, and the slot carries the real targets.
TEST(SuccessorMap, EdgeCases) {
    struct Case {
        const char* name;
        Pairs pairs;
        std::vector<std::uint32_t> reachable;
        // Unlike in the control tables, a JR without proven targets is no error here: with no
        // graph, or with an empty target set, its slot gets kAny.
        std::optional<NativeCallGraph> callGraph;
        Vu1SuccessorMap expected;
    };
    // For IBNE at 0x00 to 0x20, the entry for 0x00 is {0x08} and the entry for the slot 0x08 is
    // {0x10, 0x20}. With an unconditional B the slot has 0x20 alone, unless something jumps
    // straight to the slot: entered that way it is an ordinary pair and runs on to 0x10, so 0x10
    // joins the set. In the last row both the target 0x30 and the fall-through 0x18 are missing
    // from the reachable list, and each is replaced by kAny.
    const Case cases[] = {
        {"E bit: the delay slot ends the program",
         {{lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()}}, {0x00, 0x08, 0x10}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {0x10}}, {0x10, {kEnd}}}},
        {"conditional branch: target and the pair after the slot",
         {{branchTo("IBNE", 0, 0x20, {.it = 1}), unop()}, {lnop(), unop()}, {lnop(), unop()}, {lnop(), unop()},
          {lnop(), unop(kEBit)}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {0x10, 0x20}}, {0x10, {0x18}}, {0x18, {0x20}}, {0x20, {0x28}}, {0x28, {kEnd}}}},
        {"B and BAL: the target only",
         {{branchTo("B", 0, 0x20), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()},
          {branchTo("BAL", 0x20, 0x10, {.it = 2}), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {0x20}}, {0x10, {0x18}}, {0x18, {kEnd}}, {0x20, {0x28}}, {0x28, {0x10}}}},
        {"JALR's slot continues anywhere", {{lower("JALR", {.it = 1, .is = 2}), unop()}, {lnop(), unop()}},
         {0x00, 0x08}, std::nullopt, {{0x00, {0x08}}, {0x08, {kAny}}}},
        {"JR: its proven targets",
         {{lower("JR", {.is = 3}), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18}, NativeCallGraph{{{0x00, {0x10}}}},
         {{0x00, {0x08}}, {0x08, {0x10}}, {0x10, {0x18}}, {0x18, {kEnd}}}},
        {"JR without a call graph", {{lower("JR", {.is = 3}), unop()}, {lnop(), unop()}}, {0x00, 0x08},
         std::nullopt, {{0x00, {0x08}}, {0x08, {kAny}}}},
        {"JR with an empty target set", {{lower("JR", {.is = 3}), unop()}, {lnop(), unop()}}, {0x00, 0x08},
         NativeCallGraph{{{0x00, {}}}}, {{0x00, {0x08}}, {0x08, {kAny}}}},
        {"a delay slot that is a jump target falls through too",
         {{branchTo("B", 0, 0x20), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()},
          {branchTo("B", 0x20, 0x08), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {0x10, 0x20}}, {0x10, {0x18}}, {0x18, {kEnd}}, {0x20, {0x28}}, {0x28, {0x08}}}},
        {"conditional slot that is a target: already holds e + 16",
         {{branchTo("IBEQ", 0, 0x20), unop()}, {lnop(), unop()}, {lnop(), unop(kEBit)}, {lnop(), unop()},
          {branchTo("B", 0x20, 0x08), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {0x10, 0x20}}, {0x10, {0x18}}, {0x18, {kEnd}}, {0x20, {0x28}}, {0x28, {0x08}}}},
        {"a successor that is not reachable: any pair",
         {{branchTo("B", 0, 0x30), unop()}, {lnop(), unop()}, {lnop(), unop()}}, {0x00, 0x08, 0x10}, std::nullopt,
         {{0x00, {0x08}}, {0x08, {kAny}}, {0x10, {kAny}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes a plain pointer, where null means that there is no call graph. The
        // pointer refers into the case row, which lives until the test ends.
        EXPECT_EQ(buildVu1SuccessorMap(image(c.pairs), c.reachable, c.callGraph ? &*c.callGraph : nullptr),
                  c.expected);
    }
    // 0x3ff8 is still readable, so the message has to name 0x4000, the first address past the
    // image.
    EXPECT_EQ(failureOf([] { buildVu1SuccessorMap(image({}), {0x3ff8, 0x4000}, nullptr); }),
              "VU code read outside the image at 4000");
}

// Looks for FMAC pairs whose flag results can be dropped. P stands for the producer being judged
// and Q for the next one after it. P may be dropped when a later producer has replaced its flags
// before any pair that could look at them.
TEST(FlagObservability, ProducersThatNothingObserves) {
    const std::uint32_t fsand = lower("FSAND", {.it = 1, .imm = 1});
    const std::uint32_t fmac = upper("ADD", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 3});
    // Writing VF0 has no effect on the register, but the flags are still produced, so this word
    // must be judged like any other producer.
    const std::uint32_t fmacVf0 = upper("ADD", {.dest = kX, .ft = 2, .fs = 1, .fd = 0});
    const std::uint32_t fmacNoLanes = upper("ADD", {.dest = 0, .ft = 2, .fs = 1, .fd = 3});
    // With no destination lanes the instruction produces no flags, so there is nothing to report
    // as unobserved.
    const std::uint32_t fmacD = upper("ADD", {.dest = kXyzw, .ft = 2, .fs = 1, .fd = 3, .flags = kDBit});
    const std::uint32_t nopT = unop(kTBit);
    // After `end` comes one more pair, its delay slot, which is why the tables write `end, n`
    // together.
    const std::pair<std::uint32_t, std::uint32_t> n{lnop(), unop()}, end{lnop(), unop(kEBit)};
    // P branches; falling through it meets producer Q and then the end, at the target
    // producer R, `plain` plain pairs and FSAND.
    auto branching = [&](int plain) {
        // The branch target 0x40 is the ninth entry of this list, the second producer after Q's
        // path has ended, so inserting or removing a pair here means changing that address too. Q
        // sits at 0x10 and the E bit at 0x30 with its slot at 0x38.
        Pairs pairs{{branchTo("IBNE", 0, 0x40, {.it = 1}), fmac}, n, {lnop(), fmac}, n, n, n, end, n, {lnop(), fmac}};
        for (int k = 0; k < plain; ++k) pairs.push_back(n);
        // FSAND lands at 0x48 + 8 * plain. With three plain pairs that is 0x60, the fourth pair
        // after R at 0x40; with two it is 0x58, the third, and P's flags are still visible there.
        pairs.insert(pairs.end(), {{fsand, unop()}, end, n});
        return pairs;
    };
    struct Case {
        const char* name;
        Pairs pairs;
        // Whether the program needs flag queueing at all. Where this is false, the unobserved
        // column is not compared.
        bool queue;
        std::set<std::uint32_t> unobserved;
    };
    // The border lies between the third and fourth pair after Q. With two plain pairs FSAND is
    // third after Q and may still see P, so nothing is dropped; with three it is fourth and P at
    // 0x00 goes. The rows with a D bit on P or a T bit after Q have that same spacing, yet P must
    // stay. The program end and the unknown continuation of a JALR slot keep a producer as well,
    // since flags may be looked at there. Q itself is not expected in any set, as it is the last
    // producer before the observer.
    const Case cases[] = {
        {"no flag instruction", {{lnop(), fmac}, n, end, n}, false, {}},
        {"a flag word under the I bit is an immediate", {{fsand, unop(kIBit)}, {lnop(), fmac}, end, n}, false, {}},
        {"P, plain pairs, then FSAND", {{lnop(), fmac}, n, n, n, n, {fsand, unop()}, end, n}, true, {}},
        {"P, Q, two plain pairs, FSAND: the third after Q",
         {{lnop(), fmac}, {lnop(), fmac}, n, n, {fsand, unop()}, end, n},
         true, {}},
        {"P, Q, three plain pairs, FSAND: P is not seen",
         {{lnop(), fmac}, {lnop(), fmac}, n, n, n, {fsand, unop()}, end, n},
         true, {0x00}},
        {"an FMAC into VF0 is a producer", {{lnop(), fmacVf0}, {lnop(), fmac}, n, n, n, {fsand, unop()}, end, n}, true,
         {0x00}},
        {"an FMAC with no lanes is none", {{lnop(), fmacNoLanes}, {lnop(), fmac}, n, n, n, {fsand, unop()}, end, n},
         true, {}},
        {"a producer with the D bit", {{lnop(), fmacD}, {lnop(), fmac}, n, n, n, {fsand, unop()}, end, n}, true, {}},
        {"a T bit after the producer", {{lnop(), fmac}, {lnop(), fmac}, n, {lnop(), nopT}, n, {fsand, unop()}, end, n},
         true, {}},
        {"the program end", {{fsand, unop()}, {lnop(), fmac}, n, end, n}, true, {}},
        {"a JALR slot continues anywhere",
         {{fsand, unop()}, {lnop(), fmac}, {lnop(), fmac}, {lower("JALR", {.it = 1, .is = 2}), unop()}, n}, true, {}},
        {"both paths pass a later producer", branching(3), true, {0x00}},
        {"one path meets the flag instruction in time", branching(2), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = image(c.pairs);
        const std::vector<std::uint32_t> pcs = allPcs(c.pairs);
        EXPECT_EQ(vuFlagQueueMode(bytes, pcs), c.queue);
        if (!c.queue) continue;
        // None of these programs holds a JR, so no call graph is passed.
        EXPECT_EQ(vuUnobservedFlagPcs(bytes, pcs, nullptr), c.unobserved);
    }
}

// Here the question is put to the emitted C++ text instead of the instruction word: a statement
// produces flags when it holds an fmac with a name and a nonzero decimal lane mask.
TEST(FlagObservability, StatementTexts) {
    struct Case {
        const char* text;
        bool produces;
    };
    // A mask of 00 counts as zero just like 0, and a mask that is not a number does not count. In
    // the row with three fmac texts, the two malformed ones in front must not stop the search
    // before it reaches `fmac<Mul, 2>`.
    const Case cases[] = {
        {"vf[1] = fmac<Add, 14>(norm(vf[2]), norm(vf[3]), acc, fl);", true},
        {"(void)fmac<MSub, 1>(a, b, acc, fl);", true},
        {"acc = blend<0x1>(acc, fmac<Mul, 8>(a, b, acc, fl));", true},
        {"fmac<Add, 0>(a)", false},
        {"fmac<Add, 00>(a)", false},
        {"fmac<, 3> fmac<A,3> fmac<Mul, 2>", true},
        {"fmac<Mul, x> fmac<Mul, 0>", false},
        {"vf[1] = vuMinMaxV(vf[2], vf[3], true);", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vuStatementProducesFlags(c.text), c.produces) << c.text;
}

// The expected maps give, for each PC, the lanes of each register known to be normal before that
// pair runs. A pair's own writes therefore show up at the next PC.
TEST(NormalLanes, EdgeCases) {
    using Lanes = std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>>;
    // Sources are fixed at VF1 and VF2, because the tracking in these rows depends on the
    // operation, the lanes written and the destination, not on what is read.
    auto up = [](const char* name, std::uint32_t dest, std::uint32_t fd, std::uint32_t flags = 0) {
        return upper(name, {.dest = dest, .ft = 2, .fs = 1, .fd = fd, .flags = flags});
    };
    struct Case {
        const char* name;
        Pairs pairs;
        std::vector<std::uint32_t> reachable;
        // PCs that can be entered from elsewhere. What was known on the straight path cannot be
        // relied on there, so the map restarts empty.
        std::set<std::uint32_t> labels;
        Lanes expected;
    };
    // In the first row ADD marks x and y of VF5, MULz adds z, and the MOVE at 0x10 clears them
    // all. The register then stays in the map with mask 0, which the comparison tells apart from a
    // register that was not written at all. When both halves write VF5, as with LQ.xyzw beside
    // ADD.xy, the load's clearing comes first and the ADD's marking second, leaving x and y; the
    // other order would leave nothing.
    const Case cases[] = {
        {"ADD and MUL mark lanes, MOVE clears them",
         {{lnop(), up("ADD", kXy, 5)},
          {lnop(), up("MULz", kZ, 5)},
          {lower("MOVE", {.dest = kXyzw, .it = 5, .is = 1}), unop()},
          {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18}, {},
         {{0x00, {}}, {0x08, {{5, kXy}}}, {0x10, {{5, kXyz}}}, {0x18, {{5, 0}}}}},
        {"ADDx then MADD on the same lanes clears them",
         {{lnop(), up("ADDx", kX, 5)}, {lnop(), up("MADD", kX, 5)}, {lnop(), unop()}}, {0x00, 0x08, 0x10}, {},
         {{0x00, {}}, {0x08, {{5, kX}}}, {0x10, {{5, 0}}}}},
        {"a label empties the map",
         {{lnop(), up("SUBi", kXyzw, 5)}, {lnop(), up("ADDq", kXyzw, 6)}, {lnop(), unop()}}, {0x00, 0x08, 0x10}, {0x08},
         {{0x00, {}}, {0x08, {}}, {0x10, {{6, kXyzw}}}}},
        {"the lower write first, the upper decides",
         {{lower("LQ", {.dest = kXyzw, .it = 5, .is = 1}), up("ADD", kXy, 5)}, {lnop(), unop()}}, {0x00, 0x08}, {},
         {{0x00, {}}, {0x08, {{5, kXy}}}}},
        {"an I word is no load",
         {{lnop(), up("ADD", kXyzw, 5)}, {lower("LQ", {.dest = kXyzw, .it = 5}), unop(kIBit)}, {lnop(), unop()}},
         {0x00, 0x08, 0x10}, {}, {{0x00, {}}, {0x08, {{5, kXyzw}}}, {0x10, {{5, kXyzw}}}}},
        {"loads into VF0 or with no lanes change nothing",
         {{lnop(), up("ADD", kXyzw, 5)}, {lower("LQ", {.dest = 0, .it = 5}), unop()},
          {lower("MFIR", {.dest = kXyzw, .it = 0}), unop()}, {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18}, {}, {{0x00, {}}, {0x08, {{5, kXyzw}}}, {0x10, {{5, kXyzw}}}, {0x18, {{5, kXyzw}}}}},
        {"OPMSUB, ITOF and ABS clear what they write",
         {{lnop(), up("ADD", kXyzw, 3)}, {lnop(), up("OPMSUB", kXyz, 3)}, {lnop(), up("MUL", kXyzw, 2)},
          {lnop(), upper("ITOF0", {.dest = kX, .ft = 2})}, {lnop(), upper("ABS", {.dest = kW, .ft = 2})},
          {lnop(), unop()}},
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28}, {},
         {{0x00, {}}, {0x08, {{3, kXyzw}}}, {0x10, {{3, kW}}}, {0x18, {{3, kW}, {2, kXyzw}}},
          {0x20, {{3, kW}, {2, kY | kZ | kW}}}, {0x28, {{3, kW}, {2, kY | kZ}}}}},
        {"accumulator forms and VF0 mark nothing",
         {{lnop(), up("ADDA", kXyzw, 3)}, {lnop(), up("MUL", kXyzw, 0)}, {lnop(), unop()}}, {0x00, 0x08, 0x10}, {},
         {{0x00, {}}, {0x08, {}}, {0x10, {}}}},
        {"the E bit's delay slot empties the map after itself",
         {{lnop(), up("ADD", kXyzw, 5, kEBit)}, {lnop(), up("ADD", kXyzw, 6)}, {lnop(), unop()}}, {0x00, 0x08, 0x10},
         {}, {{0x00, {}}, {0x08, {{5, kXyzw}}}, {0x10, {}}}},
        {"each run starts empty",
         {{lnop(), up("ADD", kXyzw, 5)}, {lnop(), unop()}, {lnop(), unop()}, {lnop(), up("ADD", kXyzw, 6)},
          {lnop(), unop()}},
         {0x00, 0x08, 0x18, 0x20}, {}, {{0x00, {}}, {0x08, {{5, kXyzw}}}, {0x18, {}}, {0x20, {{6, kXyzw}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The runs come from the reachable list, so the missing 0x10 in the last row splits the
        // program and 0x18 starts with an empty map. The kept-registers argument is left at its
        // default here, which gives the full map.
        EXPECT_EQ(vuNormalLanesByPc(image(c.pairs), formVuRuns(c.reachable), c.labels), c.expected);
    }
}

TEST(NormalLanes, UpperOperandsKeepOnlyTheRegistersTheUpperReads) {
    // VF05 and VF06 are known normal before 0x10, whose MUL reads VF05 and VF07: only VF05 is
    // kept there; NOPs read VF00 and keep nothing.
    const Pairs pairs = {{lnop(), upper("ADD", {.dest = kXyzw, .fd = 5})},
                         {lnop(), upper("ADD", {.dest = kXyzw, .fd = 6})},
                         {lnop(), upper("MUL", {.dest = kXyzw, .ft = 7, .fs = 5, .fd = 3})},
                         {lnop(), unop()}};
    const auto runs = formVuRuns(allPcs(pairs));
    using Lanes = std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>>;
    // The full map is checked first to show that both registers are known at 0x10. The shorter
    // result below then comes from filtering and not from lost tracking.
    EXPECT_EQ(vuNormalLanesByPc(image(pairs), runs, {}), (Lanes{{0x00, {}},
                                                                {0x08, {{5, kXyzw}}},
                                                                {0x10, {{5, kXyzw}, {6, kXyzw}}},
                                                                {0x18, {{3, kXyzw}, {5, kXyzw}, {6, kXyzw}}}}));
    // Filtering applies to what is reported at a PC, not to what is carried on: nothing is kept at
    // 0x08, yet VF05, written at 0x00, is back at 0x10 where the MUL reads it.
    EXPECT_EQ(vuNormalLanesByPc(image(pairs), runs, {}, VuNormalLanesKept::upperOperands),
              (Lanes{{0x00, {}}, {0x08, {}}, {0x10, {{5, kXyzw}}}, {0x18, {}}}));
}

}  // namespace
}  // namespace korvo::vu1
