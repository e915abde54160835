// korvo-uninstall ROOT keep|delete LAUNCHER-PID PARENT-PID APPIMAGE LOG
// Started detached by the launcher from a staged copy in a private working folder: waits
// until the launcher (and its AppImage runtime) has ended, removes the installation, and on
// success removes its own staged copy. A failure is written to LOG only; nothing is printed.

#include "base/file_io.h"
#include "setup/paths.h"
#include "setup/uninstall.h"
#include "uninstall/process_wait.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Decimal digits only. Process ids are the kernel's int: a larger value would be cut down to
// another process's id, so it breaks the rule too.
std::optional<std::uint64_t> processId(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return {};
    const std::uint64_t value = std::stoull(text);
    if (value > static_cast<std::uint64_t>(INT_MAX)) return {};
    return value;
}

// The running program is removed only when it is the launcher's staged copy: a file in the
// working folder named by the log path, a folder the launcher made for this run alone.
void removeStagedCopy(const fs::path& program, const fs::path& log) {
    const fs::path workFolder = log.parent_path();
    if (workFolder.filename().string().rfind("korvo-uninstall-", 0) != 0 || program.filename().empty()) return;
    const fs::path staged = workFolder / program.filename();
    std::error_code ec;
    if (!fs::equivalent("/proc/self/exe", staged, ec) || ec) return;
    fs::remove(staged, ec);
    fs::remove(workFolder, ec);  // only when empty
}

// The log is normally new in the launcher's working folder. A path typed by hand may name a
// player's file: a link is not followed, and an existing file is appended to, never cut.
void writeLog(const fs::path& log, const std::string& text) {
    const korvo::base::OpenFile file(
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (file.isOpen() && ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode))
        korvo::base::writeAll(file.fd(), text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = korvo::setup::nativeArguments(argc, argv);
    if (args.size() != 7 || (args[2] != "keep" && args[2] != "delete")) return 2;
    const auto launcher = processId(args[3]);
    const auto parent = processId(args[4]);
    if (!launcher || !parent) return 2;

    std::string error;
    const bool waited =
        korvo::uninstall::waitForProcess(*launcher, {}) &&
        (args[5].empty() || korvo::uninstall::waitForProcess(*parent, korvo::setup::pathFromText(args[5])));
    if (!waited) {
        error = "Could not wait for the launcher to close. KORVO was not removed.";
    } else {
        korvo::setup::uninstallInstallation(korvo::setup::pathFromText(args[1]), args[2] == "keep", error);
    }
    const fs::path log = korvo::setup::pathFromText(args[6]);
    if (!error.empty()) {
        writeLog(log, error + '\n');
        return 1;
    }
    removeStagedCopy(korvo::setup::pathFromText(args[0]), log);
    return 0;
}
