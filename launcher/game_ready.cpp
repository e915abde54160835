/*
 * Runs the checks from cheap to costly and stops at the first that fails: options, installed disc
 * files, the built program, then the build's identity. No reason reaches the caller; even
 * isBuildReady's text is dropped.
 */
#include "launcher/game_ready.h"

#include "engine/readiness.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"

#include <system_error>

namespace korvo::setup {

bool isGameReady(const SetupOptions& options, const std::filesystem::path& installRoot, const std::string& buildId,
                 bool mayRefreshStamp) {
    if (buildId.empty() || options.forceRebuild) return false;
    if (options.supportedDiscs == nullptr || options.supportedDiscCount == 0) return false;
    if (installState(installRoot, options.supportedDiscs[0], nullptr) != kInstalled) return false;

    // The build folder is derived from the options, so a copy is pointed at installRoot and the
    // caller's options keep their own data directory.
    SetupOptions forInstallation = options;
    forInstallation.dataDirectory = installRoot;
    const std::filesystem::path buildFolder = buildDirectory(forInstallation);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(buildFolder / kGameProgramName, ec))) return false;

    std::string ignored;
    return isBuildReady(options.projectRoot, buildFolder, buildId, ignored, mayRefreshStamp);
}

}  // namespace korvo::setup
