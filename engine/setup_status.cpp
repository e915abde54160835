/*
 * Turns a phase and its fraction into the text and the one progress number a front end shows.
 * Names and weights are looked up by the phase's number, with a fallback outside the tables, and
 * overallProgress() adds up the weights.
 */
#include "engine/setup_status.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace korvo::setup {

namespace {

constexpr const char* kPhaseNames[] = {"Check the disc",          "Copy the game files", "Translate the game code",
                                       "Translate the VU1 code", "Compile the game",    "Done"};

}  // namespace

// NaN fails every comparison, so clamping alone would not bring it into range.
double clampFraction(double fraction) { return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0); }

const char* phaseName(SetupPhase phase) {
    const auto index = static_cast<std::int32_t>(phase);
    return index >= 0 && index < static_cast<std::int32_t>(std::size(kPhaseNames)) ? kPhaseNames[index] : "?";
}

double phaseWeight(SetupPhase phase) {
    const auto index = static_cast<std::int32_t>(phase);
    return index >= 0 && index < static_cast<std::int32_t>(std::size(kPhaseWeights)) ? kPhaseWeights[index] : 0;
}

double overallProgress(const std::vector<SetupPhase>& planned, SetupPhase phase, double fraction) {
    // With nothing planned the total is 0, and this value is returned in place of a division by
    // zero.
    const double nothingPlanned = phase == SetupPhase::done ? 1 : 0;
    double total = 0;
    double sum = 0;
    for (const SetupPhase p : planned) {
        const double weight = phaseWeight(p);
        total += weight;
        if (p < phase)
            sum += weight;
        else if (p == phase)
            sum += weight * clampFraction(fraction);
    }
    return total > 0 ? sum / total : nothingPlanned;
}

}  // namespace korvo::setup
