/*
 * Carries out one setup on a worker thread: start() launches run(), which locks the data folder,
 * opens the timing log, prepares a release, calls runSteps() and settles the result. Steps report
 * through StepContext, which writes liveStatus under the mutex, and status() hands out copies of
 * it. A cancel only raises an atomic flag that the work polls; fail() then records the end as
 * cancelled instead of failed. stepsSucceeded carries the outcome from the steps through the
 * readiness files to settle(), the one place that marks the run as succeeded.
 */
#include "engine/setup_run.h"

#include "engine/builder_copy.h"
#include "engine/disc_check.h"
#include "engine/file_primitives.h"
#include "engine/launcher_install.h"
#include "engine/producer_identity.h"
#include "engine/readiness.h"
#include "engine/release_identity.h"
#include "engine/release_root.h"
#include "setup/disc_extract.h"
#include "setup/install_state.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"

#include <algorithm>
#include <exception>
#include <list>
#include <optional>
#include <system_error>

namespace korvo::setup {

namespace fs = std::filesystem;
using tessera::timing::Span;

namespace {

// A compile step that reports 1 has filled every planned weight, yet readiness files and the
// timing check still follow, so the bar must stop just short of full.
constexpr double kHighestStepProgress = 0.999999;

// An error counts as "not the same", so a data folder without a package in it is simply no match.
bool sameObject(const fs::path& first, const fs::path& second) {
    std::error_code ec;
    return fs::equivalent(first, second, ec) && !ec;
}

// For ways out that already have a result to report, which a failed removal must not replace.
void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The data folder's installation lock, the one the game and the uninstall take: an uninstall
// removes the folder under it, so a run never starts beside one, nor one beside the run. A
// folder that exists is locked before the claim, which may write into it; a missing one is
// claimed (made) first. A folder the player named is taken as ours only while it is missing,
// empty or already an installation.
bool claimAndLockRoot(const fs::path& root, const fs::path& release, std::unique_ptr<PlayerDataLock>& held,
                      std::string& error) {
    std::error_code ec;
    // After this line held is set only if the folder already existed; the test below the claim
    // relies on that to lock exactly once.
    if (fs::is_directory(fs::status(root, ec)) && !(held = lockInstallationFolder(root, error))) return false;
    if (!claimInstallationRoot(root, release, error)) return false;
    if (!held) held = lockInstallationFolder(root, error);
    return held != nullptr;
}

}  // namespace

// ---- the context a step reports through

void StepContext::progress(const std::string& detail, double fraction) {
    std::lock_guard<std::mutex> hold(run->mutex);
    SetupStatus& status = run->liveStatus;
    status.phaseFraction = clampFraction(fraction);
    status.detail = detail;
    const double p = overallProgress(status.plannedPhases, status.phase, status.phaseFraction);
    // The max ignores a step that reports a smaller fraction than before. With all five phases
    // planned, compileGame at 0.5 gives (46 + 83) / 212, about 0.608; a later 0.4 would give 0.530
    // and leaves 0.608 standing.
    status.overallProgress = std::min(std::max(p, status.overallProgress), kHighestStepProgress);
}

void StepContext::log(const std::string& line) {
    {
        std::lock_guard<std::mutex> hold(run->mutex);
        std::vector<std::string>& lines = run->liveStatus.log;
        lines.push_back(line);
        // Drops from the front, so the newest lines stay: at 201 lines the oldest one goes.
        if (lines.size() > kStatusLogLines) lines.erase(lines.begin(), lines.end() - kStatusLogLines);
    }
    // The file holds every line; a log that cannot be written never stops the setup.
    const fs::path folder = setupLogDirectory(run->options);
    // The mutex is already released here, so a slow disk does not hold up a front end that asks
    // for the status.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::ofstream out(folder / "setup.log", std::ios::binary | std::ios::app);
    out << line << '\n';
}

bool StepContext::cancelled() const { return run->cancelRequested.load(); }
const std::atomic<bool>* StepContext::cancelFlag() const { return &run->cancelRequested; }
tessera::timing::Session* StepContext::timing() const { return run->timing.get(); }
std::uint64_t StepContext::timingParent() const { return run->timingParent; }

// ---- the run object

SetupRun::SetupRun(SetupOptions&& options_, SetupSteps&& steps_)
    : options(std::move(options_)), steps(std::move(steps_)) {}

SetupRun::~SetupRun() {
    cancelRequested.exchange(true);
    // The worker uses the members, which are destroyed after this body, and destroying a thread
    // that is still joinable would end the program.
    if (worker.joinable()) worker.join();
    timing.reset();  // before the stream it writes to
}

bool SetupRun::start() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Status, flags and start time are all reset before the thread exists; resetting them
        // afterwards could wipe out what the worker has already recorded.
        liveStatus = SetupStatus{};
        liveStatus.running = true;
    }
    cancelRequested.exchange(false);
    stepsSucceeded = false;
    startTime = std::chrono::steady_clock::now();
    try {
        worker = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error& e) {
        // No worker will ever report, so the end is recorded here. The fresh status stands at
        // checkDisc, which makes the error "Check the disc: " plus the system's message.
        fail(e.code().message());
        return false;
    }
}

SetupStatus SetupRun::status() const {
    SetupStatus copy;
    {
        std::lock_guard<std::mutex> hold(mutex);
        copy = liveStatus;
    }
    // Before start() the start time still has its default value, and elapsedSeconds stays 0.
    if (startTime != std::chrono::steady_clock::time_point{}) {
        const auto elapsed = std::chrono::steady_clock::now() - startTime;
        copy.elapsedSeconds =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
    }
    return copy;
}

void SetupRun::requestCancel() { cancelRequested.exchange(true); }

bool SetupRun::wait() {
    // After the first join the thread is no longer joinable, so a repeated wait() just reads the
    // stored result.
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> hold(mutex);
    return liveStatus.succeeded;
}

std::int64_t SetupRun::timingClock() const {
    const auto elapsed = std::chrono::steady_clock::now() - startTime;
    // Whole microseconds, rounded down: 1,234,567 ns gives 1234.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
}

void SetupRun::setPhase(SetupPhase phase) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        liveStatus.phase = phase;
        liveStatus.phaseFraction = 0;
        liveStatus.detail.clear();
        // Entering a phase counts the planned phases before it as complete: with all five planned,
        // translateVu1Code starts at 23 / 212, about 0.108.
        liveStatus.overallProgress =
            std::max(overallProgress(liveStatus.plannedPhases, phase, 0), liveStatus.overallProgress);
    }
    // log() takes the same mutex, which is not recursive, so the lock above must end before this
    // call.
    context().log(std::string("== ") + phaseName(phase));
}

void SetupRun::fail(const std::string& message) {
    std::lock_guard<std::mutex> hold(mutex);
    // Cleared even when an end is already recorded, so a front end that polls running stops
    // waiting.
    liveStatus.running = false;
    if (liveStatus.failed || liveStatus.cancelled || liveStatus.succeeded) return;
    // Once a cancel is requested, whatever message a stopping step brings is dropped: the run ends
    // cancelled, with no error text.
    if (cancelRequested.load()) {
        liveStatus.cancelled = true;
        return;
    }
    liveStatus.failed = true;
    liveStatus.error = std::string(phaseName(liveStatus.phase)) + ": " + message;
}

bool SetupRun::reportBuilderSyncProgress(std::size_t done, std::size_t total) {
    // This work has no phase of its own, so fraction 0 leaves the overall bar alone and only the
    // detail shows the count.
    context().progress("checking builder sources and tools " + std::to_string(done) + "/" + std::to_string(total), 0);
    return !cancelRequested.load();
}

// ---- the worker: the release workflow around the steps

void SetupRun::stopBeforeSteps(Span& setup, const std::string& message, bool mayBeCancelled) {
    setup.fields["error"] = message;
    // mayBeCancelled only chooses the result written to the timing stage; fail() reads the cancel
    // flag for itself.
    setup.end(mayBeCancelled && cancelRequested.load() ? "cancelled" : "failed");
    fail(message);
}

bool SetupRun::takePackageIdentity(Span& setup, const fs::path& root, std::string& identity) {
    Span stage(timing.get(), "package_identity", setupStage);
    context().progress("checking package sources and tools", 0);
    std::string error;
    identity = completedReleaseIdentity(root, error, &cancelRequested);
    // An empty identity stands for an error as well as a cancel; stopBeforeSteps() tells them
    // apart by the flag.
    if (identity.empty()) {
        stopBeforeSteps(setup, error, true);
        return false;
    }
    setup.fields["package_sha256"] = identity;
    stage.end("success");
    return true;
}

bool SetupRun::updateBuilder(Span& setup, const fs::path& dataRoot) {
    Span stage(timing.get(), "builder_sync", setupStage);
    context().progress("checking builder sources and tools", 0);
    fs::path builderRoot;
    std::string error;
    if (!syncBuilder(options.projectRoot, dataRoot, builderRoot, error,
                     [this](std::size_t done, std::size_t total) { return reportBuilderSyncProgress(done, total); })) {
        stopBeforeSteps(setup, error, true);
        return false;
    }
    ToolSet tools;
    if (!resolveToolchain(builderRoot, tools, error)) {
        stopBeforeSteps(setup, error, false);
        return false;
    }
    // Switched only after the copy and its tools have both been accepted, so the steps take
    // sources, translator and toolchain from the same root.
    options.projectRoot = builderRoot;
    options.translator = tools.translator;
    options.toolchain = tools.toolchain;
    stage.end("success");
    return true;
}

void SetupRun::writeReadiness(const fs::path& startingRoot, const fs::path& buildFolder, const std::string& identity) {
    std::string error;
    // The identity is empty when the run neither asked for a builder copy nor built from the
    // package in place; then built-from.txt is the only file written here.
    if (!identity.empty()) {
        Span verify(timing.get(), "package_verify", setupStage);
        // The stamp is taken before the identity it vouches for, so a file changed while the
        // identity is computed leaves the stamp behind the release instead of blessing it.
        std::string stampError;
        const std::string stamp = readyStamp(startingRoot, stampError);
        // Computes the identity a second time and compares it with the one from before the steps.
        // A cancel during this returns an empty identity, which differs too, but fail() then
        // records the cancel and not this message.
        if (completedReleaseIdentity(startingRoot, error, &cancelRequested) != identity) {
            stepsSucceeded = false;
            fail("package changed during setup");
        } else if (stamp.empty()) {
            stepsSucceeded = false;
            fail(stampError);
        } else if (!writeFileAtomically(buildFolder / "ready.record", identity + "\n", error) ||
                   !writeReadyStampValue(buildFolder, stamp, error)) {
            stepsSucceeded = false;
            fail(error);
        }
        verify.end(stepsSucceeded ? "success" : "failed");
    }
    // Written last, and only if everything above held, so a package that changed during the run
    // gets no new built-from.txt.
    if (stepsSucceeded && !writeFileAtomically(buildFolder / "built-from.txt", options.releaseId + "\n", error)) {
        stepsSucceeded = false;
        fail(error);
    }
}

void SetupRun::settle(Span& setup, bool release, const fs::path& builtFrom) {
    // Read once for the decisions below: a cancel that arrives after this line does not take the
    // success from a run whose timing log is in order.
    const bool cancelled = cancelRequested.load();
    const bool succeeded = stepsSucceeded && !cancelled;
    std::string result = "success";
    if (!succeeded) {
        // writeReadiness() may have written the file just before a cancel came in, and an
        // unsuccessful run must not leave it behind.
        if (release) removeQuietly(builtFrom);
        bool failed;
        {
            std::lock_guard<std::mutex> hold(mutex);
            setup.fields["error"] = liveStatus.error;
            failed = liveStatus.failed;
        }
        // A failure recorded before the player pressed cancel stays "failed" in the timing log, in
        // line with the status.
        result = cancelled && !failed ? "cancelled" : "failed";
    }
    // The outermost stage ends before timing->ok is read, so that the check covers it as well.
    setup.end(result);

    if (succeeded && timing->ok) {
        std::lock_guard<std::mutex> hold(mutex);
        liveStatus.phase = SetupPhase::done;
        liveStatus.phaseFraction = 1;
        liveStatus.overallProgress = 1;
        liveStatus.running = false;
        liveStatus.succeeded = true;
    } else if (succeeded) {
        // A run without its timing evidence never counts as successful.
        if (release) removeQuietly(builtFrom);
        fail("writing setup timing evidence failed");
    } else {
        // Records a cancel; after a failure nothing changes. "stopped" only guards a sequence
        // that ended without saying why.
        fail(cancelled ? "cancelled" : "stopped");
    }
}

void SetupRun::run() {
    // Locals are destroyed in reverse order, so on an early return the setup stage closes first,
    // then the inner lock, then the folder lock.
    std::unique_ptr<PlayerDataLock> folderLock;
    std::unique_ptr<PlayerDataLock> lock;
    std::optional<Span> setup;
    try {
        const fs::path dataRoot = dataDirectoryOrRoot(options);
        const bool release = !options.releaseId.empty();
        std::string error;
        // Both before the lock file, the first thing written there.
        if (release && !claimAndLockRoot(dataRoot, options.projectRoot, folderLock, error)) {
            fail(error);
            return;
        }
        lock = lockPlayerDataDirectory(dataRoot, error);
        if (!lock) {
            fail(error);
            return;
        }
        const std::string runId = makeUniqueId();
        // Gives each release run its own log folder. With data folder D, no override and run id R,
        // the override becomes D/logs/R, and later calls of setupLogDirectory(), including those
        // in log(), return it.
        if (release) options.logDirectory = setupLogDirectory(options) / runId;
        const fs::path logFolder = setupLogDirectory(options);
        fs::create_directories(logFolder);
        timingStream.open(logFolder / ("setup-timing-" + runId + ".jsonl"), std::ios::binary | std::ios::trunc);
        if (!timingStream) {
            fail("cannot open setup timing log");
            return;
        }
        timing = std::make_unique<tessera::timing::Session>();
        timing->out = &timingStream;
        timing->run = runId;
        timing->producer = "korvo_setup";
        timing->clockUs = [this] { return timingClock(); };

        setup.emplace(timing.get(), "setup", 0, std::string(), 0);
        // setupStage stays fixed as the parent of the stages runStep() opens, while timingParent
        // moves on to the stage of the current step.
        setupStage = timingParent = setup->id;
        setup->fields["release"] = release ? options.releaseId : "development";
        setup->fields["vu_producer"] = vuProducerIdentity();

        bool identityWanted = options.builderSync;
        if (release) {
            if (!installLauncher(options.projectRoot, dataRoot, error)) {
                setup->end("failed");
                fail(error);
                return;
            }
            // Building straight from the package in the data folder: no copy, but the package
            // must still be the same at the end.
            if (sameObject(options.projectRoot, dataRoot / "package")) {
                options.builderSync = false;
                identityWanted = true;
            }
        }

        // Kept because updateBuilder() may point options.projectRoot at the builder copy, while
        // the closing identity check must look at the package the run started from.
        const fs::path startingRoot = options.projectRoot;
        const fs::path buildFolder = buildDirectory(options);
        const fs::path builtFrom = buildFolder / "built-from.txt";
        std::string packageIdentity;
        // A stale built-from.txt that cannot be removed ends the run like a failed step does.
        bool builtFromCleared = false;
        try {
            // A missing file is no error for remove(); only a failed removal throws. It goes
            // before the steps, so an interrupted run leaves no old claim about what the folder
            // was built from.
            if (release) fs::remove(builtFrom);
            builtFromCleared = true;
        } catch (const std::exception& e) {
            stepsSucceeded = false;
            fail(e.what());
        }
        if (builtFromCleared) {
            if (release) {
                // These go before the steps touch the build folder, so old readiness files cannot
                // vouch for a half-finished build. A failed removal throws to the outer catch.
                fs::remove(buildFolder / "ready.record");
                fs::remove(buildFolder / "ready.stamp");
            }
            if (release && identityWanted && !takePackageIdentity(*setup, startingRoot, packageIdentity)) return;
            if (options.builderSync && !updateBuilder(*setup, dataRoot)) return;
            try {
                runSteps();
            } catch (const std::exception& e) {
                // Caught here and not in the outer catch, so that settle() still runs and closes
                // the setup stage with the error in it.
                stepsSucceeded = false;
                fail(e.what());
            }
        }
        // A copy alone builds nothing: the build folder may hold an older release's game, which
        // readiness files written now would vouch for.
        if (release && stepsSucceeded && !cancelRequested.load() && !options.extractOnly)
            writeReadiness(startingRoot, buildFolder, packageIdentity);
        settle(*setup, release, builtFrom);
    } catch (const std::exception& e) {
        setup.reset();  // open stages are recorded "incomplete"
        // Both locks are released before fail() clears running, so whoever sees this end finds the
        // folder free.
        lock.reset();
        folderLock.reset();
        fail(e.what());
    }
}

// ---- the step sequence

void SetupRun::runSteps() {
    // Kept in a local because runStep() moves timingParent, and the native_build stage below still
    // belongs under the setup stage.
    const std::uint64_t parent = timingParent;
    setPhase(SetupPhase::checkDisc);
    Span check(timing.get(), "check", parent);
    const fs::path dataRoot = dataDirectoryOrRoot(options);
    // The first entry of the table alone decides whether the game counts as installed; an empty
    // table gives null and leads to the disc check.
    const DiscSpec* disc = options.supportedDiscCount > 0 ? options.supportedDiscs : nullptr;
    const bool installed = disc && installState(dataRoot, *disc, nullptr) == kInstalled;

    std::list<DiscCheck> checks;  // a DiscCheck owns an open image and cannot move
    // A named disc image is checked and copied again even when the game is installed; only an
    // empty discImage reuses the files.
    if (installed && options.discImage.empty()) {
        context().log(std::string("using the installed files of ") + disc->label);
    } else {
        DiscCheck& c = checks.emplace_back();
        c.image = options.discImage;
        c.disc = disc;
    }

    std::vector<SetupPhase> planned;
    // Only phases with work to do are planned, so their weights fill the whole bar. With installed
    // files the total is 9 + 23 + 166 = 198 and translateVu1Code starts at 9 / 198, about 0.045;
    // the check and copy phases are still entered but count nothing.
    if (!checks.empty()) planned = {SetupPhase::checkDisc, SetupPhase::copyGameFiles};
    if (!options.extractOnly)
        planned.insert(planned.end(),
                       {SetupPhase::translateGameCode, SetupPhase::translateVu1Code, SetupPhase::compileGame});
    {
        std::lock_guard<std::mutex> hold(mutex);
        liveStatus.plannedPhases = planned;
    }

    std::string error;
    for (DiscCheck& c : checks) {
        if (!checkDiscImage(c, error)) {
            fail(error);
            return;
        }
        context().log(pathText(c.image.filename()) + ": " + c.disc->label);
    }
    check.end("success");

    setPhase(SetupPhase::copyGameFiles);
    Span extract(timing.get(), "extract", parent);
    // Summed over the whole list before the first copy, so one bar spans all the discs.
    std::uint64_t total = 0;
    for (const DiscCheck& c : checks)
        for (std::size_t i = 0; i < c.disc->fileCount; ++i) total += c.disc->files[i].size;
    std::uint64_t doneSoFar = 0;
    for (DiscCheck& c : checks) {
        std::uint64_t lastReported = 0;
        const auto reportExtractProgress = [&](const ExtractProgress& p) {
            lastReported = p.doneBytes;
            // doneBytes starts anew with each disc, so the bytes of earlier discs are added: with
            // 100 of 400 bytes done before, 50 more give 150 / 400 = 0.375. A total of 0 would
            // divide by zero and counts as complete.
            context().progress(p.file, total == 0 ? 1 : static_cast<double>(p.doneBytes + doneSoFar) / total);
            return !cancelRequested.load();
        };
        const bool copied = extractDisc(c.iso, *c.disc, discFolder(dataRoot, *c.disc), reportExtractProgress, error);
        // The image is closed and its entries dropped as soon as the copy ends, before the result
        // is looked at, so a failed copy releases them too.
        c.iso.file.close();
        c.iso.entries.clear();
        if (!copied) {
            fail(error);
            return;
        }
        doneSoFar += lastReported;
        context().log(std::string("copied ") + c.disc->label + " to game/" + c.disc->id);
        // Reached only after a complete copy; a failed or cancelled one returns above without
        // writing the marker.
        if (!writeInstallMarker(dataRoot, *c.disc, error)) {
            fail(error);
            return;
        }
    }
    extract.end("success");
    if (options.extractOnly) {
        stepsSucceeded = true;
        return;
    }

    // When runStep() returns false it has already recorded the end, so a plain return is enough.
    // The VU1 step starts only after the game code is translated.
    if (!runStep(SetupPhase::translateGameCode, steps.generate)) return;
    if (!runStep(SetupPhase::translateVu1Code, steps.vu)) return;

    setPhase(SetupPhase::compileGame);
    Span build(timing.get(), "native_build", parent);
    // Stages the build step opens through its context are placed under native_build.
    timingParent = build.id;
    StepContext stepContext = context();
    fs::path program;
    error.clear();
    // BuildStep also hands back the program's path, which runStep() has no room for, so its
    // pattern is repeated here. A step that returns true after a cancel still does not count as
    // done.
    if (steps.build(options, stepContext, program, error) && !cancelRequested.load()) {
        build.end("success");
        {
            std::lock_guard<std::mutex> hold(mutex);
            liveStatus.gameExecutable = program;
        }
        stepsSucceeded = true;
    } else {
        // An empty message means the step merely stopped. The word "stopped" reaches the status
        // only if no cancel was requested.
        fail(error.empty() ? "stopped" : error);
        build.end(cancelRequested.load() ? "cancelled" : "failed");
    }
}

bool SetupRun::runStep(SetupPhase phase, const SetupStep& step) {
    setPhase(phase);
    // Hangs under setupStage and not timingParent, which after the first step still names that
    // step's stage.
    Span stage(timing.get(), phase == SetupPhase::translateGameCode ? "generate" : "vu", setupStage);
    timingParent = stage.id;
    StepContext stepContext = context();
    std::string error;
    if (step(options, stepContext, error) && !cancelRequested.load()) {
        stage.end("success");
        // Fills the weight of this phase even if the step never reported a fraction, and clears
        // its last detail text.
        stepContext.progress(std::string(), 1);
        return true;
    }
    stage.end(cancelRequested.load() ? "cancelled" : "failed");
    fail(error.empty() ? "stopped" : error);
    return false;
}

}  // namespace korvo::setup
