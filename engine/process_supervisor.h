#pragma once
// Supervised child processes. Every program the launcher runs and waits for goes through
// runProcess or runProcessWithLog: a supervisor process of its own owns the program's whole
// process tree and kills what is left of it when the program ends, when the caller cancels,
// or when the launcher goes away. The program's standard output and error are appended to
// the log file; nothing reaches the launcher's own streams.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo::setup {

// Look at started first, then exitCode, then error: a started program can still carry an
// error when supervising it failed afterwards.
struct ProcessResult {
    bool started = false;
    int exitCode = -1;  // 128 + signal number when a signal ended it; -1 when never reaped
    bool cancelled = false;
    std::string error;
};

// program: a path, or a bare name looked up on PATH ("/bin:/usr/bin" when unset).
// arguments: without the program itself. workingDirectory: empty keeps the launcher's.
// logFile: created when missing, always appended to; its folder must exist.
// cancel: only read; may be null (then the call waits without polling).
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                         const std::atomic<bool>* cancel);

// Called on the calling thread with each complete line (without "\n" and one trailing "\r")
// that the log gains during the run; false asks for cancellation.
using ProcessLineCallback = std::function<bool(const std::string&)>;

// runProcess on a worker thread while the calling thread reads the growing log every
// 100 ms. Text the log held before the call is not delivered. Returns once the run has
// ended and the log has been read to its end; a final line without "\n" is delivered last.
// An exception from onLine cancels the run, waits for it and propagates.
ProcessResult runProcessWithLog(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                                const ProcessLineCallback& onLine, const std::atomic<bool>* cancel);

// The one start that is neither supervised nor waited for: the program runs in a session of
// its own and outlives the launcher. With a log path, standard output and error go to that
// file (truncated first); without, they stay the launcher's.
bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory, std::string& error,
                          const std::filesystem::path& logFile);

}  // namespace korvo::setup
