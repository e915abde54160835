#include "lift/vu1/vu_effects.h"

#include "lift/vu1/lift_common.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace korvo::vu1 {

namespace {

struct Fields {
    std::uint32_t dest, ft, fs, fd;
    std::uint32_t bc;         // upper broadcast lane, bits 1..0
    std::uint32_t specialOp;  // (bits 10..6) * 4 + bits 1..0
    std::uint32_t fsf, ftf;   // lower special words
};

Fields fieldsOf(std::uint32_t word) {
    return {(word >> 21) & 15, (word >> 16) & 31, (word >> 11) & 31, (word >> 6) & 31,
            word & 3,          ((word >> 6) & 31) * 4 + (word & 3),   (word >> 21) & 3, (word >> 23) & 3};
}

void setVi(std::uint32_t& mask, std::uint32_t reg) {
    if (reg != 0) mask |= 1u << reg;
}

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

bool isAccumulatorForm(std::uint32_t k) {
    return k <= 0x0f || (k >= 0x18 && k <= 0x1c) || k == 0x1e || (k >= 0x20 && k <= 0x2a) || (k >= 0x2c && k <= 0x2e);
}

bool readsAccumulator(std::uint32_t number) {
    return (number >= 0x08 && number <= 0x0f) || number == 0x21 || number == 0x23 || number == 0x25 ||
           number == 0x27 || number == 0x29 || number == 0x2d;
}

// ESADD .. EEXP by special-op number - 0x70; numbers past the table take 44.
const std::int32_t kEfuLatency[] = {11, 18, 18, 24, 54, 54, 12, 44, 12, 18, 12, 44, 29, 54};

std::int32_t efuLatency(std::uint32_t k) {
    const std::uint32_t index = k - 0x70;
    return index < std::size(kEfuLatency) ? kEfuLatency[index] : 44;
}

void lowerSpecialEffects(VuInstructionEffects& e, std::uint32_t word, const Fields& f) {
    const std::uint32_t k = f.specialOp;
    switch (k) {
    case 0x30:  // MOVE
        setUnit(e, VuUnit::fmac, 4);
        addVuRead(e, f.fs, f.dest);
        writeVf(e, f.ft, f.dest);
        return;
    case 0x31:  // MR32
        setUnit(e, VuUnit::fmac, 4);
        addVuRead(e, f.fs, 15);
        writeVf(e, f.ft, f.dest);
        return;
    case 0x34:
    case 0x36:  // LQI, LQD
        setUnit(e, VuUnit::loadStore, 4);
        e.viWriteLatency = 1;
        setVi(e.viReadMask, f.fs);
        setVi(e.viWriteMask, f.fs);
        writeVf(e, f.ft, f.dest);
        e.branchReadsOldVi = true;
        return;
    case 0x35:
    case 0x37:  // SQI, SQD
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, f.ft);
        setVi(e.viWriteMask, f.ft);
        addVuRead(e, f.fs, f.dest);
        e.branchReadsOldVi = true;
        return;
    case 0x38:  // DIV
    case 0x3a:  // RSQRT
        setUnit(e, VuUnit::fdiv, k == 0x38 ? 7 : 13);
        addVuRead(e, f.fs, vuLaneBit(f.fsf));
        addVuRead(e, f.ft, vuLaneBit(f.ftf));
        return;
    case 0x39:  // SQRT
        setUnit(e, VuUnit::fdiv, 7);
        addVuRead(e, f.ft, vuLaneBit(f.ftf));
        return;
    case 0x3b:  // WAITQ
        setUnit(e, VuUnit::fdiv, 0);
        e.waitQ = true;
        return;
    case 0x3c:  // MTIR
        setUnit(e, VuUnit::integer, 1);
        addVuRead(e, f.fs, vuLaneBit(f.fsf));
        setVi(e.viWriteMask, f.ft);
        e.branchReadsOldVi = true;
        return;
    case 0x3d:  // MFIR
        setUnit(e, VuUnit::fmac, 4);
        setVi(e.viReadMask, f.fs);
        writeVf(e, f.ft, f.dest);
        return;
    case 0x3e:  // ILWR
        setUnit(e, VuUnit::loadStore, 4);
        setVi(e.viReadMask, f.fs);
        setVi(e.viWriteMask, f.ft);
        return;
    case 0x3f:  // ISWR
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, f.fs);
        setVi(e.viReadMask, f.ft);
        return;
    case 0x40:
    case 0x41:  // RNEXT, RGET
    case 0x64:  // MFP
        setUnit(e, VuUnit::fmac, 4);
        writeVf(e, f.ft, f.dest);
        return;
    case 0x42:
    case 0x43:  // RINIT, RXOR
        setUnit(e, VuUnit::integer, 1);
        addVuRead(e, f.fs, vuLaneBit(f.fsf));
        return;
    case 0x68:
    case 0x69:  // XTOP, XITOP
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viWriteMask, f.ft);
        return;
    case 0x6c:  // XGKICK
        setUnit(e, VuUnit::kick, 2);
        setVi(e.viReadMask, f.fs);
        return;
    case 0x7b:  // WAITP
        setUnit(e, VuUnit::efu, 0);
        e.waitP = true;
        return;
    default:
        break;
    }
    if (k >= 0x70 && k <= 0x76) {  // ESADD .. ESUM read fixed lanes of fs
        static const std::uint32_t kLanes[] = {14, 14, 14, 14, 12, 10, 15};
        setUnit(e, VuUnit::efu, efuLatency(k));
        addVuRead(e, f.fs, kLanes[k - 0x70]);
        return;
    }
    if ((k >= 0x78 && k <= 0x7a) || (k >= 0x7c && k <= 0x7e)) {  // ESQRT .. EEXP read one lane
        setUnit(e, VuUnit::efu, efuLatency(k));
        addVuRead(e, f.fs, vuLaneBit(f.fsf));
        return;
    }
    throwReservedVuInstruction("lower", word);
}

void forEachLane(std::uint32_t vuMask, auto&& visit) {
    for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (vuMask & vuLaneBit(lane)) visit(lane);
}

}  // namespace

void addVuRead(VuInstructionEffects& e, std::uint32_t reg, std::uint32_t laneMask) {
    if (laneMask == 0) return;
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
    std::snprintf(text, sizeof text, "reserved %s instruction %08x", which, word);
    throwRuntimeError(text);
}

VuInstructionEffects vuUpperEffects(std::uint32_t word) {
    VuInstructionEffects e;
    setUnit(e, VuUnit::fmac, 4);
    const Fields f = fieldsOf(word);
    const std::uint32_t op = word & 0x3f;
    if (op <= 0x2f) {
        if (f.dest != 0) {
            e.reads.push_back({f.fs, f.dest});
            writeVf(e, f.fd, f.dest);
        }
        if (op <= 0x1b)
            addVuRead(e, f.ft, vuLaneBit(f.bc));  // broadcast lane, also with dest 0
        else if (op >= 0x28)
            addVuRead(e, f.ft, op == 0x2e ? 14 : f.dest);  // OPMSUB reads ft.xyz
        if (readsAccumulator(op) || op == 0x2e) e.accReadMask = f.dest;  // the MADD/MSUB forms and OPMSUB
        return e;
    }
    if (op < 0x3c) throwReservedVuInstruction("upper", word);
    const std::uint32_t k = f.specialOp;
    if (isAccumulatorForm(k)) {
        if (f.dest != 0) e.reads.push_back({f.fs, f.dest});
        if (k < 0x1c)
            addVuRead(e, f.ft, vuLaneBit(f.bc));
        else if (k >= 0x28)
            addVuRead(e, f.ft, k == 0x2e ? 14 : f.dest);  // OPMULA reads ft.xyz
        e.accWriteMask = f.dest;
        if (readsAccumulator(k)) e.accReadMask = f.dest;
    } else if ((k >= 0x10 && k <= 0x17) || k == 0x1d) {  // ITOF*, FTOI*, ABS
        addVuRead(e, f.fs, f.dest);
        writeVf(e, f.ft, f.dest);
    } else if (k == 0x1f) {  // CLIP
        addVuRead(e, f.fs, 14);
        addVuRead(e, f.ft, 1);
    } else if (k != 0x2f && k != 0x30) {  // NOP and 0x30 do nothing; the rest is reserved
        throwReservedVuInstruction("upper", word);
    }
    return e;
}

VuInstructionEffects vuLowerEffects(std::uint32_t word) {
    VuInstructionEffects e;
    if (word == 0 || word == 0x8000033c) return e;  // the two lower NOP words
    const Fields f = fieldsOf(word);
    const std::uint32_t opcode = word >> 25;
    const std::uint32_t it = f.ft, is = f.fs, id = f.fd;
    switch (opcode) {
    case 0x00:  // LQ
        setUnit(e, VuUnit::loadStore, 4);
        setVi(e.viReadMask, is);
        writeVf(e, it, f.dest);
        break;
    case 0x01:  // SQ
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, it);
        addVuRead(e, is, f.dest);
        break;
    case 0x04:  // ILW
        setUnit(e, VuUnit::loadStore, 4);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case 0x05:  // ISW
        setUnit(e, VuUnit::loadStore, 1);
        setVi(e.viReadMask, is);
        setVi(e.viReadMask, it);
        break;
    case 0x08:
    case 0x09:  // IADDIU, ISUBIU
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        e.branchReadsOldVi = true;
        break;
    case 0x10:
    case 0x12:
    case 0x13:  // FCEQ, FCAND, FCOR write VI01
        setUnit(e, VuUnit::integer, 1);
        e.viWriteMask = 2;
        break;
    case 0x11:
    case 0x15:  // FCSET, FSSET
        setUnit(e, VuUnit::fmac, 4);
        break;
    case 0x14:
    case 0x16:
    case 0x17:  // FSEQ, FSAND, FSOR
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viWriteMask, it);
        break;
    case 0x18:
    case 0x1a:
    case 0x1b:  // FMEQ, FMAND, FMOR
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case 0x1c:  // FCGET
        setUnit(e, VuUnit::integer, 1);
        setVi(e.viWriteMask, it & 15);
        break;
    case 0x20:  // B
        setUnit(e, VuUnit::branch, 0);
        break;
    case 0x21:  // BAL
        setUnit(e, VuUnit::branch, 1);
        setVi(e.viWriteMask, it & 15);
        break;
    case 0x24:  // JR
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is & 15);
        break;
    case 0x25:  // JALR
        setUnit(e, VuUnit::branch, 1);
        setVi(e.viReadMask, is);
        setVi(e.viWriteMask, it);
        break;
    case 0x28:
    case 0x29:  // IBEQ, IBNE
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is);
        setVi(e.viReadMask, it);
        break;
    case 0x2c:
    case 0x2d:
    case 0x2e:
    case 0x2f:  // IBLTZ, IBGTZ, IBLEZ, IBGEZ
        setUnit(e, VuUnit::branch, 0);
        setVi(e.viReadMask, is);
        break;
    case 0x40: {
        const std::uint32_t op = word & 0x3f;
        if (op == 0x30 || op == 0x31 || op == 0x34 || op == 0x35 || op == 0x32) {
            // IADD, ISUB, IAND, IOR write id; IADDI writes it
            setUnit(e, VuUnit::integer, 1);
            setVi(e.viReadMask, is);
            if (op == 0x32) {
                setVi(e.viWriteMask, it);
            } else {
                setVi(e.viReadMask, it);
                setVi(e.viWriteMask, id);
            }
            e.branchReadsOldVi = true;
        } else if (op >= 0x3c) {
            lowerSpecialEffects(e, word, f);
        } else {
            throwReservedVuInstruction("lower", word);
        }
        break;
    }
    default:
        throwReservedVuInstruction("lower", word);
    }
    return e;
}

VuPairEffects vuPairEffects(std::uint32_t lowerWord, std::uint32_t upperWord) {
    const VuInstructionEffects u = vuUpperEffects(upperWord);
    const VuInstructionEffects l = (upperWord & kVuUpperIBit) ? VuInstructionEffects{} : vuLowerEffects(lowerWord);

    VuPairEffects p;
    std::size_t slot = 0;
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
    p.viLatency = l.viWriteLatency != 0 ? l.viWriteLatency : static_cast<std::uint32_t>(l.latency);
    p.viWriteMask = l.viWriteMask & 0xfffe;
    for (std::uint32_t v = 1; v < 16; ++v)
        if (p.viWriteMask & (1u << v)) p.writes.push_back({readyIndexVi(v), p.viLatency});
    forEachLane(u.accWriteMask, [&](std::uint32_t lane) { p.writes.push_back({readyIndexAcc(lane), 1}); });

    for (const VuReadyWrite& w : p.writes) p.maxLatency = std::max(p.maxLatency, w.latency);
    for (std::uint32_t v = 1; v < 16 && p.firstViWrite == 0; ++v)
        if (p.viWriteMask & (1u << v)) p.firstViWrite = v;

    if (l.unit == VuUnit::fdiv) p.flags |= kVuFlagFdiv;
    if (l.unit == VuUnit::efu) p.flags |= kVuFlagEfu;
    if (l.waitQ) p.flags |= kVuFlagWaitQ;
    if (l.waitP) p.flags |= kVuFlagWaitP;
    if (l.unit == VuUnit::kick) p.flags |= kVuFlagKick;
    if (l.branchReadsOldVi) p.flags |= kVuFlagBranchReadsOldVi;

    std::set<std::int32_t> reads;
    for (const VuInstructionEffects* e : {&u, &l}) {
        for (const VuVfRead& read : e->reads)
            if (read.reg != 0)
                forEachLane(read.laneMask, [&](std::uint32_t lane) {
                    reads.insert(static_cast<std::int32_t>(readyIndexVf(read.reg, lane)));
                });
        for (std::uint32_t v = 1; v < 16; ++v)
            if (e->viReadMask & (1u << v)) reads.insert(static_cast<std::int32_t>(readyIndexVi(v)));
        forEachLane(e->accReadMask,
                    [&](std::uint32_t lane) { reads.insert(static_cast<std::int32_t>(readyIndexAcc(lane))); });
    }
    p.readIndices.assign(reads.begin(), reads.end());

    p.viReadMask = (l.viReadMask | u.viReadMask) & 0xfffe;
    p.accReadMask = l.accReadMask | u.accReadMask;
    p.accWriteMask = u.accWriteMask;
    return p;
}

}  // namespace korvo::vu1
