#include "lift/vu1/control_flow.h"

#include "lift/vu1/jr_proof.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/vu_decode.h"

#include <deque>
#include <string>

namespace korvo::vu1 {

namespace {

bool isCallGraphTrigger(VuLowerOp op) { return op == VuLowerOp::BAL || op == VuLowerOp::JR || op == VuLowerOp::JALR; }

// B and the conditional branches: the branches with a fixed target.
bool isWalkBranch(VuLowerOp op) { return isVuBranchOp(op) && !isCallGraphTrigger(op); }

[[noreturn]] void failOutsideImage(std::uint32_t pc) {
    throwRuntimeError(formatString("VU code read outside the image at %04x", pc));
}

// What the body cannot write and the value-set walk refuses too: a branch or an E bit in a
// delay slot, a branch carrying the E bit, and control arriving at an E-bit pair's delay slot
// other than from that pair (the emitted slot always ends the program). A branch into a
// branch's delay slot stays: there the slot runs as an ordinary pair.
void refuseDelaySlotMisuse(const std::vector<std::uint8_t>& image, const std::set<std::uint32_t>& walked) {
    for (std::uint32_t pc : walked) {
        const VuPair pair = decodeVuPair(image, pc);
        const bool branch = isWalkBranch(vuPairOperation(pair));
        if (!branch && !pair.upper.eBit) continue;
        const std::uint32_t d = pc + 8;
        const VuPair slot = decodeVuPair(image, d);
        if (isVuBranchOp(vuPairOperation(slot)) || slot.upper.eBit)
            throwRuntimeError(formatString("branch/E-bit in delay slot %04x", d));
        if (branch && pair.upper.eBit) throwRuntimeError(formatString("branch with E-bit at %04x", pc));
        if (!branch && walked.count(d)) throwRuntimeError("independent delay-slot entry is not supported");
    }
}

// The straight walk: fall-through and fixed branch targets. Returns whether a BAL, JR or
// JALR is reachable, in which case only the value-set walk can give the result.
bool straightWalk(const std::vector<std::uint8_t>& image, std::uint32_t entryPc, std::set<std::uint32_t>& visited) {
    // A delay slot is marked without being walked. When a branch also targets it, control
    // arrives there as an ordinary pair and runs on past it, so such a slot is walked once
    // a path starts at it.
    std::set<std::uint32_t> walked;
    bool trigger = false;
    std::vector<std::uint32_t> stack{entryPc};
    while (!stack.empty()) {
        std::uint32_t i = stack.back();
        stack.pop_back();
        while (walked.insert(i).second) {
            visited.insert(i);
            if (!vuPairInImage(image, i, false)) failOutsideImage(i);
            const VuPair pair = decodeVuPair(image, i);
            const VuLowerOp operation = vuPairOperation(pair);
            if (isCallGraphTrigger(operation)) trigger = true;
            if (isWalkBranch(operation)) {
                visited.insert(i + 8);
                stack.push_back(pair.lower.target);
                if (operation == VuLowerOp::B) break;
                i += 16;
            } else if (operation == VuLowerOp::JR || operation == VuLowerOp::JALR) {
                // A register jump never falls through. Walking on would only read code the
                // jump cannot reach, up to the end of the image when nothing ends it there;
                // the value-set walk decides where it goes.
                visited.insert(i + 8);
                break;
            } else if (pair.upper.eBit) {
                visited.insert(i + 8);
                break;
            } else {
                i += 8;
            }
        }
    }
    // The delay slots were marked without being read: check and read them now, in order, so
    // the first pair outside the image is the one reported.
    for (std::uint32_t pc : visited) {
        if (!vuPairInImage(image, pc, false)) failOutsideImage(pc);
        if (!walked.count(pc) && isCallGraphTrigger(vuPairOperation(decodeVuPair(image, pc)))) trigger = true;
    }
    // With a trigger the value-set walk gives the result and refuses these itself.
    if (!trigger) refuseDelaySlotMisuse(image, walked);
    return trigger;
}

std::string pcList(const std::set<std::uint32_t>& pcs) {
    std::string text;
    for (std::uint32_t pc : pcs) text += (text.empty() ? "" : ",") + formatString("%04x", pc);
    return text;
}

Vu1Flow callGraphWalk(const std::vector<std::uint8_t>& image, std::uint32_t entryPc) {
    if (!vuPairInImage(image, entryPc, true)) throwRuntimeError("invalid VU entry");
    std::map<std::uint32_t, ViState> states{{entryPc, entryViState()}};
    std::deque<std::uint32_t> queue{entryPc};
    ViWalk walk{image, states, queue};
    std::set<std::uint32_t> visited, delaySlots, unproven;
    std::map<std::uint32_t, std::set<std::uint32_t>> jrTargets;

    while (!queue.empty()) {
        const std::uint32_t pc = queue.front();
        queue.pop_front();
        const auto recorded = states.find(pc);
        const ViState state = recorded != states.end() ? recorded->second : ViState{};
        visited.insert(pc);
        checkVuFlowPair(image, pc);
        const VuPair pair = decodeVuPair(image, pc);
        const VuLowerOp operation = vuPairOperation(pair);
        if (operation == VuLowerOp::JALR) throwRuntimeError(formatString("JALR not supported at %04x", pc));
        const bool branch = isVuBranchOp(operation);
        if (!branch && !pair.upper.eBit) {
            propagateViValues(walk, pc + 8, viTransfer(pair, state));
            continue;
        }
        const std::uint32_t d = pc + 8;
        checkVuFlowPair(image, d);
        const VuPair slot = decodeVuPair(image, d);
        if (isVuBranchOp(vuPairOperation(slot)) || slot.upper.eBit)
            throwRuntimeError(formatString("branch/E-bit in delay slot %04x", d));
        if (branch && pair.upper.eBit) throwRuntimeError(formatString("branch with E-bit at %04x", pc));
        visited.insert(d);
        delaySlots.insert(d);
        // Every successor sees the state after the branch and its delay slot.
        const ViState after = viTransfer(slot, viTransfer(pair, state));
        if (pair.upper.eBit) continue;
        if (operation == VuLowerOp::B || operation == VuLowerOp::BAL) {
            propagateViValues(walk, pair.lower.target, after);
        } else if (operation == VuLowerOp::JR) {
            const auto targets = viJumpTargets(state, pair.lower.is & 15);
            if (!targets) {
                unproven.insert(pc);
                continue;
            }
            jrTargets[pc].insert(targets->begin(), targets->end());
            for (std::uint32_t t : *targets) propagateViValues(walk, t, after);
        } else {
            propagateViValues(walk, pair.lower.target, after);
            propagateViValues(walk, pc + 16, after);
        }
    }

    // Sets only grow, so the final state decides whether a JR stayed bounded.
    for (const auto& [jr, targets] : jrTargets) {
        checkVuFlowPair(image, jr);
        if (!viJumpTargets(states.at(jr), decodeVuPair(image, jr).lower.is & 15)) unproven.insert(jr);
    }
    if (!unproven.empty()) throwRuntimeError(formatString("Unproven JR target(s): %s", pcList(unproven).c_str()));
    for (std::uint32_t d : delaySlots)
        if (states.count(d)) throwRuntimeError("independent delay-slot entry is not supported");
    return {std::vector<std::uint32_t>(visited.begin(), visited.end()), NativeCallGraph{std::move(jrTargets)}};
}

}  // namespace

Vu1Flow discoverVu1Flow(const std::vector<std::uint8_t>& image, std::uint32_t entryPc) {
    std::set<std::uint32_t> visited;
    if (straightWalk(image, entryPc, visited)) return callGraphWalk(image, entryPc);
    return {std::vector<std::uint32_t>(visited.begin(), visited.end()), std::nullopt};
}

std::vector<std::uint32_t> vu1ReachablePcs(const std::vector<std::uint8_t>& image, std::uint32_t entryPc) {
    return discoverVu1Flow(image, entryPc).reachablePcs;
}

}  // namespace korvo::vu1
