#pragma once
// The desktop's own file pickers behind the wizard's browse buttons: zenity, else kdialog.
// The picker is started directly with its arguments (no shell), so a title or a path may
// hold any character. Without either program browsing gives nothing and the player types
// or drops the path instead. A picker blocks the caller until the player closes it.

#include <filesystem>
#include <string>

namespace korvo::setup {

// "zenity", "kdialog" or empty: the first of the two that PATH holds as an executable file.
std::string findDialogTool();
// Whether a picker exists; looked up once per process.
bool hasDialogTool();

// The chosen file or folder; empty when the player cancelled or no picker could be started.
std::filesystem::path chooseDiscImageDialog(const std::string& title);
std::filesystem::path chooseFolderDialog(const std::string& title);

}  // namespace korvo::setup
