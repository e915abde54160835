#include "demo/vu1_programs.h"

#include "lift/vu1/asm/vu_asm.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvo::demo {

using namespace korvo::vuasm;

namespace {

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

std::uint32_t vf(DemoRng& r) { return r.between(1, 31); }
std::uint32_t vi(DemoRng& r) { return r.between(1, 7); }
std::uint32_t dest(DemoRng& r) { return kDests[r.below(15)]; }
std::uint32_t laneBit(DemoRng& r) { return 8u >> r.below(4); }
std::string lane(DemoRng& r) { return kLanes[r.below(4)]; }

std::uint32_t upperNop() { return upper("NOP"); }
std::uint32_t lowerNop() { return lower("NOP"); }

// A random upper instruction of the forms the lifter writes as code.
std::uint32_t bodyUpper(DemoRng& r) {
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
std::uint32_t bodyLower(DemoRng& r) {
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

// ---- programs the lifter turns into functions, straight walk only ----

void straight(Writer& w) {
    w.label("entry");
    w.body(4, 28);
    w.end();
}

void forwardSkips(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    std::vector<const char*> kinds = {"IBEQ", "IBNE", "IBLTZ", "IBGTZ", "IBLEZ", "IBGEZ", "B"};
    w.r.shuffle(kinds);
    kinds.resize(w.r.between(3, 7));
    for (std::size_t j = 0; j < kinds.size(); ++j) {
        const std::string skip = "skip" + std::to_string(j);
        if (std::string(kinds[j]) == "B") {
            w.b(skip);
            w.body(1);      // delay slot
            w.body(1, 3);   // jumped over
            w.target(skip);
        } else {
            w.conditional(kinds[j], skip);
            w.body(1);
            w.body(0, 3);   // none: the branch targets the pair after its delay slot
            w.label(skip);
        }
        w.body(0, 2);
    }
    w.end();
}

void countedLoop(Writer& w, std::uint32_t counter, const std::string& loop, bool outer) {
    w.pair(lower("IADDIU", {.it = counter, .imm = static_cast<std::int32_t>(w.r.between(2, 6))}), bodyUpper(w.r));
    w.label(loop);
    if (outer) {
        countedLoop(w, kCounter, loop + "_inner", false);
    } else {
        w.body(1, 4);
    }
    w.pair(lower("ISUBIU", {.it = counter, .is = counter, .imm = 1}), bodyUpper(w.r));
    if (w.r.chance(50)) w.body(1);  // without it the branch still sees the old count
    w.branch(pick(w.r, {"IBNE", "IBGTZ"}), {.it = 0, .is = counter}, w.name(loop));
    w.body(1);
}

void countedLoop(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    countedLoop(w, kCounter, "loop", false);
    w.body(0, 2);
    w.end();
}

void nestedLoop(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    countedLoop(w, kOuterCounter, "outer", true);
    w.end();
}

// The program's tail lies below its entry.
void belowEntry(Writer& w) {
    w.label("tail");
    w.body(2, 6);
    w.end();
    w.target("entry");
    w.body(3, 5);
    if (w.r.chance(50)) {
        w.b("tail");
        w.body(1);
    } else {
        w.conditional("IBNE", "tail");
        w.body(1);
        w.body(0, 2);
        w.end();
    }
}

void divWaitQ(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    for (std::uint32_t n = w.r.between(1, 2); n > 0; --n) {
        w.pair(lower("DIV", {.it = vf(w.r), .is = vf(w.r), .fsf = w.r.below(4), .ftf = w.r.below(4)}), bodyUpper(w.r));
        w.body(0, 4);
        w.pair(lower("WAITQ"), upper(pick(w.r, {"MULq", "ADDq", "MADDq"}), {.dest = dest(w.r), .fs = vf(w.r), .fd = vf(w.r)}));
        w.pair(lower("SQ", {.dest = kXyzw, .it = vi(w.r), .is = vf(w.r), .imm = 2}), bodyUpper(w.r));
    }
    w.end();
}

void xgkick(Writer& w) {
    w.label("entry");
    w.pair(lower("XTOP", {.it = 1}), bodyUpper(w.r));
    w.body(0, 3);
    for (std::uint32_t n = w.r.between(1, 3); n > 0; --n) {
        w.pair(lower("IADDIU", {.it = 2, .is = 1, .imm = static_cast<std::int32_t>(w.r.below(200))}), bodyUpper(w.r));
        w.pair(lower("SQ", {.dest = kXyzw, .it = 2, .is = vf(w.r)}), bodyUpper(w.r));
        w.pair(lower("XGKICK", {.is = 2}), bodyUpper(w.r));
        w.body(0, 2);
    }
    w.pair(lower("XITOP", {.it = 3}), bodyUpper(w.r));
    w.end();
}

void flags(Writer& w) {
    w.label("entry");
    for (std::uint32_t n = w.r.between(2, 4); n > 0; --n) {
        w.body(0, 4);
        const std::uint32_t producer = upper("ADD" + lane(w.r), {.dest = kXyzw, .ft = vf(w.r), .fs = vf(w.r), .fd = vf(w.r)});
        w.pair(lowerNop(), producer | (w.r.chance(20) ? pick(w.r, {kDBit, kTBit}) : 0));
        w.body(0, 4);
        switch (w.r.below(3)) {
        case 0:
            w.pair(lower("FSAND", {.it = vi(w.r), .imm = static_cast<std::int32_t>(w.r.below(0x1000))}), bodyUpper(w.r));
            break;
        case 1:
            w.pair(lower("FMAND", {.it = vi(w.r), .is = vi(w.r)}), bodyUpper(w.r));
            break;
        default:
            w.pair(lowerNop(), upper("CLIP", {.dest = kXyz, .ft = vf(w.r), .fs = vf(w.r)}));
            w.pair(lower(pick(w.r, {"FCAND", "FCOR"}), {.imm = static_cast<std::int32_t>(w.r.below(1u << 24))}), bodyUpper(w.r));
            w.pair(lower("FCGET", {.it = vi(w.r)}), bodyUpper(w.r));
            w.conditional("IBNE", "clip" + std::to_string(n));
            w.body(1);
            w.pair(lower("FCSET", {.imm = static_cast<std::int32_t>(w.r.below(1u << 24))}), bodyUpper(w.r));
            w.label("clip" + std::to_string(n));
            break;
        }
    }
    w.end();
}

// Pairs whose lower word is an I immediate; several of them would be branches or reserved
// words if read as instructions.
void iBitImmediates(Writer& w) {
    static const std::uint32_t kImmediates[] = {
        0x3f800000u,  // 1.0 (a reserved lower opcode)
        0x7fc00000u,  // NaN
        0xff800000u,  // -inf
        0x40000000u,  // 2.0: reads as B
        0x42000000u,  // 32.0: reads as BAL
        0x48000000u,  // 131072.0: reads as JR
        0x4a000000u,  // 2097152.0: reads as JALR
    };
    w.label("entry");
    w.body(0, 2);
    for (std::uint32_t n = w.r.between(3, 7); n > 0; --n) {
        const std::uint32_t word = kImmediates[w.r.below(std::size(kImmediates))];
        const std::string op = pick(w.r, {"ADDi", "SUBi", "MULi", "MADDi", "MSUBi", "MAXi", "MINIi", "ADDAi", "MULAi"});
        w.pair(word, upper(op, {.dest = dest(w.r), .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit}));
        w.body(0, 2);
    }
    // The program ends on an immediate pair too.
    w.pair(floatBits(1.0f), upper("MULi", {.dest = kXyzw, .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit | kEBit}));
    w.pair(floatBits(-0.5f), upper("ADDi", {.dest = kXyzw, .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit}));
}

void vectorLoop(Writer& w) {
    w.label("entry");
    w.pair(lower("IADDIU", {.it = 1, .imm = static_cast<std::int32_t>(w.r.below(64))}), bodyUpper(w.r));
    w.pair(lower("IADDIU", {.it = 2, .imm = static_cast<std::int32_t>(w.r.between(64, 128))}), bodyUpper(w.r));
    w.pair(lower("IADDIU", {.it = kCounter, .imm = static_cast<std::int32_t>(w.r.between(2, 8))}), bodyUpper(w.r));
    w.label("loop");
    w.pair(lower("LQI", {.dest = kXyzw, .it = 3, .is = 1}), upperNop());
    w.pair(lower("ILWR", {.dest = kW, .it = 4, .is = 1}), upper("MULx", {.dest = kXyz, .ft = 3, .fs = 3, .fd = 5}));
    w.pair(lower("MFIR", {.dest = kW, .it = 5, .is = 4}), upper("ITOF0", {.dest = kW, .ft = 6, .fs = 5}));
    w.pair(lower("MR32", {.dest = kXyzw, .it = 7, .is = 5}), upper("MADDw", {.dest = kXyz, .ft = 6, .fs = 5, .fd = 5}));
    w.pair(lower("MTIR", {.it = 5, .is = 6, .fsf = 3}), upperNop());
    w.pair(lower("ISWR", {.dest = kX, .it = 5, .is = 2}), upperNop());
    w.pair(lower("SQI", {.dest = kXyzw, .it = 2, .is = 5}), upperNop());
    w.pair(lower("ISUBIU", {.it = kCounter, .is = kCounter, .imm = 1}), upperNop());
    w.body(0, 1);
    w.branch("IBGTZ", {.is = kCounter}, w.name("loop"));
    w.pair(lower("MOVE", {.dest = kXyzw, .it = 8, .is = 7}), upperNop());
    w.pair(lower("LQD", {.dest = kXyzw, .it = 9, .is = 1}), upperNop());
    w.pair(lower("SQD", {.dest = kXyzw, .it = 2, .is = 9}), upperNop());
    w.end();
}

void twoEnds(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.conditional(pick(w.r, {"IBGEZ", "IBLTZ", "IBEQ"}), "alt");
    w.body(1);
    w.body(1, 4);
    w.end();
    w.target("alt");
    w.body(1, 4);
    w.end();
}

// A conditional branch into the delay slot of a B: arriving there directly, control runs
// on past the slot.
void branchIntoDelaySlot(Writer& w) {
    w.label("entry");
    w.body(2, 3);
    w.conditional("IBNE", "slot");
    w.body(1);
    w.body(0, 2);
    w.b("out");
    w.label("slot");
    w.body(1);
    w.target("after");
    w.body(1, 2);
    w.end();
    w.target("out");
    w.body(1, 2);
    w.end();
}

// ---- programs with BAL and JR: the value-set walk ----

void callOnce(Writer& w) {
    const bool subFirst = w.r.chance(40);  // then the subroutine lies below the entry
    auto subroutine = [&w] {
        w.target("sub");
        w.body(1, 4);
        w.jump(kLink, {"ret"});
    };
    if (subFirst) subroutine();
    w.target("entry");
    w.body(1, 3);
    w.call(kLink, "sub", "ret");
    w.body(1, 3);
    w.end();
    if (!subFirst) subroutine();
}

void callMany(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    std::vector<std::string> returns;
    for (std::uint32_t j = 0, n = w.r.between(2, 4); j < n; ++j) {
        w.bal(kLink, "sub");
        w.body(1);
        returns.push_back("ret" + std::to_string(j));
        w.label(returns.back());
        w.body(0, 2);
    }
    w.end();
    w.target("sub");
    w.body(1, 4);
    w.jump(kLink, returns);
}

void nestedCalls(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "outer", "ret");
    w.body(0, 2);
    w.end();
    w.target("outer");
    w.body(1, 2);
    w.call(kLink2, "inner", "retInner");
    w.body(0, 2);
    w.jump(kLink, {"ret"});
    w.target("inner");
    w.body(1, 3);
    w.jump(kLink2, {"retInner"});
}

// Table entries of two pairs each: a B to a case, or an E-bit end, with its delay slot.
void tableEntries(Writer& w, const std::vector<std::string>& entries) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
        w.target(entries[k]);
        if (k % 3 == 2) {
            w.end();
        } else {
            w.b(k % 2 ? "case1" : "case0");
            w.body(1);
        }
    }
    for (const char* c : {"case0", "case1"}) {
        w.target(c);
        w.body(1, 3);
        w.end();
    }
}

// JR through a register that IADDIU steps through a table: every path adds 0 or a step.
void jumpTable(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.loadAddress(kTable, "t0");
    const std::uint32_t steps = w.r.between(1, 3);
    for (std::uint32_t s = 0; s < steps; ++s) {
        const std::string skip = "step" + std::to_string(s);
        w.conditional(pick(w.r, {"IBLTZ", "IBGTZ", "IBEQ", "IBNE"}), skip);
        w.body(1);
        w.pair(lower("IADDIU", {.it = kTable, .is = kTable, .imm = static_cast<std::int32_t>(2u << s)}), bodyUpper(w.r));
        w.label(skip);
    }
    w.body(1);  // a branch right after the last IADDIU would still see the old value
    std::vector<std::string> entries;
    for (std::uint32_t k = 0; k < (1u << steps); ++k) entries.push_back("t" + std::to_string(k));
    w.jump(kTable, entries);
    tableEntries(w, entries);
}

// IADDIU writes the link register in the pair before the JR: the JR still jumps through the
// old value, the BAL's return site.
void oldViBypass(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "sub", "ret");
    w.body(1, 2);
    w.end();
    w.target("sub");
    w.body(1, 3);
    w.loadAddress(kLink, "decoy");
    w.jump(kLink, {"ret"});
    w.label("decoy");  // never reached
    w.body(1, 2);
    w.end();
}

// With one pair between the IADDIU and the JR, the JR takes the new value: the BAL's return
// site is never reached.
void newViAfterPair(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.bal(kLink, "sub");
    w.body(1);
    w.dead();
    w.label("ret");
    w.body(1, 2);
    w.end();
    w.target("sub");
    w.loadAddress(kLink, "decoy");
    w.body(1);
    w.jump(kLink, {"decoy"});
    w.target("decoy");
    w.body(1, 2);
    w.end();
}

// The jump register is combined from several value sets with IADDI, IOR, IAND, IADD and ISUB.
void viCombine(Writer& w) {
    constexpr std::uint32_t a = 11, b = 12, c = 13;
    const bool fromEnd = w.r.chance(50);
    w.label("entry");
    w.body(0, 2);
    w.loadAddress(kTable, fromEnd ? "t3" : "t0");
    w.pair(lower("IADDIU", {.it = a}), bodyUpper(w.r));                          // {0}
    w.conditional("IBLTZ", "c1");
    w.body(1);
    w.pair(lower("IADDIU", {.it = a, .imm = 2}), bodyUpper(w.r));                // {0, 2}
    w.label("c1");
    w.pair(lower("IADDI", {.it = b, .imm = 4}), bodyUpper(w.r));                 // {4}
    w.conditional("IBGEZ", "c2");
    w.body(1);
    w.pair(lower("IADDI", {.it = b, .imm = 0}), bodyUpper(w.r));                 // {0, 4}
    w.label("c2");
    w.pair(lower("IOR", {.it = b, .is = a, .id = c}), bodyUpper(w.r));           // {0, 2, 4, 6}
    w.pair(lower("IADDIU", {.it = a, .imm = 6}), bodyUpper(w.r));
    w.pair(lower("IAND", {.it = a, .is = c, .id = c}), bodyUpper(w.r));          // still {0, 2, 4, 6}
    if (fromEnd)
        w.pair(lower("ISUB", {.it = c, .is = kTable, .id = c}), bodyUpper(w.r));  // t3 - {0, 2, 4, 6}
    else
        w.pair(lower("IADD", {.it = kTable, .is = c, .id = c}), bodyUpper(w.r));  // t0 + {0, 2, 4, 6}
    w.body(1);
    w.jump(c, {"t0", "t1", "t2", "t3"});
    tableEntries(w, {"t0", "t1", "t2", "t3"});
}

// ---- edge cases of the pair statements, straight walk only ----

// Every upper mnemonic the lifter writes as code.
std::vector<std::string> upperMnemonics() {
    std::vector<std::string> names;
    for (const std::string family : {"ADD", "SUB", "MADD", "MSUB", "MUL"})
        for (const std::string suffix : {"x", "y", "z", "w", "", "q", "i"}) {
            names.push_back(family + suffix);
            names.push_back(family + "A" + suffix);
        }
    for (const std::string family : {"MAX", "MINI"})
        for (const std::string suffix : {"x", "y", "z", "w", "", "i"}) names.push_back(family + suffix);
    for (const char* name : {"OPMULA", "OPMSUB", "CLIP", "FTOI0", "FTOI4", "ITOF0", "ITOF4", "ABS", "NOP"})
        names.push_back(name);
    return names;
}

// The dests a form must be seen with: none, x, w, xyz, xyzw.
const std::uint32_t kEdgeDests[] = {0, 8, 1, 14, 15};

// An upper instruction of the named form; now and then its target is vf0, written for the
// flags alone.
std::uint32_t upperForm(DemoRng& r, const std::string& mnemonic, std::uint32_t destMask) {
    const std::uint32_t target = r.chance(15) ? 0 : vf(r);
    const bool ftTarget = mnemonic.rfind("FTOI", 0) == 0 || mnemonic.rfind("ITOF", 0) == 0 || mnemonic == "ABS";
    return upper(mnemonic, {.dest = destMask, .ft = ftTarget ? target : r.below(32), .fs = r.below(32), .fd = target});
}

// count dests of every form (all five when count is 5), beside random lower instructions.
void upperForms(Writer& w, std::uint32_t count) {
    for (const std::string& mnemonic : upperMnemonics()) {
        std::vector<std::uint32_t> dests(std::begin(kEdgeDests), std::end(kEdgeDests));
        w.r.shuffle(dests);
        dests.resize(count);
        for (std::uint32_t d : dests) w.pair(w.r.chance(50) ? bodyLower(w.r) : lowerNop(), upperForm(w.r, mnemonic, d));
    }
}

// An upper instruction with lanes that writes register reg: an FMAC, MAX or MINI form writes
// fd, the conversions and ABS write ft.
std::uint32_t upperWriting(DemoRng& r, std::uint32_t reg) {
    const std::uint32_t d = pick(r, {15u, 14u, 8u, 1u, 6u});
    switch (r.below(6)) {
    case 0: return upper(pick(r, {"FTOI0", "FTOI4", "ITOF0", "ITOF4", "ABS"}), {.dest = d, .ft = reg, .fs = vf(r)});
    case 1: return upper("OPMSUB", {.dest = kXyz, .ft = vf(r), .fs = vf(r), .fd = reg});
    case 2: return upper(pick(r, {"MAXy", "MINIi", "MAX"}), {.dest = d, .ft = vf(r), .fs = vf(r), .fd = reg});
    default:
        return upper(pick(r, {"ADDx", "MUL", "MADDq", "SUBi", "MSUBw", "ADD"}), {.dest = d, .ft = vf(r), .fs = vf(r), .fd = reg});
    }
}

// The upper instruction writes what the lower one of the same pair reads or writes.
void hazards(Writer& w) {
    DemoRng& r = w.r;
    const std::uint32_t reg = vf(r);
    const std::pair<const char*, LowerFields> readers[] = {
        {"SQ", {.dest = dest(r), .it = vi(r), .is = reg, .imm = static_cast<std::int32_t>(r.below(64))}},
        {"MOVE", {.dest = dest(r), .it = vf(r), .is = reg}},
        {"MR32", {.dest = dest(r), .it = vf(r), .is = reg}},
        {"MTIR", {.it = vi(r), .is = reg, .fsf = r.below(4)}},
        {"DIV", {.it = vf(r), .is = reg, .fsf = r.below(4), .ftf = r.below(4)}},
        {"DIV", {.it = reg, .is = vf(r), .fsf = r.below(4), .ftf = r.below(4)}},
        {"SQI", {.dest = dest(r), .it = vi(r), .is = reg}},
        {"SQD", {.dest = dest(r), .it = vi(r), .is = reg}},
        {"LQ", {.dest = dest(r), .it = reg, .is = vi(r), .imm = static_cast<std::int32_t>(r.below(64))}},
        {"LQ", {.dest = 0, .it = reg, .is = vi(r)}},  // no lanes: no copy through the destination
        {"MOVE", {.dest = dest(r), .it = reg, .is = vf(r)}},
        {"MR32", {.dest = kXyzw, .it = reg, .is = reg}},
        {"MFIR", {.dest = dest(r), .it = reg, .is = vi(r)}},
        {"LQI", {.dest = dest(r), .it = reg, .is = vi(r)}},
        {"LQD", {.dest = dest(r), .it = reg, .is = vi(r)}},
    };
    for (const auto& [mnemonic, fields] : readers) {
        w.pair(lower(mnemonic, fields), upperWriting(r, reg));
        if (std::string(mnemonic) == "DIV") w.pair(lower("WAITQ"), upper("MULq", {.dest = kXyzw, .fs = reg, .fd = vf(r)}));
    }
    // OPMSUB's destination read and loaded by the lower instruction of its pair.
    w.pair(lower("SQ", {.dest = kXyzw, .it = vi(r), .is = reg}), upper("OPMSUB", {.dest = kXyz, .ft = vf(r), .fs = vf(r), .fd = reg}));
    w.pair(lower("LQ", {.dest = kXyzw, .it = reg, .is = vi(r)}), upper("OPMSUB", {.dest = kXyz, .ft = reg, .fs = reg, .fd = reg}));
    // Reads of vf0 beside an FMAC into vf0.
    w.pair(lower("SQ", {.dest = kXyzw, .it = vi(r), .is = 0}), upper("MUL", {.dest = kXyzw, .ft = reg, .fs = reg, .fd = 0}));
    w.pair(lower("MOVE", {.dest = kXyzw, .it = vf(r), .is = 0}), upper("ADDw", {.dest = kW, .ft = 0, .fs = 0, .fd = 0}));
}

// VI01..VI15 driven negative and through the 16-bit wrap, and branches that read them.
void viWrap(Writer& w, const std::string& tag) {
    DemoRng& r = w.r;
    std::vector<std::uint32_t> regs;
    for (std::uint32_t v = 1; v < 16; ++v) regs.push_back(v);
    r.shuffle(regs);
    for (std::size_t k = 0; k < regs.size(); ++k) {
        const std::uint32_t v = regs[k], other = regs[(k + 1) % regs.size()];
        switch (k % 5) {
        case 0: w.pair(lower("ISUBIU", {.it = v, .is = 0, .imm = static_cast<std::int32_t>(r.between(1, 0x7fff))}), upperNop()); break;
        case 1:
            w.pair(lower("IADDIU", {.it = v, .is = 0, .imm = 0x7fff}), upperNop());
            w.pair(lower("IADDIU", {.it = v, .is = v, .imm = static_cast<std::int32_t>(r.between(1, 0x7fff))}), upperNop());
            break;
        case 2: w.pair(lower(pick(r, {"IADD", "ISUB"}), {.it = other, .is = v, .id = v}), upperNop()); break;
        case 3: w.pair(lower("IADDI", {.it = v, .is = other, .imm = -16}), upperNop()); break;
        default: w.pair(lower(pick(r, {"IAND", "IOR"}), {.it = other, .is = v, .id = v}), upperNop()); break;
        }
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const std::uint32_t v = regs[r.below(15)];
        w.pair(lower("MFIR", {.dest = dest(r), .it = vf(r), .is = v}), upperNop());
        w.pair(lower("ISW", {.dest = laneBit(r), .it = v, .is = regs[r.below(15)], .imm = static_cast<std::int32_t>(r.below(64))}), upperNop());
        w.pair(lower("ILW", {.dest = laneBit(r), .it = regs[r.below(15)], .is = v, .imm = -static_cast<std::int32_t>(r.below(64))}), upperNop());
        const std::string skip = tag + "neg" + std::to_string(k);
        w.conditional(pick(r, {"IBLTZ", "IBGEZ", "IBLEZ", "IBGTZ"}), skip);
        w.body(1);
        w.body(0, 2);
        w.label(skip);
    }
}

// Operands that are NaN, infinite, denormal or -0: FTOI0 of a float whose integer is such a
// pattern writes it into a register, which the forms then read.
void specialValues(Writer& w, const std::string& tag) {
    DemoRng& r = w.r;
    const float kPatternValues[] = {
        2139095040.0f,   // 0x7f800000, +inf
        -8388608.0f,     // 0xff800000, -inf
        2143289344.0f,   // 0x7fc00000, NaN
        -4194304.0f,     // 0xffc00000, NaN with the sign set
        1.0f,            // 0x00000001, denormal
        8388607.0f,      // 0x007fffff, the largest denormal
        -2147483648.0f,  // 0x80000000, -0
    };
    std::vector<std::uint32_t> specials;
    for (const float value : kPatternValues) {
        const std::uint32_t reg = vf(r);
        specials.push_back(reg);
        w.pair(floatBits(value), upperNop() | kIBit);
        w.pair(lowerNop(), upper("ADDi", {.dest = kXyzw, .fs = 0, .fd = reg}));
        w.pair(lowerNop(), upper("FTOI0", {.dest = kXyzw, .ft = reg, .fs = reg}));
    }
    for (std::uint32_t n = 0; n < 12; ++n) {
        const std::uint32_t a = specials[r.below(7)], b = specials[r.below(7)];
        const std::uint32_t d = pick(r, {15u, 14u, 8u, 1u});
        if (r.chance(25))
            w.pair(lowerNop(), upper(pick(r, {"ABS", "FTOI4", "ITOF0"}), {.dest = d, .ft = vf(r), .fs = a}));
        else
            w.pair(lowerNop(), upper(pick(r, {"ADD", "MUL", "MADDw", "SUBx", "MAX", "MINIy", "MULA", "OPMULA", "MAXz"}),
                                     {.dest = d, .ft = b, .fs = a, .fd = vf(r)}));
        switch (n % 4) {
        case 0: w.pair(lower("MOVE", {.dest = kXyzw, .it = vf(r), .is = a}), upper("CLIP", {.dest = kXyz, .ft = b, .fs = a})); break;
        case 1: w.pair(lower("SQ", {.dest = kXyzw, .it = vi(r), .is = a, .imm = static_cast<std::int32_t>(r.below(64))}), upperNop()); break;
        case 2:
            w.pair(lower("DIV", {.it = a, .is = b, .fsf = r.below(4), .ftf = r.below(4)}), upperNop());
            w.pair(lower("WAITQ"), upper("MULq", {.dest = kXyzw, .fs = a, .fd = vf(r)}));
            break;
        default: w.pair(lower("MTIR", {.it = vi(r), .is = a, .fsf = r.below(4)}), upper("MAXi", {.dest = kXyzw, .fs = b, .fd = vf(r)})); break;
        }
    }
    // An overflow in lane x sets MAC bit 15: FMAND brings it into a VI register, negative.
    const std::uint32_t inf = specials[0], big = vf(r), flagsReg = vi(r), all = vi(r);
    w.pair(lowerNop(), upper("ADD", {.dest = kXyzw, .ft = inf, .fs = inf, .fd = big}));
    w.pair(lower("ISUBIU", {.it = all, .is = 0, .imm = 1}), upperNop());
    w.pair(lowerNop(), upperNop());
    w.pair(lowerNop(), upperNop());
    w.pair(lower("FMAND", {.it = flagsReg, .is = all}), upperNop());
    const std::string skip = tag + "o15";
    w.conditional("IBLTZ", skip);
    w.pair(lower("IADDIU", {.it = flagsReg, .is = flagsReg, .imm = 1}), upperNop());
    w.body(0, 2);
    w.label(skip);
}

// FMAC flag results in a program with flag instructions: with allObserved, every result is
// read by a flag instruction within two pairs; otherwise some are replaced before anything
// reads them, and one producer carries the D bit.
void flagCommits(Writer& w, bool allObserved) {
    DemoRng& r = w.r;
    auto producer = [&r](std::uint32_t bits) {
        return upper(pick(r, {"ADD", "MULx", "MADDi", "SUBq", "OPMSUB", "MULA"}),
                     {.dest = pick(r, {15u, 14u, 8u, 1u}), .ft = vf(r), .fs = vf(r), .fd = r.chance(20) ? 0 : vf(r), .flags = bits});
    };
    auto reader = [&r] {
        return r.chance(50) ? lower("FSAND", {.it = vi(r), .imm = static_cast<std::int32_t>(r.below(0x1000))})
                            : lower("FMAND", {.it = vi(r), .is = vi(r)});
    };
    for (std::uint32_t n = r.between(3, 5); n > 0; --n) {
        if (allObserved) {
            w.pair(lowerNop(), producer(0));
            for (std::uint32_t k = r.below(2); k > 0; --k) w.pair(bodyLower(r), upperNop());
            w.pair(reader(), upperNop());
        } else {
            w.pair(bodyLower(r), producer(n == 1 ? kDBit : 0));  // replaced before anyone looks
            w.pair(bodyLower(r), producer(0));
            for (std::uint32_t k = r.between(4, 6); k > 0; --k) w.pair(bodyLower(r), upperNop());
            w.pair(reader(), producer(0));
            w.body(0, 2);
        }
    }
}

void upperForms(Writer& w) {
    w.label("entry");
    upperForms(w, 5);
    w.end();
}

void hazardsProgram(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    hazards(w);
    w.end();
}

void viWrapProgram(Writer& w) {
    w.label("entry");
    viWrap(w, "");
    w.end();
}

void specialValuesProgram(Writer& w) {
    w.label("entry");
    specialValues(w, "");
    w.end();
}

void flagCommitsProgram(Writer& w) {
    w.label("entry");
    flagCommits(w, w.variant % 2 == 0);
    w.end();
}

// As long as a long retail program, 4 to 5 KiB, with every edge case and loops, skips and
// flag instructions between, so that the analyses run over a whole program at once.
void retailSized(Writer& w) {
    w.label("entry");
    const std::uint32_t start = w.a.pc;
    upperForms(w, 2);
    hazards(w);
    viWrap(w, "w_");
    countedLoop(w, kCounter, "loop", false);
    specialValues(w, "s_");
    flagCommits(w, false);
    for (std::uint32_t j = 0; j < 6; ++j) {
        const std::string skip = "skip" + std::to_string(j);
        w.conditional(pick(w.r, {"IBEQ", "IBNE", "IBLTZ", "IBGEZ"}), skip);
        w.body(1);
        w.body(1, 8);
        w.label(skip);
        w.body(2, 12);
    }
    // The first ends at the top of the micro memory the programs use, the others 4 to 5 KiB
    // after their start.
    const std::uint32_t endAt = w.variant == 0 ? kDemoVu1CodeTop : start + 8 * w.r.between(530, 620);
    while (w.a.pc + 16 < endAt) w.body(1);
    w.end();
}

// ---- programs refused by control-flow discovery ----

void unprovenLoadedJr(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.pair(lower("ILW", {.dest = kX, .it = kTable, .imm = 4}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t jr = w.jump(kTable, {});
    w.end();  // never reached; keeps a walk that reads past the JR inside the program
    w.refuse("Unproven JR target(s): " + hex4(jr));
}

void twoUnprovenJrs(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.conditional("IBNE", "other");
    w.body(1);
    w.pair(lower("ILW", {.dest = kX, .it = kTable, .imm = 4}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t first = w.jump(kTable, {});
    w.target("other");
    w.pair(lower("MTIR", {.it = 13, .is = vf(w.r)}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t second = w.jump(13, {});
    w.end();
    w.refuse("Unproven JR target(s): " + hex4(first) + "," + hex4(second));
}

void jalr(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    const std::uint32_t pc = w.pair(lower("JALR", {.it = kLink, .is = 1}), upperNop());
    w.body(1);
    w.end();
    w.refuse("JALR not supported at " + hex4(pc));
}

void jalrInDelaySlot(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.b("out");
    const std::uint32_t slot = w.pair(lower("JALR", {.it = kLink, .is = 1}), upperNop());
    w.target("out");
    w.body(1, 2);
    w.end();
    w.refuse("branch/E-bit in delay slot " + hex4(slot));
}

// A call of a subroutine that returns, then the end: the value-set walk runs for the
// program, which is refused for something else.
void callAndEnd(Writer& w) {
    w.call(kLink, "sub", "ret");
    w.end();
    w.target("sub");
    w.body(1, 2);
    w.jump(kLink, {"ret"});
}

void branchWithEBit(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    const std::uint32_t pc = w.branch("IBNE", {.it = 1, .is = 2}, w.name("skip"), bodyUpper(w.r) | kEBit);
    w.body(1);
    w.target("skip");
    callAndEnd(w);
    w.refuse("branch with E-bit at " + hex4(pc));
}

void independentDelaySlot(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.conditional("IBEQ", "slot");
    w.body(1);
    w.b("out");
    w.label("slot");
    w.body(1);
    w.target("after");
    w.body(1);
    w.target("out");
    callAndEnd(w);
    w.refuse("independent delay-slot entry is not supported");
}

void noncanonicalVi(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    const std::uint32_t pc = w.branch("IBEQ", {.it = 1, .is = 17}, w.name("skip"));
    w.body(1);
    w.label("skip");
    callAndEnd(w);
    w.refuse("noncanonical VI operand unsupported in native-call graph at " + hex4(pc));
}

void reservedInCallGraph(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    const std::uint32_t word = 0x02u << 25 | w.r.below(1u << 25);
    w.pair(word, bodyUpper(w.r));
    callAndEnd(w);
    char text[64];
    std::snprintf(text, sizeof text, "reserved lower instruction %08x", word);
    w.refuse(text);
}

// The subroutine keeps its return address in memory: a JR through a loaded value.
void linkThroughMemory(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "sub", "ret");
    w.end();
    w.target("sub");
    w.pair(lower("ISW", {.dest = kX, .it = kLink, .imm = 8}), bodyUpper(w.r));
    w.body(1, 3);
    w.pair(lower("ILW", {.dest = kX, .it = kLink, .imm = 8}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t jr = w.jump(kLink, {"ret"});
    w.refuse("Unproven JR target(s): " + hex4(jr));
}

// ---- flow succeeds, the function text is refused ----

// A program whose flow is fine but one pair of which the function text cannot hold.
void refusedByText(Writer& w, std::uint32_t lowerWord, std::uint32_t upperWord, const char* format) {
    w.label("entry");
    w.body(2, 6);
    const std::uint32_t pc = w.pair(lowerWord, upperWord);
    w.body(1, 4);
    w.end();
    const std::string text = format;
    char message[128];
    if (text.rfind("reserved upper", 0) == 0)
        std::snprintf(message, sizeof message, format, upperWord);
    else if (text.rfind("reserved lower", 0) == 0)
        std::snprintf(message, sizeof message, format, lowerWord);
    else
        std::snprintf(message, sizeof message, format, pc, lowerWord);
    w.x.liftRefusal = message;
}

void writeProgram(DemoVu1Kind kind, Writer& w) {
    DemoRng& r = w.r;
    switch (kind) {
    case DemoVu1Kind::straight: return straight(w);
    case DemoVu1Kind::forwardSkips: return forwardSkips(w);
    case DemoVu1Kind::countedLoop: return countedLoop(w);
    case DemoVu1Kind::nestedLoop: return nestedLoop(w);
    case DemoVu1Kind::belowEntry: return belowEntry(w);
    case DemoVu1Kind::divWaitQ: return divWaitQ(w);
    case DemoVu1Kind::xgkick: return xgkick(w);
    case DemoVu1Kind::flags: return flags(w);
    case DemoVu1Kind::iBitImmediates: return iBitImmediates(w);
    case DemoVu1Kind::vectorLoop: return vectorLoop(w);
    case DemoVu1Kind::twoEnds: return twoEnds(w);
    case DemoVu1Kind::branchIntoDelaySlot: return branchIntoDelaySlot(w);
    case DemoVu1Kind::callOnce: return callOnce(w);
    case DemoVu1Kind::callMany: return callMany(w);
    case DemoVu1Kind::nestedCalls: return nestedCalls(w);
    case DemoVu1Kind::jumpTable: return jumpTable(w);
    case DemoVu1Kind::oldViBypass: return oldViBypass(w);
    case DemoVu1Kind::newViAfterPair: return newViAfterPair(w);
    case DemoVu1Kind::viCombine: return viCombine(w);
    case DemoVu1Kind::sharedCaller: break;  // written by the key, which owns the subroutine
    case DemoVu1Kind::unprovenLoadedJr: return unprovenLoadedJr(w);
    case DemoVu1Kind::twoUnprovenJrs: return twoUnprovenJrs(w);
    case DemoVu1Kind::jalr: return jalr(w);
    case DemoVu1Kind::jalrInDelaySlot: return jalrInDelaySlot(w);
    case DemoVu1Kind::branchWithEBit: return branchWithEBit(w);
    case DemoVu1Kind::independentDelaySlot: return independentDelaySlot(w);
    case DemoVu1Kind::noncanonicalVi: return noncanonicalVi(w);
    case DemoVu1Kind::reservedInCallGraph: return reservedInCallGraph(w);
    case DemoVu1Kind::linkThroughMemory: return linkThroughMemory(w);
    case DemoVu1Kind::upperForms: return upperForms(w);
    case DemoVu1Kind::hazards: return hazardsProgram(w);
    case DemoVu1Kind::viWrap: return viWrapProgram(w);
    case DemoVu1Kind::specialValues: return specialValuesProgram(w);
    case DemoVu1Kind::flagCommits: return flagCommitsProgram(w);
    case DemoVu1Kind::retailSized: return retailSized(w);
    case DemoVu1Kind::efuOp: {
        static const char* const kEfu[] = {"ESADD", "ERSADD", "ELENG", "ERLENG", "EATANxy", "EATANxz", "ESUM",
                                           "ESQRT", "ERSQRT", "ERCPR", "ESIN", "EATAN", "EEXP"};
        return refusedByText(w, lower(kEfu[w.variant % std::size(kEfu)], {.is = vf(r), .fsf = r.below(4)}), bodyUpper(r),
                             "EFU timing at %04x is not supported by the lifter");
    }
    case DemoVu1Kind::unknownUpper: {
        const std::uint32_t words[] = {upper("FTOI15", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upper("ITOF12", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upper("ITOF15", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upperSpecial(0x30, {.dest = dest(r), .ft = vf(r), .fs = vf(r)})};
        const char* const names[] = {"FTOI15", "ITOF12", "ITOF15", "?ups30"};
        const std::uint32_t k = w.variant % std::size(words);
        return refusedByText(w, bodyLower(r), words[k], ("Unknown upper op: " + std::string(names[k])).c_str());
    }
    case DemoVu1Kind::unknownLower: {
        static const char* const kOps[] = {"RSQRT", "RNEXT", "RGET", "RINIT", "RXOR", "MFP",
                                           "FCEQ",  "FSEQ",  "FSSET", "FSOR", "FMEQ", "FMOR"};
        const char* op = kOps[w.variant % std::size(kOps)];
        LowerFields f{.dest = dest(r), .it = vi(r), .is = vi(r), .fsf = r.below(4), .ftf = r.below(4)};
        if (std::string(op) == "RSQRT") f = {.it = vf(r), .is = vf(r), .fsf = r.below(4), .ftf = r.below(4)};
        return refusedByText(w, lower(op, f), bodyUpper(r), "Unknown lower op at pc %04x: lo=%08x");
    }
    case DemoVu1Kind::viField: {
        const std::uint32_t words[] = {lower("IADD", {.it = vi(r), .is = vi(r), .id = r.between(16, 31)}),
                                       lower("IADDIU", {.it = r.between(16, 31), .is = vi(r), .imm = 3}),
                                       lower("LQ", {.dest = kXyzw, .it = vf(r), .is = r.between(16, 31)}),
                                       lower("MFIR", {.dest = kX, .it = vf(r), .is = r.between(16, 31)}),
                                       lower("ISWR", {.dest = kX, .it = r.between(16, 31), .is = vi(r)})};
        return refusedByText(w, words[w.variant % std::size(words)], bodyUpper(r),
                             "noncanonical VI operand unsupported in native-call graph at %04x");
    }
    case DemoVu1Kind::waitP:
        return refusedByText(w, lower("WAITP"), bodyUpper(r), "EFU timing at %04x is not supported by the lifter");
    case DemoVu1Kind::reservedUpper:
        return refusedByText(w, bodyLower(r), (r.below(1u << 21) << 6) | r.between(0x30, 0x3b),
                             "reserved upper instruction %08x");
    case DemoVu1Kind::reservedLower:
        return refusedByText(w, pick(r, {0x06u, 0x1du, 0x2au, 0x3fu, 0x41u, 0x7fu}) << 25 | r.below(1u << 25),
                             bodyUpper(r), "reserved lower instruction %08x");
    case DemoVu1Kind::sqrt:
        return refusedByText(w, lower("SQRT", {.it = vf(r), .ftf = r.below(4)}), bodyUpper(r),
                             "Unknown lower op at pc %04x: lo=%08x");
    case DemoVu1Kind::ftoi12:
        return refusedByText(w, bodyLower(r), upper("FTOI12", {.dest = kXyzw, .ft = vf(r), .fs = vf(r)}),
                             "Unknown upper op: FTOI12");
    }
    throw std::logic_error("no writer for this demo VU1 program kind");
}

// One or two calls of the key's shared subroutine.
void sharedCaller(Writer& w, std::vector<std::string>& returns) {
    w.label("entry");
    w.body(1, 3);
    for (std::uint32_t j = 0, n = w.r.between(1, 2); j < n; ++j) {
        w.branch("BAL", {.it = kLink}, "shared");
        w.body(1);
        returns.push_back(w.name("ret" + std::to_string(j)));
        w.a.label(returns.back());
        w.body(1, 3);
    }
    w.end();
}

}  // namespace

std::string hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

const char* demoVu1KindName(DemoVu1Kind kind) {
    static const char* const kNames[] = {
        "straight", "forwardSkips", "countedLoop", "nestedLoop", "belowEntry", "divWaitQ", "xgkick", "flags",
        "iBitImmediates", "vectorLoop", "twoEnds", "branchIntoDelaySlot", "callOnce", "callMany", "nestedCalls",
        "jumpTable", "oldViBypass", "newViAfterPair", "viCombine", "sharedCaller", "unprovenLoadedJr",
        "twoUnprovenJrs", "jalr", "jalrInDelaySlot", "branchWithEBit", "independentDelaySlot", "noncanonicalVi",
        "reservedInCallGraph", "linkThroughMemory", "efuOp", "waitP", "reservedUpper", "reservedLower", "sqrt",
        "ftoi12", "upperForms", "hazards", "viWrap", "specialValues", "flagCommits", "retailSized", "unknownUpper",
        "unknownLower", "viField"};
    return kNames[static_cast<std::size_t>(kind)];
}

DemoVu1Key writeDemoVu1Key(const std::vector<DemoVu1Kind>& kinds, DemoRng& rng, const std::vector<std::uint32_t>& variants) {
    DemoVu1Key key;
    VuAssembler a;
    key.programs.resize(kinds.size());
    key.written.resize(kinds.size());

    // The shared subroutine comes first, below the entries of the programs that call it.
    DemoVu1Program shared;
    Writer sharedWriter{a, rng, "", shared, key.shared, {}};
    std::optional<std::uint32_t> sharedJr;
    if (std::count(kinds.begin(), kinds.end(), DemoVu1Kind::sharedCaller) > 0) {
        a.label("shared");
        sharedWriter.body(1, 4);
        sharedJr = sharedWriter.jump(kLink, {});
    }

    std::vector<Writer> writers;
    std::vector<std::vector<std::string>> sharedReturns(kinds.size());
    writers.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        a.pc += 8 * rng.below(4);  // a few unused pairs between programs
        writers.push_back(Writer{a, rng, "p" + std::to_string(i) + "_", key.programs[i], key.written[i], {}});
        Writer& w = writers.back();
        w.variant = i < variants.size() ? variants[i] : 0;
        w.x.kind = demoVu1KindName(kinds[i]);
        if (kinds[i] == DemoVu1Kind::sharedCaller) {
            w.x.callGraph = true;
            sharedCaller(w, sharedReturns[i]);
        } else {
            writeProgram(kinds[i], w);
        }
    }
    key.codeEnd = a.pc;
    a.resolve();

    for (std::size_t i = 0; i < kinds.size(); ++i) {
        DemoVu1Program& x = key.programs[i];
        x.entryPc = a.address(writers[i].name("entry"));
        if (!x.flowRefusal.empty()) {
            x.reachable.clear();
            x.delaySlots.clear();
            x.ends.clear();
            continue;
        }
        for (const auto& [jr, labels] : writers[i].jrLabels)
            for (const std::string& label : labels) x.jrTargets[jr].insert(a.address(label));
        if (kinds[i] == DemoVu1Kind::sharedCaller) {
            x.reachable.insert(shared.reachable.begin(), shared.reachable.end());
            x.delaySlots.insert(shared.delaySlots.begin(), shared.delaySlots.end());
            for (const std::string& label : sharedReturns[i]) x.jrTargets[*sharedJr].insert(a.address(label));
        }
    }
    key.image = std::move(a.image);
    return key;
}

std::string DemoVu1Program::manifestLine() const {
    auto pcs = [](const std::set<std::uint32_t>& set) {
        std::string text;
        for (std::uint32_t pc : set) text += (text.empty() ? "" : ",") + hex4(pc);
        return text.empty() ? std::string("-") : text;
    };
    auto ranges = [](const std::set<std::uint32_t>& set) {
        std::string text;
        for (auto it = set.begin(); it != set.end();) {
            const std::uint32_t first = *it;
            std::uint32_t last = first;
            while (++it != set.end() && *it == last + 8) last = *it;
            text += (text.empty() ? "" : ",") + hex4(first) + (last != first ? "-" + hex4(last) : "");
        }
        return text;
    };
    std::string line = functionName + " key=" + imageKey + " range=" + hex4(entryPc) + "-" + hex4(endPc) + " kind=" + kind;
    if (!flowRefusal.empty()) return line + " flow=refused " + flowRefusal;
    line += std::string(" flow=ok graph=") + (callGraph ? "yes" : "no") + " reach=" + ranges(reachable) +
            " delay=" + pcs(delaySlots) + " ends=" + pcs(ends) + " jr=";
    std::string jr;
    for (const auto& [pc, targets] : jrTargets) {
        std::string list;
        for (std::uint32_t t : targets) list += (list.empty() ? "" : "/") + hex4(t);
        jr += (jr.empty() ? "" : ";") + hex4(pc) + ":" + list;
    }
    line += jr.empty() ? "-" : jr;
    return line + (liftRefusal.empty() ? " lift=ok" : " lift=refused " + liftRefusal);
}

}  // namespace korvo::demo
