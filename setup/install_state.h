#pragma once
// Whether a disc is installed in an installation: the folder its files are kept in and the
// install marker that every later decision on it reads; and the player's data folder.

#include "setup/disc_spec.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

enum : int { kInstalled = 0, kNotInstalled = 1, kDamaged = 2 };

std::filesystem::path discFolder(const std::filesystem::path& root, const DiscSpec& spec);
int installState(const std::filesystem::path& root, const DiscSpec& spec, std::string* problem);
bool writeInstallMarker(const std::filesystem::path& root, const DiscSpec& spec, std::string& error);
std::filesystem::path playerDataDir();

}  // namespace korvo::setup
