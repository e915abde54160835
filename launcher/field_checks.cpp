/*
 * Checks what the player typed into the wizard's disc image and folder fields and stores the
 * verdict in the field's own struct. The image check opens the file as an ISO and looks for a
 * supported disc. The folder check first looks for an existing installation and, only if there is
 * none, tests where a new one could go. A filled candidateRoot means the folder was accepted; a
 * refusal leaves it empty.
 */
#include "launcher/field_checks.h"

#include "setup/disc_extract.h"
#include "setup/folder_check.h"
#include "setup/install_state.h"
#include "setup/installation_roots.h"
#include "setup/iso_image.h"
#include "setup/paths.h"
#include "setup/uninstall.h"

#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {

bool validateDiscImage(const fs::path& image, std::string& error) {
    IsoImage iso;
    std::string openError;
    if (!iso.open(image, openError)) {
        error = "This is not a disc image: " + openError;
        return false;
    }
    std::string ignored;
    if (!findSupportedDisc(iso, kSupportedDiscs, std::size(kSupportedDiscs), ignored)) {
        error = "This is not the supported PAL disc (KRVO-10458).";
        return false;
    }
    return true;
}

void checkDiscImageField(const std::string& text, DiscImageField& field) {
    if (text == field.lastCheckedIso) return;
    // Recorded before the check, so an image that fails is not opened again while the text stays
    // the same.
    field.lastCheckedIso = text;
    field.isoError.clear();
    if (text.empty()) {
        field.isoValid = false;
        return;
    }
    const fs::path image = pathFromText(text);
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(image, ec))) {
        field.isoError = "File not found: " + text;
        field.isoValid = false;
        return;
    }
    field.isoValid = validateDiscImage(image, field.isoError);
}

void validateFolderInput(const std::string& text, bool folderMode, const fs::path& launcherDirectory,
                         const InstallFolderSelection& selection, FolderField& field) {
    // The old verdict is cleared first, so an early return below cannot leave a root or flag from
    // the previous text.
    field.lastCheckedFolder = text;
    field.candidateRoot.clear();
    field.folderStatus.clear();
    field.folderWillBeCreated = false;
    field.folderInstalled = false;
    if (text.empty()) return;

    fs::path path = pathFromText(text);
    // With the launcher in /opt/app, "games" becomes /opt/app/games.
    if (!path.has_root_directory() && !launcherDirectory.empty()) path = launcherDirectory / path;

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing path may set ec as well, but it is no read error: a new installation may go there.
    if (ec && status.type() != fs::file_type::not_found) {
        field.folderStatus = "Cannot read this folder: " + pathText(path);
        return;
    }
    const bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status)) {
        field.folderStatus = "This path is a file. Choose a folder.";
        return;
    }
    // Comes before the folderMode test, so an installed copy is also accepted when a new folder
    // was asked for.
    if (const fs::path found = existingInstallationRoot(path); !found.empty()) {
        field.candidateRoot = found;
        field.folderInstalled = true;
        return;
    }

    if (folderMode) {
        // The target may differ from the path tested above, as a fixed selection ignores the typed
        // folder, so it gets its own tests.
        const fs::path target = selection.fixed ? selection.folder : newInstallationRoot(path);
        std::error_code targetError;
        const fs::file_status targetStatus = fs::status(target, targetError);
        const bool unreadable = targetError && targetStatus.type() != fs::file_type::not_found;
        if (unreadable || (fs::exists(targetStatus) && !fs::is_directory(targetStatus)) ||
            installState(target, kSupportedDiscs[0], nullptr) == kInstalled) {
            field.folderStatus = "Cannot install to: " + pathText(target);
            return;
        }
        if (!installPathFits(target, field.folderStatus)) return;
        field.folderStatus.clear();
        field.candidateRoot = target;
        std::error_code shownError;
        // Asks about the folder shown to the player: if KORVO-Recomp exists but korvo-data inside
        // it does not, the flag stays false.
        field.folderWillBeCreated = !fs::exists(displayInstallFolder(target), shownError);
        return;
    }

    field.folderStatus = exists ? "This folder exists, but no verified KORVO installation was found."
                                : "This folder does not exist: " + pathText(path);
}

// The folder the player sees is the one that goes with the installation: the release folder
// around a nested root, else the root.
fs::path displayInstallFolder(const fs::path& root) { return uninstallFolder(root); }

}  // namespace korvo::setup
