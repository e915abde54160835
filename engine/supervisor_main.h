#pragma once
// The supervisor process that runProcess forks, and the one message it exchanges with the
// launcher.

#include <cstddef>
#include <cstdint>

namespace korvo::setup {

// The one message on the ownership channel: 12 bytes, native byte order, one per datagram.
struct SupervisorRecord {
    std::int32_t kind;  // 0 started, 1 could not start, 2 finished (from the launcher: cancel)
    // Started: the program's process id, which is also its process group's, so a launcher
    // whose supervisor was killed can still end the tree. Otherwise as ProcessResult::exitCode.
    std::int32_t status;
    std::int32_t error;  // errno, 0 for none
};
static_assert(sizeof(SupervisorRecord) == 12);

enum : std::int32_t { kRecordStarted = 0, kRecordNotStarted = 1, kRecordFinished = 2 };

// The body of the forked supervisor. Runs on data prepared before the fork and makes only
// async-signal-safe calls. It leaves the launcher's process group. Descriptors inside it: 3
// the channel, 4 the log, 1 and 2 copies of 4, 0 the launcher's input (or closed), and from 5
// on the held setup locks (numbered 5 + their count or above when given); the program
// inherits 0, 1, 2 and the locks.
[[noreturn]] void supervisorMain(int channel, int log, int input, const int* heldLocks, std::size_t heldLockCount,
                                 int descriptorLimit, const char* workingDirectory, char* const* argv,
                                 char* const* envp, const char* const* candidates, std::size_t candidateCount);
bool sendSupervisorRecord(const SupervisorRecord& record);
void onChildSignal(int);
// SIGKILLs every child listed in the children file (and the process group of each one that
// leads its own); 0 or an errno value.
int killOwnedChildren(int childrenFd);

}  // namespace korvo::setup
