#pragma once
// The demo's lifted VU1 texts as the build writes and compiles them, and the prologue's
// helpers reached through the probe text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::vu1 {

// As many texts as 256 programs can fill at 24 functions a text.
constexpr std::size_t kDemoTextFiles = (256 + 23) / 24;

inline std::string demoTextFileName(std::size_t index) {
    return "vu1_demo_text_" + std::to_string(index / 10) + std::to_string(index % 10) + ".cpp";
}

namespace probe {

float minMax(float left, float right, bool maximum);
std::int32_t floatToInt(float value, float scale);
void minMaxV(const float* a, const float* b, bool maximum, float* out);
void ftoiV(const float* a, float scale, std::uint32_t* out);
void itofV(const std::uint32_t* a, float scale, float* out);

}  // namespace probe
}  // namespace korvo::vu1
