#pragma once
// Makes a destination folder tree equal to a source tree: generated output published from
// a staging folder (move), and the builder's copy of the release (copy).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace korvo::setup {

enum class SyncMode : std::uint8_t {
    move = 0,  // the source may be consumed: a missing destination is the renamed source
    copy = 1,  // the source stays; every copied regular file becomes owner-writable
};

// (done, total); false stops the operation with "cancelled". Called one at a time, from
// any copy thread.
using SyncProgress = std::function<bool(std::size_t, std::size_t)>;

// Files and links the source no longer has are removed, and folders left empty that the
// source does not have; only files whose bytes or link target differ are copied, on up to
// 8 threads. The excluded path (when inside the source) is neither copied nor entered.
// A failure leaves the destination partly synchronised; calling again continues the work.
bool synchronizeFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                       std::string& error, SyncMode mode, const SyncProgress& progress,
                       const std::filesystem::path& excluded);

// True when both files open and hold the same bytes; compared in 64 KiB blocks.
bool sameFileContents(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace korvo::setup
