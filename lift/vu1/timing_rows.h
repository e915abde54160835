#pragma once
// The text of one row of a lifted function's timing table, printed from a pair's effects.

#include "lift/vu1/vu_effects.h"

#include <cstdint>
#include <string>

namespace korvo::vu1 {

// "{a, b, c, d}" and "{a, b}", unsigned decimal.
std::string formatVuTimingQuad(const std::uint32_t v[4]);
std::string formatVuTimingPair(const std::uint32_t v[2]);
// One VuLiftTiming initializer.
std::string formatVuTimingRow(const VuPairEffects& e);

}  // namespace korvo::vu1
