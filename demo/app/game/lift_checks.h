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
// memory before the run: for an IOP module its loaded, relocated code and data in IOP RAM; for
// a VU1 program the micro memory its footprint covers, which tells the lifted function that is
// this program from the others that start at the same PC.
struct LiftDigest {
    const char* kind;  // "vu1" or "iop"
    const char* name;  // the VU1 function name, the IOP module name
    std::uint64_t digest;
    const unsigned char* image;
    std::uint32_t imageSize;
    std::uint32_t imageBase;
    std::uint32_t entryPc = 0;  // VU1: where the program starts
};

// Null when korvo-make-demo recorded nothing for the unit.
const LiftDigest* findLiftDigest(const std::string& kind, const std::string& name);
// Every recorded unit of a kind, in table order.
std::vector<const LiftDigest*> liftDigestsOf(const std::string& kind);

struct LiftRun {
    std::string kind;
    std::string name;  // empty when no recorded unit is known to be this one
    std::uint64_t digest = 0;
    std::string problem;  // set when the unit could not be run as recorded
    std::string place;    // where the unit starts, for the report ("entry 0x0040"); may be empty
};

// How the report names a run: "vu1 lift_s000_0040 (entry 0x0040)".
std::string liftRunUnit(const LiftRun& run);

std::vector<LiftRun> runIopModules();
std::vector<LiftRun> runVu1Programs();

// FNV-1a, 64 bits, with the published offset basis; values are fed as little-endian bytes.
struct Fnv64 {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void byte(std::uint8_t b) { value = (value ^ b) * 0x100000001b3ull; }
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    void word64(std::uint64_t w) {
        word(static_cast<std::uint32_t>(w));
        word(static_cast<std::uint32_t>(w >> 32));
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
