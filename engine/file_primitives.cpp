#include "engine/file_primitives.h"

#include "base/file_io.h"

#include "setup/install_layout.h"
#include "setup/installation_lock.h"
#include "setup/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace korvo::setup {
namespace {
std::atomic<std::uint64_t> idCounter{0};

// The setup locks this process holds, for the supervised programs to inherit.
struct HeldLocks {
    std::mutex mutex;
    std::vector<int> descriptors;
};

HeldLocks& heldLocks() {
    static HeldLocks held;
    return held;
}

std::unique_ptr<PlayerDataLock> holdLock(int fd) {
    auto lock = std::make_unique<PlayerDataLock>();
    lock->descriptor = fd;
    HeldLocks& held = heldLocks();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.descriptors.push_back(fd);
    return lock;
}
}  // namespace

std::string makeUniqueId() {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return std::to_string(static_cast<std::int64_t>(now)) + "-" + std::to_string(idCounter.fetch_add(1) + 1);
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& text, std::string& error) {
    const auto temporary = file.parent_path() / pathFromText(pathText(file.filename()) + ".tmp-" + makeUniqueId());
    std::error_code ignored;
    try {
        if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path());
        int cause = 0;  // the errno of the first step that failed, read before anything else runs
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            const auto note = [&] {
                if (!cause && out.fail()) cause = errno ? errno : EIO;
            };
            note();
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            note();
            out.flush();
            note();
            out.close();
            note();
        }
        if (!cause) {
            std::filesystem::rename(temporary, file);
            return true;
        }
        error = "writing generation metadata failed" + writeFailureReason(cause);
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::filesystem::remove(temporary, ignored);
    return false;
}

std::string readFirstLine(const std::filesystem::path& file, std::size_t limit) {
    // A start-up reads these records before anything is shown.
    std::string text;
    if (!korvo::base::readSmallRegularFile(file, text, limit)) return {};
    const std::size_t end = text.find('\n');
    if (end == std::string::npos && text.size() == limit) return {};
    return text.substr(0, end);
}

std::string diskFullHint(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO ? " (disk full?)" : "";
}

std::string writeFailureReason(int error) {
    if (error == 0) return {};
    const std::string hint = diskFullHint(error);
    return hint.empty() ? " (" + std::generic_category().message(error) + ")" : hint;
}

PlayerDataLock::~PlayerDataLock() { unlockPlayerDataDirectory(*this); }

std::unique_ptr<PlayerDataLock> lockPlayerDataDirectory(const std::filesystem::path& folder, std::string& error) {
    if (folder.empty()) {
        error = "player data directory is empty";
        return nullptr;
    }
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    const auto file = folder / kSetupLockFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot lock player data directory";
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = "another setup is using this data directory";
        return nullptr;
    }
    return holdLock(fd);
}

std::unique_ptr<PlayerDataLock> lockInstallationFolder(const std::filesystem::path& folder, std::string& error) {
    InstallationLock lock;
    if (!lock.acquire(folder, error)) return nullptr;
    const int fd = lock.detach();
    // An uninstall removes the folder under this lock and then lets it go: a lock taken on the
    // removed folder guards nothing, and a folder made again under the name is not it.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) != 0 || ::stat(folder.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
        locked.st_ino != named.st_ino) {
        ::close(fd);
        installationBusy(folder, error);
        return nullptr;
    }
    return holdLock(fd);
}

void unlockPlayerDataDirectory(PlayerDataLock& lock) {
    if (lock.descriptor == -1) return;
    HeldLocks& held = heldLocks();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.descriptors.erase(std::remove(held.descriptors.begin(), held.descriptors.end(), lock.descriptor),
                           held.descriptors.end());
    // Closing alone: an explicit unlock would release the lock for the processes of the run
    // that still hold the open file too, and a run whose supervisor was killed may leave some.
    ::close(lock.descriptor);
    lock.descriptor = -1;
}

void withHeldSetupLocks(const std::function<void(const std::vector<int>&)>& use) {
    HeldLocks& held = heldLocks();
    std::lock_guard<std::mutex> guard(held.mutex);
    use(held.descriptors);
}

}  // namespace korvo::setup
