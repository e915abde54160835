#pragma once

#include <filesystem>
#include <string>

namespace korvo::setup {

// True when a process runs the installation's build/korvo, or when that cannot be checked;
// the error text says which. False, with an empty error text, when the game is not running.
bool installationGameRunning(const std::filesystem::path& root, std::string& error);

}  // namespace korvo::setup
