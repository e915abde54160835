/*
 * Runs launchGame on installations laid out on disk and checks its return code, its error text and
 * the files it leaves. resolve() turns arguments and environment into the state that a launch acts
 * on, so a test prepares the folders first and then resolves, or changes them in between to make
 * the state stale. Files in the build folder steer the launched game, whose own record, seen,
 * shows which folders it used.
 */
#include "launcher/game_launch.h"
#include "setup/install_index.h"
#include "setup/installation_lock.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/setup/file_tree.h"
#include "tests/support/child_process.h"

#include <future>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// build must name the build folder of the installation under test, since seen() reads there; a
// test that uses another location sets it anew. launchErrors holds the stderr text of the latest
// launch() only.
class LaunchTest : public ReleaseUser {
protected:
    fs::path build = defaultRoot / "build";

    int launch(LauncherState& state) {
        ::testing::internal::CaptureStderr();
        const int code = launchGame(state);
        launchErrors = ::testing::internal::GetCapturedStderr();
        return code;
    }
    std::string launchErrors;

    std::vector<std::string> seen() {
        std::vector<std::string> lines;
        std::istringstream in(readFile(build / "seen"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(LaunchTest, GameRunsUnderTheLockWithItsFoldersAndLog) {
    makeReady(defaultRoot);
    writeFile(defaultRoot / "logs/game.log", "earlier run\n");
    writeFile(build / "hold", "");
    LauncherState state = resolve({});
    // launchGame returns only when the game has ended, so it runs on a second thread while the
    // test tries the lock. The hold file keeps the game alive until go is written.
    auto running = std::async(std::launch::async, [&] { return launchGame(state); });
    // Once seen exists the game is running, so the lock must already be held; trying earlier could
    // win it before the launch did.
    ASSERT_TRUE(eventually([&] { return fs::exists(build / "seen"); }));

    InstallationLock second;
    EXPECT_FALSE(second.acquire(defaultRoot, error));
    EXPECT_NE(error, "");
    writeFile(build / "go", "");
    EXPECT_EQ(running.get(), 0);
    // get() returned after launchGame did, and by then the lock must be free again.
    EXPECT_TRUE(second.acquire(defaultRoot, error)) << error;

    EXPECT_EQ(seen(), (std::vector<std::string>{(normalUserData() / "mc0").string(),
                                                (configFolder() / "korvo.ini").string(), "60"}));
    for (const fs::path& folder : {normalUserData() / "mc0", normalUserData() / "mc1", configFolder()})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // The log is appended to: the earlier run's line stays in front.
    EXPECT_EQ(readFile(defaultRoot / "logs/game.log"),
              "earlier run\ngame ./KRVO_104.58 in " + (defaultRoot / "game").string() + "\n");
    EXPECT_EQ(state.gameExecutable, build / "korvo");
    // A normal installation becomes the preferred one.
    EXPECT_NE(readFile(indexFile()).find("\"preferred\": \"" + defaultRoot.string() + "\""), std::string::npos);
}

TEST_F(LaunchTest, ExitStatusAndSignalDeathPassThrough) {
    makeReady(defaultRoot);
    LauncherState state = resolve({});
    writeFile(build / "exit", "7\n");
    EXPECT_EQ(launch(state), 7);
    writeFile(build / "die", "");
    // A game killed by a signal yields 128 plus its number, as shells do: signal 9 gives 137. The
    // exit file still says 7, and death by signal wins.
    EXPECT_EQ(launch(state), 128 + 9);
    EXPECT_EQ(launchErrors, "");
}

// The supervisor killed while the game runs: the game's status was never seen, which must
// not pass for an exit status of 255.
TEST_F(LaunchTest, AGameWhoseEndWasNotSeenIsALauncherError) {
    makeReady(defaultRoot);
    LauncherState state = resolve({});
    writeFile(build / "lose", "");
    // 1 is also what a launch that never started returns, so the error text and seen tell the
    // cases apart.
    EXPECT_EQ(launch(state), 1);
    EXPECT_EQ(launchErrors, "KORVO launcher error: process supervisor ended without a completion record\n");
    EXPECT_TRUE(fs::exists(build / "seen"));  // it did start
}

TEST_F(LaunchTest, LauncherFailuresReturnOneWithTheirText) {
    makeReady(defaultRoot);
    LauncherState state = resolve({});
    {
        // Lives only in this block: the lock has to be free again for the cases below to reach
        // their own failures.
        InstallationLock other;
        ASSERT_TRUE(other.acquire(defaultRoot, error));
        EXPECT_EQ(launch(state), 1);
        EXPECT_EQ(launchErrors, state.message + "\n");
        EXPECT_FALSE(fs::exists(build / "seen"));
    }
    fs::remove(build / "korvo");
    EXPECT_EQ(launch(state), 1);
    EXPECT_TRUE(launchErrors.starts_with("KORVO launcher error: ")) << launchErrors;

    makeReady(defaultRoot);
    fs::remove_all(defaultRoot / "logs");
    // A regular file in the folder's place makes creating it fail whatever the user's permissions
    // are.
    writeFile(defaultRoot / "logs", "a file where the log folder goes");
    EXPECT_EQ(launch(state), 1);
    EXPECT_EQ(launchErrors, "Cannot create game logs at " + (defaultRoot / "logs").string() + "\n");
}

TEST_F(LaunchTest, ARemovedInstallationIsNotWrittenInto) {
    // What an uninstall that finished between start-up's decision and the launch leaves.
    makeReady(defaultRoot);
    // Resolved while the installation was still whole, so the launch has to look again at the
    // folder itself. It must do so before creating logs or profile folders, which are checked to
    // be absent below.
    LauncherState state = resolve({});
    fs::remove_all(defaultRoot / "game");
    fs::remove_all(build);
    fs::remove_all(defaultRoot / "logs");
    EXPECT_EQ(launch(state), 1);
    EXPECT_EQ(launchErrors, "KORVO launcher error: no installed KORVO game is left in " + defaultRoot.string() +
                                "; install it again with --iso <disc image>\n");
    EXPECT_FALSE(fs::exists(defaultRoot / "logs"));
    EXPECT_FALSE(fs::exists(defaultRoot / "korvo.created"));
    EXPECT_FALSE(fs::exists(normalUserData()));
}

TEST_F(LaunchTest, FixedLocationUsesPortableUnlessNormalIsRecorded) {
    const fs::path fixed = temp / "fixed";
    makeReady(fixed);
    build = fixed / "build";
    setEnv("KORVO_DATA_DIR", fixed.c_str());
    LauncherState state = resolve({});
    ASSERT_TRUE(state.fixedLocation);
    EXPECT_EQ(launch(state), 0) << launchErrors;
    EXPECT_EQ(seen(), (std::vector<std::string>{(fixed / "user-data/mc0").string(),
                                                (fixed / "user-data/korvo.ini").string(), "60"}));
    EXPECT_FALSE(fs::exists(fixed / "install.json"));
    EXPECT_FALSE(fs::exists(indexFile()));

    // Recorded normal: the profile folders, and the index knows of it without preferring it.
    ASSERT_TRUE(saveInstallation(installationAt(fixed, SaveMode::normal, false), error)) << error;
    // The state above was resolved before the record existed, so it is resolved again to pick up
    // the normal mode.
    state = resolve({});
    EXPECT_EQ(launch(state), 0) << launchErrors;
    EXPECT_EQ(seen().front(), (normalUserData() / "mc0").string());
    const std::string index = readFile(indexFile());
    EXPECT_NE(index.find("\"" + fixed.string() + "\""), std::string::npos) << index;
    EXPECT_EQ(index.find("\"preferred\": \"" + fixed.string() + "\""), std::string::npos) << index;
}

// A switch into the profile killed while it copied the save: the start finishes it first and
// the game plays on from the save it had, not from an empty profile.
TEST_F(LaunchTest, AStartFinishesAMoveOfTheSavesThatStopped) {
    makeReady(defaultRoot);
    writeFile(defaultRoot / "install.json", "{\"version\": 1, \"save_mode\": \"portable\"}");
    writeFile(defaultRoot / "user-data/mc0/KORVO-DEMO/korvo.sav", "plays=2");
    writeFile(defaultRoot / "save-move.json",
              "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
    // The first three bytes of plays=2, left by the copy that stopped. The tree comparison below
    // accepts neither this file nor a cut save.
    writeFile(normalUserData() / "mc0/KORVO-DEMO/korvo.sav.korvo-copy-40-1", "pla");
    // Named as the folder to use, it is reported in the mode its move ends in before anything
    // finishes it: no start sees another.
    LauncherState state = resolve({"--data-dir", defaultRoot.string()});
    // install.json still says portable here; the pending move decides the reported mode.
    EXPECT_NE(statusRecord(state).find("\"save_mode\": \"normal\""), std::string::npos) << statusRecord(state);
    EXPECT_EQ(launch(state), 0) << launchErrors;
    EXPECT_EQ(seen().front(), (normalUserData() / "mc0").string());
    EXPECT_EQ(fileTree(normalUserData()), (FileTree{{"mc0/KORVO-DEMO/korvo.sav", "plays=2"}}));
    EXPECT_FALSE(fs::exists(defaultRoot / "save-move.json"));
    EXPECT_EQ(readFile(defaultRoot / "install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n");
    EXPECT_EQ(readFile(indexFile()).find("saves_arriving"), std::string::npos) << readFile(indexFile());
}

// Another installation's move into the profile stopped half-way: a normal start finishes it
// before its game plays on from the profile's saves. A conflict it meets is never decided for the
// other installation: that move waits for its own next step, and loses nothing meanwhile.
TEST_F(LaunchTest, ANormalStartFinishesAnotherInstallationsMoveIntoTheProfile) {
    makeReady(defaultRoot);
    const fs::path mover = temp / "mover";
    const FileTree moved = {{"mc0/KORVO-DEMO/korvo.sav", "plays=2"}, {"mc0/KORVO-DEMO/icon.sys", "icon"}};
    // plays=2 equals the save being moved, so the move can finish; plays=3 differs and is the
    // conflict.
    for (const std::string inProfile : {"plays=2", "plays=3"}) {
        SCOPED_TRACE("the save in the profile: " + inProfile);
        fs::remove_all(mover);
        fs::remove_all(normalUserData());
        writeFile(mover / "korvo.created", "made by the KORVO setup\n");
        writeFile(mover / "save-move.json", "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
        writeTree(mover / "user-data", moved);
        writeTree(normalUserData(),
                  {{"mc0/KORVO-DEMO/korvo.sav", inProfile}, {"mc0/KORVO-DEMO/icon.sys.korvo-copy-7-1", "ic"}});
        // The start resolves to its own folder and learns of the mover from saves_arriving in the
        // index.
        writeFile(indexFile(),
                  "{\"version\": 1, \"installations\": [], \"saves_arriving\": [\"" + mover.string() + "\"]}");
        LauncherState state = resolve({});
        EXPECT_EQ(launch(state), 0) << launchErrors;
        EXPECT_EQ(seen().front(), (normalUserData() / "mc0").string());
        // The mover keeps its own copy in both cases, so a finished move is a copy and not a
        // rename.
        EXPECT_EQ(fileTree(mover / "user-data"), moved);
        const bool conflict = inProfile != "plays=2";
        // The record stays only with the conflict, which leaves the move pending.
        EXPECT_EQ(fs::exists(mover / "save-move.json"), conflict);
        EXPECT_EQ(readFile(normalUserData() / "mc0/KORVO-DEMO/korvo.sav"), inProfile);
        if (!conflict) {
            EXPECT_EQ(readFile(normalUserData() / "mc0/KORVO-DEMO/icon.sys"), "icon");
            EXPECT_EQ(readFile(mover / "install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n");
        }
    }
}

}  // namespace
