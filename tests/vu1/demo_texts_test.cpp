// The demo executable lifted as the setup lifts it, and the texts the build compiled from the
// same lift: the prologue's helpers, every lifted program found by the runtime through its
// footprint and run once (under the sanitizers in that build), every refused one skipped.

#include "lift/vu1/lift_common.h"
#include "lift/vu1/microcode_images.h"
#include "lift/vu1/vu1_lift.h"
#include "runtime/ps2_vu1_lift.h"
#include "tests/support/temp_dir.h"
#include "tests/vu1/demo_images.h"
#include "tests/vu1/demo_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvo::vu1 {
namespace {

using demo::DemoBootExecutable;
using demo::DemoVu1Program;

// Tests the lifted texts at three levels: the prologue's numeric helpers through the probe
// functions, the compiled functions through the runtime's lookup, and a fresh lift through its log
// and sources. The two bit-copy helpers let expected values be written and compared as exact
// patterns. The fixture shares one executable and one image set, and a program with either refusal
// text counts as having no lifted function.
float bitsFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Comparing patterns tells -0 from +0 and lets a NaN equal itself, neither of which == on floats
// does.
std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

TEST(Vu1TextPrologue, FloatToIntSaturatesOutOfRangeAndNaNBySign) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::uint32_t value;
        float scale;
        std::int32_t expected;
    };
    // The sign bit picks the limit for NaNs and infinities alike. 2147483520 is the largest float
    // below 2^31, so it must convert exactly and not saturate. Fractions are cut toward zero after
    // scaling: 2.75 gives 2, -2.75 gives -2, and 1.5 times 16 gives 24.
    for (const Case& c : std::vector<Case>{
             {0x7FC00000, 1, kMax}, {0xFFC00000, 1, kMin}, {0x7F800001, 4096, kMax}, {0xFF800001, 16, kMin},
             {0x7F800000, 1, kMax}, {0xFF800000, 1, kMin}, {floatBits(1e10f), 1, kMax}, {floatBits(-1e10f), 1, kMin},
             {floatBits(2147483520.0f), 1, 2147483520}, {floatBits(-2147483648.0f), 1, kMin},
             {floatBits(1.0f), 32768, 32768}, {floatBits(2.75f), 1, 2}, {floatBits(-2.75f), 1, -2},
             {floatBits(1.5f), 16, 24}, {0x80000000, 1, 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(probe::floatToInt(bitsFloat(c.value), c.scale), c.expected);
    }
    // With scale 4 the lanes cover a negative NaN, 0.5 to 2, -3.25 to -13, and an overflow to the
    // maximum.
    const float lanes[4] = {bitsFloat(0xFFC00000), 0.5f, -3.25f, 1e20f};
    std::uint32_t out[4];
    probe::ftoiV(lanes, 4, out);
    EXPECT_EQ(out[0], 0x80000000u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], static_cast<std::uint32_t>(-13));
    EXPECT_EQ(out[3], 0x7FFFFFFFu);
    // The reverse conversion divides by the scale: -24 / 16 is -1.5. 0x7FFFFFFF has no exact float
    // and rounds to 2^31 before the division, which the expected expression repeats.
    const std::uint32_t ints[4] = {static_cast<std::uint32_t>(-24), 16, 0, 0x7FFFFFFF};
    float back[4];
    probe::itofV(ints, 16, back);
    EXPECT_EQ(back[0], -1.5f);
    EXPECT_EQ(back[1], 1.0f);
    EXPECT_EQ(back[2], 0.0f);
    EXPECT_EQ(back[3], static_cast<float>(0x7FFFFFFF) / 16.0f);
}

TEST(Vu1TextPrologue, MinAndMaxOrderThePatterns) {
    struct Case {
        std::uint32_t left, right, maximum, minimum;
    };
    const std::uint32_t minusZero = 0x80000000, zero = 0, one = floatBits(1.0f), minusTwo = floatBits(-2.0f);
    const std::uint32_t nan = 0x7FC00001, minusNan = 0xFFC00001;
    // The order follows sign and magnitude bits, not float comparison: -0 is below +0, a positive
    // NaN is above 1, and a negative NaN is below -2 because its magnitude bits are larger.
    // Swapped operands must give the same answer for the zeros.
    for (const Case& c : std::vector<Case>{{minusZero, zero, zero, minusZero},
                                           {zero, minusZero, zero, minusZero},
                                           {one, minusTwo, one, minusTwo},
                                           {nan, one, nan, one},
                                           {minusNan, minusTwo, minusTwo, minusNan},
                                           {one, one, one, one}}) {
        SCOPED_TRACE(c.left);
        EXPECT_EQ(floatBits(probe::minMax(bitsFloat(c.left), bitsFloat(c.right), true)), c.maximum);
        EXPECT_EQ(floatBits(probe::minMax(bitsFloat(c.left), bitsFloat(c.right), false)), c.minimum);
    }
    const float a[4] = {bitsFloat(minusZero), 1.0f, bitsFloat(nan), -4.0f};
    const float b[4] = {0.0f, 2.0f, 3.0f, -5.0f};
    float out[4];
    probe::minMaxV(a, b, true, out);
    // Compared as bits because a -0 here would also pass a float comparison with 0.
    EXPECT_EQ(floatBits(out[0]), zero);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(floatBits(out[2]), nan);
    EXPECT_EQ(out[3], -4.0f);
}

struct DemoTexts : ::testing::Test {
    static const DemoBootExecutable& exe() { return test::demoExecutable(); }
    static const Vu1ImageSet& images() {
        static const Vu1ImageSet set = [] {
            // The folder must outlive the load, which writes the executable there and reads it
            // back.
            const korvo::test::TempDir dir;
            return test::loadDemoImages(dir.path);
        }();
        return set;
    }
    static bool refused(const DemoVu1Program& p) { return !p.flowRefusal.empty() || !p.liftRefusal.empty(); }
};

// The registry holds what the build compiled; the runtime finds a function only where the
// code it was lifted from is still in micro memory.
TEST_F(DemoTexts, TheRuntimeFindsEveryLiftedProgramByItsFootprint) {
    int withRunRows = 0;
    for (const DemoVu1Program& p : exe().vu1Programs) {
        SCOPED_TRACE(p.manifestLine());
        // A copy, because the flips below must not reach the image set the other tests share.
        std::vector<std::uint8_t> micro = images().images.at(p.imageKey);
        if (refused(p)) {
            EXPECT_EQ(vl::findLifted(micro.data(), p.entryPc), nullptr);
            continue;
        }
        ASSERT_NE(vl::findLifted(micro.data(), p.entryPc), nullptr);
        // Reachable code may lie before the entry or after endPc, so the range takes the lower
        // start and the higher end. Adding 8 makes end the first byte past the last pair.
        const std::uint32_t start = std::min(p.entryPc, *p.reachable.begin());
        const std::uint32_t end = std::max(p.endPc, *p.reachable.rbegin()) + 8;
        // Bytes outside the footprint do not matter.
        if (start > 0) micro[start - 1] ^= 0x5A;
        // A range that ends at the top of the image has no byte after it to flip.
        if (end < micro.size()) micro[end] ^= 0x5A;
        EXPECT_NE(vl::findLifted(micro.data(), p.entryPc), nullptr);
        // Nor do bytes of the range that no path reaches: the run row still matches.
        for (std::uint32_t pc = start; pc < end; pc += 8)
            if (!p.reachable.count(pc)) {
                // Flips are not undone, so this lookup must succeed with the outside bytes changed
                // as well. The first unreached pair is enough for each program.
                micro[pc + 1] ^= 0x5A;
                EXPECT_NE(vl::findLifted(micro.data(), p.entryPc), nullptr) << pc;
                ++withRunRows;
                break;
            }
        // Any reachable byte does.
        micro[*p.reachable.rbegin() + 6] ^= 0x01;
        // This check comes last because the flipped reachable byte spoils the copy for further
        // matches.
        EXPECT_EQ(vl::findLifted(micro.data(), p.entryPc), nullptr);
    }
    // Without this, the test could pass with no program having an unreached pair, leaving the
    // run-row case untried.
    EXPECT_GT(withRunRows, 0);
}

// Each lifted function runs from a seeded state to its end; in the sanitizer build this is
// where a text's undefined behaviour or bad memory access would show.
TEST_F(DemoTexts, EveryLiftedFunctionRuns) {
    demo::DemoRng rng(11);
    // One buffer serves all the programs and is refilled before each run, so stores by one
    // function do not carry over to the next.
    std::vector<std::uint8_t> data(vl::kDataMemorySize);
    // A NaN, negative infinity, the smallest denormal, -0 and the largest finite float. The draw
    // that indexes this array uses its length, 5, and must change with it.
    const std::uint32_t specials[] = {0x7FC00000, 0xFF800000, 0x00000001, 0x80000000, 0x7F7FFFFF};
    for (const DemoVu1Program& p : exe().vu1Programs) {
        if (refused(p)) continue;
        SCOPED_TRACE(p.manifestLine());
        const vl::LiftedFunction function = vl::findLifted(images().images.at(p.imageKey).data(), p.entryPc);
        ASSERT_NE(function, nullptr);
        vl::Run c;
        for (int r = 1; r < 32; ++r)
            for (float& lane : c.st.vf[r])
                lane = rng.below(8) == 0 ? bitsFloat(specials[rng.below(5)])
                                         : static_cast<float>(static_cast<int>(rng.below(2001)) - 1000) / 8.0f;
        for (int r = 1; r < 16; ++r) c.st.vi[r] = static_cast<std::int16_t>(rng.below(65536));
        for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(rng.below(256));
        c.mem = data.data();
        function(c);
        EXPECT_FALSE(c.declined);
        // As pc stands 16 bytes past the E-bit pair after its delay slot, the subtraction gives an
        // address to look up in ends.
        EXPECT_TRUE(p.ends.count(c.st.pc - 16)) << c.st.pc;
    }
}

// The expected texts: lifted programs in table order, 24 to a text; a row that closes a full
// text and is then refused may leave a last text without functions.
std::vector<std::vector<std::string>> expectedTexts(const std::vector<DemoVu1Program>& programs) {
    // Starting with one empty text keeps back() valid for the first program.
    std::vector<std::vector<std::string>> texts(1);
    for (const DemoVu1Program& p : programs) {
        // Fullness is tested before the refusal. 48 lifted programs followed by a refused one give
        // texts of 24, 24 and 0, while the same 48 with nothing after them give two texts.
        if (texts.back().size() == 24) texts.emplace_back();
        if (p.flowRefusal.empty() && p.liftRefusal.empty()) texts.back().push_back(p.functionName);
    }
    return texts;
}

TEST_F(DemoTexts, LiftingAsTheSetupDoesLogsEveryProgramAndFillsTextsOfTwentyFour) {
    const korvo::test::TempDir dir;
    korvo::test::writeFile(dir / "KRVO_104.58", exe().bytes);
    std::vector<std::string> sources, log;
    std::vector<std::size_t> reports;
    std::string error;
    ASSERT_TRUE(liftVu1Programs(
        dir / "KRVO_104.58", sources, error, [&log](const std::string& line) { log.push_back(line); }, {}, 24,
        [&reports](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, 256u);
            reports.push_back(done);
        }))
        << error;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 256u);

    // Refused programs log a line too, so line i belongs to program i, and the size must match
    // before indexing.
    ASSERT_EQ(log.size(), exe().vu1Programs.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const DemoVu1Program& p = exe().vu1Programs[i];
        if (!p.flowRefusal.empty())
            EXPECT_EQ(log[i], "Skipping " + p.functionName + ": " + p.flowRefusal);
        else if (!p.liftRefusal.empty())
            EXPECT_EQ(log[i], "Skipping " + p.functionName + ": " + p.liftRefusal);
        else
            EXPECT_EQ(log[i].rfind(formatString("Translating %s (PC=0x%04x, len=", p.functionName.c_str(), p.entryPc), 0), 0u)
                << log[i];
    }

    const std::vector<std::vector<std::string>> expected = expectedTexts(exe().vu1Programs);
    ASSERT_EQ(sources.size(), expected.size());
    for (std::size_t t = 0; t < sources.size(); ++t) {
        // Each search starts where the last name was found, so the functions must appear in table
        // order. After a miss the position is npos and the remaining names fail too.
        std::size_t at = 0;
        for (const std::string& name : expected[t]) {
            at = sources[t].find("void " + name + "(vl::Run &c)", at);
            EXPECT_NE(at, std::string::npos) << name;
        }
        // Counting definitions at the start of a line catches functions beyond the expected names.
        std::size_t functions = 0;
        for (std::size_t n = sources[t].find("\nvoid "); n != std::string::npos; n = sources[t].find("\nvoid ", n + 1))
            ++functions;
        EXPECT_EQ(functions, expected[t].size());
    }
}

}  // namespace
}  // namespace korvo::vu1
