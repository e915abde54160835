/*
 * Builds the table rows by running every liftable demo program on the reference interpreter and
 * hashing the outcome. Each run gets a fresh machine, so no state passes from one program to the
 * next. A program without microcode or one the interpreter throws on stops the work, and rows then
 * keeps what was added before it.
 */
#include "demo/vu1_digests.h"

#include "demo/image_literal.h"
#include "demo/reference/vu1_reference.h"
#include "game/vu1_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace korvo::demo {

bool vu1DigestRows(const DemoBootExecutable& exe, std::string& rows, std::string& error) {
    rows.clear();
    for (const DemoVu1Program& program : exe.vu1Programs) {
        if (!program.flowRefusal.empty() || !program.liftRefusal.empty()) continue;
        const auto image = exe.vu1Images.find(program.imageKey);
        if (image == exe.vu1Images.end() || program.reachable.empty()) {
            error = "the demo VU1 program " + program.functionName + " has no microcode";
            return false;
        }
        vu1::reference::Machine machine;
        game::vu1InitialState(machine.st, machine.mem.data());
        machine.cycle = game::kVu1RunCycle;
        try {
            vu1::reference::run(image->second, program.entryPc, machine);
        } catch (const std::exception& e) {
            error = "the reference VU1 interpreter cannot run " + program.functionName + ": " + e.what();
            return false;
        }
        const std::uint64_t digest = game::vu1RunDigest(machine.st, machine.mem.data(), machine.cycle, machine.kicks);
        // Addresses are bytes and a pair takes 8, so the last pair needs the + 8. With entryPc
        // 0x0100, lowest reachable pair 0x00e0 and highest address 0x0140, base is 0x00e0, end
        // 0x0148 and the image 104 bytes.
        const std::uint32_t base = std::min(program.entryPc, *program.reachable.begin());
        const std::uint32_t end = std::max(program.endPc, *program.reachable.rbegin()) + 8;
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "0x%016llxull, ", static_cast<unsigned long long>(digest));
        rows += "    {\"vu1\", \"" + program.functionName + "\", " + numbers +
                imageLiteral(image->second.data() + base, end - base);
        std::snprintf(numbers, sizeof numbers, ", %uu, 0x%04xu, 0x%04xu},\n", end - base, base, program.entryPc);
        rows += numbers;
    }
    return true;
}

}  // namespace korvo::demo
