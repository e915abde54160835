#pragma once
// What korvo_setup resolves at start-up before it takes one road: the release, its tools,
// and in a release the installation it works on.

#include "engine/setup_options.h"
#include "setup/installation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

struct LauncherState {
    std::filesystem::path projectRoot;  // the release root; empty when none was found
    std::string toolchainError;         // empty: the toolchain is usable
    SetupOptions options;
    std::string buildId;                // empty in a development tree
    // Release only:
    std::filesystem::path launcherDir;
    std::filesystem::path installRoot;
    bool fixedLocation = false;  // --data-dir or KORVO_DATA_DIR
    std::string message;         // the first resolution problem
    std::vector<std::filesystem::path> found;
    std::filesystem::path importFrom;
    Installation installation;
    std::filesystem::path gameExecutable;
};

}  // namespace korvo::setup
