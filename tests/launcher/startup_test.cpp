/*
 * Checks how startup turns arguments, environment variables and the installations recorded on disk
 * into a LauncherState, and when isGameReady accepts the result. The tests lay out folders and
 * records with the fixture's helpers, resolve a command line, then compare the state's fields or
 * its status text. Steps within a test build on each other: records, variables and files set up
 * early still count in later checks, so their order matters.
 */
#include "launcher/game_ready.h"
#include "setup/install_index.h"
#include "setup/installation_roots.h"
#include "tests/launcher/launcher_fixture.h"

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// Spells out the status text by hand, down to spaces and field order, because the comparison is
// exact. The caller passes the expected folders itself, so a wrong choice of folder by the
// launcher cannot slip into the expectation.
std::string record(const fs::path& root, const char* mode, const fs::path& userData, const fs::path& config,
                   bool recorded) {
    return "{\n  \"installation\": \"" + root.string() + "\",\n  \"save_mode\": \"" + mode +
           "\",\n  \"user_data\": \"" + userData.string() + "\",\n  \"config\": \"" + config.string() +
           "\",\n  \"recorded\": " + (recorded ? "true" : "false") + "\n}\n";
}

using StatusTest = ReleaseUser;

TEST_F(StatusTest, DevelopmentTreeResolvesNoInstallation) {
    const fs::path tree = temp / "tree";
    writeFile(tree / "app/CMakeLists.txt", "project(korvo)\n");
    fs::create_directories(tree / "recomp");
    LauncherState state;
    // The root is given with a trailing slash, and the next check needs it gone: fs::path holds
    // "tree/" and "tree" to be different paths.
    resolveStartup(parseSetupArguments({"korvo_setup", "--root", tree.string() + "/", "--status"}), state);
    EXPECT_EQ(state.projectRoot, tree);
    EXPECT_TRUE(state.buildId.empty());
    // With no installation resolved, the record still has all its fields, with the three folders
    // empty and the mode at normal.
    EXPECT_EQ(statusRecord(state), record("", "normal", "", "", false));
}

TEST_F(StatusTest, ReleaseRecordsShowTheFoldersTheGameWouldUse) {
    // A fresh release: the default root beside the launcher, nothing recorded, profile folders.
    LauncherState fresh = resolve({"--status"});
    EXPECT_EQ(fresh.message, "");
    // The build ID is the first line of BUILD_ID without its newline; if the file has no newline,
    // find gives npos and substr takes the whole text.
    EXPECT_EQ(fresh.buildId, readFile(release / "BUILD_ID").substr(0, readFile(release / "BUILD_ID").find('\n')));
    EXPECT_EQ(statusRecord(fresh), record(defaultRoot, "normal", normalUserData(), configFolder(), false));

    // Installed and recorded portable.
    const Installation portable = installationAt(defaultRoot, SaveMode::portable, true);
    ASSERT_TRUE(saveInstallation(portable, error)) << error;
    // Portable mode moves both the saves and the settings into user-data inside the installation,
    // so the two fields name the same folder.
    EXPECT_EQ(statusRecord(resolve({"--status"})),
              record(defaultRoot, "portable", defaultRoot / "user-data", defaultRoot / "user-data", true));

    // A fixed location with nothing recorded runs portable, so that is what is reported.
    const fs::path fixed = temp / "fixed";
    EXPECT_EQ(statusRecord(resolve({"--status", "--data-dir", fixed.string()})),
              record(fixed, "portable", fixed / "user-data", fixed / "user-data", false));

    // A fixed location recording normal mode keeps the profile folders.
    const Installation normal = installationAt(fixed, SaveMode::normal, false);
    ASSERT_TRUE(saveInstallation(normal, error)) << error;
    // From here the fixed location comes from the environment instead of --data-dir, and has to
    // lead to the same root. It is set last so that the cases above resolve without it.
    setEnv("KORVO_DATA_DIR", fixed.c_str());
    EXPECT_EQ(statusRecord(resolve({"--status"})), record(fixed, "normal", normalUserData(), configFolder(), true));
}

TEST_F(StatusTest, ResolutionProblemsBecomeTheMessage) {
    // The folder exists but holds nothing, so the refusals below are about its content and not
    // about a missing path.
    const fs::path stranger = temp / "stranger";
    fs::create_directories(stranger);
    EXPECT_EQ(resolve({"--status", "--use-installation", stranger.string()}).message,
              "Selected folder is not a verified KORVO installation: " + stranger.string());
    EXPECT_EQ(resolve({"--status", "--import-installation", stranger.string()}).message,
              "Cannot import an unverified KORVO installation: " + stranger.string());
    // Points at a file that the test never creates. Only the presence of a message is checked
    // here, not its wording, and this comes last because the variable would affect the resolutions
    // above.
    setEnv("APPIMAGE", (temp / "gone.AppImage").c_str());
    EXPECT_NE(resolve({"--status"}).message, "");
}

TEST_F(StatusTest, ImportGoesIntoTheChosenRoot) {
    const fs::path source = temp / "source";
    makeInstalled(source);
    // The chosen folder needs a real installation, since --use-installation refuses one that
    // cannot be verified. The fixed folder below is left uncreated: --data-dir may name a place
    // where nothing is installed yet.
    const fs::path chosen = temp / "chosen";
    makeInstalled(chosen);
    const fs::path fixed = temp / "fixed";
    struct Case {
        std::vector<std::string> arguments;
        fs::path root;
    } cases[] = {
        {{"--import-installation", source.string()}, temp / "appimage/korvo-data"},
        {{"--import-installation", source.string(), "--use-installation", chosen.string()}, chosen},
        {{"--use-installation", chosen.string(), "--import-installation", source.string()}, chosen},
        {{"--import-installation", source.string(), "--data-dir", fixed.string()}, fixed},
    };
    // An import names where to copy from and never becomes the root itself. Alone it goes to the
    // default place; --use-installation or --data-dir redirects it, and rows two and three show
    // that the order of the options does not matter.
    for (const Case& c : cases) {
        const LauncherState state = resolve(c.arguments);
        EXPECT_EQ(state.message, "") << c.arguments.size();
        EXPECT_EQ(state.importFrom, source);
        EXPECT_EQ(state.installRoot, c.root) << c.arguments.size();
        // The state holds the target twice, as installRoot and in the options, and both must name
        // the same folder.
        EXPECT_EQ(state.options.dataDirectory, c.root);
    }
}

TEST_F(StatusTest, DiscoveryTakesThePreferredInstallation) {
    const fs::path elsewhere = temp / "elsewhere";
    Installation installation = installationAt(elsewhere, SaveMode::normal, true);
    ASSERT_TRUE(saveInstallation(installation, error)) << error;
    ASSERT_TRUE(rememberNormalInstallation(installation, error, true)) << error;
    EXPECT_EQ(resolve({"--status"}).installRoot, elsewhere);
    // Without a preferred one, two found installations are the player's choice.
    Installation other = installationAt(temp / "other", SaveMode::normal, true);
    ASSERT_TRUE(saveInstallation(other, error)) << error;
    // Writes the index directly to list two roots with none preferred, in place of the entry above
    // that made the first one preferred. Both installations were saved on disk beforehand, so both
    // can be found.
    ASSERT_TRUE(detail::writeIndex(indexFile(), {{elsewhere.string(), other.root.string()}, ""}, error)) << error;
    const LauncherState several = resolve({"--status"});
    EXPECT_EQ(several.message, "Several existing KORVO installations were found. Choose one below.");
    EXPECT_EQ(several.found.size(), 2u);
    // Startup does not guess between the two: it offers both in found and leaves the root at the
    // default until the player chooses.
    EXPECT_EQ(several.installRoot, defaultRoot);
    // A fixed location is never replaced by discovery.
    EXPECT_EQ(resolve({"--status", "--data-dir", (temp / "fixed").string()}).installRoot, temp / "fixed");
}

using ReadinessTest = ReleaseUser;

TEST_F(ReadinessTest, ReadyOnlyWithInstalledFilesAndAFinishedBuildOfThisRelease) {
    // Resolves anew on each call, so every check sees the release and the installation as they are
    // on disk at that moment.
    const auto ready = [&](const std::vector<std::string>& arguments = {}) {
        const LauncherState state = resolve(arguments);
        return isGameReady(state.options, state.installRoot, state.buildId);
    };
    EXPECT_FALSE(ready());
    makeReady(defaultRoot);
    EXPECT_TRUE(ready());
    // Asking for a rebuild makes a finished installation count as not ready, though nothing on
    // disk has changed.
    EXPECT_FALSE(ready({"--rebuild"}));

    // This state is kept so that one input can be changed at a time while the files stay ready.
    // The changes stay in this copy and do not reach the later ready() calls.
    LauncherState state = resolve({});
    EXPECT_FALSE(isGameReady(state.options, state.installRoot, ""));
    // The options' own disc table decides what "installed" means.
    const DiscSpec noDisc[1] = {{"OTHER", "other", nullptr, 0}};
    state.options.supportedDiscs = noDisc;
    EXPECT_FALSE(isGameReady(state.options, state.installRoot, state.buildId));

    // A changed release file, then a removed game file, then a removed or replaced build.
    writeFile(release / "recomp/krv_ow.toml", "[changed]\n");
    EXPECT_FALSE(ready());
    // Making the installation ready again brings it in line with the changed release file. The
    // same call before each later case restores the rest, so only the one thing removed next can
    // explain the refusal.
    makeReady(defaultRoot);
    EXPECT_TRUE(ready());
    // One missing file out of the disc's list is enough to lose readiness, even with the finished
    // build still in place.
    fs::remove(defaultRoot / "game" / kSupportedDiscs[0].files[3].path);
    EXPECT_FALSE(ready());
    makeReady(defaultRoot);
    fs::remove(defaultRoot / "build/korvo");
    EXPECT_FALSE(ready());
    // A folder now stands where the executable belongs; a check that only asked whether the path
    // exists would accept it.
    fs::create_directories(defaultRoot / "build/korvo");
    EXPECT_FALSE(ready());
}

}  // namespace
