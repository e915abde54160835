#pragma once
// Shared by the folder check and the atomic text writer: unique names and durable new files.

#include <filesystem>
#include <string>

namespace korvo::setup::detail {

// "Cannot use '<path>': <detail>. Choose another folder or move the release to a writable folder."
void failure(const std::filesystem::path& path, const std::string& detail, std::string& error);

// The prefix of the file with which a folder is proved writable.
inline constexpr const char* kWriteCheckPrefix = ".korvo-write-check-";

// folder / (prefix + pid + "-" + next value of a process-wide counter)
std::filesystem::path uniqueFile(const std::filesystem::path& folder, const std::string& prefix);

// Two decimal numbers joined by "-": the end of every name that uniqueFile and the save copier
// make unique.
bool isNumberPair(const std::string& text);

// Whether the file name is one that uniqueFile made with this prefix: what a write stopped
// before its end (a kill, a power cut) can leave.
bool isUniqueName(const std::filesystem::path& name, const std::string& prefix);

// Creates a new file (never an existing one) and writes the text to disk, or leaves no file.
bool writeExclusive(const std::filesystem::path& file, const std::string& text, std::string& error);

}  // namespace korvo::setup::detail
