/*
 * Finds running games by comparing the executable link of the processes under /proc with the game
 * program of each given root. Both sides go through resolvedPath, so different spellings of one
 * file compare equal. The first match ends the scan.
 */
#include "setup/game_running.h"

#include "setup/install_layout.h"
#include "setup/installation_helpers.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// Ten characters with the leading space: "/g/build/korvo (deleted)" is cut back to
// "/g/build/korvo".
constexpr std::string_view kDeleted = " (deleted)";

bool isProcessName(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool installationGameRunning(const fs::path& root, std::string& error) { return gamesRunning({root}, error); }

bool gamesRunning(const std::vector<fs::path>& roots, std::string& error) {
    error.clear();
    std::vector<fs::path> games;
    for (const fs::path& root : roots) {
        games.push_back(detail::resolvedPath(gameProgram(root)));
        if (!games.back().is_absolute()) {
            // Without a working folder a relative root names nothing we could compare.
            error = "Cannot check whether the game is running";
            return true;
        }
    }
    // No roots means no game to look for, so /proc is not read.
    if (games.empty()) return false;
    std::error_code ec;
    bool found = false;
    for (fs::directory_iterator it("/proc", fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!isProcessName(it->path().filename().native())) continue;
        std::error_code linkError;
        std::string target = fs::read_symlink(it->path() / "exe", linkError).native();
        // A process that ended since it was listed, or a kernel thread, has no readable link; it
        // is passed over without failing the whole check.
        if (linkError) continue;
        // A game whose executable was rebuilt while it ran still runs: the kernel then names
        // the old file with this suffix.
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        const fs::path running = detail::resolvedPath(target);
        if (std::find(games.begin(), games.end(), running) != games.end()) {
            found = true;
            break;
        }
    }
    // A match breaks out while ec is clear, so ec here means the scan stopped early with no match,
    // too little to answer "not running".
    if (ec) {
        error = "Cannot check whether the game is running";
        return true;
    }
    if (found) {
        error = "Close the game before changing saves or importing this installation";
        return true;
    }
    return false;
}

}  // namespace korvo::setup
