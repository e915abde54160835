#pragma once
// Per pair, the VF register lanes known to hold results of plain FMAC additions, subtractions
// or multiplications, which the operand texts may then read without normalising them.

#include "lift/vu1/emit_context.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace korvo::vu1 {

// Pair PC -> (VF register -> lane mask, VU order), the state before the pair. Every pair of
// the runs has an entry. Throws "VU code read outside the image at <pc>".
std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> vuNormalLanesByPc(
    const std::vector<std::uint8_t>& image, const std::vector<VuRun>& runs, const std::set<std::uint32_t>& labelPcs);

}  // namespace korvo::vu1
