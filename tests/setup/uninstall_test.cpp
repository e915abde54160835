/*
 * Runs the uninstaller on real folders below a temporary home and compares what is left on disk
 * with an expected tree. A test usually builds a root, through the fixture or by hand, may list
 * installations in the index, calls uninstallInstallation and checks its result, its error text
 * and the leftovers. Two pieces of state steer the outcome: the record in a root that the setup
 * made it, which decides how much of the folder may go, and the index, which helps decide whether
 * per-user saves may be deleted. Tests of a swap pass a callback that runs between the last check
 * and the first removal. Many tables reuse the same paths, so a round has to wipe or restore them
 * before the next one.
 */
#include "setup/game_running.h"
#include "setup/install_index.h"
#include "setup/install_layout.h"
#include "setup/installation_lock.h"
#include "setup/installation_roots.h"
#include "setup/launcher_location.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "setup/save_migration.h"
#include "setup/uninstall.h"
#include "tests/setup/bind_mount.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// What a finished setup leaves in a root.
const FileTree kSetupOutput = {
    {"build/korvo", "game"},
    {"build/CMakeCache.txt", "cache"},
    {"build-setup/stage/x", "x"},
    {"builder/app/CMakeLists.txt", "project"},
    {"recomp/output/main.cpp", "code"},
    {"recomp/vu1/vu1_0.cpp", "vu"},
    {"recomp/iop/iop_0.cpp", "iop"},
    {"cache/generation/main.record", "r"},
    {"logs/setup.log", "log"},
    {"setup.lock", ""},
};

// A folder of the game below the root that holds disc files ("game/..."); empty when the disc
// has none.
fs::path nestedGameFolder() {
    // Looks only at the first supported disc and takes the first file whose path contains a slash.
    // A file "MODULES/a" would give MODULES below the game folder.
    const DiscSpec& disc = kSupportedDiscs[0];
    const auto nested = std::find_if(disc.files, disc.files + disc.fileCount, [](const DiscFile& f) {
        return std::string(f.path).find('/') != std::string::npos;
    });
    // find_if returns the end pointer when nothing matches, and that must not be dereferenced.
    // Callers assert that the result is not empty.
    if (nested == disc.files + disc.fileCount) return {};
    return fs::path(kGameFolderName) / pathFromText(nested->path).parent_path();
}

// The claim's refusal of a root: the detail says what the root is.
std::string claimRefusal(const fs::path& root, const std::string& detail) {
    // The whole sentence in one place, so the tables below need to hold only the detail that
    // differs between the refusals.
    return "Cannot use '" + pathText(root) + "': " + detail +
           ". Choose another folder or move the release to a writable folder.";
}

// The detail for a root that is, holds or lies inside one of the profile's folders.
std::string ofEveryNormal(const char* relation, const char* what, const fs::path& folder) {
    // With "it holds" and "saves" this gives "it holds the saves of every normal KORVO
    // installation (...)", with the folder in the brackets. The folder is the profile's own path,
    // even where the root reaches it by another one.
    return std::string(relation) + " the " + what + " of every normal KORVO installation (" + pathText(folder) + ")";
}

// Adds two builders to PrivateUser: one makes a root the way a finished setup leaves it, the other
// writes the list of installations directly, so that a test can state exactly what is listed.
class Uninstall : public PrivateUser {
protected:
    // A root that the setup made: claimed while missing, installed, prepared and built.
    Installation madeBySetup(const fs::path& root, SaveMode mode) {
        // The claim has to come while the root is missing: that is when it writes the record of a
        // root made by the setup. A root that already holds an installation is accepted too, but
        // gets no such record, and an uninstall would then leave more behind. The checks are
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        std::string error;
        EXPECT_TRUE(claimInstallationRoot(root, {}, error)) << error;
        Installation installation = installationAt(root, mode, true);
        EXPECT_TRUE(prepareInstallation(installation, error)) << error;
        writeTree(root, kSetupOutput);
        return installation;
    }

    // Replaces the list as a whole. The config folder is made first because a fresh profile may
    // not have one. An ASSERT that fails here leaves only this helper, and the calling test goes
    // on.
    void writeIndex(const std::vector<fs::path>& roots, const std::string& preferred = "") {
        detail::InstallIndex index;
        index.preferred = preferred;
        for (const fs::path& root : roots) index.installations.push_back(pathText(root));
        std::string error;
        fs::create_directories(configFolder());
        ASSERT_TRUE(detail::writeIndex(indexFile(), index, error)) << error;
    }
};

// All cases work on one installation, so each arrangement is undone at the end of its round. A
// refusal has to come before the first deletion: the tree of the entire temporary folder is
// compared, not only the root.
TEST_F(Uninstall, RefusalsTouchNothing) {
    const fs::path root = temp / "inst";
    madeBySetup(root, SaveMode::portable);
    writeFile(root / "user-data/mc0/slot", "save");
    fs::create_directory_symlink(root, temp / "link");
    writeTree(temp / "release", {{"app/CMakeLists.txt", "project"}, {"recomp/x.toml", "t"}});
    // The folder carries both the release's sources and installed game files, so it is refused for
    // being a release and not for lacking an installation.
    makeInstalled(temp / "release");

    // An empty message marks the case whose exact path depends on the disc table; there only the
    // beginning of the error is compared.
    const struct {
        const char* what;
        fs::path root;
        std::function<void()> arrange;
        std::string message;
    } kCases[] = {
        {"not an installation", temp / "home", [] {},
         "Cannot identify this folder as a KORVO installation: " + pathText(temp / "home")},
        {"relative", "inst", [] {}, "Cannot identify this folder as a KORVO installation: inst"},
        {"filesystem root", "/", [] {}, "Cannot identify this folder as a KORVO installation: /"},
        {"release folder", temp / "release", [] {},
         "Cannot uninstall a KORVO release folder: " + pathText(temp / "release")},
        {"through a link", temp / "link", [] {},
         "Cannot uninstall through a redirected path: " + pathText(temp / "link")},
        {"user-data is a link", root,
         [&] {
             // The link leads to the very folder that was moved, so everything is still found
             // through it. What is left to refuse is the redirection itself.
             fs::rename(root / "user-data", temp / "elsewhere");
             fs::create_directory_symlink(temp / "elsewhere", root / "user-data");
         },
         "Cannot remove files through a redirected or inaccessible path: " + pathText(root / "user-data")},
        {"build is a link", root,
         [&] {
             fs::rename(root / "build", temp / "elsewhere");
             fs::create_directory_symlink(temp / "elsewhere", root / "build");
         },
         "Cannot remove a redirected or inaccessible path: " + pathText(root / "build")},
        {"a link on the way to a game file", root,
         [&] {
             const DiscSpec& disc = kSupportedDiscs[0];
             const auto row = std::find_if(disc.files, disc.files + disc.fileCount, [](const DiscFile& f) {
                 return std::string(f.path).find('/') != std::string::npos;
             });
             // Leaves only this lambda when it fails. Without a nested disc file there would be no
             // folder to replace, and row would point past the end of the table.
             ASSERT_NE(row, disc.files + disc.fileCount);
             const fs::path folder = root / "game" / pathFromText(row->path).parent_path();
             fs::rename(folder, temp / "elsewhere");
             fs::create_directory_symlink(temp / "elsewhere", folder);
         },
         ""},
    };
    for (const auto& c : kCases) {
        c.arrange();
        // Taken after arrange, so the link and the moved folder belong to the state that has to
        // survive.
        const FileTree before = fileTree(temp.path);
        const FileTree elsewhere = fileTree(temp / "elsewhere");
        std::string error;
        EXPECT_FALSE(uninstallInstallation(c.root, false, error)) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(error, c.message) << c.what;
        } else {
            // rfind with position 0 matches only at the start, so this asks whether the error
            // begins with the text and the game folder, whatever subfolder follows.
            EXPECT_EQ(error.rfind("Cannot remove a redirected or inaccessible path: " + pathText(root / "game"), 0), 0u)
                << error;
        }
        EXPECT_EQ(fileTree(temp.path), before) << c.what;
        EXPECT_EQ(fileTree(temp / "elsewhere"), elsewhere) << c.what;
        // Put the installation back for the next case.
        for (const fs::path& link : {root / "user-data", root / "build"}) {
            // The link has to go before the rename, since a folder cannot be renamed onto a link.
            // fs::remove deletes the link and leaves its target alone.
            if (fs::is_symlink(link)) {
                fs::remove(link);
                fs::rename(temp / "elsewhere", link);
            }
        }
        // The iterator does not descend into linked folders by default, so the link itself turns
        // up as an entry.
        for (const auto& entry : fs::recursive_directory_iterator(root / "game")) {
            if (entry.is_symlink()) {
                const fs::path link = entry.path();
                fs::remove(link);
                fs::rename(temp / "elsewhere", link);
                // The tree has just changed under the iterator, so the walk must not go on. One
                // link is all that a case makes.
                break;
            }
        }
    }
}

// Three things refuse in turn: a running game, the installation lock and the setup's own lock. All
// calls keep the saves, so the refusals cannot come from the question of whose saves they are. The
// last call, with everything released, has to succeed.
TEST_F(Uninstall, RefusedWhileTheGameRunsOrAnotherActionHoldsIt) {
    const fs::path root = temp / "inst";
    madeBySetup(root, SaveMode::portable);
    // copy_file fails when the target exists, so the text file written by the fixture is removed
    // first. The copy is a real program that runs for 30 seconds from inside the root.
    fs::remove(root / "build/korvo");
    fs::copy_file("/bin/sleep", root / "build/korvo");
    const pid_t game = start({(root / "build/korvo").string(), "30"});
    std::string error;
    // The new process needs a moment before it can be seen running from the root, so the check is
    // repeated until it succeeds.
    EXPECT_TRUE(eventually([&] { return installationGameRunning(root, error); }));
    EXPECT_FALSE(uninstallInstallation(root, true, error));
    EXPECT_EQ(error, "Close the game before changing saves or importing this installation");
    // Stopped before the lock checks, which expect the other message.
    stop(game);

    {
        // The inner scope ends the lock's life before the next part, so that the refusal there
        // comes from setup.lock alone.
        InstallationLock other;
        ASSERT_TRUE(other.acquire(root, error));
        EXPECT_FALSE(uninstallInstallation(root, true, error));
        EXPECT_EQ(error, "Another installation action is active; close the game or manager: " + pathText(root));
        // A refusal that came too late would already have removed build files.
        EXPECT_TRUE(fs::exists(root / "build/CMakeCache.txt"));
    }

    // A setup run holds only setup.lock: its folder is not pulled from under it either.
    const int setupLock = ::open((root / "setup.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(setupLock, 0);
    // flock belongs to the opened file and not to the process, so this lock also stands against a
    // second open of setup.lock by the uninstaller in the same process. LOCK_NB makes a conflict
    // fail here instead of hanging the test.
    ASSERT_EQ(::flock(setupLock, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(uninstallInstallation(root, true, error));
    EXPECT_EQ(error, "Another installation action is active; close the game or manager: " + pathText(root));
    EXPECT_TRUE(fs::exists(root / "build/CMakeCache.txt"));
    ::close(setupLock);
    // The descriptor was closed just above, which released the lock. The same call now goes
    // through.
    EXPECT_TRUE(uninstallInstallation(root, true, error)) << error;
}

// Asks twice in each case: first uninstallSavesShared for its answer and reason, then a real
// uninstall that would delete the saves. Both must agree. The saves may go only when the answer is
// own; listed and unproven both refuse, with different texts.
TEST_F(Uninstall, SavesCountAsSharedUnlessProvenPortable) {
    const fs::path root = temp / "inst";
    const fs::path profileSave = normalUserDataDirectory() / "mc0/slot";
    const fs::path other = temp / "other";
    // How the list came to be; each but the last two begins with a save in the profile.
    enum class List {
        // The list names root and other, whatever is found at other: an installation, a damaged
        // one or no folder at all.
        withOther,
        alone,
        rebuilt,      // lost, then written anew by root's start
        switched,     // none: root, portable and played, is switched into the empty profile
        carriedOver,  // none: root's kept portable saves taken into the empty profile
    };
    // Doubt counts against deletion. A listed copy that is damaged, absent or has an unreadable
    // record still makes the saves shared; only a record that says portable takes the other copy
    // out of the question.
    const struct {
        const char* what;
        std::function<void()> arrange;
        List list;
        SavesSharing sharing;
    } kCases[] = {
        {"another installed normal one", [&] { makeInstalled(other); }, List::withOther, SavesSharing::listed},
        {"another portable one",
         [&] {
             // The record is written after the game files. It says portable, so this copy keeps
             // its saves in its own folder and has no claim on the profile's.
             makeInstalled(other);
             writeFile(other / "install.json", "{\"version\":1,\"save_mode\":\"portable\"}");
         },
         List::withOther, SavesSharing::own},
        {"a damaged copy",
         [&] {
             // The copy is still listed and its record does not say portable, so missing game
             // files do not free the saves.
             makeInstalled(other);
             fs::remove_all(other / "game/MODULES");
         },
         List::withOther, SavesSharing::listed},
        {"a copy on a drive that is not mounted", [] {}, List::withOther, SavesSharing::listed},
        {"a copy whose record cannot be read", [&] { writeFile(other / "install.json", "{"); }, List::withOther,
         SavesSharing::listed},
        {"only itself", [] {}, List::alone, SavesSharing::own},
        {"only itself, rebuilt by its start after the list was lost", [&] { makeInstalled(other); }, List::rebuilt,
         SavesSharing::unproven},
        {"only itself, switched from portable into an empty profile", [] {}, List::switched, SavesSharing::own},
        {"only itself, its kept saves carried over into an empty profile", [] {}, List::carriedOver, SavesSharing::own},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Removes both roots, the profile's saves and then the list, because a list left from the
        // round before would decide the next answer.
        for (const fs::path& folder : {root, other, normalUserDataDirectory()}) fs::remove_all(folder);
        fs::remove(indexFile());
        c.arrange();
        // For carriedOver the root starts without game files. They arrive after the save mode was
        // chosen, as when a setup runs over kept saves.
        Installation self = installationAt(root, SaveMode::normal, c.list != List::carriedOver);
        std::string error;
        switch (c.list) {
            case List::withOther:
            case List::alone:
                writeFile(profileSave, "save");
                // Written directly, not through a start of the game, so the list is taken as one
                // that was kept all along.
                writeIndex(c.list == List::withOther ? std::vector<fs::path>{root, other}
                                                     : std::vector<fs::path>{root});
                break;
            case List::rebuilt:
                writeFile(profileSave, "save");
                // The start finds saves but no list. It can add itself, yet cannot know who else
                // used those saves, so the answer stays unproven although other is not listed.
                ASSERT_TRUE(rememberNormalInstallation(self, error, true)) << error;
                break;
            case List::switched:
            case List::carriedOver:
                // A save inside the root and no record: loading takes the installation as
                // portable, which the next lines assert before switching it.
                writeFile(root / "user-data/mc0/slot", "save");
                ASSERT_TRUE(loadInstallation(root, self, error)) << error;
                ASSERT_EQ(self.saveMode, SaveMode::portable);
                // The profile is empty at this point, so there is no conflict to ask about, and
                // whatever saves end up there came from this root. That origin is what makes them
                // its own.
                ASSERT_TRUE(switchSaveMode(self, SaveMode::normal, SaveConflict::ask, error)) << error;
                if (c.list == List::carriedOver) makeInstalled(root);                 // the setup after the choice
                ASSERT_TRUE(rememberNormalInstallation(self, error, true)) << error;  // its first start
                // Confirms that the switch really brought the save into the profile. Without it
                // the later check for a deleted save would pass for nothing.
                ASSERT_EQ(readFile(profileSave), "save");
                break;
        }
        // Starts as the opposite of the expected answer: where own is expected, shared begins as
        // true and must become false. A call that leaves it untouched is caught either way.
        bool shared = c.sharing == SavesSharing::own;
        SavesSharing why = SavesSharing::own;
        // The return value says that the question could be answered; the answer itself is in
        // shared and why.
        EXPECT_TRUE(uninstallSavesShared(self, shared, error, &why)) << error;
        EXPECT_EQ(shared, c.sharing != SavesSharing::own);
        EXPECT_EQ(why, c.sharing);
        // Only saves proven this installation's alone are deleted; the refusal says why.
        const bool deleted = uninstallInstallation(root, false, error);
        EXPECT_EQ(deleted, c.sharing == SavesSharing::own) << error;
        const std::string refusal = c.sharing == SavesSharing::listed
                                        ? "Another KORVO installation shares these saves: " + pathText(self.userData)
                                    : c.sharing == SavesSharing::unproven ? unprovenSavesText(self.userData)
                                                                          : "";
        EXPECT_EQ(error, refusal);
        // A file that is gone reads as empty text, so one comparison covers both the deleted and
        // the kept save.
        EXPECT_EQ(readFile(profileSave), deleted ? "" : "save");
    }

    // Without any list, per-user saves may belong to any installation.
    for (const fs::path& folder : {root, normalUserDataDirectory()}) fs::remove_all(folder);
    // With no list the content decides. An empty profile has nothing to share; as soon as one save
    // lies there, nobody can be named as its owner and the delete is refused.
    fs::remove(indexFile());
    const Installation self = installationAt(root, SaveMode::normal, true);
    bool shared = true;
    std::string error;
    EXPECT_TRUE(uninstallSavesShared(self, shared, error));
    EXPECT_FALSE(shared);
    writeFile(profileSave, "save");
    EXPECT_TRUE(uninstallSavesShared(self, shared, error));
    EXPECT_TRUE(shared);
    EXPECT_FALSE(uninstallInstallation(root, false, error));
    EXPECT_EQ(error, unprovenSavesText(self.userData));
    EXPECT_EQ(readFile(profileSave), "save");
}

// The same root is uninstalled twice. The first call asks to delete the saves and is refused
// without changing anything, so the second, which keeps them, still finds a whole installation.
TEST_F(Uninstall, SharedSavesStayWithKeepSaves) {
    const fs::path root = temp / "inst";
    const Installation self = madeBySetup(root, SaveMode::normal);
    const fs::path other = temp / "other";
    makeInstalled(other);
    writeIndex({root, other});
    writeFile(self.userData / "mc0/slot", "save");
    writeFile(self.config / "korvo.ini", "settings");
    std::string error;
    EXPECT_FALSE(uninstallInstallation(root, false, error));
    EXPECT_EQ(error, "Another KORVO installation shares these saves: " + pathText(self.userData));
    ASSERT_TRUE(uninstallInstallation(root, true, error)) << error;
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(readFile(self.userData / "mc0/slot"), "save");
    // The settings in the config folder are shared in the same way as the saves and have to stay
    // with them.
    EXPECT_EQ(readFile(self.config / "korvo.ini"), "settings");
    detail::InstallIndex index;
    ASSERT_TRUE(detail::readIndex(indexFile(), index, error));
    // Only the removed root leaves the list. The other entry must remain, since it is what
    // protects the saves from a later delete.
    EXPECT_EQ(index.installations, std::vector<std::string>{pathText(other)});
}

// A portable root around the per-user save folder, as one could be taken before such roots
// were refused: its saves are every normal installation's, so a delete keeps them.
TEST_F(Uninstall, APortableRootAroundTheProfilesSavesNeverDeletesThem) {
    // A portable root keeps its saves in its user-data folder. With the parent of the profile's
    // save folder as root, that is the profile's folder itself, and the ASSERT below confirms it.
    const fs::path root = normalUserDataDirectory().parent_path();
    const Installation self = installationAt(root, SaveMode::portable, true);
    ASSERT_EQ(self.userData, normalUserDataDirectory());
    writeTree(root, kSetupOutput);
    // Both records are written by hand because a claim refuses such a root. They say that the
    // setup made the folder and that its mode is portable, which would normally let everything in
    // it go.
    writeFile(root / kCreatedRootRecord, "made by the KORVO setup\n");
    writeFile(root / "install.json", "{\"version\":1,\"save_mode\":\"portable\"}");
    writeFile(self.userData / "mc0/slot", "save");
    std::string error;
    bool shared = false;
    EXPECT_TRUE(uninstallSavesShared(self, shared, error)) << error;
    // The place of the saves outweighs the recorded mode: portable, and still not this
    // installation's alone.
    EXPECT_TRUE(shared);
    EXPECT_FALSE(uninstallInstallation(root, false, error));
    EXPECT_EQ(error, unprovenSavesText(self.userData));
    ASSERT_TRUE(uninstallInstallation(root, true, error)) << error;
    EXPECT_EQ(readFile(self.userData / "mc0/slot"), "save");
}

// The root lies in a release folder with a readme and a launcher beside it. The whole release
// folder has to go, but not games, the folder above it. Since root was the only entry, the index
// file goes as well.
TEST_F(Uninstall, PortableRootMadeBySetupGoesWholeAndTheLastEntryTakesTheIndex) {
    const fs::path release = temp / "games/KORVO-Recomp";
    const fs::path root = release / "korvo-data";
    madeBySetup(root, SaveMode::portable);
    writeTree(root / "user-data", {{"mc0/slot", "s"}, {"mc1/slot", "s"}, {"korvo.ini", "k"}, {"imgui.ini", "i"}});
    writeTree(release, {{"README.txt", "readme"}, {"KORVO.AppImage", "launcher"}});
    writeIndex({root}, pathText(temp / "elsewhere"));  // a preferred folder alone keeps no list
    std::string error;
    ASSERT_TRUE(uninstallInstallation(root, false, error)) << error;
    EXPECT_FALSE(fs::exists(release));
    EXPECT_TRUE(fs::is_directory(temp / "games"));
    EXPECT_FALSE(fs::exists(indexFile()));
    // The folders are gone by now, so the answer comes from the path. A korvo-data folder inside
    // KORVO-Recomp stands for the release folder around it; one that lies elsewhere stands for
    // itself.
    EXPECT_EQ(uninstallFolder(root), release);
    EXPECT_EQ(uninstallFolder(temp / "korvo-data"), temp / "korvo-data");
}

// The config folder goes in both rounds. The data folder goes only when the saves are deleted,
// because with keepSaves it still holds mc0/slot and is not empty.
TEST_F(Uninstall, NormalModeLeavesNoEmptyPerUserFolders) {
    for (const bool keepSaves : {false, true}) {
        const fs::path root = temp / "inst";
        const Installation self = madeBySetup(root, SaveMode::normal);
        writeFile(self.userData / "mc0/slot", "save");
        std::string error;
        ASSERT_TRUE(uninstallInstallation(root, keepSaves, error)) << error;
        EXPECT_FALSE(fs::exists(configHome / "korvo"));
        EXPECT_EQ(fs::exists(dataHome / "korvo"), keepSaves);
        EXPECT_EQ(readFile(self.userData / "mc0/slot"), keepSaves ? "save" : "");
        fs::remove_all(dataHome / "korvo");
    }
}

// Puts many kinds of folder before the claim. Accepted are missing and empty folders, recognised
// installations, and folders holding nothing but kept saves and known leftovers. One foreign file
// is enough for a refusal, and a refusal creates nothing, not even a missing parent folder.
TEST_F(Uninstall, RootsAreClaimedOnlyWhenMissingEmptyOrOurs) {
    const std::string taken = "it already holds files that are not a KORVO installation";
    const fs::path profileData = dataHome / "korvo";
    const fs::path profileSaves = profileData / "user-data";
    const fs::path profileSettings = configHome / "korvo/config";
    const std::string holdsSaves = ofEveryNormal("it holds", "saves", profileSaves);
    // A claim can succeed without recorded: an installation already in place is accepted, but the
    // setup did not make its folder and must not say so. Content {} writes no files, while {{"",
    // ""}} asks for a folder that exists and is empty.
    const struct {
        const char* name;
        FileTree content;
        bool installed;
        std::string refusal;  // the detail of the folder-check sentence; empty when claimed
        bool recorded;        // the root carries the record of being made by the setup
        fs::path at = {};     // the root when not temp/roots/<name>
    } kCases[] = {
        {"missing", {}, false, "", true},
        {"empty", {{"", ""}}, false, "", true},
        {"installed", {{"notes.txt", "n"}}, true, "", false},
        {"recorded",
         {{"install.json", "{\"version\": 1, \"save_mode\": \"portable\"}"}, {"build/x", "x"}},
         false,
         "",
         false},
        {"a foreign record", {{"install.json", "{\"name\": \"other\"}"}}, false, taken, false},
        {"the player's", {{"notes.txt", "n"}}, false, taken, false},
        {"kept saves", {{"user-data/mc0/slot", "s"}, {"user-data/mc1/slot", "s"}}, false, "", true},
        {"mc0 at the top only", {{"mc0/KORVO-DEMO/korvo.sav", "plays=7"}}, false, taken, false},
        {"kept saves beside mc0 at the top", {{"user-data/mc0/slot", "s"}, {"mc0/slot", "s"}}, false, taken, false},
        // A switch's backups of the settings survive a keep uninstall with the saves.
        {"kept saves with the settings backups of a switch", {{"user-data/mc0/slot", "s"},
         {"user-data/korvo.ini.korvo-backup-81234567-1", "old settings"},
         {"user-data/imgui.ini.korvo-backup-81234567-2", "old layout"}}, false, "", true},
        // What a setup or an uninstall stopped part way leaves of its own is no file of the player's.
        {"what a stopped setup left", {{".korvo-write-check-4242-1", ""}, {"korvo.created.tmp-4242-2", "made"}},
         false, "", true},
        {"kept saves beside what a stopped write left",
         {{"user-data/mc0/slot", "s"}, {"install.json.tmp-4242-3", "{"}, {"user-data/.korvo-write-check-4242-4", ""}},
         false, "", true},
        {"what a stopped uninstall left", {{"game/MODULES/", ""}, {"recomp/", ""}, {"user-data/mc0/slot", "s"}},
         false, "", true},
        {"a name like those of ours", {{"notes.tmp-4242-1", "n"}}, false, taken, false},
        {"kept saves beside the settings themselves", {{"user-data/mc0/slot", "s"}, {"user-data/korvo.ini", "k"}},
         false, taken, false},
        {"kept saves beside a backup of another file",
         {{"user-data/mc0/slot", "s"}, {"user-data/notes.txt.korvo-backup-81234567-1", "n"}}, false, taken, false},
        {"kept saves beside a backup name without a token",
         {{"user-data/mc0/slot", "s"}, {"user-data/korvo.ini.korvo-backup-mine", "n"}}, false, taken, false},
        {"kept saves with a foreign record", {{"install.json", "{\"name\": \"other\"}"}, {"user-data/mc0/slot", "s"}},
         false, taken, false},
        {"kept saves beside the player's", {{"user-data/mc0/slot", "s"}, {"notes.txt", "n"}}, false, taken, false},
        {"the player's file among kept saves", {{"user-data/mc0/slot", "s"}, {"user-data/notes.txt", "n"}}, false,
         taken, false},
        {"saves named as files", {{"user-data/mc0", "not a folder"}}, false, taken, false},
        {"a user-data without saves", {{"user-data/other/x", "x"}}, false, taken, false},
        {"a release",
         {{"app/CMakeLists.txt", "p"},
          {"recomp/x.toml", "t"},
          {"install.json", "{\"version\": 1, \"save_mode\": \"normal\"}"}},
         false,
         "it is the KORVO release folder",
         false},
        // Shaped like kept saves, but they are every normal installation's.
        {"the per-user data folder", {{"user-data/mc0/slot", "s"}}, false, holdsSaves, false, profileData},
        {"the per-user save folder", {{"mc0/slot", "s"}}, false, holdsSaves, false, profileSaves},
        {"a folder inside the save folder", {}, false, ofEveryNormal("it lies inside", "saves", profileSaves), false,
         profileSaves / "mc0/inst"},
        {"a new player's settings folder", {}, false, ofEveryNormal("it holds", "settings", profileSettings), false,
         profileSettings},
        {"an installed copy around the settings", {{"notes.txt", "n"}}, true,
         ofEveryNormal("it holds", "settings", profileSettings), false, configHome},
        {"a link to the save folder", {}, false, holdsSaves, false, temp / "roots/link"},
        {"the save folder through ..", {}, false, holdsSaves, false, profileData / "x/../user-data"},
    };
    // A real save in the profile before the first case, so the refusals below concern a folder in
    // use. The link made after it leads to the same folder by another name.
    writeFile(profileSaves / "mc0/slot", "s");
    fs::create_directories(temp / "roots");
    fs::create_directory_symlink(profileSaves, temp / "roots/link");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The name of a case doubles as its folder name, so names have to be unique; otherwise two
        // cases would share their content.
        const fs::path root = c.at.empty() ? temp / "roots" / c.name : c.at;
        if (c.content.count(""))
            fs::create_directories(root);
        else
            writeTree(root, c.content);
        if (c.installed) makeInstalled(root);
        const FileTree before = fileTree(root);
        // All paths below the temporary folder, not only the root. A refused root such as mc0/inst
        // in the save folder would otherwise leave new folders there unnoticed.
        const std::set<std::string> everything = pathsBelow(temp.path);
        std::string error;
        EXPECT_EQ(claimInstallationRoot(root, {}, error), c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(error, claimRefusal(root, c.refusal));
            EXPECT_EQ(fileTree(root), before);
            EXPECT_EQ(pathsBelow(temp.path), everything);
        }
        EXPECT_EQ(rootCreatedBySetup(root), c.recorded);
        if (c.refusal.empty() && c.recorded) {
            FileTree taken = before;
            // The record is the single change a claim makes. Kept saves and the leftovers of a
            // stopped run stay as they were found.
            taken[kCreatedRootRecord] = "made by the KORVO setup\n";
            EXPECT_EQ(fileTree(root), taken);
        }
    }
}

// A bind mount reaches the profile's folders by another path, with no link to resolve: a root
// there is refused like the folders themselves, and a portable installation taken there before
// such roots were refused never deletes their saves.
TEST_F(Uninstall, TheProfilesFoldersAreTheSameFoldersThroughABindMount) {
    const fs::path profileData = dataHome / "korvo";
    const fs::path profileSaves = normalUserDataDirectory();
    const fs::path profileSettings = normalConfigDirectory();
    writeFile(profileSaves / "mc0/slot", "every normal installation's save");
    fs::create_directories(profileSettings);
    BindMounts mounts;
    const fs::path boundData = temp / "bound-data";
    const fs::path boundSettings = temp / "bound-settings";
    const fs::path boundShare = temp / "bound-share";
    // A bind mount needs an existing folder to cover.
    for (const fs::path& folder : {boundData, boundSettings, boundShare}) fs::create_directories(folder);
    // The first mount shows whether this machine permits them. Once it has worked, the two that
    // follow are expected to work as well and are simply asserted.
    if (const int failed = mounts.bind(profileData, boundData); failed != 0) {
        if (const std::string refusal = mountRefusal(failed); !refusal.empty()) GTEST_SKIP() << refusal;
        FAIL() << std::strerror(failed);
    }
    ASSERT_EQ(mounts.bind(profileSettings, boundSettings), 0);
    ASSERT_EQ(mounts.bind(dataHome, boundShare), 0);
    const std::string holdsSaves = ofEveryNormal("it holds", "saves", profileSaves);
    const struct {
        const char* name;
        fs::path root;
        std::string refusal;     // the detail of the claim's refusal
        // Set for the last case alone, and it has to stay last: the cases before it reach
        // user-data through the mount and need the folder to exist.
        bool savesGone = false;  // the profile's save folder is not there yet
    } kCases[] = {
        {"around the save folder", boundData, holdsSaves},
        {"the save folder", boundData / "user-data", holdsSaves},
        {"inside the save folder", boundData / "user-data/mc0/inst",
         ofEveryNormal("it lies inside", "saves", profileSaves)},
        {"the settings folder", boundSettings, ofEveryNormal("it holds", "settings", profileSettings)},
        {"the save folder, neither made yet", boundShare / "korvo/user-data", holdsSaves, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // With the folder gone there is nothing on disk to compare with the root. The match has to
        // be found through the folders above it, which do exist on both paths.
        if (c.savesGone) fs::remove_all(profileSaves);
        const std::set<std::string> everything = pathsBelow(temp.path);
        std::string error;
        EXPECT_FALSE(claimInstallationRoot(c.root, {}, error));
        EXPECT_EQ(error, claimRefusal(c.root, c.refusal));
        EXPECT_EQ(pathsBelow(temp.path), everything);
    }
    // Folders beside them stay free.
    std::string error;
    // The place is the games folder in the data home, beside korvo and not in it. Sharing a mount
    // with the profile's folders is no ground for refusal.
    EXPECT_TRUE(claimInstallationRoot(boundShare / "games", {}, error)) << error;

    // Taken before: its user-data is the profile's save folder.
    writeFile(profileSaves / "mc0/slot", "every normal installation's save");
    const fs::path root = boundData;
    // The path of userData now runs through the mount and differs from the profile's path as text,
    // though both are one folder. Comparing the texts would take the saves for this root's own.
    const Installation self = installationAt(root, SaveMode::portable, true);
    writeFile(root / kCreatedRootRecord, "made by the KORVO setup\n");
    writeFile(root / "install.json", "{\"version\":1,\"save_mode\":\"portable\"}");
    bool shared = false;
    SavesSharing why = SavesSharing::own;
    EXPECT_TRUE(uninstallSavesShared(self, shared, error, &why)) << error;
    EXPECT_EQ(why, SavesSharing::unproven);
    EXPECT_FALSE(uninstallInstallation(root, false, error));
    EXPECT_EQ(error, unprovenSavesText(self.userData));
    ASSERT_TRUE(uninstallInstallation(root, true, error)) << error;
    // Read by the profile's own path, to show that the files behind the mount were not touched.
    EXPECT_EQ(readFile(profileSaves / "mc0/slot"), "every normal installation's save");
}

// Follows a root through an uninstall that keeps the saves and then a new setup in the same
// folder. The record of the save mode is gone in between, so the mode has to be found again from
// where saves lie, or be chosen when that does not settle it.
TEST_F(Uninstall, AReinstallPlaysOnFromTheSavesLastInUse) {
    const FileTree folderSaves = {{"mc0/slot", "old portable save"}, {"mc1/slot", "save 1"}};
    const FileTree profileSaves = {{"mc0/slot", "newer profile save"}};
    const fs::path profile = dataHome / "korvo/user-data";
    // chosen is what the player picks and root what it leads to: picking games gives
    // games/KORVO-Recomp/korvo-data, while picking korvo-data gives that folder itself. Each place
    // with saves has different texts, so a mix-up shows.
    const struct {
        const char* name;
        fs::path chosen;  // the folder the player picks for the reinstall; none: a fixed location
        fs::path root;
        SaveMode mode;  // in use when uninstalled
        bool savesInFolder;
        bool savesInProfile;
    } kCases[] = {
        {"portable, in a release folder", temp / "games", temp / "games/KORVO-Recomp/korvo-data", SaveMode::portable,
         true, true},
        {"portable, chosen as the root", temp / "korvo-data", temp / "korvo-data", SaveMode::portable, true, false},
        {"normal, with an older portable copy", {}, temp / "fixed", SaveMode::normal, true, true},
        {"normal, nothing in the folder", temp / "plain", temp / "plain/KORVO-Recomp/korvo-data", SaveMode::normal,
         false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile);
        fs::create_directories(profile);
        if (c.savesInProfile) writeTree(profile, profileSaves);
        madeBySetup(c.root, c.mode);
        if (c.savesInFolder) writeTree(c.root / "user-data", folderSaves);
        std::string error;
        ASSERT_TRUE(uninstallInstallation(c.root, true, error)) << error;
        // Only the saves stay: no record, so the folder is no installation any more.
        EXPECT_EQ(fs::exists(c.root), c.savesInFolder);
        // The expected rest is built by putting the folder's name in front: "mc0/slot" becomes
        // "user-data/mc0/slot". With no saves in the folder it stays empty and the root itself is
        // gone.
        FileTree left;
        if (c.savesInFolder)
            for (const auto& [path, text] : folderSaves) left["user-data/" + path] = text;
        EXPECT_EQ(fileTree(c.root), left);
        EXPECT_FALSE(canUninstallGameFiles(c.root));

        // The player installs into the same folder again.
        if (!c.chosen.empty()) {
            ASSERT_EQ(newInstallationRoot(c.chosen), c.root);
        }
        Installation installation;
        // Loading works without a record. The result then carries a guess made from the saves, and
        // recorded is false to mark it as one.
        ASSERT_TRUE(loadInstallation(c.root, installation, error)) << error;
        EXPECT_FALSE(installation.recorded);
        // The saves found decide; where both places hold some, nothing tells which were in use
        // and the player chooses them.
        const bool undecided = c.savesInFolder && c.savesInProfile;
        EXPECT_EQ(unrecordedSavesInBothPlaces(installation), undecided);
        if (undecided)
            configureSaveMode(installation, c.mode);
        else
            EXPECT_EQ(installation.saveMode, c.mode);
        ASSERT_TRUE(prepareInstallation(installation, error)) << error;
        // Taken like an empty folder: the next uninstall removes what the new setup makes.
        EXPECT_TRUE(rootCreatedBySetup(c.root));
        // Loaded again from disk, so what follows checks the record that the setup wrote and not
        // the values still held in memory.
        ASSERT_TRUE(loadInstallation(c.root, installation, error)) << error;
        EXPECT_TRUE(installation.recorded);
        EXPECT_EQ(installation.saveMode, c.mode);
        EXPECT_EQ(installation.userData, c.mode == SaveMode::portable ? c.root / "user-data" : profile);
        // The places are left as they were: the saves not in use are neither merged into the
        // others nor deleted.
        EXPECT_EQ(fileTree(c.root / "user-data"), c.savesInFolder ? folderSaves : FileTree{});
        EXPECT_EQ(fileTree(profile), c.savesInProfile ? profileSaves : FileTree{});
        fs::remove_all(c.root);
    }
}

TEST_F(Uninstall, SavesInTheFolderAndTheProfileWithoutARecordAreUndecided) {
    // What an uninstall that removed the record leaves: nothing tells which saves were in use.
    const fs::path root = temp / "kept";
    // The folder's save stays for both cases; only the profile changes between them.
    writeTree(root, {{"user-data/mc0/slot", "folder"}});
    const struct {
        const char* name;
        FileTree profile;
        bool undecided;
    } kCases[] = {{"the profile holds saves", {{"mc1/slot", "profile"}}, true},
                  {"the profile holds none", {{"other/x", "x"}}, false}};
    for (const auto& c : kCases) {
        // Clears the whole data home, so the saves of the first case cannot make the second one
        // undecided.
        fs::remove_all(dataHome);
        writeTree(dataHome / "korvo/user-data", c.profile);
        Installation installation;
        std::string error;
        ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
        // Portable is reported in both cases because the folder holds saves. The mode alone
        // therefore does not tell that a choice is open; the caller has to ask
        // unrecordedSavesInBothPlaces. In the second case other/x does not count as a save.
        EXPECT_EQ(installation.saveMode, SaveMode::portable) << c.name;
        EXPECT_EQ(unrecordedSavesInBothPlaces(installation), c.undecided) << c.name;
        // A record decides.
        installation.recorded = true;
        EXPECT_FALSE(unrecordedSavesInBothPlaces(installation)) << c.name;
    }
}

// Goes through three kinds of folder: one of the player's, which is refused; one made by the
// setup, where added files remain; and an installation in a folder that the setup did not make,
// where even names that the setup uses are left alone.
TEST_F(Uninstall, ThePlayersFilesSurvive) {
    // A folder the player already uses is never taken as a root.
    const fs::path own = temp / "korvo-data-dir";
    // The names are those of a real setup's folders, so a check by folder name would take this for
    // an installation.
    const FileTree players = {{"build/mine.o", "m"},
                              {"logs/today.log", "l"},
                              {"cache/x", "c"},
                              {"game/other-game.bin", "g"},
                              {"notes.txt", "n"}};
    writeTree(own, players);
    fs::path root;
    bool fixed = false;
    std::string error;
    ASSERT_TRUE(resolveInstallLocation(temp / "launcher", {}, root, fixed, error)) << error;
    ASSERT_EQ(root, own);
    const std::string refusal = "Cannot use '" + pathText(own) +
                                "': it already holds files that are not a KORVO installation. Choose another "
                                "folder or move the release to a writable folder.";
    EXPECT_FALSE(claimInstallationRoot(root, {}, error));
    EXPECT_EQ(error, refusal);
    Installation installation = installationAt(root, SaveMode::portable, false);
    // Preparing an installation makes the same check, so skipping the claim does not get a setup
    // into the folder.
    EXPECT_FALSE(prepareInstallation(installation, error));
    EXPECT_EQ(error, refusal);
    // The second argument names the release folder. A root equal to it is refused even though
    // nothing exists there, and the folder is not created.
    EXPECT_FALSE(claimInstallationRoot(temp / "release", temp / "release", error));
    EXPECT_FALSE(fs::exists(temp / "release"));
    EXPECT_EQ(fileTree(own), players);

    // In a root the setup made, only the setup's files go.
    const fs::path made = temp / "made";
    madeBySetup(made, SaveMode::portable);
    // These lie inside folders that the uninstall cleans. It still succeeds: it takes its own
    // files and leaves the folders that are not empty afterwards.
    const FileTree added = {{"game/other-game.bin", "g"}, {"recomp/notes.txt", "n"}, {"recomp/mine/x.cpp", "x"}};
    writeTree(made, added);
    ASSERT_TRUE(uninstallInstallation(made, false, error)) << error;
    EXPECT_EQ(fileTree(made), added);

    // An installation in a folder the setup did not make keeps the folders it may share.
    const fs::path legacy = temp / "legacy";
    // Written without a claim, so the root carries no record of being made by the setup.
    writeTree(legacy, kSetupOutput);
    makeInstalled(legacy);
    ASSERT_TRUE(uninstallInstallation(legacy, false, error)) << error;
    FileTree kept = kSetupOutput;
    // Of the ten files four go: the generated code in the three recomp folders and the lock.
    // build, build-setup, builder, cache and logs are names that a player may use too, so without
    // the record their six files stay.
    for (const char* gone : {"recomp/output/main.cpp", "recomp/vu1/vu1_0.cpp", "recomp/iop/iop_0.cpp", "setup.lock"})
        kept.erase(gone);
    EXPECT_EQ(fileTree(legacy), kept);
}

// Crosses both save choices with four names and five kinds of entry, 40 rounds in all. In a round
// one name is special, and what was put there decides what may happen to it.
TEST_F(Uninstall, TheIfEmptyNamesGoOnlyAsEmptyRealFolders) {
    enum class Kind { file, linkToFiles, linkToEmpty, folderWithFiles, emptyFolder };
    const struct {
        const char* what;
        Kind kind;
    } kFixtures[] = {
        {"a file", Kind::file},
        {"a link to a folder with files", Kind::linkToFiles},
        {"a link to an empty folder", Kind::linkToEmpty},
        {"a folder with files", Kind::folderWithFiles},
        {"an empty folder", Kind::emptyFolder},
    };
    // A normal-mode installation in a folder the setup did not make: "package" and "cache" in
    // it, and the per-user "korvo" folders, go only when they are empty.
    const fs::path root = temp / "inst";
    const fs::path perUserData = dataHome / "korvo";
    const fs::path kNames[] = {root / "package", root / "cache", configHome / "korvo", perUserData};
    const fs::path outside = temp / "other-drive";
    for (const bool keepSaves : {false, true}) {
        for (const fs::path& name : kNames) {
            for (const auto& f : kFixtures) {
                const std::string what = pathText(name) + " " + f.what + (keepSaves ? ", keep" : ", delete");
                // All four places are wiped in each round, as a file left at one of the names
                // would change what the next round finds.
                for (const fs::path& folder : {root, configHome, dataHome, outside}) fs::remove_all(folder);
                makeInstalled(root);
                // Normal mode, so that the uninstall also visits the per-user folders. There is no
                // record of a root made by the setup, which would allow package and cache to go
                // with their content.
                writeFile(recordFile(root), "{\"version\": 1, \"save_mode\": \"normal\"}");
                // The wipe also took the config and data homes, and the entry needs its parent
                // folder.
                fs::create_directories(name.parent_path());
                fs::create_directories(outside);
                switch (f.kind) {
                    case Kind::file: writeFile(name, "mine"); break;
                    case Kind::linkToFiles:
                        writeFile(outside / "notes.txt", "mine");
                        fs::create_directory_symlink(outside, name);
                        break;
                    case Kind::linkToEmpty: fs::create_directory_symlink(outside, name); break;
                    case Kind::folderWithFiles: writeFile(name / "notes.txt", "mine"); break;
                    case Kind::emptyFolder: fs::create_directories(name); break;
                }
                const FileTree outsideBefore = fileTree(outside);
                std::string error;
                const bool removed = uninstallInstallation(root, keepSaves, error);
                // With a file where the data folder belongs, the search for saves cannot be
                // answered, so deleting them is refused. Keeping them needs no answer, and that
                // round succeeds.
                if (f.kind == Kind::file && name == perUserData && !keepSaves) {
                    // Saves that cannot be looked for may be another installation's.
                    EXPECT_FALSE(removed) << what;
                } else {
                    EXPECT_TRUE(removed) << what << ": " << error;
                }
                EXPECT_EQ(fileTree(outside), outsideBefore) << what;
                // The single exception for an empty folder: the per-user data folder stays when
                // the saves are to be kept.
                const bool perUserKept = name == perUserData && keepSaves;
                switch (f.kind) {
                    case Kind::file: EXPECT_EQ(readFile(name), "mine") << what; break;
                    case Kind::linkToFiles:
                    case Kind::linkToEmpty:
                        // Unlike a folder that is removed whole, a link at one of these names
                        // stays as well, even if its target is empty.
                        EXPECT_TRUE(fs::is_symlink(name)) << what;
                        EXPECT_TRUE(fs::is_directory(outside)) << what;
                        break;
                    case Kind::folderWithFiles: EXPECT_EQ(readFile(name / "notes.txt"), "mine") << what; break;
                    case Kind::emptyFolder: EXPECT_EQ(fs::is_directory(name), perUserKept) << what; break;
                }
            }
        }
    }
}

// The checks pass on an honest tree; then the callback replaces an entry. Whatever the removal
// does after that, the moved folder must keep all its files, although the link would lead straight
// to them.
TEST_F(Uninstall, ALinkSwappedInAfterTheChecksLeadsNowhere) {
    const fs::path outside = temp / "outside";
    const fs::path gameSubfolder = nestedGameFolder();
    ASSERT_FALSE(gameSubfolder.empty());
    // The entry is moved out of the root and a link to it takes its place, between the last
    // check and the first removal. (The root itself: see the test of a folder put in its place.)
    const struct {
        // build is removed as an entry, so the link in its place goes and the uninstall completes.
        // In game and user-data single files are removed by path, so the link lies on the way and
        // stops the work.
        const char* what;
        fs::path root;
        fs::path swapped;
        bool removed;  // a link in place of a removed entry goes itself; one on the way stops the removal
    } kCases[] = {
        {"a game folder", temp / "inst", temp / "inst" / gameSubfolder, false},
        {"the build folder", temp / "inst", temp / "inst/build", true},
        {"the user-data folder", temp / "inst", temp / "inst/user-data", false},
    };
    for (const auto& c : kCases) {
        for (const fs::path& folder : {temp / "inst", outside}) fs::remove_all(folder);
        madeBySetup(c.root, SaveMode::portable);
        writeTree(c.root / "user-data", {{"mc0/slot", "s"}, {"korvo.ini", "k"}});
        fs::create_directories(outside);
        FileTree moved;
        std::string error;
        const bool removed = uninstallInstallation(c.root, false, error, [&] {
            // Captured in the callback, just before the move, so the expectation is the entry as
            // the uninstall was about to find it.
            moved = fileTree(c.swapped);
            fs::rename(c.swapped, outside / "moved");
            fs::create_directory_symlink(outside / "moved", c.swapped);
        });
        EXPECT_EQ(removed, c.removed) << c.what << ": " << error;
        if (!c.removed) {
            // Only the beginning is compared, as the rest depends on the file at which the removal
            // stopped.
            EXPECT_EQ(error.rfind("Cannot remove KORVO files: ", 0), 0u) << c.what << ": " << error;
        }
        // Stays empty if the callback did not run or the entry had no files. The comparison that
        // follows would then prove nothing.
        EXPECT_FALSE(moved.empty()) << c.what;
        EXPECT_EQ(fileTree(outside / "moved"), moved) << c.what;
    }
}

TEST_F(Uninstall, AFailedSetupsFolderIsUninstalled) {
    // A setup that refused the disc leaves its own files and no game folder.
    for (const bool keepSaves : {false, true}) {
        const fs::path root = temp / "failed";
        // The last argument leaves out the game files, which is the state after a refused disc.
        Installation installation = installationAt(root, SaveMode::portable, false);
        std::string error;
        ASSERT_TRUE(prepareInstallation(installation, error)) << error;
        writeTree(root, {{"builder/app/CMakeLists.txt", "project"}, {"logs/setup.log", "log"}, {"setup.lock", ""}});
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(root)) entries.insert(entry.path().filename().string());
        // Pins the starting point: no game folder is there, and the records and an empty user-data
        // are.
        ASSERT_EQ(entries, (std::set<std::string>{"builder", "install.json", "korvo.created", "logs", "setup.lock",
                                                  "user-data"}));
        // The folder must be recognised without any game file, or a failed setup could not be
        // cleaned up.
        EXPECT_TRUE(canUninstallGameFiles(root));
        ASSERT_TRUE(uninstallInstallation(root, keepSaves, error)) << error;
        // True for both choices, as there are no saves to keep and the setup made the folder.
        EXPECT_FALSE(fs::exists(root));
    }
}

// The uninstall works on the folder it opened and checked, not on whatever has the name later.
// After the swap it empties the checked folder at its new place and leaves the newcomer alone,
// down to an empty folder or a link.
TEST_F(Uninstall, AFolderPutInTheRootsPlaceAfterTheChecksLosesNothing) {
    const fs::path release = temp / "games/KORVO-Recomp";
    const fs::path checked = temp / "checked";
    // Between the last check and the first removal, the checked folder is renamed away and
    // another takes its name.
    enum class Other { sameNames, empty, link };  // a real folder with files of the same names
    // root is what gets uninstalled, swapped what changes its identity. They differ where the
    // release folder around the root is exchanged, so the folder above needs the same care as the
    // root.
    const struct {
        const char* what;
        fs::path root;
        fs::path swapped;
        Other other;
    } kCases[] = {
        {"the root", temp / "inst", temp / "inst", Other::sameNames},
        {"the root in its release folder", release / "korvo-data", release / "korvo-data", Other::sameNames},
        {"the release folder", release / "korvo-data", release, Other::sameNames},
        {"the root, by an empty folder", temp / "inst", temp / "inst", Other::empty},
        {"the release folder, by an empty folder", release / "korvo-data", release, Other::empty},
        {"the root, by a link to it", temp / "inst", temp / "inst", Other::link},
        {"the root in its release folder, by a link to it", release / "korvo-data", release / "korvo-data",
         Other::link},
    };
    for (const auto& c : kCases) {
        for (const fs::path& folder : {temp / "inst", temp / "games", checked}) fs::remove_all(folder);
        madeBySetup(c.root, SaveMode::portable);
        writeTree(c.root / "user-data", {{"mc0/slot", "s"}, {"korvo.ini", "k"}});
        // Only a root inside the release folder has these files beside it; the others lie directly
        // in the temporary folder.
        if (c.root.parent_path() == release)
            writeTree(release, {{"README.txt", "readme"}, {"KORVO.AppImage", "launcher"}});
        FileTree replacement;
        std::string error;
        // The first rename frees the name and the switch fills it again. A copy carries the same
        // file names, so names and contents cannot tell the two folders apart.
        const auto swap = [&] {
            fs::rename(c.swapped, checked);
            switch (c.other) {
                case Other::sameNames: fs::copy(checked, c.swapped, fs::copy_options::recursive); break;
                case Other::empty: fs::create_directory(c.swapped); break;
                case Other::link: fs::create_directory_symlink(checked, c.swapped); break;
            }
            // Taken after the swap and before any removal, so it is the full content that the
            // newcomer has to keep.
            replacement = fileTree(c.swapped);
        };
        EXPECT_TRUE(uninstallInstallation(c.root, false, error, swap)) << c.what << ": " << error;
        // The files are gone, but the folder itself remains: its old name now belongs to another
        // folder, and removing by that name would hit the wrong one.
        EXPECT_TRUE(fs::is_directory(checked) && fs::is_empty(checked)) << c.what;
        if (c.other == Other::link) {
            // For the link only its survival is checked. It leads to the checked folder, whose
            // content was rightly removed.
            EXPECT_TRUE(fs::is_symlink(c.swapped)) << c.what;
        } else {
            EXPECT_TRUE(fs::is_directory(c.swapped) && !fs::is_symlink(c.swapped)) << c.what;
            EXPECT_EQ(fileTree(c.swapped), replacement) << c.what;
            // Checks the setting itself: the copy must hold files and the empty folder none, or
            // the comparison above would show little.
            EXPECT_EQ(replacement.empty(), c.other == Other::empty) << c.what;
        }
    }
}

// A mount in the root makes the uninstall incomplete but does not stop it. Everything around the
// drive goes, except the few files that mark the installation, so that it can be recognised and
// uninstalled again after unmounting.
TEST_F(Uninstall, AFilesystemMountedInsideStaysWithEverythingOnIt) {
    const fs::path root = temp / "inst";
    const fs::path gameSubfolder = nestedGameFolder();
    ASSERT_FALSE(gameSubfolder.empty());
    const FileTree kDrive = {{"mine.txt", "mine"}, {"photos/a.jpg", "a"}};
    // The files that have to outlive a failed run. With the index entry they are what the second
    // attempt starts from.
    const std::set<std::string> kMetadata = {"install.json", "game/korvo.verified", "korvo.created", "setup.lock"};
    const struct {
        const char* what;
        std::vector<fs::path> mountedAt;  // in the root, a drive of its own each
        // One path is reported even when there are several mounts: with drives at cache and
        // build/sub the error names build/sub. At package the uninstall completes, because a
        // folder removed only if empty may stay.
        fs::path named;                   // by the failure; empty when the uninstall completes around them
    } kCases[] = {
        {"a drive at cache", {"cache"}, "cache"},
        {"a drive at cache and one deeper in build", {"cache", "build/sub"}, "build/sub"},
        {"a drive in a game folder", {gameSubfolder}, gameSubfolder},
        {"a drive for the saves", {"user-data/mc0"}, "user-data/mc0"},
        {"a drive at a folder removed only if empty", {"package"}, ""},
    };
    for (const auto& c : kCases) {
        fs::remove_all(root);
        madeBySetup(root, SaveMode::portable);
        // A second save folder beside the one that gets a drive. It has to be emptied although mc0
        // cannot be.
        writeFile(root / "user-data/mc1/slot", "s");
        writeIndex({root});
        // Made anew for each case. All drives must be unmounted before the next round clears the
        // root, or that would delete their files.
        BindMounts mounts;
        for (std::size_t i = 0; i < c.mountedAt.size(); ++i) {
            const fs::path drive = temp / ("drive" + std::to_string(i));
            fs::remove_all(drive);
            writeTree(drive, kDrive);
            // Some of these folders already exist with files, such as
            // cache/generation/main.record. The mount hides them from the first uninstall, and
            // they come back when it is taken away.
            fs::create_directories(root / c.mountedAt[i]);
            if (const int error = mounts.bind(drive, root / c.mountedAt[i]); error != 0) {
                if (const std::string refusal = mountRefusal(error); !refusal.empty()) GTEST_SKIP() << refusal;
                FAIL() << c.what << ": mount: " << std::strerror(error);
            }
        }
        std::string error;
        const bool completed = uninstallInstallation(root, false, error);
        if (c.named.empty()) {
            EXPECT_TRUE(completed) << c.what << ": " << error;
        } else {
            EXPECT_FALSE(completed) << c.what;
            EXPECT_EQ(error,
                      "Cannot remove KORVO files: another filesystem is mounted here; it was left in place with "
                      "everything on it: " +
                          pathText(root / c.named))
                << c.what;
        }
        for (std::size_t i = 0; i < c.mountedAt.size(); ++i) {
            // The same files seen from both sides, through the mount in the root and at the source
            // of the drive.
            EXPECT_EQ(fileTree(root / c.mountedAt[i]), kDrive) << c.what;
            EXPECT_EQ(fileTree(temp / ("drive" + std::to_string(i))), kDrive) << c.what;
        }
        // Of the installation's own files, only what marks it stays, and only when it failed.
        for (const auto& [path, text] : fileTree(root)) {
            // The slash is part of the prefix, so that "cache" covers "cache/mine.txt" but not a
            // neighbour whose name merely starts with the same letters.
            const bool onDrive = std::any_of(c.mountedAt.begin(), c.mountedAt.end(),
                                             [&](const fs::path& at) { return path.rfind(at.string() + "/", 0) == 0; });
            const bool kept = !completed && kMetadata.count(path) != 0;
            // Three things may be left: files on a drive, the marking files after a failure, and
            // empty folders, which the tree lists with a slash at the end.
            EXPECT_TRUE(onDrive || kept || path.back() == '/') << c.what << ": " << path;
        }
        // A completed uninstall has no marking files to check and no second run.
        if (completed) continue;
        for (const std::string& path : kMetadata) EXPECT_TRUE(fs::exists(root / path)) << c.what << ": " << path;
        detail::InstallIndex index;
        ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
        // The entry stays in the index as well, so the unfinished installation does not drop out
        // of the list.
        EXPECT_EQ(index.installations, std::vector<std::string>{pathText(root)}) << c.what;

        // Once the player unmounts, the uninstall runs again and completes.
        mounts.unmountAll();
        // Now the files that the mounts had hidden are in reach too, and the root can go whole. As
        // it was the only entry, the index file goes with it, while the drives still hold all
        // their files.
        EXPECT_TRUE(uninstallInstallation(root, false, error)) << c.what << ": " << error;
        EXPECT_FALSE(fs::exists(root)) << c.what;
        EXPECT_FALSE(fs::exists(indexFile())) << c.what;
        for (std::size_t i = 0; i < c.mountedAt.size(); ++i)
            EXPECT_EQ(fileTree(temp / ("drive" + std::to_string(i))), kDrive) << c.what;
    }
}

}  // namespace
