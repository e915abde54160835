#pragma once
// The arithmetic of the IOP heap, whose operations are members of IopMemory.

#include <cstdint>

namespace korvo::iop {

inline constexpr std::uint32_t kIopHeapGranule = 16;
inline constexpr std::uint32_t kIopHeapMinimumAlignment = 4;

// A request's block size: a multiple of 16, at least 16, without wrapping at 32 bits.
std::uint64_t heapBlockSize(std::uint32_t size);

// `address` rounded up to the alignment (4 when below 5), without wrapping at 32 bits.
std::uint64_t heapAlignUp(std::uint64_t address, std::uint32_t alignment);

}  // namespace korvo::iop
