/*
 * Turns the command line into a LauncherState: first the release and its tools, then, only where
 * the release has an id, the installation folder and its save mode. Problems are kept as text in
 * toolchainError or message while resolution goes on; once a folder is chosen, each later check
 * runs only while message is empty, so the first problem found there is the one reported.
 * effectiveInstallation and statusRecord then read the finished state without changing it.
 */
#include "launcher/resolution.h"

#include "engine/release_root.h"
#include "launcher/repair_hints.h"
#include "setup/folder_check.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_roots.h"
#include "setup/json.h"
#include "setup/launcher_location.h"
#include "setup/move_journal.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"

#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// A path whose status cannot be read counts as no regular file; the error_code form keeps that
// from throwing.
bool regularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

// A folder given with --root is taken without a search. Otherwise the search starts at the
// program's folder, and the current directory is tried only when that finds nothing.
void resolveRelease(const SetupArguments& arguments, LauncherState& state) {
    if (!arguments.root.empty()) {
        std::error_code ec;
        // Normalising works on the text alone, so the folder need not exist and links are not
        // followed: "/games/x/../korvo" becomes "/games/korvo".
        state.projectRoot = withoutTrailingSeparator(fs::absolute(arguments.root, ec).lexically_normal());
    } else {
        std::string ignored;
        const fs::path programFolder = executableDirectory(ignored);
        if (!programFolder.empty()) state.projectRoot = findSourceRoot(programFolder);
        if (state.projectRoot.empty()) {
            std::error_code ec;
            const fs::path here = fs::current_path(ec);
            if (!ec) state.projectRoot = findSourceRoot(here);
        }
    }
    if (state.projectRoot.empty()) {
        state.toolchainError = "cannot find the project folder (app/ and recomp/) next to this program";
    } else {
        ToolSet tools;
        if (resolveToolchain(state.projectRoot, tools, state.toolchainError)) {
            state.options.translator = tools.translator;
            state.options.toolchain = tools.toolchain;
        }
    }
    state.options.projectRoot = state.projectRoot;
    // The id is read even when no usable toolchain was found, so the installation is still
    // resolved and toolchainError stands beside it.
    state.buildId = state.projectRoot.empty() ? std::string() : releaseIdOf(state.projectRoot);
}

}  // namespace

// The folder comes from resolveInstallLocation first, and may then be replaced by
// --use-installation, by discovery or by an import. Release fields such as projectRoot, buildId
// and the tools are read here but left as they were.
void resolveInstallation(const SetupArguments& arguments, LauncherState& state) {
    // Start-up calls this again on an already resolved state. An old message left standing would
    // switch off the checks below, and old finds would mix with new ones.
    state.message.clear();
    state.found.clear();
    state.importFrom.clear();
    state.installation = {};
    std::string error;
    state.launcherDir = launcherDirectory(state.message);
    if (!resolveInstallLocation(state.launcherDir, arguments.dataDir, state.installRoot, state.fixedLocation, error)) {
        state.message = error;
    } else if (!arguments.useInstallation.empty()) {
        const fs::path root = existingInstallationRoot(arguments.useInstallation);
        if (root.empty()) {
            state.message =
                "Selected folder is not a verified KORVO installation: " + pathText(arguments.useInstallation);
        } else {
            state.installRoot = root;
            // The named folder replaces the launcher's own, so a problem left by launcherDirectory
            // no longer matters.
            state.message.clear();
        }
    } else if (arguments.importInstallation.empty() && !state.fixedLocation &&
               installState(state.installRoot, *state.options.supportedDiscs, nullptr) != kInstalled &&
               !regularFile(recordFile(state.installRoot))) {
        // Discovery is reached only when no location was named and the folder has neither complete
        // disc files nor a record. An incomplete installation that has its record is therefore
        // kept, not swapped for another one.
        fs::path preferred;
        if (!discoverInstallations(state.launcherDir, state.found, error, &preferred)) {
            state.message = withRepairHint(error, state.installRoot);
        } else if (!preferred.empty()) {
            // A preferred installation wins even when several were found; without one, a single
            // find is taken, and several leave the choice to the player.
            state.installRoot = preferred;
            state.message.clear();
        } else if (state.found.size() == 1) {
            state.installRoot = state.found.front();
            state.message.clear();
        } else if (state.found.size() > 1) {
            state.message = "Several existing KORVO installations were found. Choose one below.";
        }
    }
    // An import goes into the root chosen so far: the fixed location, the installation named
    // by --use-installation, or the launcher's own data folder.
    if (state.message.empty() && !arguments.importInstallation.empty()) {
        state.importFrom = existingInstallationRoot(arguments.importInstallation);
        if (state.importFrom.empty()) {
            state.message =
                "Cannot import an unverified KORVO installation: " + pathText(arguments.importInstallation);
        } else if (!state.fixedLocation && arguments.useInstallation.empty()) {
            // This replaces the folder resolved above, so the copy does not land in an
            // installation chosen earlier.
            state.installRoot = dataFolderBeside(state.launcherDir);
        }
    }
    // A root that the start would refuse to take is no installation to play or report on.
    bool ours = false;
    if (state.message.empty() && !mayClaimInstallationRoot(state.installRoot, state.projectRoot, ours, error))
        state.message = error;
    if (state.message.empty() && !loadInstallation(state.installRoot, state.installation, error))
        state.message = withRepairHint(error, state.installRoot);
    // A move of the saves that stopped half-way ends in the mode it was begun for, whichever step
    // takes the installation next: that mode is reported and decided on, also where nothing
    // finishes the move yet (the status record, the readiness answer).
    SaveMode moving = SaveMode::normal;
    if (state.message.empty() && movingToSaveMode(state.installRoot, moving)) {
        configureSaveMode(state.installation, moving);
        // Counting as recorded keeps effectiveInstallation from forcing portable: a half-done move
        // to normal under a fixed location is still reported as normal.
        state.installation.recorded = true;
    }
    // With --status, a folder that fails this check is still reported.
    if (state.message.empty() && !arguments.status && !checkInstallDirectory(state.installRoot, error))
        state.message = error;

    // Filled in even when a message stands, so the options match installRoot. They must be set
    // before buildDirectory derives the program's path from them.
    state.options.dataDirectory = state.installRoot;
    state.options.releaseId = state.buildId;
    state.options.builderSync = true;
    state.options.reuseGeneratedOutput = true;
    state.options.forceRebuild = arguments.rebuild;
    state.gameExecutable = buildDirectory(state.options) / kGameProgramName;
}

void resolveStartup(const SetupArguments& arguments, LauncherState& state) {
    resolveRelease(arguments, state);
    if (!state.buildId.empty()) resolveInstallation(arguments, state);
}

// The portable default goes into a copy: start-up still needs state.installation to show that
// nothing was recorded before it picks a mode for the wizard.
Installation effectiveInstallation(const LauncherState& state) {
    Installation installation = state.installation;
    if (state.fixedLocation && !installation.recorded) configureSaveMode(installation, SaveMode::portable);
    return installation;
}

// Paths and the mode go through json::quote, so a quote or backslash in a folder name cannot break
// the record; `recorded` is written bare, as a JSON boolean.
std::string statusRecord(const LauncherState& state) {
    const Installation installation = effectiveInstallation(state);
    return "{\n  \"installation\": " + json::quote(pathText(state.installRoot)) +
           ",\n  \"save_mode\": " + json::quote(saveModeName(installation.saveMode)) +
           ",\n  \"user_data\": " + json::quote(pathText(installation.userData)) +
           ",\n  \"config\": " + json::quote(pathText(installation.config)) +
           ",\n  \"recorded\": " + (installation.recorded ? "true" : "false") + "\n}\n";
}

}  // namespace korvo::setup
