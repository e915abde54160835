#pragma once
// Small ELF32 little-endian MIPS images built in the tests, well-formed or broken on purpose:
// header, program headers and section headers as plain records, content appended behind them.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::iop::test {

struct FixtureSegment {
    std::uint32_t type = 1, offset = 0, vaddr = 0, filesz = 0, memsz = 0;
};

struct FixtureSection {
    std::string name;
    std::uint32_t type = 1, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, addralign = 4, entsize = 0;
};

struct ElfFixture {
    std::uint8_t elfClass = 1;
    std::uint32_t type = 0xFF80;
    std::uint32_t entry = 0;
    std::vector<FixtureSegment> segments;
    std::vector<FixtureSection> sections;  // index 0 is the null section when any are given
    std::vector<std::uint8_t> content;     // placed at contentOffset in the file

    // Where appended content starts: behind the header and room for 8 program headers.
    static constexpr std::uint32_t kContentOffset = 52 + 8 * 32;

    // Appends bytes (4-byte aligned) and returns their file offset.
    std::uint32_t add(const std::vector<std::uint8_t>& bytes);
    std::uint32_t addWords(const std::vector<std::uint32_t>& words);

    // The file: header, program headers at 52, content, section names, section headers.
    std::vector<std::uint8_t> bytes() const;
};

// A relocation entry's bytes: r_offset, r_info (symbol << 8 | type) and, for RELA, the addend.
std::vector<std::uint32_t> relocation(std::uint32_t offset, std::uint32_t symbol, std::uint32_t type);
std::vector<std::uint32_t> relocationA(std::uint32_t offset, std::uint32_t symbol, std::uint32_t type,
                                       std::int32_t addend);
// A symbol table entry: st_name 0, st_value, st_size 0, st_info 0, st_shndx.
std::vector<std::uint32_t> symbol(std::uint32_t value, std::uint16_t shndx);

void putU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);

}  // namespace korvo::iop::test
