#include "setup/tree_removal.h"

#include <cerrno>
#include <cstdint>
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

// Which entry it is and where it lies, looked at without following a link.
struct Place {
    unsigned mode = 0;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    std::uint64_t inode = 0;
    std::uint64_t mount = 0;
    bool mountKnown = false;
};

// The entry `name` of the folder, or the folder itself for an empty name.
bool placeOf(int folderFd, const char* name, Place& place, std::error_code& ec) {
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folderFd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) {
        ec = lastError();
        return false;
    }
    place.mode = sx.stx_mode;
    place.deviceMajor = sx.stx_dev_major;
    place.deviceMinor = sx.stx_dev_minor;
    place.inode = sx.stx_ino;
    place.mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    return true;
}

// The same file or folder, whatever name it has now.
bool sameEntry(const Place& a, const Place& b) {
    return a.deviceMajor == b.deviceMajor && a.deviceMinor == b.deviceMinor && a.inode == b.inode;
}

// Another filesystem is mounted at the entry of the folder. The mount tells it where the
// system names it: a bind mount of the same filesystem keeps the folder's device, and a file of
// a layered filesystem may report a device of its own while on the folder's mount. Only without
// it does the device decide.
bool mountedAt(const Place& folder, const Place& entry) {
    if (folder.mountKnown && entry.mountKnown) return entry.mount != folder.mount;
    return entry.deviceMajor != folder.deviceMajor || entry.deviceMinor != folder.deviceMinor;
}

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

// The folder that holds the entry a removal names, and the entry's name in it.
struct Holder {
    korvo::base::OpenFile owned;  // unless it is the opened folder itself
    int fd = -1;
    Place place;
    fs::path path;  // relative to the opened folder
    std::string name;
};

// Opens the holder part by part from `folderFd` without following links. Only plain names are
// taken: "..", "." or a root would lead out of the folder. A folder on the way that another
// filesystem is mounted at is not entered: `mountPoint` names it and `ec` is a cross-device error.
bool openHolder(int folderFd, const fs::path& relative, Holder& holder, fs::path& mountPoint, std::error_code& ec) {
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
    holder.fd = folderFd;
    if (!placeOf(folderFd, "", holder.place, ec)) return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        korvo::base::OpenFile next(openFolderAt(holder.fd, parts[i].c_str(), kFolderFlags, ec));
        if (!next.isOpen()) return false;
        Place place;
        if (!placeOf(next.fd(), "", place, ec)) return false;
        holder.path /= parts[i];
        if (mountedAt(holder.place, place)) {
            mountPoint = holder.path;
            ec = std::make_error_code(std::errc::cross_device_link);
            return false;
        }
        holder.fd = next.fd();
        holder.owned = std::move(next);
        holder.place = place;
    }
    holder.name = parts.back();
    return true;
}

// Nothing to remove past a missing folder, nor past a mount point (named by openHolder).
bool passedOver(std::error_code& ec) {
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::cross_device_link) return false;
    ec.clear();
    return true;
}

bool unlinkEntry(int parentFd, const char* name, int flags, std::error_code& ec) {
    if (::unlinkat(parentFd, name, flags) == 0 || errno == ENOENT) return true;
    ec = lastError();
    return false;
}

// Removes the entry `name` of the folder with everything below it, except what another
// filesystem is mounted at: `kept` tells that something stayed, so the folders around it stay
// too, and `mountPoint` names the first mount point (by `path`, the entry's own).
bool removeEntry(int parentFd, const Place& parent, const std::string& name, const fs::path& path, fs::path& mountPoint,
                 bool& kept, std::error_code& ec) {
    const auto leave = [&] {
        if (mountPoint.empty()) mountPoint = path;
        kept = true;
        return true;
    };
    Place entry;
    if (!placeOf(parentFd, name.c_str(), entry, ec)) {
        if (ec != std::errc::no_such_file_or_directory) return false;
        ec.clear();
        return true;
    }
    if (mountedAt(parent, entry)) return leave();
    if (!S_ISDIR(entry.mode)) return unlinkEntry(parentFd, name.c_str(), 0, ec);
    // A folder swapped for a link since the look above is refused here, not followed.
    const int fd = openFolderAt(parentFd, name.c_str(), kFolderFlags, ec);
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
    // What was opened is looked at again: a mount made since the look above is not entered.
    Place opened;
    if (!placeOf(fd, "", opened, ec) || mountedAt(parent, opened)) {
        ::closedir(dir);
        return ec ? false : leave();
    }
    // The names first: removing while reading leaves it open whether removed names come back.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(dir);
        if (found == nullptr) break;
        const std::string foundName = found->d_name;
        if (foundName != "." && foundName != "..") names.push_back(foundName);
    }
    bool removed = errno == 0;
    if (!removed) ec = lastError();
    bool keptBelow = false;
    for (std::size_t i = 0; removed && i < names.size(); ++i)
        removed = removeEntry(::dirfd(dir), opened, names[i], path / names[i], mountPoint, keptBelow, ec);
    ::closedir(dir);
    if (!removed) return false;
    if (keptBelow) {
        kept = true;
        return true;
    }
    return unlinkEntry(parentFd, name.c_str(), AT_REMOVEDIR, ec);
}

}  // namespace

bool openRemovalFolder(const fs::path& folder, korvo::base::OpenFile& opened, std::error_code& ec,
                       bool followLastLink) {
    const int fd = openFolderAt(AT_FDCWD, folder.c_str(), followLastLink ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags, ec);
    if (fd < 0) return false;
    opened.reset(fd);
    return true;
}

bool removeTreeAt(int folderFd, const fs::path& relative, fs::path& mountPoint, std::error_code& ec) {
    mountPoint.clear();
    Holder holder;
    if (!openHolder(folderFd, relative, holder, mountPoint, ec)) return passedOver(ec);
    bool kept = false;
    return removeEntry(holder.fd, holder.place, holder.name, holder.path / holder.name, mountPoint, kept, ec);
}

bool removeFileAt(int folderFd, const fs::path& relative, fs::path& mountPoint, std::error_code& ec) {
    mountPoint.clear();
    Holder holder;
    if (!openHolder(folderFd, relative, holder, mountPoint, ec)) return passedOver(ec);
    Place entry;
    if (!placeOf(holder.fd, holder.name.c_str(), entry, ec)) return passedOver(ec);
    if (mountedAt(holder.place, entry)) {
        mountPoint = holder.path / holder.name;
        return true;
    }
    return unlinkEntry(holder.fd, holder.name.c_str(), 0, ec);
}

bool removeEmptyFolderAt(int folderFd, const fs::path& relative, std::error_code& ec, int openedFd) {
    Holder holder;
    fs::path mountPoint;
    if (!openHolder(folderFd, relative, holder, mountPoint, ec)) {
        // Nothing of ours lies past a link, a file or a mount point.
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::too_many_symbolic_link_levels &&
            ec != std::errc::not_a_directory && ec != std::errc::cross_device_link)
            return false;
        ec.clear();
        return true;
    }
    Place entry;
    if (!placeOf(holder.fd, holder.name.c_str(), entry, ec)) return passedOver(ec);
    if (!S_ISDIR(entry.mode) || mountedAt(holder.place, entry)) return true;
    if (openedFd >= 0) {
        Place opened;
        if (!placeOf(openedFd, "", opened, ec)) return false;
        if (!sameEntry(opened, entry)) return true;
    }
    // Removes only an empty folder, and never a link, should one be swapped in since the look;
    // a mount made since then is busy and stays.
    if (::unlinkat(holder.fd, holder.name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ENOTDIR || errno == EBUSY) return true;
    ec = lastError();
    return false;
}

}  // namespace korvo::setup::detail
