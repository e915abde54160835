/*
 * Checks the two field validators of the setup wizard and the way an install folder is displayed.
 * Each case feeds typed text to a validator with a fresh field object, then compares the whole
 * result: the verdict, the exact message, and for folders the root that would be used. The disc
 * cases share one demo image made before the first of them and only copy or read it, while the
 * folder cases build small trees under a private user's temporary folder. Messages are compared
 * word for word, so a change of wording in the validators has to be made here too.
 */
#include "launcher/field_checks.h"

#include "setup/install_state.h"
#include "tests/setup/disc_images.h"
#include "tests/setup/installation_fixture.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// The demo image is made once for all cases.
class DiscImageFieldCheck : public ::testing::Test {
protected:
    // The folder has to exist first, because the image is made inside it. The demo pointer holds
    // only the path of that image.
    static void SetUpTestSuite() {
        folder = new TempDir;
        demo = new fs::path(makeDemoImage(folder->path));
    }
    static void TearDownTestSuite() {
        delete demo;
        delete folder;
    }
    // Shared by all cases of the suite, so a case that needs to move, remove or change the image
    // works on a copy in its own dir.
    static TempDir* folder;
    static fs::path* demo;
    TempDir dir;
};
TempDir* DiscImageFieldCheck::folder = nullptr;
fs::path* DiscImageFieldCheck::demo = nullptr;

TEST_F(DiscImageFieldCheck, TellsTheSupportedDiscFromEverythingElse) {
    // One name with spaces, both kinds of quotes and a command substitution; it is valid only if
    // the path reaches the file system exactly as typed.
    const fs::path quoted = dir / "my discs/it's \"the\" disc $(true).iso";
    fs::create_directories(quoted.parent_path());
    fs::copy_file(*demo, quoted);
    // A readable image with its own SYSTEM.CNF, so it is refused for being another disc and not
    // for being no image. The folder made below ends in .iso to show that the ending alone does
    // not count.
    writeFile(dir / "foreign.iso", isoImageOf({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n"}, {"DATA.BIN", "x"}}));
    writeFile(dir / "notes.txt", "not a disc image at all");
    fs::create_directories(dir / "a folder.iso");

    struct Case {
        const char* what;
        std::string text;
        bool valid;
        std::string error;  // a trailing "*" matches any rest (the reader's own reason)
    };
    const Case cases[] = {
        {"the demo image", pathText(*demo), true, ""},
        {"spaces, quotes and shell words in the path", pathText(quoted), true, ""},
        {"an image of another disc", pathText(dir / "foreign.iso"), false,
         "This is not the supported PAL disc (KRVO-10458)."},
        {"a file that is no image", pathText(dir / "notes.txt"), false, "This is not a disc image: *"},
        {"a missing file", pathText(dir / "gone.iso"), false, "File not found: " + pathText(dir / "gone.iso")},
        {"a folder", pathText(dir / "a folder.iso"), false, "File not found: " + pathText(dir / "a folder.iso")},
        {"nothing typed", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new field for each case, since the check skips a text equal to the last one and would
        // otherwise carry state from one case to the next.
        DiscImageField field;
        checkDiscImageField(c.text, field);
        EXPECT_EQ(field.lastCheckedIso, c.text);
        EXPECT_EQ(field.isoValid, c.valid);
        // For "This is not a disc image: *" the head is the 26 characters before the star. The
        // field's message must begin with them and be longer, so a message without any reason
        // after the colon fails.
        if (!c.error.empty() && c.error.back() == '*') {
            const std::string head = c.error.substr(0, c.error.size() - 1);
            EXPECT_EQ(field.isoError.substr(0, head.size()), head);
            EXPECT_GT(field.isoError.size(), head.size());
        } else {
            EXPECT_EQ(field.isoError, c.error);
        }
    }
}

TEST_F(DiscImageFieldCheck, ChecksOnlyAChangedTextAndTakesRelativePathsAgainstTheWorkingFolder) {
    fs::copy_file(*demo, dir / "disc.iso");
    WorkingFolder here(dir.path);
    DiscImageField field;
    checkDiscImageField("disc.iso", field);
    EXPECT_TRUE(field.isoValid) << field.isoError;

    // The same text is not looked at again, so the file going away shows only once the text changes.
    fs::remove(dir / "disc.iso");
    checkDiscImageField("disc.iso", field);
    EXPECT_TRUE(field.isoValid);
    // One letter less makes it a changed text, which forces a new look. The message repeats the
    // relative text as typed, not the full path it was resolved to.
    checkDiscImageField("disc.is", field);
    EXPECT_FALSE(field.isoValid);
    EXPECT_EQ(field.isoError, "File not found: disc.is");
}

// The field shows the Part's own refusal; the image check under it, which the wizard also
// reaches without the field, refuses at the open with the reason, and neither blocks.
TEST_F(DiscImageFieldCheck, WhatIsNoRegularFileIsRefusedAtOnce) {
    for (const NotAFile kind : kNotAFile) {
        SCOPED_TRACE(notAFileName(kind));
        // The same name serves every kind, so from the second round on makeNotAFile finds the
        // entry of the round before in its place.
        const fs::path image = dir / "disc.iso";
        ASSERT_TRUE(makeNotAFile(kind, image));
        // Both results come back as one string: the field's message on the first line, the image
        // check's on the second. An accepted image would add " (valid)" to its line and so fail
        // the comparison.
        const std::string answer = answerInChild([&] {
            DiscImageField field;
            checkDiscImageField(pathText(image), field);
            std::string error;
            const bool valid = validateDiscImage(image, error);
            return field.isoError + (field.isoValid ? " (valid)" : "") + "\n" + error + (valid ? " (valid)" : "");
        });
        EXPECT_EQ(answer, "File not found: " + pathText(image) + "\nThis is not a disc image: cannot open " +
                              pathText(image) + ": " + notAFileReason(kind));
    }
}

// A private user, so that nothing of the machine's own installations is found.
class FolderFieldCheck : public PrivateUser {
protected:
    fs::path launcher = temp / "release";
    std::string text(const fs::path& p) const { return pathText(p); }

    // Runs the validator on a fresh selection and field. The selection is marked fixed only when a
    // fixed folder is given. The typed text must be remembered whatever the outcome, so that is
    // checked here once for all callers.
    FolderField check(const std::string& typed, bool newFolder, const fs::path& launcherFolder,
                      const std::optional<fs::path>& fixedFolder = std::nullopt) {
        InstallFolderSelection selection;
        selection.base = launcherFolder;
        if (fixedFolder) {
            selection.folder = *fixedFolder;
            selection.fixed = true;
        }
        FolderField field;
        validateFolderInput(typed, newFolder, launcherFolder, selection, field);
        EXPECT_EQ(field.lastCheckedFolder, typed);
        return field;
    }
};

TEST_F(FolderFieldCheck, FindsInstalledCopiesAndExplainsEveryRefusal) {
    const fs::path ours = temp / "ours";
    const fs::path other = temp / "other";
    const fs::path plain = temp / "plain";
    makeInstalled(ours);
    // The data root lies two levels below the folder that gets typed, so finding it proves that
    // the release layout is searched.
    makeInstalled(other / "KORVO-Recomp/korvo-data");
    fs::create_directories(plain);
    fs::create_directories(launcher);
    writeFile(temp / "a-file", "x");
    // A link to itself makes every lookup through it fail with an error other than "not found".
    // Unlike permission bits, this also holds for a superuser.
    fs::create_directory_symlink(temp / "loop", temp / "loop");
    // The typed folder itself is fine here; only the root derived from it is blocked, which leads
    // to a different refusal from typing a file.
    writeFile(temp / "blocked/KORVO-Recomp/korvo-data", "a file where the root would go");
    makeInstalled(temp / "fixed-installed");

    // An empty root means that no folder may be used, and an empty status that nothing is shown;
    // the first case, with nothing typed, expects both.
    struct Case {
        const char* what;
        std::string typed;
        bool newFolder;
        fs::path launcherFolder;
        std::optional<fs::path> fixedFolder;
        fs::path root;
        std::string status;
        bool willBeCreated;
        bool installed;
    };
    // A new root gets only the missing part of KORVO-Recomp/korvo-data: "plain" gets both names,
    // "new/KORVO-Recomp" only korvo-data, and "korvo-data" nothing. An installation found at the
    // typed folder wins over a fixed location, which in turn wins over any other typed folder. The
    // text "games" is taken below the launcher's folder, but stays as typed when that folder is
    // empty.
    const Case cases[] = {
        {"empty", "", true, launcher, {}, {}, "", false, false},
        {"our installation, find mode", text(ours), false, launcher, {}, ours, "", false, true},
        {"our installation, new-folder mode", text(ours), true, launcher, {}, ours, "", false, true},
        {"another installation in its release layout", text(other), false, launcher, {},
         other / "KORVO-Recomp/korvo-data", "", false, true},
        {"another installation wins over a fixed location", text(other), true, launcher, temp / "fixed",
         other / "KORVO-Recomp/korvo-data", "", false, true},
        {"a file", text(temp / "a-file"), true, launcher, {}, {}, "This path is a file. Choose a folder.", false, false},
        {"a folder that cannot be read", text(temp / "loop"), true, launcher, {}, {},
         "Cannot read this folder: " + text(temp / "loop"), false, false},
        {"find mode, a folder without an installation", text(plain), false, launcher, {}, {},
         "This folder exists, but no verified KORVO installation was found.", false, false},
        {"find mode, a missing folder", text(temp / "missing"), false, launcher, {}, {},
         "This folder does not exist: " + text(temp / "missing"), false, false},
        {"new folder in an existing folder", text(plain), true, launcher, {}, plain / "KORVO-Recomp/korvo-data", "",
         true, false},
        {"a KORVO-Recomp folder still to be made", text(temp / "new/KORVO-Recomp"), true, launcher, {},
         temp / "new/KORVO-Recomp/korvo-data", "", true, false},
        {"a korvo-data folder is the root itself", text(temp / "korvo-data"), true, launcher, {},
         temp / "korvo-data", "", true, false},
        {"the root's place is taken by a file", text(temp / "blocked"), true, launcher, {}, {},
         "Cannot install to: " + text(temp / "blocked/KORVO-Recomp/korvo-data"), false, false},
        {"a fixed location, whatever is typed", text(plain), true, launcher, temp / "fixed", temp / "fixed", "", true,
         false},
        {"a fixed location that is installed already", text(plain), true, launcher, temp / "fixed-installed", {},
         "Cannot install to: " + text(temp / "fixed-installed"), false, false},
        {"a relative folder is inside the release", "games", true, launcher, {},
         launcher / "games/KORVO-Recomp/korvo-data", "", true, false},
        {"a relative folder stays relative without a release", "no-such-games", false, {}, {}, {},
         "This folder does not exist: no-such-games", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderField field = check(c.typed, c.newFolder, c.launcherFolder, c.fixedFolder);
        EXPECT_EQ(field.candidateRoot, c.root);
        EXPECT_EQ(field.folderStatus, c.status);
        EXPECT_EQ(field.folderWillBeCreated, c.willBeCreated);
        EXPECT_EQ(field.folderInstalled, c.installed);
    }
}

TEST_F(FolderFieldCheck, ChangesNothingOnDisc) {
    // Choosing a folder that is not writable is accepted here: the check writes nothing, and
    // the commit of the choice is what proves the folder usable.
    const fs::path locked = temp / "locked";
    fs::create_directories(locked);
    // Read and execute remain, so the folder can still be entered and listed, which the emptiness
    // check at the end needs. A superuser could write here all the same, and that check would then
    // reveal it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const FolderField field = check(text(locked), true, launcher);
    EXPECT_EQ(field.candidateRoot, locked / "KORVO-Recomp/korvo-data");
    EXPECT_TRUE(field.folderWillBeCreated);
    EXPECT_TRUE(fs::is_empty(locked));
}

// Only the exact pair of names is shortened. A root of /games/KORVO-Recomp/korvo-data is shown as
// /games/KORVO-Recomp, while another letter case, a longer last name or a missing parent leaves
// the path whole.
TEST(DisplayInstallFolder, ShowsTheReleaseFolderAroundItsDataFolderOnly) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"/games/KORVO-Recomp/korvo-data", "/games/KORVO-Recomp"},
        {"/games/korvo-data", "/games/korvo-data"},
        {"/games/korvo-recomp/korvo-data", "/games/korvo-recomp/korvo-data"},
        {"/games/KORVO-Recomp/korvo-data2", "/games/KORVO-Recomp/korvo-data2"},
        {"/games/KORVO-Recomp", "/games/KORVO-Recomp"},
    };
    for (const auto& [root, shown] : cases) EXPECT_EQ(displayInstallFolder(root), shown) << root;
}

}  // namespace
