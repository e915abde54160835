// The main job end to end, as a player runs it: korvo_setup from a demo release installs the
// game from the demo disc image, answers --status and --check-ready, starts the game, sets up
// again from the installed files, and hands the installation to the uninstall helper.

#include "engine/setup_status.h"
#include "launcher/uninstall_handover.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/setup/file_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_guard.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Processes whose working folder or command line lies in the folder.
std::vector<std::string> processesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
        std::error_code linkError;
        const std::string cwd = fs::read_symlink(entry.path() / "cwd", linkError).string();
        std::string cmdline = readFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cwd.starts_with(folder.string()) || cmdline.find(folder.string()) != std::string::npos)
            found.push_back(pid + ": " + cmdline);
    }
    return found;
}

class MainJobTest : public PrivateUser {
protected:
    fs::path release = temp / "release";
    fs::path image = temp / "korvo-demo.iso";
    fs::path launcher = release / "usr/bin/korvo_setup";
    // No AppImage and no fixed location: a new installation goes beside the launcher.
    fs::path root = release / "usr/bin/korvo-data";
    fs::path userData = dataHome / "korvo/user-data";

    void SetUp() override {
        PrivateUser::SetUp();
        setEnv("KORVO_DATA_DIR", nullptr);
        setEnv("APPIMAGE", nullptr);
        fs::create_directories(configHome);  // a player's standard folders exist already
        fs::create_directories(dataHome);
        const std::string make = std::string("'") + KORVO_MAKE_DEMO + "' ";
        ASSERT_EQ(std::system((make + "release '" + release.string() + "' >/dev/null").c_str()), 0);
        ASSERT_EQ(std::system((make + "iso '" + image.string() + "' >/dev/null").c_str()), 0);
        ASSERT_TRUE(fs::is_regular_file(launcher));
    }

    // Starts korvo_setup with the arguments in a process group of its own, its output in files.
    pid_t startLauncher(const std::vector<std::string>& arguments, const std::string& name) {
        std::vector<std::string> all{launcher.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return spawnWithOutput(all, temp / (name + ".out"), temp / (name + ".err"));
    }

    Ran finish(pid_t pid, const std::string& name) {
        Ran ran;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ran.out = readFile(temp / (name + ".out"));
        ran.err = readFile(temp / (name + ".err"));
        return ran;
    }

    Ran korvoSetup(const std::vector<std::string>& arguments) { return finish(startLauncher(arguments, "run"), "run"); }

    // A whole setup's lines: phase headers in order, 5 % steps, then the closing line. Returns
    // the phase numbers of the headers.
    std::vector<int> expectSetupLines(const Ran& ran) {
        EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
        EXPECT_EQ(ran.err, "");
        const std::vector<std::string> lines = textLines(ran.out);
        std::vector<int> headers;
        static const std::regex header(R"(\[(\d)/5\] .+)");
        static const std::regex progress(R"(      [ \d]{2}\d %  .*)");
        std::smatch m;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (std::regex_match(lines[i], m, header)) {
                headers.push_back(std::stoi(m[1]));
                continue;
            }
            EXPECT_TRUE(std::regex_match(lines[i], progress)) << lines[i];
        }
        EXPECT_TRUE(std::is_sorted(headers.begin(), headers.end()));
        EXPECT_EQ(lines.empty() ? "" : lines.back(), "done: " + (root / "build/korvo").string());
        return headers;
    }

    // The phases the newest setup run has entered, from the "== <phase>" lines its setup.log
    // gets as each begins. The console shows a phase only when one of its polls, four a
    // second, falls inside it, so a short phase can pass without a header there.
    std::vector<int> loggedPhases() {
        fs::path newest;
        fs::file_time_type newestTime{};
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root / "logs", ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code timeError;
            const auto time = fs::last_write_time(it->path(), timeError);
            if (it->path().filename() == "setup.log" && !timeError && (newest.empty() || time > newestTime)) {
                newest = it->path();
                newestTime = time;
            }
        }
        std::vector<int> phases;
        if (newest.empty()) return phases;
        for (const std::string& line : textLines(readFile(newest)))
            for (int phase = 0; phase < static_cast<int>(SetupPhase::done); ++phase)
                if (line == std::string("== ") + phaseName(static_cast<SetupPhase>(phase))) phases.push_back(phase + 1);
        return phases;
    }

    std::string statusRecord(const char* mode, bool recorded) {
        return "{\n  \"installation\": \"" + root.string() + "\",\n  \"save_mode\": \"" + mode +
               "\",\n  \"user_data\": \"" + userData.string() + "\",\n  \"config\": \"" +
               configFolder().string() + "\",\n  \"recorded\": " + (recorded ? "true" : "false") + "\n}\n";
    }
};

TEST_F(MainJobTest, InstallStatusLaunchRerunAndUninstall) {
    const std::set<std::string> before = pathsBelow(temp.path);

    Ran ran = korvoSetup({"--check-ready"});
    EXPECT_EQ(ran.code, 3);
    EXPECT_EQ(ran.out, "setup required\n");
    EXPECT_EQ(korvoSetup({"--status"}).out, statusRecord("normal", false));

    const std::vector<int> headers = expectSetupLines(korvoSetup({"--iso", image.string(), "--install"}));
    EXPECT_EQ(headers.empty() ? 0 : headers.back(), 5);
    EXPECT_EQ(loggedPhases(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(korvoSetup({"--status"}).out, statusRecord("normal", true));
    ran = korvoSetup({"--check-ready"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "ready\n");

    // The launch: the game's own report, its save in the player's folder, the installation
    // the preferred one of the index.
    ran = korvoSetup({});
    const std::string report = readFile(root / "logs/game.log");
    EXPECT_EQ(ran.code, 0) << report;
    EXPECT_EQ(ran.out + ran.err, "");
    EXPECT_NE(report.find("korvo demo game\n"), std::string::npos) << report;
    EXPECT_TRUE(fs::is_regular_file(userData / "mc0/KORVO-DEMO/korvo.sav"));
    EXPECT_NE(readFile(indexFile()).find(root.string()), std::string::npos) << readFile(indexFile());

    // The game's status is the launcher's; a second launch waits for nothing and says why.
    const struct {
        const char* variable;
        const char* value;
        int code;
    } endings[] = {{"KORVO_GAME_TEST_EXIT", "7", 7}, {"KORVO_GAME_TEST_SIGNAL", "9", 137}};
    for (const auto& ending : endings) {
        const ScopedEnv set(ending.variable, ending.value);
        EXPECT_EQ(korvoSetup({}).code, ending.code) << ending.variable;
    }
    {
        const ScopedEnv slow("KORVO_GAME_TEST_SLEEP_MS", "4000");
        const pid_t first = startLauncher({}, "first");
        ASSERT_TRUE(eventually([&] { return !processesIn(root / "game").empty(); }));
        ran = korvoSetup({});
        EXPECT_EQ(ran.code, 1);
        EXPECT_EQ(ran.err, "Another installation action is active; close the game or manager: " + root.string() + "\n");
        EXPECT_EQ(finish(first, "first").code, 0);
    }

    // A warm rerun takes the installed files and the kept generated output.
    expectSetupLines(korvoSetup({"--install"}));
    bool reused = false;
    for (const auto& entry : fs::recursive_directory_iterator(root / "logs"))
        reused = reused || (entry.path().filename() == "setup.log" &&
                            readFile(entry.path()).find("using the installed files of ") != std::string::npos);
    EXPECT_TRUE(reused);
    EXPECT_EQ(korvoSetup({"--check-ready"}).code, 0);

    // The hand-over, from a launcher process that ends at once; the staged helper waits for
    // it, removes the installation and its own working folder.
    const fs::path tmp = temp / "tmp";
    fs::create_directories(tmp);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t handing = ::fork();
    if (handing == 0) {
        ::close(pipeFds[0]);
        setEnv("TMPDIR", tmp.c_str());
        WizardState state;
        state.options.projectRoot = release;
        fs::path logPath;
        std::string error;
        const std::string said = startUninstall(state, root, false, logPath, error) ? "started " + logPath.string() : error;
        [[maybe_unused]] const auto written = ::write(pipeFds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(pipeFds[0]);
    ::waitpid(handing, nullptr, 0);
    ASSERT_TRUE(said.starts_with("started ")) << said;
    const fs::path work = fs::path(said.substr(8)).parent_path();
    EXPECT_TRUE(eventually([&] { return !fs::exists(root) && !fs::exists(work); })) << readFile(work / "uninstall.log");
    EXPECT_EQ(korvoSetup({"--check-ready"}).code, 3);

    // Nothing is left of what the setup made: the installation, its saves and settings, its
    // index entry, the helper's folder.
    fs::remove(temp / "run.out");
    fs::remove(temp / "run.err");
    fs::remove(temp / "first.out");
    fs::remove(temp / "first.err");
    fs::remove(tmp);
    std::set<std::string> left = pathsBelow(temp.path);
    std::set<std::string> added;
    std::set_difference(left.begin(), left.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    EXPECT_EQ(added, std::set<std::string>{});
}

// Under a file-size limit the write that crosses it fails instead of the signal ending the
// launcher mid-file, and the player reads why.
TEST_F(MainJobTest, AFileSizeLimitFailsTheCopyWithItsMessage) {
    fs::remove(release / "BUILD_ID");  // a development tree: no builder copy comes first
    const pid_t run = ::fork();
    if (run == 0) {
        const rlimit limit{100 * 1024, 100 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::freopen((temp / "limited.out").c_str(), "w", stdout);
        std::freopen((temp / "limited.err").c_str(), "w", stderr);
        ::execl(launcher.c_str(), launcher.c_str(), "--iso", image.c_str(), "--no-window", nullptr);
        ::_exit(127);
    }
    const Ran ran = finish(run, "limited");
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    EXPECT_TRUE(std::regex_search(ran.out, std::regex("\nfailed: Copy the game files: .*cannot write .*\\.part "
                                                      "\\(disk full\\?\\)\n")))
        << ran.out;
}

// A disc image that is no regular file stood for good at "[1/5] Check the disc 0 %" when it
// was a FIFO. Each is refused at once, with what the path is.
TEST_F(MainJobTest, ADiscImageThatIsNoRegularFileFailsTheCheckAtOnce) {
    for (const NotAFile kind : kNotAFile) {
        SCOPED_TRACE(notAFileName(kind));
        const fs::path named = temp / "named.iso";
        ASSERT_TRUE(makeNotAFile(kind, named));
        const int status = waitWithin(startLauncher({"--iso", named.string(), "--install"}, "named"));
        if (status == -1) {
            ADD_FAILURE() << "no answer within the bound";
            continue;
        }
        const std::string out = readFile(temp / "named.out");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out << readFile(temp / "named.err");
        EXPECT_NE(out.find("failed: Check the disc: " + named.string() + " is not a disc image (cannot open " +
                           named.string() + ": " + notAFileReason(kind) + ")\n"),
                  std::string::npos)
            << out;
    }
}

// Ctrl-C on the terminal reaches the whole process group of a console setup. In each phase
// it ends the run with nothing of it left running, and the next run completes the
// installation from what the interrupted ones left.
TEST_F(MainJobTest, AnInterruptInEachPhaseLeavesNothingRunningAndTheNextRunCompletes) {
    const auto ended = [](pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    for (int phase = 1; phase <= 5; ++phase) {
        const std::string header = "[" + std::to_string(phase) + "/5] ";
        // A phase that the earlier runs left almost done may pass between two of the runner's
        // polls and get no header; a fresh installation gives it its full length.
        bool caught = false;
        for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
            const pid_t run = startLauncher({"--iso", image.string(), "--install"}, "interrupted");
            ASSERT_GT(run, 0);
            // The console's first poll shows the phase the run starts in, but later polls, four a
            // second, can miss a short phase; the run's own log names each as it begins.
            const auto highest = [&] {
                int shown = 0;
                for (const std::string& line : textLines(readFile(temp / "interrupted.out")))
                    if (line.size() > 5 && line[0] == '[' && line.substr(2, 3) == "/5]") shown = line[1] - '0';
                const std::vector<int> phases = loggedPhases();
                return std::max(shown, phases.empty() ? 0 : phases.back());
            };
            // A hang bound only: a whole setup under load takes minutes.
            for (int i = 0; i < 120000 && highest() < phase && !ended(run); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            caught = highest() == phase && !ended(run);
            ::kill(-run, SIGINT);
            const Ran ran = finish(run, "interrupted");
            if (!caught) {
                eventually([&] { return processesIn(temp.path).empty(); });
                fs::remove_all(root);
                continue;
            }
            EXPECT_EQ(ran.code, 128 + SIGINT) << header << ran.out << ran.err;
        }
        EXPECT_TRUE(caught) << header;
        EXPECT_TRUE(eventually([&] { return processesIn(temp.path).empty(); }))
            << header << ::testing::PrintToString(processesIn(temp.path));
        const Ran status = korvoSetup({"--status"});
        EXPECT_EQ(status.code, 0) << header << status.err;
        EXPECT_EQ(korvoSetup({"--check-ready"}).code, 3) << header;
    }
    expectSetupLines(korvoSetup({"--iso", image.string(), "--install"}));
    EXPECT_EQ(korvoSetup({"--check-ready"}).code, 0);
    const Ran played = korvoSetup({});
    EXPECT_EQ(played.code, 0) << readFile(root / "logs/game.log");
}

}  // namespace
