#pragma once
// Folders and files mounted over others for the length of a test, as a player mounts a drive
// or binds a folder into an installation. Only root may mount; where it may not, the tests
// that need a mount skip.

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace korvo::test {

class BindMounts {
public:
    BindMounts() = default;
    BindMounts(const BindMounts&) = delete;
    BindMounts& operator=(const BindMounts&) = delete;
    ~BindMounts() { unmountAll(); }

    // Mounts `source` at `target` (both folders, or both files); 0, or the system's error.
    int bind(const std::filesystem::path& source, const std::filesystem::path& target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
        targets_.push_back(target);
        return 0;
    }

    // Detached, so that no mount stays behind a test, whether it passed or not, even while busy.
    void unmountAll() {
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        targets_.clear();
    }

private:
    std::vector<std::filesystem::path> targets_;
};

// Why a test cannot mount here, given what its first mount gave; empty when that is no refusal.
inline std::string mountRefusal(int error) {
    if (error != EPERM) return {};
    return ::geteuid() == 0 ? "this system does not let root mount here" : "only root may mount";
}

}  // namespace korvo::test
