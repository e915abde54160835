#include "setup/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvo::setup {

bool syncToDisk(const std::filesystem::path& path) {
    // Read-only is enough: fsync flushes the file's dirty pages whichever way it was opened,
    // and folders cannot be opened for writing at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace korvo::setup
