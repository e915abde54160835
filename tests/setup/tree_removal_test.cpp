// Removals through an opened folder: a link is removed itself or stops the removal, and is
// never followed out of the folder.
#include "setup/tree_removal.h"
#include "tests/setup/file_tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace korvo::setup::detail;
using namespace korvo::test;

namespace {

TEST(TreeRemoval, NeverReachesOutsideTheOpenedFolder) {
    TempDir temp;
    const fs::path base = temp / "base";
    const fs::path outside = temp / "outside";
    using Removal = std::function<bool(int, const fs::path&, std::error_code&)>;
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
         [&] { fs::create_directory_symlink(outside, base / "build/a/out"); }, removeTreeAt, "build", true,
         {{"keep", "k"}}},
        {"a link as the entry", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "build"); },
         removeTreeAt, "build", true, {{"keep", "k"}}},
        {"a link on the way", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "game"); },
         removeTreeAt, "game/notes.txt", false, {{"game", "->"}, {"keep", "k"}}},
        {"a missing entry", {{"keep", "k"}}, [] {}, removeTreeAt, "gone/x", true, {{"keep", "k"}}},
        {"out through \"..\"", {{"keep", "k"}}, [] {}, removeTreeAt, "../outside/notes.txt", false, {{"keep", "k"}}},
        {"a file", {{"setup.lock", ""}, {"keep", "k"}}, [] {}, removeFileAt, "setup.lock", true, {{"keep", "k"}}},
        {"a folder where a file was", {{"setup.lock/x", "x"}}, [] {}, removeFileAt, "setup.lock", false,
         {{"setup.lock/x", "x"}}},
        {"an empty folder", {{"keep", "k"}}, [&] { fs::create_directories(base / "cache"); }, removeEmptyFolderAt,
         "cache", true, {{"keep", "k"}}},
        {"a folder with files", {{"cache/x", "x"}}, [] {}, removeEmptyFolderAt, "cache", true, {{"cache/x", "x"}}},
        {"a file where a folder was", {{"cache", "mine"}}, [] {}, removeEmptyFolderAt, "cache", true,
         {{"cache", "mine"}}},
        {"a link where a folder was", {{"keep", "k"}}, [&] { fs::create_directory_symlink(outside, base / "cache"); },
         removeEmptyFolderAt, "cache", true, {{"cache", "->"}, {"keep", "k"}}},
        {"a link on the way to an empty folder", {{"keep", "k"}},
         [&] {
             fs::create_directories(outside / "empty");
             fs::create_directory_symlink(outside, base / "game");
         },
         removeEmptyFolderAt, "game/empty", true, {{"game", "->"}, {"keep", "k"}}},
    };
    for (const auto& c : kCases) {
        fs::remove_all(base);
        fs::remove_all(outside);
        fs::create_directories(base);
        writeTree(base, c.tree);
        writeTree(outside, {{"notes.txt", "mine"}});
        c.arrange();
        const FileTree outsideBefore = fileTree(outside);
        korvo::base::OpenFile folder;
        std::error_code ec;
        ASSERT_TRUE(openRemovalFolder(base, folder, ec)) << ec.message();
        EXPECT_EQ(c.removal(folder.fd(), c.relative, ec), c.removed) << c.what << ": " << ec.message();
        EXPECT_EQ(fileTree(base), c.left) << c.what;
        EXPECT_EQ(fileTree(outside), outsideBefore) << c.what;
    }

    // The opened folder itself is never a link.
    fs::create_directory_symlink(base, temp / "link");
    korvo::base::OpenFile folder;
    std::error_code ec;
    EXPECT_FALSE(openRemovalFolder(temp / "link", folder, ec));
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(openRemovalFolder(temp / "link", folder, ec, true)) << ec.message();
}

}  // namespace
