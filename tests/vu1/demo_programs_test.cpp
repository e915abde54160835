// The demo boot executable against the built-in table and the lifter: every program's
// control flow must be what its manifest line says.

#include "demo/boot_executable.h"
#include "lift/vu1/control_flow.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/microcode_images.h"
#include "lift/vu1/program_emitter.h"
#include "lift/vu1/vu_decode.h"
#include "tests/support/temp_dir.h"
#include "demo/reference/vu1_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace korvo::vu1 {
namespace {

using demo::DemoBootExecutable;
using demo::DemoVu1Program;

// Checks the demo executable against the built-in program table, flow discovery, the lifter and
// the reference interpreter. The fixture builds the executable once per process, writes it to a
// temporary folder and loads its images from there; the tests share both results read-only.
// Several loops use one index for the executable's program list and the table arrays, so they rely
// on the matching order that the first test checks. Programs whose flow is refused are left out of
// lifting and running, and those with a lift refusal are expected to fail with exactly the listed
// text.
struct DemoFixture : ::testing::Test {
    static const DemoBootExecutable& exe() {
        static const DemoBootExecutable made = demo::makeDemoBootExecutable(0);
        return made;
    }
    static const Vu1ImageSet& images() {
        static const Vu1ImageSet set = [] {
            test::TempDir dir;
            test::writeFile(dir / "KRVO_104.58", exe().bytes);
            return loadVu1Images(dir / "KRVO_104.58");  // the built-in table
        }();
        return set;
    }
};

TEST_F(DemoFixture, BuiltInTableDescribesTheDemoExecutable) {
    // This must be an ASSERT: the loop below indexes the program list up to kVu1ProgramCount and
    // would read past the end of a shorter list.
    ASSERT_EQ(exe().vu1Programs.size(), kVu1ProgramCount);
    EXPECT_EQ(images().images.size(), 81u);
    EXPECT_EQ(images().written.size(), 81u);
    // The set drops duplicates, so its size equals the program count only if no two rows share a
    // function name.
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < kVu1ProgramCount; ++i) {
        const Vu1InputRow& row = kVu1InputRows[i];
        const Vu1Program& program = kVu1Programs[i];
        const DemoVu1Program& expected = exe().vu1Programs[i];
        EXPECT_STREQ(program.imageKey, row.imageKey);
        EXPECT_EQ(program.entryPc, row.entryPc);
        EXPECT_EQ(program.endPc, row.endPc);
        EXPECT_STREQ(program.functionName, row.functionName);
        EXPECT_EQ(expected.functionName, row.functionName);
        EXPECT_EQ(expected.imageKey, row.imageKey);
        EXPECT_EQ(expected.entryPc, row.entryPc);
        EXPECT_EQ(expected.endPc, row.endPc);
        EXPECT_GE(row.pieceCount, 1u);
        EXPECT_LE(row.pieceCount, 6u);
        names.insert(row.functionName);
    }
    EXPECT_EQ(names.size(), kVu1ProgramCount);
    // The expected list holds just the path passed in, so with the built-in table the executable
    // is the one input file.
    EXPECT_EQ(listVu1InputFiles("/nowhere/KRVO_104.58"), std::vector<std::filesystem::path>{"/nowhere/KRVO_104.58"});
}

// The operation a lift refusal names: the mnemonic of the refused pair's instruction, or
// which reserved half it was.
std::string refusedOperation(const std::string& message, const std::vector<std::uint8_t>& image) {
    unsigned pc = 0, word = 0;
    // 18 is the length of "Unknown upper op: ", so what remains is the mnemonic alone.
    if (message.rfind("Unknown upper op: ", 0) == 0) return message.substr(18);
    if (message.rfind("reserved upper", 0) == 0) return "reserved upper";
    if (message.rfind("reserved lower", 0) == 0) return "reserved lower";
    // sscanf returns how many fields it converted, so 2 means both the pc and the word were read.
    // Only the pc is used: the pair is decoded again from the image to get the mnemonic.
    if (std::sscanf(message.c_str(), "Unknown lower op at pc %x: lo=%x", &pc, &word) == 2 ||
        std::sscanf(message.c_str(), "EFU timing at %x", &pc) == 1)
        return vuLowerOpInfo(decodeVuPair(image, pc).lower.operation).mnemonic;
    // The prefix keeps a refused operand field apart from a refused operation with the same
    // mnemonic.
    if (std::sscanf(message.c_str(), "noncanonical VI operand unsupported in native-call graph at %x", &pc) == 1)
        return std::string("VI field of ") + vuLowerOpInfo(decodeVuPair(image, pc).lower.operation).mnemonic;
    // An unrecognised message keeps its text and matches no expected entry, so the set comparison
    // fails and prints it.
    return "unexpected: " + message;
}

TEST_F(DemoFixture, TheDemoHoldsEveryKindOfProgramAndEveryRefusedOperation) {
    std::set<std::string> kinds, refusedOperations;
    int longPrograms = 0, atTheTop = 0;
    for (const DemoVu1Program& p : exe().vu1Programs) {
        kinds.insert(p.kind);
        if (!p.liftRefusal.empty()) {
            // insert reports false for an entry already present, so two programs refused for the
            // same operation fail here.
            EXPECT_TRUE(refusedOperations.insert(refusedOperation(p.liftRefusal, images().images.at(p.imageKey))).second)
                << p.manifestLine();
        }
        // endPc is the address of the last 8-byte pair, so the size needs the extra 8: entry 0 and
        // endPc 4088 give 4096, which counts as long. The comparison adds 0 or 1.
        longPrograms += p.endPc + 8 - p.entryPc >= 4096;
        atTheTop += p.endPc + 8 == demo::kDemoVu1CodeTop;
    }
    EXPECT_EQ(kinds.size(), 44u);
    const std::set<std::string> expected = {
        "FTOI12", "FTOI15", "ITOF12", "ITOF15", "?ups30", "SQRT", "RSQRT", "RNEXT", "RGET", "RINIT", "RXOR",
        "MFP", "FCEQ", "FSEQ", "FSSET", "FSOR", "FMEQ", "FMOR", "ESADD", "ERSADD", "ELENG", "ERLENG", "EATANxy",
        "EATANxz", "ESUM", "ESQRT", "ERSQRT", "ERCPR", "ESIN", "EATAN", "EEXP", "WAITP", "reserved upper",
        "reserved lower", "VI field of IADD", "VI field of IADDIU", "VI field of LQ", "VI field of MFIR",
        "VI field of ISWR"};
    // Comparing whole sets catches both an expected refusal that no program shows and a refusal
    // that is not listed.
    EXPECT_EQ(refusedOperations, expected);
    EXPECT_GE(longPrograms, 3);
    EXPECT_GE(atTheTop, 1);
}

// Every program whose flow is found lifts, but for those the demo lists with the text they
// are refused with.
TEST_F(DemoFixture, EveryProgramLiftsOrIsRefusedWithItsText) {
    for (std::uint32_t i = 0; i < kVu1ProgramCount; ++i) {
        const DemoVu1Program& p = exe().vu1Programs[i];
        if (!p.flowRefusal.empty()) continue;
        SCOPED_TRACE(p.manifestLine());
        // The error stays empty when the lift succeeds, and so does liftRefusal for a program that
        // should lift. The one comparison after the try therefore catches an unexpected refusal, a
        // missing one and a wrong text.
        std::string error;
        try {
            const std::string text =
                liftVu1Program(images().images.at(p.imageKey), p.entryPc, kVu1Programs[i].functionName, true);
            EXPECT_EQ(text.rfind("void " + std::string(kVu1Programs[i].functionName) + "(vl::Run &c)\n{", 0), 0u);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, p.liftRefusal);
    }
}

// Every program that lifts runs on the reference interpreter to its end from a seeded state;
// every program whose text is refused stops the interpreter too, but for WAITP, which the
// lifter refuses for its timing alone.
TEST_F(DemoFixture, EveryLiftedProgramRunsOnTheReferenceInterpreter) {
    // One generator serves all programs in turn, so adding, removing or skipping a program changes
    // the starting state of those after it.
    demo::DemoRng rng(7);
    for (const DemoVu1Program& p : exe().vu1Programs) {
        if (!p.flowRefusal.empty()) continue;
        SCOPED_TRACE(p.manifestLine());
        reference::Machine m;
        // Register 0 is constant on the VU, so seeding starts at 1. The cast to int comes before
        // the subtraction so that small draws turn negative: a draw of 0 gives -125 and a draw of
        // 2000 gives 125.
        for (int r = 1; r < 32; ++r)
            for (float& lane : m.st.vf[r]) lane = static_cast<float>(static_cast<int>(rng.below(2001)) - 1000) / 8.0f;
        for (int r = 1; r < 16; ++r) m.st.vi[r] = static_cast<std::int16_t>(rng.below(65536));
        for (std::uint8_t& byte : m.mem) byte = static_cast<std::uint8_t>(rng.below(256));
        const std::vector<std::uint8_t>& image = images().images.at(p.imageKey);
        if (p.liftRefusal.empty() || refusedOperation(p.liftRefusal, image) == "WAITP") {
            EXPECT_NO_THROW(reference::run(image, p.entryPc, m, 100000));
            // The machine stops after the E-bit pair and its delay slot, 16 bytes past the E-bit
            // pair. With that pair at 0x100 the slot is at 0x108 and pc ends at 0x110, so
            // subtracting 16 gives the address listed in ends.
            EXPECT_TRUE(p.ends.count(m.st.pc - 16)) << m.st.pc;
        } else {
            EXPECT_THROW(reference::run(image, p.entryPc, m, 100000), std::runtime_error);
        }
    }
}

TEST_F(DemoFixture, TheTableHasTheRetailShapes) {
    std::map<std::string, std::set<std::string>> keyNames;  // key -> name prefixes
    int siblingFilledGaps = 0, overlappingRows = 0, numberedRows = 0;
    for (std::uint32_t i = 0; i < kVu1ProgramCount; ++i) {
        const Vu1InputRow& row = kVu1InputRows[i];
        const std::string name = row.functionName, key = row.imageKey;
        EXPECT_EQ(key.size(), 16u);
        EXPECT_EQ(name.substr(name.size() - 5), formatString("_%04x", row.entryPc));
        // The numbered form has 14 characters: "lift_s", three more, and the five of the entry
        // suffix. The other form carries the first eight characters of its image key.
        if (name.rfind("lift_s", 0) == 0 && name.size() == 14) {
            ++numberedRows;
        } else {
            EXPECT_EQ(name.substr(0, 14), "lift_" + key.substr(0, 8) + "_") << name;
        }
        // Dropping the four entry digits leaves the part that programs of one image must have in
        // common.
        keyNames[key].insert(name.substr(0, name.size() - 4));
        EXPECT_GE(row.endPc - row.entryPc, 32u);
        // Marks the bytes this row's own pieces supply, for the gap and overlap checks below.
        std::vector<std::uint8_t> own(kVu1ImageSize, 0);
        for (std::uint32_t p = 0; p < row.pieceCount; ++p) {
            const Vu1InputPiece& piece = row.pieces[p];
            EXPECT_GE(piece.length, 16u);
            EXPECT_LE(piece.length, 2048u);
            EXPECT_LE(piece.vuAddress + piece.length, 5176u);
            std::fill_n(own.begin() + piece.vuAddress, piece.length, 1);
        }
        const std::vector<std::uint8_t>& written = images().written.at(key);
        // Looks for a byte of the program that its own pieces leave out but the image has as
        // written, which means another row of the same key supplied it. The break counts a row
        // once however many such bytes it has.
        for (std::uint32_t a = row.entryPc; a < row.endPc + 8; ++a)
            if (!own[a] && written[a]) {
                ++siblingFilledGaps;
                break;
            }
        for (std::uint32_t j = 0; j < kVu1ProgramCount; ++j) {
            if (j == i || key != kVu1InputRows[j].imageKey) continue;
            bool overlaps = false;
            for (std::uint32_t p = 0; p < kVu1InputRows[j].pieceCount && !overlaps; ++p) {
                const Vu1InputPiece& theirs = kVu1InputRows[j].pieces[p];
                // A marked byte inside their piece means both rows supply it. With our piece at 0
                // to 31 and theirs at 16 to 47, the search stops at 16. Both rows of such a pair
                // are counted, each on its own turn as i.
                overlaps = std::find(own.begin() + theirs.vuAddress, own.begin() + theirs.vuAddress + theirs.length, 1) !=
                           own.begin() + theirs.vuAddress + theirs.length;
            }
            if (overlaps) {
                ++overlappingRows;
                break;
            }
        }
    }
    EXPECT_EQ(numberedRows, 213);
    EXPECT_EQ(keyNames.size(), 81u);
    for (const auto& [key, prefixes] : keyNames) EXPECT_EQ(prefixes.size(), 1u) << key;  // one number a key
    EXPECT_GT(siblingFilledGaps, 20);
    EXPECT_GT(overlappingRows, 20);
}

// What the flow says about delay slots and program ends, read back from the image.
void slotsAndEnds(const std::vector<std::uint8_t>& image, const std::vector<std::uint32_t>& reachable,
                  std::set<std::uint32_t>& slots, std::set<std::uint32_t>& ends) {
    for (std::uint32_t pc : reachable) {
        const VuPair pair = decodeVuPair(image, pc);
        if (pair.upper.eBit) ends.insert(pc);
        // The pair after a branch or an E-bit pair still executes, so it is a delay slot: a branch
        // at 0x40 gives 0x48.
        if (isVuBranchOp(vuPairOperation(pair)) || pair.upper.eBit) slots.insert(pc + 8);
    }
}

TEST_F(DemoFixture, ControlFlowOfEveryProgramMatchesItsManifestLine) {
    for (const DemoVu1Program& expected : exe().vu1Programs) {
        SCOPED_TRACE(expected.manifestLine());
        const std::vector<std::uint8_t>& image = images().images.at(expected.imageKey);
        if (!expected.flowRefusal.empty()) {
            // Only std::runtime_error is caught, so another exception type fails the test, as does
            // returning normally.
            try {
                discoverVu1Flow(image, expected.entryPc);
                ADD_FAILURE() << "the flow was not refused";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), expected.flowRefusal);
            }
            continue;
        }
        const Vu1Flow flow = discoverVu1Flow(image, expected.entryPc);
        // Building a set from the list makes the comparison independent of the order of discovery.
        EXPECT_EQ(std::set<std::uint32_t>(flow.reachablePcs.begin(), flow.reachablePcs.end()), expected.reachable);
        EXPECT_EQ(flow.callGraph.has_value(), expected.callGraph);
        if (flow.callGraph) {
            EXPECT_EQ(flow.callGraph->jrTargets, expected.jrTargets);
        }
        std::set<std::uint32_t> slots, ends;
        slotsAndEnds(image, flow.reachablePcs, slots, ends);
        EXPECT_EQ(slots, expected.delaySlots);
        EXPECT_EQ(ends, expected.ends);
        // The later lift needs every reachable pair taken from the disc.
        const std::vector<std::uint8_t>& written = images().written.at(expected.imageKey);
        // Each byte of written is a flag for one image byte, so a zero among the eight means part
        // of the pair was never loaded.
        for (std::uint32_t pc : flow.reachablePcs)
            EXPECT_EQ(std::memchr(written.data() + pc, 0, 8), nullptr) << "unwritten pair " << pc;
    }
}

TEST(DemoBootExecutable, SameBytesEveryRunAndTheMicrocodeStaysPutInTheFullSize) {
    const DemoBootExecutable a = demo::makeDemoBootExecutable(0);
    const DemoBootExecutable b = demo::makeDemoBootExecutable(0);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.vu1Tables, b.vu1Tables);
    EXPECT_EQ(a.bytes.size(), demo::kDemoBootExecutableSize);
    const DemoBootExecutable full = demo::makeDemoBootExecutable(3786800);
    ASSERT_EQ(full.bytes.size(), 3786800u);
    // The larger executable must begin with the smaller one byte for byte, so offsets into the
    // small one hold in both.
    EXPECT_EQ(full.bytes.compare(0, a.bytes.size(), a.bytes), 0);
    EXPECT_THROW(demo::makeDemoBootExecutable(1000), std::invalid_argument);
}

}  // namespace
}  // namespace korvo::vu1
