#pragma once
// The demo game's stand-in for the runtime's native IOP layer: the frame that lifted IOP
// module code runs on, and the registry through which the modules become known. The lifted
// texts (iop_<ID>.cpp and iop_registry.cpp) are compiled against exactly this.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qarn::iop {

inline constexpr std::uint32_t kIopNativeRamSize = 0x200000u;  // 2 MiB of IOP RAM

// One native run's machine state and services. Generated code loads the registers into
// locals, runs until the budget is spent or an instruction needs the interpreter, and stores
// them back.
struct IopNativeFrame {
    // What a RAM store overwrote, so that a checked run can be undone.
    struct UndoEntry {
        std::uint32_t address = 0;  // RAM offset
        std::uint32_t size = 0;     // 1, 2 or 4
        std::uint8_t oldBytes[4] = {};
        std::uint8_t oldOwned[4] = {};
    };

    // An import stub: true when the call was made (the hook sets pc and the registers); false
    // leaves the stub to the interpreter. executed: instructions done so far in this run.
    using ImportCall = bool (*)(void* host, IopNativeFrame& frame, std::uint32_t executed);
    // Accesses beyond RAM, with the unmasked address and size 1, 2 or 4.
    using HardwareRead = std::uint32_t (*)(void* host, std::uint32_t address, std::uint32_t size,
                                           std::uint32_t executed);
    using HardwareWrite = void (*)(void* host, std::uint32_t address, std::uint32_t size, std::uint32_t value,
                                   std::uint32_t executed);

    std::uint32_t gpr[32] = {};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t pc = 0;
    // The R3000A load delay: a load's value reaches its register after the next instruction.
    bool pendingLoad = false;
    std::uint32_t pendingLoadReg = 0;
    std::uint32_t pendingLoadValue = 0;
    // Stopped between a taken branch and its delay slot (pc is the delay slot).
    bool branchPending = false;
    std::uint32_t branchTarget = 0;

    std::uint8_t* ram = nullptr;                // kIopNativeRamSize bytes
    std::uint8_t* owned = nullptr;              // one byte per RAM byte, 1 once the IOP wrote it
    const std::uint32_t* codeWords = nullptr;   // one bit per RAM word, set for lifted code; may be null
    bool codeWritten = false;                   // a store hit lifted code: native code is stale

    std::uint32_t budget = 0;    // instructions this run may execute
    std::uint32_t executed = 0;  // instructions done by earlier chunks of the current run
    bool ended = false;          // a hook completed an instruction: the run must return

    UndoEntry* undo = nullptr;  // attached in check mode; every RAM store adds one entry
    std::uint32_t undoCount = 0;
    std::uint32_t undoCapacity = 0;

    void* host = nullptr;  // passed first to every callback
    ImportCall importCall = nullptr;
    HardwareRead hwRead = nullptr;
    HardwareWrite hwWrite = nullptr;
};

// Words in the code map that cover all of RAM.
inline constexpr std::uint32_t kIopNativeCodeMapWords = kIopNativeRamSize / 4u / 32u;

// True when the RAM offset lies in a word of lifted code.
inline bool iopNativeCodeWord(const std::uint32_t* codeWords, std::uint32_t offset) {
    if (codeWords == nullptr || offset >= kIopNativeRamSize) return false;
    const std::uint32_t word = offset >> 2;
    return ((codeWords[word >> 5] >> (word & 31u)) & 1u) != 0;
}

using IopNativeEntry = std::uint32_t (*)(IopNativeFrame&);

// One row of the registry: rows carry five values, or seven with the module's data words.
struct IopNativeModule {
    const char* name = nullptr;
    std::uint32_t base = 0;      // IOP address of the first code word
    std::uint32_t size = 0;      // code bytes
    std::uint64_t codeHash = 0;  // FNV-1a 64 of the code, data words read as zero
    IopNativeEntry run = nullptr;
    const std::uint32_t* dataWords = nullptr;  // addresses of words that are data
    std::uint32_t dataWordCount = 0;

    constexpr IopNativeModule(const char* name_, std::uint32_t base_, std::uint32_t size_, std::uint64_t codeHash_,
                              IopNativeEntry run_, const std::uint32_t* dataWords_ = nullptr,
                              std::uint32_t dataWordCount_ = 0)
        : name(name_), base(base_), size(size_), codeHash(codeHash_), run(run_), dataWords(dataWords_),
          dataWordCount(dataWordCount_) {}
};

// Every module registered so far, in registration order.
inline std::vector<IopNativeModule>& iopNativeModules() {
    static std::vector<IopNativeModule> modules;
    return modules;
}

inline const IopNativeModule* findIopNativeModule(const char* name) {
    for (const IopNativeModule& m : iopNativeModules())
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

struct IopNativeRegistrar {
    IopNativeRegistrar(const IopNativeModule* modules, std::size_t count) {
        iopNativeModules().insert(iopNativeModules().end(), modules, modules + count);
    }
};

}  // namespace qarn::iop
