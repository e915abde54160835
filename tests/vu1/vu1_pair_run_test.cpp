// Every emitting statement form of pair_forms.cpp, compiled as a lifted function against the
// demo game's stand-in runtime (make_vu1_pair_texts), run from random states and compared with
// the reference interpreter running the same pair as a program: registers, flags, clip flags,
// Q, kicks and data memory must agree.

#include "lift/vu1/asm/vu_asm.h"
#include "pair_forms.h"
#include "tests/vu1/vu1_reference.h"
#include "vu1_pair_functions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <stdexcept>

namespace korvo::vu1 {
namespace {

// Lane values: VU values and everything the unit does not know, -0 among them.
float randomLane(std::mt19937& rng) {
    static const std::uint32_t kSpecial[] = {
        0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x7f800000, 0xff800000, 0x7fc00000, 0xffc00001,
        0x00000001, 0x807fffff, 0x7f7fffff, 0xff7fffff, 0x00800000, 0x4b000000, 0xcf000000, 0x47000000,
    };
    const std::uint32_t pick = rng() % 4;
    std::uint32_t bits;
    if (pick == 0)
        bits = kSpecial[rng() % std::size(kSpecial)];
    else if (pick == 1)
        bits = rng();  // any pattern
    else {
        const float value = std::uniform_real_distribution<float>(-64.0f, 64.0f)(rng);
        std::memcpy(&bits, &value, sizeof bits);
    }
    return vl::f32(bits);
}

void randomState(std::mt19937& rng, vl::State& st, std::vector<std::uint8_t>& mem) {
    for (auto& reg : st.vf)
        for (float& lane : reg) lane = randomLane(rng);
    st.vf[0][0] = st.vf[0][1] = st.vf[0][2] = 0.0f;
    st.vf[0][3] = 1.0f;
    for (auto& reg : st.vi) reg = static_cast<std::int16_t>(rng() % 4 == 0 ? rng() % 8 : rng());
    st.vi[0] = 0;
    for (float& lane : st.acc) lane = randomLane(rng);
    st.i = vl::normf(randomLane(rng));
    st.q = vl::normf(randomLane(rng));
    st.status = rng() & 0xFFF;
    st.mac = rng() & 0xFFFF;
    st.clip = rng() & 0xFFFFFF;
    st.top = rng() & 0x3FF;
    st.itop = rng() & 0x3FF;
    for (std::uint8_t& byte : mem) byte = static_cast<std::uint8_t>(rng());
}

// A lane the emission context calls normal holds a VU value when the pair runs.
void keepNormalLanes(const VuPairFormContext& context, vl::State& st) {
    if (context.noTable) return;
    for (const auto& [reg, mask] : context.lanes)
        for (int lane = 0; lane < 4; ++lane)
            if (mask & (8u >> lane)) st.vf[reg][lane] = vl::normf(st.vf[reg][lane]);
}

std::uint32_t bitsOf(float value) { return vl::floatBits(value); }

void expectSameState(const vl::Run& lifted, const reference::Machine& ref, bool flagsObservable) {
    for (int r = 0; r < 32; ++r)
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(bitsOf(lifted.st.vf[r][n]), bitsOf(ref.st.vf[r][n])) << "vf" << r << " lane " << n;
    for (int r = 0; r < 16; ++r) EXPECT_EQ(lifted.st.vi[r], ref.st.vi[r]) << "vi" << r;
    for (int n = 0; n < 4; ++n) EXPECT_EQ(bitsOf(lifted.st.acc[n]), bitsOf(ref.st.acc[n])) << "acc lane " << n;
    EXPECT_EQ(bitsOf(lifted.st.i), bitsOf(ref.st.i)) << "I";
    EXPECT_EQ(bitsOf(lifted.st.q), bitsOf(ref.st.q)) << "Q";
    if (flagsObservable) {
        EXPECT_EQ(lifted.st.status, ref.st.status) << "status";
        EXPECT_EQ(lifted.st.mac, ref.st.mac) << "MAC";
    }
    EXPECT_EQ(lifted.st.clip, ref.st.clip) << "clip";
    EXPECT_TRUE(std::memcmp(lifted.mem, ref.mem.data(), vl::kDataMemorySize) == 0) << "data memory";
    ASSERT_EQ(lifted.timing.kicks.size(), ref.kicks.size());
    for (std::size_t k = 0; k < ref.kicks.size(); ++k)
        EXPECT_EQ(lifted.timing.kicks[k].address, ref.kicks[k].address) << "kick " << k;
}

const std::vector<VuPairForm>& emittingForms() {
    static const std::vector<VuPairForm> forms = [] {
        std::vector<VuPairForm> kept;
        for (VuPairForm& form : vuPairForms())
            if (form.error.empty()) kept.push_back(std::move(form));
        return kept;
    }();
    return forms;
}

class Vu1PairTexts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Vu1PairTexts, RunAsTheReferenceRunsThem) {
    const VuPairFunction& function = kVuPairFunctions[GetParam()];
    ASSERT_EQ(emittingForms().size(), kVuPairFunctionCount);
    const VuPairForm& form = emittingForms()[static_cast<std::size_t>(function.form)];
    SCOPED_TRACE(form.name);
    // The pair, made the program's last by its E bit, then its delay slot.
    std::vector<std::uint8_t> micro(vl::kMicroMemorySize, 0);
    vuasm::putWord(micro, kPc, form.lowerWord);
    vuasm::putWord(micro, kPc + 4, form.upperWord | vuasm::kEBit);
    vuasm::putWord(micro, kPc + 8, vuasm::lower("NOP"));
    vuasm::putWord(micro, kPc + 12, vuasm::upper("NOP"));
    // A pair the context calls unobserved has its flags read by no one; its sticky bits wait
    // for a later push that a one-pair program does not have.
    const bool flagsObservable = form.context.unobserved.count(kPc) == 0;

    std::mt19937 rng(20261217u + static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 64 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        reference::Machine ref;
        randomState(rng, ref.st, ref.mem);
        keepNormalLanes(form.context, ref.st);

        vl::Run lifted;
        lifted.st = ref.st;
        std::vector<std::uint8_t> liftedMem = ref.mem;
        lifted.mem = liftedMem.data();
        function.run(lifted);
        try {
            reference::run(micro, kPc, ref);
        } catch (const std::runtime_error& e) {
            FAIL() << e.what();
        }
        expectSameState(lifted, ref, flagsObservable);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(vu1PairViLocals[r], ref.st.vi[r]) << "VI local " << r;
    }
}

std::string formTestName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name = std::to_string(info.param) + "_";
    for (const char* c = emittingForms()[static_cast<std::size_t>(kVuPairFunctions[info.param].form)].name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Forms, Vu1PairTexts, ::testing::Range<std::size_t>(0, kVuPairFunctionCount), formTestName);

}  // namespace
}  // namespace korvo::vu1
