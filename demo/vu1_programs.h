#pragma once
// The demo boot executable's VU1 micro-programs, written with our VU assembler, and what
// the lifter must find for each: its reachable pairs, delay slots, program ends and JR
// targets, or the message it must be refused with.

#include "demo/seeded_bytes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvo::demo {

using DemoRng = SeededBytes;

// One past the last byte of micro memory that any program's pieces reach, as on the retail disc.
constexpr std::uint32_t kDemoVu1CodeTop = 5176;

// "%04x": how VU addresses appear in the tables and the manifest.
std::string hex4(std::uint32_t value);

// How one program must end: the manifest line of the program, in structured form.
struct DemoVu1Program {
    std::string kind;          // the generator's name for the program's shape
    std::string functionName;  // filled by the table layout
    std::string imageKey;
    std::uint32_t entryPc = 0;
    std::uint32_t endPc = 0;
    std::string flowRefusal;   // non-empty: control-flow discovery must fail with exactly this
    bool callGraph = false;    // the value-set walk runs (a BAL, JR or JALR is reachable)
    std::set<std::uint32_t> reachable;
    std::set<std::uint32_t> delaySlots;
    std::set<std::uint32_t> ends;  // reachable pairs with the E bit
    std::map<std::uint32_t, std::set<std::uint32_t>> jrTargets;
    std::string liftRefusal;   // non-empty: flow succeeds, the function text must fail with this

    std::string manifestLine() const;
};

enum class DemoVu1Kind {
    // lifted, straight walk only
    straight, forwardSkips, countedLoop, nestedLoop, belowEntry, divWaitQ, xgkick, flags, iBitImmediates,
    vectorLoop, twoEnds, branchIntoDelaySlot,
    // lifted, value-set walk
    callOnce, callMany, nestedCalls, jumpTable, oldViBypass, newViAfterPair, viCombine, sharedCaller,
    // refused by control-flow discovery
    unprovenLoadedJr, twoUnprovenJrs, jalr, jalrInDelaySlot, branchWithEBit, independentDelaySlot,
    noncanonicalVi, reservedInCallGraph, linkThroughMemory,
    // flow succeeds, the function text is refused
    efuOp, waitP, reservedUpper, reservedLower, sqrt, ftoi12,
    // lifted, straight walk only: the cases the pair statements must get right
    upperForms, hazards, viWrap, specialValues, flagCommits, retailSized,
    // flow succeeds, the function text is refused: one operation of the kind a program
    unknownUpper, unknownLower, viField,
};

const char* demoVu1KindName(DemoVu1Kind kind);

// The programs of one image key laid out in one micro-memory image.
struct DemoVu1Key {
    std::vector<std::uint8_t> image;  // 16 KiB, zero where nothing was written
    std::vector<DemoVu1Program> programs;
    // per program: every pair it wrote, in order, and whether the program reaches it
    std::vector<std::vector<std::pair<std::uint32_t, bool>>> written;
    // the key's shared subroutine (sharedCaller programs call it); empty when none
    std::vector<std::pair<std::uint32_t, bool>> shared;
    std::uint32_t codeEnd = 0;  // one past the last byte written
};

// variants[i] (0 when missing) picks which case of its kind program i shows: the refused
// operation of efuOp, unknownUpper, unknownLower and viField, whether flagCommits leaves
// results unobserved. Kinds with variants cycle through them in that order.
DemoVu1Key writeDemoVu1Key(const std::vector<DemoVu1Kind>& kinds, DemoRng& rng,
                           const std::vector<std::uint32_t>& variants = {});

}  // namespace korvo::demo
