/*
 * Generates the C++ lines that time one pair at run time and works out beforehand which of them
 * can be dropped. A pair's effects come from ctx.pairEffects or, failing that, from the image, and
 * drive both the stall lines before it and the update lines after it. The analyses reach the two
 * emitters through ctx: satisfiedReads removes operand checks, deadReadyWrites removes ready-table
 * stores and noHorizonPcs removes horizon lines. satisfiedReads has to be final before the
 * dead-write analysis and before stall lines are written, because a store is judged dead by the
 * checks that remain.
 */
#include "lift/vu1/stall_code.h"

#include "lift/vu1/lift_common.h"

#include <algorithm>
#include <bitset>
#include <deque>
#include <stdexcept>

namespace korvo::vu1 {

namespace {

bool hasFlag(const VuPairEffects& e, std::uint32_t flag) { return (e.flags & flag) != 0; }

using ReadySet = std::bitset<kReadyTableSize>;

// Indices outside the table take no part in the liveness sets; the final test of the dead-write
// analysis skips them too, so their stores are kept.
void addIndex(ReadySet& set, std::int32_t index) {
    if (index >= 0 && static_cast<std::uint32_t>(index) < kReadyTableSize) set.set(static_cast<std::size_t>(index));
}

// Each reachable pair's effects for a whole-program analysis: from the context's table where
// it holds them, else read from the image into read.
using EffectsTable = std::map<std::uint32_t, const VuPairEffects*>;
EffectsTable effectsByPc(const VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs,
                         std::deque<VuPairEffects>& read) {
    // The pointers stay valid because neither a map nor a deque moves its elements when more are
    // added; a vector for read would leave them dangling. The caller must keep read alive as long
    // as the result.
    EffectsTable effects;
    for (std::uint32_t pc : pcs) {
        const auto found = ctx.pairEffects.find(pc);
        effects.emplace(pc, found != ctx.pairEffects.end() ? &found->second
                                                           : &read.emplace_back(readVuPairEffects(*ctx.image, pc)));
    }
    return effects;
}

// The two markers are the highest values, so one comparison covers both.
bool isMarker(std::uint32_t successor) { return successor >= kVu1AnySuccessor; }

// The successors of a reachable pair; a pair the map does not know may continue anywhere.
const std::set<std::uint32_t>& successorsOf(const Vu1SuccessorMap& successors, std::uint32_t pc) {
    static const std::set<std::uint32_t> kAnywhere = {kVu1AnySuccessor};
    const auto found = successors.find(pc);
    return found == successors.end() ? kAnywhere : found->second;
}

}  // namespace

VuPairEffects readVuPairEffects(const std::vector<std::uint8_t>& image, std::uint32_t pc) {
    const VuPair pair = readVuPair(image, pc);
    return vuPairEffects(pair.lower, pair.upper);
}

void fillVuPairEffects(VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs) {
    for (std::uint32_t pc : pcs) {
        try {
            ctx.pairEffects.emplace(pc, readVuPairEffects(*ctx.image, pc));
        } catch (const std::runtime_error&) {
            // Left out: the stage that first needs this pair reads it again and fails there.
        }
    }
}

// The result may refer to spare, so it holds only until the next call with the same spare.
const VuPairEffects& vuContextEffects(const VuEmitContext& ctx, std::uint32_t pc, VuPairEffects& spare) {
    const auto found = ctx.pairEffects.find(pc);
    if (found != ctx.pairEffects.end()) return found->second;
    spare = readVuPairEffects(*ctx.image, pc);
    return spare;
}

// A firstViWrite of 0 counts as nothing to save, whatever the flag says.
bool vuPairKeepsOldVi(const VuPairEffects& e) {
    return e.firstViWrite != 0 && hasFlag(e, kVuFlagBranchReadsOldVi);
}

std::string vuSaveOldViLine(const VuPairEffects& e) { return formatString("    ov = vi[%u];", e.firstViWrite); }

// bbVal takes the ov that vuSaveOldViLine stored, so both lines must hang on the same condition.
// Other pairs still clear bbValid, or the view left by an earlier pair would stay in force.
std::string vuBranchViewLine(const VuPairEffects& e) {
    return vuPairKeepsOldVi(e) ? formatString("    bbValid = true; bbReg = %u; bbVal = ov;", e.firstViWrite)
                               : "    bbValid = false;";
}

std::vector<std::string> emitVuStall(VuEmitContext& ctx, std::uint32_t pc) {
    VuPairEffects spare;
    const VuPairEffects& e = vuContextEffects(ctx, pc, spare);
    // Logged on each call, so a pair emitted twice appears twice, and a pair rejected below for
    // the EFU is already in the log.
    ctx.timingLog.push_back({pc, e});
    const auto known = ctx.satisfiedReads.find(pc);
    std::string wait = "    { uint64_t r_ = cyc;";
    bool waits = false;
    // r_ starts at cyc and climbs to the latest ready cycle among the operands still to check:
    // with cyc = 10, rdy[3] = 12 and rdy[7] = 9 it ends at 12. When every index is satisfied, no
    // wait line is written.
    for (std::int32_t index : e.readIndices) {
        if (known != ctx.satisfiedReads.end() && known->second.count(index) != 0) continue;
        appendFormat(wait, " r_ = rdy[%d] > r_ ? rdy[%d] : r_;", index, index);
        waits = true;
    }
    std::vector<std::string> lines;
    if (waits) lines.push_back(wait + " if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }");
    if (hasFlag(e, kVuFlagFdiv) || hasFlag(e, kVuFlagWaitQ)) lines.push_back("    vl::LiftAccess::fdivWait(c, cyc);");
    if (hasFlag(e, kVuFlagEfu) || hasFlag(e, kVuFlagWaitP))
        throwRuntimeError(formatString("EFU timing at %04x is not supported by the lifter", pc));
    if (hasFlag(e, kVuFlagKick)) lines.push_back("    vl::LiftAccess::kickWait(c, cyc);");
    if (vuPairKeepsOldVi(e)) lines.push_back(vuSaveOldViLine(e));
    return lines;
}

std::vector<std::string> emitVuReadyUpdate(const VuEmitContext& ctx, std::uint32_t pc) {
    VuPairEffects spare;
    const VuPairEffects& e = vuContextEffects(ctx, pc, spare);
    std::string updates;
    // cyc is still the pair's issue cycle in these lines, because the tick comes last; a tick
    // ahead of them would count the latencies from a later cycle.
    for (const VuReadyWrite& w : e.writes) {
        const auto index = static_cast<std::int32_t>(w.index);
        if (ctx.deadReadyWrites.count({pc, index}) != 0) continue;
        updates += updates.empty() ? "    " : " ";
        appendFormat(updates, "rdy[%d] = cyc + %u;", index, w.latency);
    }
    std::vector<std::string> lines;
    if (!updates.empty()) lines.push_back(std::move(updates));
    // Tests the pair's writes and not updates: a store that is dead in the ready table still has a
    // completion that the horizon must include.
    if (!e.writes.empty() && ctx.noHorizonPcs.count(pc) == 0)
        lines.push_back(formatString("    if (cyc + %u > hz) hz = cyc + %u;", e.maxLatency, e.maxLatency));
    lines.push_back(vuBranchViewLine(e));
    lines.push_back("    vl::LiftAccess::tick(c, cyc);");
    return lines;
}

void analyseVuSatisfiedReads(VuEmitContext& ctx, const std::vector<VuRun>& runs,
                             const std::set<std::uint32_t>& labelPcs, const VuGuardReads* consulted) {
    struct Pending {
        std::uint32_t step;
        std::uint32_t latency;
    };
    VuPairEffects spare;
    for (const VuRun& run : runs) {
        // Distance is counted in pairs, not cycles. A pair takes at least one cycle and stalls
        // only add to that, so a write of latency 4 at step 3 is ready by step 7.
        std::map<std::int32_t, Pending> pending;
        std::uint32_t step = 0;
        std::uint32_t eBitSlot = kVu1ProgramEnd;  // no PC is this
        for (std::uint32_t pc : run) {
            // A jump to the label skips the writes before it, so they prove nothing from here on.
            if (labelPcs.count(pc) != 0) pending.clear();
            const VuPairEffects& e = vuContextEffects(ctx, pc, spare);
            const std::set<std::int32_t>* guard = nullptr;
            if (consulted != nullptr)
                if (const auto found = consulted->find(pc); found != consulted->end()) guard = &found->second;
            const auto isConsulted = [&](std::int32_t index) {
                // The binary search needs readIndices in ascending order.
                return consulted == nullptr || std::binary_search(e.readIndices.begin(), e.readIndices.end(), index) ||
                       (guard != nullptr && guard->count(index) != 0);
            };
            // Recorded before the pair's own writes enter pending, because its operands are
            // checked first.
            std::set<std::int32_t>& ready = ctx.satisfiedReads[pc];
            for (const auto& [index, write] : pending)
                if (step - write.step >= write.latency && isConsulted(index)) ready.insert(ready.end(), index);
            // A newer write replaces the older one, so an index that was ready has to wait out the
            // new latency.
            for (const VuReadyWrite& w : e.writes) pending[static_cast<std::int32_t>(w.index)] = {step, w.latency};
            // The pair after the E bit still runs, so pending is dropped only once that slot has
            // been handled.
            if (readVuWord(*ctx.image, pc + 4) & kVuUpperEBit) eBitSlot = pc + 8;
            if (pc == eBitSlot) pending.clear();
            ++step;
        }
    }
}

void analyseVuDeadReadyWrites(VuEmitContext& ctx, const std::vector<std::uint32_t>& reachablePcs,
                              const Vu1SuccessorMap& successors, const VuGuardReads& guardReads) {
    // Backward liveness of ready-table indices: an index is live before a pair when the pair
    // checks it, or when it is live after the pair and the pair does not replace it. A write
    // is dead when its index is live after none of its pair's successors.
    std::deque<VuPairEffects> read;
    const EffectsTable effects = effectsByPc(ctx, reachablePcs, read);
    std::map<std::uint32_t, ReadySet> checks, writes, liveIn;
    for (const auto& [pc, e] : effects) {
        const auto satisfied = ctx.satisfiedReads.find(pc);
        for (std::int32_t index : e->readIndices)
            if (satisfied == ctx.satisfiedReads.end() || satisfied->second.count(index) == 0)
                addIndex(checks[pc], index);
        if (const auto guard = guardReads.find(pc); guard != guardReads.end())
            for (std::int32_t index : guard->second)
                if (satisfied == ctx.satisfiedReads.end() || satisfied->second.count(index) == 0)
                    addIndex(checks[pc], index);
        for (const VuReadyWrite& w : e->writes) addIndex(writes[pc], static_cast<std::int32_t>(w.index));
        // Gives every reachable pair an entry, so that a miss in liveOut can only mean a successor
        // outside the analysed set.
        liveIn[pc] = checks[pc];
    }
    const auto liveOut = [&](std::uint32_t pc) {
        ReadySet live;
        for (std::uint32_t s : successorsOf(successors, pc)) {
            // With an unknown continuation all indices count as live and no store is dropped; the
            // program end adds none.
            if (s == kVu1AnySuccessor) return ReadySet{}.set();
            if (s == kVu1ProgramEnd) continue;
            const auto found = liveIn.find(s);
            if (found == liveIn.end()) return ReadySet{}.set();
            live |= found->second;
        }
        return live;
    };
    // The sets only grow, so the loop ends. Taking the highest PC first carries liveness back
    // through straight code in one pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
            const std::uint32_t pc = it->first;
            const ReadySet next = checks[pc] | (liveOut(pc) & ~writes[pc]);
            if (next != liveIn[pc]) {
                liveIn[pc] = next;
                changed = true;
            }
        }
    }
    for (const auto& [pc, e] : effects) {
        const ReadySet live = liveOut(pc);
        // If a pair writes index 5 and its only successor writes 5 again without checking it, 5 is
        // not live here and the first store goes.
        for (const VuReadyWrite& w : e->writes)
            if (w.index < kReadyTableSize && !live.test(w.index))
                ctx.deadReadyWrites.insert({pc, static_cast<std::int32_t>(w.index)});
    }
}

void analyseVuHorizonPcs(VuEmitContext& ctx, const std::vector<std::uint32_t>& reachablePcs,
                         const Vu1SuccessorMap& successors) {
    // A pair p with writes needs its horizon line unless every path from it meets, d pairs
    // later (d counted up to H = p's largest latency), a pair whose own horizon reaches at
    // least as far (d + its largest latency >= H) before a marker. open[q][d] says whether
    // such a path from q at distance d can reach a marker; it depends on H only, so it is
    // worked out once for each H that occurs.
    std::deque<VuPairEffects> read;
    const EffectsTable effects = effectsByPc(ctx, reachablePcs, read);
    std::set<std::uint32_t> latencies;
    for (const auto& [pc, e] : effects)
        if (!e->writes.empty()) latencies.insert(e->maxLatency);
    for (std::uint32_t h : latencies) {
        // Distances beyond H are folded into the last column, where any pair with writes reaches
        // far enough. The minimum of 1 keeps column 1 present when H is 0.
        const std::uint32_t depth = std::max(h, 1u);
        std::map<std::uint32_t, std::vector<bool>> open;
        for (const auto& [pc, e] : effects) open[pc].assign(depth + 1, false);
        const auto reachesMarker = [&](std::uint32_t pc, std::uint32_t d) {
            for (std::uint32_t s : successorsOf(successors, pc)) {
                const auto found = open.find(s);
                if (isMarker(s) || found == open.end() || found->second[d]) return true;
            }
            return false;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
                const auto& [pc, e] = *it;
                for (std::uint32_t d = 1; d <= depth; ++d) {
                    if (open[pc][d]) continue;
                    // With H = 6, a pair of latency 4 covers at d = 2 (2 + 4 >= 6) but not at d =
                    // 1 (5 < 6), where the search goes on through it.
                    if (!e->writes.empty() && d + e->maxLatency >= h) continue;
                    if (reachesMarker(pc, std::min(d + 1, depth))) {
                        open[pc][d] = true;
                        changed = true;
                    }
                }
            }
        }
        // The covering pair may lose its own line as well; a still later pair then covers both,
        // since completion never falls along the chain.
        for (const auto& [pc, e] : effects)
            if (!e->writes.empty() && e->maxLatency == h && !reachesMarker(pc, 1)) ctx.noHorizonPcs.insert(pc);
    }
}

}  // namespace korvo::vu1
