#include "lift/vu1/vu_effects.h"

#include "lift/vu1/lift_common.h"

#include <algorithm>
#include <bitset>
#include <cstdio>

namespace korvo::vu1 {

namespace {

// VI0 is constant, so it needs no tracking. reg is a 5-bit field, so the shift stays within 32
// bits; bits above 15 are dropped when the pair is combined.
void setVi(std::uint32_t& mask, std::uint32_t reg) {
    if (reg != 0) mask |= 1u << reg;
}

// VF0 is constant too. With no register or no lanes, vfWriteReg stays 0, which means no write.
void writeVf(VuInstructionEffects& e, std::uint32_t reg, std::uint32_t dest) {
    if (reg != 0 && dest != 0) {
        e.vfWriteReg = reg;
        e.vfWriteMask = dest;
    }
}

void setUnit(VuInstructionEffects& e, VuUnit unit, std::int32_t latency) {
    e.unit = unit;
    e.latency = latency;
}

// An EFU operation reading lanes of one VF register.
void setEfu(VuInstructionEffects& e, std::int32_t latency, std::uint32_t reg, std::uint32_t laneMask) {
    setUnit(e, VuUnit::efu, latency);
    addVuRead(e, reg, laneMask);
}

// Visits lanes in the order x, y, z, w. In VU order x is the highest of the four bits, so 14 is
// xyz, 12 is xy, 10 is xz and 1 is w.
void forEachLane(std::uint32_t vuMask, auto&& visit) {
    for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (vuMask & vuLaneBit(lane)) visit(lane);
}

}  // namespace

void addVuRead(VuInstructionEffects& e, std::uint32_t reg, std::uint32_t laneMask) {
    if (laneMask == 0) return;
    // Merging keeps one entry a register: with fs and ft both VF5, dest xy (12) and broadcast lane
    // w (1), the result is the single entry {5, 13}.
    for (VuVfRead& read : e.reads) {
        if (read.reg == reg) {
            read.laneMask |= laneMask;
            return;
        }
    }
    if (e.reads.size() < 2) e.reads.push_back({reg, laneMask});
}

void throwReservedVuInstruction(const char* which, std::uint32_t word) {
    char text[64];
    // snprintf cuts an overlong text to the buffer instead of writing past it.
    std::snprintf(text, sizeof text, "reserved %s instruction %08x", which, word);
    throwRuntimeError(text);
}

VuInstructionEffects vuUpperEffects(const VuUpperFields& f) {
    VuInstructionEffects e;
    // Set before any return, so NOP and the silent special word report fmac and 4 as well.
    setUnit(e, VuUnit::fmac, 4);
    if (f.operation == VuUpperOp::none) {
        if (f.special && f.specialOp == kVuUpperSilentSpecialOp) return e;
        throwReservedVuInstruction("upper", f.word);
    }
    const VuUpperOpInfo& op = vuUpperOpInfo(f.operation);
    switch (op.family) {
    case VuUpperFamily::itof:
    case VuUpperFamily::ftoi:
    case VuUpperFamily::abs:
        addVuRead(e, f.fs, f.dest);
        writeVf(e, f.ft, f.dest);
        return e;
    case VuUpperFamily::clip:
        // CLIP compares fs.xyz with ft.w whatever the dest bits say. Its result goes to the clip
        // flags, which this record does not track.
        addVuRead(e, f.fs, 14);
        addVuRead(e, f.ft, 1);
        return e;
    case VuUpperFamily::nop:
        return e;
    default:
        break;
    }
    // The FMAC forms: fs in the dest lanes, then the second operand; the special words
    // among them write the accumulator instead of fd.
    if (f.dest != 0) e.reads.push_back({f.fs, f.dest});
    // In a special word bits 10..6 belong to the operation number, so fd holds no register there.
    if (f.special)
        e.accWriteMask = f.dest;
    else
        writeVf(e, f.fd, f.dest);
    switch (op.operand) {
    case VuUpperOperand::broadcast: addVuRead(e, f.ft, vuLaneBit(f.bc)); break;  // also with dest 0
    case VuUpperOperand::vector: addVuRead(e, f.ft, f.dest); break;
    case VuUpperOperand::outer: addVuRead(e, f.ft, 14); break;  // OPMSUB and OPMULA read ft.xyz
    default: break;
    }
    if (op.family == VuUpperFamily::madd || op.family == VuUpperFamily::msub) e.accReadMask = f.dest;
    return e;
}

VuInstructionEffects vuLowerEffects(const VuLowerFields& f) {
    VuInstructionEffects e;
    // Both words return before any unit is set. Without this, the NOP word would leave the MOVE
    // case as an fmac instruction with latency 4.
    if (f.word == 0 || f.word == kVuLowerNopWord) return e;
    const std::uint32_t it = f.it, is = f.is;
    using Op = VuLowerOp;
    switch (f.operation) {
    case Op::LQ:
        setUnit(e, VuUnit::loadStore, 4);
        setVi(e.viReadMask, is);
        writeVf(e, it, f.dest);
        break;
    // The stores swap the roles of the fields: it names the VI address register and is names the
    // VF data.
    case Op::SQ:
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, it);
        addVuRead(e, is, f.dest);
        break;
    case Op::ILW:
    case Op::ILWR:
        setUnit(e, VuUnit::loadStore, 4);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case Op::ISW:
    case Op::ISWR:
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, is);
        setVi(e.viReadMask, it);
        break;
    case Op::IADDIU:
    case Op::ISUBIU:
    case Op::IADDI:
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        // Set for integer arithmetic, MTIR and the address step of LQI, LQD, SQI and SQD. Loads
        // into a VI, flag operations and the link registers of BAL and JALR leave it clear.
        e.branchReadsOldVi = true;
        break;
    case Op::IADD:
    case Op::ISUB:
    case Op::IAND:
    case Op::IOR:
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viReadMask, is);
        setVi(e.viReadMask, it);
        setVi(e.viWriteMask, f.id);
        e.branchReadsOldVi = true;
        break;
    case Op::FCEQ:
    case Op::FCAND:
    case Op::FCOR:  // write VI01
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viWriteMask, 1);
        break;
    // The flags these set are not in the record; only the unit and latency are.
    case Op::FCSET:
    case Op::FSSET:
        setUnit(e, VuUnit::fmac, 4);
        break;
    case Op::FSEQ:
    case Op::FSAND:
    case Op::FSOR:
    case Op::XTOP:
    case Op::XITOP:
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viWriteMask, it);
        break;
    case Op::FMEQ:
    case Op::FMAND:
    case Op::FMOR:
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case Op::FCGET:
        setUnit(e, VuUnit::integer, 1);
        // The mask makes a field of 17 count as VI1. Unmasked it would set bit 17, which
        // combineVuPairEffects discards.
        setVi(e.viWriteMask, it & 15);
        break;
    case Op::B:
        setUnit(e, VuUnit::branch, 0);
        break;
    case Op::IBLTZ:
    case Op::IBGTZ:
    case Op::IBLEZ:
    case Op::IBGEZ:
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is);
        break;
    // Unlike B, this writes a link register, hence latency 1 instead of 0.
    case Op::BAL:
        setUnit(e, VuUnit::branch, 1);
        setVi(e.viWriteMask, it & 15);
        break;
    case Op::JR:
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is & 15);
        break;
    case Op::JALR:
        setUnit(e, VuUnit::branch, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case Op::IBEQ:
    case Op::IBNE:
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is);
        setVi(e.viReadMask, it);
        break;
    case Op::MOVE:
        setUnit(e, VuUnit::fmac, 4);
        addVuRead(e, is, f.dest);
        writeVf(e, it, f.dest);
        break;
    case Op::MR32:
        setUnit(e, VuUnit::fmac, 4);
        // Each lane receives its neighbour's value, so the source lanes differ from dest. All four
        // are recorded as read, even for a single destination lane.
        addVuRead(e, is, 15);
        writeVf(e, it, f.dest);
        break;
    case Op::LQI:
    case Op::LQD:
        setUnit(e, VuUnit::loadStore, 4);
        // Two results with different delays: the loaded VF takes 4, the stepped address register
        // only 1. The stores below need no such split, as their latency is already 1.
        e.viWriteLatency = 1;
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, is);
        writeVf(e, it, f.dest);
        e.branchReadsOldVi = true;
        break;
    case Op::SQI:
    case Op::SQD:
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, it);
        setVi(e.viWriteMask, it);
        addVuRead(e, is, f.dest);
        e.branchReadsOldVi = true;
        break;
    // The quotient goes to Q, so there is no register write. If both operands are VF3, with fsf x
    // and ftf w, the reads merge into {3, 9}.
    case Op::DIV:
    case Op::RSQRT:
        setUnit(e, VuUnit::fdiv, f.operation == Op::DIV ? 7 : 13);
        addVuRead(e, is, vuLaneBit(f.fsf));
        addVuRead(e, it, vuLaneBit(f.ftf));
        break;
    case Op::SQRT:
        setUnit(e, VuUnit::fdiv, 7);
        addVuRead(e, it, vuLaneBit(f.ftf));
        break;
    case Op::WAITQ:
        // The fdiv unit makes the pair carry kVuFlagFdiv as well as kVuFlagWaitQ, so the first
        // flag alone does not mean that a division starts. WAITP does the same with the EFU flags.
        setUnit(e, VuUnit::fdiv, 0);
        e.waitQ = true;
        break;
    case Op::MTIR:
        setUnit(e, VuUnit::integer, 1);
        addVuRead(e, is, vuLaneBit(f.fsf));
        setVi(e.viWriteMask, it);
        e.branchReadsOldVi = true;
        break;
    case Op::MFIR:
        setUnit(e, VuUnit::fmac, 4);
        setVi(e.viReadMask, is);
        writeVf(e, it, f.dest);
        break;
    // The sources R and P are not VF or VI registers, so no read is recorded.
    case Op::RNEXT:
    case Op::RGET:
    case Op::MFP:
        setUnit(e, VuUnit::fmac, 4);
        writeVf(e, it, f.dest);
        break;
    case Op::RINIT:
    case Op::RXOR:
        setUnit(e, VuUnit::integer, 1);
        addVuRead(e, is, vuLaneBit(f.fsf));
        break;
    case Op::XGKICK:
        setUnit(e, VuUnit::kick, 2);
        setVi(e.viReadMask, is);
        break;
    case Op::WAITP:
        setUnit(e, VuUnit::efu, 0);
        e.waitP = true;
        break;
    // EFU results go to P, so these record only their source lanes. The forms with fsf read one
    // lane, the others a fixed set.
    case Op::ESADD: setEfu(e, 11, is, 14); break;
    case Op::ERSADD: setEfu(e, 18, is, 14); break;
    case Op::ELENG: setEfu(e, 18, is, 14); break;
    case Op::ERLENG: setEfu(e, 24, is, 14); break;
    case Op::EATANxy: setEfu(e, 54, is, 12); break;
    case Op::EATANxz: setEfu(e, 54, is, 10); break;
    case Op::ESUM: setEfu(e, 12, is, 15); break;
    case Op::ESQRT: setEfu(e, 12, is, vuLaneBit(f.fsf)); break;
    case Op::ERSQRT: setEfu(e, 18, is, vuLaneBit(f.fsf)); break;
    case Op::ERCPR: setEfu(e, 12, is, vuLaneBit(f.fsf)); break;
    case Op::ESIN: setEfu(e, 29, is, vuLaneBit(f.fsf)); break;
    case Op::EATAN: setEfu(e, 54, is, vuLaneBit(f.fsf)); break;
    case Op::EEXP: setEfu(e, 44, is, vuLaneBit(f.fsf)); break;
    // There is no default case: an operation added to vu_ops.def without a case here would return
    // empty effects instead of throwing.
    case Op::none:
        throwReservedVuInstruction("lower", f.word);
    }
    return e;
}

VuInstructionEffects vuUpperEffects(std::uint32_t word) { return vuUpperEffects(decodeVuUpper(word)); }

// The address only affects the branch target, which the effects do not use, so 0 will do.
VuInstructionEffects vuLowerEffects(std::uint32_t word) { return vuLowerEffects(decodeVuLower(word, 0)); }

VuPairEffects vuPairEffects(const VuLowerFields& lower, const VuUpperFields& upper) {
    const VuInstructionEffects u = vuUpperEffects(upper);
    return combineVuPairEffects(upper.iBit ? VuInstructionEffects{} : vuLowerEffects(lower), u);
}

VuPairEffects vuPairEffects(std::uint32_t lowerWord, std::uint32_t upperWord) {
    return vuPairEffects(decodeVuLower(lowerWord, 0), decodeVuUpper(upperWord));
}

VuPairEffects combineVuPairEffects(const VuInstructionEffects& l, const VuInstructionEffects& u) {
    VuPairEffects p;
    std::size_t slot = 0;
    // Upper reads take the first slots. With at most two reads from each instruction four slots
    // suffice, and unused ones stay 0. A register read by both halves takes two slots.
    for (const VuInstructionEffects* e : {&u, &l})
        for (const VuVfRead& read : e->reads)
            if (read.reg != 0 && read.laneMask != 0 && slot < 4) {
                p.readRegs[slot] = read.reg;
                p.readMasks[slot] = read.laneMask;
                ++slot;
            }

    auto appendLanes = [&p](std::uint32_t reg, std::uint32_t mask, std::uint32_t latency) {
        forEachLane(mask, [&](std::uint32_t lane) { p.writes.push_back({readyIndexVf(reg, lane), latency}); });
    };
    // A lower write to the register the upper instruction also writes is lost to the upper.
    if (l.vfWriteReg != 0 && l.vfWriteReg != u.vfWriteReg) {
        // The test compares registers, not lanes: when the upper writes VF5.x, a lower write to
        // VF5.yzw is left out too.
        p.lowerWriteReg = l.vfWriteReg;
        p.lowerWriteMask = l.vfWriteMask;
        p.lowerLatency = static_cast<std::uint32_t>(l.latency);
        appendLanes(p.lowerWriteReg, p.lowerWriteMask, p.lowerLatency);
    }
    if (u.vfWriteReg != 0) {
        p.upperWriteReg = u.vfWriteReg;
        p.upperWriteMask = u.vfWriteMask;
        p.upperLatency = static_cast<std::uint32_t>(u.latency);
        appendLanes(p.upperWriteReg, p.upperWriteMask, p.upperLatency);
    }
    // Filled even when no VI is written. For DIV this gives 7, and no other field of the pair
    // record holds that latency.
    p.viLatency = l.viWriteLatency != 0 ? l.viWriteLatency : static_cast<std::uint32_t>(l.latency);
    // Keeps VI1 to VI15, the registers that can change.
    p.viWriteMask = l.viWriteMask & 0xfffe;
    for (std::uint32_t v = 1; v < 16; ++v)
        if (p.viWriteMask & (1u << v)) p.writes.push_back({readyIndexVi(v), p.viLatency});
    // Accumulator lanes count as ready after 1, not after the 4 of the FMAC instruction that
    // writes them.
    forEachLane(u.accWriteMask, [&](std::uint32_t lane) { p.writes.push_back({readyIndexAcc(lane), 1}); });

    // Covers recorded writes only. LQI beside an accumulator write has 4, 1 and 1, so 4; a pair
    // that writes nothing keeps 0.
    for (const VuReadyWrite& w : p.writes) p.maxLatency = std::max(p.maxLatency, w.latency);
    // The lowest written VI, with 0 free to mean none because VI0 is never in the mask.
    for (std::uint32_t v = 1; v < 16 && p.firstViWrite == 0; ++v)
        if (p.viWriteMask & (1u << v)) p.firstViWrite = v;

    if (l.unit == VuUnit::fdiv) p.flags |= kVuFlagFdiv;
    if (l.unit == VuUnit::efu) p.flags |= kVuFlagEfu;
    if (l.waitQ) p.flags |= kVuFlagWaitQ;
    if (l.waitP) p.flags |= kVuFlagWaitP;
    if (l.unit == VuUnit::kick) p.flags |= kVuFlagKick;
    if (l.branchReadsOldVi) p.flags |= kVuFlagBranchReadsOldVi;

    // Collecting in a bitset removes duplicates, such as VF3.x read by both halves, and lets the
    // scan below list the indices in ascending order.
    std::bitset<kReadyTableSize> reads;
    for (const VuInstructionEffects* e : {&u, &l}) {
        for (const VuVfRead& read : e->reads)
            if (read.reg != 0)
                forEachLane(read.laneMask, [&](std::uint32_t lane) { reads.set(readyIndexVf(read.reg, lane)); });
        for (std::uint32_t v = 1; v < 16; ++v)
            if (e->viReadMask & (1u << v)) reads.set(readyIndexVi(v));
        forEachLane(e->accReadMask, [&](std::uint32_t lane) { reads.set(readyIndexAcc(lane)); });
    }
    p.readIndices.reserve(reads.count());
    for (std::uint32_t index = 0; index < kReadyTableSize; ++index)
        if (reads.test(index)) p.readIndices.push_back(static_cast<std::int32_t>(index));

    p.viReadMask = (l.viReadMask | u.viReadMask) & 0xfffe;
    p.accReadMask = l.accReadMask | u.accReadMask;
    // vuLowerEffects never sets an accumulator write, so the upper mask is the whole of it.
    p.accWriteMask = u.accWriteMask;
    return p;
}

}  // namespace korvo::vu1
