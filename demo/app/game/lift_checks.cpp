/*
 * Searches one constant table of recorded digests, whose row pointers stay valid for the whole
 * run, and builds the label for a run.
 */
#include "game/lift_checks.h"

#include <cstring>
#include <iterator>

namespace korvo::game {
namespace {

const LiftDigest kLiftDigests[] = {
#include "game/lift_digests.inc"
    {nullptr, nullptr, 0, nullptr, 0, 0, 0},  // keeps the table valid when nothing is recorded
};

}  // namespace

const LiftDigest* findLiftDigest(const std::string& kind, const std::string& name) {
    // The closing row's null kind must be tested before the string comparisons; of duplicate rows,
    // the first wins.
    for (const LiftDigest& row : kLiftDigests)
        if (row.kind && kind == row.kind && name == row.name) return &row;
    return nullptr;
}

std::vector<const LiftDigest*> liftDigestsOf(const std::string& kind) {
    std::vector<const LiftDigest*> rows;
    for (const LiftDigest& row : kLiftDigests)
        if (row.kind && kind == row.kind) rows.push_back(&row);
    return rows;
}

std::string liftRunUnit(const LiftRun& run) {
    std::string unit = run.kind;
    // Without a name, a run reads "vu1 (entry 0x0040)".
    if (!run.name.empty()) unit += " " + run.name;
    if (!run.place.empty()) unit += " (" + run.place + ")";
    return unit;
}

}  // namespace korvo::game
