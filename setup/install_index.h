#pragma once
// The per-user list of installed normal-mode installations, installations.json in the normal
// configuration folder, with one of them optionally preferred.

#include "setup/installation.h"
#include "setup/installation_lock.h"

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
// A portable installation plays from its own folder: a mark in the list that it brings saves into
// the profile, left when its move's journal was deleted by hand, goes at its start. Best effort:
// a list that is busy or cannot be read is left for a later start.
void forgetPortableMoves(const Installation& installation);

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
    // Roots that bring saves or settings into the per-user folders, or brought them, and are not
    // listed yet: a move under way, or one whose setup has not finished. Until then those saves
    // are theirs for every other installation's uninstall. Stored as "saves_arriving".
    std::vector<std::string> savesArriving{};
    // Roots whose move of saves (a switch, an import) has begun and not settled: the uninstall
    // of an installation one of them copies from finishes that copy first. Stored as
    // "moves_unfinished".
    std::vector<std::string> movesUnfinished{};
};

bool readIndex(const std::filesystem::path& file, InstallIndex& index, std::string& error);
// One atomic replacement of the file. `unlistedSaves` is written only while the per-user save
// folder still holds saves: a list written when it holds none accounts for every later save.
bool writeIndex(const std::filesystem::path& file, const InstallIndex& index, std::string& error);

// The list as it stands, read without its lock (a rewrite replaces it whole): empty when there is
// none or its state cannot be told. False, with the reader's text, only when it exists and
// cannot be read.
bool readIndexAsItStands(InstallIndex& index, std::string& error);

// Locks the per-user configuration folder for a read, change and write of the list, making it
// first when missing; `created`, when given, receives the folders made, outermost first, so that
// an operation refused afterwards can take them back.
bool lockIndexFolder(const std::filesystem::path& configFolder, InstallationLock& lock,
                     std::vector<std::filesystem::path>* created, std::string& error);

// The rest hold that lock already.
// rememberNormalInstallation's update of the list.
bool rememberHeld(const Installation& installation, bool makePreferred, std::string& error);
// Before a move writes its journal, and so before its first copy: the list names the root as moving,
// and with `savesArrive` as bringing saves or settings into the per-user folders. Written while
// the save folder holds no saves, the list also drops the mark of being begun beside saves,
// since every save from here on is accounted for.
bool markMoving(const std::filesystem::path& root, bool savesArrive, std::string& error);
// Once the installation's record is written: its move is no longer under way; a listed
// installation takes the saves it brought as an ordinary entry, a portable one no longer plays
// from the per-user folders and its mark of bringing saves goes.
bool settleMove(const Installation& installation, std::string& error);
// The other installations that may play from the per-user folders: listed or bringing saves
// there, and not proven portable. Read as the list stands; a list that cannot be read names none.
std::vector<std::filesystem::path> profilePlayers(const std::filesystem::path& self);
// Whether the entry names the root.
bool entryNames(const std::string& entry, const std::filesystem::path& root);

}  // namespace detail
}  // namespace korvo::setup
