// Lifts the demo disc's IOP modules (the MODULES folder korvo-make-demo wrote) and writes the
// texts into the folder given, for the demo-module run tests to compile.

#include "base/file_io.h"
#include "lift/iop/iop_lift.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_demo_iop_texts MODULES OUT\n", stderr);
        return 2;
    }
    std::map<std::string, std::string> files;
    std::string error;
    if (!korvo::iop::liftIopModules(argv[1], files, error, {})) {
        std::fprintf(stderr, "make_demo_iop_texts: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path out = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    for (const auto& [name, text] : files) {
        if (!korvo::base::writeFileIfChanged(out / name, text)) {
            std::fprintf(stderr, "make_demo_iop_texts: cannot write %s\n", (out / name).string().c_str());
            return 1;
        }
    }
    return 0;
}
