#pragma once
// The setup wizard: one window whose pages take the player from a disc image or an installed
// copy to a finished setup, manage an installation's saves, copies and removal, and show the
// progress of a setup run. Without a window (--no-window, or no display) it does the same
// work on the console.

#include "engine/setup_run.h"
#include "launcher/management_job.h"
#include "launcher/wizard_state.h"

namespace korvo::setup {

// True when the player finished something (a setup succeeded, the game was found ready, a
// copy was made, the save location was updated, an uninstall was staged); false when the
// window was closed before that. Setup runs use the given steps. KORVO_WIZARD_SHOT names a
// file that receives the tenth frame of a hidden window, after which the wizard leaves;
// KORVO_WIZARD_PAGE ("saves", "installed", "folder", "uninstall") opens that page first.
bool runSetupWizard(WizardState& state, SetupSteps steps, const JobThreadStarter& startThread = startJobThread);

}  // namespace korvo::setup
