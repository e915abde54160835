#pragma once
// The chores every writer and reader shares: all of a buffer to a descriptor, a whole file
// into memory with a ceiling, a generated file rewritten only on change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace korvo::base {

// Writes every byte, retrying short writes and interruptions; false (errno set) on the first
// failure or when the descriptor takes nothing.
bool writeAll(int fd, const void* data, std::size_t size);

// The whole file into `text`, reading at most `limit` bytes: false when it cannot be opened or
// read, or holds more than `limit` (however large it grew since any earlier size check).
bool readWholeFile(const std::filesystem::path& file, std::string& text,
                   std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

// Writes `text` as the file's whole content unless it already is exactly that, so that what is
// built from a generated file is not rebuilt for nothing; false when the write fails.
bool writeFileIfChanged(const std::filesystem::path& file, const std::string& text);

}  // namespace korvo::base
