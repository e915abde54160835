#pragma once
// A reference VU1 interpreter: it runs a micro-program pair by pair with the meaning the lifted
// code gives it, so that a lifted function and this interpreter can be run from the same state
// and compared, by the tests and by korvo-make-demo, which records the outcomes the demo game
// checks its lifted programs against. It decodes the words itself (it shares nothing with the
// lifter) and takes only the VU float arithmetic (fmac, norm, clipFlags, div) from the
// stand-in runtime header.
//
// What it models: VF, VI, ACC, I, Q; the MAC, status and clip flags, which become visible
// some cycles after the pair that produced them; the VU1 clock with stalls on results not yet
// ready, the divider and the GIF path; upper before lower within a pair, the lower instruction
// reading VF registers as they were before the pair, the upper write winning over a lower
// write of the same register; a branch or jump taking effect after its delay slot, reading a
// VI register as it was before an integer write of the pair just before it; the E-bit end
// after its delay slot. VF0 always reads (0, 0, 0, 1) and VI0 reads 0; writes to them are lost.

#include "runtime/ps2_vu1_lift.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::vu1::reference {

struct Machine {
    vl::State st;
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(vl::kDataMemorySize, 0);
    std::uint64_t cycle = 0;
    std::uint64_t ready[vl::kReadyEntries] = {};
    std::uint64_t fdivBusyUntil = 0;
    std::uint64_t kickBusyUntil = 0;
    std::vector<vl::Kick> kicks;
    std::size_t pairsRun = 0;

    // results on their way, each with the first cycle that sees it
    struct Landing {
        std::uint64_t at;
        int kind;  // 0 Q, 1 CLIP, 2 FCSET
        std::uint32_t value;
        float q;
    };
    struct FlagLanding {
        std::uint64_t at;
        std::uint32_t mac, cur, sticky;
    };
    std::vector<Landing> landings;
    std::vector<FlagLanding> flagLandings;
};

// Runs from entryPc until the program's E-bit end; then every pending result has landed and
// st.pc holds the continuation PC. Throws std::runtime_error for what lifted code cannot run:
// a reserved or unsupported instruction (SQRT, RSQRT, the EFU, random-number and FC/FS/FM
// forms the texts lack, FTOI12/15, ITOF12/15), a VI field of 16 or more, a branch or E bit in
// a delay slot, JALR, a pair outside the image, or more than maxPairs pairs. WAITP runs and
// does nothing.
void run(const std::vector<std::uint8_t>& micro, std::uint32_t entryPc, Machine& m, std::size_t maxPairs = 1000000);

// A start state with every kind of operand: ordinary values, NaN, infinities, denormals and -0
// in the VF, ACC, I and Q registers and in data memory, negative VI values, random flags and
// clock. VF0 is (0, 0, 0, 1) and VI0 is 0, as the runtime keeps them.
void seedMachine(Machine& m, std::uint64_t seed);

// The run a lifted function gets for the machine's start state; memory receives a copy of the
// data memory, which run.mem points to.
void prepareRun(const Machine& m, vl::Run& run, std::vector<std::uint8_t>& memory);

// How a lifted function's end state differs from the interpreter's: registers, flags, Q, I,
// the continuation PC, data memory, the clock and the GIF kicks, one line each; empty when
// they agree bit for bit.
std::string differences(const vl::Run& lifted, const Machine& reference);

}  // namespace korvo::vu1::reference
