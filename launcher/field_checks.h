#pragma once
// The wizard's checks of its two text fields: whether the disc image field names the
// supported disc, and what installation root the folder field stands for (an installed copy
// to use, or where a new installation would go), with the words that explain a refusal.
// Neither check changes anything on disc; the wizard runs them only when a field's text has
// changed since its last check.

#include "setup/launcher_location.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

struct DiscImageField {
    std::string lastCheckedIso = "__uninit__";  // so that the first look at the field checks it
    bool isoValid = false;
    std::string isoError;
};

struct FolderField {
    std::string lastCheckedFolder;
    std::filesystem::path candidateRoot;
    std::string folderStatus;
    bool folderWillBeCreated = false;
    bool folderInstalled = false;
};

// The file is an ISO 9660 image of the supported disc (by its directory tree and file sizes).
bool validateDiscImage(const std::filesystem::path& image, std::string& error);

// Checks the disc image field's text unless it is the text checked last.
void checkDiscImageField(const std::string& text, DiscImageField& field);

// The folder check. folderMode: false finds an installed copy, true chooses a new install
// folder. A relative text is taken against the launcher folder (kept relative without one).
void validateFolderInput(const std::string& text, bool folderMode, const std::filesystem::path& launcherDirectory,
                         const InstallFolderSelection& selection, FolderField& field);

// The folder a root is shown as: the KORVO-Recomp folder around a KORVO-Recomp/korvo-data root,
// else the root itself.
std::filesystem::path displayInstallFolder(const std::filesystem::path& root);

}  // namespace korvo::setup
