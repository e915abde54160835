#pragma once
// The identity of a release's build inputs: its BUILD_ID, every file, folder and link of its
// four trees, and the lifters' built-in identity, as one generation key.

#include "engine/generation_cache.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

inline constexpr const char* kReleaseTrees[] = {"app", "external", "recomp", "tools"};

// One input per regular file ("<prefix>/<relative path>"), folder ("directory:...") and link
// ("link:...", the link's own text). A link that resolves outside the tree is refused.
bool addSourceTreeInputs(const std::filesystem::path& root, const std::string& prefix,
                         std::vector<SemanticInput>& inputs, std::string& error);

// A setup run passes its cancel flag: a cancel ends the identity empty with "cancelled".
std::string completedReleaseIdentity(const std::filesystem::path& releaseRoot, std::string& error,
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace korvo::setup
