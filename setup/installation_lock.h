#pragma once
// The guard between processes (and between operations of one process) on an installation
// root or the per-user configuration folder: an exclusive flock that never waits.
// The engine's PlayerDataLock is a separate guard that keeps two setup runs apart.

#include <filesystem>
#include <string>

namespace korvo::setup {

class InstallationLock {
public:
    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Fails at once when another lock object, in this process or another, holds the folder.
    bool acquire(const std::filesystem::path& directory, std::string& error);
    bool held() const { return fd_ != -1; }

private:
    void release();

    int fd_ = -1;
};

}  // namespace korvo::setup
