#pragma once
// The release folder the launcher ships in: where it is and which tools it carries.

#include "engine/setup_options.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// The nearest folder at or above start that holds app/CMakeLists.txt and a recomp folder,
// absolute and lexically normal; empty when there is none.
std::filesystem::path findSourceRoot(const std::filesystem::path& start);

// The release id of a root: the first line of its BUILD_ID without trailing blanks and carriage
// returns. Empty (no file, or an empty first line) means a development tree; every decision
// between release and development tree reads this one rule.
std::string releaseIdOf(const std::filesystem::path& root);

// The translator and build tools of a release root. A release must carry its own CMake, Ninja,
// clang and FFmpeg headers.
bool resolveToolchain(const std::filesystem::path& root, ToolSet& toolSet, std::string& error);

}  // namespace korvo::setup
