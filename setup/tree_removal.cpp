#include "setup/tree_removal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup::detail {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code lastError() { return {errno, std::generic_category()}; }

// Opens a folder without following a link at `name`. The system reports such a link as "not a
// folder"; it is told apart here, since a link is refused where a file only means nothing lies
// below it.
int openFolderAt(int parentFd, const char* name, int flags, std::error_code& ec) {
    const int fd = ::openat(parentFd, name, flags);
    if (fd >= 0) return fd;
    ec = lastError();
    struct stat st {};
    if (errno == ENOTDIR && (flags & O_NOFOLLOW) && ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return -1;
}

// The folder holding the last part of `relative`, opened part by part from `folderFd` without
// following links; `holder` owns it unless it is `folderFd` itself. Only plain names are taken:
// "..", "." or a root would lead out of the folder.
bool openHolder(int folderFd, const fs::path& relative, korvo::base::OpenFile& holder, int& holderFd, std::string& name,
                std::error_code& ec) {
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == ".." || part.has_root_directory()) {
            ec = std::make_error_code(std::errc::invalid_argument);
            return false;
        }
        parts.push_back(text);
    }
    if (parts.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    holderFd = folderFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int fd = openFolderAt(holderFd, parts[i].c_str(), kFolderFlags, ec);
        if (fd < 0) return false;
        holder.reset(fd);
        holderFd = fd;
    }
    name = parts.back();
    return true;
}

bool unlinkEntry(int parentFd, const char* name, int flags, std::error_code& ec) {
    if (::unlinkat(parentFd, name, flags) == 0 || errno == ENOENT) return true;
    ec = lastError();
    return false;
}

bool removeEntry(int parentFd, const char* name, std::error_code& ec) {
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        ec = lastError();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return unlinkEntry(parentFd, name, 0, ec);
    // A folder swapped for a link since the look above is refused here, not followed.
    const int fd = openFolderAt(parentFd, name, kFolderFlags, ec);
    if (fd < 0) {
        if (ec != std::errc::no_such_file_or_directory) return false;
        ec.clear();
        return true;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ec = lastError();
        ::close(fd);
        return false;
    }
    // The names first: removing while reading leaves it open whether removed names come back.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    bool removed = errno == 0;
    if (!removed) ec = lastError();
    for (std::size_t i = 0; removed && i < names.size(); ++i) removed = removeEntry(::dirfd(dir), names[i].c_str(), ec);
    ::closedir(dir);
    return removed && unlinkEntry(parentFd, name, AT_REMOVEDIR, ec);
}

}  // namespace

bool openRemovalFolder(const fs::path& folder, korvo::base::OpenFile& opened, std::error_code& ec,
                       bool followLastLink) {
    const int fd = openFolderAt(AT_FDCWD, folder.c_str(), followLastLink ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags, ec);
    if (fd < 0) return false;
    opened.reset(fd);
    return true;
}

namespace {

// Removes the entry `relative` names through `remove` (given its holding folder and its name);
// an entry that is not there is nothing to do.
template <typename Remove>
bool removeNamedAt(int folderFd, const fs::path& relative, std::error_code& ec, Remove remove) {
    korvo::base::OpenFile holder;
    int holderFd = -1;
    std::string name;
    if (!openHolder(folderFd, relative, holder, holderFd, name, ec)) {
        if (ec != std::errc::no_such_file_or_directory) return false;
        ec.clear();
        return true;
    }
    return remove(holderFd, name.c_str());
}

}  // namespace

bool removeTreeAt(int folderFd, const fs::path& relative, std::error_code& ec) {
    return removeNamedAt(folderFd, relative, ec, [&](int holderFd, const char* name) {
        return removeEntry(holderFd, name, ec);
    });
}

bool removeFileAt(int folderFd, const fs::path& relative, std::error_code& ec) {
    return removeNamedAt(folderFd, relative, ec, [&](int holderFd, const char* name) {
        return unlinkEntry(holderFd, name, 0, ec);
    });
}

bool removeEmptyFolderAt(int folderFd, const fs::path& relative, std::error_code& ec) {
    korvo::base::OpenFile holder;
    int holderFd = -1;
    std::string name;
    if (!openHolder(folderFd, relative, holder, holderFd, name, ec)) {
        // Nothing of ours lies past a link or a file.
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::too_many_symbolic_link_levels &&
            ec != std::errc::not_a_directory)
            return false;
        ec.clear();
        return true;
    }
    struct stat st {};
    if (::fstatat(holderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        ec = lastError();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return true;
    // Removes only an empty folder, and never a link, should one be swapped in since the look.
    if (::unlinkat(holderFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ENOTDIR) return true;
    ec = lastError();
    return false;
}

}  // namespace korvo::setup::detail
