#pragma once
// Whether a folder can hold an installation: it exists (or can be made) and a file can
// really be written to disk in it.

#include <filesystem>
#include <string>

namespace korvo::setup {

bool validateInstallDirectory(const std::filesystem::path& folder, std::string& error);
// For a folder that need not exist yet: proves the nearest existing folder writable.
bool checkInstallDirectory(const std::filesystem::path& folder, std::string& error);
// Every path fits on Linux; the wizard still asks, as other platforms limit lengths.
bool installPathFits(const std::filesystem::path& path, std::string& error);

}  // namespace korvo::setup
