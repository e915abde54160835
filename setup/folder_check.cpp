/*
 * Proves a folder writable by writing a small file in it and removing it again.
 * validateInstallDirectory first creates the folder, parents included; checkInstallDirectory
 * climbs to the nearest existing ancestor and passes that on, so it creates no folders. Both clear
 * the error text first and fill it whenever they return false.
 */
#include "setup/folder_check.h"

#include "setup/exclusive_file.h"

#include <system_error>

namespace korvo::setup {

using detail::failure;

bool validateInstallDirectory(const std::filesystem::path& folder, std::string& error) {
    error.clear();
    if (folder.empty()) {
        failure(folder, "no installation folder selected", error);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        // Some library versions say "Not a directory" for an existing file of that name;
        // the player is told what is really in the way.
        std::error_code probe;
        // symlink_status looks at the link itself, so a dangling link counts as something in the
        // way; is_directory follows the link.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, probe)) &&
            !std::filesystem::is_directory(folder, probe))
            ec = std::make_error_code(std::errc::file_exists);
        failure(folder, ec.message(), error);
        return false;
    }
    const auto status = std::filesystem::status(folder, ec);
    if (!std::filesystem::is_directory(status)) {
        failure(folder, ec ? ec.message() : std::string("not a directory"), error);
        return false;
    }
    const auto check = detail::uniqueFile(folder, detail::kWriteCheckPrefix);
    if (!detail::writeExclusive(check, "KORVO destination access check\n", error)) return false;
    std::filesystem::remove(check, ec);
    // A check file that cannot be removed fails the check, although the write itself worked.
    if (ec) {
        failure(check, "cannot remove the access-check file: " + ec.message(), error);
        return false;
    }
    return true;
}

bool checkInstallDirectory(const std::filesystem::path& folder, std::string& error) {
    error.clear();
    if (folder.empty()) {
        failure(folder, "no installation folder selected", error);
        return false;
    }
    std::filesystem::path candidate = folder;
    for (;;) {
        std::error_code ec;
        const auto status = std::filesystem::status(candidate, ec);
        // A missing path may set ec too, so the type decides: not_found keeps climbing, while an
        // error such as a refused permission ends the check. With only /games present, /games/a/b
        // takes two steps up.
        if (ec && status.type() != std::filesystem::file_type::not_found) {
            failure(folder, ec.message(), error);
            return false;
        }
        if (std::filesystem::exists(status)) {
            if (std::filesystem::is_directory(status)) return validateInstallDirectory(candidate, error);
            std::error_code again;
            (void)std::filesystem::status(candidate, again);
            failure(folder, again ? again.message() : std::string("not a directory"), error);
            return false;
        }
        auto parent = candidate.parent_path();
        // "/" is its own parent and would loop for ever; a relative "games" has an empty parent,
        // so the working folder is not tried.
        if (parent == candidate || parent.empty()) {
            failure(folder, "no existing parent folder", error);
            return false;
        }
        candidate = std::move(parent);
    }
}

bool installPathFits(const std::filesystem::path&, std::string&) { return true; }

}  // namespace korvo::setup
