// The generation key over a tree of files against `sha256sum` of the same files, one after
// the other in this process. The key spreads its digests over up to 8 threads, so the target
// is ratio <= 1.5 / (cores, at most 8).
//
//   korvo-bench-generation-key [--megabytes 2048] [--files 2000] [--runs 3] [--dir D] [--keep yes]

#include "bench/bench_support.h"
#include "demo/seeded_bytes.h"
#include "engine/generation_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) try {
    const long megabytes = korvo::bench::numberOption(argc, argv, "megabytes", 2048);
    const long files = std::max(1L, korvo::bench::numberOption(argc, argv, "files", 2000));
    const int runs = static_cast<int>(korvo::bench::numberOption(argc, argv, "runs", 3));
    korvo::bench::Scratch scratch(argc, argv, "korvo-bench-key");

    // Files of pseudo-random bytes, 50 to a folder, listed for xargs.
    const std::uint64_t total = static_cast<std::uint64_t>(megabytes) << 20;
    std::vector<char> block(1 << 20);
    korvo::demo::SeededBytes seeded(0x9e3779b97f4a7c15u);
    std::vector<korvo::setup::SemanticInput> inputs;
    std::ofstream list(scratch.path / "list", std::ios::binary);
    for (long i = 0; i < files; ++i) {
        const fs::path file = scratch.path / "tree" / std::to_string(i / 50) / ("f" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t left = total / files + (i < static_cast<long>(total % files) ? 1 : 0); left > 0;) {
            seeded.fill(block.data(), block.size());
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            out.write(block.data(), static_cast<std::streamsize>(chunk));
            left -= chunk;
        }
        if (!out) throw std::runtime_error("cannot write " + file.string());
        list << file.string() << '\0';
        inputs.push_back({"tree/" + std::to_string(i), file, std::nullopt});
    }
    list.close();

    const std::string baseline = "xargs -0 -a " + korvo::bench::quoted(scratch.path / "list") + " sha256sum >/dev/null";
    korvo::bench::shell(baseline);  // both then read from the page cache
    std::string error;
    const double keySeconds = korvo::bench::bestSeconds(runs, [&] {
        if (korvo::setup::generationKey(inputs, {}, error).empty()) throw std::runtime_error(error);
    });
    const double baselineSeconds = korvo::bench::bestSeconds(runs, [&] { korvo::bench::shell(baseline); });

    const unsigned cores = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    const double ratio = keySeconds / baselineSeconds;
    const double target = 1.5 / cores;
    std::printf("generation key: %ld files, %ld MiB, best of %d\n", files, megabytes, runs);
    std::printf("  key       %8.3f s\n  sha256sum %8.3f s\n", keySeconds, baselineSeconds);
    std::printf("  ratio %.3f, target <= %.3f (1.5 / %u cores): %s\n", ratio, target, cores,
                ratio <= target ? "met" : "NOT met");
    return ratio <= target ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-generation-key: %s\n", e.what());
    return 2;
}
