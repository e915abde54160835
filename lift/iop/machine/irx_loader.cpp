/*
 * Loads a little-endian MIPS ELF32 module into IopMemory: it measures the span of the loadable
 * parts, chooses a base, copies the parts and then patches them in place. Program segments are
 * used when a loadable one has a size; otherwise the allocated sections are placed instead. One
 * displacement, the base minus the lowest linked address, ties the stages together: parts,
 * symbols, entry and gp all move by it. Relocation has to follow the copy because it reads the
 * words it patches from memory. The two file readers at the end gather a module's bytes, one
 * sizing the file from its ELF headers and the other asking the host.
 */
#include "lift/iop/machine/irx_loader.h"

#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_elf_fields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace korvo::iop {

namespace {

// A relocatable image must end below this address (an image ending exactly there is refused).
constexpr std::uint64_t kRelocatableEnd = 0xFFFFF;
// The highest address of a word that lies wholly in RAM.
constexpr std::uint64_t kLastRamWord = kIopRamSize - 4;

// The field order matters: programHeaders fills this by position and skips the physical address at
// byte 12.
struct ProgramHeader {
    std::uint32_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0;
};

// Filled by position from byte 4 of each entry on; the name at byte 0 is skipped.
struct SectionHeader {
    std::uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, addralign = 0, entsize = 0;
};

struct Symbol {
    std::uint32_t value = 0;
    std::uint32_t shndx = 0;
};

// A REL high half whose final value must wait, because the low half may carry into it. The symbol
// value is kept as it was when the entry was read.
struct PendingHi16 {
    std::uint32_t address = 0;
    std::uint32_t symbolValue = 0;
};

using Image = ElfBytes;

// The caller must supply at least 52 bytes. Bytes 4 and 5 demand the 32-bit, little-endian form.
bool headerLooksRight(const std::uint8_t* h) {
    const Image image{h, kElfHeaderSize};
    return h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 1 && h[5] == 1 &&
           image.u16(40) >= kElfHeaderSize && image.u16(18) == kElfMachineMips;
}

// A table of `count` entries of `entrySize` bytes (at least `minimum`) at `offset`, when it
// lies wholly in the file; an empty list otherwise (the table counts as absent).
template <typename Entry, typename Read>
std::vector<Entry> readTable(const Image& image, std::uint32_t offset, std::uint32_t count, std::uint32_t entrySize,
                             std::uint32_t minimum, Read read) {
    std::vector<Entry> table;
    if (count == 0 || entrySize < minimum || !image.holds(offset, std::uint64_t{count} * entrySize)) return table;
    table.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        table.push_back(read(std::uint64_t{offset} + std::uint64_t{i} * entrySize));
    return table;
}

std::vector<ProgramHeader> programHeaders(const Image& image) {
    return readTable<ProgramHeader>(image, image.u32(28), image.u16(44), image.u16(42), kElfProgramHeaderSize,
                                    [&](std::uint64_t at) {
                                        return ProgramHeader{image.u32(at), image.u32(at + 4), image.u32(at + 8),
                                                             image.u32(at + 16), image.u32(at + 20)};
                                    });
}

// Zero is refused, since a mask built from it would be meaningless.
bool isPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A placed range [d, d + length) must lie inside the image's own span and inside RAM.
bool placedInside(std::int64_t d, std::uint64_t length, std::uint64_t base, std::uint64_t imageSize) {
    if (d < 0) return false;
    const auto at = static_cast<std::uint64_t>(d);
    return at >= base && at + length <= base + imageSize && at + length <= kIopRamSize;
}

// Sign-extends the low half: 0x9000 becomes -0x7000, just as the MIPS instructions read it.
std::int32_t lowHalf(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFFu); }

// Patches the copied image one relocation section at a time. It holds references to the loader's
// image, memory and sections, so it must not outlive them.
struct Relocator {
    const Image& image;
    IopMemory& memory;
    const std::vector<SectionHeader>& sections;
    // For IOP modules, entry offsets count from the image base, and symbol 0 stands for the base
    // itself.
    bool iopModule = false;
    std::uint64_t base = 0;
    std::int64_t displacement = 0;
    // High halves waiting for a low half, by symbol index, each list in table order. A low half
    // completes only its own symbol's, so a long list of others never slows it.
    std::unordered_map<std::uint32_t, std::vector<PendingHi16>> pending;
    // Goes from true to false only, so one entry that cannot be applied marks the whole image.
    bool relocated = true;

    // Symbol tables read so far, by section index: many relocation sections may share one.
    std::unordered_map<std::uint32_t, std::vector<Symbol>> symbolTables;

    const std::vector<Symbol>& symbolsOf(const SectionHeader& rel) {
        // An unusable table is cached as an empty list, so it is examined only once. Its entries
        // then fall back to the default symbol value in apply.
        auto [it, added] = symbolTables.try_emplace(rel.link);
        std::vector<Symbol>& symbols = it->second;
        if (!added || rel.link >= sections.size()) return symbols;
        const SectionHeader& table = sections[rel.link];
        if (table.type != kShtSymtab || table.entsize < kElfSymbolSize || !image.holds(table.offset, table.size))
            return symbols;
        const std::uint32_t count = table.size / table.entsize;
        symbols.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = std::uint64_t{table.offset} + std::uint64_t{i} * table.entsize;
            symbols.push_back({image.u32(at + 4), image.u16(at + 14)});
        }
        return symbols;
    }

    void applySection(const SectionHeader& rel) {
        // The info field names the section being patched; with no such section there is nothing to
        // do.
        if (rel.info >= sections.size()) return;
        const SectionHeader& target = sections[rel.info];
        // Relocations of a section that is not loaded (debug data) have nothing in memory to patch.
        if ((target.flags & kShfAlloc) == 0) return;
        const bool rela = rel.type == kShtRela;
        // An entry size of 0, or one too small, falls back to the standard 8 or 12 bytes, which
        // also keeps the loop below moving forward. A larger one is honoured.
        const std::uint32_t stride = std::max(rel.entsize, rela ? 12u : 8u);
        if (!image.holds(rel.offset, rel.size)) {
            // The entries cannot be read, so the image cannot be relocated as it asks.
            relocated = false;
            return;
        }
        if (rel.size < stride) return;
        // Suppose the lowest address is 0, the base is 0x10000 and the target section is at 0x200.
        // Offset 0x10 then patches 0x10010 in an IOP module and 0x10210 in other files.
        const std::int64_t targetBase =
            iopModule ? static_cast<std::int64_t>(base) : std::int64_t{target.addr} + displacement;
        const std::vector<Symbol>& symbols = symbolsOf(rel);
        // A partial entry at the end is ignored.
        for (std::uint64_t at = 0; at + stride <= rel.size; at += stride) {
            const std::uint64_t entry = std::uint64_t{rel.offset} + at;
            const std::uint32_t offset = image.u32(entry);
            const std::uint32_t info = image.u32(entry + 4);
            const std::uint32_t addend = rela ? image.u32(entry + 8) : 0;
            apply(offset, info, rela, addend, targetBase, symbols);
        }
    }

    void apply(std::uint32_t offset, std::uint32_t info, bool rela, std::uint32_t addend, std::int64_t targetBase,
               const std::vector<Symbol>& symbols) {
        // An info word of 0x00000305 is type 5 against symbol 3.
        const std::uint32_t type = info & 0xFFu;
        const std::uint32_t index = info >> 8;
        // The default when no symbol applies: the base for an IOP module, 0 otherwise. An index
        // beyond the table also ends up here.
        std::uint32_t s = static_cast<std::uint32_t>(base);
        if (!iopModule) s = 0;
        if (index < symbols.size() && !(iopModule && index == 0)) {
            s = symbols[index].value;
            // An absolute symbol's value is an address already: it does not move with the image.
            if (symbols[index].shndx != 0 && symbols[index].shndx != kShnAbs)
                s += static_cast<std::uint32_t>(displacement);
        }
        // Signed 64-bit arithmetic lets an address below 0 or past RAM be caught instead of
        // wrapping to a valid one.
        const std::int64_t p = std::int64_t{offset} + targetBase;
        // The entry is skipped and the image marked, but later entries are still applied.
        if (p < 0 || p > static_cast<std::int64_t>(kLastRamWord) || type > 6) {
            relocated = false;
            return;
        }
        const auto address = static_cast<std::uint32_t>(p);
        const std::uint32_t v = memory.read32(address);
        // REL keeps the addend in the word being patched, RELA in the entry.
        const std::uint32_t a = rela ? addend : v;
        switch (type) {
            case 0:  // R_MIPS_NONE
                break;
            case 1:  // R_MIPS_16
                memory.write32(address, (v & 0xFFFF0000u) | ((a + s) & 0xFFFFu));
                break;
            case 2:  // R_MIPS_32
            case 3:  // R_MIPS_REL32
                memory.write32(address, a + s);
                break;
            case 4:  // R_MIPS_26: the word's own index in REL, a byte addend in RELA
                // In REL form with s = 0x10000, s >> 2 is 0x4000, so a field of 0x40 becomes
                // 0x4040 and the jump goes to 0x10100. The top six bits, the opcode, are kept.
                memory.write32(address, (v & 0xFC000000u) | ((rela ? (a + s) >> 2 : v + (s >> 2)) & 0x03FFFFFFu));
                break;
            case 5:  // R_MIPS_HI16
                if (rela) {
                    // RELA carries the whole addend: the high half needs no partner.
                    memory.write32(address, (v & 0xFFFF0000u) | (((a + s + 0x8000u) >> 16) & 0xFFFFu));
                } else {
                    pending[index].push_back({address, s});
                }
                break;
            case 6:  // R_MIPS_LO16
                if (auto waiting = pending.find(index); waiting != pending.end()) {
                    // High half 1 with low half 0x9000 means 0x10000 - 0x7000 = 0x9000. With a
                    // symbol value of 0x10000, full is 0x21000 and the new high half is 2; with
                    // the low half still 0x9000 that gives 0x19000. The 0x8000 makes up for the
                    // sign of the low half.
                    for (const PendingHi16& hi : waiting->second) {
                        const std::uint32_t h = memory.read32(hi.address);
                        const std::uint32_t full =
                            (h << 16) + static_cast<std::uint32_t>(lowHalf(a)) + 0x8000u + hi.symbolValue;
                        memory.write32(hi.address, (h & 0xFFFF0000u) | ((full >> 16) & 0xFFFFu));
                    }
                    // Once completed, these high halves must not be moved again; a further low
                    // half of the same symbol patches only itself.
                    pending.erase(waiting);
                }
                memory.write32(address, (v & 0xFFFF0000u) | ((a + s) & 0xFFFFu));
                break;
        }
    }
};

}  // namespace

// Status 1 means a wrong header, 2 no room and 0 loaded; other failures keep the result's initial
// status. Memory may already be partly written when the copy fails. Status 0 does not promise a
// full relocation, so relocated has to be checked too.
IrxLoadResult loadIrxModule(const std::uint8_t* data, std::size_t size, IopMemory& memory, std::uint32_t loadAddress) {
    IrxLoadResult result;
    result.endAddress = loadAddress;
    if (data == nullptr || size < kElfHeaderSize) return result;
    if (!headerLooksRight(data)) {
        result.status = 1;
        return result;
    }
    const Image image{data, size};
    const std::uint32_t type = image.u16(16);
    const std::uint32_t entry = image.u32(24);
    const std::uint32_t shoff = image.u32(32);
    const std::uint32_t shentsize = image.u16(46);
    const std::uint32_t shnum = image.u16(48);

    const std::vector<ProgramHeader> segments = programHeaders(image);
    std::vector<SectionHeader> sections =
        readTable<SectionHeader>(image, shoff, shnum, shentsize, kElfSectionHeaderSize, [&](std::uint64_t at) {
            return SectionHeader{image.u32(at + 4),  image.u32(at + 8),  image.u32(at + 12),
                                 image.u32(at + 16), image.u32(at + 20), image.u32(at + 24),
                                 image.u32(at + 28), image.u32(at + 32), image.u32(at + 36)};
        });

    // The span, in 64 bits so that an address near the top cannot wrap below the code.
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;
    bool segmented = false;
    for (const ProgramHeader& ph : segments) {
        // A segment without memory must not widen the span.
        if (ph.type != kPtLoad || ph.memsz == 0) continue;
        segmented = true;
        lowest = std::min<std::uint64_t>(lowest, ph.vaddr);
        highest = std::max<std::uint64_t>(highest, std::uint64_t{ph.vaddr} + ph.memsz);
    }
    if (!segmented) {
        for (const SectionHeader& sh : sections) {
            if ((sh.flags & kShfAlloc) == 0 || sh.size == 0) continue;
            lowest = std::min<std::uint64_t>(lowest, sh.addr);
            highest = std::max<std::uint64_t>(highest, std::uint64_t{sh.addr} + sh.size);
        }
    }
    // With nothing loadable the image still takes 4096 bytes. Otherwise the span is rounded up to
    // 256: 0x1234 becomes 0x1300.
    if (lowest == std::numeric_limits<std::uint64_t>::max()) lowest = 0;
    const std::uint64_t imageSize = highest > lowest ? (highest - lowest + 255) & ~std::uint64_t{255} : 4096;

    // Placement.
    std::uint64_t base = 0;
    // An executable that fits in RAM and starts at 0 or from 0x10000 up stays at its linked
    // address, which makes the displacement 0. The load address is not used then, and endAddress
    // remains equal to it.
    if (type == kElfTypeExecutable && highest <= kIopRamSize && (lowest == 0 || lowest >= 0x10000)) {
        base = lowest;
    } else {
        base = (std::uint64_t{loadAddress} + 255) & ~std::uint64_t{255};
        // Base and size are both multiples of 256, so the highest end that passes is 0xFFF00,
        // below the heap at 0x100000.
        if (base + imageSize > kRelocatableEnd) {
            result.status = 2;
            return result;
        }
        result.endAddress = static_cast<std::uint32_t>(base + imageSize);
    }
    // May be negative when the image moves down. Adding it as an unsigned 32-bit value still gives
    // the right address, modulo 2^32.
    const std::int64_t displacement = static_cast<std::int64_t>(base) - static_cast<std::int64_t>(lowest);

    // Copy.
    if (segmented) {
        for (const ProgramHeader& ph : segments) {
            if (ph.type != kPtLoad || ph.memsz == 0) continue;
            // The file part may not exceed the memory part, or the zero fill below would get a
            // wrapped length.
            if (ph.filesz > ph.memsz || !image.holds(ph.offset, ph.filesz)) return result;
            const std::int64_t d = std::int64_t{ph.vaddr} + displacement;
            if (!placedInside(d, ph.memsz, base, imageSize)) return result;
            const auto at = static_cast<std::uint32_t>(d);
            if (!memory.writeBlock(at, data + ph.offset, ph.filesz)) return result;
            // The rest of the segment is cleared explicitly, because RAM may still hold older
            // contents.
            if (ph.memsz > ph.filesz && !memory.zeroBlock(at + ph.filesz, ph.memsz - ph.filesz)) return result;
        }
    } else {
        std::uint64_t cursor = base;
        for (SectionHeader& sh : sections) {
            if ((sh.flags & kShfAlloc) == 0 || sh.size == 0) continue;
            std::int64_t d = 0;
            if (sh.addr != 0) {
                d = std::int64_t{sh.addr} + displacement;
            } else {
                // Sections without an address are laid one after another from the base. The
                // alignment is raised to at least 4 and must be a power of two for the mask.
                const std::uint64_t alignment = sh.addralign < 5 ? 4 : sh.addralign;
                if (!isPowerOfTwo(alignment)) return result;
                const std::uint64_t placed = (cursor + alignment - 1) & ~(alignment - 1);
                d = static_cast<std::int64_t>(placed);
                // Stored in linked form: applySection adds the displacement again and arrives at
                // d.
                sh.addr = static_cast<std::uint32_t>(d - displacement);  // so relocation finds it
                cursor = placed + sh.size;
            }
            if (!placedInside(d, sh.size, base, imageSize)) return result;
            const auto at = static_cast<std::uint32_t>(d);
            // Such a section has no bytes in the file, so its offset is not checked.
            if (sh.type == kShtNobits) {
                if (!memory.zeroBlock(at, sh.size)) return result;
            } else if (!image.holds(sh.offset, sh.size) || !memory.writeBlock(at, data + sh.offset, sh.size)) {
                return result;
            }
        }
    }

    // Relocation.
    Relocator relocator{.image = image,
                        .memory = memory,
                        .sections = sections,
                        .iopModule = (type & 0xFFFEu) == kElfTypeIopModule,
                        .base = base,
                        .displacement = displacement};
    // Pending high halves carry over from one relocation section to the next, so a low half in a
    // later section can still complete them.
    for (const SectionHeader& sh : sections)
        if (sh.type == kShtRel || sh.type == kShtRela) relocator.applySection(sh);
    // A high half whose low half never came was not relocated.
    if (!relocator.pending.empty()) relocator.relocated = false;

    const auto moved = [&](std::uint32_t value) { return value + static_cast<std::uint32_t>(displacement); };
    result.relocated = relocator.relocated;
    result.base = static_cast<std::uint32_t>(base);
    result.imageSize = static_cast<std::uint32_t>(imageSize);
    result.entry = moved(entry);
    result.gp = 0;
    // A gp of 0 means none. It is not moved, or the displacement would turn it into a real-looking
    // address and stop the search below.
    const auto gpFrom = [&](std::uint32_t word) { return word != 0 ? moved(word) : 0u; };
    // The module info segment comes first: its entry replaces the one in the ELF header, and its
    // gp wins over both register info sources.
    for (const ProgramHeader& ph : segments) {
        if (ph.type == kPtIopModuleInfo && ph.filesz >= 12 && image.holds(ph.offset, 12)) {
            result.entry = moved(image.u32(std::uint64_t{ph.offset} + 4));
            result.gp = gpFrom(image.u32(std::uint64_t{ph.offset} + 8));
            break;
        }
    }
    // Reached also when the module info held a gp of 0. The register info is 24 bytes long with gp
    // as its last word, hence the offset 20.
    if (result.gp == 0) {
        for (const ProgramHeader& ph : segments) {
            if (ph.type == kPtMipsReginfo && ph.filesz >= 24 && image.holds(ph.offset, 24)) {
                result.gp = gpFrom(image.u32(std::uint64_t{ph.offset} + 20));
                break;
            }
        }
    }
    if (result.gp == 0) {
        for (const SectionHeader& sh : sections) {
            if (sh.type == kShtMipsReginfo && sh.size >= 24 && image.holds(sh.offset, 24)) {
                result.gp = gpFrom(image.u32(std::uint64_t{sh.offset} + 20));
                break;
            }
        }
    }
    // Set last, so none of the failing returns above can report success.
    result.status = 0;
    return result;
}

// Considers segments only, so a module that has just sections gives no value. The address is as
// linked, before any displacement.
std::optional<std::uint32_t> irxLowestLoadAddress(const std::uint8_t* data, std::size_t size) {
    std::optional<std::uint32_t> lowest;
    for (const ProgramHeader& ph : programHeaders(Image{data, size}))
        if (ph.type == kPtLoad && ph.memsz != 0) lowest = std::min(lowest.value_or(ph.vaddr), ph.vaddr);
    return lowest;
}

// Reads three times with growing sizes: the ELF header, then up to the end of both header tables,
// then up to the end of the data they describe. The reader must deliver from the start of the file
// each time, because every offset is used as an index into the buffer.
bool readIrxFile(IrxReader& reader, std::uint32_t handle, std::vector<std::uint8_t>& bytes) {
    std::uint8_t header[kElfHeaderSize] = {};
    if (!reader.read(handle, header, sizeof header) || !headerLooksRight(header)) return false;
    const Image h{header, sizeof header};
    const std::uint32_t phoff = h.u32(28), shoff = h.u32(32);
    const std::uint32_t phentsize = h.u16(42), phnum = h.u16(44), shentsize = h.u16(46), shnum = h.u16(48);
    std::uint64_t need =
        std::max<std::uint64_t>({std::uint64_t{phoff} + std::uint64_t{phentsize} * phnum,
                                 std::uint64_t{shoff} + std::uint64_t{shentsize} * shnum, kElfHeaderSize});
    // Checked before the resize, so the header cannot ask for more memory than the limit; the
    // later total is checked in the same way.
    if (need > kIrxFileLimit) return false;
    bytes.resize(need);
    if (!reader.read(handle, bytes.data(), bytes.size())) return false;

    const Image image{bytes.data(), bytes.size()};
    // Sections without file bytes are left out, since their size says nothing about the file's
    // length.
    if (shnum != 0 && shentsize >= kElfSectionHeaderSize) {
        for (std::uint32_t i = 0; i < shnum; ++i) {
            const std::uint64_t at = std::uint64_t{shoff} + std::uint64_t{i} * shentsize;
            if (image.u32(at + 4) != kShtNobits)
                need = std::max(need, std::uint64_t{image.u32(at + 16)} + image.u32(at + 20));
        }
    }
    if (phnum != 0 && phentsize >= kElfProgramHeaderSize) {
        for (std::uint32_t i = 0; i < phnum; ++i) {
            const std::uint64_t at = std::uint64_t{phoff} + std::uint64_t{i} * phentsize;
            need = std::max(need, std::uint64_t{image.u32(at + 4)} + image.u32(at + 16));
        }
    }
    if (need > kIrxFileLimit) return false;
    bytes.resize(need);
    return reader.read(handle, bytes.data(), bytes.size());
}

// An empty mapping means that the path is opened as given. Each way out after a successful open
// closes the handle.
bool readHostFile(IrxFileHost& host, std::string_view path, std::vector<std::uint8_t>& bytes) {
    const std::string mapped = host.mapPath(path);
    void* handle = host.open(mapped.empty() ? path : std::string_view(mapped));
    if (handle == nullptr) return false;
    std::uint64_t size = 0;
    // An empty file counts as a failure, and the limit is applied before any memory is taken.
    if (!host.fileSize(handle, size) || size == 0 || size > kIrxFileLimit) {
        host.close(handle);
        return false;
    }
    bytes.assign(size, 0);
    std::uint64_t count = 0;
    const bool read = host.readAt(handle, 0, bytes.data(), bytes.size(), count);
    host.close(handle);
    // A short read fails even when the host reports success; bytes may then hold only part of the
    // file.
    return read && count == size;
}

}  // namespace korvo::iop
