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
        if (first != fs::directory_iterator()) {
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
