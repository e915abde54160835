/*
 * Answers the pages' questions about installations and keeps each answer in w.facts, so a page
 * redrawn every frame asks the setup code only once per situation shown. The fact functions all go
 * through facts(), which empties the whole set when the page, the selected folder, the candidate
 * folder or the epoch has changed. After that, an unset optional or checked flag means "not asked
 * yet". Code that changes an installation while page and folders stay the same must raise w.epoch,
 * or the old answers remain. Two separate helpers move text between strings and the fixed-size
 * input fields.
 */
#include "engine/setup_options.h"
#include "launcher/game_ready.h"
#include "launcher/wizard_session.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/uninstall.h"

#include <algorithm>
#include <cstring>

namespace korvo::setup {
namespace {

// The facts for what the frame shows now; answers taken for anything else are dropped.
PageFacts& facts(Wizard& w) {
    PageFacts& f = w.facts;
    if (!f.valid || f.page != w.page || f.folder != w.selection.folder || f.candidate != w.folder.candidateRoot ||
        f.epoch != w.epoch) {
        // Emptied in place, so a reference handed out earlier stays valid but shows the new set.
        f = PageFacts{};
        f.valid = true;
        f.page = w.page;
        f.folder = w.selection.folder;
        f.candidate = w.folder.candidateRoot;
        f.epoch = w.epoch;
    }
    return f;
}

bool installedAt(const WizardState& state, const std::filesystem::path& root) {
    const SetupOptions& options = state.options;
    // Without a supported disc to compare with, no folder counts as installed. Only the first
    // entry is used.
    if (!options.supportedDiscs || options.supportedDiscCount == 0) return false;
    return installState(root, options.supportedDiscs[0], nullptr) == kInstalled;
}

}  // namespace

std::string fieldText(const std::array<char, kFieldBytes>& field) {
    // The length is bounded by the field, so a field without a terminator is never read past its
    // end.
    return std::string(field.data(), ::strnlen(field.data(), field.size()));
}

void setFieldText(std::array<char, kFieldBytes>& field, const std::string& text) {
    // One byte is kept for the terminator; longer text is cut, so a text of kFieldBytes characters
    // loses its last one.
    const std::size_t length = std::min(text.size(), field.size() - 1);
    std::memcpy(field.data(), text.data(), length);
    field[length] = '\0';
}

bool selectedFolderInstalled(Wizard& w) {
    PageFacts& f = facts(w);
    if (!f.installed) f.installed = installedAt(w.state, w.selection.folder);
    return *f.installed;
}

bool selectedGameReady(Wizard& w) {
    PageFacts& f = facts(w);
    // Asked without the folder's lock. A folder shown with a pending problem, such as another
    // launcher's uninstall holding it while it removes, is only read.
    if (!f.gameReady)
        f.gameReady = isGameReady(w.state.options, w.selection.folder, w.state.buildId, w.selection.error.empty());
    return *f.gameReady;
}

const PageFacts& selectedInstallation(Wizard& w) {
    PageFacts& f = facts(w);
    if (!f.loadChecked) {
        // Marked before the result is known: a failed load is remembered with its error and not
        // repeated each frame.
        f.loadChecked = true;
        f.loaded = loadInstallation(w.selection.folder, f.installation, f.loadError);
    }
    return f;
}

const PageFacts& uninstallChecks(Wizard& w) {
    // The sharing check reads f.installation, so the load must come first.
    selectedInstallation(w);
    PageFacts& f = facts(w);
    if (!f.sharingChecked) {
        f.sharingChecked = true;
        if (f.loaded) {
            bool shared = false;
            f.uninstallChecksPassed = uninstallSavesShared(f.installation, shared, f.uninstallError, &f.savesSharing);
        } else {
            f.uninstallError = f.loadError;
        }
    }
    return f;
}

bool besideFolderInstalled(Wizard& w) {
    PageFacts& f = facts(w);
    if (!f.besideInstalled) f.besideInstalled = installedAt(w.state, dataFolderBeside(w.state.launcherDirectory));
    return *f.besideInstalled;
}

bool selectedCanUninstall(Wizard& w) {
    PageFacts& f = facts(w);
    if (!f.canUninstall) f.canUninstall = canUninstallGameFiles(w.selection.folder);
    return *f.canUninstall;
}

namespace {

PageFacts& candidateFacts(Wizard& w) {
    PageFacts& f = facts(w);
    if (!f.candidateLoaded) {
        f.candidateLoaded = true;
        Installation installation;
        std::string ignored;
        // No candidate, or one that fails to load, gives the normal save mode and no unrecorded
        // saves.
        const bool loaded =
            !w.folder.candidateRoot.empty() && loadInstallation(w.folder.candidateRoot, installation, ignored);
        f.candidateSaveMode = loaded ? installation.saveMode : SaveMode::normal;
        f.candidateSavesUnrecorded = loaded && unrecordedSavesInBothPlaces(installation);
    }
    return f;
}

}  // namespace

SaveMode candidateSaveMode(Wizard& w) { return candidateFacts(w).candidateSaveMode; }

bool candidateSavesUnrecorded(Wizard& w) { return candidateFacts(w).candidateSavesUnrecorded; }

}  // namespace korvo::setup
