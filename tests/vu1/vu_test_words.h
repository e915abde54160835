#pragma once
// The instruction words the small assembled programs of the tests are mostly made of.

#include "lift/vu1/asm/vu_asm.h"

#include <cstdint>

namespace korvo::vu1::test {

inline std::uint32_t nop() { return vuasm::upper("NOP"); }
inline std::uint32_t lnop() { return vuasm::lower("NOP"); }
// An upper NOP that ends the program after the next pair.
inline std::uint32_t ebit() { return vuasm::upper("NOP", {.flags = vuasm::kEBit}); }

}  // namespace korvo::vu1::test
