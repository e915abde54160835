#pragma once
// Proving where register jumps (JR) go: the possible values of the 16 VI registers are
// carried through a program's native-call graph as small value sets.

#include "lift/vu1/vu_decode.h"
#include "lift/vu1/vu_effects.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace korvo::vu1 {

// A set of signed 16-bit values, or nothing when the register is unconstrained.
using ViValueSet = std::optional<std::set<int>>;

constexpr std::size_t kViSetLimit = 64;

struct ViState {
    std::array<ViValueSet, 16> values;        // as the pair's instructions read them
    std::array<ViValueSet, 16> branchValues;  // as a branch in the pair reads them
    bool operator==(const ViState&) const = default;
};

// VI00 = {0}, everything else unconstrained, in both arrays.
ViState entryViState();

struct ViWalk {
    const std::vector<std::uint8_t>& image;
    std::map<std::uint32_t, ViState>& states;
    std::deque<std::uint32_t>& queue;
};

// The state after the pair at pc.
ViState viTransfer(const std::vector<std::uint8_t>& image, std::uint32_t pc, const ViState& in);
// The same for a pair the caller has decoded (and so checked to lie inside the image).
ViState viTransfer(const VuPair& pair, const ViState& in);
// Merges in into pc's record; queues pc when the record changed.
void propagateViValues(ViWalk& walk, std::uint32_t pc, const ViState& in);

ViValueSet mergeViValueSet(const ViValueSet& a, const ViValueSet& b);
ViValueSet viAddImmediate(const ViValueSet& a, int imm);
ViValueSet viCombineAdd(const ViValueSet& a, const ViValueSet& b);
ViValueSet viCombineSub(const ViValueSet& a, const ViValueSet& b);
ViValueSet viCombineAnd(const ViValueSet& a, const ViValueSet& b);
ViValueSet viCombineOr(const ViValueSet& a, const ViValueSet& b);

// Refuses a lower instruction whose VI operand field names register 16 or above (a bit above
// 15 in its VI read or write mask, e the instruction's effects): there are 16 VI registers.
void checkCanonicalViOperands(const VuInstructionEffects& e, std::uint32_t pc);

// The pair addresses a JR through reg can reach, or nothing when unbounded.
std::optional<std::set<std::uint32_t>> viJumpTargets(const ViState& state, unsigned reg);

}  // namespace korvo::vu1
