/*
 * Works out the launcher's folder from the APPIMAGE variable or else the /proc/self/exe link, and
 * from that folder derives the installation root. An explicit request or KORVO_DATA_DIR overrides
 * the derived root and marks it fixed, the same flag that makes InstallFolderSelection refuse
 * changes. The environment is read anew on each call and nothing is cached. Failures travel as
 * text in an error string, and a pending one blocks prepare until choose takes a new folder.
 */
#include "setup/launcher_location.h"

#include "setup/exclusive_file.h"
#include "setup/folder_check.h"
#include "setup/install_layout.h"
#include "setup/installation_helpers.h"
#include "setup/paths.h"

#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// Works on the text alone, without following links: "/games/old/../korvo/" becomes "/games/korvo".
fs::path normalizedDirectory(const fs::path& path) { return withoutTrailingSeparator(path.lexically_normal()); }

// Links are followed, and a status that cannot be read counts as no regular file.
bool isRegularFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(file, ec));
}

bool insideAppImageMount(const fs::path& folder) {
    for (const fs::path& element : folder) {
        if (element.native().starts_with(".mount_")) return true;
    }
    return false;
}

// Takes a location from outside: made absolute and normal; fixed even when that fails.
bool takeLocation(const fs::path& location, fs::path& root, bool& fixed, std::string& error) {
    fixed = true;
    std::error_code ec;
    const fs::path absolute = fs::absolute(location, ec);
    if (ec) {
        detail::failure(location, ec.message(), error);
        return false;
    }
    root = normalizedDirectory(absolute);
    return true;
}

}  // namespace

fs::path executableDirectory(std::string& error) {
    error.clear();
    std::vector<char> buffer(1024);
    for (;;) {
        // readlink adds no NUL and cuts a long name silently, so only the returned length bounds
        // the text: 1023 bytes in the first buffer are complete, 1024 lead to another read with
        // 2048.
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            error = "Cannot discover the actual launcher location; no installation directory was selected.";
            return {};
        }
        // A name that fills the buffer may have been cut: read it again with more room.
        if (static_cast<std::size_t>(length) < buffer.size())
            return pathFromText(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

fs::path launcherDirectory(std::string& error) {
    error.clear();
    // A set but unusable APPIMAGE is an error and does not fall through to the executable's
    // folder, which for an AppImage is a temporary mount that vanishes on exit.
    const fs::path appImage = environmentPath("APPIMAGE");
    if (!appImage.empty()) {
        std::error_code ec;
        const fs::path file = fs::absolute(appImage, ec).lexically_normal();
        if (!ec && isRegularFile(file)) return file.parent_path();
        // When absolute fails, file is empty, so the message names the variable's own value.
        detail::failure(ec ? appImage.lexically_normal() : file, "original AppImage is unavailable", error);
        return {};
    }
    const fs::path folder = executableDirectory(error);
    if (folder.empty()) return {};
    if (insideAppImageMount(folder)) {
        error = "Cannot discover the original AppImage location (APPIMAGE is missing); run the original AppImage. "
                "No mount/home fallback was selected.";
        return {};
    }
    // The packaged layout korvo-data/package/launcher keeps the launcher inside the data
    // folder; the player's launcher folder is the one that holds korvo-data.
    const fs::path package = folder.parent_path();
    // BUILD_ID must exist too, so folders that merely share these names are not climbed out of.
    // "/games/korvo-data/package/launcher" gives "/games".
    if (folder.filename() == "launcher" && package.filename() == "package" &&
        package.parent_path().filename() == kDataFolderName && isRegularFile(package / "BUILD_ID"))
        return package.parent_path().parent_path();
    return folder;
}

fs::path suggestedInstallFolder() {
    const fs::path home = environmentPath("HOME");
    if (home.empty() || !home.has_root_directory()) return {};
    return home / "Games" / kReleaseFolderName;
}

bool resolveInstallLocation(const fs::path& launcher, const fs::path& requested, fs::path& root, bool& fixed,
                            std::string& error) {
    root.clear();
    error.clear();
    fixed = false;
    // Both overrides return before the launcher is looked at, so an empty launcher fails only when
    // neither is given.
    if (!requested.empty()) return takeLocation(requested, root, fixed, error);
    if (const fs::path data = environmentPath("KORVO_DATA_DIR"); !data.empty())
        return takeLocation(data, root, fixed, error);
    if (launcher.empty()) {
        error = "Cannot discover the launcher directory; no installation location was selected.";
        return false;
    }
    const fs::path beside = dataFolderBeside(launcher);
    const fs::path nested = dataFolderNested(launcher);
    // An existing installation wins over the default for new ones, and the copy beside the
    // launcher wins when both hold a marker.
    if (isRegularFile(installMarkerFile(beside, kDefaultDiscId))) {
        root = beside;
    } else if (isRegularFile(installMarkerFile(nested, kDefaultDiscId))) {
        root = nested;
    } else if (!environmentPath("APPIMAGE").empty() && launcher.filename() != kReleaseFolderName) {
        // An AppImage is usually kept among other files: its data goes into a release folder.
        root = nested;
    } else {
        root = beside;
    }
    return true;
}

bool InstallFolderSelection::choose(const fs::path& choice) {
    // An empty choice returns true while changes are allowed, but keeps the folder and any pending
    // error.
    const bool allowed = !fixed && !prepared;
    if (allowed && !choice.empty()) {
        folder = normalizedDirectory(choice.has_root_directory() ? choice : base / choice);
        error.clear();
    }
    return allowed;
}

bool InstallFolderSelection::prepare() {
    if (!error.empty()) return false;
    // A refused folder leaves prepared false, so a selection that is not fixed can still be
    // changed.
    if (!validateInstallDirectory(folder, error)) return false;
    prepared = true;
    return true;
}

}  // namespace korvo::setup
