// runProcessWithLog: the supervised run on a worker thread while the calling thread turns
// the growing log into lines.

#include "engine/process_with_log.h"

#include <chrono>
#include <thread>

namespace korvo::setup {
namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kChunksPerPoll = 4;
constexpr std::size_t kLongestPending = 128 * 1024;
}  // namespace

// False comes back only after four full chunks, telling drain that more may follow; a log that
// cannot be sized or opened yields true, so the polling loop just tries again on its next round.
bool LogTail::poll() {
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (sizeError) return true;
    if (size < offset) {
        // Truncated or replaced: start again at the beginning, on the file the path names now.
        offset = 0;
        pending.clear();
        stream.close();
    }
    if (!stream.is_open()) stream.open(path, std::ios::binary);
    if (!stream.is_open()) return true;
    // The previous call usually ended in a short read, which sets eofbit and failbit; seekg would
    // fail while failbit stands.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));

    std::string chunk(kReadChunk, '\0');
    for (int i = 0; i < kChunksPerPoll; ++i) {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::size_t got = static_cast<std::size_t>(stream.gcount());
        if (got == 0) return true;
        offset += got;
        pending.append(chunk.data(), got);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (onLine && !onLine(line)) cancel = true;
        }
        // With ab\ncd in pending, ab is delivered, start is 3 and cd stays for the next chunk.
        pending.erase(0, start);
        // Cuts from the front, so an overlong line is later delivered without its beginning.
        if (pending.size() > kLongestPending) pending.erase(0, pending.size() - kLongestPending);
        if (got < chunk.size()) return true;
    }
    return false;
}

void LogTail::drain() {
    // Bounded by what the log holds now, in case something else keeps appending to it.
    std::error_code error;
    const std::uintmax_t end = std::filesystem::file_size(path, error);
    if (error) return;
    while (offset < end) {
        const std::uint64_t before = offset;
        // With 600 KiB left, two calls take 256 KiB each and return false, the third takes 88 KiB
        // and returns true.
        if (poll() || offset == before) return;
    }
}

void processWorkerMain(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                       const std::atomic<bool>& cancel, ProcessResult& result, ProcessWorkerShared& shared) {
    // An exception leaving a thread's function ends the process, so it becomes the text of
    // result.error.
    try {
        ProcessResult run = runProcess(program, arguments, workingDirectory, logFile, &cancel);
        result.started = run.started;
        result.exitCode = run.exitCode;
        result.cancelled = run.cancelled;
        result.error = std::move(run.error);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    {
        // Taking the mutex keeps done from changing between the waiter's check and its sleep,
        // where the notification would be lost.
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.done = true;
    }
    shared.changed.notify_one();
}

ProcessResult runProcessWithLog(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                                const ProcessLineCallback& onLine, const std::atomic<bool>* cancel) {
    ProcessResult result;
    if (cancel && cancel->load()) {
        result.cancelled = true;
        return result;
    }

    std::error_code sizeError;
    std::uint64_t offset = 0;
    const std::uintmax_t existing = std::filesystem::file_size(logFile, sizeError);
    if (!sizeError) offset = existing;  // what the log held before is not this run's
    std::string pending;
    std::ifstream stream;
    // Joins two requests to stop, the caller's cancel, which is read-only here, and a false from
    // onLine, into the one flag that runProcess is given.
    std::atomic<bool> stop{false};
    LogTail tail{logFile, sizeError, offset, pending, stream, onLine, stop};
    ProcessWorkerShared shared;

    std::thread worker(processWorkerMain, std::cref(program), std::cref(arguments), std::cref(workingDirectory),
                       std::cref(logFile), std::cref(stop), std::ref(result), std::ref(shared));
    try {
        for (;;) {
            if (cancel && cancel->load()) stop = true;
            tail.poll();
            // Locked only after poll, so a slow onLine does not keep the worker from setting done.
            std::unique_lock<std::mutex> lock(shared.mutex);
            if (shared.done) break;
            shared.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared.done; });
        }
        // The worker writes result without the mutex, so this thread must not touch it before the
        // join.
        worker.join();
        // The whole tree is gone now: read the rest, however much it wrote at the end.
        tail.drain();
        if (!pending.empty() && onLine && !onLine(pending)) stop = true;
    } catch (...) {
        // Destroying a joinable thread ends the process, and the worker uses this function's
        // locals, so it is told to stop and joined before the exception leaves.
        stop = true;
        if (worker.joinable()) worker.join();
        throw;
    }
    if (stop) result.cancelled = true;
    return result;
}

}  // namespace korvo::setup
