#include "setup/save_migration.h"

#include "setup/disc_spec.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/folder_check.h"
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/root_ownership.h"
#include "setup/save_copy.h"

#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;

namespace {

// Saves copied into a per-user save folder that held none are the copying installation's own:
// the list must be able to say so before they arrive, or it takes them for saves of unknown
// owners that no uninstall may delete.
bool beforeSavesArrive(const Installation& from, const Installation& to, std::string& error) {
    if (to.saveMode != SaveMode::normal || detail::samePath(from.userData, to.userData) ||
        !detail::holdsSaves(from.userData))
        return true;
    return listBeforeSavesArrive(error);
}

}  // namespace

bool switchSaveMode(Installation& installation, SaveMode mode, SaveConflict conflict, std::string& error) {
    InstallationLock lock;
    if (!lock.acquire(installation.root, error)) return false;
    if (installationGameRunning(installation.root, error)) return false;
    Installation next = installation;
    configureSaveMode(next, mode);
    if (next.userData.empty() || next.config.empty()) {
        fail(installation.root, "Standard user directories unavailable", error);
        return false;
    }
    if (mode == installation.saveMode) return true;
    // Asked before anything is copied for it: a folder that may not be a root gets no saves.
    // The claim itself comes with the preparation, once the copies are in place.
    bool ours = false;
    if (!mayClaimInstallationRoot(installation.root, {}, ours, error)) return false;
    std::vector<detail::Copy> plan;
    if (!detail::collectUserFiles(installation, next, plan, error) || !beforeSavesArrive(installation, next, error) ||
        !detail::copyFiles(plan, conflict, error) || !prepareInstallation(next, error))
        return false;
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
    // The destination may be any folder the player named: it must be ours before we write.
    if (!claimInstallationRoot(destination.root, {}, error)) return false;
    if (!validateInstallDirectory(destination.root, error)) return false;
    InstallationLock sourceLock;
    InstallationLock destinationLock;
    if (!sourceLock.acquire(source, error) || !destinationLock.acquire(destination.root, error)) return false;
    if (installationGameRunning(source, error) || installationGameRunning(destination.root, error)) return false;
    Installation sourceRecord;
    if (!loadInstallation(source, sourceRecord, error)) return false;
    std::vector<detail::Copy> plan;
    for (const char* name : {kGameFolderName, "recomp", "build", "cache", "logs"}) {
        if (!detail::collect(source / name, destination.root / name, plan, error, true)) return false;
    }
    if (!detail::collectUserFiles(sourceRecord, destination, plan, error)) return false;
    if (!beforeSavesArrive(sourceRecord, destination, error) || !detail::copyFiles(plan, conflict, error)) return false;
    return prepareInstallation(destination, error);
}

}  // namespace korvo::setup
