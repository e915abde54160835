// Runs the lifted texts of the demo disc's compiled IOP modules (compiled into this program
// against the stand-in runtime header): every exported function and every module entry, called
// with random arguments and memory, must end exactly as the reference interpreter running the
// loaded module ends it.

#include "lift/iop/iop_export_tables.h"
#include "lift/iop/iop_lifted_module.h"
#include "lift/iop/iop_module_table.h"
#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_loader.h"
#include "lift/iop/r3000_fields.h"
#include "qarn/iop/iop_native.h"
#include "demo/reference/r3000_reference.h"
#include "tests/iop/random_iop_modules.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using korvo::iop::reference::ReferenceCode;
using korvo::iop::reference::ReferenceEvent;
using korvo::iop::reference::ReferenceMachine;
using korvo::iop::test::mix;
using korvo::iop::test::SplitMix;
using qarn::iop::IopNativeFrame;
using qarn::iop::kIopNativeRamSize;

namespace {

constexpr std::uint32_t kReturnAddress = 0x1FF000;  // no code there: a call ends when pc gets there
constexpr std::uint32_t kDataArea = 0x100000;
constexpr std::uint32_t kDataSize = 0x8000;
constexpr std::uint32_t kStackTop = 0x1F0000;
constexpr std::uint32_t kCallLimit = 1000000;  // instructions; every demo function ends far sooner
constexpr int kCallsPerModule = 1000;

// RAM that a call may change: the modules with their data, the argument buffers, the stack.
struct Range {
    std::uint32_t from, to;
};
constexpr Range kCompared[] = {
    {0x10000, 0xA0000}, {kDataArea, kDataArea + kDataSize}, {kStackTop - 0x10000, kStackTop}};

struct Function {
    std::size_t module;  // index in kIopModules
    std::uint32_t address;
};

struct World {
    std::vector<std::uint8_t> image;  // RAM with every module loaded
    std::vector<std::uint32_t> codeMap = std::vector<std::uint32_t>(qarn::iop::kIopNativeCodeMapWords, 0);
    std::vector<ReferenceCode> code;
    std::vector<const qarn::iop::IopNativeModule*> entries;  // in table order
    std::vector<std::vector<Function>> functions;            // per module: the entry, then the exports
};

const World& world() {
    static const World w = [] {
        World w;
        korvo::iop::IopMemory memory;
        for (std::size_t i = 0; i < std::size(korvo::iop::kIopModules); ++i) {
            const korvo::iop::IopModuleSpec& row = korvo::iop::kIopModules[i];
            const std::string file = korvo::test::readFile(std::filesystem::path(KORVO_DEMO_MODULES) / row.fileName);
            const korvo::iop::IrxLoadResult r = korvo::iop::loadIrxModule(
                reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), memory, row.loadAddress);
            if (r.status != 0 || !r.relocated) throw std::runtime_error(std::string("cannot load ") + row.fileName);
            const qarn::iop::IopNativeModule* e = qarn::iop::findIopNativeModule(row.moduleName);
            if (!e) throw std::runtime_error(std::string("no lifted text for ") + row.moduleName);
            w.entries.push_back(e);
            w.code.push_back({e->base, e->size / 4});
            for (std::uint32_t word = e->base / 4; word < (e->base + e->size) / 4; ++word)
                w.codeMap[word >> 5] |= 1u << (word & 31u);

            // Each module has one export table: five header words, the functions, a zero word.
            korvo::iop::LiftedIopModule m{row.moduleName, e->base, std::vector<std::uint32_t>(e->size / 4), {}};
            memory.readBlock(e->base, m.codeWords.data(), e->size);
            std::vector<Function> functions{{i, r.entry}};
            const std::vector<std::uint32_t> data = korvo::iop::findIopExportTables(m);
            for (std::size_t k = 5; k + 1 < data.size(); ++k)
                functions.push_back({i, m.codeWords[(data[k] - e->base) / 4]});
            w.functions.push_back(functions);
        }
        w.image = memory.ram;
        return w;
    }();
    return w;
}

// The system's side: imported functions answer in $v0 from their arguments; devices answer
// from the address. Every call is logged with the instruction count at which it came.
struct Host {
    std::vector<ReferenceEvent> events;
    std::uint32_t base = 0;  // instructions before the current lifted run
};

std::uint32_t hostRead(void* host, std::uint32_t address, std::uint32_t size, std::uint32_t executed) {
    Host& h = *static_cast<Host*>(host);
    const std::uint32_t value = mix(address, size, 7);
    h.events.push_back({ReferenceEvent::HardwareRead, address, size, value, h.base + executed});
    return value;
}

void hostWrite(void* host, std::uint32_t address, std::uint32_t size, std::uint32_t value, std::uint32_t executed) {
    Host& h = *static_cast<Host*>(host);
    h.events.push_back({ReferenceEvent::HardwareWrite, address, size, value, h.base + executed});
}

bool hostImport(void* host, IopNativeFrame& f, std::uint32_t executed) {
    Host& h = *static_cast<Host*>(host);
    h.events.push_back({ReferenceEvent::ImportCall, f.pc, 0, f.gpr[4], h.base + executed});
    if (f.pendingLoad && f.pendingLoadReg != 0) f.gpr[f.pendingLoadReg] = f.pendingLoadValue;
    f.pendingLoad = false;
    f.gpr[2] = mix(f.gpr[4], f.gpr[5], f.pc);
    f.pc = f.gpr[31];
    return true;
}

struct Machine {
    std::vector<std::uint8_t> ram = world().image;
    std::vector<std::uint8_t> owned = std::vector<std::uint8_t>(kIopNativeRamSize, 0);
    IopNativeFrame f;
    Host host;
    ReferenceMachine ref;
    std::vector<std::uint32_t> visits = std::vector<std::uint32_t>(0x90000 / 4);  // 0x10000-0xA0000
    bool ended = false;                                                           // returned to kReturnAddress

    void start(const IopNativeFrame& registers) {
        f = registers;
        f.ram = ram.data();
        f.owned = owned.data();
        f.codeWords = world().codeMap.data();
        f.host = &host;
        f.importCall = hostImport;
        f.hwRead = hostRead;
        f.hwWrite = hostWrite;
        host.events.clear();
        ref.modules = world().code;
        ref.events = &host.events;
        ref.visitBase = 0x10000;
        ref.visits = &visits;
        ended = false;
    }
    bool returned() const { return f.pc == kReturnAddress && !f.branchPending; }
};

// The interpreter alone.
void runReference(Machine& m) {
    for (std::uint32_t done = 0; done < kCallLimit && !m.returned(); ++done)
        if (!korvo::iop::reference::stepReference(m.f, m.ref, done)) return;
    m.ended = m.returned();
}

const qarn::iop::IopNativeModule* moduleAt(std::uint32_t pc) {
    for (const qarn::iop::IopNativeModule* e : world().entries)
        if (pc - e->base < e->size) return e;
    return nullptr;
}

// As the runtime runs a module: lifted code wherever it can go, one interpreted instruction
// wherever it cannot. Returns the instructions the lifted code ran.
std::uint64_t runLifted(Machine& m) {
    std::uint64_t native = 0;
    std::uint32_t done = 0;
    while (done < kCallLimit && !m.returned()) {
        if (!m.f.codeWritten && !m.f.branchPending) {
            if (const qarn::iop::IopNativeModule* e = moduleAt(m.f.pc)) {
                m.f.budget = kCallLimit - done;
                m.f.ended = false;
                m.host.base = done;
                const std::uint32_t ran = e->run(m.f);
                m.host.base = 0;
                done += ran;
                native += ran;
                if (ran != 0) continue;
            }
        }
        if (!korvo::iop::reference::stepReference(m.f, m.ref, done)) break;
        ++done;
    }
    m.ended = m.returned();
    return native;
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string difference(const Machine& a, const Machine& b) {
    for (int r = 0; r < 32; ++r)
        if (a.f.gpr[r] != b.f.gpr[r])
            return "R[" + std::to_string(r) + "] " + hex(a.f.gpr[r]) + " vs " + hex(b.f.gpr[r]);
    if (a.f.hi != b.f.hi || a.f.lo != b.f.lo) return "HI/LO differ";
    if (a.f.pc != b.f.pc || a.ended != b.ended) return "pc " + hex(a.f.pc) + " vs " + hex(b.f.pc);
    if (a.f.pendingLoad != b.f.pendingLoad) return "load in flight differs";
    if (a.host.events != b.host.events) return "hook calls differ";
    for (const Range& r : kCompared) {
        if (std::memcmp(&a.ram[r.from], &b.ram[r.from], r.to - r.from) != 0)
            return "RAM from " + hex(r.from) + " differs";
        if (std::memcmp(&a.owned[r.from], &b.owned[r.from], r.to - r.from) != 0)
            return "written-byte map from " + hex(r.from) + " differs";
    }
    return {};
}

// Arguments as the demo functions take them: two word-aligned buffers, then two plain words
// that are often small; every other register random.
IopNativeFrame randomCall(SplitMix& rng, std::uint32_t function) {
    IopNativeFrame f;
    for (int r = 1; r < 32; ++r) f.gpr[r] = rng.word();
    f.gpr[4] = kDataArea + (rng.below(kDataSize / 2) & ~3u);
    f.gpr[5] = kDataArea + (rng.below(kDataSize / 2) & ~3u);
    for (int r : {6, 7})
        if (rng.chance(60)) f.gpr[r] = rng.below(rng.chance(50) ? 64 : 0x10000);
    f.gpr[29] = kStackTop - 16 * rng.below(256);
    f.gpr[31] = kReturnAddress;
    f.hi = rng.word();
    f.lo = rng.word();
    f.pc = function;
    return f;
}

}  // namespace

TEST(IopDemoRun, EveryExportedFunctionMatchesTheReferenceInterpreter) {
    const World& w = world();
    Machine reference, lifted;
    SplitMix rng{0xDE30A11ull};
    std::uint64_t instructions = 0, native = 0;
    int failures = 0;
    for (std::size_t module = 0; module < w.functions.size() && failures < 5; ++module) {
        const std::vector<Function>& functions = w.functions[module];
        ASSERT_GT(functions.size(), 3u) << korvo::iop::kIopModules[module].moduleName;
        for (int call = 0; call < kCallsPerModule && failures < 5; ++call) {
            const Function& function = functions[call % functions.size()];
            // Random buffer contents, the same for both; module data carries over between calls.
            std::vector<std::uint8_t> data(kDataSize);
            for (std::uint32_t i = 0; i < kDataSize; i += 4) {
                const std::uint32_t v = rng.word();
                std::memcpy(&data[i], &v, 4);
            }
            std::memcpy(&reference.ram[kDataArea], data.data(), kDataSize);
            std::memcpy(&lifted.ram[kDataArea], data.data(), kDataSize);
            const IopNativeFrame start = randomCall(rng, function.address);
            reference.start(start);
            lifted.start(start);
            runReference(reference);
            native += runLifted(lifted);
            const std::string diff = reference.ended ? difference(reference, lifted) : "did not return";
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << korvo::iop::kIopModules[module].moduleName << " call " << call << " of "
                              << hex(function.address) << ": " << diff;
                lifted.ram = reference.ram;
                lifted.owned = reference.owned;
            }
        }
    }
    for (std::size_t k = 0; k < reference.visits.size(); ++k) instructions += reference.visits[k];
    // The calls ran mostly as lifted code, and every unaligned access and every jump through a
    // register other than $ra (the switch jump tables) that the calls reached also ran as lifted
    // code. Code that no export reaches (shared helpers a module does not use) is left out.
    EXPECT_GT(native * 10, instructions * 9);
    std::uint32_t unaligned = 0, tableJumps = 0;
    for (std::size_t module = 0; module < w.entries.size(); ++module) {
        const qarn::iop::IopNativeModule* e = w.entries[module];
        for (std::uint32_t a = e->base; a < e->base + e->size; a += 4) {
            std::uint32_t word;
            std::memcpy(&word, &w.image[a], 4);
            using korvo::iop::R3000Op;
            const korvo::iop::R3000Fields f = korvo::iop::r3000Fields(word);
            const bool isUnaligned = f.opcode == R3000Op::LWL || f.opcode == R3000Op::LWR || f.opcode == R3000Op::SWL ||
                                     f.opcode == R3000Op::SWR;
            const bool isTableJump =
                f.opcode == R3000Op::SPECIAL && f.function == korvo::iop::R3000Special::JR && f.rs != 31;
            const std::size_t k = (a - 0x10000) / 4;
            if ((!isUnaligned && !isTableJump) || reference.visits[k] == 0) continue;
            unaligned += isUnaligned;
            tableJumps += isTableJump;
            EXPECT_GT(reference.visits[k], lifted.visits[k])
                << korvo::iop::kIopModules[module].moduleName << " word " << hex(a) << " never ran as lifted code";
        }
    }
    EXPECT_GT(unaligned, 0u);
    EXPECT_GT(tableJumps, 0u);
}
