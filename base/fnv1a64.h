#pragma once
// The 64-bit FNV-1a step, one byte at a time. Its users choose their own offset basis.

#include <cstdint>

namespace korvo::base {

inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;

constexpr std::uint64_t fnv1a64Step(std::uint64_t hash, std::uint8_t byte) { return (hash ^ byte) * kFnv1a64Prime; }

}  // namespace korvo::base
