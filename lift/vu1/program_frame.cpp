// The frame of a lifted program's function: the timing table the runtime validates, the
// registers copied into locals, the reset checkpoint, the body inside a try block, and the
// epilogue that stores the registers back however the body was left.

#include "lift/vu1/program_emitter.h"

#include "lift/vu1/emit_context.h"
#include "lift/vu1/flag_observability.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/normal_lanes.h"
#include "lift/vu1/program_body.h"
#include "lift/vu1/stall_code.h"
#include "lift/vu1/successor_map.h"
#include "lift/vu1/timing_regions.h"
#include "lift/vu1/timing_rows.h"

#include <algorithm>

namespace korvo::vu1 {

namespace {

constexpr const char* kTimingPlaceholder = "@@TIMING_TABLE@@";

constexpr const char* kCommitLocalFlags =
    "if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }";

void appendHeadRegisters(bool flagQueueMode, std::vector<std::string>& lines, const std::string& functionName) {
    lines.push_back("void " + functionName + "(vl::Run &c)");
    lines.push_back("{");
    lines.push_back("    using namespace vl;");
    lines.push_back(kTimingPlaceholder);
    lines.push_back("    vl::checkReset(c);");
    lines.push_back("    alignas(16) V vf[32];");
    lines.push_back("    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);");
    lines.push_back("    int32_t vi[16];");
    lines.push_back("    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];");
    lines.push_back("    V acc = _mm_loadu_ps(c.st.acc);");
    lines.push_back("    V shadow_vf = _mm_setzero_ps();");
    lines.push_back("    float i_reg = c.st.i;");
    lines.push_back("    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };");
    if (!flagQueueMode) lines.push_back("    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;");
    lines.push_back("    uint8_t *mem = c.mem;");
    lines.push_back("    uint64_t *rdy = vl::LiftAccess::readyTable(c);");
    lines.push_back("    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;");
}

void appendHeadControl(const VuEmitContext& ctx, const VuControlTables& tables, std::vector<std::string>& lines) {
    if (!ctx.unobservedFlagPcs.empty())
        lines.push_back("    uint32_t stk = 0; // sticky bits of FMAC results nothing can observe (DW5 025)");
    lines.push_back("    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;");
    lines.push_back(
        "    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };");
    const std::vector<std::string> declarations = vuBranchDeclarations(tables);
    lines.insert(lines.end(), declarations.begin(), declarations.end());
    lines.push_back("    auto checkpoint = [&] { if (!vl::resetRequested()) return;");
    lines.push_back("        for (int n = 1; n < 32; ++n) _mm_storeu_ps(c.st.vf[n], vf[n]);");
    lines.push_back("        for (int n = 1; n < 16; ++n) c.st.vi[n] = vi[n];");
    lines.push_back("        _mm_storeu_ps(c.st.acc, acc);");
    lines.push_back(ctx.flagQueueMode ? "        vl::LiftAccess::flagsLeave(c, fq, cyc);"
                                      : std::string("        ") + kCommitLocalFlags);
    lines.push_back(
        "        c.st.i = i_reg; vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal); throw vl::ResetCanceled{}; };");
    lines.push_back("    bool resetCanceled = false;");
    if (vuHasJrDispatch(tables)) lines.push_back(std::string("    bool ") + kVuJrFaultLocal + " = false;");
    lines.push_back("    try {");
}

void appendEpilogue(const VuEmitContext& ctx, const VuControlTables& tables, std::vector<std::string>& lines) {
    lines.push_back("    } catch (const vl::ResetCanceled &) { resetCanceled = true; }");
    if (ctx.flagQueueMode) lines.push_back("    vl::LiftAccess::flagsLeave(c, fq, cyc);");
    lines.push_back("    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);");
    lines.push_back("    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);");
    lines.push_back("    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;");
    lines.push_back("    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];");
    lines.push_back("    c.st.vi[0] = 0;");
    lines.push_back("    _mm_storeu_ps(c.st.acc, acc);");
    lines.push_back("    c.st.i = i_reg;");
    if (!ctx.flagQueueMode) lines.push_back(std::string("    ") + kCommitLocalFlags);
    lines.push_back("    if (resetCanceled) throw vl::ResetCanceled{};");
    if (vuHasJrDispatch(tables))
        lines.push_back(std::string("    if (") + kVuJrFaultLocal + ") throw std::logic_error(\"" + kVuJrFaultMessage +
                        "\");");
    lines.push_back("}");
}

std::vector<std::string> timingTableBlock(const VuEmitContext& ctx, const std::string& functionName) {
    std::vector<std::string> pcs, rows;
    for (const VuTimingEntry& entry : ctx.timingLog) {
        pcs.push_back(formatString("0x%04x", entry.pc));
        rows.push_back("        " + formatVuTimingRow(entry.effects));
    }
    return {"    static const uint16_t kPcs[] = {" + joinStrings(pcs, ", ") + "};",
            "    static const VuLiftTiming kTiming[] = {",
            joinStrings(rows, ",\n"),
            "    };",
            "    static std::atomic<int> s_timingState{0};",
            formatString("    if (!vl::LiftAccess::validate(c, kTiming, kPcs, %zuu, s_timingState, ", ctx.timingLog.size()) +
                "\"" + functionName + "\")) { c.declined = true; return; }"};
}

}  // namespace

std::string emitVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected, const Vu1Flow& flow) {
    return emitVu1Program(image, entryPc, functionName, selected, flow, VuEmitOptions{});
}

std::string emitVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected, const Vu1Flow& flow,
                           const VuEmitOptions& options) {
    const std::vector<std::uint32_t>& reachable = flow.reachablePcs;
    const NativeCallGraph* callGraph = flow.callGraph ? &*flow.callGraph : nullptr;

    VuEmitContext ctx;
    ctx.image = &image;
    ctx.flagQueueMode = vuFlagQueueMode(image, reachable);
    const VuControlTables tables = buildVuControlTables(image, entryPc, flow);
    const std::vector<VuRun> runs = formVuRuns(reachable);
    fillVuPairEffects(ctx, reachable);
    const VuStaticRegions regions = selected ? selectVuStaticRegions(image, runs) : VuStaticRegions{};
    if (options.trimTiming) {
        // Before the analysis the guards read every need: those are the indices it must keep.
        const VuGuardReads guardNeeds = vuRegionGuardReads(ctx, regions);
        analyseVuSatisfiedReads(ctx, runs, tables.labelPcs, &guardNeeds);
    }
    ctx.normalLanesByPc = vuNormalLanesByPc(image, runs, tables.labelPcs, VuNormalLanesKept::upperOperands);

    std::vector<std::string> lines;
    appendHeadRegisters(ctx.flagQueueMode, lines, functionName);
    const Vu1SuccessorMap successors = buildVu1SuccessorMap(image, reachable, callGraph);
    if (ctx.flagQueueMode) {
        ctx.unobservedFlagPcs = vuUnobservedFlagPcs(vuFlagRecords(image, reachable), successors);
        lines.push_back("    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);");
    }
    appendHeadControl(ctx, tables, lines);

    if (options.trimTiming) {
        analyseVuDeadReadyWrites(ctx, reachable, successors, vuRegionGuardReads(ctx, regions));
        analyseVuHorizonPcs(ctx, reachable, successors);
    }

    emitVuBody(ctx, VuBodyPlan{image, entryPc, flow, tables, runs, regions}, lines);
    appendEpilogue(ctx, tables, lines);

    const auto placeholder = std::find(lines.begin(), lines.end(), kTimingPlaceholder);
    const std::vector<std::string> block = timingTableBlock(ctx, functionName);
    lines.insert(lines.erase(placeholder), block.begin(), block.end());
    return joinStrings(lines, "\n");
}

std::string liftVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected) {
    const Vu1Flow flow = discoverVu1Flow(image, entryPc);
    return emitVu1Program(image, entryPc, functionName, selected, flow);
}

}  // namespace korvo::vu1
