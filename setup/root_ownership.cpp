#include "setup/root_ownership.h"

#include "setup/atomic_text.h"
#include "setup/exclusive_file.h"
#include "setup/install_layout.h"
#include "setup/installation.h"
#include "setup/installation_helpers.h"

#include <system_error>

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
    if (regularFileNoFollow(installMarkerFile(root, kDefaultDiscId)) || rootCreatedBySetup(root)) return true;
    if (!regularFileNoFollow(recordFile(root))) return false;
    Installation record;
    std::string ignored;
    return loadInstallation(root, record, ignored) && record.recorded;
}

bool isSaveFolderName(const fs::path& name) { return name == "mc0" || name == "mc1"; }

// Whether the folder holds nothing but real folders named as saves (and, where allowed, a
// user-data folder holding nothing else); `saves` is set when it holds one.
bool holdsOnlySaves(const fs::path& folder, bool userDataAllowed, bool& saves) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        std::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError))) return false;
        if (isSaveFolderName(name)) {
            saves = true;
        } else if (!userDataAllowed || name != kUserDataFolderName || !holdsOnlySaves(it->path(), false, saves)) {
            return false;
        }
    }
    return !ec;
}

// What an uninstall that kept the saves leaves: its save folders and nothing else, not even the
// record. Loading such a root finds it portable when its user-data holds saves, so a new setup
// there takes them up again unless the profile holds saves too and the player must choose.
bool onlyKeptSaves(const fs::path& root) {
    bool saves = false;
    return holdsOnlySaves(root, true, saves) && saves;
}

}  // namespace

bool looksLikeReleaseRoot(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::status(folder / "app/CMakeLists.txt", ec)) &&
           fs::is_directory(fs::status(folder / "recomp", ec));
}

bool rootCreatedBySetup(const fs::path& root) { return regularFileNoFollow(root / kCreatedRootRecord); }

bool claimInstallationRoot(const fs::path& root, const fs::path& releaseRoot, std::string& error) {
    if ((!releaseRoot.empty() && detail::samePath(root, releaseRoot)) || looksLikeReleaseRoot(root)) {
        detail::failure(root, "it is the KORVO release folder", error);
        return false;
    }
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        detail::failure(root, ec.message(), error);
        return false;
    }
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            detail::failure(root, std::make_error_code(std::errc::file_exists).message(), error);
            return false;
        }
        if (alreadyOurs(root)) return true;
        const fs::directory_iterator first(root, ec);
        if (ec) {
            detail::failure(root, ec.message(), error);
            return false;
        }
        // Kept saves are the setup's own leftovers: the root is taken as if found empty.
        if (first != fs::directory_iterator() && !onlyKeptSaves(root)) {
            detail::failure(root, "it already holds files that are not a KORVO installation", error);
            return false;
        }
    } else {
        fs::create_directories(root, ec);
        if (ec) {
            detail::failure(root, ec.message(), error);
            return false;
        }
    }
    return writeAtomicText(root / kCreatedRootRecord, "made by the KORVO setup\n", error);
}

}  // namespace korvo::setup
