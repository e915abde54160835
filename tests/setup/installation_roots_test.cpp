/*
 * Checks where installations are looked for and where new ones go. prepareInstallation creates the
 * folders and the record, and adds an installed normal installation to the index in the
 * configuration folder. discoverInstallations first tries the launcher's own folder and stops
 * there on a hit; otherwise it reads the index and then scans the folders around the launcher. The
 * tests lay out real folders with makeInstalled, and some write the index directly to give the
 * search entries that prepareInstallation would not list.
 */
#include "setup/install_index.h"
#include "setup/installation_helpers.h"
#include "setup/installation_roots.h"
#include "tests/setup/installation_fixture.h"

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::installationAt;
using korvo::test::makeInstalled;
using korvo::test::readFile;
using korvo::test::writeFile;

namespace {

class InstallationRoots : public korvo::test::PrivateUser {
protected:
    // The search returns resolved paths, so expected ones go through the same function. Otherwise
    // a link in the temporary folder's own path would make equal folders compare unequal.
    fs::path resolved(const fs::path& path) const { return detail::resolvedPath(path); }

    void writeIndexOf(const std::vector<fs::path>& roots, const fs::path& preferred) {
        detail::InstallIndex index;
        for (const auto& r : roots) index.installations.push_back(pathText(r));
        index.preferred = pathText(preferred);
        std::string error;
        // A failed ASSERT returns from this helper only, not from the test that called it, and it
        // needs the helper to return void.
        ASSERT_TRUE(detail::writeIndex(indexFile(), index, error)) << error;
    }
};

}  // namespace

TEST_F(InstallationRoots, ExistingRootInOrBelowAFolder) {
    const fs::path x = temp / "x";
    fs::create_directories(x);
    // An empty path means that nothing was found; there is no separate error.
    EXPECT_EQ(existingInstallationRoot(x), fs::path());
    makeInstalled(x / "korvo-data");
    EXPECT_EQ(existingInstallationRoot(x), resolved(x / "korvo-data"));
    makeInstalled(x / "KORVO-Recomp/korvo-data");
    // Both candidates now exist, and the nested one wins although the plain one was there first.
    EXPECT_EQ(existingInstallationRoot(x), resolved(x / "KORVO-Recomp/korvo-data"));
    // A folder that is itself an installation root is returned as it is.
    EXPECT_EQ(existingInstallationRoot(x / "korvo-data/"), resolved(x / "korvo-data"));
    EXPECT_EQ(existingInstallationRoot(temp / "missing"), fs::path());
}

TEST_F(InstallationRoots, NewRootForAChosenFolder) {
    fs::create_directories(temp / "prepared");
    writeFile(temp / "prepared/install.json", "");
    // A folder with the record's name does not make its parent a prepared root; only a regular
    // file does, as in "prepared".
    fs::create_directories(temp / "folder-named-install/install.json");
    // Only the missing parts are added: "KORVO-Recomp" gains just "korvo-data", while "games"
    // gains both levels. Names are compared with case, so "Korvo-Data" counts as an ordinary
    // folder.
    const struct {
        const char* folder;
        const char* root;
    } kCases[] = {
        {"korvo-data", "korvo-data"},
        {"a/korvo-data/", "a/korvo-data"},
        {"KORVO-Recomp", "KORVO-Recomp/korvo-data"},
        {"games", "games/KORVO-Recomp/korvo-data"},
        {"Korvo-Data", "Korvo-Data/KORVO-Recomp/korvo-data"},
        {"prepared", "prepared"},
        {"folder-named-install", "folder-named-install/KORVO-Recomp/korvo-data"},
    };
    for (const auto& c : kCases) EXPECT_EQ(newInstallationRoot(temp / c.folder), resolved(temp / c.root)) << c.folder;
}

TEST_F(InstallationRoots, PrepareWritesTheRecordAndListsOnlyInstalledNormalOnes) {
    std::string error;
    // configureSaveMode was not called on this one, so it has no user folders, just as if the
    // environment had given none.
    Installation unknownUser;
    unknownUser.root = temp / "nobody";
    EXPECT_FALSE(prepareInstallation(unknownUser, error));
    EXPECT_EQ(error,
              "Cannot determine standard user directories; select portable storage or restore the user environment: " +
                  pathText(unknownUser.root));
    // The folders are checked before anything is created, so a refused installation leaves no
    // trace on disk.
    EXPECT_FALSE(fs::exists(unknownUser.root));

    Installation portable = installationAt(temp / "portable", SaveMode::portable, true);
    ASSERT_TRUE(prepareInstallation(portable, error)) << error;
    EXPECT_TRUE(portable.recorded);
    EXPECT_TRUE(fs::is_directory(portable.root / "user-data"));
    EXPECT_EQ(readFile(portable.root / "install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"portable\"\n}\n");
    // A portable installation stays out of the per-user list even with its game installed.
    EXPECT_FALSE(fs::exists(indexFile()));

    Installation fresh = installationAt(temp / "fresh", SaveMode::normal, false);
    ASSERT_TRUE(prepareInstallation(fresh, error)) << error;
    EXPECT_TRUE(fs::is_directory(fresh.userData));
    EXPECT_TRUE(fs::is_directory(fresh.config));
    EXPECT_EQ(readFile(fresh.root / "install.json"), "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n");
    EXPECT_FALSE(fs::exists(indexFile()));  // listed when its game is first started

    Installation normal = installationAt(temp / "normal", SaveMode::normal, true);
    ASSERT_TRUE(prepareInstallation(normal, error)) << error;
    EXPECT_TRUE(normal.recorded);
    detail::InstallIndex index;
    ASSERT_TRUE(detail::readIndex(indexFile(), index, error)) << error;
    // The index stores the resolved path as text, so one installation reached by two spellings
    // does not get two entries.
    EXPECT_EQ(index.installations, std::vector<std::string>{pathText(resolved(normal.root))});

    writeFile(temp / "blocked", "a file");
    // The root is a plain file, so no folder can be made in it, and recorded must stay false.
    Installation blocked = installationAt(temp / "blocked", SaveMode::portable, false);
    EXPECT_FALSE(prepareInstallation(blocked, error));
    EXPECT_FALSE(blocked.recorded);
    // The system's reason is part of this message, so only the fixed part with the path is
    // compared.
    EXPECT_NE(error.find("Cannot use '" + pathText(blocked.root) + "'"), std::string::npos) << error;
}

TEST_F(InstallationRoots, LauncherFolderFirstAndAlone) {
    const fs::path launcher = temp / "games/KORVO-Recomp";
    makeInstalled(launcher / "korvo-data");
    // The scan would find this one, and the broken index below would fail the search. Neither
    // happens, because a hit in the launcher's folder ends the search first.
    makeInstalled(temp / "games/other/korvo-data");
    writeFile(indexFile(), "not read at all");
    std::vector<fs::path> roots;
    std::string error;
    // The old value must be cleared even though the index, the source of a preferred root, is not
    // read.
    fs::path preferred = "stale";
    ASSERT_TRUE(discoverInstallations(launcher, roots, error, &preferred)) << error;
    EXPECT_EQ(roots, std::vector<fs::path>{resolved(launcher / "korvo-data")});
    EXPECT_EQ(preferred, fs::path());

    fs::remove_all(launcher / "korvo-data");
    // The launcher's folder is tried with the same two layouts as a chosen folder, so the nested
    // one is found as well.
    makeInstalled(launcher / "KORVO-Recomp/korvo-data");
    ASSERT_TRUE(discoverInstallations(launcher, roots, error, &preferred)) << error;
    EXPECT_EQ(roots, std::vector<fs::path>{resolved(launcher / "KORVO-Recomp/korvo-data")});
}

TEST_F(InstallationRoots, IndexThenNeighbourhoodWithThePreferredOne) {
    const fs::path parent = temp / "games";
    const fs::path launcher = parent / "launcher";
    fs::create_directories(launcher);
    // The two roots below "elsewhere" are not named korvo-data, so the scan cannot find them and
    // they can only come from the index.
    const fs::path listedFirst = temp / "elsewhere/one";
    const fs::path listedSecond = temp / "elsewhere/two";
    const fs::path beside = parent / "beside/korvo-data";  // listed and found by the scan
    const fs::path bothNested = parent / "both/KORVO-Recomp/korvo-data";
    const fs::path bothPlain = parent / "both/korvo-data";
    // This lies beside the launcher's parent, so finding it shows that the scan also covers the
    // grandparent.
    const fs::path above = temp / "above/korvo-data";
    for (const auto& r : {listedFirst, listedSecond, beside, bothNested, bothPlain, above}) makeInstalled(r);
    // A link to an installation's parent is not followed.
    makeInstalled(temp / "hidden/linked/korvo-data");
    fs::create_directory_symlink(temp / "hidden/linked", parent / "link");

    // The missing entry is dropped without an error, and "beside", which the scan finds again,
    // must appear once.
    writeIndexOf({listedFirst, listedSecond, temp / "missing", beside}, listedSecond);
    std::vector<fs::path> roots;
    std::string error;
    fs::path preferred;
    ASSERT_TRUE(discoverInstallations(launcher, roots, error, &preferred)) << error;
    // Index entries come in file order, then the scan's finds in iteration order.
    const std::vector<fs::path> listed{resolved(listedFirst), resolved(listedSecond), resolved(beside)};
    const std::vector<fs::path> scanned{resolved(bothNested), resolved(bothPlain), resolved(above)};
    // The sizes are asserted first because the check below starts at the fourth element: 3 listed
    // roots, then 3 scanned ones.
    ASSERT_EQ(roots.size(), listed.size() + scanned.size());
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), roots.begin()));
    // Directory order is unspecified, so the scanned part is compared as a set.
    EXPECT_TRUE(std::is_permutation(roots.begin() + 3, roots.end(), scanned.begin()));
    const auto nested = std::find(roots.begin(), roots.end(), resolved(bothNested));
    ASSERT_NE(nested, roots.end());
    EXPECT_EQ(*(nested + 1), resolved(bothPlain));  // one folder's two candidates, nested first
    EXPECT_EQ(preferred, resolved(listedSecond));

    // Without a place to put the preferred one, the same roots come out.
    std::vector<fs::path> again;
    ASSERT_TRUE(discoverInstallations(launcher, again, error, nullptr));
    EXPECT_EQ(again, roots);
}

// The folders around the launcher may be shared: the launch would run whatever program an
// installation found there holds, so only the player's own, in folders nobody else controls,
// are taken.
TEST_F(InstallationRoots, ScanSkipsInstallationsOfOtherUsers) {
    const fs::path parent = temp / "shared";
    const fs::path launcher = parent / "launcher";
    fs::create_directories(launcher);
    const fs::path mine = parent / "mine/korvo-data";
    // Each row gives away one folder on the way: the root itself, its parent, the KORVO-Recomp
    // level or the scanned entry. In the last three the root still belongs to the player, yet one
    // foreign folder above it is enough to skip it.
    const struct {
        fs::path root;
        fs::path owned;  // given to another user
    } kTheirs[] = {
        {parent / "root/korvo-data", parent / "root/korvo-data"},
        {parent / "folder/korvo-data", parent / "folder"},
        {parent / "release/KORVO-Recomp/korvo-data", parent / "release/KORVO-Recomp"},
        {parent / "entry/KORVO-Recomp/korvo-data", parent / "entry"},
    };
    makeInstalled(mine);
    for (const auto& c : kTheirs) {
        makeInstalled(c.root);
        // Changing an owner to another user needs root rights, and without them the test stops
        // here. The call is not recursive, so just the named folder changes hands.
        ASSERT_EQ(::chown(c.owned.c_str(), 12345, 12345), 0) << c.owned;
    }
    std::vector<fs::path> roots;
    std::string error;
    ASSERT_TRUE(discoverInstallations(launcher, roots, error, nullptr)) << error;
    EXPECT_EQ(roots, std::vector<fs::path>{resolved(mine)});
}

TEST_F(InstallationRoots, PreparedButUnfinishedMayBePreferred) {
    // Two levels below temp, the scan covers "a/b" and "a" but not temp, so it cannot come across
    // the prepared folders.
    const fs::path launcher = temp / "a/b/launcher";
    fs::create_directories(launcher);
    Installation prepared = installationAt(temp / "prepared", SaveMode::normal, false);
    std::string error;
    ASSERT_TRUE(prepareInstallation(prepared, error)) << error;
    Installation portable = installationAt(temp / "portable", SaveMode::portable, false);
    ASSERT_TRUE(prepareInstallation(portable, error)) << error;

    // Having no game files, none of these belongs in the list of roots. A normal record still lets
    // the first be preferred, while a portable or missing one gives an empty path.
    const struct {
        fs::path preferred;
        bool qualifies;
    } kCases[] = {{prepared.root, true}, {portable.root, false}, {temp / "missing", false}};
    for (const auto& c : kCases) {
        writeIndexOf({c.preferred}, c.preferred);
        std::vector<fs::path> roots;
        fs::path preferred;
        ASSERT_TRUE(discoverInstallations(launcher, roots, error, &preferred)) << error;
        EXPECT_TRUE(roots.empty());
        EXPECT_EQ(preferred, c.qualifies ? resolved(c.preferred) : fs::path()) << c.preferred;
    }
}

TEST_F(InstallationRoots, UnreadableIndexStopsTheSearch) {
    const fs::path launcher = temp / "a/launcher";
    makeInstalled(temp / "a/neighbour/korvo-data");
    // One relative entry spoils the whole index. The search fails even though the scan would have
    // found the neighbour, and the error names the index file.
    writeFile(indexFile(), "{\"version\": 1, \"installations\": [\"relative\"]}");
    std::vector<fs::path> roots;
    std::string error;
    EXPECT_FALSE(discoverInstallations(launcher, roots, error, nullptr));
    EXPECT_EQ(error, "Installation locations must be absolute paths: " + pathText(indexFile()));

    // A list whose state cannot be told is left out, and the scan still runs.
    fs::remove(indexFile());
    fs::create_symlink("installations.json", indexFile());
    ASSERT_TRUE(discoverInstallations(launcher, roots, error, nullptr)) << error;
    EXPECT_EQ(roots, std::vector<fs::path>{resolved(temp / "a/neighbour/korvo-data")});
}

TEST_F(InstallationRoots, ScanProbesAtMost256Folders) {
    const fs::path parent = temp / "grand/parent";
    for (int i = 0; i < 300; ++i) fs::create_directories(parent / ("d" + std::to_string(i)));
    writeFile(parent / "a-file", "");
    // Plain files and links do not count; learn the iteration order the scan will see.
    std::vector<fs::path> order;
    // The order holds for the later scan because the changes below are made inside these folders,
    // not in their parent.
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.is_directory() && !entry.is_symlink()) order.push_back(entry.path());
    ASSERT_EQ(order.size(), 300u);
    // Index 255 is the 256th folder and the last one probed; index 256 is one too many. The
    // launcher's own folder, order[0], counts as well.
    makeInstalled(order[255] / "korvo-data");
    makeInstalled(order[256] / "korvo-data");
    // The limit is shared by both levels: the parent uses it up, so this sibling one level higher
    // is not reached in the first search.
    makeInstalled(temp / "grand/sibling/korvo-data");

    std::vector<fs::path> roots;
    std::string error;
    ASSERT_TRUE(discoverInstallations(order[0], roots, error, nullptr)) << error;
    EXPECT_EQ(roots, std::vector<fs::path>{resolved(order[255] / "korvo-data")});

    // With fewer folders around, the grandparent is scanned as well.
    for (std::size_t i = 100; i < order.size(); ++i)
        if (i != 255) fs::remove_all(order[i]);
    // Folders 0 to 99 and 255 remain, 101 in all, which leaves room for the grandparent's entries.
    // The two roots are the one in order[255] and the sibling.
    ASSERT_TRUE(discoverInstallations(order[0], roots, error, nullptr)) << error;
    EXPECT_EQ(roots.size(), 2u);
}
