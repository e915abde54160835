#pragma once
// Which folders are ours. A root the player names can be any folder, so a folder becomes an
// installation root only when it is missing, empty, already an installation, or holds nothing
// but the saves that an uninstall kept; a root taken in one of the other cases carries a record
// of that, and only then may an uninstall remove the setup's own folders whole.

#include <filesystem>
#include <string>

namespace korvo::setup {

// The record, in the root, of a root that the setup made (or found empty).
inline constexpr const char* kCreatedRootRecord = "korvo.created";

// Accepts the folder as an installation root, creating it and its record when it is missing,
// empty or holds only kept saves ("mc0", "mc1", directly or in "user-data"). Refuses a folder
// holding other files, and a release folder (`releaseRoot`, when given, or any folder laid out
// as one).
bool claimInstallationRoot(const std::filesystem::path& root, const std::filesystem::path& releaseRoot,
                           std::string& error);

// Whether the root carries the record of being made by the setup.
bool rootCreatedBySetup(const std::filesystem::path& root);

// Whether the folder is laid out as a release: app/CMakeLists.txt exists (of any kind) and
// recomp is a folder, links followed; a status that cannot be read counts as absent.
bool looksLikeReleaseRoot(const std::filesystem::path& folder);

}  // namespace korvo::setup
