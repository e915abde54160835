#pragma once
// What the demo game checks of the lifted code: each lifted VU1 program and IOP module is run
// once from a fixed initial state, and the digest of its final state is compared with the
// digest that korvo-make-demo recorded by running the reference interpreters from the same
// state.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::game {

// One recorded outcome (lift_digests.inc). The image is placed at imageBase of the unit's
// memory before the run: for an IOP module its loaded, relocated code and data in IOP RAM.
struct LiftDigest {
    const char* kind;  // "vu1" or "iop"
    const char* name;  // the registered name: the VU1 function name, the IOP module name
    std::uint64_t digest;
    const unsigned char* image;
    std::uint32_t imageSize;
    std::uint32_t imageBase;
};

// Null when korvo-make-demo recorded nothing for the unit.
const LiftDigest* findLiftDigest(const std::string& kind, const std::string& name);

struct LiftRun {
    std::string kind;
    std::string name;
    std::uint64_t digest = 0;
    std::string problem;  // set when the unit could not be run as recorded
};

std::vector<LiftRun> runIopModules();
std::vector<LiftRun> runVu1Programs();

// FNV-1a, 64 bits, with the published offset basis; values are fed as little-endian bytes.
struct Fnv64 {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void byte(std::uint8_t b) { value = (value ^ b) * 0x100000001b3ull; }
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(w >> (8 * i)));
    }
};

// The digest of an IOP run's final state: the registers, hi, lo, pc, the instructions executed
// and every RAM byte the run wrote (owned[i] != 0), with its offset.
inline std::uint64_t iopRunDigest(const std::uint32_t (&gpr)[32], std::uint32_t hi, std::uint32_t lo,
                                  std::uint32_t pc, std::uint32_t executed, const std::uint8_t* ram,
                                  const std::uint8_t* owned, std::uint32_t ramSize) {
    Fnv64 digest;
    for (const std::uint32_t r : gpr) digest.word(r);
    digest.word(hi);
    digest.word(lo);
    digest.word(pc);
    digest.word(executed);
    for (std::uint32_t offset = 0; offset < ramSize; ++offset) {
        if (!owned[offset]) continue;
        digest.word(offset);
        digest.byte(ram[offset]);
    }
    return digest.value;
}

// The fixed initial state of every IOP run: 2 MiB of zeroed RAM with the recorded image at its
// base, every register 0 but sp, pc at the module's first code word, this budget.
inline constexpr std::uint32_t kIopRunBudget = 1000000;
inline constexpr std::uint32_t kIopRunStack = 0x001FFF00u;

}  // namespace korvo::game
