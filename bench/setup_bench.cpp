// One cold setup run of the demo disc image into a fresh installation, then a warm rerun of
// the same installation with nothing changed, side by side. Prints warm/cold (target <= 0.05)
// and each phase's share of both runs.
//
//   korvo-bench-setup [--dir D] [--keep yes]

#include "bench/bench_support.h"
#include "engine/default_steps.h"
#include "engine/setup_run.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace fs = std::filesystem;
using korvo::setup::SetupPhase;

namespace {

constexpr std::size_t kPhases = 5;

struct TimedRun {
    double seconds = 0;
    std::array<double, kPhases> phaseSeconds{};
};

// Runs the setup to its end, charging each moment of the run to the phase its status shows.
TimedRun timeRun(korvo::setup::SetupOptions options) {
    korvo::setup::SetupRun run(std::move(options), korvo::setup::defaultSetupSteps());
    const auto start = std::chrono::steady_clock::now();
    if (!run.start()) throw std::runtime_error("the setup run did not start");
    TimedRun timed;
    auto last = start;
    korvo::setup::SetupStatus status;
    for (;;) {
        status = run.status();
        const auto now = std::chrono::steady_clock::now();
        const auto phase = static_cast<std::size_t>(status.phase);
        if (phase < kPhases) timed.phaseSeconds[phase] += std::chrono::duration<double>(now - last).count();
        last = now;
        if (!status.running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.wait();
    status = run.status();
    if (!status.succeeded) throw std::runtime_error("the setup failed: " + status.error);
    return timed;
}

}  // namespace

int main(int argc, char** argv) try {
    korvo::bench::Scratch scratch(argc, argv, "korvo-bench-setup");
    std::error_code ec;
    const fs::path makeDemo = fs::read_symlink("/proc/self/exe", ec).parent_path() / "korvo-make-demo";
    const fs::path release = scratch.path / "release";
    const fs::path image = scratch.path / "demo.iso";
    korvo::bench::shell(korvo::bench::quoted(makeDemo) + " release " + korvo::bench::quoted(release) + " >/dev/null");
    korvo::bench::shell(korvo::bench::quoted(makeDemo) + " iso " + korvo::bench::quoted(image) + " >/dev/null");

    // What the front end fills for a release: the first run with the disc image, the rerun
    // with the installed files.
    korvo::setup::SetupOptions options;
    options.projectRoot = release;
    options.discImage = image;
    options.dataDirectory = scratch.path / "data";
    options.releaseId = "korvo-demo-1";
    options.builderSync = true;
    options.reuseGeneratedOutput = true;
    const TimedRun cold = timeRun(options);
    options.discImage.clear();
    const TimedRun warm = timeRun(options);

    std::printf("setup of the demo disc into a fresh installation, then a rerun with nothing changed\n");
    std::printf("  %-26s %10s %7s %10s %7s\n", "phase", "cold s", "share", "warm s", "share");
    for (std::size_t p = 0; p < kPhases; ++p)
        std::printf("  %-26s %10.3f %6.1f%% %10.3f %6.1f%%\n", korvo::setup::phaseName(static_cast<SetupPhase>(p)),
                    cold.phaseSeconds[p], 100 * cold.phaseSeconds[p] / cold.seconds, warm.phaseSeconds[p],
                    100 * warm.phaseSeconds[p] / warm.seconds);
    std::printf("  %-26s %10.3f %7s %10.3f\n", "whole run", cold.seconds, "", warm.seconds);
    const double ratio = warm.seconds / cold.seconds;
    std::printf("  warm/cold %.4f, target <= 0.05: %s\n", ratio, ratio <= 0.05 ? "met" : "NOT met");
    return ratio <= 0.05 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-setup: %s\n", e.what());
    return 2;
}
