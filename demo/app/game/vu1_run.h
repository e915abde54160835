#pragma once
// The fixed initial state of the demo game's VU1 runs and the digest of a run's final state.
// korvo-make-demo records the reference interpreter's outcome with these, and the game
// recomputes the digest from each lifted function's end state, so both sides must use them.

#include "game/lift_checks.h"
#include "runtime/ps2_vu1_lift.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvo::game {

// The VU1 clock when a run starts; every ready time, the divider and the GIF path are free.
inline constexpr std::uint64_t kVu1RunCycle = 1000;

namespace vu1run {

inline std::uint64_t nextValue(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Infinities, denormals, zeros of both signs and the largest values: the operands the VU reads
// in its own way. No NaN: converting one to an integer has no defined result in C++, so the
// recorded outcome could depend on the compiler.
inline constexpr std::uint32_t kSpecialLanes[] = {0x7F800000u, 0xFF800000u, 0x00000001u, 0x80400000u,
                                                  0x80000000u, 0x00000000u, 0x7F7FFFFFu, 0xFF7FFFFFu};

inline float lane(std::uint64_t& state) {
    const std::uint64_t r = nextValue(state);
    if (r % 16 == 0) return vl::f32(kSpecialLanes[(r >> 8) % (sizeof kSpecialLanes / sizeof kSpecialLanes[0])]);
    return static_cast<float>(static_cast<std::int32_t>((r >> 16) % 20001) - 10000) / 16.0f;
}

}  // namespace vu1run

// Every register, flag and data-memory word (mem: vl::kDataMemorySize bytes) from one fixed
// seed. VF0 is (0, 0, 0, 1) and VI0 is 0, as the runtime keeps them.
inline void vu1InitialState(vl::State& st, std::uint8_t* mem) {
    std::uint64_t state = 0x6B6F72766F2D7675ull;
    st = vl::State{};
    for (int r = 1; r < 32; ++r)
        for (float& l : st.vf[r]) l = vu1run::lane(state);
    st.vf[0][3] = 1.0f;
    for (int r = 1; r < 16; ++r) st.vi[r] = static_cast<std::int16_t>(vu1run::nextValue(state));
    for (float& l : st.acc) l = vu1run::lane(state);
    st.i = vu1run::lane(state);
    st.q = vu1run::lane(state);
    st.status = static_cast<std::uint32_t>(vu1run::nextValue(state)) & 0xFFFu;
    st.mac = static_cast<std::uint32_t>(vu1run::nextValue(state)) & 0xFFFFu;
    st.clip = static_cast<std::uint32_t>(vu1run::nextValue(state)) & 0xFFFFFFu;
    st.top = static_cast<std::uint32_t>(vu1run::nextValue(state)) & 0x3FFu;
    st.itop = static_cast<std::uint32_t>(vu1run::nextValue(state)) & 0x3FFu;
    for (std::uint32_t at = 0; at < vl::kDataMemorySize; at += 4) {
        const float l = vu1run::lane(state);
        std::memcpy(mem + at, &l, 4);
    }
}

// The digest of a run's final state: every register and flag, the continuation PC, the whole
// data memory, the clock and the GIF kicks with their cycles.
inline std::uint64_t vu1RunDigest(const vl::State& st, const std::uint8_t* mem, std::uint64_t cycle,
                                  const std::vector<vl::Kick>& kicks) {
    Fnv64 digest;
    for (const auto& reg : st.vf)
        for (const float l : reg) digest.word(vl::floatBits(l));
    for (const std::int16_t v : st.vi) digest.word(static_cast<std::uint16_t>(v));
    for (const float l : st.acc) digest.word(vl::floatBits(l));
    for (const float l : {st.i, st.q, st.p}) digest.word(vl::floatBits(l));
    for (const std::uint32_t w : {st.status, st.mac, st.clip, st.pc, st.top, st.itop}) digest.word(w);
    for (std::uint32_t at = 0; at < vl::kDataMemorySize; ++at) digest.byte(mem[at]);
    digest.word64(cycle);
    digest.word(static_cast<std::uint32_t>(kicks.size()));
    for (const vl::Kick& kick : kicks) {
        digest.word64(kick.cycle);
        digest.word(kick.address);
    }
    return digest.value;
}

}  // namespace korvo::game
