#pragma once
// The demo boot executable and its VU1 images as the built-in table loads them, made once per
// process.

#include "demo/boot_executable.h"
#include "lift/vu1/microcode_images.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace korvo::vu1::test {

inline const demo::DemoBootExecutable& demoExecutable() {
    static const demo::DemoBootExecutable made = demo::makeDemoBootExecutable(0);
    return made;
}

// scratch: a folder the executable may be written to while its images load.
inline Vu1ImageSet loadDemoImages(const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    const std::filesystem::path file = scratch / "KRVO_104.58";
    {
        std::ofstream out(file, std::ios::binary);
        out << demoExecutable().bytes;
    }
    Vu1ImageSet set = loadVu1Images(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return set;
}

}  // namespace korvo::vu1::test
