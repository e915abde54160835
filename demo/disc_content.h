#pragma once
// The demo disc: the supported disc's 50 paths with small seeded contents (or, for the
// extraction benchmark, the retail sizes), its ISO 9660 image, and the generated table that
// describes it. A full-size disc holds 2.7 GB, so seeded files are made as they are streamed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::demo {

struct DemoFile {
    std::string path;  // disc path, as in the disc table
    std::uint64_t size = 0;
    // Either the whole content is held here (size == bytes.size()), or the file is `size`
    // bytes of seeded filler continuing from fillerState, made only while it is streamed.
    std::string bytes;
    bool seeded = false;
    std::uint64_t fillerState = 0;
};

struct DemoDisc {
    std::vector<DemoFile> files;  // table order
    std::string vu1Tables;
    std::string iopModuleRows;
};

// fullSize: the retail sizes the disc table gives, the other files filled to its total. The
// IOP modules are the compiled ones in iopModuleFolder at every size. False when they cannot be made.
bool makeDemoDisc(bool fullSize, const std::filesystem::path& iopModuleFolder, DemoDisc& disc, std::string& error);

using ByteSink = std::function<bool(const char* data, std::size_t size)>;

// Hands the file's bytes to the sink in pieces of at most 1 MiB; false when the sink stops.
bool streamDemoFile(const DemoFile& file, const ByteSink& sink);

// The rows of the built-in disc table: {"PATH", size, "sha256"},
std::string discTableRows(const DemoDisc& disc);

// The ISO 9660 image of the disc, written straight to the file.
bool writeDemoIso(const DemoDisc& disc, const std::filesystem::path& image, std::string& error);

// Each file under folder / its disc path.
bool writeDemoFiles(const DemoDisc& disc, const std::filesystem::path& folder, std::string& error);

extern const char* const kDiscPaths[50];
extern const std::uint64_t kRetailTotalBytes;

}  // namespace korvo::demo
