#pragma once
// A small R3000A interpreter that works on the native frame, written from the processor's
// behaviour and independent of the translation: the reference that lifted code is compared
// with, and the fallback that takes over wherever lifted code exits.

#include "qarn/iop/iop_native.h"

#include <cstdint>
#include <vector>

namespace korvo::iop::reference {

struct ReferenceEvent {
    enum Kind : std::uint8_t {
        HardwareRead,   // through f.hwRead
        HardwareWrite,  // through f.hwWrite
        ImportCall,     // through f.importCall
        DeviceRead,     // beyond RAM without a callback, or an unaligned-word access there
        DeviceWrite,
        Trap,           // an exception: logged, then the instruction is skipped
        Halt,           // pc cannot be fetched: the run stops
    };
    Kind kind = Trap;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t value = 0;  // trap: its exception code
    std::uint32_t executed = 0;
    bool operator==(const ReferenceEvent&) const = default;
};

// Exception codes of the traps.
inline constexpr std::uint32_t kTrapAddressLoad = 4;
inline constexpr std::uint32_t kTrapAddressStore = 5;
inline constexpr std::uint32_t kTrapSyscall = 8;
inline constexpr std::uint32_t kTrapBreak = 9;
inline constexpr std::uint32_t kTrapReserved = 10;
inline constexpr std::uint32_t kTrapCoprocessor = 11;
inline constexpr std::uint32_t kTrapOverflow = 12;

struct ReferenceCode {
    std::uint32_t base = 0;
    std::uint32_t words = 0;
};

struct ReferenceMachine {
    std::vector<ReferenceCode> modules;  // import stubs are recognised inside these
    std::vector<ReferenceEvent>* events = nullptr;
    // Optional per-word visit counts of [visitBase, visitBase + 4 * visits.size()).
    std::uint32_t visitBase = 0;
    std::vector<std::uint32_t>* visits = nullptr;
    // What the runs went through.
    std::uint64_t mergesWithPendingLoad = 0;  // LWL/LWR on the register of a load in flight
    std::uint64_t traps[16] = {};
    bool lastWasBranch = false;
};

// A device beyond RAM that no callback serves.
std::uint32_t referenceDeviceValue(std::uint32_t address, std::uint32_t size);

// Executes the instruction at f.pc; executed is the count of instructions before it, passed to
// the hooks. False, with a Halt event, when pc cannot be fetched.
bool stepReference(qarn::iop::IopNativeFrame& f, ReferenceMachine& machine, std::uint32_t executed);

// A module run as the demo game makes it: from f (no hooks attached, f.budget set), as long as
// the lifted code of the module at [codeBase, codeBase + codeSize) would go on by itself. It
// stops before the instruction that the lifted code hands to the interpreter when no hook is
// attached: pc outside the code (a delay slot too), an import stub, a device access, an exception (overflow,
// misaligned address, system call, breakpoint, coprocessor, reserved word), a jump or branch in
// a delay slot; and at the budget, where a jump or branch needs room for itself and its delay
// slot. It runs the code as it was loaded, as the lifted code does, whatever is stored into it.
// Data words inside the code are not known here: a run must not reach them. Returns the
// instructions run.
std::uint32_t runReferenceModule(qarn::iop::IopNativeFrame& f, std::uint32_t codeBase, std::uint32_t codeSize);

}  // namespace korvo::iop::reference
