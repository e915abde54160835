#pragma once
// A setup run without a window: phase and progress lines on standard output.

#include "engine/setup_options.h"
#include "engine/setup_run.h"
#include "launcher/wizard_state.h"
#include "setup/launcher_location.h"

#include <memory>

namespace korvo::setup {

// Runs one setup with the steps to its end, one line per phase and per 5 % of progress, then
// a closing line; 0 when it succeeded, 1 when it failed or was cancelled.
int runConsoleSetup(const SetupOptions& options, SetupSteps steps);

// The wizard's work without a window: commit the folder choice, then set up with the steps
// (or, in manage mode, only apply the save location). True when that succeeded.
bool runConsoleFallback(WizardState& state, InstallFolderSelection& selection, SetupSteps steps);

// A run of the options and steps, not started.
std::unique_ptr<SetupRun> makeSetupRun(const SetupOptions& options, SetupSteps steps);

}  // namespace korvo::setup
