#include "setup/install_index.h"

#include "setup/atomic_text.h"
#include "setup/install_layout.h"
#include "setup/install_state.h"
#include "setup/installation_helpers.h"
#include "setup/installation_lock.h"
#include "setup/json.h"
#include "setup/paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup {

using detail::fail;
using detail::InstallIndex;

namespace detail {

bool readIndex(const fs::path& file, InstallIndex& index, std::string& error) {
    json::Value value;
    if (!readJson(file, value, error)) return false;
    const auto list = value.object.find("installations");
    if (list == value.object.end() || list->second.kind != json::kArray ||
        list->second.array.size() > kMaxIndexEntries) {
        fail(file, "Invalid installation location list", error);
        return false;
    }
    index.installations.clear();
    index.preferred.clear();
    for (const json::Value& entry : list->second.array) {
        if (entry.kind != json::kString || entry.string.empty() ||
            !pathFromText(entry.string).has_root_directory()) {
            fail(file, "Installation locations must be absolute paths", error);
            return false;
        }
        index.installations.push_back(entry.string);
    }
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
    for (std::size_t i = 0; i < index.installations.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        text += json::quote(index.installations[i]);
    }
    text += "\n  ]";
    if (!index.preferred.empty()) text += ",\n  \"preferred\": " + json::quote(index.preferred);
    if (index.unlistedSaves && holdsSaves(normalUserDataDirectory()))
        text += ",\n  \"unlisted_saves\": true";
    text += "\n}\n";
    // Long paths can outgrow the reader's limit well before 128 entries; such a list would
    // make every later discovery fail, so it is refused like a list of too many entries.
    if (text.size() > kMaxRecordBytes) {
        fail(file, "Installation location list is full", error);
        return false;
    }
    return writeAtomicText(file, text, error);
}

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

std::vector<std::string>::iterator entryOf(InstallIndex& index, const fs::path& root) {
    return std::find_if(index.installations.begin(), index.installations.end(),
                        [&](const std::string& e) { return detail::samePath(pathFromText(e), root); });
}

bool roomFor(const InstallIndex& index, const fs::path& file, std::string& error) {
    if (index.installations.size() < detail::kMaxIndexEntries) return true;
    fail(file, "Installation location list is full", error);
    return false;
}

// The folder made when missing, then locked for a rewrite of the list.
bool lockConfigFolder(const fs::path& configFolder, InstallationLock& lock, std::string& error) {
    std::error_code ec;
    fs::create_directories(configFolder, ec);
    if (ec) {
        fail(configFolder, "Cannot create installation index directory", error);
        return false;
    }
    return lock.acquire(configFolder, error);
}

}  // namespace

bool listBeforeSavesArrive(std::string& error) {
    const fs::path configFolder = normalConfigDirectory();
    if (configFolder.empty() || detail::holdsSaves(normalUserDataDirectory())) return true;
    InstallationLock lock;
    if (!lockConfigFolder(configFolder, lock, error)) return false;
    const fs::path file = indexFile(configFolder);
    InstallIndex index;
    if (!readList(file, index, error)) return false;
    // Written while the save folder holds none, the list drops the mark of being begun beside
    // saves; an absent list reads as marked.
    return !index.unlistedSaves || detail::writeIndex(file, index, error);
}

bool normalInstallationListable(const Installation& installation, std::string& error) {
    if (!listed(installation)) return true;
    fs::path configFolder;
    if (!configFolderFor(installation, configFolder, error)) return false;
    const fs::path file = indexFile(configFolder);
    InstallIndex index;
    if (!readList(file, index, error)) return false;
    return entryOf(index, installation.root) != index.installations.end() || roomFor(index, file, error);
}

bool rememberNormalInstallation(const Installation& installation, std::string& error, bool makePreferred) {
    if (!listed(installation)) return true;
    fs::path configFolder;
    if (!configFolderFor(installation, configFolder, error)) return false;
    const fs::path file = indexFile(configFolder);
    InstallationLock lock;
    if (!lockConfigFolder(configFolder, lock, error)) return false;

    InstallIndex index;
    if (!readList(file, index, error)) return false;
    const auto entry = entryOf(index, installation.root);
    if (entry != index.installations.end()) {
        if (!makePreferred || index.preferred == *entry) return true;
        index.preferred = *entry;
    } else {
        if (!roomFor(index, file, error)) return false;
        const fs::path resolved = detail::resolvedPath(installation.root);
        if (!resolved.has_root_directory()) {
            // An empty root, or a relative one once the working folder is gone: such an entry
            // would make the whole list unreadable.
            fail(installation.root, "Installation locations must be absolute paths", error);
            return false;
        }
        index.installations.push_back(pathText(resolved));
        if (makePreferred) index.preferred = index.installations.back();
    }
    return detail::writeIndex(file, index, error);
}

}  // namespace korvo::setup
