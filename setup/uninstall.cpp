#include "setup/uninstall.h"

#include "base/file_io.h"
#include "setup/disc_spec.h"
#include "setup/durable_step.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/move_journal.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "setup/save_migration.h"
#include "setup/tree_removal.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/file.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;
using detail::InstallIndex;

namespace {

bool hasRetailMarker(const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(installMarkerFile(root, kDefaultDiscId), ec));
}

// The install marker, the record of a root the setup made, or the installation's own record: a
// setup that failed before the disc was installed leaves only the second, and an uninstall
// stopped at its end only the last, and their folders are removed all the same.
bool identifiesAsInstallation(const fs::path& root) {
    return hasRetailMarker(root) || rootCreatedBySetup(root) || recordedRoot(root);
}

// Only an entry proven portable plays from its own folder. An entry that cannot be loaded
// (damaged, on a drive that is not mounted, gone) may still play from the per-user saves.
bool entryShares(const fs::path& entry) {
    Installation other;
    std::string ignored;
    return !loadInstallation(entry, other, ignored) || other.saveMode != SaveMode::portable;
}

// An installation named as bringing saves into the profile counts while its move may be under
// way (its journal is there) and once it has moved there (recorded normal). A mark left by a move
// stopped before its journal, when nothing had been copied, does not; a folder that is not there
// does, since a drive that is not mounted looks the same.
bool bringsSaves(const fs::path& root) {
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() == fs::file_type::not_found ||
        fs::symlink_status(moveJournalFile(root), ec).type() != fs::file_type::not_found)
        return true;
    Installation other;
    std::string ignored;
    return !loadInstallation(root, other, ignored) || (other.recorded && other.saveMode == SaveMode::normal);
}

// A portable installation's saves are its own, unless its folder is the per-user save folder
// or lies around or inside it, as a root taken before such roots were refused may.
bool portableSavesInProfile(const Installation& installation) {
    const fs::path profile = normalUserDataDirectory();
    return !profile.empty() &&
           (detail::liesInside(installation.userData, profile) || detail::liesInside(profile, installation.userData));
}

// Whether saves in the profile are this installation's alone: another listed installation
// may play from them, or nothing proves whose they are.
bool uninstallIndex(const Installation& installation, InstallIndex& index, bool& indexRead, SavesSharing& sharing,
                    std::string& error) {
    indexRead = false;
    sharing = SavesSharing::own;
    const fs::path configFolder = normalConfigDirectory();
    const fs::path file = configFolder.empty() ? fs::path() : indexFile(configFolder);
    std::error_code ec;
    const auto status = file.empty() ? fs::file_status(fs::file_type::not_found) : fs::status(file, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        fail(file, "Cannot inspect the installation index: " + ec.message(), error);
        return false;
    }
    if (fs::exists(status)) {
        if (!detail::readIndex(file, index, error)) return false;
        indexRead = true;
    }
    // The list is read for its entry either way; only saves in the profile depend on the
    // others in it.
    const bool portable = installation.saveMode == SaveMode::portable;
    if (portable && !portableSavesInProfile(installation)) return true;
    for (const std::string& entry : index.installations) {
        const fs::path path = pathFromText(entry);
        if (!detail::samePath(path, installation.root) && entryShares(path)) {
            sharing = SavesSharing::listed;
            return true;
        }
    }
    // Saves another installation brought and is not listed for yet are its own, whatever its
    // record says while its move is under way.
    for (const std::string& entry : index.savesArriving) {
        if (!detail::entryNames(entry, installation.root) && bringsSaves(pathFromText(entry))) {
            sharing = SavesSharing::listed;
            return true;
        }
    }
    // Without a list, or with one begun beside saves that were already there, nothing proves
    // that the per-user saves are this installation's alone; a portable folder that is the
    // profile's is every normal installation's.
    if (portable || ((!indexRead || index.unlistedSaves) && detail::holdsSaves(installation.userData)))
        sharing = SavesSharing::unproven;
    return true;
}

// Nothing on the way from `base` to the path may be a symbolic link: a removal would then
// reach files outside the installation.
bool removablePath(const fs::path& base, const fs::path& path, std::string& error) {
    const fs::path relative = path.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        fail(path, "Cannot remove a redirected or inaccessible path", error);
        return false;
    }
    fs::path prefix = base;
    for (const fs::path& part : relative) {
        prefix /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(prefix, ec);
        if (status.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) return true;
        if (ec || fs::is_symlink(status)) {
            fail(path, "Cannot remove a redirected or inaccessible path", error);
            return false;
        }
    }
    return true;
}

// Descending path order: a folder comes before every folder that is a prefix of it.
using EmptyFolders = std::set<fs::path, std::greater<fs::path>>;

// Whether the path lies strictly below the folder, by its text.
bool liesBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Nothing lies below a folder that is missing or is a file.
bool missingFolder(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The folders removals are made through, each opened once, not through a link of its own name.
// The root and its release folder are opened before the checks; any other folder at its first
// removal.
using OpenedFolders = std::map<fs::path, korvo::base::OpenFile>;
using RemovalAt = bool (*)(int, const fs::path&, fs::path&, std::error_code&);

// The root and the release folder around it, opened as they are when they are checked: every
// removal inside them goes through these, so a folder that takes their name later loses nothing.
bool openCheckedFolders(const fs::path& root, const fs::path& resolved, const fs::path& folder, OpenedFolders& opened,
                        std::string& error) {
    for (const fs::path& path : {folder, resolved}) {
        if (opened.count(path) != 0) continue;
        korvo::base::OpenFile handle;
        std::error_code ec;
        if (!detail::openRemovalFolder(path, handle, ec)) {
            if (ec == std::errc::too_many_symbolic_link_levels)
                fail(root, "Cannot uninstall through a redirected path", error);
            else
                fail(path, "Cannot remove KORVO files: " + ec.message(), error);
            return false;
        }
        opened.emplace(path, std::move(handle));
    }
    return true;
}

// `mountPoint` names the first other filesystem the removal left in place, empty when none.
bool removeThrough(OpenedFolders& opened, const fs::path& base, const fs::path& path, RemovalAt how,
                   fs::path& mountPoint, std::error_code& ec) {
    mountPoint.clear();
    auto found = opened.find(base);
    if (found == opened.end()) {
        korvo::base::OpenFile folder;
        if (!detail::openRemovalFolder(base, folder, ec) && !missingFolder(ec)) return false;
        found = opened.emplace(base, std::move(folder)).first;
    }
    ec.clear();
    if (found->second.fd() < 0) return true;
    fs::path left;
    if (!how(found->second.fd(), path.lexically_relative(base), left, ec)) return false;
    if (!left.empty()) mountPoint = base / left;
    return true;
}

}  // namespace

bool finishMovesBeforeRemoval(const fs::path& root, bool keepSaves, std::string& error) {
    // Kept saves lose nothing when a move cannot be finished now: every source stays.
    const auto settled = [&](bool finished) {
        if (finished || !keepSaves) return finished;
        error.clear();
        return true;
    };
    return settled(detail::finishHeldSaveMove(root, StoppedMoveChoice{}, error)) &&
           settled(finishImportsFrom(root, error));
}

bool canUninstallGameFiles(const fs::path& root) {
    if (!root.has_root_directory() || root == root.root_path()) return false;
    return !looksLikeReleaseRoot(root) && identifiesAsInstallation(root);
}

fs::path uninstallFolder(const fs::path& root) {
    if (root.filename() == kDataFolderName && root.parent_path().filename() == kReleaseFolderName)
        return root.parent_path();
    return root;
}

bool uninstallSavesShared(const Installation& installation, bool& shared, std::string& error, SavesSharing* why) {
    SavesSharing sharing = SavesSharing::own;
    bool answered = true;
    // A portable installation's own folder needs no list, and a damaged one must not stop it.
    if (installation.saveMode != SaveMode::portable || portableSavesInProfile(installation)) {
        InstallIndex scratch;
        bool indexRead = false;
        answered = uninstallIndex(installation, scratch, indexRead, sharing, error);
    }
    shared = sharing != SavesSharing::own;
    if (why) *why = sharing;
    return answered;
}

std::string unprovenSavesText(const fs::path& folder) {
    return "KORVO cannot tell whether another KORVO installation uses the saves in " + pathText(folder) +
           ", so it does not delete them. Uninstall with \"Keep my saves\"; the folder can be removed by hand once "
           "no other KORVO installation uses it.";
}

bool uninstallRootDirect(const fs::path& root, fs::path& resolved, std::string& error) {
    resolved = detail::resolvedPath(root);
    if (withoutTrailingSeparator(root.lexically_normal()) != resolved) {
        fail(root, "Cannot uninstall through a redirected path", error);
        return false;
    }
    return true;
}

bool uninstallPathsDirect(const fs::path& resolved, const Installation& installation, std::string& error) {
    for (const fs::path& path : {gameFolder(resolved), resolved / "recomp", portableUserDataFolder(resolved),
                                 normalConfigDirectory(), installation.userData}) {
        if (path.empty()) continue;
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (status.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) continue;
        if (ec || !fs::is_directory(status)) {
            fail(path, "Cannot remove files through a redirected or inaccessible path", error);
            return false;
        }
    }
    return true;
}

bool uninstallInstallation(const fs::path& root, bool keepSaves, std::string& error,
                           const std::function<void()>& beforeRemoval) {
    error.clear();
    if (root.has_root_directory() && looksLikeReleaseRoot(root)) {
        fail(root, "Cannot uninstall a KORVO release folder", error);
        return false;
    }
    if (!canUninstallGameFiles(root)) {
        fail(root, "Cannot identify this folder as a KORVO installation", error);
        return false;
    }
    fs::path resolved;
    if (!uninstallRootDirect(root, resolved, error)) return false;
    const fs::path folder = uninstallFolder(resolved);
    OpenedFolders opened;
    if (!openCheckedFolders(root, resolved, folder, opened, error)) return false;
    // Held until the end: removing a setup's folder under it would pull the files from under
    // the build.
    InstallationLock rootLock;
    korvo::base::OpenFile setupLock;
    if (!lockWholeInstallation(resolved, rootLock, setupLock, error)) return false;
    if (installationGameRunning(resolved, error)) return false;
    if (!identifiesAsInstallation(resolved)) {
        fail(resolved, "The installation changed before removal", error);
        return false;
    }
    if (!finishMovesBeforeRemoval(resolved, keepSaves, error)) return false;
    Installation installation;
    if (!loadInstallation(resolved, installation, error)) return false;
    const bool normal = installation.saveMode == SaveMode::normal;
    const fs::path configFolder = normalConfigDirectory();
    const fs::path indexPath = indexFile(configFolder);

    if (!uninstallPathsDirect(resolved, installation, error)) return false;
    // A delete of the profile's saves decides and deletes under the list's lock, also when there
    // is no list yet: a move into the profile holds it from its decision to its last write.
    InstallationLock configLock;
    std::vector<fs::path> madeToLock;
    std::error_code ec;
    const bool deletesProfileSaves = normal && !keepSaves;
    // Where the folder cannot be made, no move can lock it to write there either.
    if (!configFolder.empty() && (deletesProfileSaves || fs::is_directory(fs::status(configFolder, ec))) &&
        !detail::lockIndexFolder(configFolder, configLock, &madeToLock, error) &&
        fs::is_directory(fs::status(configFolder, ec))) {
        undoCreated(madeToLock);
        return false;
    }
    error.clear();
    // Refused before anything is removed, the uninstall takes back the folders it made to lock.
    const auto refuse = [&] {
        undoCreated(madeToLock);
        return false;
    };

    InstallIndex index;
    bool indexRead = false;
    SavesSharing sharing = SavesSharing::own;
    if (!uninstallIndex(installation, index, indexRead, sharing, error)) return refuse();
    const bool shared = sharing != SavesSharing::own;
    if (!keepSaves && sharing == SavesSharing::listed) {
        fail(installation.userData, "Another KORVO installation shares these saves", error);
        return refuse();
    }
    if (!keepSaves && sharing == SavesSharing::unproven) {
        error = unprovenSavesText(installation.userData);
        return refuse();
    }

    // Only what a setup makes. The setup's own folders go whole only from a root that the
    // setup made; in a folder the player already had, they may hold the player's files.
    const bool created = rootCreatedBySetup(resolved);
    std::vector<fs::path> removals;
    std::vector<fs::path> launcherFiles;
    EmptyFolders emptyFolders;
    if (created) {
        for (const char* name : {"build", "build-setup"}) removals.push_back(resolved / name);
    }
    for (const char* name : {"recomp/output", "recomp/vu1", "recomp/iop"}) removals.push_back(resolved / name);
    if (created) {
        for (const char* name : {"builder", "cache", "logs"}) removals.push_back(resolved / name);
    }
    removals.push_back(portableUserDataFolder(resolved) / kGameSettingsFileName);
    removals.push_back(portableUserDataFolder(resolved) / kWindowLayoutFileName);
    const DiscSpec& disc = kSupportedDiscs[0];
    const fs::path gameFolder = discFolder(resolved, disc);
    for (std::size_t i = 0; i < disc.fileCount; ++i) {
        const fs::path file = gameFolder / pathFromText(disc.files[i].path);
        removals.push_back(file);
        removals.push_back(pathFromText(pathText(file) + ".part"));
        for (fs::path parent = file.parent_path(); parent != resolved && parent.has_relative_path();
             parent = parent.parent_path())
            emptyFolders.insert(parent);
    }
    if (folder != resolved) {
        removals.push_back(folder / "README.txt");
        launcherFiles.push_back(folder / "KORVO.AppImage");
    }
    if (normal && !shared) {
        removals.push_back(installation.config / kGameSettingsFileName);
        removals.push_back(installation.config / kWindowLayoutFileName);
    }
    if (!keepSaves) {
        if (!detail::findSaveDirectories(resolved, removals, error) ||
            !detail::findSaveDirectories(portableUserDataFolder(resolved), removals, error) ||
            (normal && !detail::findSaveDirectories(installation.userData, removals, error)))
            return refuse();
    }
    // The record goes also when saves are kept: a folder of kept saves is no installation, and a
    // record left there would stop start-up from looking for the player's other installations.
    std::vector<fs::path> metadata = {resolved / kSetupLockFileName};
    // What identifies the folder as an installation, and its record, go last, after the folders
    // they keep from being empty: an uninstall stopped before then can be run again and judges
    // the same saves, and a setup takes the root.
    std::vector<fs::path> identity = {installMarkerFile(resolved, kDefaultDiscId), resolved / kCreatedRootRecord,
                                      recordFile(resolved)};
    // So do the files that a write of them, or a folder's access check, stopped before its end
    // leaves: kept saves are then the only thing left, and a new setup takes them up.
    for (const fs::path& folder : {resolved, portableUserDataFolder(resolved)}) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            if (fs::is_regular_file(it->symlink_status(statusError)) && leftByAStoppedWrite(it->path().filename()))
                metadata.push_back(it->path());
        }
        ec.clear();
    }

    // Every path is proved before the first removal.
    const auto baseOf = [&](const fs::path& path) {
        if (liesBelow(path, resolved)) return resolved;
        if (liesBelow(path, folder)) return folder;
        const fs::path parent = path.parent_path();
        return parent == installation.config || parent == installation.userData ? parent : folder;
    };
    for (const std::vector<fs::path>* list : {&removals, &launcherFiles, &metadata, &identity}) {
        for (const fs::path& path : *list) {
            if (!removablePath(baseOf(path), path, error)) return refuse();
        }
    }
    if (beforeRemoval) beforeRemoval();

    // Every removal goes through the folder it was proved from, opened once; whatever is
    // swapped in below it since the proof, nothing outside it goes. Another filesystem mounted
    // inside is not ours: it stays with everything on it, and the first one left is named.
    const std::string mounted = "another filesystem is mounted here; it was left in place with everything on it";
    fs::path mountLeft;
    const auto removeBelow = [&](const fs::path& path, RemovalAt how, const std::string& message,
                                 const fs::path& base = {}) {
        fs::path mountPoint;
        if (!removeThrough(opened, base.empty() ? baseOf(path) : base, path, how, mountPoint, ec)) {
            fail(path, message + ec.message(), error);
            return false;
        }
        if (mountLeft.empty()) mountLeft = mountPoint;
        return true;
    };
    const auto leftMounted = [&](const std::string& message) {
        if (mountLeft.empty()) return false;
        fail(mountLeft, message + mounted, error);
        return true;
    };
    for (const fs::path& path : removals) {
        if (!removeBelow(path, detail::removeTreeAt, "Cannot remove KORVO files: ")) return false;
    }
    // The rest of the installation is gone; its index entry and marker stay, so the uninstall
    // can be run again once the player unmounts.
    if (leftMounted("Cannot remove KORVO files: ")) return false;
    if (indexRead) {
        const auto names = [&](const std::string& entry) { return detail::entryNames(entry, resolved); };
        std::erase_if(index.installations, names);
        std::erase_if(index.savesArriving, names);
        std::erase_if(index.movesUnfinished, names);
        if (!index.preferred.empty() && names(index.preferred)) index.preferred.clear();
        // Kept while another installation's move is named: the uninstall of the installation it
        // copies from looks for it there.
        if (index.installations.empty() && index.savesArriving.empty() && index.movesUnfinished.empty()) {
            const std::string message = "Cannot remove the installation record: ";
            if (!removeBelow(indexPath, detail::removeFileAt, message, configFolder) || leftMounted(message))
                return false;
        } else if (!detail::writeIndex(indexPath, index, error)) {
            return false;
        }
    }
    for (const fs::path& path : launcherFiles) {
        const std::string message = "Cannot remove the installed launcher: ";
        if (!removeBelow(path, detail::removeTreeAt, message) || leftMounted(message)) return false;
    }
    for (const fs::path& path : metadata) {
        const std::string message = "Cannot remove installation metadata: ";
        if (!removeBelow(path, detail::removeFileAt, message) || leftMounted(message)) return false;
    }

    for (const char* name : {kGameFolderName, "recomp", kUserDataFolderName, "package", "cache"})
        emptyFolders.insert(resolved / name);
    emptyFolders.insert(resolved);
    emptyFolders.insert(folder);
    if (normal && !shared) {
        // With them the per-user "korvo" folders above them, which the setup made for them.
        emptyFolders.insert(installation.config);
        emptyFolders.insert(installation.config.parent_path());
        if (!keepSaves) {
            emptyFolders.insert(installation.userData);
            emptyFolders.insert(installation.userData.parent_path());
        }
    }
    // Each only when it is a real folder and empty: a file or a link of the same name, such as
    // a link to the player's own folder, is not ours to remove, nor is a mount point. The root
    // and the release folder go only as the folders that were checked, not as another folder
    // that took their name since.
    const auto openedFd = [&](const fs::path& path) {
        return path == resolved || path == folder ? opened.at(path).fd() : -1;
    };
    const auto removeEmptyFolders = [&] {
        for (const fs::path& path : emptyFolders) {
            if (path.empty() || !path.has_relative_path()) continue;
            bool removed = false;
            if (liesBelow(path, resolved)) {
                removed = detail::removeEmptyFolderAt(opened.at(resolved).fd(), path.lexically_relative(resolved), ec);
            } else if (liesBelow(path, folder)) {
                removed = detail::removeEmptyFolderAt(opened.at(folder).fd(), path.lexically_relative(folder), ec,
                                                      openedFd(path));
            } else {
                // A folder the player names lies where the player's links lead; only its own
                // name is not followed.
                korvo::base::OpenFile parent;
                if (detail::openRemovalFolder(path.parent_path(), parent, ec, true))
                    removed = detail::removeEmptyFolderAt(parent.fd(), path.filename(), ec, openedFd(path));
                else
                    removed = missingFolder(ec);
            }
            if (!removed) {
                fail(path, "Cannot remove the empty folder: " + ec.message(), error);
                return false;
            }
        }
        return true;
    };
    if (!removeEmptyFolders()) return false;
    detail::durableStep("emptied");
    for (const fs::path& path : identity) {
        const std::string message = "Cannot remove installation metadata: ";
        if (!removeBelow(path, detail::removeFileAt, message) || leftMounted(message)) return false;
        detail::durableStep("identity");
    }
    // With the folders made only to lock the list, when they are empty.
    if (!removeEmptyFolders()) return false;
    undoCreated(madeToLock);
    return true;
}

}  // namespace korvo::setup
