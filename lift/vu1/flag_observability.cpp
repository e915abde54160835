/*
 * Finds the FMAC pairs whose flag results can be dropped. vuFlagRecords emits each pair's upper
 * text and reads from it whether flags are produced; vuUnobservedFlagPcs then searches forward
 * from each producer along the successor map. A result counts as observed once some path meets a
 * flag instruction, a D or T bit, or a successor value at or above kVu1AnySuccessor.
 */
#include "lift/vu1/flag_observability.h"

#include "lift/vu1/emit_upper.h"
#include "lift/vu1/vu_decode.h"

#include <cctype>
#include <utility>

namespace korvo::vu1 {

namespace {

bool isFlagInstruction(const VuPair& pair) { return isVuFlagOp(vuPairOperation(pair)); }

// Each search looks at the pairs up to the next producer and the three after it.
constexpr int kObservationHorizon = 3;

// h stays 0 until the path meets another producer, then counts the pairs after it. On a straight
// line with producers at 0x00 and 0x10, the search from 0x00 checks 0x08 and 0x10 at h 0, 0x18 at
// 1, 0x20 at 2 and 0x28 at 3, and stops there.
bool observable(std::uint32_t producer, const std::map<std::uint32_t, VuFlagInfo>& records,
                const Vu1SuccessorMap& successors) {
    std::vector<std::pair<std::uint32_t, int>> stack;
    std::set<std::pair<std::uint32_t, int>> visited;
    auto pushSuccessors = [&](std::uint32_t pc, int h) {
        if (const auto found = successors.find(pc); found != successors.end())
            for (std::uint32_t s : found->second) stack.emplace_back(s, h);
    };
    pushSuccessors(producer, 0);
    while (!stack.empty()) {
        const auto [q, h] = stack.back();
        stack.pop_back();
        // The key includes h because a pc met again with a smaller h can still see further. Loops
        // end, as a pc has at most four such states.
        if (!visited.insert({q, h}).second) continue;
        // Must precede the lookup: a value without a record would otherwise pass as a pair that
        // reads nothing.
        if (q >= kVu1AnySuccessor) return true;
        const auto record = records.find(q);
        const VuFlagInfo info = record == records.end() ? VuFlagInfo{} : record->second;
        if (info.readsFlags || info.debugOrTrap) return true;
        if (h >= kObservationHorizon) continue;
        pushSuccessors(q, h == 0 ? (info.producesFlags ? 1 : 0) : h + 1);
    }
    return false;
}

}  // namespace

bool vuFlagQueueMode(const std::vector<std::uint8_t>& image, const std::vector<std::uint32_t>& reachablePcs) {
    for (std::uint32_t pc : reachablePcs)
        if (isFlagInstruction(readVuPair(image, pc))) return true;
    return false;
}

bool vuStatementProducesFlags(const std::string& text) {
    auto isWordChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    auto isDigit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
    for (std::size_t at = text.find("fmac<"); at != std::string::npos; at = text.find("fmac<", at + 1)) {
        std::size_t i = at + 5;
        const std::size_t nameStart = i;
        while (i < text.size() && isWordChar(text[i])) ++i;
        // i may equal text.size() here, which compare accepts. A malformed match moves on to the
        // next "fmac<".
        if (i == nameStart || text.compare(i, 2, ", ") != 0) continue;
        i += 2;
        const std::size_t digitsStart = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == digitsStart || i >= text.size() || text[i] != '>') continue;
        // A mask has at most two digits; a longer string of zeros and digits still counts by value.
        bool aboveZero = false;
        for (std::size_t d = digitsStart; d < i; ++d) aboveZero = aboveZero || text[d] != '0';
        return aboveZero;
    }
    return false;
}

std::map<std::uint32_t, VuFlagInfo> vuFlagRecords(const std::vector<std::uint8_t>& image,
                                                  const std::vector<std::uint32_t>& reachablePcs) {
    std::map<std::uint32_t, VuFlagInfo> records;
    // Lane knowledge changes only the operand text, not the mask that is parsed, so none is
    // installed.
    const VuNormalLanesScope nothingKnown(nullptr);
    for (std::uint32_t pc : reachablePcs) {
        const VuPair pair = readVuPair(image, pc);
        records[pc] = {vuStatementProducesFlags(emitVuUpper(pair.upper)), isFlagInstruction(pair),
                       pair.upper.dBit || pair.upper.tBit};
    }
    return records;
}

std::set<std::uint32_t> vuUnobservedFlagPcs(const std::map<std::uint32_t, VuFlagInfo>& records,
                                            const Vu1SuccessorMap& successors) {
    std::set<std::uint32_t> unobserved;
    // A producer with its own D or T bit is kept out, since the search starts behind it and would
    // miss that stop.
    for (const auto& [pc, info] : records)
        if (info.producesFlags && !info.debugOrTrap && !observable(pc, records, successors)) unobserved.insert(pc);
    return unobserved;
}

std::set<std::uint32_t> vuUnobservedFlagPcs(const std::vector<std::uint8_t>& image,
                                            const std::vector<std::uint32_t>& reachablePcs,
                                            const NativeCallGraph* callGraph) {
    return vuUnobservedFlagPcs(vuFlagRecords(image, reachablePcs),
                               buildVu1SuccessorMap(image, reachablePcs, callGraph));
}

}  // namespace korvo::vu1
