/*
 * Checks a setup run from the outside: the tests start a SetupRun in a fresh RunFolder, sample its
 * status while the phases go by, then compare the final status, the logs and the files left on
 * disk. The translate and compile steps are fakes whose hooks run inside the step, where they can
 * look at the status in mid-phase, change the release or wait for a cancel. What a hook shares
 * with the test's own thread is either atomic or read after the run has ended. The first two tests
 * need no run and pin down the progress arithmetic.
 */
#include "engine/readiness.h"
#include "engine/release_identity.h"
#include "engine/setup_run.h"
#include "setup/install_state.h"
#include "setup/iso_image.h"
#include "tests/engine/setup_run_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace korvo::setup;
using namespace korvo::test;

namespace {

// Samples the status of a running run until it ends, and remembers what it saw.
struct Watcher {
    // Holds each change of phase in the order seen; a return to an earlier phase would be added
    // again, which is how a test notices one. Sampling can miss a phase that begins and ends
    // between two samples, so the order counts but not completeness.
    std::vector<SetupPhase> phases;
    bool progressLowered = false;
    // An empty plan before the first filled one is no change. A plan that differs from the filled
    // one, or goes empty again, is.
    bool plannedChanged = false;
    SetupStatus last;

    void watch(const SetupRun& run) {
        double highest = 0;
        std::vector<SetupPhase> planned;
        for (;;) {
            // One copy per turn lets all the checks below look at the same moment; a second call
            // to status() could already show a later one.
            last = run.status();
            if (last.overallProgress < highest) progressLowered = true;
            // Takes the newest value even when it is lower, so each sample is measured against the
            // one just before it. The flag stays set once raised, so a later rise does not hide a
            // fall.
            highest = last.overallProgress;
            if (phases.empty() || phases.back() != last.phase) phases.push_back(last.phase);
            if (!planned.empty() && last.plannedPhases != planned) plannedChanged = true;
            if (!last.plannedPhases.empty()) planned = last.plannedPhases;
            // Tested after the sample has been recorded, so last holds the ended status and the
            // closing phase is in phases.
            if (!last.running) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// Puts the demo disc's game files into the folder's data directory by a real run that stops after
// the copy. The run leaves four lines in setup.log, which a later run in the same folder appends
// to. A failed ASSERT leaves this helper but not the test that called it.
void installGameFiles(const RunFolder& folder) {
    SetupOptions options = folder.developmentOptions();
    options.extractOnly = true;
    const SetupStatus status = runToEnd(options, fakeSteps());
    ASSERT_TRUE(status.succeeded) << status.error;
}


}  // namespace

TEST(SetupPhases, NamesWeightsAndOverallProgress) {
    EXPECT_STREQ(phaseName(SetupPhase::checkDisc), "Check the disc");
    EXPECT_STREQ(phaseName(SetupPhase::compileGame), "Compile the game");
    EXPECT_STREQ(phaseName(SetupPhase::done), "Done");
    // Numbers on both sides of the known phases must give a printable text, since a cast can
    // produce a value that no enumerator has.
    EXPECT_STREQ(phaseName(static_cast<SetupPhase>(6)), "?");
    EXPECT_STREQ(phaseName(static_cast<SetupPhase>(-1)), "?");

    // The expected values follow from the phase weights 1, 13, 9, 23 and 166, which add up to 212.
    // Without the check and the copy, 198 remain. Half of the copy is thus (1 + 6.5) / 212, and
    // the start of the compile in the short plan is (9 + 23) / 198.
    const struct {
        std::vector<SetupPhase> planned;
        SetupPhase phase;
        double fraction;
        double expected;
    } cases[] = {
        {kAllPhases, SetupPhase::checkDisc, 0, 0},
        {kAllPhases, SetupPhase::copyGameFiles, 0.5, (1 + 6.5) / 212},
        {kAllPhases, SetupPhase::compileGame, 1, 1},
        {kAllPhases, SetupPhase::compileGame, 2, 1},
        {kAllPhases, SetupPhase::translateGameCode, -1, 14.0 / 212},
        {kStepPhases, SetupPhase::compileGame, 0, 32.0 / 198},
        {kStepPhases, SetupPhase::checkDisc, 1, 0},
        {kStepPhases, SetupPhase::done, 0, 1},
        {{}, SetupPhase::compileGame, 1, 0},
        {{}, SetupPhase::done, 0, 1},
        {{SetupPhase::done}, SetupPhase::translateGameCode, 1, 0},
    };
    // The rows also cover the edges: a fraction outside 0 to 1 is clamped, a phase that is not in
    // the plan adds nothing, and a plan with no weight gives 0 instead of a division by zero. The
    // done phase gives 1 even with an empty plan.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(overallProgress(c.planned, c.phase, c.fraction), c.expected)
            << static_cast<int>(c.phase) << " at " << c.fraction;

    // A status that no run has touched must not look like an ended run, so all four outcome flags
    // start out false.
    const SetupStatus fresh;
    EXPECT_EQ(fresh.phase, SetupPhase::checkDisc);
    EXPECT_FALSE(fresh.running || fresh.succeeded || fresh.failed || fresh.cancelled);
}

// A step that divides by a zero total reports NaN; it must neither reach the front end nor
// spoil the weighted sum of the phases before it.
TEST(SetupPhases, AFractionThatIsNoNumberCountsAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both signs of NaN are listed because comparisons with NaN are false, so a clamp made of
    // plain less-than tests could let it through. The infinities go to the nearer end of the
    // range.
    const struct {
        double fraction;
        double clamped;
    } cases[] = {{nan, 0}, {-nan, 0}, {-1, 0}, {0.5, 0.5}, {2, 1}, {inf, 1}, {-inf, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(clampFraction(c.fraction), c.clamped) << c.fraction;
        // Before the copy: 1 of 212 done, the copy itself weighs 13.
        EXPECT_DOUBLE_EQ(overallProgress(kAllPhases, SetupPhase::copyGameFiles, c.fraction), (1 + 13 * c.clamped) / 212)
            << c.fraction;
    }
}

TEST(SetupRun, ReleaseRunFromTheDemoDisc) {
    RunFolder folder;
    std::vector<std::string> seen;  // what the steps saw of the status and their options
    FakeStep generate;
    // Runs within the generate step, when the check (1) and the copy (13) are done, hence 14 of
    // 212. The phase weighs 9, so half of it adds 4.5, and the later report of 0.25 leaves that
    // sum as it is.
    generate.also = [&](StepContext& context) {
        const SetupStatus at = context.run->status();
        EXPECT_EQ(at.plannedPhases, kAllPhases);
        EXPECT_DOUBLE_EQ(at.overallProgress, 14.0 / 212);
        context.progress("half", 0.5);
        context.progress("lower", 0.25);  // a lower fraction never lowers the overall progress
        EXPECT_DOUBLE_EQ(context.run->status().overallProgress, (14 + 4.5) / 212);
        context.progress("clamped", -0.5);
        // The phase's own fraction does follow a lower report, down to 0 here, while the overall
        // progress keeps its highest value. After the report of 2, clamped to 1, the overall value
        // stays at 23 of 212 even when NaN sets the fraction back to 0.
        EXPECT_EQ(context.run->status().phaseFraction, 0);
        context.progress("clamped", 2);
        EXPECT_EQ(context.run->status().phaseFraction, 1);
        EXPECT_EQ(context.run->status().detail, "clamped");
        context.progress("no number", std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(context.run->status().phaseFraction, 0);
        EXPECT_DOUBLE_EQ(context.run->status().overallProgress, (14 + 9) / 212.0);
    };
    FakeStep build;
    build.also = [&](StepContext& context) {
        context.progress("linking", 1);
        // All the weight is done at this point, yet the step has not returned and may still fail.
        // The overall value is therefore held just below 1, which is left for a run that has
        // succeeded.
        EXPECT_DOUBLE_EQ(context.run->status().overallProgress, 0.999999);
        EXPECT_NE(context.timing(), nullptr);
        EXPECT_NE(context.timingParent(), 0u);
    };
    SetupSteps steps = fakeSteps(generate, {}, build);
    // Copied before steps.generate is replaced; a wrapper that called steps.generate would call
    // itself. The wrapper captures this copy and seen by reference, and both are declared before
    // run, so they outlive it.
    const auto plainGenerate = steps.generate;
    steps.generate = [&](const SetupOptions& options, StepContext& context, std::string& error) {
        seen.push_back(pathText(options.projectRoot));
        seen.push_back(pathText(options.translator));
        seen.push_back(pathText(options.toolchain.ninja));
        return plainGenerate(options, context, error);
    };

    SetupRun run(folder.releaseOptions(), std::move(steps));
    ASSERT_TRUE(run.start());
    Watcher watcher;
    watcher.watch(run);
    // Comes after the watcher has seen the run end, and before the test reads seen, which the step
    // filled during the run.
    EXPECT_TRUE(run.wait());
    const SetupStatus status = run.status();
    ASSERT_TRUE(status.succeeded) << status.error;
    EXPECT_FALSE(status.failed || status.cancelled || status.running);
    EXPECT_EQ(status.phase, SetupPhase::done);
    EXPECT_EQ(status.phaseFraction, 1);
    EXPECT_EQ(status.overallProgress, 1);
    EXPECT_EQ(status.plannedPhases, kAllPhases);
    EXPECT_EQ(status.gameExecutable, folder.buildFolder() / "korvo");
    EXPECT_FALSE(watcher.progressLowered);
    EXPECT_FALSE(watcher.plannedChanged);
    // Strictly rising phases mean that none was visited twice or out of order. Gaps are allowed
    // because the watcher may miss a short phase.
    for (std::size_t i = 1; i < watcher.phases.size(); ++i) EXPECT_LT(watcher.phases[i - 1], watcher.phases[i]);

    // The steps build from the builder copy with its own tools.
    const fs::path builder = folder.data / "builder";
    // The run was given the release folder, but the generate step must see the project root,
    // translator and ninja of the copy under the data directory. A later change to the release
    // then cannot reach the sources a step is reading.
    EXPECT_EQ(seen, (std::vector<std::string>{pathText(builder), pathText(builder / "tools/tess_era"),
                                              pathText(builder / "tools/ninja")}));
    EXPECT_EQ(installState(folder.data, kSupportedDiscs[0], nullptr), kInstalled);

    // The readiness files bless the release the run started from.
    std::string error;
    EXPECT_EQ(readFile(folder.buildFolder() / "built-from.txt"), std::string(kDemoReleaseId) + "\n");
    EXPECT_EQ(readFile(folder.buildFolder() / "ready.record"),
              completedReleaseIdentity(folder.release, error) + "\n");
    EXPECT_EQ(readFile(folder.buildFolder() / "ready.stamp"), readyStamp(folder.release, error) + "\n");
    EXPECT_TRUE(isBuildReady(folder.release, folder.buildFolder(), kDemoReleaseId, error)) << error;

    // Every release run logs into a folder of its own.
    const fs::path setupLog = onlyFile(folder.data / "logs", "setup\\.log");
    const fs::path timingLog = onlyFile(folder.data / "logs", "setup-timing-.*\\.jsonl");
    EXPECT_EQ(setupLog.parent_path(), timingLog.parent_path());
    EXPECT_EQ(setupLog.parent_path().parent_path(), folder.data / "logs");
    // Each phase writes a heading and then its own line. These ten lines stay below the number the
    // status keeps, so the file and the status must agree exactly.
    const std::vector<std::string> expectedLog = {
        "== Check the disc",     "demo.iso: Korvoria (PAL)",  "== Copy the game files",
        "copied Korvoria (PAL) to game/korvo",                 "== Translate the game code",
        "generate step ran",     "== Translate the VU1 code", "vu step ran",
        "== Compile the game",   "build step ran"};
    EXPECT_EQ(lines(setupLog), expectedLog);
    EXPECT_EQ(status.log, expectedLog);

    const std::vector<StageEnd> ends = stageEnds(timingLog);
    // Keyed by stage name, a stage that ended twice would leave fewer entries here than in ends,
    // and the size comparison would fail. The comparison must come before the lookups below,
    // because operator[] adds an entry for a name it does not find.
    std::map<std::string, StageEnd> byStage;
    for (const StageEnd& e : ends) byStage[e.stage] = e;
    ASSERT_EQ(ends.size(), byStage.size());
    const std::uint64_t setupId = byStage["setup"].id;
    // A parent of 0 marks the root span. The other listed stages must hang directly under it,
    // including the package and builder work that has no phase of its own.
    EXPECT_EQ(byStage["setup"].parent, 0u);
    for (const char* stage : {"package_identity", "builder_sync", "check", "extract", "generate", "vu",
                              "native_build", "package_verify", "setup"}) {
        EXPECT_EQ(byStage[stage].result, "success") << stage;
        if (std::string(stage) != "setup") {
            EXPECT_EQ(byStage[stage].parent, setupId) << stage;
        }
    }
    const std::string timingText = readFile(timingLog);
    EXPECT_NE(timingText.find(std::string("\"release\":\"") + kDemoReleaseId + "\""), std::string::npos);
    EXPECT_NE(timingText.find("\"package_sha256\":\"" + completedReleaseIdentity(folder.release, error) + "\""),
              std::string::npos);
    EXPECT_NE(timingText.find("\"producer\":\"korvo_setup\""), std::string::npos);

    // A status copy taken after the end still counts the time since the start.
    const double before = run.status().elapsedSeconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(run.status().elapsedSeconds, before);
}

// A first run copies the files, then a second one in the same folder goes without an image. Its
// plan leaves out the check and the copy, so its weights add up to 198, although the log still
// carries the headings of both.
TEST(SetupRun, InstalledFilesNeedNoDiscImage) {
    RunFolder folder;
    installGameFiles(folder);

    FakeStep build;
    build.also = [](StepContext& context) {
        EXPECT_DOUBLE_EQ(context.run->status().overallProgress, 32.0 / 198);
        for (int i = 1; i <= 201; ++i) context.log("line " + std::to_string(i));
    };
    SetupOptions options = folder.developmentOptions();
    options.discImage.clear();
    const SetupStatus status = runToEnd(options, fakeSteps({}, {}, build));
    ASSERT_TRUE(status.succeeded) << status.error;
    EXPECT_EQ(status.plannedPhases, kStepPhases);

    // The log folder of a run outside a release is the options' own; setup.log keeps growing.
    const std::vector<std::string> all = lines(folder.data / "logs/setup.log");
    // The earlier run wrote two headings with one line under each, so the second run's text starts
    // at index 4.
    const std::vector<std::string> secondRun(all.begin() + 4, all.end());  // after the copy's run
    ASSERT_GE(secondRun.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(secondRun.begin(), secondRun.begin() + 5),
              (std::vector<std::string>{"== Check the disc", "using the installed files of Korvoria (PAL)",
                                        "== Copy the game files", "== Translate the game code", "generate step ran"}));
    // The status keeps the newest 200 lines; the file keeps every one.
    ASSERT_EQ(status.log.size(), kStatusLogLines);
    EXPECT_EQ(status.log.front(), "line 3");  // the step logs one line after these 201
    EXPECT_EQ(status.log.back(), "build step ran");
    EXPECT_EQ(all.back(), "build step ran");
    EXPECT_EQ(std::count(all.begin(), all.end(), "line 1"), 1);
    EXPECT_FALSE(fs::exists(folder.buildFolder() / "built-from.txt"));  // no readiness outside a release

    // The installed files are those of the options' disc table: a table naming another disc
    // finds none installed.
    DiscSpec other = kSupportedDiscs[0];
    // Just the id differs from the disc that was installed, so the same files on disk no longer
    // count. With no image to fall back on, the run has to fail in its first phase.
    other.id = "other";
    // The options hold a pointer to the table entry and not a copy, so other has to live until the
    // run below has ended.
    options.supportedDiscs = &other;
    const SetupStatus another = runToEnd(options, fakeSteps());
    EXPECT_EQ(another.error, "Check the disc: no disc image was given");
}

TEST(SetupRun, ExtractOnlyStopsAfterTheCopy) {
    RunFolder folder;
    // A complete run built the release as it was; then the release changes.
    ASSERT_TRUE(runToEnd(folder.releaseOptions(), fakeSteps()).succeeded);
    std::string error;
    // Proves that the readiness files were there and valid before the second run. Without this,
    // their absence at the end would say nothing about what the copy-only run did.
    ASSERT_TRUE(isBuildReady(folder.release, folder.buildFolder(), kDemoReleaseId, error)) << error;
    std::ofstream(folder.release / "app/game/main.cpp", std::ios::app) << "// changed\n";

    SetupOptions options = folder.releaseOptions();
    options.extractOnly = true;
    // The same fake goes into all three step slots, so a call to any step fails the test.
    FakeStep never;
    never.also = [](StepContext&) { ADD_FAILURE() << "a step ran"; };
    const SetupStatus status = runToEnd(options, fakeSteps(never, never, never));
    ASSERT_TRUE(status.succeeded) << status.error;
    EXPECT_EQ(status.plannedPhases, (std::vector<SetupPhase>{SetupPhase::checkDisc, SetupPhase::copyGameFiles}));
    EXPECT_EQ(installState(folder.data, kSupportedDiscs[0], nullptr), kInstalled);
    // It built nothing, so nothing vouches for the build folder's game, old or new.
    for (const char* file : {"built-from.txt", "ready.record", "ready.stamp"})
        EXPECT_FALSE(fs::exists(folder.buildFolder() / file)) << file;
    EXPECT_FALSE(isBuildReady(folder.release, folder.buildFolder(), kDemoReleaseId, error));
}

// Each row gets a new folder, a setup with one thing wrong, and the start of the error it must end
// with. The text before the colon names the phase in which the run stopped, so a row also pins
// down where the fault is noticed.
TEST(SetupRun, EachFailureEndsTheRunWithItsOwnText) {
    using Steps = std::function<SetupSteps(const RunFolder&)>;
    // prepare may be null when the fault lies in the steps alone. steps and error are functions of
    // the folder because its paths are not known until the row runs.
    struct Case {
        const char* name;
        std::function<void(RunFolder&, SetupOptions&)> prepare;
        Steps steps;
        std::function<std::string(const RunFolder&)> error;  // the start of the status error
        bool refusedBeforeLock = false;  // the run wrote nothing at all
    };
    auto plain = [](const RunFolder&) { return fakeSteps(); };
    auto failing = [](std::string error, bool throws = false) {
        FakeStep step;
        step.fails = true;
        step.throws = throws;
        step.failWith = std::move(error);
        return step;
    };
    // The returned function keeps its own copy of the text, since it is called long after the
    // argument has gone.
    auto text = [](std::string error) { return [error](const RunFolder&) { return error; }; };
    const Case cases[] = {
        {"foreign disc image",
         [](RunFolder& f, SetupOptions& o) {
             o.discImage = f.dir / "foreign.iso";
             writeFile(o.discImage, isoImageOf({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\OTHER.ELF;1\r\n"}}));
         },
         plain, text("Check the disc: foreign.iso is not Korvoria (PAL): ")},
        {"damaged file",
         [](RunFolder& f, SetupOptions&) { flipByteOfDiscFile(f.iso, 3); },
         plain, text("Copy the game files: ")},
        {"directory as image", [](RunFolder& f, SetupOptions& o) { o.discImage = f.dir.path; }, plain,
         [](const RunFolder& f) { return "Check the disc: " + pathText(f.dir.path) + " is not a disc image ("; }},
        {"no image, nothing installed", [](RunFolder&, SetupOptions& o) { o.discImage.clear(); }, plain,
         text("Check the disc: no disc image was given")},
        {"no supported disc", [](RunFolder&, SetupOptions& o) { o.supportedDiscCount = 0; }, plain,
         text("Check the disc: no disc to check against")},
        {"setup lock held by another process",
         [](RunFolder& f, SetupOptions&) { f.lockHolder = holdSetupLock(f.data); }, plain,
         text("Check the disc: another setup is using this data directory"), true},
        {"data folder holding the player's own files",
         [](RunFolder& f, SetupOptions&) { writeFile(f.data / "holiday.jpg", "the player's photo"); }, plain,
         [](const RunFolder& f) {
             return "Check the disc: Cannot use '" + pathText(f.data) +
                    "': it already holds files that are not a KORVO installation";
         },
         true},
        {"a bundled tool missing", [](RunFolder& f, SetupOptions&) { fs::remove(f.release / "tools/ninja"); }, plain,
         [](const RunFolder& f) {
             // The tool is removed from the release, but the message names the builder copy: the
             // check looks at the tools the steps would really use.
             return "Check the disc: a bundled Linux build tool is missing (" +
                    pathText(f.data / "builder/tools/ninja") + ")";
         }},
        {"translator fails", nullptr,
         [&](const RunFolder&) { return fakeSteps(failing("the recompiler exited with code 2")); },
         text("Translate the game code: the recompiler exited with code 2")},
        {"step stops without a message", nullptr, [&](const RunFolder&) { return fakeSteps({}, failing("")); },
         text("Translate the VU1 code: stopped")},
        {"step throws", nullptr, [&](const RunFolder&) { return fakeSteps({}, failing("lift broke", true)); },
         text("Translate the VU1 code: lift broke")},
        {"compile error", nullptr, [&](const RunFolder&) { return fakeSteps({}, {}, failing("game build failed")); },
         text("Compile the game: game build failed")},
        {"release changed during setup", nullptr,
         [](const RunFolder& f) {
             // The file is added while the VU1 step runs, after the release's identity was first
             // taken. The steps themselves all succeed, and the change is reported under the
             // compile phase, before the build is declared ready.
             FakeStep changes;
             changes.also = [release = f.release](StepContext&) { writeFile(release / "app/added.cpp", "int a;\n"); };
             return fakeSteps({}, changes);
         },
         text("Compile the game: package changed during setup")},
    };
    for (const Case& c : cases) {
        RunFolder folder;
        SetupOptions options = folder.releaseOptions();
        if (c.prepare) c.prepare(folder, options);
        const SetupStatus status = runToEnd(options, c.steps(folder));
        // Let go only after the run has ended, so the other holder kept the lock for the whole
        // attempt.
        folder.lockHolder.reset();
        EXPECT_TRUE(status.failed) << c.name;
        EXPECT_FALSE(status.succeeded || status.cancelled || status.running) << c.name;
        const std::string expected = c.error(folder);
        EXPECT_EQ(status.error.substr(0, expected.size()), expected) << c.name << ": " << status.error;
        // The extra 2 are the colon and the space after the phase name. For the check that is 14 +
        // 2, so an error of 16 characters would be a bare prefix and fails here.
        EXPECT_GT(status.error.size(), std::string(phaseName(status.phase)).size() + 2) << c.name;
        for (const char* file : {"built-from.txt", "ready.record", "ready.stamp"})
            EXPECT_FALSE(fs::exists(folder.buildFolder() / file)) << c.name << ": " << file;
        const auto timingLogs = filesNamed(folder.data / "logs", std::regex("setup-timing-.*"));
        // A run refused this early must not have created a timing log. The other rows got further,
        // so exactly one log must exist, ending its setup stage as failed.
        if (c.refusedBeforeLock) {
            EXPECT_TRUE(timingLogs.empty()) << c.name;
            if (fs::exists(folder.data / "holiday.jpg")) {
                // Nothing added to the player's folder, nothing of theirs changed.
                std::vector<fs::path> left;
                for (const auto& entry : fs::recursive_directory_iterator(folder.data)) left.push_back(entry.path());
                EXPECT_EQ(left, std::vector<fs::path>{folder.data / "holiday.jpg"}) << c.name;
                EXPECT_EQ(readFile(folder.data / "holiday.jpg"), "the player's photo") << c.name;
            }
            continue;
        }
        ASSERT_EQ(timingLogs.size(), 1u) << c.name;
        EXPECT_EQ(stageResults(timingLogs.front())["setup"], "failed") << c.name;
    }
}

// The steps wait for nothing but the cancel, so a run that ends at all has passed it on.
TEST(SetupRun, ACancelInEachPhaseEndsTheRun) {
    for (const SetupPhase target : kAllPhases) {
        RunFolder folder;
        // The waiting fake goes just into the target's slot. For the check and the copy no step
        // waits, so there the cancel has to be noticed by the run itself.
        FakeStep waits;
        waits.waitsForCancel = true;
        SetupRun run(folder.releaseOptions(),
                     fakeSteps(target == SetupPhase::translateGameCode ? waits : FakeStep{},
                               target == SetupPhase::translateVu1Code ? waits : FakeStep{},
                               target == SetupPhase::compileGame ? waits : FakeStep{}));
        ASSERT_TRUE(run.start());
        // Polls without a pause so the cancel lands as early in the target phase as possible. The
        // loop also ends when the run does, so an early failure cannot hang the test.
        SetupStatus status = run.status();
        while (status.running && status.phase < target) status = run.status();
        run.requestCancel();
        Watcher watcher;
        watcher.watch(run);
        status = run.status();
        EXPECT_TRUE(status.cancelled) << phaseName(target);
        EXPECT_FALSE(status.failed || status.succeeded) << phaseName(target);
        // A cancel is no failure: the error stays empty, so nobody is shown a message for
        // something they asked for.
        EXPECT_EQ(status.error, "") << phaseName(target);
        // The disc check and the copy may be over before the cancel is seen; a step is not.
        if (target >= SetupPhase::translateGameCode) {
            EXPECT_EQ(status.phase, target);
        }
        EXPECT_FALSE(fs::exists(folder.buildFolder() / "built-from.txt")) << phaseName(target);
        run.wait();
        const fs::path timingLog = onlyFile(folder.data / "logs", "setup-timing-.*\\.jsonl");
        EXPECT_EQ(stageResults(timingLog)["setup"], "cancelled") << phaseName(target);
    }
}

TEST(SetupRun, DestroyingARunningRunCancelsItAndWaitsForTheStep) {
    RunFolder folder;
    std::atomic<bool> stepReturned{false};
    SetupSteps steps = fakeSteps();
    // After noticing the cancel the step takes another 50 ms before it sets the flag. A destructor
    // that sent the cancel but did not wait would leave the block with stepReturned still false.
    steps.generate = [&](const SetupOptions&, StepContext& context, std::string&) {
        while (!context.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stepReturned = true;
        return false;
    };
    {
        SetupRun run(folder.developmentOptions(), std::move(steps));
        ASSERT_TRUE(run.start());
        while (run.status().phase != SetupPhase::translateGameCode) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stepReturned);
    const fs::path timingLog = onlyFile(folder.data / "logs", "setup-timing-.*\\.jsonl");
    // The step returned false with no error text. Because a cancel was pending, both the step's
    // stage and the whole run are recorded as cancelled and not as failed.
    EXPECT_EQ(stageResults(timingLog)["setup"], "cancelled");
    EXPECT_EQ(stageResults(timingLog)["generate"], "cancelled");
}

TEST(SetupRun, ACancelAfterAFailureKeepsTheFailure) {
    // The build step fails while a thread of its own holds the timing log, so the run is held
    // after recording the failure until the test has pressed cancel.
    RunFolder folder;
    std::thread holder;
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    FakeStep build;
    build.fails = true;
    build.failWith = "game build failed";
    build.also = [&](StepContext& context) {
        // The session is captured by value because the context reference belongs to the step call,
        // which returns while this thread is still holding the lock.
        holder = std::thread([&, session = context.timing()] {
            std::lock_guard<std::mutex> hold(session->mutex);
            // Set with the mutex already held. The step waits for it, so the run cannot get to the
            // timing log before the lock is in place.
            holding = true;
            while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    SetupRun run(folder.releaseOptions(), fakeSteps({}, {}, build));
    ASSERT_TRUE(run.start());
    while (!run.status().failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The order matters: the failure is already visible, the run is still blocked on the log, and
    // the cancel arrives before letGo frees it. The cancel therefore falls between the failure and
    // the end of the run.
    run.requestCancel();
    letGo = true;
    EXPECT_FALSE(run.wait());
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the test returns.
    holder.join();
    const SetupStatus status = run.status();
    EXPECT_TRUE(status.failed);
    EXPECT_FALSE(status.cancelled);
    EXPECT_EQ(status.error, "Compile the game: game build failed");
    const fs::path timingLog = onlyFile(folder.data / "logs", "setup-timing-.*\\.jsonl");
    EXPECT_EQ(stageResults(timingLog)["setup"], "failed");
}

TEST(SetupRun, AnUnwritableTimingLogFailsOnlyARunThatWouldHaveSucceeded) {
    struct Case {
        const char* name;
        bool stepFails;
        std::string error;
    } cases[] = {
        {"steps succeed", false, "Compile the game: writing setup timing evidence failed"},
        {"a step fails", true, "Translate the game code: the recompiler exited with code 2"},
    };
    for (const Case& c : cases) {
        RunFolder folder;
        SetupOptions options = folder.releaseOptions();
        options.extractOnly = true;  // the game files and the builder copy, written without a limit
        ASSERT_TRUE(runToEnd(options, fakeSteps()).succeeded) << c.name;

        // The generate step fills the timing log past the file size limit: a full disk.
        FakeStep generate;
        generate.fails = c.stepFails;
        generate.failWith = "the recompiler exited with code 2";
        generate.also = [](StepContext& context) {
            // Stops as soon as a write has failed and ok turns false. The upper bound keeps the
            // step from looping forever if the limit never bites.
            for (int i = 0; i < 100000 && context.timing()->ok; ++i)
                tessera::timing::Span(context.timing(), "filler", context.timingParent()).end("success");
        };
        options.extractOnly = false;
        options.discImage.clear();
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ kills the process that exceeds the limit. Ignored, it lets the write
        // fail with an error instead, as on a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // The limit is 262144 bytes per file and holds for the whole process. Lowering just the
        // soft limit allows it to be raised again afterwards without special rights.
        limited.rlim_cur = 256 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const SetupStatus status = runToEnd(options, fakeSteps(generate));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_TRUE(status.failed) << c.name;
        // The step's own error wins over the log's. With no such error the lost log becomes the
        // failure, reported under the last phase, and no readiness file is written.
        EXPECT_EQ(status.error, c.error) << c.name;
        EXPECT_FALSE(fs::exists(folder.buildFolder() / "built-from.txt")) << c.name;
    }
}
