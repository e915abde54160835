// The execution proof of the program emitter: every demo program that lifts, compiled as
// make_vu1_program_texts wrote it, runs from random states to the same end as the reference
// interpreter (registers, flags, Q, I, clip, data memory, kicks, clock, horizon and the
// continuation PC); without static regions and without the timing trims it ends the same; a
// reset raised at any checkpoint leaves the registers as the reference had them there; a JR
// value outside the proof leaves through the epilogue.

#include "lift/vu1/control_flow.h"
#include "lift/vu1/emit_context.h"
#include "lift/vu1/program_table.h"
#include "tests/vu1/demo_images.h"
#include "tests/vu1/lifted_programs.h"
#include "demo/reference/vu1_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <set>
#include <unistd.h>
#include <stdexcept>
#include <string>

namespace korvo::vu1 {
namespace {

const Vu1ImageSet& images() {
    static const Vu1ImageSet set =
        test::loadDemoImages(std::filesystem::temp_directory_path() / ("korvo-vu1-run-" + std::to_string(::getpid())));
    return set;
}

const std::vector<std::uint8_t>& imageOf(std::uint32_t program) {
    return images().images.at(kVu1Programs[program].imageKey);
}

struct LiftedRun {
    vl::Run run;
    std::vector<std::uint8_t> mem;
};

// The lifted function's run from the machine's start state, its own copy of data memory.
void prepare(const reference::Machine& start, LiftedRun& lifted) {
    reference::prepareRun(start, lifted.run, lifted.mem);
}

std::string vectorRegisters(const vl::State& st) {
    std::string text;
    char item[48];
    for (int r = 0; r < 32; ++r)
        for (int n = 0; n < 4; ++n) {
            std::uint32_t bits;
            std::memcpy(&bits, &st.vf[r][n], 4);
            std::snprintf(item, sizeof item, "vf%d.%d=%08x ", r, n, bits);
            text += item;
        }
    for (int n = 0; n < 4; ++n) {
        std::uint32_t bits;
        std::memcpy(&bits, &st.acc[n], 4);
        std::snprintf(item, sizeof item, "acc.%d=%08x ", n, bits);
        text += item;
    }
    for (int r = 0; r < 16; ++r) text += "vi" + std::to_string(r) + "=" + std::to_string(st.vi[r]) + " ";
    std::uint32_t bits;
    std::memcpy(&bits, &st.i, 4);
    std::snprintf(item, sizeof item, "i=%08x", bits);
    return text + item;
}

// The PC the reference would run next after n pairs, or none when the program ends first.
std::optional<std::uint32_t> pcAfterPairs(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                                          reference::Machine& m, std::size_t n) {
    try {
        reference::run(image, entryPc, m, n);
    } catch (const std::runtime_error& e) {
        unsigned pc = 0;
        const char* at = std::strstr(e.what(), "too many pairs at ");
        if (at == nullptr || std::sscanf(at, "too many pairs at %x", &pc) != 1) throw;
        return pc;
    }
    return std::nullopt;
}

constexpr int kStates = 32;

class Vu1LiftedPrograms : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Vu1LiftedPrograms, EndAsTheReferenceInterpreterEndsEveryWay) {
    const std::size_t row = GetParam();
    const std::uint32_t program = kLiftedVu1Selected[row].program;
    ASSERT_EQ(kLiftedVu1Unselected[row].program, program);
    ASSERT_EQ(kLiftedVu1Untrimmed[row].program, program);
    SCOPED_TRACE(kVu1Programs[program].functionName);
    const std::vector<std::uint8_t>& image = imageOf(program);
    void (*const ways[3])(vl::Run&) = {kLiftedVu1Selected[row].run, kLiftedVu1Unselected[row].run,
                                       kLiftedVu1Untrimmed[row].run};
    const char* const wayNames[3] = {"selected", "unselected", "untrimmed"};

    for (int state = 0; state < kStates && !HasFailure(); ++state) {
        SCOPED_TRACE(state);
        reference::Machine ref;
        reference::seedMachine(ref, program * 1000u + static_cast<std::uint64_t>(state));
        const reference::Machine start = ref;
        ASSERT_NO_THROW(reference::run(image, kVu1Programs[program].entryPc, ref));
        for (int way = 0; way < 3; ++way) {
            LiftedRun lifted;
            prepare(start, lifted);
            // A JR value outside the proven set would leave with std::logic_error.
            ASSERT_NO_THROW(ways[way](lifted.run)) << wayNames[way];
            ASSERT_FALSE(lifted.run.declined) << wayNames[way];
            EXPECT_EQ(reference::differences(lifted.run, ref), "") << wayNames[way];
        }
    }
}

// The reference's machine at each arrival at a labelled pair, in order, within the first
// maxPairs pairs; ended tells whether the program ended within them.
struct Arrivals {
    std::vector<reference::Machine> machines;
    bool ended = false;
};

Arrivals labelledArrivals(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                          const std::set<std::uint32_t>& labels, const reference::Machine& start, std::size_t maxPairs) {
    Arrivals arrivals;
    for (std::size_t n = 0; n <= maxPairs; ++n) {
        reference::Machine there = start;
        const std::optional<std::uint32_t> pc = pcAfterPairs(image, entryPc, there, n);
        if (!pc) {
            arrivals.ended = true;
            break;
        }
        if (labels.count(*pc)) arrivals.machines.push_back(there);
    }
    return arrivals;
}

// Stopped at a checkpoint, a function has stored the registers the reference holds when it
// reaches that labelled pair, kept the continuation PC, and handed back the clock. Without
// static regions the k-th checkpoint is the k-th arrival at a labelled pair; a static region
// runs the labels inside it without checkpoints, so there the stop comes at that arrival or a
// later one.
TEST_P(Vu1LiftedPrograms, AResetAtEachCheckpointStoresTheRegistersOfThatPoint) {
    const std::size_t row = GetParam();
    const std::uint32_t program = kLiftedVu1Selected[row].program;
    SCOPED_TRACE(kVu1Programs[program].functionName);
    const std::vector<std::uint8_t>& image = imageOf(program);
    const std::uint32_t entryPc = kVu1Programs[program].entryPc;
    const VuControlTables tables = buildVuControlTables(image, entryPc, discoverVu1Flow(image, entryPc));
    constexpr unsigned kCheckpoints = 12;

    for (int state = 0; state < 2 && !HasFailure(); ++state) {
        reference::Machine start;
        reference::seedMachine(start, program * 1000u + 500u + static_cast<std::uint64_t>(state));
        const Arrivals arrivals = labelledArrivals(image, entryPc, tables.labelPcs, start, 300);
        const std::size_t last = std::min<std::size_t>(kCheckpoints, arrivals.machines.size() + (arrivals.ended ? 1 : 0));
        for (const bool exact : {true, false}) {
            SCOPED_TRACE(exact ? "unselected" : "selected");
            for (std::size_t k = 1; k <= last && !HasFailure(); ++k) {
                SCOPED_TRACE(k);
                LiftedRun lifted;
                prepare(start, lifted);
                vl::resetAfterPolls = static_cast<unsigned>(k);
                bool canceled = false;
                try {
                    (exact ? kLiftedVu1Unselected : kLiftedVu1Selected)[row].run(lifted.run);
                } catch (const vl::ResetCanceled&) {
                    canceled = true;
                }
                vl::resetAfterPolls = 0;
                vl::requestReset(false);
                if (exact) ASSERT_EQ(canceled, k <= arrivals.machines.size());
                if (!canceled) break;
                EXPECT_EQ(lifted.run.st.pc, start.st.pc);
                bool found = false;
                for (std::size_t a = k - 1; a < (exact ? k : arrivals.machines.size()) && !found; ++a)
                    found = vectorRegisters(lifted.run.st) == vectorRegisters(arrivals.machines[a].st) &&
                            lifted.run.timing.cycle == arrivals.machines[a].cycle;
                if (!found && exact) {
                    EXPECT_EQ(vectorRegisters(lifted.run.st), vectorRegisters(arrivals.machines[k - 1].st));
                    EXPECT_EQ(lifted.run.timing.cycle, arrivals.machines[k - 1].cycle);
                }
                EXPECT_TRUE(found || !arrivals.ended) << "no arrival of the reference has these registers";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, Vu1LiftedPrograms, ::testing::Range<std::size_t>(0, kLiftedVu1Count),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kVu1Programs[kLiftedVu1Selected[info.param].program].functionName);
                         });

// The dispatch of a JR whose value the proof does not hold: the epilogue stores the registers
// the reference holds after that JR and its delay slot, hands back the clock, then the
// function reports the broken proof.
TEST(Vu1LiftedJrFault, LeavesThroughTheEpilogue) {
    const std::vector<std::uint8_t>& image = imageOf(kJrFaultProgram);
    const std::uint32_t entryPc = kVu1Programs[kJrFaultProgram].entryPc;
    const Vu1Flow flow = discoverVu1Flow(image, entryPc);
    ASSERT_TRUE(flow.callGraph);
    for (int state = 0; state < 4; ++state) {
        reference::Machine start;
        reference::seedMachine(start, 77 + static_cast<std::uint64_t>(state));
        reference::Machine there;
        std::size_t n = 0;
        for (;; ++n) {
            there = start;
            const std::optional<std::uint32_t> pc = pcAfterPairs(image, entryPc, there, n);
            ASSERT_TRUE(pc) << "the program ends before any JR";
            if (flow.callGraph->jrTargets.count(*pc)) break;
        }
        there = start;
        pcAfterPairs(image, entryPc, there, n + 2);
        LiftedRun lifted;
        prepare(start, lifted);
        try {
            vu1JrFaultProgram(lifted.run);
            ADD_FAILURE() << "no logic_error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "verified VU JR target proof violated");
        }
        EXPECT_EQ(vectorRegisters(lifted.run.st), vectorRegisters(there.st));
        EXPECT_EQ(lifted.run.timing.cycle, there.cycle);
        EXPECT_EQ(lifted.run.st.pc, start.st.pc);
    }
}

}  // namespace
}  // namespace korvo::vu1
