#include "setup/save_copy.h"

#include "base/file_io.h"
#include "setup/install_layout.h"
#include "setup/installation_helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup::detail {
namespace {

constexpr std::size_t kBlock = 65536;

// Process-wide: together with the clock it keeps the staging and backup names of two calls
// apart even within one clock tick.
std::atomic<std::uint64_t> copyCalls{0};

// A replaced file stays beside its successor as "<name>.korvo-backup-<token>".
constexpr const char* kBackupInfix = ".korvo-backup-";

// Two decimal numbers joined by "-": the clock's ticks and the call's count.
std::string makeToken() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(ticks) + "-" + std::to_string(copyCalls.fetch_add(1) + 1);
}

bool isToken(const std::string& text) {
    const std::size_t dash = text.find('-');
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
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

}  // namespace

bool isBackupName(const fs::path& name, const std::string& original) {
    const std::string text = name.string();
    const std::string prefix = original + kBackupInfix;
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
           isToken(text.substr(prefix.size()));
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

bool copyFiles(const std::vector<Copy>& plan, SaveConflict conflict, std::string& error) {
    // Every destination is judged before the first file is written, so a refusal leaves
    // everything as it was.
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
            fail(copy.to, "Save conflict: choose current saves or destination saves", error);
            return false;
        }
    }

    const std::string token = makeToken();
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
        const bool existed = fs::exists(status);
        if (existed && !copy.generated && conflict == SaveConflict::destination) continue;
        if (existed && !fs::is_regular_file(status)) {
            fail(copy.to, "Migration destination is not a file", error);
            return false;
        }
        fs::create_directories(copy.to.parent_path(), ec);
        if (ec) {
            fail(copy.to, "Cannot create migration destination", error);
            return false;
        }
        const fs::path staging = withSuffix(copy.to, ".korvo-copy-" + token);
        if (existsNoFollow(staging)) {
            fail(staging, "Migration staging file already exists", error);
            return false;
        }
        if (!copyVerified(copy.from, staging)) {
            fail(copy.to, "Save copy verification failed", error);
            return false;
        }
        if (existed && !copy.generated) {
            const fs::path backup = withSuffix(copy.to, kBackupInfix + token);
            if (existsNoFollow(backup)) {
                fs::remove(staging, ec);
                fail(backup, "Save backup already exists", error);
                return false;
            }
            if (!copyVerified(copy.to, backup)) {
                fs::remove(staging, ec);
                fail(backup, "Cannot preserve destination save", error);
                return false;
            }
        }
        if (::rename(staging.c_str(), copy.to.c_str()) != 0) {
            // The source still holds these bytes; a stray staging copy would only confuse.
            fs::remove(staging, ec);
            fail(copy.to, "Cannot commit copied save", error);
            return false;
        }
    }
    return true;
}

}  // namespace korvo::setup::detail
