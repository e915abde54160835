/*
 * Turns an installation's root into its save mode and folders, and writes that mode back to the
 * record. Loading takes the mode from the record or, without one, infers it from save folders
 * inside the root; both paths then derive the folders through detail::setPaths. The mode and the
 * two folders must agree, so a later change of mode goes through configureSaveMode. The name
 * functions supply the words for both reading and writing, so the two directions cannot drift
 * apart.
 */
#include "setup/installation.h"

#include "setup/atomic_text.h"
#include "setup/install_layout.h"
#include "setup/installation_helpers.h"
#include "setup/paths.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;

const char* saveModeName(SaveMode mode) { return mode == SaveMode::portable ? "portable" : "normal"; }

const char* saveConflictName(SaveConflict conflict) {
    return conflict == SaveConflict::source ? "source" : conflict == SaveConflict::destination ? "destination" : "ask";
}

// On an unknown name the output keeps its old value, so the caller must check the result.
bool saveConflictFromName(const std::string& name, SaveConflict& conflict) {
    for (const SaveConflict candidate : {SaveConflict::ask, SaveConflict::source, SaveConflict::destination}) {
        if (name != saveConflictName(candidate)) continue;
        conflict = candidate;
        return true;
    }
    return false;
}

bool saveModeFromName(const std::string& name, SaveMode& mode) {
    for (const SaveMode candidate : {SaveMode::normal, SaveMode::portable}) {
        if (name != saveModeName(candidate)) continue;
        mode = candidate;
        return true;
    }
    return false;
}

// Portable folders are built from the root, so the root must be set before this call.
void configureSaveMode(Installation& installation, SaveMode mode) {
    installation.saveMode = mode;
    detail::setPaths(installation);
}

fs::path normalUserDataDirectory() {
    const fs::path base = detail::normalBase(false);
    // An empty base stays empty: appending to it would give the relative path "user-data", which
    // resolves against the working folder.
    return base.empty() ? base : base / kUserDataFolderName;
}

fs::path normalConfigDirectory() {
    const fs::path base = detail::normalBase(true);
    return base.empty() ? base : base / "config";
}

bool loadInstallation(const fs::path& givenRoot, Installation& installation, std::string& error) {
    error.clear();
    // A copy first: callers reload a record from its own root, and the reset would clear it.
    const fs::path root = givenRoot;
    installation = Installation{};
    installation.root = root;
    const fs::path record = recordFile(root);
    std::error_code ec;
    const auto status = fs::status(record, ec);
    // A missing record can set the error code too, so not_found passes; any other failure stops
    // here instead of letting the folders decide the mode.
    if (ec && status.type() != fs::file_type::not_found) {
        fail(record, "Cannot inspect installation metadata", error);
        return false;
    }
    if (fs::exists(status)) {
        json::Value value;
        if (!detail::readJson(record, value, error)) return false;
        const auto mode = value.object.find("save_mode");
        if (mode == value.object.end() || mode->second.kind != json::kString) {
            fail(record, "Missing save mode", error);
            return false;
        }
        // The match is exact: "Portable" fails the load.
        if (!saveModeFromName(mode->second.string, installation.saveMode)) {
            fail(record, "Unsupported save mode", error);
            return false;
        }
        installation.recorded = true;
    } else {
        // Without a record, saves already inside the installation make it portable.
        std::vector<fs::path> saves;
        if (!detail::findSaveDirectories(portableUserDataFolder(root), saves, error)) return false;
        // The folder names alone count here, so an empty mc0 is enough for portable.
        if (!saves.empty()) installation.saveMode = SaveMode::portable;
    }
    detail::setPaths(installation);
    // An unrecorded installation still loads with these paths empty.
    if (installation.recorded && (installation.userData.empty() || installation.config.empty())) {
        fail(root, "Cannot determine standard user directories", error);
        return false;
    }
    return true;
}

// If both paths resolve to one folder, its saves would otherwise count twice. A folder that cannot
// be read counts as holding saves.
bool unrecordedSavesInBothPlaces(const Installation& installation) {
    const fs::path own = portableUserDataFolder(installation.root);
    const fs::path profile = normalUserDataDirectory();
    return !installation.recorded && !installation.root.empty() && !profile.empty() &&
           !detail::samePath(own, profile) && detail::holdsSaves(own) && detail::holdsSaves(profile);
}

bool saveInstallation(const Installation& installation, std::string& error) {
    // readJson accepts only version 1, and loadInstallation requires save_mode.
    const std::string text = std::string("{\n  \"version\": 1,\n  \"save_mode\": ") +
                             json::quote(saveModeName(installation.saveMode)) + "\n}\n";
    return writeAtomicText(recordFile(installation.root), text, error);
}

}  // namespace korvo::setup
