#pragma once
// The demo boot executable and the images the built-in table makes of it, made once for
// every test of a binary that asks.

#include "demo/boot_executable.h"
#include "lift/vu1/microcode_images.h"
#include "tests/support/temp_dir.h"

namespace korvo::vu1 {

inline const demo::DemoBootExecutable& demoExecutable() {
    static const demo::DemoBootExecutable made = demo::makeDemoBootExecutable(0);
    return made;
}

inline const Vu1ImageSet& demoImages() {
    static const Vu1ImageSet set = [] {
        test::TempDir dir;
        test::writeFile(dir / "KRVO_104.58", demoExecutable().bytes);
        return loadVu1Images(dir / "KRVO_104.58");  // the built-in table
    }();
    return set;
}

}  // namespace korvo::vu1
