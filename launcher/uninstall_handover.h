#pragma once
// Handing an installation over to the uninstall helper: the launcher cannot remove the
// installation it runs from or holds, so it stages korvo-uninstall outside it and starts that
// copy detached; the helper waits for the launcher to end and then removes the installation.

#include "launcher/wizard_state.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// True when the helper was started. Every refusal the helper itself would make about the
// root's paths and locks is made here first, while the player can still be told.
bool startUninstall(const WizardState& state, const std::filesystem::path& root, bool keepSaves,
                    std::filesystem::path& logPath, std::string& error);

}  // namespace korvo::setup
