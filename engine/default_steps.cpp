/*
 * Bundles the three step functions by position, so their order here matters.
 */
#include "engine/default_steps.h"

#include "engine/build_step.h"
#include "engine/codegen_step.h"
#include "engine/vu_step.h"

namespace korvo::setup {

SetupSteps defaultSetupSteps() { return SetupSteps{codegenStep, vuStep, buildStep}; }

}  // namespace korvo::setup
