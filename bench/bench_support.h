#pragma once
// What the benchmarks share: options, a scratch folder, a clock, and the baseline's shell run.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace korvo::bench {

// "--name value" from the command line, or the fallback.
inline std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == "--" + name) return argv[i + 1];
    return fallback;
}

inline long numberOption(int argc, char** argv, const std::string& name, long fallback) {
    return std::stol(option(argc, argv, name, std::to_string(fallback)));
}

// The best of several runs: the least disturbed by the other work on the machine.
inline double bestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("baseline failed: " + command);
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A fresh folder under --dir (default: the temporary folder), removed unless --keep is given.
struct Scratch {
    std::filesystem::path path;
    bool keep = false;
    Scratch(int argc, char** argv, const char* name) {
        const std::filesystem::path base = option(argc, argv, "dir", std::filesystem::temp_directory_path().string());
        std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + base.string());
        path = pattern;
        keep = option(argc, argv, "keep", "no") != "no";
    }
    ~Scratch() {
        std::error_code ignored;
        if (!keep) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace korvo::bench
