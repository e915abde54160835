// Every emitting statement form of pair_forms.cpp, compiled as a lifted function against the
// demo game's stand-in runtime (make_vu1_pair_texts), run from random states and compared with
// the reference interpreter running the same pair as a program: registers, flags, clip flags,
// Q, kicks and data memory must agree.

#include "lift/vu1/asm/vu_asm.h"
#include "pair_forms.h"
#include "demo/reference/vu1_reference.h"
#include "vu1_pair_functions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace korvo::vu1 {
namespace {

// A lane the emission context calls normal holds a VU value when the pair runs.
void keepNormalLanes(const VuPairFormContext& context, vl::State& st) {
    if (context.noTable) return;
    for (const auto& [reg, mask] : context.lanes)
        for (int lane = 0; lane < 4; ++lane)
            if (mask & (8u >> lane)) st.vf[reg][lane] = vl::normf(st.vf[reg][lane]);
}

// The differences that concern a one-pair function: it keeps no clock and sets no continuation
// PC, and the flags of a pair the context calls unobserved are read by no one (its sticky bits
// wait for a later push that a one-pair program does not have).
std::string pairDifferences(const vl::Run& lifted, const reference::Machine& ref, bool flagsObservable) {
    std::string kept;
    std::istringstream lines(reference::differences(lifted, ref));
    for (std::string line; std::getline(lines, line);) {
        const bool clock = line.rfind("pc", 0) == 0 || line.rfind("cycle", 0) == 0 ||
                           (line.rfind("kick ", 0) == 0 && line.find(" cycle") != std::string::npos);
        const bool flags = line.rfind("status", 0) == 0 || line.rfind("mac", 0) == 0;
        if (!clock && (flagsObservable || !flags)) kept += line + "\n";
    }
    return kept;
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
    const bool flagsObservable = form.context.unobserved.count(kPc) == 0;

    for (std::uint64_t round = 0; round < 64 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        reference::Machine ref;
        reference::seedMachine(ref, GetParam() * 1000 + round);
        keepNormalLanes(form.context, ref.st);
        vl::Run lifted;
        std::vector<std::uint8_t> liftedMem;
        reference::prepareRun(ref, lifted, liftedMem);
        function.run(lifted);
        try {
            reference::run(micro, kPc, ref);
        } catch (const std::runtime_error& e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(pairDifferences(lifted, ref, flagsObservable), "");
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
