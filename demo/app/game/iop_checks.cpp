// Runs every registered lifted IOP module once from the fixed initial state (lift_checks.h),
// with no import or hardware hooks: the generated code leaves those instructions to the
// interpreter and the run ends there, where korvo-make-demo's reference run ends too.

#include "game/lift_checks.h"

#include "qarn/iop/iop_native.h"

#include <cstring>
#include <memory>

namespace korvo::game {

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
        frame.gpr[29] = kIopRunStack;
        frame.pc = module.base;
        frame.budget = kIopRunBudget;
        const std::uint32_t executed = module.run ? module.run(frame) : 0;

        run.digest = iopRunDigest(frame.gpr, frame.hi, frame.lo, frame.pc, executed, ram.get(), owned.get(),
                                  kIopNativeRamSize);
        runs.push_back(run);
    }
    return runs;
}

}  // namespace korvo::game
