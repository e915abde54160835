#pragma once
// Bounds against hangs for calls and programs that must answer at once when a path names a
// FIFO, a device or a folder: a blocked open or an endless read would otherwise stop the whole
// test binary. The bound is generous and only catches a hang; it never measures speed.

#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::test {

inline constexpr std::chrono::seconds kHangBound{20};

// Waits for a started process (in its own process group, as start() makes it). Its exit
// status as waitpid gives it, or -1 when it was still running at the bound: then it is killed.
inline int waitWithin(pid_t pid, std::chrono::seconds bound = kHangBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) break;
        ::usleep(10000);
    }
    stop(pid);
    return -1;
}

// Runs `answer` (returning a text) in a child process and gives back that text; when the child
// has not answered within the bound, or died, a text saying so, which no expectation matches.
template <typename Answer>
std::string answerInChild(Answer answer, std::chrono::seconds bound = kHangBound) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "<no pipe>";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setpgid(0, 0);
        const std::string text = answer();
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(pipeFds[1], text.data() + sent, text.size() - sent);
            if (n <= 0) ::_exit(1);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (child > 0 && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char piece[4096];
        const ssize_t n = ::read(pipeFds[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ended = true;
        else text.append(piece, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (child < 0) return "<no child>";
    if (!ended) {
        waitWithin(child, std::chrono::seconds(0));
        return "<no answer within " + std::to_string(bound.count()) + " s>";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "<died of signal " + std::to_string(WTERMSIG(status)) + ">";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
    return text;
}

// The things a path can name instead of a regular file, each made at the path. A socket's
// file stays after its descriptor is closed, and cannot be opened.
enum class NotAFile { fifo, device, folder, socket };

inline const char* notAFileName(NotAFile kind) {
    switch (kind) {
    case NotAFile::fifo: return "a FIFO";
    case NotAFile::device: return "a link to /dev/zero";
    case NotAFile::folder: return "a folder";
    case NotAFile::socket: return "a socket";
    }
    return "";
}

// What the readers say the path is.
inline const char* notAFileReason(NotAFile kind) {
    switch (kind) {
    case NotAFile::fifo: return "it is a named pipe (FIFO), not a regular file";
    case NotAFile::device: return "it is a device, not a regular file";
    case NotAFile::folder: return "it is a folder, not a regular file";
    case NotAFile::socket: return "it is a socket, not a regular file";
    }
    return "";
}

inline bool makeNotAFile(NotAFile kind, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path.parent_path(), ec);
    switch (kind) {
    case NotAFile::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case NotAFile::device:
        std::filesystem::create_symlink("/dev/zero", path, ec);
        return !ec;
    case NotAFile::folder: return std::filesystem::create_directory(path, ec);
    case NotAFile::socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) return false;
        path.native().copy(address.sun_path, path.native().size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return bound;
    }
    }
    return false;
}

inline constexpr NotAFile kNotAFile[] = {NotAFile::fifo, NotAFile::device, NotAFile::folder, NotAFile::socket};

}  // namespace korvo::test
