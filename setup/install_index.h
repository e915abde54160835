#pragma once
// The per-user list of installed normal-mode installations, installations.json in the normal
// configuration folder, with one of them optionally preferred.

#include "setup/installation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// Lists an installed normal-mode installation once, and marks it preferred when asked.
// Portable or not-installed installations change nothing and succeed.
bool rememberNormalInstallation(const Installation& installation, std::string& error, bool makePreferred);
// Whether rememberNormalInstallation could list the installation: the list can be read and,
// when the installation is not in it, has room. Reads only; fails with the same texts.
bool normalInstallationListable(const Installation& installation, std::string& error);
// Called before an installation copies saves into the per-user save folder. When that folder
// holds none, what arrives is the copying installation's own: a list that could not tell (none
// yet, or one begun beside saves that are gone since) is written now, so that it accounts for
// every save from here on. Saves already there stay of unknown owners.
bool listBeforeSavesArrive(std::string& error);

namespace detail {

inline constexpr std::size_t kMaxIndexEntries = 128;

struct InstallIndex {
    std::vector<std::string> installations;  // absolute roots as stored, in file order
    std::string preferred;                   // as stored; need not be listed; empty when none
    // The list was begun anew, so saves already in the per-user save folder may be any
    // installation's: it never proves them one installation's alone. Stored as
    // "unlisted_saves": true, and only while that folder holds saves; a list without it (older
    // ones too) proves it.
    bool unlistedSaves = false;
};

bool readIndex(const std::filesystem::path& file, InstallIndex& index, std::string& error);
// One atomic replacement of the file. `unlistedSaves` is written only while the per-user save
// folder still holds saves: a list written when it holds none accounts for every later save.
bool writeIndex(const std::filesystem::path& file, const InstallIndex& index, std::string& error);

}  // namespace detail
}  // namespace korvo::setup
