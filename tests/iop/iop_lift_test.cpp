// The IOP lift driver on the demo disc's compiled modules: the loader against the cross
// linker's own in-place link, the texts and log lines, every failure message, the export-table
// scan, and the texts compiled by both compilers against the stand-in runtime header.

#include "lift/iop/fnv1a64.h"
#include "lift/iop/iop_export_tables.h"
#include "lift/iop/iop_lift.h"
#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_elf_fields.h"
#include "lift/iop/machine/irx_loader.h"
#include "tests/iop/elf_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::iop;
using korvo::test::readFile;
using korvo::test::TempDir;
using korvo::test::writeFile;

namespace {

// Runs a shell command and collects its output, with standard error folded in so that a failing
// tool's message reaches the test log. The result is the raw status of pclose, not an exit code: 0
// means success, and other values should only be tested for being nonzero. -1 also covers a pipe
// that could not be opened. The shell splits the command, so callers quote paths.
int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buffer[4096];
    // The pipe is read to its end before pclose waits for the child; a child with more output than
    // the pipe holds would otherwise stay blocked in its write.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    if (output) *output = out;
    return ::pclose(pipe);
}

const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
// Offsets are 64 bits wide, so a sum built from 32-bit file fields, such as shoff + 40 * i, does
// not wrap before it is compared with the file size.
std::uint32_t u32(const std::string& s, std::uint64_t at) { return elfU32(bytesOf(s), s.size(), at); }
std::uint32_t u16(const std::string& s, std::uint64_t at) { return elfU16(bytesOf(s), s.size(), at); }

// The demo disc's files, written once by korvo-make-demo for every test here.
const fs::path& demoModules() {
    // Both statics live until the process ends, so the folder outlasts every test that uses it.
    // The tests treat it as read-only: the ones that spoil files work on a copy. If the tool
    // fails, the throw leaves the second static uninitialised and the next call tries again.
    static TempDir dir;
    static const fs::path modules = [] {
        std::string out;
        if (run(std::string("'") + KORVO_MAKE_DEMO + "' files '" + dir.path.string() + "'", &out) != 0)
            throw std::runtime_error("korvo-make-demo files failed: " + out);
        return dir.path / "MODULES";
    }();
    return modules;
}

// A named symbol's value in a linked image.
std::uint32_t symbolValue(const std::string& elf, const std::string& name) {
    // Walks the ELF32 section headers, 40 bytes each, to a symbol table (type 2). Its link field
    // at +24 is the index of the string section that holds the names. Each symbol takes 16 bytes,
    // with the name offset first and the value at +4.
    const std::uint32_t shoff = u32(elf, 32), shnum = u16(elf, 48);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = shoff + 40ull * i;
        if (u32(elf, h + 4) != 2) continue;
        const std::uint32_t strings = u32(elf, shoff + 40ull * u32(elf, h + 24) + 16);
        for (std::uint32_t at = 0; at + 16 <= u32(elf, h + 20); at += 16) {
            const std::uint64_t sym = u32(elf, h + 16) + at;
            if (elf.c_str() + strings + u32(elf, sym) == name) return u32(elf, sym + 4);
        }
    }
    throw std::runtime_error("no symbol " + name);
}

// The memory image of a linked executable from its first address: file bytes, then zeros.
std::string memoryImage(const std::string& elf, std::uint32_t& start) {
    std::string image;
    start = 0xFFFFFFFFu;
    const std::uint32_t phoff = u32(elf, 28), phnum = u16(elf, 44);
    // The lowest address of the PT_LOAD headers has to be known before anything is copied, because
    // each segment's place in the image is its distance from that address. Hence two passes over
    // the same headers.
    for (std::uint32_t i = 0; i < phnum; ++i)
        if (u32(elf, phoff + 32ull * i) == 1) start = std::min(start, u32(elf, phoff + 32ull * i + 8));
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t p = phoff + 32ull * i;
        if (u32(elf, p) != 1) continue;
        const std::uint32_t at = u32(elf, p + 8) - start, filesz = u32(elf, p + 16), memsz = u32(elf, p + 20);
        // Growing the image to the memory size fills it with zeros, which gives the part without
        // file bytes its content; only filesz bytes are then laid over it. The image is only ever
        // enlarged, so segments may come in any order.
        if (image.size() < at + memsz) image.resize(at + memsz, '\0');
        image.replace(at, filesz, elf, u32(elf, p + 4), filesz);
    }
    return image;
}

std::string moduleFile(const IopModuleSpec& row) { return readFile(demoModules() / row.fileName); }

std::string linkedImage(const IopModuleSpec& row) {
    return readFile(fs::path(KORVO_DEMO_IOP_DIR) / (std::string(row.moduleName) + ".elf"));
}

}  // namespace

// Each module, linked in place at its fixed address by the cross linker, is exactly what the
// loader places there from the module file.
TEST(IopDemoModules, LoaderMatchesTheInPlaceLink) {
    TempDir dir;
    for (const IopModuleSpec& row : kIopModules) {
        SCOPED_TRACE(row.fileName);
        // The object files carry the module name in lower case. The cast to unsigned char is
        // needed because tolower is undefined for negative char values.
        std::string source = row.moduleName;
        for (char& c : source) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const fs::path objects = KORVO_DEMO_IOP_DIR;
        const fs::path placed = dir / (source + ".placed.elf");
        char base[16];
        std::snprintf(base, sizeof base, "0x%x", row.loadAddress);
        std::string out;
        // The reference image comes from the linker alone: the same objects are linked with
        // KORVO_IRX_BASE set to the load address, so every address in it is final. The loader gets
        // the relocatable file and must arrive at the same bytes by applying the relocations
        // itself.
        ASSERT_EQ(run(std::string(KORVO_MIPS_LD) +
                          " -nostdlib -N -T " KORVO_DEMO_IOP_SOURCE "/irx.ld --defsym KORVO_IRX_BASE=" + base +
                          " -o '" + placed.string() + "' '" + (objects / (source + ".o")).string() + "' '" +
                          (objects / "lib.o").string() + "' '" + (objects / "imports.o").string() + "'",
                      &out),
                  0)
            << out;
        std::uint32_t start = 0;
        const std::string expected = memoryImage(readFile(placed), start);
        ASSERT_EQ(start, row.loadAddress);

        const std::string file = moduleFile(row);
        IopMemory memory;
        const IrxLoadResult r = loadIrxModule(bytesOf(file), file.size(), memory, row.loadAddress);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(r.relocated);
        EXPECT_EQ(r.base, row.loadAddress);
        // The loader's image size is rounded up to 256 bytes: 0x1234 bytes would give 0x1300. The
        // image can therefore be longer than the linked one, and the last check below requires the
        // extra bytes to be zero.
        EXPECT_EQ(r.imageSize, (expected.size() + 255) & ~std::size_t{255});
        EXPECT_EQ(r.entry, symbolValue(readFile(placed), "_start"));
        EXPECT_EQ(r.gp, symbolValue(readFile(placed), "_gp"));
        std::string loaded(r.imageSize, '\0');
        ASSERT_TRUE(memory.readBlock(r.base, loaded.data(), loaded.size()));
        // A plain comparison keeps a mismatch from printing two whole binary images.
        EXPECT_TRUE(loaded.compare(0, expected.size(), expected) == 0);
        EXPECT_EQ(loaded.find_first_not_of('\0', expected.size()), std::string::npos);
    }
}

// The module files carry what the loader must handle in compiled modules: REL entries of the
// types 0, 2, 4, 5 and 6, high halves whose low half carries once moved, and two high halves
// completed by one low half.
TEST(IopDemoModules, FilesCarryTheRelocationShapes) {
    // Indexed by relocation type; the ASSERT below on type < 7 keeps the index within these seven
    // counters.
    std::vector<std::uint32_t> types(7, 0);
    std::uint32_t carries = 0, sharedLow = 0;
    for (const IopModuleSpec& row : kIopModules) {
        const std::string file = moduleFile(row);
        EXPECT_EQ(u16(file, 16), 0xFF80u);
        const std::uint32_t shoff = u32(file, 32), shnum = u16(file, 48);
        // 80 is two section headers of 40 bytes, so this reads the file offset of the section with
        // index 2. The name check that follows confirms it is .text, which the reading of
        // instruction words by relocation offset depends on.
        const std::uint32_t text = u32(file, shoff + 80 + 16);  // .text follows .iopmod
        const std::uint32_t names = u32(file, shoff + 40ull * u16(file, 50) + 16);
        EXPECT_STREQ(file.c_str() + names + u32(file, shoff + 80), ".text");
        for (std::uint32_t i = 0; i < shnum; ++i) {
            const std::uint64_t h = shoff + 40ull * i;
            if (u32(file, h + 4) != 9) continue;
            // High halves (type 5) seen since the last low half (type 6). It starts anew for each
            // REL section, as a pair does not cross sections.
            std::uint32_t pendingHigh = 0;
            for (std::uint32_t at = 0; at < u32(file, h + 20); at += 8) {
                const std::uint32_t offset = u32(file, u32(file, h + 16) + at);
                const std::uint32_t type = u32(file, u32(file, h + 16) + at + 4) & 0xFF;
                ASSERT_LT(type, 7u);
                ++types[type];
                if (type == 5) ++pendingHigh;
                if (type == 6) {
                    const std::uint32_t low = u32(file, text + offset) & 0xFFFF;
                    // A low half is sign-extended when it is added, so the high half must grow by
                    // one when bit 15 becomes set. With low = 0x7F00 and a base ending in 0x0200
                    // the sum is 0x8100: bit 15 changes, and a loader that moved the halves
                    // separately would be off by 0x10000.
                    carries += ((low + row.loadAddress) & 0x8000) != (low & 0x8000);
                    sharedLow += pendingHigh > 1;
                    pendingHigh = 0;
                }
            }
        }
    }
    for (const std::uint32_t type : {0u, 2u, 4u, 5u, 6u}) EXPECT_GT(types[type], 0u) << "type " << type;
    EXPECT_GT(carries, 0u);
    EXPECT_GT(sharedLow, 0u);
}

TEST(IopDemoModules, LiftGivesTextsLogLinesAndExportTablesAsData) {
    // The map comes in with an unrelated entry, which must stay, and with a stale text under a
    // module's own name, which must be overwritten. The error string likewise has to keep its old
    // value on success.
    std::map<std::string, std::string> files{{"other.txt", "kept"}, {"iop_LIBSD.cpp", "replaced"}};
    std::string error = "untouched";
    std::vector<std::string> lines;
    ASSERT_TRUE(liftIopModules(demoModules(), files, error, [&](const std::string& l) { lines.push_back(l); }))
        << error;
    EXPECT_EQ(error, "untouched");
    // Twelve module texts, the registry and the unrelated entry. The stale text shares its name
    // with one of the twelve and adds nothing.
    EXPECT_EQ(files.size(), 14u);
    EXPECT_EQ(files["other.txt"], "kept");
    ASSERT_EQ(lines.size(), std::size(kIopModules));
    const std::string& registry = files["iop_registry.cpp"];
    for (std::size_t i = 0; i < std::size(kIopModules); ++i) {
        const IopModuleSpec& row = kIopModules[i];
        SCOPED_TRACE(row.fileName);
        const std::string id = iopModuleIdentifier(row.moduleName);
        ASSERT_TRUE(files.count("iop_" + id + ".cpp"));
        EXPECT_NE(files["iop_" + id + ".cpp"].find("iopn_run_" + id), std::string::npos);

        // .text starts the image, so the code runs from the load address to its end.
        const std::string file = moduleFile(row);
        const std::uint32_t shoff = u32(file, 32);
        // Code is counted in whole words, so a .text size that is not a multiple of 4 is rounded
        // down.
        const std::uint32_t textEnd = row.loadAddress + (u32(file, shoff + 80 + 20) & ~3u);
        char name[16];
        // The name is padded to eight columns, so a longer name would simply push the rest of the
        // line to the right.
        std::snprintf(name, sizeof name, "%-8s", row.moduleName);
        char range[40];
        std::snprintf(range, sizeof range, " code 0x%05x-0x%05x  ", row.loadAddress, textEnd);
        const std::regex line(std::string(name) + range + "([0-9]+) words, [0-9]+ native, ([0-9]+) import stubs");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(std::stoul(m[1]), (textEnd - row.loadAddress) / 4);
        EXPECT_EQ(std::stoul(m[2]), 8u);  // the system services every module imports

        // The export table's words, from the linked image's own symbol to its closing zero, are
        // exactly the module's data words in the registry.
        const std::string elf = linkedImage(row);
        // This image is linked at address 0, so the symbol's value is an offset and the load
        // address is added below.
        const std::uint32_t table = symbolValue(elf, "irx_exports");
        IopMemory memory;
        ASSERT_EQ(loadIrxModule(bytesOf(file), file.size(), memory, row.loadAddress).status, 0);
        std::string expected;
        char word[16];
        for (std::uint32_t k = 0;; ++k) {
            const std::uint32_t address = row.loadAddress + table + 4 * k;
            std::snprintf(word, sizeof word, "0x%08Xu, ", address);
            expected += word;
            // The first five words are the table's header and may themselves be 0, so only a zero
            // from word 5 on closes the table. The closing zero was appended before the test and
            // belongs to the data. An empty table ends right at word 5.
            if (k >= 5 && memory.read32(address) == 0) break;
        }
        // Matching from the opening brace to the closing one proves that the registry lists these
        // words and no others for the module.
        EXPECT_NE(registry.find("kData_" + id + "[] = {" + expected + "};"), std::string::npos) << expected;
    }
}

TEST(IopDemoModules, TextsCompileWithBothCompilers) {
    std::map<std::string, std::string> files;
    std::string error;
    ASSERT_TRUE(liftIopModules(demoModules(), files, error, {})) << error;
    TempDir dir;
    std::string paths;
    for (const auto& [name, text] : files) {
        writeFile(dir / name, text);
        paths += " '" + (dir / name).string() + "'";
    }
    // Only the syntax and types are checked, with warnings off, and no object files are written.
    // The texts include a runtime header, which -I finds in the demo application's folder.
    for (const char* compiler : {"g++", "clang++"}) {
        std::string out;
        EXPECT_EQ(
            run(std::string(compiler) + " -std=c++20 -fsyntax-only -w -I" KORVO_SOURCE_DIR "/demo/app" + paths, &out),
            0)
            << compiler << ": " << out;
    }
}

TEST(IopLift, FailureMessages) {
    struct Case {
        const char* name;
        // Spoils a copy of the demo MODULES folder and, where the file must still pass the
        // identity check, the table row.
        std::function<void(const fs::path& folder, std::vector<IopModuleSpec>& table)> spoil;
        std::string error;  // "@" stands for the folder
        std::size_t textsBefore;
    };
    // Brings a table row in line with the spoiled file. Without it the size and hash check would
    // reject the file first, and the later failure that the case is about would not be reached.
    const auto rehash = [](std::vector<IopModuleSpec>& table, const fs::path& folder, std::size_t row) {
        const std::string file = readFile(folder / table[row].fileName);
        table[row].size = static_cast<std::uint32_t>(file.size());
        table[row].fnv1a64 = fnv1a64(bytesOf(file), file.size());
    };
    const auto edit = [](const fs::path& file, const std::function<void(std::string&)>& change) {
        std::string bytes = readFile(file);
        change(bytes);
        writeFile(file, bytes);
    };
    // The number in each case is the row of the module: modules ahead of it have already left
    // their texts in the map. The .text search includes the zero in front of the name, so it
    // cannot hit the tail of ".rel.text". The refused relocation sets byte 12 of each REL section,
    // the type byte of its second 8-byte entry, to 7. Setting byte 22 of the .text header to 0x30
    // makes the section at least 0x300000 bytes long, more than the 2 MB of RAM.
    const Case cases[] = {
        {"missing file", [](const fs::path& f, auto&) { fs::remove(f / "PADMAN.IRX"); }, "cannot read @/PADMAN.IRX",
         11},
        {"one changed byte",
         [&](const fs::path& f, auto&) { edit(f / "MCMAN.IRX", [](std::string& b) { b[200] ^= 1; }); },
         "MCMAN.IRX is not the PAL disc's module", 9},
        {"one extra byte", [&](const fs::path& f, auto&) { edit(f / "LIBSD.IRX", [](std::string& b) { b += '\0'; }); },
         "LIBSD.IRX is not the PAL disc's module", 1},
        {"no .text",
         [&](const fs::path& f, auto& table) {
             edit(f / "SDRDRV.IRX",
                  [](std::string& b) { b.replace(b.find(std::string("\0.text\0", 7)) + 1, 5, ".texu"); });
             rehash(table, f, 3);
         },
         "SDRDRV.IRX: no .text section", 3},
        {"not at its address", [](const fs::path&, auto& table) { table[4].loadAddress += 1; },
         "MODHSYN.IRX did not load at its address", 4},
        {"relocation refused",
         [&](const fs::path& f, auto& table) {
             edit(f / "SIO2MAN.IRX", [](std::string& b) {
                 const std::uint32_t shoff = u32(b, 32), shnum = u16(b, 48);
                 for (std::uint32_t i = 0; i < shnum; ++i)
                     if (u32(b, shoff + 40ull * i + 4) == 9) b[u32(b, shoff + 40ull * i + 16) + 12] = 7;
             });
             rehash(table, f, 0);
         },
         "SIO2MAN.IRX did not load at its address", 0},
        {"code beyond RAM",
         [&](const fs::path& f, auto& table) {
             edit(f / "MODSEIN.IRX", [](std::string& b) { b[u32(b, 32) + 80 + 22] = 0x30; });  // .text sh_size
             rehash(table, f, 6);
         },
         "MODSEIN.IRX: cannot read the loaded code", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "MODULES";
        fs::copy(demoModules(), folder);
        // Each case spoils its own copies of folder and table, so neither the shared demo files
        // nor the next case are affected.
        std::vector<IopModuleSpec> table(std::begin(kIopModules), std::end(kIopModules));
        c.spoil(folder, table);
        std::map<std::string, std::string> files;
        std::string error;
        EXPECT_FALSE(liftIopModuleTable(table, folder, files, error, {}));
        std::string expected = c.error;
        if (expected.rfind("cannot read @", 0) == 0) expected = "cannot read " + (folder / "PADMAN.IRX").string();
        EXPECT_EQ(error, expected);
        // A failed lift keeps the texts made so far but adds no registry, so a registry in the map
        // means that every module went through.
        EXPECT_EQ(files.size(), c.textsBefore);
        EXPECT_EQ(files.count("iop_registry.cpp"), 0u);
    }
}

// The lift catches nothing: a log callback that throws ends it after the first module's text.
TEST(IopLift, ThrowingLogEndsTheLift) {
    std::map<std::string, std::string> files;
    std::string error;
    EXPECT_THROW(
        liftIopModules(demoModules(), files, error, [](const std::string&) { throw std::runtime_error("stop"); }),
        std::runtime_error);
    // The module's text is stored before its log line is sent, which is why one text is there
    // although the first call already throws. The error string stays empty, as the failure travels
    // as the exception.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(error.empty());
}

TEST(IopLift, ExportTableScan) {
    const std::uint32_t header[] = {kIopExportTableMagic, 0, 0x0101, 0x6F696473 /* "sdio" */, 0};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        std::vector<std::uint32_t> dataIndices;
    };
    // Builds an image of filler instructions around one table: five header words, the given number
    // of nonzero function addresses and a closing zero. The filler is nonzero, so it cannot pass
    // for the end. nameByte replaces the lowest byte of the name word, which is the first
    // character in little-endian order.
    const auto table = [&](std::size_t before, std::size_t functions, std::size_t after, std::uint32_t nameByte = 's') {
        std::vector<std::uint32_t> w(before, 0x24020001u);
        w.insert(w.end(), std::begin(header), std::end(header));
        w[before + 3] = (w[before + 3] & ~0xFFu) | nameByte;
        for (std::size_t i = 0; i < functions; ++i) w.push_back(0x10000u + 8 * static_cast<std::uint32_t>(i));
        w.push_back(0);
        w.resize(w.size() + after, 0x24020001u);
        return w;
    };
    const auto range = [](std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> r;
        for (std::uint32_t i = from; i <= to; ++i) r.push_back(i);
        return r;
    };
    // With two words in front and four functions, the table runs from index 2 to 2 + 5 + 4 = 11,
    // closing zero included. The name byte is accepted from 0x21 to 0x7E, and the values just
    // outside give no table at all. A header needs at least one word after its five, so one that
    // starts at index 1 of six words is passed over.
    const Case cases[] = {
        {"four functions, closing zero at i + 9", table(2, 4, 3), range(2, 11)},
        {"no function: closing zero at i + 5", table(0, 0, 2), range(0, 5)},
        {"name byte 0x20", table(1, 4, 2, 0x20), {}},
        {"name byte 0x7F", table(1, 4, 2, 0x7F), {}},
        {"name byte 0x21 and 0x7E",
         [&] {
             auto w = table(0, 1, 0, 0x21);
             auto v = table(0, 1, 0, 0x7E);
             w.insert(w.end(), v.begin(), v.end());
             return w;
         }(),
         range(0, 13)},
        {"header among the last five words",
         std::vector<std::uint32_t>{0x24020001u, kIopExportTableMagic, 0, 1, 's', 0},
         {}},
        {"no closing zero: to the end",
         [&] {
             auto w = table(0, 3, 0);
             w.back() = 0x10100u;
             return w;
         }(),
         range(0, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LiftedIopModule module{"M", 0x10000, c.words, {}};
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t i : c.dataIndices) expected.push_back(0x10000 + 4 * i);
        EXPECT_EQ(findIopExportTables(module), expected);
    }
}

// The code section finder over fields that lie outside a cut-short file, and the loader's
// rule for the lowest load address: PT_LOAD headers with no memory size do not count.
TEST(IopLift, CodeSectionFinder) {
    const std::string file = moduleFile(kIopModules[0]);
    const auto find = [](std::string bytes) { return findIrxCodeSection(bytesOf(bytes), bytes.size()); };
    const auto code = find(file);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->address, 0u);
    EXPECT_EQ(code->lowestLoadAddress, 0u);
    EXPECT_EQ(code->size, u32(file, u32(file, 32) + 80 + 20));

    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        bool found;
        std::uint32_t lowest;
    };
    // The ELF header takes 52 bytes and one program header 32, so this is the first byte of the
    // second program header, its type field.
    const std::uint32_t load = 52 + 32;  // the PT_LOAD header follows the module information header
    // Each change damages one field the finder depends on: 45 bytes end in the middle of the
    // program header count at 44, byte 50 is the index of the name table and byte 48 the section
    // count, and the last cut falls inside the .text header just before its size. The answer must
    // be an empty result in each case, not a partly filled one.
    const Case cases[] = {
        {"45 bytes", [](std::string& b) { b.resize(45); }, false, 0},
        {"no program headers", [](std::string& b) { b[44] = 0; }, false, 0},
        {"no PT_LOAD", [&](std::string& b) { b[load] = 0; }, false, 0},
        {"PT_LOAD with no memory size", [&](std::string& b) { b.replace(load + 20, 4, 4, '\0'); }, false, 0},
        {"name table index not below the count", [](std::string& b) { b[50] = b[48]; }, false, 0},
        {"section headers cut off", [](std::string& b) { b.resize(u32(b, 32) + 80 + 20); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = file;
        c.change(bytes);
        const auto found = find(bytes);
        EXPECT_EQ(found.has_value(), c.found);
        if (found && c.found) {
            EXPECT_EQ(found->lowestLoadAddress, c.lowest);
        }
    }

    // An empty PT_LOAD below the image does not lower the image's start, for the loader or here.
    korvo::iop::test::ElfFixture elf;
    const std::uint32_t words = elf.addWords(std::vector<std::uint32_t>(16, 0));
    // The first segment is empty at address 0, the second holds 64 bytes at 0x100. Were the empty
    // one counted, the lowest load address would be 0, and .text would seem to start 0x100 bytes
    // into the image instead of at its beginning.
    elf.segments = {{1, words, 0, 0, 0}, {1, words, 0x100, 64, 64}};
    elf.sections = {{}, {".text", 1, 6, 0x100, words, 64}};
    const std::vector<std::uint8_t> image = elf.bytes();
    const auto placed = findIrxCodeSection(image.data(), image.size());
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->lowestLoadAddress, 0x100u);
    EXPECT_EQ(placed->address, 0x100u);
}
