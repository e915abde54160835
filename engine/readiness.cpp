#include "engine/readiness.h"

#include "base/sha256.h"
#include "engine/file_primitives.h"
#include "engine/generation_cache.h"
#include "engine/release_identity.h"
#include "setup/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <sys/stat.h>
#include <system_error>

namespace korvo::setup {

namespace fs = std::filesystem;

namespace {

// Taken from stat rather than the library's file clock, whose epoch is its own: the stamp must
// count from 1970 wherever it is computed. Wraps instead of overflowing far outside 1678-2262.
std::int64_t unixNanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
                                     static_cast<std::uint64_t>(time.tv_nsec));
}

// Each readiness file is one short line: a FIFO, a device or a folder in a readiness file's
// place is no finished build, and neither is a longer first line.
constexpr std::size_t kMostReadinessBytes = 4096;

std::string readinessLine(const fs::path& file) { return readFirstLine(file, kMostReadinessBytes); }

}  // namespace

void stampEntry(std::vector<std::string>& entries, const std::string& name, const fs::directory_entry& entry) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) != 0) {
        const int failure = errno;
        throw fs::filesystem_error("cannot read the metadata of", entry.path(),
                                   std::error_code(failure, std::system_category()));
    }
    std::string text = name;
    text += '\n';
    text += S_ISREG(status.st_mode) ? std::to_string(status.st_size) : std::string("-");
    text += ' ';
    text += std::to_string(unixNanoseconds(status.st_mtim));
    entries.push_back(std::move(text));
}

std::string readyStamp(const fs::path& root, std::string& error) {
    base::Sha256 digest;
    if (!digest.ok()) {
        error = "SHA-256 initialization failed";
        return {};
    }
    try {
        std::vector<std::string> entries;
        stampEntry(entries, "BUILD_ID", fs::directory_entry(root / "BUILD_ID"));
        for (const char* tree : kReleaseTrees) {
            const fs::path base = root / tree;
            const std::string prefix = std::string(tree) + "/";
            for (const auto& entry : fs::recursive_directory_iterator(base))
                stampEntry(entries, prefix + relativePathText(entry.path(), base), entry);
        }
        // The listing order of the file system must not matter.
        std::sort(entries.begin(), entries.end());
        for (const auto& text : entries) feedField(digest, text);
        return digest.finishHex();
    } catch (const std::exception& e) {
        error = e.what();
        return {};
    }
}

bool writeReadyStampValue(const fs::path& buildFolder, const std::string& stamp, std::string& error) {
    return writeFileAtomically(buildFolder / "ready.stamp", stamp + "\n", error);
}

bool writeReadyStamp(const fs::path& root, const fs::path& buildFolder, std::string& error) {
    const std::string stamp = readyStamp(root, error);
    if (stamp.empty()) return false;
    return writeReadyStampValue(buildFolder, stamp, error);
}

bool isBuildReady(const fs::path& root, const fs::path& buildFolder, const std::string& releaseId, std::string& error,
                  bool mayRefreshStamp) {
    if (readinessLine(buildFolder / "built-from.txt") != releaseId) return false;
    if (releaseId.empty()) return false;  // a development tree is never ready
    const std::string record = readinessLine(buildFolder / "ready.record");
    if (!isDigestText(record)) return false;

    // Taken before the identity, so a change while the identity is computed leaves this
    // stamp behind the release instead of blessing the change.
    std::string stampError;
    const std::string stamp = readyStamp(root, stampError);
    if (!stamp.empty() && stamp == readinessLine(buildFolder / "ready.stamp")) return true;

    std::string identityError;
    const std::string identity = completedReleaseIdentity(root, identityError);
    if (!identity.empty() && identity == record) {
        std::string ignored;
        if (mayRefreshStamp && !stamp.empty()) writeReadyStampValue(buildFolder, stamp, ignored);
        return true;
    }
    if (identity.empty())
        error = identityError;
    else if (stamp.empty())
        error = stampError;
    return false;
}

}  // namespace korvo::setup
