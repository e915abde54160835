/*
 * Checks the per-user list of normal-mode installations: its exact bytes, how a root is added or
 * made the preferred one, and when the list is refused. Most tests put a list on disk, call
 * rememberNormalInstallation with or without the preference, and compare the whole file
 * afterwards. An update reads the list, looks for the root under its resolved path, and writes
 * only if something changes. A list that cannot be read, or has no room for a new root, must stay
 * byte for byte as it was. The last tests compare the read-only question with the update and
 * follow the mark for saves found before the list was begun.
 */
#include "setup/install_index.h"
#include "setup/installation_helpers.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/installation_fixture.h"

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::FileTree;
using korvo::test::inodeOf;
using korvo::test::readFile;
using korvo::test::writeFile;
using korvo::test::writeTree;

namespace {

// Gives each test a user environment of its own through the base fixture, so the index and the
// saves are found below folders the test controls.
class InstallIndexTest : public korvo::test::PrivateUser {
protected:
    // An installed normal-mode installation at temp/<name>.
    Installation installed(const std::string& name) {
        return korvo::test::installationAt(temp / name, SaveMode::normal, true);
    }

    // The form in which a root is listed when it is new. Expected texts go through it too, so a
    // symbolic link in the temporary path makes no difference.
    std::string resolvedText(const fs::path& root) const { return pathText(detail::resolvedPath(root)); }
};

// Spells out the expected file by hand instead of calling the writer, so a fault in the writer
// cannot hide itself. Nothing is escaped: entries must hold no quotes, backslashes or control
// characters. An empty preferred text leaves that member out, and the result ends in "\n}\n",
// which the test of the saves mark relies on.
std::string indexText(const std::vector<std::string>& entries, const std::string& preferred) {
    std::string text = "{\n  \"version\": 1,\n  \"installations\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n    \"" : "\n    \"") + entries[i] + "\"";
    text += "\n  ]";
    if (!preferred.empty()) text += ",\n  \"preferred\": \"" + preferred + "\"";
    return text + "\n}\n";
}

}  // namespace

TEST_F(InstallIndexTest, WrittenBytesAndReadBack) {
    const struct {
        detail::InstallIndex index;
        const char* text;
    } kCases[] = {
        {{{}, ""}, "{\n  \"version\": 1,\n  \"installations\": [\n  ]\n}\n"},
        {{{"/a", "/b"}, "/a"},
         "{\n  \"version\": 1,\n  \"installations\": [\n    \"/a\",\n    \"/b\"\n  ],\n  \"preferred\": \"/a\"\n}\n"},
        {{{"/q\"uo\\te", "/c\x01tl\n\t\x1f", "/\xc3\xa9t\xc3\xa9/\xff"}, "/not listed \"x\""},
         "{\n  \"version\": 1,\n  \"installations\": [\n    \"/q\\\"uo\\\\te\",\n    \"/c\\u0001tl\\n\\t\\u001f\",\n"
         "    \"/\xc3\xa9t\xc3\xa9/\xff\"\n  ],\n  \"preferred\": \"/not listed \\\"x\\\"\"\n}\n"},
    };
    const fs::path file = temp / "config/installations.json";
    for (const auto& c : kCases) {
        std::string error;
        ASSERT_TRUE(detail::writeIndex(file, c.index, error)) << error;
        EXPECT_EQ(readFile(file), c.text);
        // Starts with old values, so a reader that appends to the list or leaves the preference
        // standing is caught by the comparison.
        detail::InstallIndex read{{"/stale"}, "/stale"};
        ASSERT_TRUE(detail::readIndex(file, read, error)) << error;
        EXPECT_EQ(read.installations, c.index.installations);
        EXPECT_EQ(read.preferred, c.index.preferred);
    }
}

TEST_F(InstallIndexTest, RefusedListsAreLeftAsTheyAre) {
    std::string many;
    // Gives "/r0" to "/r128", 129 entries and so one more than a list may hold.
    for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + "\"/r" + std::to_string(i) + "\"";
    // Wrong shape, wrong entry, broken JSON and a foreign version each have a message of their
    // own. One bad entry refuses the whole list: "/a" is not rescued from beside "relative".
    const struct {
        std::string text;
        const char* message;
    } kCases[] = {
        {"{\"version\": 1, \"installations\": [" + many + "]}", "Invalid installation location list"},
        {"{\"version\": 1}", "Invalid installation location list"},
        {"{\"version\": 1, \"installations\": {}}", "Invalid installation location list"},
        {"{\"version\": 1, \"installations\": [\"/a\", \"relative\"]}", "Installation locations must be absolute paths"},
        {"{\"version\": 1, \"installations\": [\"\"]}", "Installation locations must be absolute paths"},
        {"{\"version\": 1, \"installations\": [7]}", "Installation locations must be absolute paths"},
        {"{\"version\": 1, \"installations\": []", "Malformed installation metadata"},
        {"{\"version\": 2, \"installations\": []}", "Invalid installation metadata version"},
    };
    // The installation itself is fine and would be listed, so each refusal below comes from the
    // file alone.
    const Installation installation = installed("inst");
    for (const auto& c : kCases) {
        writeFile(indexFile(), c.text);
        std::string error;
        EXPECT_FALSE(rememberNormalInstallation(installation, error, true)) << c.text.substr(0, 60);
        EXPECT_EQ(error, std::string(c.message) + ": " + pathText(indexFile()));
        EXPECT_EQ(readFile(indexFile()), c.text);
    }
}

TEST_F(InstallIndexTest, RemembersEachRootOnceAndMovesThePreference) {
    const Installation first = installed("first");
    const Installation second = installed("second");
    // Success leaves the caller's text alone, unlike the folder check, which clears it.
    std::string error = "kept on success";
    ASSERT_TRUE(rememberNormalInstallation(first, error, false));
    EXPECT_EQ(error, "kept on success");
    EXPECT_EQ(readFile(indexFile()), indexText({resolvedText(first.root)}, ""));

    // The same root through a symbolic link and in another spelling finds its entry.
    fs::create_directory_symlink(first.root, temp / "link");
    Installation throughLink = first;
    throughLink.root = temp / "link";
    // The inode tells whether the file was replaced by a new one. Equal bytes would not show a
    // needless rewrite.
    const ino_t before = inodeOf(indexFile());
    ASSERT_TRUE(rememberNormalInstallation(throughLink, error, false));
    Installation spelled = first;
    spelled.root = temp / "second/../first/";
    ASSERT_TRUE(rememberNormalInstallation(spelled, error, false));
    EXPECT_EQ(inodeOf(indexFile()), before);

    // A new root goes to the end and takes the preference, while the first entry keeps its place.
    ASSERT_TRUE(rememberNormalInstallation(second, error, true));
    EXPECT_EQ(readFile(indexFile()),
              indexText({resolvedText(first.root), resolvedText(second.root)}, resolvedText(second.root)));
    // Coming through the link, the preference is still written as the listed text of the first
    // root, not as the link's path.
    ASSERT_TRUE(rememberNormalInstallation(throughLink, error, true));
    EXPECT_EQ(readFile(indexFile()),
              indexText({resolvedText(first.root), resolvedText(second.root)}, resolvedText(first.root)));
    // The root is listed and preferred already, so asking again must not replace the file.
    const ino_t preferred = inodeOf(indexFile());
    ASSERT_TRUE(rememberNormalInstallation(first, error, true));
    EXPECT_EQ(inodeOf(indexFile()), preferred);
}

TEST_F(InstallIndexTest, StoredTextsAreKeptAsTheyStand) {
    const Installation installation = installed("inst");
    // The listed text is another spelling of the root: it stays, and becomes the preferred text.
    const std::string spelled = pathText(temp / "inst/.");
    // A preference that is not a string counts as none and an unknown member is passed over, so
    // neither refuses the list. The rewrite then drops both.
    writeFile(indexFile(), "{\"version\": 1, \"installations\": [\"/elsewhere\", \"" + spelled +
                               "\"], \"preferred\": 3, \"other\": true}");
    std::string error;
    ASSERT_TRUE(rememberNormalInstallation(installation, error, true)) << error;
    EXPECT_EQ(readFile(indexFile()), indexText({"/elsewhere", spelled}, spelled));

    // Without a request to move it, the preference is carried over even though "/gone" is not an
    // entry. The new root is added in its resolved form.
    writeFile(indexFile(), "{\"version\": 1, \"installations\": [\"/elsewhere\"], \"preferred\": \"/gone\"}");
    ASSERT_TRUE(rememberNormalInstallation(installation, error, false)) << error;
    EXPECT_EQ(readFile(indexFile()), indexText({"/elsewhere", resolvedText(installation.root)}, "/gone"));
}

TEST_F(InstallIndexTest, FullListTakesNoNewRoot) {
    const Installation listed = installed("listed");
    const Installation fresh = installed("fresh");
    std::vector<std::string> entries;
    // 127 made-up roots and the listed one make 128, the largest list that is still accepted.
    for (int i = 0; i < 127; ++i) entries.push_back("/r" + std::to_string(i));
    entries.push_back(resolvedText(listed.root));
    writeFile(indexFile(), indexText(entries, ""));

    std::string error;
    EXPECT_FALSE(rememberNormalInstallation(fresh, error, false));
    EXPECT_EQ(error, "Installation location list is full: " + pathText(indexFile()));
    EXPECT_EQ(readFile(indexFile()), indexText(entries, ""));
    // Moving the preference adds no entry, so it works on a full list.
    ASSERT_TRUE(rememberNormalInstallation(listed, error, true)) << error;
    EXPECT_EQ(readFile(indexFile()), indexText(entries, entries.back()));
}

// Long paths fill the reader's 64 KiB before 128 entries do: the list must stay readable.
TEST_F(InstallIndexTest, ListTooLongToReadBackTakesNoNewRoot) {
    const Installation fresh = installed("fresh");
    // Only 65 entries in all, so the limit of 128 cannot be what refuses the new root.
    std::vector<std::string> entries(64, "/" + std::string(1000, 'p'));
    entries.push_back("/");
    // Pads the last entry until the file has 65528 bytes, 8 short of the limit. A further entry
    // costs 8 bytes for comma, newline, four spaces and two quotes before its path even begins, so
    // not even "/" would fit.
    entries.back() += std::string(65536 - 8 - indexText(entries, "").size(), 'q');
    const std::string before = indexText(entries, "");
    ASSERT_LE(before.size(), 65536u);
    writeFile(indexFile(), before);

    std::string error;
    EXPECT_FALSE(rememberNormalInstallation(fresh, error, true));
    EXPECT_EQ(error, "Installation location list is full: " + pathText(indexFile()));
    EXPECT_EQ(readFile(indexFile()), before);
    // The file that was kept must still be readable, or the user would lose the entries it holds.
    detail::InstallIndex index;
    EXPECT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
}

TEST_F(InstallIndexTest, WhatIsNotListed) {
    const Installation portable = korvo::test::installationAt(temp / "portable", SaveMode::portable, true);
    Installation notInstalled;
    notInstalled.root = temp / "empty";
    const Installation normal = installed("normal");

    // With no user environment there is no configuration folder to find. Portable and uninstalled
    // ones succeed all the same because they are turned away before it is needed; the normal one
    // fails and creates nothing.
    clearUserEnvironment();
    std::string error;
    EXPECT_TRUE(rememberNormalInstallation(portable, error, true)) << error;
    EXPECT_TRUE(rememberNormalInstallation(notInstalled, error, true)) << error;
    EXPECT_FALSE(rememberNormalInstallation(normal, error, true));
    EXPECT_EQ(error, "Cannot determine standard configuration directory: " + pathText(normal.root));
    EXPECT_FALSE(fs::exists(configHome));

    korvo::test::setEnv("XDG_CONFIG_HOME", configHome.c_str());
    // A plain file in the folder's place makes creating the folder fail, which is reported apart
    // from an unknown location.
    writeFile(configHome / "korvo", "a file where the folder belongs");
    EXPECT_FALSE(rememberNormalInstallation(normal, error, true));
    EXPECT_EQ(error, "Cannot create installation index directory: " + pathText(configFolder()));

    // Cleared away so that the next refusal can come only from the empty root.
    fs::remove(configHome / "korvo");
    // An empty root looks installed from inside an installation, yet names no place to list.
    {
        korvo::test::WorkingFolder inside(normal.root);
        Installation empty;
        EXPECT_FALSE(rememberNormalInstallation(empty, error, true));
        EXPECT_EQ(error, "Installation locations must be absolute paths: ");
        EXPECT_FALSE(fs::exists(indexFile()));
    }
}

TEST_F(InstallIndexTest, ListOfUnknownStateIsNeverReplaced) {
    const Installation installation = installed("inst");
    fs::create_directories(configFolder());
    // The link points to itself, so looking it up fails with an error other than "not found".
    // Taking that for a missing list would start a new one in its place.
    fs::create_symlink("installations.json", indexFile());  // a loop of symbolic links
    std::string error;
    EXPECT_FALSE(rememberNormalInstallation(installation, error, true));
    EXPECT_EQ(error, "Cannot inspect installation location list: Too many levels of symbolic links: " +
                         pathText(indexFile()));
    EXPECT_TRUE(fs::is_symlink(indexFile()));
    EXPECT_EQ(fs::read_symlink(indexFile()), fs::path("installations.json"));
}

// The read-only question agrees with the update it stands for, and changes nothing.
TEST_F(InstallIndexTest, ListableAnswersAsTheUpdateWould) {
    const Installation self = installed("self");
    std::vector<std::string> full;
    // 128 entries fill the list. The second list swaps its last entry for the root instead of
    // adding one, so both have the same length and differ only in whether the root is there.
    for (int i = 0; i < 128; ++i) full.push_back("/elsewhere/" + std::to_string(i));
    std::vector<std::string> fullWithSelf = full;
    fullWithSelf.back() = resolvedText(self.root);
    // The last two cases pair a broken list with installations that are never listed: the answer
    // is yes because the file does not matter to them.
    const struct {
        const char* what;
        Installation installation;
        std::string file;  // empty: no index file
        bool listable;
    } kCases[] = {
        {"no list yet", self, "", true},
        {"listed", self, indexText({resolvedText(self.root)}, ""), true},
        {"damaged", self, "{\"version\": 1, \"installations\": [", false},
        {"full without it", self, indexText(full, ""), false},
        {"full with it", self, indexText(fullWithSelf, ""), true},
        {"portable, damaged list", korvo::test::installationAt(temp / "p", SaveMode::portable, true), "{", true},
        {"not installed, damaged list", korvo::test::installationAt(temp / "n", SaveMode::normal, false), "{", true},
    };
    for (const auto& c : kCases) {
        fs::remove(indexFile());
        if (!c.file.empty()) writeFile(indexFile(), c.file);
        // The question comes first, on the same file the update will then meet. Both must give the
        // same answer and the same text, which stays empty on success.
        std::string asked;
        EXPECT_EQ(normalInstallationListable(c.installation, asked), c.listable) << c.what;
        EXPECT_EQ(readFile(indexFile()), c.file) << c.what;
        std::string updated;
        EXPECT_EQ(rememberNormalInstallation(c.installation, updated, true), c.listable) << c.what;
        EXPECT_EQ(asked, updated) << c.what;
    }
}

// A list begun while the profile already holds saves says so, until it is written at a time
// when the profile holds none; empty save folders, which every start makes, are no saves.
// Saves that a switch copies into an empty profile are announced first, so they never count
// as found there.
TEST_F(InstallIndexTest, AListBegunBesideSavesSaysSoUntilTheyAreGone) {
    const Installation first = installed("first");
    const Installation second = installed("second");
    // Taken from the first installation while the lists are written for the second: normal-mode
    // installations of one user share this save folder.
    const fs::path saves = first.userData;
    const std::string mark = ",\n  \"unlisted_saves\": true\n}\n";
    const std::string older = indexText({resolvedText(first.root)}, "");
    // Cuts the closing "\n}\n" off the older list and puts the mark in its place, which starts
    // with the comma and brings its own closing.
    const std::string marked = older.substr(0, older.size() - 3) + mark;
    // The mark is given only when a list is begun. An older list without it stays without it
    // though saves have appeared since, and a marked one loses it at the first write that finds no
    // saves. Copied saves do not count, but "mc1/slot", there before the copy, still does.
    const struct {
        const char* what;
        FileTree profile;        // the per-user save folder when the list is written
        std::string listBefore;  // empty: no list
        bool marked;
        FileTree copiedIn = {};  // saves a switch copies in before the list is written
    } kCases[] = {
        {"begun with saves", {{"mc0/KORVO-DEMO/korvo.sav", "plays=2"}}, "", true},
        {"begun with empty save folders", {{"mc0/", ""}, {"mc1/", ""}}, "", false},
        {"begun without saves", {}, "", false},
        {"an older list, saves since", {{"mc1/slot", "s"}}, older, false},
        {"a marked list, saves still there", {{"mc1/slot", "s"}}, marked, true},
        {"a marked list, saves gone", {}, marked, false},
        {"none, saves copied into the empty profile", {}, "", false, {{"mc0/slot", "s"}}},
        {"a marked list, saves gone, others copied in", {}, marked, false, {{"mc0/slot", "s"}}},
        {"none, saves copied in beside others", {{"mc1/slot", "s"}}, "", true, {{"mc0/slot", "s"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(saves);
        fs::remove(indexFile());
        writeTree(saves, c.profile);
        if (!c.listBefore.empty()) writeFile(indexFile(), c.listBefore);
        std::string error;
        // The order matters: the move is announced under the lock while the profile is still as it
        // was, and only then are the saves copied. Copied first, they would look like saves found
        // there. The lock belongs to this block and is gone before the update below.
        if (!c.copiedIn.empty()) {
            InstallationLock lock;
            ASSERT_TRUE(detail::lockIndexFolder(configFolder(), lock, nullptr, error)) << error;
            ASSERT_TRUE(detail::markMoving(temp / "mover", true, error)) << error;
            writeTree(saves, c.copiedIn);
        }
        ASSERT_TRUE(rememberNormalInstallation(second, error, true)) << error;
        const std::string text = readFile(indexFile());
        // The length is compared first because the subtraction would wrap around for a text
        // shorter than the mark.
        EXPECT_EQ(text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0,
                  c.marked)
            << text;
        detail::InstallIndex index;
        ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
        // Read back as well, so the flag and the written bytes must agree.
        EXPECT_EQ(index.unlistedSaves, c.marked);
        EXPECT_EQ(index.installations.back(), resolvedText(second.root));
    }
}
