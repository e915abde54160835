#pragma once
// Little-endian fields written into a byte string, as the disc image and the IOP modules of the
// demo disc store them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::demo {

// Writes the low 16 bits of v at the offset, growing the string with zero bytes when it is
// too short.
inline void putLe16(std::string& out, std::size_t at, std::uint32_t v) {
    if (out.size() < at + 2) out.resize(at + 2, '\0');
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void putLe32(std::string& out, std::size_t at, std::uint32_t v) {
    putLe16(out, at, v & 0xFFFF);
    putLe16(out, at + 2, v >> 16);
}

}  // namespace korvo::demo
