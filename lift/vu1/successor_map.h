#pragma once
// Which pairs can execute after each reachable pair of a program.

#include "lift/vu1/control_flow.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace korvo::vu1 {

// Pair PC -> the PCs that can execute next, with two markers among them.
using Vu1SuccessorMap = std::map<std::uint32_t, std::set<std::uint32_t>>;
constexpr std::uint32_t kVu1ProgramEnd = 0xFFFFFFFF;    // the program ends after this pair
constexpr std::uint32_t kVu1AnySuccessor = 0xFFFFFFFE;  // control can continue at any pair

// callGraph: the flow's, or null. Throws "VU code read outside the image at <pc>".
Vu1SuccessorMap buildVu1SuccessorMap(const std::vector<std::uint8_t>& image,
                                     const std::vector<std::uint32_t>& reachablePcs, const NativeCallGraph* callGraph);

}  // namespace korvo::vu1
