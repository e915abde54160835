#include "setup/root_ownership.h"

#include "setup/atomic_text.h"
#include "setup/exclusive_file.h"
#include "setup/install_layout.h"
#include "setup/installation.h"
#include "setup/installation_helpers.h"
#include "setup/move_journal.h"
#include "setup/paths.h"
#include "setup/save_copy.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

bool regularFileNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// An installation already: the install marker, the record of a root we made, or a loadable
// install.json.
bool alreadyOurs(const fs::path& root) {
    return regularFileNoFollow(installMarkerFile(root, kDefaultDiscId)) || rootCreatedBySetup(root) ||
           recordedRoot(root);
}

bool isSaveFolderName(const fs::path& name) { return name == "mc0" || name == "mc1"; }

// A settings file that a save switch replaced in a portable user-data folder, kept beside it:
// the uninstall removes the settings but not their backups.
bool isSettingsBackupName(const fs::path& name) {
    return detail::isBackupName(name, kGameSettingsFileName) || detail::isBackupName(name, kWindowLayoutFileName);
}

// Whether the folder holds at least one save folder, and besides real save folders nothing but
// the settings backups of a switch.
bool holdsOnlyKeptSaves(const fs::path& folder) {
    std::error_code ec;
    bool saves = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        const fs::path name = it->path().filename();
        if (isSaveFolderName(name) && fs::is_directory(status))
            saves = true;
        else if ((!isSettingsBackupName(name) && !leftByAStoppedWrite(name)) || !fs::is_regular_file(status))
            return false;
    }
    return !ec && saves;
}

// Whether the folder holds nothing but folders: no file, link or other entry at any depth.
bool holdsNoFiles(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError))) return false;
    }
    return !ec;
}

// What an uninstall that kept the saves leaves: a user-data folder with its save folders (and
// the settings backups of a switch) and nothing else, not even the record. Loading such a root
// finds it portable, so a new setup there takes the saves up again unless the profile holds
// saves too and the player must choose. Save folders directly in a folder are no leftover of
// ours: the folder is the player's. What a stopped write of ours left (a setup or an uninstall
// killed part way: its files, or folders it had emptied) counts as nothing, so a root holding
// only that is taken as if found empty.
bool onlyOurLeftovers(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        const fs::path name = it->path().filename();
        const bool keptSaves =
            name == kUserDataFolderName && fs::is_directory(status) && holdsOnlyKeptSaves(it->path());
        const bool leftover = fs::is_regular_file(status) ? leftByAStoppedWrite(name)
                                                          : fs::is_directory(status) && holdsNoFiles(it->path());
        if (!keptSaves && !leftover) return false;
    }
    return !ec;
}

// The per-user folders hold the saves and settings of every normal-mode installation. A root
// that is one of them, holds one or lies inside one would take them up as its own portable
// files, and its uninstall would remove them; links and ".." count as the folders they reach.
bool profileFolderRefusal(const fs::path& root, std::string& reason) {
    const std::pair<fs::path, const char*> kFolders[] = {{normalUserDataDirectory(), "saves"},
                                                         {normalConfigDirectory(), "settings"}};
    for (const auto& [folder, what] : kFolders) {
        if (folder.empty()) continue;
        const char* relation = detail::liesInside(folder, root)   ? "it holds"
                               : detail::liesInside(root, folder) ? "it lies inside"
                                                                  : nullptr;
        if (!relation) continue;
        reason =
            std::string(relation) + " the " + what + " of every normal KORVO installation (" + pathText(folder) + ")";
        return true;
    }
    return false;
}

}  // namespace

bool leftByAStoppedWrite(const fs::path& name) {
    for (const char* record : {kRecordFileName, kCreatedRootRecord, kMoveJournalFileName}) {
        if (detail::isUniqueName(name, std::string(record) + ".tmp-")) return true;
    }
    return name == kMoveJournalFileName || detail::isUniqueName(name, detail::kWriteCheckPrefix) ||
           detail::isStagingName(name);
}

bool looksLikeReleaseRoot(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::status(folder / "app/CMakeLists.txt", ec)) &&
           fs::is_directory(fs::status(folder / "recomp", ec));
}

bool recordedRoot(const fs::path& root) {
    if (!regularFileNoFollow(recordFile(root))) return false;
    Installation record;
    std::string ignored;
    return loadInstallation(root, record, ignored) && record.recorded;
}

bool rootCreatedBySetup(const fs::path& root) { return regularFileNoFollow(root / kCreatedRootRecord); }

bool mayClaimInstallationRoot(const fs::path& root, const fs::path& releaseRoot, bool& ours, std::string& error) {
    ours = false;
    if ((!releaseRoot.empty() && detail::samePath(root, releaseRoot)) || looksLikeReleaseRoot(root)) {
        detail::failure(root, "it is the KORVO release folder", error);
        return false;
    }
    std::string reason;
    if (profileFolderRefusal(root, reason)) {
        detail::failure(root, reason, error);
        return false;
    }
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        detail::failure(root, ec.message(), error);
        return false;
    }
    if (!fs::exists(status)) return true;
    if (!fs::is_directory(status)) {
        detail::failure(root, std::make_error_code(std::errc::file_exists).message(), error);
        return false;
    }
    ours = alreadyOurs(root);
    if (ours) return true;
    const fs::directory_iterator first(root, ec);
    if (ec) {
        detail::failure(root, ec.message(), error);
        return false;
    }
    // Kept saves are the setup's own leftovers: the root is taken as if found empty.
    if (first != fs::directory_iterator() && !onlyOurLeftovers(root)) {
        detail::failure(root, "it already holds files that are not a KORVO installation", error);
        return false;
    }
    return true;
}

bool claimInstallationRoot(const fs::path& root, const fs::path& releaseRoot, std::string& error,
                           std::vector<fs::path>* created) {
    bool ours = false;
    if (!mayClaimInstallationRoot(root, releaseRoot, ours, error)) return false;
    if (ours) return true;
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path folder = root; folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) break;
        missing.insert(missing.begin(), folder);
    }
    fs::create_directories(root, ec);
    if (created) created->insert(created->end(), missing.begin(), missing.end());
    if (ec) {
        detail::failure(root, ec.message(), error);
        return false;
    }
    if (!writeAtomicText(root / kCreatedRootRecord, "made by the KORVO setup\n", error)) return false;
    if (created) created->push_back(root / kCreatedRootRecord);
    return true;
}

void undoCreated(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // a folder only while empty
    }
}

}  // namespace korvo::setup
