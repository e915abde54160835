/*
 * Computes the front part of a disc image in passes, because each structure needs numbers from the
 * one before. The file paths become a folder tree, the tree gets its numbering, the numbering
 * gives the path table size, and that fixes where directories and then file data begin. Only when
 * every sector is known are the directory records, path tables and descriptors written into the
 * head. The measuring and writing passes must list children in the same order and place records by
 * the same rule, so both go through the same two helpers.
 */
#include "demo/iso_writer.h"

#include "demo/little_endian.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string_view>

namespace korvo::demo {
namespace {

// One recording date for everything, so the image never depends on the clock.
const unsigned char kRecordDate[7] = {105, 3, 18, 12, 0, 0, 0};  // 2005-03-18 12:00:00 GMT
// Sixteen digits down to hundredths of a second; the seventeenth byte of such a field, the offset
// from GMT, is written apart as a binary zero.
const char kVolumeDate[] = "2005031812000000";

// Unlike the little-endian writers, the big-endian ones do not grow the string, so the bytes must
// already exist.
void putBe16(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>((v >> 8) & 0xFF);
    out[at + 1] = static_cast<char>(v & 0xFF);
}
void putBe32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}
// Stores the number twice, little-endian first: 2048 becomes the bytes 00 08 08 00.
void putBoth16(std::string& out, std::size_t at, std::uint32_t v) {
    putLe16(out, at, v);
    putBe16(out, at + 2, v);
}
void putBoth32(std::string& out, std::size_t at, std::uint32_t v) {
    putLe32(out, at, v);
    putBe32(out, at + 4, v);
}
// Fills the whole width: longer text is cut, shorter text is padded with spaces, and empty text
// blanks the field.
void putText(std::string& out, std::size_t at, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? text[i] : ' ';
}

// A padding byte keeps the length even: a 1-byte name gives 34, an 8-byte name 33 + 8 + 1 = 42.
// The length is recorded in a single byte, which limits names to 221 bytes.
std::size_t recordLength(std::size_t nameLength) { return 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0); }

// Directory records are ordered by name, then extension (each padded with spaces), then
// version, as the standard asks; readers that look names up by halving rely on it.
bool identifierBefore(const std::string& a, const std::string& b) {
    // Cuts "README.TXT;1" into "README", "TXT" and "1". A missing separator counts as standing at
    // the end, so a folder "DATA" gives "DATA" and two empty parts.
    auto split = [](const std::string& id) {
        const std::size_t semicolon = std::min(id.find(';'), id.size());
        const std::string base = id.substr(0, semicolon);
        const std::size_t dot = std::min(base.find('.'), base.size());
        return std::array<std::string, 3>{base.substr(0, dot), base.substr(std::min(dot + 1, base.size())),
                                          id.substr(std::min(semicolon + 1, id.size()))};
    };
    const auto pa = split(a), pb = split(b);
    for (int part = 0; part < 2; ++part) {
        std::string x = pa[part], y = pb[part];
        const std::size_t width = std::max(x.size(), y.size());
        x.resize(width, ' ');
        y.resize(width, ' ');
        if (x != y) return x < y;
    }
    // Versions are compared as text with the greater one first, so ";2" comes before ";1".
    return pa[2] > pb[2];
}

// Directories refer to each other by index, which stays valid while the list grows. The root is
// entry 0 and its own parent, so its parent record and its path table entry point back to itself.
// The sector and length stay 0 until the layout has measured the directories.
struct Directory {
    std::string name;  // as recorded; empty for the root
    std::size_t parent = 0;
    std::map<std::string, std::size_t> folders;  // name -> index into the directory list
    std::vector<std::size_t> files;              // indexes into the caller's files
    std::uint32_t lba = 0;
    std::uint32_t length = 0;
};

struct Child {
    std::string name;
    std::size_t index;  // a directory's or a file's
    bool directory;
};

std::string fileIdentifier(const std::string& name) {
    return name.find(';') == std::string::npos ? name + ";1" : name;
}

std::vector<Child> childrenOf(const Directory& dir, const std::vector<IsoFile>& files) {
    std::vector<Child> children;
    for (const auto& [name, index] : dir.folders) children.push_back({name, index, true});
    for (std::size_t f : dir.files) {
        const std::string& path = files[f].path;
        // For a file in the root there is no slash; the failed search plus one wraps to 0, which
        // keeps the whole path as the name.
        children.push_back({fileIdentifier(path.substr(path.rfind('/') + 1)), f, false});
    }
    // Stability settles ties: folders stay before files and files keep the caller's order, so
    // repeated calls yield the same list.
    std::stable_sort(children.begin(), children.end(),
                     [](const Child& a, const Child& b) { return identifierBefore(a.name, b.name); });
    return children;
}

// Records never cross a sector's end: one that does not fit starts the next sector.
template <typename Put>
std::uint32_t placeRecords(const std::vector<std::size_t>& lengths, Put put) {
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // A 42-byte record due at offset 2030 would end at 2072, so it moves to 2048 and the 18
        // bytes skipped stay zero.
        if (offset % kIsoSector + lengths[i] > kIsoSector) offset += kIsoSector - offset % kIsoSector;
        put(i, offset);
        offset += static_cast<std::uint32_t>(lengths[i]);
    }
    // The directory's length is counted in whole sectors: 2090 bytes of records give 4096.
    return (offset + kIsoSector - 1) / kIsoSector * kIsoSector;
}

// Sector 16, the primary volume descriptor, and sector 17, the set's terminator.
std::string volumeDescriptors(const std::string& volumeId, std::uint32_t sectors, std::uint32_t pathTableSize,
                              std::uint32_t pathTableSectors, const std::string& rootRecord) {
    std::string pvd(kIsoSector, '\0');
    pvd[0] = 1;
    putText(pvd, 1, 5, "CD001");
    pvd[6] = 1;
    putText(pvd, 8, 32, "");
    putText(pvd, 40, 32, volumeId);
    putBoth32(pvd, 80, sectors);
    putBoth16(pvd, 120, 1);
    putBoth16(pvd, 124, 1);
    putBoth16(pvd, 128, kIsoSector);
    putBoth32(pvd, 132, pathTableSize);
    // The little-endian path table starts right after the two descriptors, and the big-endian one
    // follows it.
    putLe32(pvd, 140, 18);
    putBe32(pvd, 148, 18 + pathTableSectors);
    pvd.replace(156, rootRecord.size(), rootRecord);
    // The 34-byte root record ends at 190, and these 623 blanks reach 813, where the first date
    // field begins.
    putText(pvd, 190, 128 * 4 + 37 * 3, "");  // set, publisher, preparer, application, three files
    for (std::size_t at : {813, 830, 864}) {  // created, modified, effective
        putText(pvd, at, 16, kVolumeDate);
        pvd[at + 16] = 0;
    }
    putText(pvd, 847, 16, "0000000000000000");  // never expires
    pvd[863] = 0;
    pvd[881] = 1;

    std::string terminator(kIsoSector, '\0');
    terminator[0] = static_cast<char>(255);
    putText(terminator, 1, 5, "CD001");
    terminator[6] = 1;
    return pvd + terminator;
}

}  // namespace

std::string isoDirectoryRecord(std::uint32_t lba, std::uint32_t length, bool directory, const std::string& name) {
    std::string record(recordLength(name.size()), '\0');
    record[0] = static_cast<char>(record.size());
    putBoth32(record, 2, lba);
    putBoth32(record, 10, length);
    std::copy(std::begin(kRecordDate), std::end(kRecordDate), record.begin() + 18);
    record[25] = directory ? 2 : 0;
    putBoth16(record, 28, 1);
    record[32] = static_cast<char>(name.size());
    std::copy(name.begin(), name.end(), record.begin() + 33);
    return record;
}

IsoLayout layoutIsoImage(const std::vector<IsoFile>& files, const std::string& volumeId) {
    // The folder tree, numbered as the path tables number it: level by level, each level
    // ordered by its parent's number and then by name.
    std::vector<Directory> dirs(1);
    for (std::size_t f = 0; f < files.size(); ++f) {
        // A directory record holds the length in 32 bits, so a larger file is refused before
        // anything is laid out.
        if (files[f].size > 0xFFFFFFFFull) throw std::length_error("file too large for one extent: " + files[f].path);
        std::size_t at = 0, start = 0;
        const std::string& path = files[f].path;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            const std::string name = path.substr(start, slash - start);
            auto it = dirs[at].folders.find(name);
            if (it == dirs[at].folders.end()) {
                // Adding a directory may move the whole list, so the parent is indexed afresh on
                // the next line instead of being held by reference.
                dirs.push_back({name, at, {}, {}, 0, 0});
                it = dirs[at].folders.emplace(name, dirs.size() - 1).first;
            }
            at = it->second;
        }
        dirs[at].files.push_back(f);
    }
    std::vector<std::size_t> order{0};
    // The list serves as its own queue and grows while it is walked. With folders A, B, A/C and
    // B/D the order is root, A, B, C, D, numbered 1 to 5.
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (const Child& c : childrenOf(dirs[order[i]], files))
            if (c.directory) order.push_back(c.index);
    }
    std::vector<std::size_t> number(dirs.size());
    for (std::size_t i = 0; i < order.size(); ++i) number[order[i]] = i + 1;

    // The root is named by one zero byte in the path tables.
    auto tableName = [&](std::size_t d) { return dirs[d].name.empty() ? std::string(1, '\0') : dirs[d].name; };
    std::uint32_t pathTableSize = 0;
    for (std::size_t d : order) {
        const std::size_t length = tableName(d).size();
        // Eight fixed bytes plus the name, padded to even: 10 for the root, 12 for "DATA". This
        // must match the entries built below, since the sectors after the tables depend on it.
        pathTableSize += static_cast<std::uint32_t>(8 + length + length % 2);
    }
    const std::uint32_t pathTableSectors = (pathTableSize + kIsoSector - 1) / kIsoSector;

    // Directory extents follow the path tables, then the file data.
    std::uint32_t next = 18 + 2 * pathTableSectors;
    for (std::size_t d : order) {
        // The first two records stand for the directory itself and its parent, each with a
        // one-byte name. Lengths depend on names alone, so they are known before any sector is.
        std::vector<std::size_t> lengths{34, 34};
        for (const Child& c : childrenOf(dirs[d], files)) lengths.push_back(recordLength(c.name.size()));
        dirs[d].lba = next;
        dirs[d].length = placeRecords(lengths, [](std::size_t, std::uint32_t) {});
        next += dirs[d].length / kIsoSector;
    }
    const std::uint32_t dataStart = next;
    IsoLayout layout;
    layout.lba.resize(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        layout.lba[f] = next;
        // An empty file takes no sector and shares its number with whatever follows; 2049 bytes
        // take two.
        next += static_cast<std::uint32_t>((files[f].size + kIsoSector - 1) / kIsoSector);
    }
    layout.sectors = next;

    std::string& head = layout.head;
    // Later writes replace equally many bytes, so the head keeps this size. Sectors 0 to 15 stay
    // zero.
    head.assign(static_cast<std::size_t>(dataStart) * kIsoSector, '\0');

    for (std::size_t d : order) {
        std::vector<std::string> records{
            isoDirectoryRecord(dirs[d].lba, dirs[d].length, true, std::string(1, '\0')),
            isoDirectoryRecord(dirs[dirs[d].parent].lba, dirs[dirs[d].parent].length, true, std::string(1, '\1'))};
        for (const Child& c : childrenOf(dirs[d], files)) {
            if (c.directory) {
                records.push_back(isoDirectoryRecord(dirs[c.index].lba, dirs[c.index].length, true, c.name));
            } else {
                const auto size = static_cast<std::uint32_t>(files[c.index].size);
                records.push_back(isoDirectoryRecord(layout.lba[c.index], size, false, c.name));
            }
        }
        std::vector<std::size_t> lengths;
        for (const auto& r : records) lengths.push_back(r.size());
        const std::size_t base = static_cast<std::size_t>(dirs[d].lba) * kIsoSector;
        // The lengths equal those measured earlier, so the records fill exactly the sectors
        // reserved for this directory.
        placeRecords(lengths, [&](std::size_t i, std::uint32_t offset) {
            head.replace(base + offset, records[i].size(), records[i]);
        });
    }

    std::string pathTableL, pathTableM;
    for (std::size_t d : order) {
        const std::string name = tableName(d);
        std::string entry(8 + name.size() + name.size() % 2, '\0');
        entry[0] = static_cast<char>(name.size());
        std::copy(name.begin(), name.end(), entry.begin() + 8);
        // Copied before the numbers go in, so the two entries differ only in the byte order of the
        // sector and the parent's number.
        std::string big = entry;
        putLe32(entry, 2, dirs[d].lba);
        putLe16(entry, 6, static_cast<std::uint32_t>(number[dirs[d].parent]));
        putBe32(big, 2, dirs[d].lba);
        putBe16(big, 6, static_cast<std::uint32_t>(number[dirs[d].parent]));
        pathTableL += entry;
        pathTableM += big;
    }
    head.replace(18 * kIsoSector, pathTableL.size(), pathTableL);
    head.replace((18 + pathTableSectors) * kIsoSector, pathTableM.size(), pathTableM);

    const std::string root = isoDirectoryRecord(dirs[0].lba, dirs[0].length, true, std::string(1, '\0'));
    const std::string descriptors = volumeDescriptors(volumeId, static_cast<std::uint32_t>(layout.sectors), pathTableSize,
                                                      pathTableSectors, root);
    head.replace(16 * kIsoSector, descriptors.size(), descriptors);
    return layout;
}

}  // namespace korvo::demo
