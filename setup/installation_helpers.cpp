#include "setup/installation_helpers.h"

#include "base/file_io.h"
#include "setup/install_layout.h"
#include "setup/paths.h"
#include "setup/save_copy.h"

#include <exception>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace korvo::setup::detail {

void fail(const fs::path& path, const std::string& message, std::string& error) {
    error = message + ": " + pathText(path);
}

fs::path normalBase(bool config) {
    fs::path base = environmentPath(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    if (base.empty() || !base.has_root_directory()) {
        const fs::path home = environmentPath("HOME");
        if (home.empty() || !home.has_root_directory()) return {};
        base = home / (config ? ".config" : ".local/share");
    }
    return base / kUserFolderName;
}

void setPaths(Installation& installation) {
    if (installation.saveMode == SaveMode::portable) {
        installation.config = portableUserDataFolder(installation.root);
        installation.userData = installation.config;
    } else {
        installation.userData = normalUserDataDirectory();
        installation.config = normalConfigDirectory();
    }
}

fs::path resolvedPath(const fs::path& path) {
    // The standard library throws when the working folder is gone; callers here must not see
    // that, so each step asks with an error code and falls back to what it can still say.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return withoutTrailingSeparator(path.lexically_normal());
    // Made absolute first: for a path that does not exist the canonical form alone would stay
    // relative and never compare equal to its absolute spelling.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    return withoutTrailingSeparator(std::move(resolved));
}

bool samePath(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return resolvedPath(a) == resolvedPath(b);
}

namespace {

bool belowByText(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool liesInside(const fs::path& path, const fs::path& folder) {
    const fs::path inner = resolvedPath(path);
    const fs::path outer = resolvedPath(folder);
    if (belowByText(inner, outer)) return true;
    // A bind mount reaches a folder by another path without any link to resolve: what the
    // folders are decides. The folder may not exist yet; its deepest existing folder stands for
    // it, with the rest of its path below that.
    fs::path anchor = outer;
    struct stat anchorStatus {};
    while (::stat(anchor.c_str(), &anchorStatus) != 0) {
        if (!anchor.has_relative_path()) return false;
        anchor = anchor.parent_path();
    }
    for (fs::path step = inner;; step = step.parent_path()) {
        struct stat status {};
        if (::stat(step.c_str(), &status) == 0 && sameFile(status, anchorStatus) &&
            belowByText(withoutTrailingSeparator((anchor / inner.lexically_relative(step)).lexically_normal()), outer))
            return true;
        if (!step.has_relative_path()) return false;
    }
}

bool readJson(const fs::path& file, json::Value& value, std::string& error) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    std::uintmax_t size = 0;
    if (fs::is_regular_file(status)) size = fs::file_size(file, ec);
    if (!fs::is_regular_file(status) || ec || size > kMaxRecordBytes) {
        fail(file, "Cannot read installation metadata", error);
        return false;
    }
    std::string text;
    if (!base::readWholeFile(file, text, kMaxRecordBytes)) {
        // A file grown past the limit since the size test reads as one that was too large.
        const bool tooLarge = text.size() > kMaxRecordBytes;
        fail(file, tooLarge ? "Cannot read installation metadata" : "Cannot open installation metadata", error);
        return false;
    }
    try {
        json::detail::Parser parser{&text, 0};
        value = parser.document();
    } catch (const std::exception&) {
        fail(file, "Malformed installation metadata", error);
        return false;
    }
    const auto version = value.object.find("version");
    if (value.kind != json::kObject || version == value.object.end() || version->second.kind != json::kNumber ||
        version->second.number != 1) {
        fail(file, "Invalid installation metadata version", error);
        return false;
    }
    return true;
}

bool findSaveDirectories(const fs::path& folder, std::vector<fs::path>& found, std::string& error) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        if (name == "mc0" || name == "mc1") found.push_back(it->path());
    }
    if (!ec || ec == std::errc::no_such_file_or_directory) return true;
    fail(folder, "Cannot enumerate saves: " + ec.message(), error);
    return false;
}

bool holdsSaves(const fs::path& folder) {
    if (folder.empty()) return false;
    std::vector<fs::path> found;
    std::string ignored;
    if (!findSaveDirectories(folder, found, ignored)) return true;
    // A start makes empty save folders before the game has saved anything; only what lies in
    // them is progress. A copy that a stopped move was still staging is none either.
    for (const fs::path& save : found) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(save, ec))) return true;
        for (fs::recursive_directory_iterator it(save, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            const auto status = it->symlink_status(statusError);
            if (!fs::is_directory(status) && !(fs::is_regular_file(status) && isStagingName(it->path().filename())))
                return true;
        }
        if (ec) return true;
    }
    return false;
}

}  // namespace korvo::setup::detail
