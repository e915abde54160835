#include "launcher/uninstall_handover.h"

#include "engine/detached_process.h"
#include "setup/game_running.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"
#include "setup/save_migration.h"
#include "setup/uninstall.h"

#include <chrono>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// Unlike liesInside, a path whose real place cannot be learnt counts as inside: the helper
// removes that folder, and must not remove its own working folder with it.
bool outsideOf(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path inner = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    const fs::path relative = inner.lexically_relative(base);
    // Empty when no relative form exists (nothing in common): outside.
    return relative.empty() || *relative.begin() == "..";
}

// Whether another launcher, its game, an uninstall or a setup works on the root now. The locks
// are tried without waiting and let go at once; while they are held, a move of the saves that
// stopped half-way is finished, so that what is judged next is where the saves are.
bool installationSettled(const fs::path& root, bool keepSaves, std::string& error) {
    InstallationLock lock;
    korvo::base::OpenFile setupLock;
    return lockWholeInstallation(root, lock, setupLock, error) && finishMovesBeforeRemoval(root, keepSaves, error);
}

void removeStaged(const fs::path& staged, const fs::path& workFolder) {
    std::error_code ec;
    if (!staged.empty()) fs::remove(staged, ec);
    fs::remove(workFolder, ec);
}

}  // namespace

bool startUninstall(const WizardState& state, const fs::path& root, bool keepSaves, fs::path& logPath,
                    std::string& error) {
    if (!canUninstallGameFiles(root) || installationGameRunning(root, error)) {
        if (error.empty()) error = "The selected folder is not a verified KORVO installation.";
        return false;
    }
    // The helper would meet the same locks only after the launcher has gone, and say so in a
    // log that nobody reads.
    if (!installationSettled(root, keepSaves, error)) return false;
    Installation installation;
    bool shared = false;
    SavesSharing why = SavesSharing::own;
    if (!loadInstallation(root, installation, error) || !uninstallSavesShared(installation, shared, error, &why))
        return false;
    if (!keepSaves && shared) {
        error = why == SavesSharing::listed ? "Another KORVO installation shares these saves."
                                            : unprovenSavesText(installation.userData);
        return false;
    }
    // The helper refuses these after the launcher has gone, where nobody would see why.
    fs::path resolved;
    if (!uninstallRootDirect(root, resolved, error) || !uninstallPathsDirect(resolved, installation, error))
        return false;

    const fs::path source = state.options.projectRoot / "usr/bin/korvo-uninstall";
    const pid_t launcherPid = ::getpid();
    const pid_t launcherParent = ::getppid();
    const fs::path appImage = environmentPath("APPIMAGE");
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(source, ec))) {
        error = "The uninstall helper is missing. Open a current KORVO release to uninstall this copy.";
        return false;
    }

    fs::path temporary = fs::temp_directory_path(ec);
    // A relative TMPDIR would be taken against the helper's own working folder.
    if (!ec) temporary = fs::absolute(temporary, ec);
    if (ec) {
        error = "Cannot locate a temporary folder for uninstall: " + ec.message();
        return false;
    }
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path workFolder =
        (temporary / ("korvo-uninstall-" + std::to_string(launcherPid) + "-" + std::to_string(ticks))).lexically_normal();
    if (!outsideOf(uninstallFolder(root), workFolder)) {
        error = "The uninstall working folder must be outside the installation.";
        return false;
    }
    // Private from the first moment: no window in which another user could enter or swap it.
    if (::mkdir(workFolder.c_str(), 0700) != 0) {
        error = "Cannot create the uninstall working folder: " + pathText(workFolder);
        return false;
    }

    const fs::path staged = workFolder / source.filename();
    logPath = workFolder / "uninstall.log";
    fs::copy_file(source, staged, ec);
    if (ec) {
        error = "Cannot stage the uninstall helper: " + ec.message();
        removeStaged(staged, workFolder);
        return false;
    }
    const std::vector<std::string> arguments = {pathText(root),
                                                keepSaves ? "keep" : "delete",
                                                std::to_string(launcherPid),
                                                std::to_string(launcherParent),
                                                pathText(appImage),
                                                pathText(logPath)};
    if (!startDetachedProcess(staged, arguments, workFolder, error, {})) {
        removeStaged(staged, workFolder);
        return false;
    }
    return true;
}

}  // namespace korvo::setup
