#include "launcher/repair_hints.h"

#include "setup/install_layout.h"
#include "setup/installation.h"
#include "setup/move_journal.h"
#include "setup/paths.h"

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// The texts with which the readers of the record, the index and a move's journal refuse a file,
// each followed by ": " and it.
constexpr const char* kRefusals[] = {
    "Cannot read installation metadata",  "Cannot open installation metadata",
    "Invalid installation metadata version", "Malformed installation metadata",
    "Missing save mode",                  "Unsupported save mode",
    "Invalid installation location list", "Installation locations must be absolute paths",
    kMoveJournalRefusal,
};

// Neither file holds a save: without install.json an installation counts as portable exactly
// when its user-data folder holds saves, and the index is only a list of folders.
constexpr const char* kRecordHint =
    ". Repair this file or delete it, then start KORVO again: it holds no saves, and without it "
    "KORVO takes the saves from the installation's user-data folder when that holds any, otherwise "
    "from your user profile.";
// A list written anew while the profile holds saves never lets an uninstall delete them, so
// deleting the file loses nothing.
constexpr const char* kIndexHint =
    ". Repair this file or delete it, then start KORVO again: it holds no saves, only the list of "
    "installed folders, which KORVO writes anew as their games are started. Saves already in your "
    "user profile are then kept by every uninstall, since the new list cannot tell whose they are.";

// A move of saves never deletes its source: without its journal the saves simply stay in both
// places, and the player picks where they play with the save location.
constexpr const char* kMoveJournalHint =
    ". Delete this file, then start KORVO again: it holds no saves, only a note that moving them "
    "did not finish; every save stays where it is, and choosing the save location again copies "
    "whatever is still missing.";

// The file that a reader's refusal names; empty when the message is no such refusal.
fs::path refusedFile(const std::string& message) {
    for (const char* refusal : kRefusals) {
        const std::string prefix = std::string(refusal) + ": ";
        if (message.compare(0, prefix.size(), prefix) == 0) return pathFromText(message.substr(prefix.size()));
    }
    return {};
}

}  // namespace

std::string withRepairHint(const std::string& message, const fs::path& installRoot) {
    const fs::path file = refusedFile(message);
    if (file.empty()) return message;
    if (!installRoot.empty() && file == recordFile(installRoot)) return message + kRecordHint;
    // Any installation's: a start also finishes the moves of the others into the profile.
    if (file.filename() == kMoveJournalFileName) return message + kMoveJournalHint;
    const fs::path configFolder = normalConfigDirectory();
    if (!configFolder.empty() && file == indexFile(configFolder)) return message + kIndexHint;
    return message;
}

std::string withConflictChoiceHint(const std::string& message) {
    const std::string conflict = "Save conflict: choose current saves or destination saves: ";
    if (message.compare(0, conflict.size(), conflict) != 0) return message;
    return message +
           ". Run KORVO again with --save-conflict source to copy the saves being moved over this file (it is kept "
           "as a backup), or with --save-conflict destination to keep it.";
}

}  // namespace korvo::setup
