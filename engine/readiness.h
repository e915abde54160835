#pragma once
// The readiness files of a build folder: built-from.txt names the release, ready.record holds
// the completed-release identity, and ready.stamp a cheap fingerprint of the release tree's
// sizes and times, so the common start-up (nothing changed) never reads file contents.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// SHA-256 over one text per entry ("<name>\n<size or -> <mtime in ns since 1970>"), sorted.
std::string readyStamp(const std::filesystem::path& root, std::string& error);

// Throws the file-system error when the entry's metadata cannot be read.
void stampEntry(std::vector<std::string>& entries, const std::string& name,
                const std::filesystem::directory_entry& entry);

bool writeReadyStamp(const std::filesystem::path& root, const std::filesystem::path& buildFolder, std::string& error);

// Writes a stamp taken earlier. A stamp taken before the identity it vouches for can only be
// older than the release, never newer, so a change in between sends the next check to the
// identity instead of passing the fast path.
bool writeReadyStampValue(const std::filesystem::path& buildFolder, const std::string& stamp, std::string& error);

// A stale stamp whose release still matches the record is written anew, so the next check
// takes the fast path again; with `mayRefreshStamp` false nothing is written (a caller that
// does not hold the installation's lock, whose build folder an uninstall may be removing).
bool isBuildReady(const std::filesystem::path& root, const std::filesystem::path& buildFolder,
                  const std::string& releaseId, std::string& error, bool mayRefreshStamp = true);

}  // namespace korvo::setup
