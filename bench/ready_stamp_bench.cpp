// The ready stamp of a release-like tree against
// `find TREE -printf '%p %s %T@\n' | sort`, which reads the same metadata and sorts it.
// Target: ratio <= 1.5.
//
//   korvo-bench-ready-stamp [--files 20000] [--runs 5] [--dir D] [--keep yes]

#include "bench/bench_support.h"
#include "engine/readiness.h"
#include "engine/release_identity.h"

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

int main(int argc, char** argv) try {
    const long files = std::max(1L, korvo::bench::numberOption(argc, argv, "files", 20000));
    const int runs = static_cast<int>(korvo::bench::numberOption(argc, argv, "runs", 5));
    korvo::bench::Scratch scratch(argc, argv, "korvo-bench-stamp");
    const fs::path root = scratch.path / "release";

    // Spread over the four trees, three levels deep, 25 small files to a folder.
    fs::create_directories(root);
    std::ofstream(root / "BUILD_ID") << "bench\n";
    for (long i = 0; i < files; ++i) {
        const long folder = i / 25;
        const fs::path file = root / korvo::setup::kReleaseTrees[i % 4] / ("d" + std::to_string(folder % 10)) /
                              ("e" + std::to_string(folder / 10 % 10)) / ("g" + std::to_string(folder / 100)) /
                              ("file" + std::to_string(i) + ".cpp");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "// " << i << "\n";
    }

    const std::string baseline = "find " + korvo::bench::quoted(root) + " -printf '%p %s %T@\\n' | sort >/dev/null";
    korvo::bench::shell(baseline);
    std::string error;
    const double stampSeconds = korvo::bench::bestSeconds(runs, [&] {
        if (korvo::setup::readyStamp(root, error).empty()) throw std::runtime_error(error);
    });
    const double baselineSeconds = korvo::bench::bestSeconds(runs, [&] { korvo::bench::shell(baseline); });

    const double ratio = stampSeconds / baselineSeconds;
    std::printf("ready stamp: %ld files, best of %d\n", files, runs);
    std::printf("  stamp     %8.4f s\n  find|sort %8.4f s\n", stampSeconds, baselineSeconds);
    std::printf("  ratio %.3f, target <= 1.5: %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");
    return ratio <= 1.5 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-ready-stamp: %s\n", e.what());
    return 2;
}
