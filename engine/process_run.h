#pragma once
// Supervised child processes. Every program the launcher runs and waits for goes through
// runProcess (or runProcessWithLog, process_with_log.h): a supervisor process of its own owns
// the program's whole process tree and kills what is left of it when the program ends, when
// the caller cancels, or when the launcher goes away (the supervisor leads a process group of
// its own, so a kill of the launcher's group leaves it to do that). The program's standard
// output and error are appended to the log file; nothing reaches the launcher's own streams.
// Every process of the tree also holds the setup locks this process holds (file_primitives.h),
// so one that outlives a killed supervisor keeps its data folder locked until it ends.

#include <atomic>
#include <filesystem>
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

}  // namespace korvo::setup
