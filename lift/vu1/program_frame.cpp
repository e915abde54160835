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

namespace korvo::vu1 {

namespace {

// Room reserved for a function's text per reachable pair, and for eight more for the frame:
// above what a pair takes with its timing row on average, so the text is seldom moved while it
// grows.
constexpr std::size_t kTextBytesPerPair = 1024;

constexpr const char* kCommitLocalFlags =
    "if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }";

// The head up to the timing table, which follows it once the body has logged every timed pair.
void appendSignature(std::string& text, const std::string& functionName) {
    text += "void " + functionName + "(vl::Run &c)\n";
    text += "{\n";
    text += "    using namespace vl;\n";
}

void appendHeadRegisters(bool flagQueueMode, std::string& text) {
    text += "    vl::checkReset(c);\n";
    text += "    alignas(16) V vf[32];\n";
    text += "    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);\n";
    text += "    int32_t vi[16];\n";
    text += "    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];\n";
    text += "    V acc = _mm_loadu_ps(c.st.acc);\n";
    text += "    V shadow_vf = _mm_setzero_ps();\n";
    text += "    float i_reg = c.st.i;\n";
    text += "    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };\n";
    if (!flagQueueMode) text += "    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;\n";
    text += "    uint8_t *mem = c.mem;\n";
    text += "    uint64_t *rdy = vl::LiftAccess::readyTable(c);\n";
    text += "    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;\n";
}

void appendHeadControl(const VuEmitContext& ctx, const VuControlTables& tables, std::string& text) {
    if (!ctx.unobservedFlagPcs.empty())
        appendVuLine(text, "    uint32_t stk = 0; // sticky bits of FMAC results nothing can observe (DW5 025)");
    appendVuLine(text, "    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;");
    appendVuLine(
        text,
        "    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };");
    appendVuLines(text, vuBranchDeclarations(tables));
    appendVuLine(text, "    auto checkpoint = [&] { if (!vl::resetRequested()) return;");
    appendVuLine(text, "        for (int n = 1; n < 32; ++n) _mm_storeu_ps(c.st.vf[n], vf[n]);");
    appendVuLine(text, "        for (int n = 1; n < 16; ++n) c.st.vi[n] = vi[n];");
    appendVuLine(text, "        _mm_storeu_ps(c.st.acc, acc);");
    appendVuLine(text, ctx.flagQueueMode ? "        vl::LiftAccess::flagsLeave(c, fq, cyc);"
                                         : std::string("        ") + kCommitLocalFlags);
    appendVuLine(text,
                 "        c.st.i = i_reg; vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal); throw "
                 "vl::ResetCanceled{}; };");
    appendVuLine(text, "    bool resetCanceled = false;");
    if (vuHasJrDispatch(tables)) appendVuLine(text, std::string("    bool ") + kVuJrFaultLocal + " = false;");
    appendVuLine(text, "    try {");
}

void appendEpilogue(const VuEmitContext& ctx, const VuControlTables& tables, std::string& text) {
    appendVuLine(text, "    } catch (const vl::ResetCanceled &) { resetCanceled = true; }");
    if (ctx.flagQueueMode) appendVuLine(text, "    vl::LiftAccess::flagsLeave(c, fq, cyc);");
    appendVuLine(text, "    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);");
    appendVuLine(text, "    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);");
    appendVuLine(text, "    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;");
    appendVuLine(text, "    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];");
    appendVuLine(text, "    c.st.vi[0] = 0;");
    appendVuLine(text, "    _mm_storeu_ps(c.st.acc, acc);");
    appendVuLine(text, "    c.st.i = i_reg;");
    if (!ctx.flagQueueMode) appendVuLine(text, std::string("    ") + kCommitLocalFlags);
    appendVuLine(text, "    if (resetCanceled) throw vl::ResetCanceled{};");
    if (vuHasJrDispatch(tables))
        appendVuLine(text, std::string("    if (") + kVuJrFaultLocal + ") throw std::logic_error(\"" +
                               kVuJrFaultMessage + "\");");
    appendVuLine(text, "}");
}

// The timing table and its validation, the lines between the signature and the registers.
std::string timingTableBlock(const VuEmitContext& ctx, const std::string& functionName) {
    std::string block = "    static const uint16_t kPcs[] = {";
    for (std::size_t n = 0; n < ctx.timingLog.size(); ++n)
        appendFormat(block, n == 0 ? "0x%04x" : ", 0x%04x", ctx.timingLog[n].pc);
    block += "};\n    static const VuLiftTiming kTiming[] = {\n";
    for (std::size_t n = 0; n < ctx.timingLog.size(); ++n) {
        block += n == 0 ? "        " : ",\n        ";
        block += formatVuTimingRow(ctx.timingLog[n].effects);
    }
    block += "\n    };\n    static std::atomic<int> s_timingState{0};\n";
    appendFormat(block, "    if (!vl::LiftAccess::validate(c, kTiming, kPcs, %zuu, s_timingState, ",
                 ctx.timingLog.size());
    block += "\"" + functionName + "\")) { c.declined = true; return; }\n";
    return block;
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
    // Read before the satisfied reads exist, so every need of each guard: the indices that
    // analysis must keep, and the guard checks the dead-write analysis weighs (it drops those
    // satisfied at the region's start itself).
    const VuGuardReads guardNeeds = options.trimTiming ? vuRegionGuardReads(ctx, regions) : VuGuardReads{};
    if (options.trimTiming) analyseVuSatisfiedReads(ctx, runs, tables.labelPcs, &guardNeeds);
    ctx.normalLanesByPc = vuNormalLanesByPc(image, runs, tables.labelPcs, VuNormalLanesKept::upperOperands);

    // The text is written once, into room for a large function of this many pairs; the
    // timing table goes in after the signature once the body has logged every timed pair.
    std::string text;
    text.reserve(kTextBytesPerPair * (reachable.size() + 8));
    appendSignature(text, functionName);
    const std::size_t timingAt = text.size();
    appendHeadRegisters(ctx.flagQueueMode, text);
    const Vu1SuccessorMap successors = buildVu1SuccessorMap(image, reachable, callGraph);
    if (ctx.flagQueueMode) {
        ctx.unobservedFlagPcs = vuUnobservedFlagPcs(vuFlagRecords(image, reachable), successors);
        text += "    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);\n";
    }
    appendHeadControl(ctx, tables, text);

    if (options.trimTiming) {
        analyseVuDeadReadyWrites(ctx, reachable, successors, guardNeeds);
        analyseVuHorizonPcs(ctx, reachable, successors);
    }

    emitVuBody(ctx, VuBodyPlan{image, entryPc, flow, tables, runs, regions}, text);
    appendEpilogue(ctx, tables, text);
    text.pop_back();  // no line break after the closing brace
    text.insert(timingAt, timingTableBlock(ctx, functionName));
    return text;
}

std::string liftVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected) {
    const Vu1Flow flow = discoverVu1Flow(image, entryPc);
    return emitVu1Program(image, entryPc, functionName, selected, flow);
}

}  // namespace korvo::vu1
