#pragma once
// What VU instructions and instruction pairs read and write: VF lanes, VI registers,
// accumulator lanes, latencies and execution units, and the pair's ready-table record.

#include "lift/vu1/vu_decode.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace korvo::vu1 {

enum class VuUnit : std::uint32_t { none = 0, fmac = 1, loadStore = 2, fdiv = 3, efu = 4, integer = 5, branch = 6, kick = 7 };

struct VuVfRead {
    std::uint32_t reg = 0;
    std::uint32_t laneMask = 0;  // VU order
    bool operator==(const VuVfRead&) const = default;
};

struct VuInstructionEffects {
    std::vector<VuVfRead> reads = {};  // one entry a register, at most two
    std::uint32_t vfWriteReg = 0;  // 0 = none
    std::uint32_t vfWriteMask = 0;
    std::uint32_t viReadMask = 0;  // bit n = VI n; a 5-bit field of 16 or more sets a bit above 15
    std::uint32_t viWriteMask = 0;
    std::uint32_t accReadMask = 0;
    std::uint32_t accWriteMask = 0;
    std::int32_t latency = 0;
    std::uint32_t viWriteLatency = 0;  // 0 = same as latency
    VuUnit unit = VuUnit::none;
    bool waitQ = false;
    bool waitP = false;
    bool branchReadsOldVi = false;  // a branch in the next pair still sees the old VI value
};

struct VuReadyWrite {
    std::uint32_t index = 0;
    std::uint32_t latency = 0;
    bool operator==(const VuReadyWrite&) const = default;
};

// Pair flag bits, from the lower instruction.
constexpr std::uint32_t kVuFlagFdiv = 1u << 0;
constexpr std::uint32_t kVuFlagEfu = 1u << 1;
constexpr std::uint32_t kVuFlagWaitQ = 1u << 2;
constexpr std::uint32_t kVuFlagWaitP = 1u << 3;
constexpr std::uint32_t kVuFlagKick = 1u << 4;
constexpr std::uint32_t kVuFlagBranchReadsOldVi = 1u << 5;

struct VuPairEffects {
    std::uint32_t readRegs[4] = {};
    std::uint32_t readMasks[4] = {};
    std::uint32_t viReadMask = 0;
    std::uint32_t viWriteMask = 0;
    std::uint32_t accReadMask = 0;
    std::uint32_t accWriteMask = 0;
    std::uint32_t lowerWriteReg = 0;
    std::uint32_t upperWriteReg = 0;
    std::uint32_t lowerWriteMask = 0;
    std::uint32_t upperWriteMask = 0;
    std::uint32_t lowerLatency = 0;
    std::uint32_t upperLatency = 0;
    std::uint32_t viLatency = 0;
    std::uint32_t maxLatency = 0;
    std::uint32_t firstViWrite = 0;
    std::uint32_t flags = 0;
    std::vector<std::int32_t> readIndices = {};  // ascending, each once
    std::vector<VuReadyWrite> writes = {};        // lower VF lanes, upper VF lanes, VI, accumulator
    bool operator==(const VuPairEffects&) const = default;
};

// Throw std::runtime_error for reserved words.
VuInstructionEffects vuUpperEffects(const VuUpperFields& upper);
VuInstructionEffects vuLowerEffects(const VuLowerFields& lower);
// Note the order: lower first. The upper record's I bit makes the lower contribute nothing.
VuPairEffects vuPairEffects(const VuLowerFields& lower, const VuUpperFields& upper);
// The pair record of two instructions' effects, for a caller that holds them already.
VuPairEffects combineVuPairEffects(const VuInstructionEffects& lower, const VuInstructionEffects& upper);

// The same for bare words: they decode and call the above.
VuInstructionEffects vuUpperEffects(std::uint32_t word);
VuInstructionEffects vuLowerEffects(std::uint32_t word);
VuPairEffects vuPairEffects(std::uint32_t lowerWord, std::uint32_t upperWord);

// Records a VF read: a zero mask adds nothing, a known register ORs its mask, a third
// register is dropped.
void addVuRead(VuInstructionEffects& e, std::uint32_t reg, std::uint32_t laneMask);

// "reserved upper instruction 0000003c" and the like.
[[noreturn]] void throwReservedVuInstruction(const char* which, std::uint32_t word);

}  // namespace korvo::vu1
