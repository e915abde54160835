// Runs the lifted texts of the random modules (compiled into this program against the stand-in
// runtime header) and compares every run with the reference interpreter.

#include "lift/iop/iop_registry_source.h"
#include "qarn/iop/iop_native.h"
#include "demo/reference/r3000_reference.h"
#include "tests/iop/random_iop_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using korvo::iop::LiftedIopModule;
using korvo::iop::reference::ReferenceCode;
using korvo::iop::reference::ReferenceEvent;
using korvo::iop::reference::ReferenceMachine;
using korvo::iop::test::mix;
using korvo::iop::test::SplitMix;
using qarn::iop::IopNativeFrame;
using qarn::iop::kIopNativeRamSize;

namespace {

constexpr std::uint32_t kUndoRoom = 64;  // the largest budget: a run never fills it
constexpr std::uint32_t kDataArea = 0x100000;

// The runtime's side of the hooks: every call is logged with the run's instruction count.
struct TestHost {
    std::vector<ReferenceEvent> events;
    std::uint32_t base = 0;  // instructions before the current native call
    bool importAnswer = true;
    bool inNative = false;
    std::uint64_t nativeImports = 0;
    std::uint64_t nativeHardware = 0;
};

std::uint32_t hostRead(void* host, std::uint32_t address, std::uint32_t size, std::uint32_t executed) {
    TestHost& h = *static_cast<TestHost*>(host);
    const std::uint32_t count = h.base + executed;
    const std::uint32_t value = mix(address, size, count);
    h.events.push_back({ReferenceEvent::HardwareRead, address, size, value, count});
    h.nativeHardware += h.inNative;
    return value;
}

void hostWrite(void* host, std::uint32_t address, std::uint32_t size, std::uint32_t value, std::uint32_t executed) {
    TestHost& h = *static_cast<TestHost*>(host);
    h.events.push_back({ReferenceEvent::HardwareWrite, address, size, value, h.base + executed});
    h.nativeHardware += h.inNative;
}

// Stands in for an imported function: lands the load in flight, answers in $v0, returns to $ra.
bool hostImport(void* host, IopNativeFrame& f, std::uint32_t executed) {
    TestHost& h = *static_cast<TestHost*>(host);
    const std::uint32_t count = h.base + executed;
    h.events.push_back({ReferenceEvent::ImportCall, f.pc, 0, f.gpr[4], count});
    if (!h.importAnswer) return false;
    h.nativeImports += h.inNative;
    if (f.pendingLoad && f.pendingLoadReg != 0) f.gpr[f.pendingLoadReg] = f.pendingLoadValue;
    f.pendingLoad = false;
    f.gpr[2] = mix(f.gpr[4], f.pc, count);
    f.pc = f.gpr[31];
    return true;
}

struct World {
    std::vector<LiftedIopModule> modules;
    std::vector<const qarn::iop::IopNativeModule*> entries;  // in the order of modules
    std::vector<std::uint8_t> image;                         // RAM as every run starts
    std::vector<std::uint32_t> codeMap;
    std::vector<ReferenceCode> code;
};

const World& world() {
    static const World w = [] {
        World w;
        w.modules = korvo::iop::test::makeRandomIopModules();
        w.image.resize(kIopNativeRamSize);
        SplitMix rng{0x5EED0F4A11ull};
        for (std::size_t i = 0; i < w.image.size(); i += 8) {
            const std::uint64_t v = rng.next();
            std::memcpy(&w.image[i], &v, 8);
        }
        w.codeMap.assign(qarn::iop::kIopNativeCodeMapWords, 0);
        for (const LiftedIopModule& m : w.modules) {
            w.entries.push_back(qarn::iop::findIopNativeModule(m.name.c_str()));
            for (std::uint32_t k = 0; k < m.codeWords.size(); ++k) {
                std::memcpy(&w.image[m.base + 4 * k], &m.codeWords[k], 4);
                const std::uint32_t word = (m.base >> 2) + k;
                w.codeMap[word >> 5] |= 1u << (word & 31u);
            }
            w.code.push_back({m.base, static_cast<std::uint32_t>(m.codeWords.size())});
        }
        return w;
    }();
    return w;
}

enum class UndoMode { Roomy, None, Full };

struct RunSetup {
    IopNativeFrame start;  // registers, pc, pending load and branch
    std::uint32_t budget = 1;
    bool importHook = true, readHook = true, writeHook = true;
    UndoMode undo = UndoMode::Roomy;
    std::uint32_t undoCapacity = kUndoRoom;
};

struct Machine {
    std::vector<std::uint8_t> ram = world().image;
    std::vector<std::uint8_t> owned = std::vector<std::uint8_t>(kIopNativeRamSize, 0);
    std::vector<IopNativeFrame::UndoEntry> undo = std::vector<IopNativeFrame::UndoEntry>(kUndoRoom);
    IopNativeFrame f;
    TestHost host;
    ReferenceMachine ref;
    bool halted = false;
    std::uint32_t codeWrittenAfter = 0;  // instructions run when lifted code was first written; 0: never

    void prepare(const RunSetup& s) {
        f = s.start;
        f.ram = ram.data();
        f.owned = owned.data();
        f.codeWords = world().codeMap.data();
        f.budget = s.budget;
        f.undo = s.undo == UndoMode::None ? nullptr : undo.data();
        f.undoCapacity = s.undo == UndoMode::None ? 0 : s.undoCapacity;
        f.host = &host;
        f.importCall = s.importHook ? hostImport : nullptr;
        f.hwRead = s.readHook ? hostRead : nullptr;
        f.hwWrite = s.writeHook ? hostWrite : nullptr;
        host.events.clear();
        host.base = 0;
        codeWrittenAfter = 0;
        ref.modules = world().code;
        ref.events = &host.events;
        halted = false;
    }

    // Puts RAM back as the run found it.
    void restore(bool wholeRam) {
        if (wholeRam) {
            std::memcpy(ram.data(), world().image.data(), kIopNativeRamSize);
            std::memset(owned.data(), 0, kIopNativeRamSize);
            return;
        }
        for (std::uint32_t i = f.undoCount; i-- > 0;) {
            const IopNativeFrame::UndoEntry& u = undo[i];
            std::memcpy(&ram[u.address], u.oldBytes, u.size);
            std::memcpy(&owned[u.address], u.oldOwned, u.size);
        }
    }
};

struct Coverage {
    std::uint64_t instructions = 0;  // executed: a run that halts ends early
    std::uint64_t nativeInstructions = 0;
    std::uint64_t nativeBranchStops = 0;  // native code stopped between a branch and its delay slot
    std::uint64_t budgetEndsAtBranch = 0;
    std::uint64_t nativeImports = 0;
    std::uint64_t nativeHardware = 0;
    std::uint64_t nativeCodeWrites = 0;
    std::uint64_t merges = 0;
    std::uint64_t traps[16] = {};
    std::vector<std::uint32_t> visitsAll = std::vector<std::uint32_t>(0x6000 / 4);  // 0x10000-0x16000
    std::vector<std::uint32_t> visitsInterpreted = std::vector<std::uint32_t>(0x6000 / 4);

    std::uint64_t nativeVisits(std::uint32_t address) const {
        const std::uint32_t k = (address - 0x10000) / 4;
        return visitsAll[k] - visitsInterpreted[k];
    }
};

// The reference alone.
void runReference(Machine& m, std::uint32_t budget) {
    for (std::uint32_t done = 0; done < budget; ++done) {
        if (!korvo::iop::reference::stepReference(m.f, m.ref, done)) {
            m.halted = true;
            return;
        }
        if (m.f.codeWritten && m.codeWrittenAfter == 0) m.codeWrittenAfter = done + 1;
    }
}

const qarn::iop::IopNativeModule* moduleAt(std::uint32_t pc) {
    for (const qarn::iop::IopNativeModule* e : world().entries)
        if (e && pc - e->base < e->size) return e;
    return nullptr;
}

// As the runtime runs a module: lifted code wherever it can go, the interpreter for one
// instruction wherever it cannot, and no lifted code once lifted code has been written.
// Returns an error text when the lifted code broke its own contract. codeWrittenAfter: when the
// reference run first wrote lifted code (0: never); lifted code must stop right there.
std::string runCombined(Machine& m, std::uint32_t budget, std::uint32_t codeWrittenAfter, Coverage& coverage) {
    std::uint32_t done = 0;
    while (done < budget) {
        if (!m.f.codeWritten && !m.f.branchPending) {
            if (const qarn::iop::IopNativeModule* e = moduleAt(m.f.pc)) {
                m.f.budget = budget - done;
                m.f.ended = false;
                m.host.base = done;
                m.host.inNative = true;
                const std::uint32_t ran = e->run(m.f);
                m.host.inNative = false;
                if (ran > budget - done) return "native code ran beyond its budget";
                if (m.f.budget != budget - done - ran) return "native code left a wrong budget";
                if (m.f.gpr[0] != 0) return "native code wrote register 0";
                done += ran;
                if (m.f.codeWritten) {
                    if (done != codeWrittenAfter) return "native code ran on after writing lifted code";
                    ++coverage.nativeCodeWrites;
                }
                coverage.nativeInstructions += ran;
                if (ran != 0 && m.f.branchPending) ++coverage.nativeBranchStops;
                if (ran != 0) continue;
            }
        }
        if (done == budget) break;
        m.host.base = 0;
        if (!korvo::iop::reference::stepReference(m.f, m.ref, done)) {
            m.halted = true;
            break;
        }
        ++done;
    }
    coverage.instructions += done;
    return {};
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The first difference between the two machines after a run, or nothing.
std::string difference(const Machine& a, const Machine& b, bool wholeRam) {
    const IopNativeFrame& x = a.f;
    const IopNativeFrame& y = b.f;
    for (int r = 0; r < 32; ++r)
        if (x.gpr[r] != y.gpr[r]) return "R[" + std::to_string(r) + "] " + hex(x.gpr[r]) + " vs " + hex(y.gpr[r]);
    if (x.hi != y.hi || x.lo != y.lo) return "HI/LO " + hex(x.hi) + ":" + hex(x.lo) + " vs " + hex(y.hi) + ":" + hex(y.lo);
    if (x.pc != y.pc) return "pc " + hex(x.pc) + " vs " + hex(y.pc);
    if (x.pendingLoad != y.pendingLoad ||
        (x.pendingLoad && (x.pendingLoadReg != y.pendingLoadReg || x.pendingLoadValue != y.pendingLoadValue)))
        return "pending load " + std::to_string(x.pendingLoad) + " R[" + std::to_string(x.pendingLoadReg) + "]=" +
               hex(x.pendingLoadValue) + " vs " + std::to_string(y.pendingLoad) + " R[" +
               std::to_string(y.pendingLoadReg) + "]=" + hex(y.pendingLoadValue);
    if (x.branchPending != y.branchPending || (x.branchPending && x.branchTarget != y.branchTarget))
        return "pending branch " + std::to_string(x.branchPending) + " " + hex(x.branchTarget) + " vs " +
               std::to_string(y.branchPending) + " " + hex(y.branchTarget);
    if (x.codeWritten != y.codeWritten) return "codeWritten differs";
    if (a.halted != b.halted) return "halted differs";
    if (a.host.events != b.host.events) {
        std::size_t i = 0;
        while (i < a.host.events.size() && i < b.host.events.size() && a.host.events[i] == b.host.events[i]) ++i;
        return "hook call " + std::to_string(i) + " differs (" + std::to_string(a.host.events.size()) + " vs " +
               std::to_string(b.host.events.size()) + " calls)";
    }
    if (x.undoCount != y.undoCount) return "undo count differs";
    for (std::uint32_t i = 0; i < x.undoCount; ++i) {
        const auto& u = a.undo[i];
        const auto& v = b.undo[i];
        if (u.address != v.address || u.size != v.size || std::memcmp(u.oldBytes, v.oldBytes, u.size) != 0 ||
            std::memcmp(u.oldOwned, v.oldOwned, u.size) != 0)
            return "undo entry " + std::to_string(i) + " differs";
    }
    if (wholeRam) {
        if (std::memcmp(a.ram.data(), b.ram.data(), kIopNativeRamSize) != 0) return "RAM differs";
        if (std::memcmp(a.owned.data(), b.owned.data(), kIopNativeRamSize) != 0) return "written-byte map differs";
    } else {
        // Every RAM store of a run is in its undo record.
        for (std::uint32_t i = 0; i < x.undoCount; ++i) {
            const std::uint32_t p = a.undo[i].address, size = a.undo[i].size;
            if (std::memcmp(&a.ram[p], &b.ram[p], size) != 0 || std::memcmp(&a.owned[p], &b.owned[p], size) != 0)
                return "RAM at " + hex(p) + " differs";
        }
    }
    return {};
}

// An address in one of the four random modules.
std::uint32_t paletteCode(SplitMix& rng) {
    const LiftedIopModule& m = world().modules[rng.below(4)];
    return m.base + 4u * rng.below(static_cast<std::uint32_t>(m.codeWords.size()));
}

// A register value that tends to hit what matters: RAM edges, hardware, code, overflow.
std::uint32_t paletteValue(SplitMix& rng) {
    static const std::uint32_t kSegments[] = {0u, 0x80000000u, 0xA0000000u};
    static const std::uint32_t kEdges[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFF0u, 0x80000010u, 1u};
    const std::uint32_t segment = kSegments[rng.below(3)];
    switch (rng.below(10)) {
        case 0: return rng.word();
        case 1: return static_cast<std::uint32_t>(static_cast<std::int32_t>(rng.below(17)) - 8);
        case 2: return kEdges[rng.below(6)];
        case 3:
        case 4: return segment | (kDataArea + rng.below(0x1000));
        case 5: return segment | (kIopNativeRamSize - rng.below(24));
        case 6: return (rng.chance(50) ? 0x1F801000u : 0xBF900000u) + rng.below(0x100);
        case 7:
        case 8: return paletteCode(rng);
        default: return rng.below(65);
    }
}

RunSetup randomSetup(SplitMix& rng, std::uint32_t budget) {
    const World& w = world();
    RunSetup s;
    for (int r = 1; r < 32; ++r) s.start.gpr[r] = paletteValue(rng);
    // The registers the modules mostly address with point into RAM more often than not.
    for (int r : {4, 5, 6, 29})
        if (rng.chance(60)) s.start.gpr[r] = kDataArea + rng.below(0x1000);
    if (rng.chance(60)) s.start.gpr[31] = paletteCode(rng);
    s.start.hi = rng.word();
    s.start.lo = rng.word();
    const std::uint32_t roll = rng.below(100);
    // Mostly inside the four random modules; now and then the small ones, the empty one or an
    // address the lifted code does not take (a cached-segment alias).
    const std::size_t index = roll < 90 ? roll / 23 : roll < 94 ? 4 : roll < 97 ? 5 : 6;
    const LiftedIopModule& m = w.modules[std::min<std::size_t>(index, w.modules.size() - 1)];
    const std::uint32_t words = static_cast<std::uint32_t>(m.codeWords.size());
    std::uint32_t k = words == 0 ? 0 : rng.below(words);
    if (words > 520 && rng.chance(15)) k = 505 + rng.below(10) + (rng.chance(50) ? 512 : 0);
    s.start.pc = m.base + 4u * k;
    if (roll >= 98) s.start.pc |= 0x80000000u;
    if (rng.chance(25)) {
        s.start.pendingLoad = true;
        s.start.pendingLoadReg = 1 + rng.below(31);
        s.start.pendingLoadValue = paletteValue(rng);
    }
    if (rng.chance(4)) {
        s.start.branchPending = true;
        s.start.branchTarget = paletteValue(rng) & ~3u;
    }
    s.budget = budget;
    s.importHook = rng.chance(80);
    s.readHook = rng.chance(70);
    s.writeHook = rng.chance(70);
    const std::uint32_t undoRoll = rng.below(100);
    if (undoRoll < 3) {
        s.undo = UndoMode::None;
    } else if (undoRoll < 6) {
        s.undo = UndoMode::Full;
        s.undoCapacity = rng.below(4);
    }
    return s;
}

}  // namespace

TEST(IopNativeRun, RegistryRowsDescribeTheGeneratedModules) {
    const World& w = world();
    ASSERT_EQ(qarn::iop::iopNativeModules().size(), w.modules.size());
    for (std::size_t i = 0; i < w.modules.size(); ++i) {
        const LiftedIopModule& m = w.modules[i];
        const qarn::iop::IopNativeModule* e = w.entries[i];
        ASSERT_NE(e, nullptr) << m.name;
        EXPECT_EQ(e->base, m.base);
        EXPECT_EQ(e->size, 4 * m.codeWords.size());
        EXPECT_EQ(e->codeHash, korvo::iop::iopCodeHash(m)) << m.name << ": the texts are not of these words";
        ASSERT_EQ(e->dataWordCount, m.dataWordAddresses.size());
        for (std::size_t k = 0; k < m.dataWordAddresses.size(); ++k) EXPECT_EQ(e->dataWords[k], m.dataWordAddresses[k]);
    }
}

// Lifted code plus interpreter fallback must end every run exactly where the interpreter alone
// ends it: registers, HI/LO, pc, load and branch in flight, RAM, undo record and hook calls.
TEST(IopNativeRun, RandomRunsMatchTheReferenceInterpreter) {
    constexpr int kRuns = 10000;
    Coverage coverage;
    Machine reference, combined;
    SplitMix rng{0xD1FF0001ull};
    int failures = 0;
    for (int run = 0; run < kRuns && failures < 5; ++run) {
        const RunSetup s = randomSetup(rng, 1 + run % 64);
        const bool wholeRam = s.undo != UndoMode::Roomy;

        reference.prepare(s);
        reference.ref.visitBase = 0x10000;
        reference.ref.visits = &coverage.visitsAll;
        runReference(reference, s.budget);

        combined.prepare(s);
        combined.ref.visitBase = 0x10000;
        combined.ref.visits = &coverage.visitsInterpreted;
        combined.host.importAnswer = true;
        const std::string broken = runCombined(combined, s.budget, reference.codeWrittenAfter, coverage);

        const std::string diff = broken.empty() ? difference(reference, combined, wholeRam) : broken;
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "run " << run << " from pc " << hex(s.start.pc) << ", budget " << s.budget << ": "
                          << diff;
        }
        coverage.budgetEndsAtBranch += !reference.halted && reference.ref.lastWasBranch;
        coverage.nativeImports += combined.host.nativeImports;
        coverage.nativeHardware += combined.host.nativeHardware;
        combined.host.nativeImports = combined.host.nativeHardware = 0;
        reference.restore(wholeRam);
        combined.restore(wholeRam);
    }
    for (int i = 0; i < 16; ++i) coverage.traps[i] = reference.ref.traps[i];
    coverage.merges = reference.ref.mergesWithPendingLoad;

    // The runs went where they had to.
    EXPECT_GT(coverage.nativeInstructions * 2, coverage.instructions);
    EXPECT_GT(coverage.nativeBranchStops, 0u);
    EXPECT_GT(coverage.budgetEndsAtBranch, 50u);
    EXPECT_GT(coverage.nativeImports, 0u);
    EXPECT_GT(coverage.nativeHardware, 0u);
    EXPECT_GT(coverage.nativeCodeWrites, 0u);
    EXPECT_GT(coverage.merges, 0u);
    EXPECT_GT(coverage.traps[korvo::iop::reference::kTrapOverflow], 0u);
    EXPECT_GT(coverage.traps[korvo::iop::reference::kTrapAddressLoad], 0u);
    EXPECT_GT(coverage.traps[korvo::iop::reference::kTrapAddressStore], 0u);
    const World& w = world();
    for (const auto& [module, word] : {std::pair{0, 511}, {0, 1023}, {2, 511}, {2, 512}})
        EXPECT_GT(coverage.nativeVisits(w.modules[module].base + 4u * word), 0u)
            << w.modules[module].name << " word " << word << " never ran as lifted code";
}

TEST(IopNativeRun, ImportHookThatDeclinesLeavesTheStubToTheInterpreter) {
    const World& w = world();
    const std::uint32_t stub = w.modules[0].base + 4u * 801;
    ASSERT_EQ(w.modules[0].codeWords[801], 0x03E00008u);
    Machine m;
    RunSetup s;
    s.start.pc = stub;
    s.start.gpr[31] = 0x12340;
    s.start.pendingLoad = true;
    s.start.pendingLoadReg = 5;
    s.start.pendingLoadValue = 77;
    s.budget = 10;
    m.prepare(s);
    m.host.importAnswer = false;
    EXPECT_EQ(w.entries[0]->run(m.f), 0u);
    EXPECT_EQ(m.f.pc, stub);
    EXPECT_FALSE(m.f.ended);
    EXPECT_TRUE(m.f.pendingLoad);
    EXPECT_EQ(m.host.events.size(), 1u);

    m.prepare(s);
    m.host.importAnswer = true;
    EXPECT_EQ(w.entries[0]->run(m.f), 1u);
    EXPECT_TRUE(m.f.ended);
    EXPECT_EQ(m.f.pc, 0x12340u);
    EXPECT_EQ(m.f.gpr[5], 77u);
    EXPECT_EQ(m.f.budget, 9u);
}

TEST(IopNativeRun, ModuleWithoutCodeRunsNothing) {
    const World& w = world();
    const qarn::iop::IopNativeModule* empty = w.entries.back();
    ASSERT_EQ(empty->size, 0u);
    Machine m;
    RunSetup s;
    s.start.pc = empty->base;
    s.budget = 5;
    m.prepare(s);
    EXPECT_EQ(empty->run(m.f), 0u);
    EXPECT_EQ(m.f.pc, empty->base);
    EXPECT_EQ(m.f.budget, 5u);
}

// The compiler's unaligned word load: lwl rt, 3(b) then lwr rt, 0(b). The second merges with
// the first while that one is still in flight, so the pair yields the whole unaligned word; the
// half-merged word of the first is taken up by the second and never reaches the register.
TEST(IopNativeRun, LwlLwrPairLoadsTheUnalignedWord) {
    const World& w = world();
    Machine m;
    int pairs = 0;
    for (std::size_t i = 0; i < w.modules.size(); ++i) {
        const LiftedIopModule& mod = w.modules[i];
        for (std::size_t k = 0; k + 1 < mod.codeWords.size(); ++k) {
            const std::uint32_t first = mod.codeWords[k], second = mod.codeWords[k + 1];
            const std::uint32_t b = (first >> 21) & 31u, rt = (first >> 16) & 31u;
            const std::int32_t o = static_cast<std::int16_t>(second & 0xFFFFu);
            if (first >> 26 != 0x22 || second >> 26 != 0x26 || ((second >> 21) & 31u) != b ||
                ((second >> 16) & 31u) != rt || static_cast<std::int16_t>(first & 0xFFFFu) != o + 3 || rt == 0 ||
                rt == b || b == 0)
                continue;
            ++pairs;
            for (std::uint32_t misalign = 1; misalign < 4; ++misalign) {
                RunSetup s;
                s.start.pc = mod.base + 4u * static_cast<std::uint32_t>(k);
                const std::uint32_t address = kDataArea + 0x40 + misalign;
                s.start.gpr[b] = address - static_cast<std::uint32_t>(o);
                s.start.gpr[rt] = 0xA5A5A5A5u;
                s.budget = 2;
                m.prepare(s);
                ASSERT_EQ(w.entries[i]->run(m.f), 2u) << mod.name << " word " << k;
                std::uint32_t expected;
                std::memcpy(&expected, &m.ram[address], 4);
                EXPECT_TRUE(m.f.pendingLoad);
                EXPECT_EQ(m.f.pendingLoadReg, rt);
                EXPECT_EQ(m.f.pendingLoadValue, expected) << mod.name << " word " << k << ", address " << hex(address);
                EXPECT_EQ(m.f.gpr[rt], 0xA5A5A5A5u) << mod.name << " word " << k;
            }
        }
    }
    EXPECT_GT(pairs, 0);
}

// The demo game's check runs a module once without hooks and compares the outcome with the
// reference run korvo-make-demo recorded: both must stop at the same instruction, whether at
// the budget (a branch needs room for its delay slot), an import stub, a device access, an
// exception or the end of the code. Data words inside the code are left out: the recorded runs
// never reach them, and the reference knows nothing of them. Stores into the code change what
// the reference fetches but not the lifted code: both run the code as it was loaded.
TEST(IopNativeRun, HooklessRunStopsWhereTheReferenceRunStops) {
    const World& w = world();
    SplitMix rng{0x57095ull};
    std::vector<std::uint8_t> ramA, ramB, ownedA(kIopNativeRamSize), ownedB(kIopNativeRamSize);
    for (std::size_t i = 0; i < w.modules.size(); ++i) {
        const LiftedIopModule& m = w.modules[i];
        const std::uint32_t size = 4u * static_cast<std::uint32_t>(m.codeWords.size());
        if (size == 0) continue;
        for (const std::uint32_t budget : {1u, 2u, 3u, 5u, 17u, 1000u}) {
            for (int run = 0; run < 40; ++run) {
                IopNativeFrame start;
                for (int r = 1; r < 32; ++r) start.gpr[r] = rng.chance(50) ? kDataArea + (rng.below(0x1000) & ~3u) : rng.word();
                start.pc = m.base + 4u * rng.below(static_cast<std::uint32_t>(m.codeWords.size()));
                if (std::binary_search(m.dataWordAddresses.begin(), m.dataWordAddresses.end(), start.pc)) continue;
                start.budget = budget;
                ramA = w.image;
                ramB = w.image;
                std::fill(ownedA.begin(), ownedA.end(), 0);
                std::fill(ownedB.begin(), ownedB.end(), 0);
                IopNativeFrame lifted = start, reference = start;
                lifted.ram = ramA.data();
                lifted.owned = ownedA.data();
                reference.ram = ramB.data();
                reference.owned = ownedB.data();
                const std::uint32_t ranLifted = w.entries[i]->run(lifted);
                const std::uint32_t ranReference = korvo::iop::reference::runReferenceModule(reference, m.base, size);
                if (std::binary_search(m.dataWordAddresses.begin(), m.dataWordAddresses.end(), lifted.pc)) continue;
                const std::string where = m.name + " from " + std::to_string(start.pc) + ", budget " + std::to_string(budget);
                ASSERT_EQ(ranLifted, ranReference) << where;
                ASSERT_EQ(lifted.pc, reference.pc) << where;
                ASSERT_EQ(std::memcmp(lifted.gpr, reference.gpr, sizeof lifted.gpr), 0) << where;
                ASSERT_EQ(lifted.hi, reference.hi) << where;
                ASSERT_EQ(lifted.lo, reference.lo) << where;
                ASSERT_TRUE(ramA == ramB && ownedA == ownedB) << where;
            }
        }
    }
}
