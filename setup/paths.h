#pragma once
// Paths are byte strings on Linux; the system treats them as UTF-8 text.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

std::string pathText(const std::filesystem::path& path);
std::filesystem::path pathFromText(const std::string& text);
std::vector<std::string> nativeArguments(int argc, char** argv);

}  // namespace korvo::setup
