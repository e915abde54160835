/*
 * Checks how paths become text and back, how an installation folder is tested before use, and how
 * a small text is saved in one step. Where files are touched, the work happens in a temporary
 * directory of the test's own. The return value, the error text and a count of what is left on
 * disk are judged together, because a refused folder or a failed save must leave nothing extra
 * behind.
 */
#include "setup/atomic_text.h"
#include "setup/folder_check.h"
#include "setup/paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::TempDir;

namespace {

const std::string kAdvice = ". Choose another folder or move the release to a writable folder.";

// Counts files and folders at every depth. A missing folder throws here, so it cannot pass for an
// empty one.
std::size_t entriesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(PathText, EveryByteStringRoundTrips) {
    // Zero is left out because it would end the path. Value 47 gives "dir//", so a doubled slash
    // must survive too, and the 0xff makes each text invalid UTF-8.
    for (int b = 1; b < 256; ++b) {
        const std::string text = "dir/" + std::string(1, static_cast<char>(b)) + "\xff\x80name";
        EXPECT_EQ(pathText(pathFromText(text)), text);
    }
    char program[] = "/opt/korvo/korvo_setup";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(nativeArguments(1, argv), std::vector<std::string>{program});
}

TEST(FolderCheck, NearestExistingFolderIsProvenWithoutCreatingAnything) {
    TempDir dir;
    std::string error;
    EXPECT_TRUE(checkInstallDirectory(dir / "a/b/c", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(entriesIn(dir.path), 0u);

    // The nearest thing that exists is now a file. The message still names the whole path that was
    // asked for.
    korvo::test::writeFile(dir / "file", "x");
    EXPECT_FALSE(checkInstallDirectory(dir / "file/sub", error));
    EXPECT_EQ(error, "Cannot use '" + pathText(dir / "file/sub") + "': not a directory" + kAdvice);

    EXPECT_FALSE(checkInstallDirectory("", error));
    EXPECT_EQ(error, "Cannot use '': no installation folder selected" + kAdvice);
    EXPECT_FALSE(validateInstallDirectory("", error));
    EXPECT_EQ(error, "Cannot use '': no installation folder selected" + kAdvice);
}

TEST(FolderCheck, ValidateCreatesTheFolderAndLeavesNoCheckFile) {
    TempDir dir;
    // Filled beforehand to show that success clears the text.
    std::string error = "stale";
    ASSERT_TRUE(validateInstallDirectory(dir / "new/folder", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fs::is_directory(dir / "new/folder"));
    EXPECT_EQ(entriesIn(dir / "new/folder"), 0u);

    korvo::test::writeFile(dir / "plain", "x");
    EXPECT_FALSE(validateInstallDirectory(dir / "plain", error));
    EXPECT_EQ(error, "Cannot use '" + pathText(dir / "plain") + "': File exists" + kAdvice);
}

TEST(FolderCheck, ReadOnlyFolderNamesTheCheckFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    std::string error;
    EXPECT_FALSE(validateInstallDirectory(dir / "ro", error));
    // The file name goes on after the process id with a part left open here, so the start and the
    // end of the message are matched separately.
    const std::string prefix = "Cannot use '" + pathText(dir / "ro") + "/.korvo-write-check-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_NE(error.find("': Permission denied" + kAdvice), std::string::npos) << error;
}

TEST(FolderCheck, EveryPathFits) {
    std::string error = "untouched";
    // 5000 bytes exceed the 4096 that Linux takes for a path, yet this check sets no limit and
    // does not touch the error text.
    EXPECT_TRUE(installPathFits(fs::path(std::string(5000, 'a')), error));
    EXPECT_EQ(error, "untouched");
}

TEST(AtomicText, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(writeAtomicText(dir / "sub/install.json", "one\n", error)) << error;
    ASSERT_TRUE(writeAtomicText(dir / "sub/install.json", "two\n", error)) << error;
    EXPECT_EQ(korvo::test::readFile(dir / "sub/install.json"), "two\n");
    EXPECT_EQ(entriesIn(dir / "sub"), 1u);
    EXPECT_EQ(fs::status(dir / "sub/install.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicText, FolderTargetFailsAndRemovesItsTemporary) {
    TempDir dir;
    // A file cannot be renamed over a folder, so the save fails once its temporary exists.
    fs::create_directories(dir / "target/inside");
    std::string error;
    EXPECT_FALSE(writeAtomicText(dir / "target", "text", error));
    EXPECT_EQ(error, "Cannot use '" + pathText(dir / "target") + "': cannot atomically save the installation choice" + kAdvice);
    EXPECT_EQ(entriesIn(dir.path), 2u);  // target and target/inside only
}
