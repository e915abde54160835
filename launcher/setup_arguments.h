#pragma once
// The command line of korvo_setup, parsed into one record, and the usage text.

#include "setup/installation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

struct SetupArguments {
    std::filesystem::path discImage;           // --iso, --disc
    std::filesystem::path root;                // --root
    std::filesystem::path dataDir;             // --data-dir
    std::filesystem::path useInstallation;     // --use-installation
    std::filesystem::path importInstallation;  // --import-installation
    std::string error;                         // the first option error; parsing stops there
    bool help = false;
    bool noWindow = false;  // --no-window, --install
    bool install = false;
    bool rebuild = false;
    bool checkReady = false;
    bool manage = false;
    bool status = false;
    bool saveModeChosen = false;
    SaveMode saveMode = SaveMode::normal;
    SaveConflict saveConflict = SaveConflict::ask;
};

// arguments: the whole vector, the program path first.
SetupArguments parseSetupArguments(const std::vector<std::string>& arguments);

// The five usage lines, each ending in a line feed.
const std::string& usageText();

// Called once before console output; the console needs no preparation on Linux.
void prepareConsole();

}  // namespace korvo::setup
