#pragma once
// Where the launcher lives (also when it runs as an AppImage), which installation root it
// uses, and the wizard's choice of installation folder.

#include <filesystem>
#include <string>

namespace korvo::setup {

// The folder of the running program; empty, with the error set, when it cannot be read.
std::filesystem::path executableDirectory(std::string& error);
// The folder where the player keeps the launcher; new installations go beside it.
std::filesystem::path launcherDirectory(std::string& error);
// $HOME/Games/KORVO-Recomp when HOME is absolute, else empty.
std::filesystem::path suggestedInstallFolder();

// The installation root: the requested folder, KORVO_DATA_DIR, an installed copy beside the
// launcher, or a new location there. `fixed` tells whether the first two decided.
bool resolveInstallLocation(const std::filesystem::path& launcher, const std::filesystem::path& requested,
                            std::filesystem::path& root, bool& fixed, std::string& error);

struct InstallFolderSelection {
    std::filesystem::path base;    // a relative choice is taken against it
    std::filesystem::path folder;  // absolute and normal, no trailing separator
    bool fixed = false;            // given by the command line or KORVO_DATA_DIR
    bool prepared = false;         // frozen: prepared, or work on the folder is under way
    std::string error;             // a pending error about the choice

    // Takes the choice unless fixed or frozen; returns whether changes are allowed.
    bool choose(const std::filesystem::path& choice);
    // Proves the folder usable, then freezes the choice.
    bool prepare();
};

}  // namespace korvo::setup
