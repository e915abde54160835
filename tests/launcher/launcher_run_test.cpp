#include "launcher/console_setup.h"
#include "launcher/startup.h"
#include "setup/install_index.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/json.h"
#include "setup/root_ownership.h"
#include "setup/uninstall.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/setup/file_tree.h"
#include "tests/support/hang_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// runLauncher as main runs it, with the setup roads recorded instead of run.
class LauncherRunTest : public ReleaseUser {
protected:
    std::vector<SetupOptions> consoleRuns;
    std::vector<WizardState> wizards;
    int consoleResult = 0;
    std::function<bool(WizardState&)> wizard = [](WizardState&) { return false; };

    Outcome run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "korvo_setup");
        const SetupRoads roads{[&](const SetupOptions& options) {
                                   consoleRuns.push_back(options);
                                   return consoleResult;
                               },
                               [&](WizardState& state) {
                                   wizards.push_back(state);
                                   return wizard(state);
                               }};
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        outcome.code = runLauncher(arguments, roads);
        std::fflush(stdout);
        std::fflush(stderr);
        outcome.out = ::testing::internal::GetCapturedStdout();
        outcome.err = ::testing::internal::GetCapturedStderr();
        return outcome;
    }
    Outcome runRelease(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--root", release.string()});
        return run(arguments);
    }
    // A ready portable installation in a root that the setup made, with a save.
    void installBySetup() {
        ASSERT_TRUE(claimInstallationRoot(defaultRoot, {}, error)) << error;
        Installation made = installationAt(defaultRoot, SaveMode::portable, false);
        ASSERT_TRUE(prepareInstallation(made, error)) << error;
        makeReady(defaultRoot);
        writeFile(defaultRoot / "user-data/mc0/slot", "save");
    }
    // Without a display the wizard does its work on the console; so does this road.
    static bool consoleWizard(WizardState& state) {
        InstallFolderSelection selection = initialSelection(state);
        return runConsoleFallback(state, selection, SetupSteps{});
    }
    // Starts while another process holds the root: the console roads, and a start that would
    // play, say why on standard error; a start that opens the window shows it there, as the
    // message the wizard starts with (the stand-in wizard is closed unfinished). None writes.
    struct HeldStart {
        std::vector<std::string> arguments;
        bool window;
    };
    void expectHeldStarts(const std::vector<HeldStart>& starts) {
        const std::string busy =
            "Another installation action is active; close the game or manager: " + defaultRoot.string();
        const FileTree before = fileTree(temp / "appimage");
        for (const HeldStart& start : starts) {
            const std::size_t shown = wizards.size();
            const Outcome outcome = runRelease(start.arguments);
            const std::string name = start.arguments.empty() ? "no arguments" : start.arguments.front();
            EXPECT_EQ(outcome.code, 1) << name;
            EXPECT_EQ(outcome.out, "") << name;
            EXPECT_EQ(outcome.err, start.window ? "" : busy + "\n") << name;
            ASSERT_EQ(wizards.size(), shown + (start.window ? 1 : 0)) << name;
            if (start.window) {
                EXPECT_EQ(wizards.back().message, busy) << name;
            }
            EXPECT_EQ(fileTree(temp / "appimage"), before) << name;
        }
        EXPECT_TRUE(consoleRuns.empty());
    }
    // --install commits the folder as the console fallback does before its setup runs; the
    // setup's outcome is made by makeReady. A refusal is left in `refusal`.
    void setUpLikeTheConsole(std::string& refusal) {
        wizard = [this, &refusal](WizardState& s) {
            InstallFolderSelection selection = initialSelection(s);
            const bool applied = applyFolderSelection(s, selection);
            refusal = selection.error;
            if (applied) makeReady(s.options.dataDirectory);
            return applied;
        };
    }
    // The save folder the fake game in the root's build was last given.
    static fs::path savesGiven(const fs::path& root) {
        const std::string seen = readFile(root / "build/seen");
        return fs::path(seen.substr(0, seen.find('\n')));
    }
    fs::path developmentTree() {
        const fs::path tree = temp / "tree";
        writeFile(tree / "app/CMakeLists.txt", "project(korvo)\n");
        fs::create_directories(tree / "recomp");
        return tree;
    }
};

TEST_F(LauncherRunTest, UsageAndOptionErrors) {
    const std::string usage =
        "KORVO setup: [--iso <disc>] [--data-dir <folder>] [--install | --no-window] [--rebuild]\n"
        "The launcher, README and korvo-data folder live together in one KORVO-Recomp folder. Saves and settings: "
        "this PC or portable.\n"
        "Overrides: --data-dir, KORVO_DATA_DIR (one folder for everything, not saved), remembered choice, launcher "
        "folder.\n"
        "Manage: --manage [--save-mode normal|portable] [--save-conflict source|destination]\n"
        "Existing files: --use-installation <folder> or --import-installation <folder>. Inspect with --status, "
        "--check-ready.\n";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, usage, ""},
        {{"--help", "stray"}, 0, usage, ""},
        {{"stray", "--help"}, 1, "", "Unknown setup argument: stray\n"},
        {{"--iso"}, 1, "", "Missing path after --iso\n"},
        {{"--iso", "--rebuild"}, 1, "", "Missing path after --iso\n"},
        {{"--save-mode"}, 1, "", "Missing value after --save-mode\n"},
        {{"--save-mode", "--manage"}, 1, "", "Save mode must be normal or portable\n"},
        {{"--save-conflict", "x"}, 1, "", "Save conflict choice must be ask, source or destination\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.code, c.code) << c.arguments[0];
        EXPECT_EQ(outcome.out, c.out) << c.arguments[0];
        EXPECT_EQ(outcome.err, c.err) << c.arguments[0];
    }
    EXPECT_TRUE(consoleRuns.empty() && wizards.empty());
}

TEST_F(LauncherRunTest, DevelopmentTreeRoads) {
    const fs::path tree = developmentTree();
    const std::string root = tree.string();
    const Outcome noTranslator = run({"--root", root, "--no-window", "--iso", "disc.iso"});
    EXPECT_EQ(noTranslator.code, 2);
    EXPECT_EQ(noTranslator.err,
              "korvo_setup: the recompiler is missing (" + (tree / "tools/tess_era").string() + ")\n");
    writeFile(tree / "tools/tess_era", "#!/bin/sh\n");
    fs::permissions(tree / "tools/tess_era", fs::perms::owner_all);
    EXPECT_EQ(run({"--root", root, "--check-ready"}).out, "setup required\n");
    EXPECT_EQ(run({"--root", root, "--check-ready"}).code, 3);
    const Outcome status = run({"--root", root, "--status"});
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(status.out.find("\"installation\": \"\""), std::string::npos);

    const Outcome noDisc = run({"--root", root, "--no-window"});
    EXPECT_EQ(noDisc.code, 2);
    EXPECT_EQ(noDisc.err, "usage: korvo_setup --iso <disc image> [--root <dir>] --no-window\n");

    consoleResult = 1;
    EXPECT_EQ(run({"--root", root, "--no-window", "--iso", "disc.iso", "--rebuild"}).code, 1);
    ASSERT_EQ(consoleRuns.size(), 1u);
    EXPECT_EQ(consoleRuns[0].discImage, "disc.iso");
    EXPECT_EQ(consoleRuns[0].projectRoot, tree);
    EXPECT_TRUE(consoleRuns[0].dataDirectory.empty());
    EXPECT_FALSE(consoleRuns[0].forceRebuild);  // --rebuild means nothing in a development tree

    // Without a window a development tree still goes to the wizard, which never starts the game.
    wizard = [](WizardState&) { return true; };
    EXPECT_EQ(run({"--root", root}).code, 0);
    ASSERT_EQ(wizards.size(), 1u);
    EXPECT_FALSE(wizards[0].releaseBuild);

    WorkingFolder elsewhere(temp.path);
    const Outcome noRelease = run({"--no-window", "--iso", "disc.iso"});
    EXPECT_EQ(noRelease.code, 2);
    EXPECT_EQ(noRelease.err,
              "korvo_setup: cannot find the project folder (app/ and recomp/) next to this program\n");
}

TEST_F(LauncherRunTest, ReleaseStatusAndReadiness) {
    EXPECT_EQ(runRelease({"--check-ready"}).code, 3);
    setEnv("APPIMAGE", (temp / "gone.AppImage").c_str());
    const Outcome unresolved = runRelease({"--status"});
    EXPECT_EQ(unresolved.code, 1);
    EXPECT_EQ(unresolved.out, "");
    EXPECT_NE(unresolved.err, "");
    setEnv("APPIMAGE", (temp / "appimage/KORVO.AppImage").c_str());

    makeReady(defaultRoot);
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
    } cases[] = {
        {{"--check-ready"}, 0, "ready\n"},
        {{"--check-ready", "--rebuild"}, 3, "setup required\n"},
        {{"--check-ready", "--install"}, 3, "setup required\n"},
        {{"--check-ready", "--save-mode", "portable"}, 3, "setup required\n"},
        {{"--check-ready", "--manage"}, 3, "setup required\n"},
        {{"--no-window"}, 0, "SUCCESS: Game already built and ready at " + (defaultRoot / "build/korvo").string() + "\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runRelease(c.arguments);
        EXPECT_EQ(outcome.code, c.code) << c.arguments.back();
        EXPECT_EQ(outcome.out, c.out) << c.arguments.back();
    }
    EXPECT_FALSE(fs::exists(defaultRoot / "build/seen"));  // nothing was started

    writeFile(defaultRoot / "build/exit", "7\n");
    EXPECT_EQ(runRelease({}).code, 7);
    EXPECT_TRUE(fs::exists(defaultRoot / "build/seen"));
    EXPECT_TRUE(wizards.empty() && consoleRuns.empty());
}

// A ready installation copied by hand into the folder of every normal installation's saves:
// the start refuses to take it, so nothing calls it ready, reports it or starts it, and the
// reason is the start's.
TEST_F(LauncherRunTest, ARootTheStartRefusesIsNeitherReadyNorReported) {
    const fs::path copied = dataHome / "korvo";
    makeReady(copied);
    writeFile(normalUserData() / "mc0/slot", "save");
    const std::string reason =
        "Cannot use '" + pathText(copied) + "': it holds the saves of every normal KORVO installation (" +
        pathText(normalUserData()) + "). Choose another folder or move the release to a writable folder.";
    const auto startThere = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--data-dir", copied.string()});
        return runRelease(arguments);
    };
    const Outcome ready = startThere({"--check-ready"});
    EXPECT_EQ(ready.code, 3);
    EXPECT_EQ(ready.out, "setup required\n");
    const Outcome status = startThere({"--status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, reason + "\n");
    wizard = consoleWizard;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {"--no-window"}}) {
        const Outcome start = startThere(arguments);
        EXPECT_EQ(start.code, 1);
        EXPECT_EQ(start.out, "");
        EXPECT_EQ(start.err, "Setup destination/save-location error: " + reason + "\n");
    }
    EXPECT_FALSE(fs::exists(copied / "build/seen"));
    EXPECT_EQ(readFile(normalUserData() / "mc0/slot"), "save");
}

// A FIFO where a readiness file of the build should be blocked --check-ready and every start
// for good. The answer comes at once: the build's name or record unreadable, setup required.
TEST_F(LauncherRunTest, CheckReadyAnswersAtOnceWhenAReadinessFileIsAFifo) {
    makeReady(defaultRoot);
    for (const char* file : {"built-from.txt", "ready.record"}) {
        SCOPED_TRACE(file);
        const fs::path path = defaultRoot / "build" / file;
        const std::string content = readFile(path);
        ASSERT_TRUE(makeNotAFile(NotAFile::fifo, path));
        const std::string answer = answerInChild([&] {
            const Outcome outcome = runRelease({"--check-ready"});
            return std::to_string(outcome.code) + " " + outcome.out;
        });
        EXPECT_EQ(answer, "3 setup required\n");
        fs::remove(path);
        writeFile(path, content);
        EXPECT_EQ(runRelease({"--check-ready"}).out, "ready\n");
    }
}

TEST_F(LauncherRunTest, WizardGetsTheResolvedStateAndItsOutcomeDecides) {
    const fs::path fixed = temp / "fixed";
    EXPECT_EQ(runRelease({"--data-dir", fixed.string(), "--iso", "disc.iso", "--no-window"}).code, 1);
    ASSERT_EQ(wizards.size(), 1u);
    const WizardState& state = wizards[0];
    EXPECT_TRUE(state.releaseBuild && state.noWindow && state.fixedLocation);
    EXPECT_EQ(state.discImage, "disc.iso");
    EXPECT_EQ(state.options.dataDirectory, fixed);
    EXPECT_TRUE(state.options.builderSync && state.options.reuseGeneratedOutput);
    // A fixed location with nothing recorded is set up portable unless a mode was asked for.
    EXPECT_TRUE(state.saveModeChosen);
    EXPECT_EQ(state.saveMode, SaveMode::portable);
    runRelease({"--data-dir", fixed.string(), "--save-mode", "normal"});
    EXPECT_EQ(wizards.back().saveMode, SaveMode::normal);
    EXPECT_FALSE(wizards.back().manage);
    // A save mode for an installed copy is management, not a setup.
    makeInstalled(fixed);
    runRelease({"--data-dir", fixed.string(), "--save-mode", "normal"});
    EXPECT_TRUE(wizards.back().manage);
    // Asked for a setup, it is one: a setup stopped after the game files were copied is finished.
    runRelease({"--install", "--data-dir", fixed.string(), "--save-mode", "normal"});
    EXPECT_FALSE(wizards.back().manage);

    // A finished wizard in a release starts the game it built, or with --no-window only
    // records the installation.
    wizard = [&](WizardState& s) {
        makeReady(s.options.dataDirectory);
        writeFile(s.options.dataDirectory / "build/exit", "5\n");
        return true;
    };
    EXPECT_EQ(runRelease({"--install"}).code, 0);
    EXPECT_FALSE(fs::exists(defaultRoot / "build/seen"));
    EXPECT_NE(readFile(indexFile()).find(defaultRoot.string()), std::string::npos);
    EXPECT_EQ(runRelease({"--rebuild"}).code, 5);
    EXPECT_TRUE(fs::exists(defaultRoot / "build/seen"));

    wizard = [](WizardState& s) {
        s.manage = true;
        return true;
    };
    fs::remove(defaultRoot / "build/seen");
    EXPECT_EQ(runRelease({"--rebuild"}).code, 0);
    EXPECT_FALSE(fs::exists(defaultRoot / "build/seen"));
}

// A finished wizard without a window records a normal installation. A fixed location (one
// folder for everything, "not saved") enters the index so its saves stay known, but only a
// location the launcher chose becomes the preferred one.
TEST_F(LauncherRunTest, WizardWithoutAWindowPrefersOnlyALocationThatIsNotFixed) {
    wizard = [&](WizardState& s) {
        EXPECT_TRUE(saveInstallation(installationAt(s.options.dataDirectory, SaveMode::normal, true), error)) << error;
        return true;
    };
    const fs::path byOption = temp / "by-option";
    const fs::path byEnvironment = temp / "by-environment";
    const struct {
        std::vector<std::string> arguments;
        const char* environment;
        fs::path root;
        fs::path preferred;  // afterwards
    } cases[] = {
        {{"--no-window", "--data-dir", byOption.string()}, nullptr, byOption, ""},
        {{"--no-window"}, byEnvironment.c_str(), byEnvironment, ""},
        {{"--no-window"}, nullptr, defaultRoot, defaultRoot},
        {{"--install", "--data-dir", byOption.string()}, nullptr, byOption, defaultRoot},
    };
    for (const auto& c : cases) {
        setEnv("KORVO_DATA_DIR", c.environment);
        const Outcome outcome = runRelease(c.arguments);
        EXPECT_EQ(outcome.code, 0) << c.root << "\n" << outcome.err;
        EXPECT_EQ(wizards.back().fixedLocation, c.root != defaultRoot) << c.root;
        detail::InstallIndex index;
        ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
        EXPECT_NE(std::find(index.installations.begin(), index.installations.end(), c.root.string()),
                  index.installations.end())
            << c.root;
        EXPECT_EQ(index.preferred, c.preferred.string()) << c.root;
    }
    EXPECT_TRUE(consoleRuns.empty());
}

// A player's road through both save places: installed portable, played, switched to the
// profile, played on, uninstalled keeping the saves, installed into the same folder again. The
// uninstall leaves no record, so the reinstall takes the saves that are there: the folder's
// alone, or the profile's alone (in a fixed location those belong to every normal
// installation, so it stays portable unless the player chooses them). Where both places hold
// saves the player is asked, and no save is touched.
TEST_F(LauncherRunTest, AReinstallAfterKeepingTheSavesPlaysOnFromTheLastInUse) {
    std::string refusal;
    setUpLikeTheConsole(refusal);
    const fs::path profile = normalUserData();
    const fs::path fixedRoot = temp / "fixed";
    struct Place {
        const char* dataDir;  // KORVO_DATA_DIR
        fs::path root;
        std::vector<std::string> install;
    };
    const Place fixed{fixedRoot.c_str(), fixedRoot, {}};
    const Place byDefault{nullptr, defaultRoot, {"--save-mode", "portable"}};
    const struct {
        const char* name;
        const Place& place;
        fs::path deleted;    // saves the player deleted by hand after the uninstall, if any
        const char* chosen;  // --save-mode given for the reinstall, if any
        fs::path plays;      // the save folder the reinstalled game is given; none: refused
    } kCases[] = {
        {"fixed", fixed, {}, nullptr, {}},
        {"default", byDefault, {}, nullptr, {}},
        {"fixed, the profile's chosen", fixed, {}, "normal", profile / "mc0"},
        {"default, the folder's chosen", byDefault, {}, "portable", defaultRoot / "user-data/mc0"},
        {"fixed, saves only in the folder", fixed, profile, nullptr, fixedRoot / "user-data/mc0"},
        {"default, saves only in the folder", byDefault, profile, nullptr, defaultRoot / "user-data/mc0"},
        {"fixed, saves only in the profile", fixed, fixedRoot / "user-data", nullptr, fixedRoot / "user-data/mc0"},
        {"default, saves only in the profile", byDefault, defaultRoot / "user-data", nullptr, profile / "mc0"},
        // The other mode carries the folder's saves over as a switch does, and keeps them there.
        {"fixed, saves only in the folder, the profile's chosen", fixed, profile, "normal", profile / "mc0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path& root = c.place.root;
        setEnv("KORVO_DATA_DIR", c.place.dataDir);
        fs::remove_all(temp / "appimage/KORVO-Recomp");
        fs::remove_all(fixedRoot);
        fs::remove_all(dataHome);
        fs::remove_all(configHome);
        const auto installFrom = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), {"--install", "--iso", "disc.iso"});
            return runRelease(arguments);
        };
        const auto played = [&] {
            fs::remove(root / "build/seen");
            const Outcome outcome = runRelease({});
            EXPECT_EQ(outcome.code, 0) << outcome.err;
            return savesGiven(root);
        };
        ASSERT_EQ(installFrom(c.place.install).code, 0);
        ASSERT_EQ(played(), root / "user-data/mc0");
        writeFile(root / "user-data/mc0/slot", "play 1");
        const Outcome switched = runRelease({"--no-window", "--save-mode", "normal"});
        ASSERT_EQ(switched.code, 0) << switched.err;
        ASSERT_EQ(played(), profile / "mc0");
        writeFile(profile / "mc0/slot", "play 3");
        ASSERT_TRUE(uninstallInstallation(root, true, error)) << error;
        ASSERT_FALSE(fs::exists(root / "install.json"));
        if (!c.deleted.empty()) fs::remove_all(c.deleted);
        const std::set<std::string> kept = pathsBelow(temp.path);

        std::vector<std::string> again;
        if (c.chosen) again = {"--save-mode", c.chosen};
        const Outcome reinstall = installFrom(again);
        if (c.plays.empty()) {
            // Nothing chosen for the player: the refusal names both save folders and the choice.
            EXPECT_EQ(reinstall.code, 1);
            for (const std::string& part : {pathText(root / "user-data"), pathText(profile),
                                            std::string("--save-mode portable"), std::string("--save-mode normal")})
                EXPECT_NE(refusal.find(part), std::string::npos) << part << " in " << refusal;
            EXPECT_EQ(pathsBelow(temp.path), kept);
            continue;
        }
        ASSERT_EQ(reinstall.code, 0) << refusal;
        EXPECT_EQ(played(), c.plays);
        EXPECT_EQ(readFile(root / "user-data/mc0/slot"), c.deleted == root / "user-data" ? "" : "play 1");
        const char* profileSave = c.deleted != profile ? "play 3" : c.plays == profile / "mc0" ? "play 1" : "";
        EXPECT_EQ(readFile(profile / "mc0/slot"), profileSave);
    }
}

// Two installations: A in the launcher's folder, portable and played; B in a folder of the
// player's choice, normal and listed in the index. A is uninstalled keeping its saves. What
// stays of A is no installation: start-up finds B, ready, and plays it; a reinstall into A's
// folder later plays on from A's save.
TEST_F(LauncherRunTest, KeptSavesInTheLaunchersFolderHideNoOtherInstallation) {
    std::string refusal;
    setUpLikeTheConsole(refusal);
    const fs::path other = temp / "other";
    ASSERT_EQ(runRelease({"--install", "--iso", "disc.iso", "--save-mode", "portable"}).code, 0);
    ASSERT_EQ(runRelease({}).code, 0);
    ASSERT_EQ(savesGiven(defaultRoot), defaultRoot / "user-data/mc0");
    writeFile(defaultRoot / "user-data/mc0/slot", "A's save");
    const Outcome installedB =
        runRelease({"--install", "--iso", "disc.iso", "--data-dir", other.string(), "--save-mode", "normal"});
    ASSERT_EQ(installedB.code, 0) << installedB.err;
    ASSERT_TRUE(uninstallInstallation(defaultRoot, true, error)) << error;
    ASSERT_EQ(readFile(defaultRoot / "user-data/mc0/slot"), "A's save");

    EXPECT_EQ(runRelease({"--check-ready"}).out, "ready\n");
    const Outcome status = runRelease({"--status"});
    EXPECT_NE(status.out.find("\"installation\": " + json::quote(pathText(other))), std::string::npos) << status.out;
    const std::size_t windows = wizards.size();
    EXPECT_EQ(runRelease({}).code, 0);
    EXPECT_EQ(wizards.size(), windows);  // no window asked for a disc
    EXPECT_EQ(savesGiven(other), normalUserData() / "mc0");
    EXPECT_FALSE(fs::exists(defaultRoot / "build"));

    // B plays from the profile and has saved there, so both places hold saves: the reinstall
    // waits for the player's choice, and the folder's plays on from A's save.
    writeFile(normalUserData() / "mc0/slot", "B's save");
    const std::vector<std::string> intoA = {"--install", "--iso", "disc.iso", "--data-dir", defaultRoot.string()};
    EXPECT_EQ(runRelease(intoA).code, 1);
    EXPECT_NE(refusal.find("--save-mode portable"), std::string::npos) << refusal;
    std::vector<std::string> portable = intoA;
    portable.insert(portable.end(), {"--save-mode", "portable"});
    ASSERT_EQ(runRelease(portable).code, 0) << refusal;
    EXPECT_TRUE(rootCreatedBySetup(defaultRoot));  // the next uninstall removes the whole setup
    EXPECT_EQ(runRelease({"--data-dir", defaultRoot.string()}).code, 0);
    EXPECT_EQ(savesGiven(defaultRoot), defaultRoot / "user-data/mc0");
    EXPECT_EQ(readFile(defaultRoot / "user-data/mc0/slot"), "A's save");
}

TEST_F(LauncherRunTest, ALaunchDuringAnUninstallWritesNothingAndSaysWhy) {
    installBySetup();
    // Half removed, as an uninstall leaves it before it deletes the record and the marker; the
    // uninstall holds the root's lock all the while.
    for (const char* name : {"build", "builder", "cache", "logs"}) fs::remove_all(defaultRoot / name);
    std::optional<InstallationLock> uninstalling(std::in_place);
    ASSERT_TRUE(uninstalling->acquire(defaultRoot, error)) << error;
    expectHeldStarts({{{}, true},
                      {{"--rebuild"}, true},
                      {{"--manage"}, true},
                      {{"--no-window"}, false},
                      {{"--install", "--iso", "disc.iso"}, false}});
    EXPECT_TRUE(wizards.back().manage);

    // The uninstall finishes; a launch then finds no installation and names no empty disc image.
    wizard = consoleWizard;
    uninstalling.reset();
    ASSERT_TRUE(uninstallInstallation(defaultRoot, true, error)) << error;
    const std::set<std::string> keptSaves = pathsBelow(temp / "appimage");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {"--no-window"}}) {
        const Outcome outcome = runRelease(arguments);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, "No disc image specified. To run in console mode: pass --iso <disc image>.\n");
        EXPECT_EQ(pathsBelow(temp / "appimage"), keptSaves);
    }
    EXPECT_EQ(runRelease({"--check-ready"}).out, "setup required\n");
}

// The running game holds the root's lock. A second start that would play it ends at once with
// the lock's text on standard error; one that opens the window shows the text there. Neither
// writes: the readiness is judged without the lock, so a stale stamp stays as it is.
TEST_F(LauncherRunTest, AStartBesideTheRunningGameSaysWhyWhereThePlayerLooks) {
    makeReady(defaultRoot);
    writeFile(defaultRoot / "build/ready.stamp", "stale\n");
    InstallationLock game;
    ASSERT_TRUE(game.acquire(defaultRoot, error)) << error;
    expectHeldStarts({{{}, false},
                      {{"--no-window"}, false},
                      {{"--manage"}, true},
                      {{"--save-mode", "portable"}, true},
                      {{"--rebuild"}, true}});
    EXPECT_FALSE(fs::exists(defaultRoot / "build/seen"));
    // Neither takes the lock.
    EXPECT_EQ(runRelease({"--check-ready"}).out, "ready\n");
    EXPECT_EQ(runRelease({"--status"}).code, 0);
}

TEST_F(LauncherRunTest, LaunchesRacingAnUninstallLeaveWhatInstallOrUninstallAccepts) {
    const std::string busy = "Another installation action is active; close the game or manager";
    for (int round = 0; round < 12; ++round) {
        const bool keepSaves = round % 4 >= 2;
        fs::remove_all(defaultRoot.parent_path());
        installBySetup();
        const fs::path errors = temp / "launch.err";
        // Different starts let the two meet at different points; no outcome depends on them.
        const auto delay = std::chrono::milliseconds(round / 2 * 5);
        std::fflush(nullptr);
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            if (round % 2 == 0) std::this_thread::sleep_for(delay);
            // The launch runs in a process of its own, as the player's would.
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errors.c_str(), "w", stderr)) ::_exit(90);
            const SetupRoads roads{[](const SetupOptions&) { return 91; }, consoleWizard};
            const int code = runLauncher({"korvo_setup", "--root", release.string()}, roads);
            std::fflush(nullptr);
            ::_exit(code);
        }
        ASSERT_GT(launcher, 0);
        if (round % 2 == 1) std::this_thread::sleep_for(delay);
        std::string uninstallError;
        const bool removed = uninstallInstallation(defaultRoot, keepSaves, uninstallError);
        int status = 0;
        ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        const std::string launchErrors = readFile(errors);
        EXPECT_TRUE(code == 0 || code == 1) << round << ": " << code << " " << launchErrors;
        EXPECT_EQ(launchErrors.find("disc image  "), std::string::npos) << round << ": " << launchErrors;
        if (!removed) {
            // The launch ran first: the uninstall met its lock and touched nothing.
            EXPECT_EQ(uninstallError.rfind(busy, 0), 0u) << round << ": " << uninstallError;
            EXPECT_TRUE(canUninstallGameFiles(defaultRoot)) << round;
        } else if (fs::exists(defaultRoot)) {
            std::string claimError;
            EXPECT_TRUE(canUninstallGameFiles(defaultRoot) || claimInstallationRoot(defaultRoot, {}, claimError))
                << round << ": " << claimError;
        }
        EXPECT_EQ(readFile(defaultRoot / "user-data/mc0/slot"), keepSaves || !removed ? "save" : "") << round;
    }
}

TEST_F(LauncherRunTest, ADamagedIndexOrRecordStopsPlayAndCheckReadyAlikeAndSaysWhatToDo) {
    // A ready normal-mode installation: its launch lists it in the per-user index.
    makeReady(defaultRoot);
    const std::string damagedIndex = "{\"version\": 1, \"installations\": [";
    writeFile(indexFile(), damagedIndex);
    const std::string indexProblem =
        "Malformed installation metadata: " + indexFile().string() +
        ". Repair this file or delete it, then start KORVO again: it holds no saves, only the list of installed "
        "folders, which KORVO writes anew as their games are started. Saves already in your user profile are then "
        "kept by every uninstall, since the new list cannot tell whose they are.\n";
    EXPECT_EQ(runRelease({"--check-ready"}).out, "setup required\n");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {"--no-window"}}) {
        const Outcome outcome = runRelease(arguments);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, indexProblem);
    }
    EXPECT_FALSE(fs::exists(defaultRoot / "build/seen"));
    EXPECT_EQ(readFile(indexFile()), damagedIndex);
    EXPECT_TRUE(wizards.empty());

    // Deleted as the hint says: ready again, and the game starts.
    fs::remove(indexFile());
    EXPECT_EQ(runRelease({"--check-ready"}).out, "ready\n");
    EXPECT_EQ(runRelease({}).code, 0);
    EXPECT_TRUE(fs::exists(defaultRoot / "build/seen"));

    // A damaged install.json stops play and the setup alike, and is left as it was.
    writeFile(defaultRoot / "install.json", "{");
    const std::string recordProblem =
        "Malformed installation metadata: " + (defaultRoot / "install.json").string() +
        ". Repair this file or delete it, then start KORVO again: it holds no saves, and without it KORVO takes "
        "the saves from the installation's user-data folder when that holds any, otherwise from your user "
        "profile.";
    EXPECT_EQ(runRelease({"--check-ready"}).out, "setup required\n");
    EXPECT_EQ(runRelease({"--status"}).err, recordProblem + "\n");
    wizard = consoleWizard;
    const Outcome setup = runRelease({"--no-window"});
    EXPECT_EQ(setup.code, 1);
    EXPECT_EQ(setup.err, "Setup destination/save-location error: " + recordProblem + "\n");
    EXPECT_EQ(readFile(defaultRoot / "install.json"), "{");
}

// A move of the saves stopped half-way meets a save that changed since: the console asks the
// player to choose, and the choice finishes it.
TEST_F(LauncherRunTest, AStoppedMoveThatMeetsAChangedSaveAsksOnTheConsole) {
    const fs::path mover = temp / "mover";
    writeFile(mover / "korvo.created", "made by the KORVO setup\n");
    writeFile(mover / "save-move.json", "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
    writeTree(mover / "user-data", {{"mc0/slot", "moved"}, {"mc1/slot", "moved too"}});
    writeFile(normalUserData() / "mc0/slot", "played since");
    wizard = consoleWizard;
    const std::vector<std::string> again = {"--data-dir", mover.string(), "--save-mode", "normal", "--no-window"};
    const Outcome asked = runRelease(again);
    EXPECT_EQ(asked.code, 1);
    EXPECT_EQ(asked.err,
              "Save conflict: choose current saves or destination saves: " + (normalUserData() / "mc0/slot").string() +
                  ". Run KORVO again with --save-conflict source to copy the saves being moved over this "
                  "file (it is kept as a backup), or with --save-conflict destination to keep it.\n");
    EXPECT_TRUE(fs::exists(mover / "save-move.json"));

    std::vector<std::string> chosen = again;
    chosen.insert(chosen.end(), {"--save-conflict", "destination"});
    runRelease(chosen);
    EXPECT_FALSE(fs::exists(mover / "save-move.json"));
    EXPECT_EQ(fileTree(normalUserData()), (FileTree{{"mc0/slot", "played since"}, {"mc1/slot", "moved too"}}));

    // A journal that cannot be read stops the step, and the player learns that deleting it loses
    // nothing.
    writeFile(mover / "save-move.json", "{");
    EXPECT_EQ(runRelease(again).err, "Malformed installation metadata: " + (mover / "save-move.json").string() +
                                         ". Delete this file, then start KORVO again: it holds no saves, only a note "
                                         "that moving them did not finish; every save stays where it is, and choosing "
                                         "the save location again copies whatever is still missing.\n");

    // A start that names no save location cannot ask: it finishes the move keeping the save
    // played since, and copies the rest.
    writeFile(mover / "save-move.json", "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
    writeFile(mover / "user-data/mc1/other", "moved later");
    runRelease({"--data-dir", mover.string(), "--no-window"});
    EXPECT_FALSE(fs::exists(mover / "save-move.json"));
    EXPECT_EQ(readFile(normalUserData() / "mc0/slot"), "played since");
    EXPECT_EQ(readFile(normalUserData() / "mc1/other"), "moved later");
}

}  // namespace
