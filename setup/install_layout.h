#pragma once
// The fixed names of an installation and of the folders around it, spelled once. An
// installation's root is a folder "korvo-data", kept beside the launcher or in a release folder
// "KORVO-Recomp"; inside it live the record, the verified disc and the built game.

#include <filesystem>
#include <string>

namespace korvo::setup {

inline constexpr const char* kDataFolderName = "korvo-data";
inline constexpr const char* kReleaseFolderName = "KORVO-Recomp";
inline constexpr const char* kRecordFileName = "install.json";
// Portable saves and settings inside the root; in normal mode, the saves' per-user folder.
inline constexpr const char* kUserDataFolderName = "user-data";
inline constexpr const char* kIndexFileName = "installations.json";
inline constexpr const char* kSetupLockFileName = "setup.lock";
inline constexpr const char* kGameFolderName = "game";
// The disc id whose files sit directly in the game folder.
inline constexpr const char* kDefaultDiscId = "korvo";
inline constexpr const char* kMarkerSuffix = ".verified";
// The built game, in the build folder.
inline constexpr const char* kGameProgramName = "korvo";
// The per-user folder below the configuration and data base folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME or their defaults below HOME).
inline constexpr const char* kUserFolderName = "korvo";
// The game's settings and its window layout, in an installation's configuration folder.
inline constexpr const char* kGameSettingsFileName = "korvo.ini";
inline constexpr const char* kWindowLayoutFileName = "imgui.ini";

// The root kept directly in a folder: folder/korvo-data.
inline std::filesystem::path dataFolderBeside(const std::filesystem::path& folder) {
    return folder / kDataFolderName;
}
// The root kept in a release folder: folder/KORVO-Recomp/korvo-data.
inline std::filesystem::path dataFolderNested(const std::filesystem::path& folder) {
    return folder / kReleaseFolderName / kDataFolderName;
}
inline std::filesystem::path recordFile(const std::filesystem::path& root) { return root / kRecordFileName; }
inline std::filesystem::path portableUserDataFolder(const std::filesystem::path& root) {
    return root / kUserDataFolderName;
}
inline std::filesystem::path indexFile(const std::filesystem::path& configFolder) {
    return configFolder / kIndexFileName;
}
inline std::filesystem::path gameFolder(const std::filesystem::path& root) { return root / kGameFolderName; }
// game/<id>.verified; an empty id is the default one.
inline std::filesystem::path installMarkerFile(const std::filesystem::path& root, const std::string& discId) {
    return gameFolder(root) / ((discId.empty() ? std::string(kDefaultDiscId) : discId) + kMarkerSuffix);
}
inline std::filesystem::path gameProgram(const std::filesystem::path& root) {
    return root / "build" / kGameProgramName;
}

}  // namespace korvo::setup
