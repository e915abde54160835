/*
 * Applies folder choices with applyFolderSelection and checks the result in the selection, in the
 * wizard state and on disk. Refusals get a fresh state each time. The second test carries one
 * state through a new folder, a changed save location and an import, so each step needs the folder
 * that the one before it left.
 */
#include "launcher/wizard_state.h"
#include "setup/install_state.h"
#include "setup/root_ownership.h"
#include "tests/setup/installation_fixture.h"

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

using FolderSelectionTest = PrivateUser;

TEST_F(FolderSelectionTest, RefusesWhatCannotBeCommitted) {
    const fs::path stranger = temp / "stranger";
    writeFile(stranger / "notes.txt", "mine");
    // An error already pending in the selection comes back unchanged, before the folder is taken.
    // An empty folder has a text of its own, and a folder with foreign files is named in its
    // refusal.
    struct Case {
        fs::path folder;
        std::string pending;
        std::string error;
    } cases[] = {
        {temp / "a", "earlier problem", "earlier problem"},
        {"", "", "Choose an installation folder."},
        {stranger, "", "Cannot use '" + stranger.string() + "': it already holds files that are not a KORVO installation. "
                       "Choose another folder or move the release to a writable folder."},
    };
    for (const Case& c : cases) {
        WizardState state;
        InstallFolderSelection selection;
        selection.folder = c.folder;
        selection.error = c.pending;
        EXPECT_FALSE(applyFolderSelection(state, selection));
        EXPECT_EQ(selection.error, c.error);
        EXPECT_FALSE(selection.prepared);
        // A refused folder must not reach the options, where later steps would take it as chosen.
        EXPECT_TRUE(state.options.dataDirectory.empty());
    }
    EXPECT_EQ(readFile(stranger / "notes.txt"), "mine");
}

TEST_F(FolderSelectionTest, PreparesSwitchesOrImports) {
    WizardState state;
    InstallFolderSelection selection;
    selection.folder = temp / "new";
    // The chosen mode has to end up in the folder's own record, which is read back below.
    state.saveModeChosen = true;
    state.saveMode = SaveMode::portable;
    ASSERT_TRUE(applyFolderSelection(state, selection)) << selection.error;
    EXPECT_TRUE(selection.prepared);
    EXPECT_EQ(state.options.dataDirectory, temp / "new");
    EXPECT_TRUE(rootCreatedBySetup(temp / "new"));
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(temp / "new", installation, error)) << error;
    EXPECT_TRUE(installation.recorded);
    EXPECT_EQ(installation.saveMode, SaveMode::portable);

    // Manage mode on an installed copy: the save location changes, the selection stays open.
    makeInstalled(temp / "new");
    state.manage = true;
    state.saveMode = SaveMode::normal;
    // A fresh selection drops the prepared flag set by the first step; otherwise the check for
    // false below would test the old value.
    selection = InstallFolderSelection();
    selection.folder = temp / "new";
    ASSERT_TRUE(applyFolderSelection(state, selection)) << selection.error;
    // Success and prepared are separate results: true with prepared still false means that the
    // change was made but no folder was made ready for an installation.
    EXPECT_FALSE(selection.prepared);
    ASSERT_TRUE(loadInstallation(temp / "new", installation, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::normal);

    // An import copies the verified source into the chosen folder.
    state.importFrom = temp / "new";
    state.saveModeChosen = false;
    selection = InstallFolderSelection();
    selection.folder = temp / "copy";
    ASSERT_TRUE(applyFolderSelection(state, selection)) << selection.error;
    EXPECT_TRUE(selection.prepared);
    // The copy has to count as installed by itself, judged from its own folder against the first
    // supported disc.
    EXPECT_EQ(installState(temp / "copy", kSupportedDiscs[0], nullptr), kInstalled);
    EXPECT_EQ(state.options.dataDirectory, temp / "copy");
}

}  // namespace
