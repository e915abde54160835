/*
 * Blocks until a process ends by polling a pidfd, which also works for processes that are not the
 * caller's children.
 */
#include "uninstall/process_wait.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace fs = std::filesystem;

namespace korvo::uninstall {

bool waitForProcess(std::uint64_t pid, const fs::path& expected) {
    if (pid == 0) return true;
    if (!expected.empty()) {
        std::error_code ec;
        // Follows the /proc link and compares file identity, so different spellings of one path
        // still match.
        const bool same = fs::equivalent(expected, fs::path("/proc") / std::to_string(pid) / "exe", ec);
        if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied;
        if (!same) return true;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // ESRCH means the process is already gone, which counts as success.
    if (fd < 0) return errno == ESRCH;
    pollfd watch{fd, POLLIN, 0};
    int ready = 0;
    do {
        // The pidfd turns readable at process exit; an interrupting signal only restarts the wait.
        ready = ::poll(&watch, 1, -1);
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready == 1 && (watch.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace korvo::uninstall
