/*
 * Runs parseSetupArguments over a table of command lines. Each row's arguments go in behind a
 * program name, describe flattens the returned record into one line of text, and that line must
 * equal the row's expected text. Because describe prints a member only when it is set or differs
 * from the default, a row fails on a member set by mistake as well as on a missing one.
 */
#include "launcher/setup_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvo::setup;

namespace {

// The parsed record as one comparable text: every member that a case may set.
std::string describe(const SetupArguments& a) {
    // The order of the text is fixed here, not by the command line: paths, flags, save mode,
    // conflict choice, error. A new row has to list its expected parts in this order.
    std::string text;
    const auto add = [&](const char* name, const std::string& value) {
        // An empty value prints nothing, so a path given as empty and a path never given look the
        // same in a row.
        if (!value.empty()) text += std::string(name) + "=" + value + " ";
    };
    add("iso", a.discImage.string());
    add("root", a.root.string());
    add("data", a.dataDir.string());
    add("use", a.useInstallation.string());
    add("import", a.importInstallation.string());
    for (const auto& [name, flag] : {std::pair{"help", a.help}, {"noWindow", a.noWindow}, {"install", a.install},
                                     {"rebuild", a.rebuild}, {"checkReady", a.checkReady}, {"manage", a.manage},
                                     {"status", a.status}}) {
        if (flag) text += std::string(name) + " ";
    }
    // The mode is printed only when it was chosen, so an explicit "normal" reads "mode=normal"
    // while an untouched default stays out of the text.
    if (a.saveModeChosen) text += std::string("mode=") + saveModeName(a.saveMode) + " ";
    if (a.saveConflict != SaveConflict::ask)
        text += a.saveConflict == SaveConflict::source ? "conflict=source " : "conflict=destination ";
    // The error goes last and does not hide what was parsed before it: "--status --bogus" gives
    // "status error=...". The loop below drops the space that each earlier part ends with.
    if (!a.error.empty()) text += "error=" + a.error;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct ParseCase {
    std::vector<std::string> arguments;  // without the program
    std::string parsed;
};

// Path options refuse a following word that starts with two dashes but accept one dash, so
// "-x.iso" is a path and "--rebuild" is not. --save-mode takes whatever follows and then judges
// it, so "--manage" there is a bad mode, not a missing value.
const ParseCase kParseCases[] = {
    {{}, ""},
    {{"-h"}, "help"},
    {{"--help", "stray"}, "help error=Unknown setup argument: stray"},  // main shows usage first
    {{"stray", "--help"}, "error=Unknown setup argument: stray"},
    {{"--iso", "a.iso", "--disc", "b.iso"}, "iso=b.iso"},
    {{"--iso", "-x.iso"}, "iso=-x.iso"},
    {{"--iso"}, "error=Missing path after --iso"},
    {{"--disc", ""}, "error=Missing path after --disc"},
    {{"--iso", "--rebuild"}, "error=Missing path after --iso"},
    {{"--root", "r", "--data-dir", "d", "--use-installation", "u", "--import-installation", "i"},
     "root=r data=d use=u import=i"},
    {{"--data-dir"}, "error=Missing path after --data-dir"},
    {{"--use-installation", "--status"}, "error=Missing path after --use-installation"},
    {{"--import-installation", ""}, "error=Missing path after --import-installation"},
    {{"--root"}, "error=Missing path after --root"},
    {{"--install"}, "noWindow install"},
    {{"--no-window", "--rebuild", "--check-ready", "--manage", "--status"},
     "noWindow rebuild checkReady manage status"},
    {{"--save-mode", "portable"}, "mode=portable"},
    {{"--save-mode", "portable", "--save-mode", "normal"}, "mode=normal"},
    {{"--save-mode"}, "error=Missing value after --save-mode"},
    {{"--save-mode", "--manage"}, "error=Save mode must be normal or portable"},
    {{"--save-mode", ""}, "error=Save mode must be normal or portable"},
    {{"--save-mode", "Portable"}, "error=Save mode must be normal or portable"},
    {{"--save-conflict", "source"}, "conflict=source"},
    {{"--save-conflict", "source", "--save-conflict", "ask"}, "conflict=source"},
    {{"--save-conflict", "source", "--save-conflict", "destination"}, "conflict=destination"},
    {{"--save-conflict"}, "error=Missing value after --save-conflict"},
    {{"--save-conflict", "both"}, "error=Save conflict choice must be ask, source or destination"},
    {{"--iso=a.iso"}, "error=Unknown setup argument: --iso=a.iso"},
    {{"-hv"}, "error=Unknown setup argument: -hv"},
    {{"--STATUS"}, "error=Unknown setup argument: --STATUS"},
    // The first error stops the walk: nothing after it is looked at.
    {{"--bogus", "--status", "--save-mode", "x"}, "error=Unknown setup argument: --bogus"},
    {{"--status", "--bogus", "--rebuild"}, "status error=Unknown setup argument: --bogus"},
};

TEST(SetupArguments, ParsesEveryOptionAndItsErrors) {
    for (const ParseCase& c : kParseCases) {
        // The parser expects the program name first; the row without arguments shows that it is
        // not reported as a stray argument.
        std::vector<std::string> arguments = {"korvo_setup"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Brackets keep empty arguments visible in a failure: "--disc" with an empty path prints
        // as "[--disc][]".
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        EXPECT_EQ(describe(parseSetupArguments(arguments)), c.parsed) << shown;
    }
}

}  // namespace
