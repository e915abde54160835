#pragma once
// Little-endian ELF32 fields read straight from a module file's bytes. A field that does not
// lie wholly inside the bytes reads as 0, which is how both the loader and the lift driver
// treat a truncated header.

#include <cstddef>
#include <cstdint>

namespace korvo::iop {

inline bool elfRangeInFile(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

inline std::uint32_t elfU16(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    if (!elfRangeInFile(size, offset, 2)) return 0;
    return std::uint32_t{data[offset]} | std::uint32_t{data[offset + 1]} << 8;
}

inline std::uint32_t elfU32(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    if (!elfRangeInFile(size, offset, 4)) return 0;
    return std::uint32_t{data[offset]} | std::uint32_t{data[offset + 1]} << 8 | std::uint32_t{data[offset + 2]} << 16 |
           std::uint32_t{data[offset + 3]} << 24;
}

// A file's bytes with those readers.
struct ElfBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t u16(std::uint64_t offset) const { return elfU16(data, size, offset); }
    std::uint32_t u32(std::uint64_t offset) const { return elfU32(data, size, offset); }
    bool holds(std::uint64_t offset, std::uint64_t length) const { return elfRangeInFile(size, offset, length); }
};

// ELF values the IOP lifter reads.
inline constexpr std::uint32_t kElfHeaderSize = 52;
inline constexpr std::uint32_t kElfProgramHeaderSize = 32;
inline constexpr std::uint32_t kElfSectionHeaderSize = 40;
inline constexpr std::uint32_t kElfSymbolSize = 16;
inline constexpr std::uint32_t kElfMachineMips = 8;
inline constexpr std::uint32_t kElfTypeExecutable = 2;
inline constexpr std::uint32_t kElfTypeIopModule = 0xFF80;  // and the type above it
inline constexpr std::uint32_t kPtLoad = 1;
inline constexpr std::uint32_t kPtMipsReginfo = 0x70000000;
inline constexpr std::uint32_t kPtIopModuleInfo = 0x70000080;
inline constexpr std::uint32_t kShtSymtab = 2;
inline constexpr std::uint32_t kShtRela = 4;
inline constexpr std::uint32_t kShtNobits = 8;
inline constexpr std::uint32_t kShtRel = 9;
inline constexpr std::uint32_t kShtMipsReginfo = 0x70000006;
inline constexpr std::uint32_t kShfAlloc = 2;
inline constexpr std::uint32_t kShnAbs = 0xFFF1;

}  // namespace korvo::iop
