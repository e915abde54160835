#pragma once
// The internals behind process_supervisor.h, shared by its source files and the tests.

#include "engine/process_supervisor.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <system_error>

namespace korvo::setup {

// The one message on the ownership channel: 12 bytes, native byte order, one per datagram.
struct SupervisorRecord {
    std::int32_t kind;    // 0 started, 1 could not start, 2 finished (from the launcher: cancel)
    std::int32_t status;  // as ProcessResult::exitCode
    std::int32_t error;   // errno, 0 for none
};
static_assert(sizeof(SupervisorRecord) == 12);

enum : std::int32_t { kRecordStarted = 0, kRecordNotStarted = 1, kRecordFinished = 2 };

// The body of the forked supervisor. Runs on data prepared before the fork and makes only
// async-signal-safe calls. Descriptors inside it: 3 the channel, 4 the log, 1 and 2 copies
// of 4, 0 the launcher's input (or closed); the program inherits 0, 1 and 2 only.
[[noreturn]] void supervisorMain(int channel, int log, int input, int descriptorLimit,
                                 const char* workingDirectory, char* const* argv, char* const* envp,
                                 const char* const* candidates, std::size_t candidateCount);
bool sendSupervisorRecord(const SupervisorRecord& record);
void onChildSignal(int);
// SIGKILLs every child listed in the children file (and the process group of each one that
// leads its own); 0 or an errno value.
int killOwnedChildren(int childrenFd);

// Reads what a log file gained since the last call and hands complete lines on.
struct LogTail {
    const std::filesystem::path& path;
    std::error_code& sizeError;
    std::uint64_t& offset;
    std::string& pending;  // the unfinished last line, at most its last 128 KiB
    std::ifstream& stream;
    const ProcessLineCallback& onLine;
    std::atomic<bool>& cancel;

    // Reads at most 4 x 64 KiB; true when it read everything the log held.
    bool poll();
    // Reads to the end of what the log holds now, however much that is.
    void drain();
};

struct ProcessWorkerShared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

void processWorkerMain(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                       const std::atomic<bool>& cancel, ProcessResult& result, ProcessWorkerShared& shared);

}  // namespace korvo::setup
