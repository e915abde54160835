#include "setup/iso_image.h"

#include "setup/paths.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::setup {
namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint32_t kMostSectorsPerRead = 512;  // 1 MiB
constexpr int kDeepestFolder = 16;
// Far above any real disc (a dual-layer DVD full of tiny files needs a few MiB of records),
// yet small enough that a crafted image cannot make the wizard's thread allocate gigabytes.
constexpr std::uint64_t kMostDirectoryBytes = std::uint64_t{64} << 20;
constexpr std::size_t kMostEntries = 1000000;
// Each path repeats its folders' names, so a few MiB of records naming files deep in a chain
// of long-named folders would otherwise become gigabytes of paths (and seconds of sorting).
// A real disc's paths take well under a MiB.
constexpr std::uint64_t kMostPathBytes = std::uint64_t{32} << 20;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string entryName(const std::uint8_t* bytes, std::size_t length) {
    std::string name(reinterpret_cast<const char*>(bytes), length);
    name.resize(std::min(name.find(';'), name.size()));
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace

struct IsoImage::Walk {
    std::string image;  // for messages
    std::map<std::uint64_t, std::uint64_t> folders;  // sectors read as folders: first -> one past the last
    std::uint64_t directoryBytes = 0;
    std::uint64_t pathBytes = 0;  // of every folder's and file's path formed so far
};

bool IsoImage::open(const std::filesystem::path& image, std::string& error) {
    entries.clear();
    size = 0;
    // The player may name anything here; what is no regular file would block the open (a
    // FIFO) or the reads (a device), so it is refused before a byte is read.
    std::string why;
    file.reset(base::openRegularFile(image, why));
    if (!file.isOpen()) {
        error = "cannot open " + pathText(image) + ": " + why;
        return false;
    }
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) {
        error = "cannot read the size of " + pathText(image);
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);

    std::vector<std::uint8_t> descriptor;
    std::string inner;
    if (!readSectors(16, 1, descriptor, inner)) {
        error = "not a disc image (" + inner + ")";
        return false;
    }
    if (descriptor[0] != 1 || std::string(descriptor.begin() + 1, descriptor.begin() + 6) != "CD001") {
        error = "not an ISO 9660 disc image (no primary volume descriptor)";
        return false;
    }
    Walk walk{pathText(image), {}, 0, 0};
    if (!readDirectory(walk, le32(&descriptor[158]), le32(&descriptor[166]), {}, 0, error)) return false;
    // Stable, so a crafted image that lists one path twice always resolves it the same way.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const IsoEntry& a, const IsoEntry& b) { return a.path < b.path; });
    return true;
}

bool IsoImage::readDirectory(Walk& walk, std::uint32_t lba, std::uint32_t length, const std::string& prefix,
                             int depth, std::string& error) {
    if (depth > kDeepestFolder) {
        error = "directory tree too deep (corrupt image?)";
        return false;
    }
    // An empty folder has no sectors to read and overlaps nothing.
    if (length == 0) return true;
    const std::uint64_t sectors = (std::uint64_t{length} + kSector - 1) / kSector;
    // Records that lead back into sectors already read as a folder (itself, a parent, a
    // shared or overlapping extent) would otherwise expand without end. Folders on a real
    // disc never share sectors.
    const std::uint64_t end = lba + sectors;
    const auto next = walk.folders.upper_bound(lba);
    if ((next != walk.folders.end() && next->first < end) ||
        (next != walk.folders.begin() && std::prev(next)->second > lba)) {
        error = "corrupt directory tree in " + walk.image + " (the folder at sector " + std::to_string(lba) +
                " overlaps one already read)";
        return false;
    }
    walk.folders.emplace(lba, end);
    walk.directoryBytes += sectors * kSector;
    if (walk.directoryBytes > kMostDirectoryBytes) {
        error = "corrupt directory tree in " + walk.image + " (its folders hold more than " +
                std::to_string(kMostDirectoryBytes >> 20) + " MiB of records)";
        return false;
    }
    std::vector<std::uint8_t> records;
    if (!readSectors(lba, static_cast<std::uint32_t>(sectors), records, error)) return false;

    for (std::uint64_t offset = 0; offset < length;) {
        const std::uint8_t* record = records.data() + offset;
        const std::size_t recordLength = record[0];
        if (recordLength == 0) {
            offset = (offset / kSector + 1) * kSector;
            continue;
        }
        if (recordLength < 34 || offset + recordLength > records.size()) {
            error = "corrupt directory record";
            return false;
        }
        const std::size_t nameLength = record[32];
        if (recordLength < 33 + nameLength) {
            error = "corrupt directory record name";
            return false;
        }
        offset += recordLength;
        if (nameLength == 1 && (record[33] == 0 || record[33] == 1)) continue;  // the folder itself, its parent

        const std::string name = entryName(record + 33, nameLength);
        walk.pathBytes += prefix.size() + 1 + name.size();
        if (walk.pathBytes > kMostPathBytes) {
            error = "corrupt directory tree in " + walk.image + " (the paths of its files and folders hold more than " +
                    std::to_string(kMostPathBytes >> 20) + " MiB)";
            return false;
        }
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (record[25] & 2) {
            if (!readDirectory(walk, le32(record + 2), le32(record + 10), path, depth + 1, error)) return false;
        } else {
            if (entries.size() >= kMostEntries) {
                error = "corrupt directory tree in " + walk.image + " (it lists more than " +
                        std::to_string(kMostEntries) + " files)";
                return false;
            }
            entries.push_back({std::move(path), le32(record + 2), le32(record + 10)});
        }
    }
    return true;
}

const IsoEntry* IsoImage::find(const std::string& path) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const IsoEntry& entry, const std::string& key) { return entry.path < key; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

bool IsoImage::readFile(const IsoEntry& entry, const std::function<bool(const unsigned char*, std::size_t)>& sink,
                        std::string& error) {
    std::vector<std::uint8_t> buffer;
    std::uint64_t sector = entry.lba;
    for (std::uint64_t remaining = entry.size; remaining > 0;) {
        const std::uint64_t count = std::min<std::uint64_t>(kMostSectorsPerRead, (remaining + kSector - 1) / kSector);
        if (sector > UINT32_MAX) {
            error = "image is truncated (sector " + std::to_string(sector) + " is past the end)";
            return false;
        }
        if (!readSectors(static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(count), buffer, error))
            return false;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
        if (!sink(buffer.data(), piece)) {
            error = "cancelled";
            return false;
        }
        remaining -= piece;
        sector += count;
    }
    return true;
}

bool IsoImage::readSectors(std::uint32_t lba, std::uint32_t count, std::vector<std::uint8_t>& buffer,
                           std::string& error) {
    if (size < (std::uint64_t{lba} + count) * kSector) {
        error = "image is truncated (sector " + std::to_string(lba) + " is past the end)";
        return false;
    }
    buffer.resize(static_cast<std::size_t>(count * kSector));
    const auto start = static_cast<off_t>(std::uint64_t{lba} * kSector);
    for (std::size_t got = 0; got < buffer.size();) {
        const ssize_t n = file.isOpen() ? ::pread(file.fd(), buffer.data() + got, buffer.size() - got,
                                                  start + static_cast<off_t>(got))
                                        : -1;
        if (n < 0 && errno == EINTR) continue;
        // None at all: the image shrank below the size it had when it was opened.
        if (n <= 0) {
            error = "read error at sector " + std::to_string(lba);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace korvo::setup
