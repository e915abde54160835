/*
 * Writes text to a new file that ends up either whole on the disk or gone, under a name built not
 * to clash. A caller takes a path from uniqueFile and passes it to writeExclusive; isUniqueName
 * with the same prefix later recognises one left behind. The shared state is one atomic counter,
 * and error texts are built by failure.
 */
#include "setup/exclusive_file.h"

#include "base/file_io.h"
#include "setup/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace korvo::setup::detail {
namespace {
std::atomic<std::uint64_t> sequence{0};
}

void failure(const std::filesystem::path& path, const std::string& detail, std::string& error) {
    error = "Cannot use '" + pathText(path) + "': " + detail +
            ". Choose another folder or move the release to a writable folder.";
}

std::filesystem::path uniqueFile(const std::filesystem::path& folder, const std::string& prefix) {
    // fetch_add returns the old value, so the first name ends in 1: prefix ".tmp-" in process 812
    // gives ".tmp-812-1". The pid keeps running processes apart, the counter the threads of one.
    const std::uint64_t next = sequence.fetch_add(1) + 1;
    return folder / pathFromText(prefix + std::to_string(::getpid()) + "-" + std::to_string(next));
}

bool isNumberPair(const std::string& text) {
    const std::size_t dash = text.find('-');
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    // "812-1" passes; "812-" fails on its empty second half, "812-1-2" on the dash left in it.
    return dash != std::string::npos && digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

bool isUniqueName(const std::filesystem::path& name, const std::string& prefix) {
    const std::string text = pathText(name);
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
           isNumberPair(text.substr(prefix.size()));
}

bool writeExclusive(const std::filesystem::path& file, const std::string& text, std::string& error) {
    // Close-on-exec: a child started by another thread must never inherit this descriptor.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure(file, std::generic_category().message(errno), error);
        return false;
    }
    bool finished = false;
    if (base::writeAll(fd, text.data(), text.size())) {
        const bool synced = ::fsync(fd) == 0;
        // Closed even when fsync failed, so the descriptor is not leaked; either failure discards
        // the file.
        const bool closed = ::close(fd) == 0;
        finished = synced && closed;
    } else {
        ::close(fd);
    }
    if (!finished) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        failure(file, "cannot finish writing file", error);
        return false;
    }
    return true;
}

}  // namespace korvo::setup::detail
