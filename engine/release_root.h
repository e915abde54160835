#pragma once
// The release folder the launcher ships in: where it is and which tools it carries.

#include "engine/setup_options.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// The nearest folder at or above start that holds app/CMakeLists.txt and a recomp folder,
// absolute and lexically normal; empty when there is none.
std::filesystem::path findSourceRoot(const std::filesystem::path& start);

// The translator and build tools of a release root. A release (one with BUILD_ID) must carry
// its own CMake, Ninja, clang and FFmpeg headers.
bool resolveToolchain(const std::filesystem::path& root, ToolSet& toolSet, std::string& error);

}  // namespace korvo::setup
