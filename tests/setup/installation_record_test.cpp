/*
 * Checks the install.json record and the folders that follow from it. saveInstallation writes the
 * save mode, and loadInstallation reads it back or, without a record, infers it from saves inside
 * the root; the mode then decides where saves and configuration lie. Portable keeps both in the
 * root's user-data, while normal takes them from HOME and the XDG variables, which the fixture
 * sets to private folders before each test. The path and save-folder helpers behind this are
 * tested at the end.
 */
#include "setup/installation.h"
#include "setup/installation_helpers.h"
#include "tests/setup/installation_fixture.h"

#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::setEnv;
using korvo::test::writeFile;

namespace {

class InstallationRecord : public korvo::test::PrivateUser {};

}  // namespace

TEST_F(InstallationRecord, WrittenBytesAndReadBack) {
    // The third mode is no named value of the enum. It is written as normal, so the file still
    // holds a mode that loading accepts.
    const struct {
        SaveMode mode;
        const char* text;
    } kCases[] = {
        {SaveMode::normal, "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n"},
        {SaveMode::portable, "{\n  \"version\": 1,\n  \"save_mode\": \"portable\"\n}\n"},
        {static_cast<SaveMode>(7), "{\n  \"version\": 1,\n  \"save_mode\": \"normal\"\n}\n"},
    };
    for (const auto& c : kCases) {
        // Quotes, backslashes and control bytes in the root never reach the record's text.
        const fs::path root = temp / "in\"st\\a\x01ll";
        Installation written;
        written.root = root;
        written.saveMode = c.mode;
        std::string error;
        // The root does not exist in the first pass, so saving has to create it. The later passes
        // replace the record already there.
        ASSERT_TRUE(saveInstallation(written, error)) << error;
        EXPECT_EQ(readFile(root / "install.json"), c.text);
        // Saving leaves this flag alone on the object it was given; loading sets it when it finds
        // a record.
        EXPECT_FALSE(written.recorded);

        Installation read;
        ASSERT_TRUE(loadInstallation(root, read, error)) << error;
        EXPECT_EQ(read.root, root);
        EXPECT_TRUE(read.recorded);
        const bool portable = c.mode == SaveMode::portable;
        EXPECT_EQ(read.saveMode, portable ? SaveMode::portable : SaveMode::normal);
        // Portable uses one folder for both saves and configuration. Normal splits them between
        // the data and configuration homes, and the unnamed mode follows normal here.
        EXPECT_EQ(read.userData, portable ? root / "user-data" : dataHome / "korvo/user-data");
        EXPECT_EQ(read.config, portable ? root / "user-data" : configHome / "korvo/config");
    }
}

TEST_F(InstallationRecord, WithoutRecordSavesInsideDecideTheMode) {
    std::string error;
    Installation installation;
    const fs::path root = temp / "root";
    // Nothing exists at this root yet. That is no error: it loads as an unrecorded normal
    // installation.
    ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::normal);
    EXPECT_FALSE(installation.recorded);

    // The name mc1 is enough to count as a save, even on a plain file, and turns the installation
    // portable. The mode is inferred, so recorded stays false.
    writeFile(root / "user-data/mc1", "not even a folder");
    ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::portable);
    EXPECT_FALSE(installation.recorded);
    EXPECT_EQ(installation.userData, root / "user-data");
    EXPECT_EQ(installation.config, root / "user-data");

    fs::remove(root / "user-data/mc1");
    // Either save name is enough: mc0 alone gives the same result as mc1 did.
    fs::create_directories(root / "user-data/mc0");
    // Reloading a record from its own root keeps that root.
    ASSERT_TRUE(loadInstallation(installation.root, installation, error)) << error;
    // The root was passed from the very object being filled, so a load that cleared its output
    // before using the argument would lose the path.
    EXPECT_EQ(installation.root, root);
    EXPECT_EQ(installation.saveMode, SaveMode::portable);

    // A user-data that is not a folder cannot be searched for saves.
    fs::remove_all(root / "user-data");
    writeFile(root / "user-data", "");
    // Guessing normal here could hide saves, so the load fails and passes on the system's reason.
    EXPECT_FALSE(loadInstallation(root, installation, error));
    EXPECT_EQ(error, "Cannot enumerate saves: Not a directory: " + pathText(root / "user-data"));
}

TEST_F(InstallationRecord, WithoutAnyBaseFolder) {
    clearUserEnvironment();
    const fs::path root = temp / "root";
    std::string error;
    Installation installation;
    // Without a record the load still succeeds, but both folders come back empty. Code that goes
    // on to use them has to check for that.
    ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
    EXPECT_TRUE(installation.userData.empty());
    EXPECT_TRUE(installation.config.empty());

    writeFile(root / "install.json", "{\"version\":1,\"save_mode\":\"normal\"}");
    // A record that says normal needs the per-user folders, so their absence is now an error. The
    // portable record below needs only the root and loads.
    EXPECT_FALSE(loadInstallation(root, installation, error));
    EXPECT_EQ(error, "Cannot determine standard user directories: " + pathText(root));

    writeFile(root / "install.json", "{\"version\":1,\"save_mode\":\"portable\"}");
    EXPECT_TRUE(loadInstallation(root, installation, error)) << error;
}

TEST_F(InstallationRecord, RecordTexts) {
    // The version is checked before the save mode, which is why "[1]" reports a version error. It
    // must be a number equal to 1: 1.0 passes, the string "1" does not. Key order and unknown keys
    // do not matter. The portable text is 39 bytes long, so padding with 65536 - 39 = 65497 spaces
    // gives exactly 65536 bytes, the largest record accepted; one byte more fails as unreadable.
    const struct {
        std::string text;
        const char* message;  // empty: loads as portable and recorded
    } kCases[] = {
        {"{\"version\": 1.0, \"save_mode\": \"portable\", \"extra\": [1, {\"a\": null}]}", ""},
        {"{\"save_mode\": \"portable\", \"version\": 1}", ""},
        {"{\"version\": \"1\", \"save_mode\": \"portable\"}", "Invalid installation metadata version"},
        {"{\"version\": 2, \"save_mode\": \"portable\"}", "Invalid installation metadata version"},
        {"{\"save_mode\": \"portable\"}", "Invalid installation metadata version"},
        {"[1]", "Invalid installation metadata version"},
        {"{\"version\": 1, \"save_mode\": \"Portable\"}", "Unsupported save mode"},
        {"{\"version\": 1, \"save_mode\": \"\"}", "Unsupported save mode"},
        {"{\"version\": 1}", "Missing save mode"},
        {"{\"version\": 1, \"save_mode\": 1}", "Missing save mode"},
        {"{\"version\": 1, \"save_mode\": \"portable\"", "Malformed installation metadata"},
        {"", "Malformed installation metadata"},
        {"{\"version\": 1, \"save_mode\": \"portable\"}" + std::string(65536 - 39, ' '), ""},
        {"{\"version\": 1, \"save_mode\": \"portable\"}" + std::string(65537 - 39, ' '),
         "Cannot read installation metadata"},
    };
    const fs::path root = temp / "root";
    const fs::path record = root / "install.json";
    for (const auto& c : kCases) {
        writeFile(record, c.text);
        Installation installation;
        std::string error;
        const bool loaded = loadInstallation(root, installation, error);
        if (*c.message == '\0') {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(installation.saveMode, SaveMode::portable);
            EXPECT_TRUE(installation.recorded);
        } else {
            // The texts are cut to 60 characters so that a failure of a padded case does not print
            // 64 KiB of spaces.
            EXPECT_FALSE(loaded) << c.text.substr(0, 60);
            EXPECT_EQ(error, std::string(c.message) + ": " + pathText(record)) << c.text.substr(0, 60);
        }
    }
    fs::remove(record);
    fs::create_directory(record);
    Installation installation;
    std::string error;
    EXPECT_FALSE(loadInstallation(root, installation, error));
    EXPECT_EQ(error, "Cannot read installation metadata: " + pathText(record));

    fs::remove(record);
    fs::create_symlink("install.json", record);  // a loop: its state cannot be told
    // Treating the loop as a missing record would let the load succeed with an inferred mode, so a
    // failed inspection has to be told apart from absence.
    EXPECT_FALSE(loadInstallation(root, installation, error));
    EXPECT_EQ(error, "Cannot inspect installation metadata: " + pathText(record));
}

TEST_F(InstallationRecord, PerUserFolders) {
    // Configuration and data are resolved separately, so one may come from XDG and the other from
    // HOME. A relative value is ignored as if unset: "relative/c" with HOME "/h" gives
    // "/h/.config/korvo/config". When HOME is relative too, no base is left and the path is empty.
    const struct {
        const char *home, *configHome, *dataHome, *config, *data;
    } kCases[] = {
        {"/h", "/c", "/d", "/c/korvo/config", "/d/korvo/user-data"},
        {"/h", nullptr, nullptr, "/h/.config/korvo/config", "/h/.local/share/korvo/user-data"},
        {"/h", "", "", "/h/.config/korvo/config", "/h/.local/share/korvo/user-data"},
        {"/h", "relative/c", "/d", "/h/.config/korvo/config", "/d/korvo/user-data"},
        {"relative", "relative/c", nullptr, "", ""},
        {"relative", "/c", nullptr, "/c/korvo/config", ""},
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const auto& c : kCases) {
        setEnv("HOME", c.home);
        setEnv("XDG_CONFIG_HOME", c.configHome);
        setEnv("XDG_DATA_HOME", c.dataHome);
        // Streaming a null char pointer is undefined, so an unset HOME is printed as "-".
        EXPECT_EQ(normalConfigDirectory(), fs::path(c.config)) << (c.home ? c.home : "-");
        EXPECT_EQ(normalUserDataDirectory(), fs::path(c.data)) << (c.home ? c.home : "-");
    }
    EXPECT_STREQ(saveModeName(SaveMode::portable), "portable");
    EXPECT_STREQ(saveModeName(SaveMode::normal), "normal");

    // The last case left all three variables unset, so HOME alone decides the normal folders
    // below.
    setEnv("HOME", "/h");
    Installation installation;
    installation.root = "/r";
    installation.recorded = true;
    // Switching the mode recomputes the two folders and touches nothing else: root and recorded
    // keep their values through both switches.
    configureSaveMode(installation, SaveMode::portable);
    EXPECT_EQ(installation.userData, fs::path("/r/user-data"));
    EXPECT_EQ(installation.config, fs::path("/r/user-data"));
    configureSaveMode(installation, SaveMode::normal);
    EXPECT_EQ(installation.userData, fs::path("/h/.local/share/korvo/user-data"));
    EXPECT_EQ(installation.config, fs::path("/h/.config/korvo/config"));
    EXPECT_TRUE(installation.recorded);
    EXPECT_EQ(installation.root, fs::path("/r"));
}

TEST_F(InstallationRecord, SamePath) {
    fs::create_directories(temp / "a/b");
    fs::create_directories(temp / "a/c");
    fs::create_directory_symlink(temp / "a/c", temp / "link");
    // The relative rows are measured from the working folder, so "a/c" equals temp / "a/c" only
    // from here.
    korvo::test::WorkingFolder here(temp.path);
    // Links are followed even when the last part does not exist: link/new/ becomes a/c/new, and
    // the trailing slash does not count.
    const struct {
        fs::path a, b;
        bool same;
    } kCases[] = {
        {"", "", true},
        {"", "/", false},
        {"/", "", false},
        {temp / "a/b/../c", temp / "a/c", true},
        {temp / "link", temp / "a/c", true},
        {temp / "link/new/", temp / "a/c/new", true},
        {"a/c", temp / "a/c", true},
        {"not/there/..", temp / "not", true},  // relative and missing still compares absolutely
        {temp / "a/b", temp / "a/c", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(detail::samePath(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(InstallationRecord, SaveDirectoriesAndTheirErrors) {
    const fs::path folder = temp / "saves";
    // Only mc0 and mc1 are save names, as folders or files. mc2 and the upper-case MC0 are there
    // to be passed over.
    fs::create_directories(folder / "mc0");
    writeFile(folder / "mc1", "");
    writeFile(folder / "mc2", "");
    fs::create_directories(folder / "MC0");
    // Results are appended, so an entry already in the list must survive the call.
    std::vector<fs::path> found{"/kept"};
    std::string error = "untouched";
    ASSERT_TRUE(detail::findSaveDirectories(folder, found, error));
    // Directory order is unspecified. The sort starts at the second element to leave the earlier
    // entry in front.
    std::sort(found.begin() + 1, found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{"/kept", folder / "mc0", folder / "mc1"}));
    // A missing folder simply has no saves: the call succeeds and adds nothing.
    EXPECT_TRUE(detail::findSaveDirectories(temp / "missing", found, error));
    EXPECT_EQ(found.size(), 3u);
}
