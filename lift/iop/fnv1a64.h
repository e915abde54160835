#pragma once
// 64-bit FNV-1a, one byte at a time: the hash that identifies IOP module files and code.

#include "base/fnv1a64.h"

#include <cstddef>
#include <cstdint>

namespace korvo::iop {

inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ull;
using base::fnv1a64Step;
using base::kFnv1a64Prime;

inline std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = kFnv1a64Basis;
    for (std::size_t i = 0; i < size; ++i) hash = fnv1a64Step(hash, data[i]);
    return hash;
}

}  // namespace korvo::iop
