// korvo-uninstall as the launcher starts it: a staged copy in a private working folder,
// waiting for processes, removing the installation, reporting only through its log.
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace fs = std::filesystem;
using namespace korvo::test;
using korvo::setup::pathText;

namespace {

// Runs the real program against an installation at root and judges it by its exit status, the
// files left on disk and whatever it printed into output. The copy at staged sits in the same
// folder as the log, as it does when the launcher starts it.
class UninstallProgram : public PrivateUser {
protected:
    // Members initialise in declaration order, so work must stay above staged and log, which are
    // built from it.
    fs::path root = temp / "inst";
    fs::path work = temp / "tmp/korvo-uninstall-1-2";
    fs::path staged = work / "korvo-uninstall";
    fs::path log = work / "uninstall.log";
    fs::path output = temp / "output";

    void SetUp() override {
        PrivateUser::SetUp();
        std::string error;
        // A failed ASSERT in SetUp keeps the test body from running against a half-made
        // installation.
        ASSERT_TRUE(korvo::setup::claimInstallationRoot(root, {}, error)) << error;
        makeInstalled(root);
        writeFile(root / "build/korvo", "game");
        fs::create_directories(work);
        fs::copy_file(KORVO_UNINSTALL, staged);
    }

    // Starts the program with its standard output and error in one file.
    pid_t launch(const fs::path& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program.string());
        // Unlike start(), the child stays in the test's own process group.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Appending keeps the output of earlier runs in the same test, so one check for an
            // empty file at the end covers them all.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (auto& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Blocks until the process ends and reaps it. -1 stands for an end by signal, and 127 means
    // the program could not be executed.
    static int exitStatus(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run(const fs::path& program, const std::vector<std::string>& arguments) {
        return exitStatus(launch(program, arguments));
    }

    // The six arguments in the order the program takes them. A process number of 0 gives it
    // nothing to wait for.
    std::vector<std::string> arguments(const std::string& launcher, const std::string& parent,
                                       const std::string& appImage = "") const {
        return {pathText(root), "delete", launcher, parent, appImage, pathText(log)};
    }
};

TEST_F(UninstallProgram, BadCommandLinesChangeNothing) {
    // Wrong argument counts come first, then words other than the exact lower-case ones, then
    // process numbers with a sign, a space, a letter or no digits. The last three are too large:
    // 2^64, 2^32 + 1 and 2^31, the last being one more than a signed 32-bit number holds.
    const std::string r = pathText(root);
    const std::string l = pathText(log);
    const std::vector<std::vector<std::string>> kCases = {
        {r, "delete", "0", "0", ""},
        {r, "delete", "0", "0", "", l, "extra"},
        {r, "Keep", "0", "0", "", l},
        {r, "DELETE", "0", "0", "", l},
        {r, "", "0", "0", "", l},
        {r, "keep", "+1", "0", "", l},
        {r, "keep", " 1", "0", "", l},
        {r, "keep", "1a", "0", "", l},
        {r, "keep", "", "0", "", l},
        {r, "keep", "18446744073709551616", "0", "", l},
        {r, "keep", "4294967297", "0", "", l},  // would be cut down to process 1
        {r, "keep", "0", "2147483648", "", l},
    };
    const FileTree root0 = fileTree(root);
    // The log would appear in this folder, so an equal tree afterwards also shows that a rejected
    // command line writes no log.
    const FileTree work0 = fileTree(work);
    for (const auto& c : kCases) EXPECT_EQ(run(staged, c), 2) << c[1] << " " << c[2] << " " << c[3];
    EXPECT_EQ(fileTree(root), root0);
    EXPECT_EQ(fileTree(work), work0);
    EXPECT_EQ(readFile(output), "");
}

TEST_F(UninstallProgram, WaitsForTheLauncherThenRemovesAndLeavesNothingOfItself) {
    const pid_t launcher = start({"/bin/sleep", "30"});
    const pid_t helper = launch(staged, arguments(std::to_string(launcher), "0"));
    // That nothing happens cannot be polled for, so the helper gets half a second in which it
    // could wrongly go ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(stillRunning(helper)) << "it did not wait";
    EXPECT_TRUE(fs::exists(root / "game/korvo.verified"));
    // stop() also reaps the launcher. Until then it would remain as a zombie and its number would
    // still exist.
    stop(launcher);
    EXPECT_EQ(exitStatus(helper), 0);
    EXPECT_FALSE(fs::exists(root));
    // The helper deletes its own running copy, the log and the working folder, but not the folder
    // above.
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::is_directory(temp / "tmp"));
    EXPECT_EQ(readFile(output), "");
}

TEST_F(UninstallProgram, WaitsForTheAppImageRuntimeOnlyWhenItRunsTheAppImage) {
    const fs::path appImage = temp / "app/KORVO.AppImage";
    fs::create_directories(appImage.parent_path());
    fs::copy_file("/bin/sleep", appImage);
    const pid_t runtime = start({appImage.string(), "30"});
    // Between fork and exec the child still runs the test binary, so its exe link names the
    // AppImage only after a moment. The error code turns a failed lookup into false, and the poll
    // tries again.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::equivalent("/proc/" + std::to_string(runtime) + "/exe", appImage, ec);
    }));

    // A parent that runs another program (a shell, say) is not waited for.
    writeFile(temp / "other/KORVO.AppImage", "not it");
    // A second installation is used up here, so that root is still there for the waiting case
    // below.
    fs::path root2 = temp / "inst2";
    std::string error;
    ASSERT_TRUE(korvo::setup::claimInstallationRoot(root2, {}, error)) << error;
    makeInstalled(root2);
    // The runtime is alive, but the path names a different file with the same file name. A match
    // by name alone would make the helper wait here.
    EXPECT_EQ(run(KORVO_UNINSTALL, {pathText(root2), "keep", "0", std::to_string(runtime),
                                    pathText(temp / "other/KORVO.AppImage"), pathText(temp / "x/uninstall.log")}),
              0);
    EXPECT_FALSE(fs::exists(root2));

    const pid_t helper = launch(staged, arguments("0", std::to_string(runtime), pathText(appImage)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(stillRunning(helper)) << "it did not wait";
    stop(runtime);
    EXPECT_EQ(exitStatus(helper), 0);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(readFile(output), "");
}

TEST_F(UninstallProgram, AFailureIsLoggedAndLeavesTheStagedCopy) {
    // Both marks have to go before the program refuses the folder as unidentified.
    fs::remove(root / "game/korvo.verified");
    fs::remove(root / korvo::setup::kCreatedRootRecord);
    // Status 1 is a failure explained in the log, while 2 is a rejected command line. The staged
    // copy and its folder stay, so the log can still be read.
    EXPECT_EQ(run(staged, arguments("0", "0")), 1);
    EXPECT_EQ(readFile(log), "Cannot identify this folder as a KORVO installation: " + pathText(root) + "\n");
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(readFile(output), "");
}

TEST_F(UninstallProgram, TheLogNeitherFollowsALinkNorCutsAFile) {
    // A failure to report: a folder that is no installation.
    fs::remove(root / "game/korvo.verified");
    fs::remove(root / korvo::setup::kCreatedRootRecord);
    const std::string line = "Cannot identify this folder as a KORVO installation: " + pathText(root) + "\n";
    const fs::path document = home / "letter.txt";
    const struct {
        const char* what;
        fs::path log;
        std::string letter;  // the document afterwards
    } kCases[] = {
        {"a link to the player's document", work / "linked.log", "Dear reader"},
        {"the player's document", document, "Dear reader" + line},
    };
    // The link is refused as a log, so the document behind it keeps its text. Named directly, the
    // document gets the line added at its end: "Dear reader" followed by the message.
    fs::create_symlink(document, work / "linked.log");
    for (const auto& c : kCases) {
        // Written afresh for each case, so that one run's line cannot show up in the next
        // comparison.
        writeFile(document, "Dear reader");
        EXPECT_EQ(run(staged, {pathText(root), "keep", "0", "0", "", pathText(c.log)}), 1) << c.what;
        EXPECT_EQ(readFile(document), c.letter) << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(work / "linked.log"));
    EXPECT_EQ(readFile(output), "");
}

TEST_F(UninstallProgram, AFailedSetupsFolderIsRemoved) {
    // What a setup that refused the disc leaves: its own record and files, no game folder.
    fs::remove_all(root / "game");
    writeTree(root, {{"builder/app/CMakeLists.txt", "project"}, {"logs/setup.log", "log"}, {"setup.lock", ""},
                     {"install.json", "{\"version\": 1, \"save_mode\": \"portable\"}"}});
    fs::create_directories(root / "user-data");
    // With the game folder gone, the files a setup leaves are enough to identify the root. The log
    // text is read only if the check fails.
    EXPECT_EQ(run(staged, arguments("0", "0")), 0) << readFile(log);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(UninstallProgram, RunOtherwiseItRemovesTheInstallationAndNothingElse) {
    // Through a link, or with the log beside a copy that is not the launcher's staged one.
    const fs::path link = temp / "bin/korvo-uninstall";
    fs::create_directories(link.parent_path());
    fs::create_symlink(staged, link);
    const fs::path plain = temp / "tools/korvo-uninstall";
    fs::create_directories(plain.parent_path());
    fs::copy_file(KORVO_UNINSTALL, plain);
    const struct {
        fs::path program;
        fs::path log;
    } kCases[] = {
        {link, temp / "bin/uninstall.log"},
        {plain, temp / "tools/uninstall.log"},
        {KORVO_UNINSTALL, temp / "logs/uninstall.log"},
        {KORVO_UNINSTALL, log},  // the launcher's working folder, but not the copy that runs
    };
    // Each run removes the installation, so it is claimed and built again for the next one.
    for (const auto& c : kCases) {
        std::string error;
        ASSERT_TRUE(korvo::setup::claimInstallationRoot(root, {}, error)) << error;
        makeInstalled(root);
        fs::create_directories(c.log.parent_path());
        // Taken after the log's folder exists and before the run. Equality afterwards shows that
        // no log stays behind and that nothing beside it was deleted, including the link in the
        // first case.
        const FileTree before = fileTree(c.log.parent_path());
        EXPECT_EQ(run(c.program, {pathText(root), "keep", "0", "0", "", pathText(c.log)}), 0) << c.program;
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(fileTree(c.log.parent_path()), before) << c.program;
        EXPECT_TRUE(fs::exists(staged));
    }
    EXPECT_TRUE(fs::exists(KORVO_UNINSTALL));
}

TEST_F(UninstallProgram, AnEndedLauncherIsNoWaitAndTheDemoReleaseCarriesTheHelper) {
    const pid_t ended = start({"/bin/true"});
    // stop() reaps the process, so its number no longer belongs to a child, not even a zombie.
    stop(ended);
    EXPECT_EQ(run(staged, arguments(std::to_string(ended), "0")), 0);
    EXPECT_FALSE(fs::exists(root));

    const fs::path release = temp / "release";
    const pid_t maker = start({KORVO_MAKE_DEMO, "release", release.string()});
    // The release must be complete before its files are compared, and the helper in it must match
    // the built program byte for byte.
    ASSERT_EQ(exitStatus(maker), 0);
    EXPECT_EQ(readFile(release / "usr/bin/korvo-uninstall"), readFile(KORVO_UNINSTALL));
}

}  // namespace
