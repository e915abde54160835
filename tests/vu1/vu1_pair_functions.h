#pragma once
// The functions make_vu1_pair_texts writes: the index-th emitting row of vuPairForms() as a
// lifted function.

#include "runtime/ps2_vu1_lift.h"

#include <cstddef>
#include <cstdint>

struct VuPairFunction {
    int form;  // index among the emitting rows of vuPairForms()
    void (*run)(vl::Run&);
};

extern const VuPairFunction kVuPairFunctions[];
extern const std::size_t kVuPairFunctionCount;

// The VI locals as the last function run left them, before they were stored as 16-bit
// registers: a branch condition reads the locals, so each must hold a sign-extended value.
extern std::int32_t vu1PairViLocals[16];
