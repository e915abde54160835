#pragma once
// What one setup run needs, and the folders derived from it. The front end fills a
// SetupOptions and hands a copy to the run, which owns and may change its copy.

#include "setup/disc_spec.h"

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

namespace korvo::setup {

// The build tools. A bare cmake name is looked up on PATH when it is started; empty roots
// leave the choice to CMake.
struct Toolchain {
    std::filesystem::path cmake = "cmake";
    std::filesystem::path ninja;
    std::filesystem::path llvmMingwRoot;
    std::filesystem::path ffmpegPrebuilt;
    std::filesystem::path linuxToolchainRoot;
    std::filesystem::path ffmpegRoot;
};

// What toolchain discovery found in one release root.
struct ToolSet {
    std::filesystem::path root;
    std::filesystem::path translator;
    Toolchain toolchain;
};

struct SetupOptions {
    std::filesystem::path projectRoot;
    std::filesystem::path discImage;  // empty: use the game files already installed
    std::filesystem::path translator;
    Toolchain toolchain;
    std::filesystem::path buildDirectory;  // override; empty selects the folder rule
    std::filesystem::path logDirectory;    // override; empty selects the folder rule
    // A view of the table, not a copy: copying the options copies the pointer.
    const DiscSpec* supportedDiscs = kSupportedDiscs;
    std::size_t supportedDiscCount = std::size(kSupportedDiscs);
    bool extractOnly = false;
    std::filesystem::path dataDirectory;  // empty in a development tree
    std::string releaseId;                // empty in a development tree
    bool builderSync = false;
    bool reuseGeneratedOutput = false;
    bool forceRebuild = false;
};

std::filesystem::path buildDirectory(const SetupOptions& options);
std::filesystem::path setupLogDirectory(const SetupOptions& options);
std::filesystem::path dataDirectoryOrRoot(const SetupOptions& options);

}  // namespace korvo::setup
