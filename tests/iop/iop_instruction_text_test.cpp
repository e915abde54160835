// The texts of single R3000A words: instructions, loads and stores, jumps and branches.

#include "lift/iop/iop_branch.h"
#include "lift/iop/iop_instruction_text.h"
#include "lift/iop/iop_load_store_text.h"
#include "lift/iop/r3000_ops.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvo::iop;

namespace {

// A word as the chunk writer sees it: a jump or branch, a translated instruction, or a word
// for the interpreter.
std::string describe(std::uint32_t address, std::uint32_t word) {
    // The order matters to the reader of the table: a word is first tried as a jump or branch,
    // then as a translatable instruction, and what neither accepts is left to the interpreter. The
    // two decoders signal "not mine" by an empty result, so unsupported words such as SYSCALL need
    // no list of their own here.
    if (const auto b = decodeIopBranch(address, word)) {
        std::string text = (b->isBranch ? "branch " : "jump ") + b->condition + "; ";
        text += b->hasStaticTarget ? "target " + iopHexText(b->target) : "register " + std::to_string(b->targetRegister);
        // A decoded jump has either a static target or a target register. The unused one must be
        // 0, so that a consumer reading the wrong field gets a fixed value and not a leftover of
        // the decoding. The condition text is "true" for jumps.
        if (b->hasStaticTarget) EXPECT_EQ(b->targetRegister, 0u);
        else EXPECT_EQ(b->target, 0u);
        // Register 0 doubles as "no link", which fits the hardware: JALR $0, $2 would write its
        // return address into a register that stays 0, so its text has no link part.
        if (b->linkRegister != 0) text += "; link " + std::to_string(b->linkRegister);
        // Both decoders are asked about the same word to show that their sets do not overlap.
        // Without this check a word accepted by both would pass unnoticed, since the function
        // returns before it reaches the translation below.
        EXPECT_FALSE(translateIopInstruction(word)) << "a jump or branch is never translated";
        return text;
    }
    if (const auto t = translateIopInstruction(word)) return t->code + (t->isStore ? " [store]" : "");
    return "interpreter";
}

// One expected result of describe() for one word. The text holds the whole generated C++
// statement, followed by " [store]" when the translation is flagged as a store.
struct Golden {
    std::uint32_t word;
    // Counts only for jumps and branches, and is mostly 0 elsewhere. A branch adds its signed word
    // offset to the delay slot: BNE at 0x10000 with -1 gives 0x10004 - 4 = 0x10000. The sum wraps
    // in 32 bits, so 0xFFFFFFF0 + 4 + 0x20 gives 0x14. J takes its top four bits from the delay
    // slot: at 0x1FFFFFFC that slot is 0x20000000, giving 0x20000400.
    std::uint32_t address;
    const char* text;
};

// In these texts each EXIT stands before the first change to a register, to memory or to hardware,
// so leaving there keeps the instruction undone and it can be run elsewhere. A load computes lv_
// first, then commits, and only then sets pl, plr and plv, because a loaded value becomes visible
// one instruction late; a load into $0 sets none of them. The address is masked with 0x1FFFFFFF
// for RAM, while hwRead and hwWrite get the full a_. The bound IOPN_RAM - width makes the whole
// access fit, not just its first byte.
const Golden kGolden[] = {
    // Arithmetic, logic, shifts, HI/LO.
    {0x00000000u, 0, "IOPN_COMMIT(0u);"},  // SLL $0, $0, 0: nothing to compute for register 0
    {0x2002FFFFu, 0,                       // ADDI $2, $0, -1
     "{ const int64_t r_ = static_cast<int64_t>(static_cast<int32_t>(0u)) + -1; if (r_ > INT32_MAX || r_ < INT32_MIN) "
     "EXIT; R[2] = static_cast<uint32_t>(static_cast<int32_t>(r_)); IOPN_COMMIT(2u); }"},
    {0x00640020u, 0,  // ADD $0, $3, $4: the overflow test stays
     "{ const int64_t r_ = static_cast<int64_t>(static_cast<int32_t>(R[3])) + "
     "static_cast<int64_t>(static_cast<int32_t>(R[4])); if (r_ > INT32_MAX || r_ < INT32_MIN) EXIT; IOPN_COMMIT(0u); }"},
    {0x00643022u, 0,  // SUB $6, $3, $4
     "{ const int64_t r_ = static_cast<int64_t>(static_cast<int32_t>(R[3])) - "
     "static_cast<int64_t>(static_cast<int32_t>(R[4])); if (r_ > INT32_MAX || r_ < INT32_MIN) EXIT; "
     "R[6] = static_cast<uint32_t>(static_cast<int32_t>(r_)); IOPN_COMMIT(6u); }"},
    {0x2462FFF0u, 0, "R[2] = R[3] + 0xFFFFFFF0u; IOPN_COMMIT(2u);"},  // ADDIU $2, $3, -16
    {0x2C62FFFFu, 0, "R[2] = (R[3] < 0xFFFFFFFFu ? 1u : 0u); IOPN_COMMIT(2u);"},  // SLTIU: sign-extended, unsigned
    {0x2862FF00u, 0, "R[2] = (static_cast<int32_t>(R[3]) < -256 ? 1u : 0u); IOPN_COMMIT(2u);"},  // SLTI
    {0x3862FF00u, 0, "R[2] = R[3] ^ 0x0000FF00u; IOPN_COMMIT(2u);"},  // XORI: zero-extended
    {0x000520C3u, 0, "R[4] = static_cast<uint32_t>(static_cast<int32_t>(R[5]) >> 3); IOPN_COMMIT(4u);"},  // SRA
    {0x00A42007u, 0,  // SRAV $4, $4, $5
     "R[4] = static_cast<uint32_t>(static_cast<int32_t>(R[4]) >> (R[5] & 31u)); IOPN_COMMIT(4u);"},
    {0x00252080u, 0, "R[4] = R[5] << 2u; IOPN_COMMIT(4u);"},  // SLL with rs 1: rs is not examined
    {0x00400011u, 0, "hi = R[2]; IOPN_COMMIT(0u);"},          // MTHI $2
    {0x00201010u, 0, "R[2] = hi; IOPN_COMMIT(2u);"},          // MFHI $2 with rs 1
    {0x3C040001u, 0, "R[4] = 0x00010000u; IOPN_COMMIT(4u);"},  // LUI $4, 1
    {0x3C640001u, 0, "R[4] = 0x00010000u; IOPN_COMMIT(4u);"},  // the same with rs 3
    {0x00850027u, 0, "IOPN_COMMIT(0u);"},  // NOR into $0
    {0x00853027u, 0, "R[6] = ~(R[4] | R[5]); IOPN_COMMIT(6u);"},
    {0x00850018u, 0,  // MULT $4, $5
     "{ const int64_t m_ = static_cast<int64_t>(static_cast<int32_t>(R[4])) * static_cast<int64_t>(static_cast<int32_t>(R[5])); "
     "lo = static_cast<uint32_t>(m_); hi = static_cast<uint32_t>(static_cast<uint64_t>(m_) >> 32u); } IOPN_COMMIT(0u);"},
    {0x0085001Au, 0,  // DIV $4, $5
     "{ const int32_t x_ = static_cast<int32_t>(R[4]), y_ = static_cast<int32_t>(R[5]); if (y_ == 0) { lo = x_ >= 0 ? "
     "0xFFFFFFFFu : 1u; hi = static_cast<uint32_t>(x_); } else if (x_ == INT32_MIN && y_ == -1) { lo = "
     "static_cast<uint32_t>(x_); hi = 0u; } else { lo = static_cast<uint32_t>(x_ / y_); hi = static_cast<uint32_t>(x_ % "
     "y_); } } IOPN_COMMIT(0u);"},
    {0x0085001Bu, 0,  // DIVU $4, $5
     "{ const uint32_t x_ = R[4], y_ = R[5]; if (y_ == 0u) { lo = 0xFFFFFFFFu; hi = x_; } else { lo = x_ / y_; hi = x_ % "
     "y_; } } IOPN_COMMIT(0u);"},

    // Words for the interpreter.
    {0x0000000Cu, 0, "interpreter"},  // SYSCALL
    {0x0000000Du, 0, "interpreter"},  // BREAK
    {0x40026000u, 0, "interpreter"},  // COP0
    {0x44000000u, 0, "interpreter"},  // COP1
    {0x48020000u, 0, "interpreter"},  // COP2
    {0x4C000000u, 0, "interpreter"},  // COP3
    {0xC8A20000u, 0, "interpreter"},  // LWC2
    {0xE8A20000u, 0, "interpreter"},  // SWC2
    {0x9C000000u, 0, "interpreter"},  // opcode 0x27
    {0x00000001u, 0, "interpreter"},  // opcode 0, function 0x01
    {0x04020000u, 0x10000, "interpreter"},  // REGIMM rt 0x02
    {0x04120000u, 0x10000, "interpreter"},  // REGIMM rt 0x12

    // Loads and stores.
    {0x83A20010u, 0,  // LB $2, 16($29)
     "{ const uint32_t a_ = R[29] + 0x00000010u; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 1u) { if "
     "(!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, 1u, f.executed + n); { const uint32_t lv_ = "
     "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(h_))); IOPN_COMMIT(0u); pl = true; plr = 2u; plv "
     "= lv_; } IOPN_DONE } { const uint32_t lv_ = "
     "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ram[p_]))); IOPN_COMMIT(0u); pl = true; plr = 2u; "
     "plv = lv_; } }"},
    {0x90A0FFFCu, 0,  // LBU $0, -4($5): the hardware read still happens
     "{ const uint32_t a_ = R[5] + 0xFFFFFFFCu; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 1u) { if "
     "(!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, 1u, f.executed + n); IOPN_COMMIT(0u); IOPN_DONE } "
     "IOPN_COMMIT(0u); }"},
    {0x84830002u, 0,  // LH $3, 2($4)
     "{ const uint32_t a_ = R[4] + 0x00000002u; if (a_ & 1u) EXIT; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > "
     "IOPN_RAM - 2u) { if (!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, 2u, f.executed + n); { const "
     "uint32_t lv_ = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h_))); IOPN_COMMIT(0u); pl = "
     "true; plr = 3u; plv = lv_; } IOPN_DONE } uint16_t v_; std::memcpy(&v_, ram + p_, 2); { const uint32_t lv_ = "
     "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v_))); IOPN_COMMIT(0u); pl = true; plr = 3u; "
     "plv = lv_; } }"},
    {0x94830002u, 0,  // LHU $3, 2($4)
     "{ const uint32_t a_ = R[4] + 0x00000002u; if (a_ & 1u) EXIT; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > "
     "IOPN_RAM - 2u) { if (!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, 2u, f.executed + n); { const "
     "uint32_t lv_ = static_cast<uint32_t>(static_cast<uint16_t>(h_)); IOPN_COMMIT(0u); pl = true; plr = 3u; plv = "
     "lv_; } IOPN_DONE } uint16_t v_; std::memcpy(&v_, ram + p_, 2); { const uint32_t lv_ = "
     "static_cast<uint32_t>(static_cast<uint16_t>(v_)); IOPN_COMMIT(0u); pl = true; plr = 3u; plv = lv_; } }"},
    {0x8C030008u, 0,  // LW $3, 8($0)
     "{ const uint32_t a_ = 0u + 0x00000008u; if (a_ & 3u) EXIT; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > "
     "IOPN_RAM - 4u) { if (!f.hwRead) EXIT; const uint32_t h_ = f.hwRead(f.host, a_, 4u, f.executed + n); { const "
     "uint32_t lv_ = h_; IOPN_COMMIT(0u); pl = true; plr = 3u; plv = lv_; } IOPN_DONE } uint32_t v_; "
     "std::memcpy(&v_, ram + p_, 4); { const uint32_t lv_ = v_; IOPN_COMMIT(0u); pl = true; plr = 3u; plv = lv_; } }"},
    {0x88820003u, 0,  // LWL $2, 3($4): merges with a load of $2 still in flight, which then never lands
     "{ const uint32_t a_ = R[4] + 0x00000003u; const uint32_t p_ = (a_ & ~3u) & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 4u) "
     "EXIT; uint32_t m_; std::memcpy(&m_, ram + p_, 4); const uint32_t o_ = (pl && plr == 2u) ? plv : R[2]; { const "
     "uint32_t lv_ = (o_ & kLwlMask[a_ & 3u]) | (m_ << kLwlShift[a_ & 3u]); IOPN_COMMIT(2u); pl = true; plr = 2u; plv "
     "= lv_; } }"},
    {0x98820000u, 0,  // LWR $2, 0($4)
     "{ const uint32_t a_ = R[4] + 0x00000000u; const uint32_t p_ = (a_ & ~3u) & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 4u) "
     "EXIT; uint32_t m_; std::memcpy(&m_, ram + p_, 4); const uint32_t o_ = (pl && plr == 2u) ? plv : R[2]; { const "
     "uint32_t lv_ = (o_ & kLwrMask[a_ & 3u]) | (m_ >> kLwrShift[a_ & 3u]); IOPN_COMMIT(2u); pl = true; plr = 2u; plv "
     "= lv_; } }"},
    {0xAFBF0014u, 0,  // SW $31, 20($29)
     "{ const uint32_t a_ = R[29] + 0x00000014u; if (a_ & 3u) EXIT; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > "
     "IOPN_RAM - 4u) { if (!f.hwWrite) EXIT; f.hwWrite(f.host, a_, 4u, R[31], f.executed + n); IOPN_COMMIT(0u); "
     "IOPN_DONE } if (f.undo && f.undoCount == f.undoCapacity) EXIT; const uint32_t v_ = R[31]; iopnStore(f, p_, &v_, "
     "4u); } IOPN_COMMIT(0u); [store]"},
    {0xA0E6FFFFu, 0,  // SB $6, -1($7)
     "{ const uint32_t a_ = R[7] + 0xFFFFFFFFu; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 1u) { if "
     "(!f.hwWrite) EXIT; f.hwWrite(f.host, a_, 1u, (R[6] & 0xFFu), f.executed + n); IOPN_COMMIT(0u); IOPN_DONE } if "
     "(f.undo && f.undoCount == f.undoCapacity) EXIT; const uint8_t v_ = static_cast<uint8_t>(R[6]); iopnStore(f, p_, "
     "&v_, 1u); } IOPN_COMMIT(0u); [store]"},
    {0xA4E60002u, 0,  // SH $6, 2($7)
     "{ const uint32_t a_ = R[7] + 0x00000002u; if (a_ & 1u) EXIT; const uint32_t p_ = a_ & 0x1FFFFFFFu; if (p_ > "
     "IOPN_RAM - 2u) { if (!f.hwWrite) EXIT; f.hwWrite(f.host, a_, 2u, (R[6] & 0xFFFFu), f.executed + n); "
     "IOPN_COMMIT(0u); IOPN_DONE } if (f.undo && f.undoCount == f.undoCapacity) EXIT; const uint16_t v_ = "
     "static_cast<uint16_t>(R[6]); iopnStore(f, p_, &v_, 2u); } IOPN_COMMIT(0u); [store]"},
    {0xA8820001u, 0,  // SWL $2, 1($4): the RAM bound before the undo room
     "{ const uint32_t a_ = R[4] + 0x00000001u; const uint32_t p_ = (a_ & ~3u) & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 4u) "
     "EXIT; if (f.undo && f.undoCount == f.undoCapacity) EXIT; uint32_t o_; std::memcpy(&o_, ram + p_, 4); const "
     "uint32_t v_ = iopnSwl(o_, R[2], a_ & 3u); iopnStore(f, p_, &v_, 4u); } IOPN_COMMIT(0u); [store]"},
    {0xB8820001u, 0,  // SWR $2, 1($4)
     "{ const uint32_t a_ = R[4] + 0x00000001u; const uint32_t p_ = (a_ & ~3u) & 0x1FFFFFFFu; if (p_ > IOPN_RAM - 4u) "
     "EXIT; if (f.undo && f.undoCount == f.undoCapacity) EXIT; uint32_t o_; std::memcpy(&o_, ram + p_, 4); const "
     "uint32_t v_ = iopnSwr(o_, R[2], a_ & 3u); iopnStore(f, p_, &v_, 4u); } IOPN_COMMIT(0u); [store]"},

    // Jumps and branches.
    {0x03E00008u, 0x12344, "jump true; register 31"},           // JR $31
    {0x00400009u, 0x10000, "jump true; register 2"},            // JALR $0, $2: a link into $0 is lost
    {0x00402809u, 0x10000, "jump true; register 2; link 5"},    // JALR $5, $2
    {0x0C004100u, 0x10000, "jump true; target 0x00010400u; link 31"},  // JAL
    {0x08000100u, 0x1FFFFFFCu, "jump true; target 0x20000400u"},        // J: upper bits from the delay slot
    {0x1460FFFFu, 0x10000, "branch R[3] != 0u; target 0x00010000u"},    // BNE $3, $0, -1: itself
    {0x10000003u, 0x10000, "branch 0u == 0u; target 0x00010010u"},      // BEQ $0, $0, 3
    {0x04900002u, 0x10040, "branch static_cast<int32_t>(R[4]) < 0; target 0x0001004Cu; link 31"},  // BLTZAL
    {0x04800002u, 0x10040, "branch static_cast<int32_t>(R[4]) < 0; target 0x0001004Cu"},           // BLTZ
    {0x04910002u, 0x10040, "branch static_cast<int32_t>(R[4]) >= 0; target 0x0001004Cu; link 31"},  // BGEZAL
    {0x18A70001u, 0x10000, "branch static_cast<int32_t>(R[5]) <= 0; target 0x00010008u"},  // BLEZ, any rt
    {0x1CA00001u, 0x10000, "branch static_cast<int32_t>(R[5]) > 0; target 0x00010008u"},   // BGTZ
    {0x10000008u, 0xFFFFFFF0u, "branch 0u == 0u; target 0x00000014u"},  // wraps past 0xFFFFFFFF
    {0x1000FFFCu, 0x00000000u, "branch 0u == 0u; target 0xFFFFFFF4u"},  // and below 0
};

}  // namespace

// The comparison is by exact text, so even a changed space fails. Several guards in the texts are
// there for C++ and must survive any rewording: ADD and SUB compute in 64 bits because signed
// 32-bit overflow is undefined, variable shifts mask the count with 31, and DIV handles a zero
// divisor and INT32_MIN / -1 before it reaches the / and % operators. DIV by zero gives lo = -1
// for x_ >= 0 and 1 for a negative x_, with x_ in hi.
TEST(IopInstructionText, GoldenTexts) {
    for (const Golden& g : kGolden)
        EXPECT_EQ(describe(g.address, g.word), g.text) << "word " << iopHexText(g.word) << " at " << iopHexText(g.address);
}

// A goto may only name a label that the chunk defines, so the text jumps inside the chunk only
// when the target is in [start, end) and on a word boundary. In both forms pc is set first, so
// whoever continues after the jump finds the target there.
TEST(IopInstructionText, JumpTextStaysInTheChunkOrLeavesIt) {
    // For the chunk [0x10000, 0x10800) the last word 0x107FC still has a label, while the end
    // 0x10800 is already outside. 0x10002 is within the range but falls between two words, so it
    // leaves the chunk too. The label is written in lower-case hex without padding, the pc value
    // in upper case with eight digits; the spelling of the label has to match the one at its
    // definition.
    const struct {
        std::uint32_t start, end, target;
        const char* text;
    } kCases[] = {
        {0x10000, 0x10800, 0x10000, "pc = 0x00010000u; goto L_10000;"},
        {0x10000, 0x10800, 0x107FC, "pc = 0x000107FCu; goto L_107fc;"},
        {0x10000, 0x10800, 0x2D600, "pc = 0x0002D600u; goto out;"},
        {0x10000, 0x10800, 0x10800, "pc = 0x00010800u; goto out;"},
        {0x10000, 0x10800, 0x0FFFC, "pc = 0x0000FFFCu; goto out;"},
        {0x10000, 0x10800, 0x10002, "pc = 0x00010002u; goto out;"},
    };
    for (const auto& c : kCases) EXPECT_EQ(iopJumpText(c.start, c.end, c.target), c.text);
}

// The tokens are placeholders that the caller fills with its own way of leaving an instruction.
// Each occurrence is replaced and the text around it stays, including the semicolon after the
// token, which is why "{ x; };" appears.
TEST(IopInstructionText, TokenReplacement) {
    EXPECT_EQ(replaceExit("if (a) EXIT; if (b) EXIT;", "{ x; }"), "if (a) { x; }; if (b) { x; };");
    // Inserted text is not searched again. Here the replacement contains the token itself, so a
    // search that restarted at the insertion point would find it over and over and not end.
    EXPECT_EQ(replaceExit("if (a) EXIT;", "EXIT"), "if (a) EXIT;");
    // Touching tokens are two separate hits: the search goes on directly behind the inserted
    // "(EXIT)" and finds the second one.
    EXPECT_EQ(replaceExit("EXITEXIT", "(EXIT)"), "(EXIT)(EXIT)");
    EXPECT_EQ(replaceExit("nothing here", "x"), "nothing here");
    EXPECT_EQ(replaceIopnDone("a IOPN_DONE b IOPN_DONE", "IOPN_DONE!"), "a IOPN_DONE! b IOPN_DONE!");
    // IOPN_DONE holds no EXIT, so the order of the two replacements does not matter.
    EXPECT_EQ(replaceIopnDone(replaceExit("EXIT IOPN_DONE", "e"), "d"), "e d");
}

// Register 0 reads as the literal 0u, so generated code does not depend on what R[0] holds.
TEST(IopInstructionText, RegisterTexts) {
    EXPECT_EQ(iopRegisterText(0), "0u");
    EXPECT_EQ(iopRegisterText(5), "R[5]");
    // A write to register 0 drops the value text altogether but keeps the commit, since the
    // instruction still counts as a step for a load in flight. An expression with side effects
    // would be lost here, so such work must be written outside the value text, as the hardware
    // read of LBU $0 is.
    EXPECT_EQ(iopRegisterWriteText(0, "anything"), "IOPN_COMMIT(0u);");
    EXPECT_EQ(iopRegisterWriteText(2, "R[3] + 0xFFFFFFF0u"), "R[2] = R[3] + 0xFFFFFFF0u; IOPN_COMMIT(2u);");
}

// The names build the words an assembler gives for them.
TEST(IopInstructionText, WordsFromNames) {
    // The arguments follow the fields of the machine word, not the order of the assembler
    // operands: rs, rt, immediate for plain opcodes, rs, rt, rd, shift for SPECIAL, rs and offset
    // for REGIMM. So addiu $2, $3, -16 is written 3, 2, 0xFFF0, and sw $31, 20($29) becomes
    // 0xAC000000 + 0x03A00000 + 0x001F0000 + 0x14 = 0xAFBF0014. The jump word takes the target
    // divided by four: 0x4100 stands for 0x10400.
    const struct {
        std::uint32_t built, word;
        const char* what;
    } kCases[] = {
        {r3000Word(R3000Op::LUI, 0, 4, 1), 0x3C040001u, "lui $4, 1"},
        {r3000Word(R3000Op::ADDIU, 3, 2, 0xFFF0), 0x2462FFF0u, "addiu $2, $3, -16"},
        {r3000Word(R3000Op::SW, 29, 31, 0x14), 0xAFBF0014u, "sw $31, 20($29)"},
        {r3000Word(R3000Op::SWR, 4, 2, 1), 0xB8820001u, "swr $2, 1($4)"},
        {r3000Word(R3000Special::SRA, 0, 5, 4, 3), 0x000520C3u, "sra $4, $5, 3"},
        {r3000Word(R3000Special::JALR, 2, 0, 5), 0x00402809u, "jalr $5, $2"},
        {r3000Word(R3000Special::SYSCALL, 0, 0, 0), 0x0000000Cu, "syscall"},
        {r3000Word(R3000Regimm::BGEZAL, 4, 2), 0x04910002u, "bgezal $4, +2"},
        {r3000JumpWord(R3000Op::JAL, 0x4100), 0x0C004100u, "jal 0x10400"},
        {kR3000ReturnWord, 0x03E00008u, "jr $31"},
    };
    // Each of these words also occurs in kGolden, so a word built from names is one whose text is
    // checked above.
    for (const auto& c : kCases) EXPECT_EQ(c.built, c.word) << c.what;
}
