#include "launcher/game_launch.h"

#include "engine/process_run.h"
#include "launcher/repair_hints.h"
#include "setup/folder_check.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "setup/save_migration.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

int launcherError(const std::string& message) {
    std::fprintf(stderr, "KORVO launcher error: %s\n", message.c_str());
    return 1;
}

bool validateFolders(std::initializer_list<fs::path> folders, std::string& message) {
    for (const fs::path& folder : folders) {
        if (!validateInstallDirectory(folder, message)) return false;
    }
    return true;
}

}  // namespace

int launchGame(LauncherState& state) {
    Installation& installation = state.installation;
    std::string& message = state.message;

    InstallationLock lock;
    if (!lock.acquire(state.installRoot, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    // Under the lock no uninstall is under way: a root without installed game files now has
    // been removed (or never finished installing), and nothing may be written into it here.
    if (installState(state.installRoot, kSupportedDiscs[0], nullptr) != kInstalled)
        return launcherError("no installed KORVO game is left in " + pathText(state.installRoot) +
                             "; install it again with --iso <disc image>");
    // Played only once a move of its saves that stopped half-way is finished.
    if (!detail::finishHeldSaveMove(state.installRoot, StoppedMoveChoice{}, message))
        return launcherError(withRepairHint(message, state.installRoot));
    // Only a folder that is missing, empty or already an installation may become one.
    if (!claimInstallationRoot(state.installRoot, state.projectRoot, message) ||
        !validateInstallDirectory(state.installRoot, message) ||
        !loadInstallation(state.installRoot, installation, message))
        return launcherError(withRepairHint(message, state.installRoot));
    if (!state.fixedLocation &&
        !validateFolders({installation.userData / "mc0", installation.userData / "mc1", installation.config}, message))
        return launcherError(message);

    const fs::path logs = state.installRoot / "logs";
    std::error_code errorCode;
    fs::create_directories(logs, errorCode);
    if (errorCode) {
        std::fprintf(stderr, "Cannot create game logs at %s\n", pathText(logs).c_str());
        return 1;
    }

    if (!state.fixedLocation) {
        if (!rememberNormalInstallation(installation, message, true)) {
            message = withRepairHint(message, state.installRoot);
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
    } else if (!installation.recorded) {
        configureSaveMode(installation, SaveMode::portable);
        if (!validateFolders({installation.userData / "mc0", installation.userData / "mc1"}, message))
            return launcherError(message);
    } else if (!rememberNormalInstallation(installation, message, false)) {
        // A fixed location is not the remembered choice, but its profile saves must be known
        // to the index so that no other installation's uninstall deletes them.
        message = withRepairHint(message, state.installRoot);
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }

    // The profile's saves are every normal installation's: none plays on from them while another
    // installation's saves are still arriving there.
    if (installation.saveMode == SaveMode::normal) finishMovesIntoProfile(state.installRoot);
    forgetPortableMoves(installation);

    ::setenv("QARN_MC_ROOT", (installation.userData / "mc0").c_str(), 1);
    ::setenv("QARN_SETTINGS_FILE", (installation.config / kGameSettingsFileName).c_str(), 1);
    ::setenv("QARN_VIDEO_MODE_DEFAULT", "60", 1);

    state.gameExecutable = buildDirectory(state.options) / kGameProgramName;
    const ProcessResult result = runProcess(state.gameExecutable, {"./KRVO_104.58"},
                                            discFolder(state.installRoot, kSupportedDiscs[0]), logs / "game.log", nullptr);
    if (!result.started) return launcherError(result.error);
    // Started but never reaped: the supervisor lost the game, and -1 would read as status 255.
    if (result.exitCode < 0) return launcherError(result.error.empty() ? "the game's end was not seen" : result.error);
    return result.exitCode;
}

}  // namespace korvo::setup
