#pragma once
// The random IOP modules of the native-run tests. The build runs make_random_iop_modules once
// (fixed seed) to write their texts, which the test program compiles; the test program calls
// makeRandomIopModules again for the same words to load into its RAM.

#include "lift/iop/iop_lifted_module.h"

#include <cstdint>
#include <vector>

namespace korvo::iop::test {

// A small deterministic generator (the standard distributions differ between libraries).
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    std::uint32_t word() { return static_cast<std::uint32_t>(next()); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
};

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
