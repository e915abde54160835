#pragma once
// Per pair, the VF register lanes known to hold results of plain FMAC additions, subtractions
// or multiplications, which the operand texts may then read without normalising them.

#include "lift/vu1/emit_context.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace korvo::vu1 {

// What each pair's entry holds: every register known so far, or only the registers its upper
// instruction reads (fs and ft), all that its operand texts look up.
enum class VuNormalLanesKept { all, upperOperands };

// Pair PC -> (VF register -> lane mask, VU order), the state before the pair. Every pair of
// the runs has an entry. Throws "VU code read outside the image at <pc>".
std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> vuNormalLanesByPc(
    const std::vector<std::uint8_t>& image, const std::vector<VuRun>& runs, const std::set<std::uint32_t>& labelPcs,
    VuNormalLanesKept kept = VuNormalLanesKept::all);

}  // namespace korvo::vu1
