#pragma once
// The setup wizard of a build without its window: the wizard's work done on the console.

#include "engine/setup_run.h"
#include "launcher/wizard_state.h"

namespace korvo::setup {

// True when the console work succeeded (a setup, or in manage mode the save location). Setup
// runs use the given steps.
bool runSetupWizard(WizardState& state, SetupSteps steps);

}  // namespace korvo::setup
