#include "launcher/startup.h"

#include "launcher/game_launch.h"
#include "launcher/game_ready.h"
#include "launcher/repair_hints.h"
#include "launcher/resolution.h"
#include "launcher/wizard_state.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"
#include "setup/save_migration.h"

#include <cstdio>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// Rounds of resolving again under a root's lock before start-up gives up on a root that moves.
constexpr int kLockRounds = 3;

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// A stopped move of the saves is finished by every start, asking the player only where a save
// location or a conflict choice was given: a plain start plays on, keeping what changed since.
StoppedMoveChoice stoppedMoveChoice(const SetupArguments& arguments) {
    StoppedMoveChoice choice{arguments.saveConflict, arguments.saveModeChosen, std::nullopt};
    if (arguments.saveModeChosen) choice.towards = arguments.saveMode;
    return choice;
}

// An uninstall holds the root's lock while it removes. Resolved again under that lock, the
// decision sees the whole installation or what the uninstall left, never a half-removed one
// that a setup would then write into. A root that is not there has nothing to remove; one
// that the second resolution finds elsewhere is locked and resolved in its turn. False with
// the refusal in `busy`; the state is then as the last resolution left it.
bool resolveUnderLock(const SetupArguments& arguments, LauncherState& state, InstallationLock& lock,
                      std::string& busy) {
    for (int round = 0; round < kLockRounds; ++round) {
        const fs::path root = state.installRoot;
        if (!isDirectory(root)) return true;
        // A root that vanished while we asked for it is resolved again; one still there is busy.
        if (!lock.acquire(root, busy) && isDirectory(root)) return false;
        busy.clear();
        // A move of its saves that stopped half-way is finished before anything judges them.
        if (lock.held() && !detail::finishHeldSaveMove(root, stoppedMoveChoice(arguments), busy)) {
            busy = withRepairHint(busy, root);
            return false;
        }
        LauncherState settled = state;
        resolveInstallation(arguments, settled);
        const bool same = lock.held() && detail::samePath(settled.installRoot, root);
        state = std::move(settled);
        if (same) return true;
    }
    installationBusy(state.installRoot, busy);
    return false;
}

int afterWizard(const SetupArguments& arguments, LauncherState& state, const WizardState& wizard) {
    if (wizard.manage || state.buildId.empty()) return 0;
    state.options = wizard.options;
    state.installRoot = dataDirectoryOrRoot(state.options);
    if (!loadInstallation(state.installRoot, state.installation, state.message)) {
        std::fprintf(stderr, "%s\n", withRepairHint(state.message, state.installRoot).c_str());
        return 1;
    }
    if (arguments.noWindow) {
        // A fixed location is "not saved": it enters the index but never as the preferred one.
        if (!rememberNormalInstallation(state.installation, state.message, !state.fixedLocation)) {
            std::fprintf(stderr, "%s\n", withRepairHint(state.message, state.installRoot).c_str());
            return 1;
        }
        return 0;
    }
    state.gameExecutable = buildDirectory(state.options) / kGameProgramName;
    std::error_code ec;
    if (!fs::exists(state.gameExecutable, ec)) return 0;
    return launchGame(state);
}

}  // namespace

int runLauncher(const std::vector<std::string>& argumentTexts, const SetupRoads& roads) {
    const SetupArguments arguments = parseSetupArguments(argumentTexts);
    if (arguments.noWindow || arguments.help || arguments.status || arguments.checkReady ||
        !arguments.error.empty())
        prepareConsole();
    if (arguments.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "%s\n", arguments.error.c_str());
        return 1;
    }

    LauncherState state;
    resolveStartup(arguments, state);

    if (arguments.status) {
        if (!state.message.empty()) {
            std::fprintf(stderr, "%s\n", state.message.c_str());
            return 1;
        }
        std::fputs(statusRecord(state).c_str(), stdout);
        return 0;
    }

    // Held while start-up decides; released before a road, since the game and the management
    // actions take the same lock themselves.
    std::optional<InstallationLock> decisionLock;
    std::string busy;  // why another action keeps us off the installation now
    if (!state.buildId.empty() && !arguments.checkReady) {
        decisionLock.emplace();
        // The console roads say why at once; a start that opens the window shows it there.
        if (!resolveUnderLock(arguments, state, *decisionLock, busy) && arguments.noWindow) {
            std::fprintf(stderr, "%s\n", withConflictChoiceHint(busy).c_str());
            return 1;
        }
    }

    // A save mode given for an installed copy only moves its saves, unless a setup is asked for:
    // the game files of a setup stopped before its build are installed, and "--install" again
    // must finish that setup rather than report the saves moved.
    const bool manage =
        arguments.manage || (arguments.saveModeChosen && !arguments.install && !state.installRoot.empty() &&
                             installState(state.installRoot, *state.options.supportedDiscs, nullptr) == kInstalled);
    // One readiness check per start: it may cost a full identity over the release. Without the
    // lock it only reads: the folder may be an uninstall's, half removed.
    const bool ready = state.toolchainError.empty() && !manage && state.message.empty() && !arguments.install &&
                       !arguments.saveModeChosen && state.importFrom.empty() &&
                       isGameReady(state.options, state.installRoot, state.buildId, busy.empty());
    // The launch lists the installation in the per-user index; a list it cannot use stops the
    // game, so a built game is not ready then, and no setup would mend the list.
    std::string listProblem;
    const bool playable = ready && normalInstallationListable(effectiveInstallation(state), listProblem);
    if (arguments.checkReady) {
        std::puts(playable ? "ready" : "setup required");
        return playable ? 0 : 3;
    }
    decisionLock.reset();
    if (!busy.empty()) {
        // A game that is ready would be started, not shown: as a second start beside the
        // running game, this one ends at once. Every other start opens the window on the text.
        if (ready) {
            std::fprintf(stderr, "%s\n", withConflictChoiceHint(busy).c_str());
            return 1;
        }
        state.message = busy;
    }
    if (ready && !playable) {
        std::fprintf(stderr, "%s\n", withRepairHint(listProblem, state.installRoot).c_str());
        return 1;
    }
    if (ready) {
        if (arguments.noWindow) {
            std::printf("SUCCESS: Game already built and ready at %s\n", pathText(state.gameExecutable).c_str());
            return 0;
        }
        return launchGame(state);
    }

    state.options.discImage = arguments.discImage;
    if (state.buildId.empty() && arguments.noWindow) {
        if (!state.toolchainError.empty()) {
            std::fprintf(stderr, "korvo_setup: %s\n", state.toolchainError.c_str());
            return 2;
        }
        if (arguments.discImage.empty()) {
            std::fputs("usage: korvo_setup --iso <disc image> [--root <dir>] --no-window\n", stderr);
            return 2;
        }
        return roads.consoleSetup(state.options);
    }

    WizardState wizard;
    wizard.options = state.options;
    wizard.launcherDirectory = state.launcherDir;
    wizard.message = state.message;
    wizard.fixedLocation = state.fixedLocation;
    wizard.setupError = state.toolchainError;
    wizard.buildId = state.buildId;
    wizard.discImage = arguments.discImage;
    wizard.releaseBuild = !state.buildId.empty();
    wizard.noWindow = arguments.noWindow;
    wizard.manage = manage;
    wizard.saveModeChosen = arguments.saveModeChosen;
    wizard.saveMode = arguments.saveMode;
    wizard.saveConflict = arguments.saveConflict;
    wizard.importFrom = state.importFrom;
    wizard.discoveredInstallations = state.found;
    // Where the folder and the profile both hold saves, the fixed location's portable default
    // would be a silent pick of the folder's: the player chooses instead.
    if (state.fixedLocation && !state.installation.recorded && !arguments.saveModeChosen &&
        !saveLocationUndecided(wizard, state.installation)) {
        wizard.saveModeChosen = true;
        wizard.saveMode = SaveMode::portable;
    }
    if (!roads.wizard(wizard)) return 1;
    return afterWizard(arguments, state, wizard);
}

}  // namespace korvo::setup
