#pragma once
// runProcessWithLog: a supervised run (process_run.h) whose log is read line by line while
// it grows, and the pieces it is made of, which the tests drive on their own.

#include "engine/process_run.h"

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>

namespace korvo::setup {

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
