#pragma once
// What main hands to the setup wizard and reads back, and the commit of a folder and
// save-location choice that the wizard's management job and the console fallback share.

#include "engine/setup_options.h"
#include "setup/installation.h"
#include "setup/launcher_location.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

struct WizardState {
    SetupOptions options;
    std::filesystem::path launcherDirectory;  // empty in a development tree
    std::string message;                      // the first resolution problem of main
    bool fixedLocation = false;
    std::string setupError;  // a toolchain problem; nothing else is offered while it is set
    std::string buildId;
    std::filesystem::path discImage;
    bool releaseBuild = true;
    bool noWindow = false;
    bool manage = false;
    bool saveModeChosen = false;
    SaveMode saveMode = SaveMode::normal;
    SaveConflict saveConflict = SaveConflict::ask;
    std::filesystem::path importFrom;  // a verified root to copy into the selected folder
    std::vector<std::filesystem::path> discoveredInstallations;
};

// The folder choice the wizard starts from.
InstallFolderSelection initialSelection(const WizardState& state);

// Commits the selection: the installation is prepared (or imported into) with the chosen save
// location, and the state's options take its root. Failures leave their text in selection.error.
bool applyFolderSelection(WizardState& state, InstallFolderSelection& selection);
bool applyInstallationChoice(WizardState& state, const std::filesystem::path& root, std::string& error);

// Whether a setup into the installation would have to pick between saves in its folder and the
// profile's with nothing to tell which were played last: no save location was chosen, the game
// files are not installed there, its save mode is not recorded and both places hold saves.
bool saveLocationUndecided(const WizardState& state, const Installation& installation);
// Why such a setup does not go on, naming both save folders and how the player picks one.
std::string undecidedSavesText(const Installation& installation, bool console);

}  // namespace korvo::setup
