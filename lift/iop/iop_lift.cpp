/*
 * Turns a table of IOP module files into C++ source texts. For each row liftIopModuleTable reads
 * the file, compares its size and hash, finds the code section, and has loadModuleCode relocate
 * the module in a scratch memory and copy the code words back. The export tables are marked next,
 * then the module's text is written. The finished modules are collected because the registry is
 * written over all of them at the end. The first failure sets error and stops the run.
 */
#include "lift/iop/iop_lift.h"

#include "base/file_io.h"
#include "lift/iop/fnv1a64.h"
#include "lift/iop/iop_export_tables.h"
#include "lift/iop/iop_lifted_module.h"
#include "lift/iop/iop_module_source.h"
#include "lift/iop/iop_registry_source.h"
#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_elf_fields.h"
#include "lift/iop/machine/irx_loader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace korvo::iop {

namespace {

// The address is where the code lies in IOP memory after loading, not the section address from the
// file.
struct LoadedCode {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> words;
};

// Loads the module into a fresh IOP memory at its address and reads its code back; the
// memory lives only as long as this call.
bool loadModuleCode(const IopModuleSpec& row, const ElfBytes& bytes, const IrxCodeSection& code, LoadedCode& loaded,
                    std::string& error) {
    const auto memory = std::make_unique<IopMemory>();
    const IrxLoadResult result = loadIrxModule(bytes.data, bytes.size, *memory, row.loadAddress);
    // Success alone is not enough: the words must be relocated for exactly the row's address,
    // because the generated text spells out absolute addresses.
    if (result.status != 0 || result.base != row.loadAddress || !result.relocated) {
        error = std::string(row.fileName) + " did not load at its address";
        return false;
    }
    // Moves the section from the file's address range to the loaded one: a section at 0x140 in an
    // image that starts at 0x100, loaded at 0x20000, lies at 0x20040.
    loaded.address = (code.address - code.lowestLoadAddress) + result.base;
    // Rounds down to whole words; up to three trailing bytes are left out.
    const std::uint32_t length = code.size & ~3u;
    loaded.words.assign(length / 4, 0);
    if (!memory->readBlock(loaded.address, loaded.words.data(), length)) {
        error = std::string(row.fileName) + ": cannot read the loaded code";
        return false;
    }
    return true;
}

}  // namespace

std::optional<IrxCodeSection> findIrxCodeSection(const std::uint8_t* data, std::size_t size) {
    const ElfBytes f{data, size};  // fields outside the file read as 0
    // The program header count is the two bytes at offset 44, so 46 bytes are the least that can
    // hold it.
    if (size < 46) return std::nullopt;
    // The lowest load address by the loader's own rule, so that both agree where the image starts.
    const std::optional<std::uint32_t> lowest = irxLowestLoadAddress(data, size);
    if (f.u16(44) == 0 || !lowest) return std::nullopt;
    const std::uint32_t shoff = f.u32(32);
    const std::uint32_t shentsize = f.u16(46);
    const std::uint32_t shnum = f.u16(48);
    const std::uint32_t shstrndx = f.u16(50);
    // This also turns away a file without section headers, since no index is below a count of 0.
    if (shstrndx >= shnum) return std::nullopt;
    // Offset 16 of a section header is the section's file offset, here that of the name strings.
    // The sums are done in 64 bits so that large header values cannot wrap back into the file.
    const std::uint64_t names = f.u32(std::uint64_t{shoff} + std::uint64_t{shstrndx} * shentsize + 16);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t header = std::uint64_t{shoff} + std::uint64_t{i} * shentsize;
        const std::uint64_t name = names + f.u32(header);
        // Six bytes include the closing zero, so a name such as ".text.init" does not match. The
        // bounds test has to come before memcmp.
        if (!f.holds(name, 6) || std::memcmp(data + name, ".text", 6) != 0) continue;
        IrxCodeSection code;
        code.address = f.u32(header + 12);
        code.lowestLoadAddress = *lowest;
        // A file that holds the size field at offset 20 also holds the address field at 12 that
        // was read before it.
        if (!f.holds(header + 20, 4)) return std::nullopt;
        code.size = f.u32(header + 20);
        // An address below the image start would make the subtraction in loadModuleCode wrap
        // around.
        if (code.size == 0 || code.address < code.lowestLoadAddress) return std::nullopt;
        return code;
    }
    return std::nullopt;
}

bool liftIopModuleTable(std::span<const IopModuleSpec> table, const std::filesystem::path& modulesFolder,
                        std::map<std::string, std::string>& files, std::string& error, const LiftLogCallback& log) {
    std::vector<LiftedIopModule> modules;
    for (const IopModuleSpec& row : table) {
        const std::filesystem::path path = modulesFolder / row.fileName;
        std::string file;
        if (!base::readWholeFile(path, file)) {
            error = "cannot read " + path.string();
            return false;
        }
        const ElfBytes bytes{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
        // The size is compared first, so the hash is computed only for a file of the right length.
        if (bytes.size != row.size || fnv1a64(bytes.data, bytes.size) != row.fnv1a64) {
            error = std::string(row.fileName) + " is not the PAL disc's module";
            return false;
        }
        const std::optional<IrxCodeSection> code = findIrxCodeSection(bytes.data, bytes.size);
        if (!code) {
            error = std::string(row.fileName) + ": no .text section";
            return false;
        }
        LoadedCode loaded;
        if (!loadModuleCode(row, bytes, *code, loaded, error)) return false;

        LiftedIopModule module{row.moduleName, loaded.address, std::move(loaded.words), {}};
        // Must run before the text is written, so that the writer knows which words are data.
        module.dataWordAddresses = findIopExportTables(module);
        IopLiftCounts counts;
        // The key comes from the identifier, not the name, so module names must still differ after
        // iopModuleIdentifier: "a-b" and "a_b" would share one entry.
        files["iop_" + iopModuleIdentifier(module.name) + ".cpp"] = writeIopModuleSource(module, &counts);
        if (log) {
            char line[160];
            std::snprintf(line, sizeof line, "%-8s code 0x%05x-0x%05x  %u words, %u native, %u import stubs",
                          row.moduleName, module.base,
                          module.base + 4u * static_cast<std::uint32_t>(module.codeWords.size()), counts.words,
                          counts.native, counts.importStubs);
            log(line);
        }
        // The move comes last, as the log line above still reads the module.
        modules.push_back(std::move(module));
    }
    files["iop_registry.cpp"] = writeIopRegistry(modules);
    return true;
}

bool liftIopModules(const std::filesystem::path& modulesFolder, std::map<std::string, std::string>& files,
                    std::string& error, const LiftLogCallback& log) {
    return liftIopModuleTable(kIopModules, modulesFolder, files, error, log);
}

}  // namespace korvo::iop
