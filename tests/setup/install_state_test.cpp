/*
 * Checks how a disc's table, its files on disk and a marker file together give the install state.
 * The InstallState tests use a three-row table with tiny files: writeDiscFiles puts them in place,
 * writeInstallMarker adds the marker once it accepts them, and installState judges both. A case
 * about the marker therefore starts from complete files, and a case about the files from a good
 * marker. The last test covers playerDataDir, which picks its folder from environment variables.
 */
#include "setup/install_state.h"
#include "tests/support/hang_guard.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::setEnv;
using korvo::test::TempDir;

namespace {

// The sizes are the lengths of the texts in writeDiscFiles: 3 for "abc", 5 for "12345", 2 for
// "ok". The hash column holds no digest, yet these files pass as installed, so the state rests on
// presence and size, not on hashed contents.
const DiscFile kRows[] = {
    {"CACHE.LST", 3, "unused"},
    {"MODULES/LIBSD.IRX", 5, "unused"},
    {"SYSTEM.CNF", 2, "unused"},
};
const DiscSpec kSmallDisc{"Korvoria (PAL)", "korvo", kRows, 3};

void writeDiscFiles(const fs::path& game) {
    korvo::test::writeFile(game / "CACHE.LST", "abc");
    korvo::test::writeFile(game / "MODULES/LIBSD.IRX", "12345");
    korvo::test::writeFile(game / "SYSTEM.CNF", "ok");
}

}  // namespace

TEST(DiscTable, BuiltInTableHasTheSupportedDisc) {
    ASSERT_EQ(kSupportedDiscs[0].fileCount, 50u);
    EXPECT_STREQ(kSupportedDiscs[0].label, "Korvoria (PAL)");
    EXPECT_STREQ(kSupportedDiscs[0].id, "korvo");
    EXPECT_STREQ(kKorvoPal[0].path, "CACHE.LST");
    EXPECT_STREQ(kKorvoPal[15].path, "KRVO_104.58");
    EXPECT_STREQ(kKorvoPal[49].path, "USR/OPENING.SFD");
    EXPECT_EQ(kKorvoPal[16].size, 56u);
    // A SHA-256 digest is 32 bytes, so its hex text has 64 characters; an entry of another length
    // could match no file.
    for (const DiscFile& row : kKorvoPal) EXPECT_EQ(std::string(row.sha256).size(), 64u) << row.path;
}

TEST(InstallState, MarkerAndFilesDecideTheState) {
    TempDir dir;
    std::string error, problem;
    EXPECT_EQ(installState(dir.path, kSmallDisc, &problem), kNotInstalled);

    // With all three files absent the error names the first row of the table.
    EXPECT_FALSE(writeInstallMarker(dir.path, kSmallDisc, error));
    EXPECT_EQ(error, "cannot mark Korvoria (PAL) as installed: CACHE.LST is missing");
    EXPECT_FALSE(fs::exists(dir / "game/korvo.verified"));

    writeDiscFiles(dir / "game");
    ASSERT_TRUE(writeInstallMarker(dir.path, kSmallDisc, error)) << error;
    EXPECT_EQ(korvo::test::readFile(dir / "game/korvo.verified"), "korvo install 1\nKorvoria (PAL)\n3 files\n");
    EXPECT_EQ(installState(dir.path, kSmallDisc, &problem), kInstalled);

    // Four bytes against the 5 in the table. The marker is still there, which makes this damaged
    // rather than not installed.
    korvo::test::writeFile(dir / "game/MODULES/LIBSD.IRX", "1234");
    EXPECT_EQ(installState(dir.path, kSmallDisc, &problem), kDamaged);
    EXPECT_EQ(problem, "MODULES/LIBSD.IRX has another size");
    // A refused write leaves the earlier marker as it was, so the state stays damaged instead of
    // falling back to not installed.
    EXPECT_FALSE(writeInstallMarker(dir.path, kSmallDisc, error));
    EXPECT_EQ(korvo::test::readFile(dir / "game/korvo.verified"), "korvo install 1\nKorvoria (PAL)\n3 files\n");

    fs::remove(dir / "game/MODULES/LIBSD.IRX");
    // A folder under the right name counts as missing, not as a file of another size.
    fs::create_directory(dir / "game/MODULES/LIBSD.IRX");
    EXPECT_EQ(installState(dir.path, kSmallDisc, &problem), kDamaged);
    EXPECT_EQ(problem, "MODULES/LIBSD.IRX is missing");
}

TEST(InstallState, MarkerLines) {
    // The disc files are complete in each case, so the marker alone decides. Its first two lines
    // must match to the byte: a "\r" before the newline already fails. The third line may be
    // absent.
    const struct {
        const char* marker;
        int state;
    } kCases[] = {
        {"korvo install 1\nKorvoria (PAL)\n3 files\n", kInstalled},
        {"korvo install 1\nKorvoria (PAL)", kInstalled},
        {"korvo install 1\nKorvoria (PAL)\n", kInstalled},
        {"korvo install 2\nKorvoria (PAL)\n3 files\n", kNotInstalled},
        {"Korvo install 1\nKorvoria (PAL)\n", kNotInstalled},
        {"korvo install 1\r\nKorvoria (PAL)\r\n", kNotInstalled},
        {"korvo install 1\nKorvoria (NTSC)\n", kNotInstalled},
        {"korvo install 1\n", kNotInstalled},
        {"", kNotInstalled},
    };
    TempDir dir;
    writeDiscFiles(dir / "game");
    for (const auto& c : kCases) {
        korvo::test::writeFile(dir / "game/korvo.verified", c.marker);
        EXPECT_EQ(installState(dir.path, kSmallDisc, nullptr), c.state) << c.marker;
    }
}

// Start-up asks this before anything is shown: a marker that is no regular file must answer at
// once, never block in the open or read without end.
TEST(InstallState, MarkerThatIsNoRegularFileIsNotInstalledAtOnce) {
    for (const auto kind : korvo::test::kNotAFile) {
        TempDir dir;
        writeDiscFiles(dir / "game");
        ASSERT_TRUE(korvo::test::makeNotAFile(kind, dir / "game/korvo.verified")) << korvo::test::notAFileName(kind);
        const auto answer = korvo::test::answerInChild(
            [&] { return std::to_string(installState(dir.path, kSmallDisc, nullptr)); });
        EXPECT_EQ(answer, std::to_string(kNotInstalled)) << korvo::test::notAFileName(kind);
    }
}

TEST(InstallState, DiscFolderAndMarkerOfAnotherId) {
    // This id moves the files to game/other, while the marker lies beside that folder as
    // game/other.verified. The id "korvo" uses game itself.
    const DiscSpec other{"Other", "other", kRows, 3};
    const DiscSpec empty{"Empty", "", kRows, 3};
    EXPECT_EQ(discFolder("/r", kSmallDisc), fs::path("/r/game"));
    EXPECT_EQ(discFolder("/r", empty), fs::path("/r/game"));
    EXPECT_EQ(discFolder("/r", other), fs::path("/r/game/other"));
    TempDir dir;
    writeDiscFiles(dir / "game/other");
    std::string error;
    ASSERT_TRUE(writeInstallMarker(dir.path, other, error)) << error;
    EXPECT_TRUE(fs::exists(dir / "game/other.verified"));
    EXPECT_EQ(installState(dir.path, other, nullptr), kInstalled);
}

TEST(PlayerDataDir, EnvironmentOrder) {
    // KORVO_DATA_DIR is taken unchanged, XDG_DATA_HOME gets "korvo" appended, and HOME gets
    // ".local/share/korvo": "/k" stays "/k", "/x" gives "/x/korvo".
    const struct {
        const char *korvo, *xdg, *home, *expected;
    } kCases[] = {
        {"/k", "/x", "/h", "/k"},
        {"", "/x", "/h", "/x/korvo"},
        {"", nullptr, "/h", "/h/.local/share/korvo"},
        {nullptr, "", "", ""},
    };
    for (const auto& c : kCases) {
        setEnv("KORVO_DATA_DIR", c.korvo);
        setEnv("XDG_DATA_HOME", c.xdg);
        setEnv("HOME", c.home);
        EXPECT_EQ(playerDataDir(), fs::path(c.expected));
    }
}
