#pragma once

#include <filesystem>
#include <string>

namespace korvo::setup {

// Readers see the old content or the new, never a part: a durable new file beside the
// target, then one rename over it. On failure the target is unchanged and no file is left.
// The engine's writeFileAtomically skips the flush to disk, for records it can rebuild.
bool writeAtomicText(const std::filesystem::path& file, const std::string& text, std::string& error);

}  // namespace korvo::setup
