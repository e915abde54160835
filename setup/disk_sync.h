#pragma once
// Forcing what was written to the disk, so that a power cut cannot undo it.

#include <filesystem>

namespace korvo::setup {

// Waits until the file's bytes, or the folder's entries (names made, renamed or removed in
// it), are on the disk; false when the system cannot confirm that.
bool syncToDisk(const std::filesystem::path& path);

}  // namespace korvo::setup
