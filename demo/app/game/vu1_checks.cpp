// Runs every registered lifted VU1 function once from the fixed initial state (vu1_run.h). The
// recorded program a function stands for is the one with its entry PC whose microcode matches
// every footprint row of the function, as the runtime would match them.

#include "game/lift_checks.h"
#include "game/vu1_run.h"

#include "runtime/ps2_vu1_lift.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace korvo::game {
namespace {

// The rows of every registered table, copied while the registry is locked.
std::vector<vl::Registration> registeredRows() {
    std::vector<vl::Registration> rows;
    const std::lock_guard<std::mutex> lock(vl::registryMutex());
    for (const vl::RegisteredTable& table : vl::registry())
        rows.insert(rows.end(), table.rows, table.rows + table.count);
    return rows;
}

// The recorded program whose microcode, alone in micro memory, every row of the function
// matches; null when there is none.
const LiftDigest* recordedProgram(const std::vector<const vl::Registration*>& rows) {
    std::vector<std::uint8_t> micro(vl::kMicroMemorySize);
    for (const LiftDigest* recorded : liftDigestsOf("vu1")) {
        if (recorded->entryPc != rows.front()->entryPc || !recorded->image ||
            recorded->imageBase > vl::kMicroMemorySize ||
            recorded->imageSize > vl::kMicroMemorySize - recorded->imageBase)
            continue;
        std::fill(micro.begin(), micro.end(), 0);
        std::memcpy(micro.data() + recorded->imageBase, recorded->image, recorded->imageSize);
        const bool matches = std::all_of(rows.begin(), rows.end(), [&](const vl::Registration* row) {
            std::uint64_t hash = 0;
            return vl::footprintHash(*row, micro.data(), hash) && hash == row->hash;
        });
        if (matches) return recorded;
    }
    return nullptr;
}

std::string entryText(std::uint32_t entryPc) {
    char text[24];
    std::snprintf(text, sizeof text, "entry 0x%04x", entryPc);
    return text;
}

}  // namespace

std::vector<LiftRun> runVu1Programs() {
    const std::vector<vl::Registration> rows = registeredRows();
    std::vector<vl::LiftedFunction> seen;
    std::vector<LiftRun> runs;
    std::vector<std::uint8_t> memory(vl::kDataMemorySize);
    for (const vl::Registration& row : rows) {
        if (row.function == nullptr || row.observedImage) continue;
        if (std::find(seen.begin(), seen.end(), row.function) != seen.end()) continue;
        seen.push_back(row.function);
        // A function may have a plain row and a run row: all of them describe its microcode.
        std::vector<const vl::Registration*> own;
        for (const vl::Registration& other : rows)
            if (other.function == row.function && !other.observedImage) own.push_back(&other);

        LiftRun run{"vu1", "", 0, {}, entryText(row.entryPc)};
        if (const LiftDigest* recorded = recordedProgram(own)) run.name = recorded->name;

        vl::Run c;
        vu1InitialState(c.st, memory.data());
        c.mem = memory.data();
        c.timing.cycle = kVu1RunCycle;
        try {
            row.function(c);
        } catch (const vl::ResetCanceled&) {
            run.problem = "it stopped for a reset nobody requested";
        } catch (const std::exception& e) {
            run.problem = std::string("it failed: ") + e.what();
        }
        if (c.declined && run.problem.empty()) run.problem = "it declined to run: the runtime refused its timing table";
        run.digest = vu1RunDigest(c.st, memory.data(), c.timing.cycle, c.timing.kicks);
        runs.push_back(run);
    }
    return runs;
}

}  // namespace korvo::game
