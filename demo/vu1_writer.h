#pragma once
// What the demo VU1 program writers share: registers by role, random instructions of the forms
// the lifter writes as code, and the Writer that lays a program out and records what the
// lifter must find.

#include "demo/vu1_programs.h"
#include "lift/vu1/asm/vu_asm.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace korvo::demo::vu1writer {

using namespace korvo::vuasm;

// Registers by role, so that no random instruction disturbs what a program's control flow
// depends on: body code uses VI01..VI07, loop counters VI08 and VI09, computed jump
// registers VI10..VI13, links VI14 and VI15.
constexpr std::uint32_t kOuterCounter = 8, kCounter = 9, kTable = 10, kLink2 = 14, kLink = 15;

const char* const kLanes[] = {"x", "y", "z", "w"};
const std::uint32_t kDests[] = {15, 14, 8, 4, 2, 1, 12, 3, 10, 5, 6, 9, 7, 11, 13};

template <typename T>
T pick(DemoRng& r, std::initializer_list<T> items) {
    return items.begin()[r.below(static_cast<std::uint32_t>(items.size()))];
}

inline std::uint32_t vf(DemoRng& r) { return r.between(1, 31); }
inline std::uint32_t vi(DemoRng& r) { return r.between(1, 7); }
inline std::uint32_t dest(DemoRng& r) { return kDests[r.below(15)]; }
inline std::uint32_t laneBit(DemoRng& r) { return 8u >> r.below(4); }
inline std::string lane(DemoRng& r) { return kLanes[r.below(4)]; }

inline std::uint32_t upperNop() { return upper("NOP"); }
inline std::uint32_t lowerNop() { return lower("NOP"); }

// A random upper instruction of the forms the lifter writes as code.
inline std::uint32_t bodyUpper(DemoRng& r) {
    const UpperFields f{.dest = dest(r), .ft = r.below(32), .fs = r.below(32), .fd = vf(r)};
    const std::string family = pick(r, {"ADD", "SUB", "MUL", "MADD", "MSUB"});
    switch (r.below(12)) {
    case 0: return upper(pick(r, {family, std::string("MAX"), std::string("MINI")}) + lane(r), f);
    case 1: return upper(pick(r, {family, std::string("MAX"), std::string("MINI")}), f);
    case 2: return upper(family + "q", f);
    case 3: return upper(pick(r, {family + "i", std::string("MAXi"), std::string("MINIi")}), f);
    case 4: return upper(family + "A" + lane(r), f);
    case 5: return upper(family + "A" + pick(r, {"", "q", "i"}), f);
    case 6: return upper(pick(r, {"OPMULA", "OPMSUB"}), {.dest = kXyz, .ft = f.ft, .fs = f.fs, .fd = f.fd});
    case 7: return upper(pick(r, {"ABS", "FTOI0", "FTOI4", "ITOF0", "ITOF4"}), {.dest = f.dest, .ft = vf(r), .fs = f.fs});
    case 8: return upper("CLIP", {.dest = kXyz, .ft = f.ft, .fs = f.fs});
    default: return upperNop();
    }
}

// A random lower instruction of the forms the lifter writes as code: no branch, no flag
// instruction, nothing that waits.
inline std::uint32_t bodyLower(DemoRng& r) {
    const std::int32_t offset = static_cast<std::int32_t>(r.below(64));
    switch (r.below(26)) {
    case 0: return lower("LQ", {.dest = dest(r), .it = vf(r), .is = vi(r), .imm = offset});
    case 1: return lower("SQ", {.dest = dest(r), .it = vi(r), .is = vf(r), .imm = offset});
    case 2: return lower("ILW", {.dest = laneBit(r), .it = vi(r), .is = vi(r), .imm = offset});
    case 3: return lower("ISW", {.dest = laneBit(r), .it = vi(r), .is = vi(r), .imm = offset});
    case 4: return lower(pick(r, {"IADDIU", "ISUBIU"}), {.it = vi(r), .is = vi(r), .imm = static_cast<std::int32_t>(r.below(512))});
    case 5: return lower(pick(r, {"IADD", "ISUB", "IAND", "IOR"}), {.it = vi(r), .is = vi(r), .id = vi(r)});
    case 6: return lower("IADDI", {.it = vi(r), .is = vi(r), .imm = static_cast<std::int32_t>(r.below(32)) - 16});
    case 7: return lower(pick(r, {"MOVE", "MR32"}), {.dest = dest(r), .it = vf(r), .is = vf(r)});
    case 8: return lower(pick(r, {"LQI", "LQD"}), {.dest = dest(r), .it = vf(r), .is = vi(r)});
    case 9: return lower(pick(r, {"SQI", "SQD"}), {.dest = dest(r), .it = vi(r), .is = vf(r)});
    case 10: return lower("MFIR", {.dest = dest(r), .it = vf(r), .is = vi(r)});
    case 11: return lower("MTIR", {.it = vi(r), .is = vf(r), .fsf = r.below(4)});
    case 12: return lower(pick(r, {"ILWR", "ISWR"}), {.dest = laneBit(r), .it = vi(r), .is = vi(r)});
    case 13: return lower(pick(r, {"XTOP", "XITOP"}), {.it = vi(r)});
    case 14: return lower("FCGET", {.it = vi(r)});
    case 15: return lower(pick(r, {"FCAND", "FCOR", "FCSET"}), {.imm = static_cast<std::int32_t>(r.below(1u << 24))});
    default: return lowerNop();
    }
}

// Writes one program into the key's assembler and records what the lifter must find. A
// pair is reachable while the writer is live; after the delay slot of B, JR or an E-bit
// pair it is not, until the program places a label that control jumps to.
struct Writer {
    VuAssembler& a;
    DemoRng& r;
    std::string prefix;  // labels of this program
    DemoVu1Program& x;
    std::vector<std::pair<std::uint32_t, bool>>& written;
    std::map<std::uint32_t, std::vector<std::string>> jrLabels;
    bool live = true;
    bool slotNext = false, stopAfterSlot = false;
    std::uint32_t variant = 0;  // which of a kind's cases this program shows

    std::string name(const std::string& local) const { return prefix + local; }
    void label(const std::string& local) { a.label(name(local)); }
    void target(const std::string& local) {
        label(local);
        live = true;
    }
    void dead() { live = false; }

    void placed(std::uint32_t pc, std::uint32_t upperWord, bool branch, bool unconditional) {
        written.push_back({pc, live});
        if (live) x.reachable.insert(pc);
        if (slotNext) {
            if (live) x.delaySlots.insert(pc);
            slotNext = false;
            if (stopAfterSlot) live = false;
        }
        const bool eBit = (upperWord & kEBit) != 0;
        if (branch || eBit) {
            if (eBit && x.reachable.count(pc)) x.ends.insert(pc);
            slotNext = true;
            stopAfterSlot = unconditional || eBit;
        }
    }

    std::uint32_t pair(std::uint32_t lowerWord, std::uint32_t upperWord) {
        const std::uint32_t pc = a.emit(lowerWord, upperWord);
        placed(pc, upperWord, false, false);
        return pc;
    }
    void body(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) pair(bodyLower(r), bodyUpper(r));
    }
    void body(std::uint32_t low, std::uint32_t high) { body(r.between(low, high)); }
    // A non-branch pair with the E bit, then its delay slot.
    void end() {
        pair(bodyLower(r), bodyUpper(r) | kEBit);
        body(1);
    }
    std::uint32_t branch(const char* mnemonic, LowerFields f, const std::string& to, std::uint32_t upperWord = upperNop()) {
        const std::string op = mnemonic;
        if (live && (op == "BAL" || op == "JALR")) x.callGraph = true;
        const std::uint32_t pc = a.branch(lower(mnemonic, f), to, upperWord);
        placed(pc, upperWord, true, op == "B");
        return pc;
    }
    std::uint32_t b(const std::string& local) { return branch("B", {}, name(local)); }
    std::uint32_t bal(std::uint32_t link, const std::string& local) { return branch("BAL", {.it = link}, name(local)); }
    // A conditional branch on body registers.
    std::uint32_t conditional(const char* mnemonic, const std::string& local) {
        return branch(mnemonic, {.it = vi(r), .is = vi(r)}, name(local));
    }
    std::uint32_t jr(std::uint32_t reg, const std::vector<std::string>& targets, std::uint32_t upperWord = upperNop()) {
        if (live) x.callGraph = true;
        const std::uint32_t pc = a.emit(lower("JR", {.is = reg}), upperWord);
        placed(pc, upperWord, true, true);
        for (const std::string& t : targets) jrLabels[pc].push_back(name(t));
        return pc;
    }
    // BAL, its delay slot, and the label of the pair the subroutine returns to.
    void call(std::uint32_t link, const std::string& subroutine, const std::string& returnLabel) {
        bal(link, subroutine);
        body(1);
        label(returnLabel);
    }
    // JR and its delay slot.
    std::uint32_t jump(std::uint32_t reg, const std::vector<std::string>& targets) {
        const std::uint32_t pc = jr(reg, targets);
        body(1);
        return pc;
    }
    // IADDIU reg, VI00, label / 8: the label's pair address.
    std::uint32_t loadAddress(std::uint32_t reg, const std::string& local) {
        const std::uint32_t pc = a.pairAddress(lower("IADDIU", {.it = reg}), name(local), upperNop());
        placed(pc, upperNop(), false, false);
        return pc;
    }
    // The rest of the program is what it must be refused with.
    void refuse(const std::string& flowMessage) { x.flowRefusal = flowMessage; }
};

// IADDIU counter, then a loop body (an inner loop when outer) that counts it down.
void countedLoop(Writer& w, std::uint32_t counter, const std::string& loop, bool outer);

// Programs of the edge cases the pair statements must get right (vu1_edge_programs.cpp).
void upperFormsProgram(Writer& w);
void hazardsProgram(Writer& w);
void viWrapProgram(Writer& w);
void specialValuesProgram(Writer& w);
void flagCommitsProgram(Writer& w);
void retailSized(Writer& w);

}  // namespace korvo::demo::vu1writer
