#pragma once
// Moving a player's files between places: an installation's saves and settings to its other
// save mode, and another installation into this one. Nothing is ever deleted from a source.

#include "setup/installation.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// Copies the saves and settings to the mode's folders and records the mode; on success the
// caller's record becomes the new one.
bool switchSaveMode(Installation& installation, SaveMode mode, SaveConflict conflict, std::string& error);

// Copies the installation at `source` (game files, generated sources, build, caches, logs,
// saves and settings) into `destination`, whose root and save mode the caller has set, then
// prepares it.
bool importInstallation(const std::filesystem::path& source, Installation& destination, SaveConflict conflict,
                        std::string& error);

}  // namespace korvo::setup
