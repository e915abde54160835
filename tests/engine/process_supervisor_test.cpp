/*
 * Exercises process running end to end with real child processes: supervised runs, runs whose log
 * is read line by line, the log reader alone, and detached starts. Children report their process
 * ids through files they rename into place, and the tests wait for those files before they watch,
 * cancel or kill anything. The supervisor tests go one level deeper and spawn a separate launcher
 * process, so that it or its whole process group can be killed without hurting the test program.
 * Process descriptors then tell whether the tree has ended and kill what a failing test leaves
 * behind. Some tests change process-wide state, such as PATH, descriptor 0 or signal dispositions,
 * and put it back afterwards.
 */
#include "engine/argument_vector.h"
#include "engine/detached_process.h"
#include "engine/file_primitives.h"
#include "engine/process_run.h"
#include "engine/process_with_log.h"
#include "setup/paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::ScopedEnv;
using korvo::test::TempDir;
using korvo::test::writeFile;
using Clock = std::chrono::steady_clock;

namespace {

// The macro has to come from the build and name the helper program, whose modes ("fds", "burst",
// "supervise" and so on) the tests below pass as its first argument.
const fs::path kHelper = KORVO_PROCESS_HELPER;

// Waits are generous for a loaded machine but end as soon as the awaited thing happens.
constexpr auto kPatience = std::chrono::seconds(30);

// The content of a file a child writes atomically, once it is there.
std::string awaitFile(const fs::path& file) {
    // Existence alone is enough to start reading, because writers fill a ".tmp" file and rename
    // it. A script that wrote to the final name directly could be caught with the file still
    // empty. On timeout the failure is recorded without stopping the test, and the caller goes on
    // with an empty string.
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(file, ec)) return readFile(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "never appeared: " << file;
    return {};
}

// A file that never appeared reads as empty text and gives 0. No descriptor can be opened for
// process 0, so a Watched built from it has a negative descriptor, which the ASSERT_GE checks
// catch.
pid_t awaitPid(const fs::path& file) { return static_cast<pid_t>(std::atoi(awaitFile(file).c_str())); }

// Signal 0 delivers nothing and only checks that the process exists. A process that has ended but
// was not yet waited for still exists in this sense, so true means ended and reaped. Being refused
// permission does not count as gone.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Watches a process by descriptor, so a reused process id can never be mistaken for it, and
// kills it at the end should a test fail and leave it running.
struct Watched {
    pid_t pid;
    // Negative if the process could not be opened, for example because it had already ended and
    // been reaped.
    int descriptor;
    explicit Watched(pid_t pid) : pid(pid), descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~Watched() {
        if (descriptor < 0) return;
        // The zero wait only asks whether the process has ended. Signalling through the descriptor
        // rather than the id means that a later process with the same number is not hit.
        if (!endsWithin(std::chrono::milliseconds(0))) ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
        ::close(descriptor);
    }
    // A copy would close the same descriptor a second time and might kill the process while the
    // first object still watches it.
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    // A process descriptor turns readable when the process has ended.
    bool endsWithin(std::chrono::milliseconds wait) const {
        // Without a descriptor there is nothing to wait for, and the answer is "ended". Tests that
        // need proof of a live process therefore assert the descriptor before they rely on this.
        if (descriptor < 0) return true;
        pollfd watch{descriptor, POLLIN, 0};
        // One ready descriptor gives 1 and a timeout gives 0. An ended process counts even before
        // its parent has reaped it, which makes this a weaker condition than gone().
        return ::poll(&watch, 1, static_cast<int>(wait.count())) == 1;
    }
};

pid_t parentOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ..."; comm may hold spaces, so count from the last ')'.
    const std::size_t close = stat.rfind(')');
    // From the ')' it is four characters to the parent's id: a space, the one-letter state,
    // another space, then the digits. In "12 (sh) S 7" the ')' is at index 6 and the 7 at index
    // 10. The process must still be there, since its stat file vanishes with it.
    return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// The script runs inside the folder, so the relative names it writes to, such as "gc" or
// "program", are the files the tests wait for there.
ProcessResult shell(const std::string& script, const fs::path& folder, const std::atomic<bool>* cancel = nullptr) {
    return runProcess("/bin/sh", {"-c", script}, folder, folder / "run.log", cancel);
}

}  // namespace

TEST(RunProcess, EndOfProgramTakesLeftoversAlong) {
    TempDir dir;
    // Text from before the run shows that the log is appended to: the last check expects this line
    // ahead of the new output.
    writeFile(dir / "run.log", "earlier run\n");
    const ProcessResult result =
        shell("echo to-out; echo to-err >&2; sleep 300 & echo $! > gc.tmp; mv gc.tmp gc; exit 3", dir.path);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.error, "");
    // The background grandchild is already gone when the call returns.
    const pid_t grandchild = awaitPid(dir / "gc");
    // Since an unreaped process would still answer, this demands that the leftover was reaped
    // before the call returned, not merely sent a signal.
    EXPECT_TRUE(gone(grandchild)) << grandchild;
    EXPECT_EQ(readFile(dir / "run.log"), "earlier run\nto-out\nto-err\n");
}

TEST(RunProcess, ExitStatuses) {
    TempDir dir;
    // Death by a signal is reported the way a shell does it, as 128 plus the signal number:
    // SIGSEGV is 11 and gives 139, SIGKILL is 9 and gives 137. The row with a background sleep
    // shows that a leftover changes neither the exit code nor the error text, and 255 must come
    // through as an ordinary exit code.
    const struct {
        const char* script;
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"sleep 300 & exit 0", 0},
        {"kill -SEGV $$", 139},
        {"kill -KILL $$", 137},
        {"exit 255", 255},
    };
    for (const auto& c : cases) {
        const ProcessResult result = shell(c.script, dir.path);
        EXPECT_TRUE(result.started) << c.script;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(result.error, "") << c.script;
    }
}

TEST(RunProcess, CancelKillsEveryDescendant) {
    TempDir dir;
    // The program's child leaves for a session of its own and starts a child there.
    const std::string script =
        "echo $$ > program.tmp; mv program.tmp program; "
        "setsid sh -c 'sleep 300 & echo $! > inner.tmp; mv inner.tmp inner; exec sleep 300' & "
        "echo $! > outer.tmp; mv outer.tmp outer; exec sleep 300";
    std::atomic<bool> cancel{false};
    ProcessResult result;
    // The call blocks until the run is over, so it needs a thread of its own while the test
    // watches the processes and sets the flag. The result may only be read after the join.
    std::thread run([&] { result = shell(script, dir.path, &cancel); });
    const Watched program(awaitPid(dir / "program"));
    // The script's shell puts background jobs in its own process group, so setsid is not a group
    // leader and need not fork. The id from $! therefore stays that of the new session's leader,
    // also across the later exec.
    const Watched outer(awaitPid(dir / "outer"));
    const Watched inner(awaitPid(dir / "inner"));
    ASSERT_GE(inner.descriptor, 0);
    EXPECT_EQ(::getsid(outer.pid), outer.pid);  // it really is in a session of its own

    // The processes would sleep for 300 seconds by themselves, so an end within five seconds of
    // this moment can only come from the cancel.
    const auto asked = Clock::now();
    cancel = true;
    run.join();
    const auto took = Clock::now() - asked;
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exitCode, 137);
    EXPECT_EQ(result.error, "");
    for (const Watched* process : {&program, &outer, &inner})
        EXPECT_TRUE(process->endsWithin(std::chrono::milliseconds(0))) << process->pid;
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(RunProcess, AlreadyCancelledStartsNothing) {
    TempDir dir;
    std::atomic<bool> cancel{true};
    const ProcessResult result = shell("exit 0", dir.path, &cancel);
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.error, "");
    // The missing log shows that the flag is looked at before the log is opened, not just before
    // the program starts.
    EXPECT_FALSE(fs::exists(dir / "run.log"));
}

TEST(RunProcess, ExecFailures) {
    TempDir dir;
    writeFile(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
    writeFile(dir / "work/local", "#!/bin/sh\nexit 9\n");
    fs::permissions(dir / "work/local", fs::perms(0755));
    // The first folder holds "plain" without execute permission and the second does not exist. The
    // expected error 13 shows that the refusal is remembered and not overwritten by the later "no
    // such file".
    const std::string plainFirst = pathText(dir.path) + ":/nonexistent";
    // The numbers in the error texts are errno values: 2 is ENOENT, 13 is EACCES. An exit code of
    // 127 alone would not tell a failed start from a program that exits with 127, so each row also
    // states whether the program started. In the last row PATH begins with an empty element, which
    // must mean the run's working folder, dir/work, and not the test's own.
    const struct {
        const char* name;
        fs::path program;
        std::vector<std::string> arguments;
        fs::path workingDirectory;
        std::optional<std::string> path;  // PATH for the run; none: unset
        bool started;
        int exitCode;
        std::string error;
    } cases[] = {
        {"missing file", "/nonexistent/program", {}, {}, "/bin", false, 127, "process supervisor error 2"},
        {"not executable", dir / "plain", {}, {}, "/bin", false, 127, "process supervisor error 13"},
        {"found nowhere", "korvo-no-such-program", {}, {}, "/nonexistent:/also/not", false, 127,
         "process supervisor error 2"},
        {"not executable, then missing", "plain", {}, {}, plainFirst, false, 127,
         "process supervisor error 13"},
        {"missing working folder", "/bin/true", {}, dir / "missing", "/bin", false, 127,
         "process supervisor error 2"},
        {"PATH unset: /bin and /usr/bin", "sh", {"-c", "exit 5"}, {}, std::nullopt, true, 5, ""},
        {"empty PATH element: the working folder", "local", {}, dir / "work", ":/nonexistent", true, 9, ""},
    };
    for (const auto& c : cases) {
        ProcessResult result;
        {
            // The inner block limits the changed PATH to the run itself, so it is restored before
            // the checks and before the next row.
            const ScopedEnv path("PATH", c.path);
            result = runProcess(c.program, c.arguments, c.workingDirectory, dir / "run.log", nullptr);
        }
        EXPECT_EQ(result.started, c.started) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_FALSE(result.cancelled) << c.name;
    }
}

TEST(RunProcess, SetupFailuresAreReported) {
    TempDir dir;
    // Here the failure comes before any program is tried, as the folder for the log does not
    // exist. That gives exit code -1, unlike the 127 of a failed exec.
    const ProcessResult result = runProcess("/bin/true", {}, {}, dir / "no/such/folder/run.log", nullptr);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.error, "cannot open the log (error 2)");
}

TEST(RunProcess, ConcurrentChildrenSeeOnlyStandardDescriptors) {
    TempDir dir;
    // An inheritable descriptor of the launcher, high up, must not reach any child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // F_DUPFD returns the lowest free number from 100 up and leaves close-on-exec off, so a plain
    // fork and exec would hand this descriptor on.
    const int high = ::fcntl(leaked, F_DUPFD, 100);
    ASSERT_GE(high, 100);
    // Sized up front, so each thread writes to its own element and no lock is needed. With 40 runs
    // overlapping, a descriptor that one run opens for itself could slip into a child of another.
    std::vector<ProcessResult> results(40);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = runProcess(kHelper, {"fds"}, {}, dir / ("fds-" + std::to_string(i) + ".log"), nullptr);
        });
    for (std::thread& thread : threads) thread.join();
    ::close(high);
    ::close(leaked);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].started) << i << results[i].error;
        EXPECT_EQ(results[i].exitCode, 0) << i;
        // The helper prints to its standard output, which is the run's log. The exact match also
        // fails if one of the three standard descriptors is missing.
        EXPECT_EQ(readFile(dir / ("fds-" + std::to_string(i) + ".log")), "0 1 2\n") << i;
    }
}

TEST(RunProcess, WithoutStandardInputTheChildHasNone) {
    TempDir dir;
    // The copy goes to 10 or above, out of the way of the standard numbers, and is closed on exec
    // so that the child does not list it.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(0);
    // With 0 free, the next descriptor opened in this process would get that number. The run has
    // to cope with its own files landing there and still start the program with standard input
    // closed.
    const ProcessResult result = runProcess(kHelper, {"fds"}, {}, dir / "fds.log", nullptr);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_EQ(readFile(dir / "fds.log"), "1 2\n");
}

// The supervisor ignores the signals a terminal sends to the launcher's group, for itself
// only: the program must get the launcher's own dispositions, so that Ctrl-C still ends it,
// and a launcher started under nohup still passes SIGHUP's ignoring on.
TEST(RunProcess, TheProgramGetsTheLaunchersSignalDispositions) {
    TempDir dir;
    constexpr int kTerminal[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    struct sigaction saved[std::size(kTerminal)];
    // Dispositions belong to the whole process, so the originals are read first and put back after
    // the last case.
    for (std::size_t i = 0; i < std::size(kTerminal); ++i) ::sigaction(kTerminal[i], nullptr, &saved[i]);
    const struct {
        const char* name;
        int ignoredByLauncher;  // 0: none
    } cases[] = {{"defaults", 0}, {"SIGHUP ignored", SIGHUP}, {"SIGTERM ignored", SIGTERM}};
    for (const auto& c : cases) {
        for (const int signal : kTerminal) ::signal(signal, signal == c.ignoredByLauncher ? SIG_IGN : SIG_DFL);
        const fs::path log = dir / (std::string(c.name) + ".log");
        // With grep reading its own status, the SigIgn line describes the started program itself.
        // Ignoring is the only setting that survives an exec, as handlers fall back to the
        // default, so this mask is enough to compare with the launcher.
        const ProcessResult result = runProcess("grep", {"^SigIgn:", "/proc/self/status"}, {}, log, nullptr);
        EXPECT_EQ(result.exitCode, 0) << c.name << " " << result.error;
        const std::string line = readFile(log);
        // The mask is hexadecimal, and signal n is bit n - 1. SIGHUP, number 1, is the lowest bit;
        // SIGTERM, number 15, is bit 14, so ignoring only that one reads as 4000.
        const unsigned long long ignored = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 16);
        for (const int signal : kTerminal)
            EXPECT_EQ((ignored >> (signal - 1)) & 1, signal == c.ignoredByLauncher ? 1u : 0u)
                << c.name << ": signal " << signal << " in " << line;
    }
    for (std::size_t i = 0; i < std::size(kTerminal); ++i) ::sigaction(kTerminal[i], &saved[i], nullptr);
}

namespace {

// A launcher of its own (the helper in "supervise" mode) in a process group of its own, as a
// terminal would start it; given a data folder, it holds that folder's setup lock, as a setup
// run does.
pid_t startLauncher(const fs::path& folder, const std::string& script, const fs::path& lockedData = {}) {
    // The helper passes no working folder to its run, so the launcher itself is started inside the
    // folder for the script's relative files to land there. Group 0 means a new group numbered
    // like the launcher's own id, which lets a test signal the whole group through the negative id
    // without hitting itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    ArgumentVector arguments(kHelper, lockedData.empty()
                                          ? std::vector<std::string>{"supervise", pathText(folder / "launcher.log"), script}
                                          : std::vector<std::string>{"supervise-locked", pathText(lockedData),
                                                                     pathText(folder / "launcher.log"), script});
    pid_t launcher = -1;
    // posix_spawn returns the error number instead of setting errno. Failure becomes -1, which
    // callers must reject before they use the negated id with kill.
    const int failure =
        posix_spawn(&launcher, arguments.argv[0], &actions, &attributes, arguments.argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? launcher : -1;
}

// Returns the raw wait status, to be read with WIFSIGNALED and WTERMSIG. A wait interrupted by a
// signal is repeated; any other failure, such as a process that is not a child of the test, ends
// the loop and leaves the status 0.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

TEST(Supervisor, LauncherKilledTakesTheTreeAlong) {
    TempDir dir;
    const pid_t launcher = startLauncher(dir.path, "echo $$ > sleep.tmp; mv sleep.tmp sleep; exec sleep 300");
    ASSERT_GT(launcher, 0);
    // The script writes its own id and then execs sleep, which keeps that id, so this watches the
    // sleep itself.
    const Watched sleeper(awaitPid(dir / "sleep"));
    ASSERT_GE(sleeper.descriptor, 0);
    ::kill(launcher, SIGKILL);
    reap(launcher);
    EXPECT_TRUE(sleeper.endsWithin(std::chrono::milliseconds(5000)));
}

TEST(Supervisor, TerminalSignalsToTheLaunchersGroupLeaveNothing) {
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        TempDir dir;
        const pid_t launcher = startLauncher(
            dir.path, "sleep 300 & echo $! > child.tmp; mv child.tmp child; echo $$ > program.tmp; "
                      "mv program.tmp program; wait");
        ASSERT_GT(launcher, 0);
        const Watched child(awaitPid(dir / "child"));
        const Watched program(awaitPid(dir / "program"));
        // The supervisor does not announce itself; it is found as the program's parent. This has
        // to happen while both are alive, because an orphan gets a new parent.
        const Watched supervisor(parentOf(program.pid));
        ASSERT_NE(supervisor.pid, launcher);
        ASSERT_GE(supervisor.descriptor, 0);

        ::kill(-launcher, signal);
        const int status = reap(launcher);
        // The launcher must die of the signal itself, so it cannot have tidied up on the way out.
        // Whatever ended the child and the program was not a normal return from the run.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        for (const Watched* process : {&child, &program, &supervisor})
            EXPECT_TRUE(process->endsWithin(std::chrono::milliseconds(5000))) << signal << " " << process->pid;
    }
}

namespace {

// Whether the data folder's setup lock can be taken before patience runs out.
bool lockedWithin(const fs::path& data, std::string& error) {
    const auto deadline = Clock::now() + kPatience;
    // The returned lock is not kept: it is destroyed as soon as the condition has been evaluated.
    // Success only tells that the lock could be had. At least one attempt is made, and after a
    // timeout the error text is that of the last attempt.
    while (!lockPlayerDataDirectory(data, error)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program whose children lead process groups of their own, as a build tool's compilers do:
// "grouped" a shell in its own group, "inner" that shell's child.
std::string groupedChildrenScript() {
    // The helper's "own-group" mode makes itself a group leader and then execs the shell, so the
    // id from $! is at once the shell's process id and its group's id. The helper's path stands in
    // single quotes and must not contain one.
    return "'" + pathText(kHelper) + "' own-group /bin/sh -c "
           "'sleep 300 & echo $! > inner.tmp; mv inner.tmp inner; wait' & "
           "echo $! > grouped.tmp; mv grouped.tmp grouped; "
           "sleep 300 & echo $! > child.tmp; mv child.tmp child; "
           "echo $$ > program.tmp; mv program.tmp program; wait";
}

}  // namespace

TEST(Supervisor, SigkillToTheLaunchersGroupLeavesNothing) {
    TempDir dir;
    const pid_t launcher = startLauncher(dir.path, groupedChildrenScript());
    ASSERT_GT(launcher, 0);
    const Watched program(awaitPid(dir / "program"));
    const Watched child(awaitPid(dir / "child"));
    const Watched grouped(awaitPid(dir / "grouped"));
    const Watched inner(awaitPid(dir / "inner"));
    const Watched supervisor(parentOf(program.pid));
    // The ids come from separate files written by processes running side by side, so the order in
    // which they appear is not fixed. Each one is awaited before the kill, or part of the tree
    // might not exist yet.
    ASSERT_GE(inner.descriptor, 0);
    ASSERT_NE(supervisor.pid, launcher);
    EXPECT_EQ(::getpgid(inner.pid), grouped.pid);  // really a group of its own

    ::kill(-launcher, SIGKILL);
    // SIGKILL can be neither caught nor ignored, so the launcher gets no chance to end its run.
    // The group led by "grouped" is not hit by this signal and still has to disappear.
    const int status = reap(launcher);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const Watched* process : {&program, &child, &grouped, &inner, &supervisor})
        EXPECT_TRUE(process->endsWithin(kPatience)) << process->pid;
}

TEST(Supervisor, ProcessesOutlivingAKilledSupervisorKeepTheSetupLock) {
    const struct {
        const char* name;
        bool launcherGroupToo;  // the launcher dies with it, or goes on and ends the run
    } cases[] = {{"launcher's group killed too", true}, {"launcher goes on", false}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path data = dir / "data";
        const pid_t launcher = startLauncher(dir.path, groupedChildrenScript(), data);
        ASSERT_GT(launcher, 0) << c.name;
        const Watched program(awaitPid(dir / "program"));
        const Watched child(awaitPid(dir / "child"));
        const Watched grouped(awaitPid(dir / "grouped"));
        const Watched inner(awaitPid(dir / "inner"));
        const Watched supervisor(parentOf(program.pid));
        // The kill below goes through this descriptor, so the case makes no sense without it.
        ASSERT_GE(supervisor.descriptor, 0) << c.name;
        ASSERT_NE(supervisor.pid, launcher) << c.name;

        // Nothing is left to kill the tree: what left the program's group runs on.
        ::syscall(SYS_pidfd_send_signal, supervisor.descriptor, SIGKILL, nullptr, 0);
        // In the other case the launcher is left to notice the supervisor's death, and the reap
        // below waits until it has finished by itself.
        if (c.launcherGroupToo) ::kill(-launcher, SIGKILL);
        reap(launcher);
        EXPECT_TRUE(supervisor.endsWithin(kPatience)) << c.name;
        // The refusal checked next proves something only while a process of the run is alive. The
        // same check is repeated after the lock attempt, to rule out that the process ended in
        // between.
        ASSERT_FALSE(grouped.endsWithin(std::chrono::milliseconds(0))) << c.name;

        std::string error;
        // The launcher that took the lock has been reaped by now, so a refusal means that the
        // surviving processes keep it held.
        EXPECT_EQ(lockPlayerDataDirectory(data, error), nullptr) << c.name;
        EXPECT_EQ(error, "another setup is using this data directory") << c.name;
        EXPECT_FALSE(grouped.endsWithin(std::chrono::milliseconds(0))) << c.name;

        // Once the last of them is gone, a new setup can start. The tree holds more than the
        // watched processes (each script's `mv`), and a killed one lets the lock go only as it
        // finishes exiting, which a loaded machine can put off well past the watched ones' ends.
        ::kill(-grouped.pid, SIGKILL);
        ::kill(-program.pid, SIGKILL);
        for (const Watched* process : {&program, &child, &grouped, &inner})
            EXPECT_TRUE(process->endsWithin(kPatience)) << c.name << " " << process->pid;
        EXPECT_TRUE(lockedWithin(data, error)) << c.name << ": " << error;
    }
}

TEST(Supervisor, KilledFromOutsideTheRunStillLeavesNothing) {
    TempDir dir;
    // The program's child and grandchild stay in the program's process group.
    const std::string script =
        "sh -c 'sleep 300 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild; wait' & "
        "echo $! > child.tmp; mv child.tmp child; echo $$ > program.tmp; mv program.tmp program; wait";
    ProcessResult result;
    // This time the launcher is the test program itself, which survives and can look at what the
    // run reports.
    std::thread run([&] { result = shell(script, dir.path); });
    const Watched program(awaitPid(dir / "program"));
    const Watched child(awaitPid(dir / "child"));
    const Watched grandchild(awaitPid(dir / "grandchild"));
    const Watched supervisor(parentOf(program.pid));
    ASSERT_GE(supervisor.descriptor, 0);
    ASSERT_NE(supervisor.pid, ::getpid());

    ::syscall(SYS_pidfd_send_signal, supervisor.descriptor, SIGKILL, nullptr, 0);
    run.join();
    // The program's start had been reported before the supervisor died, so the run counts as
    // started, but its real exit code is lost and -1 stands in. The launcher can still reach the
    // rest, as the child and grandchild never left the program's process group.
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.error, "process supervisor ended without a completion record");
    for (const Watched* process : {&program, &child, &grandchild})
        EXPECT_TRUE(process->endsWithin(std::chrono::milliseconds(5000))) << process->pid;
}

TEST(RunProcessWithLog, ABurstAtTheEndIsReadToItsEnd) {
    // The helper cuts the "-" off and then leaves out the final line feed, so both rows must
    // deliver the same "LAST", once as a complete line and once as an unfinished one.
    const struct {
        const char* last;  // "-" at the end: no line feed after it
    } cases[] = {{"LAST"}, {"LAST-"}};
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> lines;
        // The helper writes whole lines of 51 bytes until it has at least 1048576 bytes: 20561
        // lines, 1048611 bytes. It exits right after, so much of the output may still be unread
        // when the program ends.
        const ProcessResult result = runProcessWithLog(
            kHelper, {"burst", std::to_string(1 << 20), c.last}, {}, dir / "burst.log",
            [&](const std::string& line) {
                lines.push_back(line);
                return true;
            },
            nullptr);
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(result.cancelled);
        ASSERT_FALSE(lines.empty());
        // Cut to 80 characters so that a failure with lines run together does not print a huge
        // text.
        EXPECT_EQ(lines.back().substr(0, 80), "LAST") << c.last;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "LAST"), 1) << c.last;
        // Every line of the burst arrived whole and in order.
        std::size_t bytes = 0;
        // The last line is "LAST" and is left out. The expected number is padded by adding
        // 100000000 and dropping the leading 1, just as the helper does: 42 becomes 100000042 and
        // then "00000042".
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string number = std::to_string(100000000 + i).substr(1);
            ASSERT_EQ(lines[i], "line " + number + " abcdefghijklmnopqrstuvwxyz0123456789") << i;
            // The line feed is not delivered with the line, so it is added back to compare with
            // the size asked for.
            bytes += lines[i].size() + 1;
        }
        EXPECT_GE(bytes, std::size_t{1} << 20);
    }
}

TEST(RunProcessWithLog, EarlierLogTextIsNotDeliveredAgain) {
    TempDir dir;
    // The old text ends without a line feed on purpose. Reading must begin behind it, and "one"
    // must not arrive glued to the unfinished line.
    writeFile(dir / "run.log", "from an earlier run\nand its unfinished line");
    std::vector<std::string> lines;
    const ProcessResult result = runProcessWithLog(
        "/bin/sh", {"-c", "echo one; printf 'two\\r\\n'; printf three"}, {}, dir / "run.log",
        [&](const std::string& line) {
            lines.push_back(line);
            return true;
        },
        nullptr);
    EXPECT_TRUE(result.started);
    // The carriage return before the line feed is removed from "two", and "three" is delivered
    // although no line feed ever follows it.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(RunProcessWithLog, StoppingEndsTheRun) {
    // In the first two rows the program is still sleeping when the callback acts, so it is killed:
    // 128 + 9 = 137. In the last row the text has no line feed and is delivered only once the
    // program has ended, so its own exit code 0 stays while the run still counts as cancelled.
    const struct {
        const char* name;
        const char* script;
        bool answer;        // what the callback answers on "stop here"
        bool setFlag;       // the callback sets the caller's cancel flag instead
        bool started;
        int exitCode;
    } cases[] = {
        {"callback answers false", "echo stop here; exec sleep 300", false, false, true, 137},
        {"caller's flag", "echo stop here; exec sleep 300", true, true, true, 137},
        {"false on the last line, after the end", "printf 'stop here'", false, false, true, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::atomic<bool> cancel{false};
        const ProcessResult result = runProcessWithLog(
            "/bin/sh", {"-c", c.script}, {}, dir / "run.log",
            [&](const std::string& line) {
                if (line != "stop here") return true;
                if (c.setFlag) cancel = true;
                return c.answer;
            },
            &cancel);
        EXPECT_EQ(result.started, c.started) << c.name;
        EXPECT_TRUE(result.cancelled) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    }
}

TEST(RunProcessWithLog, ACallbackExceptionCancelsAndPropagates) {
    TempDir dir;
    EXPECT_THROW(runProcessWithLog(
                     "/bin/sh", {"-c", "echo $$ > pid.tmp; mv pid.tmp pid; echo boom; exec sleep 300"}, dir.path,
                     dir / "run.log",
                     [](const std::string& line) -> bool {
                         if (line == "boom") throw std::runtime_error("from the callback");
                         return true;
                     },
                     nullptr),
                 std::runtime_error);
    // The exception may leave the call only after the program has been killed and reaped;
    // otherwise the sleep would still be found here.
    EXPECT_TRUE(gone(awaitPid(dir / "pid")));
}

namespace {

// What one runProcessWithLog call keeps for its reader, around a LogTail.
struct TailState {
    // The order of the members matters: they are initialised from top to bottom, and the tail
    // comes last because it is built from all the ones it is given. The tests read offset and
    // pending afterwards to see how far it got.
    fs::path log;
    std::error_code sizeError;
    std::uint64_t offset = 0;
    std::string pending;
    std::ifstream stream;
    std::atomic<bool> cancel{false};
    std::vector<std::string> lines;
    bool answer = true;
    // Captures this, so the object has to stay where it was built. The atomic member already rules
    // out copying and moving.
    ProcessLineCallback onLine = [this](const std::string& line) {
        lines.push_back(line);
        return answer;
    };
    LogTail tail{log, sizeError, offset, pending, stream, onLine, cancel};

    // The body runs after the members are set up, so the tail exists before its file does. With
    // the offset at 0, the initial text is delivered by the first poll.
    explicit TailState(fs::path file, const std::string& text = {}) : log(std::move(file)) { writeFile(log, text); }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next poll.
    void append(const std::string& text) { std::ofstream(log, std::ios::binary | std::ios::app) << text; }
};

}  // namespace

TEST(LogTail, LinesFromChunks) {
    // Only a single carriage return directly before the line feed belongs to the line end. It may
    // arrive a chunk earlier than the line feed, so "x\r" has to wait in pending until the next
    // poll decides. A true answer from poll means it has caught up with the file.
    const struct {
        const char* name;
        std::vector<std::string> chunks;  // appended one by one, a poll after each
        std::vector<std::string> lines;
        std::string pending;
    } cases[] = {
        {"CR LF", {"a\r\nb\n"}, {"a", "b"}, ""},
        {"lone CR stays", {"a\rb\n"}, {"a\rb"}, ""},
        {"two CRs keep one", {"a\r\r\n"}, {"a\r"}, ""},
        {"empty line", {"\n\n"}, {"", ""}, ""},
        {"partial last line", {"par", "tial\nnext"}, {"partial"}, "next"},
        {"CR and LF in two chunks", {"x\r", "\n"}, {"x"}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TailState state(dir / "log");
        for (const std::string& chunk : c.chunks) {
            state.append(chunk);
            EXPECT_TRUE(state.tail.poll()) << c.name;
        }
        EXPECT_EQ(state.lines, c.lines) << c.name;
        EXPECT_EQ(state.pending, c.pending) << c.name;
        EXPECT_FALSE(state.cancel) << c.name;
    }
}

TEST(LogTail, TruncationLimitsAndDrain) {
    TempDir dir;
    TailState state(dir / "log", "first line\nunfinished");
    state.tail.poll();

    // Truncated: reading starts again at the beginning and the unfinished line is dropped.
    writeFile(state.log, "new\n");
    // The first poll had read 21 bytes, and the file now has 4. A file shorter than the offset is
    // what gives the truncation away.
    state.tail.poll();
    EXPECT_EQ(state.lines, (std::vector<std::string>{"first line", "new"}));

    // An endless line keeps only its last 128 KiB.
    state.append(std::string(200 * 1024, 'x') + "tail");
    // Polls until the tail reports that it has caught up. The 204804 added bytes exceed the limit
    // for one line, so the front is dropped and the closing "tail" must survive.
    while (!state.tail.poll()) {
    }
    EXPECT_EQ(state.pending.size(), 128u * 1024);
    EXPECT_EQ(state.pending.substr(state.pending.size() - 4), "tail");

    // One poll reads at most 4 x 64 KiB; drain reads the rest. A false answer cancels,
    // and reading goes on.
    std::string many;
    // Each piece begins with a line feed, and the first of these ends the endless line from above.
    // More than 600 KiB is far beyond the 256 KiB of one poll, which is why that poll must answer
    // false.
    for (int i = 0; many.size() < 600 * 1024; ++i) many += "\nline " + std::to_string(i);
    state.append(many + "\n");
    state.lines.clear();
    state.answer = false;
    EXPECT_FALSE(state.tail.poll());
    const std::size_t afterOnePoll = state.lines.size();
    state.tail.drain();
    EXPECT_GT(state.lines.size(), afterOnePoll);
    EXPECT_EQ(state.offset, fs::file_size(state.log));
    EXPECT_EQ(state.lines.back(), "line " + std::to_string(state.lines.size() - 2));
    EXPECT_TRUE(state.cancel);
}

TEST(StartDetachedProcess, RunsInASessionOfItsOwn) {
    TempDir dir;
    // Longer than the new output, so a log that was overwritten but not emptied first would show
    // remains at the end. Unlike a supervised run, a detached start begins its log afresh.
    writeFile(dir / "detached.log", "stale text that is longer than the new\n");
    std::string error;
    // Both echoes come before the exec, so once the session file appears the log is complete. The
    // exec also keeps the process id, so the helper reports on the very process that was started.
    const std::string script = "echo out; echo err >&2; exec '" + pathText(kHelper) + "' session session";
    ASSERT_TRUE(startDetachedProcess("sh", {"-c", script}, dir.path, error, dir / "detached.log")) << error;
    std::istringstream ids(awaitFile(dir / "session"));
    pid_t pid = 0, session = 0;
    ids >> pid >> session;
    // A process whose session id equals its own id is the leader of that session.
    EXPECT_EQ(session, pid);
    EXPECT_NE(session, ::getsid(0));
    reap(pid);
    EXPECT_EQ(readFile(dir / "detached.log"), "out\nerr\n");
}

TEST(StartDetachedProcess, TheProgramSeesOnlyStandardDescriptors) {
    // Inheritable descriptors of the launcher, low and high, must not reach the program.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 0);
    const int high = ::fcntl(low, F_DUPFD, 100);
    ASSERT_GE(high, 100);
    // F_GETFD fails for a number that is not open and changes nothing for one that is.
    const auto open = [](int descriptor) { return ::fcntl(descriptor, F_GETFD) >= 0; };
    const struct {
        const char* name;
        bool log;
    } cases[] = {{"with a log", true}, {"without a log", false}};
    for (const auto& c : cases) {
        TempDir dir;
        // A standard descriptor is expected if the test program has it open itself; a log provides
        // 1 and 2 in any case. If the tests run with standard input closed, the list with a log is
        // "1 2".
        std::string expected;
        for (int descriptor = 0; descriptor < 3; ++descriptor)
            if (open(descriptor) || (c.log && descriptor > 0))
                expected += (expected.empty() ? "" : " ") + std::to_string(descriptor);
        std::string error;
        ASSERT_TRUE(startDetachedProcess(kHelper, {"fds", pathText(dir / "fds")}, dir.path, error,
                                         c.log ? dir / "detached.log" : fs::path()))
            << c.name << error;
        // The helper writes its list to a file rather than printing it, because one of the cases
        // has no log. The process id follows on the second line.
        std::istringstream listing(awaitFile(dir / "fds"));
        std::string descriptors;
        pid_t pid = 0;
        std::getline(listing, descriptors);
        listing >> pid;
        // After a missing file the id is 0, and waiting for 0 would mean any child in the test's
        // own process group.
        if (pid > 0) reap(pid);
        EXPECT_EQ(descriptors, expected) << c.name;
    }
    ::close(high);
    ::close(low);
}

TEST(StartDetachedProcess, SpawnFailures) {
    TempDir dir;
    std::string error;
    // Both failures must be reported by the call itself, not just by a child that dies later.
    // Error 2 is "no such file", and for the missing working folder the text still names the
    // program.
    EXPECT_FALSE(startDetachedProcess("/nonexistent/helper", {}, dir.path, error, {}));
    EXPECT_EQ(error, "cannot start /nonexistent/helper (error 2)");
    EXPECT_FALSE(startDetachedProcess("/bin/true", {}, dir / "missing", error, {}));
    EXPECT_EQ(error, "cannot start /bin/true (error 2)");
}
