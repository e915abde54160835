#pragma once
// Small file services of the setup engine: unique ids, file digests, whole-file
// replacement, first lines, and the lock that keeps two setups off one data folder.

#include "base/sha256.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvo::setup {

// "<microseconds since 1970>-<process-wide counter>"; the first id of a process ends in "-1".
std::string makeUniqueId();

// The one file digest, shared with the disc extraction below the engine.
using base::sha256File;

// Not setup's writeAtomicText: engine records can be rebuilt, so they skip its flush to disk.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& text, std::string& error);

std::string readFirstLine(const std::filesystem::path& file);

// Not setup's InstallationLock: this keeps setup runs apart, that guards installation actions.
struct PlayerDataLock {
    int descriptor = -1;
    ~PlayerDataLock();
};

// <folder>/setup.lock under an exclusive, non-blocking flock; null with the error set.
std::unique_ptr<PlayerDataLock> lockPlayerDataDirectory(const std::filesystem::path& folder,
                                                        std::string& error);
void unlockPlayerDataDirectory(PlayerDataLock& lock);

}  // namespace korvo::setup
