#include "launcher/wizard_state.h"

#include "launcher/repair_hints.h"
#include "setup/folder_check.h"
#include "setup/game_running.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/installation_roots.h"
#include "setup/install_layout.h"
#include "setup/paths.h"
#include "setup/save_migration.h"

#include <optional>

namespace korvo::setup {

InstallFolderSelection initialSelection(const WizardState& state) {
    InstallFolderSelection selection;
    selection.base = state.launcherDirectory;
    selection.folder = state.options.dataDirectory.empty() ? state.options.projectRoot : state.options.dataDirectory;
    selection.fixed = state.fixedLocation;
    selection.error = state.message;
    return selection;
}

bool applyFolderSelection(WizardState& state, InstallFolderSelection& selection) {
    if (!selection.error.empty()) return false;
    if (selection.folder.empty()) {
        selection.error = "Choose an installation folder.";
        return false;
    }
    if (!installPathFits(selection.folder, selection.error)) return false;
    // A development tree is its own data folder: its setups write beside its sources, and no
    // installation record, save location or index entry belongs to it. Managing or importing
    // into it still goes through the installation code, which refuses a release folder.
    if (!state.releaseBuild && !state.manage && state.importFrom.empty() &&
        detail::samePath(selection.folder, state.options.projectRoot)) {
        state.options.dataDirectory.clear();
        selection.prepared = true;
        return true;
    }
    if (!applyInstallationChoice(state, selection.folder, selection.error)) {
        selection.error = withRepairHint(selection.error, selection.folder);
        return false;
    }
    selection.prepared = !state.manage || !state.importFrom.empty();
    return true;
}

namespace {

std::optional<SaveMode> chosenMode(const WizardState& state) {
    return state.saveModeChosen ? std::optional<SaveMode>(state.saveMode) : std::nullopt;
}

}  // namespace

bool applyInstallationChoice(WizardState& state, const std::filesystem::path& root, std::string& error) {
    // Where the saves are is judged only once a move of them that stopped half-way is finished.
    if (!finishSaveMove(root, StoppedMoveChoice{state.saveConflict, true, chosenMode(state)}, error)) return false;
    Installation installation;
    if (!loadInstallation(root, installation, error)) return false;
    if (installationGameRunning(root, error)) return false;
    if (saveLocationUndecided(state, installation)) {
        error = undecidedSavesText(installation, state.noWindow);
        return false;
    }
    bool prepared = false;
    if (state.saveModeChosen && state.saveMode != installation.saveMode) {
        // Saves an uninstall kept in the folder, and none in the profile: the other mode takes
        // them up by verified copies, as a switch does, and the folder keeps its own. Where the
        // profile holds saves too, the mode chosen names whose saves play on.
        const bool keptSaves = !installation.recorded && installation.saveMode == SaveMode::portable &&
                               !unrecordedSavesInBothPlaces(installation);
        if (installation.recorded || keptSaves ||
            installState(root, *state.options.supportedDiscs, nullptr) == kInstalled) {
            if (!switchSaveMode(installation, state.saveMode, state.saveConflict, error)) return false;
            if (!state.importFrom.empty() &&
                !importInstallation(state.importFrom, installation, state.saveConflict, error))
                return false;
            prepared = true;
        } else {
            configureSaveMode(installation, state.saveMode);
        }
    }
    if (!prepared) {
        const bool done = state.importFrom.empty()
                              ? prepareInstallation(installation, error)
                              : importInstallation(state.importFrom, installation, state.saveConflict, error);
        if (!done) return false;
    }
    state.options.dataDirectory = root;
    return true;
}

bool saveLocationUndecided(const WizardState& state, const Installation& installation) {
    return !state.saveModeChosen && state.options.supportedDiscs &&
           installState(installation.root, *state.options.supportedDiscs, nullptr) != kInstalled &&
           unrecordedSavesInBothPlaces(installation);
}

std::string undecidedSavesText(const Installation& installation, bool console) {
    const std::string both = "Save conflict: saves were found both in the installation folder (" +
                             pathText(portableUserDataFolder(installation.root)) + ") and in your user profile (" +
                             pathText(normalUserDataDirectory()) + "), and nothing records which were played last. ";
    if (console)
        return both +
               "Choose one with --save-mode portable (the installation folder's) or --save-mode normal (your user "
               "profile's).";
    return both +
           "Choose where saves and settings stay: \"With the game (portable)\" plays on from the installation "
           "folder's, \"On this PC (recommended)\" from your user profile's.";
}

}  // namespace korvo::setup
