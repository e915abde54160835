// Lifting the demo executable's 256 VU1 programs with one worker and with the default pool,
// side by side in this one process, then compiling the texts of the pool's lift once, one
// after the other, as the game build compiles lifted code. Two ratios are the figures to
// watch: the pool's speed-up over one worker (target: at least 0.7 x min(cores, 8)) and the
// lift's time over the time its texts take to compile (target: at most 5%). The processor time
// of the pool's best run is shown beside it: on a busy machine it tells how many cores the
// pool actually had.
//
//   korvo-bench-vu1-lift [--runs 3] [--cxx clang++] [--dir FOLDER] [--keep yes]

#include "bench/bench_support.h"
#include "demo/boot_executable.h"
#include "lift/vu1/lift_driver.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::vu1::Vu1LiftOptions;

std::vector<std::string> lift(const std::filesystem::path& exe, unsigned hardwareThreads) {
    Vu1LiftOptions options;
    options.hardwareThreads = hardwareThreads;
    std::vector<std::string> sources;
    std::string error;
    if (!korvo::vu1::liftVu1Programs(exe, sources, error, {}, {}, 24, {}, options))
        throw std::runtime_error("lift failed: " + error);
    return sources;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) try {
    const int runs = static_cast<int>(korvo::bench::numberOption(argc, argv, "runs", 3));
    const std::string cxx = korvo::bench::option(argc, argv, "cxx", "clang++");
    korvo::bench::Scratch scratch(argc, argv, "korvo-bench-vu1-lift");
    const std::filesystem::path exe = scratch.path / "KRVO_104.58";
    std::ofstream(exe, std::ios::binary) << korvo::demo::makeDemoBootExecutable(0).bytes;

    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t workers = korvo::vu1::vu1WorkerCount(cores);
    std::vector<std::string> sources = lift(exe, cores);  // warm up, and the texts to compile
    double single = 1e300, pool = 1e300, poolCpu = 0;
    for (int r = 0; r < runs; ++r) {
        single = std::min(single, korvo::bench::bestSeconds(1, [&] { lift(exe, 1); }));
        const double cpuBefore = processCpuSeconds();
        const double seconds = korvo::bench::bestSeconds(1, [&] { lift(exe, cores); });
        if (seconds < pool) {
            pool = seconds;
            poolCpu = processCpuSeconds() - cpuBefore;
        }
    }

    // Flags as the game build gives generated texts: C++20, no optimisation, no warnings.
    double compile = 0;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const std::filesystem::path text = scratch.path / ("vu1_" + std::to_string(n) + ".cpp");
        std::ofstream(text, std::ios::binary) << sources[n];
        const std::string command = cxx + " -std=c++20 -O0 -w -c -I" + korvo::bench::quoted(KORVO_DEMO_APP_DIR) + " " +
                                    korvo::bench::quoted(text) + " -o " +
                                    korvo::bench::quoted(text.string() + ".o");
        compile += korvo::bench::bestSeconds(1, [&] { korvo::bench::shell(command); });
    }

    const double speedUp = single / pool, target = 0.7 * static_cast<double>(std::min<unsigned>(std::max(cores, 1u), 8));
    std::printf("lift, 1 worker:        %.3f s (best of %d)\n", single, runs);
    std::printf("lift, %zu workers:      %.3f s (best of %d; %.3f s of processor time)\n", workers, pool, runs, poolCpu);
    std::printf("compile %zu texts:     %.3f s (%s -O0 as the game build compiles them, one after the other)\n", sources.size(), compile, cxx.c_str());
    std::printf("pool speed-up:         %.2f x (target >= %.2f x)\n", speedUp, target);
    std::printf("lift / compile:        %.2f %% (target <= 5 %%)\n", 100.0 * pool / compile);
    return 0;
} catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
}
