#pragma once
// Reads a player's disc image: the primary volume descriptor and the plain ISO 9660
// directory records (Joliet and Rock Ridge names are not read), and streams a file's bytes
// in pieces of at most 1 MiB. The image is untrusted: every length in it is checked before
// it is used, and the directory walk is bounded however the records point. Only a regular
// file is opened as an image: a FIFO, device, socket or folder is refused at once.

#include "base/file_io.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::setup {

struct IsoEntry {
    std::string path;  // folders and name joined by "/", no version suffix, upper case
    std::uint32_t lba = 0;
    std::uint64_t size = 0;
};

class IsoImage {
public:
    base::OpenFile file;
    std::uint64_t size = 0;
    std::vector<IsoEntry> entries;  // sorted by path, byte-wise; equal paths keep disc order

    IsoImage() = default;
    IsoImage(const IsoImage&) = delete;
    IsoImage& operator=(const IsoImage&) = delete;

    bool open(const std::filesystem::path& image, std::string& error);
    // The first entry with exactly this path (upper case), or null.
    const IsoEntry* find(const std::string& path) const;
    // The sink gets the file's bytes in order; returning false stops with "cancelled".
    bool readFile(const IsoEntry& entry, const std::function<bool(const unsigned char*, std::size_t)>& sink,
                  std::string& error);
    // Whole sectors; the buffer is resized to exactly count * 2048 bytes.
    bool readSectors(std::uint32_t lba, std::uint32_t count, std::vector<std::uint8_t>& buffer, std::string& error);

private:
    struct Walk;
    bool readDirectory(Walk& walk, std::uint32_t lba, std::uint32_t length, const std::string& prefix, int depth,
                       std::string& error);
};

}  // namespace korvo::setup
