#pragma once
// Which instruction pairs a VU1 program can execute, and where its register jumps go.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace korvo::vu1 {

struct NativeCallGraph {
    // every JR pair the walk reached -> its proven target PCs
    std::map<std::uint32_t, std::set<std::uint32_t>> jrTargets;
};

struct Vu1Flow {
    std::vector<std::uint32_t> reachablePcs;  // pair starts and delay slots, ascending, never empty
    std::optional<NativeCallGraph> callGraph;  // present exactly when the value-set walk ran
};

// Throws std::runtime_error when the program cannot be lifted as a native function.
Vu1Flow discoverVu1Flow(const std::vector<std::uint8_t>& image, std::uint32_t entryPc);
std::vector<std::uint32_t> vu1ReachablePcs(const std::vector<std::uint8_t>& image, std::uint32_t entryPc);

}  // namespace korvo::vu1
