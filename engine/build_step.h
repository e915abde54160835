#pragma once
// The step that compiles the game: builds it through the game build and turns Ninja's counts
// into the progress of its phase.

#include "engine/build_progress.h"
#include "engine/setup_options.h"
#include "engine/setup_run.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// Keeps the newest report with a total; a report without one only names the phase while no
// total has been seen, so the shown count never falls back to nothing. The phase fraction.
double keepBuildProgress(BuildProgress& kept, const BuildProgress& p);

void reportBuildProgress(BuildProgress& kept, StepContext& context, const BuildProgress& p);

bool buildStep(const SetupOptions& options, StepContext& context, std::filesystem::path& gameExecutable,
               std::string& error);

}  // namespace korvo::setup
