#include "launcher/console_setup.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/setup/installation_fixture.h"

#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

struct Printed {
    int code = -1;
    std::vector<std::string> lines;
};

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
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (std::regex_match(lines[i], m, header)) {
            EXPECT_FALSE(afterHeader) << "no progress line after " << lines[i - 1];
            EXPECT_GT(std::stoi(m[1]), lastHeader) << lines[i];
            lastHeader = std::stoi(m[1]);
            headers.push_back(lastHeader);
            EXPECT_EQ(std::stoi(m[2]), phaseCount);
            EXPECT_EQ(m[3].str(), phaseName(static_cast<SetupPhase>(lastHeader - 1)));
            afterHeader = true;
            continue;
        }
        EXPECT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
        if (m.empty()) continue;
        const int percent = std::stoi(m[1]);
        EXPECT_EQ(percent % 5, 0);
        EXPECT_LE(percent, 95);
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
    EXPECT_EQ(std::vector<int>(headers.end() - 3, headers.end()), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(done.lines.back(), "done: " + (folder.buildFolder() / "korvo").string());

    SetupOptions extract = folder.releaseOptions();
    extract.extractOnly = true;
    const Printed installed = printed([&] { return runConsoleSetup(extract, fakeSteps()); });
    EXPECT_EQ(installed.code, 0);
    for (const int header : expectProgressLines(installed.lines, 2)) EXPECT_LE(header, 2);
    EXPECT_EQ(installed.lines.back(), "installed in " + folder.release.string());

    FakeStep broken;
    broken.fails = true;
    broken.failWith = "boom";
    const Printed failed = printed([&] { return runConsoleSetup(folder.releaseOptions(), fakeSteps(broken)); });
    EXPECT_EQ(failed.code, 1);
    ASSERT_GE(failed.lines.size(), 2u);
    EXPECT_EQ(failed.lines[failed.lines.size() - 2],
              std::string("failed: ") + phaseName(SetupPhase::translateGameCode) + ": boom");
    EXPECT_EQ(failed.lines.back(), "(logs: " + (folder.data / "logs").string() + ")");
}

using ConsoleFallbackTest = PrivateUser;

TEST_F(ConsoleFallbackTest, RefusalsManageAndSetup) {
    RunFolder folder;
    const auto fallback = [&](WizardState& state) {
        InstallFolderSelection selection = initialSelection(state);
        ::testing::internal::CaptureStderr();
        const Printed out = printed([&] { return runConsoleFallback(state, selection, fakeSteps()) ? 0 : 1; });
        return std::pair{out, ::testing::internal::GetCapturedStderr()};
    };
    WizardState state;
    state.options = folder.releaseOptions();
    state.options.discImage.clear();
    state.setupError = "no tools";
    EXPECT_EQ(fallback(state).second, "Setup error: no tools\n");
    state.setupError.clear();
    EXPECT_EQ(fallback(state).second, "No disc image specified. To run in console mode: pass --iso <disc image>.\n");
    EXPECT_EQ(fallback(state).first.code, 1);

    state.options.discImage = folder.iso;
    auto [setup, errors] = fallback(state);
    EXPECT_EQ(setup.code, 0) << errors;
    EXPECT_EQ(setup.lines.back(), "done: " + (folder.buildFolder() / "korvo").string());

    state.manage = true;
    state.saveModeChosen = true;
    state.saveMode = SaveMode::portable;
    auto [managed, managedErrors] = fallback(state);
    EXPECT_EQ(managed.code, 0) << managedErrors;
    EXPECT_EQ(managed.lines, std::vector<std::string>{"SUCCESS: save location updated without rebuilding the game."});
}

}  // namespace
