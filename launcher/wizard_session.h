#pragma once
// The setup wizard's own state for one call of runSetupWizard, and the parts its frames are
// drawn with: the pages, the progress view of a setup run and the end of a management job.

#include "engine/setup_run.h"
#include "launcher/field_checks.h"
#include "launcher/management_job.h"
#include "launcher/wizard_state.h"
#include "setup/installation.h"
#include "setup/launcher_location.h"
#include "setup/uninstall.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvo::setup {

enum class WizardPage : std::int32_t {
    copyInstallation = 0,
    installFromIso = 1,
    foundInstallation = 2,
    chooseFolder = 3,
    manage = 4,
    confirmUninstall = 5,
    readyToUninstall = 6,
    copied = 7,
    locationUpdated = 8,
    error = 9,
};

inline constexpr std::size_t kFieldBytes = 4096;

// What the pages ask about the selected folder that costs disc work: the install state reads
// the disc files' metadata, the readiness check may walk or hash the whole release, the
// uninstall check reads the installation index and looks at every installation in it. Each
// answer is taken once and kept while the page, the selected folder, the folder check's
// candidate and the count of finished jobs and runs stay the same; any change asks again.
struct PageFacts {
    bool valid = false;
    WizardPage page = WizardPage::installFromIso;
    std::filesystem::path folder;
    std::filesystem::path candidate;
    unsigned epoch = 0;

    std::optional<bool> installed;
    std::optional<bool> gameReady;
    std::optional<bool> besideInstalled;
    std::optional<bool> canUninstall;
    bool candidateLoaded = false;
    SaveMode candidateSaveMode = SaveMode::normal;
    bool candidateSavesUnrecorded = false;  // unrecordedSavesInBothPlaces of the candidate
    bool loadChecked = false;
    bool loaded = false;
    Installation installation;
    std::string loadError;
    bool sharingChecked = false;
    bool uninstallChecksPassed = false;
    SavesSharing savesSharing = SavesSharing::own;  // whether, and why, the saves count as shared
    std::string uninstallError;
};

struct Wizard {
    Wizard(WizardState& state, SetupSteps steps, JobThreadStarter startThread)
        : state(state), steps(std::move(steps)), startThread(std::move(startThread)) {}

    WizardState& state;
    SetupSteps steps;
    JobThreadStarter startThread;

    InstallFolderSelection selection;
    WizardPage page = WizardPage::installFromIso;
    WizardPage folderReturnPage = WizardPage::installFromIso;
    WizardPage errorReturnPage = WizardPage::installFromIso;
    std::unique_ptr<SetupRun> run;
    ManagementJobSlot job;

    std::array<char, kFieldBytes> isoField{};
    std::array<char, kFieldBytes> folderField{};
    DiscImageField iso;
    FolderField folder;
    bool folderMode = false;  // false: find an installed copy; true: choose a new install folder

    std::string statusText;
    std::string pageError;
    std::filesystem::path managementLogPath;
    std::filesystem::path uninstallLog;
    bool keepSaves = true;
    bool copyMode = false;
    bool manageFromFound = false;
    bool finished = false;
    bool closePending = false;
    bool closeNow = false;  // this frame decided that the wizard leaves after it

    // Noted at the start of each frame's panel.
    float itemSpacingX = 0, itemSpacingY = 0;
    float contentWidth = 0, contentHeight = 0;
    bool jobRunning = false;
    bool bodyEnded = false;  // the page body's disabled block and child region are closed

    PageFacts facts;
    unsigned epoch = 0;  // counts finished jobs and ended runs
};

// The text of a fixed-size field, and setting it (cut to the field's size less the end byte).
std::string fieldText(const std::array<char, kFieldBytes>& field);
void setFieldText(std::array<char, kFieldBytes>& field, const std::string& text);

// The kept answers for the selected folder (see PageFacts).
bool selectedFolderInstalled(Wizard& w);
bool selectedGameReady(Wizard& w);
const PageFacts& selectedInstallation(Wizard& w);  // loaded, installation, loadError
const PageFacts& uninstallChecks(Wizard& w);       // uninstallChecksPassed, savesSharing, uninstallError
bool besideFolderInstalled(Wizard& w);
bool selectedCanUninstall(Wizard& w);
SaveMode candidateSaveMode(Wizard& w);
// Whether the folder check's candidate root holds saves, as the profile does, and records no
// save mode: the player then chooses where saves stay before a setup there.
bool candidateSavesUnrecorded(Wizard& w);

// Pages (wizard_pages.cpp). forgetSaveChoice drops the save location and conflict answers.
void forgetSaveChoice(WizardState& state);
WizardPage startPage(Wizard& w);
void openFolderPage(Wizard& w, bool newFolder);
void drawPage(Wizard& w);

// The progress view of the run and the end of a collected job (wizard_frame.cpp).
void drawProgressView(Wizard& w);
void finishManagementJob(Wizard& w, bool result);
// Opens the window (hidden when asked) with its style and font and chooses the first page,
// or the test page named; false without a window. leaveWizard closes the window, then ends
// the run and the job, and returns whether the wizard finished something.
bool openWizard(Wizard& w, bool hidden, const std::string& testPage);
bool leaveWizard(Wizard& w);
// One frame of the wizard; false when the wizard leaves after it.
bool wizardFrame(Wizard& w, const std::string& shotPath, int& frameCount);
void startJob(Wizard& w, ManagementJobMode mode);

}  // namespace korvo::setup
