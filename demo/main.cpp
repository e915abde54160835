// korvo-make-demo: writes the demo disc, its built-in tables and the demo release.
// Same arguments, same bytes, on any machine.

#include "base/file_io.h"
#include "demo/disc_content.h"
#include "demo/release.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace korvo::demo;

namespace {

const char kUsage[] =
    "usage: korvo-make-demo tables OUT     the generated table sources for the build\n"
    "       korvo-make-demo files OUT [--full-size]\n"
    "                                      the 50 disc files under OUT\n"
    "       korvo-make-demo iso OUT.iso [--full-size]\n"
    "                                      the disc's ISO 9660 image\n"
    "       korvo-make-demo full-table OUT the table sources of the full-size disc\n"
    "       korvo-make-demo release OUT    the demo release folder\n";

// A failure to create the folder is not reported here; it shows up as the failed write that
// follows.
bool writeText(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!korvo::base::writeFileIfChanged(file, text)) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// Where the build put the compiled IOP modules.
const fs::path kIopModuleFolder = KORVO_DEMO_IOP_DIR;

// The steps stop at the first failure, whose message is left in the error text. The disc is made
// first, so no table is written when that fails, but tables written before a later failure remain.
bool writeTables(const fs::path& out, bool fullSize, std::string& error) {
    DemoDisc disc;
    return makeDemoDisc(fullSize, kIopModuleFolder, disc, error) &&
           writeText(out / "disc_files.inc", discTableRows(disc), error) &&
           writeText(out / "vu1_tables.inc", disc.vu1Tables, error) &&
           writeText(out / "iop_modules.inc", disc.iopModuleRows, error);
}

}  // namespace

// Returns 0 on success, 1 when the work fails and 2 for a wrong call, which also prints the usage
// text.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const fs::path out = argv[2];
    // The option counts only as the third argument and matters only to "files" and "iso"; the two
    // table commands fix the size themselves.
    const bool fullSize = argc > 3 && std::string(argv[3]) == "--full-size";
    std::string error;
    // Needs no starting value: each command below sets it, and an unknown one returns before it is
    // read.
    bool ok;
    if (command == "tables") {
        ok = writeTables(out, false, error);
    } else if (command == "full-table") {
        ok = writeTables(out, true, error);
    } else if (command == "files" || command == "iso") {
        DemoDisc disc;
        ok = makeDemoDisc(fullSize, kIopModuleFolder, disc, error) &&
             (command == "files" ? writeDemoFiles(disc, out, error) : writeDemoIso(disc, out, error));
    } else if (command == "release") {
        ok = writeDemoRelease(out, error);
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!ok) {
        std::cerr << "korvo-make-demo: " << error << '\n';
        return 1;
    }
    return 0;
}
