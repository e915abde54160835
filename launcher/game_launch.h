#pragma once
// Starting the built game of one installation and waiting for it.

#include "launcher/launcher_state.h"

namespace korvo::setup {

// Holds the installation's lock while the game runs, prepares its save and settings folders,
// tells it where they are, and runs <build folder>/korvo in the installation's game folder
// with its output appended to logs/game.log. Returns the game's exit status (128 + signal
// when a signal ended it), or 1 when the launcher failed, having said why on standard error.
int launchGame(LauncherState& state);

}  // namespace korvo::setup
