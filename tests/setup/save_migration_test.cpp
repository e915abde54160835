/*
 * Moves saves and settings between the per-user folders and an installation's own user-data
 * folder, imports one installation into another, and compares whole folder trees with what should
 * be there. The tests lay out files with writeTree, call switchSaveMode, importInstallation or the
 * copier's own functions, and read the result back through fileTree, which gives long files as
 * summaries. Sources must stay as they were, a replaced save must leave a backup beside it, and a
 * refusal must name the path it stopped at. The fixture's per-user folders outlive a loop's round,
 * so a round that fills them must also clear them.
 */
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"
#include "setup/save_copy.h"
#include "setup/save_migration.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

class SaveMigration : public PrivateUser {
protected:
    Installation normalAt(const fs::path& root) { return installationAt(root, SaveMode::normal, true); }

    // Saves and settings in the per-user folders of normal mode.
    void writeNormalFiles(const FileTree& saves, const FileTree& settings) {
        writeTree(dataHome / "korvo/user-data", saves);
        writeTree(configFolder(), settings);
    }
};

// The files that match a name pattern, relative to the folder.
std::vector<std::string> matching(const FileTree& tree, const std::string& pattern) {
    // regex_match must cover the whole relative path, so a pattern without the folder part finds
    // nothing in a subfolder.
    std::vector<std::string> found;
    for (const auto& [path, text] : tree)
        if (std::regex_match(path, std::regex(pattern))) found.push_back(path);
    return found;
}

// Two numbers end a backup's name, as in "mc0/a.sav.korvo-backup-12-3". The leading ".*" lets the
// pattern stand alone for any backup, or follow a file's name to find the backups of that file.
const std::string kBackup = R"(.*\.korvo-backup-[0-9]+-[0-9]+)";

TEST_F(SaveMigration, NormalToPortableAndBackCopiesEverythingAndLeavesSources) {
    const FileTree saves = {{"mc0/slot0.bin", std::string(70000, 's')}, {"mc1/slot1.bin", "one"}, {"notes", "n"}};
    const FileTree settings = {{"korvo.ini", "[video]\n"}, {"imgui.ini", "[window]\n"}};
    writeNormalFiles(saves, settings);
    Installation installation = normalAt(temp / "inst");
    std::string error;

    // Nothing is in the portable folder yet, so even "ask" has no conflict to report.
    ASSERT_TRUE(switchSaveMode(installation, SaveMode::portable, SaveConflict::ask, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::portable);
    EXPECT_TRUE(installation.recorded);
    EXPECT_EQ(installation.userData, temp / "inst/user-data");
    // Portable mode keeps saves and settings in one folder, so the expected tree is both merged.
    // It goes through summarized because the 70000-byte save is too long for fileTree to give as
    // text; the short settings can be compared directly.
    FileTree both = saves;
    both.insert(settings.begin(), settings.end());
    EXPECT_EQ(fileTree(temp / "inst/user-data"), summarized(both));
    EXPECT_EQ(fileTree(dataHome / "korvo/user-data"), summarized(saves));
    EXPECT_EQ(fileTree(configFolder()), settings);
    EXPECT_EQ(readFile(temp / "inst/install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"portable\"\n}\n");

    // Played in portable mode, then back: the changed save comes home, the old one is kept.
    writeFile(temp / "inst/user-data/mc0/slot0.bin", "played");
    // The source is now the portable folder. Only slot0.bin differs from the copy in the profile,
    // so "source" has to replace that one file and back up its 70000 bytes.
    ASSERT_TRUE(switchSaveMode(installation, SaveMode::normal, SaveConflict::source, error)) << error;
    const FileTree home = fileTree(dataHome / "korvo/user-data");
    EXPECT_EQ(home.at("mc0/slot0.bin"), "played");
    const auto backups = matching(home, "mc0/slot0\\.bin" + kBackup);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(home.at(backups[0]), summary(std::string(70000, 's')));
    // The settings are the same on both sides, so going back replaces none of them and makes no
    // backup.
    EXPECT_EQ(matching(fileTree(configFolder()), kBackup), std::vector<std::string>{});
    EXPECT_EQ(readFile(temp / "inst/user-data/mc0/slot0.bin"), "played");
    EXPECT_EQ(readFile(temp / "inst/install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n");
}

// a.sav differs between the two places and b.sav does not, so only a.sav may raise a conflict or
// get a backup. korvo.ini exists on the source side alone and shows whether the copy went ahead.
TEST_F(SaveMigration, ConflictChoices) {
    const FileTree source = {{"mc0/a.sav", "new"}, {"mc0/b.sav", "same"}};
    const FileTree destination = {{"mc0/a.sav", "old"}, {"mc0/b.sav", "same"}};
    const struct {
        SaveConflict conflict;
        bool switched;
        std::string a;     // the destination's a.sav afterwards
        bool backupOfOld;  // a backup holding "old" beside it
        bool settingsCopied;
    } kCases[] = {
        {SaveConflict::ask, false, "old", false, false},
        {SaveConflict::source, true, "new", true, true},
        {SaveConflict::destination, true, "old", false, true},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        const fs::path root = dir / "inst";
        writeNormalFiles(source, {{"korvo.ini", "settings"}});
        writeTree(root / "user-data", destination);
        Installation installation = normalAt(root);
        std::string error;
        EXPECT_EQ(switchSaveMode(installation, SaveMode::portable, c.conflict, error), c.switched) << error;
        if (!c.switched) {
            EXPECT_EQ(error, "Save conflict: choose current saves or destination saves: " +
                                 pathText(root / "user-data/mc0/a.sav"));
            // A refused switch must leave no record and keep the old mode in memory, or the next
            // start would look for the saves in the wrong folder.
            EXPECT_FALSE(fs::exists(root / "install.json"));
            EXPECT_EQ(installation.saveMode, SaveMode::normal);
        }
        const FileTree after = fileTree(root / "user-data");
        EXPECT_EQ(after.at("mc0/a.sav"), c.a);
        EXPECT_EQ(after.at("mc0/b.sav"), "same");
        const auto backups = matching(after, kBackup);
        if (c.backupOfOld) {
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_TRUE(std::regex_match(backups[0], std::regex("mc0/a\\.sav" + kBackup)));
            EXPECT_EQ(after.at(backups[0]), "old");
        } else {
            EXPECT_TRUE(backups.empty());
        }
        // With "ask", a conflict over one save holds back the settings too, though they conflict
        // with nothing: the refusal comes before anything is copied.
        EXPECT_EQ(after.count("korvo.ini"), c.settingsCopied ? 1u : 0u);
        EXPECT_EQ(fileTree(dataHome / "korvo/user-data"), source);
        // These folders belong to the fixture, not to this round's TempDir, and would carry files
        // into the next case.
        fs::remove_all(dataHome);
        fs::remove_all(configHome);
    }
}

TEST_F(SaveMigration, SwitchToTheSameModeWritesNothingButStillNeedsTheLock) {
    Installation installation = normalAt(temp / "inst");
    std::string error;
    EXPECT_TRUE(switchSaveMode(installation, SaveMode::normal, SaveConflict::ask, error)) << error;
    EXPECT_FALSE(fs::exists(temp / "inst/install.json"));
    // A second lock object in the same process is enough to block the switch, which must therefore
    // take the lock even when the mode is already right.
    InstallationLock other;
    ASSERT_TRUE(other.acquire(temp / "inst", error));
    EXPECT_FALSE(switchSaveMode(installation, SaveMode::normal, SaveConflict::ask, error));
    EXPECT_EQ(error, "Another installation action is active; close the game or manager: " + pathText(temp / "inst"));
}

TEST_F(SaveMigration, CopierRefusals) {
    std::string error;
    writeFile(temp / "src/file", "x");
    fs::create_directories(temp / "dst/file");  // a folder where the source has a file
    // A folder in a file's place is no conflict between saves, so none of the three choices may
    // get past it, not even "destination", which would keep what is there.
    for (SaveConflict conflict : {SaveConflict::ask, SaveConflict::source, SaveConflict::destination}) {
        const std::vector<detail::Copy> plan = {{temp / "src/file", temp / "dst/file"}};
        EXPECT_FALSE(detail::copyFiles(plan, conflict, error));
        EXPECT_EQ(error, "Migration destination is not a file: " + pathText(temp / "dst/file"));
    }

    fs::create_directories(temp / "tree/inner");
    // The link lies two folders down, so the refusal has to come from walking the tree, not from a
    // look at its top.
    fs::create_symlink(temp / "src/file", temp / "tree/inner/link");
    // A pipe is neither a file nor a folder, which leaves nothing the copier could collect.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    const struct {
        fs::path source, destination;
        std::string message;
    } kCases[] = {
        {temp / "tree", temp / "out", "Migration refuses symbolic links: " + pathText(temp / "tree/inner/link")},
        {temp / "fifo", temp / "out", "Unsupported migration source: " + pathText(temp / "fifo")},
        {temp / "tree", temp / "tree/inner/x",
         "Migration destination is inside its source: " + pathText(temp / "tree/inner/x")},
        {temp / "missing", temp / "out", ""},
    };
    // An empty message means that collect must succeed. That is the missing source: it yields an
    // empty plan and no error, so a folder the player never had does not stop a move.
    for (const auto& c : kCases) {
        std::vector<detail::Copy> plan;
        // collect is expected to leave no text when it succeeds, so a message from the case before
        // must not remain.
        error.clear();
        EXPECT_EQ(detail::collect(c.source, c.destination, plan, error), c.message.empty());
        EXPECT_EQ(error, c.message);
        if (c.message.empty()) {
            EXPECT_TRUE(plan.empty());
        }
    }
}

TEST_F(SaveMigration, SameBytes) {
    // One byte more than 64 KiB, with the change at index 65536, the very last byte: a comparison
    // that ended after the first 65536 bytes would call the two files equal.
    const std::string big(65537, 'b');
    std::string changed = big;
    changed[65536] = 'c';
    writeFile(temp / "empty1", "");
    writeFile(temp / "empty2", "");
    writeFile(temp / "big", big);
    writeFile(temp / "bigCopy", big);
    writeFile(temp / "changed", changed);
    // 65536 times 'b' is exactly how the big file begins, so only the length tells these two
    // apart.
    writeFile(temp / "shorter", big.substr(1));
    fs::create_directories(temp / "folder");
    const struct {
        const char* a;
        const char* b;
        bool same;
    } kCases[] = {
        {"empty1", "empty2", true}, {"big", "bigCopy", true}, {"big", "changed", false},
        {"big", "shorter", false},  {"big", "folder", false}, {"big", "missing", false},
    };
    // A folder or a missing file compares as different, so a path that cannot be read is never
    // taken for an identical copy.
    for (const auto& c : kCases) EXPECT_EQ(detail::sameBytes(temp / c.a, temp / c.b), c.same) << c.a << " " << c.b;
}

TEST_F(SaveMigration, TwoCallsNeverShareABackupName) {
    writeFile(temp / "dst", "v0");
    // The first round replaces v0 and the second v1, each leaving a backup beside the same file.
    // With a shared name the second backup would overwrite the first, and v0 would be lost.
    for (const char* next : {"v1", "v2"}) {
        writeFile(temp / "src", next);
        std::string error;
        ASSERT_TRUE(detail::copyFiles({{temp / "src", temp / "dst"}}, SaveConflict::source, error)) << error;
    }
    FileTree tree = fileTree(temp.path);
    EXPECT_EQ(tree.at("dst"), "v2");
    const auto backups = matching(tree, "dst" + kBackup);
    ASSERT_EQ(backups.size(), 2u);
    // The backup whose name sorts first must be the older one, holding v0, in whichever order the
    // two were found.
    EXPECT_EQ(tree.at(backups[0]) + tree.at(backups[1]), backups[0] < backups[1] ? "v0v1" : "v1v0");
}

// A full installation with the player's saves and its own build.
FileTree fullInstallation() {
    return {{"recomp/output/main.cpp", "code"},
            {"recomp/vu1/vu1_0.cpp", "vu"},
            {"build/korvo", "game"},
            {"build/obj/main.o", std::string(1000, 'o')},
            {"cache/generation/main.record", "record"},
            {"logs/setup/setup.log", "log"},
            {"user-data/mc0/slot.bin", "save"},
            {"user-data/korvo.ini", "settings"}};
}

TEST_F(SaveMigration, ImportIntoAnEmptyAndIntoAnInstalledOne) {
    const fs::path source = temp / "source";
    writeTree(source, fullInstallation());
    makeInstalled(source);
    // Taken after makeInstalled, so that whatever it writes is also compared and must arrive in
    // the destination.
    const FileTree sourceBefore = fileTree(source);

    for (const bool ownBuild : {false, true}) {
        TempDir dir;
        Installation destination;
        destination.root = dir / "dest";
        configureSaveMode(destination, SaveMode::portable);
        if (ownBuild) {
            // korvo and main.o differ from the source's and must be replaced; extra.o has no
            // counterpart there and must survive, since an import adds to the folder without
            // clearing it.
            writeTree(destination.root, {{"build/korvo", "older game"},
                                         {"build/obj/main.o", std::string(1000, 'x')},
                                         {"build/obj/extra.o", "its own"},
                                         {"logs/setup/setup.log", "log"}});
            makeInstalled(destination.root);
        }
        std::string error;
        // The conflict choice is about saves: generated files are replaced without asking.
        ASSERT_TRUE(importInstallation(source, destination, SaveConflict::ask, error)) << error;
        EXPECT_TRUE(destination.recorded);
        EXPECT_EQ(fileTree(source), sourceBefore);
        FileTree after = fileTree(destination.root);
        // Generated files can be built again, so the replaced ones leave no backups, unlike saves.
        EXPECT_EQ(matching(after, kBackup), std::vector<std::string>{});
        EXPECT_EQ(after.at("install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"portable\"\n}\n");
        for (const auto& [path, text] : sourceBefore) {
            // The destination writes its own record, whose text was checked above.
            if (path != "install.json") {
                // A file that was not copied reads as empty text here, so it shows up as a
                // mismatch with its path and the loop goes on.
                EXPECT_EQ(after[path], text) << path;
            }
        }
        EXPECT_EQ(after.count("build/obj/extra.o"), ownBuild ? 1u : 0u);
    }
}

TEST_F(SaveMigration, ImportStillAsksAboutSavesAndRefusesWhatItCannotUse) {
    const fs::path source = temp / "source";
    writeTree(source, fullInstallation());
    makeInstalled(source);
    Installation destination;
    destination.root = temp / "dest";
    configureSaveMode(destination, SaveMode::portable);
    writeTree(destination.root, {{"user-data/mc0/slot.bin", "its own save"}});
    makeInstalled(destination.root);
    // The whole tree is compared after the refusal: one conflicting save must also hold back the
    // game files, which would be replaced without asking.
    const FileTree before = fileTree(destination.root);
    std::string error;
    EXPECT_FALSE(importInstallation(source, destination, SaveConflict::ask, error));
    EXPECT_EQ(error, "Save conflict: choose current saves or destination saves: " +
                         pathText(destination.root / "user-data/mc0/slot.bin"));
    EXPECT_EQ(fileTree(destination.root), before);

    // The first source lies inside an installed root but is not one itself. The second destination
    // lies inside its source, where the import would be copying into the tree it reads from.
    const struct {
        fs::path source, root;
        std::string message;
    } kCases[] = {
        {temp / "dest/user-data", temp / "x",
         "Not a verified KORVO installation: " + pathText(temp / "dest/user-data")},
        {source, source / "game/inner",
         "Migration destination is inside its source: " + pathText(source / "game/inner")},
    };
    for (const auto& c : kCases) {
        Installation target;
        target.root = c.root;
        configureSaveMode(target, SaveMode::portable);
        // "source" settles any conflict over saves beforehand, so these refusals can only come
        // from the two paths.
        EXPECT_FALSE(importInstallation(c.source, target, SaveConflict::source, error));
        EXPECT_EQ(error, c.message);
        // The refusal has to come before the destination's folder is created.
        EXPECT_FALSE(fs::exists(c.root));
    }
    Installation self;
    self.root = source;
    // An import into its own root succeeds even with "ask": the saves are not in conflict with
    // themselves.
    EXPECT_TRUE(importInstallation(source, self, SaveConflict::ask, error));
}

}  // namespace
