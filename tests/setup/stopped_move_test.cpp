// A move of the player's saves stopped at any moment (a failure, a kill, a power cut), and what
// the next step a player takes then finds: nothing lost, the move finished, and the saves that
// arrived in the profile kept by every other installation's delete until their owner is listed.
#include "setup/durable_step.h"
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/move_journal.h"
#include "setup/root_ownership.h"
#include "setup/save_copy.h"
#include "setup/save_migration.h"
#include "setup/uninstall.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// The save the demo game plays on from, and a file beside it.
const std::string kSave = "mc0/KORVO-DEMO/korvo.sav";
const FileTree kPlayedTwice = {{kSave, "plays=2"}, {"mc0/KORVO-DEMO/icon.sys", "icon"}};

// What a test does at a durable step of a move; the hook itself must be a plain function.
std::function<void(const char*)> atStep;
void callAtStep(const char* what) {
    if (atStep) atStep(what);
}

// Runs the operation in a child process that ends at the first durable step `stopHere` picks, as
// a kill would end it: no cleanup, and its locks go with the process.
void stopInChild(const std::function<bool(const char*)>& stopHere, const std::function<bool(std::string&)>& operation) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        atStep = [&](const char* what) {
            if (stopHere(what)) ::_exit(3);
        };
        std::string error;
        ::_exit(operation(error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the operation was not stopped";
}

bool atFirst(const char* what, const char* step) { return std::string(what) == step; }

class StoppedMove : public PrivateUser {
protected:
    fs::path mover = temp / "mover";  // portable, played twice, its saves to go into the profile
    fs::path other = temp / "other";  // installed, normal, the only one listed

    void SetUp() override {
        PrivateUser::SetUp();
        detail::durableStepHook = callAtStep;
    }
    void TearDown() override {
        atStep = nullptr;
        detail::durableStepHook = nullptr;
    }

    fs::path profile() const { return normalUserDataDirectory(); }

    // A portable installation whose saves an uninstall kept, as a carry-over finds it.
    void keptSaves() {
        writeTree(mover / "user-data", kPlayedTwice);
        std::string error;
        ASSERT_TRUE(claimInstallationRoot(mover, {}, error)) << error;
    }

    // The other installation, listed; its delete is the next step that could lose the saves.
    void otherListed() {
        const Installation installation = installationAt(other, SaveMode::normal, true);
        writeFile(recordFile(other), "{\"version\": 1, \"save_mode\": \"normal\"}");
        std::string error;
        ASSERT_TRUE(rememberNormalInstallation(installation, error, false)) << error;
    }

    bool deleteOther(std::string& error) { return uninstallInstallation(other, false, error); }

    // The mover's saves and settings go into the profile, as the carry-over of a setup does.
    bool carryOver(SaveConflict conflict, std::string& error) {
        Installation installation;
        return loadInstallation(mover, installation, error) &&
               switchSaveMode(installation, SaveMode::normal, conflict, error);
    }

    void arriving(const std::vector<fs::path>& roots) {
        detail::InstallIndex index;
        for (const fs::path& root : roots) index.savesArriving.push_back(pathText(root));
        std::string error;
        ASSERT_TRUE(detail::writeIndex(indexFile(), index, error)) << error;
    }

    // Nothing a move stages is left, and every save of the mover is where it plays from now.
    void expectMovedWhole(const fs::path& root, const FileTree& saves) {
        Installation installation;
        std::string error;
        ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
        EXPECT_EQ(installation.saveMode, SaveMode::normal);
        EXPECT_TRUE(installation.recorded);
        EXPECT_EQ(fileTree(installation.userData), saves);
        EXPECT_FALSE(fs::exists(moveJournalFile(root)));
    }
};

// The states a stop leaves, each followed by every step a player may take next.
TEST_F(StoppedMove, TheNextStepFinishesTheMoveAndLosesNothing) {
    const std::string staged = ".korvo-copy-5-1";
    const std::string journalToNormal = "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}";
    const struct {
        const char* what;
        FileTree moverRoot;  // beside its kept user-data and its record of being made by the setup
        FileTree inProfile;
        bool arrivingListed;  // the list names the mover as bringing saves
        bool deleteKeeps;     // the other installation's delete must keep the profile's saves
    } kStates[] = {
        {"journal written, nothing copied yet", {{"save-move.json", journalToNormal}}, {}, false, false},
        {"the profile holds only a staging file",
         {{"save-move.json", journalToNormal}},
         {{kSave + staged, "pla"}},
         true,
         true},
        {"a staging file beside part of the saves",
         {{"save-move.json", journalToNormal}},
         {{"mc0/KORVO-DEMO/icon.sys", "icon"}, {kSave + staged, "plays"}},
         true,
         true},
        {"saves carried and recorded, journal still there",
         {{"save-move.json", journalToNormal}, {"install.json", "{\"version\": 1, \"save_mode\": \"normal\"}"}},
         kPlayedTwice,
         true,
         true},
        {"saves carried, record normal, not listed: the setup after it failed",
         {{"install.json", "{\"version\": 1, \"save_mode\": \"normal\"}"}},
         kPlayedTwice,
         true,
         true},
    };
    enum class Step { sameCommand, otherDeletes, start };
    for (const auto& state : kStates) {
        for (const Step step : {Step::sameCommand, Step::otherDeletes, Step::start}) {
            SCOPED_TRACE(std::string(state.what) + ", then step " + std::to_string(static_cast<int>(step)));
            for (const fs::path& folder : {mover, other, profile(), configFolder()}) fs::remove_all(folder);
            keptSaves();
            writeTree(mover, state.moverRoot);
            writeTree(profile(), state.inProfile);
            if (state.arrivingListed) arriving({mover});
            otherListed();
            std::string error;
            switch (step) {
                case Step::sameCommand:
                    ASSERT_TRUE(carryOver(SaveConflict::ask, error)) << error;
                    expectMovedWhole(mover, kPlayedTwice);
                    break;
                case Step::start:
                    // What every start and setup does first under the installation's lock.
                    ASSERT_TRUE(finishSaveMove(mover, StoppedMoveChoice{}, error)) << error;
                    expectMovedWhole(mover, kPlayedTwice);
                    break;
                case Step::otherDeletes: {
                    const FileTree before = fileTree(profile());
                    EXPECT_EQ(deleteOther(error), !state.deleteKeeps) << error;
                    if (state.deleteKeeps) {
                        EXPECT_EQ(error, "Another KORVO installation shares these saves: " + pathText(profile()));
                        EXPECT_EQ(fileTree(profile()), before);
                    }
                    // Whatever the delete did, the mover's own copy is whole and the move ends.
                    EXPECT_EQ(fileTree(mover / "user-data"), kPlayedTwice);
                    ASSERT_TRUE(carryOver(SaveConflict::ask, error)) << error;
                    expectMovedWhole(mover, kPlayedTwice);
                    break;
                }
            }
            // Arrived before it is listed, the saves stay the mover's for the other's delete.
            if (fs::exists(other)) {
                EXPECT_FALSE(deleteOther(error));
                EXPECT_EQ(readFile(profile() / kSave), "plays=2");
            }
        }
    }
}

// A staging file is never a save: a folder holding only one counts as holding none, so no
// question about saves in both places comes from it.
TEST_F(StoppedMove, AStagingFileIsNoSave) {
    writeTree(profile(), {{kSave + ".korvo-copy-12-3", "half"}});
    EXPECT_FALSE(detail::holdsSaves(profile()));
    writeTree(mover / "user-data", kPlayedTwice);
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(mover, installation, error)) << error;
    EXPECT_FALSE(unrecordedSavesInBothPlaces(installation));
    writeFile(profile() / "mc1/slot.bin.korvo-backup-12-3", "an older save");
    EXPECT_TRUE(detail::holdsSaves(profile()));
}

// The carry-over and the import, each stopped after every durable write in turn, as a kill
// would stop them; the other installation's delete comes next, then the same command again.
TEST_F(StoppedMove, StoppedAfterEachDurableWriteTheRetryFinishesIt) {
    const fs::path source = temp / "source";
    const FileTree sourceFiles = {{"build/korvo", "game"}, {"logs/setup.log", "log"}};
    enum class Road { carryOver, import };
    for (const Road road : {Road::carryOver, Road::import}) {
        const fs::path root = road == Road::carryOver ? mover : temp / "imported";
        const auto arrange = [&] {
            for (const fs::path& folder : {mover, other, source, root, profile(), configFolder()})
                fs::remove_all(folder);
            if (road == Road::carryOver) {
                keptSaves();
            } else {
                writeTree(source, sourceFiles);
                writeTree(source / "user-data", kPlayedTwice);
                writeFile(recordFile(source), "{\"version\": 1, \"save_mode\": \"portable\"}");
                makeInstalled(source);
            }
            otherListed();
        };
        const auto move = [&](std::string& error) {
            if (road == Road::carryOver) return carryOver(SaveConflict::ask, error);
            Installation destination;
            destination.root = root;
            configureSaveMode(destination, SaveMode::normal);
            return importInstallation(source, destination, SaveConflict::ask, error);
        };
        // Every write once; of an import's many game files only every 25th, which are alike.
        std::string error;
        arrange();
        int writes = 0;
        atStep = [&](const char*) { ++writes; };
        ASSERT_TRUE(move(error)) << error;
        atStep = nullptr;
        std::vector<int> stops;
        for (int stop = 1; stop <= writes; ++stop) {
            if (road == Road::carryOver || stop <= 3 || stop > writes - 15 || stop % 25 == 0) stops.push_back(stop);
        }

        for (const int stopAt : stops) {
            SCOPED_TRACE((road == Road::carryOver ? "carry-over stopped at write " : "import stopped at write ") +
                         std::to_string(stopAt));
            arrange();
            int seen = 0;
            stopInChild([&](const char*) { return ++seen == stopAt; }, move);

            const FileTree arrived = fileTree(profile());
            if (!deleteOther(error)) {
                EXPECT_EQ(error, "Another KORVO installation shares these saves: " + pathText(profile()));
            }
            for (const auto& [path, text] : arrived) {
                if (!detail::isStagingName(fs::path(path).filename())) {
                    EXPECT_EQ(readFile(profile() / path), kPlayedTwice.at(path)) << path;
                }
            }
            ASSERT_TRUE(move(error)) << error;
            expectMovedWhole(root, kPlayedTwice);
            detail::InstallIndex index;
            ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
            if (road == Road::carryOver) {
                // Not installed yet: the saves stay named as the mover's until its first start.
                EXPECT_EQ(index.savesArriving, std::vector<std::string>{pathText(root)});
            } else {
                EXPECT_EQ(readFile(root / "build/korvo"), "game");
                EXPECT_TRUE(index.savesArriving.empty());
                EXPECT_EQ(index.installations.back(), pathText(root));
            }
        }
    }
}

// Between a move's conflict check and its last write, no delete of the profile's saves and no
// other move into them may come; a save that appears there meanwhile is a conflict.
TEST_F(StoppedMove, NothingComesBetweenTheCheckAndTheLastWrite) {
    keptSaves();
    otherListed();
    const fs::path second = temp / "second";
    writeTree(second / "user-data", {{kSave, "plays=9"}});
    std::string error;
    ASSERT_TRUE(claimInstallationRoot(second, {}, error)) << error;

    std::vector<std::string> refusals;
    bool once = false;
    atStep = [&](const char* what) {
        if (once || std::string(what) != "staged") return;
        once = true;
        std::string refusal;
        EXPECT_FALSE(deleteOther(refusal));
        refusals.push_back(refusal);
        Installation installation;
        EXPECT_TRUE(loadInstallation(second, installation, refusal)) << refusal;
        EXPECT_FALSE(switchSaveMode(installation, SaveMode::normal, SaveConflict::source, refusal));
        refusals.push_back(refusal);
    };
    ASSERT_TRUE(carryOver(SaveConflict::ask, error)) << error;
    const std::string busy =
        "Another installation action is active; close the game or manager: " + pathText(configFolder());
    EXPECT_EQ(refusals, (std::vector<std::string>{busy, busy}));
    expectMovedWhole(mover, kPlayedTwice);

    // The second one, now after the first: its save is another than the one in the profile.
    atStep = nullptr;
    Installation installation;
    ASSERT_TRUE(loadInstallation(second, installation, error)) << error;
    EXPECT_FALSE(switchSaveMode(installation, SaveMode::normal, SaveConflict::ask, error));
    EXPECT_EQ(error, "Save conflict: choose current saves or destination saves: " + pathText(profile() / kSave));
    EXPECT_EQ(readFile(profile() / kSave), "plays=2");
}

TEST_F(StoppedMove, WithAskASaveThatAppearsAfterTheCheckIsAConflict) {
    keptSaves();
    atStep = [&](const char* what) {
        if (std::string(what) == "staged" && !fs::exists(profile() / kSave)) writeFile(profile() / kSave, "plays=7");
    };
    std::string error;
    EXPECT_FALSE(carryOver(SaveConflict::ask, error));
    EXPECT_EQ(error, "Save conflict: choose current saves or destination saves: " + pathText(profile() / kSave));
    EXPECT_EQ(readFile(profile() / kSave), "plays=7");
    // The player's choice finishes it: the save that appeared is kept as a backup.
    atStep = nullptr;
    ASSERT_TRUE(carryOver(SaveConflict::source, error)) << error;
    FileTree inProfile = fileTree(profile());
    EXPECT_EQ(inProfile.at(kSave), "plays=2");
    std::string backup;
    for (const auto& [path, text] : inProfile)
        if (detail::isBackupName(fs::path(path).filename(), "korvo.sav")) backup = text;
    EXPECT_EQ(backup, "plays=7");
    EXPECT_FALSE(fs::exists(moveJournalFile(mover)));
}

// Refused before it copies anything, a move leaves no trace: no list, record, journal or
// folder, wherever it would have written first.
TEST_F(StoppedMove, ARefusedMoveChangesNothing) {
    keptSaves();
    writeFile(mover / "user-data/korvo.ini", "[video]\nmode=50\n");
    writeFile(configFolder() / "korvo.ini", "[video]\nmode=60\n");  // waiting for the player's choice
    const fs::path source = temp / "source";
    writeTree(source / "user-data", {{"mc1/slot.bin", "theirs"}});
    writeFile(recordFile(source), "{\"version\": 1, \"save_mode\": \"portable\"}");
    makeInstalled(source);
    writeTree(profile(), {{"mc1/slot.bin", "ours"}});
    const std::set<std::string> before = pathsBelow(temp.path);

    std::string error;
    EXPECT_FALSE(carryOver(SaveConflict::ask, error));
    EXPECT_EQ(error,
              "Save conflict: choose current saves or destination saves: " + pathText(configFolder() / "korvo.ini"));
    Installation destination;
    destination.root = temp / "new/KORVO-Recomp/korvo-data";
    configureSaveMode(destination, SaveMode::normal);
    EXPECT_FALSE(importInstallation(source, destination, SaveConflict::ask, error));
    EXPECT_EQ(error,
              "Save conflict: choose current saves or destination saves: " + pathText(profile() / "mc1/slot.bin"));
    EXPECT_EQ(pathsBelow(temp.path), before);

    // Nor does one that cannot name itself in the list, which another action holds.
    fs::remove(profile() / "mc1/slot.bin");
    const std::set<std::string> unlocked = pathsBelow(temp.path);
    InstallationLock list;
    ASSERT_TRUE(list.acquire(configFolder(), error)) << error;
    EXPECT_FALSE(importInstallation(source, destination, SaveConflict::ask, error));
    EXPECT_EQ(error, "Another installation action is active; close the game or manager: " + pathText(configFolder()));
    EXPECT_EQ(pathsBelow(temp.path), unlocked);
}

// A record write or an access check stopped before its end leaves a file beside the record; the
// uninstall takes it too, so that the saves it keeps are taken up again by a new setup there.
TEST_F(StoppedMove, WhatAStoppedWriteLeftGoesWithTheUninstall) {
    keptSaves();
    makeInstalled(mover);
    writeFile(recordFile(mover), "{\"version\": 1, \"save_mode\": \"portable\"}");
    writeFile(mover / "install.json.tmp-4242-1", "{\"version\": 1, \"save_mo");
    writeFile(mover / "user-data/.korvo-write-check-4242-2", "");
    writeFile(mover / "notes.tmp-4242-3", "the player's");
    std::string error;
    ASSERT_TRUE(uninstallInstallation(mover, true, error)) << error;
    EXPECT_EQ(fileTree(mover), (FileTree{{"notes.tmp-4242-3", "the player's"},
                                         {"user-data/mc0/KORVO-DEMO/icon.sys", "icon"},
                                         {"user-data/mc0/KORVO-DEMO/korvo.sav", "plays=2"}}));
    fs::remove(mover / "notes.tmp-4242-3");
    EXPECT_TRUE(claimInstallationRoot(mover, {}, error)) << error;
}

// An uninstall cannot ask the player: a move it finishes keeps a file that changed since the
// move's check, and copies the rest; nothing is replaced, and the mover's copy stays.
TEST_F(StoppedMove, AnUninstallFinishesTheMoveKeepingWhatChangedSince) {
    keptSaves();
    writeFile(moveJournalFile(mover), "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
    writeTree(profile(), {{kSave, "plays=3"}});  // committed by the move, then played on by another
    arriving({mover});
    std::string error;
    ASSERT_TRUE(uninstallInstallation(mover, true, error)) << error;
    EXPECT_EQ(fileTree(profile()), (FileTree{{kSave, "plays=3"}, {"mc0/KORVO-DEMO/icon.sys", "icon"}}));
    EXPECT_EQ(fileTree(mover), (FileTree{{"user-data/mc0/KORVO-DEMO/icon.sys", "icon"},
                                         {"user-data/mc0/KORVO-DEMO/korvo.sav", "plays=2"}}));
    EXPECT_FALSE(fs::exists(indexFile()));
}

// The installation an import copies from goes only once the import is finished; while it is not
// there, the import is not declared done; an import back into it is no conflict with itself.
TEST_F(StoppedMove, AnImportsSourceIsNotLostBeforeTheImportIsFinished) {
    const fs::path source = temp / "source";
    const fs::path copy = temp / "copy";
    writeTree(source, {{"build/korvo", "game"}});
    writeTree(source / "user-data", kPlayedTwice);
    writeFile(recordFile(source), "{\"version\": 1, \"save_mode\": \"portable\"}");
    writeFile(source / "korvo.created", "made by the KORVO setup\n");
    makeInstalled(source);
    const auto import = [&](std::string& error) {
        Installation destination;
        destination.root = copy;
        configureSaveMode(destination, SaveMode::portable);
        return importInstallation(source, destination, SaveConflict::ask, error);
    };
    std::string error;

    // Into an installed copy, which may then be imported back.
    makeInstalled(copy);
    writeFile(recordFile(copy), "{\"version\": 1, \"save_mode\": \"portable\"}");
    stopInChild([](const char* what) { return atFirst(what, "staged"); }, import);
    fs::rename(source, temp / "unplugged");
    EXPECT_FALSE(finishSaveMove(copy, StoppedMoveChoice{}, error));
    EXPECT_EQ(error, "Copying this installation from " + pathText(source) +
                         " did not finish, and that installation is not there now. Make it available and try again, "
                         "or delete " +
                         pathText(moveJournalFile(copy)) + " to keep what was copied: " + pathText(copy));
    fs::rename(temp / "unplugged", source);
    Installation back;
    ASSERT_TRUE(loadInstallation(source, back, error)) << error;
    EXPECT_TRUE(importInstallation(copy, back, SaveConflict::ask, error)) << error;
    EXPECT_EQ(fileTree(copy / "user-data"), kPlayedTwice);

    fs::remove_all(copy);
    stopInChild([](const char* what) { return atFirst(what, "staged"); }, import);
    ASSERT_TRUE(uninstallInstallation(source, false, error)) << error;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fileTree(copy / "user-data"), kPlayedTwice);
    EXPECT_EQ(readFile(copy / "build/korvo"), "game");
    EXPECT_FALSE(fs::exists(moveJournalFile(copy)));
}

// An uninstall takes only its own root out of the list: another installation's move named
// there stays, so that the uninstall of the installation it copies from still finds it.
TEST_F(StoppedMove, AnUninstallLeavesTheMovesOfOthersInTheList) {
    keptSaves();
    makeInstalled(mover);
    writeFile(recordFile(mover), "{\"version\": 1, \"save_mode\": \"portable\"}");
    detail::InstallIndex index;
    index.movesUnfinished = {pathText(mover), pathText(other)};
    std::string error;
    ASSERT_TRUE(detail::writeIndex(indexFile(), index, error)) << error;
    ASSERT_TRUE(uninstallInstallation(mover, true, error)) << error;
    ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
    EXPECT_EQ(index.movesUnfinished, std::vector<std::string>{pathText(other)});
}

// A step that moves the other way than a stopped move finishes that move with the move's own
// choice, not with the one the player made for the step.
TEST_F(StoppedMove, AStepMovingTheOtherWayKeepsTheStoppedMovesChoice) {
    keptSaves();
    writeFile(moveJournalFile(mover), "{\"version\": 1, \"save_mode\": \"normal\", \"save_conflict\": \"ask\"}");
    writeTree(profile(), {{kSave, "plays=3"}});  // played on since the move's check
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(mover, installation, error)) << error;
    ASSERT_TRUE(switchSaveMode(installation, SaveMode::portable, SaveConflict::source, error)) << error;
    EXPECT_EQ(readFile(mover / "user-data" / kSave), "plays=3");
    EXPECT_EQ(readFile(profile() / kSave), "plays=3");
}

// A mark of bringing saves that outlived its move (the journal deleted by hand, the installation
// portable) goes at that installation's next start, and no longer keeps another's delete.
TEST_F(StoppedMove, APortableStartForgetsAMarkOfSavesItNoLongerBrings) {
    keptSaves();
    makeInstalled(mover);
    writeFile(recordFile(mover), "{\"version\": 1, \"save_mode\": \"portable\"}");
    writeTree(profile(), kPlayedTwice);
    arriving({mover});
    otherListed();
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(mover, installation, error)) << error;
    forgetPortableMoves(installation);
    EXPECT_TRUE(deleteOther(error)) << error;
    EXPECT_EQ(fileTree(mover / "user-data"), kPlayedTwice);
}

// An uninstall stopped after it emptied the folders, or between the files that identify the
// installation, still finds it and judges the same saves: it can be run again (also "delete" of a
// portable one beside a listed normal one), and the saves a "keep" kept are taken up by a new
// setup there.
TEST_F(StoppedMove, AnUninstallStoppedNearItsEndCanBeRunAgain) {
    for (const bool keepSaves : {true, false}) {
        for (int stopAt = 1; stopAt <= 3; ++stopAt) {
            SCOPED_TRACE((keepSaves ? "keep, stopped at late write " : "delete, stopped at late write ") +
                         std::to_string(stopAt));
            for (const fs::path& folder : {mover, other, profile(), configFolder()}) fs::remove_all(folder);
            keptSaves();
            makeInstalled(mover);
            writeFile(recordFile(mover), "{\"version\": 1, \"save_mode\": \"portable\"}");
            otherListed();
            writeTree(profile(), {{kSave, "plays=9"}});
            int late = 0;
            stopInChild(
                [&](const char* what) {
                    return (atFirst(what, "emptied") || atFirst(what, "identity")) && ++late == stopAt;
                },
                [&](std::string& error) { return uninstallInstallation(mover, keepSaves, error); });
            std::string error;
            ASSERT_TRUE(uninstallInstallation(mover, keepSaves, error)) << error;
            EXPECT_EQ(fileTree(mover), keepSaves ? summarized([] {
                          FileTree kept;
                          for (const auto& [path, text] : kPlayedTwice) kept["user-data/" + path] = text;
                          return kept;
                      }())
                                                 : FileTree{});
            EXPECT_EQ(readFile(profile() / kSave), "plays=9");
            if (keepSaves) {
                EXPECT_TRUE(claimInstallationRoot(mover, {}, error)) << error;
            }
        }
    }
}

// Saves do not arrive in the profile while another installation's game may write there: its save
// would replace what the move just committed.
TEST_F(StoppedMove, NoSavesArriveWhileAnotherGameRunsOnTheProfile) {
    keptSaves();
    otherListed();
    fs::create_directories(other / "build");
    fs::copy_file("/bin/sleep", other / "build/korvo");
    const pid_t game = start({(other / "build/korvo").string(), "30"});
    std::string error;
    ASSERT_TRUE(eventually([&] { return installationGameRunning(other, error); }));
    EXPECT_FALSE(carryOver(SaveConflict::source, error));
    EXPECT_EQ(error, "Close the game before changing saves or importing this installation");
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_FALSE(fs::exists(moveJournalFile(mover)));
    stop(game);
    ASSERT_TRUE(carryOver(SaveConflict::source, error)) << error;
    expectMovedWhole(mover, kPlayedTwice);
}

}  // namespace
