/*
 * Writes the executable part of a generated function into one growing string. emitVuBody walks the
 * runs in order and, at a given pc, writes the label, then a region block where one starts, then
 * the dynamically timed copy of the pair. A branch or E-bit pair writes its delay slot too, so the
 * walk then steps over two pairs. The text relies on names declared ahead of it by the frame,
 * among them the taken_ and jump_ locals and the checkpoint lambda.
 */
#include "lift/vu1/program_body.h"

#include "lift/vu1/emit_lower.h"
#include "lift/vu1/emit_upper.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/stall_code.h"
#include "lift/vu1/vu_decode.h"

#include <stdexcept>

namespace korvo::vu1 {

namespace {

// The pair at index i + 1 of the run: the delay slot of the branch or E-bit pair at i.
std::uint32_t delaySlotOf(const VuRun& run, std::size_t i) {
    // The last pair of a run has no slot to return: a run of three pairs accepts i of 0 or 1 and
    // throws at 2.
    if (i + 1 >= run.size()) throw std::out_of_range("vector");
    return run[i + 1];
}

void emitPairStatements(const VuEmitContext& ctx, const VuPair& pair, std::vector<std::string>& lines) {
    emitVuPair(ctx, pair.upper, pair.lower, pair.lower.word, pair.upper.iBit, pair.pc, lines);
}

// The dynamically timed copy of a non-branch pair: stall lines, statements, ready lines.
void emitTimedPair(VuEmitContext& ctx, const VuPair& pair, std::string& text) {
    appendVuLines(text, emitVuStall(ctx, pair.pc));
    std::vector<std::string> statements;
    emitPairStatements(ctx, pair, statements);
    appendVuLines(text, statements);
    appendVuLines(text, emitVuReadyUpdate(ctx, pair.pc));
}

// The statements of the whole region are gathered first, statements[n] belonging to pcs[n],
// because emitVuStaticRegion takes them all in one call.
void emitRegionBlock(VuEmitContext& ctx, const std::vector<std::uint32_t>& pcs, std::string& text) {
    std::vector<std::vector<std::string>> statements(pcs.size());
    for (std::size_t n = 0; n < pcs.size(); ++n) emitPairStatements(ctx, readVuPair(*ctx.image, pcs[n]), statements[n]);
    std::vector<std::string> lines;
    emitVuStaticRegion(ctx, pcs, statements, lines);
    appendVuLines(text, lines);
}

void emitPlainPair(VuEmitContext& ctx, const VuBodyPlan& plan, const VuRun& run, std::size_t i, std::string& text) {
    const std::uint32_t p = run[i];
    const VuPair pair = readVuPair(plan.image, p);
    appendFormat(text, "    // %04x\n", p);
    emitTimedPair(ctx, pair, text);
    // The label follows p's timed copy, so a jump to it skips that copy. Its name comes from the
    // value stored for p, not from p.
    if (const auto end = plan.regions.regionEnd.find(p); end != plan.regions.regionEnd.end())
        appendFormat(text, "rend_%04x:;\n", end->second);
    if (!pair.upper.eBit) return;
    const std::uint32_t d = delaySlotOf(run, i);
    // The slot may be a jump target itself, and emitVuBody steps over it, so its label has to be
    // written here.
    emitVuLabel(plan.tables.labelPcs, text, d);
    appendFormat(text, "    // %04x: delay slot for e-bit at %04x\n", d, p);
    emitTimedPair(ctx, readVuPair(plan.image, d), text);
    appendFormat(text, "    c.st.pc = 0x%04x;\n", d + 8);
    text += "    goto done;\n";
}

// The decision is written before the delay slot and the jump after it. The slot may change a
// register that the condition or the jump address reads, so both are captured in locals first.
void emitBranchPair(VuEmitContext& ctx, const VuBodyPlan& plan, const VuRun& run, std::size_t i,
                    const VuBranchSite& site, std::string& text) {
    const std::uint32_t p = run[i];
    const VuPair pair = readVuPair(plan.image, p);
    appendFormat(text, "    // %04x: branch to %04x\n", p, site.target);
    appendVuLines(text, emitVuStall(ctx, p));

    std::string upperText;
    {
        // The inner braces end the scope's life once the upper text exists. A pc without an entry
        // gets null.
        const auto table = ctx.normalLanesByPc.find(p);
        const VuNormalLanesScope scope(table == ctx.normalLanesByPc.end() ? nullptr : &table->second);
        upperText = emitVuUpper(pair.upper);
    }
    if (!upperText.empty()) appendVuLine(text, "    " + upperText);
    // The emitted text itself decides this: without "fmac<" in it no flag commit is written, so
    // the spelling used by emitVuUpper matters here.
    if (upperText.find("fmac<") != std::string::npos) appendVuLine(text, vuFlagCommitLine(ctx, p));

    appendFormat(text, "    taken_%04x = ", p);
    text += site.condition;
    text += ";\n";
    const auto jump = plan.tables.registerJumps.find(p);
    if (jump != plan.tables.registerJumps.end()) {
        // A register counts pairs of 8 bytes: 0x0020 becomes address 0x0100, and 0x0800 wraps to 0
        // under the mask. A link value uses the same unit and names the pair after the slot, so a
        // branch at 0x0100 stores 0x0110 / 8 = 34.
        if (jump->second.op == VuLowerOp::JR)
            appendFormat(text,
                         "    jump_%04x = (static_cast<uint32_t>(static_cast<uint16_t>(brvi(%u))) * 8u) & 0x%04Xu;\n",
                         p, jump->second.jumpReg, 0x3FFFu);
        else if (jump->second.linkReg != 0)
            appendFormat(text, "    vi[%u] = %u;\n", jump->second.linkReg, (p + 16) / 8);
    }
    appendVuLines(text, emitVuReadyUpdate(ctx, p));

    const std::uint32_t d = delaySlotOf(run, i);
    emitVuLabel(plan.tables.labelPcs, text, d);
    appendFormat(text, "    // %04x: delay slot for %04x\n", d, p);
    emitTimedPair(ctx, readVuPair(plan.image, d), text);

    if (jump != plan.tables.registerJumps.end() && jump->second.op == VuLowerOp::JR) {
        appendFormat(text, "    switch (jump_%04x) {\n", p);
        const std::set<std::uint32_t>* targets =
            vuProvenJrTargets(plan.flow.callGraph ? &*plan.flow.callGraph : nullptr, p);
        // Without a proven target set the whole emission fails, since the cases below could not be
        // listed.
        if (targets == nullptr) throwRuntimeError(formatString("unproven JR at %04x", p));
        for (std::uint32_t t : *targets) appendFormat(text, "    case 0x%04xu: goto loc_%04x;\n", t, t);
        // A value outside the proof leaves through the epilogue, which then reports it.
        appendVuLine(text, std::string("    default: ") + kVuJrFaultLocal + " = true; goto done;");
        text += "    }\n";
    } else {
        // The flag is cleared before the jump, so code that later enters at the slot's own label
        // finds it false and falls through.
        appendFormat(text, "    if (taken_%04x) { taken_%04x = false; goto loc_%04x; }\n", p, p, site.target);
    }
}

}  // namespace

void emitVuLabel(const std::set<std::uint32_t>& labelPcs, std::string& text, std::uint32_t pc) {
    if (!labelPcs.count(pc)) return;
    appendFormat(text, "loc_%04x:;\n", pc);
    // Both a goto and a fall-through pass this call, so a loop through a label tests for a reset
    // on every turn.
    text += "    checkpoint();\n";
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

void emitVuBody(VuEmitContext& ctx, const VuBodyPlan& plan, std::string& text) {
    const std::vector<std::uint32_t>& reachable = plan.flow.reachablePcs;
    // Falling into the first run is enough only when the entry is the lowest reachable pc and
    // there are no register jumps.
    if (!plan.tables.registerJumps.empty() || reachable.empty() || plan.entryPc != reachable.front())
        appendFormat(text, "    goto loc_%04x;\n", plan.entryPc);
    text += "\n";
    for (const VuRun& run : plan.runs) {
        for (std::size_t i = 0; i < run.size();) {
            const std::uint32_t p = run[i];
            emitVuLabel(plan.tables.labelPcs, text, p);
            if (const auto region = plan.regions.regionByStart.find(p); region != plan.regions.regionByStart.end())
                emitRegionBlock(ctx, region->second, text);
            if (const auto site = plan.tables.branchSites.find(p); site != plan.tables.branchSites.end()) {
                emitBranchPair(ctx, plan, run, i, site->second, text);
                i += 2;
            } else {
                emitPlainPair(ctx, plan, run, i, text);
                i += readVuPair(plan.image, p).upper.eBit ? 2 : 1;
            }
        }
    }
    // The empty statement is needed because the frame's closing brace of the try block comes next.
    text += "done:;\n";
}

}  // namespace korvo::vu1
