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

// Takes the root's lock and then <root>/setup.lock, which a setup run holds and hands to its
// programs while it writes the folder; a setup of an older release holds that one alone. A
// missing setup.lock is held by nobody and leaves `setupLock` closed. Never waits; false with
// the busy text. Both last until `lock` and `setupLock` let go.
bool lockWholeInstallation(const std::filesystem::path& root, InstallationLock& lock, base::OpenFile& setupLock,
                           std::string& error);

}  // namespace korvo::setup
