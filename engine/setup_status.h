#pragma once
// What the front end sees of a setup run: the phase it is in, how far it has come overall
// (weighted by how long each phase takes on a typical machine), the flags of its end and the
// newest lines of its log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

enum class SetupPhase : std::int32_t {
    checkDisc = 0,
    copyGameFiles = 1,
    translateGameCode = 2,
    translateVu1Code = 3,
    compileGame = 4,
    done = 5,
};

// Indexed by phase; done and anything beyond weigh nothing.
inline constexpr double kPhaseWeights[5] = {1, 13, 9, 23, 166};

// The player's text of a phase; "?" for a value outside the table.
const char* phaseName(SetupPhase phase);
double phaseWeight(SetupPhase phase);

// Into 0..1; a fraction that is no number counts as 0.
double clampFraction(double fraction);

// Weighted progress over the planned phases: those before the phase count whole, the phase
// itself by the clamped fraction.
double overallProgress(const std::vector<SetupPhase>& planned, SetupPhase phase, double fraction);

struct SetupStatus {
    SetupPhase phase = SetupPhase::checkDisc;
    double phaseFraction = 0;
    double overallProgress = 0;  // never lowered while the run works
    std::vector<SetupPhase> plannedPhases;
    std::string detail;
    double elapsedSeconds = 0;  // filled only in the copy that status() returns
    bool running = false;
    bool succeeded = false;
    bool failed = false;
    bool cancelled = false;
    std::string error;  // "<phase text>: <message>"
    std::filesystem::path gameExecutable;
    std::vector<std::string> log;  // the newest kStatusLogLines lines, oldest first
};

inline constexpr std::size_t kStatusLogLines = 200;

}  // namespace korvo::setup
