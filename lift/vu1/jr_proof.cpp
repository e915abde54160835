/*
 * Tracks which values the VI registers can hold, so that the targets of a register jump can be
 * proven. entryViState gives the starting state, viTransfer carries a state across one pair, and
 * propagateViValues merges it into a successor and queues that pair when something changed.
 * viJumpTargets turns a register's final set into addresses. An unset ViValueSet means the value
 * is unknown, and it stays unknown through merges and arithmetic.
 */
#include "lift/vu1/jr_proof.h"

#include "lift/vu1/lift_common.h"
#include "lift/vu1/vu_decode.h"
#include "lift/vu1/vu_effects.h"

#include <cstdint>

namespace korvo::vu1 {

namespace {

// One form per 16-bit pattern, so 65535 and -1 are the same set member and states compare
// correctly.
int toSigned16(long long value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff)); }

template <typename Op>
ViValueSet combine(const ViValueSet& a, const ViValueSet& b, Op op) {
    // The limit counts operand pairs, not distinct results.
    if (!a || !b || a->size() * b->size() > kViSetLimit) return std::nullopt;
    std::set<int> out;
    for (int x : *a)
        for (int y : *b) out.insert(toSigned16(op(static_cast<long long>(x), static_cast<long long>(y))));
    return out;
}

}  // namespace

// Only VI0 is known at entry; the other registers start unset.
ViState entryViState() {
    ViState state;
    state.values[0] = std::set<int>{0};
    state.branchValues[0] = std::set<int>{0};
    return state;
}

ViValueSet mergeViValueSet(const ViValueSet& a, const ViValueSet& b) {
    if (!a || !b) return std::nullopt;
    std::set<int> out = *a;
    out.insert(b->begin(), b->end());
    // Giving up beyond the limit keeps the sets bounded, which lets the walk come to an end.
    if (out.size() > kViSetLimit) return std::nullopt;
    return out;
}

// No limit test is needed, since each input yields one result and the set cannot grow.
ViValueSet viAddImmediate(const ViValueSet& a, int imm) {
    if (!a) return std::nullopt;
    std::set<int> out;
    for (int v : *a) out.insert(toSigned16(static_cast<long long>(v) + imm));
    return out;
}

ViValueSet viCombineAdd(const ViValueSet& a, const ViValueSet& b) {
    return combine(a, b, [](long long x, long long y) { return x + y; });
}

ViValueSet viCombineSub(const ViValueSet& a, const ViValueSet& b) {
    return combine(a, b, [](long long x, long long y) { return x - y; });
}

ViValueSet viCombineAnd(const ViValueSet& a, const ViValueSet& b) {
    return combine(a, b, [](long long x, long long y) { return x & y; });
}

ViValueSet viCombineOr(const ViValueSet& a, const ViValueSet& b) {
    return combine(a, b, [](long long x, long long y) { return x | y; });
}

void checkCanonicalViOperands(const VuInstructionEffects& e, std::uint32_t pc) {
    if ((e.viReadMask | e.viWriteMask) > 0xffff)
        throwRuntimeError(formatString("noncanonical VI operand unsupported in native-call graph at %04x", pc));
}

ViState viTransfer(const std::vector<std::uint8_t>& image, std::uint32_t pc, const ViState& in) {
    checkVuFlowPair(image, pc);
    return viTransfer(decodeVuPair(image, pc), in);
}

ViState viTransfer(const VuPair& pair, const ViState& in) {
    // With no VI write in this pair, a following branch sees the same values as any other reader.
    if (pair.upper.iBit) return {in.values, in.values};  // the lower word is an immediate

    const VuLowerFields& f = pair.lower;
    const VuInstructionEffects e = vuLowerEffects(f);
    checkCanonicalViOperands(e, pair.pc);

    const std::array<ViValueSet, 16>& before = in.values;
    std::array<ViValueSet, 16> after = in.values;
    // Each written register is forgotten first, so operations without a case below, such as loads,
    // leave it unknown. VI0 is skipped as a constant.
    for (std::uint32_t k = 1; k < 16; ++k)
        if (e.viWriteMask & (1u << k)) after[k] = std::nullopt;

    const std::uint32_t it = f.it & 15, is = f.is & 15, id = f.id & 15;
    auto assign = [&after](std::uint32_t reg, ViValueSet value) {
        if (reg != 0) after[reg] = std::move(value);
    };
    const int imm15 = static_cast<int>(f.imm15);
    switch (f.operation) {
    case VuLowerOp::BAL:
        // The link: the pair after the delay slot, in units of 8 bytes.
        assign(it, std::set<int>{toSigned16((pair.pc + 16) / 8)});
        break;
    // Operands come from before, because after has already lost the destination: vi[3] = vi[3] + 1
    // would otherwise be unknown.
    case VuLowerOp::IADDIU: assign(it, viAddImmediate(before[is], imm15)); break;
    case VuLowerOp::ISUBIU: assign(it, viAddImmediate(before[is], -imm15)); break;
    case VuLowerOp::IADDI: assign(it, viAddImmediate(before[is], f.imm)); break;
    case VuLowerOp::IADD: assign(id, viCombineAdd(before[is], before[it])); break;
    case VuLowerOp::ISUB: assign(id, viCombineSub(before[is], before[it])); break;
    case VuLowerOp::IAND: assign(id, viCombineAnd(before[is], before[it])); break;
    case VuLowerOp::IOR: assign(id, viCombineOr(before[is], before[it])); break;
    default: break;
    }
    after[0] = std::set<int>{0};

    // A branch in the next pair still reads the first written register's old value.
    std::array<ViValueSet, 16> forBranch = after;
    const VuPairEffects p = combineVuPairEffects(e, vuUpperEffects(pair.upper));
    // If vi[2] was {5} and this pair adds 1, after holds {6} while a branch in the next pair may
    // still see {5}.
    if (p.firstViWrite != 0 && (p.flags & kVuFlagBranchReadsOldVi)) forBranch[p.firstViWrite] = before[p.firstViWrite];
    return {std::move(after), std::move(forBranch)};
}

// walk.states holds the state on arrival at each pc. A first arrival is stored and queued; later
// ones are merged and queued again only if the result differs. Merging only adds values or makes a
// register unknown, so repeated visits settle.
void propagateViValues(ViWalk& walk, std::uint32_t pc, const ViState& in) {
    checkVuFlowPair(walk.image, pc);
    const auto found = walk.states.find(pc);
    if (found == walk.states.end()) {
        walk.states.emplace(pc, in);
        walk.queue.push_back(pc);
        return;
    }
    ViState merged;
    for (std::size_t k = 0; k < 16; ++k) {
        merged.values[k] = mergeViValueSet(found->second.values[k], in.values[k]);
        merged.branchValues[k] = mergeViValueSet(found->second.branchValues[k], in.branchValues[k]);
    }
    if (merged == found->second) return;
    found->second = std::move(merged);
    walk.queue.push_back(pc);
}

std::optional<std::set<std::uint32_t>> viJumpTargets(const ViState& state, unsigned reg) {
    const ViValueSet& values = state.branchValues.at(reg);
    if (!values) return std::nullopt;
    std::set<std::uint32_t> targets;
    // The value counts 8-byte pairs and wraps within 16 KB: -1 becomes 65535, times 8 is 0x7fff8,
    // masked to 0x3ff8. The set comes from branchValues because a jump may still see the old
    // register value.
    for (int v : *values) targets.insert((static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)) * 8) & 0x3ff8);
    return targets;
}

}  // namespace korvo::vu1
