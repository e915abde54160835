#pragma once
// Which folders are ours. A root the player names can be any folder, so a folder becomes an
// installation root only when it is missing, empty, already an installation, or holds nothing
// but the saves that an uninstall kept; a root taken in one of the other cases carries a record
// of that, and only then may an uninstall remove the setup's own folders whole. The per-user
// save and settings folders, what holds them and what lies inside them never become a root.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// The record, in the root, of a root that the setup made (or found empty).
inline constexpr const char* kCreatedRootRecord = "korvo.created";

// Accepts the folder as an installation root, creating it and its record when it is missing,
// empty or holds only kept saves (a "user-data" folder holding only "mc0", "mc1" and the
// settings backups of a save switch). Refuses a folder holding other files, a release folder
// (`releaseRoot`, when given, or any folder laid out as one), and a folder that is, holds or
// lies inside a per-user save or settings folder; a refusal writes nothing. `created`, when
// given, receives what the claim made (the folders, outermost first, then the record), so that
// an operation refused afterwards can take it back with undoCreated.
bool claimInstallationRoot(const std::filesystem::path& root, const std::filesystem::path& releaseRoot,
                           std::string& error, std::vector<std::filesystem::path>* created = nullptr);
// Takes back what was made, newest first: files are removed, folders only while empty.
void undoCreated(const std::vector<std::filesystem::path>& created);

// Whether claimInstallationRoot would accept the folder, with its refusal; writes nothing.
// `ours` is set when the folder is an installation already, which a claim leaves as it is.
bool mayClaimInstallationRoot(const std::filesystem::path& root, const std::filesystem::path& releaseRoot, bool& ours,
                              std::string& error);

// Whether the file name is one that a stopped write of a root's records, a stopped access check
// or a move that could not be finished leaves in a root or its user-data folder: ours, and no
// file of the player's.
bool leftByAStoppedWrite(const std::filesystem::path& name);

// Whether the root holds its own readable install.json, which records its save mode.
bool recordedRoot(const std::filesystem::path& root);

// Whether the root carries the record of being made by the setup.
bool rootCreatedBySetup(const std::filesystem::path& root);

// Whether the folder is laid out as a release: app/CMakeLists.txt exists (of any kind) and
// recomp is a folder, links followed; a status that cannot be read counts as absent.
bool looksLikeReleaseRoot(const std::filesystem::path& folder);

}  // namespace korvo::setup
