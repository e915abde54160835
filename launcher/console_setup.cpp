/*
 * Runs a setup from a terminal by polling the run's status and printing only what changed. The
 * fallback entry first settles the wizard's state: it turns away a setup error or a missing disc
 * image, commits the folder choice, and then starts the same polling loop unless only the save
 * location was to be changed. Progress goes to standard output, the fallback's refusals to
 * standard error.
 */
#include "launcher/console_setup.h"

#include "launcher/repair_hints.h"
#include "setup/install_state.h"
#include "setup/paths.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace korvo::setup {

int runConsoleSetup(const SetupOptions& options, SetupSteps steps) {
    const std::unique_ptr<SetupRun> run = makeSetupRun(options, std::move(steps));
    run->start();
    // Headers keep the numbers of the full sequence, also when the run plans fewer phases.
    const int phaseCount = options.extractOnly ? 2 : 5;
    // The loop prints no header for done, so this start value differs from whichever phase is seen
    // first, and that phase gets its header.
    SetupPhase lastPhase = SetupPhase::done;
    int lastStep = -1;
    SetupStatus status;
    for (;;) {
        // One snapshot serves the whole pass, and the running test comes after the printing, so
        // the final status is also looked at before the loop ends.
        status = run->status();
        if (status.phase != lastPhase && status.phase != SetupPhase::done) {
            std::printf("[%d/%d] %s\n", static_cast<int>(status.phase) + 1, phaseCount, phaseName(status.phase));
            // Forces a progress line under the new header even when the overall step has not
            // moved.
            lastStep = -1;
            lastPhase = status.phase;
        }
        // Cuts progress down to twentieths: 0.37 gives step 7, printed as 35 %.
        const int step = static_cast<int>(status.overallProgress * 20);
        if (step != lastStep && status.phase != SetupPhase::done) {
            std::printf("      %3d %%  %s\n", step * 5, status.detail.c_str());
            lastStep = step;
        }
        if (!status.running) break;
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (status.succeeded && options.extractOnly)
        std::printf("installed in %s\n", pathText(options.projectRoot).c_str());
    else if (status.succeeded)
        std::printf("done: %s\n", pathText(status.gameExecutable).c_str());
    else if (status.cancelled)
        std::puts("cancelled");
    else
        std::printf("failed: %s\n(logs: %s)\n", status.error.c_str(), pathText(setupLogDirectory(options)).c_str());
    std::fflush(stdout);
    return status.succeeded ? 0 : 1;
}

bool runConsoleFallback(WizardState& state, InstallFolderSelection& selection, SetupSteps steps) {
    // Also when a window was meant but no display is there: the player reads the console now,
    // and what the installation code says is worded for it.
    state.noWindow = true;
    if (!state.setupError.empty()) {
        std::fprintf(stderr, "Setup error: %s\n", state.setupError.c_str());
        return false;
    }
    const bool installed = installState(selection.folder, *state.options.supportedDiscs, nullptr) == kInstalled;
    // A disc image is not demanded in manage mode, for an import or for a folder already
    // installed. A selection error also passes, so that the more fitting message below is printed
    // instead.
    if (!state.manage && state.importFrom.empty() && selection.error.empty() && !installed &&
        state.options.discImage.empty()) {
        std::fputs("No disc image specified. To run in console mode: pass --iso <disc image>.\n", stderr);
        return false;
    }
    if (!applyFolderSelection(state, selection)) {
        std::fprintf(stderr, "Setup destination/save-location error: %s\n",
                     withConflictChoiceHint(selection.error).c_str());
        return false;
    }
    if (state.manage) {
        std::puts("SUCCESS: save location updated without rebuilding the game.");
        return true;
    }
    return runConsoleSetup(state.options, std::move(steps)) == 0;
}

std::unique_ptr<SetupRun> makeSetupRun(const SetupOptions& options, SetupSteps steps) {
    // The run gets its own copy of the options.
    return std::make_unique<SetupRun>(SetupOptions(options), std::move(steps));
}

}  // namespace korvo::setup
