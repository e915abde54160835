/*
 * Finds straight stretches of pairs whose timing can be fixed in advance, and writes each as a
 * guarded block with constant cycle offsets. Selection cuts the runs at barriers; the plan then
 * replays the ready-table rules from an entry cycle t0, giving issue offsets, the operands needed
 * from outside and the state left behind. The guard tests those outside needs, and the block sets
 * cyc, the ready table and the horizon from the plan. The same plan feeds vuRegionGuardReads, so
 * the analyses in stall_code know which indices a guard looks at.
 */
#include "lift/vu1/timing_regions.h"

#include "lift/vu1/lift_common.h"
#include "lift/vu1/vu_decode.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvo::vu1 {

namespace {

// These waits do not depend on the ready table alone, which is all that the plan models, so such
// pairs cannot be given a fixed offset.
constexpr std::uint32_t kBarrierFlags = kVuFlagFdiv | kVuFlagEfu | kVuFlagWaitQ | kVuFlagWaitP | kVuFlagKick;

bool containsAny(const std::vector<std::string>& lines, std::initializer_list<const char*> needles) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::any_of(needles.begin(), needles.end(),
                           [&](const char* needle) { return line.find(needle) != std::string::npos; });
    });
}

bool pushesFlags(const std::vector<std::string>& lines) { return containsAny(lines, {"flagsPush("}); }

// The guard's conditions, joined with " && "; "true" with none.
std::string regionGuard(const VuEmitContext& ctx, std::uint32_t firstPc, const VuStaticRegion& plan, bool quiet,
                        std::uint32_t flagRoom) {
    // An index satisfied at the first pair is ready at t0 already and needs no condition, as
    // offsets are never negative.
    const auto satisfied = ctx.satisfiedReads.find(firstPc);
    std::vector<std::pair<std::int32_t, std::int32_t>> checks;  // (offset, index)
    for (const auto& [index, offset] : plan.needs)
        if (satisfied == ctx.satisfiedReads.end() || satisfied->second.count(index) == 0)
            checks.emplace_back(offset, index);
    // Sorted by offset, then index, so the operands needed soonest are tested first.
    std::sort(checks.begin(), checks.end());
    std::vector<std::string> conditions;
    for (const auto& [offset, index] : checks) conditions.push_back(formatString("rdy[%d] <= t0 + %d", index, offset));
    // A quiet block makes fewer catchUp calls, so its guard also asks for quiet over the whole
    // length and, if flags are pushed, for room in the queue.
    if (quiet) {
        conditions.push_back(formatString("vl::LiftAccess::quietUntil(c, t0 + %d)", static_cast<int>(plan.cycles)));
        if (flagRoom > 0) conditions.push_back(formatString("vl::LiftAccess::flagRoom(fq, %du)", static_cast<int>(flagRoom)));
    }
    return conditions.empty() ? "true" : joinStrings(conditions, " && ");
}

}  // namespace

VuStaticRegions selectVuStaticRegions(const std::vector<std::uint8_t>& image, const std::vector<VuRun>& runs) {
    VuStaticRegions regions;
    for (const VuRun& run : runs) {
        std::set<std::uint32_t> barriers;
        for (std::size_t n = 0; n < run.size(); ++n) {
            const std::uint32_t pc = run[n];
            const VuPair pair = readVuPair(image, pc);
            const VuPairEffects e = vuPairEffects(pair.lower, pair.upper);
            // The delay slot is barred by its address, before the loop gets to it.
            if (isVuEmitterBranch(pair)) barriers.insert({pc, pc + 8});
            if (pair.upper.eBit) {
                barriers.insert(pc);
                if (n + 1 < run.size()) barriers.insert(run[n + 1]);
            }
            if (e.flags & kBarrierFlags) barriers.insert(pc);
        }
        std::vector<std::uint32_t> segment;
        const auto close = [&] {
            if (segment.size() >= 2) {
                // Must come before the move below, which takes the contents of segment. Single
                // pairs are dropped and stay dynamically timed.
                regions.regionEnd[segment.back()] = segment.front();
                regions.regionByStart[segment.front()] = std::move(segment);
            }
            segment.clear();
        };
        for (std::uint32_t pc : run) {
            if (barriers.count(pc) != 0)
                close();
            else
                segment.push_back(pc);
        }
        close();
    }
    return regions;
}

VuStaticRegion planVuStaticRegion(const VuEmitContext& ctx, const std::uint32_t* first, const std::uint32_t* last) {
    VuStaticRegion plan;
    std::int32_t prev = -1;
    VuPairEffects spare;
    for (const std::uint32_t* p = first; p != last; ++p) {
        const VuPairEffects& e = vuContextEffects(ctx, *p, spare);
        // Starting from prev = -1, the first pair issues at 0 and each later one at least a cycle
        // after its predecessor. If pair 0 writes index 5 with latency 4 and pair 1 reads it, the
        // offsets are 0 and 4 and cycles becomes 5.
        std::int32_t cyc = prev + 1;
        for (std::int32_t index : e.readIndices)
            if (const auto found = plan.readyAt.find(index); found != plan.readyAt.end())
                cyc = std::max(cyc, found->second);
        // Runs once cyc is final and before the pair's own writes are entered, so a pair that
        // reads and writes an index still records the need. Only the first read is kept: it has
        // the smallest offset, so later reads hold if it does.
        for (std::int32_t index : e.readIndices)
            if (plan.readyAt.count(index) == 0 && plan.needs.count(index) == 0) plan.needs[index] = cyc;
        for (const VuReadyWrite& w : e.writes)
            plan.readyAt[static_cast<std::int32_t>(w.index)] = cyc + static_cast<std::int32_t>(w.latency);
        if (!e.writes.empty())
            plan.horizon = std::max(plan.horizon.value_or(0), static_cast<std::uint32_t>(cyc) + e.maxLatency);
        plan.issueCycles.push_back(cyc);
        prev = cyc;
    }
    plan.cycles = static_cast<std::uint32_t>(prev + 1);
    return plan;
}

VuGuardReads vuRegionGuardReads(const VuEmitContext& ctx, const VuStaticRegions& regions) {
    VuGuardReads reads;
    for (const auto& [start, pcs] : regions.regionByStart) {
        const VuStaticRegion plan = planVuStaticRegion(ctx, pcs.data(), pcs.data() + pcs.size());
        // While satisfiedReads is still empty, this lists every need, which suits the consulted
        // argument of analyseVuSatisfiedReads.
        const auto satisfied = ctx.satisfiedReads.find(start);
        for (const auto& [index, offset] : plan.needs)
            if (satisfied == ctx.satisfiedReads.end() || satisfied->second.count(index) == 0)
                reads[start].insert(index);
    }
    return reads;
}

bool isVuQuietRegion(const std::vector<std::vector<std::string>>& pairStatements) {
    static const std::set<std::string> kQuietCalls = {"", "clipAt", "fcsetAt", "flagsPush", "flagsSync"};
    static const std::string kAccess = "LiftAccess::";
    for (const std::vector<std::string>& lines : pairStatements) {
        for (const std::string& line : lines) {
            // Goes through each occurrence in the line, since one disallowed call is enough to
            // make the region not quiet.
            for (std::size_t at = line.find(kAccess); at != std::string::npos; at = line.find(kAccess, at + 1)) {
                std::size_t end = at + kAccess.size();
                while (end < line.size() &&
                       (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_'))
                    ++end;
                if (kQuietCalls.count(line.substr(at + kAccess.size(), end - at - kAccess.size())) == 0) return false;
            }
        }
    }
    return true;
}

std::uint32_t vuRegionFlagRoom(const VuStaticRegion& plan, const std::vector<std::vector<std::string>>& pairStatements) {
    std::vector<std::int32_t> pushes;
    for (std::size_t n = 0; n < pairStatements.size() && n < plan.issueCycles.size(); ++n)
        if (pushesFlags(pairStatements[n])) pushes.push_back(plan.issueCycles[n]);
    std::uint32_t room = 0;
    for (std::int32_t o : pushes) {
        // The window is the pushing cycle and the three before it: pushes at 0, 1 and 5 give 2, as
        // 5 only sees cycles 2 to 5. A pair counts once, however many pushes it holds.
        const auto within = std::count_if(pushes.begin(), pushes.end(), [o](std::int32_t x) { return x > o - 4 && x <= o; });
        room = std::max(room, static_cast<std::uint32_t>(within));
    }
    return room;
}

void emitVuStaticRegion(const VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs,
                        const std::vector<std::vector<std::string>>& pairStatements,
                        std::vector<std::string>& lines) {
    if (pcs.empty() || pairStatements.size() != pcs.size())
        throw std::invalid_argument("a static region needs its pairs and one statement list for each");
    const VuStaticRegion plan = planVuStaticRegion(ctx, pcs.data(), pcs.data() + pcs.size());
    // One value decides both the guard and the choice of catchUp calls below; the two must agree.
    const bool quiet = isVuQuietRegion(pairStatements);
    const std::uint32_t first = pcs.front();
    const int cycles = static_cast<int>(plan.cycles);
    lines.push_back(formatString("    // static region %04x-%04x: %zu pairs, %d cycles", first, pcs.back(), pcs.size(),
                                 cycles) +
                    (quiet ? ", quiet" : ""));
    // t0 keeps the entry cycle while cyc moves, and both braces opened here and in the next line
    // are closed at the end.
    lines.push_back("    { const uint64_t t0 = cyc;");
    lines.push_back("    if (" + regionGuard(ctx, first, plan, quiet, vuRegionFlagRoom(plan, pairStatements)) + ") {");
    lines.push_back("    uint64_t synced = t0;");
    VuPairEffects spare;
    for (std::size_t n = 0; n < pcs.size(); ++n) {
        const VuPairEffects& e = vuContextEffects(ctx, pcs[n], spare);
        const std::vector<std::string>& statements = pairStatements[n];
        lines.push_back(formatString("    // %04x @+%d", pcs[n], plan.issueCycles[n]));
        lines.push_back(formatString("    cyc = t0 + %d;", plan.issueCycles[n]));
        // In a quiet region c.st.mac, flagsPush and flagsSync do not call for a catchUp; otherwise
        // any LiftAccess call does. The line goes after cyc is set and before the statements, so
        // they run with the state caught up to their issue cycle.
        const bool syncs = quiet ? containsAny(statements, {"vl::sq", "vl::isw", "clipAt", "fcsetAt", "c.st.clip",
                                                            "c.st.q", "c.st.p", "c.st.status"})
                                 : containsAny(statements, {"c.st.q", "c.st.p", "c.st.clip", "c.st.mac", "c.st.status",
                                                            "LiftAccess::", "vl::sq", "vl::isw", "flagsPush",
                                                            "flagsSync"});
        if (syncs) lines.push_back("    vl::LiftAccess::catchUp(c, synced, cyc);");
        if (vuPairKeepsOldVi(e)) lines.push_back(vuSaveOldViLine(e));
        lines.insert(lines.end(), statements.begin(), statements.end());
        lines.push_back(vuBranchViewLine(e));
    }
    lines.push_back(formatString("    cyc = t0 + %d;", cycles));
    // Each index is stored once with its last ready offset; stores in between are not needed,
    // because the plan already allowed for them.
    if (!plan.readyAt.empty()) {
        std::vector<std::string> terms;
        for (const auto& [index, offset] : plan.readyAt) terms.push_back(formatString("rdy[%d] = t0 + %d;", index, offset));
        lines.push_back("    " + joinStrings(terms, " "));
    }
    if (plan.horizon) {
        const int horizon = static_cast<int>(*plan.horizon);
        lines.push_back(formatString("    if (t0 + %d > hz) hz = t0 + %d;", horizon, horizon));
    }
    // Unconditional, so that pairs since the last catchUp are accounted for before control leaves
    // the block.
    lines.push_back("    vl::LiftAccess::catchUp(c, synced, cyc);");
    // Jumps over the dynamic code of the same pairs; a failed guard falls into it instead. The
    // caller has to place the label, named after the region's first PC.
    lines.push_back(formatString("    goto rend_%04x;", first));
    lines.push_back("    } }");
}

}  // namespace korvo::vu1
