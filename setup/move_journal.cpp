/*
 * Keeps the record of an unfinished save move as a small JSON file in the installation root. The
 * reader is strict: both names must be known and an import folder must be absolute, so whatever
 * the writer emits has to meet those checks. Writing and removal each report a durable step once
 * done.
 */
#include "setup/move_journal.h"

#include "setup/atomic_text.h"
#include "setup/disk_sync.h"
#include "setup/durable_step.h"
#include "setup/installation_helpers.h"
#include "setup/json.h"
#include "setup/paths.h"

#include <cstdint>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// A member of another kind counts as missing. The pointer leads into the given value and is valid
// only while that value lives unchanged.
const json::Value* member(const json::Value& value, const char* key, std::int32_t kind) {
    const auto found = value.object.find(key);
    return found != value.object.end() && found->second.kind == kind ? &found->second : nullptr;
}

}  // namespace

bool readMoveJournal(const fs::path& root, MoveJournal& journal, bool& present, std::string& error) {
    const fs::path file = moveJournalFile(root);
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    // Only a definite "not found" means no journal. A dangling link or a failed status counts as
    // present, so the read below decides.
    present = status.type() != fs::file_type::not_found;
    if (!present) return true;
    json::Value value;
    if (!detail::readJson(file, value, error)) return false;
    // Clears what the caller passed in, so a journal without import_from yields an empty
    // importFrom, which means a switch.
    journal = MoveJournal{};
    const json::Value* mode = member(value, "save_mode", json::kString);
    const json::Value* conflict = member(value, "save_conflict", json::kString);
    const json::Value* from = member(value, "import_from", json::kString);
    const bool known = mode && conflict && saveModeFromName(mode->string, journal.mode) &&
                       saveConflictFromName(conflict->string, journal.conflict);
    if (from) journal.importFrom = pathFromText(from->string);
    if (!known || (from && !journal.importFrom.has_root_directory())) {
        detail::fail(file, kMoveJournalRefusal, error);
        return false;
    }
    return true;
}

bool movingToSaveMode(const fs::path& root, SaveMode& mode) {
    MoveJournal journal;
    bool present = false;
    std::string ignored;
    if (!readMoveJournal(root, journal, present, ignored) || !present) return false;
    mode = journal.mode;
    return true;
}

bool writeMoveJournal(const fs::path& root, const MoveJournal& journal, std::string& error) {
    std::string text = std::string("{\n  \"version\": 1,\n  \"save_mode\": ") +
                       json::quote(saveModeName(journal.mode)) +
                       ",\n  \"save_conflict\": " + json::quote(saveConflictName(journal.conflict));
    // The member is left out when empty, because the reader refuses an import_from without a root
    // directory.
    if (!journal.importFrom.empty())
        text += ",\n  \"import_from\": " + json::quote(pathText(detail::resolvedPath(journal.importFrom)));
    text += "\n}\n";
    if (!writeAtomicText(moveJournalFile(root), text, error)) return false;
    detail::durableStep("journal");
    return true;
}

bool removeMoveJournal(const fs::path& root, std::string& error) {
    std::error_code ec;
    // Removing a journal that is already gone sets no error, so a repeated call succeeds.
    fs::remove(moveJournalFile(root), ec);
    if (ec) {
        detail::fail(moveJournalFile(root), "Cannot remove installation metadata: " + ec.message(), error);
        return false;
    }
    // The removal changes the root folder's entries, so the root is what gets synced; otherwise a
    // power cut could bring the journal back.
    syncToDisk(root);
    detail::durableStep("journal removed");
    return true;
}

}  // namespace korvo::setup
