#include "engine/file_primitives.h"

#include "setup/install_layout.h"
#include "setup/paths.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace korvo::setup {
namespace {
std::atomic<std::uint64_t> idCounter{0};
}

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
        bool good;
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.flush();
            out.close();
            good = !out.fail();
        }
        if (good) {
            std::filesystem::rename(temporary, file);
            return true;
        }
        error = "writing generation metadata failed";
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::filesystem::remove(temporary, ignored);
    return false;
}

std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (in) std::getline(in, line);
    return line;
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
    auto lock = std::make_unique<PlayerDataLock>();
    lock->descriptor = fd;
    return lock;
}

void unlockPlayerDataDirectory(PlayerDataLock& lock) {
    if (lock.descriptor == -1) return;
    ::flock(lock.descriptor, LOCK_UN);
    ::close(lock.descriptor);
    lock.descriptor = -1;
}

}  // namespace korvo::setup
