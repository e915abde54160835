#include "lift/vu1/lift_driver.h"

#include "lift/vu1/control_flow.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/program_emitter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace korvo::vu1 {
namespace {

constexpr std::size_t kMaxVu1Workers = 8;
constexpr std::chrono::nanoseconds kProgressPoll{50'000'000};
// How soon the polling sees the last program finished.
constexpr std::chrono::nanoseconds kFinishLook{1'000'000};

// What the workers of one call share. The table, images and flags are only read while they
// run; slot i is written only by the worker that took index i.
struct LiftShared {
    std::span<const Vu1Program> programs;
    const Vu1ImageSet& images;
    const std::vector<std::uint8_t>& selected;
    const Vu1ProgramLifter& lift;
    std::vector<Vu1LiftResult>& results;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> cancel{false};
};

void vu1LiftWorker(LiftShared& shared) {
    for (;;) {
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= shared.programs.size() || shared.cancel.load()) return;
        const Vu1Program& program = shared.programs[i];
        const auto image = shared.images.images.find(program.imageKey);
        if (image != shared.images.images.end()) {
            Vu1LiftResult& slot = shared.results[i];
            try {
                shared.lift(image->second, program, shared.selected[i] != 0, slot);
            } catch (const std::exception& failure) {
                // A failure must read as one even when its text is empty.
                slot.error = *failure.what() != '\0' ? failure.what() : "lifting failed";
            }
        }
        shared.finished.fetch_add(1);
    }
}

// The worker threads of one call. However the call ends, no worker outlives it: leaving
// early raises the cancel flag, so each finishes at most the program in hand, and joins them.
class LiftWorkers {
public:
    explicit LiftWorkers(LiftShared& shared) : shared_(shared) {}
    LiftWorkers(const LiftWorkers&) = delete;
    LiftWorkers& operator=(const LiftWorkers&) = delete;
    ~LiftWorkers() {
        if (threads_.empty()) return;
        shared_.cancel.exchange(true);
        join();
    }

    void start(std::size_t count, const std::function<std::thread(std::function<void()>)>& startThread) {
        threads_.reserve(count);
        for (std::size_t n = 0; n < count; ++n) {
            std::function<void()> work = [this] { vu1LiftWorker(shared_); };
            threads_.push_back(startThread ? startThread(std::move(work)) : std::thread(std::move(work)));
        }
    }

    void join() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    LiftShared& shared_;
    std::vector<std::thread> threads_;
};

// Reports the finished count whenever it changed since the last report, every 50 ms, until
// every program is finished; the first look always reports.
void pollProgress(LiftShared& shared, const Vu1ProgressCallback& progress) {
    const std::size_t total = shared.programs.size();
    std::optional<std::size_t> reported;
    if (shared.finished.load() >= total) return;
    for (;;) {
        const std::size_t done = shared.finished.load();
        if (done != reported) {
            if (progress) progress(done, total);
            reported = done;
        }
        if (done >= total) return;
        // The interval is slept in short slices, so the call does not sit out the rest of it
        // once the last program is finished; the workers are never made to signal.
        const auto due = std::chrono::steady_clock::now() + kProgressPoll;
        while (shared.finished.load() < total && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(kFinishLook);
    }
}

}  // namespace

std::size_t vu1WorkerCount(unsigned hardwareThreads) {
    return hardwareThreads == 0 ? 1 : std::min<std::size_t>(hardwareThreads, kMaxVu1Workers);
}

void liftVu1ProgramSlot(const std::vector<std::uint8_t>& image, const Vu1Program& program, bool selected,
                        Vu1LiftResult& slot) {
    Vu1Flow flow = discoverVu1Flow(image, program.entryPc);
    slot.code = emitVu1Program(image, program.entryPc, program.functionName, selected, flow);
    slot.reachablePcs = std::move(flow.reachablePcs);
}

bool liftVu1Programs(const std::filesystem::path& bootExecutable, std::vector<std::string>& sources,
                     std::string& error, const LiftLogCallback& log, const Vu1ProgramFilter& filter,
                     std::size_t functionsPerFile, const Vu1ProgressCallback& progress, const Vu1LiftOptions& options) {
    try {
        const Vu1ImageSet images = options.load ? options.load(bootExecutable) : loadVu1Images(bootExecutable);
        const std::span<const Vu1Program> programs = options.programs;
        std::vector<Vu1LiftResult> results(programs.size());
        std::vector<std::uint8_t> selected(programs.size(), 1);
        if (filter)
            for (std::size_t i = 0; i < programs.size(); ++i) selected[i] = filter(programs[i].functionName) ? 1 : 0;
        const Vu1ProgramLifter lift = options.lift ? options.lift : Vu1ProgramLifter(liftVu1ProgramSlot);
        LiftShared shared{programs, images, selected, lift, results};
        {
            LiftWorkers workers(shared);
            workers.start(vu1WorkerCount(options.hardwareThreads), options.startThread);
            pollProgress(shared, progress);
            workers.join();
        }
        if (progress) progress(programs.size(), programs.size());
        assembleVu1Sources(programs, images, results, functionsPerFile, log, sources);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

bool liftVu1Programs(const std::filesystem::path& bootExecutable, std::vector<std::string>& sources,
                     std::string& error, const LiftLogCallback& log, const Vu1ProgramFilter& filter,
                     std::size_t functionsPerFile, const Vu1ProgressCallback& progress) {
    return liftVu1Programs(bootExecutable, sources, error, log, filter, functionsPerFile, progress, Vu1LiftOptions{});
}

}  // namespace korvo::vu1
