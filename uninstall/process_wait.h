#pragma once

#include <cstdint>
#include <filesystem>

namespace korvo::uninstall {

// Waits, without a time-out, until the process has ended. With an expected executable, a
// process that runs another program (or that cannot be inspected) counts as ended. False
// when the wait itself failed.
bool waitForProcess(std::uint64_t pid, const std::filesystem::path& expected);

}  // namespace korvo::uninstall
