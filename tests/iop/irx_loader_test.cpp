// The IRX loader on small images of ours: every status, the placement rules and every
// relocation rule, one table; and the two file readers.

#include "lift/iop/machine/iop_memory.h"
#include "lift/iop/machine/irx_loader.h"
#include "lift/iop/r3000_ops.h"
#include "tests/iop/elf_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace korvo::iop;
using namespace korvo::iop::test;

namespace {

constexpr std::uint32_t kModInfo = 0x70000080;
// The REGINFO data has one number as a program header type and another as a section type, so the
// two constants are not interchangeable: the first goes into segments, the second into sections.
constexpr std::uint32_t kRegInfoHeader = 0x70000000;
constexpr std::uint32_t kRegInfoSection = 0x70000006;
// The first four are section types, while kAlloc is a section flag. kSymtab and kAlloc share the
// value 2 but go into different fields of a section header.
constexpr std::uint32_t kRel = 9, kRela = 4, kSymtab = 2, kNobits = 8, kAlloc = 2;
constexpr std::uint8_t kFill = 0xAA;  // RAM before the load, so zero-fill shows

// The instruction words that relocations patch: LUI takes a HI16, ADDIU a LO16, JAL a 26-bit index.
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return r3000Word(R3000Op::LUI, 0, rt, imm); }
// The register is both source and target, so the signed low half is added to what the LUI before
// it put there. That sign is why a low half of 0x8000 or more needs a high half one larger.
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t imm) { return r3000Word(R3000Op::ADDIU, rt, rt, imm); }
// The index counts words, not bytes, so expected values in the table shift the address right by 2
// first.
constexpr std::uint32_t jal(std::uint32_t index) { return r3000JumpWord(R3000Op::JAL, index); }

// An IOP module: 16 code words at address 0, bss up to memsz, module information with entry
// 0x10 and the given gp, and a .text section (index 1) with an optional relocation section.
struct ModuleParts {
    // A row may give fewer words than 16. Whatever lies between the end of the code and memsz is
    // then zero-filled by the load.
    std::vector<std::uint32_t> code = std::vector<std::uint32_t>(16, 0);
    // Not a multiple of 0x100 on purpose of the table: the expected image size is 0x200, while the
    // zero-fill still ends at 0x180. Loaded at 0x10D00, the word at 0x10E7C reads 0 and the one at
    // 0x10E80 keeps the fill.
    std::uint32_t memsz = 0x180;
    // Relative to the image like the entry: a load at 0x10D00 gives 0x10D00 + 0x7FF0 = 0x18CF0. A
    // value of 0 makes the loader look for gp elsewhere, as the regInfo rows show.
    std::uint32_t gp = 0x7FF0;
    std::uint32_t type = 0xFF80;
    std::vector<std::uint32_t> relocations;  // REL entries against .text
};

// Callers build on the order used here: segments[1] is the code, section 1 is .text, and a
// relocation section, if there is one, is the last section. A change of that order breaks the
// helpers that edit sections.back() or append a section with a fixed index.
ElfFixture iopModule(const ModuleParts& parts) {
    ElfFixture elf;
    elf.type = parts.type;
    const std::uint32_t info = elf.addWords({0xFFFFFFFFu, 0x10, parts.gp});
    const std::uint32_t code = elf.addWords(parts.code);
    const auto codeSize = static_cast<std::uint32_t>(4 * parts.code.size());
    // The file size covers only the code words and the memory size is parts.memsz, so the
    // difference between them is the bss.
    elf.segments = {{kModInfo, info, 0, 12, 12}, {1, code, 0, codeSize, parts.memsz}};
    elf.sections = {{}, {".text", 1, kAlloc | 4, 0, code, codeSize}};
    if (!parts.relocations.empty()) {
        const std::uint32_t rel = elf.addWords(parts.relocations);
        // The link field is 0, so there is no symbol table and the entries use symbol 0, which
        // stands for the load base. The info field 1 names .text as the section to patch.
        elf.sections.push_back(
            {".rel.text", kRel, 0, 0, rel, static_cast<std::uint32_t>(4 * parts.relocations.size()), 0, 1, 4, 8});
    }
    return elf;
}

// Each relocation or symbol helper yields the words of one table entry, so joining them in order
// gives the raw table: 2 words for a REL entry, 3 for a RELA entry and 4 for a symbol.
std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<std::uint8_t> bytesOf(const ElfFixture& elf) { return elf.bytes(); }

// An executable (e_type 2) with one segment of 0x100 bytes at vaddr and entry vaddr + 0x10.
std::vector<std::uint8_t> executableAt(std::uint32_t vaddr) {
    // The table uses this to show that the linked address decides the placement. Linked at 0x8000,
    // the image goes to the load address 0x20000 and the end moves to 0x20100. Linked at 0x10000,
    // it stays at 0x10000 and the end address remains the 0x30000 passed in.
    ElfFixture elf;
    elf.type = 2;
    elf.entry = vaddr + 0x10;
    const std::uint32_t code = elf.add(std::vector<std::uint8_t>(0x100, 0x11));
    elf.segments = {{1, code, vaddr, 0x100, 0x100}};
    return elf.bytes();
}

// A module whose only content is sections: .text (sh_addr 0, alignment 1), .data (sh_addr 0,
// alignment `dataAlign`), .bss (NOBITS, sh_addr 0, alignment 4) and .pad (sh_addr 0xF0) that
// sets the span to 0x100 bytes.
std::vector<std::uint8_t> sectionsOnly(std::uint32_t dataAlign, std::uint32_t bssSize = 8) {
    // No segments are added, so the loader has to place the sections itself. Those with address 0
    // are packed one after another, each rounded up to its alignment.
    ElfFixture elf;
    elf.type = 1;
    const std::uint32_t text = elf.addWords({0x11111111u, 0x22222222u, 0x33333333u});
    const std::uint32_t data = elf.addWords({0x44444444u, 0x55555555u});
    const std::uint32_t pad = elf.addWords({0x66666666u});
    // With alignment 16, .text takes 0x0 to 0xC, .data 0x10 to 0x18 and .bss 0x18 to 0x20; the gap
    // at 0xC keeps the RAM fill. With alignment 1, .data starts at 0xC and .bss at 0x14. An
    // alignment of 12 is no power of two and is refused, as is a .bss of 0x100 bytes, which would
    // end at 0x118, past the span.
    elf.sections = {{},
                    {".text", 1, kAlloc, 0, text, 12, 0, 0, 1},
                    {".data", 1, kAlloc, 0, data, 8, 0, 0, dataAlign},
                    {".bss", kNobits, kAlloc, 0, 0, bssSize, 0, 0, 4},
                    {".pad", 1, kAlloc, 0xF0, pad, 4, 0, 0, 4}};
    return elf.bytes();
}

// Module information with gp 0, and a REGINFO header, a REGINFO section, both or neither.
std::vector<std::uint8_t> regInfo(bool header, bool section) {
    // The zero gp in the module information is needed here, because a nonzero one would be taken
    // and the REGINFO data would not show in the result.
    ElfFixture elf = iopModule({.gp = 0, .relocations = {}});
    // The last of the six words is the gp value. The two copies differ, 0x100 and 0x200, so the
    // result tells which was used: with both present, the header wins and a load at 0x10000 gives
    // 0x10100.
    const std::uint32_t regs = elf.addWords({0, 0, 0, 0, 0, 0x100});
    const std::uint32_t regs2 = elf.addWords({0, 0, 0, 0, 0, 0x200});
    if (header) elf.segments.push_back({kRegInfoHeader, regs, 0, 24, 24});
    if (section) elf.sections.push_back({".reginfo", kRegInfoSection, kAlloc, 0, regs2, 24});
    return elf.bytes();
}

// A relocatable image (e_type 1) with symbols of value 0x10 and 0x8000 (st_shndx 0, so taken
// as is) and REL entries against .text: two HI16 words of symbol 1 share one LO16 whose low
// half crosses 0x8000, and a HI16/LO16 pair of symbol 2 lies between them.
std::vector<std::uint8_t> hiLoCarry() {
    ElfFixture elf;
    elf.type = 1;
    // Symbol 1 gives 0x10000 + 0x7FF0 + 0x10 = 0x18000. The low half 0x8000 counts as negative, so
    // both LUI words must become 2. Symbol 2 gives 0x50000 + 0x10 + 0x8000 = 0x58010, hence 6 and
    // 0x8010.
    const std::uint32_t code =
        elf.addWords({lui(2, 0x1), lui(3, 0x1), addiu(2, 0x7FF0), lui(4, 0x5), addiu(4, 0x10), 0});
    elf.segments = {{1, code, 0, 24, 24}};
    const std::uint32_t symbols = elf.addWords(join({symbol(0, 0), symbol(0x10, 0), symbol(0x8000, 0)}));
    // The order of the entries is the point of this case. A HI16 cannot be settled before its LO16
    // is known, so the loader must hold several at once and match them by symbol: the LO16 at 16
    // settles only the word at 12, and the one at 8 settles those at 0 and 4.
    const std::uint32_t rel = elf.addWords(join(
        {relocation(0, 1, 5), relocation(12, 2, 5), relocation(4, 1, 5), relocation(16, 2, 6), relocation(8, 1, 6)}));
    // In .rel.text, link 2 is the index of .symtab and info 1 that of .text. Inserting a section
    // before them means changing both numbers.
    elf.sections = {{},
                    {".text", 1, kAlloc | 4, 0, code, 24},
                    {".symtab", kSymtab, 0, 0, symbols, 48, 0, 0, 4, 16},
                    {".rel.text", kRel, 0, 0, rel, 40, 2, 1, 4, 8}};
    return elf.bytes();
}

// RELA entries against .text of an IOP module, with a symbol table: symbol 1 lies in .text
// at 0x40 (moved with the image), symbol 2 has no section (taken as is) and symbol 3 is
// absolute (SHN_ABS: not moved either).
std::vector<std::uint8_t> relaWithSymbols() {
    // The words 0x11111111 and 0x22222222 are there to be overwritten: a RELA entry carries its
    // own addend, so the old contents of a patched data word must not be added in.
    ElfFixture elf = iopModule(
        {.code = {0x11111111u, jal(0x0), lui(2, 0x0), addiu(2, 0x0), 0x22222222u, 0, 0, 0}, .relocations = {}});
    const std::uint32_t symbols =
        elf.addWords(join({symbol(0, 0), symbol(0x40, 1), symbol(0x1234, 0), symbol(0x2000, 0xFFF1)}));
    // At load address 0x10D00, symbol 1 is 0x10D40. The first entry gives 0x10D44, and the
    // HI16/LO16 pair gives 0x10D40 + 0x7FF0 = 0x18D30, split into 2 and 0x8D30. Symbol 2 gives
    // 0x1234 + 1 = 0x1235, symbol 0 stands for the base and gives 0x10D20, and symbol 3 gives
    // 0x2000 + 4 = 0x2004.
    const std::uint32_t rela = elf.addWords(join(
        {relocationA(0, 1, 2, 4), relocationA(4, 1, 4, 8), relocationA(8, 1, 5, 0x7FF0), relocationA(12, 1, 6, 0x7FF0),
         relocationA(16, 2, 3, 1), relocationA(20, 0, 2, 0x20), relocationA(24, 3, 2, 4)}));
    elf.sections.push_back({".symtab", kSymtab, 0, 0, symbols, 64, 0, 0, 4, 16});
    elf.sections.push_back({".rela.text", kRela, 0, 0, rela, 84, 2, 1, 4, 12});
    return elf.bytes();
}

// A relocation section whose target is not loaded (debug data): it must patch nothing.
std::vector<std::uint8_t> debugRelocation() {
    ElfFixture elf = iopModule({.code = std::vector<std::uint32_t>(16, 0x1000u), .relocations = {}});
    const std::uint32_t debug = elf.addWords({0, 0, 0, 0});
    // Without the alloc flag the section is not loaded. It gets index 2, right after .text, and
    // the relocation section below names that index as its target.
    elf.sections.push_back({".pdr", 1, 0, 0, debug, 16});
    // Offset 4 also falls on the second code word. If the entry were wrongly applied to the image,
    // that word would read 0x11000 instead of 0x1000.
    const std::uint32_t rel = elf.addWords(relocation(4, 0, 2));
    elf.sections.push_back({".rel.pdr", kRel, 0, 0, rel, 8, 0, 2, 4, 8});
    return elf.bytes();
}

// A relocation section that lies partly outside the file.
std::vector<std::uint8_t> relocationsOutsideFile() {
    ElfFixture elf = iopModule({.relocations = relocation(0, 0, 2)});
    // The one real entry still lies inside the file, yet the row expects its word to stay 0: the
    // section is dropped as a whole, the load succeeds and relocated turns false.
    elf.sections.back().size = 0x10000;
    return elf.bytes();
}

// A relocation section whose target section index is not valid: skipped.
std::vector<std::uint8_t> relocationsOfNoSection() {
    ElfFixture elf = iopModule({.relocations = relocation(0, 0, 2)});
    // The image has only three sections. Unlike a table outside the file, this leaves relocated
    // true.
    elf.sections.back().info = 40;
    return elf.bytes();
}

// What one load is given and what it must leave behind. In the refused rows base, imageSize, entry
// and gp are 0.
struct Row {
    const char* name;
    // A function rather than finished bytes, so each image is built only when the test reaches its
    // row.
    std::function<std::vector<std::uint8_t>()> image;
    // Placement goes up to the next multiple of 0x100: 0x10D00 is used as it is, while 0x10D01
    // leads to base 0x10E00.
    std::uint32_t loadAddress;
    // In these rows 0 means loaded, 1 goes with the wrong file class, 2 with an image that does
    // not fit below the limit, and 3 with a file that is cut short or has sections that cannot be
    // placed.
    std::uint8_t status;
    // An image may not reach 0x100000: 0x1000 bytes at 0xFF000 are refused, at 0xFE000 accepted.
    // The endAddress is where the next module may go; most refused rows leave it at the load
    // address, but the two refused section layouts have already moved it.
    std::uint32_t base, imageSize, entry, gp, endAddress;
    // False when some relocation could not be applied, which does not make the load fail. Refused
    // rows expect true, so status has to be checked first.
    bool relocated;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;  // RAM words after the load
};

// One row per case, laid out as a table reads.
// clang-format off
const std::vector<Row>& rows() {
    // The two rows near the end of RAM mark the limit for a patched word. Offset 0x1EFFFC from
    // base 0x10000 is 0x1FFFFC, the last whole word of 2 MiB, and is patched although it lies
    // outside the image. One byte further is skipped, and the entry after it is still applied.
    static const std::vector<Row> table = {
        {"51 bytes", [] { auto b = bytesOf(iopModule({})); b.resize(51); return b; },
         0x10D00, 3, 0, 0, 0, 0, 0x10D00, true, {}},
        {"class 2", [] { ElfFixture e = iopModule({}); e.elfClass = 2; return e.bytes(); },
         0x10D00, 1, 0, 0, 0, 0, 0x10D00, true, {}},
        {"module at its address", [] { return bytesOf(iopModule({})); },
         0x10D00, 0, 0x10D00, 0x200, 0x10D10, 0x18CF0, 0x10F00, true, {{0x10D40, 0}, {0x10E7C, 0}, {0x10E80, 0xAAAAAAAAu}}},
        {"module one byte above", [] { return bytesOf(iopModule({})); },
         0x10D01, 0, 0x10E00, 0x200, 0x10E10, 0x18DF0, 0x11000, true, {}},
        {"executable at 0x8000", [] { return executableAt(0x8000); },
         0x20000, 0, 0x20000, 0x100, 0x20010, 0, 0x20100, true, {{0x20000, 0x11111111u}}},
        {"executable at 0x10000", [] { return executableAt(0x10000); },
         0x30000, 0, 0x10000, 0x100, 0x10010, 0, 0x30000, true, {{0x10000, 0x11111111u}}},
        {"image ending at 0x100000", [] { return bytesOf(iopModule({.memsz = 0x1000, .relocations = {}})); },
         0xFF000, 2, 0, 0, 0, 0, 0xFF000, true, {}},
        {"image ending below 0x100000", [] { return bytesOf(iopModule({.memsz = 0x1000, .relocations = {}})); },
         0xFE000, 0, 0xFE000, 0x1000, 0xFE010, 0x105FF0, 0xFF000, true, {}},
        {"nothing allocated", [] { ElfFixture e; e.entry = 8; e.sections = {{}}; return e.bytes(); },
         0x40000, 0, 0x40000, 0x1000, 0x40008, 0, 0x41000, true, {}},
        {"segment wrapping past 4 GiB",
         [] {
             ElfFixture e = iopModule({});
             // The memory range runs from 0xFFFFFF00 to 0x100 past 4 GiB. A 32-bit sum would wrap
             // to 0x100 and look harmless, so the loader has to notice it before it writes: the
             // fill at 0x10D00 must survive. The file size is 0, so the borrowed offset supplies
             // no bytes.
             e.segments.push_back({1, e.segments[1].offset, 0xFFFFFF00u, 0, 0x200});
             return e.bytes();
         },
         0x10D00, 2, 0, 0, 0, 0, 0x10D00, true, {{0x10D00, 0xAAAAAAAAu}}},
        {"sections only, alignments 1 4 16", [] { return sectionsOnly(16); },
         0x50000, 0, 0x50000, 0x100, 0x50000, 0, 0x50100, true,
         {{0x50000, 0x11111111u}, {0x50008, 0x33333333u}, {0x5000C, 0xAAAAAAAAu}, {0x50010, 0x44444444u},
          {0x50018, 0}, {0x5001C, 0}, {0x50020, 0xAAAAAAAAu}, {0x500F0, 0x66666666u}}},
        {"sections only, data alignment 1", [] { return sectionsOnly(1); },
         0x50000, 0, 0x50000, 0x100, 0x50000, 0, 0x50100, true,
         {{0x5000C, 0x44444444u}, {0x50014, 0}, {0x50018, 0}, {0x5001C, 0xAAAAAAAAu}}},
        {"sections only, alignment 12", [] { return sectionsOnly(12); },
         0x50000, 3, 0, 0, 0, 0, 0x50100, true, {}},
        {"sections only, bss beyond the span", [] { return sectionsOnly(16, 0x100); },
         0x50000, 3, 0, 0, 0, 0, 0x50100, true, {}},
        {"HI16 pairs: a carrying low half shared, another symbol between", hiLoCarry,
         0x60000, 0, 0x60000, 0x100, 0x60000, 0, 0x60100, true,
         {{0x60000, lui(2, 0x2)}, {0x60004, lui(3, 0x2)}, {0x60008, addiu(2, 0x8000)}, {0x6000C, lui(4, 0x6)},
          {0x60010, addiu(4, 0x8010)}}},
        {"HI16 without LO16",
         [] { return bytesOf(iopModule({.code = {lui(2, 0x1)}, .relocations = relocation(0, 0, 5)})); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, false, {{0x10000, lui(2, 0x1)}}},
        {"REL types 0 2 3 4 and a HI16/LO16 pair",
         [] {
             // Type 0 leaves 0x100 alone and types 2 and 3 add the base 0x2F300. The jump index
             // grows by 0x2F300 >> 2. For the pair, 0x8010 counts as -0x7FF0, so the sum is
             // 0x27310: the low half becomes 0x7310 and the high half stays 2 without a carry.
             return bytesOf(iopModule({.code = {0x100, jal(0x10), lui(2, 0x0), addiu(2, 0x8010), 0x200, 0x300},
                                       .relocations = join({relocation(0, 0, 0), relocation(4, 0, 4), relocation(8, 0, 5),
                                                            relocation(12, 0, 6), relocation(16, 0, 2),
                                                            relocation(20, 0, 3)})}));
         },
         0x2F300, 0, 0x2F300, 0x200, 0x2F310, 0x372F0, 0x2F500, true,
         {{0x2F300, 0x100}, {0x2F304, jal(0x10) + (0x2F300 >> 2)}, {0x2F308, lui(2, 0x2)},
          {0x2F30C, addiu(2, 0x7310)}, {0x2F310, 0x2F500}, {0x2F314, 0x2F600}}},
        {"RELA with a symbol table", relaWithSymbols,
         0x10D00, 0, 0x10D00, 0x200, 0x10D10, 0x18CF0, 0x10F00, true,
         {{0x10D00, 0x10D44}, {0x10D04, jal(0x0) | (0x10D48 >> 2)}, {0x10D08, lui(2, 0x2)},
          {0x10D0C, addiu(2, 0x8D30)}, {0x10D10, 0x1235}, {0x10D14, 0x10D20}, {0x10D18, 0x2004}}},
        {"relocation at 0x1FFFFC",
         [] { return bytesOf(iopModule({.relocations = join({relocation(0x1EFFFC, 0, 2), relocation(0, 0, 2)})})); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, true,
         {{0x1FFFFC, 0xAAAAAAAAu + 0x10000}, {0x10000, 0x10000}}},
        {"relocation at 0x1FFFFD",
         [] { return bytesOf(iopModule({.relocations = join({relocation(0x1EFFFD, 0, 2), relocation(0, 0, 2)})})); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, false,
         {{0x1FFFFC, 0xAAAAAAAAu}, {0x10000, 0x10000}}},
        {"relocation type 7",
         [] { return bytesOf(iopModule({.relocations = join({relocation(0, 0, 7), relocation(4, 0, 2)})})); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, false, {{0x10000, 0}, {0x10004, 0x10000}}},
        {"relocations outside the file", relocationsOutsideFile,
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, false, {{0x10000, 0}}},
        {"relocations of no valid section", relocationsOfNoSection,
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, true, {{0x10000, 0}}},
        {"relocations of a debug section", debugRelocation,
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x17FF0, 0x10200, true, {{0x10004, 0x1000}}},
        {"gp from a REGINFO header", [] { return regInfo(true, true); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x10100, 0x10200, true, {}},
        {"gp from a REGINFO section", [] { return regInfo(false, true); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0x10200, 0x10200, true, {}},
        {"no gp anywhere", [] { return regInfo(false, false); },
         0x10000, 0, 0x10000, 0x200, 0x10010, 0, 0x10200, true, {}},
    };
    return table;
}
// clang-format on

TEST(IrxLoader, FixtureTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint8_t> image = row.image();
        // Fresh memory for every row, so nothing a previous image wrote can satisfy a check of
        // this one.
        IopMemory memory;
        std::fill(memory.ram.begin(), memory.ram.end(), kFill);
        const IrxLoadResult r = loadIrxModule(image.data(), image.size(), memory, row.loadAddress);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.base, row.base);
        EXPECT_EQ(r.imageSize, row.imageSize);
        EXPECT_EQ(r.entry, row.entry);
        EXPECT_EQ(r.gp, row.gp);
        EXPECT_EQ(r.endAddress, row.endAddress);
        EXPECT_EQ(r.relocated, row.relocated);
        // These reads come after the load, so a row can also name words that must still hold the
        // fill.
        for (const auto& [address, value] : row.words) EXPECT_EQ(memory.read32(address), value) << std::hex << address;
    }
}

// Hands out the bytes of one file and records how many each read asked for.
struct FakeReader : IrxReader {
    std::vector<std::uint8_t> file;
    std::vector<std::size_t> reads;
    // Takes no offset, so every read starts at byte 0 and a longer read repeats the shorter one. A
    // request beyond the file gets the bytes there are, then zeros, and reports failure.
    bool read(std::uint32_t, void* buffer, std::size_t size) override {
        reads.push_back(size);
        std::memset(buffer, 0, size);
        std::memcpy(buffer, file.data(), std::min(size, file.size()));
        return size <= file.size();
    }
};

TEST(IrxLoader, ReadIrxFileReadsWhatTheTablesNeed) {
    FakeReader reader;
    reader.file = bytesOf(iopModule({.relocations = relocation(0, 0, 2)}));
    const std::size_t whole = reader.file.size();
    // The length is noted before the padding, so the size check below fails if the reader takes
    // the whole file instead of what the tables cover.
    reader.file.resize(whole + 100, 0xEE);  // trailing bytes nobody needs
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(readIrxFile(reader, 7, bytes));
    EXPECT_EQ(bytes.size(), whole);
    // 52 bytes is the size of a 32-bit ELF header; nothing else can be located before it is read.
    EXPECT_EQ(reader.reads.front(), 52u);

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case refused[] = {
        {"bad header", [](auto& f) { f[4] = 2; }},
        {"tables above 64 MiB", [](auto& f) { putU32(f, 32, 0x4000000); }},
        {"section above 64 MiB",
         [](auto& f) {
             // Reads the section table offset from the ELF header. Three bytes are enough because
             // the fixture is far smaller than 16 MiB.
             const std::uint32_t shoff = f[32] | f[33] << 8 | f[34] << 16;
             // Section headers are 40 bytes long and the size field is at 20, so this changes the
             // size of section 1, .text.
             putU32(f, shoff + 40 + 20, 0x4000000);
         }},
        {"file shorter than its sections", [whole](auto& f) { f.resize(whole - 1); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        FakeReader spoiled;
        // Built anew for each case, so the damage of one case does not carry over. It is the same
        // recipe as above, which is why the captured length also fits here.
        spoiled.file = bytesOf(iopModule({.relocations = relocation(0, 0, 2)}));
        c.spoil(spoiled.file);
        EXPECT_FALSE(readIrxFile(spoiled, 7, bytes));
    }
}

// Files by name; every handle that open gives out must come back through close.
struct FakeHost : IrxFileHost {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::map<std::string, std::string> renames;
    // Number of handles given out and not yet returned; open raises it and close lowers it.
    int open_ = 0;
    bool shortRead = false;
    std::string mapPath(std::string_view path) override {
        auto it = renames.find(std::string(path));
        return it == renames.end() ? std::string() : it->second;
    }
    void* open(std::string_view path) override {
        auto it = files.find(std::string(path));
        if (it == files.end()) return nullptr;
        ++open_;
        // The handle is the address of the vector inside the map. Map elements do not move when
        // others are added, so fileSize and readAt can cast it back.
        return &it->second;
    }
    bool fileSize(void* handle, std::uint64_t& size) override {
        size = static_cast<std::vector<std::uint8_t>*>(handle)->size();
        return true;
    }
    // A short read still returns true and shows only in count, so the caller must compare count
    // with the length it asked for. The offset must not lie past the end, since the unsigned
    // subtraction would wrap.
    bool readAt(void* handle, std::uint64_t offset, void* buffer, std::size_t length, std::uint64_t& count) override {
        const auto& file = *static_cast<std::vector<std::uint8_t>*>(handle);
        count = std::min<std::uint64_t>(length, file.size() - offset) - (shortRead ? 1 : 0);
        std::memcpy(buffer, file.data() + offset, count);
        return true;
    }
    void close(void*) override { --open_; }
};

TEST(IrxLoader, ReadHostFile) {
    FakeHost host;
    host.files["cdrom0:/MODULES/A.IRX"] = {1, 2, 3};
    host.files["empty"] = {};
    // The file is stored only under its full path, so reading "A.IRX" works only if the name goes
    // through mapPath first.
    host.renames["A.IRX"] = "cdrom0:/MODULES/A.IRX";
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(readHostFile(host, "A.IRX", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    // Opening this one succeeds and the refusal comes from its size, so this is a failure path
    // that still has a handle to close.
    EXPECT_FALSE(readHostFile(host, "empty", bytes));
    EXPECT_FALSE(readHostFile(host, "missing", bytes));
    // Stays set from here on, so any check that expects a successful read belongs above this line.
    host.shortRead = true;
    EXPECT_FALSE(readHostFile(host, "A.IRX", bytes));
    // Checked once at the end, so it covers the good read and all the failed ones together.
    EXPECT_EQ(host.open_, 0);
}

}  // namespace
