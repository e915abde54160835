// korvo: the demo game. Started as the launcher starts it (in the installation's game
// folder, the boot executable's name as its argument, QARN_MC_ROOT, QARN_SETTINGS_FILE and
// QARN_VIDEO_MODE_DEFAULT set), it runs the translated functions and every lifted VU1
// program and IOP module, checks each outcome against the recorded one, writes its save and
// settings, prints a short report and exits 0 only when every check held.
//
// Switches for tests, read from the environment before anything else:
//   KORVO_GAME_TEST_SLEEP_MS=N   sleep N ms first
//   KORVO_GAME_TEST_SIGNAL=N     then end by signal N
//   KORVO_GAME_TEST_EXIT=N       then exit with N

#include "game/lift_checks.h"
#include "tess_runtime.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::game;

namespace {

constexpr const char* kSaveFolder = "KORVO-DEMO";  // the game's folder on the memory card
constexpr const char* kSaveFile = "korvo.sav";

long long environmentNumber(const char* name, long long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoll(value) : fallback;
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The settings and the save are small records. A FIFO, a device or a folder in their place
// would hang the game in the open, feed it without end or fail its read, so only a regular
// file is read (its open never blocks), and only up to this size.
constexpr std::size_t kMostRecordBytes = std::size_t{1} << 20;

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

// The record's text, empty when there is none yet; false with the reason when something is
// there that cannot be read as one.
bool readRecord(const fs::path& file, const std::string& what, std::string& text, std::string& error) {
    text.clear();
    const auto refuse = [&](const std::string& why) {
        error = "cannot read " + what + " " + file.string() + ": " + why;
        return false;
    };
    struct stat status {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        if (failure == ENOENT) return true;
        if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return refuse("it is " + kindOf(status.st_mode) + ", not a regular file");
        return refuse(std::strerror(failure));
    }
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char piece[65536];
    int failure = 0;
    while (regular && text.size() <= kMostRecordBytes) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        text.append(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!regular) return refuse("it is " + kindOf(status.st_mode) + ", not a regular file");
    if (failure != 0) return refuse(std::strerror(failure));
    if (text.size() > kMostRecordBytes) return refuse("it is larger than 1 MiB");
    return true;
}

// Through a temporary beside the file, so a crash never leaves half a save.
bool replaceFile(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        error = "cannot replace " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The value after "key=" on a line of a small settings text.
std::string settingValue(const std::string& text, const std::string& key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        start = end + 1;
    }
    return {};
}

std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (const long long ms = environmentNumber("KORVO_GAME_TEST_SLEEP_MS", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (const long long signal = environmentNumber("KORVO_GAME_TEST_SIGNAL", 0); signal > 0) {
        std::signal(static_cast<int>(signal), SIG_DFL);
        std::raise(static_cast<int>(signal));
    }
    if (const long long code = environmentNumber("KORVO_GAME_TEST_EXIT", -1); code >= 0) return static_cast<int>(code);

    std::vector<std::string> mismatches;  // outcomes that differ from the recorded ones
    std::vector<std::string> failures;    // anything else that went wrong
    const std::string boot = argc > 1 ? argv[1] : "";
    std::printf("korvo demo game\n");
    if (!boot.empty()) {
        std::error_code ec;
        const auto size = fs::file_size(boot, ec);
        if (ec) failures.push_back("cannot read the boot executable " + boot);
        else std::printf("boot executable: %s (%llu bytes)\n", boot.c_str(), static_cast<unsigned long long>(size));
    }

    // The translated main-processor code, against what the translator recorded.
    const tess::Context translated = tess::runAll();
    std::printf("translated functions run: %zu\n", tess::functions().size());
    if (tess::functions().size() != tess::kExpectedFunctions)
        mismatches.push_back("translated functions: " + std::to_string(tess::functions().size()) + " registered, " +
                           std::to_string(tess::kExpectedFunctions) + " translated");
    if (translated.digest != tess::kExpectedDigest)
        mismatches.push_back("translated functions: digest " + hex64(translated.digest) + ", recorded " +
                           hex64(tess::kExpectedDigest));

    // The lifted VU1 programs and IOP modules, against what korvo-make-demo recorded.
    std::size_t vu1Runs = 0;
    std::size_t iopRuns = 0;
    for (const std::vector<LiftRun>& runs : {runVu1Programs(), runIopModules()}) {
        for (const LiftRun& run : runs) {
            ++(run.kind == "vu1" ? vu1Runs : iopRuns);
            const LiftDigest* recorded = findLiftDigest(run.kind, run.name);
            const std::string unit = liftRunUnit(run);
            if (!run.problem.empty()) failures.push_back(unit + ": " + run.problem);
            else if (!recorded) mismatches.push_back(unit + ": no recorded digest (its run came to " + hex64(run.digest) + ")");
            else if (recorded->digest != run.digest)
                mismatches.push_back(unit + ": digest " + hex64(run.digest) + ", recorded " + hex64(recorded->digest));
        }
    }
    std::printf("VU1 programs run: %zu\nIOP modules run: %zu\n", vu1Runs, iopRuns);

    // The save and the settings, where the launcher says they live.
    const std::string cards = environmentText("QARN_MC_ROOT");
    const std::string settingsFile = environmentText("QARN_SETTINGS_FILE");
    if (cards.empty()) failures.push_back("QARN_MC_ROOT is not set");
    if (settingsFile.empty()) failures.push_back("QARN_SETTINGS_FILE is not set");
    if (!cards.empty() && !settingsFile.empty()) {
        const fs::path save = fs::path(cards) / kSaveFolder / kSaveFile;
        std::string settings;
        std::string saved;
        std::string error;
        // What cannot be read is left as it is rather than replaced by a fresh record.
        if (!readRecord(settingsFile, "the settings file", settings, error) ||
            !readRecord(save, "the save", saved, error)) {
            failures.push_back(error);
        } else {
            std::string videoMode = settingValue(settings, "video_mode");
            if (videoMode.empty()) videoMode = environmentText("QARN_VIDEO_MODE_DEFAULT");
            if (videoMode.empty()) videoMode = "50";
            const long long plays = std::atoll(settingValue(saved, "plays").c_str()) + 1;
            if (!replaceFile(save,
                             "korvo demo save\nplays=" + std::to_string(plays) +
                                 "\nprogress=" + hex64(translated.digest) + "\n",
                             error) ||
                !replaceFile(settingsFile, "video_mode=" + videoMode + "\n", error))
                failures.push_back(error);
            else
                std::printf("save written: %s (play %lld, video mode %s)\n", save.string().c_str(), plays,
                            videoMode.c_str());
        }
    }

    for (const std::string& mismatch : mismatches) std::printf("mismatch: %s\n", mismatch.c_str());
    for (const std::string& failure : failures) std::printf("error: %s\n", failure.c_str());
    std::printf("mismatches: %zu\n", mismatches.size());
    return mismatches.empty() && failures.empty() ? 0 : 1;
}
