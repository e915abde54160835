// The launcher's side of a supervised run: prepare every descriptor and the argument and
// candidate lists before the fork (the supervisor may not allocate), then wait for the
// supervisor's records.

#include "engine/process_run.h"

#include "engine/argument_vector.h"
#include "engine/file_primitives.h"
#include "engine/program_candidates.h"
#include "engine/supervisor_main.h"

#include "setup/paths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvo::setup {
namespace {

// Serialises descriptor preparation and fork, so two runs never hand each other's
// descriptors to their supervisors.
std::mutex& processStartMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string failure(const char* what, int number) {
    return std::string(what) + " (error " + std::to_string(number) + ")";
}

// A close-on-exec copy at 5 or above, where the supervisor's fixed descriptors 0 to 4
// cannot collide with it; the old descriptor is closed.
int moveAboveFixed(int descriptor) {
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 5);
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    return moved;
}

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

void closeAll(std::vector<int>& descriptors) {
    for (int& descriptor : descriptors) closeDescriptor(descriptor);
    descriptors.clear();
}

// Copies of the setup locks held now, numbered above the slots 5, 6, ... that the supervisor
// moves them to, so that no move overwrites a copy not yet moved; 0 or an errno value.
int copyHeldLocks(std::vector<int>& copies) {
    int error = 0;
    withHeldSetupLocks([&](const std::vector<int>& locks) {
        for (const int lock : locks) {
            const int copy = ::fcntl(lock, F_DUPFD_CLOEXEC, static_cast<int>(5 + locks.size()));
            if (copy < 0) {
                error = errno;
                return;
            }
            copies.push_back(copy);
        }
    });
    if (error) closeAll(copies);
    return error;
}

}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                         const std::atomic<bool>* cancel) {
    ProcessResult result;

    ArgumentVector argumentVector(program, arguments);

    if (cancel && cancel->load()) {
        result.cancelled = true;
        return result;
    }

    const std::vector<std::string> candidates = programCandidates(argumentVector.texts.front());
    std::vector<const char*> candidatePointers;
    for (const std::string& candidate : candidates) candidatePointers.push_back(candidate.c_str());
    const std::string workingText = pathText(workingDirectory);
    const char* working = workingText.empty() ? nullptr : workingText.c_str();
    const std::string logText = pathText(logFile);

    int input = -1;
    int log = -1;
    int ends[2] = {-1, -1};  // [0] the launcher's, [1] the supervisor's
    std::vector<int> heldLocks;
    pid_t supervisor = -1;
    {
        std::lock_guard<std::mutex> lock(processStartMutex());
        input = ::fcntl(0, F_DUPFD_CLOEXEC, 5);
        if (input < 0 && errno != EBADF) {
            result.error = failure("cannot preserve process input", errno);
            return result;
        }
        log = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) {
            result.error = failure("cannot open the log", errno);
            closeDescriptor(input);
            return result;
        }
        log = moveAboveFixed(log);
        if (log < 0) {
            result.error = failure("cannot create process ownership channel", errno);
            closeDescriptor(input);
            return result;
        }
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            result.error = failure("cannot create process ownership channel", errno);
            closeDescriptor(input);
            closeDescriptor(log);
            return result;
        }
        ends[0] = moveAboveFixed(ends[0]);
        const int firstError = errno;
        ends[1] = moveAboveFixed(ends[1]);
        rlimit limit{};
        int prepareError = ends[0] < 0 ? firstError : ends[1] < 0 ? errno : 0;
        if (!prepareError && ::getrlimit(RLIMIT_NOFILE, &limit) != 0) prepareError = errno;
        if (!prepareError) prepareError = copyHeldLocks(heldLocks);
        if (prepareError) {
            result.error = failure("cannot prepare process ownership", prepareError);
            closeDescriptor(input);
            closeDescriptor(log);
            closeDescriptor(ends[0]);
            closeDescriptor(ends[1]);
            return result;
        }
        const int descriptorLimit =
            limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit.rlim_cur);

        supervisor = ::fork();
        if (supervisor == 0)
            supervisorMain(ends[1], log, input, heldLocks.data(), heldLocks.size(), descriptorLimit, working,
                           argumentVector.argv.data(), environ, candidatePointers.data(), candidatePointers.size());
        const int forkError = errno;
        // Out of the launcher's process group at once, as the supervisor does itself: a kill of
        // that group (a terminal's, a desktop's stop) must leave it alive to end the tree.
        if (supervisor > 0) ::setpgid(supervisor, supervisor);
        closeAll(heldLocks);
        closeDescriptor(ends[1]);
        closeDescriptor(log);
        closeDescriptor(input);
        if (supervisor < 0) {
            closeDescriptor(ends[0]);
            result.error = failure("cannot start process supervisor", forkError);
            return result;
        }
    }

    const int channel = ends[0];
    pid_t programGroup = 0;  // known once the program has started
    bool supervisorLost = false;
    for (;;) {
        if (cancel && cancel->load() && !result.cancelled) {
            result.cancelled = true;
            const SupervisorRecord request{kRecordFinished, 0, 0};
            ssize_t sent;
            do sent = ::send(channel, &request, sizeof request, MSG_NOSIGNAL);
            while (sent < 0 && errno == EINTR);
            if (sent != static_cast<ssize_t>(sizeof request))
                result.error = failure("cannot request process-tree cancellation", sent < 0 ? errno : EIO);
        }
        pollfd watch{channel, POLLIN, 0};
        const int ready = ::poll(&watch, 1, cancel ? 100 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.error = failure("cannot observe process supervisor", errno);
            break;
        }
        if (ready == 0) continue;
        SupervisorRecord record{0, 0, 0};
        ssize_t received;
        bool resetSeen = false;
        for (;;) {
            received = ::recv(channel, &record, sizeof record, 0);
            if (received >= 0 || errno == EINTR) {
                if (received >= 0) break;
                continue;
            }
            // A supervisor that exits with our cancel record unread in its queue makes the
            // kernel report a reset, ahead of its completion record that is still queued
            // here. Reading the error clears it; the record comes with the next read.
            if (errno != ECONNRESET || resetSeen) break;
            resetSeen = true;
        }
        if (received != static_cast<ssize_t>(sizeof record)) {
            result.error = "process supervisor ended without a completion record";
            supervisorLost = true;
            break;
        }
        if (record.kind == kRecordStarted) {
            result.started = true;
            programGroup = record.status;
            continue;
        }
        result.exitCode = record.status;
        if (record.error != 0) result.error = "process supervisor error " + std::to_string(record.error);
        break;
    }

    // A supervisor killed from outside left the program's tree running under init. The
    // program leads its own process group, and its children stay in it unless they leave:
    // end that group here, so what the run started does not outlive it.
    // (Group 1 is never the program's; kill(-1) would address every process.)
    if (supervisorLost && programGroup > 1) ::kill(-programGroup, SIGKILL);
    // A supervisor still running sees its channel close and kills its tree.
    ::close(channel);
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(supervisor, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0) result.error = failure("cannot reap process supervisor", errno);
    return result;
}

}  // namespace korvo::setup
