#include "lift/vu1/program_body.h"

#include "lift/vu1/emit_lower.h"
#include "lift/vu1/emit_upper.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/stall_code.h"
#include "lift/vu1/vu_decode.h"

#include <stdexcept>

namespace korvo::vu1 {

namespace {

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

// The pair at index i + 1 of the run: the delay slot of the branch or E-bit pair at i.
std::uint32_t delaySlotOf(const VuRun& run, std::size_t i) {
    if (i + 1 >= run.size()) throw std::out_of_range("vector");
    return run[i + 1];
}

void emitPairStatements(const VuEmitContext& ctx, const VuPair& pair, std::vector<std::string>& lines) {
    emitVuPair(ctx, pair.upper, pair.lower, pair.lower.word, pair.upper.iBit, pair.pc, lines);
}

// The dynamically timed copy of a non-branch pair: stall lines, statements, ready lines.
void emitTimedPair(VuEmitContext& ctx, const VuPair& pair, std::vector<std::string>& lines) {
    append(lines, emitVuStall(ctx, pair.pc));
    emitPairStatements(ctx, pair, lines);
    append(lines, emitVuReadyUpdate(ctx, pair.pc));
}

void emitRegionBlock(VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs, std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> statements(pcs.size());
    for (std::size_t n = 0; n < pcs.size(); ++n) emitPairStatements(ctx, readVuPair(*ctx.image, pcs[n]), statements[n]);
    emitVuStaticRegion(ctx, pcs, statements, lines);
}

void emitPlainPair(VuEmitContext& ctx, const VuBodyPlan& plan, const VuRun& run, std::size_t i,
                   std::vector<std::string>& lines) {
    const std::uint32_t p = run[i];
    const VuPair pair = readVuPair(plan.image, p);
    lines.push_back(formatString("    // %04x", p));
    emitTimedPair(ctx, pair, lines);
    if (const auto end = plan.regions.regionEnd.find(p); end != plan.regions.regionEnd.end())
        lines.push_back(formatString("rend_%04x:;", end->second));
    if (!pair.upper.eBit) return;
    const std::uint32_t d = delaySlotOf(run, i);
    emitVuLabel(plan.tables.labelPcs, lines, d);
    lines.push_back(formatString("    // %04x: delay slot for e-bit at %04x", d, p));
    emitTimedPair(ctx, readVuPair(plan.image, d), lines);
    lines.push_back(formatString("    c.st.pc = 0x%04x;", d + 8));
    lines.push_back("    goto done;");
}

void emitBranchPair(VuEmitContext& ctx, const VuBodyPlan& plan, const VuRun& run, std::size_t i,
                    const VuBranchSite& site, std::vector<std::string>& lines) {
    const std::uint32_t p = run[i];
    const VuPair pair = readVuPair(plan.image, p);
    lines.push_back(formatString("    // %04x: branch to %04x", p, site.target));
    append(lines, emitVuStall(ctx, p));

    std::string upperText;
    {
        const auto table = ctx.normalLanesByPc.find(p);
        const VuNormalLanesScope scope(table == ctx.normalLanesByPc.end() ? nullptr : &table->second);
        upperText = emitVuUpper(pair.upper);
    }
    if (!upperText.empty()) lines.push_back("    " + upperText);
    if (upperText.find("fmac<") != std::string::npos) lines.push_back(vuFlagCommitLine(ctx, p));

    lines.push_back(formatString("    taken_%04x = ", p) + site.condition + ";");
    const auto jump = plan.tables.registerJumps.find(p);
    if (jump != plan.tables.registerJumps.end()) {
        if (jump->second.op == VuLowerOp::JR)
            lines.push_back(formatString(
                "    jump_%04x = (static_cast<uint32_t>(static_cast<uint16_t>(brvi(%u))) * 8u) & 0x%04Xu;", p,
                jump->second.jumpReg, 0x3FFFu));
        else if (jump->second.linkReg != 0)
            lines.push_back(formatString("    vi[%u] = %u;", jump->second.linkReg, (p + 16) / 8));
    }
    append(lines, emitVuReadyUpdate(ctx, p));

    const std::uint32_t d = delaySlotOf(run, i);
    emitVuLabel(plan.tables.labelPcs, lines, d);
    lines.push_back(formatString("    // %04x: delay slot for %04x", d, p));
    emitTimedPair(ctx, readVuPair(plan.image, d), lines);

    if (jump != plan.tables.registerJumps.end() && jump->second.op == VuLowerOp::JR) {
        lines.push_back(formatString("    switch (jump_%04x) {", p));
        const std::set<std::uint32_t>* targets =
            vuProvenJrTargets(plan.flow.callGraph ? &*plan.flow.callGraph : nullptr, p);
        if (targets == nullptr) throwRuntimeError(formatString("unproven JR at %04x", p));
        for (std::uint32_t t : *targets) lines.push_back(formatString("    case 0x%04xu: goto loc_%04x;", t, t));
        // A value outside the proof leaves through the epilogue, which then reports it.
        lines.push_back(std::string("    default: ") + kVuJrFaultLocal + " = true; goto done;");
        lines.push_back("    }");
    } else {
        lines.push_back(formatString("    if (taken_%04x) { taken_%04x = false; goto loc_%04x; }", p, p, site.target));
    }
}

}  // namespace

void emitVuLabel(const std::set<std::uint32_t>& labelPcs, std::vector<std::string>& lines, std::uint32_t pc) {
    if (!labelPcs.count(pc)) return;
    lines.push_back(formatString("loc_%04x:;", pc));
    lines.push_back("    checkpoint();");
}

std::vector<std::string> vuBranchDeclarations(const VuControlTables& tables) {
    std::vector<std::string> lines;
    for (const auto& [pc, site] : tables.branchSites) {
        lines.push_back(formatString("    bool taken_%04x = false;", pc));
        const auto jump = tables.registerJumps.find(pc);
        if (jump != tables.registerJumps.end() && jump->second.op == VuLowerOp::JR)
            lines.push_back(formatString("    uint32_t jump_%04x = 0;", pc));
    }
    return lines;
}

bool vuHasJrDispatch(const VuControlTables& tables) {
    for (const auto& [pc, jump] : tables.registerJumps)
        if (jump.op == VuLowerOp::JR) return true;
    return false;
}

void emitVuBody(VuEmitContext& ctx, const VuBodyPlan& plan, std::vector<std::string>& lines) {
    const std::vector<std::uint32_t>& reachable = plan.flow.reachablePcs;
    if (!plan.tables.registerJumps.empty() || reachable.empty() || plan.entryPc != reachable.front())
        lines.push_back(formatString("    goto loc_%04x;", plan.entryPc));
    lines.push_back("");
    for (const VuRun& run : plan.runs) {
        for (std::size_t i = 0; i < run.size();) {
            const std::uint32_t p = run[i];
            emitVuLabel(plan.tables.labelPcs, lines, p);
            if (const auto region = plan.regions.regionByStart.find(p); region != plan.regions.regionByStart.end())
                emitRegionBlock(ctx, region->second, lines);
            if (const auto site = plan.tables.branchSites.find(p); site != plan.tables.branchSites.end()) {
                emitBranchPair(ctx, plan, run, i, site->second, lines);
                i += 2;
            } else {
                emitPlainPair(ctx, plan, run, i, lines);
                i += readVuPair(plan.image, p).upper.eBit ? 2 : 1;
            }
        }
    }
    lines.push_back("done:;");
}

}  // namespace korvo::vu1
