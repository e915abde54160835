// The ten pages of the setup wizard and the moves between them. Each page is drawn inside
// the page body (greyed while a management job runs) and ends with its button row.

#include "launcher/file_dialogs.h"
#include "launcher/window/imgui_extras.h"
#include "launcher/window/replay.h"
#include "launcher/wizard_session.h"
#include "launcher/wizard_style.h"
#include "launcher/wizard_widgets.h"
#include "setup/install_layout.h"
#include "setup/installation_roots.h"
#include "setup/paths.h"
#include "setup/uninstall.h"

#include <imgui.h>

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

using korvo::window::markItem;

// Returns the click, not the selection: the caller stores the choice and passes it back as active
// in the next frame.
bool radio(const char* label, bool active) {
    const bool clicked = ImGui::RadioButton(label, active);
    markItem(label);
    return clicked;
}

// Without a current mode nothing is selected until the player clicks: the place where saves
// stay is then the player's own choice.
void saveLocationChoice(Wizard& w, std::optional<SaveMode> current, const fs::path& root) {
    WizardState& state = w.state;
    // A choice made by the player outranks the current mode. With neither, the value is empty and
    // equals no mode, so no button is marked.
    const std::optional<SaveMode> shown = state.saveModeChosen ? state.saveMode : current;
    for (const auto& [mode, label] : {std::pair{SaveMode::normal, "On this PC (recommended)"},
                                      std::pair{SaveMode::portable, "With the game (portable)"}}) {
        if (radio(label, shown == mode)) {
            // Clicking the mode already shown also counts as a choice. An earlier answer about
            // conflicting saves is withdrawn, since it was given for the previous choice.
            state.saveMode = mode;
            state.saveModeChosen = true;
            state.saveConflict = SaveConflict::ask;
            w.pageError.clear();
        }
    }
    Installation preview;
    // An empty root stands for the selected folder; the folder page passes its candidate, which is
    // not selected yet.
    preview.root = root.empty() ? w.selection.folder : root;
    // Shows both places while nothing is decided. The return also protects the *current below,
    // which needs a value when no choice was made.
    if (!state.saveModeChosen && !current) {
        lineText("Saves with the game: " + pathText(portableUserDataFolder(preview.root)));
        lineText("Saves on this PC: " + pathText(normalUserDataDirectory()));
        return;
    }
    // Works on a local Installation with only its root set, so the paths can be shown while the
    // loaded installation keeps its recorded mode.
    configureSaveMode(preview, state.saveModeChosen ? state.saveMode : *current);
    lineText("Saves: " + pathText(preview.userData));
    if (preview.config != preview.userData) lineText("Settings: " + pathText(preview.config));
}

void saveConflictChoice(Wizard& w) {
    WizardState& state = w.state;
    // Shown when the last error mentions a conflict, and kept once an answer is given, even after
    // that error is cleared. The test searches the message text, so an error worded without
    // "conflict" would not bring up the choice.
    if (w.pageError.find("conflict") == std::string::npos && state.saveConflict == SaveConflict::ask) return;
    lineText("Both locations contain progress. Choose which files to use.");
    if (radio("Use current saves and back up destination saves", state.saveConflict == SaveConflict::source))
        state.saveConflict = SaveConflict::source;
    if (radio("Keep destination saves", state.saveConflict == SaveConflict::destination))
        state.saveConflict = SaveConflict::destination;
}

// Selects the folder and drops messages that belonged to the previous one. When the selection
// refuses, they stay and the caller must not go on.
bool chooseInstallFolder(Wizard& w, const fs::path& root) {
    if (!w.selection.choose(root)) return false;
    w.pageError.clear();
    w.statusText.clear();
    return true;
}

void useInstalledFolder(Wizard& w, const fs::path& root) {
    if (!w.selection.choose(root)) return;
    w.pageError.clear();
    w.statusText.clear();
    // A pending copy and a save choice were meant for the folder used before, so neither may carry
    // over to this one.
    w.state.importFrom.clear();
    forgetSaveChoice(w.state);
    w.page = w.state.manage ? WizardPage::manage : WizardPage::foundInstallation;
}

// Passed through "%s" so that a percent sign in the text is not read as a format.
void disabledText(const char* text) { ImGui::TextDisabled("%s", text); }

// With a launcher directory this is the first of two steps and the folder is asked for next.
// Without one, the selected folder is used and the button here starts the job. The field is
// checked before drawing, so the message below belongs to the text the frame began with.
void installFromIsoPage(Wizard& w) {
    checkDiscImageField(fieldText(w.isoField), w.iso);
    const bool twoSteps = !w.state.launcherDirectory.empty();
    if (twoSteps) disabledText("Step 1 of 2");
    ImGui::TextUnformatted("Install from ISO");
    lineText("Choose your legally owned European PAL disc image (.iso).");
    ImGui::Spacing();
    ImGui::TextUnformatted("Disc Image (.iso):");

    const ImGuiStyle& style = ImGui::GetStyle();
    // The button takes its text and padding, and the field takes the rest of the row. With 600
    // available, text 60, padding 8 and spacing 8, the button is 76 wide and the field 516.
    const float browseWidth = ImGui::CalcTextSize("Browse...").x + 2 * style.FramePadding.x;
    wizardField("##IsoPath", w.isoField, ImGui::GetContentRegionAvail().x - browseWidth - style.ItemSpacing.x);
    ImGui::SameLine();
    if (ImGui::Button("Browse...", ImVec2(browseWidth, kButtonHeight))) {
        const fs::path chosen = chooseDiscImageDialog("Choose your disc image");
        // An empty path from the dialog leaves the typed text as it was.
        if (!chosen.empty()) setFieldText(w.isoField, pathText(chosen));
    }
    markItem("Browse...");

    if (w.iso.lastCheckedIso.empty())
        disabledText("(Drag and drop your disc image onto this window)");
    else if (!w.iso.isoValid)
        colouredLine(kFailureText, "Error: " + w.iso.isoError);
    else
        colouredLine(kSuccessText, "Valid Korvoria disc image detected.");

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    disabledText("Estimated time on first launch: about 4 minutes on a fast PC, longer on older ones.");
    ImGui::Spacing();
    drawErrorText(w.selection.error);
    drawErrorText(w.pageError);
    if (twoSteps && !w.selection.fixed && wideButton("Find an existing installation...")) openFolderPage(w, false);
    ImGui::Spacing();

    // Read again because typing or Browse may have changed the field since the check at the top of
    // the page.
    const std::string text = fieldText(w.isoField);
    // The verdict counts only for the text it was made for; changed text waits for the next
    // frame's check. An installed folder needs no disc image. The selection's own error matters
    // only in the one-step form, as the two-step form goes on to ask for a folder.
    const bool enabled = w.iso.isoValid && w.iso.lastCheckedIso == text && !selectedFolderInstalled(w) &&
                         (twoSteps || (w.selection.error.empty() && !w.selection.folder.empty()));
    const auto clicked = wizardButtonRow(w, nullptr, busyLabel(w, twoSteps ? "Continue" : "Install & Play", "Preparing..."),
                                         enabled, false);
    if (clicked & kPrimaryClicked) {
        // Set before either way forward: the setup run started after the job is made from these
        // options.
        w.state.options.discImage = pathFromText(text);
        if (twoSteps)
            openFolderPage(w, true);
        else
            startJob(w, ManagementJobMode::applySelection);
    }
}

// Only records where the copy keeps its saves; copying starts from the next page. It is reached
// from the manage page, with copyMode set and a way back, or as the start page of a pending
// import, without Back.
void copyInstallationPage(Wizard& w) {
    disabledText("Copy installation");
    ImGui::TextUnformatted("Where should the copy keep its saves?");
    saveLocationChoice(w, SaveMode::normal, {});
    if (w.copyMode) lineText("Choose Portable if you want saves and settings to travel with the copy.");
    drawErrorText(w.pageError);
    ImGui::Spacing();
    const auto clicked = wizardButtonRow(w, w.copyMode ? "Back" : nullptr, "Continue", true, false);
    if (clicked & kBackClicked) {
        // The source becomes the selected folder again before importFrom is cleared, because
        // importFrom is the only record of it used here. If the selection refuses, the page and
        // the pending copy stay.
        if (w.selection.choose(w.state.importFrom)) {
            w.pageError.clear();
            w.statusText.clear();
            w.state.importFrom.clear();
            forgetSaveChoice(w.state);
            w.page = WizardPage::manage;
            w.copyMode = false;
        }
    } else if (clicked & kPrimaryClicked) {
        // importFrom is still set, so the next page shows its copy form.
        w.page = WizardPage::foundInstallation;
    }
}

// Measures the wrapped folder text first, because the child window needs its height when it is
// opened.
void folderBox(Wizard& w) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const bool fixed = w.selection.fixed;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 9));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kFolderBoxBackground);
    const float contentWidth = ImGui::GetContentRegionAvail().x;
    // The 24 is the window padding of 12 on both sides. With a width of 600, spacing 8 and a
    // button of 32, the text gets 600 - 24 - 40 - 2 = 534; with a fixed folder there is no button
    // and it gets 574.
    const float textWidth = contentWidth - 24 - (fixed ? 0 : style.ItemSpacing.x + kButtonHeight) - 2;
    const std::string folder = pathText(w.selection.folder);
    const float folderHeight = ImGui::CalcTextSize(folder.c_str(), nullptr, false, textWidth).y;
    // The taller of the button and the label with its folder text, so a long path that wraps makes
    // the box grow.
    const float inner = std::max(fixed ? 0.0f : kButtonHeight, ImGui::GetTextLineHeightWithSpacing() + folderHeight);
    const float boxHeight = inner + 18 + 2;
    if (korvo::window::beginChild("DetectedFolder", ImVec2(0, boxHeight),
                                  korvo::window::kChildBorders | korvo::window::kChildAlwaysUseWindowPadding)) {
        ImGui::BeginGroup();
        disabledText("Installation folder");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + textWidth);
        ImGui::TextUnformatted(folder.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        if (!fixed) {
            // Placed from the right edge, so the button stays there however short the path is.
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kButtonHeight);
            if (iconButton("##ChangeInstallationFolder", "Change installation folder")) openFolderPage(w, false);
        }
    }
    // EndChild is due even when beginChild returned false, and the pops must match the one colour
    // and two style values pushed above.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

// Serves two purposes, told apart by importFrom: playing or updating the selected installation, or
// confirming a copy into the selected folder.
void foundInstallationPage(Wizard& w) {
    WizardState& state = w.state;
    const bool importing = !state.importFrom.empty();
    ImGui::TextUnformatted(importing ? "Copy installation beside this AppImage" : "We found your KORVO installation");
    if (!importing) {
        if (!w.statusText.empty()) lineText(w.statusText);
        lineText("Update if needed and play from this folder. No ISO needed.");
        folderBox(w);
    } else {
        lineText("From: " + pathText(state.importFrom));
        lineText("To: " + pathText(w.selection.folder));
        lineText("This creates a second copy. Your current installation stays where it is. No ISO needed.");
        saveConflictChoice(w);
    }
    drawErrorText(w.selection.error);
    drawErrorText(w.pageError);
    ImGui::Spacing();
    if (!importing && wideButton("Manage installation")) {
        state.manage = true;
        w.pageError.clear();
        w.page = WizardPage::manage;
        // Gives the manage page its Back button and brings a finished save change back here. The
        // new page appears in the next frame; the rest of this one is still drawn.
        w.manageFromFound = true;
    }
    const bool enabled = w.selection.error.empty();
    std::uint16_t clicked = 0;
    if (!importing) {
        // Readiness is asked only when the label depends on it, and the answer is kept in the
        // facts.
        const char* label = w.copyMode ? "Copy installation" : selectedGameReady(w) ? "Play" : "Update & Play";
        clicked = wizardButtonRow(w, nullptr, busyLabel(w, label, "Preparing..."), enabled, false);
    } else {
        clicked = wizardButtonRow(w, "Back", busyLabel(w, w.copyMode ? "Copy installation" : "Copy & Play", "Copying..."),
                                  enabled, false);
    }
    if (clicked & kBackClicked) {
        w.page = WizardPage::copyInstallation;
    } else if (clicked & kPrimaryClicked) {
        // A disc image picked earlier must not be used here. It would also keep
        // finishManagementJob from closing at once when the game is ready.
        state.options.discImage.clear();
        startJob(w, ManagementJobMode::applySelection);
    }
}

// One page for two tasks, chosen by folderMode: picking a destination for a new installation, or
// finding an existing one. Either way the typed folder is only a candidate until a button selects
// it.
void chooseFolderPage(Wizard& w) {
    WizardState& state = w.state;
    const bool newFolder = w.folderMode;
    const bool fixed = w.selection.fixed;
    if (newFolder) {
        disabledText("Step 2 of 2");
        ImGui::TextUnformatted("Choose an installation folder");
        lineText("Choose where KORVO should install its game files.");
    } else {
        ImGui::TextUnformatted("Choose an installed KORVO folder");
        lineText("Enter or browse to a folder where KORVO is already installed.");
    }
    drawErrorText(w.selection.error);

    ImGui::BeginDisabled(fixed);
    disabledText("Installation folder");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    wizardField("##InstallationFolderPath", w.folderField, ImGui::GetContentRegionAvail().x - kButtonHeight - spacing);
    ImGui::SameLine();
    if (iconButton("##BrowseInstallationFolder", "Browse for a folder")) {
        const fs::path chosen = chooseFolderDialog("Choose a folder");
        if (!chosen.empty()) {
            setFieldText(w.folderField, pathText(chosen));
            // Forces a new check even when the dialog returned the folder already in the field.
            w.folder.lastCheckedFolder.clear();
        }
    }
    ImGui::EndDisabled();

    // Reads the field at the time of the call and updates w.folder, so what is drawn after it uses
    // the fresh result.
    const auto check = [&] {
        validateFolderInput(fieldText(w.folderField), newFolder, state.launcherDirectory, w.selection, w.folder);
    };
    // Runs only when the text differs from what was last checked, not in every frame.
    if (fieldText(w.folderField) != w.folder.lastCheckedFolder) check();
    drawErrorText(w.folder.folderStatus);
    if (newFolder && !w.folder.candidateRoot.empty())
        lineText("Install to: " + pathText(displayInstallFolder(w.folder.candidateRoot)));
    if (w.folder.folderWillBeCreated)
        lineText("This folder does not exist yet. KORVO will create it when you start installation.");
    if (newFolder && w.folder.folderInstalled)
        lineText("KORVO is already installed here. You can use this copy without the ISO.");
    // Saves in the folder and in the profile, and nothing to tell which were played last: the
    // player picks one before the setup goes on.
    const bool undecided = newFolder && !w.folder.folderInstalled && !state.saveModeChosen &&
                           !w.folder.candidateRoot.empty() && candidateSavesUnrecorded(w);
    // An installed folder keeps its recorded save mode, so the choice is offered only for a folder
    // without an installation.
    if (newFolder && !w.folder.folderInstalled) {
        ImGui::Spacing();
        ImGui::TextUnformatted("Saves and settings");
        if (undecided) lineText("Both locations contain progress. Choose which files to use.");
        // While undecided, no current mode is passed and neither button is marked. A click sets
        // saveModeChosen, which ends the undecided state in the next frame.
        saveLocationChoice(w, undecided ? std::nullopt : std::optional(candidateSaveMode(w)), w.folder.candidateRoot);
    }

    if (!newFolder) {
        ImGui::BeginDisabled(fixed);
        const auto& found = state.discoveredInstallations;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Skips the installation the player came from, which Back already leads to.
            if (found[i] == w.selection.folder && w.folderReturnPage == WizardPage::foundInstallation) continue;
            // Each row has a button with the same label, so the index is needed to tell them
            // apart.
            ImGui::PushID(static_cast<int>(i));
            lineText(pathText(found[i]));
            if (wideButton("Use this installation")) {
                // The list may be out of date, so the folder is looked up again on the click. The
                // message set for a missing one lasts until the field's text changes, since only
                // then does the check run again.
                const fs::path root = existingInstallationRoot(found[i]);
                if (root.empty()) {
                    w.folder.folderStatus = "This installation is no longer available.";
                } else if (w.selection.choose(root)) {
                    w.pageError.clear();
                    w.statusText.clear();
                    state.importFrom.clear();
                    forgetSaveChoice(state);
                    w.page = state.manage ? WizardPage::manage : WizardPage::foundInstallation;
                }
            }
            ImGui::PopID();
        }
        ImGui::EndDisabled();
    }

    // A return page of chooseFolder would lead straight back here, so Back is left out.
    const char* back = w.folderReturnPage == WizardPage::chooseFolder ? nullptr : "Back";
    const char* primary = !newFolder ? "Use this folder" : w.folder.folderInstalled ? "Use installed copy" : "Install & Play";
    // A fixed folder allows only a new installation into it. An open question about saves blocks
    // the button in any case.
    const bool enabled =
        !w.folder.candidateRoot.empty() && (!fixed || (newFolder && !w.folder.folderInstalled)) && !undecided;
    const auto clicked = wizardButtonRow(w, back, busyLabel(w, primary, "Preparing..."), enabled, false);
    if (clicked & kBackClicked) {
        w.page = w.folderReturnPage;
    } else if (clicked & kPrimaryClicked) {
        // The folder may have changed since the last check; a folder that would now be
        // created without the player having been told so is shown first.
        const bool toldBefore = w.folder.folderWillBeCreated;
        // Overwrites folderWillBeCreated, which is why its earlier value was saved first. If the
        // folder vanished after the last check, the first click only brings up the notice; on the
        // second click toldBefore is true and the work starts.
        check();
        if (w.folder.candidateRoot.empty() || (!toldBefore && w.folder.folderWillBeCreated)) return;
        // Comes first for both tasks: a new installation aimed at an installed folder uses that
        // copy instead and starts no job.
        if (w.folder.folderInstalled) {
            useInstalledFolder(w, w.folder.candidateRoot);
        } else if (newFolder) {
            // A fixed folder is already the selected one. Otherwise the candidate must be accepted
            // before the job starts, as the job works on the selection.
            if (!w.selection.fixed && !chooseInstallFolder(w, w.folder.candidateRoot)) return;
            startJob(w, ManagementJobMode::applySelection);
        }
    }
}

void managePage(Wizard& w) {
    WizardState& state = w.state;
    ImGui::TextUnformatted("Manage installation");
    lineText(pathText(w.selection.folder));
    // canSave becomes true only where loaded has been set, so later code may use the pointer once
    // it has tested canSave.
    bool canSave = false;
    const PageFacts* loaded = nullptr;
    // A folder with a pending problem is not loaded; its error is drawn instead and no save choice
    // is offered.
    if (w.selection.error.empty()) {
        loaded = &selectedInstallation(w);
        if (loaded->loaded && selectedFolderInstalled(w)) {
            lineText("Current saves: " + pathText(loaded->installation.userData));
            saveLocationChoice(w, loaded->installation.saveMode, {});
            saveConflictChoice(w);
            lineText("Close the game before switching. Your original saves are kept.");
            canSave = true;
        } else if (loaded->loaded) {
            lineText("Choose an installed copy of KORVO to manage its saves.");
        }
    }
    drawErrorText(w.selection.error);
    if (loaded) drawErrorText(loaded->loadError);
    drawErrorText(w.pageError);

    const fs::path beside = dataFolderBeside(state.launcherDirectory);
    // The copy is offered only from a usable installation, and only if the folder beside the
    // launcher is neither the selected one nor already installed.
    if (canSave && !w.selection.fixed && !state.launcherDirectory.empty() && beside != w.selection.folder &&
        !besideFolderInstalled(w)) {
        ImGui::Separator();
        lineText("Taking KORVO to another drive or PC? Make a second copy of this installation.");
        if (wideButton("Copy installation beside this AppImage")) {
            // Copied before the selection changes, because selection.folder then names the
            // destination.
            const fs::path from = w.selection.folder;
            if (chooseInstallFolder(w, beside)) {
                state.importFrom = from;
                // The choice made so far was about this installation; the copy gets its own on the
                // next page.
                forgetSaveChoice(state);
                w.page = WizardPage::copyInstallation;
                w.copyMode = true;
            }
        }
    }
    if (!w.selection.fixed && !canSave) {
        if (ImGui::SmallButton("Choose installation...")) openFolderPage(w, false);
        markItem("Choose installation...");
    }
    // Independent of canSave, so removal can be offered even where the save location cannot be
    // changed.
    if (selectedCanUninstall(w)) {
        ImGui::Separator();
        if (wideButton("Uninstall KORVO...")) {
            // Set on every entry, so a decision to delete saves made on an earlier visit does not
            // persist.
            w.keepSaves = true;
            w.page = WizardPage::confirmUninstall;
        }
    }

    // Only a real change can be saved: with portable recorded, clicking portable leaves the button
    // disabled. Testing canSave first keeps a null pointer from being read.
    const bool enabled = canSave && state.saveModeChosen && state.saveMode != loaded->installation.saveMode;
    const auto clicked =
        wizardButtonRow(w, w.manageFromFound ? "Back" : nullptr, busyLabel(w, "Save change", "Saving..."), enabled, false);
    if (clicked & kBackClicked) {
        // Leaving manage mode matters beyond this page: finishManagementJob would otherwise treat
        // the next job as a save change and not go on to the game.
        state.manage = false;
        forgetSaveChoice(state);
        w.pageError.clear();
        w.page = WizardPage::foundInstallation;
        w.manageFromFound = false;
    } else if (clicked & kPrimaryClicked) {
        startJob(w, ManagementJobMode::applySelection);
    }
}

// Shows what will be removed and what stays, using the kept check results, and starts the job only
// when those checks passed.
void confirmUninstallPage(Wizard& w) {
    ImGui::TextUnformatted("Uninstall KORVO?");
    lineText("Installation folder: " + pathText(uninstallFolder(w.selection.folder)));
    lineText("This removes the installed launcher, game files and settings.");
    const PageFacts& checks = uninstallChecks(w);
    const bool passed = checks.loaded && checks.uninstallChecksPassed;
    // Saves known to be shared and saves that cannot be proven unshared are treated alike.
    const bool shared = checks.savesSharing != SavesSharing::own;
    // Set before the checkbox and the button label are drawn, so both show that the saves stay and
    // deletion cannot be picked.
    if (shared) w.keepSaves = true;
    ImGui::BeginDisabled(!passed || shared);
    ImGui::Checkbox("Keep my saves", &w.keepSaves);
    markItem("Keep my saves");
    ImGui::EndDisabled();
    if (checks.savesSharing == SavesSharing::listed) lineText("Another KORVO installation uses these saves.");
    if (checks.savesSharing == SavesSharing::unproven) lineText(unprovenSavesText(checks.installation.userData));
    if (w.keepSaves)
        lineText("Saves will remain in: " + pathText(checks.installation.userData));
    else
        colouredLine(kErrorText, "Your saves will be permanently deleted.");
    drawErrorText(checks.uninstallError);
    const auto clicked =
        wizardButtonRow(w, "Back", busyLabel(w, w.keepSaves ? "Uninstall" : "Uninstall and delete saves", "Preparing..."),
                        passed && w.selection.error.empty(), true);
    // The page does not move on by itself after the start; a successful job brings up the next
    // page through finishManagementJob.
    if (clicked & kBackClicked)
        w.page = WizardPage::manage;
    else if (clicked & kPrimaryClicked)
        startJob(w, ManagementJobMode::uninstall);
}

void closingPage(Wizard& w, const char* primary) {
    // closeNow is read at the end of the same frame, which is then the last one.
    if (wizardButtonRow(w, nullptr, primary, true, false) & kPrimaryClicked) w.closeNow = true;
}

void errorPage(Wizard& w) {
    ImGui::TextUnformatted(w.errorReturnPage == WizardPage::manage ? "Could not save the new location"
                                                                   : "Setup could not continue");
    drawErrorText(w.pageError);
    if (!w.managementLogPath.empty()) lineText("Details saved to " + pathText(w.managementLogPath));
    lineText("Go back to review your choice and try again.");
    // pageError is not cleared, so a page that draws it still shows the reason after Back, and
    // saveConflictChoice can find a conflict mentioned in it.
    if (wizardButtonRow(w, "Back", nullptr, false, false) & kBackClicked) w.page = w.errorReturnPage;
}

}  // namespace

// saveMode keeps its value, but saveLocationChoice ignores it while saveModeChosen is false.
// Needed whenever the folder or the source of a copy changes.
void forgetSaveChoice(WizardState& state) {
    state.saveModeChosen = false;
    state.saveConflict = SaveConflict::ask;
}

// The first match wins. A requested manage mode or pending copy comes before the state of the
// folder, and an installed folder comes before the list of others. With no installation found and
// no folder error, the disc image page remains.
WizardPage startPage(Wizard& w) {
    if (w.state.manage) return WizardPage::manage;
    if (!w.state.importFrom.empty()) return WizardPage::copyInstallation;
    if (selectedFolderInstalled(w)) return WizardPage::foundInstallation;
    if (!w.state.discoveredInstallations.empty() || !w.selection.error.empty()) return WizardPage::chooseFolder;
    return WizardPage::installFromIso;
}

void openFolderPage(Wizard& w, bool newFolder) {
    // A fresh field has no last checked folder, so any text filled in below is checked when the
    // page is first drawn.
    w.folder = FolderField{};
    w.folderMode = newFolder;
    std::string text;
    if (newFolder)
        text = pathText(displayInstallFolder(w.selection.folder));
    else if (w.page != WizardPage::installFromIso)
        text = pathText(w.selection.folder);
    // Overrides the text chosen above, so the selected folder is offered for a new installation
    // only when it is fixed. Searching from the disc image page starts with an empty field, and
    // from other pages with the selected folder.
    if (newFolder && !w.selection.fixed) text = pathText(suggestedInstallFolder());
    setFieldText(w.folderField, text);
    // Recorded before the page changes, since Back relies on it.
    w.folderReturnPage = w.page;
    w.page = WizardPage::chooseFolder;
}

void drawPage(Wizard& w) {
    // Has no default, so a compiler with switch warnings enabled can report a page added to the
    // enum but not drawn here.
    switch (w.page) {
    case WizardPage::copyInstallation: return copyInstallationPage(w);
    case WizardPage::installFromIso: return installFromIsoPage(w);
    case WizardPage::foundInstallation: return foundInstallationPage(w);
    case WizardPage::chooseFolder: return chooseFolderPage(w);
    case WizardPage::manage: return managePage(w);
    case WizardPage::confirmUninstall: return confirmUninstallPage(w);
    case WizardPage::readyToUninstall:
        ImGui::TextUnformatted("Ready to uninstall");
        lineText("Removal will finish after this window closes.");
        lineText("If removal fails, details will be saved to " + pathText(w.uninstallLog) + ".");
        return closingPage(w, "Close");
    case WizardPage::copied:
        ImGui::TextUnformatted("Installation copied");
        lineText(pathText(w.selection.folder));
        lineText("Open this launcher to play from the new copy. Your original installation is still in place.");
        return closingPage(w, "Done");
    case WizardPage::locationUpdated:
        lineText(w.statusText);
        lineText("Open the launcher when you are ready to update or play.");
        return closingPage(w, "Done");
    case WizardPage::error: return errorPage(w);
    }
}

}  // namespace korvo::setup
