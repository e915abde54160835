#pragma once
// Moving a player's files between places: an installation's saves and settings to its other
// save mode, and another installation into this one. Nothing is ever deleted from a source.

#include "setup/installation.h"

#include <filesystem>
#include <optional>
#include <string>

namespace korvo::setup {

// A move of saves runs from a journal in the installation's root (move_journal.h): one that
// stopped half-way is finished by the next switch, import, start or uninstall of that
// installation before anything judges where its saves are. Saves that come into the per-user
// folders are named in the list as the moving installation's before the first copy, and every
// move that reads or writes those folders holds the list's lock from its decision to its last
// write, so that no uninstall deletes them in between.

// Copies the saves and settings to the mode's folders and records the mode; on success the
// caller's record becomes the new one.
bool switchSaveMode(Installation& installation, SaveMode mode, SaveConflict conflict, std::string& error);

// Copies the installation at `source` (game files, generated sources, build, caches, logs,
// saves and settings) into `destination`, whose root and save mode the caller has set, then
// prepares it.
bool importInstallation(const std::filesystem::path& source, Installation& destination, SaveConflict conflict,
                        std::string& error);

// What a step that finishes a stopped move brings to it.
struct StoppedMoveChoice {
    // The player's choice at this step: "source" or "destination" replaces the one the move was
    // begun with, when the step moves the same way (or moves nothing itself).
    SaveConflict conflict = SaveConflict::ask;
    // Whether the step can stop to ask the player. Where the move would ask and the step cannot
    // (a start, an uninstall, or a step moving the other way), the destination's file is kept:
    // nothing is replaced, and the source's copy stays where it was.
    bool canAsk = false;
    std::optional<SaveMode> towards;  // the save mode the step itself moves the installation to
};

// Finishes a move of the installation's saves that stopped half-way, taking the root's lock
// when there is one. True when nothing was left to finish.
bool finishSaveMove(const std::filesystem::path& root, const StoppedMoveChoice& choice, std::string& error);

// Before a normal-mode installation plays from the per-user folders: the stopped moves of other
// installations into them are finished first, so that no game plays on from saves still
// arriving. A conflict is never decided for another installation: a move that meets one, or that
// cannot be finished now (busy, a source not there), is left to its own installation's next
// step, and loses nothing by waiting.
void finishMovesIntoProfile(const std::filesystem::path& self);

// Before an installation is removed: a stopped import that copies from it is finished first, so
// that what it had not copied yet is not removed with it.
bool finishImportsFrom(const std::filesystem::path& source, std::string& error);

namespace detail {
// finishSaveMove for a caller that holds the root's lock.
bool finishHeldSaveMove(const std::filesystem::path& root, const StoppedMoveChoice& choice, std::string& error);
}  // namespace detail

}  // namespace korvo::setup
