#pragma once
// Decoding VU instruction words into their fields and named operations. Everything that
// reads an instruction takes these records; no other file pulls bits out of a word.

#include "lift/vu1/vu_ops.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::vu1 {

struct VuUpperFields {
    bool special = false;    // op is kVuSpecialOpFirst or above
    std::string mnemonic;    // "?up%x" / "?ups%x" when the encoding has none
    std::uint32_t op = 0;         // bits 5..0
    std::uint32_t specialOp = 0;  // (bits 10..6) * 4 + bits 1..0; 0 unless special
    std::uint32_t dest = 0;       // bits 24..21, VU lane order
    std::uint32_t ft = 0;         // bits 20..16
    std::uint32_t fs = 0;         // bits 15..11
    std::uint32_t fd = 0;         // bits 10..6
    VuUpperOp operation = VuUpperOp::none;  // none when the encoding has no mnemonic
    std::uint32_t bc = 0;         // bits 1..0: the broadcast lane, 0 = x .. 3 = w
    bool iBit = false;            // bit 31: the pair's lower word is an immediate float
    bool eBit = false;            // bit 30: the program ends after the next pair
    bool mBit = false;            // bit 29
    bool dBit = false;            // bit 28
    bool tBit = false;            // bit 27
    std::uint32_t word = 0;
};

struct VuLowerFields {
    VuLowerKind kind = VuLowerKind::other;
    std::string mnemonic;         // integer-ALU kind only
    std::uint32_t op = 0;         // other kind only: bits 31..25 (kVuLowerSpecialOpcode for undefined special words)
    std::uint32_t specialOp = 0;  // special kind only
    std::uint32_t dest = 0;       // bits 24..21
    std::uint32_t it = 0;         // bits 20..16 (ft of the VF forms)
    std::uint32_t is = 0;         // bits 15..11 (fs of the VF forms)
    std::uint32_t id = 0;         // bits 10..6
    std::uint32_t fsf = 0;        // special kind only: bits 22..21
    std::uint32_t ftf = 0;        // special kind only: bits 24..23
    std::uint32_t target = 0;     // other kind only: (pc + imm * 8 + 8) & 0x3fff
    std::int32_t imm = 0;         // integer-ALU: 5-bit IADDI immediate; other kind: 11-bit offset
    VuLowerOp operation = VuLowerOp::none;  // none for reserved words
    std::uint32_t imm15 = 0;      // imm15 form only (IADDIU, ISUBIU): bits 24..21 above bits 10..0
    std::uint32_t imm12 = 0;      // imm12 form only (FSEQ .. FSOR): bit 21 above bits 10..0
    std::uint32_t imm24 = 0;      // imm24 form only (FCEQ .. FCOR): bits 23..0
    std::uint32_t word = 0;
};

// One instruction pair, decoded once for everyone who looks at it.
struct VuPair {
    std::uint32_t pc = 0;
    VuUpperFields upper;
    VuLowerFields lower;  // decoded also when the I bit makes the lower word an immediate
};

VuUpperFields decodeVuUpper(std::uint32_t word);
// pc is the pair's byte address; only the branch target uses it.
VuLowerFields decodeVuLower(std::uint32_t word, std::uint32_t pc);
// The caller has checked that the pair lies inside the image.
VuPair decodeVuPair(const std::vector<std::uint8_t>& image, std::uint32_t pc);
// The same with the check: throws "VU code read outside the image at <pc>" when the pair does
// not lie wholly inside the image.
VuPair readVuPair(const std::vector<std::uint8_t>& image, std::uint32_t pc);

// The operation of a pair as flow discovery sees it: the lower word's when the I bit is
// clear and the word is of the other kind (so branches, jumps and flag operations); none
// otherwise.
VuLowerOp vuPairOperation(const VuPair& pair);

}  // namespace korvo::vu1
