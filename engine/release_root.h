#pragma once
// The release folder the launcher ships in: where it is, which tools it carries, the
// builder's private copy of its sources and tools, and the launcher installed beside the
// data folder.

#include "engine/folder_sync.h"
#include "engine/setup_options.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace korvo::setup {

// The nearest folder at or above start that holds app/CMakeLists.txt and a recomp folder,
// absolute and lexically normal; empty when there is none.
std::filesystem::path findSourceRoot(const std::filesystem::path& start);

// The translator and build tools of a release root. A release (one with BUILD_ID) must carry
// its own CMake, Ninja, clang and FFmpeg headers.
bool resolveToolchain(const std::filesystem::path& root, ToolSet& toolSet, std::string& error);

// <dataFolder>/builder made equal to the release's app, external, recomp, tools and BUILD_ID.
bool syncBuilder(const std::filesystem::path& root, const std::filesystem::path& dataFolder,
                 std::filesystem::path& builder, std::string& error, const SyncProgress& progress);
bool syncBuilder(const std::filesystem::path& root, const std::filesystem::path& dataFolder,
                 std::filesystem::path& builder, std::string& error);

// Copies the running AppImage and the release's README.txt into the KORVO-Recomp folder
// that holds the data folder korvo-data; anything else does nothing and succeeds.
bool installLauncher(const std::filesystem::path& root, const std::filesystem::path& dataFolder, std::string& error);

// The two steps of installLauncher, sharing its error code and text: one file replaced in a
// single rename through a private staging folder, and the failure message.
bool installLauncherFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                         std::error_code& code, std::string& error);
void launcherInstallError(const std::filesystem::path& path, const std::error_code& code, std::string& error);

}  // namespace korvo::setup
