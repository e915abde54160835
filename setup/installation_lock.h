#pragma once
// The guard between processes (and between operations of one process) on an installation
// root or the per-user configuration folder: an exclusive flock that never waits.
// The engine's PlayerDataLock is a separate guard that keeps two setup runs apart.

#include "base/file_io.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// The refusal of a folder that another action holds (the running game, a manager, an uninstall
// or a setup): the one text the player reads for each of them, naming the folder.
void installationBusy(const std::filesystem::path& directory, std::string& error);

class InstallationLock {
public:
    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Fails at once when another lock object, in this process or another, holds the folder.
    bool acquire(const std::filesystem::path& directory, std::string& error);
    bool held() const { return fd_ != -1; }
    // Hands the held descriptor to the caller without releasing the lock, which then lasts
    // until the caller closes it (and every copy of it); -1 when nothing is held.
    int detach();

private:
    void release();

    int fd_ = -1;
};

// Takes <root>/setup.lock unless a setup run holds it: a run holds it, and hands it to its
// programs, while it writes the folder. A missing lock file is held by nobody and leaves `held`
// closed. Never waits; the lock lasts until `held` is closed.
bool lockSetupFile(const std::filesystem::path& root, base::OpenFile& held, std::string& error);

}  // namespace korvo::setup
