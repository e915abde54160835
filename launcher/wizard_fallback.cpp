#include "launcher/wizard_fallback.h"

#include "launcher/console_setup.h"

#include <cstdio>

namespace korvo::setup {

bool runSetupWizard(WizardState& state, SetupSteps steps) {
    InstallFolderSelection selection = initialSelection(state);
    // Without --no-window the player asked for the window; say why the console answers.
    if (!state.noWindow) std::fputs("No display available, falling back to console setup.\n", stderr);
    return runConsoleFallback(state, selection, std::move(steps));
}

}  // namespace korvo::setup
