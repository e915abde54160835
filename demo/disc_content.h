#pragma once
// The demo disc: the supported disc's 50 paths with small seeded contents (or, for the
// extraction benchmark, the retail sizes), and the generated table that describes them.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::demo {

struct DemoFile {
    std::string path;   // disc path, as in the disc table
    std::string bytes;
};

struct DemoDisc {
    std::vector<DemoFile> files;  // table order
    std::string vu1Tables;
};

// fullSize: the retail sizes the disc table gives, the other files filled to its total.
DemoDisc makeDemoDisc(bool fullSize);

// The rows of the built-in disc table: {"PATH", size, "sha256"},
std::string discTableRows(const DemoDisc& disc);

extern const char* const kDiscPaths[50];
extern const std::uint64_t kRetailTotalBytes;

}  // namespace korvo::demo
