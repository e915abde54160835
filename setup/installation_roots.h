#pragma once
// From folders the player points at to installation roots, the preparation of a chosen
// installation, and the search for installed copies around the launcher.

#include "setup/installation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// The resolved root of the installed copy that the folder is or holds; empty when none.
std::filesystem::path existingInstallationRoot(const std::filesystem::path& folder);
// Where a new installation chosen at this folder goes.
std::filesystem::path newInstallationRoot(const std::filesystem::path& folder);

// Creates and proves the installation's folders, writes install.json, sets `recorded` and lists
// an installed normal-mode installation in the index.
bool prepareInstallation(Installation& installation, std::string& error);

namespace detail {
// prepareInstallation; with `listHeld` the caller holds the list's lock, and the list also
// settles the installation's move (settleMove).
bool prepareAndList(Installation& installation, bool listHeld, std::string& error);
}  // namespace detail

// The installed copies beside the launcher, in the user's index and in the folders around it;
// of the folders around it only the user's own installations, in folders nobody else controls.
// `preferred`, when given, receives the index's preferred installation when it qualifies.
// Fails only when the index exists and cannot be read.
bool discoverInstallations(const std::filesystem::path& launcherFolder, std::vector<std::filesystem::path>& roots,
                           std::string& error, std::filesystem::path* preferred);

}  // namespace korvo::setup
