#pragma once
// Every statement form of one instruction pair, as words, emission context and expected
// lines: the golden texts, and the pairs that are compiled and run against the stand-in runtime.

#include "lift/vu1/emit_upper.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvo::vu1 {

// Every form is emitted as the pair at this PC.
constexpr std::uint32_t kPc = 0x0100;

struct VuPairFormContext {
    bool flagQueue = false;
    std::set<std::uint32_t> unobserved = {};
    VuNormalLanes lanes = {};  // at kPc
    bool noTable = true;       // false: lanes is installed, even when empty
};

struct VuPairForm {
    const char* name;
    std::uint32_t lowerWord;
    std::uint32_t upperWord;
    VuPairFormContext context;
    std::vector<std::string> lines;
    std::string error = {};  // the whole failure text; lines then name what was appended before it
};

// The forms that emit, then the ones that fail.
std::vector<VuPairForm> vuPairForms();

// The lines of emitVuPair for the form; a failure's text goes to error.
std::vector<std::string> emitVuPairForm(const VuPairForm& form, std::string& error);

}  // namespace korvo::vu1
