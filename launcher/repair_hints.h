#pragma once
// What the player can do when a damaged installation record or per-user index stops play or a
// setup: the reader's own text stays first, the hint follows it.

#include <filesystem>
#include <string>

namespace korvo::setup {

// The message with a hint after it when it is a refusal to read the installation's install.json
// or the per-user index; any other message unchanged.
std::string withRepairHint(const std::string& message, const std::filesystem::path& installRoot);

// The message with the console's way to choose after it when it is a save conflict waiting for
// the player's choice; any other message unchanged.
std::string withConflictChoiceHint(const std::string& message);

}  // namespace korvo::setup
