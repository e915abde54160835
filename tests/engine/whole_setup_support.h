#pragma once
// What the whole-run tests share: watching a run (and cancelling it at a chosen moment), a
// run in a process of its own that is killed at a chosen moment, the generated texts of an
// installation, and the processes still working in a folder.

#include "engine/setup_run.h"
#include "tests/engine/demo_installation.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::test {

using setup::SetupRun;
using setup::SetupStatus;

// A moment of a run: its phase, and the start of the status detail within it. A run already
// past the phase counts as having reached it (the moment may be too short to be seen).
struct StatusPredicate {
    SetupPhase phase;
    std::string detail;
    bool operator()(SetupPhase at, const std::string& shown) const {
        return at > phase || (at == phase && shown.rfind(detail, 0) == 0);
    }
};

inline StatusPredicate inPhase(SetupPhase phase, std::string detail) { return {phase, std::move(detail)}; }

// Samples a run's status until it ends.
struct RunWatch {
    std::vector<SetupPhase> phases;
    bool progressLowered = false;
    std::string outsidePhaseShare;  // the first sample whose progress left its phase's share

    void sample(const SetupStatus& status, double& highest) {
        if (status.overallProgress < highest) progressLowered = true;
        highest = std::max(highest, status.overallProgress);
        if (phases.empty() || phases.back() != status.phase) phases.push_back(status.phase);
        if (!status.plannedPhases.empty() && status.running && outsidePhaseShare.empty()) {
            const double low = setup::overallProgress(status.plannedPhases, status.phase, 0);
            const double high = setup::overallProgress(status.plannedPhases, status.phase, 1);
            if (status.overallProgress < low - 1e-9 || status.overallProgress > high + 1e-9)
                outsidePhaseShare = std::string(setup::phaseName(status.phase)) + " at " +
                                    std::to_string(status.overallProgress) + " (" + status.detail + ")";
        }
    }

    void watch(const SetupRun& run, const std::function<void(const SetupStatus&)>& also) {
        double highest = 0;
        for (;;) {
            const SetupStatus status = run.status();
            sample(status, highest);
            if (also) also(status);
            if (!status.running) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Cancels once the moment is reached; false when the run ended before it.
    bool watchAndCancel(SetupRun& run, const StatusPredicate& reached) {
        bool pressed = false;
        watch(run, [&](const SetupStatus& status) {
            if (!pressed && reached(status.phase, status.detail)) {
                pressed = true;
                run.requestCancel();
            }
        });
        return pressed;
    }
};

// The generated sources of an installation: folder (output, vu1, iop) -> file -> text, with
// the installation's own path replaced so that two installations compare.
using RecompTexts = std::map<std::string, std::map<std::string, std::string>>;

inline std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

inline RecompTexts recompTexts(const fs::path& data) {
    RecompTexts texts;
    for (const char* folder : {"output", "vu1", "iop"}) {
        const fs::path root = data / "recomp" / folder;
        if (!fs::exists(root)) continue;
        auto& files = texts[folder];
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), root).string()] =
                    replaced(readFile(entry.path()), setup::pathText(data), "<data>");
    }
    return texts;
}

// Every folder present is exactly what a complete run places there.
inline void expectWholeOrAbsent(const RecompTexts& now, const RecompTexts& whole, const std::string& name) {
    for (const auto& [folder, files] : now) {
        const auto expected = whole.find(folder);
        ASSERT_NE(expected, whole.end()) << name << ": " << folder;
        std::set<std::string> names, expectedNames;
        for (const auto& entry : files) names.insert(entry.first);
        for (const auto& entry : expected->second) expectedNames.insert(entry.first);
        EXPECT_EQ(names, expectedNames) << name << ": recomp/" << folder;
        EXPECT_TRUE(files == expected->second) << name << ": recomp/" << folder << " differs";
    }
}

// Lines that start with each of the given texts, in this order (others may come between).
inline bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
    auto at = lines.begin();
    for (const std::string& start : starts) {
        at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// The index of a stage's begin or end record in the timing log, of any profile or of the
// given one; -1 when absent.
inline long eventLine(const fs::path& timingLog, const std::string& stage, const std::string& event,
                      const std::string& profile = {}) {
    const std::vector<std::string> all = lines(timingLog);
    const std::string wanted = "\"stage\":\"" + stage + "\",\"event\":\"" + event + "\"";
    const std::string ofProfile = "\"profile\":\"" + profile + "\"";
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].find(wanted) != std::string::npos && (profile.empty() || all[i].find(ofProfile) != std::string::npos))
            return static_cast<long>(i);
    return -1;
}

// The run folder inside the setup log folder that was made last.
inline fs::path newestRunFolder(const fs::path& logs) {
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& entry : fs::directory_iterator(logs))
        if (entry.is_directory() && (newest.empty() || entry.last_write_time() > newestTime)) {
            newest = entry.path();
            newestTime = entry.last_write_time();
        }
    return newest;
}

// Processes (other than this one) whose command line names the folder or whose working
// folder lies inside it.
inline std::vector<std::string> processesUsing(const fs::path& folder) {
    const std::string text = setup::pathText(folder);
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {"cannot read /proc"};
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
        std::string cmdline = readFile(fs::path("/proc") / pid / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        std::error_code ec;
        const std::string cwd = fs::read_symlink(fs::path("/proc") / pid / "cwd", ec).string();
        if (cmdline.find(text) != std::string::npos || (!ec && cwd.rfind(text, 0) == 0))
            found.push_back(pid + ": " + cmdline);
    }
    ::closedir(proc);
    return found;
}

inline bool waitUntilNoProcessUses(const fs::path& folder) {
    return eventually([&] { return processesUsing(folder).empty(); });
}

// This process's children, zombies included.
inline std::vector<int> childProcesses() {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {-1};
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(fs::path("/proc") / pid / "stat");
        const std::size_t afterName = stat.rfind(')');
        if (afterName == std::string::npos) continue;
        std::istringstream fields(stat.substr(afterName + 1));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid()) found.push_back(std::stoi(pid));
    }
    ::closedir(proc);
    return found;
}

inline void expectGameRuns(const fs::path& game, const fs::path& data, const fs::path& report) {
    const setup::ProcessResult played = playDemoGame(game, data, report);
    EXPECT_TRUE(played.started) << played.error;
    EXPECT_EQ(played.exitCode, 0) << readFile(report);
}

// A release run of the folder's disc image in a process of its own, killed with SIGKILL once
// its status reaches the moment; a rebuilding run regenerates what the caches hold. With
// wholeGroup the run leads a process group of its own, and the signal goes to that group, as
// a terminal or a desktop session sends it.
struct KilledRun {
    bool killed = false;
    SetupPhase phase = SetupPhase::checkDisc;
    std::string detail;  // the status detail when it was killed
};

inline KilledRun killRunWhen(const RunFolder& folder, const StatusPredicate& reached, bool rebuild,
                             bool wholeGroup = false) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::vector<std::string> arguments = {KORVO_SETUP_RUN_HELPER, setup::pathText(folder.release),
                                                setup::pathText(folder.iso), setup::pathText(folder.data),
                                                rebuild ? "rebuild" : "reuse"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (wholeGroup) ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    KilledRun result;
    FILE* lines = ::fdopen(out[0], "r");
    char* line = nullptr;
    std::size_t size = 0;
    // Each line: the phase number, a tab, the detail.
    while (::getline(&line, &size, lines) > 0) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t tab = text.find('\t');
        if (tab == std::string::npos) continue;
        const auto phase = static_cast<SetupPhase>(std::stoi(text.substr(0, tab)));
        const std::string detail = text.substr(tab + 1);
        if (reached(phase, detail)) {
            ::kill(wholeGroup ? -pid : pid, SIGKILL);
            result = {true, phase, detail};
            break;
        }
    }
    std::free(line);
    std::fclose(lines);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.killed = result.killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return result;
}

}  // namespace korvo::test
