#include "setup/installation_roots.h"

#include "setup/durable_step.h"
#include "setup/folder_check.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// The scan around the launcher looks into at most this many folders in all.
constexpr int kMaxScannedFolders = 256;

int stateOf(const fs::path& root) { return installState(root, kSupportedDiscs[0], nullptr); }

bool installed(const fs::path& root) { return stateOf(root) == kInstalled; }

// Appends the candidate, resolved, unless a root already names the same place.
void addRoot(const fs::path& candidate, std::vector<fs::path>& roots) {
    if (std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return detail::samePath(r, candidate); }))
        return;
    roots.push_back(detail::resolvedPath(candidate));
}

void addIfInstalled(const fs::path& candidate, std::vector<fs::path>& roots) {
    if (installed(candidate)) addRoot(candidate, roots);
}

// A prepared normal-mode installation whose setup has not finished may still be preferred.
// `state` is the root's installState, which the caller has already read.
bool preparedButNotInstalled(const fs::path& root, int state) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(root, ec))) return false;
    if (state != kNotInstalled) return false;
    Installation scratch;
    std::string ignored;
    return loadInstallation(root, scratch, ignored) && scratch.recorded && scratch.saveMode == SaveMode::normal;
}

// Whether only we (and the system) can change what the folder holds: it is ours, or, where a
// system folder is allowed, root's and writable by nobody else.
bool ours(const fs::path& folder, bool systemAllowed) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return false;
    if (status.st_uid == ::geteuid()) return true;
    return systemAllowed && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folders beside the launcher may be shared with other users: an installation found there
// is taken only when it is the player's own, and nobody else could have swapped it in, since
// the launch runs the program inside it.
void addIfOwnInstalled(const fs::path& entry, const fs::path& candidate, std::vector<fs::path>& roots) {
    for (fs::path folder = candidate.parent_path(); folder != entry.parent_path(); folder = folder.parent_path()) {
        if (!ours(folder, true)) return;
    }
    if (ours(candidate, false)) addIfInstalled(candidate, roots);
}

void scanFolder(const fs::path& folder, int& probed, std::vector<fs::path>& roots) {
    if (folder.empty() || folder == folder.root_path()) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator() && probed < kMaxScannedFolders; it.increment(ec)) {
        std::error_code statusError;
        if (it->is_symlink(statusError) || !it->is_directory(statusError)) continue;
        ++probed;
        addIfOwnInstalled(it->path(), dataFolderNested(it->path()), roots);
        addIfOwnInstalled(it->path(), dataFolderBeside(it->path()), roots);
    }
}

}  // namespace

fs::path existingInstallationRoot(const fs::path& folder) {
    for (const fs::path& candidate : {folder, dataFolderNested(folder), dataFolderBeside(folder)}) {
        if (installed(candidate)) return detail::resolvedPath(candidate);
    }
    return {};
}

fs::path newInstallationRoot(const fs::path& folder) {
    const fs::path resolved = detail::resolvedPath(folder);
    const fs::path name = resolved.filename();
    if (name == kDataFolderName) return resolved;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(recordFile(resolved), ec))) return resolved;
    if (name == kReleaseFolderName) return dataFolderBeside(resolved);
    return dataFolderNested(resolved);
}

namespace detail {

bool prepareAndList(Installation& installation, bool listHeld, std::string& error) {
    if (installation.userData.empty() || installation.config.empty()) {
        fail(installation.root,
             "Cannot determine standard user directories; select portable storage or restore the user environment",
             error);
        return false;
    }
    if (!claimInstallationRoot(installation.root, {}, error)) return false;
    for (const fs::path* folder : {&installation.root, &installation.userData, &installation.config}) {
        if (!validateInstallDirectory(*folder, error)) return false;
    }
    // Recorded before it is listed: a stop in between leaves a recorded root that is not listed
    // yet, never a listed one whose save mode depends on how it is started.
    if (!saveInstallation(installation, error)) return false;
    durableStep("record");
    installation.recorded = true;
    return listHeld ? settleMove(installation, error) : rememberNormalInstallation(installation, error, false);
}

}  // namespace detail

bool prepareInstallation(Installation& installation, std::string& error) {
    return detail::prepareAndList(installation, false, error);
}

bool discoverInstallations(const fs::path& launcherFolder, std::vector<fs::path>& roots, std::string& error,
                           fs::path* preferred) {
    roots.clear();
    error.clear();
    if (preferred) preferred->clear();

    addIfInstalled(dataFolderBeside(launcherFolder), roots);
    if (!roots.empty()) return true;
    addIfInstalled(dataFolderNested(launcherFolder), roots);
    if (!roots.empty()) return true;

    // A list whose state cannot be told is left out: discovery only reads.
    detail::InstallIndex index;
    if (!detail::readIndexAsItStands(index, error)) return false;
    for (const std::string& entry : index.installations) {
        const fs::path candidate = pathFromText(entry);
        // Read once: the preferred entry is judged on the same state.
        const int state = stateOf(candidate);
        if (state == kInstalled) addRoot(candidate, roots);
        if (preferred && entry == index.preferred && (state == kInstalled || preparedButNotInstalled(candidate, state)))
            *preferred = detail::resolvedPath(candidate);
    }

    const fs::path launcher = withoutTrailingSeparator(launcherFolder);
    const fs::path parent = launcher.parent_path();
    int probed = 0;
    scanFolder(parent, probed, roots);
    scanFolder(parent.parent_path(), probed, roots);
    return true;
}

}  // namespace korvo::setup
