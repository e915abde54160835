#pragma once
// A setup run: one worker thread that checks the disc image, copies the game files and runs
// the three steps (translate the game code, translate the VU1 and IOP code, compile the game)
// inside the release workflow, while the front end polls its status and may cancel it.

#include "engine/setup_options.h"
#include "engine/setup_status.h"
#include "engine/timing.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvo::setup {

class SetupRun;

// How a step reports into its run; safe from any thread the step starts.
struct StepContext {
    SetupRun* run = nullptr;

    // Raises the overall progress, never lowers it, and never to 1: only the run's end does.
    void progress(const std::string& detail, double fraction);
    // Kept in the status (the newest lines) and appended to setup.log.
    void log(const std::string& line);
    bool cancelled() const;
    const std::atomic<bool>* cancelFlag() const;
    tessera::timing::Session* timing() const;
    std::uint64_t timingParent() const;
};

// A step returns false with a message, or with an empty message when it merely stopped.
using SetupStep = std::function<bool(const SetupOptions&, StepContext&, std::string& error)>;
using BuildStep = std::function<bool(const SetupOptions&, StepContext&, std::filesystem::path& gameExecutable,
                                     std::string& error)>;

struct SetupSteps {
    SetupStep generate;  // Translate the game code
    SetupStep vu;        // Translate the VU1 and IOP code
    BuildStep build;     // Compile the game
};

class SetupRun {
public:
    SetupRun(SetupOptions&& options, SetupSteps&& steps);
    // Cancels a running run and waits for its worker.
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // Starts the worker; a run is started once. False when the thread could not be created:
    // the status then shows the run failed with the system's message.
    bool start();
    SetupStatus status() const;
    void requestCancel();
    // Joins the worker; whether the run succeeded.
    bool wait();

private:
    friend struct StepContext;

    SetupOptions options;
    SetupSteps steps;
    std::atomic<bool> cancelRequested{false};
    mutable std::mutex mutex;
    SetupStatus liveStatus;
    std::thread worker;
    std::ofstream timingStream;
    std::unique_ptr<tessera::timing::Session> timing;
    std::uint64_t timingParent = 0;
    std::chrono::steady_clock::time_point startTime;
    std::atomic<bool> stepsSucceeded{false};
    std::uint64_t setupStage = 0;  // the "setup" timing stage, parent of every phase's stage

    void run();
    // Parts of run(). The first two end the "setup" stage and the run when they return false.
    bool takePackageIdentity(tessera::timing::Span& setup, const std::filesystem::path& root, std::string& identity);
    bool updateBuilder(tessera::timing::Span& setup, const std::filesystem::path& dataRoot);
    void stopBeforeSteps(tessera::timing::Span& setup, const std::string& message, bool mayBeCancelled);
    void writeReadiness(const std::filesystem::path& startingRoot, const std::filesystem::path& buildFolder,
                        const std::string& identity);
    void settle(tessera::timing::Span& setup, bool release, const std::filesystem::path& builtFrom);
    void runSteps();
    bool runStep(SetupPhase phase, const SetupStep& step);
    std::int64_t timingClock() const;
    bool reportBuilderSyncProgress(std::size_t done, std::size_t total);

    StepContext context() { return StepContext{this}; }
    void setPhase(SetupPhase phase);
    // Records the end of a failed or cancelled run. The first end wins: a later call changes
    // nothing, so neither a follow-on error nor a cancel pressed afterwards hides the cause.
    void fail(const std::string& message);
};

}  // namespace korvo::setup
