#pragma once
// Little-endian fields written into a byte string or byte vector, as the disc image and the IOP
// modules of the demo disc (and the tests' own ELF files) store them.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korvo::demo {

// Writes the low 16 bits of v at the offset, growing the bytes with zeros when they are too
// short.
template <class Bytes>
void putLe16(Bytes& out, std::size_t at, std::uint32_t v) {
    using Byte = typename Bytes::value_type;
    if (out.size() < at + 2) out.resize(at + 2, Byte{0});
    out[at] = static_cast<Byte>(v & 0xFF);
    out[at + 1] = static_cast<Byte>((v >> 8) & 0xFF);
}

template <class Bytes>
void putLe32(Bytes& out, std::size_t at, std::uint32_t v) {
    putLe16(out, at, v & 0xFFFF);
    putLe16(out, at + 2, v >> 16);
}

// One 40-byte ELF32 section header at the offset; the section names its type, flags, address,
// offset, size, link, info, alignment and entry size by those names.
template <class Bytes, class Section>
void putElf32SectionHeader(Bytes& out, std::size_t at, std::uint32_t nameOffset, const Section& s) {
    const std::uint32_t fields[] = {nameOffset, s.type, s.flags, s.addr,      s.offset,
                                    s.size,     s.link, s.info,  s.addralign, s.entsize};
    for (std::size_t i = 0; i < std::size(fields); ++i) putLe32(out, at + 4 * i, fields[i]);
}

}  // namespace korvo::demo
