/*
 * Prints a pair's effects as C++ initializer text, so that a lifted source can hold them as
 * constants in its timing table.
 */
#include "lift/vu1/timing_rows.h"

#include "lift/vu1/lift_common.h"

namespace korvo::vu1 {

std::string formatVuTimingQuad(const std::uint32_t v[4]) {
    return formatString("{%u, %u, %u, %u}", v[0], v[1], v[2], v[3]);
}

std::string formatVuTimingPair(const std::uint32_t v[2]) { return formatString("{%u, %u}", v[0], v[1]); }

// The arguments stand in the field order of the VuLiftTiming initializer, so the two must change
// together. readIndices and writes are not part of the row.
std::string formatVuTimingRow(const VuPairEffects& e) {
    // One format for the whole row: a function has a row for every pair.
    return formatString(
        "{{%u, %u, %u, %u}, {%u, %u, %u, %u}, 0x%04x, 0x%04x, %u, %u, {%u, %u}, {%u, %u}, {%u, %u}, "
        "%u, %u, %u, %u}",
        e.readRegs[0], e.readRegs[1], e.readRegs[2], e.readRegs[3], e.readMasks[0], e.readMasks[1], e.readMasks[2],
        e.readMasks[3], e.viReadMask, e.viWriteMask, e.accReadMask, e.accWriteMask, e.lowerWriteReg, e.upperWriteReg,
        e.lowerWriteMask, e.upperWriteMask, e.lowerLatency, e.upperLatency, e.viLatency, e.maxLatency, e.firstViWrite,
        e.flags);
}

}  // namespace korvo::vu1
