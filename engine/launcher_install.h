#pragma once
// The launcher installed beside the data folder it set up.

#include <filesystem>
#include <string>
#include <system_error>

namespace korvo::setup {

// Copies the running AppImage and the release's README.txt into the KORVO-Recomp folder
// that holds the data folder korvo-data; anything else does nothing and succeeds.
bool installLauncher(const std::filesystem::path& root, const std::filesystem::path& dataFolder, std::string& error);

// The two steps of installLauncher, sharing its error code and text: one file replaced in a
// single rename through a private staging folder, and the failure message.
bool installLauncherFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                         std::error_code& code, std::string& error);
void launcherInstallError(const std::filesystem::path& path, const std::error_code& code, std::string& error);

}  // namespace korvo::setup
