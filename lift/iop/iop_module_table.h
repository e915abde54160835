#pragma once
// The built-in table of the disc's IOP modules: which files are lifted, in which order, at
// which fixed IOP address, and the size and 64-bit FNV-1a hash that prove each file is the
// expected one. The data comes from generated tables (disc/).

#include <cstdint>

namespace korvo::iop {

struct IopModuleSpec {
    const char* fileName;  // inside the MODULES folder
    const char* moduleName;
    std::uint32_t size;
    std::uint64_t fnv1a64;
    std::uint32_t loadAddress;
};

inline constexpr std::uint32_t kIopModuleCount = 12;

extern const IopModuleSpec kIopModules[kIopModuleCount];

}  // namespace korvo::iop
