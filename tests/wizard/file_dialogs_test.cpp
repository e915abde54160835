/*
 * Tests which desktop file picker is found, the exact arguments it is started with and how its
 * output becomes a path. Shell scripts named like the pickers stand in for them on a PATH that
 * holds nothing else, so no real dialog opens. A case writes a script, calls a dialog function,
 * then reads back what the script recorded.
 */
#include "launcher/file_dialogs.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// A folder that is the whole PATH, holding stand-in pickers that record their arguments
// (each ended by a NUL byte) and print a given answer.
class FileDialogs : public ::testing::Test {
protected:
    TempDir dir;
    fs::path bin = dir / "bin";
    // Built from bin, which is built from dir, so the three members must stay in this order.
    ScopedEnv path{"PATH", bin.string()};

    void SetUp() override { fs::create_directories(bin); }

    // The answer goes between single quotes in the script, so it must not contain one. Each run
    // overwrites the record, leaving only the last call's arguments.
    void standIn(const std::string& name, const std::string& answer) {
        const fs::path script = bin / name;
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + (dir / "arguments").string() +
                              "'\nprintf '%s' '" + answer + "'\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    // Splits at the NUL bytes, the one character an argument cannot contain; every argument, the
    // last included, must end with one.
    std::vector<std::string> recordedArguments() const {
        std::vector<std::string> arguments;
        const std::string text = readFile(dir / "arguments");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\0', start);
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }
};

// Any shell that parsed this title would change or split it, so finding it unchanged in the record
// shows that none did.
const std::string kTitle = "Choose \"your\" disc; it's $(rm -rf ~) `x` \\";

TEST_F(FileDialogs, ZenityGetsTheTitleAsOneArgumentAndItsAnswerIsTaken) {
    // The trailing line ends must go, carriage return included, while the space inside the name
    // stays.
    standIn("zenity", "/discs/my disc.iso\r\n\n");
    EXPECT_EQ(findDialogTool(), "zenity");
    EXPECT_EQ(chooseDiscImageDialog(kTitle), fs::path("/discs/my disc.iso"));
    EXPECT_EQ(recordedArguments(),
              (std::vector<std::string>{"--file-selection", "--title=" + kTitle,
                                        "--file-filter=Disc images (*.iso) | *.iso *.ISO", "--file-filter=All files | *"}));

    standIn("zenity", "/games/folder\n\n\n");
    EXPECT_EQ(chooseFolderDialog(kTitle), fs::path("/games/folder"));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"--file-selection", "--directory", "--title=" + kTitle}));
}

TEST_F(FileDialogs, KdialogIsTheFallback) {
    standIn("kdialog", "/discs/d.iso\n");
    EXPECT_EQ(findDialogTool(), "kdialog");
    EXPECT_EQ(chooseDiscImageDialog(kTitle), fs::path("/discs/d.iso"));
    EXPECT_EQ(recordedArguments(),
              (std::vector<std::string>{"--title", kTitle, "--getopenfilename", ".", "Disc images (*.iso *.ISO)"}));
    EXPECT_EQ(chooseFolderDialog(kTitle), fs::path("/discs/d.iso"));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"--title", kTitle, "--getexistingdirectory", "."}));
}

TEST_F(FileDialogs, CancelOrNoPickerGivesNothing) {
    EXPECT_EQ(findDialogTool(), "");
    EXPECT_TRUE(chooseDiscImageDialog(kTitle).empty());
    EXPECT_TRUE(chooseFolderDialog(kTitle).empty());

    // A file named like a picker that cannot be run is no picker.
    writeFile(bin / "zenity", "not a program");
    EXPECT_EQ(findDialogTool(), "");

    // Replaces the file above with a script that runs but prints nothing, as after a cancel.
    standIn("zenity", "");
    EXPECT_TRUE(chooseDiscImageDialog(kTitle).empty());
}

}  // namespace
