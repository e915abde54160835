#pragma once
// The demo release and an installation of the demo disc, as korvo-make-demo writes them.

#include "engine/process_run.h"
#include "setup/install_layout.h"
#include "setup/paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvo::test {

inline bool runMakeDemo(const std::string& command, const std::filesystem::path& out) {
    const std::string line =
        "'" + std::string(KORVO_MAKE_DEMO) + "' " + command + " '" + setup::pathText(out) + "' >/dev/null";
    return std::system(line.c_str()) == 0;
}

inline bool writeDemoRelease(const std::filesystem::path& folder) { return runMakeDemo("release", folder); }

// The installation's data folder with the disc's files in game/, as the extraction leaves it.
inline bool writeDemoInstallation(const std::filesystem::path& data) { return runMakeDemo("files", setup::gameFolder(data)); }

// Both in a private folder, with a folder for the setup's logs beside them.
struct DemoInstallation {
    TempDir dir;
    std::filesystem::path release = dir / "release";
    std::filesystem::path data = dir / "data";
    std::filesystem::path logs = dir / "logs";
    bool written = writeDemoRelease(release) && writeDemoInstallation(data);
};

// Runs the built game as the launcher starts it, with its output in the given file.
inline setup::ProcessResult playDemoGame(const std::filesystem::path& game, const std::filesystem::path& data,
                                         const std::filesystem::path& output) {
    const ScopedEnv cards("QARN_MC_ROOT", setup::pathText(setup::portableUserDataFolder(data) / "mc0"));
    const ScopedEnv settings("QARN_SETTINGS_FILE", setup::pathText(setup::portableUserDataFolder(data) / "korvo.ini"));
    const ScopedEnv video("QARN_VIDEO_MODE_DEFAULT", "60");
    std::filesystem::remove(output);
    return setup::runProcess(game, {"./KRVO_104.58"}, setup::gameFolder(data), output, nullptr);
}

}  // namespace korvo::test
