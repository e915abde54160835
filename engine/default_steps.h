#pragma once
// The steps of an ordinary setup run: translate the game code, translate the VU1 and IOP
// code, compile the game.

#include "engine/setup_run.h"

namespace korvo::setup {

SetupSteps defaultSetupSteps();

}  // namespace korvo::setup
