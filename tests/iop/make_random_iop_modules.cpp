// Writes the texts of the random IOP modules (iop_<ID>.cpp and iop_registry.cpp) into the
// folder given, for the native-run tests to compile. Same build, same bytes.

#include "base/file_io.h"
#include "lift/iop/iop_module_source.h"
#include "lift/iop/iop_registry_source.h"
#include "tests/iop/random_iop_modules.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Rewrites only on change, so that a rebuild does not recompile the texts for nothing.
bool writeText(const std::filesystem::path& file, const std::string& text) {
    if (korvo::base::writeFileIfChanged(file, text)) return true;
    std::fprintf(stderr, "make_random_iop_modules: cannot write %s\n", file.string().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_random_iop_modules OUT\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const auto modules = korvo::iop::test::makeRandomIopModules();
    for (const auto& m : modules)
        if (!writeText(out / ("iop_" + korvo::iop::iopModuleIdentifier(m.name) + ".cpp"),
                       korvo::iop::writeIopModuleSource(m, nullptr)))
            return 1;
    return writeText(out / "iop_registry.cpp", korvo::iop::writeIopRegistry(modules)) ? 0 : 1;
}
