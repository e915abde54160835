#pragma once
// Bytes as a C++ expression of type const unsigned char*, for the rows of the demo game's
// recorded outcomes.

#include <cstdint>
#include <string>

namespace korvo::demo {

// Every byte as a three-digit octal escape: no escape can run into the byte after it, and the
// image needs no array defined outside the row.
std::string imageLiteral(const std::uint8_t* bytes, std::uint32_t size);

}  // namespace korvo::demo
