#pragma once
// Helpers that the installation operations share: failure texts, comparable paths,
// per-user base folders, the small JSON records and the save folders in a folder.

#include "setup/installation.h"
#include "setup/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup::detail {

// error = message + ": " + the path's text.
void fail(const std::filesystem::path& path, const std::string& message, std::string& error);

// Derives userData and config from root and saveMode.
void setPaths(Installation& installation);

// The comparable form of a path: absolute, resolved through the symbolic links of its longest
// existing prefix, without "." and ".." or a trailing separator. Never throws: when even the
// working folder is unknown, a relative path stays relative (lexically normal).
std::filesystem::path resolvedPath(const std::filesystem::path& path);
// Whether two paths name the same place; two empty paths do, an empty and another do not.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the path is the folder or lies below it, once both are resolved.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The per-user base folder (".../korvo") for configuration or data; empty when unknown.
std::filesystem::path normalBase(bool config);

// The most that readJson takes; a record written larger could never be read again.
inline constexpr std::uintmax_t kMaxRecordBytes = 65536;

// Reads a JSON file of at most kMaxRecordBytes whose root object carries "version" 1; never
// reads more than that, whatever the file grows to.
bool readJson(const std::filesystem::path& file, json::Value& value, std::string& error);

// Appends every entry named "mc0" or "mc1" in the folder; a missing folder holds none.
bool findSaveDirectories(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found,
                         std::string& error);
// Whether the folder holds saves: anything but folders in a save folder, or a save folder that
// is no real folder; one that cannot be listed may hold saves. An empty path names no folder.
bool holdsSaves(const std::filesystem::path& folder);

}  // namespace korvo::setup::detail
