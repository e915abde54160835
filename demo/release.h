#pragma once
// The demo release folder: the layout a real release has, with stand-ins for the tools.

#include <filesystem>
#include <string>

namespace korvo::demo {

bool writeDemoRelease(const std::filesystem::path& folder, std::string& error);

}  // namespace korvo::demo
