// Removals through an opened folder: a link is removed itself or stops the removal, and is
// never followed out of the folder; another filesystem mounted below it is never entered.
#include "setup/tree_removal.h"
#include "tests/setup/bind_mount.h"
#include "tests/setup/file_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace fs = std::filesystem;
using namespace korvo::setup::detail;
using namespace korvo::test;

namespace {

// Each round rebuilds base and outside, lets the case arrange its link or folder, opens base and
// hands only the descriptor and a relative path to the removal. Two snapshots then settle it: base
// must match the tree in the table, and outside must be what it was before the call.
TEST(TreeRemoval, NeverReachesOutsideTheOpenedFolder) {
    TempDir temp;
    const fs::path base = temp / "base";
    const fs::path outside = temp / "outside";
    using Removal = std::function<bool(int, const fs::path&, std::error_code&)>;
    // No case here meets a mount point: one named would be a fault.
    const Removal removeTree = [](int fd, const fs::path& relative, std::error_code& ec) {
        fs::path mountPoint;
        return removeTreeAt(fd, relative, mountPoint, ec) && mountPoint.empty();
    };
    const Removal removeFile = [](int fd, const fs::path& relative, std::error_code& ec) {
        fs::path mountPoint;
        return removeFileAt(fd, relative, mountPoint, ec) && mountPoint.empty();
    };
    const Removal removeEmptyFolder = [](int fd, const fs::path& relative, std::error_code& ec) {
        return removeEmptyFolderAt(fd, relative, ec);
    };
    // The folder as it was opened, renamed away and another put in its place: only the opened
    // one goes.
    korvo::base::OpenFile opened;
    // Reads opened.fd() when it is called, not when it is made, so a case using it has to run
    // openCache in its arrange step first. The extra descriptor tells the removal which folder is
    // meant, whatever now carries the name.
    const Removal removeOpenedFolder = [&](int fd, const fs::path& relative, std::error_code& ec) {
        return removeEmptyFolderAt(fd, relative, ec, opened.fd());
    };
    // Returns nothing because ASSERT_TRUE needs a void function. A failure there leaves only this
    // lambda; the round would go on with a folder that was not opened.
    const auto openCache = [&] {
        fs::create_directories(base / "cache");
        std::error_code ec;
        ASSERT_TRUE(openRemovalFolder(base / "cache", opened, ec)) << ec.message();
    };
    // The flag removed is the value the call returns, not proof that something went. "a folder
    // with files" expects true and still finds cache/x in place, since a folder that is not empty
    // is no error for that removal. In the trees a link shows as the text "->", and a name ending
    // in a slash is an empty folder.
    const struct {
        const char* what;
        FileTree tree;  // in base
        std::function<void()> arrange;
        Removal removal;
        fs::path relative;
        bool removed;
        FileTree left;  // in base
    } kCases[] = {
        {"a tree with a link inside", {{"build/a/x", "x"}, {"keep", "k"}},
         [&] { fs::create_directory_symlink(outside, base / "build/a/out"); }, removeTree, "build", true,
         {{"keep", "k"}}},
        {"a link as the entry", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "build"); },
         removeTree, "build", true, {{"keep", "k"}}},
        {"a link on the way", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "game"); },
         removeTree, "game/notes.txt", false, {{"game", "->"}, {"keep", "k"}}},
        {"a missing entry", {{"keep", "k"}}, [] {}, removeTree, "gone/x", true, {{"keep", "k"}}},
        {"out through \"..\"", {{"keep", "k"}}, [] {}, removeTree, "../outside/notes.txt", false, {{"keep", "k"}}},
        {"a file", {{"setup.lock", ""}, {"keep", "k"}}, [] {}, removeFile, "setup.lock", true, {{"keep", "k"}}},
        {"a folder where a file was", {{"setup.lock/x", "x"}}, [] {}, removeFile, "setup.lock", false,
         {{"setup.lock/x", "x"}}},
        {"an empty folder", {{"keep", "k"}}, [&] { fs::create_directories(base / "cache"); }, removeEmptyFolder,
         "cache", true, {{"keep", "k"}}},
        {"a folder with files", {{"cache/x", "x"}}, [] {}, removeEmptyFolder, "cache", true, {{"cache/x", "x"}}},
        {"a file where a folder was", {{"cache", "mine"}}, [] {}, removeEmptyFolder, "cache", true,
         {{"cache", "mine"}}},
        {"a link where a folder was", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "cache"); },
         removeEmptyFolder, "cache", true, {{"cache", "->"}, {"keep", "k"}}},
        {"a link on the way to an empty folder", {{"keep", "k"}},
         [&] {
             // Made in the arrange step, so the snapshot of outside already contains it. Following
             // the link would remove this empty folder and the comparison would show it missing.
             fs::create_directories(outside / "empty");
             fs::create_directory_symlink(outside, base / "game");
         },
         removeEmptyFolder, "game/empty", true, {{"game", "->"}, {"keep", "k"}}},
        {"the opened folder", {{"keep", "k"}}, openCache, removeOpenedFolder, "cache", true, {{"keep", "k"}}},
        {"another folder in the opened one's place", {{"keep", "k"}},
         [&] {
             // The order matters: the descriptor is taken while the first folder has the name,
             // then that folder moves out of base and a new one takes the name. The call returns
             // true, yet the new cache stays, because it is not the folder behind the descriptor.
             openCache();
             fs::rename(base / "cache", outside / "opened");
             fs::create_directories(base / "cache");
         },
         removeOpenedFolder, "cache", true, {{"cache/", ""}, {"keep", "k"}}},
    };
    for (const auto& c : kCases) {
        // The cases share both paths, so links and folders of the round before have to go first.
        // remove_all deletes a link it meets and does not descend through it.
        fs::remove_all(base);
        fs::remove_all(outside);
        fs::create_directories(base);
        writeTree(base, c.tree);
        writeTree(outside, {{"notes.txt", "mine"}});
        c.arrange();
        // Taken after arrange, because some cases put folders of their own into outside.
        const FileTree outsideBefore = fileTree(outside);
        korvo::base::OpenFile folder;
        std::error_code ec;
        // Opened anew in each round: base was deleted and made again, and a descriptor from an
        // earlier round would still refer to the deleted folder.
        ASSERT_TRUE(openRemovalFolder(base, folder, ec)) << ec.message();
        EXPECT_EQ(c.removal(folder.fd(), c.relative, ec), c.removed) << c.what << ": " << ec.message();
        EXPECT_EQ(fileTree(base), c.left) << c.what;
        EXPECT_EQ(fileTree(outside), outsideBefore) << c.what;
    }

    // The opened folder itself is never a link.
    fs::create_directory_symlink(base, temp / "link");
    korvo::base::OpenFile folder;
    std::error_code ec;
    // By default a link as the last part of the path is refused, with the error that POSIX calls
    // ELOOP. The final argument of the second call lifts that, for a caller that means to go
    // through the link.
    EXPECT_FALSE(openRemovalFolder(temp / "link", folder, ec));
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(openRemovalFolder(temp / "link", folder, ec, true)) << ec.message();
}

// Bind mounts stand in for a second drive. Meeting one is not a failed call: every case here
// expects true, and the mount point handed back tells the caller what was left. The drive is
// compared twice, through base and at its source.
TEST(TreeRemoval, NeverEntersAnotherFilesystemMountedBelow) {
    TempDir temp;
    const fs::path base = temp / "base";
    const fs::path drive = temp / "drive";
    using Removal = std::function<bool(int, const fs::path&, fs::path&, std::error_code&)>;
    // Gives the empty-folder removal the same signature as the other two. It has no mount point to
    // report, so the stale value set before the call is cleared here and compares equal to the
    // empty path in the table.
    const Removal removeEmptyFolder = [](int fd, const fs::path& relative, fs::path& mountPoint, std::error_code& ec) {
        mountPoint.clear();  // it names none
        return removeEmptyFolderAt(fd, relative, ec);
    };
    const FileTree kDrive = {{"mine.txt", "mine"}, {"photos/a.jpg", "a"}};
    // "below the entry" shows that a mount does not end the work: build/a/x and build/z both go,
    // while build/sub stays with the two files of the drive, and with it build, which is no longer
    // empty.
    const struct {
        const char* what;
        FileTree tree;     // in base
        fs::path mountAt;  // in base; the drive is a folder, or one file where the name is a file
        Removal removal;
        fs::path relative;
        fs::path mountPoint;  // named by the removal
        FileTree left;        // in base, the drive still mounted
    } kCases[] = {
        {"the entry", {{"cache/x", "x"}, {"keep", "k"}}, "cache", removeTreeAt, "cache", "cache",
         {{"cache/mine.txt", "mine"}, {"cache/photos/a.jpg", "a"}, {"keep", "k"}}},
        {"below the entry", {{"build/a/x", "x"}, {"build/sub/", ""}, {"build/z", "z"}}, "build/sub", removeTreeAt,
         "build", "build/sub", {{"build/sub/mine.txt", "mine"}, {"build/sub/photos/a.jpg", "a"}}},
        {"on the way to the entry", {{"game/sub/", ""}}, "game/sub", removeTreeAt, "game/sub/photos", "game/sub",
         {{"game/sub/mine.txt", "mine"}, {"game/sub/photos/a.jpg", "a"}}},
        {"on the way to a file", {{"game/sub/", ""}}, "game/sub", removeFileAt, "game/sub/mine.txt", "game/sub",
         {{"game/sub/mine.txt", "mine"}, {"game/sub/photos/a.jpg", "a"}}},
        {"a file mounted over the file", {{"install.json", "record"}}, "install.json", removeFileAt, "install.json",
         "install.json", {{"install.json", "mine"}}},
        {"a folder removed only if empty", {{"cache/", ""}}, "cache", removeEmptyFolder, "cache", "",
         {{"cache/mine.txt", "mine"}, {"cache/photos/a.jpg", "a"}}},
        {"on the way to a folder removed only if empty", {{"game/sub/", ""}}, "game/sub", removeEmptyFolder,
         "game/sub/photos", "", {{"game/sub/mine.txt", "mine"}, {"game/sub/photos/a.jpg", "a"}}},
    };
    for (const auto& c : kCases) {
        fs::remove_all(base);
        fs::remove_all(drive);
        // Written by hand so that a name ending in a slash, such as "build/sub/", becomes an empty
        // folder that can serve as a mount point.
        for (const auto& [path, text] : c.tree) {
            if (path.back() == '/')
                fs::create_directories(base / path);
            else
                writeFile(base / path, text);
        }
        // Asked before mounting, while the name still shows what the tree put there. A file can be
        // covered only by a file, so install.json gets drive/mine.txt and afterwards reads "mine"
        // instead of "record".
        const bool file = fs::is_regular_file(base / c.mountAt);
        writeTree(drive, kDrive);
        const fs::path source = file ? drive / "mine.txt" : drive;
        const FileTree driveBefore = fileTree(drive);
        // Belongs to one round. The mounts have to be gone before the next remove_all(base), which
        // would otherwise delete through them into the drive.
        BindMounts mounts;
        // An error for which mountRefusal has a text means that this machine does not permit the
        // mount, so the whole test is skipped, later cases included. Another error is a real
        // failure.
        if (const int error = mounts.bind(source, base / c.mountAt); error != 0) {
            if (const std::string refusal = mountRefusal(error); !refusal.empty()) GTEST_SKIP() << refusal;
            FAIL() << c.what << ": mount: " << std::strerror(error);
        }
        korvo::base::OpenFile folder;
        std::error_code ec;
        ASSERT_TRUE(openRemovalFolder(base, folder, ec)) << ec.message();
        // Starts with a wrong value, so a removal that forgets to set its result is noticed.
        fs::path mountPoint = "stale";
        EXPECT_TRUE(c.removal(folder.fd(), c.relative, mountPoint, ec)) << c.what << ": " << ec.message();
        EXPECT_EQ(mountPoint.string(), c.mountPoint.string()) << c.what;
        EXPECT_EQ(fileTree(base), c.left) << c.what;
        EXPECT_EQ(fileTree(drive), driveBefore) << c.what;
    }
}

}  // namespace
