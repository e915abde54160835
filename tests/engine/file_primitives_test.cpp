/*
 * Covers the small file operations and the two folder locks that the setup builds on. Failures are
 * brought about for real, by a file size limit, an overlong name or a folder where a file belongs,
 * and the tests check both the message and that no temporary file stays. What has to be seen from
 * another process runs in a child that answers by exit status or text. The lock tests depend on
 * their order: acquire, refusal, release, then acquire again.
 */
#include "engine/file_primitives.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::TempDir;

TEST(UniqueId, CountsWithinTheProcess) {
    // A fresh process numbers its first id 1.
    const pid_t child = ::fork();
    // fork copies the parent's memory, so this check comes before the loop that makes a thousand
    // ids here. The child leaves through _exit and thus never returns into the test runner.
    if (child == 0) {
        const std::string id = makeUniqueId();
        ::_exit(id.size() > 2 && id.substr(id.size() - 2) == "-1" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(makeUniqueId());
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(Sha256File, DigestsAndFailures) {
    TempDir dir;
    std::string error;
    korvo::test::writeFile(dir / "empty", "");
    // An empty file has a digest like any other, which leaves the empty string free to mean
    // failure, as for the missing file below.
    EXPECT_EQ(sha256File(dir / "empty", error), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    korvo::test::writeFile(dir / "abc", "abc");
    EXPECT_EQ(sha256File(dir / "abc", error), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read piece, not a multiple of it.
    korvo::test::writeFile(dir / "big", std::string(65536 * 3 + 17, 'a'));
    // Shows that reading several pieces, 196625 bytes in all, ends in a full digest: 32 bytes
    // written as 64 hex digits. Exact values are pinned by the two cases above.
    EXPECT_EQ(sha256File(dir / "big", error).size(), 64u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(sha256File(dir / "missing", error), "");
    EXPECT_EQ(error, "cannot read " + pathText(dir / "missing"));
}

TEST(WriteFileAtomically, CreatesFoldersAndLeavesNoTemporary) {
    TempDir dir;
    std::string error;
    // The folders a/b do not exist yet, so the first call has to make them; the second replaces a
    // file that is already there.
    ASSERT_TRUE(writeFileAtomically(dir / "a/b/ready.record", "old\n", error)) << error;
    ASSERT_TRUE(writeFileAtomically(dir / "a/b/ready.record", "new\n", error)) << error;
    EXPECT_EQ(korvo::test::readFile(dir / "a/b/ready.record"), "new\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1);

    // A folder with contents cannot be replaced by a file. Afterwards the parent holds just "a"
    // and "folder", so the failed attempt cleaned up its temporary file.
    fs::create_directories(dir / "folder/x");
    EXPECT_FALSE(writeFileAtomically(dir / "folder", "text", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomically, AFailedWriteSaysWhy) {
    TempDir dir;
    // The first case writes 1048576 bytes against a limit of 65536 and so fails part of the way
    // through. In the second the name of 250 characters would itself fit the usual 255, but the
    // temporary name made from it is longer and does not.
    const struct {
        const char* name;
        std::string fileName;
        std::size_t bytes;
        std::string error;
    } cases[] = {
        {"no room left", "ready.record", 1 << 20, "writing generation metadata failed (disk full?)"},
        {"temporary name too long", std::string(250, 'n'), 10, "writing generation metadata failed (File name too long)"},
    };
    for (const auto& c : cases) {
        std::string error;
        bool written;
        {
            // The limit lasts for this block only, so the checks after it run without it.
            const korvo::test::FileSizeLimit limit(64 * 1024);
            written = writeFileAtomically(dir / c.fileName, std::string(c.bytes, 'x'), error);
        }
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(fs::is_empty(dir.path)) << c.name;
    }
}

TEST(ReadFirstLine, Cases) {
    TempDir dir;
    korvo::test::writeFile(dir / "a", "first\r\nsecond\n");
    korvo::test::writeFile(dir / "b", "no line end");
    // Only the line feed is cut off; a carriage return stays in the result, and the caller has to
    // deal with it.
    EXPECT_EQ(readFirstLine(dir / "a"), "first\r");
    EXPECT_EQ(readFirstLine(dir / "b"), "no line end");
    EXPECT_EQ(readFirstLine(dir / "missing"), "");
    // BUILD_ID is read at every start: what is no regular file reads as empty, at once.
    for (const auto kind : korvo::test::kNotAFile) {
        ASSERT_TRUE(korvo::test::makeNotAFile(kind, dir / "BUILD_ID")) << korvo::test::notAFileName(kind);
        // The brackets tell an empty line from a child that gave no answer at all.
        EXPECT_EQ(korvo::test::answerInChild([&] { return "[" + readFirstLine(dir / "BUILD_ID") + "]"; }), "[]")
            << korvo::test::notAFileName(kind);
    }
}

TEST(SetupLock, ExcludesAnotherHolderInThisAndAnotherProcess) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(lockPlayerDataDirectory("", error), nullptr);
    EXPECT_EQ(error, "player data directory is empty");

    // The folder is missing at this point: taking the lock creates it, together with setup.lock.
    auto held = lockPlayerDataDirectory(dir / "data", error);
    ASSERT_NE(held, nullptr) << error;
    // The holder's own process is refused too, so the lock cannot be taken twice in a nested way.
    EXPECT_EQ(lockPlayerDataDirectory(dir / "data", error), nullptr);
    EXPECT_EQ(error, "another setup is using this data directory");

    // Another process fails at once, with the same message.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    // The child inherits a copy of `held`. Leaving through _exit runs no destructors, so that copy
    // is not torn down here.
    if (child == 0) {
        std::string childError;
        auto lock = lockPlayerDataDirectory(dir / "data", childError);
        const std::string answer = lock ? "locked" : childError;
        (void)!::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[256] = {};
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // A failed read gives -1, which is turned into an empty answer and not into a huge length.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              "another setup is using this data directory");

    held.reset();
    auto again = lockPlayerDataDirectory(dir / "data", error);
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(fs::exists(dir / "data/setup.lock"));
}

// The data folder's own lock, as a release run holds it: the InstallationLock of the game, the
// managers and the uninstall meets it and it meets theirs. It is handed to the run's programs
// like setup.lock, so a copy that one of them keeps holds the folder after the run let go.
TEST(InstallationFolderLock, ExcludesTheInstallationLockAndLastsWhileAProgramKeepsACopy) {
    TempDir dir;
    const fs::path folder = dir / "data";
    const std::string busy = "Another installation action is active; close the game or manager: " + pathText(folder);
    std::string error;
    // Unlike lockPlayerDataDirectory, this lock does not create a missing folder; it fails and
    // leaves nothing behind.
    EXPECT_EQ(lockInstallationFolder(folder, error), nullptr);
    EXPECT_EQ(error, "Cannot lock installation directory: " + pathText(folder));
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    {
        // The block ends this lock before the roles are swapped below.
        InstallationLock game;
        ASSERT_TRUE(game.acquire(folder, error)) << error;
        EXPECT_EQ(lockInstallationFolder(folder, error), nullptr);
        EXPECT_EQ(error, busy);
    }
    auto held = lockInstallationFolder(folder, error);
    ASSERT_NE(held, nullptr) << error;
    InstallationLock other;
    EXPECT_FALSE(other.acquire(folder, error));
    EXPECT_EQ(error, busy);

    // The copy a supervised program gets (process_run.cpp takes them the same way).
    int copy = -1;
    // The copy is taken inside the callback, while the list of held locks is at hand. If `held` is
    // not in it, `copy` stays -1 and the assertion below fails.
    withHeldSetupLocks([&](const std::vector<int>& locks) {
        if (std::find(locks.begin(), locks.end(), held->descriptor) != locks.end())
            copy = ::fcntl(held->descriptor, F_DUPFD_CLOEXEC, 0);
    });
    ASSERT_GE(copy, 0) << "not among the locks handed to the run's programs";
    held.reset();
    // `held` is gone, but the duplicate refers to the same open file, and that keeps the folder
    // locked until it is closed too.
    EXPECT_FALSE(other.acquire(folder, error));
    ::close(copy);
    EXPECT_TRUE(other.acquire(folder, error)) << error;
    // `other` holds the folder now, yet the list is empty: `held` left it on release, and an
    // InstallationLock is not handed to programs.
    withHeldSetupLocks([](const std::vector<int>& locks) { EXPECT_TRUE(locks.empty()); });
}
