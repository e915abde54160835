#pragma once
// The journal of a move of saves: written in the installation's root before the move copies
// anything and removed once it has settled, so that a move stopped half-way (a failure, a
// kill, a power cut) is finished by the next step that takes the installation.

#include "setup/installation.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

inline constexpr const char* kMoveJournalFileName = "save-move.json";
// The refusal of a journal whose members cannot be read, followed by ": " and the file.
inline constexpr const char* kMoveJournalRefusal = "Unreadable record of an unfinished save move";

struct MoveJournal {
    SaveMode mode = SaveMode::normal;           // the save mode the installation moves to
    SaveConflict conflict = SaveConflict::ask;  // the player's choice for that move
    std::filesystem::path importFrom;           // the installation imported; empty for a switch
};

inline std::filesystem::path moveJournalFile(const std::filesystem::path& root) { return root / kMoveJournalFileName; }

// `present` says whether the root holds a journal; one that cannot be read fails.
bool readMoveJournal(const std::filesystem::path& root, MoveJournal& journal, bool& present, std::string& error);
bool writeMoveJournal(const std::filesystem::path& root, const MoveJournal& journal, std::string& error);
bool removeMoveJournal(const std::filesystem::path& root, std::string& error);

// The save mode a move under way in the root is finished into, which the next step that takes
// the installation makes its mode; false when no move is under way (or its journal is unreadable).
bool movingToSaveMode(const std::filesystem::path& root, SaveMode& mode);

}  // namespace korvo::setup
