#pragma once
// Paths are byte strings on Linux; the system treats them as UTF-8 text.

#include <filesystem>
#include <string>

namespace korvo::base {

std::string pathText(const std::filesystem::path& path);
std::filesystem::path pathFromText(const std::string& text);

}  // namespace korvo::base
