#pragma once
// The translator driver: turns the boot executable into C++ with the release's external
// translator for the one profile "main", or keeps the output of an identical earlier run.

#include "engine/timing.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace korvo::setup {

struct CodegenProgress {
    std::string profile;
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct CodegenOptions {
    bool reuseGeneratedOutput = false;
    bool forceRebuild = false;
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(const CodegenProgress&)> progress;
};

// Everything that names the profile; relative paths are against the release root (config,
// functionMap) or the work root (input, output).
struct CodegenProfile {
    const char* name;
    const char* config;
    const char* input;
    const char* functionMap;
    const char* output;
};

inline constexpr CodegenProfile kMainCodegenProfile{"main", "recomp/krv_ow.toml", "game/KRVO_104.58",
                                                    "recomp/ghidra_functions.csv", "recomp/output"};

// The work root is dataFolder, or releaseRoot when dataFolder is empty. True when
// <work root>/recomp/output is complete. A few folder removals throw the standard
// file-system error instead of returning false.
bool generateCode(const std::filesystem::path& releaseRoot, const std::filesystem::path& translator,
                  const std::filesystem::path& logFolder,
                  const std::function<bool(const char*, int, int)>& unitProgress, std::string& error,
                  const std::filesystem::path& dataFolder, tessera::timing::Session* session,
                  std::uint64_t parent, const CodegenOptions& options);

}  // namespace korvo::setup
