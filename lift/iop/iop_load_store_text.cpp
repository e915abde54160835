/*
 * Writes loads and stores as C++ blocks built on shared local names: a_ is the full address, p_
 * the physical one, h_ a value from the hardware, m_ and o_ the words used in merging. A block
 * computes the address, tests alignment where the instruction requires it, then either leaves
 * RAM's range or accesses RAM. Tests that may EXIT stand before any effect, because the
 * interpreter then runs the whole instruction. Loads do not write their register; they park the
 * value in pl, plr and plv for a later commit.
 */
#include "lift/iop/iop_load_store_text.h"

#include "lift/iop/r3000_fields.h"

namespace korvo::iop {

namespace {

// Placed ahead of the RAM store, so that a full undo buffer exits with memory unchanged. Without
// an undo buffer the count is not looked at.
const char kUndoRoom[] = "if (f.undo && f.undoCount == f.undoCapacity) EXIT;";
// Dropping the top three bits folds the mirrored segments together: 0x80001006 and 0xA0001006 both
// give p_ 0x1004. a_ keeps its low two bits, which choose the merge.
const char kAlignedWord[] = "const uint32_t p_ = (a_ & ~3u) & 0x1FFFFFFFu;";
const char kPhysical[] = "const uint32_t p_ = a_ & 0x1FFFFFFFu;";

std::string addressText(const R3000Fields& f) {
    return "const uint32_t a_ = " + iopRegisterText(f.rs) + " + " +
           iopHexText(static_cast<std::uint32_t>(f.simm)) + ";";
}

// The register that LWL and LWR merge into. A load still in flight to that register is
// merged with, as the R3000A forwards it: that is what makes the back-to-back
// "lwl rt, 3(b); lwr rt, 0(b)" of an unaligned word load yield the whole word.
std::string mergeBaseText(std::uint32_t rt) {
    if (rt == 0) return "0u";
    const std::string n = std::to_string(rt);
    // A conditional expression without outer parentheses, so it may only be used as a complete
    // initializer, as unalignedLoad does.
    return "(pl && plr == " + n + "u) ? plv : R[" + n + "]";
}

// The delayed load of a value computed first; commitSkip names a register whose load in flight is
// not completed but superseded by this one.
std::string delayedLoadText(std::uint32_t reg, const std::string& value, std::uint32_t commitSkip) {
    // Nothing is parked for register 0, but the older load must still land. A hardware read made
    // earlier in the block still takes place.
    if (reg == 0) return "IOPN_COMMIT(0u);";
    // There is one slot for a load in flight, so the older load must be committed before the slot
    // is filled; in the other order it would be lost and the new value would land too early.
    return "{ const uint32_t lv_ = " + value + "; IOPN_COMMIT(" + std::to_string(commitSkip) +
           "u); pl = true; plr = " + std::to_string(reg) + "u; plv = lv_; }";
}

// The value is spelled twice, from h_ for the hardware path and from ram for the direct one. Bytes
// need no alignment test.
IopInstructionText byteLoad(const R3000Fields& f) {
    return {"{ " + addressText(f) + " " + kPhysical + " " +
                iopHardwareReadText(1, iopDelayedLoadText(f.rt, iopByteExtendText(f.opcode, "h_"))) + " " +
                iopDelayedLoadText(f.rt, iopByteExtendText(f.opcode, "ram[p_]")) + " }",
            false};
}

IopInstructionText halfLoad(const R3000Fields& f) {
    // The alignment test precedes the hardware read, so a device is not read for an access that is
    // then left to the interpreter.
    return {"{ " + addressText(f) + " if (a_ & 1u) EXIT; " + kPhysical + " " +
                iopHardwareReadText(2, iopDelayedLoadText(f.rt, iopHalfExtendText(f.opcode, "h_"))) +
                " uint16_t v_; std::memcpy(&v_, ram + p_, 2); " +
                iopDelayedLoadText(f.rt, iopHalfExtendText(f.opcode, "v_")) + " }",
            false};
}

IopInstructionText wordLoad(const R3000Fields& f) {
    return {"{ " + addressText(f) + " if (a_ & 3u) EXIT; " + kPhysical + " " +
                iopHardwareReadText(4, iopDelayedLoadText(f.rt, "h_")) +
                " uint32_t v_; std::memcpy(&v_, ram + p_, 4); " + iopDelayedLoadText(f.rt, "v_") + " }",
            false};
}

IopInstructionText unalignedLoad(const R3000Fields& f) {
    // The low address bits index the mask and shift tables. For a word at 0x1001, "lwl rt, 3(b)"
    // computes 0x1004 and reads that word with index 0; "lwr rt, 0(b)" reads the word at 0x1000
    // with index 1.
    const std::string merge = f.opcode == R3000Op::LWL ? "(o_ & kLwlMask[a_ & 3u]) | (m_ << kLwlShift[a_ & 3u])"
                                               : "(o_ & kLwrMask[a_ & 3u]) | (m_ >> kLwrShift[a_ & 3u])";
    // There is no hardware path here: an aligned word outside RAM exits to the interpreter.
    return {"{ " + addressText(f) + " " + kAlignedWord + " " + iopRamBoundText() +
                " uint32_t m_; std::memcpy(&m_, ram + p_, 4); const uint32_t o_ = " + mergeBaseText(f.rt) + "; " +
                // A load in flight to rt is already in the merged word: it never lands on its own.
                delayedLoadText(f.rt, merge, f.rt) + " }",
            false};
}

// The closing brace ends the block that the caller opened, so this text must come last. v_ takes
// the register before the commit: a store right after a load of the same register writes the old
// value.
std::string ramStoreText(const std::string& type, const std::string& value, const char* size) {
    return std::string(kUndoRoom) + " const " + type + " v_ = " + value + "; iopnStore(f, p_, &v_, " + size +
           "); } IOPN_COMMIT(0u);";
}

IopInstructionText store(const R3000Fields& f) {
    const std::string rt = iopRegisterText(f.rt);
    switch (f.opcode) {
        case R3000Op::SB:
            return {"{ " + addressText(f) + " " + kPhysical + " " + iopHardwareWriteText(1, "(" + rt + " & 0xFFu)") +
                        " " + ramStoreText("uint8_t", "static_cast<uint8_t>(" + rt + ")", "1u"),
                    true};
        case R3000Op::SH:
            return {"{ " + addressText(f) + " if (a_ & 1u) EXIT; " + kPhysical + " " +
                        iopHardwareWriteText(2, "(" + rt + " & 0xFFFFu)") + " " +
                        ramStoreText("uint16_t", "static_cast<uint16_t>(" + rt + ")", "2u"),
                    true};
        case R3000Op::SW:
            return {"{ " + addressText(f) + " if (a_ & 3u) EXIT; " + kPhysical + " " + iopHardwareWriteText(4, rt) +
                        " " + ramStoreText("uint32_t", rt, "4u"),
                    true};
        default: {  // SWL, SWR
            // Only part of the word changes, but the block reads the old word, merges into it and
            // stores all four bytes back at the aligned address.
            const char* merge = f.opcode == R3000Op::SWL ? "iopnSwl(o_, " : "iopnSwr(o_, ";
            return {"{ " + addressText(f) + " " + kAlignedWord + " " + iopRamBoundText() + " " + kUndoRoom +
                        " uint32_t o_; std::memcpy(&o_, ram + p_, 4); const uint32_t v_ = " + merge + rt +
                        ", a_ & 3u); iopnStore(f, p_, &v_, 4u); } IOPN_COMMIT(0u);",
                    true};
        }
    }
}

}  // namespace

std::string iopHardwareReadText(std::uint32_t size, const std::string& body) {
    const std::string s = std::to_string(size);
    // The bound covers the whole access: four bytes may start no later than IOPN_RAM - 4. The
    // callback receives a_ with its segment bits, not p_. IOPN_DONE must follow the body, or the
    // text would run on into the RAM access with p_ out of range.
    return "if (p_ > IOPN_RAM - " + s + "u) { if (!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, " + s +
           "u, f.executed + n); " + body + " IOPN_DONE }";
}

std::string iopDelayedLoadText(std::uint32_t reg, const std::string& value) {
    return delayedLoadText(reg, value, 0);
}

std::string iopByteExtendText(R3000Op opcode, const std::string& expression) {
    // The narrow signed type carries the sign: byte 0x80 becomes 0xFFFFFF80 for LB and stays 0x80
    // for LBU.
    if (opcode == R3000Op::LB) return "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(" + expression + ")))";
    return "static_cast<uint32_t>(static_cast<uint8_t>(" + expression + "))";
}

std::string iopHalfExtendText(R3000Op opcode, const std::string& expression) {
    if (opcode == R3000Op::LH) return "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(" + expression + ")))";
    return "static_cast<uint32_t>(static_cast<uint16_t>(" + expression + "))";
}

std::string iopRamBoundText() { return "if (p_ > IOPN_RAM - 4u) EXIT;"; }

std::string iopHardwareWriteText(std::uint32_t size, const std::string& value) {
    const std::string s = std::to_string(size);
    // The commit follows the call, so the value passed is the register's content before a load in
    // flight lands. This path leaves before the undo test, which belongs to RAM stores only.
    return "if (p_ > IOPN_RAM - " + s + "u) { if (!f.hwWrite) EXIT; f.hwWrite(f.host, a_, " + s + "u, " + value +
           ", f.executed + n); IOPN_COMMIT(0u); IOPN_DONE }";
}

std::optional<IopInstructionText> translateIopLoadStore(std::uint32_t word) {
    const R3000Fields f = r3000Fields(word);
    switch (f.opcode) {
        case R3000Op::LB: case R3000Op::LBU: return byteLoad(f);
        case R3000Op::LH: case R3000Op::LHU: return halfLoad(f);
        case R3000Op::LW: return wordLoad(f);
        case R3000Op::LWL: case R3000Op::LWR: return unalignedLoad(f);
        case R3000Op::SB: case R3000Op::SH: case R3000Op::SWL: case R3000Op::SW: case R3000Op::SWR:
            return store(f);
        default: return std::nullopt;  // reserved numbers among them and every other opcode
    }
}

}  // namespace korvo::iop
