#include "setup/installation_lock.h"

#include "setup/install_layout.h"
#include "setup/installation_helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvo::setup {

void installationBusy(const std::filesystem::path& directory, std::string& error) {
    detail::fail(directory, "Another installation action is active; close the game or manager", error);
}

InstallationLock::~InstallationLock() { release(); }

void InstallationLock::release() {
    if (fd_ == -1) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool InstallationLock::acquire(const std::filesystem::path& directory, std::string& error) {
    // A second acquire on one object must not leak the first descriptor: its lock would then
    // last as long as the process.
    release();
    // Close-on-exec: the game and other children must not keep the folder locked after we end.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        detail::fail(directory, "Cannot lock installation directory", error);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        installationBusy(directory, error);
        return false;
    }
    fd_ = fd;
    return true;
}

int InstallationLock::detach() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool lockWholeInstallation(const std::filesystem::path& root, InstallationLock& lock, base::OpenFile& setupLock,
                           std::string& error) {
    if (!lock.acquire(root, error)) return false;
    setupLock.reset(::open((root / kSetupLockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!setupLock.isOpen() || ::flock(setupLock.fd(), LOCK_EX | LOCK_NB) == 0) return true;
    installationBusy(root, error);
    return false;
}

}  // namespace korvo::setup
