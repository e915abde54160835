#include "demo/boot_executable.h"

#include "demo/seeded_bytes.h"

namespace korvo::demo {

// Seeded filler until the VU1 micro-programs are placed in it.
DemoBootExecutable makeDemoBootExecutable(std::uint64_t size) {
    DemoBootExecutable exe;
    SeededBytes(seedOf("KRVO_104.58")).fill(exe.bytes, size ? size : 262144);
    exe.vu1Tables = "// no VU1 programs in this demo executable yet\n";
    return exe;
}

}  // namespace korvo::demo
