#pragma once
// The one supported disc, the folder its files are kept in, and the install marker that
// every later decision on whether the game is installed reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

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

enum : int { kInstalled = 0, kNotInstalled = 1, kDamaged = 2 };

std::filesystem::path discFolder(const std::filesystem::path& root, const DiscSpec& spec);
int installState(const std::filesystem::path& root, const DiscSpec& spec, std::string* problem);
bool writeInstallMarker(const std::filesystem::path& root, const DiscSpec& spec, std::string& error);
std::filesystem::path playerDataDir();

}  // namespace korvo::setup
