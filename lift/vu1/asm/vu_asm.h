#pragma once
// A small VU assembler: encodes upper and lower instruction words by mnemonic, and lays
// instruction pairs out in a micro-memory image with labels for branch targets. Used by the
// tests and by the demo disc generator; it shares no code with the lifter's decoder, so each
// checks the other.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::vuasm {

// Lane masks in the dest order of the instruction words.
constexpr std::uint32_t kX = 8, kY = 4, kZ = 2, kW = 1, kXy = 12, kXyz = 14, kXyzw = 15;

// Flag bits of the upper word.
constexpr std::uint32_t kIBit = 1u << 31;  // the lower word is an immediate float
constexpr std::uint32_t kEBit = 1u << 30;  // the program ends after the next pair
constexpr std::uint32_t kMBit = 1u << 29;
constexpr std::uint32_t kDBit = 1u << 28;
constexpr std::uint32_t kTBit = 1u << 27;

struct UpperFields {
    std::uint32_t dest = 0;
    std::uint32_t ft = 0;
    std::uint32_t fs = 0;
    std::uint32_t fd = 0;
    std::uint32_t flags = 0;  // kIBit, kEBit, kDBit, kTBit, ...
};

struct LowerFields {
    std::uint32_t dest = 0;
    std::uint32_t it = 0;  // also ft of the VF forms
    std::uint32_t is = 0;  // also fs of the VF forms
    std::uint32_t id = 0;
    std::int32_t imm = 0;  // the form's immediate: 11-bit offset, 15-, 12-, 24- or 5-bit value
    std::uint32_t fsf = 0;
    std::uint32_t ftf = 0;
};

// Throw std::invalid_argument for an unknown mnemonic.
std::uint32_t upper(std::string_view mnemonic, const UpperFields& fields = {});
std::uint32_t lower(std::string_view mnemonic, const LowerFields& fields = {});
// A lower special word by its special-op number, including ones without a mnemonic.
std::uint32_t lowerSpecial(std::uint32_t specialOp, const LowerFields& fields = {});
// An upper special word by its special-op number.
std::uint32_t upperSpecial(std::uint32_t specialOp, const UpperFields& fields = {});

std::uint32_t floatBits(float value);

// Lays pairs out in an image. Branches name a label; resolve() fills in their offsets.
struct VuAssembler {
    std::vector<std::uint8_t> image;
    std::uint32_t pc = 0;
    std::map<std::string, std::uint32_t> labels;

    explicit VuAssembler(std::size_t size = 16384) : image(size, 0) {}

    void org(std::uint32_t address) { pc = address; }
    void label(const std::string& name);            // at pc; throws on a second definition
    std::uint32_t emit(std::uint32_t lowerWord, std::uint32_t upperWord);  // returns the pair's pc
    // A branch pair to a label: lowerWord carries everything but the offset.
    std::uint32_t branch(std::uint32_t lowerWord, const std::string& target, std::uint32_t upperWord);
    // IADDIU or ISUBIU whose immediate is a label's pair address (address / 8).
    std::uint32_t pairAddress(std::uint32_t lowerWord, const std::string& target, std::uint32_t upperWord);
    void resolve();                                  // throws on an unknown label or a far target
    std::uint32_t address(const std::string& name) const;

    struct Fixup {
        std::uint32_t pc;
        std::string target;
        bool pairAddress;  // false: an 11-bit branch offset
    };
    std::vector<Fixup> fixups;  // branches waiting for resolve()
};

// Little-endian word access to an image.
void putWord(std::vector<std::uint8_t>& image, std::uint32_t address, std::uint32_t word);
std::uint32_t getWord(const std::vector<std::uint8_t>& image, std::uint32_t address);

}  // namespace korvo::vuasm
