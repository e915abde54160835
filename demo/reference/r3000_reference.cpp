/*
 * Executes MIPS instructions one at a time directly on an IopNativeFrame. stepReference checks
 * f.pc, offers an import stub to the hook, and otherwise fetches the word and hands it to a Step,
 * which decodes it, changes registers or RAM and leaves f.pc on the next instruction. Load delays
 * and branch delays are kept in the frame (pendingLoad, branchPending, branchTarget), so a run can
 * be cut between two instructions and resumed. Instruction handlers end in complete, finish or
 * branch, which move pc on after the pending load has been settled. runReferenceModule loops over
 * stepReference with its own hooks and takes back the instruction at which it must stop.
 */
#include "demo/reference/r3000_reference.h"

#include <cstring>

namespace korvo::iop::reference {

using qarn::iop::IopNativeFrame;
using qarn::iop::kIopNativeRamSize;

namespace {

// Drops the top three address bits, so the cached and uncached views of a location meet:
// 0x80001000 and 0xA0001000 both become 0x00001000.
constexpr std::uint32_t kPhysical = 0x1FFFFFFFu;

// One instruction being executed. pc, inDelay and delayTarget are copies taken beforehand, because
// branch overwrites the same state in the frame while the old values are still needed.
// stepReference fills the fields by position, so their order matters.
struct Step {
    IopNativeFrame& f;
    ReferenceMachine& m;
    std::uint32_t executed;
    std::uint32_t pc;
    bool inDelay;
    std::uint32_t delayTarget;

    // Register 0 reads as zero whatever f.gpr[0] holds, and set drops writes to it.
    std::uint32_t reg(std::uint32_t r) const { return r == 0 ? 0u : f.gpr[r]; }
    void set(std::uint32_t r, std::uint32_t v) {
        if (r != 0) f.gpr[r] = v;
    }
    void log(ReferenceEvent::Kind kind, std::uint32_t address, std::uint32_t size, std::uint32_t value) {
        if (m.events) m.events->push_back({kind, address, size, value, executed});
    }

    // The load of the previous instruction lands, unless this one wrote its register itself.
    void commit(std::uint32_t written) {
        if (!f.pendingLoad) return;
        // Handlers read their operands before they get here, so an instruction right after a load
        // still sees the old register: that is the load delay. When both write one register, the
        // instruction's own result is the later one and wins. A written of 0 means no register was
        // written.
        if (f.pendingLoadReg != written) set(f.pendingLoadReg, f.pendingLoadValue);
        f.pendingLoad = false;
    }
    // The frame has room for one load in flight, so the earlier one lands before the new one is
    // recorded. A load to register 0 has still made its memory access by now, but leaves nothing
    // pending.
    void delayedLoad(std::uint32_t rt, std::uint32_t value) {
        commit(0);
        if (rt == 0) return;
        f.pendingLoad = true;
        f.pendingLoadReg = rt;
        f.pendingLoadValue = value;
    }
    // inDelay is set only after a taken branch, since branch stores taken in branchPending; the
    // slot of an untaken branch simply runs on to pc + 4.
    void finish() {
        if (inDelay) {
            f.pc = delayTarget;
            f.branchPending = false;
            f.branchTarget = delayTarget;
        } else {
            f.pc = pc + 4u;
            f.branchTarget = 0;
        }
    }
    void complete(std::uint32_t written) {
        commit(written);
        finish();
    }
    // There is no jump to an exception vector: the trap is counted and the instruction then
    // retires like one that writes no register, following the branch if it sat in a delay slot.
    // The mask keeps the index inside the 16 counters.
    void trap(std::uint32_t code) {
        log(ReferenceEvent::Trap, pc, 0, code);
        ++m.traps[code & 15u];
        complete(0);
    }

    // The caller has already checked that p + size lies inside RAM. Starting from zero leaves a
    // byte or halfword zero-extended on a little-endian host.
    std::uint32_t readRam(std::uint32_t p, std::uint32_t size) const {
        std::uint32_t v = 0;
        std::memcpy(&v, f.ram + p, size);
        return v;
    }
    // With a callback the host supplies the value and no event is logged here. Without one the
    // value is computed from address and size, and the access is logged.
    std::uint32_t hardwareRead(std::uint32_t address, std::uint32_t size) {
        if (f.hwRead) return f.hwRead(f.host, address, size, executed);
        const std::uint32_t v = referenceDeviceValue(address, size);
        log(ReferenceEvent::DeviceRead, address, size, v);
        return v;
    }
    void hardwareWrite(std::uint32_t address, std::uint32_t size, std::uint32_t value) {
        if (f.hwWrite)
            f.hwWrite(f.host, address, size, value, executed);
        else
            log(ReferenceEvent::DeviceWrite, address, size, value);
    }
    void ramStore(std::uint32_t p, std::uint32_t value, std::uint32_t size) {
        if (f.undo && f.undoCount < f.undoCapacity) {
            // The old bytes and their ownership marks have to be saved before the copies below
            // overwrite them.
            IopNativeFrame::UndoEntry& u = f.undo[f.undoCount++];
            u.address = p;
            u.size = size;
            std::memcpy(u.oldBytes, f.ram + p, size);
            std::memcpy(u.oldOwned, f.owned + p, size);
        }
        std::memcpy(f.ram + p, &value, size);
        std::memset(f.owned + p, 1, size);
        // Checked byte by byte, so a store that touches a code word with just one of its bytes
        // still raises codeWritten. The flag is only raised here, not cleared.
        for (std::uint32_t i = 0; i < size; ++i)
            if (qarn::iop::iopNativeCodeWord(f.codeWords, p + i)) f.codeWritten = true;
    }

    bool isImportStub() const {
        const std::uint32_t p = pc & kPhysical;
        for (const ReferenceCode& code : m.modules)
            if (p >= code.base && p + 8u <= code.base + 4u * code.words)
                return readRam(p, 4) == 0x03E00008u && (readRam(p + 4u, 4) >> 16) == 0x2400u;
        return false;
    }

    void branch(bool taken, std::uint32_t target, std::uint32_t link) {
        // Operands were read before the link register is written.
        if (link != 0) set(link, pc + 8u);
        commit(link);
        // For a branch inside a taken branch's slot, the next instruction is the one at the first
        // target, and this branch's own target takes effect after that one.
        f.pc = inDelay ? delayTarget : pc + 4u;
        f.branchPending = taken;
        f.branchTarget = taken ? target : 0u;
        m.lastWasBranch = true;
    }

    void load(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t simm) {
        const std::uint32_t a = reg(rs) + static_cast<std::uint32_t>(simm);
        if (op == 0x22 || op == 0x26) {  // LWL, LWR
            const std::uint32_t p = (a & ~3u) & kPhysical;
            // These two forms work on the aligned word around the address, so they cannot trap on
            // alignment. Beyond RAM they take the computed device value even when f.hwRead is set.
            const std::uint32_t memory =
                p > kIopNativeRamSize - 4u ? referenceDeviceRead(a & ~3u) : readRam(p, 4);
            // The R3000A merges with a load still in flight to the same register, which then
            // never lands on its own.
            const bool inFlight = f.pendingLoad && f.pendingLoadReg == rt && rt != 0;
            if (inFlight) ++m.mergesWithPendingLoad;
            const std::uint32_t old = inFlight ? f.pendingLoadValue : reg(rt);
            const std::uint32_t shift = 8u * (a & 3u);
            // With a & 3 = 1, memory 0x44332211 and old 0xAABBCCDD, LWL keeps the low half and
            // gives 0x2211CCDD, while LWR keeps the top byte and gives 0xAA443322.
            std::uint32_t v;
            if (op == 0x22)
                v = shift == 24u ? memory : (old & (0x00FFFFFFu >> shift)) | (memory << (24u - shift));
            else
                v = shift == 0u ? memory : (old & ~(0xFFFFFFFFu >> shift)) | (memory >> shift);
            // Naming rt here discards an in-flight load to it, whose value is already merged into
            // v; a load to another register lands. The commit inside delayedLoad then finds
            // nothing left.
            commit(rt);
            delayedLoad(rt, v);
            finish();
            return;
        }
        // The low two opcode bits give the width: 0x20 and 0x24 are bytes, 0x21 and 0x25
        // halfwords, 0x23 a word.
        const std::uint32_t size = (op & 3u) == 0 ? 1u : (op & 3u) == 1 ? 2u : 4u;
        if (a & (size - 1u)) return trap(kTrapAddressLoad);
        const std::uint32_t p = a & kPhysical;
        // The device side gets the address with its top bits intact, while the range test and RAM
        // use the masked one.
        const std::uint32_t raw = p > kIopNativeRamSize - size ? hardwareRead(a, size) : readRam(p, size);
        std::uint32_t v = raw;
        switch (op) {
            // A byte 0x80 becomes 0xFFFFFF80 here and stays 0x80 under 0x24; the halfword pair
            // differs in the same way.
            case 0x20: v = static_cast<std::uint32_t>(static_cast<std::int8_t>(raw & 0xFFu)); break;
            case 0x24: v = raw & 0xFFu; break;
            case 0x21: v = static_cast<std::uint32_t>(static_cast<std::int16_t>(raw & 0xFFFFu)); break;
            case 0x25: v = raw & 0xFFFFu; break;
            default: break;
        }
        delayedLoad(rt, v);
        finish();
    }

    std::uint32_t referenceDeviceRead(std::uint32_t address) {
        const std::uint32_t v = referenceDeviceValue(address, 4);
        log(ReferenceEvent::DeviceRead, address, 4, v);
        return v;
    }

    void store(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t simm) {
        const std::uint32_t a = reg(rs) + static_cast<std::uint32_t>(simm);
        // Read before complete lands the pending load, so a store straight after a load of rt
        // writes the register's old value.
        const std::uint32_t value = reg(rt);
        if (op == 0x2A || op == 0x2E) {  // SWL, SWR
            const std::uint32_t p = (a & ~3u) & kPhysical;
            const std::uint32_t shift = 8u * (a & 3u);
            // Beyond RAM the event records the unaligned address and the whole register, and
            // f.hwWrite is not called.
            if (p > kIopNativeRamSize - 4u) {
                log(ReferenceEvent::DeviceWrite, a, 4, value);
            } else {
                const std::uint32_t old = readRam(p, 4);
                // With a & 3 = 1, old 0x44332211 and value 0xAABBCCDD, SWL puts the top two bytes
                // low and gives 0x4433AABB; SWR keeps the lowest byte and gives 0xBBCCDD11.
                std::uint32_t v;
                if (op == 0x2A)
                    v = shift == 24u ? value : (old & ~(0xFFFFFFFFu >> (24u - shift))) | (value >> (24u - shift));
                else
                    v = shift == 0u ? value : (old & ~(0xFFFFFFFFu << shift)) | (value << shift);
                // The whole word is written back, so its four bytes become owned and enter the
                // undo record, including those that keep their value.
                ramStore(p, v, 4);
            }
            complete(0);
            return;
        }
        const std::uint32_t size = op == 0x28 ? 1u : op == 0x29 ? 2u : 4u;
        if (a & (size - 1u)) return trap(kTrapAddressStore);
        const std::uint32_t p = a & kPhysical;
        // A word skips the mask because shifting a 32-bit one by 32 is undefined in C++.
        const std::uint32_t v = size == 4u ? value : value & ((1u << (8u * size)) - 1u);
        if (p > kIopNativeRamSize - size)
            hardwareWrite(a, size, v);
        else
            ramStore(p, v, size);
        complete(0);
    }

    void functionForm(std::uint32_t w) {
        const std::uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u, sa = (w >> 6) & 31u;
        const std::uint32_t s = reg(rs), t = reg(rt);
        const std::int32_t ss = static_cast<std::int32_t>(s), st = static_cast<std::int32_t>(t);
        // Passing rd on to complete makes this result beat a load still in flight to the same
        // register.
        auto write = [&](std::uint32_t v) {
            set(rd, v);
            complete(rd);
        };
        switch (w & 63u) {
            case 0x00: return write(t << sa);
            case 0x02: return write(t >> sa);
            case 0x03: return write(static_cast<std::uint32_t>(st >> sa));
            case 0x04: return write(t << (s & 31u));
            case 0x06: return write(t >> (s & 31u));
            case 0x07: return write(static_cast<std::uint32_t>(st >> (s & 31u)));
            case 0x08: return branch(true, s, 0);
            case 0x09: return branch(true, s, rd);
            case 0x0C: return trap(kTrapSyscall);
            case 0x0D: return trap(kTrapBreak);
            case 0x10: return write(f.hi);
            case 0x11: f.hi = s; return complete(0);
            case 0x12: return write(f.lo);
            case 0x13: f.lo = s; return complete(0);
            case 0x18: {
                const std::int64_t p = static_cast<std::int64_t>(ss) * st;
                f.lo = static_cast<std::uint32_t>(p);
                f.hi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
                return complete(0);
            }
            case 0x19: {
                const std::uint64_t p = static_cast<std::uint64_t>(s) * t;
                f.lo = static_cast<std::uint32_t>(p);
                f.hi = static_cast<std::uint32_t>(p >> 32);
                return complete(0);
            }
            case 0x1A:
                // Division by zero does not trap. The quotient becomes -1 for a dividend of zero
                // or more and 1 for a negative one, and HI keeps the dividend.
                if (st == 0) {
                    f.lo = ss >= 0 ? 0xFFFFFFFFu : 1u;
                    f.hi = s;
                } else if (ss == INT32_MIN && st == -1) {
                    f.lo = s;
                    f.hi = 0;
                } else {
                    f.lo = static_cast<std::uint32_t>(ss / st);
                    f.hi = static_cast<std::uint32_t>(ss % st);
                }
                return complete(0);
            case 0x1B:
                f.lo = t == 0 ? 0xFFFFFFFFu : s / t;
                f.hi = t == 0 ? s : s % t;
                return complete(0);
            case 0x20:
            case 0x22: {
                const std::int64_t r = (w & 63u) == 0x20 ? std::int64_t{ss} + st : std::int64_t{ss} - st;
                // The 64-bit result is exact, so it differs from its own truncation just when 32
                // bits overflow: 0x7FFFFFFF + 1 traps and leaves rd unchanged.
                if (r != static_cast<std::int32_t>(r)) return trap(kTrapOverflow);
                return write(static_cast<std::uint32_t>(r));
            }
            case 0x21: return write(s + t);
            case 0x23: return write(s - t);
            case 0x24: return write(s & t);
            case 0x25: return write(s | t);
            case 0x26: return write(s ^ t);
            case 0x27: return write(~(s | t));
            case 0x2A: return write(ss < st ? 1u : 0u);
            case 0x2B: return write(s < t ? 1u : 0u);
            default: return trap(kTrapReserved);
        }
    }

    void run(std::uint32_t w) {
        const std::uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
        const std::int32_t simm = static_cast<std::int16_t>(w & 0xFFFFu);
        const std::uint32_t zimm = w & 0xFFFFu;
        const std::uint32_t s = reg(rs), t = reg(rt);
        const std::int32_t ss = static_cast<std::int32_t>(s);
        // Offsets count words from the delay slot: at pc 0x1000 an immediate of 0xFFFF gives
        // 0x1004 - 4 = 0x1000, a branch to itself.
        const std::uint32_t branchTarget = pc + 4u + (static_cast<std::uint32_t>(simm) << 2);
        auto write = [&](std::uint32_t v) {
            set(rt, v);
            complete(rt);
        };
        switch (op) {
            case 0x00: return functionForm(w);
            case 0x01:
                switch (rt) {
                    case 0x00: return branch(ss < 0, branchTarget, 0);
                    case 0x01: return branch(ss >= 0, branchTarget, 0);
                    case 0x10: return branch(ss < 0, branchTarget, 31);
                    case 0x11: return branch(ss >= 0, branchTarget, 31);
                    default: return trap(kTrapReserved);
                }
            case 0x02:
            case 0x03:
                // The 26-bit field replaces the low 28 bits; the top four come from the delay
                // slot's address, not the jump's own.
                return branch(true, ((pc + 4u) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), op == 0x03 ? 31u : 0u);
            case 0x04: return branch(s == t, branchTarget, 0);
            case 0x05: return branch(s != t, branchTarget, 0);
            case 0x06: return branch(ss <= 0, branchTarget, 0);
            case 0x07: return branch(ss > 0, branchTarget, 0);
            case 0x08: {
                const std::int64_t r = std::int64_t{ss} + simm;
                if (r != static_cast<std::int32_t>(r)) return trap(kTrapOverflow);
                return write(static_cast<std::uint32_t>(r));
            }
            case 0x09: return write(s + static_cast<std::uint32_t>(simm));
            case 0x0A: return write(ss < simm ? 1u : 0u);
            // The immediate is sign-extended first and compared unsigned after that, so 0xFFFF
            // stands for 0xFFFFFFFF.
            case 0x0B: return write(s < static_cast<std::uint32_t>(simm) ? 1u : 0u);
            case 0x0C: return write(s & zimm);
            case 0x0D: return write(s | zimm);
            case 0x0E: return write(s ^ zimm);
            case 0x0F: return write(zimm << 16);
            case 0x10: case 0x11: case 0x12: case 0x13: return trap(kTrapCoprocessor);
            case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
                return load(op, rs, rt, simm);
            case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: return store(op, rs, rt, simm);
            default: return trap(op >= 0x30 ? kTrapCoprocessor : kTrapReserved);
        }
    }
};

}  // namespace

std::uint32_t referenceDeviceValue(std::uint32_t address, std::uint32_t size) {
    // Sizes of 1, 2 and 4 fit in the three bits freed by the shift, so different address and size
    // pairs give different inputs. The result depends on nothing else, which makes a repeated read
    // return the same value.
    std::uint64_t x = (std::uint64_t{address} << 3 | size) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<std::uint32_t>(x * 0xBF58476D1CE4E5B9ull >> 32);
}

bool stepReference(IopNativeFrame& f, ReferenceMachine& machine, std::uint32_t executed) {
    const std::uint32_t pc = f.pc;
    const std::uint32_t p = pc & kPhysical;
    machine.lastWasBranch = false;
    // Tested before anything is touched, so a Halt leaves the frame as it was.
    if ((pc & 3u) != 0 || p > kIopNativeRamSize - 4u) {
        if (machine.events) machine.events->push_back({ReferenceEvent::Halt, pc, 0, 0, executed});
        return false;
    }
    // The first comparison guards the subtraction, which would wrap for an address below
    // visitBase.
    if (machine.visits && p >= machine.visitBase && (p - machine.visitBase) / 4u < machine.visits->size())
        ++(*machine.visits)[(p - machine.visitBase) / 4u];

    Step step{f, machine, executed, pc, f.branchPending, f.branchTarget};
    // The runtime answers an import stub through its hook; outside a delay slot only.
    if (!step.inDelay && f.importCall && step.isImportStub() && f.importCall(f.host, f, executed)) return true;
    // Reached also when the hook declines a stub, which then runs as ordinary code. When the hook
    // accepts, this function changes nothing more, so moving pc is left to the hook.
    std::uint32_t word;
    std::memcpy(&word, f.ram + p, 4);
    step.run(word);
    return true;
}

namespace {

// Marks that an import stub was reached and leaves the frame as it was.
bool stopAtImport(void* host, IopNativeFrame&, std::uint32_t) {
    *static_cast<bool*>(host) = true;
    // Returning true keeps stepReference from running the stub's jump; the caller's loop learns of
    // the stop through the flag.
    return true;
}

}  // namespace

std::uint32_t runReferenceModule(IopNativeFrame& f, std::uint32_t codeBase, std::uint32_t codeSize) {
    bool atImport = false;
    // The hook gets a pointer to this local, so it must be cleared again before returning. With
    // the hardware hooks null, a device access turns into an event, and a single event ends the
    // loop.
    f.host = &atImport;
    f.importCall = stopAtImport;
    f.hwRead = nullptr;
    f.hwWrite = nullptr;
    std::vector<ReferenceEvent> events;
    ReferenceMachine machine;
    machine.modules.push_back({codeBase, codeSize / 4u});
    machine.events = &events;
    // The lifted code is the code as it was loaded: a store into it changes RAM, not what runs.
    const std::vector<std::uint8_t> loaded(f.ram + codeBase, f.ram + codeBase + codeSize);
    std::uint32_t done = 0;
    while (done < f.budget) {
        // The unsigned subtraction also rejects a pc below codeBase, which wraps to a huge offset.
        // pc is taken unmasked, so another view of the same address counts as outside.
        if (f.pc - codeBase >= codeSize || (f.pc & 3u) != 0) break;
        std::uint8_t* const word = f.ram + f.pc;
        std::uint8_t stored[4];
        std::memcpy(stored, word, 4);
        // The loaded word is swapped in for this one fetch, with the current contents kept in
        // stored.
        std::memcpy(word, &loaded[f.pc - codeBase], 4);
        // None of the stopping instructions writes RAM, so the frame alone takes it back.
        const IopNativeFrame before = f;
        const bool stepped = stepReference(f, machine, done);
        // Unless the instruction stored into its own word, RAM gets back what was stored there.
        if (std::memcmp(word, &loaded[word - f.ram - codeBase], 4) == 0) std::memcpy(word, stored, 4);
        // The lifted code runs a jump or branch only with its delay slot, and never one in a slot.
        const bool unlifted = machine.lastWasBranch && (before.branchPending || f.budget - done < 2u);
        if (!stepped || atImport || !events.empty() || unlifted) {
            // Restoring the copy undoes registers, pc and delay state together, so the stopping
            // instruction is not counted and is the next to run.
            f = before;
            break;
        }
        ++done;
    }
    f.host = nullptr;
    f.importCall = nullptr;
    // The caller finds in the frame what is left: a budget of 10 with 7 instructions run leaves 3.
    f.budget -= done;
    return done;
}

}  // namespace korvo::iop::reference
