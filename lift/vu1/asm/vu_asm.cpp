/*
 * Turns mnemonics and operand fields into 32-bit VU instruction words and lays lower/upper pairs
 * out in a byte image. A name map gives each mnemonic a code, which upper() or lower() packs with
 * range-checked fields. VuAssembler writes pairs at pc; a reference to a label goes in with its
 * immediate bits zero and a fixup recorded. resolve() must run after the last label is defined,
 * because it ORs the final values into those zeroed bits.
 */
#include "lift/vu1/asm/vu_asm.h"

#include <bit>
#include <stdexcept>

namespace korvo::vuasm {

namespace {

// These tables spell the encodings apart from the lifter's vu_ops.def on purpose: each checks the other.
constexpr std::uint32_t kSpecialCode = 0x100;  // marks a special-op number in the upper name map

// Codes below kSpecialCode go straight into bits 5..0 of the word; the others carry a special-op
// number that upperSpecial() spreads out.
const std::map<std::string, std::uint32_t, std::less<>>& upperNames() {
    static const std::map<std::string, std::uint32_t, std::less<>> names = [] {
        std::map<std::string, std::uint32_t, std::less<>> m;
        const std::string lanes = "xyzw";
        const std::pair<const char*, std::uint32_t> broadcast[] = {{"ADD", 0x00},  {"SUB", 0x04}, {"MADD", 0x08},
                                                                   {"MSUB", 0x0c}, {"MAX", 0x10}, {"MINI", 0x14},
                                                                   {"MUL", 0x18}};
        // The lane number is added to the family's base, x first: ADDz is 0x00 + 2 = 0x02 and MULw
        // is 0x18 + 3 = 0x1b.
        for (const auto& [family, base] : broadcast)
            for (std::uint32_t lane = 0; lane < 4; ++lane) m[family + lanes.substr(lane, 1)] = base + lane;
        const std::pair<const char*, std::uint32_t> others[] = {
            {"MULq", 0x1c},  {"MAXi", 0x1d},  {"MULi", 0x1e}, {"MINIi", 0x1f}, {"ADDq", 0x20},   {"MADDq", 0x21},
            {"ADDi", 0x22},  {"MADDi", 0x23}, {"SUBq", 0x24}, {"MSUBq", 0x25}, {"SUBi", 0x26},   {"MSUBi", 0x27},
            {"ADD", 0x28},   {"MADD", 0x29},  {"MUL", 0x2a},  {"MAX", 0x2b},   {"SUB", 0x2c},    {"MSUB", 0x2d},
            {"OPMSUB", 0x2e}, {"MINI", 0x2f}};
        // These have to be in the map before the accumulator loop, which copies their numbers:
        // MULAq takes 0x1c from MULq and becomes 0x11c.
        for (const auto& [name, op] : others) m[name] = op;
        // The accumulator forms are special words whose number is the op of the same form
        // writing a register: ADDAx is special 0x00 like ADDx, MADDAq 0x21 like MADDq.
        for (const std::string family : {"ADD", "SUB", "MADD", "MSUB", "MUL"})
            for (const std::string suffix : {"x", "y", "z", "w", "q", "i", ""})
                if (const auto found = m.find(family + suffix); found != m.end())
                    m[family + "A" + suffix] = kSpecialCode | found->second;
        m["OPMULA"] = kSpecialCode | 0x2e;
        const std::pair<const char*, std::uint32_t> specials[] = {
            {"ITOF0", 0x10}, {"ITOF4", 0x11}, {"ITOF12", 0x12}, {"ITOF15", 0x13}, {"FTOI0", 0x14}, {"FTOI4", 0x15},
            {"FTOI12", 0x16}, {"FTOI15", 0x17}, {"ABS", 0x1d},  {"CLIP", 0x1f},   {"NOP", 0x2f}};
        // These numbers are ones that MAX and MINI forms hold among the plain ops. Those families
        // have no accumulator form, so no number is given out twice.
        for (const auto& [name, number] : specials) m[name] = kSpecialCode | number;
        return m;
    }();
    return names;
}

enum class Form { standard, imm15, imm12, imm24, alu, aluImm5, special, nop };

struct LowerName {
    Form form;
    // The form decides where this goes: IADD and MOVE both hold 0x30, but one puts it in bits 5..0
    // and the other splits it as a special-op number.
    std::uint32_t code;  // opcode, ALU op or special-op number
};

const std::map<std::string, LowerName, std::less<>>& lowerNames() {
    static const std::map<std::string, LowerName, std::less<>> names = {
        {"LQ", {Form::standard, 0x00}},    {"SQ", {Form::standard, 0x01}},    {"ILW", {Form::standard, 0x04}},
        {"ISW", {Form::standard, 0x05}},   {"IADDIU", {Form::imm15, 0x08}},   {"ISUBIU", {Form::imm15, 0x09}},
        {"FCEQ", {Form::imm24, 0x10}},     {"FCSET", {Form::imm24, 0x11}},    {"FCAND", {Form::imm24, 0x12}},
        {"FCOR", {Form::imm24, 0x13}},     {"FSEQ", {Form::imm12, 0x14}},     {"FSSET", {Form::imm12, 0x15}},
        {"FSAND", {Form::imm12, 0x16}},    {"FSOR", {Form::imm12, 0x17}},     {"FMEQ", {Form::standard, 0x18}},
        {"FMAND", {Form::standard, 0x1a}}, {"FMOR", {Form::standard, 0x1b}},  {"FCGET", {Form::standard, 0x1c}},
        {"B", {Form::standard, 0x20}},     {"BAL", {Form::standard, 0x21}},   {"JR", {Form::standard, 0x24}},
        {"JALR", {Form::standard, 0x25}},  {"IBEQ", {Form::standard, 0x28}},  {"IBNE", {Form::standard, 0x29}},
        {"IBLTZ", {Form::standard, 0x2c}}, {"IBGTZ", {Form::standard, 0x2d}}, {"IBLEZ", {Form::standard, 0x2e}},
        {"IBGEZ", {Form::standard, 0x2f}}, {"IADD", {Form::alu, 0x30}},       {"ISUB", {Form::alu, 0x31}},
        {"IADDI", {Form::aluImm5, 0x32}},  {"IAND", {Form::alu, 0x34}},       {"IOR", {Form::alu, 0x35}},
        {"MOVE", {Form::special, 0x30}},   {"MR32", {Form::special, 0x31}},   {"LQI", {Form::special, 0x34}},
        {"SQI", {Form::special, 0x35}},    {"LQD", {Form::special, 0x36}},    {"SQD", {Form::special, 0x37}},
        {"DIV", {Form::special, 0x38}},    {"SQRT", {Form::special, 0x39}},   {"RSQRT", {Form::special, 0x3a}},
        {"WAITQ", {Form::special, 0x3b}},  {"MTIR", {Form::special, 0x3c}},   {"MFIR", {Form::special, 0x3d}},
        {"ILWR", {Form::special, 0x3e}},   {"ISWR", {Form::special, 0x3f}},   {"RNEXT", {Form::special, 0x40}},
        {"RGET", {Form::special, 0x41}},   {"RINIT", {Form::special, 0x42}},  {"RXOR", {Form::special, 0x43}},
        {"MFP", {Form::special, 0x64}},    {"XTOP", {Form::special, 0x68}},   {"XITOP", {Form::special, 0x69}},
        {"XGKICK", {Form::special, 0x6c}}, {"ESADD", {Form::special, 0x70}},  {"ERSADD", {Form::special, 0x71}},
        {"ELENG", {Form::special, 0x72}},  {"ERLENG", {Form::special, 0x73}}, {"EATANxy", {Form::special, 0x74}},
        {"EATANxz", {Form::special, 0x75}}, {"ESUM", {Form::special, 0x76}},  {"ESQRT", {Form::special, 0x78}},
        {"ERSQRT", {Form::special, 0x79}}, {"ERCPR", {Form::special, 0x7a}},  {"WAITP", {Form::special, 0x7b}},
        {"ESIN", {Form::special, 0x7c}},   {"EATAN", {Form::special, 0x7d}},  {"EEXP", {Form::special, 0x7e}},
        {"NOP", {Form::nop, 0}},
    };
    return names;
}

// Throws instead of masking, since an oversized value would spill into the neighbouring field:
// with 5 bits, 31 passes and 32 throws.
std::uint32_t field(std::uint32_t value, std::uint32_t bits, const char* name) {
    if (value >= (1u << bits)) throw std::invalid_argument(std::string("VU field out of range: ") + name);
    return value;
}

// Both bounds are inclusive. A negative value comes back with its high bits set, so callers that
// allow one mask the result: -1 & 0x7ff is 0x7ff.
std::uint32_t immediate(std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) throw std::invalid_argument("VU immediate out of range: " + std::to_string(value));
    return static_cast<std::uint32_t>(value);
}

std::uint32_t registerFields(std::uint32_t dest, std::uint32_t t, std::uint32_t s) {
    return field(dest, 4, "dest") << 21 | field(t, 5, "t") << 16 | field(s, 5, "s") << 11;
}

// The upper five bits of the number go to bits 10..6 and the lower two to bits 1..0, around the
// fixed 0x3c. SQI, 0x35, gives 13 << 6 | 0x3c | 1 = 0x37d.
std::uint32_t specialNumberBits(std::uint32_t number) {
    field(number, 7, "special op");
    return (number >> 2) << 6 | 0x3c | (number & 3);
}

}  // namespace

std::uint32_t upper(std::string_view mnemonic, const UpperFields& f) {
    const auto found = upperNames().find(mnemonic);
    if (found == upperNames().end()) throw std::invalid_argument("unknown upper mnemonic " + std::string(mnemonic));
    // Special forms ignore fd, because the number takes over those bits.
    if (found->second & kSpecialCode) return upperSpecial(found->second & 0x7f, f);
    return f.flags | registerFields(f.dest, f.ft, f.fs) | field(f.fd, 5, "fd") << 6 | found->second;
}

std::uint32_t upperSpecial(std::uint32_t specialOp, const UpperFields& f) {
    return f.flags | registerFields(f.dest, f.ft, f.fs) | specialNumberBits(specialOp);
}

// ftf and fsf occupy bits 24..21, the same four as dest, and are ORed with it. A caller sets
// either dest or the two selectors and leaves the other at zero.
std::uint32_t lowerSpecial(std::uint32_t specialOp, const LowerFields& f) {
    return 0x80000000u | registerFields(f.dest, f.it, f.is) | field(f.ftf, 2, "ftf") << 23 |
           field(f.fsf, 2, "fsf") << 21 | specialNumberBits(specialOp);
}

std::uint32_t lower(std::string_view mnemonic, const LowerFields& f) {
    const auto found = lowerNames().find(mnemonic);
    if (found == lowerNames().end()) throw std::invalid_argument("unknown lower mnemonic " + std::string(mnemonic));
    const std::uint32_t code = found->second.code;
    switch (found->second.form) {
    case Form::standard:
        return code << 25 | registerFields(f.dest, f.it, f.is) | (immediate(f.imm, -1024, 1023) & 0x7ff);
    case Form::imm15: {
        // The top four bits take the place of dest, which is why registerFields() gets 0 for it:
        // 0x1234 splits into 2 at bit 21 and 0x234 at the bottom.
        const std::uint32_t imm = immediate(f.imm, 0, 0x7fff);
        return code << 25 | (imm >> 11) << 21 | registerFields(0, f.it, f.is) | (imm & 0x7ff);
    }
    case Form::imm12: {
        const std::uint32_t imm = immediate(f.imm, 0, 0xfff);
        return code << 25 | (imm >> 11) << 21 | registerFields(0, f.it, f.is) | (imm & 0x7ff);
    }
    case Form::imm24:
        return code << 25 | immediate(f.imm, 0, 0xffffff);
    case Form::alu:
        return 0x80000000u | registerFields(f.dest, f.it, f.is) | field(f.id, 5, "id") << 6 | code;
    case Form::aluImm5:
        return 0x80000000u | registerFields(f.dest, f.it, f.is) | (immediate(f.imm, -16, 15) & 31) << 6 | code;
    case Form::special:
        return lowerSpecial(code, f);
    case Form::nop:
        break;
    }
    // The same word as MOVE with every field zero: special number 0x30 encodes as 0x33c.
    return 0x8000033cu;
}

std::uint32_t floatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

void putWord(std::vector<std::uint8_t>& image, std::uint32_t address, std::uint32_t word) {
    for (int b = 0; b < 4; ++b) image.at(address + b) = static_cast<std::uint8_t>(word >> (8 * b));
}

std::uint32_t getWord(const std::vector<std::uint8_t>& image, std::uint32_t address) {
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = word << 8 | image.at(address + b);
    return word;
}

// The label binds to the pair emitted next, unless org() moves pc first. emplace() keeps the first
// address when the name is taken.
void VuAssembler::label(const std::string& name) {
    if (!labels.emplace(name, pc).second) throw std::invalid_argument("label defined twice: " + name);
}

std::uint32_t VuAssembler::emit(std::uint32_t lowerWord, std::uint32_t upperWord) {
    // Checked before either word is written, so a failed emit leaves image and pc as they were.
    // The 64-bit sum keeps a pc near the top of its range from wrapping round to a small value.
    if (pc % 8 != 0 || std::uint64_t{pc} + 8 > image.size())
        throw std::out_of_range("VU pair outside the image at " + std::to_string(pc));
    putWord(image, pc, lowerWord);
    putWord(image, pc + 4, upperWord);
    pc += 8;
    return pc - 8;
}

std::uint32_t VuAssembler::branch(std::uint32_t lowerWord, const std::string& target, std::uint32_t upperWord) {
    // The offset bits are cleared because resolve() ORs into them; whatever lowerWord held there
    // would mix with the real offset.
    const std::uint32_t at = emit(lowerWord & ~0x7ffu, upperWord);
    fixups.push_back({at, target, false});
    return at;
}

std::uint32_t VuAssembler::pairAddress(std::uint32_t lowerWord, const std::string& target, std::uint32_t upperWord) {
    const std::uint32_t at = emit(lowerWord & ~(0xfu << 21 | 0x7ffu), upperWord);
    fixups.push_back({at, target, true});
    return at;
}

// Targets are looked up here, so a label may come before or after its uses. If one throws, earlier
// fixups are already patched but the whole list stays; repeating them ORs in the same bits.
void VuAssembler::resolve() {
    for (const Fixup& fixup : fixups) {
        const std::uint32_t to = address(fixup.target);
        std::uint32_t bits;
        if (fixup.pairAddress) {
            const std::uint32_t imm = to / 8;
            bits = (imm >> 11) << 21 | (imm & 0x7ff);
        } else {
            // Offsets count pairs from the delay slot, hence the - 8: a branch at 0x10 to 0x28
            // gets 2, and one to itself gets -1. Signed 64-bit arithmetic keeps backward offsets
            // negative.
            const std::int64_t offset = (std::int64_t{to} - fixup.pc - 8) / 8;
            bits = immediate(static_cast<std::int32_t>(offset), -1024, 1023) & 0x7ff;
        }
        putWord(image, fixup.pc, getWord(image, fixup.pc) | bits);
    }
    fixups.clear();
}

std::uint32_t VuAssembler::address(const std::string& name) const {
    const auto found = labels.find(name);
    if (found == labels.end()) throw std::invalid_argument("unknown label " + name);
    return found->second;
}

}  // namespace korvo::vuasm
