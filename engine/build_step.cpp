/*
 * Runs the game build and turns its reports into what the player sees: buildStep owns one kept
 * record for the call, keepBuildProgress merges reports into it, and that merged record supplies
 * both text and fraction.
 */
#include "engine/build_step.h"

#include "engine/game_build.h"

namespace fs = std::filesystem;

namespace korvo::setup {

double keepBuildProgress(BuildProgress& kept, const BuildProgress& p) {
    if (p.total >= 1)
        kept = p;
    else if (kept.total == 0)
        kept.phase = p.phase;
    // A kept 12 of 345 gives about 0.035. Before a total is known the result is 0, which also
    // avoids dividing by zero.
    return kept.total > 0 ? static_cast<double>(kept.done) / kept.total : 0;
}

void reportBuildProgress(BuildProgress& kept, StepContext& context, const BuildProgress& p) {
    const double fraction = keepBuildProgress(kept, p);
    context.progress(buildProgressText(kept), fraction);
}

bool buildStep(const SetupOptions& options, StepContext& context, fs::path& gameExecutable, std::string& error) {
    // Without a data directory an empty path is passed on, not a relative "recomp".
    const fs::path recompRoot = options.dataDirectory.empty() ? fs::path() : options.dataDirectory / "recomp";
    BuildProgress kept;
    return buildGame(options.projectRoot, buildDirectory(options), options.toolchain,
                     setupLogDirectory(options) / "build.log",
                     [&kept, &context](const BuildProgress& p) { reportBuildProgress(kept, context, p); },
                     gameExecutable, error, context.cancelFlag(), recompRoot, context.timing(), context.timingParent());
}

}  // namespace korvo::setup
