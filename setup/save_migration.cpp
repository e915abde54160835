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

#include <algorithm>
#include <optional>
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
    std::vector<detail::Copy> all = generated;
    all.insert(all.end(), userFiles.begin(), userFiles.end());

    // A delete of the profile's saves and another move into them wait until this one has
    // decided and made its last write: the list's lock is held in between. An import's own files
    // are copied without it, so that other installations are not kept from starting meanwhile;
    // its saves are judged once more under it, and one that changed since is a conflict then.
    const fs::path configFolder = normalConfigDirectory();
    const bool profile = involvesProfile(from, to);
    std::optional<InstallationLock> listLock;
    const auto lockList = [&] {
        if (configFolder.empty() || listLock) return true;
        listLock.emplace();
        return detail::lockIndexFolder(configFolder, *listLock, &created, error);
    };
    // No other installation's game may write the profile's saves while saves arrive there; one
    // that starts later first needs the list's lock, which the move holds from here.
    const bool savesArrive = profile && to.saveMode == SaveMode::normal && !userFiles.empty();
    const auto othersPlay = [&] { return savesArrive && gamesRunning(detail::profilePlayers(to.root), error); };
    if ((profile && generated.empty() && !lockList()) || othersPlay() || !detail::checkConflicts(all, conflict, error))
        return false;
    // Named before its journal: the move is under way, so the uninstall of a source it copies from
    // finishes it first, and saves arriving in the profile are this installation's for every
    // other installation's uninstall until it is listed. A list that cannot be changed now stops
    // the move before it writes anything.
    if (!lockList() || (listLock && !detail::markMoving(to.root, savesArrive, error))) return false;
    if (!resumed) {
        if (!claimInstallationRoot(to.root, {}, error, &created) ||
            !writeMoveJournal(to.root, MoveJournal{to.saveMode, conflict, importFrom}, error))
            return false;
        created.clear();
    }
    if (!generated.empty()) listLock.reset();
    // Judged once above; an import's saves once more, under the lock, after its own files.
    const bool judgeAgain = !generated.empty();
    if (!detail::commitCopies(generated, conflict, error) || !lockList() ||
        (judgeAgain && (othersPlay() || !detail::checkConflicts(userFiles, conflict, error))) ||
        !detail::commitCopies(userFiles, conflict, error) || !detail::prepareAndList(to, listLock.has_value(), error))
        return false;
    detail::removeStagingFiles(all);
    return removeMoveJournal(to.root, error);
}

// Finishes the move that the root's journal names, with the root's lock held. `held` are the
// roots this process has locked already. `finished` says whether there was one.
bool finishHeld(const fs::path& root, const StoppedMoveChoice& choice, const std::vector<fs::path>& held,
                bool& finished, std::string& error) {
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
    InstallationLock sourceLock;
    const fs::path& source = journal.importFrom;
    const auto isHeld = [&] {
        return std::any_of(held.begin(), held.end(), [&](const fs::path& r) { return detail::samePath(r, source); });
    };
    if (source.empty()) {
        configureSaveMode(from, otherMode(journal.mode));
    } else if (installState(source, kSupportedDiscs[0], nullptr) != kInstalled) {
        // What it had not copied yet may come back with that folder: nothing is declared done.
        error = "Copying this installation from " + pathText(source) +
                " did not finish, and that installation is not there now. Make it available and try again, or "
                "delete " +
                pathText(moveJournalFile(root)) + " to keep what was copied: " + pathText(root);
        return false;
    } else if ((!isHeld() && !sourceLock.acquire(source, error)) || installationGameRunning(source, error) ||
               !loadInstallation(source, from, error)) {
        return false;
    }
    // The player's choice at this step is for this move only when the step moves the same way.
    const bool sameWay = !choice.towards || *choice.towards == journal.mode;
    SaveConflict conflict = sameWay && choice.conflict != SaveConflict::ask ? choice.conflict : journal.conflict;
    if (conflict == SaveConflict::ask && !(sameWay && choice.canAsk)) conflict = SaveConflict::destination;
    std::vector<fs::path> created;
    if (!carryOut(from, to, source, conflict, true, created, error)) {
        undoCreated(created);
        return false;
    }
    finished = true;
    return true;
}

// Takes the root's lock and finishes its stopped move; `held` as for finishHeld.
bool finishMoveOf(const fs::path& root, const StoppedMoveChoice& choice, const std::vector<fs::path>& held,
                  std::string& error) {
    std::error_code ec;
    if (fs::symlink_status(moveJournalFile(root), ec).type() == fs::file_type::not_found) return true;
    InstallationLock lock;
    bool finished = false;
    return lock.acquire(root, error) && finishHeld(root, choice, held, finished, error);
}

}  // namespace

namespace detail {

bool finishHeldSaveMove(const fs::path& root, const StoppedMoveChoice& choice, std::string& error) {
    bool finished = false;
    return finishHeld(root, choice, {}, finished, error);
}

}  // namespace detail

bool finishSaveMove(const fs::path& root, const StoppedMoveChoice& choice, std::string& error) {
    return finishMoveOf(root, choice, {}, error);
}

void finishMovesIntoProfile(const fs::path& self) {
    // The list is read without its lock: each move is finished under its own root's.
    detail::InstallIndex index;
    std::string ignored;
    detail::readIndexAsItStands(index, ignored);
    std::vector<std::string> moving = index.movesUnfinished;
    moving.insert(moving.end(), index.savesArriving.begin(), index.savesArriving.end());
    for (const std::string& entry : moving) {
        const fs::path root = pathFromText(entry);
        SaveMode moving = SaveMode::portable;
        if (!detail::samePath(root, self) && movingToSaveMode(root, moving) && moving == SaveMode::normal)
            finishMoveOf(root, StoppedMoveChoice{SaveConflict::ask, true, std::nullopt}, {self}, ignored);
    }
}

bool finishImportsFrom(const fs::path& source, std::string& error) {
    detail::InstallIndex index;
    if (!detail::readIndexAsItStands(index, error)) return false;
    for (const std::string& entry : index.movesUnfinished) {
        const fs::path root = pathFromText(entry);
        MoveJournal journal;
        bool present = false;
        std::string unreadable;
        if (detail::samePath(root, source) || !readMoveJournal(root, journal, present, unreadable) || !present ||
            !detail::samePath(journal.importFrom, source))
            continue;
        if (!finishMoveOf(root, StoppedMoveChoice{}, {source}, error)) return false;
    }
    return true;
}

bool switchSaveMode(Installation& installation, SaveMode mode, SaveConflict conflict, std::string& error) {
    InstallationLock lock;
    if (!lock.acquire(installation.root, error)) return false;
    if (installationGameRunning(installation.root, error)) return false;
    Installation current = installation;
    bool finished = false;
    if (!finishHeld(installation.root, StoppedMoveChoice{conflict, true, mode}, {}, finished, error)) return false;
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
        !finishHeld(source, StoppedMoveChoice{}, {destination.root}, finished, error) ||
        !finishHeld(destination.root, StoppedMoveChoice{conflict, true, destination.saveMode}, {source}, finished,
                    error) ||
        !loadInstallation(source, sourceRecord, error) ||
        !carryOut(sourceRecord, destination, source, conflict, false, created, error)) {
        undoCreated(created);
        return false;
    }
    return true;
}

}  // namespace korvo::setup
