#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::base {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool readWholeFile(const std::filesystem::path& file, std::string& text, std::uintmax_t limit) {
    text.clear();
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    char piece[65536];
    for (;;) {
        // One byte past the limit is asked for, so a file that grew past it is told apart
        // from one that ends exactly there.
        const std::uintmax_t room = limit - std::min<std::uintmax_t>(limit, text.size());
        const std::size_t want = room >= sizeof piece ? sizeof piece : static_cast<std::size_t>(room) + 1;
        in.read(piece, static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        text.append(piece, static_cast<std::size_t>(got));
        if (text.size() > limit) return false;
        if (got < static_cast<std::streamsize>(want)) break;
    }
    return !in.bad();
}

namespace {

// What a path is when it is no regular file, in the words of a message.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace

int openRegularFile(const std::filesystem::path& file, std::string& why) {
    // O_NONBLOCK makes the open of a FIFO return at once; O_NOCTTY keeps a terminal from
    // becoming this process's own.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        struct stat status {};
        // A socket cannot be opened at all: name it rather than the system's "no such device".
        if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            why = "it is " + kindOf(status.st_mode) + ", not a regular file";
        else
            why = std::strerror(failure);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "it is " + kindOf(status.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readSmallRegularFile(const std::filesystem::path& file, std::string& text, std::size_t limit) {
    text.clear();
    std::string ignored;
    const int fd = openRegularFile(file, ignored);
    if (fd < 0) return false;
    text.resize(limit);
    std::size_t got = 0;
    bool good = true;
    while (got < limit) {
        const ssize_t n = ::read(fd, text.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(good ? got : 0);
    return good;
}

void OpenFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool writeFileIfChanged(const std::filesystem::path& file, const std::string& text) {
    std::string old;
    if (readWholeFile(file, old, text.size()) && old == text) return true;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

}  // namespace korvo::base
