#include "setup/installation_roots.h"

#include "setup/disc_spec.h"
#include "setup/folder_check.h"
#include "setup/install_index.h"
#include "setup/installation_helpers.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"

#include <algorithm>
#include <system_error>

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

void scanFolder(const fs::path& folder, int& probed, std::vector<fs::path>& roots) {
    if (folder.empty() || folder == folder.root_path()) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator() && probed < kMaxScannedFolders; it.increment(ec)) {
        std::error_code statusError;
        if (it->is_symlink(statusError) || !it->is_directory(statusError)) continue;
        ++probed;
        addIfInstalled(it->path() / "KORVO-Recomp/korvo-data", roots);
        addIfInstalled(it->path() / "korvo-data", roots);
    }
}

}  // namespace

fs::path existingInstallationRoot(const fs::path& folder) {
    for (const fs::path& candidate : {folder, folder / "KORVO-Recomp/korvo-data", folder / "korvo-data"}) {
        if (installed(candidate)) return detail::resolvedPath(candidate);
    }
    return {};
}

fs::path newInstallationRoot(const fs::path& folder) {
    const fs::path resolved = detail::resolvedPath(folder);
    const fs::path name = resolved.filename();
    if (name == "korvo-data") return resolved;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(resolved / "install.json", ec))) return resolved;
    if (name == "KORVO-Recomp") return resolved / "korvo-data";
    return resolved / "KORVO-Recomp" / "korvo-data";
}

bool prepareInstallation(Installation& installation, std::string& error) {
    if (installation.userData.empty() || installation.config.empty()) {
        detail::fail(installation.root,
                     "Cannot determine standard user directories; select portable storage or restore the user environment",
                     error);
        return false;
    }
    if (!claimInstallationRoot(installation.root, {}, error)) return false;
    for (const fs::path* folder : {&installation.root, &installation.userData, &installation.config}) {
        if (!validateInstallDirectory(*folder, error)) return false;
    }
    if (!rememberNormalInstallation(installation, error, false)) return false;
    if (!saveInstallation(installation, error)) return false;
    installation.recorded = true;
    return true;
}

bool discoverInstallations(const fs::path& launcherFolder, std::vector<fs::path>& roots, std::string& error,
                           fs::path* preferred) {
    roots.clear();
    error.clear();
    if (preferred) preferred->clear();

    addIfInstalled(launcherFolder / "korvo-data", roots);
    if (!roots.empty()) return true;
    addIfInstalled(launcherFolder / "KORVO-Recomp/korvo-data", roots);
    if (!roots.empty()) return true;

    const fs::path configFolder = normalConfigDirectory();
    if (!configFolder.empty()) {
        const fs::path file = configFolder / "installations.json";
        std::error_code ec;
        // A list whose state cannot be told is left out: discovery only reads.
        if (fs::exists(fs::status(file, ec))) {
            detail::InstallIndex index;
            if (!detail::readIndex(file, index, error)) return false;
            for (const std::string& entry : index.installations) {
                const fs::path candidate = pathFromText(entry);
                // Read once: the preferred entry is judged on the same state.
                const int state = stateOf(candidate);
                if (state == kInstalled) addRoot(candidate, roots);
                if (preferred && entry == index.preferred &&
                    (state == kInstalled || preparedButNotInstalled(candidate, state)))
                    *preferred = detail::resolvedPath(candidate);
            }
        }
    }

    const fs::path launcher = detail::withoutTrailingSeparator(launcherFolder);
    const fs::path parent = launcher.parent_path();
    int probed = 0;
    scanFolder(parent, probed, roots);
    scanFolder(parent.parent_path(), probed, roots);
    return true;
}

}  // namespace korvo::setup
