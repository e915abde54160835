#pragma once
// Disc images for the tests: small ones built in memory with the demo writer (then broken on
// purpose where a test needs it), the demo disc from korvo-make-demo, and shell commands to
// have xorriso read the same images.

#include "demo/iso_writer.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace korvo::test {

using IsoContent = std::vector<std::pair<std::string, std::string>>;  // recorded path, bytes

inline std::string isoImageOf(const IsoContent& files) {
    std::vector<demo::IsoFile> layoutFiles;
    for (const auto& [path, bytes] : files) layoutFiles.push_back({path, bytes.size()});
    const demo::IsoLayout layout = demo::layoutIsoImage(layoutFiles, "TEST");
    std::string image = layout.head;
    for (const auto& [path, bytes] : files) {
        image += bytes;
        image.resize((image.size() + demo::kIsoSector - 1) / demo::kIsoSector * demo::kIsoSector, '\0');
    }
    image.resize(layout.sectors * demo::kIsoSector, '\0');
    return image;
}

inline std::uint32_t le32At(const std::string& image, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image.at(at + i));
    return v;
}

// Both halves of a both-endian field, as a writer would set them.
inline void putBoth32At(std::string& image, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        image.at(at + i) = static_cast<char>(v >> (8 * i));
        image.at(at + 7 - i) = static_cast<char>(v >> (8 * i));
    }
}

inline constexpr std::size_t kPvd = 16 * demo::kIsoSector;
inline std::uint32_t rootLba(const std::string& image) { return le32At(image, kPvd + 158); }

// The byte offset of the record named `name` (as recorded) in the folder at `lba`.
inline std::size_t recordOffset(const std::string& image, std::uint32_t lba, const std::string& name) {
    std::size_t at = std::size_t{lba} * demo::kIsoSector;
    const std::size_t end = at + le32At(image, at + 10);  // the folder's own "." record gives its length
    while (at < end) {
        const auto length = static_cast<unsigned char>(image[at]);
        if (length == 0) {
            at = (at / demo::kIsoSector + 1) * demo::kIsoSector;
            continue;
        }
        if (image.compare(at + 33, static_cast<unsigned char>(image[at + 32]), name) == 0) return at;
        at += length;
    }
    throw std::runtime_error("no record " + name);
}

// Sixteen folders, one inside the other, each with the longest name a record holds, and in
// the deepest one `files` one-letter files (and nothing else): every record of 34 bytes becomes a path of some
// 3.5 KiB, the most that directory bytes can cost in paths. The deepest folder's records are
// appended as a new extent, so the image is no larger than its records.
inline std::string deepLongNamedImage(std::size_t files) {
    std::vector<std::string> names;
    std::string chain;
    for (char c = 'A'; c < 'A' + 16; ++c) {
        names.push_back(std::string(221, c));
        chain += names.back() + "/";
    }
    std::string image = isoImageOf({{chain + "F.BIN", "f"}});
    std::uint32_t parent = rootLba(image);
    std::size_t deepest = 0;
    for (const std::string& name : names) {
        deepest = recordOffset(image, parent, name);
        parent = le32At(image, deepest + 2);
    }
    const auto lba = static_cast<std::uint32_t>(image.size() / demo::kIsoSector);
    std::string records = demo::isoDirectoryRecord(lba, 0, true, std::string(1, '\0')) +
                          demo::isoDirectoryRecord(parent, 0, true, std::string(1, '\1'));
    const std::string file = demo::isoDirectoryRecord(0, 0, false, "F");
    for (std::size_t i = 0; i < files; ++i) {
        if (records.size() % demo::kIsoSector + file.size() > demo::kIsoSector)
            records.resize((records.size() / demo::kIsoSector + 1) * demo::kIsoSector, '\0');
        records += file;
    }
    putBoth32At(image, deepest + 2, lba);
    putBoth32At(image, deepest + 10, static_cast<std::uint32_t>(records.size()));
    records.resize((records.size() + demo::kIsoSector - 1) / demo::kIsoSector * demo::kIsoSector, '\0');
    return image + records;
}

inline std::string commandOutput(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    status = ::pclose(pipe);
    return out;
}

inline std::filesystem::path makeDemoImage(const std::filesystem::path& folder) {
    const auto image = folder / "demo.iso";
    int status = 0;
    commandOutput(std::string("'") + KORVO_MAKE_DEMO + "' iso '" + image.string() + "' 2>&1", status);
    if (status != 0) throw std::runtime_error("korvo-make-demo iso failed");
    return image;
}

}  // namespace korvo::test
