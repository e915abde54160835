#pragma once
// The one supported disc: its label, id and the files it must hold.

#include <cstddef>
#include <cstdint>

namespace korvo::setup {

struct DiscFile {
    const char* path;    // upper case, "/" between folders, no version suffix
    std::uint64_t size;
    const char* sha256;  // 64 lower-case hexadecimal characters
};

struct DiscSpec {
    const char* label;
    const char* id;
    const DiscFile* files;
    std::size_t fileCount;
};

// Built-in table (generated; the demo disc's unless the build names the retail tables).
extern const DiscFile kKorvoPal[50];
extern const DiscSpec kSupportedDiscs[1];

}  // namespace korvo::setup
