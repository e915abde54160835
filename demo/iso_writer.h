#pragma once
// A small ISO 9660 writer: plain directory records and both path tables, no extensions.
// Everything it records is fixed (dates, identifiers, order), so the same files give the
// same image bytes on every machine. It only lays the image out; the caller streams each
// file's data at its sector, so even a disc of several gigabytes is never held whole.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::demo {

inline constexpr std::uint32_t kIsoSector = 2048;

struct IsoFile {
    // Folders and the file name joined by "/", each as recorded on the disc. A file name
    // without a version gets ";1"; tests pass names with their own (or odd) suffixes.
    std::string path;
    std::uint64_t size = 0;  // at most 0xFFFFFFFF: one extent per file
};

struct IsoLayout {
    std::string head;                 // every sector before the first file's data
    std::vector<std::uint32_t> lba;   // each file's first sector, in the order given
    std::uint64_t sectors = 0;        // the whole image
};

// Files are placed one after another, in the order given, each from a sector's start.
IsoLayout layoutIsoImage(const std::vector<IsoFile>& files, const std::string& volumeId);

// One directory record as the layout writes it; tests use it to build broken directories.
std::string isoDirectoryRecord(std::uint32_t lba, std::uint32_t length, bool directory,
                               const std::string& name);

}  // namespace korvo::demo
