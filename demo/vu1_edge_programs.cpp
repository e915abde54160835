// The demo VU1 programs of the edge cases the pair statements must get right: every upper
// form, pair hazards, VI wrap, special operands, the flag-commit cases, and the long programs
// that hold them all. Straight walk only.

#include "demo/vu1_writer.h"

#include <algorithm>
#include <iterator>

namespace korvo::demo::vu1writer {

namespace {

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

}  // namespace

void upperFormsProgram(Writer& w) {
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

}  // namespace korvo::demo::vu1writer
