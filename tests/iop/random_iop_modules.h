#pragma once
// The random IOP modules of the native-run tests. The build runs make_random_iop_modules once
// (fixed seed) to write their texts, which the test program compiles; the test program calls
// makeRandomIopModules again for the same words to load into its RAM.

#include "demo/seeded_bytes.h"
#include "lift/iop/iop_lifted_module.h"

#include <cstdint>
#include <vector>

namespace korvo::iop::test {

// The demo's seeded generator (the standard distributions differ between libraries).
using SplitMix = korvo::demo::SeededBytes;

// A value made from three words, for the answers of the tests' stand-in hooks.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint64_t x = (std::uint64_t{a} << 32 | b) * 0x9E3779B97F4A7C15ull + c * 0xD6E8FEB86659FD93ull;
    x ^= x >> 31;
    return static_cast<std::uint32_t>(x * 0xBF58476D1CE4E5B9ull >> 32);
}

// Random R3000A code with the shapes that matter placed on purpose: branches at the last word
// of a chunk and of the module, delay slots that are data, branches, import stubs or words for
// the interpreter, lwl/lwr pairs, loads followed by a use, import stubs and export tables.
std::vector<LiftedIopModule> makeRandomIopModules();

}  // namespace korvo::iop::test
