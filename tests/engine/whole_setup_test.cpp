// Whole setup runs with the real steps: the demo disc image in, the demo game built and run.
// One cold run is shared by the checks that only read what it left; the others work in
// installations of their own.

#include "engine/build_step.h"
#include "engine/codegen_step.h"
#include "engine/default_steps.h"
#include "engine/lifted_output.h"
#include "engine/readiness.h"
#include "engine/vu_step.h"
#include "lift/iop/iop_module_table.h"
#include "lift/vu1/lift_driver.h"
#include "tests/engine/demo_installation.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/engine/whole_setup_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace korvo::setup;
using namespace korvo::test;

namespace {

// What the cold run left, for the tests that compare with it.
struct ColdRun {
    RunFolder folder;
    SetupStatus status;
    RunWatch watch;
    fs::path setupLog;
    fs::path timingLog;
    RecompTexts recomp;
};

ColdRun* cold = nullptr;

// The VU1 step with the first program's first pair missing from what the disc supplied.
bool vuStepLosingOnePiece(const SetupOptions& options, StepContext& context, std::string& error) {
    const auto lift = [](const fs::path& boot, std::vector<std::string>& sources, std::string& error,
                         const korvo::vu1::LiftLogCallback& log, const korvo::vu1::Vu1ProgramFilter& filter,
                         std::size_t perText, const korvo::vu1::Vu1ProgressCallback& progress) {
        korvo::vu1::Vu1LiftOptions lifting;
        lifting.load = [](const fs::path& boot) {
            korvo::vu1::Vu1ImageSet set = korvo::vu1::loadVu1Images(boot);
            const korvo::vu1::Vu1Program& first = korvo::vu1::kVu1Programs[0];
            set.written.at(first.imageKey).at(first.entryPc) = 0;
            return set;
        };
        return korvo::vu1::liftVu1Programs(boot, sources, error, log, filter, perText, progress, lifting);
    };
    return vuStepWith(lift, options, context, error);
}

class WholeSetup : public testing::Test {
protected:
    static void SetUpTestSuite() {
        cold = new ColdRun;
        SetupRun run(cold->folder.releaseOptions(), defaultSetupSteps());
        if (!run.start()) return;
        cold->watch.watch(run, {});
        run.wait();
        cold->status = run.status();
        if (!cold->status.succeeded) return;
        cold->setupLog = onlyFile(cold->folder.data / "logs", "setup\\.log");
        cold->timingLog = onlyFile(cold->folder.data / "logs", "setup-timing-.*\\.jsonl");
        cold->recomp = recompTexts(cold->folder.data);
    }
    static void TearDownTestSuite() {
        delete cold;
        cold = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cold->status.succeeded) << "the cold run failed: " << cold->status.error; }
};

}  // namespace

TEST_F(WholeSetup, TheDemoDiscBecomesAGameThatRuns) {
    const SetupStatus& status = cold->status;
    EXPECT_EQ(status.plannedPhases, kAllPhases);
    EXPECT_EQ(status.phase, SetupPhase::done);
    EXPECT_EQ(status.overallProgress, 1);
    EXPECT_EQ(status.gameExecutable, cold->folder.buildFolder() / "korvo");
    EXPECT_FALSE(cold->watch.progressLowered);
    // Every phase was seen, in order, and the overall progress stayed within each phase's
    // weighted share of the whole.
    EXPECT_EQ(cold->watch.phases, (std::vector<SetupPhase>{SetupPhase::checkDisc, SetupPhase::copyGameFiles,
                                                           SetupPhase::translateGameCode, SetupPhase::translateVu1Code,
                                                           SetupPhase::compileGame, SetupPhase::done}));
    EXPECT_TRUE(cold->watch.outsidePhaseShare.empty()) << cold->watch.outsidePhaseShare;

    // The setup log holds each phase and what its step did, in order.
    const std::vector<std::string> log = lines(cold->setupLog);
    const std::vector<std::string> milestones = {
        "== Check the disc",
        "demo.iso: Korvoria (PAL)",
        "== Copy the game files",
        "copied Korvoria (PAL) to game/korvo",
        "== Translate the game code",
        "recompiling or verifying main",
        "== Translate the VU1 code",
        "vu1: generating (no completed generation record)",
        "== Compile the game",
    };
    EXPECT_TRUE(inOrder(log, milestones)) << readFile(cold->setupLog);
    const auto starting = [&](const std::string& prefix) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    const auto lifted = starting("Translating ");
    EXPECT_GT(lifted, 200);
    EXPECT_EQ(lifted + starting("Skipping "), 256);
    EXPECT_EQ(starting("iop: "), 12);

    // The timing log: the run's stages and the step's own below them, all successful, and the
    // VU1 record published only after the IOP texts were placed.
    const std::vector<StageEnd> ends = stageEnds(cold->timingLog);
    std::map<std::string, StageEnd> byStage;
    for (const StageEnd& e : ends) byStage[e.stage] = e;  // the VU1 step's cache stages end after the translator's
    for (const char* stage : {"setup", "package_identity", "builder_sync", "check", "extract", "generate", "vu",
                              "vu1", "cache_validation", "vu1_generate", "vu1_write", "iop", "cache_publish",
                              "native_build", "package_verify"})
        EXPECT_EQ(byStage[stage].result, "success") << stage;
    EXPECT_EQ(byStage["vu1"].parent, byStage["vu"].id);
    EXPECT_EQ(byStage["iop"].parent, byStage["vu"].id);
    for (const char* stage : {"cache_validation", "vu1_generate", "vu1_write", "cache_publish"})
        EXPECT_EQ(byStage[stage].parent, byStage["vu1"].id) << stage;
    EXPECT_LT(eventLine(cold->timingLog, "iop", "end"), eventLine(cold->timingLog, "cache_publish", "begin", "vu1"));

    // The lifted texts and the readiness files.
    const fs::path data = cold->folder.data;
    std::string reason;
    EXPECT_TRUE(iopOutputComplete(data / "recomp/iop", reason)) << reason;
    const auto vu1Texts = filesNamed(data / "recomp/vu1", std::regex("korvo_vu1_lifted_\\d\\d\\.cpp"));
    EXPECT_EQ(static_cast<long>(vu1Texts.size()), (lifted + 23) / 24);
    EXPECT_EQ(cold->recomp.at("vu1").size(), vu1Texts.size());
    EXPECT_TRUE(fs::exists(data / "cache/generation/vu1.record"));
    EXPECT_FALSE(fs::exists(data / "build-setup/vu1") || fs::exists(data / "build-setup/iop"));
    std::string error;
    EXPECT_TRUE(isBuildReady(cold->folder.release, cold->folder.buildFolder(), kDemoReleaseId, error)) << error;

    expectGameRuns(cold->folder.buildFolder() / "korvo", data, cold->folder.dir / "game.log");
}

TEST_F(WholeSetup, AWarmRerunHitsBothCachesAndBuildsNothing) {
    SetupOptions options = cold->folder.releaseOptions();
    options.discImage.clear();  // the front end's rerun uses the installed files
    const fs::file_time_type gameTime = fs::last_write_time(cold->folder.buildFolder() / "korvo");
    const SetupStatus status = runToEnd(options, defaultSetupSteps());
    ASSERT_TRUE(status.succeeded) << status.error;

    const fs::path runLogs = newestRunFolder(cold->folder.data / "logs");
    const std::vector<std::string> log = lines(runLogs / "setup.log");
    EXPECT_TRUE(inOrder(log, {"== Translate the VU1 code", "vu1: verified unchanged generation inputs and complete output",
                              "== Compile the game"}))
        << readFile(runLogs / "setup.log");
    for (const std::string& line : log) {
        EXPECT_NE(line.rfind("Translating ", 0), 0u) << line;
        EXPECT_NE(line.rfind("iop: ", 0), 0u) << line;
    }
    const fs::path timingLog = onlyFile(runLogs, "setup-timing-.*\\.jsonl");
    const auto results = stageResults(timingLog);
    EXPECT_EQ(results.at("profile"), "cache_hit");  // the translator driver's stage of the main code
    EXPECT_EQ(results.at("vu1"), "cache_hit");
    EXPECT_EQ(results.count("iop"), 0u);
    EXPECT_FALSE(fs::exists(runLogs / "main.log"));  // the translator never started
    EXPECT_NE(readFile(runLogs / "build.log").find("ninja: no work to do."), std::string::npos)
        << readFile(runLogs / "build.log");
    EXPECT_EQ(fs::last_write_time(cold->folder.buildFolder() / "korvo"), gameTime);
    EXPECT_EQ(recompTexts(cold->folder.data), cold->recomp);
}

TEST_F(WholeSetup, EachFailureEndsTheRunWithItsOwnText) {
    struct Case {
        const char* name;
        std::function<void(RunFolder&, SetupOptions&)> prepare;
        std::string error;  // the start of the status error
        std::function<SetupSteps()> steps = defaultSetupSteps;
        bool onColdInstallation = false;
    };
    const auto installedOnly = [](RunFolder&, SetupOptions& o) {
        SetupOptions copy = o;
        copy.extractOnly = true;
        if (!runToEnd(copy, defaultSetupSteps()).succeeded) throw std::runtime_error("the copy failed");
        o.discImage.clear();
    };
    const Case cases[] = {
        {"foreign disc image",
         [](RunFolder& f, SetupOptions& o) {
             o.discImage = f.dir / "foreign.iso";
             writeFile(o.discImage, isoImageOf({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\OTHER.ELF;1\r\n"}}));
         },
         "Check the disc: foreign.iso is not Korvoria (PAL): "},
        {"damaged file", [](RunFolder& f, SetupOptions&) { flipByteOfDiscFile(f.iso, 3); }, "Copy the game files: "},
        {"translator exits 2", [](RunFolder&, SetupOptions&) { setEnv("TESS_ERA_TEST_EXIT", "2"); },
         "Translate the game code: the recompiler failed on main (exit 2"},
        {"a VU1 program needing bytes the disc did not supply", nullptr,
         std::string("Translate the VU1 code: Unextracted reachable instructions in ") + korvo::vu1::kVu1Programs[0].functionName,
         [] { return SetupSteps{codegenStep, vuStepLosingOnePiece, buildStep}; }},
        {"an IOP module with a changed byte",
         [&](RunFolder& f, SetupOptions& o) {
             installedOnly(f, o);
             const fs::path module = gameFolder(f.data) / "MODULES" / korvo::iop::kIopModules[3].fileName;
             std::string bytes = readFile(module);
             bytes[bytes.size() / 2] ^= 0x20;
             writeFile(module, bytes);
         },
         std::string("Translate the VU1 code: ") + korvo::iop::kIopModules[3].fileName + " is not the PAL disc's module"},
        // On the cold run's installation, whose objects are built: only the broken file compiles.
        {"a compile error",
         [](RunFolder& f, SetupOptions&) {
             std::ofstream(f.release / "app/game/main.cpp", std::ios::app) << "this is not C++;\n";
         },
         "Compile the game: compiling the game failed; see ", defaultSetupSteps, true},
        {"the setup lock held by another process",
         [](RunFolder& f, SetupOptions&) { f.lockHolder = holdSetupLock(f.data); },
         "Check the disc: another setup is using this data directory"},
    };
    for (const Case& c : cases) {
        std::optional<RunFolder> own;
        RunFolder& folder = c.onColdInstallation ? cold->folder : own.emplace();
        SetupOptions options = folder.releaseOptions();
        if (c.prepare) c.prepare(folder, options);
        const SetupStatus status = runToEnd(options, c.steps());
        setEnv("TESS_ERA_TEST_EXIT", nullptr);
        folder.lockHolder.reset();
        EXPECT_TRUE(status.failed && !status.succeeded && !status.cancelled) << c.name;
        EXPECT_EQ(status.error.substr(0, c.error.size()), c.error) << c.name << ": " << status.error;
        EXPECT_FALSE(fs::exists(folder.buildFolder() / "built-from.txt")) << c.name;
        if (status.phase <= SetupPhase::translateVu1Code) {
            EXPECT_FALSE(fs::exists(folder.data / "cache/generation/vu1.record")) << c.name;
        }
    }
}

TEST_F(WholeSetup, AnInstallationOutlivesACancelAndAKillInEachPhase) {
    // One installation goes through runs cancelled or killed (SIGKILL) in each phase in turn,
    // each starting from what the one before left; then a plain run finishes it. A cancel
    // ends the translator, the VU1 lift and the compile before they succeed, as their timing
    // stages tell however busy the machine is, where a clock would not. The translator is
    // slowed so that it cannot finish while the cancel is on its way; the IOP lift is
    // let finish. Killed runs that must meet the translator and the lifters at work rebuild,
    // since earlier runs left caches.
    RunFolder folder;
    // A kill of the run's process group takes the processes of the run's own process along;
    // what the run started must still end with it.
    enum Stop { cancel, kill, killRebuilding, killGroup, killGroupRebuilding };
    const struct {
        const char* name;
        Stop stop;
        StatusPredicate reached;
        const char* stoppedStage = nullptr;  // a cancel's: the timing stage it ends before success
    } runs[] = {
        {"release checks", cancel, inPhase(SetupPhase::checkDisc, "checking ")},
        {"copy", cancel, inPhase(SetupPhase::copyGameFiles, "")},
        {"translator", cancel, inPhase(SetupPhase::translateGameCode, "main: analysing game functions"),
         "translator_child"},
        {"VU1 lift", cancel, inPhase(SetupPhase::translateVu1Code, "vu1: translating"), "vu1_generate"},
        {"IOP lift", cancel, inPhase(SetupPhase::translateVu1Code, "iop: translating")},
        {"builder copy", kill, inPhase(SetupPhase::checkDisc, "checking builder")},
        {"copy", kill, inPhase(SetupPhase::copyGameFiles, "")},
        {"translator", killRebuilding, inPhase(SetupPhase::translateGameCode, "main: ")},
        {"translator", killGroupRebuilding, inPhase(SetupPhase::translateGameCode, "main: ")},
        {"VU1 lift", killRebuilding, inPhase(SetupPhase::translateVu1Code, "vu1: translating")},
        {"IOP lift", killRebuilding, inPhase(SetupPhase::translateVu1Code, "iop: translating")},
        {"compile", cancel, inPhase(SetupPhase::compileGame, "Compiling "), "ninja"},
        {"compile", kill, inPhase(SetupPhase::compileGame, "Compiling ")},
        {"compile", killGroup, inPhase(SetupPhase::compileGame, "Compiling ")},
    };
    bool iopInterrupted = false;
    for (const auto& r : runs) {
        const bool group = r.stop == killGroup || r.stop == killGroupRebuilding;
        const std::string name =
            std::string(r.stop == cancel ? "cancel in " : group ? "kill of the group in " : "kill in ") + r.name;
        const bool stepPhase = r.reached.phase >= SetupPhase::translateGameCode;
        if (r.stop == cancel) {
            // A second a function: the translator would need some ninety more to end on its own.
            std::optional<std::string> delay;
            if (r.reached.phase == SetupPhase::translateGameCode) delay = "1000";
            const ScopedEnv slow("TESS_ERA_TEST_DELAY_MS", delay);
            SetupRun run(folder.releaseOptions(), defaultSetupSteps());
            ASSERT_TRUE(run.start());
            RunWatch watch;
            EXPECT_TRUE(watch.watchAndCancel(run, r.reached)) << name << ": the run ended before the cancel";
            run.wait();
            const SetupStatus status = run.status();
            EXPECT_TRUE(status.cancelled && !status.failed && !status.succeeded) << name << ": " << status.error;
            // The release checks and the copy may be over before the cancel is seen; a step is not.
            if (stepPhase) {
                EXPECT_EQ(status.phase, r.reached.phase) << name;
            }
            if (r.stoppedStage) {
                const fs::path runLogs = newestRunFolder(folder.data / "logs");
                const std::string result = stageResults(onlyFile(runLogs, "setup-timing-.*\\.jsonl"))[r.stoppedStage];
                EXPECT_TRUE(!result.empty() && result != "success") << name << ": " << r.stoppedStage << " " << result;
            }
            EXPECT_EQ(processesUsing(folder.dir.path), std::vector<std::string>{}) << name;
            EXPECT_EQ(childProcesses(), std::vector<int>{}) << name;
        } else {
            const KilledRun killed =
                killRunWhen(folder, r.reached, r.stop == killRebuilding || r.stop == killGroupRebuilding, group);
            EXPECT_TRUE(killed.killed) << name << ": the run ended before it was killed";
            if (stepPhase) {
                EXPECT_EQ(killed.phase, r.reached.phase) << name << ": killed late, at " << killed.detail;
            }
            waitUntilNoProcessUses(folder.dir.path);
            EXPECT_EQ(processesUsing(folder.dir.path), std::vector<std::string>{}) << name;
        }
        expectWholeOrAbsent(recompTexts(folder.data), cold->recomp, name);

        if (std::string(r.name) == "IOP lift") {
            // The VU1 texts are placed, but with the IOP half unfinished no record vouches for
            // them, so the next plain run lifts both halves again.
            EXPECT_FALSE(fs::exists(folder.data / "cache/generation/vu1.record")) << name;
            EXPECT_EQ(recompTexts(folder.data).at("vu1"), cold->recomp.at("vu1")) << name;
            iopInterrupted = true;
        } else if (iopInterrupted && r.reached.phase > SetupPhase::translateVu1Code) {
            const std::vector<std::string> log = lines(newestRunFolder(folder.data / "logs") / "setup.log");
            EXPECT_TRUE(inOrder(log, {"vu1: generating (no completed generation record)"})) << name;
            EXPECT_EQ(recompTexts(folder.data), cold->recomp) << name;
            iopInterrupted = false;
        }
    }
    const SetupStatus status = runToEnd(folder.releaseOptions(), defaultSetupSteps());
    ASSERT_TRUE(status.succeeded) << status.error;
    EXPECT_EQ(recompTexts(folder.data), cold->recomp);
    expectGameRuns(folder.buildFolder() / "korvo", folder.data, folder.dir / "game.log");
}
