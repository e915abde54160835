/*
 * Starts the uninstall through startUninstall with a fake helper script in the release, and judges
 * the handover by what that script writes down and by what is left in the temporary folder. The
 * fixture saves one installation and puts its own paths into the environment, where the started
 * script can read them. The script runs on its own after a successful start, so the tests poll for
 * its output before they read it. Refused starts are checked by their exact error text and by the
 * absence of a work folder.
 */
#include "engine/file_primitives.h"
#include "launcher/uninstall_handover.h"
#include "setup/install_index.h"
#include "setup/installation_lock.h"
#include "setup/uninstall.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// Stands in for korvo-uninstall: says what it was given and ends; the real helper waits for
// this test process to end.
constexpr const char* kFakeHelper = "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$PWD\" > \"$HANDOVER_SEEN.tmp\" && "
                                    "mv \"$HANDOVER_SEEN.tmp\" \"$HANDOVER_SEEN\"\n";

class HandoverTest : public ReleaseUser {
protected:
    // These paths build on temp from the base fixture, which is ready in time because base classes
    // are constructed before the members of a derived class.
    fs::path root = temp / "installs/one";
    fs::path seen = temp / "seen";
    fs::path tmp = temp / "tmp";
    WizardState state;
    fs::path logPath;

    void SetUp() override {
        ReleaseUser::SetUp();
        writeFile(release / "usr/bin/korvo-uninstall", kFakeHelper);
        // The kernel starts a script directly only when its execute bit is set.
        fs::permissions(release / "usr/bin/korvo-uninstall", fs::perms::owner_all);
        setEnv("HANDOVER_SEEN", seen.c_str());
        setEnv("TMPDIR", tmp.c_str());
        fs::create_directories(tmp);
        state.options.projectRoot = release;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a root
        // that was never saved.
        ASSERT_TRUE(saveInstallation(installationAt(root, SaveMode::normal, true), error)) << error;
    }
    void TearDown() override { setEnv("TMPDIR", nullptr); }

    // Finds work folders by name prefix alone, whichever process made them. The error code keeps a
    // folder that cannot be opened from throwing; it gives an empty list, so callers must make the
    // folder first for "empty" to mean anything.
    std::vector<fs::path> workFolders(const fs::path& in) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(in, ec))
            if (entry.path().filename().string().starts_with("korvo-uninstall-")) found.push_back(entry.path());
        return found;
    }
};

TEST_F(HandoverTest, StagesThePrivateCopyAndStartsItWithTheSixArguments) {
    for (const bool keep : {false, true}) {
        // Without this, the second round would find the first round's output and read it before
        // the new script had run.
        fs::remove(seen);
        error.clear();
        ASSERT_TRUE(startUninstall(state, root, keep, logPath, error)) << error;
        // The script writes to a .tmp name and then renames it, so once the file exists its text
        // is complete.
        ASSERT_TRUE(eventually([&] { return fs::exists(seen); }));
        // logPath is filled in by startUninstall, and its parent is the work folder; the tests
        // have no other way to learn that name.
        const fs::path work = logPath.parent_path();
        EXPECT_EQ(work.parent_path(), tmp);
        EXPECT_TRUE(work.filename().string().starts_with("korvo-uninstall-" + std::to_string(::getpid()) + "-"));
        // The script prints one line for each argument and then its working directory. That makes
        // seven lines: six arguments, with "delete" as the second when keep is false, and the work
        // folder itself as the place the helper runs in.
        EXPECT_EQ(readFile(seen), root.string() + "\n" + (keep ? "keep" : "delete") + "\n" +
                                      std::to_string(::getpid()) + "\n" + std::to_string(::getppid()) + "\n" +
                                      (temp / "appimage/KORVO.AppImage").string() + "\n" + logPath.string() + "\n" +
                                      work.string() + "\n");
        struct stat st {};
        ASSERT_EQ(::stat(work.c_str(), &st), 0);
        // The mask 07777 keeps the setuid, setgid and sticky bits as well, so equality with 0700
        // also proves that none of those is set.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        std::vector<std::string> contents;
        for (const auto& entry : fs::directory_iterator(work)) contents.push_back(entry.path().filename());
        // Only the helper's copy may be there. The log is named in the arguments but does not
        // exist yet, as the fake never writes one.
        EXPECT_EQ(contents, std::vector<std::string>{"korvo-uninstall"});
        fs::remove_all(work);
    }
}

TEST_F(HandoverTest, RelativeTemporaryFolderIsMadeAbsoluteAndAppImageMayBeUnset) {
    WorkingFolder inTemp(temp.path);
    // A relative TMPDIR counts from the working directory, which is temp here, so "tmp" has to
    // come out as temp / "tmp" in the log path.
    setEnv("TMPDIR", "tmp");
    setEnv("APPIMAGE", nullptr);
    ASSERT_TRUE(startUninstall(state, root, true, logPath, error)) << error;
    EXPECT_EQ(logPath.parent_path().parent_path(), tmp);
    ASSERT_TRUE(eventually([&] { return fs::exists(seen); }));
    // With APPIMAGE unset its argument is passed empty, not dropped, so the later ones keep their
    // positions. The empty line between the parent's process id and the log path shows up as two
    // newlines in a row.
    EXPECT_NE(readFile(seen).find("\n\n" + logPath.string() + "\n"), std::string::npos) << readFile(seen);
}

TEST_F(HandoverTest, RefusalsLeaveNothingBehind) {
    const fs::path stranger = temp / "stranger";
    fs::create_directories(stranger);
    const fs::path link = temp / "link";
    fs::create_symlink(root, link);
    const fs::path redirected = temp / "installs/redirected";
    ASSERT_TRUE(saveInstallation(installationAt(redirected, SaveMode::portable, true), error)) << error;
    fs::create_directories(temp / "elsewhere");
    // The root itself is a real folder with a valid record; only a folder inside it is a link. The
    // refusal has to name that inner path, not the root.
    fs::create_directory_symlink(temp / "elsewhere", redirected / "recomp");
    // The temporary folder used for this root is KORVO-Recomp/tmp, which lies beside korvo-data
    // and not in it. It is refused all the same, so the check reaches beyond the root folder.
    const fs::path inRelease = temp / "KORVO-Recomp/korvo-data";
    ASSERT_TRUE(saveInstallation(installationAt(inRelease, SaveMode::portable, true), error)) << error;

    struct Case {
        fs::path root;
        fs::path tmpdir;
        std::string error;
    } cases[] = {
        {stranger, tmp, "The selected folder is not a verified KORVO installation."},
        {link, tmp, "Cannot uninstall through a redirected path: " + link.string()},
        {redirected, tmp,
         "Cannot remove files through a redirected or inaccessible path: " + (redirected / "recomp").string()},
        {inRelease, temp / "KORVO-Recomp/tmp", "The uninstall working folder must be outside the installation."},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.tmpdir);
        setEnv("TMPDIR", c.tmpdir.c_str());
        // Cleared for each case, so that a text left by the case before cannot pass for this
        // one's.
        error.clear();
        EXPECT_FALSE(startUninstall(state, c.root, false, logPath, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(workFolders(c.tmpdir).empty()) << c.root;
    }

    fs::remove(release / "usr/bin/korvo-uninstall");
    // The last case left TMPDIR inside KORVO-Recomp, which would be a second reason to refuse.
    // With the usual folder and a good root, the missing helper is the only one.
    setEnv("TMPDIR", tmp.c_str());
    EXPECT_FALSE(startUninstall(state, root, false, logPath, error));
    EXPECT_EQ(error, "The uninstall helper is missing. Open a current KORVO release to uninstall this copy.");
    EXPECT_FALSE(fs::exists(seen));
}

// The helper meets the root's locks only after the launcher has gone, and would write its
// refusal into a log nobody reads: a root that another action or a setup holds is refused here,
// where the window shows it. The checks let go of both locks at once.
TEST_F(HandoverTest, ARootThatAnotherActionOrASetupHoldsIsRefusedHere) {
    // Owns whatever locks a case takes. Each round of the loop makes a new one, so its locks go at
    // the end of the round and cannot make the next case pass.
    struct Held {
        InstallationLock game;
        std::unique_ptr<PlayerDataLock> folderLock;
        std::unique_ptr<PlayerDataLock> setupLock;
    };
    const struct {
        const char* what;
        // ASSERT macros need a function that returns void, and a failed one leaves only this
        // lambda, not the test.
        std::function<void(Held&)> take;
    } cases[] = {
        {"the game or a manager", [&](Held& held) { ASSERT_TRUE(held.game.acquire(root, error)) << error; }},
        {"a setup run",
         [&](Held& held) {
             // Both locks are held together here, while the next case holds only the second. Each
             // must be enough for a refusal.
             held.folderLock = lockInstallationFolder(root, error);
             held.setupLock = lockPlayerDataDirectory(root, error);
             ASSERT_TRUE(held.folderLock && held.setupLock) << error;
         }},
        {"a setup of an older release, which holds setup.lock alone",
         [&](Held& held) {
             held.setupLock = lockPlayerDataDirectory(root, error);
             ASSERT_TRUE(held.setupLock) << error;
         }},
    };
    const std::string busy = "Another installation action is active; close the game or manager: " + root.string();
    for (const auto& c : cases) {
        Held held;
        c.take(held);
        error.clear();
        EXPECT_FALSE(startUninstall(state, root, true, logPath, error)) << c.what;
        EXPECT_EQ(error, busy) << c.what;
    }
    EXPECT_TRUE(workFolders(tmp).empty());
    EXPECT_FALSE(fs::exists(seen));

    error.clear();
    // The same root now starts, which shows that the refusals came from the locks and left nothing
    // behind that blocks a later try.
    ASSERT_TRUE(startUninstall(state, root, true, logPath, error)) << error;
    InstallationLock after;
    EXPECT_TRUE(after.acquire(root, error)) << error;
    // Both locks can be had straight after the start, this one while `after` still holds the
    // other. If startUninstall kept either, the helper would find the root busy.
    EXPECT_NE(lockPlayerDataDirectory(root, error), nullptr) << error;
    EXPECT_TRUE(eventually([&] { return fs::exists(seen); }));
}

TEST_F(HandoverTest, SharedSavesAreKeptOrRefused) {
    // Saves that a list begun beside them cannot tell whose they are: no other installation
    // is named, and the player learns what to do.
    writeFile(normalUserData() / "mc0/slot", "save");
    ASSERT_TRUE(rememberNormalInstallation(installationAt(root, SaveMode::normal, true), error, false)) << error;
    // Only deleting needs proof of whose saves these are, so keep is false here.
    EXPECT_FALSE(startUninstall(state, root, false, logPath, error));
    EXPECT_EQ(error, unprovenSavesText(normalUserData()));
    EXPECT_TRUE(workFolders(tmp).empty());

    // Starts again with no list and no saves, so that the refusal below comes from the second
    // installation and not from unproven saves.
    fs::remove(indexFile());
    fs::remove_all(normalUserData());
    const fs::path other = temp / "installs/two";
    for (const fs::path& r : {root, other}) {
        Installation installation = installationAt(r, SaveMode::normal, true);
        ASSERT_TRUE(saveInstallation(installation, error)) << error;
        ASSERT_TRUE(rememberNormalInstallation(installation, error, false)) << error;
    }
    EXPECT_FALSE(startUninstall(state, root, false, logPath, error));
    EXPECT_EQ(error, "Another KORVO installation shares these saves.");
    EXPECT_TRUE(workFolders(tmp).empty());
    error.clear();
    // Nothing has changed since the refusal except keep: shared saves stand in the way of deleting
    // them, not of removing the program.
    EXPECT_TRUE(startUninstall(state, root, true, logPath, error)) << error;
    EXPECT_TRUE(eventually([&] { return fs::exists(seen); }));
}

}  // namespace
