#pragma once
// korvo_setup from its command line to its exit code: resolution, then exactly one road
// (status, readiness answer, game, wizard, console setup).

#include "engine/setup_options.h"
#include "launcher/wizard_state.h"

#include <functional>
#include <string>
#include <vector>

namespace korvo::setup {

// The two roads that run a setup: the console runner of a development tree and the wizard
// (which falls back to the console itself). main passes the real ones.
struct SetupRoads {
    std::function<int(const SetupOptions&)> consoleSetup;
    std::function<bool(WizardState&)> wizard;
};

// arguments: the program path first. Returns the process's exit code.
int runLauncher(const std::vector<std::string>& arguments, const SetupRoads& roads);

}  // namespace korvo::setup
