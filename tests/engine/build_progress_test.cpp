/*
 * Pins down how a game build reports its progress and how its build tree is configured. The first
 * tests feed single lines of build output to the parser and compare the counts, the phase and the
 * text shown to the player. The next ones compare cmake argument lists for several toolchains and
 * run resetMovedBuildTree on folders with different caches. The last takes a reset that must fail
 * through buildGame as well, to show that its error ends the build.
 */
#include "engine/build_progress.h"
#include "engine/game_build.h"
#include "setup/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::runUnprivileged;
using korvo::test::TempDir;
using korvo::test::writeFile;

namespace {

// Flattens a progress into text such as "12/345 build", which compares and prints easily. A
// progress without any status comes out as "0/0 " with an empty phase.
std::string shown(const BuildProgress& p) {
    return std::to_string(p.done) + "/" + std::to_string(p.total) + " " + p.phase;
}

}  // namespace

TEST(BuildProgress, StatusLinesInEachPhase) {
    // Of several statuses in a line the later valid one counts. In "[7/9] x [5/3] y [0/0] z" the
    // last two are passed over, since done exceeds total or the total is zero, and 7/9 stays.
    // Numbers too large to hold are no status either. A build line without a status reports
    // nothing, while a configure line reports 0/0.
    const struct {
        const char* phase;
        std::string line;
        std::vector<std::string> reports;
    } cases[] = {
        {"build", "[12/345] Building CXX object CMakeFiles/korvo.dir/game/main.cpp.o", {"12/345 build"}},
        {"build", "[345/345] Linking CXX executable korvo", {"345/345 link"}},
        {"build", "[1/9] x [7/9] y", {"7/9 build"}},
        {"build", "[7/9] x [5/3] y [0/0] z", {"7/9 build"}},
        {"build", "[5/3] nothing valid [0/0]", {}},
        {"build", "[99999999999/99999999999] too large", {}},
        {"build", "ninja: no work to do.", {}},
        {"configure", "-- Configuring done", {"0/0 configure"}},
        {"configure", "[3/4] a status while configuring", {"3/4 configure"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reports;
        // The result is true also for lines that report nothing, so it does not tell whether a
        // status was found.
        EXPECT_TRUE(forwardBuildOutput(c.phase, [&](const BuildProgress& p) { reports.push_back(shown(p)); }, c.line));
        EXPECT_EQ(reports, c.reports) << c.line;
    }
    // Only the tail of a long line is searched.
    EXPECT_EQ(shown(parseBuildProgress("[1/2] " + std::string(5000, 'x'))), "0/0 ");
    // A line without a status keeps the progress from before; one with a status replaces it, here
    // 4/9 by 5/9.
    EXPECT_EQ(shown(latestBuildProgress({4, 9, "build"}, "no status")), "4/9 build");
    EXPECT_EQ(shown(latestBuildProgress({4, 9, "build"}, "[5/9] more")), "5/9 build");
}

TEST(BuildProgress, Texts) {
    // 12 of 345 is 3.48 percent and shows as 3%. With a total of zero there is no percentage to
    // work out, so the text describes the phase instead.
    const struct {
        BuildProgress progress;
        const char* text;
    } cases[] = {
        {{12, 345, "build"}, "Compiling 12 of 345 (3%)"},
        {{345, 345, "link"}, "Compiling 345 of 345 (100%)"},
        {{0, 0, "build"}, "building and linking"},
        {{0, 0, "configure"}, "configuring the build"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildProgressText(c.progress), c.text);
}

TEST(GameBuild, ConfigureArgumentsPerToolchain) {
    const fs::path r = "/rel";
    // The start of the list in the three full comparisons below. Whole vectors are compared, so a
    // moved, missing or additional argument fails the test.
    const std::vector<std::string> common = {"-S", "/rel/app", "-B", "/b", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                             "-DKORVO_BUILD_GAME=ON", "-DKORVO_BUILD_TESTS=OFF",
                                             "-DQARN_ENABLE_SCCACHE=OFF", "-DQARN_ENABLE_AGRESSIVE_LOGS=OFF",
                                             "-DQARN_ENABLE_VULKAN_GS=ON",
                                             "-DQARN_PARALLEL_GS_SOURCE_DIR=/rel/app/deps/parallel-gs"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = common;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // With nothing set, the compilers are named without a path and LLD is asked for. The empty
    // last argument leaves out KORVO_RECOMP_ROOT.
    Toolchain bare;
    EXPECT_EQ(cmakeConfigureArguments(r, "/b", bare, {}),
              with({"-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_LINKER_TYPE=LLD"}));
    // A toolchain root brings in a toolchain file, and the separate compiler and linker arguments
    // go away.
    Toolchain linuxTools;
    linuxTools.ninja = "/rel/tools/ninja";
    linuxTools.linuxToolchainRoot = "/rel/tools/clang";
    linuxTools.ffmpegRoot = "/rel/tools/ffmpeg";
    EXPECT_EQ(cmakeConfigureArguments(r, "/b", linuxTools, "/data/recomp"),
              with({"-DKORVO_RECOMP_ROOT=/data/recomp", "-DCMAKE_MAKE_PROGRAM=/rel/tools/ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=/rel/tools/linux/clang.cmake",
                    "-DKORVO_LINUX_TOOLCHAIN_ROOT=/rel/tools/clang", "-DQARN_FFMPEG_ROOT=/rel/tools/ffmpeg"}));
    // The Linux root is still set in this copy, so the case also shows that the llvm-mingw root
    // wins over it.
    Toolchain windows = linuxTools;
    windows.llvmMingwRoot = "/rel/tools/llvm-mingw";
    windows.ffmpegPrebuilt = "/rel/ffmpeg.zip";
    EXPECT_EQ(cmakeConfigureArguments(r, "/b", windows, {}),
              with({"-DCMAKE_MAKE_PROGRAM=/rel/tools/ninja", "-DCMAKE_TOOLCHAIN_FILE=/rel/tools/windows/llvm-mingw.cmake",
                    "-DLLVM_MINGW_ROOT=/rel/tools/llvm-mingw", "-DQARN_FFMPEG_PREBUILT_URL=/rel/ffmpeg.zip",
                    "-DQARN_FFMPEG_ROOT=/rel/tools/ffmpeg"}));

    // The dependency folders exist in this tree, so FetchContent is pointed at them and told to
    // download nothing.
    TempDir dir;
    fs::create_directories(dir / "app/deps/imgui-src");
    fs::create_directories(dir / "app/deps/raylib-src");
    const auto args = cmakeConfigureArguments(dir.path, "/b", bare, {});
    // These three come last, so they can be compared without repeating the rest, which holds the
    // temporary path.
    const std::vector<std::string> tail(args.end() - 3, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-DFETCHCONTENT_SOURCE_DIR_IMGUI=" + pathText(dir / "app/deps/imgui-src"),
                                              "-DFETCHCONTENT_SOURCE_DIR_RAYLIB=" + pathText(dir / "app/deps/raylib-src"),
                                              "-DFETCHCONTENT_FULLY_DISCONNECTED=ON"}));
}

TEST(GameBuild, ConfigurationOfAnotherSourceFolderIsReset) {
    TempDir dir;
    const fs::path app = dir / "release/app";
    // Folders are compared, not their spelling: a trailing '/', blanks, a carriage return or a
    // "./" still mean the same one. A reset needs a record that names a different folder; a
    // missing cache or an empty record leaves the tree alone.
    const struct {
        const char* what;
        std::string cache;  // empty: no CMakeCache.txt
        bool reset;
    } cases[] = {
        {"no cache", "", false},
        {"same folder", "CMAKE_HOME_DIRECTORY:INTERNAL=" + pathText(app) + "\n", false},
        {"a trailing '/' and blanks", "CMAKE_HOME_DIRECTORY:INTERNAL=" + pathText(app) + "/  \r\n", false},
        {"a ./ component", "CMAKE_HOME_DIRECTORY:INTERNAL=" + pathText(dir / "release/./app") + "\n", false},
        {"another folder", "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/app\n", true},
        {"the last line wins",
         "CMAKE_HOME_DIRECTORY:INTERNAL=" + pathText(app) + "\nCMAKE_HOME_DIRECTORY:INTERNAL=/old/app\n", true},
        {"an empty record", "CMAKE_HOME_DIRECTORY:INTERNAL=\n", false},
    };
    for (const auto& c : cases) {
        const fs::path build = dir / "build";
        fs::remove_all(build);
        fs::create_directories(build / "CMakeFiles/objects");
        if (!c.cache.empty()) writeFile(build / "CMakeCache.txt", c.cache);
        std::string error;
        // The result tells whether a reset took place. False with an empty error is the normal
        // answer for a tree that may stay.
        EXPECT_EQ(resetMovedBuildTree(build, app, error), c.reset) << c.what;
        EXPECT_EQ(error, "") << c.what;
        EXPECT_EQ(fs::exists(build / "CMakeFiles"), !c.reset) << c.what;
        // The case without a cache never had this file, so it must be absent there although
        // nothing was reset.
        EXPECT_EQ(fs::exists(build / "CMakeCache.txt"), !c.cache.empty() && !c.reset) << c.what;
    }
}

TEST(GameBuild, AConfigurationThatCannotBeResetStopsTheBuild) {
    // An old configuration that stays would be built on as if it had gone: the build stops before
    // the configure, and says why.
    TempDir dir;
    writeFile(dir / "build/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/app\n");
    fs::create_directories(dir / "build/CMakeFiles/objects");
    fs::create_directories(dir / "logs");
    // Entries cannot be removed from a folder without write permission. Root would ignore the
    // mode, so the check below runs as an unprivileged user.
    fs::permissions(dir / "build", fs::perms(0555));
    const std::optional<bool> stopped = runUnprivileged(dir.path, [](const fs::path& root) {
        const fs::path build = root / "build";
        const std::string expected = "cannot reset the build configuration in " + pathText(build);
        std::string error;
        // False alone could also mean that nothing had to be reset; the error text tells the
        // failure apart.
        if (resetMovedBuildTree(build, root / "release/app", error) || error != expected) return false;
        Toolchain toolchain;
        // No such program exists, so a build that went on past the reset would end with a
        // different error than the expected one.
        toolchain.cmake = root / "no-cmake";
        fs::path game;
        error.clear();
        const bool built = buildGame(root / "release", build, toolchain, root / "logs/build.log", {}, game, error,
                                     nullptr, {}, nullptr, 0);
        if (!built && error == expected) return true;
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    });
    // An empty optional means that the check could not be run, which is not the same as a failed
    // one.
    if (!stopped) GTEST_SKIP() << "cannot hand the tree to an unprivileged user";
    EXPECT_TRUE(*stopped);
    EXPECT_TRUE(fs::exists(dir / "build/CMakeCache.txt"));
    // Nothing was logged, so no configure had started.
    EXPECT_EQ(readFile(dir / "logs/build.log"), "");
}
