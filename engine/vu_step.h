#pragma once
// The step that translates the VU1 and IOP code: lifts the game's VU1 micro-programs and IOP
// modules in process, places their texts in recomp/vu1 and recomp/iop, and keeps the VU1
// output's cache record so that a later run with unchanged inputs skips both lifts.

#include "engine/setup_options.h"
#include "engine/setup_run.h"
#include "lift/vu1/vu1_lift.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::setup {

// The VU1 lifter's entry, as the step calls it.
using Vu1Lifter = std::function<bool(const std::filesystem::path& bootExecutable, std::vector<std::string>& sources,
                                     std::string& error, const vu1::LiftLogCallback& log,
                                     const vu1::Vu1ProgramFilter& filter, std::size_t functionsPerFile,
                                     const vu1::Vu1ProgressCallback& progress)>;

bool vuStep(const SetupOptions& options, StepContext& context, std::string& error);

// The step with another VU1 lifter in place of the built-in one.
bool vuStepWith(const Vu1Lifter& lift, const SetupOptions& options, StepContext& context, std::string& error);

}  // namespace korvo::setup
