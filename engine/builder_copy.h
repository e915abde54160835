#pragma once
// The builder's private copy of a release's sources and tools.

#include "engine/folder_sync.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// <dataFolder>/builder made equal to the release's app, external, recomp, tools and BUILD_ID.
bool syncBuilder(const std::filesystem::path& root, const std::filesystem::path& dataFolder,
                 std::filesystem::path& builder, std::string& error, const SyncProgress& progress);
bool syncBuilder(const std::filesystem::path& root, const std::filesystem::path& dataFolder,
                 std::filesystem::path& builder, std::string& error);

}  // namespace korvo::setup
