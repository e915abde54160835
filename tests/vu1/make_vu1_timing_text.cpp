// Writes one function whose body is the timing code of a small program: a static-region
// block, then every pair's stall and ready lines around a stand-in statement, and its timing
// table. The build compiles it against the demo game's stand-in runtime header, so the lines
// and rows are checked against the names and the row layout that the texts rely on.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/stall_code.h"
#include "lift/vu1/timing_regions.h"
#include "lift/vu1/timing_rows.h"

#include <fstream>
#include <iostream>

using namespace korvo::vu1;
using namespace korvo::vuasm;

// Assembles five pairs, runs the timing analyses over them, collects the emitted lines in body,
// and prints them inside a function that sets up the locals those lines name.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_vu1_timing_text OUTPUT\n";
        return 2;
    }
    VuAssembler a;
    // The pairs are chained so that there are dependencies to time: ILW reads the vi1 that IADDIU
    // writes, MULx reads vf1 from ADD, SQ reads vi3 and vf4, and XGKICK reads vi3 again.
    a.emit(lower("IADDIU", {.it = 1, .is = 2, .imm = 3}), upper("ADD", {.dest = kX, .fs = 3, .fd = 1}));
    a.emit(lower("ILW", {.dest = kX, .it = 3, .is = 1}), upper("MULx", {.dest = kXyz, .ft = 1, .fs = 1, .fd = 4}));
    a.emit(lower("SQ", {.dest = kXy, .it = 3, .is = 4}), upper("MADDAx", {.dest = kXy, .ft = 3, .fs = 2}));
    a.emit(lower("XGKICK", {.is = 3}), upper("NOP"));
    a.emit(lower("WAITQ"), upper("NOP"));
    // One address per emitted pair, 8 bytes apart. This list and the statements below are indexed
    // together, so adding a pair means extending both.
    const std::vector<std::uint32_t> pcs = {0x00, 0x08, 0x10, 0x18, 0x20};
    // Plain statements stand in for the pairs' own, which other code writes.
    const std::vector<std::vector<std::string>> statements = {
        {"    vi[1] = vl::i16(vi[2] + 3);"}, {"    vi[3] = vi[3] + 0;"}, {"    (void)mem;"}, {}, {}};

    VuEmitContext ctx;
    ctx.image = &a.image;
    analyseVuSatisfiedReads(ctx, {pcs}, {});
    // Regions are selected before the dead-write analysis because the reads made by their guards
    // are passed to it as well.
    const VuStaticRegions regions = selectVuStaticRegions(a.image, {pcs});
    Vu1SuccessorMap successors;
    // Control is a straight line: 0x00 leads to 0x08 and so on, and the last pair, 0x20, leads to
    // the program end.
    for (std::size_t n = 0; n < pcs.size(); ++n) successors[pcs[n]] = {n + 1 < pcs.size() ? pcs[n + 1] : kVu1ProgramEnd};
    analyseVuDeadReadyWrites(ctx, pcs, successors, vuRegionGuardReads(ctx, regions));
    analyseVuHorizonPcs(ctx, pcs, successors);

    std::vector<std::string> body;
    for (std::size_t n = 0; n < pcs.size(); ++n) {
        // A region's block comes ahead of the ordinary code for the same pairs, which the loop
        // still emits since n is not advanced. The block gets its own slice of statements: three
        // pairs starting at n = 1 would take statements 1 to 3.
        if (const auto region = regions.regionByStart.find(pcs[n]); region != regions.regionByStart.end()) {
            const std::vector<std::vector<std::string>> own(statements.begin() + static_cast<std::ptrdiff_t>(n),
                                                            statements.begin() + static_cast<std::ptrdiff_t>(n + region->second.size()));
            emitVuStaticRegion(ctx, region->second, own, body);
        }
        for (const std::string& line : emitVuStall(ctx, pcs[n])) body.push_back(line);
        body.insert(body.end(), statements[n].begin(), statements[n].end());
        for (const std::string& line : emitVuReadyUpdate(ctx, pcs[n])) body.push_back(line);
        // The label goes after the ready lines of its pair, so a jump to it passes over all of
        // that pair's ordinary code.
        if (const auto end = regions.regionEnd.find(pcs[n]); end != regions.regionEnd.end())
            body.push_back(formatString("rend_%04x:;", end->second));
    }
    std::vector<std::string> rows, pcTexts;
    // The log is read only after the emitting loop. Row and address n come from the same entry, so
    // the single count given to validate fits both arrays.
    for (const VuTimingEntry& entry : ctx.timingLog) {
        rows.push_back("        " + formatVuTimingRow(entry.effects));
        pcTexts.push_back(formatString("0x%04x", entry.pc));
    }

    std::ofstream out(argv[1]);
    // In the written function the timing table is validated before any state is loaded, so a
    // declined run returns with the registers untouched. The flag queue is left before the final
    // leave call, and vi[0] is not stored back.
    out << "#include \"runtime/ps2_vu1_lift.h\"\n\n"
        << "void vu1TimingText(vl::Run &c)\n{\n    using namespace vl;\n"
        << "    static const uint16_t kPcs[] = {" << joinStrings(pcTexts, ", ") << "};\n"
        << "    static const VuLiftTiming kTiming[] = {\n" << joinStrings(rows, ",\n") << "\n    };\n"
        << "    static std::atomic<int> s_timingState{0};\n"
        << "    if (!vl::LiftAccess::validate(c, kTiming, kPcs, " << rows.size()
        << "u, s_timingState, \"vu1TimingText\")) { c.declined = true; return; }\n"
        << "    int32_t vi[16];\n    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];\n"
        << "    uint8_t *mem = c.mem;\n    uint64_t *rdy = vl::LiftAccess::readyTable(c);\n"
        << "    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;\n"
        << "    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);\n"
        << "    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;\n"
        << joinStrings(body, "\n") << "\n"
        << "    vl::LiftAccess::flagsLeave(c, fq, cyc);\n"
        << "    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);\n"
        << "    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];\n}\n";
    return out ? 0 : 1;
}
