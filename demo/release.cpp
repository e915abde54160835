// The demo release: the folder a real release has, laid out as the launcher reads it, with
// stand-ins for what only a real release carries. Every tool is a regular file (the release
// identity refuses links that leave the tree); the wrappers run this machine's own tools.
//
//   BUILD_ID                      the release id (first line)
//   README.txt                    the player's read-me, installed beside the launcher
//   app/                          the demo game's CMake project (copied from demo/app), with
//                                 the recorded VU1 and IOP run digests in
//                                 app/game/lift_digests.inc, and the wizard's font in
//                                 app/deps/imgui-src/misc/fonts
//   recomp/                       the translator's configuration and function map
//   external/Tessera/             the recompiler framework: the runtime its output includes
//   tools/tess_era                the translator (build/bin/tess_era)
//   tools/cmake/bin/cmake, tools/ninja, tools/clang/bin/clang{,++}
//   tools/linux/clang.cmake       the CMake toolchain file for tools/clang
//   tools/ffmpeg/include/...      the FFmpeg headers (a placeholder: the demo uses none)
//   usr/bin/korvo_setup           the launcher (when it is built)
//   usr/bin/korvo-uninstall       the uninstall helper (when it is built)

#include "demo/release.h"

#include "demo/boot_executable.h"
#include "demo/iop_digests.h"
#include "demo/iop_modules.h"
#include "demo/tess_era/function_map.h"
#include "demo/vu1_digests.h"
#include "setup/paths.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;
using korvo::setup::pathText;

namespace korvo::demo {
namespace {

// A folder whose BUILD_ID begins with this may be replaced by a new demo release.
const char kBuildId[] = "korvo-demo-1\n";
const char kBuildIdPrefix[] = "korvo-demo-";

struct ReleaseFile {
    const char* path;
    const char* text;
    bool executable;
};

// "exec" keeps the tool's exit status and signals exactly as if it had been run directly.
#define KORVO_TOOL_WRAPPER(name)                                                                  \
    "#!/bin/sh\n"                                                                                 \
    "# Stand-in for the release's " name ": runs this machine's own.\n"                           \
    "for tool in /usr/bin/" name " /usr/local/bin/" name "; do\n"                                 \
    "  if [ -x \"$tool\" ]; then exec \"$tool\" \"$@\"; fi\n"                                     \
    "done\n"                                                                                      \
    "echo \"demo release: no " name " on this machine (install it to /usr/bin)\" >&2\n"           \
    "exit 127\n"

const ReleaseFile kReleaseFiles[] = {
    {"README.txt",
     "KORVO Recomp - demo release\n"
     "\n"
     "This release turns your own disc image of the PAL release of Korvoria into a native\n"
     "Linux build of the game and starts it. Start the launcher and choose the disc image;\n"
     "the setup checks it, copies the game files, translates and builds the game, and then\n"
     "starts it. No game data comes with this release.\n"
     "\n"
     "This is the demo release: its tools run the compilers, CMake and Ninja installed on\n"
     "this machine, and its game is the demo game that goes with the demo disc.\n",
     false},
    {"external/Tessera/README.txt",
     "The recompiler framework. Its translator ships as tools/tess_era.\n", false},
    {"tools/cmake/bin/cmake", KORVO_TOOL_WRAPPER("cmake"), true},
    {"tools/ninja", KORVO_TOOL_WRAPPER("ninja"), true},
    {"tools/clang/bin/clang", KORVO_TOOL_WRAPPER("clang"), true},
    {"tools/clang/bin/clang++", KORVO_TOOL_WRAPPER("clang++"), true},
    {"tools/linux/clang.cmake",
     "# The release's Linux toolchain: clang and clang++ from tools/clang, linked with LLD.\n"
     "# The game build names the compiler root with -DKORVO_LINUX_TOOLCHAIN_ROOT.\n"
     "if(NOT KORVO_LINUX_TOOLCHAIN_ROOT)\n"
     "  get_filename_component(KORVO_LINUX_TOOLCHAIN_ROOT \"${CMAKE_CURRENT_LIST_DIR}/../clang\" ABSOLUTE)\n"
     "endif()\n"
     "list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVO_LINUX_TOOLCHAIN_ROOT)\n"
     "set(CMAKE_C_COMPILER \"${KORVO_LINUX_TOOLCHAIN_ROOT}/bin/clang\")\n"
     "set(CMAKE_CXX_COMPILER \"${KORVO_LINUX_TOOLCHAIN_ROOT}/bin/clang++\")\n"
     "set(CMAKE_EXE_LINKER_FLAGS_INIT \"-fuse-ld=lld\")\n"
     "set(CMAKE_SHARED_LINKER_FLAGS_INIT \"-fuse-ld=lld\")\n"
     "set(CMAKE_MODULE_LINKER_FLAGS_INIT \"-fuse-ld=lld\")\n",
     false},
    {"tools/ffmpeg/include/libavcodec/avcodec.h",
     "/* Placeholder of the demo release: the demo game uses no FFmpeg. A real release ships\n"
     "   the FFmpeg headers in tools/ffmpeg/include. */\n"
     "#pragma once\n",
     false},
};

#undef KORVO_TOOL_WRAPPER

// The translator's base configuration. The setup writes the three paths for each
// installation; the values here serve a run by hand in the release folder.
const char kTranslatorConfig[] =
    "# Configuration of the translator for the boot executable. The setup replaces input,\n"
    "# ghidra_output and output with the paths of the installation it translates for.\n"
    "input = \"game/KRVO_104.58\"\n"
    "ghidra_output = \"recomp/ghidra_functions.csv\"\n"
    "output = \"recomp/output/\"\n"
    "\n"
    "# Where the executable's first byte lies in memory, and translated functions per source file.\n"
    "load_address = 0x00100000\n"
    "functions_per_file = 48\n";

bool writeReleaseFile(const fs::path& file, const std::string& text, bool executable, std::string& error) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (ec || !out) {
        error = "cannot write " + pathText(file);
        return false;
    }
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644), ec);
    if (ec) {
        error = "cannot set the permissions of " + pathText(file) + ": " + ec.message();
        return false;
    }
    return true;
}

bool copyReleaseFile(const fs::path& from, const fs::path& to, bool executable, std::string& error) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(to, executable ? fs::perms(0755) : fs::perms(0644), ec);
    if (ec) {
        error = "cannot copy " + pathText(from) + " to " + pathText(to) + ": " + ec.message();
        return false;
    }
    return true;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

// An empty or missing folder is used as it is; an earlier demo release is replaced; any
// other folder is left alone, so a mistyped path never loses anyone's files.
bool prepareFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_empty(folder, ec)) {
        if (firstLine(folder / "BUILD_ID").rfind(kBuildIdPrefix, 0) != 0) {
            error = "will not write the demo release into " + pathText(folder) +
                    ": the folder is not empty and holds no earlier demo release";
            return false;
        }
        fs::remove_all(folder, ec);
        if (ec) {
            error = "cannot remove the earlier demo release " + pathText(folder) + ": " + ec.message();
            return false;
        }
    }
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + pathText(folder) + ": " + ec.message();
        return false;
    }
    return true;
}

// The programs korvo-make-demo ships are built beside it in build/bin.
fs::path builtProgram(const char* name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path program = self.parent_path() / name;
    return fs::is_regular_file(program, ec) ? program : fs::path();
}

// Every regular file of a folder of the repository, at the same place below destination.
bool copyTree(const fs::path& sources, const fs::path& destination, std::string& error) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!fs::is_directory(sources, ec)) return true;
    for (auto it = fs::recursive_directory_iterator(sources, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (!copyReleaseFile(it->path(), destination / it->path().lexically_relative(sources), false, error))
            return false;
    }
    if (ec) {
        error = "cannot read " + pathText(sources) + ": " + ec.message();
        return false;
    }
    return true;
}

// demo/app of the repository: the demo game's project and the stand-in runtime headers.
bool copyGameProject(const fs::path& app, std::string& error) {
    std::error_code ec;
    if (!copyTree(KORVO_DEMO_APP_DIR, app, error)) return false;
    if (fs::exists(app / "CMakeLists.txt", ec)) return true;
    error = "the demo game project " KORVO_DEMO_APP_DIR " has no CMakeLists.txt";
    return false;
}

const char kLiftDigestsHeader[] =
    "// Written by korvo-make-demo: the outcome of each demo VU1 program's and IOP module's run by\n"
    "// the reference interpreters from the game's fixed initial state, with the program's\n"
    "// microcode and the module's loaded image.\n";

// The game's recorded outcomes (app/game/lift_digests.inc), from the demo boot executable's VU1
// programs and the compiled IOP modules.
bool writeLiftDigests(const fs::path& app, std::string& error) {
    std::vector<DemoIopModule> modules;
    std::string vu1Rows, iopRows;
    return vu1DigestRows(makeDemoBootExecutable(0), vu1Rows, error) &&
           makeDemoIopModules(KORVO_DEMO_IOP_DIR, modules, error) && iopDigestRows(modules, iopRows, error) &&
           writeReleaseFile(app / "game" / "lift_digests.inc", kLiftDigestsHeader + vu1Rows + iopRows, false, error);
}

// The translator built beside korvo-make-demo, what its dependency listing names in
// external/, its configuration (recomp/krv_ow.toml) and the function map of the demo boot
// executable (recomp/ghidra_functions.csv).
bool placeTranslator(const fs::path& folder, std::string& error) {
    const fs::path translator = builtProgram("tess_era");
    if (translator.empty()) {
        error = "the demo translator tess_era is not built beside korvo-make-demo";
        return false;
    }
    return copyReleaseFile(translator, folder / "tools" / "tess_era", true, error) &&
           copyTree(KORVO_DEMO_EXTERNAL_DIR, folder / "external", error) &&
           writeReleaseFile(folder / "recomp" / "krv_ow.toml", kTranslatorConfig, false, error) &&
           writeReleaseFile(folder / "recomp" / "ghidra_functions.csv", functionMapText(demoFunctionMap()), false,
                            error);
}

// Where the wizard looks for its font in a release.
bool placeWizardFont(const fs::path& app, std::string& error) {
    const fs::path font = KORVO_WIZARD_FONT;
    std::error_code ec;
    if (font.empty() || !fs::is_regular_file(font, ec)) return true;
    return copyReleaseFile(font, app / "deps/imgui-src/misc/fonts/Roboto-Medium.ttf", false, error);
}

bool placeLauncherPrograms(const fs::path& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder / "usr" / "bin", ec);
    if (ec) {
        error = "cannot create " + pathText(folder / "usr" / "bin") + ": " + ec.message();
        return false;
    }
    for (const char* name : {"korvo_setup", "korvo-uninstall"}) {
        const fs::path program = builtProgram(name);
        if (!program.empty() && !copyReleaseFile(program, folder / "usr" / "bin" / name, true, error)) return false;
    }
    return true;
}

}  // namespace

bool writeDemoRelease(const fs::path& folder, std::string& error) {
    // First, so that a release left half-written by a failure is still known as ours and
    // replaced by the next run.
    if (!prepareFolder(folder, error) || !writeReleaseFile(folder / "BUILD_ID", kBuildId, false, error)) return false;
    for (const ReleaseFile& file : kReleaseFiles)
        if (!writeReleaseFile(folder / file.path, file.text, file.executable, error)) return false;
    return copyGameProject(folder / "app", error) && writeLiftDigests(folder / "app", error) &&
           placeWizardFont(folder / "app", error) && placeTranslator(folder, error) && placeLauncherPrograms(folder, error);
}

}  // namespace korvo::demo
