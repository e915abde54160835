#pragma once
// Small file services of the setup engine: unique ids, file digests, whole-file
// replacement, first lines, and the lock that keeps two setups off one data folder.

#include "base/sha256.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::setup {

// "<microseconds since 1970>-<process-wide counter>"; the first id of a process ends in "-1".
std::string makeUniqueId();

// The one file digest, shared with the disc extraction below the engine.
using base::sha256File;

// Not setup's writeAtomicText: engine records can be rebuilt, so they skip its flush to disk.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& text, std::string& error);

// The first line of a small record, read only from a regular file (never blocking on a FIFO
// or reading a device without end); empty when the file cannot be read that way or its first
// line does not end within `limit` bytes.
std::string readFirstLine(const std::filesystem::path& file, std::size_t limit = 64 * 1024);

// What follows a failed write's text when its errno may mean a full disk (no space, quota or
// file size left, or an I/O error, which is how the standard library's file copy reports a
// copy cut short): " (disk full?)"; else nothing.
std::string diskFullHint(int error);
// What follows a write failure's text: the disk-full hint when it applies, else the system's
// reason in parentheses; nothing when the errno is 0.
std::string writeFailureReason(int error);

// A lock a setup run holds: setup.lock, which keeps setup runs apart, or the data folder's
// installation lock, which keeps the game, the managers and the uninstall off a folder the run
// writes. Both are handed to the run's programs and released by closing alone.
struct PlayerDataLock {
    int descriptor = -1;
    ~PlayerDataLock();
};

// <folder>/setup.lock under an exclusive, non-blocking flock; null with the error set.
std::unique_ptr<PlayerDataLock> lockPlayerDataDirectory(const std::filesystem::path& folder,
                                                        std::string& error);
// The folder's own installation lock (setup's InstallationLock), taken without waiting and held
// as a setup lock. Null with the lock's text, and also, with its busy text, when the path no
// longer names the folder that was locked: one removed, or removed and made again, meanwhile.
std::unique_ptr<PlayerDataLock> lockInstallationFolder(const std::filesystem::path& folder, std::string& error);
void unlockPlayerDataDirectory(PlayerDataLock& lock);

// Calls `use` with the descriptors of every setup lock this process holds, none of which can be
// released meanwhile. A flock belongs to the open file, so every supervised program started
// during a run is handed a copy (process_run.cpp): a process of the run that outlives its
// supervisor keeps the data folder locked, and no second setup can work beside it.
void withHeldSetupLocks(const std::function<void(const std::vector<int>&)>& use);

}  // namespace korvo::setup
