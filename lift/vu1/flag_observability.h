#pragma once
// Whether a program reads the FMAC flags at all, and which pairs produce flag results that no
// flag instruction, debug or trap stop, or program end can ever see.

#include "lift/vu1/successor_map.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvo::vu1 {

struct VuFlagInfo {
    bool producesFlags = false;  // an FMAC statement that updates the flags of some lane
    bool readsFlags = false;     // a flag instruction
    bool debugOrTrap = false;    // the D or T bit
};

// Some reachable pair without the I bit has a flag instruction (FSEQ .. FMOR).
bool vuFlagQueueMode(const std::vector<std::uint8_t>& image, const std::vector<std::uint32_t>& reachablePcs);

// Whether an upper statement text holds an FMAC whose lane mask is above 0.
bool vuStatementProducesFlags(const std::string& upperText);

std::map<std::uint32_t, VuFlagInfo> vuFlagRecords(const std::vector<std::uint8_t>& image,
                                                  const std::vector<std::uint32_t>& reachablePcs);

// The producers of the records whose results no path can let anything observe.
std::set<std::uint32_t> vuUnobservedFlagPcs(const std::map<std::uint32_t, VuFlagInfo>& records,
                                            const Vu1SuccessorMap& successors);
// The same from the program: its flag records and successor map (callGraph: the flow's, or null).
std::set<std::uint32_t> vuUnobservedFlagPcs(const std::vector<std::uint8_t>& image,
                                            const std::vector<std::uint32_t>& reachablePcs,
                                            const NativeCallGraph* callGraph);

}  // namespace korvo::vu1
