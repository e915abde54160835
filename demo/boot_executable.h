#pragma once
// The demo disc's boot executable KRVO_104.58 and the VU1 tables that describe it.

#include "demo/vu1_programs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvo::demo {

struct DemoBootExecutable {
    std::string bytes;      // the file as it lies on the disc
    std::string vu1Tables;  // vu1_tables.inc: the VU1 lifter's built-in program table
    std::string sha256;     // of bytes
    // What the VU1 lifter must make of each program, in table order.
    std::vector<DemoVu1Program> vu1Programs;
    // Each image key's micro memory as loading the table's pieces from bytes fills it: zero
    // where no piece lies, so code that no row takes from the disc is not there.
    std::map<std::string, std::vector<std::uint8_t>> vu1Images;
};

// The demo size: room for every piece of microcode and some filler.
constexpr std::uint64_t kDemoBootExecutableSize = 524288;

// size: the file's length; 0 picks the demo size. The microcode lies at the same offsets
// whatever the size, so only the executable's digest differs between sizes. Throws
// std::invalid_argument when size cannot hold the microcode.
DemoBootExecutable makeDemoBootExecutable(std::uint64_t size);

}  // namespace korvo::demo
