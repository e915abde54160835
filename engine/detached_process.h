#pragma once
// The one start that is neither supervised nor waited for (the uninstall hand-over): the
// program runs in a session of its own and outlives the launcher.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// With a log path, standard output and error go to that file (truncated first); without,
// they stay the launcher's. Standard input is the launcher's; no other descriptor of the
// launcher reaches the program.
bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory, std::string& error,
                          const std::filesystem::path& logFile);

}  // namespace korvo::setup
