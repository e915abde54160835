#pragma once
// Moving a player's files between places: an installation's saves and settings to its other
// save mode, and another installation into this one. Nothing is ever deleted from a source.

#include "setup/installation.h"

#include <filesystem>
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

// Finishes a move of the installation's saves that stopped half-way, taking the root's lock
// when there is one. `choice` is the player's choice of this step: "source" or "destination"
// replaces the one the move was begun with. A step that cannot ask the player (a start, an
// uninstall) passes `canAsk` false: where the move would then ask, the destination's file is
// kept (nothing is replaced, and the source's copy stays where it was). True when nothing was
// left to finish.
bool finishSaveMove(const std::filesystem::path& root, SaveConflict choice, bool canAsk, std::string& error);

// Before a normal-mode installation plays from the per-user folders: the moves of other
// installations into them that stopped half-way are finished first, as a step that cannot ask,
// so that no game plays on from saves that are still arriving.
bool finishMovesIntoProfile(const std::filesystem::path& self, std::string& error);

namespace detail {
// finishSaveMove for a caller that holds the root's lock.
bool finishHeldSaveMove(const std::filesystem::path& root, SaveConflict choice, bool canAsk, std::string& error);
}  // namespace detail

}  // namespace korvo::setup
