// The function text of whole programs: the frame around the body, the body's labels,
// branches, register-jump dispatch and end, and what the emitter refuses.

#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/control_flow.h"
#include "lift/vu1/program_emitter.h"
#include "tests/vu1/vu_test_words.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvo::vu1 {
namespace {

using namespace korvo::vuasm;

using test::ebit;
using test::lnop;
using test::nop;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ProgramText, OneEBitPairIsTheWholeFrame) {
    VuAssembler a;
    a.org(0x20);
    a.emit(lnop(), ebit());
    a.emit(lnop(), nop());
    const std::string row = "        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0}";
    const std::string expected =
        "void prog_\"x\"(vl::Run &c)\n"
        "{\n"
        "    using namespace vl;\n"
        "    static const uint16_t kPcs[] = {0x0020, 0x0028};\n"
        "    static const VuLiftTiming kTiming[] = {\n" +
        row + ",\n" + row + "\n" +
        "    };\n"
        "    static std::atomic<int> s_timingState{0};\n"
        "    if (!vl::LiftAccess::validate(c, kTiming, kPcs, 2u, s_timingState, \"prog_\"x\"\")) { c.declined = true; return; }\n"
        "    vl::checkReset(c);\n"
        "    alignas(16) V vf[32];\n"
        "    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);\n"
        "    int32_t vi[16];\n"
        "    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];\n"
        "    V acc = _mm_loadu_ps(c.st.acc);\n"
        "    V shadow_vf = _mm_setzero_ps();\n"
        "    float i_reg = c.st.i;\n"
        "    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };\n"
        "    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;\n"
        "    uint8_t *mem = c.mem;\n"
        "    uint64_t *rdy = vl::LiftAccess::readyTable(c);\n"
        "    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;\n"
        "    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;\n"
        "    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };\n"
        "    auto checkpoint = [&] { if (!vl::resetRequested()) return;\n"
        "        for (int n = 1; n < 32; ++n) _mm_storeu_ps(c.st.vf[n], vf[n]);\n"
        "        for (int n = 1; n < 16; ++n) c.st.vi[n] = vi[n];\n"
        "        _mm_storeu_ps(c.st.acc, acc);\n"
        "        if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }\n"
        "        c.st.i = i_reg; vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal); throw vl::ResetCanceled{}; };\n"
        "    bool resetCanceled = false;\n"
        "    try {\n"
        "\n"
        "    // 0020\n"
        "    bbValid = false;\n"
        "    vl::LiftAccess::tick(c, cyc);\n"
        "    // 0028: delay slot for e-bit at 0020\n"
        "    bbValid = false;\n"
        "    vl::LiftAccess::tick(c, cyc);\n"
        "    c.st.pc = 0x0030;\n"
        "    goto done;\n"
        "done:;\n"
        "    } catch (const vl::ResetCanceled &) { resetCanceled = true; }\n"
        "    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);\n"
        "    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);\n"
        "    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;\n"
        "    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];\n"
        "    c.st.vi[0] = 0;\n"
        "    _mm_storeu_ps(c.st.acc, acc);\n"
        "    c.st.i = i_reg;\n"
        "    if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }\n"
        "    if (resetCanceled) throw vl::ResetCanceled{};\n"
        "}";
    EXPECT_EQ(liftVu1Program(a.image, 0x20, "prog_\"x\"", true), expected);
    EXPECT_EQ(liftVu1Program(a.image, 0x20, "prog_\"x\"", false), expected);
}

TEST(ProgramText, RegisterJumpsDispatchOverTheirProvenTargets) {
    VuAssembler a;
    a.org(0x100);
    a.label("sub");
    a.emit(lower("JR", {.is = 15}), nop());  // 0x100
    a.emit(lnop(), nop());
    a.org(0x200);
    a.branch(lower("BAL", {.it = 15}), "sub", nop());  // 0x200: returns to 0x210
    a.emit(lnop(), nop());
    a.branch(lower("BAL", {.it = 15}), "sub", nop());  // 0x210: returns to 0x220
    a.emit(lnop(), nop());
    a.branch(lower("IBNE", {.it = 1, .is = 2}), "end", nop());  // 0x220
    a.emit(lnop(), nop());
    a.label("end");
    a.emit(lnop(), ebit());  // 0x230
    a.emit(lnop(), nop());
    a.resolve();
    const std::string text = liftVu1Program(a.image, 0x200, "jumps", true);
    for (const char* line : {"    bool taken_0100 = false;\n    uint32_t jump_0100 = 0;\n    bool taken_0200 = false;\n",
                             "    bool jrProofViolated = false;\n    try {\n    goto loc_0200;\n\nloc_0100:;\n    checkpoint();\n",
                             "    jump_0100 = (static_cast<uint32_t>(static_cast<uint16_t>(brvi(15))) * 8u) & 0x3FFFu;\n",
                             "    // 0108: delay slot for 0100\n",
                             "    switch (jump_0100) {\n    case 0x0210u: goto loc_0210;\n    case 0x0220u: goto loc_0220;\n"
                             "    default: jrProofViolated = true; goto done;\n    }\n",
                             "    vi[15] = 66;\n",
                             "    if (taken_0200) { taken_0200 = false; goto loc_0100; }\n",
                             "    if (taken_0220) { taken_0220 = false; goto loc_0230; }\n",
                             "    if (resetCanceled) throw vl::ResetCanceled{};\n"
                             "    if (jrProofViolated) throw std::logic_error(\"verified VU JR target proof violated\");\n}"})
        EXPECT_TRUE(contains(text, line)) << line;
}

TEST(ProgramText, RefusesWhatItCannotLayOut) {
    VuAssembler a;
    a.emit(lower("B", {.imm = 1}), nop());  // 0x00
    a.emit(lnop(), nop());
    a.emit(lnop(), ebit());  // 0x10
    a.emit(lnop(), nop());
    // A branch whose delay slot is not the next reachable pair.
    const Vu1Flow cutBranch{{0x00, 0x10, 0x18}, std::nullopt};
    EXPECT_THROW(
        try { emitVu1Program(a.image, 0, "f", true, cutBranch); } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector");
            throw;
        },
        std::out_of_range);
    const Vu1Flow cutEnd{{0x00, 0x08, 0x10}, std::nullopt};
    EXPECT_THROW(emitVu1Program(a.image, 0, "f", true, cutEnd), std::out_of_range);
    // A JR without a proof.
    VuAssembler j;
    j.emit(lower("JR", {.is = 1}), nop());
    j.emit(lnop(), nop());
    try {
        emitVu1Program(j.image, 0, "f", true, Vu1Flow{{0x00, 0x08}, std::nullopt});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unproven JR at 0000");
    }
    // A reachable pair outside the image.
    try {
        emitVu1Program(a.image, 0x3ff8, "f", true, Vu1Flow{{0x3ff8, 0x4000}, std::nullopt});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VU code read outside the image at 4000");
    }
}

}  // namespace
}  // namespace korvo::vu1
