#pragma once
// The source texts of a VU1 lift: the lifted functions in table order, a fixed prologue of
// helpers, and a registration table that gives the runtime each function with the footprint
// of microcode it was lifted from.

#include "lift/vu1/lift_common.h"
#include "lift/vu1/microcode_images.h"
#include "lift/vu1/program_table.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvo::vu1 {

// What the lift of one program left: the function text and the program's reachable pairs, or
// the text of the failure that stopped it.
struct Vu1LiftResult {
    std::string code;
    std::string error;
    std::vector<std::uint32_t> reachablePcs;  // ascending, never empty when code is set
};

// The FNV-1a offset basis of the footprint hashes. The runtime hashes micro memory with the
// same value to decide whether a lifted function still matches the code it was lifted from.
constexpr std::uint64_t kVu1FootprintOffsetBasis = 0x6B6F72766F317675ull;

// hash carried on over the image bytes [start, start + length), which the caller has checked.
std::uint64_t vu1FootprintStep(std::uint64_t hash, const std::vector<std::uint8_t>& image, std::uint32_t start,
                               std::size_t length);

// A stretch of consecutive reachable pairs: its first PC and its length in bytes.
struct Vu1Run {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    bool operator==(const Vu1Run&) const = default;
};

// The microcode a lifted function depends on: the byte range from the lower of entry and
// lowest reachable pair to past both the program's last pair and its last reachable pair,
// and the runs of its reachable pairs.
struct Vu1Footprint {
    std::uint32_t start = 0;
    std::size_t length = 0;
    bool startBelowEntry = false;  // the row names its start
    std::vector<Vu1Run> runs;
};

Vu1Footprint vu1Footprint(const Vu1Program& program, const std::vector<std::uint32_t>& reachablePcs);

// The first piece of every text: includes and the inline helpers the lifted statements call.
const std::string& vu1TextPrologue();

// Empties sources, then places every lifted program of results (one slot a row of programs)
// in table order, functionsPerFile to a text (0: no limit), logging "Translating ..." for each
// program placed and "Skipping ..." for each left out. A placed function text is moved out of
// its slot, so it is copied once only, into its source text. Always leaves at least one text. Throws
// std::runtime_error "Unextracted reachable instructions in ..." when a reachable pair was not
// wholly taken from the disc; sources then holds the texts finished before it.
void assembleVu1Sources(std::span<const Vu1Program> programs, const Vu1ImageSet& images,
                        std::vector<Vu1LiftResult>& results, std::size_t functionsPerFile, const LiftLogCallback& log,
                        std::vector<std::string>& sources);

}  // namespace korvo::vu1
