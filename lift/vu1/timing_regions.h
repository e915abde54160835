#pragma once
// Static timing regions: straight stretches of pairs without branches, program ends or
// special waits, timed when the program is lifted. Which stretches they are, the timing plan
// of one, and the guarded block that runs its pairs at fixed cycle offsets when the guard
// holds and otherwise falls through to the dynamically timed code of the same pairs.

#include "lift/vu1/stall_code.h"
#include "lift/vu1/emit_context.h"
#include "lift/vu1/successor_map.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::vu1 {

struct VuStaticRegion {
    std::vector<std::int32_t> issueCycles;        // per pair, its offset from the entry cycle t0
    std::map<std::int32_t, std::int32_t> needs;    // index read before any region write -> first read's offset
    std::map<std::int32_t, std::int32_t> readyAt;  // index written -> offset its last write is ready
    std::optional<std::uint32_t> horizon;          // latest completion offset; none without writes
    std::uint32_t cycles = 0;                      // last issue offset + 1
};

// A region is its pair PCs (two or more), filed under its first PC; regionEnd files its last
// PC to the first.
struct VuStaticRegions {
    std::map<std::uint32_t, std::vector<std::uint32_t>> regionByStart;
    std::map<std::uint32_t, std::uint32_t> regionEnd;
};

// Cuts each run at its barriers (branch pairs and their delay slots, E-bit pairs and their
// delay slots, pairs that use the divide unit, the EFU, WAITQ, WAITP or XGKICK); every
// remaining segment of two or more pairs is a region. For a selected program only.
VuStaticRegions selectVuStaticRegions(const std::vector<std::uint8_t>& image, const std::vector<VuRun>& runs);

// The plan of the pairs [first, last), read from ctx.image.
VuStaticRegion planVuStaticRegion(const VuEmitContext& ctx, const std::uint32_t* first, const std::uint32_t* last);

// Per region first PC: the indices its guard checks (needs not in satisfiedReads there).
VuGuardReads vuRegionGuardReads(const VuEmitContext& ctx, const VuStaticRegions& regions);

// Appends the block of the region whose pairs are pcs; pairStatements[n] holds the statement
// lines of pcs[n] as the pair emitter writes them, without timing lines.
void emitVuStaticRegion(const VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs,
                        const std::vector<std::vector<std::string>>& pairStatements,
                        std::vector<std::string>& lines);

// A region is quiet when its statements call no runtime timing service besides the clip,
// FCSET and flag-queue ones.
bool isVuQuietRegion(const std::vector<std::vector<std::string>>& pairStatements);
// The most flag pushes issued within any four cycles ending at a pushing pair; 0 without any.
std::uint32_t vuRegionFlagRoom(const VuStaticRegion& plan, const std::vector<std::vector<std::string>>& pairStatements);

}  // namespace korvo::vu1
