/*
 * Parses the command line with two tables that pair an option's name with the SetupArguments
 * member it sets; options that set two members or accept only certain words are handled by hand.
 * parseOne reads one option with its value and returns the last index it used, and
 * parseSetupArguments goes on from there until the arguments end or an error is set.
 */
#include "launcher/setup_arguments.h"

#include "setup/paths.h"

#include <array>

namespace korvo::setup {
namespace {

// One option that takes a path. Options may share a member, as --iso and --disc do; the later one
// on the command line wins.
struct PathOption {
    const char* name;
    std::filesystem::path SetupArguments::*member;
};

constexpr std::array kPathOptions{
    PathOption{"--iso", &SetupArguments::discImage},
    PathOption{"--disc", &SetupArguments::discImage},
    PathOption{"--root", &SetupArguments::root},
    PathOption{"--data-dir", &SetupArguments::dataDir},
    PathOption{"--use-installation", &SetupArguments::useInstallation},
    PathOption{"--import-installation", &SetupArguments::importInstallation},
};

// One option without a value. It can only switch its member on, so repeating it changes nothing.
struct FlagOption {
    const char* name;
    bool SetupArguments::*member;
};

constexpr std::array kFlagOptions{
    FlagOption{"-h", &SetupArguments::help},
    FlagOption{"--help", &SetupArguments::help},
    FlagOption{"--no-window", &SetupArguments::noWindow},
    FlagOption{"--rebuild", &SetupArguments::rebuild},
    FlagOption{"--check-ready", &SetupArguments::checkReady},
    FlagOption{"--manage", &SetupArguments::manage},
    FlagOption{"--status", &SetupArguments::status},
};

// Reads one option at `index`; returns the index of the last argument it used.
std::size_t parseOne(const std::vector<std::string>& arguments, std::size_t index, SetupArguments& parsed) {
    const std::string& argument = arguments[index];
    const bool hasNext = index + 1 < arguments.size();
    for (const auto& option : kFlagOptions) {
        if (argument == option.name) {
            parsed.*option.member = true;
            return index;
        }
    }
    // Sets two members, which a table row cannot express.
    if (argument == "--install") {
        parsed.noWindow = true;
        parsed.install = true;
        return index;
    }
    for (const auto& option : kPathOptions) {
        if (argument != option.name) continue;
        // A value beginning with "--" is the next option, forgotten value; "-x.iso" is a name.
        if (!hasNext || arguments[index + 1].empty() || arguments[index + 1].starts_with("--")) {
            parsed.error = "Missing path after " + argument;
            return index;
        }
        parsed.*option.member = pathFromText(arguments[index + 1]);
        return index + 1;
    }
    // A following option is not recognised as a forgotten value here: in "--save-mode --rebuild"
    // the second word goes to the name lookup as the mode.
    if (argument == "--save-mode" || argument == "--save-conflict") {
        if (!hasNext) {
            parsed.error = "Missing value after " + argument;
            return index;
        }
        const std::string& value = arguments[index + 1];
        if (argument == "--save-mode") {
            // The separate flag tells an explicit "normal" from the default, which has the same
            // value.
            if (saveModeFromName(value, parsed.saveMode))
                parsed.saveModeChosen = true;
            else
                parsed.error = "Save mode must be normal or portable";
        } else if (SaveConflict chosen = SaveConflict::ask; !saveConflictFromName(value, chosen)) {
            // `chosen` stays in scope for the next branch, so parsed.saveConflict is written only
            // once the word was accepted.
            parsed.error = "Save conflict choice must be ask, source or destination";
        } else if (chosen != SaveConflict::ask) {
            // "ask" leaves a choice given before it as it was.
            parsed.saveConflict = chosen;
        }
        return index + 1;
    }
    parsed.error = "Unknown setup argument: " + argument;
    return index;
}

}  // namespace

// Index 0 is the program path. For "--iso a.iso --rebuild", parseOne returns 2 for the first
// option and the loop goes on at 3. Members set before an error are kept, so --help ahead of an
// unknown option still counts.
SetupArguments parseSetupArguments(const std::vector<std::string>& arguments) {
    SetupArguments parsed;
    for (std::size_t index = 1; index < arguments.size() && parsed.error.empty(); ++index)
        index = parseOne(arguments, index, parsed);
    return parsed;
}

// The text is a static local, so the returned reference stays valid after the call.
const std::string& usageText() {
    static const std::string text =
        "KORVO setup: [--iso <disc>] [--data-dir <folder>] [--install | --no-window] [--rebuild]\n"
        "The launcher, README and korvo-data folder live together in one KORVO-Recomp folder. Saves and "
        "settings: this PC or portable.\n"
        "Overrides: --data-dir, KORVO_DATA_DIR (one folder for everything, not saved), remembered choice, "
        "launcher folder.\n"
        "Manage: --manage [--save-mode normal|portable] [--save-conflict source|destination]\n"
        "Existing files: --use-installation <folder> or --import-installation <folder>. Inspect with --status, "
        "--check-ready.\n";
    return text;
}

void prepareConsole() {}

}  // namespace korvo::setup
