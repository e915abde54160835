#pragma once
// A private user with a demo release: the launcher folder is the AppImage's (temp/appimage),
// so a new installation's default root is temp/appimage/KORVO-Recomp/korvo-data.

#include "engine/file_primitives.h"
#include "engine/readiness.h"
#include "engine/release_identity.h"
#include "launcher/resolution.h"
#include "tests/setup/installation_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::test {

// Stands in for the built game: reports what it was given, then waits, dies, kills its
// supervisor (its parent) or exits as told by files beside it.
inline constexpr const char* kFakeGame = R"sh(#!/bin/sh
here=$(dirname "$0")
echo "game $1 in $(pwd)"
printf '%s\n%s\n%s\n' "$QARN_MC_ROOT" "$QARN_SETTINGS_FILE" "$QARN_VIDEO_MODE_DEFAULT" > "$here/seen"
if [ -e "$here/hold" ]; then while [ ! -e "$here/go" ]; do sleep 0.05; done; fi
if [ -e "$here/die" ]; then kill -9 $$; fi
if [ -e "$here/lose" ]; then kill -9 $PPID; fi
exit "$(cat "$here/exit" 2>/dev/null || echo 0)"
)sh";

class ReleaseUser : public PrivateUser {
protected:
    std::filesystem::path release = temp / "release";
    std::filesystem::path defaultRoot = temp / "appimage/KORVO-Recomp/korvo-data";
    std::string error;

    void SetUp() override {
        PrivateUser::SetUp();
        setEnv("KORVO_DATA_DIR", nullptr);
        const std::string command = std::string(KORVO_MAKE_DEMO) + " release '" + release.string() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    setup::LauncherState resolve(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"korvo_setup", "--root", release.string()});
        setup::LauncherState state;
        setup::resolveStartup(setup::parseSetupArguments(arguments), state);
        return state;
    }

    // The disc files, the fake game in the build folder and the readiness files of a finished
    // setup of this release.
    void makeReady(const std::filesystem::path& root) {
        makeInstalled(root);
        const auto build = root / "build";
        writeFile(build / "korvo", kFakeGame);
        std::filesystem::permissions(build / "korvo", std::filesystem::perms::owner_all);
        writeFile(build / "built-from.txt", readFile(release / "BUILD_ID"));
        const std::string identity = setup::completedReleaseIdentity(release, error);
        ASSERT_FALSE(identity.empty()) << error;
        ASSERT_TRUE(setup::writeFileAtomically(build / "ready.record", identity + "\n", error)) << error;
        ASSERT_TRUE(setup::writeReadyStamp(release, build, error)) << error;
    }

    std::filesystem::path normalUserData() const { return dataHome / "korvo/user-data"; }
};

}  // namespace korvo::test
