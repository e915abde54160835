#pragma once
// What the timing code needs of one program's emission: the emission context fields it
// reads and writes (the rest of the context belongs to the program emitter), the program's
// runs, and the successor map that its analyses search.

#include "lift/vu1/vu_effects.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#if __has_include("lift/vu1/emit_context.h") && __has_include("lift/vu1/successor_map.h")
// The program emitter's own context, runs and successor map: one definition of each name.
#include "lift/vu1/emit_context.h"
#include "lift/vu1/successor_map.h"
#else
namespace korvo::vu1 {

// One dynamically timed copy of a pair.
struct VuTimingEntry {
    std::uint32_t pc = 0;
    VuPairEffects effects;
};

// The fields the timing code reads and writes, in the emitter's order.
struct VuEmitContext {
    const std::vector<std::uint8_t>* image = nullptr;
    std::vector<VuTimingEntry> timingLog;
    // Per pair: ready-table indices certainly ready.
    std::map<std::uint32_t, std::set<std::int32_t>> satisfiedReads;
    // (pair, ready-table index) writes nothing observes.
    std::set<std::pair<std::uint32_t, std::int32_t>> deadReadyWrites;
    std::set<std::uint32_t> noHorizonPcs;
};

// Maximal stretches of reachablePcs in which each PC is 8 above the one before, in order.
using VuRun = std::vector<std::uint32_t>;

// Pair PC -> the PCs that can execute next, with two markers among them.
using Vu1SuccessorMap = std::map<std::uint32_t, std::set<std::uint32_t>>;
constexpr std::uint32_t kVu1ProgramEnd = 0xFFFFFFFF;    // the program ends after this pair
constexpr std::uint32_t kVu1AnySuccessor = 0xFFFFFFFE;  // control can continue at any pair

}  // namespace korvo::vu1
#endif
