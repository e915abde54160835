/*
 * Checks how the setup finds the folder it was started from and, from that, where an installation
 * goes. The launcher folder comes from APPIMAGE when that is set, otherwise from the path of the
 * running program, which is why a probe program is copied about and run. resolveInstallLocation
 * then weighs an explicit request, KORVO_DATA_DIR, installations already present and the default
 * for a new one. InstallFolderSelection holds the user's choice until prepare creates the folder,
 * after which it can no longer change.
 */
#include "setup/launcher_location.h"
#include "tests/setup/installation_fixture.h"

#include <cstdio>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::setEnv;
using korvo::test::writeFile;

namespace {

class LauncherLocation : public korvo::test::PrivateUser {
protected:
    // Copies the probe program to the folder and runs it there without APPIMAGE.
    std::pair<std::string, std::string> probeFrom(const fs::path& folder) {
        // The answer depends on where the program file lies, so the probe needs a real copy in the
        // folder under test. Overwriting lets one folder be probed twice, before and after a
        // marker file is added.
        fs::create_directories(folder);
        const fs::path program = folder / "korvo_setup";
        fs::copy_file(KORVO_LAUNCHER_PROBE, program, fs::copy_options::overwrite_existing);
        setEnv("APPIMAGE", nullptr);
        const std::string command = "'" + program.string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        // Without a pipe the loop ends at once and the output stays empty, which the next check
        // turns into the answer "?".
        for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (pipe) ::pclose(pipe);
        const auto lineEnd = out.find('\n');
        if (lineEnd == std::string::npos) return {"?", out};
        // The probe prints the folder on its first line and the error after it; one line end at
        // the close is removed so that the error can be compared exactly.
        std::string error = out.substr(lineEnd + 1);
        if (!error.empty() && error.back() == '\n') error.pop_back();
        return {out.substr(0, lineEnd), error};
    }
};

const std::string kAdvice = ". Choose another folder or move the release to a writable folder.";

}  // namespace

TEST_F(LauncherLocation, FromTheAppImageFile) {
    std::string error;
    EXPECT_EQ(launcherDirectory(error), temp / "appimage");
    EXPECT_EQ(error, "");

    korvo::test::WorkingFolder inside(temp / "appimage");
    // A relative APPIMAGE is taken from the working folder, and the dots are resolved before the
    // folder is returned.
    setEnv("APPIMAGE", "../appimage/./KORVO.AppImage");
    EXPECT_EQ(launcherDirectory(error), temp / "appimage");
    setEnv("APPIMAGE", "../appimage/missing.AppImage");
    // A missing file gives an empty path, and the message shows the full resolved path, not the
    // relative one that was set.
    EXPECT_EQ(launcherDirectory(error), fs::path());
    EXPECT_EQ(error, "Cannot use '" + (temp / "appimage/missing.AppImage").string() +
                         "': original AppImage is unavailable" + kAdvice);
    setEnv("APPIMAGE", (temp / "appimage").c_str());  // a folder is no AppImage
    EXPECT_EQ(launcherDirectory(error), fs::path());
}

TEST_F(LauncherLocation, FromTheRunningProgram) {
    // A program in a mounted AppImage sits in a temporary folder that is of no use as a location,
    // so the answer is empty with an error. A folder called just .mount, checked below, is an
    // ordinary one.
    const fs::path mount = temp / ".mount_Ab12Cd/usr/bin";
    EXPECT_EQ(probeFrom(mount), (std::pair<std::string, std::string>{
                                    "", "Cannot discover the original AppImage location (APPIMAGE is missing); run "
                                        "the original AppImage. No mount/home fallback was selected."}));
    EXPECT_EQ(probeFrom(temp / "opt/x").first, (temp / "opt/x").string());
    EXPECT_EQ(probeFrom(temp / "opt/.mount").first, (temp / "opt/.mount").string());

    // The package folder counts as part of a release only once BUILD_ID lies in it. The answer
    // then moves from opt/y/korvo-data/package/launcher three folders up to opt/y.
    const fs::path packaged = temp / "opt/y/korvo-data/package/launcher";
    EXPECT_EQ(probeFrom(packaged).first, packaged.string());
    writeFile(temp / "opt/y/korvo-data/package/BUILD_ID", "1\n");
    EXPECT_EQ(probeFrom(packaged).first, (temp / "opt/y").string());
    // The same layout under data instead of korvo-data keeps its own folder, even with BUILD_ID
    // present.
    fs::create_directories(temp / "opt/z/data/package/launcher");
    writeFile(temp / "opt/z/data/package/BUILD_ID", "1\n");
    EXPECT_EQ(probeFrom(temp / "opt/z/data/package/launcher").first, (temp / "opt/z/data/package/launcher").string());

    std::string error;
    // This call runs in the test program itself, so the test program and the probe must lie in the
    // same folder.
    EXPECT_EQ(executableDirectory(error), fs::path(KORVO_LAUNCHER_PROBE).parent_path().lexically_normal());
}

TEST_F(LauncherLocation, InstallLocationRules) {
    const fs::path launcher = temp / "launcher";
    const fs::path release = temp / "KORVO-Recomp";
    // Has an installation both beside the launcher and in the nested folder; the one beside it
    // must win.
    const fs::path installedBeside = temp / "both";
    writeFile(installedBeside / "korvo-data/game/korvo.verified", "");
    writeFile(installedBeside / "KORVO-Recomp/korvo-data/game/korvo.verified", "");
    const fs::path installedNested = temp / "nested";
    writeFile(installedNested / "KORVO-Recomp/korvo-data/game/korvo.verified", "");
    fs::create_directories(temp / "dir-marker/korvo-data/game/korvo.verified");  // not a regular file
    const std::string data = (temp / "data-dir/").string();
    const std::string appImage = (temp / "appimage/KORVO.AppImage").string();

    // The rows run from the strongest rule to the weakest. A request beats KORVO_DATA_DIR, and
    // both make the location fixed; an existing installation beats a new one. A new one from an
    // AppImage gets a KORVO-Recomp folder of its own, unless the launcher folder already has that
    // name. An empty variable counts as unset.
    const struct {
        const char* what;
        fs::path launcher;
        fs::path requested;
        const char* dataDir;
        const char* appImage;
        fs::path root;
        bool fixed;
    } kCases[] = {
        {"requested wins", launcher, temp / "req/../inst/", data.c_str(), appImage.c_str(), temp / "inst", true},
        {"data folder variable", launcher, {}, data.c_str(), appImage.c_str(), temp / "data-dir", true},
        {"installed beside", installedBeside, {}, "", appImage.c_str(), installedBeside / "korvo-data", false},
        {"installed nested", installedNested, {}, nullptr, nullptr, installedNested / "KORVO-Recomp/korvo-data", false},
        {"marker is a folder", temp / "dir-marker", {}, nullptr, nullptr, temp / "dir-marker/korvo-data", false},
        {"new, AppImage", launcher, {}, nullptr, appImage.c_str(), launcher / "KORVO-Recomp/korvo-data", false},
        {"new, AppImage in release", release, {}, nullptr, appImage.c_str(), release / "korvo-data", false},
        {"new, no AppImage", launcher, {}, nullptr, "", launcher / "korvo-data", false},
        {"new, no AppImage, release", release, {}, nullptr, nullptr, release / "korvo-data", false},
    };
    for (const auto& c : kCases) {
        setEnv("KORVO_DATA_DIR", c.dataDir);
        setEnv("APPIMAGE", c.appImage);
        // The outputs start with wrong values, fixed with the opposite of what is expected, so a
        // result the function forgets to write is noticed.
        fs::path root = "stale";
        bool fixed = !c.fixed;
        std::string error = "stale";
        EXPECT_TRUE(resolveInstallLocation(c.launcher, c.requested, root, fixed, error)) << c.what;
        EXPECT_EQ(root, c.root) << c.what;
        EXPECT_EQ(fixed, c.fixed) << c.what;
        EXPECT_EQ(error, "") << c.what;
    }

    fs::path root;
    bool fixed = false;
    std::string error;
    {
        korvo::test::WorkingFolder inside(temp.path);
        // A relative request is taken from the working folder and resolved, here to temp/inst.
        EXPECT_TRUE(resolveInstallLocation(launcher, "data/../inst/", root, fixed, error));
        EXPECT_EQ(root, temp / "inst");
        EXPECT_TRUE(fixed);
    }

    setEnv("KORVO_DATA_DIR", "");
    // Neither a launcher folder nor a request is given. The values left by the call before must be
    // cleared, so that a caller cannot go on with an old location.
    EXPECT_FALSE(resolveInstallLocation({}, {}, root, fixed, error));
    EXPECT_EQ(error, "Cannot discover the launcher directory; no installation location was selected.");
    EXPECT_TRUE(root.empty());
    EXPECT_FALSE(fixed);
}

TEST_F(LauncherLocation, SuggestedFolder) {
    // HOME must be an absolute path; unset, empty or relative, it gives no suggestion at all.
    const struct {
        const char *home, *expected;
    } kCases[] = {{"/home/u", "/home/u/Games/KORVO-Recomp"}, {nullptr, ""}, {"", ""}, {"home/u", ""}};
    for (const auto& c : kCases) {
        setEnv("HOME", c.home);
        EXPECT_EQ(suggestedInstallFolder(), fs::path(c.expected));
    }
}

TEST_F(LauncherLocation, FolderSelection) {
    // The first value is the folder that relative choices start from. The error set here must be
    // gone after a successful choice.
    InstallFolderSelection selection{"/base", "/chosen", false, false, "pending"};
    const struct {
        const char* choice;
        const char* folder;
    } kCases[] = {
        {"/abs/x/", "/abs/x"}, {"rel/./y/", "/base/rel/y"}, {"a/../../up", "/up"}, {"/", "/"}, {"", "/"},
    };
    // The choices build on each other: the empty one keeps the folder from the row before, which
    // is /. For a/../../up the path is /base/a/../../up, which climbs out of the base to /up.
    for (const auto& c : kCases) {
        EXPECT_TRUE(selection.choose(c.choice));
        EXPECT_EQ(selection.folder, fs::path(c.folder)) << c.choice;
    }
    EXPECT_EQ(selection.error, "");

    selection.fixed = true;
    EXPECT_FALSE(selection.choose("/other"));
    EXPECT_EQ(selection.folder, fs::path("/"));
    // Released again so that the next refusal can only come from prepared.
    selection.fixed = false;
    selection.prepared = true;
    EXPECT_FALSE(selection.choose("/other"));

    InstallFolderSelection open{temp.path, {}, false, false, ""};
    // choose only records the path; the folders are created by prepare.
    ASSERT_TRUE(open.choose("new/folder"));
    EXPECT_TRUE(open.prepare()) << open.error;
    EXPECT_TRUE(open.prepared);
    EXPECT_TRUE(fs::is_directory(temp / "new/folder"));

    // An error still standing blocks prepare until another choice clears it.
    InstallFolderSelection pending{temp.path, temp / "x", false, false, "earlier problem"};
    EXPECT_FALSE(pending.prepare());
    EXPECT_FALSE(pending.prepared);
    writeFile(temp / "file", "");
    // A regular file has the chosen name, so no folder can be made there; the error names the path
    // and prepared stays false.
    InstallFolderSelection blocked{temp.path, temp / "file", false, false, ""};
    EXPECT_FALSE(blocked.prepare());
    EXPECT_FALSE(blocked.prepared);
    EXPECT_NE(blocked.error.find("Cannot use '" + (temp / "file").string() + "'"), std::string::npos);
}
