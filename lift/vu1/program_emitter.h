#pragma once
// One VU1 micro-program as the text of one C++ function for the runtime's VU1 lift interface.

#include "lift/vu1/control_flow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::vu1 {

// How the emitter may trim the timing code. The trimming analyses only leave out checks and
// updates that cannot change a cycle, so turning them off must give the same timing; tests
// compare both.
struct VuEmitOptions {
    bool trimTiming = true;  // satisfied reads, dead ready writes, pairs without a horizon line
};

// The function text, its lines joined with "\n" and no line break after the last. selected
// gates static regions only. Throws std::runtime_error for what it cannot write and
// std::out_of_range ("vector") for a branch or E-bit pair whose delay slot is not the next
// reachable pair; errors of the pair emitters pass through.
std::string emitVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected, const Vu1Flow& flow);
std::string emitVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected, const Vu1Flow& flow,
                           const VuEmitOptions& options);

// Control-flow discovery, then the function text.
std::string liftVu1Program(const std::vector<std::uint8_t>& image, std::uint32_t entryPc,
                           const std::string& functionName, bool selected);

}  // namespace korvo::vu1
