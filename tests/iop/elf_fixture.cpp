/*
 * Builds an ELF image in memory from plain records. Callers first append payloads with add or
 * addWords and put the returned file offsets into their segment and section records, then bytes()
 * serialises everything. Record values are written unchecked, so inconsistent ones reach the image
 * as given. The relocation and symbol helpers return words that addWords can store as table
 * entries.
 */
#include "tests/iop/elf_fixture.h"

#include "demo/little_endian.h"

namespace korvo::iop::test {

void putU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) { demo::putLe16(bytes, at, value); }

void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) { demo::putLe32(bytes, at, value); }

std::uint32_t ElfFixture::add(const std::vector<std::uint8_t>& bytes) {
    while (content.size() % 4 != 0) content.push_back(0);
    // Taken after the padding and before the insert: with 5 bytes already held, content grows to 8
    // and the result is 308 + 8 = 316.
    const auto at = static_cast<std::uint32_t>(kContentOffset + content.size());
    content.insert(content.end(), bytes.begin(), bytes.end());
    return at;
}

std::uint32_t ElfFixture::addWords(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < words.size(); ++i) putU32(bytes, 4 * i, words[i]);
    return add(bytes);
}

std::vector<std::uint8_t> ElfFixture::bytes() const {
    // The header area has a fixed size, so offsets from add stay right however many segments are
    // used, up to the 8 that fit.
    std::vector<std::uint8_t> out(kContentOffset, 0);
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = elfClass;
    out[5] = 1;
    out[6] = 1;
    putU16(out, 16, type);
    putU16(out, 18, 8);
    putU32(out, 20, 1);
    putU32(out, 24, entry);
    putU32(out, 28, segments.empty() ? 0 : 52);
    putU16(out, 40, 52);
    putU16(out, 42, 32);
    putU16(out, 44, static_cast<std::uint32_t>(segments.size()));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const FixtureSegment& s = segments[i];
        const std::size_t at = 52 + 32 * i;
        putU32(out, at, s.type);
        putU32(out, at + 4, s.offset);
        putU32(out, at + 8, s.vaddr);
        putU32(out, at + 12, s.vaddr);
        putU32(out, at + 16, s.filesz);
        putU32(out, at + 20, s.memsz);
    }
    out.insert(out.end(), content.begin(), content.end());
    if (sections.empty()) return out;

    // The leading zero byte makes offset 0 the empty name, which the name table's own header uses.
    // Sections "" and ".text" get offsets 1 and 2.
    std::string names(1, '\0');
    std::vector<std::uint32_t> nameOffsets;
    for (const FixtureSection& s : sections) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += s.name;
        names.push_back('\0');
    }
    const auto namesAt = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4 != 0) out.push_back(0);
    const auto shoff = static_cast<std::uint32_t>(out.size());
    // One header more than the caller's sections, for the name table; the zero fill supplies its
    // unwritten fields.
    out.resize(shoff + 40 * (sections.size() + 1), 0);
    putU32(out, 32, shoff);
    putU16(out, 46, 40);
    putU16(out, 48, static_cast<std::uint32_t>(sections.size() + 1));
    putU16(out, 50, static_cast<std::uint32_t>(sections.size()));  // the name table comes last
    for (std::size_t i = 0; i < sections.size(); ++i) {
        demo::putElf32SectionHeader(out, shoff + 40 * i, nameOffsets[i], sections[i]);
    }
    const std::size_t at = shoff + 40 * sections.size();
    putU32(out, at, 0);
    putU32(out, at + 4, 3);  // SHT_STRTAB
    putU32(out, at + 16, namesAt);
    putU32(out, at + 20, static_cast<std::uint32_t>(names.size()));
    return out;
}

std::vector<std::uint32_t> relocation(std::uint32_t offset, std::uint32_t symbol, std::uint32_t type) {
    // The type must stay below 256 or it runs into the symbol index: symbol 5 with type 4 gives
    // 0x504.
    return {offset, symbol << 8 | type};
}

std::vector<std::uint32_t> relocationA(std::uint32_t offset, std::uint32_t symbol, std::uint32_t type,
                                       std::int32_t addend) {
    return {offset, symbol << 8 | type, static_cast<std::uint32_t>(addend)};
}

std::vector<std::uint32_t> symbol(std::uint32_t value, std::uint16_t shndx) {
    // The section index fills the upper half of the last word, leaving the info and other bytes
    // zero.
    return {0, value, 0, std::uint32_t{shndx} << 16};
}

}  // namespace korvo::iop::test
