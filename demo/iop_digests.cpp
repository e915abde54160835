/*
 * Produces one line of C++ table text per module. Each module is relocated into a scratch memory,
 * its image is copied into fresh RAM, the reference interpreter runs it there, and the registers,
 * stop address, executed count and both buffers are hashed into the digest. Nothing carries over
 * between modules, so a row depends on its own module alone.
 */
#include "demo/iop_digests.h"

#include "demo/image_literal.h"
#include "demo/reference/r3000_reference.h"
#include "game/lift_checks.h"
#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_loader.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace korvo::demo {

bool iopDigestRows(const std::vector<DemoIopModule>& modules, std::string& rows, std::string& error) {
    using qarn::iop::kIopNativeRamSize;
    rows.clear();
    for (const DemoIopModule& module : modules) {
        iop::IopMemory memory;
        const iop::IrxLoadResult loaded =
            iop::loadIrxModule(reinterpret_cast<const std::uint8_t*>(module.bytes.data()), module.bytes.size(),
                               memory, module.loadAddress);
        // The size is compared with the room left above the base, so that for a base within RAM
        // the copy below ends inside the buffer. On failure the rows of the earlier modules stay
        // in the output, so callers must heed the result.
        if (loaded.status != 0 || !loaded.relocated || loaded.base != module.loadAddress ||
            loaded.imageSize > kIopNativeRamSize - loaded.base) {
            error = "cannot load the IOP module " + module.fileName + " at its fixed address";
            return false;
        }
        // The game's run: zeroed RAM holding only this module's image.
        const auto ram = std::make_unique<std::uint8_t[]>(kIopNativeRamSize);
        const auto owned = std::make_unique<std::uint8_t[]>(kIopNativeRamSize);
        std::copy_n(memory.ram.data() + loaded.base, loaded.imageSize, ram.get() + loaded.base);
        qarn::iop::IopNativeFrame frame;
        frame.ram = ram.get();
        frame.owned = owned.get();
        frame.gpr[29] = game::kIopRunStack;
        frame.pc = loaded.base;
        frame.budget = game::kIopRunBudget;
        // The image bounds the code: the lifted code of these modules starts at the image's
        // base, and none of them jumps into its own data.
        const std::uint32_t executed = iop::reference::runReferenceModule(frame, loaded.base, loaded.imageSize);
        const std::uint64_t digest = game::iopRunDigest(frame.gpr, frame.hi, frame.lo, frame.pc, executed, ram.get(),
                                                        owned.get(), kIopNativeRamSize);
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "0x%016llxull, ", static_cast<unsigned long long>(digest));
        // The literal comes from the scratch memory, which the run never touches; the RAM given to
        // the interpreter may have changed by now.
        rows += "    {\"iop\", \"" + module.moduleName + "\", " + numbers +
                imageLiteral(memory.ram.data() + loaded.base, loaded.imageSize);
        std::snprintf(numbers, sizeof numbers, ", %uu, 0x%08xu},\n", loaded.imageSize, loaded.base);
        rows += numbers;
    }
    return true;
}

}  // namespace korvo::demo
