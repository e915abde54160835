#include "setup/save_copy.h"

#include "base/file_io.h"
#include "setup/disk_sync.h"
#include "setup/durable_step.h"
#include "setup/exclusive_file.h"
#include "setup/install_layout.h"
#include "setup/installation_helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup::detail {

DurableStepHook durableStepHook = nullptr;

namespace {

constexpr std::size_t kBlock = 65536;

// Process-wide: together with the clock it keeps the staging and backup names of two calls
// apart even within one clock tick.
std::atomic<std::uint64_t> copyCalls{0};

// A replaced file stays beside its successor as "<name>.korvo-backup-<token>".
constexpr const char* kBackupInfix = ".korvo-backup-";
// A copy is written as "<name>.korvo-copy-<token>" beside its destination, then renamed.
constexpr const char* kStagingInfix = ".korvo-copy-";

constexpr const char* kConflictText = "Save conflict: choose current saves or destination saves";

// Two decimal numbers joined by "-": the clock's ticks and the call's count.
std::string makeToken() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(ticks) + "-" + std::to_string(copyCalls.fetch_add(1) + 1);
}

fs::path withSuffix(const fs::path& file, const std::string& suffix) {
    fs::path named = file;
    named += suffix;
    return named;
}

// Streams `from` into a file that this call creates (never an existing one) and puts it on
// disk with the source's permission bits.
bool copyContent(const fs::path& from, int out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && ::fchmod(out, st.st_mode & 0777) == 0;
    std::vector<char> buffer(kBlock);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = base::writeAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    return ok && ::fsync(out) == 0;
}

// A new file holding exactly the bytes of `from`. Whatever this call created is removed
// again when the copy or its verification fails, so no half copy can pass for a good one.
bool copyVerified(const fs::path& from, const fs::path& to) {
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return false;
    const bool copied = copyContent(from, out);
    const bool closed = ::close(out) == 0;
    if (copied && closed && sameBytes(from, to)) return true;
    std::error_code ignored;
    fs::remove(to, ignored);
    return false;
}

bool existsNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found ||
           (ec && ec != std::errc::no_such_file_or_directory);
}

// Renames only while the target does not exist; `reason` is EEXIST when it does.
bool renameNoReplace(const fs::path& from, const fs::path& to, int& reason) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    reason = errno;
    if (reason != EINVAL && reason != ENOSYS && reason != EOPNOTSUPP) return false;
    // A filesystem without that rename: a second name cannot replace a file either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    reason = errno;
    if (reason != EPERM && reason != EOPNOTSUPP) return false;
    // Nor links: the last resort looks first.
    if (existsNoFollow(to)) return reason = EEXIST, false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = errno;
    return false;
}

// Keeps a verified copy of `file` as "<file>.korvo-backup-<token>", itself staged first, so that
// a backup name never holds half a file. On failure `staging` is removed as well.
bool backUp(const fs::path& file, const std::string& token, const fs::path& staging, std::string& error) {
    const fs::path backup = withSuffix(file, kBackupInfix + token);
    const fs::path staged = withSuffix(backup, kStagingInfix + token);
    std::error_code ec;
    if (existsNoFollow(backup) || existsNoFollow(staged)) {
        fs::remove(staging, ec);
        fail(backup, "Save backup already exists", error);
        return false;
    }
    int reason = 0;
    if (!copyVerified(file, staged)) {
        fs::remove(staging, ec);
        fail(backup, "Cannot preserve destination save", error);
        return false;
    }
    if (!renameNoReplace(staged, backup, reason)) {
        fs::remove(staged, ec);
        fs::remove(staging, ec);
        fail(backup, reason == EEXIST ? "Save backup already exists" : "Cannot preserve destination save", error);
        return false;
    }
    // On the disk before the rename that replaces the file it keeps.
    if (!syncToDisk(backup.parent_path())) {
        fs::remove(staging, ec);
        fail(backup, "Cannot preserve destination save", error);
        return false;
    }
    durableStep("backed up");
    return true;
}

}  // namespace

bool isBackupName(const fs::path& name, const std::string& original) {
    const std::string text = name.string();
    const std::string prefix = original + kBackupInfix;
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
           isNumberPair(text.substr(prefix.size()));
}

bool isStagingName(const fs::path& name) {
    const std::string text = name.string();
    const std::size_t infix = text.rfind(kStagingInfix);
    return infix != std::string::npos && infix > 0 &&
           isNumberPair(text.substr(infix + std::string(kStagingInfix).size()));
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(a, ec)) || !fs::is_regular_file(fs::status(b, ec))) return false;
    const auto sizeA = fs::file_size(a, ec);
    if (ec) return false;
    const auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB) return false;
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    std::vector<char> blockA(kBlock);
    std::vector<char> blockB(kBlock);
    while (inA && inB) {
        inA.read(blockA.data(), kBlock);
        inB.read(blockB.data(), kBlock);
        const auto countA = inA.gcount();
        if (countA != inB.gcount() || !std::equal(blockA.begin(), blockA.begin() + countA, blockB.begin()))
            return false;
    }
    return inA.eof() && inB.eof();
}

bool collect(const fs::path& source, const fs::path& destination, std::vector<Copy>& plan, std::string& error,
             bool generated) {
    if (samePath(source, destination)) return true;
    std::error_code ec;
    const auto status = fs::symlink_status(source, ec);
    if (status.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) return true;
    if (ec || status.type() == fs::file_type::none) {
        fail(source, "Cannot inspect migration source", error);
        return false;
    }
    if (fs::is_regular_file(status)) {
        plan.push_back(Copy{source, destination, generated});
        return true;
    }
    if (fs::is_symlink(status)) {
        fail(source, "Migration refuses symbolic links", error);
        return false;
    }
    if (!fs::is_directory(status)) {
        fail(source, "Unsupported migration source", error);
        return false;
    }
    if (liesInside(destination, source)) {
        fail(destination, "Migration destination is inside its source", error);
        return false;
    }
    fs::directory_iterator it(source, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!collect(it->path(), destination / it->path().filename(), plan, error, generated)) return false;
    }
    if (ec) {
        fail(source, "Cannot enumerate migration source", error);
        return false;
    }
    return true;
}

bool collectUserFiles(const Installation& from, const Installation& to, std::vector<Copy>& plan, std::string& error) {
    std::error_code ec;
    if (!samePath(from.userData, to.userData) && fs::exists(fs::status(from.userData, ec))) {
        fs::directory_iterator it(from.userData, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path name = it->path().filename();
            if (name == kGameSettingsFileName || name == kWindowLayoutFileName) continue;
            if (!collect(it->path(), to.userData / name, plan, error)) return false;
        }
        if (ec) {
            fail(from.userData, "Cannot enumerate user data", error);
            return false;
        }
    }
    if (!collect(from.config / kGameSettingsFileName, to.config / kGameSettingsFileName, plan, error)) return false;
    return collect(from.config / kWindowLayoutFileName, to.config / kWindowLayoutFileName, plan, error);
}

bool checkConflicts(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error) {
    for (const Copy& copy : plan) {
        std::error_code ec;
        const auto status = fs::status(copy.to, ec);
        if (ec && status.type() != fs::file_type::not_found) {
            fail(copy.to, "Cannot inspect migration destination", error);
            return false;
        }
        if (!fs::exists(status) || sameBytes(copy.from, copy.to)) continue;
        if (!fs::is_regular_file(status)) {
            fail(copy.to, "Migration destination is not a file", error);
            return false;
        }
        if (!copy.generated && conflict == SaveConflict::ask) {
            fail(copy.to, kConflictText, error);
            return false;
        }
    }
    return true;
}

bool copyFiles(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error) {
    // Every destination is judged before the first file is written, so a refusal leaves
    // everything as it was.
    return checkConflicts(plan, conflict, error) && commitCopies(plan, conflict, error);
}

bool commitCopies(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error) {
    const std::string token = makeToken();
    // Every folder a commit or a new folder changed, to be put on the disk before the caller
    // goes on: a power cut must not undo a commit that a later record relies on.
    std::set<fs::path> changedFolders;
    for (const Copy& copy : plan) {
        if (sameBytes(copy.from, copy.to)) continue;
        std::error_code ec;
        const auto status = fs::status(copy.to, ec);
        // A destination that can no longer be inspected is kept: treating it as absent would
        // replace it without a backup.
        if (ec && status.type() != fs::file_type::not_found) {
            fail(copy.to, "Cannot inspect migration destination", error);
            return false;
        }
        bool existed = fs::exists(status);
        if (existed && !copy.generated && conflict == SaveConflict::destination) continue;
        // The check found nothing to ask about here: what is here now came since.
        if (existed && !copy.generated && conflict == SaveConflict::ask) {
            fail(copy.to, kConflictText, error);
            return false;
        }
        if (existed && !fs::is_regular_file(status)) {
            fail(copy.to, "Migration destination is not a file", error);
            return false;
        }
        for (fs::path folder = copy.to.parent_path(); folder.has_relative_path() && !existsNoFollow(folder);
             folder = folder.parent_path())
            changedFolders.insert(folder.parent_path());
        fs::create_directories(copy.to.parent_path(), ec);
        if (ec) {
            fail(copy.to, "Cannot create migration destination", error);
            return false;
        }
        changedFolders.insert(copy.to.parent_path());
        const fs::path staging = withSuffix(copy.to, kStagingInfix + token);
        if (existsNoFollow(staging)) {
            fail(staging, "Migration staging file already exists", error);
            return false;
        }
        if (!copyVerified(copy.from, staging)) {
            fail(copy.to, "Save copy verification failed", error);
            return false;
        }
        durableStep("staged");
        // A file that did not exist is committed only while it still does not: one that
        // appeared since is judged like any destination that differs.
        if (!existed) {
            int reason = 0;
            if (renameNoReplace(staging, copy.to, reason)) {
                durableStep("committed");
                continue;
            }
            if (reason != EEXIST) {
                fs::remove(staging, ec);
                fail(copy.to, "Cannot commit copied save", error);
                return false;
            }
            existed = true;
            if (!copy.generated && conflict != SaveConflict::source) {
                fs::remove(staging, ec);
                if (conflict == SaveConflict::destination) continue;
                fail(copy.to, kConflictText, error);
                return false;
            }
        }
        if (existed && !copy.generated && !backUp(copy.to, token, staging, error)) return false;
        if (::rename(staging.c_str(), copy.to.c_str()) != 0) {
            // The source still holds these bytes; a stray staging copy would only confuse.
            fs::remove(staging, ec);
            fail(copy.to, "Cannot commit copied save", error);
            return false;
        }
        durableStep("committed");
    }
    for (auto folder = changedFolders.rbegin(); folder != changedFolders.rend(); ++folder) {
        if (!syncToDisk(*folder)) {
            fail(*folder, "Cannot commit copied save", error);
            return false;
        }
    }
    return true;
}

void removeStagingFiles(const std::vector<Copy>& plan) {
    std::set<fs::path> folders;
    for (const Copy& copy : plan) folders.insert(copy.to.parent_path());
    for (const fs::path& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            if (isStagingName(it->path().filename()) && fs::is_regular_file(it->symlink_status(statusError)))
                stale.push_back(it->path());
        }
        for (const fs::path& file : stale) fs::remove(file, ec);
    }
}

}  // namespace korvo::setup::detail
