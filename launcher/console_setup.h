#pragma once
// A setup run without a window: phase and progress lines on standard output.

#include "engine/setup_options.h"
#include "engine/setup_run.h"
#include "launcher/wizard_state.h"
#include "setup/launcher_location.h"

#include <memory>

namespace korvo::setup {

// Runs one setup with the given steps to its end; 0 when it succeeded, 1 otherwise.
int runConsoleSetup(const SetupOptions& options, SetupSteps steps);
// The same with the release's own steps.
int runConsoleSetup(const SetupOptions& options);

// The wizard's work without a window: commit the folder choice, then set up (or, in manage
// mode, only apply the save location). True when that succeeded.
bool runConsoleFallback(WizardState& state, InstallFolderSelection& selection);

// A run of the release's own steps, not started.
std::unique_ptr<SetupRun> makeSetupRun(const SetupOptions& options);

}  // namespace korvo::setup
