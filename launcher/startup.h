#pragma once
// korvo_setup from its command line to its exit code: resolution, then exactly one road
// (status, readiness answer, game, wizard, console setup).

#include <string>
#include <vector>

namespace korvo::setup {

// arguments: the program path first. Returns the process's exit code.
int runLauncher(const std::vector<std::string>& arguments);

}  // namespace korvo::setup
