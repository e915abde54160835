#include "setup/install_index.h"

#include "setup/atomic_text.h"
#include "setup/durable_step.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/json.h"
#include "setup/move_journal.h"
#include "setup/paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;
using detail::InstallIndex;

namespace detail {

namespace {

constexpr const char* kArrivingKey = "saves_arriving";
constexpr const char* kUnfinishedKey = "moves_unfinished";

// An array of at most kMaxIndexEntries absolute roots; `required` says whether it must be there.
bool readRoots(const fs::path& file, const json::Value& value, const char* key, bool required,
               std::vector<std::string>& roots, std::string& error) {
    roots.clear();
    const auto list = value.object.find(key);
    if (list == value.object.end() && !required) return true;
    if (list == value.object.end() || list->second.kind != json::kArray ||
        list->second.array.size() > kMaxIndexEntries) {
        fail(file, "Invalid installation location list", error);
        return false;
    }
    for (const json::Value& entry : list->second.array) {
        if (entry.kind != json::kString || entry.string.empty() || !pathFromText(entry.string).has_root_directory()) {
            fail(file, "Installation locations must be absolute paths", error);
            return false;
        }
        roots.push_back(entry.string);
    }
    return true;
}

void writeRoots(const std::vector<std::string>& roots, std::string& text) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        text += json::quote(roots[i]);
    }
    text += "\n  ]";
}

}  // namespace

bool readIndex(const fs::path& file, InstallIndex& index, std::string& error) {
    json::Value value;
    if (!readJson(file, value, error)) return false;
    index.preferred.clear();
    if (!readRoots(file, value, "installations", true, index.installations, error) ||
        !readRoots(file, value, kArrivingKey, false, index.savesArriving, error) ||
        !readRoots(file, value, kUnfinishedKey, false, index.movesUnfinished, error))
        return false;
    const auto preferred = value.object.find("preferred");
    if (preferred != value.object.end() && preferred->second.kind == json::kString)
        index.preferred = preferred->second.string;
    const auto unlisted = value.object.find("unlisted_saves");
    index.unlistedSaves =
        unlisted != value.object.end() && unlisted->second.kind == json::kBoolean && unlisted->second.boolean;
    return true;
}

bool writeIndex(const fs::path& file, const InstallIndex& index, std::string& error) {
    std::string text = "{\n  \"version\": 1,\n  \"installations\": [";
    writeRoots(index.installations, text);
    if (!index.preferred.empty()) text += ",\n  \"preferred\": " + json::quote(index.preferred);
    for (const auto& [key, roots] :
         {std::pair{kArrivingKey, &index.savesArriving}, std::pair{kUnfinishedKey, &index.movesUnfinished}}) {
        if (roots->empty()) continue;
        text += ",\n  \"" + std::string(key) + "\": [";
        writeRoots(*roots, text);
    }
    if (index.unlistedSaves && holdsSaves(normalUserDataDirectory()))
        text += ",\n  \"unlisted_saves\": true";
    text += "\n}\n";
    // Long paths can outgrow the reader's limit well before 128 entries; such a list would
    // make every later discovery fail, so it is refused like a list of too many entries.
    if (text.size() > kMaxRecordBytes) {
        fail(file, "Installation location list is full", error);
        return false;
    }
    if (!writeAtomicText(file, text, error)) return false;
    durableStep("list");
    return true;
}

bool readIndexAsItStands(InstallIndex& index, std::string& error) {
    const fs::path configFolder = normalConfigDirectory();
    std::error_code ec;
    return configFolder.empty() || !fs::exists(fs::status(indexFile(configFolder), ec)) ||
           readIndex(indexFile(configFolder), index, error);
}

std::vector<fs::path> profilePlayers(const fs::path& self) {
    std::vector<fs::path> players;
    InstallIndex index;
    std::string ignored;
    if (!readIndexAsItStands(index, ignored)) return players;
    std::vector<std::string> entries = index.installations;
    entries.insert(entries.end(), index.savesArriving.begin(), index.savesArriving.end());
    for (const std::string& entry : entries) {
        Installation other;
        const fs::path root = pathFromText(entry);
        if (samePath(root, self) || (loadInstallation(root, other, ignored) && other.saveMode == SaveMode::portable))
            continue;
        players.push_back(root);
    }
    return players;
}

bool entryNames(const std::string& entry, const fs::path& root) { return samePath(pathFromText(entry), root); }

}  // namespace detail

namespace {

// Only installed normal-mode installations are listed.
bool listed(const Installation& installation) {
    return installation.saveMode == SaveMode::normal &&
           installState(installation.root, kSupportedDiscs[0], nullptr) == kInstalled;
}

bool configFolderFor(const Installation& installation, fs::path& configFolder, std::string& error) {
    configFolder = normalConfigDirectory();
    if (configFolder.empty()) {
        fail(installation.root, "Cannot determine standard configuration directory", error);
        return false;
    }
    return true;
}

// The list as it stands; an absent file is an empty list.
bool readList(const fs::path& file, InstallIndex& index, std::string& error) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        // Neither present nor absent: starting from an empty list would drop every other
        // installation when the list is written back.
        fail(file, "Cannot inspect installation location list: " + ec.message(), error);
        return false;
    }
    if (fs::exists(status)) return detail::readIndex(file, index, error);
    // Begun anew, as at a first start or after the list was lost: saves already in the profile
    // may be any installation's.
    index.unlistedSaves = true;
    return true;
}

std::vector<std::string>::iterator entryOf(std::vector<std::string>& entries, const fs::path& root) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const std::string& e) { return detail::entryNames(e, root); });
}

// The text a new entry for the root is stored with: its resolved, absolute form.
bool entryText(const fs::path& root, std::string& text, std::string& error) {
    const fs::path resolved = detail::resolvedPath(root);
    if (!resolved.has_root_directory()) {
        // An empty root, or a relative one once the working folder is gone: such an entry
        // would make the whole list unreadable.
        fail(root, "Installation locations must be absolute paths", error);
        return false;
    }
    text = pathText(resolved);
    return true;
}

// The list in the per-user configuration folder, read under that folder's lock for a change
// that concerns the root.
bool readHeld(const fs::path& root, fs::path& file, InstallIndex& index, std::string& error) {
    Installation named;
    named.root = root;
    fs::path configFolder;
    if (!configFolderFor(named, configFolder, error)) return false;
    file = indexFile(configFolder);
    return readList(file, index, error);
}

bool roomFor(const std::vector<std::string>& entries, const fs::path& file, std::string& error) {
    if (entries.size() < detail::kMaxIndexEntries) return true;
    fail(file, "Installation location list is full", error);
    return false;
}

}  // namespace

namespace detail {

bool lockIndexFolder(const fs::path& configFolder, InstallationLock& lock, std::vector<fs::path>* created,
                     std::string& error) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path folder = configFolder; !folder.empty() && folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) break;
        missing.insert(missing.begin(), folder);
    }
    fs::create_directories(configFolder, ec);
    if (created) {
        for (const fs::path& folder : missing) {
            std::error_code made;
            if (fs::is_directory(fs::symlink_status(folder, made))) created->push_back(folder);
        }
    }
    if (ec) {
        fail(configFolder, "Cannot create installation index directory", error);
        return false;
    }
    return lock.acquire(configFolder, error);
}

namespace {

// Removes the root's entry from the entries; whether there was one.
bool dropEntry(std::vector<std::string>& entries, const fs::path& root) {
    const auto entry = entryOf(entries, root);
    if (entry == entries.end()) return false;
    entries.erase(entry);
    return true;
}

// Adds an entry for the root unless one names it; whether it was added.
bool addEntry(std::vector<std::string>& entries, const fs::path& root, const fs::path& file, bool& added,
              std::string& error) {
    added = false;
    if (entryOf(entries, root) != entries.end()) return true;
    if (!roomFor(entries, file, error)) return false;
    std::string text;
    if (!entryText(root, text, error)) return false;
    entries.push_back(text);
    added = true;
    return true;
}

// rememberNormalInstallation's change of the list in memory; `changed` says whether it must be
// written.
bool listIn(InstallIndex& index, const Installation& installation, bool makePreferred, const fs::path& file,
            bool& changed, std::string& error) {
    // Listed, the installation takes the saves it brought as its own entry.
    changed = dropEntry(index.savesArriving, installation.root);
    const auto entry = entryOf(index.installations, installation.root);
    if (entry != index.installations.end()) {
        if (makePreferred && index.preferred != *entry) {
            index.preferred = *entry;
            changed = true;
        }
        return true;
    }
    bool added = false;
    if (!addEntry(index.installations, installation.root, file, added, error)) return false;
    if (makePreferred) index.preferred = index.installations.back();
    changed = true;
    return true;
}

}  // namespace

bool rememberHeld(const Installation& installation, bool makePreferred, std::string& error) {
    fs::path file;
    InstallIndex index;
    bool changed = false;
    return readHeld(installation.root, file, index, error) &&
           listIn(index, installation, makePreferred, file, changed, error) &&
           (!changed || writeIndex(file, index, error));
}

bool markMoving(const fs::path& root, bool savesArrive, std::string& error) {
    fs::path file;
    InstallIndex index;
    bool unfinished = false;
    bool arriving = false;
    return readHeld(root, file, index, error) && addEntry(index.movesUnfinished, root, file, unfinished, error) &&
           (!savesArrive || addEntry(index.savesArriving, root, file, arriving, error)) &&
           (!(unfinished || arriving || index.unlistedSaves) || writeIndex(file, index, error));
}

bool settleMove(const Installation& installation, std::string& error) {
    fs::path file;
    InstallIndex index;
    if (!readHeld(installation.root, file, index, error)) return false;
    bool changed = dropEntry(index.movesUnfinished, installation.root);
    if (listed(installation)) {
        bool listedNow = false;
        if (!listIn(index, installation, false, file, listedNow, error)) return false;
        changed = changed || listedNow;
    } else if (installation.saveMode == SaveMode::portable) {
        changed = dropEntry(index.savesArriving, installation.root) || changed;
    }
    if (!changed) return true;
    if (!index.installations.empty() || !index.savesArriving.empty() || !index.movesUnfinished.empty() ||
        !index.preferred.empty())
        return writeIndex(file, index, error);
    // Named only while it moved, nothing is left to list: as after the last uninstall, no list
    // is kept, and saves found in the profile later count as nobody's proven own.
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) {
        fail(file, "Cannot remove the installation record: " + ec.message(), error);
        return false;
    }
    durableStep("list");
    return true;
}

}  // namespace detail

void forgetPortableMoves(const Installation& installation) {
    const fs::path configFolder = normalConfigDirectory();
    std::error_code ec;
    if (installation.saveMode != SaveMode::portable || configFolder.empty() ||
        fs::symlink_status(moveJournalFile(installation.root), ec).type() != fs::file_type::not_found)
        return;
    InstallIndex index;
    std::string ignored;
    if (!detail::readIndexAsItStands(index, ignored) ||
        (entryOf(index.savesArriving, installation.root) == index.savesArriving.end() &&
         entryOf(index.movesUnfinished, installation.root) == index.movesUnfinished.end()))
        return;
    InstallationLock lock;
    if (lock.acquire(configFolder, ignored)) detail::settleMove(installation, ignored);
}

bool normalInstallationListable(const Installation& installation, std::string& error) {
    if (!listed(installation)) return true;
    fs::path configFolder;
    if (!configFolderFor(installation, configFolder, error)) return false;
    const fs::path file = indexFile(configFolder);
    InstallIndex index;
    if (!readList(file, index, error)) return false;
    return entryOf(index.installations, installation.root) != index.installations.end() ||
           roomFor(index.installations, file, error);
}

bool rememberNormalInstallation(const Installation& installation, std::string& error, bool makePreferred) {
    if (!listed(installation)) return true;
    fs::path configFolder;
    if (!configFolderFor(installation, configFolder, error)) return false;
    InstallationLock lock;
    return detail::lockIndexFolder(configFolder, lock, nullptr, error) &&
           detail::rememberHeld(installation, makePreferred, error);
}

}  // namespace korvo::setup
