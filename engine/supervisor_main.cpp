// The supervisor process: forked from a launcher that may run other threads, so it makes
// only async-signal-safe calls on data prepared before the fork, and allocates nothing.

#include "engine/supervisor_main.h"

#include "base/file_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::setup {
namespace {

constexpr int kChannel = 3;
constexpr int kLog = 4;

// The signals a terminal sends to the launcher's process group and the usual polite stop.
// The supervisor leaves that group, but ignores them too for the moment before it has left,
// so it can kill the program's tree once the launcher is gone; the program gets the
// launcher's own dispositions back.
constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr int kTerminalSignalCount = sizeof kTerminalSignals / sizeof kTerminalSignals[0];

[[noreturn]] void failBeforeStart(int error) {
    sendSupervisorRecord(SupervisorRecord{kRecordNotStarted, 0, error});
    ::_exit(125);
}

void closeFrom(int first, int limit) {
#ifdef SYS_close_range
    // One call instead of one per possible descriptor: the soft limit can be in the millions.
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
    for (int descriptor = first; descriptor < limit; ++descriptor) ::close(descriptor);
}

void killOwnedChild(pid_t child, int& remembered) {
    if (child <= 0) return;  // 0 would address the supervisor's own process group
    if (::getpgid(child) == child && ::kill(-child, SIGKILL) != 0 && errno != ESRCH && !remembered)
        remembered = errno;
    if (::kill(child, SIGKILL) != 0 && errno != ESRCH && !remembered) remembered = errno;
}

int programStatus(bool reaped, int status) {
    if (!reaped) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// In the program's process, between the raw fork and execve.
[[noreturn]] void startProgram(int startPipe, const struct sigaction* launcherActions,
                               const sigset_t& launcherMask, const char* workingDirectory,
                               char* const* argv, char* const* envp, const char* const* candidates,
                               std::size_t candidateCount) {
    int result = 0;
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    if (::setpgid(0, 0) != 0) {
        result = errno;
    } else if (::sigaction(SIGCHLD, &byDefault, nullptr) != 0) {
        result = errno;
    } else {
        for (int i = 0; i < kTerminalSignalCount && !result; ++i)
            if (::sigaction(kTerminalSignals[i], &launcherActions[i], nullptr) != 0) result = errno;
        if (!result && ::sigprocmask(SIG_SETMASK, &launcherMask, nullptr) != 0) result = errno;
        if (!result && workingDirectory && ::chdir(workingDirectory) != 0) result = errno;
    }
    if (!result) {
        bool deniedBefore = false;
        int last = ENOENT;
        for (std::size_t i = 0; i < candidateCount; ++i) {
            ::execve(candidates[i], argv, envp);
            last = errno;
            if (last == EACCES) {
                deniedBefore = true;
                continue;
            }
            if (last != ENOENT && last != ENOTDIR) break;
        }
        result = deniedBefore && (last == ENOENT || last == ENOTDIR) ? EACCES : last;
    }
    // Only write(2) inside: safe between fork and exec.
    (void)base::writeAll(startPipe, &result, sizeof result);
    ::_exit(127);
}

}  // namespace

void onChildSignal(int) {}

bool sendSupervisorRecord(const SupervisorRecord& record) {
    ssize_t sent;
    do sent = ::send(kChannel, &record, sizeof record, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof record);
}

int killOwnedChildren(int childrenFd) {
    if (::lseek(childrenFd, 0, SEEK_SET) < 0) return errno;
    int remembered = 0;
    char buffer[4096];
    long long value = 0;
    bool inNumber = false;
    for (;;) {
        const ssize_t got = ::read(childrenFd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return remembered ? remembered : errno;
        }
        if (got == 0) break;
        // A number may run on into the next chunk.
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
                if (value > INT_MAX) return EOVERFLOW;
                inNumber = true;
            } else if (inNumber) {
                killOwnedChild(static_cast<pid_t>(value), remembered);
                value = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) killOwnedChild(static_cast<pid_t>(value), remembered);
    return remembered;
}

void supervisorMain(int channel, int log, int input, const int* heldLocks, std::size_t heldLockCount,
                    int descriptorLimit, const char* workingDirectory, char* const* argv, char* const* envp,
                    const char* const* candidates, std::size_t candidateCount) {
    // A SIGKILL to the launcher's process group cannot be ignored: only a group of its own
    // keeps the supervisor alive to end the tree when that kills the launcher. A failure is
    // reported once the channel is in place.
    const int groupError = ::setpgid(0, 0) == 0 ? 0 : errno;
    // First of all, so a Ctrl-C or a closed terminal that ends the launcher leaves the
    // supervisor alive to clean up; a failure is reported once the channel is in place.
    struct sigaction launcherActions[kTerminalSignalCount];
    int ignoreError = 0;
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int i = 0; i < kTerminalSignalCount; ++i)
            if (::sigaction(kTerminalSignals[i], &ignore, &launcherActions[i]) != 0 && !ignoreError)
                ignoreError = errno;
    }

    if (::dup2(channel, kChannel) < 0 || ::dup2(log, kLog) < 0 || ::dup2(kLog, 1) < 0 || ::dup2(kLog, 2) < 0)
        ::_exit(125);
    if (input < 0) {
        ::close(0);
    } else if (::dup2(input, 0) < 0) {
        ::_exit(125);
    }
    // The copies sit at 5 + their count or above, so no move overwrites one not yet moved.
    for (std::size_t i = 0; i < heldLockCount; ++i)
        if (::dup2(heldLocks[i], static_cast<int>(5 + i)) < 0) failBeforeStart(errno);
    closeFrom(static_cast<int>(5 + heldLockCount), descriptorLimit);
    if (groupError) failBeforeStart(groupError);
    if (ignoreError) failBeforeStart(ignoreError);

    if (::fcntl(kChannel, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(kLog, F_SETFD, FD_CLOEXEC) != 0 ||
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        failBeforeStart(errno);
    const int children = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (children < 0) failBeforeStart(errno);
    struct sigaction onChild{};
    onChild.sa_handler = onChildSignal;
    sigemptyset(&onChild.sa_mask);
    if (::sigaction(SIGCHLD, &onChild, nullptr) != 0) failBeforeStart(errno);
    sigset_t childOnly;
    sigemptyset(&childOnly);
    sigaddset(&childOnly, SIGCHLD);
    sigset_t launcherMask;
    if (::sigprocmask(SIG_BLOCK, &childOnly, &launcherMask) != 0) failBeforeStart(errno);
    // SIGCHLD stays blocked except inside ppoll, so the program's end cannot slip between a
    // waitpid and the wait for the channel.
    sigset_t waitMask = launcherMask;
    sigdelset(&waitMask, SIGCHLD);
    int startPipe[2];
    if (::pipe2(startPipe, O_CLOEXEC) != 0) failBeforeStart(errno);
    const pid_t program = static_cast<pid_t>(::syscall(SYS_fork));
    if (program < 0) failBeforeStart(errno);
    if (program == 0) {
        ::close(startPipe[0]);
        startProgram(startPipe[1], launcherActions, launcherMask, workingDirectory, argv, envp, candidates,
                     candidateCount);
    }

    // Only the program's tree keeps the setup locks: the supervisor may outlive that tree for a
    // moment while it reports, and a setup started again at once must find the folder free.
    for (std::size_t i = 0; i < heldLockCount; ++i) ::close(static_cast<int>(5 + i));
    // The start pipe closes on a successful execve; bytes in it carry the reason it failed.
    ::close(startPipe[1]);
    int kind = kRecordFinished;
    int error = 0;
    int startFailure = 0;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(startPipe[0], reinterpret_cast<char*>(&startFailure) + got, sizeof startFailure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            kind = kRecordNotStarted;
            error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof startFailure) break;
    }
    ::close(startPipe[0]);
    bool reaped = false;
    int status = 0;
    if (kind == kRecordFinished && got > 0) {
        kind = kRecordNotStarted;
        error = startFailure;
        // It only exits after writing the reason: wait for that, so the status is its 127
        // and not the SIGKILL of the cleanup below.
        pid_t done;
        do done = ::waitpid(program, &status, 0);
        while (done < 0 && errno == EINTR);
        reaped = done == program;
    }
    if (kind == kRecordFinished && sendSupervisorRecord(SupervisorRecord{kRecordStarted, program, 0})) {
        for (;;) {
            const pid_t done = ::waitpid(program, &status, WNOHANG);
            if (done == program) {
                reaped = true;
                break;
            }
            if (done < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            // Wakes on a cancel record, on the launcher's end closing (the launcher is gone),
            // or on SIGCHLD.
            pollfd watch{kChannel, POLLIN, 0};
            const int ready = ::ppoll(&watch, 1, nullptr, &waitMask);
            if (ready < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (ready > 0) break;
        }
    }

    // Also after a normal end: whatever the program left behind goes before the report.
    for (;;) {
        const int killError = killOwnedChildren(children);
        if (killError) {
            if (!error) error = killError;
            break;
        }
        int childStatus = 0;
        const pid_t done = ::waitpid(-1, &childStatus, 0);
        if (done < 0) {
            if (errno == EINTR) continue;
            if (errno != ECHILD && !error) error = errno;
            break;
        }
        if (done == program) {
            reaped = true;
            status = childStatus;
        }
    }

    sendSupervisorRecord(SupervisorRecord{kind, programStatus(reaped, status), error});
    ::_exit(0);
}

}  // namespace korvo::setup
