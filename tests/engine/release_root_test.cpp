/*
 * Checks how a project root becomes something a setup can build from: choosing folders, finding
 * the root, picking its tools, copying a release to a writable builder folder and placing the
 * launcher beside the data. The tests make their trees in a TempDir, call the functions and
 * compare results with exact paths and error texts, so rewording a message breaks them.
 * writeDemoRelease supplies a complete release for the later tests, one of which compiles and runs
 * a program with its tools. Within a test the steps depend on their order, because files, the
 * ToolSet and the error string carry over from call to call.
 */
#include "engine/builder_copy.h"
#include "engine/file_primitives.h"
#include "engine/launcher_install.h"
#include "engine/process_run.h"
#include "engine/release_root.h"
#include "engine/setup_options.h"
#include "setup/paths.h"
#include "tests/engine/demo_installation.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::ScopedEnv;
using korvo::test::TempDir;
using korvo::test::writeDemoRelease;
using korvo::test::writeFile;

namespace {

// Tells a replaced file from one left alone: a rename over the path brings another inode, while a
// write in place or a mode change keeps it. A failed stat gives 0, so two missing files would
// compare equal; the tests below therefore take it of files they have already read.
ino_t inode(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

TEST(SetupOptions, DefaultsAndFolderRules) {
    const SetupOptions defaults;
    EXPECT_EQ(defaults.toolchain.cmake, "cmake");
    EXPECT_TRUE(defaults.toolchain.ninja.empty() && defaults.toolchain.linuxToolchainRoot.empty());
    // Compares addresses, not disc entries: the default must point at the shared table itself.
    EXPECT_EQ(defaults.supportedDiscs, kSupportedDiscs);
    EXPECT_EQ(defaults.supportedDiscCount, 1u);
    EXPECT_FALSE(defaults.extractOnly || defaults.builderSync || defaults.reuseGeneratedOutput || defaults.forceRebuild);

    // The first three paths are the input, the last three the expected folders. An explicit folder
    // wins, then one below the data folder, then one below the root: with data "/d" the build goes
    // to "/d/build", with none to "/r/app/build", and with build "/b" to "/b" either way.
    // Overriding build and log leaves the data root as it was.
    const struct {
        const char* name;
        fs::path data, build, log;
        fs::path buildFolder, logFolder, dataRoot;
    } cases[] = {
        {"development tree", {}, {}, {}, "/r/app/build", "/r/logs/setup", "/r"},
        {"installation", "/d", {}, {}, "/d/build", "/d/logs", "/d"},
        {"overrides win", "/d", "/b", "/l", "/b", "/l", "/d"},
        {"overrides without data", {}, "/b", "/l", "/b", "/l", "/r"},
    };
    for (const auto& c : cases) {
        SetupOptions options;
        options.projectRoot = "/r";
        options.dataDirectory = c.data;
        options.buildDirectory = c.build;
        options.logDirectory = c.log;
        EXPECT_EQ(buildDirectory(options), c.buildFolder) << c.name;
        EXPECT_EQ(setupLogDirectory(options), c.logFolder) << c.name;
        EXPECT_EQ(dataDirectoryOrRoot(options), c.dataRoot) << c.name;
    }

    // A copy shares the table, it does not copy it.
    const DiscSpec small[2] = {kSupportedDiscs[0], kSupportedDiscs[0]};
    SetupOptions options;
    // Only the address is kept, so the array must outlive every options object that points at it,
    // and the count has to be changed along with it.
    options.supportedDiscs = small;
    options.supportedDiscCount = 2;
    const SetupOptions copy = options;
    EXPECT_EQ(copy.supportedDiscs, small);
    EXPECT_EQ(copy.supportedDiscCount, 2u);
}

TEST(FindSourceRoot, Cases) {
    TempDir dir;
    // The expected paths are canonical because the search returns them so, and a temporary folder
    // may be reached through a link. The parent is resolved before "release" is appended, since
    // canonical fails on a path that does not exist yet.
    const fs::path root = fs::canonical(dir.path) / "release";
    writeFile(root / "app/CMakeLists.txt", "");
    fs::create_directories(root / "recomp");
    fs::create_directories(root / "app/src/deep");
    // A CMakeLists.txt that is a folder still counts; a recomp that is a file does not.
    fs::create_directories(dir / "odd/app/CMakeLists.txt");
    // With app/CMakeLists.txt made as a folder, this completes a root that must still be found.
    fs::create_directories(dir / "odd/recomp");
    writeFile(dir / "fileRecomp/app/CMakeLists.txt", "");
    writeFile(dir / "fileRecomp/recomp", "");
    fs::create_directories(dir / "fileRecomp/inner");

    EXPECT_EQ(findSourceRoot(root / "app/src/deep"), root);
    // The start is app spelled with dots; the result must come back without them. The next case
    // does the same for a trailing slash.
    EXPECT_EQ(findSourceRoot(root / "app/src/deep/../.."), root);
    EXPECT_EQ(findSourceRoot(root / ""), root);
    EXPECT_EQ(findSourceRoot(root), root);
    EXPECT_EQ(findSourceRoot(fs::canonical(dir.path) / "odd"), fs::canonical(dir.path) / "odd");
    // The parent has app/CMakeLists.txt but its recomp is a file, so the climb passes it by and
    // ends with an empty path. This also needs every folder above the temporary one not to be a
    // source root.
    EXPECT_EQ(findSourceRoot(dir / "fileRecomp/inner"), fs::path());
    // The root folder is its own parent, so a climb that waited for the parent to become empty
    // would never end here.
    EXPECT_EQ(findSourceRoot("/"), fs::path());
}

TEST(ResolveToolchain, DevelopmentTree) {
    TempDir dir;
    const fs::path root = dir.path;
    std::string error;
    ToolSet tools;
    EXPECT_FALSE(resolveToolchain(root, tools, error));
    // The first candidate is named even when the second was the one looked for last.
    EXPECT_EQ(error, "the recompiler is missing (" + pathText(root / "tools/tess_era") + ")");

    // The place where a development build leaves the translator; it is used only while
    // tools/tess_era is absent, as the second half of this test shows.
    const fs::path built = root / "external/Tessera/build/qarnTranslate/tess_era";
    writeFile(built, "");
    ASSERT_TRUE(resolveToolchain(root, tools, error)) << error;
    EXPECT_EQ(tools.root, root);
    EXPECT_EQ(tools.translator, built);
    EXPECT_EQ(tools.toolchain.cmake, "cmake");
    EXPECT_TRUE(tools.toolchain.ninja.empty());
    EXPECT_TRUE(tools.toolchain.linuxToolchainRoot.empty());
    EXPECT_TRUE(tools.toolchain.ffmpegRoot.empty());

    // Shipped tools win; without BUILD_ID no compiler SDK is required or set.
    writeFile(root / "tools/tess_era", "");
    writeFile(root / "tools/ninja", "");
    // The same ToolSet is filled again, so this also shows that a second call replaces the earlier
    // translator path.
    ASSERT_TRUE(resolveToolchain(root, tools, error)) << error;
    EXPECT_EQ(tools.translator, root / "tools/tess_era");
    EXPECT_EQ(tools.toolchain.ninja, root / "tools/ninja");
    EXPECT_EQ(tools.toolchain.cmake, "cmake");
    EXPECT_TRUE(tools.toolchain.linuxToolchainRoot.empty());
}

TEST(ResolveToolchain, OneReleaseRuleDecidesWhetherTheSdkIsRequired) {
    // A release is a root whose BUILD_ID has a non-empty first line once trailing blanks and
    // carriage returns are gone; only a release must carry its own compilers.
    const struct {
        const char* name;
        std::optional<std::string> buildId;
        std::string releaseId;
    } cases[] = {
        {"no BUILD_ID", std::nullopt, ""},
        {"empty BUILD_ID", "", ""},
        {"blank first line", " \t\r\nkorvo-demo-1\n", ""},
        {"plain id", "korvo-demo-1\n", "korvo-demo-1"},
        {"CR and blanks trimmed", "korvo-demo-1 \t\r\n", "korvo-demo-1"},
        {"no final newline", "korvo-demo-1", "korvo-demo-1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The translator is the only tool present. A release therefore fails at the first bundled
        // tool looked for, cmake, while a root without an id needs nothing more and succeeds.
        writeFile(dir / "tools/tess_era", "");
        // No value leaves the file out, whereas an empty string creates an empty file; both must
        // give an empty id. In the blank first line case the id on the second line is never
        // considered.
        if (c.buildId) writeFile(dir / "BUILD_ID", *c.buildId);
        EXPECT_EQ(releaseIdOf(dir.path), c.releaseId) << c.name;
        std::string error;
        ToolSet tools;
        EXPECT_EQ(resolveToolchain(dir.path, tools, error), c.releaseId.empty()) << c.name;
        if (!c.releaseId.empty()) {
            EXPECT_EQ(error, "a bundled Linux build tool is missing (" + pathText(dir / "tools/cmake/bin/cmake") + ")");
        }
        // The call has failed for the cases with an id, yet the toolchain root is set. A filled
        // field therefore does not prove that the compilers are there; only the return value does.
        EXPECT_EQ(tools.toolchain.linuxToolchainRoot.empty(), c.releaseId.empty()) << c.name;
    }
}

TEST(DemoRelease, PassesTheReleaseChecksAndEachMissingToolIsNamed) {
    TempDir dir;
    const fs::path root = dir / "release";
    ASSERT_TRUE(writeDemoRelease(root));
    EXPECT_EQ(findSourceRoot(root / "tools/clang/bin"), fs::canonical(root));
    EXPECT_EQ(readFirstLine(root / "BUILD_ID"), "korvo-demo-1");
    // symlink_status looks at the entry itself, so a link to a regular file would fail this check.
    for (const char* file : {"README.txt", "app/CMakeLists.txt", "external/Tessera/README.txt"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / file))) << file;
    EXPECT_TRUE(fs::is_directory(root / "usr/bin"));

    std::string error;
    ToolSet tools;
    ASSERT_TRUE(resolveToolchain(root, tools, error)) << error;
    EXPECT_EQ(tools.translator, root / "tools/tess_era");
    EXPECT_EQ(tools.toolchain.cmake, root / "tools/cmake/bin/cmake");
    EXPECT_EQ(tools.toolchain.ninja, root / "tools/ninja");
    EXPECT_EQ(tools.toolchain.linuxToolchainRoot, root / "tools/clang");
    EXPECT_EQ(tools.toolchain.ffmpegRoot, root / "tools/ffmpeg");
    EXPECT_TRUE(tools.toolchain.llvmMingwRoot.empty() && tools.toolchain.ffmpegPrebuilt.empty());

    const char* required[] = {"tools/cmake/bin/cmake", "tools/ninja", "tools/clang/bin/clang",
                              "tools/clang/bin/clang++", "tools/ffmpeg/include/libavcodec/avcodec.h"};
    for (const char* tool : required) {
        // Links are refused by the release identity: every tool is a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / tool))) << tool;
        // Each tool is moved out of the release and put back at the end of the round, so exactly
        // one is missing at a time and the error must name that one.
        fs::rename(root / tool, dir / "aside");
        EXPECT_FALSE(resolveToolchain(root, tools, error)) << tool;
        EXPECT_EQ(error, "a bundled Linux build tool is missing (" + pathText(root / tool) + ")");
        fs::rename(dir / "aside", root / tool);
    }
    // Comes last because the translator is not put back, and its absence would hide any other
    // missing tool behind its own message.
    fs::rename(root / "tools/tess_era", dir / "aside");
    EXPECT_FALSE(resolveToolchain(root, tools, error));
    EXPECT_EQ(error, "the recompiler is missing (" + pathText(root / "tools/tess_era") + ")");
}

TEST(DemoRelease, ToolsBuildAProgram) {
    TempDir dir;
    const fs::path root = dir / "release";
    ASSERT_TRUE(writeDemoRelease(root));
    writeFile(dir / "project/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\nadd_executable(probe main.cpp)\n");
    // The unusual exit code shows that the built program itself ran: neither a plain success nor a
    // program that did nothing would give 7.
    writeFile(dir / "project/main.cpp", "int main() { return 7; }\n");
    const fs::path log = dir / "build.log";
    const ProcessResult configure = runProcess(
        root / "tools/cmake/bin/cmake",
        {"-S", pathText(dir / "project"), "-B", pathText(dir / "build"), "-G", "Ninja",
         "-DCMAKE_MAKE_PROGRAM=" + pathText(root / "tools/ninja"),
         "-DCMAKE_TOOLCHAIN_FILE=" + pathText(root / "tools/linux/clang.cmake"),
         "-DKORVO_LINUX_TOOLCHAIN_ROOT=" + pathText(root / "tools/clang")},
        dir.path, log, nullptr);
    ASSERT_TRUE(configure.started && configure.exitCode == 0) << configure.error << readFile(log);
    // Without --verbose the compiler and linker command lines would not be in the log, and the two
    // searches below would find nothing.
    const ProcessResult build =
        runProcess(root / "tools/cmake/bin/cmake", {"--build", pathText(dir / "build"), "--verbose"}, dir.path, log, nullptr);
    ASSERT_TRUE(build.started && build.exitCode == 0) << build.error << readFile(log);
    // Compiled by the release's clang wrapper, linked with LLD.
    EXPECT_NE(readFile(log).find(pathText(root / "tools/clang/bin/clang++")), std::string::npos);
    EXPECT_NE(readFile(log).find("-fuse-ld=lld"), std::string::npos);
    const ProcessResult probe = runProcess(dir / "build/probe", {}, dir.path, log, nullptr);
    EXPECT_EQ(probe.exitCode, 7);
}

TEST(DemoRelease, RewritesOnlyAnEarlierDemoRelease) {
    TempDir dir;
    ASSERT_TRUE(writeDemoRelease(dir / "release"));
    // A file that no demo release contains: once it is gone, the second write is known to have
    // cleared the folder rather than written over it.
    writeFile(dir / "release/stale.txt", "from before");
    ASSERT_TRUE(writeDemoRelease(dir / "release"));
    EXPECT_FALSE(fs::exists(dir / "release/stale.txt"));
    writeFile(dir / "someone/precious.txt", "keep");
    // An existing folder that is not a demo release is refused before anything in it is touched.
    EXPECT_FALSE(writeDemoRelease(dir / "someone"));
    EXPECT_EQ(readFile(dir / "someone/precious.txt"), "keep");
}

TEST(SyncBuilder, KeepsAWritableCopyUpToDate) {
    TempDir dir;
    const fs::path root = dir / "release";
    ASSERT_TRUE(writeDemoRelease(root));
    // A release unpacked read-only, with the player's data folder inside it.
    const fs::path data = root / "tools/korvo-data";
    writeFile(data / "game/disc.bin", "player data");
    // Folders keep their write bit; only files lose it, so entries can still be added and removed
    // inside the tree.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);

    fs::path builder;
    std::string error;
    ASSERT_TRUE(syncBuilder(root, data, builder, error)) << error;
    EXPECT_EQ(builder, data / "builder");
    EXPECT_EQ(readFile(builder / "BUILD_ID"), readFile(root / "BUILD_ID"));
    // The data folder lies inside tools, which is copied, and the builder lies inside the data
    // folder. Without this exclusion the copy would take in the player's files and its own output.
    EXPECT_FALSE(fs::exists(builder / "tools/korvo-data"));
    ToolSet tools;
    EXPECT_TRUE(resolveToolchain(builder, tools, error)) << error;
    // The release's ninja lost this bit above, so the copy must be given it rather than inherit
    // the source's mode.
    EXPECT_NE(fs::status(builder / "tools/ninja").permissions() & fs::perms::owner_write, fs::perms::none);

    // Unchanged: nothing is rewritten, BUILD_ID included.
    const ino_t buildId = inode(builder / "BUILD_ID");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    // A time no write during this test would produce by itself. Finding it unchanged shows that
    // the file was not rewritten, and that an odd time alone is no reason to copy.
    fs::last_write_time(builder / "tools/ninja", old);
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    // The callback's result decides whether the sync goes on: true continues, false cancels it, as
    // tried further down.
    ASSERT_TRUE(syncBuilder(root, data, builder, error, [&](std::size_t done, std::size_t total) {
        calls.emplace_back(done, total);
        return true;
    })) << error;
    EXPECT_EQ(inode(builder / "BUILD_ID"), buildId);
    EXPECT_EQ(fs::last_write_time(builder / "tools/ninja"), old);
    // Progress is reported even when there is nothing to copy, so a caller can still cancel an
    // unchanged sync.
    EXPECT_FALSE(calls.empty());

    // A new release id is written after the folders, atomically.
    fs::permissions(root / "BUILD_ID", fs::perms::owner_write, fs::perm_options::add);
    writeFile(root / "BUILD_ID", "korvo-demo-2\n");
    ASSERT_TRUE(syncBuilder(root, data, builder, error)) << error;
    EXPECT_EQ(readFile(builder / "BUILD_ID"), "korvo-demo-2\n");
    // Another inode means the id was renamed into place, so a reader sees the old id or the whole
    // new one, never a part.
    EXPECT_NE(inode(builder / "BUILD_ID"), buildId);

    // Missing release folders and a cancel are reported.
    EXPECT_FALSE(syncBuilder(root, data, builder, error, [](std::size_t, std::size_t) { return false; }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(syncBuilder(dir / "nothing", data, builder, error));
    EXPECT_EQ(error, "source folder is missing: " + pathText(dir / "nothing/app"));
}

TEST(InstallLauncher, InstallsBesideTheDataFolderOnly) {
    TempDir dir;
    const fs::path root = dir / "release";
    writeFile(root / "README.txt", "read me\n");
    writeFile(dir / "download/KORVO.AppImage", "appimage v1");
    const fs::path folder = dir / "KORVO-Recomp";
    const fs::path data = folder / "korvo-data";
    fs::create_directories(data);
    std::string error;

    // Doing nothing counts as success, so a true result alone does not mean a launcher was placed.
    // An empty APPIMAGE is treated like an unset one.
    const struct {
        const char* name;
        fs::path data;
        std::optional<std::string> appImage;
    } nothingToDo[] = {
        {"data folder not named korvo-data", folder / "other", pathText(dir / "download/KORVO.AppImage")},
        {"not inside KORVO-Recomp", dir / "elsewhere/korvo-data", pathText(dir / "download/KORVO.AppImage")},
        {"not an AppImage", data, std::nullopt},
        {"empty APPIMAGE", data, std::string()},
    };
    for (const auto& c : nothingToDo) {
        const ScopedEnv appImage("APPIMAGE", c.appImage);
        EXPECT_TRUE(installLauncher(root, c.data, error)) << c.name;
        EXPECT_FALSE(fs::exists(folder / "KORVO.AppImage")) << c.name;
        EXPECT_FALSE(fs::exists(folder / "README.txt")) << c.name;
    }

    // Stays in force to the end of the test, except in the inner block below that names the
    // installed copy instead.
    const ScopedEnv appImage("APPIMAGE", pathText(dir / "download/KORVO.AppImage"));
    ASSERT_TRUE(installLauncher(root, data, error)) << error;
    EXPECT_EQ(readFile(folder / "KORVO.AppImage"), "appimage v1");
    EXPECT_EQ(readFile(folder / "README.txt"), "read me\n");
    EXPECT_NE(fs::status(folder / "KORVO.AppImage").permissions() & fs::perms::owner_exec, fs::perms::none);

    // Same bytes: not rewritten, but made executable again.
    const ino_t installed = inode(folder / "KORVO.AppImage");
    fs::permissions(folder / "KORVO.AppImage", fs::perms::owner_exec, fs::perm_options::remove);
    ASSERT_TRUE(installLauncher(root, data, error)) << error;
    // The same inode shows that the execute bit was restored on the existing file, with no new
    // copy made.
    EXPECT_EQ(inode(folder / "KORVO.AppImage"), installed);
    EXPECT_NE(fs::status(folder / "KORVO.AppImage").permissions() & fs::perms::owner_exec, fs::perms::none);

    // A new version replaces it in one rename; no staging folder is left.
    writeFile(dir / "download/KORVO.AppImage", "appimage v2");
    ASSERT_TRUE(installLauncher(root, data, error)) << error;
    EXPECT_EQ(readFile(folder / "KORVO.AppImage"), "appimage v2");
    // rfind with position 0 matches only at the start of a name, so npos means that the name does
    // not begin with the staging prefix.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind(".korvo-launcher-", 0), std::string::npos) << entry.path();

    // Started from the installed copy: nothing at all is done, README included.
    writeFile(root / "README.txt", "newer read me\n");
    {
        // The root's README is newer at this point, so the old text in the folder proves that the
        // whole install was skipped.
        const ScopedEnv installedCopy("APPIMAGE", pathText(folder / "KORVO.AppImage"));
        ASSERT_TRUE(installLauncher(root, data, error)) << error;
        EXPECT_EQ(readFile(folder / "README.txt"), "read me\n");
    }

    // A failure names the file and leaves the installed one in place.
    fs::remove(dir / "download/KORVO.AppImage");
    EXPECT_FALSE(installLauncher(root, data, error));
    EXPECT_EQ(error, "Cannot install launcher file " + pathText(folder / "KORVO.AppImage") +
                         ": No such file or directory");
    EXPECT_EQ(readFile(folder / "KORVO.AppImage"), "appimage v2");
    // The README was brought up to date by the call that failed, so a failed install can still
    // have changed the folder.
    EXPECT_EQ(readFile(folder / "README.txt"), "newer read me\n");
}

TEST(InstallLauncher, ACopyCutShortByAFullDiskSaysSo) {
    TempDir dir;
    const fs::path root = dir / "release";
    writeFile(root / "README.txt", "read me\n");
    // One MiB against a limit of 256 KiB: the copy fails after at most a quarter of the file,
    // while the eight bytes of README fit well below the limit.
    writeFile(dir / "download/KORVO.AppImage", std::string(1 << 20, 'a'));
    const fs::path folder = dir / "KORVO-Recomp";
    fs::create_directories(folder / "korvo-data");
    const ScopedEnv appImage("APPIMAGE", pathText(dir / "download/KORVO.AppImage"));
    std::string error;
    // Declared outside the block so that the limit is lifted before the checks run and the test
    // writes any report.
    bool installed;
    {
        const korvo::test::FileSizeLimit limit(256 * 1024);
        installed = installLauncher(root, folder / "korvo-data", error);
    }
    EXPECT_FALSE(installed);
    // Only the start and the end of the message are fixed; the system's reason in between is left
    // open.
    EXPECT_EQ(error.rfind("Cannot install launcher file " + pathText(folder / "KORVO.AppImage") + ": ", 0), 0u)
        << error;
    const std::string hint = " (disk full?)";
    // Stops the test on a shorter message, where the unsigned subtraction below would wrap round
    // and substr would throw.
    ASSERT_GE(error.size(), hint.size()) << error;
    EXPECT_EQ(error.substr(error.size() - hint.size()), hint) << error;
    // The partial copy must not appear under the final name, where it could be taken for a working
    // launcher.
    EXPECT_FALSE(fs::exists(folder / "KORVO.AppImage"));
}
