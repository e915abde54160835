/*
 * Runs the wizard from start to end: openWizard prepares the window, ImGui and the first page,
 * runSetupWizard draws frames until wizardFrame says stop, and leaveWizard takes everything down
 * and returns whether something was finished. When no window is wanted or none can be opened, the
 * same selection and steps go to runConsoleFallback instead.
 */
#include "launcher/setup_wizard.h"

#include "launcher/console_setup.h"
#include "launcher/window/imgui_bridge.h"
#include "launcher/window/window.h"
#include "launcher/wizard_session.h"
#include "launcher/wizard_style.h"
#include "setup/paths.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>

namespace win = korvo::window;

namespace korvo::setup {
namespace {

// getenv returns null for an unset variable, from which no std::string may be built; unset and
// empty come out the same.
std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An unknown name leaves the page as it was.
void openTestPage(Wizard& w, const std::string& name) {
    if (name == "saves")
        w.page = WizardPage::copyInstallation;
    else if (name == "installed")
        openFolderPage(w, false);
    else if (name == "folder")
        openFolderPage(w, true);
    else if (name == "uninstall")
        w.page = WizardPage::confirmUninstall;
}

}  // namespace

// The window goes first: a run that is cancelled during a step that cannot stop at once (the
// release identity, the IOP lift), or a job that still works, is waited for with no window
// left on screen to freeze.
bool leaveWizard(Wizard& w) {
    win::imguiShutdown();
    win::closeWindow();
    w.run.reset();
    // Joins a job still at work. Its result is not collected, so it has no influence on the value
    // returned below.
    resetManagementJob(w.job, nullptr);
    return w.finished;
}

bool openWizard(Wizard& w, bool hidden, const std::string& testPage) {
    const WizardState& state = w.state;
    win::setTraceLogLevel(win::LogLevel::warning);
    unsigned flags = win::kFlagWindowResizable | win::kFlagVsyncHint | win::kFlagWindowHighDpi;
    if (hidden) flags |= win::kFlagWindowHidden;
    win::setConfigFlags(flags);
    win::initWindow(680, 440, "Korvoria - Setup");
    if (!win::isWindowReady()) return false;
    win::setWindowMinSize(360, 280);
    win::setExitKey(0);
    win::setTargetFps(60);

    win::imguiBeginInit();
    ImGui::StyleColorsDark();
    loadWizardFont(state.options.projectRoot);
    if (!win::imguiEndInit()) {
        // A window without a usable drawing context is no window to the player.
        win::imguiShutdown();
        win::closeWindow();
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Without this, ImGui would write its imgui.ini into the current directory.
    io.IniFilename = nullptr;
    applyWizardStyle();

    if (!state.discImage.empty()) setFieldText(w.isoField, pathText(state.discImage));
    // The return pages get the real start page even when a test page is opened; errorReturnPage is
    // set last, so opening that page cannot alter it.
    const WizardPage start = startPage(w);
    w.page = start;
    w.folderReturnPage = start;
    openTestPage(w, testPage);
    w.errorReturnPage = start;
    return true;
}

bool runSetupWizard(WizardState& state, SetupSteps steps, const JobThreadStarter& startThread) {
    Wizard w(state, std::move(steps), startThread);
    // Made before the roads part, because the console fallback needs the selection as much as the
    // window does.
    w.selection = initialSelection(state);
    if (state.noWindow) return runConsoleFallback(state, w.selection, w.steps);

    const std::string shotPath = environmentText("KORVO_WIZARD_SHOT");
    // A screenshot path makes the window hidden. On failure openWizard leaves no window to close,
    // so leaveWizard is skipped.
    if (!openWizard(w, !shotPath.empty(), environmentText("KORVO_WIZARD_PAGE"))) {
        std::fputs("No display available, falling back to console setup.\n", stderr);
        return runConsoleFallback(state, w.selection, w.steps);
    }
    int frameCount = 0;
    while (wizardFrame(w, shotPath, frameCount)) {
    }
    return leaveWizard(w);
}

}  // namespace korvo::setup
