#pragma once
// The VU1 microcode lifter's entry: it lifts the boot executable's 256 VU1 micro-programs into
// C++ source texts for the game build, each with its registration table for the runtime.

#include "base/lift_log.h"
#include "lift/vu1/microcode_images.h"  // listVu1InputFiles: the disc files the texts depend on

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::vu1 {

using base::LiftLogCallback;

// (finished programs, 256); called on the calling thread only. May throw to stop the call.
using Vu1ProgressCallback = std::function<void(std::size_t done, std::size_t total)>;

// Given a program's function name: whether the program keeps its static timing regions.
// Every program is lifted whatever the answer. An empty filter selects all.
using Vu1ProgramFilter = std::function<bool(const std::string& functionName)>;

// Loads and checks the boot executable's programs, lifts every one on min(hardware threads, 8)
// workers (1 when the platform reports none) and fills sources with texts of at most
// functionsPerFile lifted functions each (0: no limit), in table order, always at least one.
// A program that cannot be lifted is logged as "Skipping ..." and left out. Any other failure,
// or an exception from log, filter or progress, gives false with error assigned; sources then
// holds the texts finished so far (or what the caller passed, when the assembly never began).
bool liftVu1Programs(const std::filesystem::path& bootExecutable, std::vector<std::string>& sources,
                     std::string& error, const LiftLogCallback& log, const Vu1ProgramFilter& filter,
                     std::size_t functionsPerFile, const Vu1ProgressCallback& progress);

}  // namespace korvo::vu1
