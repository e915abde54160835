#include "demo/iop_modules.h"

#include "base/file_io.h"
#include "demo/little_endian.h"
#include "lift/iop/fnv1a64.h"
#include "lift/iop/machine/irx_elf_fields.h"

#include <cstdio>

namespace korvo::demo {

namespace {

using korvo::iop::elfRangeInFile;
using korvo::iop::kElfTypeIopModule;
using korvo::iop::kPtIopModuleInfo;
using korvo::iop::kShfAlloc;
using korvo::iop::kShtNobits;
using korvo::iop::kShtRel;
using korvo::iop::kShtSymtab;

struct Row {
    const char* moduleName;
    std::uint32_t loadAddress;
};

// The lifter's order and fixed addresses.
const Row kModules[] = {
    {"SIO2MAN", 0x10000}, {"LIBSD", 0x10D00},   {"CRI_ADXI", 0x16A00}, {"SDRDRV", 0x2D600},
    {"MODHSYN", 0x2F300}, {"MODSESQ", 0x3F900}, {"MODSEIN", 0x42500},  {"MODMIDI", 0x44400},
    {"AMSOUND", 0x48300}, {"MCMAN", 0x5B600},   {"MCSERV", 0x86500},   {"PADMAN", 0x89E00},
};

constexpr std::uint32_t kModuleVersion = 0x0101;

constexpr std::uint32_t kRelNone = 0, kRel32 = 2, kRel26 = 4, kRelHi16 = 5, kRelLo16 = 6, kRelPc16 = 10;

using korvo::iop::ElfBytes;

ElfBytes elfBytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The zero-terminated text at a file offset; empty outside the file.
std::string cString(const std::string& s, std::uint64_t at) {
    return at < s.size() ? std::string(s.c_str() + at) : std::string();
}

void align(std::string& out, std::size_t to) {
    while (out.size() % to != 0) out.push_back('\0');
}

struct Section {
    std::string name;
    std::uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, addralign = 0, entsize = 0;
};

std::vector<Section> sectionsOf(const std::string& file) {
    const ElfBytes in = elfBytes(file);
    std::vector<Section> sections;
    const std::uint32_t shoff = in.u32(32), shentsize = in.u16(46), shnum = in.u16(48), shstrndx = in.u16(50);
    const std::uint32_t names = in.u32(std::uint64_t{shoff} + std::uint64_t{shstrndx} * shentsize + 16);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = std::uint64_t{shoff} + std::uint64_t{i} * shentsize;
        sections.push_back({cString(file, std::uint64_t{names} + in.u32(h)), in.u32(h + 4), in.u32(h + 8),
                            in.u32(h + 12), in.u32(h + 16), in.u32(h + 20), in.u32(h + 24), in.u32(h + 28),
                            in.u32(h + 32), in.u32(h + 36)});
    }
    return sections;
}

// The value of a named symbol in the image's symbol table.
bool symbolValue(const std::string& file, const std::vector<Section>& sections, const std::string& name,
                 std::uint32_t& value) {
    const ElfBytes in = elfBytes(file);
    for (const Section& table : sections) {
        if (table.type != kShtSymtab || table.entsize < 16) continue;
        const Section& strings = sections.at(table.link);
        for (std::uint32_t at = 0; at + 16 <= table.size; at += table.entsize) {
            if (cString(file, std::uint64_t{strings.offset} + in.u32(std::uint64_t{table.offset} + at)) == name) {
                value = in.u32(std::uint64_t{table.offset} + at + 4);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool writeIrxModule(const std::string& linked, const std::string& moduleName, std::string& irx, std::string& error) {
    const ElfBytes in = elfBytes(linked);
    if (linked.size() < 52 ||
        linked.compare(0, 4,
                       "\x7F"
                       "ELF") != 0 ||
        in.u16(18) != 8) {
        error = moduleName + ": the linked image is not a MIPS ELF file";
        return false;
    }
    const std::vector<Section> sections = sectionsOf(linked);
    std::uint32_t gp = 0;
    if (!symbolValue(linked, sections, "_gp", gp)) {
        error = moduleName + ": the linked image has no _gp";
        return false;
    }

    // The allocated sections in address order, as the linker script laid them out from 0.
    std::vector<std::size_t> placed;  // input indices
    std::uint32_t fileEnd = 0, memoryEnd = 0, textSize = 0, dataSize = 0, bssSize = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        if ((s.flags & kShfAlloc) == 0 || s.size == 0) continue;
        placed.push_back(i);
        memoryEnd = std::max(memoryEnd, s.addr + s.size);
        if (s.type == kShtNobits) {
            bssSize += s.size;
        } else {
            if (!elfRangeInFile(linked.size(), s.offset, s.size)) {
                error = moduleName + ": section " + s.name + " lies outside the linked image";
                return false;
            }
            fileEnd = std::max(fileEnd, s.addr + s.size);
            (s.name == ".text" ? textSize : dataSize) += s.size;
        }
    }
    if (textSize == 0) {
        error = moduleName + ": the linked image has no code";
        return false;
    }

    std::string out(52 + 2 * 32, '\0');
    // Module information: no module record, entry, gp, the three sizes, version and name.
    const auto infoOffset = static_cast<std::uint32_t>(out.size());
    std::string info(28, '\0');
    putLe32(info, 0, 0xFFFFFFFFu);
    putLe32(info, 4, in.u32(24));
    putLe32(info, 8, gp);
    putLe32(info, 12, textSize);
    putLe32(info, 16, dataSize);
    putLe32(info, 20, bssSize);
    putLe16(info, 24, kModuleVersion);
    std::string lower = moduleName;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    info += lower;
    info.push_back('\0');
    out += info;
    align(out, 16);

    // The image: every allocated section with content at its address from the image's start.
    const auto imageOffset = static_cast<std::uint32_t>(out.size());
    out.resize(imageOffset + fileEnd, '\0');
    for (const std::size_t i : placed) {
        const Section& s = sections[i];
        if (s.type != kShtNobits) out.replace(imageOffset + s.addr, s.size, linked, s.offset, s.size);
    }
    align(out, 4);

    // Output sections: null, .iopmod, the allocated ones, a REL section for each that has
    // relocations, then the name table.
    std::vector<Section> outSections(1);
    outSections.push_back(
        {".iopmod", kPtIopModuleInfo, 0, 0, infoOffset, static_cast<std::uint32_t>(info.size()), 0, 0, 4, 0});
    std::vector<std::uint32_t> outIndexOf(sections.size(), 0);
    for (const std::size_t i : placed) {
        Section s = sections[i];
        s.offset = imageOffset + (s.type == kShtNobits ? fileEnd : s.addr);
        s.link = s.info = s.entsize = 0;
        outIndexOf[i] = static_cast<std::uint32_t>(outSections.size());
        outSections.push_back(s);
    }
    bool first = true;
    for (const Section& rel : sections) {
        if (rel.type != kShtRel || rel.info >= sections.size() || outIndexOf[rel.info] == 0) continue;
        std::string entries;
        // An explicit no-op entry leads the code's relocations, as module linkers leave them.
        if (first && sections[rel.info].name == ".text") {
            entries.append(8, '\0');
            putLe32(entries, 0, 0);
            putLe32(entries, 4, kRelNone);
            first = false;
        }
        for (std::uint32_t at = 0; at + 8 <= rel.size; at += 8) {
            const std::uint32_t offset = in.u32(std::uint64_t{rel.offset} + at);
            const std::uint32_t type = in.u32(std::uint64_t{rel.offset} + at + 4) & 0xFF;
            if (type == kRelPc16) continue;  // relative to the code itself: unchanged by a move
            if (type != kRel32 && type != kRel26 && type != kRelHi16 && type != kRelLo16) {
                char text[96];
                std::snprintf(text, sizeof text, ": relocation type %u at 0x%x cannot be kept in a module", type,
                              offset);
                error = moduleName + text;
                return false;
            }
            // Symbol 0: the loader adds the module's base, which is what the words need.
            const std::size_t e = entries.size();
            putLe32(entries, e, offset);
            putLe32(entries, e + 4, type);
        }
        const auto relOffset = static_cast<std::uint32_t>(out.size());
        out += entries;
        outSections.push_back({".rel" + sections[rel.info].name, kShtRel, 0, 0, relOffset,
                               static_cast<std::uint32_t>(entries.size()), 0, outIndexOf[rel.info], 4, 8});
    }

    std::string names(1, '\0');
    std::vector<std::uint32_t> nameAt;
    outSections.push_back({".shstrtab", 3, 0, 0, 0, 0, 0, 0, 1, 0});
    for (const Section& s : outSections) {
        nameAt.push_back(s.name.empty() ? 0 : static_cast<std::uint32_t>(names.size()));
        if (!s.name.empty()) names += s.name + '\0';
    }
    outSections.back().offset = static_cast<std::uint32_t>(out.size());
    outSections.back().size = static_cast<std::uint32_t>(names.size());
    out += names;
    align(out, 4);
    const auto shoff = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < outSections.size(); ++i)
        putElf32SectionHeader(out, shoff + 40 * i, nameAt[i], outSections[i]);

    // Header and program headers.
    out.replace(0, 4,
                "\x7F"
                "ELF");
    out[4] = 1;  // ELF32
    out[5] = 1;  // little-endian
    out[6] = 1;
    putLe16(out, 16, kElfTypeIopModule);
    putLe16(out, 18, 8);
    putLe32(out, 20, 1);
    putLe32(out, 24, in.u32(24));
    putLe32(out, 28, 52);
    putLe32(out, 32, shoff);
    putLe32(out, 36, in.u32(36));
    putLe16(out, 40, 52);
    putLe16(out, 42, 32);
    putLe16(out, 44, 2);
    putLe16(out, 46, 40);
    putLe16(out, 48, static_cast<std::uint32_t>(outSections.size()));
    putLe16(out, 50, static_cast<std::uint32_t>(outSections.size() - 1));
    const std::uint32_t phdrs[2][8] = {
        {kPtIopModuleInfo, infoOffset, 0, 0, static_cast<std::uint32_t>(info.size()), 0, 4, 4},
        {1, imageOffset, 0, 0, fileEnd, memoryEnd, 7, 16},
    };
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t f = 0; f < 8; ++f) putLe32(out, 52 + 32 * p + 4 * f, phdrs[p][f]);
    irx = std::move(out);
    return true;
}

bool makeDemoIopModules(const std::filesystem::path& folder, std::vector<DemoIopModule>& modules, std::string& error) {
    modules.clear();
    for (const Row& row : kModules) {
        const std::filesystem::path elf = folder / (std::string(row.moduleName) + ".elf");
        std::string linked;
        if (!korvo::base::readWholeFile(elf, linked)) {
            error = "cannot read " + elf.string() + " (the demo IOP modules are built with the MIPS cross compiler)";
            return false;
        }
        DemoIopModule module{std::string(row.moduleName) + ".IRX", row.moduleName, row.loadAddress, {}};
        if (!writeIrxModule(linked, row.moduleName, module.bytes, error)) return false;
        modules.push_back(std::move(module));
    }
    return true;
}

std::string iopModuleTableRows(const std::vector<DemoIopModule>& modules) {
    std::string rows = "// Generated by korvo-make-demo: the demo disc's IOP modules. Do not edit.\n";
    for (const DemoIopModule& m : modules) {
        const std::uint64_t hash =
            korvo::iop::fnv1a64(reinterpret_cast<const std::uint8_t*>(m.bytes.data()), m.bytes.size());
        char row[160];
        std::snprintf(row, sizeof row, "{\"%s\", \"%s\", %zuu, 0x%016llxull, 0x%05Xu},\n", m.fileName.c_str(),
                      m.moduleName.c_str(), m.bytes.size(), static_cast<unsigned long long>(hash), m.loadAddress);
        rows += row;
    }
    return rows;
}

}  // namespace korvo::demo
