// The lock between installation actions, the game-running check, and what status queries do
// when even the working folder is gone.
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/installation.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/launcher_location.h"
#include "tests/setup/installation_fixture.h"
#include "tests/support/child_process.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::writeFile;

namespace {

class InstallationLockTest : public korvo::test::PrivateUser {};

// The locked folder's path follows this text. The message is the same whether the holder is in
// this process or another one.
const std::string kBusy = "Another installation action is active; close the game or manager: ";

using korvo::test::eventually;
using korvo::test::start;
using korvo::test::stillRunning;
using korvo::test::stop;

}  // namespace

TEST_F(InstallationLockTest, SecondLockFailsUntilTheFirstEnds) {
    const fs::path root = temp / "root";
    fs::create_directories(root);
    std::string error;
    {
        // The inner scope ends the first lock by destroying it; the lock taken after the scope
        // depends on that release.
        InstallationLock first;
        ASSERT_TRUE(first.acquire(root, error)) << error;
        EXPECT_TRUE(first.held());
        // Two objects in one process must exclude each other too. Record locks made with fcntl
        // belong to the process and would let the second one through.
        InstallationLock second;
        EXPECT_FALSE(second.acquire(root, error));
        EXPECT_EQ(error, kBusy + pathText(root));
        EXPECT_FALSE(second.held());
        // Taking it again on the same object keeps one lock, not two.
        ASSERT_TRUE(first.acquire(root, error)) << error;
    }
    // This also proves the repeated acquire above left nothing open: a second descriptor still
    // holding the lock would refuse this one.
    InstallationLock again;
    EXPECT_TRUE(again.acquire(root, error)) << error;

    writeFile(temp / "file", "");
    // A folder that cannot be opened as one gets its own message, so it is not mistaken for a busy
    // installation.
    for (const fs::path& bad : {temp / "missing", temp / "file"}) {
        InstallationLock lock;
        EXPECT_FALSE(lock.acquire(bad, error));
        EXPECT_EQ(error, "Cannot lock installation directory: " + pathText(bad));
    }
}

TEST_F(InstallationLockTest, LockOfAnotherProcessFailsAtOnce) {
    const fs::path root = temp / "root";
    fs::create_directories(root);
    const fs::path ready = temp / "ready";
    // The ready file is made by the command that flock starts, so it appears only after the lock
    // is taken. Waiting for the process alone would race with that. The lock is then held for 30
    // seconds, far longer than the attempt below should take.
    const pid_t holder = start({"flock", "-n", root.string(), "sh", "-c", "touch '" + ready.string() + "'; exec sleep 30"});
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));

    std::string error;
    InstallationLock lock;
    EXPECT_FALSE(lock.acquire(root, error));
    EXPECT_EQ(error, kBusy + pathText(root));
    EXPECT_TRUE(stillRunning(holder));  // it did not wait for the holder to end

    // The index update takes the configuration folder's lock the same way.
    korvo::test::makeInstalled(temp / "inst");
    Installation installation;
    ASSERT_TRUE(loadInstallation(temp / "inst", installation, error)) << error;
    fs::create_directories(configFolder());
    const pid_t indexHolder = start({"flock", "-n", configFolder().string(), "sleep", "30"});
    // This holder makes no ready file, so short-lived probe locks find out when the folder is
    // taken. Each probe gives its lock back at the end of the lambda.
    EXPECT_TRUE(eventually([&] {
        InstallationLock probe;
        std::string ignored;
        return !probe.acquire(configFolder(), ignored);
    }));
    // The refused update must not leave a partial list behind, which is why the index file is
    // checked as well as the message.
    EXPECT_FALSE(rememberNormalInstallation(installation, error, true));
    EXPECT_EQ(error, kBusy + pathText(configFolder()));
    EXPECT_FALSE(fs::exists(indexFile()));
    stop(indexHolder);
    stop(holder);

    // The killed holder's own child may close its descriptor a moment after the group ends.
    EXPECT_TRUE(eventually([&] { return lock.acquire(root, error); })) << error;
}

TEST_F(InstallationLockTest, RunningGameIsSeenByItsExecutable) {
    const fs::path root = temp / "root";
    const fs::path game = root / "build/korvo";
    fs::create_directories(game.parent_path());
    // A copy of sleep stands in for the game: it runs for a known time, and its executable lies
    // where the check expects the game, at build/korvo below the root.
    fs::copy_file("/bin/sleep", game);
    fs::create_directory_symlink(root, temp / "through-link");

    // A check that finds no game must clear an old message, since callers may show whatever the
    // string holds.
    std::string error = "stale";
    EXPECT_FALSE(installationGameRunning(root, error));
    EXPECT_EQ(error, "");

    const pid_t pid = start({game.string(), "30"});
    const std::string kClose = "Close the game before changing saves or importing this installation";
    EXPECT_TRUE(eventually([&] { return installationGameRunning(root, error); }));
    EXPECT_EQ(error, kClose);
    // A root reached through a link or through "build/.." is the same installation, so the
    // spelling of the path must not hide the running game.
    EXPECT_TRUE(installationGameRunning(temp / "through-link", error));
    EXPECT_TRUE(installationGameRunning(root / "build/..", error));

    // A rebuild replaces the executable while the old game still runs.
    fs::remove(game);
    // The path now holds a new file while the process keeps the removed one. Linux then marks the
    // executable's link under /proc as deleted, so a plain comparison of paths or inodes would
    // miss the old game.
    fs::copy_file("/bin/sleep", game);
    EXPECT_TRUE(installationGameRunning(root, error));
    EXPECT_EQ(error, kClose);

    stop(pid);
    EXPECT_FALSE(installationGameRunning(root, error));
    EXPECT_EQ(error, "");
}

TEST_F(InstallationLockTest, NoExceptionWithoutAWorkingFolder) {
    const fs::path gone = temp / "gone";
    fs::create_directories(gone);
    korvo::test::WorkingFolder inside(gone);
    // Linux lets an empty folder be removed while it is the working folder; relative paths can
    // then no longer be made absolute. The WorkingFolder object returns to the previous folder
    // when the test ends.
    fs::remove(gone);
    ASSERT_THROW((void)fs::current_path(), fs::filesystem_error);  // what the library does here

    std::string error;
    // Failures lean to the careful side: a game that cannot be checked counts as running, and a
    // lock that cannot be taken is refused. Loading and searching still work, with relative paths
    // tidied as text only, so "a/../b/" becomes "b".
    EXPECT_NO_THROW({
        EXPECT_EQ(detail::resolvedPath("a/../b/"), fs::path("b"));
        EXPECT_TRUE(detail::samePath("a", "a/."));
        EXPECT_FALSE(detail::samePath("a", "/a"));

        EXPECT_TRUE(installationGameRunning("root", error));
        EXPECT_EQ(error, "Cannot check whether the game is running");

        InstallationLock lock;
        EXPECT_FALSE(lock.acquire("root", error));
        EXPECT_EQ(error, "Cannot lock installation directory: root");

        Installation installation;
        EXPECT_TRUE(loadInstallation("root", installation, error)) << error;
        EXPECT_TRUE(rememberNormalInstallation(installation, error, true)) << error;
        EXPECT_TRUE(existingInstallationRoot("root").empty());
        EXPECT_EQ(newInstallationRoot("root"), fs::path("root/KORVO-Recomp/korvo-data"));
        std::vector<fs::path> roots;
        EXPECT_TRUE(discoverInstallations("launcher", roots, error, nullptr)) << error;

        fs::path root;
        bool fixed = false;
        EXPECT_FALSE(resolveInstallLocation("/l", "relative", root, fixed, error));
        EXPECT_TRUE(fixed);
        EXPECT_NE(error.find("Cannot use 'relative': "), std::string::npos) << error;
    });
}
