#pragma once
// A release folder in miniature: BUILD_ID, the four trees, an empty folder, a link to a file
// and a link to a folder, both inside their trees.

#include "tests/support/temp_dir.h"

#include <filesystem>

namespace korvo::test {

inline void writeSmallRelease(const std::filesystem::path& release) {
    writeFile(release / "BUILD_ID", "demo-7\n");
    writeFile(release / "app/CMakeLists.txt", "project(korvo)\n");
    writeFile(release / "external/Tessera/tessera", "#!/bin/sh\n");
    writeFile(release / "recomp/krv_ow.toml", "[main]\n");
    writeFile(release / "tools/ninja", "ninja\n");
    std::filesystem::create_directories(release / "tools/empty");
    std::filesystem::create_symlink("ninja", release / "tools/ninja-link");
    std::filesystem::create_symlink("../recomp", release / "recomp/self");
}

}  // namespace korvo::test
