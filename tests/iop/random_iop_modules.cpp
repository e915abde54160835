#include "tests/iop/random_iop_modules.h"

#include <algorithm>

namespace korvo::iop::test {

namespace {

std::uint32_t rType(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa, std::uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}

std::uint32_t iType(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}

constexpr std::uint32_t kJrRa = 0x03E00008u;
constexpr std::uint32_t kSyscall = 0x0000000Cu;

struct Writer {
    SplitMix& rng;
    LiftedIopModule& m;

    std::uint32_t size() const { return static_cast<std::uint32_t>(m.codeWords.size()); }
    std::uint32_t address(std::uint32_t k) const { return m.base + 4u * k; }

    // Most operands come from a few registers so that results meet again; register 0 is among them.
    std::uint32_t reg() {
        static const std::uint32_t kHot[] = {0, 2, 3, 4, 5, 6, 29, 31};
        return rng.chance(75) ? kHot[rng.below(8)] : rng.below(32);
    }
    std::uint32_t baseReg() {
        static const std::uint32_t kPointers[] = {4, 5, 6, 29, 29, 31};
        return rng.chance(80) ? kPointers[rng.below(6)] : rng.below(32);
    }
    std::int32_t offset() {
        static const std::int32_t kOffsets[] = {0, 0, 1, 2, 3, 4, -4, 8, -1, 16, 0x7FFC, -0x8000, -2, 6};
        return rng.chance(85) ? kOffsets[rng.below(14)] : static_cast<std::int32_t>(rng.below(0x10000)) - 0x8000;
    }
    std::int32_t immediate() {
        static const std::int32_t kEdges[] = {0x7FFF, -0x8000, -1, 1, 0, 0x7FF0};
        if (rng.chance(40)) return static_cast<std::int32_t>(rng.below(41)) - 20;
        if (rng.chance(50)) return kEdges[rng.below(6)];
        return static_cast<std::int32_t>(rng.below(0x10000)) - 0x8000;
    }

    std::uint32_t alu() {
        static const std::uint32_t kFunctions[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13,
                                                   0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                                   0x26, 0x27, 0x2A, 0x2B, 0x20, 0x22, 0x21};
        const std::uint32_t fn = kFunctions[rng.below(sizeof kFunctions / sizeof kFunctions[0])];
        return rType(reg(), reg(), reg(), rng.below(32), fn);
    }
    std::uint32_t immediateOp() { return iType(0x08 + rng.below(8), reg(), reg(), immediate()); }
    std::uint32_t load() {
        static const std::uint32_t kLoads[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x23};
        return iType(kLoads[rng.below(8)], baseReg(), reg(), offset());
    }
    std::uint32_t store() {
        static const std::uint32_t kStores[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x2B};
        return iType(kStores[rng.below(6)], baseReg(), reg(), offset());
    }
    std::uint32_t interpreterOnly() {
        static const std::uint32_t kWords[] = {
            kSyscall, 0x0000000Du,  // SYSCALL, BREAK
            0x40026000u,            // MFC0 $2, $12
            0x48020000u,            // COP2
            0xC8A20000u,            // LWC2
            0xE8A20000u,            // SWC2
            0x9C000000u,            // opcode 0x27
            0x00000001u,            // opcode 0, function 0x01
            0x04820004u,            // REGIMM rt 2
        };
        return kWords[rng.below(9)];
    }
    // A branch or jump from word k; static targets mostly stay near or inside the module.
    std::uint32_t branch(std::uint32_t k) {
        const std::int32_t near = static_cast<std::int32_t>(rng.below(33)) - 16;
        switch (rng.below(12)) {
            case 0: return iType(4, reg(), reg(), near);
            case 1: return iType(5, reg(), reg(), near);
            case 2: return iType(6, reg(), rng.below(32), near);
            case 3: return iType(7, reg(), rng.below(32), near);
            case 4: return iType(1, reg(), 0x00, near);
            case 5: return iType(1, reg(), 0x01, near);
            case 6: return iType(1, reg(), 0x10, near);
            case 7: return iType(1, reg(), 0x11, near);
            case 8:
            case 9: {
                const std::uint32_t target = address(rng.below(std::max(size(), k + 1)));
                return ((rng.chance(50) ? 2u : 3u) << 26) | ((target >> 2) & 0x03FFFFFFu);
            }
            case 10: return rType(rng.chance(60) ? 31 : reg(), 0, 0, 0, 8);  // JR
            default: {  // JALR, sometimes linking into its own target register or into register 0
                const std::uint32_t rs = rng.chance(50) ? 31 : reg();
                const std::uint32_t rd = rng.chance(25) ? rs : (rng.chance(30) ? 0 : reg());
                return rType(rs, 0, rd, 0, 9);
            }
        }
    }
    std::uint32_t single(std::uint32_t k, std::uint32_t memoryPercent) {
        const std::uint32_t roll = rng.below(100);
        if (roll < memoryPercent) return rng.chance(60) ? load() : store();
        if (roll < memoryPercent + 12) return branch(k);
        if (roll < memoryPercent + 14) return interpreterOnly();
        if (roll < memoryPercent + 30) return immediateOp();
        return alu();
    }

    void push(std::uint32_t w) { m.codeWords.push_back(w); }
    void exportTable() {
        const std::uint32_t first = size();
        for (std::uint32_t w : {0x41C00000u, 0u, 0x00000101u, 0x74736574u, 0x00000031u, address(first) + 0x40u,
                                address(first) + 0x80u, 0u})
            push(w);
        for (std::uint32_t k = first; k < size(); ++k) m.dataWordAddresses.push_back(address(k));
    }

    // Appends one instruction or one of the shapes that the translation must get right.
    void append(std::uint32_t memoryPercent) {
        const std::uint32_t k = size();
        switch (rng.below(40)) {
            case 0: {  // the compiler's unaligned word load, and the other order
                const std::uint32_t rt = reg(), b = baseReg();
                const std::int32_t o = offset() & ~3;
                if (rng.chance(70)) {
                    push(iType(0x22, b, rt, o + 3));
                    push(iType(0x26, b, rt, o));
                } else {
                    push(iType(0x26, b, rt, o));
                    push(iType(0x22, b, rt, o + 3));
                }
                return;
            }
            case 1: {  // unaligned word store
                const std::uint32_t rt = reg(), b = baseReg();
                const std::int32_t o = offset() & ~3;
                push(iType(0x2A, b, rt, o + 3));
                push(iType(0x2E, b, rt, o));
                return;
            }
            case 2: {  // a load, then a use of its register in the load delay
                const std::uint32_t rt = reg();
                push(iType(0x23, baseReg(), rt, offset() & ~3));
                push(rng.chance(50) ? rType(rt, reg(), reg(), 0, 0x21) : rType(rt, reg(), rt, 0, 0x25));
                return;
            }
            case 3:  // import stub
                push(kJrRa);
                push(0x24000000u | rng.below(0x10000));
                return;
            case 4:  // a branch whose delay slot the interpreter must run
                push(branch(k));
                push(rng.chance(50) ? interpreterOnly() : branch(k + 1));
                return;
            case 5:  // a branch whose delay slot stores, maybe into code
                push(branch(k));
                push(store());
                return;
            default: push(single(k, memoryPercent)); return;
        }
    }
};

LiftedIopModule randomModule(SplitMix& rng, const char* name, std::uint32_t base, std::uint32_t words,
                             std::uint32_t memoryPercent) {
    LiftedIopModule m;
    m.name = name;
    m.base = base;
    Writer w{rng, m};
    while (w.size() < words) w.append(memoryPercent);
    m.codeWords.resize(words);  // the last shape may have run over
    return m;
}

// Overwrites words from index k on.
void place(LiftedIopModule& m, std::uint32_t k, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) m.codeWords.at(k++) = w;
}

void placeExportTable(SplitMix& rng, LiftedIopModule& m, std::uint32_t k) {
    LiftedIopModule table;
    table.base = m.base + 4u * k;
    Writer w{rng, table};
    w.exportTable();
    for (std::size_t i = 0; i < table.codeWords.size(); ++i) m.codeWords.at(k + i) = table.codeWords[i];
    m.dataWordAddresses.insert(m.dataWordAddresses.end(), table.dataWordAddresses.begin(),
                               table.dataWordAddresses.end());
    std::sort(m.dataWordAddresses.begin(), m.dataWordAddresses.end());
}

}  // namespace

std::vector<LiftedIopModule> makeRandomIopModules() {
    SplitMix rng{0x10B5EEDull};
    std::vector<LiftedIopModule> modules;

    // Three chunks; branches on the last word of chunks 0 and 1 with their delay slots in the next.
    LiftedIopModule a = randomModule(rng, "RAND-A", 0x10000, 1100, 25);
    place(a, 510, {iType(3, 0, 0, 0) | ((a.base + 4u * 600) >> 2), iType(5, 2, 3, -20), rType(4, 5, 2, 0, 0x21)});
    place(a, 1023, {iType(1, 4, 0x11, 40), iType(0x2B, 29, 31, 0x10)});
    place(a, 700, {iType(4, 0, 0, 12)});  // an always-taken branch whose delay slot is data
    placeExportTable(rng, a, 701);
    place(a, 800, {iType(5, 2, 0, -6), kJrRa, 0x24000011u});  // delay slot: an import stub
    place(a, 820, {iType(6, 3, 0, 4), iType(7, 4, 0, -3)});   // delay slot: a branch
    place(a, 840, {iType(1, 5, 0x01, 5), kSyscall});          // delay slot: left to the interpreter
    modules.push_back(std::move(a));

    LiftedIopModule b = randomModule(rng, "RAND-B", 0x12000, 600, 30);
    placeExportTable(rng, b, 100);
    modules.push_back(std::move(b));

    // 513 words: chunk 1 holds one word, which is also the module's last and a branch.
    LiftedIopModule c = randomModule(rng, "RAND-C", 0x13000, 513, 25);
    place(c, 511, {iType(7, 2, 0, -9), rType(31, 0, 0, 0, 8)});
    modules.push_back(std::move(c));

    modules.push_back(randomModule(rng, "RAND-D", 0x14000, 64, 60));

    // jr $ra as the module's last word, with an addiu $zero that belongs to the next module:
    // no import stub, a branch without its delay slot.
    LiftedIopModule tail = randomModule(rng, "TAIL", 0x15000, 5, 25);
    tail.codeWords.back() = kJrRa;
    modules.push_back(std::move(tail));
    LiftedIopModule next = randomModule(rng, "NEXT", 0x15014, 8, 25);
    next.codeWords.front() = 0x24000007u;
    modules.push_back(std::move(next));

    // Nothing but a code section shorter than one word.
    LiftedIopModule empty;
    empty.name = "EMPTY";
    empty.base = 0x16000;
    modules.push_back(std::move(empty));
    return modules;
}

}  // namespace korvo::iop::test
