/*
 * Tests the real translate and build steps and the helpers they are made of. Small tables check
 * how reports become text and fractions, one long test takes the demo disc through a full run and
 * plays the resulting game, and the rest work on the lifted output in a LiftedFolder. There the
 * path is the same as in a setup: decide from the record whether the output still holds, write new
 * texts through a staging folder, then publish the record last. The record vouches for what is on
 * disk, so the tests keep asking when it may exist.
 */
#include "engine/build_step.h"
#include "engine/codegen_step.h"
#include "engine/lifted_output.h"
#include "engine/vu_step.h"
#include "lift/iop/iop_module_table.h"
#include "tests/engine/demo_installation.h"
#include "tests/engine/setup_run_fixture.h"

#include <gtest/gtest.h>

using namespace korvo::setup;
using namespace korvo::test;

namespace {

// The real steps, with the IOP half of the lifted sources in the VU1 slot.
SetupSteps realSteps() {
    SetupSteps steps;
    steps.generate = codegenStep;
    // Fits generateIopSources, which wants the derived paths, to the signature of a step. The VU1
    // lift and its record are left out of this run.
    steps.vu = [](const SetupOptions& options, StepContext& context, std::string& error) {
        return generateIopSources(liftedOutputPaths(options), context, error);
    };
    steps.build = buildStep;
    return steps;
}

}  // namespace

// The weight is the number of non-blank lines after the header, and at least 1, so a unit whose
// list is missing or empty still counts in the total. In the last row the blank lines, with or
// without a carriage return, are skipped and 2 remain.
TEST(CodegenStep, FunctionListWeight) {
    const struct {
        const char* name;
        std::optional<std::string> text;  // none: no file
        double weight;
    } cases[] = {
        {"missing", std::nullopt, 1},
        {"empty", "", 1},
        {"header only", "address,name\n", 1},
        {"three functions", "address,name\n1,a\n2,b\n3,c\n", 3},
        {"no final line end", "address,name\n1,a\n2,b", 2},
        {"blank lines and Windows line ends", "address,name\r\n1,a\r\n\n2,b\r\n\r\n", 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir / c.name;
        // The row without a text creates no file, which makes it differ from the empty one.
        if (c.text) writeFile(file, *c.text);
        EXPECT_EQ(functionListWeight(file), c.weight) << c.name;
    }
    std::string many = "address,name\n";
    for (int i = 0; i < 4000; ++i) many += std::to_string(i) + ",f\n";
    writeFile(dir / "many", many);
    EXPECT_EQ(functionListWeight(dir / "many"), 4000);
}

TEST(CodegenStep, TranslatorReportsBecomeDetailAndFraction) {
    // One sequence of reports for the main unit; the fraction never falls back.
    const struct {
        CodegenProgress report;
        const char* detail;
        double fraction;
    } steps[] = {
        {{"main", "config", 0, 0}, "main: reading translation settings", 0},
        {{"main", "analysis", 50, 100}, "main: analysing game functions 50/100", 0.25},
        {{"main", "recompile", 7, 0}, "main: analysing game functions", 0.25},
        {{"main", "output", 0, 10}, "main: writing generated code 0/10", 0.5},
        {{"main", "analysis", 10, 100}, "main: analysing game functions 10/100", 0.5},
        {{"main", "output", 5, 10}, "main: writing generated code 5/10", 0.75},
        {{"main", "checking generated output", 0, 0}, "main: checking generated output", 0.75},
        {{"main", "entry_discovery", 3, 4}, "main: finding additional game functions 3/4", 0.75},
        {{"main", "verified cached output", 0, 0}, "main: verified cached output", 1},
    };
    CodegenProgressState state;
    // With one unit whose weight is also the total, the overall fraction equals the unit's own, so
    // the table can state it directly.
    state.unitWeights = {4000};
    state.totalWeight = 4000;
    // The rows share one state, so their order matters. Analysis covers the first half and output
    // the second: 50 of 100 gives 0.25, and 5 of 10 gives 0.5 + 0.25. The later analysis report of
    // 10 of 100 would mean 0.05 and leaves 0.5 standing. A total of 0 shows no count and moves
    // nothing, but verified cached output completes the unit.
    for (const auto& s : steps) {
        EXPECT_EQ(translatorProgressDetail(s.report), s.detail);
        EXPECT_DOUBLE_EQ(advanceTranslatorProgress(state, s.report), s.fraction) << s.detail;
    }
}

// A report without a total does not replace a kept one that has counts. After 30 of 120, the bare
// link report leaves both the text and 0.25 as they were, until 120 of 120 arrives.
TEST(BuildStep, KeptReportGivesTextAndFraction) {
    const struct {
        BuildProgress report;
        BuildProgress kept;
        double fraction;
    } steps[] = {
        {{0, 0, "configure"}, {0, 0, "configure"}, 0},
        {{30, 120, "build"}, {30, 120, "build"}, 0.25},
        {{0, 0, "link"}, {30, 120, "build"}, 0.25},
        {{120, 120, "link"}, {120, 120, "link"}, 1},
    };
    BuildProgress kept;
    for (const auto& s : steps) {
        // The call updates kept in place, so it has to come before the text comparison below.
        EXPECT_DOUBLE_EQ(keepBuildProgress(kept, s.report), s.fraction) << s.report.phase;
        EXPECT_EQ(buildProgressText(kept), buildProgressText(s.kept)) << s.report.phase;
    }
}

// One installation serves the whole test: the full run, the game played from it, then two reruns
// that must fail. The later parts depend on what the earlier ones left in the folder.
TEST(SetupSteps, TheRealStepsTurnTheDemoDiscIntoARunningGame) {
    RunFolder folder;
    {
        SetupRun run(folder.releaseOptions(), realSteps());
        ASSERT_TRUE(run.start());
        std::vector<SetupPhase> phases;
        double highest = 0;
        bool lowered = false;
        SetupStatus status;
        for (;;) {
            status = run.status();
            // Both values come from the same status copy. Once set, lowered stays set, so a single
            // fall anywhere in the run is enough to fail.
            lowered = lowered || status.overallProgress < highest;
            highest = std::max(highest, status.overallProgress);
            if (phases.empty() || phases.back() != status.phase) phases.push_back(status.phase);
            if (!status.running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.wait();
        status = run.status();
        ASSERT_TRUE(status.succeeded) << status.error;
        EXPECT_FALSE(lowered);
        EXPECT_EQ(status.gameExecutable, folder.buildFolder() / "korvo");
        const std::vector<SetupPhase> stepPhases = {SetupPhase::translateGameCode, SetupPhase::translateVu1Code,
                                                    SetupPhase::compileGame};
        // std::includes needs both ranges sorted, which holds as long as the run moves forward
        // through the phases. The check and the copy are not asked for, because they may pass
        // between two samples.
        EXPECT_TRUE(std::includes(phases.begin(), phases.end(), stepPhases.begin(), stepPhases.end()));
        const std::string log = readFile(onlyFile(folder.data / "logs", "setup\\.log"));
        EXPECT_NE(log.find("recompiling or verifying main\n"), std::string::npos) << log;
        EXPECT_NE(log.find("iop: "), std::string::npos) << log;
        EXPECT_FALSE(filesNamed(folder.data / "logs", std::regex("build\\.log")).empty());
    }
    std::string reason;
    // Asked after the run object has gone, so it is the folder itself that has to be complete.
    EXPECT_TRUE(iopOutputComplete(folder.data / "recomp/iop", reason)) << reason;
    const fs::path report = folder.dir / "game.log";
    const ProcessResult played = playDemoGame(folder.buildFolder() / "korvo", folder.data, report);
    // The translated code and the lifted modules all run; the demo release records no outcome
    // of the demo disc's IOP modules, so the game may name each of them unrecorded, and nothing
    // else.
    const std::string said = readFile(report);
    EXPECT_NE(said.find("translated functions run: 96\n"), std::string::npos) << said;
    EXPECT_NE(said.find("IOP modules run: 12\n"), std::string::npos) << said;
    // Turns false at the first mismatch line that is anything but an IOP module without a recorded
    // digest. Lines that do not start with the mismatch prefix are ignored.
    bool onlyUnrecorded = true;
    for (const std::string& line : lines(report))
        if (line.rfind("mismatch: ", 0) == 0)
            onlyUnrecorded = onlyUnrecorded && std::regex_match(line, std::regex("mismatch: iop \\w+: no recorded digest .*"));
    EXPECT_TRUE(played.started);
    // An exit code of 1 is accepted just when the log shows no other kind of mismatch; a different
    // code fails, whatever the log says.
    EXPECT_TRUE(played.exitCode == 0 || (played.exitCode == 1 && onlyUnrecorded)) << said;

    // Reruns of the same installation that fail in a step, each with its own text.
    const struct {
        const char* name;
        std::function<void(SetupOptions&)> prepare;
        const char* error;  // the start of the status error
    } failures[] = {
        {"translator exits 2",
         [](SetupOptions& o) {
             // Without the forced rebuild the output of the first run could be reused, and the
             // translator would never be started to fail.
             o.forceRebuild = true;
             setEnv("TESS_ERA_TEST_EXIT", "2");
         },
         "Translate the game code: the recompiler failed on main (exit 2"},
        {"compile error",
         [&](SetupOptions&) {
             // The temporary stream is closed at the end of the statement, so the text is on disk
             // before the run starts. The change stays in the release, which is why this row comes
             // last.
             std::ofstream(folder.release / "app/game/main.cpp", std::ios::app) << "this is not C++;\n";
         },
         "Compile the game: compiling the game failed; see "},
    };
    for (const auto& f : failures) {
        SetupOptions options = folder.releaseOptions();
        f.prepare(options);
        const SetupStatus status = runToEnd(options, realSteps());
        // Cleared after each row; otherwise the next one would stop in the translator and never
        // reach the compiler.
        setEnv("TESS_ERA_TEST_EXIT", nullptr);
        EXPECT_TRUE(status.failed && !status.succeeded && !status.cancelled) << f.name;
        EXPECT_EQ(status.error.substr(0, std::string(f.error).size()), f.error) << f.name << ": " << status.error;
    }
}

TEST(LiftedOutput, PathsAndExpectedIopTexts) {
    SetupOptions options;
    options.projectRoot = "/release";
    options.dataDirectory = "/data";
    const LiftedOutputPaths paths = liftedOutputPaths(options);
    EXPECT_EQ(paths.bootExecutable, "/data/game/KRVO_104.58");
    EXPECT_EQ(paths.modules, "/data/game/MODULES");
    EXPECT_EQ(paths.vu1Output, "/data/recomp/vu1");
    EXPECT_EQ(paths.iopOutput, "/data/recomp/iop");
    EXPECT_EQ(paths.record, "/data/cache/generation/vu1.record");
    EXPECT_EQ(paths.vu1Staging, "/data/build-setup/vu1");
    EXPECT_EQ(paths.iopStaging, "/data/build-setup/iop");
    // With no data directory the output goes under the project root instead, as in a development
    // tree.
    options.dataDirectory.clear();
    EXPECT_EQ(liftedOutputPaths(options).iopOutput, "/release/recomp/iop");

    const std::set<std::string> names = expectedIopTexts();
    EXPECT_EQ(names.size(), 13u);
    EXPECT_TRUE(names.count("iop_registry.cpp"));
}

namespace {

// The demo installation and a setup run that is never started: its context is what a step
// reports through.
struct LiftedFolder {
    // The members are initialised in this order and build on each other: options needs the paths
    // of demo, paths needs options, and context points at run. Because of that pointer a
    // LiftedFolder has to stay where it was made.
    DemoInstallation demo;
    SetupOptions options = [this] {
        SetupOptions o;
        o.projectRoot = demo.release;
        o.dataDirectory = demo.data;
        o.logDirectory = demo.logs;
        o.reuseGeneratedOutput = true;
        return o;
    }();
    LiftedOutputPaths paths = liftedOutputPaths(options);
    // The run gets its own copy of the options. Changes a test makes to options later reach the
    // functions that are handed f.options, but not this run.
    SetupRun run{SetupOptions(options), SetupSteps{}};
    StepContext context{&run};
    // A runtime input of its own, so the key does not hang on what this process loaded.
    std::vector<SemanticInput> inputs =
        vu1GenerationInputs({{"runtime/test", {}, std::string("runtime bytes")}}, paths.bootExecutable);
    // A fixed value, so that the key changes when a test changes something and not from one call
    // to the next.
    std::map<std::string, std::string> metadata = vu1GenerationMetadata(std::string(64, 'a'));

    // Works from the members as they are at the time of the call, so a test can change a file, an
    // option or an input and simply ask again.
    Vu1CacheDecision decide() const { return decideVu1Cache(options, paths, inputs, metadata, true, "", nullptr); }
    // What a complete step leaves: both folders placed, then the record.
    void generateBoth() {
        writeFile(paths.vu1Output / "korvo_vu1_lifted_00.cpp", "// vu1\n");
        std::string error;
        ASSERT_TRUE(generateIopSources(paths, context, error)) << error;
        // No record exists yet, so this decision is a miss, but it still carries the key under
        // which the finished output is published.
        const std::string key = decide().key;
        ASSERT_FALSE(key.empty());
        ASSERT_TRUE(publishVu1Generation(paths, key, inputs, metadata, context, 0, error)) << error;
    }
};

// Maps file names to contents, so one comparison finds missing, extra and changed files alike. A
// folder that does not exist gives an empty map, the same as an empty folder.
std::map<std::string, std::string> folderTexts(const fs::path& folder) {
    std::map<std::string, std::string> texts;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) texts[entry.path().filename()] = readFile(entry.path());
    return texts;
}

}  // namespace

TEST(LiftedOutput, IopHalfPlacesTheDemoModulesTexts) {
    LiftedFolder f;
    ASSERT_TRUE(f.demo.written);
    std::string error;
    ASSERT_TRUE(generateIopSources(f.paths, f.context, error)) << error;
    const auto texts = folderTexts(f.paths.iopOutput);
    std::set<std::string> names;
    for (const auto& [name, text] : texts) names.insert(name);
    EXPECT_EQ(names, expectedIopTexts());
    // The staging folder is gone once the texts are in place, so anything found there later comes
    // from a run that was stopped.
    EXPECT_FALSE(fs::exists(f.paths.iopStaging));
    const SetupStatus status = f.run.status();
    EXPECT_EQ(status.detail, "iop: translating the IOP modules");
    EXPECT_TRUE(std::any_of(status.log.begin(), status.log.end(), [](const std::string& line) {
        return line.rfind("iop: ", 0) == 0;
    }));

    // Stale staging, and an output with a file of an earlier layout: both end up exact.
    writeFile(f.paths.iopStaging / "left-over.cpp", "stale");
    writeFile(f.paths.iopOutput / "iop_OLD.cpp", "stale");
    // The second call must not carry over the stray staging file or keep the old output file.
    // Comparing with the first result also shows that the same modules give the same texts.
    ASSERT_TRUE(generateIopSources(f.paths, f.context, error)) << error;
    EXPECT_EQ(folderTexts(f.paths.iopOutput), texts);
}

TEST(LiftedOutput, IopHalfFailuresLeaveThePlacedOutput) {
    const struct {
        const char* name;
        std::function<void(LiftedFolder&)> prepare;
        const char* error;  // the start of the error
    } cases[] = {
        {"cancel during the lift", [](LiftedFolder& f) { f.run.requestCancel(); }, "cancelled"},
        {"a module with a changed byte",
         [](LiftedFolder& f) {
             const fs::path module = f.paths.modules / korvo::iop::kIopModules[3].fileName;
             std::string bytes = readFile(module);
             // Flips one bit in the middle of the module. Its size stays the same, so the damage
             // can be noticed by content alone.
             bytes[bytes.size() / 2] ^= 0x20;
             writeFile(module, bytes);
         },
         ""},
        {"no modules folder", [](LiftedFolder& f) { fs::remove_all(f.paths.modules); }, ""},
    };
    for (const auto& c : cases) {
        LiftedFolder f;
        ASSERT_TRUE(f.demo.written);
        // Stands for the output of an earlier generation. A failed call must leave exactly this
        // one file with this text, neither removing it nor adding new ones beside it.
        writeFile(f.paths.iopOutput / "iop_registry.cpp", "// placed earlier\n");
        c.prepare(f);
        std::string error;
        EXPECT_FALSE(generateIopSources(f.paths, f.context, error)) << c.name;
        // Two rows give no expected text, and an empty prefix matches everything, so this line is
        // what demands a message from them.
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.name << ": " << error;
        EXPECT_EQ(folderTexts(f.paths.iopOutput),
                  (std::map<std::string, std::string>{{"iop_registry.cpp", "// placed earlier\n"}}))
            << c.name;
    }
}

// Each row starts from a complete generation, changes one thing and asks again. The record is
// untouched in all of them, so a miss comes from comparing it with the options and the files on
// disk.
TEST(LiftedOutput, TheRecordHoldsOnlyWithCompleteIopOutput) {
    const struct {
        const char* name;
        std::function<void(LiftedFolder&)> change;  // after a complete generation
        bool hit;
        const char* reason;  // the start of the reason
    } cases[] = {
        {"nothing changed", [](LiftedFolder&) {}, true, "verified unchanged generation inputs and complete output"},
        {"an IOP text missing", [](LiftedFolder& f) { fs::remove(f.paths.iopOutput / "iop_registry.cpp"); }, false,
         "the IOP output lacks iop_registry.cpp"},
        {"no IOP output at all", [](LiftedFolder& f) { fs::remove_all(f.paths.iopOutput); }, false,
         "the IOP output lacks iop_"},
        {"a stray IOP text", [](LiftedFolder& f) { writeFile(f.paths.iopOutput / "iop_OLD.cpp", "x"); }, false,
         "the IOP output holds an unexpected entry iop_OLD.cpp"},
        {"a folder in place of an IOP text",
         [](LiftedFolder& f) {
             // The name is right but the entry is a folder. It must count as unexpected, not as
             // present, because the build could not compile it.
             fs::remove(f.paths.iopOutput / "iop_registry.cpp");
             fs::create_directory(f.paths.iopOutput / "iop_registry.cpp");
         },
         false, "the IOP output holds an unexpected entry iop_registry.cpp"},
        {"a VU1 text changed", [](LiftedFolder& f) { writeFile(f.paths.vu1Output / "korvo_vu1_lifted_00.cpp", "x"); },
         false, ""},
        {"forced rebuild", [](LiftedFolder& f) { f.options.forceRebuild = true; }, false, "explicit rebuild"},
        {"reuse off", [](LiftedFolder& f) { f.options.reuseGeneratedOutput = false; }, false, "reuse disabled"},
    };
    for (const auto& c : cases) {
        LiftedFolder f;
        ASSERT_TRUE(f.demo.written);
        f.generateBoth();
        c.change(f);
        const Vu1CacheDecision decision = f.decide();
        EXPECT_EQ(decision.hit, c.hit) << c.name;
        // Compares just the start, since some reasons go on with details, such as which IOP text
        // was found missing first.
        EXPECT_EQ(decision.reason.substr(0, std::string(c.reason).size()), c.reason) << c.name << ": " << decision.reason;
        // A rebuild still keys its inputs, for the record it publishes at the end.
        EXPECT_EQ(decision.key.empty(), !f.options.reuseGeneratedOutput) << c.name;
    }

    // Without a producer, the runtime inputs' error is the reason.
    LiftedFolder f;
    // The false argument says that no producer is available. The decision is then a miss without a
    // key, and the text passed in is handed back as the reason.
    const Vu1CacheDecision none =
        decideVu1Cache(f.options, f.paths, f.inputs, f.metadata, false, "VU producer runtime identity unavailable", nullptr);
    EXPECT_FALSE(none.hit);
    EXPECT_EQ(none.reason, "VU producer runtime identity unavailable");
    EXPECT_TRUE(none.key.empty());
}

TEST(LiftedOutput, PublishingRefusesChangedInputsAndACancel) {
    const struct {
        const char* name;
        std::function<void(LiftedFolder&)> change;  // between the decision and the publication
        const char* error;
    } cases[] = {
        {"inputs changed", [](LiftedFolder& f) { f.inputs.front().content = "other bytes"; }, "VU generation inputs changed"},
        {"cancel", [](LiftedFolder& f) { f.run.requestCancel(); }, "cancelled"},
    };
    for (const auto& c : cases) {
        LiftedFolder f;
        ASSERT_TRUE(f.demo.written);
        writeFile(f.paths.vu1Output / "korvo_vu1_lifted_00.cpp", "// vu1\n");
        // Taken before the change, as a step does at its start. Publishing works the key out again
        // from the current inputs, so other bytes in the meantime no longer match it and no record
        // is written.
        const std::string key = f.decide().key;
        c.change(f);
        std::string error;
        EXPECT_FALSE(publishVu1Generation(f.paths, key, f.inputs, f.metadata, f.context, 0, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(fs::exists(f.paths.record)) << c.name;
    }
}

TEST(LiftedOutput, Vu1TextsReplaceAnEarlierLayoutExactly) {
    LiftedFolder f;
    // The earlier layout has 13 texts and the new one 11, so numbers 11 and 12 must disappear from
    // the output. Overwriting files by name would leave them behind for the build to pick up.
    std::vector<std::string> earlier, texts;
    for (int i = 0; i < 13; ++i) earlier.push_back("// earlier " + std::to_string(i) + "\n");
    for (int i = 0; i < 11; ++i) texts.push_back("// program part " + std::to_string(i) + "\n");
    std::string error;
    ASSERT_TRUE(placeVu1Texts(f.paths, earlier, f.context, 0, error)) << error;
    writeFile(f.paths.vu1Staging / "left-over.cpp", "stale");  // what a stopped run leaves
    ASSERT_TRUE(placeVu1Texts(f.paths, texts, f.context, 0, error)) << error;
    std::map<std::string, std::string> expected;
    // The expected names come from vu1TextName, which pads to two digits: index 10 is the last
    // text here, and 123 simply takes three.
    for (std::size_t i = 0; i < texts.size(); ++i) expected[vu1TextName(i)] = texts[i];
    EXPECT_EQ(folderTexts(f.paths.vu1Output), expected);
    EXPECT_TRUE(expected.count("korvo_vu1_lifted_10.cpp"));
    EXPECT_EQ(vu1TextName(123), "korvo_vu1_lifted_123.cpp");
    EXPECT_FALSE(fs::exists(f.paths.vu1Staging));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the counts open.
    EXPECT_EQ(f.run.status().detail.rfind("vu1: synchronizing ", 0), 0u) << f.run.status().detail;

    // A cancel before the first file: nothing of the new texts reaches the output.
    f.run.requestCancel();
    // The earlier set differs from what is in place in both number and content, so even one file
    // that slipped through would show in the comparison below.
    EXPECT_FALSE(placeVu1Texts(f.paths, earlier, f.context, 0, error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(folderTexts(f.paths.vu1Output), expected);
}

TEST(LiftedOutput, Vu1LiftCallbacksReportAndStopOnACancel) {
    LiftedFolder f;
    logOrStop(f.context, "program 3 lifted");
    reportVuLiftProgress(f.context, 3, 4);
    SetupStatus status = f.run.status();
    EXPECT_EQ(status.log.back(), "program 3 lifted");
    EXPECT_EQ(status.detail, "vu1: translating 3/4 programs");
    // Three of four programs give 0.675, which is 0.9 times 0.75. The lift's own fraction is
    // scaled down because the phase is not over when the last program has been translated.
    EXPECT_DOUBLE_EQ(status.phaseFraction, 0.675);
    EXPECT_TRUE(reportVuSyncProgress(f.context, 1, 2));

    f.run.requestCancel();
    // These two callbacks have no return value for the lifter to look at, so an exception is their
    // way to stop it. The sync callback below returns false instead.
    const std::function<void()> stopped[] = {
        [&] { logOrStop(f.context, "not logged"); },
        [&] { reportVuLiftProgress(f.context, 4, 4); },
    };
    for (const auto& call : stopped) {
        try {
            call();
            ADD_FAILURE() << "no stop after a cancel";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cancelled");
        }
    }
    // After a cancel this call still updates the detail, to 2/2 here, and then asks the caller to
    // stop. The log keeps its old last line, since logOrStop threw before adding one.
    EXPECT_FALSE(reportVuSyncProgress(f.context, 2, 2));
    status = f.run.status();
    EXPECT_EQ(status.log.back(), "program 3 lifted");
    EXPECT_EQ(status.detail, "vu1: synchronizing 2/2");
}

TEST(VuStep, TheCacheDecidesWhetherBothHalvesAreGenerated) {
    // One installation through a sequence of step calls, with a stand-in VU1 lifter; the IOP
    // half is the real one.
    LiftedFolder f;
    ASSERT_TRUE(f.demo.written);
    int lifts = 0;
    std::string liftFailure;
    const Vu1Lifter lifter = [&](const fs::path& boot, std::vector<std::string>& sources, std::string& error,
                                 const korvo::vu1::LiftLogCallback& log, const korvo::vu1::Vu1ProgramFilter& filter,
                                 std::size_t perText, const korvo::vu1::Vu1ProgressCallback& progress) {
        ++lifts;
        EXPECT_EQ(boot, f.paths.bootExecutable);
        // An empty filter means that the step asks for all programs, and the next line fixes how
        // many of them go into one text.
        EXPECT_FALSE(filter);
        EXPECT_EQ(perText, 24u);
        log("Translating a (PC=0x0000, len=8B)...");
        progress(256, 256);
        // Fails after the log and progress calls, so the step has already reported work when the
        // error comes. The sources stay empty in that case.
        if (!liftFailure.empty()) {
            error = liftFailure;
            return false;
        }
        sources = {"// part 0\n", "// part 1\n"};
        return true;
    };
    const struct {
        const char* name;
        std::function<void(LiftedFolder&)> prepare;
        bool lifted;
        const char* logged;  // the step's line about the cache
        bool recordAfter;
        // Rows that leave out the last value get this empty text, which the loop reads as a call
        // that must succeed.
        const char* error = "";
    } calls[] = {
        {"first run", [](LiftedFolder&) {}, true, "vu1: generating (no completed generation record)", true},
        {"nothing changed", [](LiftedFolder&) {}, false, "vu1: verified unchanged generation inputs and complete output",
         true},
        {"an IOP text lost", [](LiftedFolder& l) { fs::remove(l.paths.iopOutput / "iop_registry.cpp"); }, true,
         "vu1: generating (the IOP output lacks iop_registry.cpp)", true},
        {"forced rebuild", [](LiftedFolder& l) { l.options.forceRebuild = true; }, true,
         "vu1: generating (explicit rebuild)", true},
        {"reuse off leaves the record alone",
         [](LiftedFolder& l) {
             // The options carry over from row to row, so each row has to take back what the one
             // before it set. Here the forced rebuild is switched off so that the disabled reuse
             // is the reason reported.
             l.options.forceRebuild = false;
             l.options.reuseGeneratedOutput = false;
         },
         true, "vu1: generating (reuse disabled)", true},
        {"the lifter fails",
         [&](LiftedFolder& l) {
             l.options.reuseGeneratedOutput = true;
             // With reuse on, a generation that fails leaves no record, because the old one no
             // longer vouches for anything. With reuse off, in the row above, the record was not
             // touched at all.
             l.options.forceRebuild = true;
             liftFailure = "Unsupported PAL executable SHA256: 00";
         },
         true, "vu1: generating (explicit rebuild)", false, "Unsupported PAL executable SHA256: 00"},
    };
    for (const auto& c : calls) {
        c.prepare(f);
        const int liftsBefore = lifts;
        // Marks where this call's lines begin. That works while the log stays below the number of
        // lines the status keeps; beyond it, old lines drop off the front and the index would
        // point too far.
        const std::size_t linesBefore = f.run.status().log.size();
        const auto vu1Before = folderTexts(f.paths.vu1Output);
        std::string error;
        const bool ok = vuStepWith(lifter, f.options, f.context, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.name << ": " << error;
        EXPECT_EQ(error, c.error) << c.name;
        // Compares the difference, since lifts counts over the whole sequence. A hit must not call
        // the lifter even once.
        EXPECT_EQ(lifts - liftsBefore, c.lifted ? 1 : 0) << c.name;
        const std::vector<std::string> log = f.run.status().log;
        const std::vector<std::string> added(log.begin() + static_cast<long>(linesBefore), log.end());
        ASSERT_FALSE(added.empty()) << c.name;
        EXPECT_EQ(added.front(), c.logged) << c.name;
        const bool iopRan = std::any_of(added.begin(), added.end(), [](const std::string& l) { return l.rfind("iop: ", 0) == 0; });
        // The IOP half follows a successful lift. It is skipped both on a cache hit and when the
        // lifter has failed.
        EXPECT_EQ(iopRan, c.lifted && ok) << c.name;
        EXPECT_EQ(fs::exists(f.paths.record), c.recordAfter) << c.name;
        if (ok) {
            EXPECT_EQ(folderTexts(f.paths.vu1Output), (std::map<std::string, std::string>{
                                                          {"korvo_vu1_lifted_00.cpp", "// part 0\n"},
                                                          {"korvo_vu1_lifted_01.cpp", "// part 1\n"}}))
                << c.name;
            std::string reason;
            EXPECT_TRUE(iopOutputComplete(f.paths.iopOutput, reason)) << c.name << ": " << reason;
        } else {
            // A failed lift must leave the texts of the previous call in place, compared against
            // the copy taken before the step ran.
            EXPECT_EQ(folderTexts(f.paths.vu1Output), vu1Before) << c.name;
        }
    }
}
