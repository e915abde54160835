#pragma once
// The demo disc's boot executable KRVO_104.58 and the VU1 tables that describe it.

#include <cstdint>
#include <string>

namespace korvo::demo {

struct DemoBootExecutable {
    std::string bytes;          // the file as it lies on the disc
    std::string vu1Tables;      // generated source rows for the VU1 lifter's built-in table
};

// size: the file's length; 0 picks the demo size.
DemoBootExecutable makeDemoBootExecutable(std::uint64_t size);

}  // namespace korvo::demo
