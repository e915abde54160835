#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// True when a process runs the installation's build/korvo, or when that cannot be checked;
// the error text says which. False, with an empty error text, when the game is not running.
bool installationGameRunning(const std::filesystem::path& root, std::string& error);
// The same for the games of several installations, in one look at the running processes.
bool gamesRunning(const std::vector<std::filesystem::path>& roots, std::string& error);

}  // namespace korvo::setup
