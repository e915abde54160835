#include "setup/save_migration.h"

#include "setup/disc_spec.h"
#include "setup/folder_check.h"
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/move_journal.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "setup/save_copy.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;

namespace {

// What an import copies besides the saves and settings, in this order.
constexpr const char* kImportedFolders[] = {kGameFolderName, "recomp", "build", "cache", "logs"};

SaveMode otherMode(SaveMode mode) { return mode == SaveMode::portable ? SaveMode::normal : SaveMode::portable; }

// Whether the move reads from or writes to the per-user folders, which every normal-mode
// installation shares.
bool involvesProfile(const Installation& from, const Installation& to) {
    return !detail::samePath(from.userData, to.userData) &&
           (from.saveMode == SaveMode::normal || to.saveMode == SaveMode::normal);
}

// Carries a move out, from its decision to its last write: `to` takes the saves and settings of
// `from` (and, for an import, the files of `importFrom`) and is recorded and listed. `resumed`
// says that the journal is there already. What a refusal before the journal may take back is
// added to `created`; once the journal is written nothing is, since the next step finishes it.
bool carryOut(const Installation& from, Installation& to, const fs::path& importFrom, SaveConflict conflict,
              bool resumed, std::vector<fs::path>& created, std::string& error) {
    if (to.userData.empty() || to.config.empty()) {
        fail(to.root, "Standard user directories unavailable", error);
        return false;
    }
    std::vector<detail::Copy> generated;
    for (const char* name : kImportedFolders) {
        if (!importFrom.empty() && !detail::collect(importFrom / name, to.root / name, generated, error, true))
            return false;
    }
    std::vector<detail::Copy> userFiles;
    if (!detail::collectUserFiles(from, to, userFiles, error)) return false;

    // A delete of the profile's saves and another move into them wait until this one has
    // decided and made its last write: the settings folder's lock is held in between. An
    // import's own files are copied before it is taken, so that others are not kept waiting.
    const bool profile = involvesProfile(from, to);
    InstallationLock profileLock;
    const auto lockProfile = [&] {
        return !profile || profileLock.held() ||
               detail::lockIndexFolder(normalConfigDirectory(), profileLock, &created, error);
    };
    std::vector<detail::Copy> all = generated;
    all.insert(all.end(), userFiles.begin(), userFiles.end());
    if ((generated.empty() && !lockProfile()) || !detail::checkConflicts(all, conflict, error)) return false;
    if (!resumed) {
        if (!claimInstallationRoot(to.root, {}, error, &created) ||
            !writeMoveJournal(to.root, MoveJournal{to.saveMode, conflict, importFrom}, error))
            return false;
        created.clear();
    }
    if (!detail::copyFiles(generated, conflict, error) || !lockProfile()) return false;
    // Named before the first copy arrives: until the installation is listed, those saves are its
    // own for every other installation's uninstall.
    if (profile && to.saveMode == SaveMode::normal && !userFiles.empty() && !detail::markSavesArriving(to.root, error))
        return false;
    if (!detail::copyFiles(userFiles, conflict, error) || !detail::syncCommittedSaves(userFiles, error) ||
        !detail::prepareAndList(to, profile, error))
        return false;
    detail::removeStagingFiles(all);
    return removeMoveJournal(to.root, error);
}

// Finishes the move that the root's journal names, with the root's lock held. `heldSource` is an
// installation this process has locked already. `finished` says whether there was one.
bool finishHeld(const fs::path& root, SaveConflict choice, bool canAsk, const fs::path& heldSource, bool& finished,
                std::string& error) {
    finished = false;
    MoveJournal journal;
    bool present = false;
    if (!readMoveJournal(root, journal, present, error)) return false;
    if (!present) return true;
    if (installationGameRunning(root, error)) return false;
    Installation to;
    if (!loadInstallation(root, to, error)) return false;
    configureSaveMode(to, journal.mode);
    Installation from = to;
    fs::path importFrom = journal.importFrom;
    InstallationLock sourceLock;
    if (importFrom.empty()) {
        configureSaveMode(from, otherMode(journal.mode));
    } else if (installState(importFrom, kSupportedDiscs[0], nullptr) != kInstalled) {
        // The installation it came from is gone: what came stays, nothing more can come.
        importFrom.clear();
    } else if ((!detail::samePath(importFrom, heldSource) && !sourceLock.acquire(importFrom, error)) ||
               installationGameRunning(importFrom, error) || !loadInstallation(importFrom, from, error)) {
        return false;
    }
    SaveConflict conflict = choice != SaveConflict::ask ? choice : journal.conflict;
    if (conflict == SaveConflict::ask && !canAsk) conflict = SaveConflict::destination;
    std::vector<fs::path> created;
    if (!carryOut(from, to, importFrom, conflict, true, created, error)) {
        undoCreated(created);
        return false;
    }
    finished = true;
    return true;
}

}  // namespace

namespace detail {

bool finishHeldSaveMove(const fs::path& root, SaveConflict choice, bool canAsk, std::string& error) {
    bool finished = false;
    return finishHeld(root, choice, canAsk, {}, finished, error);
}

}  // namespace detail

bool finishSaveMove(const fs::path& root, SaveConflict choice, bool canAsk, std::string& error) {
    std::error_code ec;
    if (fs::symlink_status(moveJournalFile(root), ec).type() == fs::file_type::not_found) return true;
    InstallationLock lock;
    return lock.acquire(root, error) && detail::finishHeldSaveMove(root, choice, canAsk, error);
}

bool finishMovesIntoProfile(const fs::path& self, std::string& error) {
    const fs::path configFolder = normalConfigDirectory();
    if (configFolder.empty()) return true;
    const fs::path file = indexFile(configFolder);
    std::error_code ec;
    if (!fs::exists(fs::status(file, ec))) return true;
    detail::InstallIndex index;
    if (!detail::readIndex(file, index, error)) return false;
    for (const std::string& entry : index.savesArriving) {
        const fs::path root = pathFromText(entry);
        if (detail::samePath(root, self)) continue;
        if (!finishSaveMove(root, SaveConflict::ask, false, error)) return false;
    }
    return true;
}

bool switchSaveMode(Installation& installation, SaveMode mode, SaveConflict conflict, std::string& error) {
    InstallationLock lock;
    if (!lock.acquire(installation.root, error)) return false;
    if (installationGameRunning(installation.root, error)) return false;
    Installation current = installation;
    bool finished = false;
    if (!finishHeld(installation.root, conflict, true, {}, finished, error)) return false;
    // A move that was finished just now decided where the saves are.
    if (finished && !loadInstallation(installation.root, current, error)) return false;
    Installation next = current;
    configureSaveMode(next, mode);
    if (next.userData.empty() || next.config.empty()) {
        fail(installation.root, "Standard user directories unavailable", error);
        return false;
    }
    if (mode == current.saveMode) {
        installation = current;
        return true;
    }
    // Asked before anything is copied for it: a folder that may not be a root gets no saves.
    bool ours = false;
    if (!mayClaimInstallationRoot(installation.root, {}, ours, error)) return false;
    std::vector<fs::path> created;
    if (!carryOut(current, next, {}, conflict, false, created, error)) {
        undoCreated(created);
        return false;
    }
    installation = next;
    return true;
}

bool importInstallation(const fs::path& source, Installation& destination, SaveConflict conflict, std::string& error) {
    if (detail::samePath(source, destination.root)) return true;
    if (installState(source, kSupportedDiscs[0], nullptr) != kInstalled) {
        fail(source, "Not a verified KORVO installation", error);
        return false;
    }
    // Told before the destination is claimed, which would already write into the source.
    if (detail::liesInside(destination.root, source)) {
        fail(destination.root, "Migration destination is inside its source", error);
        return false;
    }
    // The destination may be any folder the player named: it must be ours before we write, and
    // exist before it can be locked. Once it is locked, a refusal takes back what the claim made.
    std::vector<fs::path> created;
    if (!claimInstallationRoot(destination.root, {}, error, &created)) return false;
    if (!validateInstallDirectory(destination.root, error)) return false;
    InstallationLock sourceLock;
    InstallationLock destinationLock;
    if (!sourceLock.acquire(source, error) || !destinationLock.acquire(destination.root, error)) return false;
    bool finished = false;
    Installation sourceRecord;
    if (installationGameRunning(source, error) || installationGameRunning(destination.root, error) ||
        !finishHeld(source, SaveConflict::ask, true, {}, finished, error) ||
        !finishHeld(destination.root, conflict, true, source, finished, error) ||
        !loadInstallation(source, sourceRecord, error) ||
        !carryOut(sourceRecord, destination, source, conflict, false, created, error)) {
        undoCreated(created);
        return false;
    }
    return true;
}

}  // namespace korvo::setup
