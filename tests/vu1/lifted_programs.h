#pragma once
// The demo executable's VU1 programs as make_vu1_program_texts lifts them, compiled into the
// test: one table per way of emitting them.

#include "runtime/ps2_vu1_lift.h"

#include <cstddef>
#include <cstdint>

struct LiftedVu1Program {
    std::uint32_t program;  // index into the program table
    void (*run)(vl::Run&);
};

// As the lift driver emits them: selected, every trimming analysis on.
extern const LiftedVu1Program kLiftedVu1Selected[];
// Not selected: no static regions.
extern const LiftedVu1Program kLiftedVu1Unselected[];
// Selected, without the three analyses that trim the timing code.
extern const LiftedVu1Program kLiftedVu1Untrimmed[];
extern const std::size_t kLiftedVu1Count;

// The first JR program emitted as if its jump could only reach a PC it never jumps to, so its
// dispatch always meets a value outside the proof; kJrFaultProgram is its program index.
void vu1JrFaultProgram(vl::Run& c);
extern const std::uint32_t kJrFaultProgram;
