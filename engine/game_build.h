#pragma once
// The game build: configures and compiles the release's game project with the shipped CMake,
// Ninja and compiler, after clearing a configuration made for another place or compiler.

#include "engine/build_progress.h"
#include "engine/process_with_log.h"
#include "engine/setup_options.h"
#include "engine/timing.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::setup {

using BuildProgressSink = std::function<void(const BuildProgress&)>;

// True when the game was configured and built and its executable exists. A few status
// queries and removals throw the standard file-system error instead of returning false.
bool buildGame(const std::filesystem::path& releaseRoot, const std::filesystem::path& buildFolder,
               const Toolchain& toolchain, const std::filesystem::path& log, const BuildProgressSink& progress,
               std::filesystem::path& gameExecutable, std::string& error, const std::atomic<bool>* cancel,
               const std::filesystem::path& recompRoot, tessera::timing::Session* session, std::uint64_t parent);

// Reports {0, 0, phase}, then runs the program with each output line forwarded as progress.
ProcessResult runWithProgress(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const std::filesystem::path& workingFolder, const std::filesystem::path& log,
                              const std::string& phase, const BuildProgressSink& progress,
                              const std::atomic<bool>* cancel);

// One output line of a run in the given phase; always true.
bool forwardBuildOutput(const std::string& phase, const BuildProgressSink& progress, const std::string& line);

std::vector<std::string> cmakeConfigureArguments(const std::filesystem::path& releaseRoot,
                                                 const std::filesystem::path& buildFolder,
                                                 const Toolchain& toolchain,
                                                 const std::filesystem::path& recompRoot);

// True when it removed a configuration made for another source folder. False when there is
// none; also when one could not be removed, then with the error "cannot reset the build
// configuration in " + the build folder.
bool resetMovedBuildTree(const std::filesystem::path& buildFolder, const std::filesystem::path& sourceFolder,
                         std::string& error);

// Empty without a compiler SDK, or with the error set when it cannot be made.
std::string compilerSdkIdentity(const std::filesystem::path& releaseRoot, const Toolchain& toolchain,
                                std::string& error);

}  // namespace korvo::setup
