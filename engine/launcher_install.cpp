// The launcher installed beside its data: KORVO-Recomp/KORVO.AppImage and README.txt, so the
// player can start the game from the installation without the downloaded release.

#include "engine/file_primitives.h"
#include "engine/folder_sync.h"
#include "engine/launcher_install.h"

#include "setup/install_layout.h"
#include "setup/paths.h"

#include <chrono>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

bool sameFile(const fs::path& first, const fs::path& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(pathText(first).c_str(), &a) == 0 && ::stat(pathText(second).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void launcherInstallError(const fs::path& path, const std::error_code& code, std::string& error) {
    // A copy that a full disk cut short comes back as an I/O error: name the likely cause.
    error = "Cannot install launcher file " + pathText(path) + ": " + code.message() + diskFullHint(code.value());
}

bool installLauncherFile(const fs::path& source, const fs::path& destination, std::error_code& code,
                         std::string& error) {
    if (fs::is_regular_file(destination, code) && sameFileContents(source, destination)) return true;

    const fs::path folder = destination.parent_path();
    const fs::path staging =
        folder / (".korvo-launcher-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder, code);
    code.clear();
    if (!fs::create_directory(staging, code)) {
        if (!code) code = std::make_error_code(std::errc::file_exists);
        launcherInstallError(staging, code, error);
        return false;
    }
    const fs::path staged = staging / destination.filename();
    bool installed = fs::copy_file(source, staged, fs::copy_options::none, code);
    // The rename is the one step that touches the installed file: a failure leaves the old one.
    if (installed) {
        fs::rename(staged, destination, code);
        installed = !code;
    }
    if (!installed) launcherInstallError(destination, code, error);
    std::error_code ignored;
    fs::remove(staged, ignored);
    fs::remove(staging, ignored);
    return installed;
}

bool installLauncher(const fs::path& root, const fs::path& dataFolder, std::string& error) {
    const fs::path folder = dataFolder.parent_path();
    if (dataFolder.filename() != kDataFolderName || folder.filename() != kReleaseFolderName) return true;
    const fs::path running = environmentPath("APPIMAGE");
    if (running.empty()) return true;
    const fs::path target = folder / "KORVO.AppImage";
    // The player started the installed copy itself.
    if (sameFile(running, target)) return true;

    std::error_code code;
    if (!installLauncherFile(root / "README.txt", folder / "README.txt", code, error)) return false;
    if (!installLauncherFile(running, target, code, error)) return false;
    fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add, code);
    if (code) {
        launcherInstallError(target, code, error);
        return false;
    }
    return true;
}

}  // namespace korvo::setup
