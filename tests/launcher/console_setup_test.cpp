/*
 * Runs the console setup and the console fallback with fake build steps and checks exit codes,
 * printed lines and the state left on disk. Captured output is split into lines, so the closing
 * line is judged apart from the headers and progress before it. The interrupt test instead forks
 * the setup into its own process group, signals that group and then repeats the setup in the same
 * folder.
 */
#include "engine/process_run.h"
#include "launcher/console_setup.h"
#include "tests/support/child_process.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/setup/installation_fixture.h"

#include <algorithm>
#include <regex>
#include <sys/wait.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;
using namespace std::string_literals;

namespace {

struct Printed {
    int code = -1;
    std::vector<std::string> lines;
};

// The capture must start before run is called. Lines lose their newline and a final newline adds
// no empty entry, so lines.back() is the last line printed.
template <typename Run>
Printed printed(Run run) {
    ::testing::internal::CaptureStdout();
    Printed result;
    result.code = run();
    std::fflush(stdout);
    std::istringstream in(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(in, line);) result.lines.push_back(line);
    return result;
}

// Headers in phase order, each followed at once by a progress line; progress lines in 5 %
// steps that never go back and stay below 100 %. Returns the phase numbers of the headers: a
// phase that ends between two polls has none.
std::vector<int> expectProgressLines(const std::vector<std::string>& lines, int phaseCount) {
    std::vector<int> headers;
    static const std::regex header(R"(\[(\d)/(\d)\] (.+))");
    static const std::regex progress(R"(      ([ \d]{3}) %  .*)");
    int lastHeader = 0;
    int lastPercent = -1;
    bool afterHeader = false;
    std::smatch m;
    // Leaves out the last line, the closing one, which the callers check themselves. Without
    // lines, 0 + 1 < 0 is false and nothing is read.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (std::regex_match(lines[i], m, header)) {
            // lines[i - 1] is read only on failure, when afterHeader is true and so an earlier
            // line exists.
            EXPECT_FALSE(afterHeader) << "no progress line after " << lines[i - 1];
            EXPECT_GT(std::stoi(m[1]), lastHeader) << lines[i];
            lastHeader = std::stoi(m[1]);
            headers.push_back(lastHeader);
            EXPECT_EQ(std::stoi(m[2]), phaseCount);
            // Headers count from 1, the enum from 0: [3/5] must carry the name of the phase with
            // value 2.
            EXPECT_EQ(m[3].str(), phaseName(static_cast<SetupPhase>(lastHeader - 1)));
            afterHeader = true;
            continue;
        }
        EXPECT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
        // A failed match leaves m empty: the line is already reported and has no percentage to
        // parse.
        if (m.empty()) continue;
        const int percent = std::stoi(m[1]);
        EXPECT_EQ(percent % 5, 0);
        EXPECT_LE(percent, 95);
        // A percentage may repeat only across a header: 35, header, 35 passes, while 35, 35 in a
        // row fails. Starting lastPercent at -1 lets the first line show 0.
        EXPECT_TRUE(afterHeader || percent > lastPercent) << lines[i];
        EXPECT_GE(percent, lastPercent);
        lastPercent = percent;
        afterHeader = false;
    }
    return headers;
}

// Stand-in steps slow enough for the runner's polls to see each of their phases.
SetupSteps slowSteps() {
    FakeStep slow;
    slow.also = [](StepContext&) { std::this_thread::sleep_for(std::chrono::milliseconds(600)); };
    return fakeSteps(slow, slow, slow);
}

TEST(ConsoleSetup, OneLinePerPhaseAndStepThenTheClosingLine) {
    RunFolder folder;
    const Printed done = printed([&] { return runConsoleSetup(folder.releaseOptions(), slowSteps()); });
    EXPECT_EQ(done.code, 0);
    const std::vector<int> headers = expectProgressLines(done.lines, 5);
    ASSERT_GE(headers.size(), 3u);
    // Only the last three phases are slowed, so the first two may end between polls and their
    // headers aren't required.
    EXPECT_EQ(std::vector<int>(headers.end() - 3, headers.end()), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(done.lines.back(), "done: " + (folder.buildFolder() / "korvo").string());

    SetupOptions extract = folder.releaseOptions();
    extract.extractOnly = true;
    const Printed installed = printed([&] { return runConsoleSetup(extract, fakeSteps()); });
    EXPECT_EQ(installed.code, 0);
    // No minimum is asked: quick phases may all end unseen.
    for (const int header : expectProgressLines(installed.lines, 2)) EXPECT_LE(header, 2);
    EXPECT_EQ(installed.lines.back(), "installed in " + folder.release.string());

    FakeStep broken;
    broken.fails = true;
    broken.failWith = "boom";
    // The first argument of fakeSteps is the step for translateGameCode, so that phase's name must
    // stand in the failure line.
    const Printed failed = printed([&] { return runConsoleSetup(folder.releaseOptions(), fakeSteps(broken)); });
    EXPECT_EQ(failed.code, 1);
    ASSERT_GE(failed.lines.size(), 2u);
    EXPECT_EQ(failed.lines[failed.lines.size() - 2],
              std::string("failed: ") + phaseName(SetupPhase::translateGameCode) + ": boom");
    EXPECT_EQ(failed.lines.back(), "(logs: " + (folder.data / "logs").string() + ")");
}

// Ctrl-C on the terminal ends the whole process group of a console setup: whatever a step had
// started ends with it, and the next run completes the installation.
TEST(ConsoleSetup, AnInterruptInEachStepLeavesNothingRunningAndTheNextRunCompletes) {
    for (const SetupPhase phase : {SetupPhase::translateGameCode, SetupPhase::translateVu1Code,
                                   SetupPhase::compileGame}) {
        RunFolder folder;
        const fs::path started = folder.dir / "started";
        // The duration doubles as the search key for sleepers(): process 41234 and phase value 2
        // give 287.2342, so sleeps of other phases don't match.
        const std::string seconds = "287." + std::to_string(::getpid() % 1000) + std::to_string(static_cast<int>(phase));
        FakeStep quick;
        FakeStep holding;
        holding.also = [&](StepContext& context) {
            writeFile(started, "");
            runProcess("sleep", {seconds}, folder.dir.path, folder.dir / "sleep.log", context.cancelFlag());
        };
        const SetupSteps steps = fakeSteps(phase == SetupPhase::translateGameCode ? holding : quick,
                                           phase == SetupPhase::translateVu1Code ? holding : quick,
                                           phase == SetupPhase::compileGame ? holding : quick);
        // Either side may run first after the fork, so both put the child into its own group,
        // which then exists before the kill below whichever was quicker. The separate group also
        // keeps the SIGINT away from the test process.
        const pid_t console = ::fork();
        if (console == 0) {
            ::setpgid(0, 0);
            // _exit below skips the exit handlers and stdio buffers that the child copied from the
            // test process.
            std::freopen("/dev/null", "w", stdout);
            ::_exit(runConsoleSetup(folder.releaseOptions(), steps));
        }
        ::setpgid(console, console);
        std::vector<pid_t> sleeping;
        // The file is written before sleep starts, so it alone would let the signal go out too
        // early. The pids are kept for the check after the signal.
        ASSERT_TRUE(eventually([&] {
            sleeping = sleepers(seconds);
            return fs::exists(started) && !sleeping.empty();
        })) << phaseName(phase);
        ::kill(-console, SIGINT);
        int status = 0;
        ASSERT_EQ(::waitpid(console, &status, 0), console);
        // The console has to die of the signal itself; an ordinary exit with an error code would
        // fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << phaseName(phase);
        // The sleep holds the run's copies of the folder's locks until its end, not just until
        // its command line is gone: the next run takes them without waiting.
        EXPECT_TRUE(eventually([&] {
            // sleep is no child of this process, so waitpid can't wait for it and the test polls
            // instead.
            return sleepers(seconds).empty() &&
                   std::ranges::all_of(sleeping, [](pid_t pid) { return processEnded(pid, "sleep"); });
        })) << phaseName(phase);

        const Printed next = printed([&] { return runConsoleSetup(folder.releaseOptions(), fakeSteps()); });
        EXPECT_EQ(next.code, 0) << phaseName(phase) << ": " << [&] { std::string all; for (const auto& l : next.lines) all += l + "\n"; return all; }();
        EXPECT_EQ(installState(folder.data, kSupportedDiscs[0], nullptr), kInstalled);
    }
}

using ConsoleFallbackTest = PrivateUser;

TEST_F(ConsoleFallbackTest, RefusalsManageAndSetup) {
    RunFolder folder;
    // The selection is derived anew on each call, so changes to the state between calls take
    // effect.
    const auto fallback = [&](WizardState& state) {
        InstallFolderSelection selection = initialSelection(state);
        ::testing::internal::CaptureStderr();
        const Printed out = printed([&] { return runConsoleFallback(state, selection, fakeSteps()) ? 0 : 1; });
        return std::pair{out, ::testing::internal::GetCapturedStderr()};
    };
    // Saves in the folder and in the profile and nothing to tell which were played last: a
    // window was meant, but without a display the refusal names the console's choice.
    WizardState undecided;
    undecided.options = folder.releaseOptions();
    undecided.options.dataDirectory = temp / "kept";
    writeFile(temp / "kept/user-data/mc0/slot", "folder");
    writeFile(dataHome / "korvo/user-data/mc0/slot", "profile");
    const std::string refusal = fallback(undecided).second;
    EXPECT_NE(refusal.find("Choose one with --save-mode portable"), std::string::npos) << refusal;
    // Removes the profile's save, so the cases below have no choice to make.
    fs::remove_all(dataHome);

    WizardState state;
    state.options = folder.releaseOptions();
    state.options.discImage.clear();
    // The disc image is missing as well, so the exact text shows that the setup error is reported
    // first and alone.
    state.setupError = "no tools";
    EXPECT_EQ(fallback(state).second, "Setup error: no tools\n");
    state.setupError.clear();
    EXPECT_EQ(fallback(state).second, "No disc image specified. To run in console mode: pass --iso <disc image>.\n");
    EXPECT_EQ(fallback(state).first.code, 1);

    state.options.discImage = folder.iso;
    auto [setup, errors] = fallback(state);
    EXPECT_EQ(setup.code, 0) << errors;
    EXPECT_EQ(setup.lines.back(), "done: " + (folder.buildFolder() / "korvo").string());

    // Managing comes after the setup above because it works on that installation. The single
    // expected line shows that no phase ran again.
    state.manage = true;
    state.saveModeChosen = true;
    state.saveMode = SaveMode::portable;
    auto [managed, managedErrors] = fallback(state);
    EXPECT_EQ(managed.code, 0) << managedErrors;
    EXPECT_EQ(managed.lines, std::vector<std::string>{"SUCCESS: save location updated without rebuilding the game."});
}

// A development tree is its own data folder: the fallback sets up in the tree itself and
// writes no installation record there; managing saves needs a release's installation.
TEST_F(ConsoleFallbackTest, DevelopmentTreeSetsUpInTheTree) {
    RunFolder folder;
    WizardState state;
    state.releaseBuild = false;
    state.options.projectRoot = folder.release;
    state.options.discImage = folder.iso;
    InstallFolderSelection selection = initialSelection(state);
    const Printed setup = printed([&] { return runConsoleFallback(state, selection, fakeSteps()) ? 0 : 1; });
    EXPECT_EQ(setup.code, 0);
    EXPECT_EQ(setup.lines.back(), "done: " + (folder.release / "app/build/korvo").string());
    EXPECT_TRUE(state.options.dataDirectory.empty());
    EXPECT_EQ(installState(folder.release, kSupportedDiscs[0], nullptr), kInstalled);
    EXPECT_FALSE(fs::exists(folder.release / "install.json"));
    EXPECT_FALSE(fs::exists(folder.release / "korvo.created"));

    state.manage = true;
    // manage was set after the first selection was made, so the selection is derived again.
    selection = initialSelection(state);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(runConsoleFallback(state, selection, fakeSteps()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Setup destination/save-location error: Cannot use '" + folder.release.string() +
                  "': it is the KORVO release folder. Choose another folder or move the release to a writable "
                  "folder.\n");
}

}  // namespace
