// Runs every registered lifted IOP module once. The fixed initial state: 2 MiB of zeroed IOP
// RAM with the recorded image at its base, every register 0 but sp = 0x001FFF00, pc = the
// module's base, a budget of kIopBudget instructions, no import or hardware hooks (the
// generated code leaves those instructions to the interpreter, which ends the run there).
// The digest covers the registers, hi, lo, pc, the instructions executed and every RAM byte
// the run wrote, with its offset.

#include "game/lift_checks.h"

#include "qarn/iop/iop_native.h"

#include <cstring>
#include <memory>

namespace korvo::game {
namespace {

constexpr std::uint32_t kIopBudget = 1000000;
constexpr std::uint32_t kIopStack = 0x001FFF00u;

}  // namespace

std::vector<LiftRun> runIopModules() {
    using namespace qarn::iop;
    std::vector<LiftRun> runs;
    const auto ram = std::make_unique<std::uint8_t[]>(kIopNativeRamSize);
    const auto owned = std::make_unique<std::uint8_t[]>(kIopNativeRamSize);
    for (const IopNativeModule& module : iopNativeModules()) {
        LiftRun run{"iop", module.name ? module.name : "", 0, {}};
        const LiftDigest* recorded = findLiftDigest(run.kind, run.name);
        std::memset(ram.get(), 0, kIopNativeRamSize);
        std::memset(owned.get(), 0, kIopNativeRamSize);
        if (recorded && recorded->image) {
            const std::uint32_t base = recorded->imageBase % kIopNativeRamSize;
            if (recorded->imageSize > kIopNativeRamSize - base) {
                run.problem = "its recorded image does not fit in IOP RAM";
                runs.push_back(run);
                continue;
            }
            std::memcpy(ram.get() + base, recorded->image, recorded->imageSize);
        }
        IopNativeFrame frame;
        frame.ram = ram.get();
        frame.owned = owned.get();
        frame.gpr[29] = kIopStack;
        frame.pc = module.base;
        frame.budget = kIopBudget;
        const std::uint32_t executed = module.run ? module.run(frame) : 0;

        Fnv64 digest;
        for (const std::uint32_t r : frame.gpr) digest.word(r);
        digest.word(frame.hi);
        digest.word(frame.lo);
        digest.word(frame.pc);
        digest.word(executed);
        for (std::uint32_t offset = 0; offset < kIopNativeRamSize; ++offset) {
            if (!owned[offset]) continue;
            digest.word(offset);
            digest.byte(ram[offset]);
        }
        run.digest = digest.value;
        runs.push_back(run);
    }
    return runs;
}

}  // namespace korvo::game
