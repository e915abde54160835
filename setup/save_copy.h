#pragma once
// The planner and the copier under save switching and import: file-to-file copies that are
// checked against the player's conflict choice before anything is written, staged beside
// their destination, verified byte for byte and committed with one rename each.

#include "setup/installation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup::detail {

struct Copy {
    std::filesystem::path from;  // a regular file when planned
    std::filesystem::path to;
    // A setup's own output (game files, generated sources, build, caches, logs): a differing
    // destination is replaced by the source's file without a backup, whatever the choice,
    // because the choice is about the player's saves and settings.
    bool generated = false;
};

// Plans the copy of one file or one folder tree; a missing source plans nothing.
bool collect(const std::filesystem::path& source, const std::filesystem::path& destination, std::vector<Copy>& plan,
             std::string& error, bool generated = false);
// Plans the copy of one record's saves and settings into the folders of another.
bool collectUserFiles(const Installation& from, const Installation& to, std::vector<Copy>& plan, std::string& error);
// Judges every destination against the choice before anything is written: false with the
// refusal when the plan may not be carried out.
bool checkConflicts(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error);
// Carries a plan out; every destination ends either as it was or as a verified copy, and what it
// committed is on the disk when it returns true. With "ask", a destination that appeared or
// changed since the check is a conflict, never replaced.
bool copyFiles(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error);
// copyFiles for a plan that checkConflicts has just judged.
bool commitCopies(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error);
// Removes the staging files that a stopped copy left in the plan's destination folders; only
// while nothing else can copy there.
void removeStagingFiles(const std::vector<Copy>& plan);
// Whether two regular files have the same content.
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the file name is that of a backup copyFiles kept of a file named `original`.
bool isBackupName(const std::filesystem::path& name, const std::string& original);
// Whether the file name is that of a copy still being staged (or left by a stopped one): never
// a save.
bool isStagingName(const std::filesystem::path& name);

}  // namespace korvo::setup::detail
