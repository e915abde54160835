#pragma once
// What korvo_setup resolves before it takes a road: the release, its tools, and in a release
// the installation it works on.

#include "launcher/launcher_state.h"
#include "launcher/setup_arguments.h"

#include <string>

namespace korvo::setup {

// Fills the state in a fixed order; problems land in state.message, nothing stops here.
void resolveStartup(const SetupArguments& arguments, LauncherState& state);
// The installation part of that alone, on a state whose release part is resolved: what it
// found before is dropped, so asking again (under the root's lock) gives a fresh answer.
void resolveInstallation(const SetupArguments& arguments, LauncherState& state);

// A fixed location with nothing recorded is run portable; everything that reports on it says so.
Installation effectiveInstallation(const LauncherState& state);

// The --status record, with the installation as the launch would use it.
std::string statusRecord(const LauncherState& state);

}  // namespace korvo::setup
