#pragma once
// Removing an installation: only what a setup made goes, the player's other files stay, and
// saves that another installation may play from are never deleted.

#include "setup/installation.h"

#include <filesystem>
#include <functional>
#include <string>

namespace korvo::setup {

// Whether the folder may be offered for removal: an absolute installation root holding the
// install marker or the record of a root the setup made, and not a release folder.
bool canUninstallGameFiles(const std::filesystem::path& root);
// The folder that disappears with the installation: the release folder of
// "<x>/KORVO-Recomp/korvo-data", otherwise the root itself.
std::filesystem::path uninstallFolder(const std::filesystem::path& root);
// Whose the saves in the per-user save folder are, as far as an uninstall can tell: this
// installation's alone, also another listed installation's, or nobody can say (no list, a list
// begun beside saves, a portable folder that is the profile's).
enum class SavesSharing { own, listed, unproven };

// Whether another installation may use the same per-user saves; `why`, when given, says why.
bool uninstallSavesShared(const Installation& installation, bool& shared, std::string& error,
                          SavesSharing* why = nullptr);
// Why saves whose owners nobody can tell are not deleted, naming their folder and what the
// player can do.
std::string unprovenSavesText(const std::filesystem::path& folder);
// The root as an uninstall works on it (resolved); refused when it is reached through a link
// or not in normal form.
bool uninstallRootDirect(const std::filesystem::path& root, std::filesystem::path& resolved, std::string& error);
// The folders an uninstall removes from must be real folders or missing, never links or files.
bool uninstallPathsDirect(const std::filesystem::path& resolved, const Installation& installation,
                          std::string& error);
// Before an installation is removed: a stopped move of its saves, and a stopped import that
// copies from it, are finished first, so that what is kept is whole, what is judged is where the
// saves are, and nothing still to be copied goes with it. With `keepSaves` one that cannot be
// finished now is left as it is: nothing is deleted, and every source stays.
bool finishMovesBeforeRemoval(const std::filesystem::path& root, bool keepSaves, std::string& error);
// Removes the installation; with `keepSaves` the save folders stay. `beforeRemoval`, when set,
// runs once every check has passed and before the first removal (tests change the tree there).
bool uninstallInstallation(const std::filesystem::path& root, bool keepSaves, std::string& error,
                           const std::function<void()>& beforeRemoval = {});

}  // namespace korvo::setup
