#pragma once
// A setup run in a private folder: the demo disc image, the demo release, a data folder, and
// steps that stand in for the translator, the lifters and the build, each doing what a test
// asks of it (report, log, fail, throw, or wait for the cancel).

#include "engine/setup_run.h"
#include "setup/iso_image.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"
#include "tests/setup/disc_images.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

namespace fs = std::filesystem;
using setup::SetupOptions;
using setup::SetupSteps;
using setup::StepContext;

inline constexpr const char* kDemoReleaseId = "korvo-demo-1";

using setup::SetupPhase;
inline const std::vector<SetupPhase> kAllPhases = {SetupPhase::checkDisc, SetupPhase::copyGameFiles,
                                                   SetupPhase::translateGameCode, SetupPhase::translateVu1Code,
                                                   SetupPhase::compileGame};
inline const std::vector<SetupPhase> kStepPhases = {SetupPhase::translateGameCode, SetupPhase::translateVu1Code,
                                                    SetupPhase::compileGame};

// What a stand-in step does, in this order: anything more the test asks, report half way and
// log its name; then fail, throw or wait for the cancel as asked; else succeed.
struct FakeStep {
    std::string failWith;  // returns false with this error (may be empty: "stopped")
    bool fails = false;
    bool throws = false;
    bool waitsForCancel = false;
    std::function<void(StepContext&)> also;
};

inline bool runFake(const char* name, const FakeStep& fake, StepContext& context, std::string& error) {
    if (fake.also) fake.also(context);
    context.progress(std::string(name) + " half way", 0.5);
    context.log(std::string(name) + " step ran");
    if (fake.throws) throw std::runtime_error(fake.failWith);
    if (fake.waitsForCancel) {
        while (!context.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    if (fake.fails) error = fake.failWith;
    return !fake.fails;
}

inline SetupSteps fakeSteps(FakeStep generate = {}, FakeStep vu = {}, FakeStep build = {}) {
    SetupSteps steps;
    steps.generate = [generate](const SetupOptions&, StepContext& context, std::string& error) {
        return runFake("generate", generate, context, error);
    };
    steps.vu = [vu](const SetupOptions&, StepContext& context, std::string& error) {
        return runFake("vu", vu, context, error);
    };
    steps.build = [build](const SetupOptions& options, StepContext& context, fs::path& program, std::string& error) {
        program = setup::buildDirectory(options) / "korvo";
        return runFake("build", build, context, error);
    };
    return steps;
}

// Holds an exclusive flock on a file or folder in another process until destroyed, as another
// setup or launcher does.
struct FlockHolder {
    pid_t child = -1;
    FlockHolder(const fs::path& path, int openFlags) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        child = ::fork();
        if (child == 0) {
            const int fd = ::open(path.c_str(), openFlags, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool locked = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!locked) throw std::runtime_error("the other process did not take the lock of " + path.string());
    }
    ~FlockHolder() {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;
};

// The data folder's setup lock, held in another process as another setup holds it.
inline std::unique_ptr<FlockHolder> holdSetupLock(const fs::path& folder) {
    // The other setup claimed the folder before it locked it, as every run does.
    std::string claimError;
    if (!setup::claimInstallationRoot(folder, {}, claimError)) throw std::runtime_error(claimError);
    return std::make_unique<FlockHolder>(folder / "setup.lock", O_RDWR | O_CREAT);
}

struct RunFolder {
    TempDir dir;
    fs::path iso = makeDemoImage(dir.path);
    fs::path release = dir / "release";
    fs::path data = dir / "data";
    std::unique_ptr<FlockHolder> lockHolder;  // when a test has another process hold the setup lock

    RunFolder() {
        const std::string command = "'" + std::string(KORVO_MAKE_DEMO) + "' release '" + release.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("korvo-make-demo release failed");
    }

    // What the front end fills for a release with a disc image named.
    SetupOptions releaseOptions() const {
        SetupOptions options;
        options.projectRoot = release;
        options.discImage = iso;
        options.dataDirectory = data;
        options.releaseId = kDemoReleaseId;
        options.builderSync = true;
        options.reuseGeneratedOutput = true;
        return options;
    }
    // A development tree's run, with its files in the data folder.
    SetupOptions developmentOptions() const {
        SetupOptions options;
        options.projectRoot = release;
        options.discImage = iso;
        options.dataDirectory = data;
        return options;
    }
    fs::path buildFolder() const { return data / "build"; }
};

// Flips one byte inside a listed file of a disc image, so that its digest no longer matches.
inline void flipByteOfDiscFile(const fs::path& image, std::size_t row) {
    setup::IsoImage iso;
    std::string error;
    if (!iso.open(image, error)) throw std::runtime_error(error);
    const auto at = static_cast<std::streamoff>(iso.find(setup::kSupportedDiscs[0].files[row].path)->lba) * 2048 + 7;
    iso.file.close();
    std::fstream bytes(image, std::ios::binary | std::ios::in | std::ios::out);
    bytes.seekg(at);
    const char flipped = static_cast<char>(bytes.get() ^ 0x5a);
    bytes.seekp(at);
    bytes.put(flipped);
}

inline setup::SetupStatus runToEnd(SetupOptions options, SetupSteps steps) {
    setup::SetupRun run(std::move(options), std::move(steps));
    if (!run.start()) return run.status();
    run.wait();
    return run.status();
}

// The files of one name below a folder (the run's own log folder has a name of its own).
inline std::vector<fs::path> filesNamed(const fs::path& folder, const std::regex& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (std::regex_match(it->path().filename().string(), name)) found.push_back(it->path());
    return found;
}

inline std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// One end record of the timing log.
struct StageEnd {
    std::string stage;
    std::string result;
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
};

inline std::vector<StageEnd> stageEnds(const fs::path& timingLog) {
    static const std::regex end(
        R"re("id":(\d+),"parent":(\d+),"stage":"([^"]*)","event":"end".*"result":"([^"]*)")re");
    std::vector<StageEnd> ends;
    std::smatch m;
    for (const std::string& line : lines(timingLog))
        if (std::regex_search(line, m, end))
            ends.push_back({m[3], m[4], std::stoull(m[1].str()), std::stoull(m[2].str())});
    return ends;
}

inline std::map<std::string, std::string> stageResults(const fs::path& timingLog) {
    std::map<std::string, std::string> results;
    for (const StageEnd& e : stageEnds(timingLog)) results[e.stage] = e.result;
    return results;
}

inline fs::path onlyFile(const fs::path& folder, const char* pattern) {
    const auto found = filesNamed(folder, std::regex(pattern));
    if (found.size() != 1) throw std::runtime_error(std::string("expected one ") + pattern);
    return found.front();
}

}  // namespace korvo::test
