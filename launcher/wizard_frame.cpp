// One frame of the setup wizard: the close control and dropped files, the end of a management
// job, the panel with the page or the progress of the setup run, and the screen capture.

#include "engine/setup_options.h"
#include "launcher/console_setup.h"
#include "launcher/game_ready.h"
#include "launcher/window/imgui_bridge.h"
#include "launcher/window/replay.h"
#include "launcher/window/window.h"
#include "launcher/wizard_session.h"
#include "launcher/wizard_style.h"
#include "launcher/wizard_widgets.h"
#include "setup/paths.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
namespace win = korvo::window;

namespace korvo::setup {
namespace {

constexpr win::Color kClearColour{25, 28, 33, 255};
// Counted only when a screenshot path is given; the capture then ends the wizard.
constexpr int kShotFrame = 10;

// Appends the failure to the record root's logs/installation-management.log; the logs folder
// is not made for it. The file written, or empty.
fs::path recordManagementError(const fs::path& root, const std::string& error) {
    if (root.empty()) return {};
    const fs::path file = root / "logs" / "installation-management.log";
    std::ofstream out(file, std::ios::app);
    if (!out) return {};
    out << error << '\n';
    out.flush();
    // Checked after the flush, because a failed write may show only then. The error page names the
    // log only when a path comes back.
    return out ? file : fs::path();
}

// Without a run the frame draws pages again. The run may have changed the folder, so the raised
// epoch makes the facts be asked anew.
void endRun(Wizard& w) {
    w.run.reset();
    ++w.epoch;
}

}  // namespace

void startJob(Wizard& w, ManagementJobMode mode) {
    startManagementJob(w.job, w.state, w.selection, mode, w.keepSaves, w.startThread);
}

// Decides where the wizard goes once a job has been collected. The order of the tests matters: a
// successful uninstall, then a pending close, a failure, manage mode, and last the start of the
// setup run. The epoch rises first because the job may have changed the folder while the page
// stayed the same.
void finishManagementJob(Wizard& w, bool result) {
    WizardState& state = w.state;
    ++w.epoch;
    if (result && w.page == WizardPage::confirmUninstall) {
        state.manage = true;
        w.page = WizardPage::readyToUninstall;
        w.finished = true;
        if (w.closePending) w.closeNow = true;
        return;
    }
    // A close requested during the job wins over its result: no error page opens and no setup run
    // starts.
    if (w.closePending) {
        w.closeNow = true;
        return;
    }
    if (!result) {
        w.pageError = std::move(w.selection.error);
        // A moved-from string has no defined content. It must be truly empty here, since pages
        // enable their main button by selection.error.empty().
        w.selection.error.clear();
        if (w.pageError.empty()) w.pageError = "Setup could not complete this action.";
        std::fprintf(stderr, "Setup: %s\n", w.pageError.c_str());
        // During a copy the selected folder is the destination, so the failure is recorded with
        // the source installation.
        w.managementLogPath =
            recordManagementError(state.importFrom.empty() ? w.selection.folder : state.importFrom, w.pageError);
        w.errorReturnPage = w.page;
        w.page = WizardPage::error;
        return;
    }
    if (state.manage) {
        if (w.copyMode) {
            w.page = WizardPage::copied;
            w.finished = true;
            return;
        }
        // Shown by whichever page follows, the found installation or the closing page.
        w.statusText = state.saveMode == SaveMode::portable
                           ? "Save location updated. Saves and settings now stay with the game."
                           : "Save location updated. Saves and settings now use your user profile.";
        forgetSaveChoice(state);
        w.pageError.clear();
        // Reached from the found installation, the wizard returns there and goes on; started in
        // manage mode, its work is done.
        if (w.manageFromFound) {
            state.manage = false;
            w.page = WizardPage::foundInstallation;
        } else {
            w.page = WizardPage::locationUpdated;
            w.finished = true;
        }
        w.manageFromFound = false;
        return;
    }
    // With nothing to copy, no disc image and a game that is ready, there is nothing to build, so
    // the window closes without a run.
    if (state.importFrom.empty() && state.options.discImage.empty() &&
        isGameReady(state.options, w.selection.folder, state.buildId)) {
        w.finished = true;
        w.closeNow = true;
        return;
    }
    state.importFrom.clear();
    w.pageError.clear();
    w.run.reset();
    // The steps are copied, so w.steps is still complete for another attempt after Back.
    w.run = makeSetupRun(state.options, SetupSteps(w.steps));
    w.run->start();
}

void drawProgressView(Wizard& w) {
    // Taken once, so that everything drawn in this frame describes the same moment.
    const SetupStatus status = w.run->status();
    const std::string phase = std::string("Phase: ") + phaseName(status.phase);
    ImGui::TextUnformatted(phase.c_str());
    win::markItem(phase);
    lineText("Current step: " + status.detail);
    ImGui::Spacing();

    // Full progress is held just below 1 until the run reports success. A value of 0.42 is
    // labelled 42%.
    const float fraction = status.succeeded ? 1.0f : std::min(static_cast<float>(status.overallProgress), 0.999999f);
    char label[64];
    std::snprintf(label, sizeof label, "%.0f%%", fraction * 100);
    ImGui::ProgressBar(fraction, ImVec2(-1, 26), label);
    ImGui::Spacing();

    if (status.running) {
        // Whole seconds: 125.7 becomes 125 and is shown as 2:05.
        const int seconds = static_cast<int>(status.elapsedSeconds);
        ImGui::TextDisabled("Elapsed: %d:%02d", seconds / 60, seconds % 60);
        if (wizardButtonRow(w, "Cancel", nullptr, false, false) & kBackClicked) w.run->requestCancel();
        return;
    }
    if (status.succeeded) {
        w.finished = true;
        colouredLine(kSuccessText, "Build finished successfully! Starting game...");
        win::markItem("Build finished successfully! Starting game...");
        if (w.state.releaseBuild) w.closeNow = true;
        return;
    }
    if (status.failed) {
        colouredLine(kFailureText, "Failed: " + status.error);
        lineText("Logs: " + pathText(setupLogDirectory(w.state.options)));
    } else {
        lineText("Setup cancelled. You can retry with your installed files or choose a disc image.");
    }
    ImGui::Spacing();
    if (wizardButtonRow(w, "Back", nullptr, false, false) & kBackClicked) {
        // Must come before the question below, which would otherwise get the answer from before
        // the run. If the folder is not installed, w.page still names the page the run was started
        // from.
        endRun(w);
        if (selectedFolderInstalled(w)) w.page = WizardPage::foundInstallation;
    }
}

// Returns false when the wizard should leave. The caller keeps frameCount between calls.
bool wizardFrame(Wizard& w, const std::string& shotPath, int& frameCount) {
    if (win::windowShouldClose()) {
        if (w.run) w.run->requestCancel();
        // A run is only asked to cancel, but a management job is waited for: the window stays
        // until its result has been collected.
        if (!w.job)
            w.closeNow = true;
        else
            w.closePending = true;
    }
    if (win::isFileDropped()) {
        win::FilePathList dropped = win::loadDroppedFiles();
        // Only the first file is taken, and only on the disc image page while nothing is running.
        // The list is unloaded in any case, or the same drop would be reported again.
        if (!dropped.empty() && !w.run && !w.job && w.page == WizardPage::installFromIso)
            setFieldText(w.isoField, dropped.front());
        win::unloadDroppedFiles(dropped);
    }
    bool result = false;
    // Collected before drawing, so this frame already shows the page that follows. The line after
    // it comes later because finishing a job can start a run.
    if (collectManagementJob(w.job, w.state, w.selection, w.uninstallLog, result)) finishManagementJob(w, result);
    w.selection.prepared = w.job || w.run;

    win::beginDrawing();
    win::clearBackground(kClearColour);
    win::imguiBeginFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(win::getScreenWidth()), static_cast<float>(win::getScreenHeight())));
    if (ImGui::Begin("SetupWindow", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        w.itemSpacingX = style.ItemSpacing.x;
        w.itemSpacingY = style.ItemSpacing.y;
        const ImVec2 content = ImGui::GetContentRegionAvail();
        w.contentWidth = content.x;
        w.contentHeight = content.y;
        // Taken once for the frame, as a button drawn below may start a job halfway through.
        w.jobRunning = static_cast<bool>(w.job);
        w.bodyEnded = false;

        // A separate ID scope for the run and for each page keeps equal labels, such as Back, from
        // sharing widget state.
        ImGui::PushID(w.run ? -2 : static_cast<int>(w.page));
        // Leaves room below for the separator and button row. With a height of 400, spacing 8 and
        // buttons of 32, the body gets 400 - (16 + 32 + 1) = 351.
        ImGui::BeginChild("PageBody", ImVec2(0, content.y - (2 * style.ItemSpacing.y + kButtonHeight + 1)), false, 0);
        if (w.jobRunning && w.closePending) lineText("Closing when the current operation finishes.");
        ImGui::BeginDisabled(w.jobRunning);
        if (!w.state.setupError.empty())
            colouredLine(kErrorText, "Setup Error: " + w.state.setupError);
        else if (!w.run)
            drawPage(w);
        else
            drawProgressView(w);
        // Closes the body when the view has not done so itself, as with a setup error, which draws
        // no button row. The Begin and End calls must balance.
        if (!w.bodyEnded) {
            ImGui::EndDisabled();
            ImGui::EndChild();
            ImGui::Separator();
        }
        ImGui::PopID();
    }
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    win::imguiEndFrame();

    bool leave = w.closeNow;
    // The frame is read before it is presented: after the swap the back buffer is undefined.
    if (!shotPath.empty() && ++frameCount == kShotFrame) {
        win::Image image = win::loadImageFromScreen();
        if (!win::exportImage(image, shotPath))
            std::fprintf(stderr, "Cannot write the screenshot %s\n", shotPath.c_str());
        win::unloadImage(image);
        leave = true;
    }
    win::endDrawing();
    return !leave;
}

}  // namespace korvo::setup
