#pragma once
// One installation: its root, where its saves and settings live, and its record install.json.

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvo::setup {

enum class SaveMode : std::int32_t {
    normal = 0,    // saves and settings in the user's profile folders
    portable = 1,  // both inside the installation, in "user-data"
};

// Whose file wins when a copy finds a different file at its destination.
enum class SaveConflict : std::int32_t { ask = 0, source = 1, destination = 2 };

struct Installation {
    std::filesystem::path root;
    std::filesystem::path userData;  // holds the save folders mc0 and mc1
    std::filesystem::path config;    // korvo.ini and imgui.ini; in normal mode also installations.json
    SaveMode saveMode = SaveMode::normal;
    bool recorded = false;  // the save mode was read from install.json or has just been written
};

// "portable" for portable, "normal" for every other value: the words of install.json.
const char* saveModeName(SaveMode mode);
// The mode that saveModeName names, exactly; false for any other text.
bool saveModeFromName(const std::string& name, SaveMode& mode);
// "ask", "source" or "destination", and back: the words of the command line and of a move's journal.
const char* saveConflictName(SaveConflict conflict);
bool saveConflictFromName(const std::string& name, SaveConflict& conflict);

// Sets the mode and re-derives userData and config; writes nothing.
void configureSaveMode(Installation& installation, SaveMode mode);

// The per-user folders of normal mode; empty when the environment gives no base folder.
std::filesystem::path normalUserDataDirectory();
std::filesystem::path normalConfigDirectory();

bool loadInstallation(const std::filesystem::path& root, Installation& installation, std::string& error);
// Writes install.json for the record's root and save mode; `recorded` is left to the caller.
bool saveInstallation(const Installation& installation, std::string& error);

// Whether the installation's save mode is not recorded while both its own user-data folder and
// the profile's save folder hold saves: nothing then tells which of them were played last, and
// the mode that loading derives from the folder alone may be the older progress.
bool unrecordedSavesInBothPlaces(const Installation& installation);

}  // namespace korvo::setup
