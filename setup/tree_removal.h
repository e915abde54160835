#pragma once
// Removals made relative to an opened folder. Every folder below it is opened without following
// a symbolic link, so a removal never reaches outside that folder, whatever is swapped in under
// it between a check and the removal. A link met as the entry to remove is removed itself,
// never followed; a link met on the way to that entry is an error. Another filesystem mounted
// below the folder (a drive, a bind mount) is never entered nor removed: it is not the folder's
// to remove, and it stays with everything on it.

#include "base/file_io.h"

#include <filesystem>
#include <system_error>

namespace korvo::setup::detail {

// Opens a folder for removals below it; a link as its last part is refused unless
// `followLastLink` (the parts before it are always followed).
bool openRemovalFolder(const std::filesystem::path& folder, korvo::base::OpenFile& opened, std::error_code& ec,
                       bool followLastLink = false);

// Removes the entry at `relative` below the folder with everything under it. A missing entry
// is no error. A mount point met on the way or below stays, the rest goes, and `mountPoint`
// names the first one left (relative to the folder); it is empty when none was.
bool removeTreeAt(int folderFd, const std::filesystem::path& relative, std::filesystem::path& mountPoint,
                  std::error_code& ec);

// Removes the entry at `relative` when it is a file or a link; a folder there is an error. A
// missing entry is no error; a mount point on the way or at the entry stays, named in
// `mountPoint` as by removeTreeAt.
bool removeFileAt(int folderFd, const std::filesystem::path& relative, std::filesystem::path& mountPoint,
                  std::error_code& ec);

// Removes the entry at `relative` only when, looked at without following a link, it is a real
// folder and empty, and, when `openedFd` is given, still the very folder opened there. A file,
// a link, a mount point, a folder that holds anything, another folder in the opened one's place
// or a missing entry stays, and is no error; neither is a link, file or mount point on the way.
bool removeEmptyFolderAt(int folderFd, const std::filesystem::path& relative, std::error_code& ec, int openedFd = -1);

}  // namespace korvo::setup::detail
