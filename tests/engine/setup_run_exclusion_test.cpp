// A setup run and the installation's other actions on one folder. The game, a manager or an
// uninstall that holds the folder refuses a release run at once, before it writes anything; an
// uninstall never removes a folder that a run writes, whatever became of setup.lock meanwhile.

#include "engine/setup_run.h"
#include "setup/install_state.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/root_ownership.h"
#include "setup/uninstall.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvo::setup;
using namespace korvo::test;

namespace {

// The user is private: the uninstall reads and rewrites the per-user installation index.
class RunExclusion : public PrivateUser {
protected:
    RunFolder folder;

    std::string busy() const {
        return "Another installation action is active; close the game or manager: " + pathText(folder.data);
    }
    // The data folder as an installation that a setup made: claimed, its game files in,
    // recorded portable.
    void installed() {
        fs::remove_all(folder.data);
        std::string error;
        ASSERT_TRUE(claimInstallationRoot(folder.data, {}, error)) << error;
        Installation installation = installationAt(folder.data, SaveMode::portable, true);
        ASSERT_TRUE(prepareInstallation(installation, error)) << error;
    }
};

TEST_F(RunExclusion, AFolderAnotherActionHoldsRefusesTheRunBeforeItWritesAnything) {
    const struct {
        const char* what;
        bool otherProcess;
        std::function<void()> arrange;
    } cases[] = {
        {"an installation whose game runs", true, [&] { installed(); }},
        {"an installation a manager of this process works on", false, [&] { installed(); }},
        // An uninstall past its removal of setup.lock and the records: kept saves are all that
        // is left, and a folder holding only them may be claimed.
        {"an installation an uninstall has emptied", false,
         [&] {
             fs::remove_all(folder.data);
             writeFile(folder.data / "user-data/mc0/slot", "save");
         }},
        {"an empty folder", false,
         [&] {
             fs::remove_all(folder.data);
             fs::create_directories(folder.data);
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        std::string error;
        InstallationLock manager;
        std::optional<FlockHolder> game;  // as the launcher of a running game holds it
        if (c.otherProcess)
            game.emplace(folder.data, O_RDONLY | O_DIRECTORY);
        else
            ASSERT_TRUE(manager.acquire(folder.data, error)) << error;
        const FileTree before = fileTree(folder.data);
        const SetupStatus status = runToEnd(folder.releaseOptions(), fakeSteps());
        EXPECT_TRUE(status.failed) << c.what;
        EXPECT_EQ(status.error, "Check the disc: " + busy()) << c.what;
        EXPECT_EQ(fileTree(folder.data), before) << c.what;
    }
}

// Whether or not the folder held a setup.lock when the uninstall began, a setup started while
// it removes is refused, and the uninstall removes the folder whole.
TEST_F(RunExclusion, ASetupStartedDuringAnUninstallIsRefused) {
    for (const bool lockFile : {false, true}) {
        installed();
        if (lockFile) writeFile(folder.data / "setup.lock", "");
        SetupStatus during;
        std::string error;
        EXPECT_TRUE(uninstallInstallation(folder.data, false, error, [&] {
            during = runToEnd(folder.releaseOptions(), fakeSteps());
        })) << error;
        EXPECT_TRUE(during.failed) << lockFile;
        EXPECT_EQ(during.error, "Check the disc: " + busy()) << lockFile;
        EXPECT_FALSE(fs::exists(folder.data)) << lockFile;
    }
}

// An uninstall while a run writes the folder is refused: with setup.lock as the run made it, and
// with that file gone (as an uninstall that began before the run removes it). The run ends well.
TEST_F(RunExclusion, AnUninstallDuringARunIsRefused) {
    for (const bool lockFileGone : {false, true}) {
        fs::remove_all(folder.data);
        bool removed = true;
        std::string uninstallError;
        FakeStep uninstalling;
        uninstalling.also = [&](StepContext&) {
            if (lockFileGone) fs::remove(folder.data / "setup.lock");
            removed = uninstallInstallation(folder.data, false, uninstallError);
        };
        const SetupStatus status = runToEnd(folder.releaseOptions(), fakeSteps(uninstalling));
        EXPECT_FALSE(removed) << lockFileGone;
        EXPECT_EQ(uninstallError, busy()) << lockFileGone;
        EXPECT_TRUE(status.succeeded) << lockFileGone << ": " << status.error;
        EXPECT_EQ(installState(folder.data, kSupportedDiscs[0], nullptr), kInstalled) << lockFileGone;
    }
}

}  // namespace
