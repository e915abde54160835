#pragma once
// Helpers every part of the VU1 lifter shares: message formatting, the one way it raises
// failures, the log callback type, VU lane masks and the ready-table index space.

#include "base/lift_log.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::vu1 {

// printf-style formatting into a std::string; a formatter error gives an empty string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same appended to text, without a string of its own: the emitters build large texts from
// many small pieces.
void appendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The parts in order with the separator between neighbours; an empty list gives "".
std::string joinStrings(const std::vector<std::string>& parts, const std::string& separator);

// A text written line by line: line and the "\n" that ends it.
void appendVuLine(std::string& text, std::string_view line);
void appendVuLines(std::string& text, const std::vector<std::string>& lines);

// Every failure of the lifter is a std::runtime_error raised here.
[[noreturn]] void throwRuntimeError(const std::string& text);

// One log line; called on the lifting entry's calling thread only. May throw to stop it.
using base::LiftLogCallback;

// Lane masks come in two orders. VU order (x = 8, y = 4, z = 2, w = 1) is the instruction's
// dest field; runtime order (x = 1, y = 2, z = 4, w = 8) is what the runtime's blend and
// store helpers take. A lane number is 0 = x .. 3 = w in both.
constexpr std::uint32_t vuLaneBit(std::uint32_t lane) { return 8u >> lane; }
constexpr std::uint32_t runtimeLaneBit(std::uint32_t lane) { return 1u << lane; }
constexpr std::uint32_t vuToRuntimeLanes(std::uint32_t vuMask) {
    return ((vuMask >> 3) & 1u) | ((vuMask >> 1) & 2u) | ((vuMask << 1) & 4u) | ((vuMask << 3) & 8u);
}

// The ready table of the generated code: VF register r lane n, VI register v, accumulator
// lane n. VF00 and VI00 never appear.
constexpr std::uint32_t kReadyTableSize = 148;
constexpr std::uint32_t readyIndexVf(std::uint32_t reg, std::uint32_t lane) { return reg * 4 + lane; }
constexpr std::uint32_t readyIndexVi(std::uint32_t reg) { return 128 + reg; }
constexpr std::uint32_t readyIndexAcc(std::uint32_t lane) { return 144 + lane; }

// The 32-bit little-endian word at a byte address; the caller has checked the bounds.
inline std::uint32_t readVuWord(const std::vector<std::uint8_t>& image, std::uint32_t address) {
    return std::uint32_t{image[address]} | std::uint32_t{image[address + 1]} << 8 |
           std::uint32_t{image[address + 2]} << 16 | std::uint32_t{image[address + 3]} << 24;
}

// Whether the instruction pair at pc lies wholly inside the image (and pc is a pair address
// when aligned is asked for).
inline bool vuPairInImage(const std::vector<std::uint8_t>& image, std::uint64_t pc, bool aligned) {
    return (!aligned || pc % 8 == 0) && pc + 8 <= image.size();
}

// The walks' bound: throws "VU flow outside image at <pc>" unless pc is a pair address whose
// pair lies wholly inside the image.
void checkVuFlowPair(const std::vector<std::uint8_t>& image, std::uint64_t pc);

constexpr std::uint32_t kVuUpperIBit = 1u << 31;
constexpr std::uint32_t kVuUpperEBit = 1u << 30;

}  // namespace korvo::vu1
