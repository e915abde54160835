/*
 * Exercises synchronizeFolder, which makes a destination tree match a source by copying or moving,
 * and the comparison of file contents. Most tests build a tree, synchronize it and compare both
 * sides with the diff program. Needless rewrites are caught by setting the destination's times far
 * back before a second run. Progress calls are gathered in Calls, which can also cancel the work.
 * The remaining tests provoke obstacles such as read-only leftovers, a second file system or a
 * full disk, and check the message or the state that is left.
 */
#include "engine/folder_sync.h"
#include "setup/paths.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::runUnprivileged;
using korvo::test::TempDir;
using korvo::test::writeFile;

namespace {

// Files, a big one, read-only ones, links to a file and a folder, a dangling link and empty
// folders.
void makeTree(const fs::path& root) {
    writeFile(root / "top.txt", "top");
    // Counting numbers joined to just over 300 KiB. The text does not repeat in a short pattern,
    // so a piece copied to the wrong place would show as a difference.
    std::string big;
    for (int i = 0; big.size() < 300 * 1024; ++i) big += std::to_string(i) + ",";
    writeFile(root / "sub/deep/big.bin", big);
    writeFile(root / "sub/readonly.txt", "read only");
    writeFile(root / "sub/deep/readonly.txt", "read only too");
    fs::permissions(root / "sub/readonly.txt", fs::perms(0444));
    fs::permissions(root / "sub/deep/readonly.txt", fs::perms(0444));
    fs::create_directories(root / "empty/inner");
    // The targets are relative, so a link copied as it stands points into the tree that holds the
    // copy.
    fs::create_symlink("sub/readonly.txt", root / "link");
    fs::create_symlink("sub", root / "folder-link");
    fs::create_symlink("nowhere", root / "dangling");
}

// diff ends with 0 only if it finds no difference. Links are compared by their target, so the
// dangling one is no error. Permissions and times are not compared, and tests that care about them
// check them separately. The paths stand in single quotes and must not contain one.
bool sameTrees(const fs::path& a, const fs::path& b) {
    const std::string command = "diff -r --no-dereference '" + pathText(a) + "' '" + pathText(b) + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Every regular file's modification time set far back, so any rewrite shows.
std::map<fs::path, fs::file_time_type> ageFiles(const fs::path& root) {
    std::map<fs::path, fs::file_time_type> times;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    // The iterator does not enter linked folders, so a file below "folder-link" is met once. The
    // link check is needed because is_regular_file follows links and would accept "link" as well.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) {
            fs::last_write_time(entry.path(), old);
            times[entry.path()] = old;
        }
    return times;
}

// Collects the (done, total) pairs of the progress calls. The mutex allows the callback to run on
// more than one thread.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    // The callback keeps a pointer to this object, which must outlive the synchronization. With
    // stopAfter 20 the first 19 calls return true, and the 20th and later ones return false, which
    // cancels. A negative value never stops.
    SyncProgress record(int stopAfter = -1) {
        return [this, stopAfter](std::size_t done, std::size_t total) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(done, total);
            return stopAfter < 0 || static_cast<int>(seen.size()) < stopAfter;
        };
    }
};

}  // namespace

TEST(SynchronizeFolder, CopyMirrorsAndSecondSyncChangesNothing) {
    TempDir dir;
    const fs::path source = dir / "source", destination = dir / "destination";
    makeTree(source);
    std::string error;
    ASSERT_TRUE(synchronizeFolder(source, destination, error, SyncMode::copy, {}, {})) << error;
    EXPECT_TRUE(sameTrees(source, destination));
    EXPECT_TRUE(fs::exists(source / "top.txt"));
    // Two of the sources are 0444, yet each copy must be writable by its owner, so that a later
    // synchronization can write to it.
    for (const char* file : {"top.txt", "sub/readonly.txt", "sub/deep/readonly.txt", "sub/deep/big.bin"})
        EXPECT_NE(fs::status(destination / file).permissions() & fs::perms::owner_write, fs::perms::none) << file;
    EXPECT_TRUE(fs::is_symlink(destination / "folder-link"));
    EXPECT_EQ(fs::read_symlink(destination / "link"), "sub/readonly.txt");
    EXPECT_TRUE(fs::is_directory(destination / "empty/inner"));

    // The destination is now a year older than the source, and still nothing may be rewritten:
    // equal contents have to count, not equal times.
    const auto times = ageFiles(destination);
    Calls calls;
    ASSERT_TRUE(synchronizeFolder(source, destination, error, SyncMode::copy, calls.record(), {})) << error;
    for (const auto& [file, time] : times) EXPECT_EQ(fs::last_write_time(file), time) << file;
    // Four files and three links, all of them done at the end.
    ASSERT_FALSE(calls.seen.empty());
    // The first report is 0 of 0, so a callback that divides by the total has to expect zero.
    EXPECT_EQ(calls.seen.front(), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(calls.seen.back(), std::make_pair(std::size_t{7}, std::size_t{7}));
}

TEST(SynchronizeFolder, UpdatesInPlace) {
    TempDir dir;
    const fs::path source = dir / "source", destination = dir / "destination";
    makeTree(source);
    std::string error;
    ASSERT_TRUE(synchronizeFolder(source, destination, error, SyncMode::copy, {}, {})) << error;
    const auto times = ageFiles(destination);

    // One byte changed at the same size; a folder and a link gone; a file turned into a
    // folder; a link retargeted; a new empty folder.
    std::string big = readFile(source / "sub/deep/big.bin");
    // Flips one bit and keeps the size, so only reading the contents can reveal the change.
    big[1000] ^= 1;
    writeFile(source / "sub/deep/big.bin", big);
    fs::remove_all(source / "empty");
    fs::remove(source / "dangling");
    // The file has to go first, since a folder cannot be made where a file of that name exists.
    fs::remove(source / "top.txt");
    writeFile(source / "top.txt/now-a-folder.txt", "x");
    fs::remove(source / "link");
    fs::create_symlink("top.txt", source / "link");
    fs::create_directories(source / "new/empty");
    ASSERT_TRUE(synchronizeFolder(source, destination, error, SyncMode::copy, {}, {})) << error;
    EXPECT_TRUE(sameTrees(source, destination));
    EXPECT_FALSE(fs::exists(destination / "empty"));
    // A plain exists() follows links and says false for a dangling one even if it is still there;
    // symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "dangling")));
    EXPECT_NE(fs::last_write_time(destination / "sub/deep/big.bin"), times.at(destination / "sub/deep/big.bin"));
    // A file that did not change keeps its old time, which shows that the tree was updated and not
    // copied afresh.
    EXPECT_EQ(fs::last_write_time(destination / "sub/readonly.txt"), times.at(destination / "sub/readonly.txt"));
}

TEST(SynchronizeFolder, AReadOnlyFileLeftByACutShortCopyIsReplaced) {
    // A copy takes the source's mode before its bytes: one that was killed half-way leaves a
    // read-only, partly written file behind, which the next call must still bring up to date.
    TempDir dir;
    writeFile(dir / "release/tools/clang", "the whole compiler");
    writeFile(dir / "builder/tools/clang", "the whole");
    for (const char* file : {"release/tools/clang", "builder/tools/clang"})
        fs::permissions(dir / file, fs::perms(0555));
    // Root may write to a read-only file whatever its mode, so only an unprivileged user meets the
    // obstacle.
    const std::optional<bool> synced = runUnprivileged(dir.path, [](const fs::path& root) {
        std::string error;
        const bool done =
            synchronizeFolder(root / "release/tools", root / "builder/tools", error, SyncMode::copy, {}, {});
        if (!done) std::fprintf(stderr, "%s\n", error.c_str());
        return done;
    });
    if (!synced) GTEST_SKIP() << "cannot hand the tree to an unprivileged user";
    EXPECT_TRUE(*synced);
    EXPECT_EQ(readFile(dir / "builder/tools/clang"), "the whole compiler");
    // The source's 0555 with the owner's write bit added.
    EXPECT_EQ(fs::status(dir / "builder/tools/clang").permissions(), fs::perms(0755));
}

TEST(SynchronizeFolder, MoveRenamesOrUpdates) {
    TempDir dir;
    makeTree(dir / "staging");
    // The reference for later comparison is made by copying, because the move below takes the
    // staging folder away.
    fs::create_directories(dir / "expected");
    std::string error;
    ASSERT_TRUE(synchronizeFolder(dir / "staging", dir / "expected/tree", error, SyncMode::copy, {}, {})) << error;

    // A missing destination: one rename, its parents made.
    Calls calls;
    ASSERT_TRUE(synchronizeFolder(dir / "staging", dir / "out/published", error, SyncMode::move, calls.record(), {}))
        << error;
    EXPECT_FALSE(fs::exists(dir / "staging"));
    EXPECT_TRUE(fs::is_symlink(dir / "out/published/link"));
    // Renamed, not copied: the read-only files kept their permissions.
    EXPECT_EQ(fs::status(dir / "out/published/sub/readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    // A rename counts as one step however many files the tree holds.
    EXPECT_EQ(calls.seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 1}}));

    // An existing destination is brought up to date; obsolete files and empty folders go.
    makeTree(dir / "staging");
    // The two old files have no counterpart in the new staging tree and must disappear, the first
    // together with its folders.
    writeFile(dir / "out/published/obsolete/in/folder.txt", "old");
    writeFile(dir / "out/published/sub/stale.txt", "old");
    ASSERT_TRUE(synchronizeFolder(dir / "staging", dir / "out/published", error, SyncMode::move, {}, {})) << error;
    EXPECT_TRUE(sameTrees(dir / "expected/tree", dir / "out/published"));
    EXPECT_FALSE(fs::exists(dir / "out/published/obsolete"));
}

TEST(SynchronizeFolder, MoveAcrossFileSystemsCopies) {
    TempDir dir;
    // A rename works only within one file system, so the test needs two with different device
    // numbers and is skipped otherwise.
    struct stat here {}, shm {};
    if (::stat(dir.path.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string pattern = "/dev/shm/korvo-sync-XXXXXX";
    // mkdtemp writes the generated name over the X characters of the string itself, so `pattern`
    // is the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path other = pattern;
    writeFile(other / "staging/a/b.txt", "b");
    std::string error;
    // The results are stored and the outside folder is removed before any assertion: a failed
    // ASSERT leaves the test at once and would leave that folder behind.
    const bool synced = synchronizeFolder(other / "staging", dir / "published", error, SyncMode::move, {}, {});
    const bool sourceKept = fs::exists(other / "staging/a/b.txt");
    fs::remove_all(other);
    ASSERT_TRUE(synced) << error;
    // A move that had to copy leaves its source in place, so a caller cannot count on it being
    // gone.
    EXPECT_TRUE(sourceKept);
    EXPECT_EQ(readFile(dir / "published/a/b.txt"), "b");
}

TEST(SynchronizeFolder, ExcludedPathIsNeitherCopiedNorKept) {
    TempDir dir;
    writeFile(dir / "release/app/CMakeLists.txt", "project");
    writeFile(dir / "release/app/korvo-data/game/big.iso", "player data");
    // The excluded folder counts as missing from the source, so what an earlier run left in the
    // destination is removed like any obsolete file.
    writeFile(dir / "builder/app/korvo-data/left-from-earlier.txt", "old");
    std::string error;
    // Spelled with a trailing separator and a "." on purpose.
    ASSERT_TRUE(synchronizeFolder(dir / "release/app", dir / "builder/app", error, SyncMode::copy, {},
                                  dir.path / "release/./app/korvo-data/"))
        << error;
    EXPECT_EQ(readFile(dir / "builder/app/CMakeLists.txt"), "project");
    EXPECT_FALSE(fs::exists(dir / "builder/app/korvo-data"));
    EXPECT_TRUE(fs::exists(dir / "release/app/korvo-data/game/big.iso"));
}

TEST(SynchronizeFolder, RefusalsAndCancel) {
    TempDir dir;
    writeFile(dir / "source/file.txt", "x");
    fs::create_symlink("source", dir / "alias");
    std::string error;
    EXPECT_FALSE(synchronizeFolder(dir / "missing", dir / "destination", error, SyncMode::copy, {}, {}));
    EXPECT_EQ(error, "source folder is missing: " + pathText(dir / "missing"));
    // A file given as the source gets the same answer as a missing folder.
    EXPECT_FALSE(synchronizeFolder(dir / "source/file.txt", dir / "destination", error, SyncMode::copy, {}, {}));
    EXPECT_EQ(error, "source folder is missing: " + pathText(dir / "source/file.txt"));
    // The two paths differ as text but lead to the same folder, so the check has to resolve links
    // before it compares.
    EXPECT_FALSE(synchronizeFolder(dir / "source", dir / "alias", error, SyncMode::move, {}, {}));
    EXPECT_EQ(error, "cannot synchronize a folder with itself");
    EXPECT_TRUE(fs::exists(dir / "source/file.txt"));

    // Enough files that a stop at the 20th progress call falls in the middle of the work.
    for (int i = 0; i < 200; ++i) writeFile(dir / "many" / (std::to_string(i) + ".txt"), std::to_string(i));
    Calls calls;
    EXPECT_FALSE(synchronizeFolder(dir / "many", dir / "copy", error, SyncMode::copy, calls.record(20), {}));
    EXPECT_EQ(error, "cancelled");
    std::size_t copied = 0;
    for (const auto& entry : fs::directory_iterator(dir / "copy")) copied += entry.is_regular_file();
    EXPECT_LT(copied, 200u);
    // The next call continues the work.
    ASSERT_TRUE(synchronizeFolder(dir / "many", dir / "copy", error, SyncMode::copy, {}, {})) << error;
    EXPECT_TRUE(sameTrees(dir / "many", dir / "copy"));
}

TEST(SynchronizeFolder, ACopyCutShortByAFullDiskSaysSo) {
    TempDir dir;
    writeFile(dir / "source/big", std::string(1 << 20, 'x'));
    std::string error;
    bool synchronized;
    {
        // 1048576 bytes against a limit of 262144, so the copy breaks off after it has begun.
        const korvo::test::FileSizeLimit limit(256 * 1024);
        synchronized = synchronizeFolder(dir / "source", dir / "copy", error, SyncMode::copy, {}, {});
    }
    EXPECT_FALSE(synchronized);
    // rfind from position 0 tests for a prefix. Only the start and the end of the message are
    // fixed; what lies between is left open.
    EXPECT_EQ(error.rfind("filesystem error: cannot copy file: ", 0), 0u) << error;
    const std::string hint = " (disk full?)";
    // Guards the subtraction below: with a shorter message the unsigned difference would wrap
    // round and substr would throw.
    ASSERT_GE(error.size(), hint.size()) << error;
    EXPECT_EQ(error.substr(error.size() - hint.size()), hint) << error;
}

TEST(SameFileContents, Cases) {
    TempDir dir;
    writeFile(dir / "a", std::string(200000, 'a'));
    writeFile(dir / "b", std::string(200000, 'a'));
    // Equal to "a" in its first 200000 bytes, so only the one byte at the end sets it apart.
    writeFile(dir / "longer", std::string(200001, 'a'));
    writeFile(dir / "empty", "");
    writeFile(dir / "empty2", "");
    EXPECT_TRUE(sameFileContents(dir / "a", dir / "b"));
    EXPECT_FALSE(sameFileContents(dir / "a", dir / "longer"));
    EXPECT_TRUE(sameFileContents(dir / "empty", dir / "empty2"));
    // A file that cannot be read is not equal to an empty one, although neither yields a byte.
    EXPECT_FALSE(sameFileContents(dir / "missing", dir / "empty"));
}
