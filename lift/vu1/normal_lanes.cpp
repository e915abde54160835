#include "lift/vu1/normal_lanes.h"

#include "lift/vu1/emit_lower.h"
#include "lift/vu1/vu_decode.h"

#include <optional>

namespace korvo::vu1 {

namespace {

// ADD, SUB and MUL in their register-writing forms give results that need no normalisation;
// MADD and MSUB (OPMSUB among them), MAX, MINI and the conversions may not.
bool keepsNormal(const VuUpperFields& u) {
    if (u.special || u.operation == VuUpperOp::none) return false;
    const VuUpperFamily family = vuUpperOpInfo(u.operation).family;
    return family == VuUpperFamily::add || family == VuUpperFamily::sub || family == VuUpperFamily::mul;
}

}  // namespace

std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> vuNormalLanesByPc(
    const std::vector<std::uint8_t>& image, const std::vector<VuRun>& runs, const std::set<std::uint32_t>& labelPcs,
    VuNormalLanesKept kept) {
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> byPc;
    for (const VuRun& run : runs) {
        std::map<std::uint32_t, std::uint32_t> known;
        std::optional<std::uint32_t> endSlot;  // the delay slot of an E-bit pair met in this run
        for (std::uint32_t p : run) {
            if (labelPcs.count(p)) known.clear();
            const VuPair pair = readVuPair(image, p);
            std::map<std::uint32_t, std::uint32_t>& entry = byPc[p];
            if (kept == VuNormalLanesKept::all) {
                entry = known;
            } else {
                for (const std::uint32_t reg : {pair.upper.fs, pair.upper.ft})
                    if (const auto found = known.find(reg); found != known.end()) entry.insert(*found);
            }
            const VuLowerFields& lower = pair.lower;
            if (!pair.upper.iBit && writesVuLowerVf(lower.operation) && lower.dest != 0 && lower.it != 0)
                known[lower.it] &= ~lower.dest;
            if (const std::uint32_t d = upperVfDestination(pair.upper); d != 0) {
                if (keepsNormal(pair.upper))
                    known[d] |= pair.upper.dest;
                else
                    known[d] &= ~pair.upper.dest;
            }
            if (pair.upper.eBit) endSlot = p + 8;
            if (p == endSlot) known.clear();
        }
    }
    return byPc;
}

}  // namespace korvo::vu1
