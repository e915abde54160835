#include "lift/vu1/timing_rows.h"

#include "lift/vu1/lift_common.h"

namespace korvo::vu1 {

std::string formatVuTimingQuad(const std::uint32_t v[4]) {
    return formatString("{%u, %u, %u, %u}", v[0], v[1], v[2], v[3]);
}

std::string formatVuTimingPair(const std::uint32_t v[2]) { return formatString("{%u, %u}", v[0], v[1]); }

std::string formatVuTimingRow(const VuPairEffects& e) {
    const std::uint32_t writeRegs[2] = {e.lowerWriteReg, e.upperWriteReg};
    const std::uint32_t writeMasks[2] = {e.lowerWriteMask, e.upperWriteMask};
    const std::uint32_t latencies[2] = {e.lowerLatency, e.upperLatency};
    return "{" + formatVuTimingQuad(e.readRegs) + ", " + formatVuTimingQuad(e.readMasks) + ", " +
           formatString("0x%04x, 0x%04x, ", e.viReadMask, e.viWriteMask) +
           formatString("%u, %u, ", e.accReadMask, e.accWriteMask) + formatVuTimingPair(writeRegs) + ", " +
           formatVuTimingPair(writeMasks) + ", " + formatVuTimingPair(latencies) + ", " +
           formatString("%u, %u, %u, %u}", e.viLatency, e.maxLatency, e.firstViWrite, e.flags);
}

}  // namespace korvo::vu1
